/*
 * Turns blocks of 16-bit voice samples into floats, runs them through whichever effects are
 * switched on and writes them back in place. process and process_preview both take processing_ and
 * then call run, which loads the settings from atomics once per block. Filter memories, oscillator
 * phase, delay lines and overlap buffers carry over between blocks, so a stream has to be fed in
 * order. The pitch shifter calls smb_fft once in each direction for every 256 samples.
 */
#include "client/av/voice_effects.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quarn::dsp {

namespace {
constexpr double kPi = 3.14159265358979323846;
}

// n must be a power of two: the bit reversal and the stage count both rely on it.
void smb_fft(float* buf, int n, int sign) {
    for (int i = 2; i < 2 * n - 2; i += 2) {
        int j = 0;
        // Builds j as the bit-reversed float index of i: with n = 8, complex slot 1 (i = 2) pairs
        // with slot 4 (j = 8).
        for (int bitm = 2; bitm < 2 * n; bitm <<= 1) {
            if (i & bitm) j++;
            j <<= 1;
        }
        // The strict test swaps each pair once; a second swap from the mirrored index would undo
        // the first.
        if (i < j) {
            std::swap(buf[i], buf[j]);
            std::swap(buf[i + 1], buf[j + 1]);
        }
    }
    // Adding 0.5 makes the cast round: for n = 1024 a quotient just under 10 would otherwise
    // truncate to 9 and drop a stage.
    const int stages = static_cast<int>(std::log(static_cast<double>(n)) / std::log(2.0) + 0.5);
    for (int k = 0, le = 2; k < stages; k++) {
        le <<= 1;
        const int le2 = le >> 1;
        float ur = 1.0f, ui = 0.0f;
        const float arg = static_cast<float>(kPi / (le2 >> 1));
        const float wr = std::cos(arg), wi = static_cast<float>(sign) * std::sin(arg);
        for (int j = 0; j < le2; j += 2) {
            float* p1r = buf + j;
            float* p2r = p1r + le2;
            for (int i = j; i < 2 * n; i += le) {
                const float tr = p2r[0] * ur - p2r[1] * ui;
                const float ti = p2r[0] * ui + p2r[1] * ur;
                p2r[0] = p1r[0] - tr;
                p2r[1] = p1r[1] - ti;
                p1r[0] += tr;
                p1r[1] += ti;
                p1r += le;
                p2r += le;
            }
            // Rotates the twiddle factor by one step; t holds the new real part because the next
            // line still needs the old ur.
            const float t = ur * wr - ui * wi;
            ui = ur * wi + ui * wr;
            ur = t;
        }
    }
}

SmbPitchShifter::SmbPitchShifter(float sample_rate) : sample_rate_(sample_rate) {
    for (int k = 0; k < kFrame; ++k) window_[k] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * kPi * k / kFrame));
}

// Clears the signal history but keeps ratio_ and the window.
void SmbPitchShifter::reset() {
    // The first 768 slots count as already filled with silence, so the first frame runs after 256
    // new samples.
    rover_ = kLatency;
    std::memset(in_fifo_, 0, sizeof in_fifo_);
    std::memset(out_fifo_, 0, sizeof out_fifo_);
    std::memset(work_, 0, sizeof work_);
    std::memset(last_phase_, 0, sizeof last_phase_);
    std::memset(sum_phase_, 0, sizeof sum_phase_);
    std::memset(accum_, 0, sizeof accum_);
    std::memset(ana_magn_, 0, sizeof ana_magn_);
    std::memset(ana_freq_, 0, sizeof ana_freq_);
    std::memset(syn_magn_, 0, sizeof syn_magn_);
    std::memset(syn_freq_, 0, sizeof syn_freq_);
}

