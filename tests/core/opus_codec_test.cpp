// The Opus wrappers against libopus itself: round trips, concealment, FEC and the mode settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/opus_codec.h"

using quarn::OpusDecoderWrapper;
using quarn::OpusEncoderWrapper;

namespace {

// 960 samples at 48000 Hz make a 20 ms frame. The count is per channel, so a stereo frame holds
// 1920 values.
constexpr int kRate = 48000, kFrame = 960;
constexpr int kVoip = OpusEncoderWrapper::kApplicationVoip, kAudio = OpusEncoderWrapper::kApplicationAudio;

using Signal = double (*)(int n);

double sine_1k(int n) { return 10000 * std::sin(2 * M_PI * 1000.0 * n / kRate); }

// A gliding, swelling tone that concealment cannot simply continue.
double glide(int n) {
    // The phase is the integral of the frequency 300 + 200 * sin(2 * pi * 3 * t), so the pitch
    // sweeps between 100 and 500 Hz three times a second. The last factor moves the level between
    // 0.2 and 1.0 of 8000, five times a second.
    double t = static_cast<double>(n) / kRate;
    double phase = 2 * M_PI * (300 * t - 200 / (2 * M_PI * 3) * std::cos(2 * M_PI * 3 * t));
    return 8000 * std::sin(phase) * (0.6 + 0.4 * std::sin(2 * M_PI * 5 * t));
}

// The sample index runs on across frames, so the signal has no jump at a frame border. The encoder
// also keeps its state from frame to frame, so the packets belong in one decoder in this order.
// Every channel gets the same sample.
std::vector<std::vector<uint8_t>> encode_frames(OpusEncoderWrapper& enc, Signal s, int channels, int frames) {
    std::vector<std::vector<uint8_t>> packets;
    std::vector<int16_t> pcm(static_cast<size_t>(kFrame * channels));
    for (int f = 0; f < frames; ++f) {
        for (int i = 0; i < kFrame; ++i)
            for (int c = 0; c < channels; ++c)
                pcm[static_cast<size_t>(i * channels + c)] = static_cast<int16_t>(s(f * kFrame + i));
        uint8_t buf[4000];
        int n = enc.encode(pcm.data(), kFrame, buf, sizeof buf);
        EXPECT_GT(n, 0);
        // A failed encode still adds an empty packet, so a packet's index stays equal to its frame
        // number.
        packets.emplace_back(buf, buf + (n > 0 ? n : 0));
    }
    return packets;
}

// Ten times the log of signal energy over error energy: an error of a tenth of the amplitude gives
// 20 dB. Equal inputs would divide by zero, so they get a flat 200. `got` must be at least as long
// as `ref`.
double snr_db(const std::vector<double>& ref, const std::vector<double>& got) {
    double s = 0, e = 0;
    for (size_t i = 0; i < ref.size(); ++i) {
        s += ref[i] * ref[i];
        e += (ref[i] - got[i]) * (ref[i] - got[i]);
    }
    return e == 0 ? 200 : 10 * std::log10(s / e);
}

// SNR of `decoded` (first channel) against the signal, at the codec delay (at most a frame)
// that fits a shorter stretch best.
double snr_after_delay(const std::vector<int16_t>& decoded, int channels, Signal s, int from, int count) {
    // Steps over whole interleaved groups to reach the first channel. The checked access throws if
    // a lag runs past the decoded samples.
    auto at = [&](int i) { return static_cast<double>(decoded.at(static_cast<size_t>(i * channels))); };
    int best_lag = 0;
    double best_err = 1e300;
    // Each lag is judged on 9600 samples, or 200 ms, by its summed squared error. A 1 kHz sine
    // repeats every 48 samples, so several lags can fit about equally well, and any of those
    // serves the SNR.
    for (int lag = 0; lag < kFrame; ++lag) {
        double err = 0;
        for (int i = from; i < from + 9600; ++i) err += (s(i) - at(i + lag)) * (s(i) - at(i + lag));
        if (err < best_err) best_err = err, best_lag = lag;
    }
    std::vector<double> ref, got;
    for (int i = from; i < from + count; ++i) {
        ref.push_back(s(i));
        got.push_back(at(i + best_lag));
    }
    return snr_db(ref, got);
}

// Offsets count samples without a channel factor, so this works for mono only.
std::vector<double> frame_of(const std::vector<int16_t>& pcm, int frame) {
    return std::vector<double>(pcm.begin() + frame * kFrame, pcm.begin() + (frame + 1) * kFrame);
}

}  // namespace

