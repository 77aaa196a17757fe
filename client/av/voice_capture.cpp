// The capture thread: one 20 ms frame per absolute deadline, cleaned, measured, gated, encoded,
// sealed and sent. Nothing here allocates.
#include <pthread.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "client/av/audio_clock.h"
#include "client/av/media_packet.h"
#include "client/av/noise_suppressor.h"
#include "client/av/voice_client.h"
#include "client/av/voice_effects.h"

namespace quarn::client {

namespace {

constexpr int kFrame = 960;
constexpr int64_t kPeriodNs = 20'000'000;
constexpr int kSlackWindow = 25;      // deadlines in half a second
constexpr int kSlackTolerance = 48;   // 1 ms more than the frame is left alone
constexpr int kCutFade = 96;          // 2 ms
// Opus's DTX frames are one byte (two at most, with padding).
constexpr int kDtxBytes = 2;
// In silence a frame goes out at least this often (500 ms), should Opus refresh less often.
constexpr uint32_t kDtxHeartbeatFrames = 25;
// With a direct sender the server still hears one frame in this many numbers.
constexpr uint32_t kServerEvery = 50;
// The encoder is cheap on exactly the frames that are not speech.
static_assert(VoiceEncoderEffort::kQuietRms == VoiceClient::kSpeakingRms);

// The capture thread's own: how much later the next deadline moves, and the youngest the
// newest sound of a frame was when it was read, over the current half second.
thread_local int64_t tl_follow_ns = 0;
thread_local int64_t tl_age_min_ns = INT64_MAX;
constexpr int64_t kAgeKept = 1'000'000;  // the deadline stays this much after the device's piece

inline int16_t clamp16(float v) {
    if (v >= 32767.0f) return 32767;
    if (v <= -32768.0f) return -32768;
    return static_cast<int16_t>(v);  // truncates toward zero
}

}  // namespace

// SDL fills the capture ring in device pieces of a few ms, so at a deadline the frame that
// just completed waits, and perhaps part of the next one; a short frame waits up to 15 ms for
// the rest before it is padded. What waits beyond the frame at every deadline for half a second
// (a start-up backlog, or a device clock running fast) is only delay: it is cut out once, with
// a short crossfade, so the sound goes out as soon as it is whole. A backlog beyond two frames
// (a thread that stalled) loses its oldest sound at once. And when even the youngest frame of
// half a second waited after the device handed it over (its deadlines came late in the
// device's pieces), the deadlines move that much earlier, less a millisecond.
int VoiceClient::read_frame(int16_t* frame, int64_t& waited_ns) {
    AudioDevice& dev = capture_device;
    int waiting = static_cast<int>(dev.get_queued_size() / 2);
    while (waiting > 2 * kFrame) {
        const int n = dev.read_samples(frame, std::min(kFrame, waiting - kFrame));
        if (n <= 0) break;
        totals.capture_trimmed.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
        waiting -= n;
    }
    capture_slack_min_ = std::min(capture_slack_min_, waiting - kFrame);
    int fade = 0;
    int16_t cut[kFrame];
    int64_t lead_ns = 0;
    if (++capture_slack_cycles_ >= kSlackWindow) {
        const int excess = capture_slack_min_;
        capture_slack_cycles_ = 0;
        capture_slack_min_ = kFrame;
        int n = 0;
        if (excess >= kSlackTolerance) {
            n = std::max(0, dev.read_samples(cut, std::min(excess, kFrame)));
            totals.capture_trimmed.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
            fade = std::min(n, kCutFade);
        }
        // What was cut no longer waits.
        if (tl_age_min_ns != INT64_MAX)
            lead_ns = std::max<int64_t>(0, tl_age_min_ns - int64_t{n} * 1'000'000 / 48 - kAgeKept);
        tl_age_min_ns = INT64_MAX;
    }
    int got = dev.read_samples(frame, kFrame);
    for (int tries = 0; got < kFrame && tries < 15; ++tries) {
        const int64_t wake = audio_clock_ns() + 1'000'000;
        sleep_until_ns(wake);
        waited_ns += audio_clock_ns() - wake + 1'000'000;
        got += dev.read_samples(frame + got, kFrame - got);
    }
    // A frame that came whole only after a wait: the device runs behind this clock (or was held
    // up), and the deadlines follow it rather than pad the next frames; sound it then hands
    // over at once is cut as slack.
    if (got == kFrame) {
        tl_follow_ns = waited_ns;
        if (const int64_t handed = dev.last_capture_ns(); handed > 0)
            tl_age_min_ns = std::min(tl_age_min_ns, audio_clock_ns() - handed +
                                                        int64_t{dev.get_queued_size() / 2} * 1'000'000 / 48);
    }
    tl_follow_ns -= lead_ns;
    // The seam: from the sound that followed the last frame into the sound after the cut.
    for (int i = 0; i < std::min(fade, got); ++i) {
        const float w = (static_cast<float>(i) + 0.5f) / static_cast<float>(fade);
        frame[i] = clamp16(cut[i] * (1.0f - w) + frame[i] * w);
    }
    return got;
}

void VoiceClient::capture_thread_func() {
    std::printf("[Voice] Capture thread started\n");
    // Named, so that a profile or `top -H` tells it from the receive thread.
    pthread_setname_np(pthread_self(), "voice-capture");
    tl_follow_ns = 0;
    tl_age_min_ns = INT64_MAX;
    // A frame late by a busy machine is a gap the listener hears.
    raise_audio_thread_priority();
    int16_t frame[kFrame];
    float half[kNoiseSuppressorFrame];
    uint8_t opus[4000];
    uint8_t datagram[kMediaHeaderSize + sizeof opus + 28];
    unsigned sent = 0, gated = 0, muted_n = 0, errors = 0;
    float last_rms = 0.0f;
    int64_t deadline = audio_clock_ns() + kPeriodNs;
    int64_t last_report = audio_clock_ns();
    int64_t muted_since = 0, next_open_try = 0;
    int bitrate = bitrate_wanted_.load();
    // Frames of sound since the last DTX frame, and the numbers last sent out and to the server.
    int sound_run = 0;
    uint32_t last_out_seq = 0, server_heard_seq = 0;
    bool server_heard = false;
    unsigned held = 0;

    while (running.load()) {
        const int64_t now = audio_clock_ns();
        if (deadline > now) sleep_until_ns(deadline);
        if (!running.load()) break;
        const int64_t work_start = audio_clock_ns();
        int64_t waited = 0;
        if (work_start - last_report > 4'999'999'999) {
            std::printf("[Voice] Stats: sent=%u gated=%u muted=%u held=%u errors=%u rms=%.4f\n", sent, gated, muted_n, held,
                        errors, last_rms);
            std::fflush(stdout);
            sent = gated = muted_n = held = errors = 0;
            last_report = work_start;
        }
        totals.cycles.fetch_add(1, std::memory_order_relaxed);
        bool reopened = false;
        [&] {
            // 1. Muted, deafened or waiting for the talk key: empty the device queue, publish
            // silence; a while so, close the microphone.
            if (muted.load() || deafened.load() || talk_key_up.load()) {
                if (muted_since == 0) muted_since = work_start;
                const int idle_ms = capture_idle_ms.load();
                if (capture_device.is_open() && idle_ms > 0 && work_start - muted_since >= int64_t{idle_ms} * 1'000'000) {
                    capture_device.close();
                    totals.capture_closes.fetch_add(1, std::memory_order_relaxed);
                }
                // Everything waiting goes, not one frame a cycle: a frame's worth left over from
                // before stayed through the whole mute and went out first on unmuting, 20 ms of
                // delay on the first words until the slack cut half a second later.
                while (capture_device.read_samples(frame, kFrame) > 0) {
                }
                set_speaking(false);
                level = 0.0f;
                rms = 0.0f;
                ++muted_n;
                totals.muted.fetch_add(1, std::memory_order_relaxed);
                return;
            }
            muted_since = 0;
            // Unmuted with the microphone closed: open it (a failed open is tried again once a
            // second), and take the first frame a period later, when the device has filled it.
            if (!capture_device.is_open()) {
                if (work_start < next_open_try) return;
                const int64_t open_start = audio_clock_ns();
                const bool ok = capture_device.open(AudioDevice::Capture, 48000, 1, kCaptureSamples,
                                                    capture_name_.empty() ? nullptr : capture_name_.c_str());
                waited += audio_clock_ns() - open_start;  // not the cycle's own work
                if (!ok) {
                    if (next_open_try == 0) std::fprintf(stderr, "[Voice] Failed to open capture device\n");
                    next_open_try = work_start + 1'000'000'000;
                    return;
                }
                next_open_try = 0;
                totals.capture_reopens.fetch_add(1, std::memory_order_relaxed);
                capture_slack_cycles_ = 0;
                capture_slack_min_ = kFrame;
                tl_age_min_ns = INT64_MAX;
                reopened = true;
                return;
            }
            // 2. Read.
            const int got = read_frame(frame, waited);
            if (got < kFrame) totals.padded.fetch_add(1, std::memory_order_relaxed);
            std::fill(frame + std::max(got, 0), frame + kFrame, int16_t{0});
            // 3. Noise suppression, two halves of 10 ms.
            const bool ns_on = noise_suppression.load();
            if (ns_on && noise_suppressor) {
                float p = 0.0f;
                for (int h = 0; h < 2; ++h) {
                    int16_t* s = frame + h * kNoiseSuppressorFrame;
                    for (int i = 0; i < kNoiseSuppressorFrame; ++i) half[i] = s[i];
                    p = noise_suppressor_process(noise_suppressor, half);
                    for (int i = 0; i < kNoiseSuppressorFrame; ++i) s[i] = clamp16(half[i]);
                }
                vad_probability = p;
            } else {
                vad_probability = 0.0f;
            }
            // 4. Measure.
            double sum = 0.0;
            for (int i = 0; i < kFrame; ++i) {
                const double v = frame[i] / 32768.0;
                sum += v * v;
            }
            const float r = static_cast<float>(std::sqrt(sum / kFrame));
            rms = r;
            level = std::min(1.0f, 3.0f * r);
            last_rms = r;
            // 5. Gate.
            const float gate = gate_threshold.load();
            if ((vad_gate.load() && ns_on && vad_probability.load() < vad_threshold.load()) || (gate > 0.0f && r < gate)) {
                set_speaking(false);
                ++gated;
                totals.gated.fetch_add(1, std::memory_order_relaxed);
                return;
            }
            // 6. Speaking follows the level: an open microphone in a quiet room still sends its
            // silence frames, but nobody is shown speaking.
            set_speaking(r >= kSpeakingRms);
            // 7. Gain.
            const float gain = input_gain.load();
            if (gain != 1.0f)
                for (int i = 0; i < kFrame; ++i) frame[i] = clamp16(static_cast<float>(frame[i]) * gain);
            // 8. Effects.
            if (VoiceEffectChain* fx = effects_live.load()) fx->process(frame, kFrame);
            // 9. Encode, at the bitrate last asked for.
            if (const int want = bitrate_wanted_.load(); want != bitrate) {
                encoder.set_bitrate(want);
                bitrate = want;
            }
            // Measured as the encoder gets it, so an onset is coded at the normal complexity.
            const int olen = encoder_effort.encode(encoder, frame, kFrame, opus, sizeof opus);
            if (encoder_effort.skipped())
                totals.zero_skipped.fetch_add(1, std::memory_order_relaxed);
            else if (encoder_effort.complexity() == VoiceEncoderEffort::kQuietComplexity)
                totals.quiet_coded.fetch_add(1, std::memory_order_relaxed);
            if (olen <= 0) return;
            // 10. Number: from here on the sequence is used even when nothing goes out, so the
            // listener's timing still counts the frames held back below.
            const uint32_t seq = next_sequence++;
            // In silence Opus returns one-byte DTX frames and, every 400 ms or so, one frame that
            // refreshes the listener's comfort noise. The first DTX frame after sound goes out
            // (it tells the listener the gap that follows is silence), then only the refreshes,
            // with a DTX frame of our own if Opus sent none for a while.
            if (olen <= kDtxBytes) {
                const bool after_sound = sound_run >= 2;
                sound_run = 0;
                if (!after_sound && seq - last_out_seq < kDtxHeartbeatFrames) {
                    ++held;
                    totals.dtx_held.fetch_add(1, std::memory_order_relaxed);
                    return;
                }
            } else {
                ++sound_run;
            }
            last_out_seq = seq;
            // 11-12. Seal into the datagram.
            VoicePacketHeader h;
            h.session_token = own_token;
            h.channel_id = channel_id;
            h.sequence = seq;
            h.flags = kMediaFlagVoice;
            size_t dlen = 0;
            {
                std::lock_guard<std::mutex> lk(key_mutex);
                if (key.size() != 32) return;
                dlen = seal_media_datagram(key.data(), key.size(), h, opus, static_cast<size_t>(olen), datagram,
                                           sizeof datagram);
            }
            if (dlen == 0) return;
            // 13. Direct sender; the server still hears every 50th frame.
            {
                std::lock_guard<std::mutex> lk(direct_send_mutex);
                if (direct_sender && direct_sender(datagram, static_cast<int>(dlen))) {
                    direct_sent.fetch_add(1);
                    // Counted in numbers, not frames sent: in silence most numbers send nothing.
                    if ((server_heard && seq - server_heard_seq < kServerEvery) || direct_only) {
                        ++sent;
                        totals.sent.fetch_add(1, std::memory_order_relaxed);
                        return;
                    }
                } else if (direct_only) {
                    return;
                }
            }
            // 14. Server.
            server_heard = true;
            server_heard_seq = seq;
            const ssize_t r2 = ::sendto(socket, datagram, dlen, 0, reinterpret_cast<const sockaddr*>(&server_addr),
                                        sizeof server_addr);
            if (r2 >= 0) {
                ++sent;
                totals.sent.fetch_add(1, std::memory_order_relaxed);
            } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // the socket buffer is full: this frame is lost
            } else {
                if (errno != ECONNREFUSED) std::fprintf(stderr, "[Voice] sendto error: %d\n", errno);
                ++errors;
                totals.send_errors.fetch_add(1, std::memory_order_relaxed);
            }
        }();
        const uint64_t work = static_cast<uint64_t>(std::max<int64_t>(0, audio_clock_ns() - work_start - waited));
        totals.cycle_work_hist[std::min<uint64_t>(511, work / 100'000)].fetch_add(1, std::memory_order_relaxed);
        uint64_t seen = totals.max_cycle_ns.load(std::memory_order_relaxed);
        while (work > seen && !totals.max_cycle_ns.compare_exchange_weak(seen, work)) {
        }
        deadline += kPeriodNs + tl_follow_ns;
        tl_follow_ns = 0;
        if (reopened) deadline = audio_clock_ns() + kPeriodNs;
    }
    std::printf("[Voice] Capture thread stopped\n");
    std::fflush(stdout);
}

}  // namespace quarn::client