void SmbPitchShifter::process(float* data, int count) {
    constexpr int half = kFrame / 2;
    const double freq_per_bin = sample_rate_ / kFrame;
    // Phase that bin 1 advances in one hop, here pi / 2; bin k advances k times as much.
    const double expct = 2.0 * kPi * kStep / kFrame;
    for (int i = 0; i < count; ++i) {
        // The input must be stored first, because the next line overwrites data[i] with output.
        in_fifo_[rover_] = data[i];
        data[i] = out_fifo_[rover_ - kLatency];
        if (++rover_ < kFrame) continue;
        rover_ = kLatency;
        for (int k = 0; k < kFrame; ++k) {
            work_[2 * k] = in_fifo_[k] * window_[k];
            work_[2 * k + 1] = 0.0f;
        }
        smb_fft(work_, kFrame, -1);
        for (int k = 0; k <= half; ++k) {
            const double re = work_[2 * k], im = work_[2 * k + 1];
            const double magn = 2.0 * std::sqrt(re * re + im * im);
            const double phase = std::atan2(im, re);
            double tmp = phase - last_phase_[k];
            last_phase_[k] = static_cast<float>(phase);
            tmp -= k * expct;
            // Wraps the phase difference into -pi to pi by removing an even multiple of pi. For
            // 3.5 pi, qpd goes from 3 to 4 and leaves -0.5 pi.
            long qpd = static_cast<long>(tmp / kPi);
            if (qpd >= 0) qpd += qpd & 1;
            else qpd -= qpd & 1;
            tmp -= kPi * static_cast<double>(qpd);
            // Converts the leftover phase to a fraction of a bin: pi / 2 gives 4 * (pi / 2) / (2
            // pi) = 1 bin, or 46.875 Hz at 48 kHz.
            tmp = kOsamp * tmp / (2.0 * kPi);
            tmp = k * freq_per_bin + tmp * freq_per_bin;
            ana_magn_[k] = static_cast<float>(magn);
            ana_freq_[k] = static_cast<float>(tmp);
        }
        std::memset(syn_magn_, 0, sizeof syn_magn_);
        std::memset(syn_freq_, 0, sizeof syn_freq_);
        for (int k = 0; k <= half; ++k) {
            // At ratio 2 bin 10 moves to 20, and bins above 256 fall off the top. At ratio 0.5
            // bins 10 and 11 both land on 5: their magnitudes add and the later frequency stays.
            const int index = static_cast<int>(k * ratio_);
            if (index <= half) {
                syn_magn_[index] += ana_magn_[k];
                syn_freq_[index] = ana_freq_[k] * ratio_;
            }
        }
        for (int k = 0; k <= half; ++k) {
            double tmp = syn_freq_[k];
            tmp -= k * freq_per_bin;
            tmp /= freq_per_bin;
            tmp = 2.0 * kPi * tmp / kOsamp;
            tmp += k * expct;
            // The phase accumulates from frame to frame, so that a steady tone continues smoothly
            // where frames overlap.
            sum_phase_[k] += static_cast<float>(tmp);
            const double phase = sum_phase_[k];
            work_[2 * k] = static_cast<float>(syn_magn_[k] * std::cos(phase));
            work_[2 * k + 1] = static_cast<float>(syn_magn_[k] * std::sin(phase));
        }
        // The negative-frequency half stays zero; only the real part of the inverse transform is
        // used below.
        for (int k = kFrame + 2; k < 2 * kFrame; ++k) work_[k] = 0.0f;
        smb_fft(work_, kFrame, 1);
        for (int k = 0; k < kFrame; ++k) accum_[k] += 2.0f * window_[k] * work_[2 * k] / (half * kOsamp);
        // The first 256 slots have now received all their overlapping frames and are ready to
        // play.
        std::memcpy(out_fifo_, accum_, kStep * sizeof(float));
        // Shifting by one hop also pulls 256 zeros from beyond kFrame into the top, where the next
        // frame adds first.
        std::memmove(accum_, accum_ + kStep, kFrame * sizeof(float));
        std::memset(accum_ + kFrame, 0, kStep * sizeof(float));
        std::memmove(in_fifo_, in_fifo_ + kStep, kLatency * sizeof(float));
    }
}