TEST(Opus, SineSurvivesEncodeAndDecodeInBothModes) {
    struct Case {
        int application, channels, bitrate;
    } cases[] = {{kVoip, 1, 0}, {kAudio, 2, 128000}};
    for (const auto& c : cases) {
        OpusEncoderWrapper enc;
        OpusDecoderWrapper dec;
        ASSERT_TRUE(enc.init(kRate, c.channels, c.application));
        ASSERT_TRUE(dec.init(kRate, c.channels));
        // A bitrate of 0 in the table keeps whatever init chose.
        if (c.bitrate) enc.set_bitrate(c.bitrate);
        // 62 frames give 59520 samples per channel. The comparison starts at 9600, covers 48000
        // and may shift by up to 959, so its last index is 58558 and still fits.
        auto packets = encode_frames(enc, sine_1k, c.channels, 62);
        std::vector<int16_t> decoded;
        std::vector<int16_t> pcm(static_cast<size_t>(kFrame * c.channels));
        for (const auto& p : packets) {
            ASSERT_EQ(dec.decode(p.data(), static_cast<int>(p.size()), pcm.data(), kFrame), kFrame);
            decoded.insert(decoded.end(), pcm.begin(), pcm.end());
        }
        // Skip the codec's start-up; compare one second, with a frame to spare for the codec delay.
        double snr = snr_after_delay(decoded, c.channels, sine_1k, 10 * kFrame, 48000);
        RecordProperty("snr_" + std::to_string(c.application), std::to_string(snr));
        EXPECT_GT(snr, 20.0) << "application " << c.application;
    }
}

TEST(Opus, VoipCarriesFecWhileAudioModeOnlyConceals) {
    for (int app : {kVoip, kAudio}) {
        OpusEncoderWrapper enc;
        ASSERT_TRUE(enc.init(kRate, 1, app));
        auto packets = encode_frames(enc, glide, 1, 40);
        // Thirty frames come first so the decoder has history to conceal from, and frame 31 must
        // exist because its packet carries the recovery data for frame 30.
        const int lost = 30;
        auto run = [&](int mode) {  // 0 nothing lost, 1 conceal the lost frame, 2 rebuild it from the next packet
            // Each run starts a new decoder, so the three outputs differ only through the handling
            // of the lost frame.
            OpusDecoderWrapper dec;
            EXPECT_TRUE(dec.init(kRate, 1));
            std::vector<int16_t> out;
            int16_t pcm[kFrame];
            for (int f = 0; f < 40; ++f) {
                int n;
                if (f == lost && mode == 1)
                    n = dec.decode_plc(pcm, kFrame);
                else if (f == lost && mode == 2)
                    n = dec.decode_fec(packets[f + 1].data(), static_cast<int>(packets[f + 1].size()), pcm, kFrame);
                else
                    n = dec.decode(packets[f].data(), static_cast<int>(packets[f].size()), pcm, kFrame);
                EXPECT_EQ(n, kFrame) << "mode " << mode << " frame " << f;  // always a full frame
                out.insert(out.end(), pcm, pcm + kFrame);
            }
            return out;
        };
        // The reference is the undamaged decode, not the source signal, so coding loss and codec
        // delay are the same on both sides and cancel out.
        auto clean = frame_of(run(0), lost), concealed = frame_of(run(1), lost), rebuilt = frame_of(run(2), lost);
        double plc = snr_db(clean, concealed), fec = snr_db(clean, rebuilt);
        RecordProperty(app == kVoip ? "voip_fec_plc" : "audio_fec_plc", std::to_string(fec) + " " + std::to_string(plc));
        if (app == kVoip)
            EXPECT_GT(fec, plc + 6) << "in-band FEC should beat concealment: fec " << fec << " plc " << plc;
        else
            EXPECT_NEAR(fec, plc, 0.5) << "without FEC data the decoder can only conceal";
    }
}

