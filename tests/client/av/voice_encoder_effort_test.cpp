// The voice encoder's effort: cheap in a quiet room, never on the first sound after it. Real
// libopus, offline, against an encoder that runs at the normal complexity throughout.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "client/av/voice_encoder_effort.h"
#include "core/opus_codec.h"

using namespace quarn;
using namespace quarn::client;

namespace {

constexpr int kFrame = 960;
constexpr int kDtxBytes = 2;

// As a voice (pitch wavering by 5 % five times a second, loudness swelling from half to full
// four times a second): Opus codes it as sound, where a steady tone goes to DTX.
void append_voice(std::vector<int16_t>& s, int samples, double hz, double amplitude) {
    double phase = 0;
    for (int i = 0; i < samples; ++i) {
        phase += 2 * M_PI * hz * (1 + 0.05 * std::sin(2 * M_PI * 5 * i / 48000.0)) / 48000.0;
        const double swell = 0.75 + 0.25 * std::sin(2 * M_PI * 4 * i / 48000.0);
        s.push_back(static_cast<int16_t>(std::sin(phase) * swell * amplitude * 32767));
    }
}

void append_quiet(std::vector<int16_t>& s, int samples, double noise_rms, uint32_t& lcg) {
    for (int i = 0; i < samples; ++i) {
        lcg = lcg * 1664525u + 1013904223u;
        const double u = static_cast<double>(lcg >> 8) / 16777216.0 * 2 - 1;  // uniform, RMS 1/sqrt(3)
        s.push_back(static_cast<int16_t>(u * std::sqrt(3.0) * noise_rms * 32767));
    }
}

struct Coded {
    std::vector<int16_t> heard;   // what a listener decodes: DTX frames are held back, silence
    std::vector<int> complexity;  // each frame's
    int skipped = 0;              // frames of digital zero not encoded
};

// Encodes whole frames, with the effort or at the normal complexity throughout, and decodes
// as the listener does.
Coded code(const std::vector<int16_t>& in, bool with_effort) {
    OpusEncoderWrapper enc;
    OpusDecoderWrapper dec;
    EXPECT_TRUE(enc.init(48000, 1, OpusEncoderWrapper::kApplicationVoip));
    EXPECT_TRUE(dec.init(48000, 1));
    enc.set_bitrate(64000);
    VoiceEncoderEffort effort;
    effort.start(enc);
    Coded c;
    c.heard.assign(in.size(), 0);
    uint8_t packet[4000];
    for (size_t at = 0; at + kFrame <= in.size(); at += kFrame) {
        const int n = with_effort ? effort.encode(enc, in.data() + at, kFrame, packet, sizeof packet)
                                  : enc.encode(in.data() + at, kFrame, packet, sizeof packet);
        c.complexity.push_back(with_effort ? effort.complexity() : VoiceEncoderEffort::kNormalComplexity);
        c.skipped += with_effort && effort.skipped();
        EXPECT_GT(n, 0);
        if (n > kDtxBytes) {
            EXPECT_EQ(dec.decode(packet, n, c.heard.data() + at, kFrame), kFrame);
        }
    }
    return c;
}

double energy(const std::vector<int16_t>& s, size_t from, size_t n) {
    double e = 0;
    for (size_t i = from; i < from + n && i < s.size(); ++i) e += double(s[i]) * s[i];
    return e;
}

// The lag (within a frame) at which the decoded sound best matches the input from `from`.
size_t best_lag(const std::vector<int16_t>& in, const std::vector<int16_t>& out, size_t from, size_t n) {
    size_t best = 0;
    double best_c = -1;
    for (size_t lag = 0; lag < kFrame; ++lag) {
        double dot = 0, e = 0;
        for (size_t i = from; i < from + n && i + lag < out.size(); ++i) {
            dot += double(in[i]) * out[i + lag];
            e += double(out[i + lag]) * out[i + lag];
        }
        if (e > 0 && dot / std::sqrt(e) > best_c) {
            best_c = dot / std::sqrt(e);
            best = lag;
        }
    }
    return best;
}

}  // namespace

// A voice, a quiet room (digital zero, noise at -60 dBFS, or at -51 dBFS just under the
// speaking level), then a voice again starting at one of 110 places, spread over the positions
// within a frame and over a cycle of Opus's comfort-noise refreshes. The quiet is coded cheaply
// (digital zero not at all);
// every frame that holds a millisecond or more of the second voice is coded at the normal
// complexity, and the first 60 ms of that voice reach the listener with the energy they have
// when every frame is coded at the normal complexity.
TEST(VoiceEncoderEffort, OnsetsAfterAQuietRoomAreCodedInFullAndKeepTheirEnergy) {
    constexpr int kFirst = 9600, kQuietMin = 19200, kStep = 181, kPlaces = 110, kSecond = 7200;
    constexpr size_t kWindow = 2880;  // 60 ms
    for (const double noise : {0.0, 0.001, 0.0028}) {
        SCOPED_TRACE(noise == 0 ? "digital zero" : noise < 0.002 ? "noise at -60 dBFS" : "noise just under the speaking level");
        double sum_ref = 0, sum_ours = 0, worst = 10;
        size_t lag = kFrame;  // the codec's delay, found once
        for (int place = 0; place < kPlaces; ++place) {
            SCOPED_TRACE("place " + std::to_string(place));
            std::vector<int16_t> in;
            uint32_t lcg = 1 + static_cast<uint32_t>(place);
            append_voice(in, kFirst, 300, 0.3);
            append_quiet(in, kQuietMin + place * kStep, noise, lcg);
            const size_t onset = in.size();
            append_voice(in, kSecond, 300, 0.3);
            append_quiet(in, kFrame, noise, lcg);
            const Coded ref = code(in, false), ours = code(in, true);
            if (HasFailure()) return;

            // The room went quiet in time to save something, and back before the voice.
            const size_t onset_frame = onset / kFrame;
            const size_t first_full = (onset + 48 + kFrame - 1) / kFrame - 1;  // holds >= 1 ms of it
            int cheap = 0;
            for (size_t f = 0; f < onset_frame; ++f) cheap += ours.complexity[f] == VoiceEncoderEffort::kQuietComplexity;
            EXPECT_GE(cheap, static_cast<int>(onset_frame) - kFirst / kFrame - 2 * VoiceEncoderEffort::kQuietFrames);
            // Digital zero, once in DTX, is not encoded at all; noise always is.
            if (noise == 0)
                EXPECT_GE(ours.skipped, static_cast<int>(onset_frame) - kFirst / kFrame - 2 * VoiceEncoderEffort::kQuietFrames);
            else
                EXPECT_EQ(ours.skipped, 0);
            for (size_t f = first_full; f < (onset + kSecond) / kFrame; ++f)
                ASSERT_EQ(ours.complexity[f], VoiceEncoderEffort::kNormalComplexity) << "frame " << f << ", onset in " << onset_frame;

            if (lag == kFrame) lag = best_lag(in, ref.heard, onset + kWindow, kWindow);
            const double e_in = energy(in, onset, kWindow);
            const double r_ref = energy(ref.heard, onset + lag, kWindow) / e_in;
            const double r_ours = energy(ours.heard, onset + lag, kWindow) / e_in;
            sum_ref += r_ref;
            sum_ours += r_ours;
            worst = std::min(worst, r_ours / r_ref);
            EXPECT_GT(r_ours, 0.9 * r_ref) << "of the first 60 ms's energy: " << r_ours << " against " << r_ref;
        }
        EXPECT_GT(sum_ours, 0.97 * sum_ref) << "worst " << worst;
    }
}