FreeverbMono::FreeverbMono(float sample_rate) {
    const double scale = sample_rate / 44100.0;
    // The tunings are lengths at 44.1 kHz: 1116 becomes 1214 at 48 kHz. At least one slot is kept
    // because process reads buf[pos] before any bounds test.
    for (int i = 0; i < 8; ++i) combs_[i].buf.assign(std::max<size_t>(1, static_cast<size_t>(kCombTunings[i] * scale)), 0.0f);
    for (int i = 0; i < 4; ++i)
        allpasses_[i].buf.assign(std::max<size_t>(1, static_cast<size_t>(kAllpassTunings[i] * scale)), 0.0f);
}

void FreeverbMono::set_room_size(float v) { room = std::clamp(v, 0.0f, 1.0f); }
void FreeverbMono::set_damping(float v) { damping = std::clamp(v, 0.0f, 1.0f); }
void FreeverbMono::set_wet(float v) { wet = std::clamp(v, 0.0f, 1.0f); }
void FreeverbMono::set_dry(float v) { dry = std::clamp(v, 0.0f, 1.0f); }

void FreeverbMono::reset() {
    for (Line* set : {combs_ + 0, allpasses_ + 0})
        for (int i = 0; i < (set == combs_ ? 8 : 4); ++i) {
            std::fill(set[i].buf.begin(), set[i].buf.end(), 0.0f);
            set[i].pos = 0;
            set[i].store = 0.0f;
        }
}

void FreeverbMono::process(float* samples, int count) {
    // Clamped room gives 0.7 to 0.98, for example 0.84 at 0.5; staying below 1 lets the tail die
    // away.
    const float feedback = 0.28f * room + 0.7f;
    const float d = 0.4f * damping;
    for (int n = 0; n < count; ++n) {
        const float in = samples[n];
        const float x = in * 0.015f;
        float out = 0.0f;
        for (Line& c : combs_) {
            const float o = c.buf[c.pos];
            // One-pole low-pass inside the feedback loop, so high frequencies fade faster; damping
            // 0 makes d zero and store equal to o.
            c.store = o * (1.0f - d) + c.store * d;
            c.buf[c.pos] = x + c.store * feedback;
            if (++c.pos >= c.buf.size()) c.pos = 0;
            out += o;
        }
        for (Line& a : allpasses_) {
            const float b = a.buf[a.pos];
            const float o = b - out;
            a.buf[a.pos] = out + b * 0.5f;
            if (++a.pos >= a.buf.size()) a.pos = 0;
            out = o;
        }
        samples[n] = in * dry + 3.0f * wet * out;
    }
}

}  // namespace quarn::dsp

namespace quarn::client {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Audio EQ Cookbook second-order sections at 48 kHz.
VoiceEffectChain::Biquad rbj(bool high, double f, double q) {
    // Dividing by a0 below normalises the section, which is why Biquad::run has no a0. The
    // low-pass then has gain 1 at zero frequency and the high-pass 0.
    const double w = 2.0 * kPi * f / 48000.0, cw = std::cos(w), alpha = std::sin(w) / (2.0 * q);
    const double a0 = 1.0 + alpha;
    VoiceEffectChain::Biquad b;
    const double b0 = high ? (1.0 + cw) / 2.0 : (1.0 - cw) / 2.0;
    const double b1 = high ? -(1.0 + cw) : 1.0 - cw;
    b.b0 = static_cast<float>(b0 / a0);
    b.b1 = static_cast<float>(b1 / a0);
    b.b2 = static_cast<float>(b0 / a0);
    b.a1 = static_cast<float>(-2.0 * cw / a0);
    b.a2 = static_cast<float>((1.0 - alpha) / a0);
    return b;
}

}  // namespace

VoiceEffectChain::VoiceEffectChain() : pitch(48000.0f), reverb(48000.0f) {
    high_pass = rbj(true, 300.0, 0.707);
    low_pass = rbj(false, 3400.0, 0.707);
    reverb.set_room_size(0.5f);
    reverb.set_damping(0.5f);
    reverb.set_wet(0.0f);
    reverb.set_dry(1.0f);
}

// The atomics keep the values as given while the reverb holds clamped copies. Its fields are plain
// floats read by process, hence the lock.
void VoiceEffectChain::set_reverb(float room, float damping, float wet) {
    reverb_room = room;
    reverb_damping = damping;
    reverb_wet = wet;
    std::lock_guard<std::mutex> lk(processing_);
    reverb.set_room_size(room);
    reverb.set_damping(damping);
    reverb.set_wet(wet);
}

