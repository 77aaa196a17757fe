// The effect chain's stages and the level meter, each against the published numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "client/av/voice_effects.h"
#include "client/av/voice_meter.h"

using namespace quarn;
using namespace quarn::client;

namespace {

// Samples are at 48 kHz and amp is a fraction of full scale; keep it at or below 1.0, or the cast
// to int16_t overflows. An amp of 0.5 peaks near 16383.
std::vector<int16_t> sine(int n, double hz, double amp) {
    std::vector<int16_t> s(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) s[i] = static_cast<int16_t>(std::sin(2 * M_PI * hz * i / 48000.0) * amp * 32767);
    return s;
}

// Energy of one frequency (Goertzel) over a stretch.
double energy_at(const std::vector<int16_t>& s, size_t from, size_t n, double hz) {
    // The result is an unnormalised squared magnitude that grows with n, so compare it only
    // between stretches of equal length.
    const double w = 2 * M_PI * hz / 48000.0, c = 2 * std::cos(w);
    double a = 0, b = 0;
    for (size_t i = from; i < from + n; ++i) {
        const double x = s[i] + c * a - b;
        b = a;
        a = x;
    }
    return a * a + b * b - c * a * b;
}

// Works in place, in blocks of 960 samples (20 ms), the last one shorter if need be. Effects that
// reach past one block, such as the reverb tail, rely on the chain keeping its state between
// calls.
void run_chain(VoiceEffectChain& fx, std::vector<int16_t>& s) {
    for (size_t off = 0; off < s.size(); off += 960)
        fx.process(s.data() + off, static_cast<int>(std::min<size_t>(960, s.size() - off)));
}

}  // namespace

