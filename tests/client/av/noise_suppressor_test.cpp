// Noise suppression's voice probability against real speech (espeak-ng), silence and steady
// noise (sox), at the voice client's default threshold of 0.5.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "client/av/noise_suppressor.h"
#include "tests/support/test_support.h"

using namespace quarn::client;

namespace {

// Reads headerless 16-bit samples in the machine's own byte order. An odd last byte is left out by
// the division.
std::vector<int16_t> raw_samples(const std::string& path) {
    const std::string bytes = jevtest::read_file(path);
    std::vector<int16_t> s(bytes.size() / 2);
    std::memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
}

// Share of 10 ms frames at or above the threshold, skipping the first 200 ms in which the
// suppressor learns the noise floor.
double voiced_share(const std::vector<int16_t>& samples, std::vector<float>* cleaned_rms = nullptr) {
    NoiseSuppressor* ns = noise_suppressor_create();
    EXPECT_NE(ns, nullptr);
    // ASSERT cannot be used in a function that returns a value, so the failed EXPECT marks the
    // test and -1 ends the run early.
    if (!ns) return -1;
    int voiced = 0, counted = 0;
    float frame[kNoiseSuppressorFrame];
    for (size_t off = 0, i = 0; off + kNoiseSuppressorFrame <= samples.size(); off += kNoiseSuppressorFrame, ++i) {
        // The samples keep their 16-bit range as floats; they are not scaled down to ±1.
        for (int k = 0; k < kNoiseSuppressorFrame; ++k) frame[k] = samples[off + k];
        // The frame is cleaned in place, so the level computed below is that of the output.
        const float p = noise_suppressor_process(ns, frame);
        EXPECT_GE(p, 0.0f);
        EXPECT_LE(p, 1.0f);
        if (cleaned_rms) {
            double e = 0;
            for (float v : frame) e += double(v) * v;
            cleaned_rms->push_back(static_cast<float>(std::sqrt(e / kNoiseSuppressorFrame)));
        }
        // The skip comes after processing, so the first 20 frames still teach the suppressor; they
        // are only left out of the share.
        if (i < 20) continue;
        ++counted;
        voiced += p >= 0.5f;
    }
    noise_suppressor_destroy(ns);
    // Input of 20 frames or fewer counts nothing and gives 0 instead of dividing by zero.
    return counted ? double(voiced) / counted : 0.0;
}

}  // namespace

TEST(NoiseSuppressor, DefaultThresholdSeparatesSpeechFromSilenceAndSteadyNoise) {
    const std::string dir = jevtest::make_temp_dir("noise_suppressor");
    int rc = 0;
    jevtest::run_capture("espeak-ng -w " + dir + "/speech.wav 'The quick brown fox jumps over the lazy dog. "
                         "Voice chat should sound clear and natural to everyone listening.' 2>&1", &rc);
    ASSERT_EQ(rc, 0);
    // The raw output has no header and must match what raw_samples and the suppressor expect: 48
    // kHz, mono, 16 bits.
    jevtest::run_capture("sox " + dir + "/speech.wav -r 48000 -c 1 -b 16 -e signed-integer " + dir + "/speech.raw 2>&1", &rc);
    ASSERT_EQ(rc, 0);
    jevtest::run_capture("sox -n -r 48000 -c 1 -b 16 -e signed-integer " + dir +
                         "/noise.raw synth 4 brownnoise vol 0.1 2>&1", &rc);
    ASSERT_EQ(rc, 0);
    const auto speech = raw_samples(dir + "/speech.raw");
    // More than one second of speech leaves at least 80 frames after the 20 skipped ones.
    ASSERT_GT(speech.size(), 48000u);
    const double s = voiced_share(speech);
    const double silence = voiced_share(std::vector<int16_t>(48000 * 2, 0));
    std::vector<float> noise_rms;
    const double n = voiced_share(raw_samples(dir + "/noise.raw"), &noise_rms);
    std::printf("voiced share: speech %.2f, silence %.2f, noise %.2f\n", s, silence, n);
    EXPECT_GT(s, 0.5);
    EXPECT_EQ(silence, 0.0);
    EXPECT_LT(n, 0.05);
}