void VoiceEffectChain::set_robot(bool on, float hz) {
    robot = on;
    robot_hz = std::clamp(hz, 5.0f, 2000.0f);
}

void VoiceEffectChain::set_telephone(bool on) {
    // Only a change from off to on asks for a filter clear; repeating "on" keeps the filters'
    // history. run does the clearing, under the lock.
    if (on && !telephone.exchange(on)) clear_filters_ = true;
    telephone = on;
}

void VoiceEffectChain::set_bitcrush(int bits, int rate_div) {
    // 16 bits with a divisor of 1 is the setting at which run skips the crusher.
    crush_bits = std::clamp(bits, 2, 16);
    crush_rate_div = std::clamp(rate_div, 1, 32);
}

void VoiceEffectChain::process(int16_t* samples, int count) {
    if (!enabled.load() || count <= 0 || !samples) return;
    std::lock_guard<std::mutex> lk(processing_);
    run(samples, count);
}

void VoiceEffectChain::process_preview(int16_t* samples, int count) {
    if (count <= 0 || !samples) return;
    std::lock_guard<std::mutex> lk(processing_);
    run(samples, count);
}

void VoiceEffectChain::run(int16_t* samples, int count) {
    // x holds 960 samples; anything past that in the caller's block is left unchanged.
    count = std::min(count, 960);
    float x[960];
    for (int i = 0; i < count; ++i) x[i] = samples[i] / 32768.0f;

    const float st = semitones.load();
    if (std::fabs(st) > 0.01f) {
        // 12 semitones give ratio 2, -12 give 0.5. Near zero the shifter is bypassed, and its
        // delay with it.
        pitch.set_ratio(std::pow(2.0f, st / 12.0f));
        pitch.process(x, count);
    }
    if (robot.load()) {
        const float step = robot_hz.load() * 2.0f * static_cast<float>(kPi) / 48000.0f;
        const float two_pi = 2.0f * static_cast<float>(kPi);
        for (int i = 0; i < count; ++i) {
            x[i] *= std::sin(robot_phase);
            robot_phase += step;
            // One subtraction is enough: at set_robot's 2000 Hz limit the step is about 0.26
            // radians.
            if (robot_phase >= two_pi) robot_phase -= two_pi;
        }
    }
    const float dr = drive.load();
    if (dr > 0.001f) {
        // Dividing by tanh(k) keeps full scale at full scale; a drive of 0.5 gives k = 11.
        const float k = 20.0f * dr + 1.0f, norm = std::tanh(k);
        for (int i = 0; i < count; ++i) x[i] = std::tanh(k * x[i]) / norm;
    }
    const int bits = crush_bits.load(), div = crush_rate_div.load();
    if (bits < 16 || div > 1) {
        const float steps = static_cast<float>(1 << (bits - 1));
        for (int i = 0; i < count; ++i) {
            // The countdown survives the block's end, so a held sample may span two blocks.
            if (crush_hold <= 0) {
                crush_held = x[i];
                crush_hold = div;
            }
            // Rounds to multiples of 1 / steps: 8 bits give steps of 1/128.
            x[i] = std::round(crush_held * steps) / steps;
            --crush_hold;
        }
    }
    if (telephone.load()) {
        if (clear_filters_.exchange(false)) {
            high_pass.z1 = high_pass.z2 = low_pass.z1 = low_pass.z2 = 0.0f;
        }
        for (int i = 0; i < count; ++i) x[i] = low_pass.run(high_pass.run(x[i]));
    }
    if (reverb_wet.load() > 0.001f) reverb.process(x, count);

    for (int i = 0; i < count; ++i) {
        const float v = x[i] * 32768.0f;
        // Limits before the cast, since converting an out-of-range float to int16_t is undefined.
        samples[i] = v >= 32767.0f ? int16_t{32767} : v <= -32768.0f ? int16_t{-32768} : static_cast<int16_t>(v);
    }
}

}  // namespace quarn::client