TEST(VoiceEffects, StagesAsPublished) {
    struct Case {
        const char* what;
        std::function<void(VoiceEffectChain&)> setup;
        std::vector<int16_t> in;
        std::function<void(const std::vector<int16_t>& in, const std::vector<int16_t>& out)> check;
    };
    const Case cases[] = {
        {"off: untouched", [](VoiceEffectChain& fx) { fx.enabled = false; fx.drive = 1.0f; }, sine(1920, 440, 0.5),
         [](auto& in, auto& out) { EXPECT_EQ(in, out); }},
        {"pitch 0.005: no stage, no latency", [](VoiceEffectChain& fx) { fx.semitones = 0.005f; }, sine(1920, 440, 0.5),
         [](auto& in, auto& out) {
             // One step of rounding is allowed, but no delay: neighbouring samples of this tone
             // differ by up to about 940, so a shift of a single sample would fail.
             for (size_t i = 0; i < in.size(); ++i) ASSERT_LE(std::abs(in[i] - out[i]), 1) << i;
         }},
        {"pitch +12: 440 Hz becomes 880 Hz, 768 samples late", [](VoiceEffectChain& fx) { fx.semitones = 12.0f; },
         sine(48000, 440, 0.5),
         [](auto&, auto& out) {
             // Before the delay only the smear of the first, mostly empty frames comes out
             // (the phase vocoder's pre-echo); from one hop after it the tone is at full strength.
             auto peak = [&](int from, int to) {
                 int m = 0;
                 for (int i = from; i < to; ++i) m = std::max(m, std::abs(int(out[i])));
                 return m;
             };
             // The reference peak is taken well after the 768 samples of latency. The window from
             // 896 to 1024 still spans over two periods of 880 Hz (about 54.5 samples each), so it
             // is sure to contain a crest.
             const int steady = peak(2048, 4096);
             EXPECT_EQ(peak(0, 256), 0);
             EXPECT_LT(peak(0, 768), steady / 4);
             EXPECT_GT(peak(896, 1024), steady * 4 / 5);
             EXPECT_GT(steady, 14000);
             // 9600 samples hold exactly 88 cycles of 440 Hz and 176 of 880 Hz, so neither tone
             // leaks into the other's measurement. A ratio of 100 in energy is 10 in amplitude.
             const double at880 = energy_at(out, 9600, 9600, 880), at440 = energy_at(out, 9600, 9600, 440);
             EXPECT_GT(at880, 100 * at440);
         }},
        {"crush 4 bits: steps of 1/8 of full scale", [](VoiceEffectChain& fx) { fx.set_bitcrush(4, 1); },
         sine(960, 300, 0.9),
         [](auto&, auto& out) {
             // A step is 32768 / 8 = 4096. The top step would be 32768, one more than int16_t can
             // hold, hence the exception for 32767.
             for (int16_t v : out) ASSERT_TRUE(v % 4096 == 0 || v == 32767) << v;
         }},
        {"crush 16 bits, divider 1: no stage", [](VoiceEffectChain& fx) { fx.set_bitcrush(40, 0); },
         sine(960, 300, 0.9), [](auto& in, auto& out) { EXPECT_EQ(in, out); }},
        {"drive 1.0: full scale stays full scale", [](VoiceEffectChain& fx) { fx.drive = 1.0f; },
         std::vector<int16_t>{32767, -32768, 0, 16384},
         [](auto&, auto& out) {
             EXPECT_EQ(out[0], 32767);
             EXPECT_EQ(out[1], -32768);
             EXPECT_EQ(out[2], 0);
             // Half scale must come out above 32000, which shows that the curve bends while its
             // end points and zero stay put.
             EXPECT_GT(out[3], 32000);
         }},
        {"telephone: 100 Hz cut, 1 kHz kept", [](VoiceEffectChain& fx) { fx.set_telephone(true); },
         [] {
             auto s = sine(9600, 100, 0.4), k = sine(9600, 1000, 0.4);
             s.insert(s.end(), k.begin(), k.end());
             return s;
         }(),
         [](auto& in, auto& out) {
             // Each tone lasts 9600 samples and only its second half is measured, so the filters
             // have settled: 4800 for the first tone, 9600 + 4800 = 14400 for the second.
             EXPECT_LT(energy_at(out, 4800, 4800, 100), 0.05 * energy_at(in, 4800, 4800, 100));
             EXPECT_GT(energy_at(out, 14400, 4800, 1000), 0.8 * energy_at(in, 14400, 4800, 1000));
         }},
        {"reverb wet 0.001: no tail", [](VoiceEffectChain& fx) { fx.set_reverb(0.8f, 0.5f, 0.001f); },
         [] {
             std::vector<int16_t> s(9600, 0);
             s[0] = 30000;
             return s;
         }(),
         [](auto& in, auto& out) { EXPECT_EQ(in, out); }},
        {"reverb wet 0.5: a tail after the impulse", [](VoiceEffectChain& fx) { fx.set_reverb(0.8f, 0.5f, 0.5f); },
         [] {
             std::vector<int16_t> s(9600, 0);
             s[0] = 30000;
             return s;
         }(),
         [](auto&, auto& out) {
             EXPECT_EQ(out[0], 30000) << "dry at 1.0, the combs not yet heard";
             long long tail = 0;
             // Magnitudes are summed because a tail swings both ways and plain values could
             // cancel.
             for (size_t i = 2000; i < out.size(); ++i) tail += std::abs(out[i]);
             EXPECT_GT(tail, 1000);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VoiceEffectChain fx;
        fx.enabled = true;
        // Setup runs after enabled is set, so that the first case can switch the chain off again.
        // Each case gets a new chain, so no tail or filter state carries over.
        c.setup(fx);
        std::vector<int16_t> out = c.in;
        run_chain(fx, out);
        c.check(c.in, out);
    }
}

TEST(VoiceEffects, TelephoneCoefficientsAndFft) {
    VoiceEffectChain fx;
    // The order is b0, b1, b2, a1, a2. The high-pass b values sum to about 0, blocking DC; for the
    // low-pass, their sum 0.149356 equals 1 + a1 + a2, giving DC a gain of 1.
    const float hp[5] = {0.9726099f, -1.9452199f, 0.9726099f, -1.9444698f, 0.9459700f};
    const float lp[5] = {0.0373390f, 0.0746780f, 0.0373390f, -1.3838416f, 0.5331976f};
    const VoiceEffectChain::Biquad* b[2] = {&fx.high_pass, &fx.low_pass};
    const float* want[2] = {hp, lp};
    for (int i = 0; i < 2; ++i) {
        const float got[5] = {b[i]->b0, b[i]->b1, b[i]->b2, b[i]->a1, b[i]->a2};
        for (int k = 0; k < 5; ++k) EXPECT_NEAR(got[k], want[i][k], 2e-6) << i << " " << k;
    }
    // Forward then inverse gives n times the input.
    std::vector<float> data(2 * 64), orig;
    // The 64 complex values are stored as real and imaginary pairs, and both parts are filled here
    // so that the round trip covers both.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<float>(std::sin(i * 0.37) + (i % 5) * 0.1);
    orig = data;
    dsp::smb_fft(data.data(), 64, -1);
    dsp::smb_fft(data.data(), 64, 1);
    for (size_t i = 0; i < data.size(); ++i) EXPECT_NEAR(data[i] / 64, orig[i], 1e-4);
    // A cosine at bin 3 lands in bins 3 and 61 only.
    std::vector<float> c(2 * 64, 0.0f);
    for (int i = 0; i < 64; ++i) c[2 * i] = static_cast<float>(std::cos(2 * M_PI * 3 * i / 64));
    dsp::smb_fft(c.data(), 64, -1);
    // A real cosine splits evenly between bin 3 and its mirror 64 - 3 = 61, and the forward
    // transform does not scale, so each holds 64 / 2 = 32.
    for (int k = 0; k < 64; ++k) EXPECT_NEAR(std::hypot(c[2 * k], c[2 * k + 1]), (k == 3 || k == 61) ? 32.0 : 0.0, 1e-3) << k;
}

TEST(VoiceMeter, LevelSmoothingAndHistory) {
    // An RMS of 0.1 is -20 dB. 0.00316 lies just under -50 dB and must give exactly 0, as must
    // silence, whose logarithm has no finite value.
    EXPECT_NEAR(voice_level_from_rms(0.1f), 0.75f, 1e-5);
    EXPECT_EQ(voice_level_from_rms(0.00316f), 0.0f);
    EXPECT_EQ(voice_level_from_rms(0.0f), 0.0f);
    EXPECT_EQ(voice_level_from_rms(1.0f), 1.0f);

    VoiceMeter m;
    m.update(0.1f, 1000);
    EXPECT_FLOAT_EQ(m.level, 0.75f) << "no smoothing without a previous time";
    EXPECT_EQ(m.history_ms, 1000);
    m.update(0.1f, 1010);
    m.update(0.1f, 1020);
    EXPECT_EQ(m.history_pos, 0) << "less than 33 ms: no history value";
    m.update(0.0f, 1040);  // release: 20 ms of 180 ms
    EXPECT_EQ(m.history_pos, 1);
    // The decay runs from the previous update at 1020, not from the last history value: 0.75 *
    // exp(-20 / 180) is about 0.671.
    EXPECT_NEAR(m.level, 0.75f * std::exp(-20.0f / 180.0f), 1e-5);
    m.update(0.6f, 1050);
    EXPECT_EQ(m.loud_since_ms, 1050);
    m.update(0.7f, 1060);
    // The stamp marks where the loud stretch began, so a further loud update must not move it. The
    // quieter update below resets it to 0.
    EXPECT_EQ(m.loud_since_ms, 1050);
    m.update(0.2f, 11060);  // after ten seconds: 64 values at most, then the clock jumps
    EXPECT_EQ(m.history_ms, 11060);
    // The gap is worth about 300 steps of 33 ms, but only 64 are written, and (1 + 64) % 64 = 1.
    // Setting history_ms to the current time drops the rest of the backlog.
    EXPECT_EQ(m.history_pos, 1) << "64 steps come round to the same place";
    EXPECT_EQ(m.loud_since_ms, 0);
}