TEST(Opus, VoipUsesDtxOnSilenceAndAudioModeDoesNot) {
    for (int app : {kVoip, kAudio}) {
        OpusEncoderWrapper enc;
        ASSERT_TRUE(enc.init(kRate, 1, app));
        auto packets = encode_frames(enc, [](int) { return 0.0; }, 1, 60);
        size_t tiny = 0;
        // The first 20 frames are left out while the encoder settles. Of the 40 that remain, more
        // than 30 must be packets of two bytes or less, the size libopus uses when nothing needs
        // sending.
        for (size_t f = 20; f < packets.size(); ++f) tiny += packets[f].size() <= 2;
        if (app == kVoip)
            EXPECT_GT(tiny, 30u) << "silence should mostly go as DTX packets";
        else
            EXPECT_EQ(tiny, 0u);
    }
}

TEST(Opus, InitRejectsBadValuesAndLeavesTheWrapperEmpty) {
    OpusEncoderWrapper enc;
    ASSERT_TRUE(enc.init(kRate, 1, kVoip));
    ASSERT_TRUE(enc.init(kRate, 2, kAudio));  // replaces the first state
    // Opus has no 44100 Hz mode. The failed init also drops the stereo state set up just before,
    // which is why the encode below answers -1.
    EXPECT_FALSE(enc.init(44100, 1, kVoip));
    int16_t pcm[kFrame * 2] = {};
    uint8_t packet[1500];
    EXPECT_EQ(enc.encode(pcm, kFrame, packet, sizeof packet), -1);
    EXPECT_FALSE(enc.init(kRate, 3, kVoip));
    EXPECT_FALSE(enc.init(kRate, 1, 1234));

    OpusDecoderWrapper dec;
    EXPECT_FALSE(dec.init(44100, 1));
    EXPECT_FALSE(dec.init(kRate, 0));
    EXPECT_EQ(dec.decode_plc(pcm, kFrame), -1);
}

TEST(Opus, EmptyWrappersAnswerMinusOne) {
    OpusEncoderWrapper enc;
    OpusDecoderWrapper dec;
    int16_t pcm[kFrame] = {};
    uint8_t packet[16] = {0x78};
    enc.set_bitrate(64000);  // ignored
    EXPECT_EQ(enc.encode(pcm, kFrame, packet, sizeof packet), -1);
    EXPECT_EQ(dec.decode(packet, 1, pcm, kFrame), -1);
    EXPECT_EQ(dec.decode_plc(pcm, kFrame), -1);
    EXPECT_EQ(dec.decode_fec(packet, 1, pcm, kFrame), -1);

    ASSERT_TRUE(dec.init(kRate, 1));
    // A marker value that shows whether the refused FEC calls write to the buffer.
    pcm[0] = 1234;
    EXPECT_EQ(dec.decode_fec(packet, 0, pcm, kFrame), -1);
    EXPECT_EQ(dec.decode_fec(nullptr, 5, pcm, kFrame), -1);
    EXPECT_EQ(pcm[0], 1234);  // output untouched
    EXPECT_LT(dec.decode(packet, 0x7fff, pcm, kFrame), 0) << "a malformed packet gives libopus's error";
    dec.destroy();
    EXPECT_EQ(dec.decode_plc(pcm, kFrame), -1);
}

TEST(Opus, MoveTransfersTheState) {
    OpusEncoderWrapper a;
    ASSERT_TRUE(a.init(kRate, 1, kVoip));
    OpusEncoderWrapper b(std::move(a));
    int16_t pcm[kFrame] = {};
    uint8_t packet[1500];
    EXPECT_EQ(a.encode(pcm, kFrame, packet, sizeof packet), -1);
    EXPECT_GT(b.encode(pcm, kFrame, packet, sizeof packet), 0);
    OpusEncoderWrapper c;
    ASSERT_TRUE(c.init(kRate, 2, kAudio));
    c = std::move(b);  // c's own state goes first
    // The buffer holds 960 samples, enough for b's mono encoder but only half a frame for the
    // stereo one that c had before.
    EXPECT_GT(c.encode(pcm, kFrame, packet, sizeof packet), 0);
    OpusEncoderWrapper& self = c;
    // Moving onto itself must keep the state; an assignment that freed its own encoder before
    // taking the other's would leave c empty.
    c = std::move(self);
    EXPECT_GT(c.encode(pcm, kFrame, packet, sizeof packet), 0);

    OpusDecoderWrapper d1;
    ASSERT_TRUE(d1.init(kRate, 1));
    OpusDecoderWrapper d2;
    d2 = std::move(d1);
    EXPECT_EQ(d1.decode_plc(pcm, kFrame), -1);
    EXPECT_EQ(d2.decode_plc(pcm, kFrame), kFrame);
}
