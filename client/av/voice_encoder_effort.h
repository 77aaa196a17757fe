// How hard the voice encoder works on each frame. Opus must see every frame of an open
// microphone (its own voice detection decides what is silence and keeps its DTX timing), but
// what it codes of a quiet room is comfort noise that needs none of its effort. After a run of
// quiet frames it codes at its cheapest; the first frame that is not quiet is measured before
// it is encoded and goes back to the normal complexity, so no onset is ever coded cheaply.
// Opus allows the complexity to change between any two frames; the decoder needs nothing to
// follow it.
//
// Digital zero (a microphone muted in hardware, a device that gives nothing) is not encoded at
// all once Opus has coded a frame of it as DTX: its answer would be DTX again, and the DTX frame
// it gave stands in. The encoder's history is then zeros, as if it had seen them, so the first
// frame that is not zero is coded as it would have been (checked offline on 110 onsets). What
// is lost is Opus's comfort-noise refresh of a silence that has no noise.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/opus_codec.h"

namespace quarn::client {

class VoiceEncoderEffort {
public:
    // Half the encoder's CPU of its default (9) for speech within 0.15 dB of it, measured with
    // bench_voice's complexity table.
    static constexpr int kNormalComplexity = 5;
    // About 40 % of the normal complexity's time on a quiet room (55 against 130 us a frame on
    // digital zero, 66 against 178 us on -60 dBFS noise).
    static constexpr int kQuietComplexity = 0;
    // A frame under the speaking level (-50 dBFS, where the meters read nothing) is quiet; an
    // onset's first frame over it is coded in full.
    static constexpr float kQuietRms = 0.00316f;
    // 200 ms of quiet frames in a row, as long as Opus waits before it goes into DTX.
    static constexpr int kQuietFrames = 10;

    // Sets the normal complexity; call after the encoder's init.
    void start(OpusEncoderWrapper& enc) {
        quiet_run_ = 0;
        dtx_len_ = 0;
        skipped_ = false;
        complexity_ = kNormalComplexity;
        enc.set_complexity(complexity_);
    }

    // Encodes one frame of mono samples at the complexity its level calls for; the packet
    // length or a negative libopus error, as OpusEncoderWrapper::encode.
    int encode(OpusEncoderWrapper& enc, const int16_t* pcm, int n, uint8_t* packet, int max_bytes) {
        const bool zero = all_zero(pcm, n);
        skipped_ = zero && dtx_len_ > 0 && dtx_len_ <= max_bytes;
        if (skipped_) {
            complexity_for(0.0f);
            std::copy(dtx_, dtx_ + dtx_len_, packet);
            return dtx_len_;
        }
        const int want = complexity_for(rms_of(pcm, n));
        if (want != complexity_) {
            enc.set_complexity(want);
            complexity_ = want;
        }
        const int len = enc.encode(pcm, n, packet, max_bytes);
        dtx_len_ = zero && len > 0 && len <= kDtxBytes ? len : 0;
        if (dtx_len_ > 0) std::copy(packet, packet + len, dtx_);
        return len;
    }

    // The complexity the last frame was coded at (or would have been, when skipped).
    int complexity() const { return complexity_; }
    // Whether the last frame was digital zero in DTX and not encoded.
    bool skipped() const { return skipped_; }

    // Next frame's complexity for its level: normal at once for a frame that is not quiet,
    // cheap from the kQuietFrames-th quiet frame in a row.
    int complexity_for(float rms) {
        if (rms >= kQuietRms) {
            quiet_run_ = 0;
            return kNormalComplexity;
        }
        if (quiet_run_ < kQuietFrames) ++quiet_run_;
        return quiet_run_ >= kQuietFrames ? kQuietComplexity : kNormalComplexity;
    }

    static bool all_zero(const int16_t* pcm, int n) {
        for (int i = 0; i < n; ++i)
            if (pcm[i] != 0) return false;
        return true;
    }

    static float rms_of(const int16_t* pcm, int n) {
        if (n <= 0) return 0.0f;
        int64_t sum = 0;
        for (int i = 0; i < n; ++i) sum += int32_t{pcm[i]} * pcm[i];
        return static_cast<float>(std::sqrt(static_cast<double>(sum) / n) / 32768.0);
    }

private:
    // Opus's DTX frames are one byte (two at most, with padding).
    static constexpr int kDtxBytes = 2;
    int quiet_run_ = 0;
    int complexity_ = kNormalComplexity;
    // The DTX frame Opus last gave for digital zero; none (0) once anything else was coded.
    uint8_t dtx_[kDtxBytes] = {};
    int dtx_len_ = 0;
    bool skipped_ = false;
};

}  // namespace quarn::client
