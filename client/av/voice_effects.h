// Effects on the user's own voice before it is encoded, in a fixed order: pitch shift, robot
// ring modulation, soft-clipping distortion, bit crushing, telephone band-pass, reverb. 48 kHz,
// blocks of at most 960 samples. The capture thread and the effects preview share one chain and
// take turns through its processing lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace quarn::dsp {

// In-place radix-2 complex FFT over n interleaved (re, im) pairs; sign -1 forward, +1 inverse;
// unnormalised (Bernsee's smbFft).
void smb_fft(float* data, int n, int sign);

// Bernsee's short-time Fourier pitch shifter (smbPitchShift): frame 1024, oversampling 4, so
// the output lags the input by 768 samples.
class SmbPitchShifter {
public:
    static constexpr int kFrame = 1024;
    static constexpr int kOsamp = 4;
    static constexpr int kStep = kFrame / kOsamp;
    static constexpr int kLatency = kFrame - kStep;

    explicit SmbPitchShifter(float sample_rate = 48000.0f);
    void set_ratio(float ratio) { ratio_ = ratio; }
    void process(float* samples, int count);
    void reset();

private:
    float sample_rate_;
    float ratio_ = 1.0f;
    int rover_ = kLatency;
    float in_fifo_[kFrame]{}, out_fifo_[kFrame]{}, window_[kFrame]{};
    float work_[2 * kFrame]{};
    float last_phase_[kFrame / 2 + 1]{}, sum_phase_[kFrame / 2 + 1]{};
    float accum_[2 * kFrame]{};
    float ana_magn_[kFrame]{}, ana_freq_[kFrame]{}, syn_magn_[kFrame]{}, syn_freq_[kFrame]{};
};

inline constexpr int kCombTunings[8] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
inline constexpr int kAllpassTunings[4] = {556, 441, 341, 225};

// Jezar's Freeverb reduced to one channel: eight damped combs in parallel, four all-passes in
// series; no stereo spread, no freeze.
class FreeverbMono {
public:
    explicit FreeverbMono(float sample_rate = 48000.0f);
    void set_room_size(float v);
    void set_damping(float v);
    void set_wet(float v);
    void set_dry(float v);
    void process(float* samples, int count);
    void reset();

    float room = 0.5f, damping = 0.5f, wet = 1.0f / 3.0f, dry = 0.0f;

private:
    struct Line {
        std::vector<float> buf;
        size_t pos = 0;
        float store = 0.0f;
    };
    Line combs_[8], allpasses_[4];
};

}  // namespace quarn::dsp

namespace quarn::client {

class VoiceEffectChain {
public:
    struct Biquad {
        float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
        float z1 = 0, z2 = 0;
        float run(float in) {
            const float out = b0 * in + z1;
            z1 = b1 * in - a1 * out + z2;
            z2 = b2 * in - a2 * out;
            return out;
        }
    };

    VoiceEffectChain();

    void set_reverb(float room, float damping, float wet);
    void set_robot(bool on, float hz);
    void set_telephone(bool on);
    void set_bitcrush(int bits, int rate_div);
    // Does nothing while `enabled` is false.
    void process(int16_t* samples, int count);
    // The effects preview: the same processing whatever `enabled` says.
    void process_preview(int16_t* samples, int count);

    std::atomic<bool> enabled{false};
    std::atomic<float> semitones{0.0f};
    std::atomic<float> reverb_room{0.5f};
    std::atomic<float> reverb_damping{0.5f};
    std::atomic<float> reverb_wet{0.0f};
    std::atomic<bool> robot{false};
    std::atomic<float> robot_hz{80.0f};
    std::atomic<bool> telephone{false};
    std::atomic<float> drive{0.0f};
    std::atomic<int> crush_bits{16};
    std::atomic<int> crush_rate_div{1};

    dsp::SmbPitchShifter pitch;
    dsp::FreeverbMono reverb;
    float robot_phase = 0.0f;
    Biquad high_pass, low_pass;
    int crush_hold = 0;
    float crush_held = 0.0f;

private:
    void run(int16_t* samples, int count);
    std::mutex processing_;
    std::atomic<bool> clear_filters_{false};
};

}  // namespace quarn::client
