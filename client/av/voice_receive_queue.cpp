#include "client/av/voice_receive_queue.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace quarn::client {

namespace {

constexpr int64_t kFrameNs = 20'000'000;
// Longer than any network hold-up the queue is meant to ride out.
constexpr int64_t kPauseNs = 500'000'000;
constexpr int kBlock = 48;            // 1 ms, the grain of the silence search
constexpr int kSilentPeak = 160;      // about -46 dBFS: a cut here is inaudible
constexpr int kSilenceFade = 24;
constexpr int kPitchMin = 120, kPitchMax = 480;  // 2.5 to 10 ms
constexpr int kPitchFade = 240;
static_assert(VoiceReceiveQueue::kMaxStretch >= VoiceReceiveQueue::kFrame, "a lost frame is bridged whole");
constexpr int kStorage = 2 * (VoiceReceiveQueue::kCap + VoiceReceiveQueue::kFrame);

inline int16_t clamp16(int32_t v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }

// The shift, kPitchMin to max_shift in steps of two, at which the 5 ms of `stereo` from `from`
// best match the sound that far away in `direction` (1 later, -1 earlier): the pitch period.
int best_pitch_shift(const int16_t* stereo, int from, int direction, int max_shift) {
    auto mono = [stereo](int i) { return static_cast<float>(stereo[2 * i]) + static_cast<float>(stereo[2 * i + 1]); };
    int best = kPitchMin;
    float best_score = -2.0f;
    for (int shift = kPitchMin; shift <= max_shift; shift += 2) {
        float dot = 0, ea = 0, eb = 0;
        for (int i = from; i < from + kPitchFade; i += 2) {
            const float a = mono(i), b = mono(i + direction * shift);
            dot += a * b;
            ea += a * a;
            eb += b * b;
        }
        const float score = ea > 0 && eb > 0 ? dot / std::sqrt(ea * eb) : 0.0f;
        if (score > best_score) {
            best_score = score;
            best = shift;
        }
    }
    return best;
}

}  // namespace

VoiceReceiveQueue::VoiceReceiveQueue() : buf_(2 * kStorage, 0) {
    static_assert(kHistory >= kPitchMax + kPitchFade, "the bridge's pitch search needs this much");
    static_assert(kBridgeMax >= kPitchMax, "the bridge holds one period");
}

int VoiceReceiveQueue::margin() const { return std::min(kMaxMargin, std::max(jitter_frames_, underrun_margin_)); }

void VoiceReceiveQueue::note_arrival(uint32_t seq, int64_t now_ns) {
    const bool follows_loss = have_base_ && seq - last_seq_ >= 2 && seq - last_seq_ < 1000;
    // A jump or a step back means a new stream: its timing starts afresh. So does the next
    // number after a long silence: a sender that held back (muted, or gated, which uses no
    // numbers) would otherwise count its pause as jitter and delay its first words.
    // The pause is the time beyond what the numbers between the two arrivals account for: a
    // sender in DTX numbers the frames it holds back, a muted one does not.
    if (!have_base_ || seq - last_seq_ >= 1000 ||
        (seq != last_seq_ && now_ns - last_arrival_ns_ - static_cast<int64_t>(seq - last_seq_ - 1) * kFrameNs > kPauseNs)) {
        have_base_ = true;
        base_seq_ = seq;
        base_ns_ = now_ns;
        transit_count_ = transit_next_ = 0;
        window_arrivals_ = 0;
    } else if (starved_ && now_ns - last_arrival_ns_ <= kFrameNs + kFrameNs / 2) {
        // The stream kept coming and the device still ran dry: the pulls are burstier than the
        // arrivals show, so hold a little more.
        underrun_margin_ = std::min(kMaxMargin, underrun_margin_ + 240);
    }
    // What bridged a lost frame's time is drained again; what bridged a frame that only came
    // late is kept, as the time the stream needs (the margin learns from it too).
    if (!follows_loss) {
        const int keep = std::min(stretch_debt_, bridged_since_arrival_);
        drain_pending_ = std::max(0, drain_pending_ - keep);
        stretch_debt_ -= keep;
    }
    bridged_since_arrival_ = 0;
    starved_ = false;
    last_seq_ = seq;
    last_arrival_ns_ = now_ns;

    transit_[transit_next_] = (now_ns - base_ns_) - static_cast<int64_t>(seq - base_seq_) * kFrameNs;
    transit_next_ = (transit_next_ + 1) % 50;
    transit_count_ = std::min(transit_count_ + 1, 50);
    int64_t lo = transit_[0], hi = transit_[0];
    for (int i = 1; i < transit_count_; ++i) {
        lo = std::min(lo, transit_[i]);
        hi = std::max(hi, transit_[i]);
    }
    jitter_frames_ = static_cast<int>((hi - lo) * 48 / 1'000'000);

    // What is left when the next frame comes is the slack; its low point over half a second
    // tells how much of it only adds delay.
    if (!playing_) {
        window_arrivals_ = 0;
        window_underrun_ = false;
        return;
    }
    // The first arrival after a loss finds what the bridge left, which tells nothing of the
    // jitter: a loss is bridged when it comes, not held for.
    if (window_arrivals_ == 0) window_min_depth_ = INT_MAX;
    if (!follows_loss) window_min_depth_ = std::min(window_min_depth_, size_);
    if (++window_arrivals_ >= kWindow) evaluate_window();
}

void VoiceReceiveQueue::evaluate_window() {
    // The window's latest arrival found window_min_depth_ left, so the jitter of these arrivals
    // is in it already; an arrival as late as the latest of the last second would find less by
    // how much later that one was. Only what is beyond that (and beyond what running dry
    // taught) is delay. The window's arrivals are the newest in the transit ring.
    int64_t hi = transit_[0], window_hi = INT64_MIN;
    for (int i = 1; i < transit_count_; ++i) hi = std::max(hi, transit_[i]);
    for (int i = 1; i <= std::min(window_arrivals_, transit_count_); ++i)
        window_hi = std::max(window_hi, transit_[(transit_next_ + 50 - i) % 50]);
    const int later = window_hi == INT64_MIN ? 0 : static_cast<int>((hi - window_hi) * 48 / 1'000'000);
    const int excess = window_min_depth_ == INT_MAX
                           ? 0
                           : window_min_depth_ - std::min(kMaxMargin, std::max(later, underrun_margin_));
    if (!window_underrun_) {
        drain_pending_ = std::max(stretch_debt_, excess > kDrainTolerance ? excess : 0);
        // What running dry taught is kept for ten seconds, then given back slowly.
        if (++clean_windows_ >= 20) underrun_margin_ = std::max(0, underrun_margin_ - 24);
    } else {
        clean_windows_ = 0;
    }
    window_arrivals_ = 0;
    window_underrun_ = false;
}

void VoiceReceiveQueue::lead_in() {
    if (playing_ || size_ > 0) return;
    const int16_t silence[2 * kBlock]{};
    for (int left = margin(); left > 0; left -= kBlock) append(silence, std::min(left, kBlock));
}

bool VoiceReceiveQueue::push(const int16_t* stereo, int frames) {
    if (frames <= 0) return true;
    if (size_ >= kCap) return false;
    const int start = size_;
    append(stereo, frames);
    if (stretch_run_ > kFrame) {
        // After a bridge that had faded, the sound comes back over 5 ms from where it left off.
        const float g0 = bridge_gain(stretch_run_);
        const int ramp = std::min(kPitchFade, size_ - start);
        for (int i = 0; i < ramp; ++i) {
            const float g = g0 + (1.0f - g0) * (static_cast<float>(i) + 0.5f) / static_cast<float>(ramp);
            int16_t* q = at(start + i);
            for (int c = 0; c < 2; ++c) q[c] = static_cast<int16_t>(q[c] * g);
        }
    }
    stretch_run_ = 0;
    return true;
}

float VoiceReceiveQueue::bridge_gain(int at_run) {
    // Full for a lost frame's time, then fading out: a sender that stopped ends softly, and a
    // second lost frame in a row is mostly the concealment that comes with the next one.
    if (at_run < kFrame) return 1.0f;
    return std::max(0.0f, static_cast<float>(kMaxStretch - at_run) / static_cast<float>(kMaxStretch - kFrame));
}

void VoiceReceiveQueue::append(const int16_t* stereo, int frames) {
    if (head_ + size_ + frames > kStorage) {
        std::memmove(buf_.data(), at(0), static_cast<size_t>(size_) * 4);
        head_ = 0;
    }
    frames = std::min(frames, kStorage - size_);
    std::memcpy(at(size_), stereo, static_cast<size_t>(frames) * 4);
    size_ += frames;
}

void VoiceReceiveQueue::remember_played(const int16_t* stereo, int frames) {
    if (frames >= kHistory) {
        std::memcpy(played_, stereo + 2 * (frames - kHistory), sizeof played_);
        played_size_ = kHistory;
        return;
    }
    const int keep = std::min(played_size_, kHistory - frames);
    std::memmove(played_, played_ + 2 * (played_size_ - keep), static_cast<size_t>(keep) * 4);
    std::memcpy(played_ + 2 * keep, stereo, static_cast<size_t>(frames) * 4);
    played_size_ = keep + frames;
}

bool VoiceReceiveQueue::stretch(int frames) {
    const int need = frames - size_;
    if (need <= 0) return true;
    if (stretch_run_ == 0 && !find_bridge()) return false;
    const int periods = (need + bridge_period_ - 1) / bridge_period_;
    const int added = periods * bridge_period_;
    if (stretch_run_ + added > kMaxStretch) return false;
    int16_t copy[2 * kBridgeMax];
    for (int p = 0; p < periods; ++p) {
        for (int i = 0; i < bridge_period_; ++i) {
            const float g = bridge_gain(stretch_run_ + p * bridge_period_ + i);
            for (int c = 0; c < 2; ++c) copy[2 * i + c] = static_cast<int16_t>(bridge_[2 * i + c] * g);
        }
        append(copy, bridge_period_);
    }
    stretch_run_ += added;
    stretch_debt_ += added;
    bridged_since_arrival_ += added;
    drain_pending_ += added;
    stretched_frames += static_cast<uint64_t>(added);
    ++stretches;
    return true;
}

bool VoiceReceiveQueue::find_bridge() {
    // The sound's end: the newest that played, then what is still queued.
    int16_t x[2 * kHistory];
    const int from_queue = std::min(size_, kHistory);
    const int from_played = std::min(played_size_, kHistory - from_queue);
    const int h = from_played + from_queue;
    if (h < kPitchMin + kPitchFade) return false;
    std::memcpy(x, played_ + 2 * (played_size_ - from_played), static_cast<size_t>(from_played) * 4);
    std::memcpy(x + 2 * from_played, at(size_ - from_queue), static_cast<size_t>(from_queue) * 4);
    // The period that best matches the end with what came one period before it.
    const int period = best_pitch_shift(x, h - kPitchFade, -1, std::min(kPitchMax, h - kPitchFade));
    // The queued end fades into the sound one period earlier, which the copies then continue:
    // each copy ends where the sound ends, so the next frame joins it as it would have.
    const int fade = std::min(from_queue, kPitchFade);
    if (fade >= kSilenceFade) {
        for (int i = 0; i < fade; ++i) {
            const float w = (static_cast<float>(i) + 0.5f) / static_cast<float>(fade);
            int16_t* q = at(size_ - fade + i);
            const int16_t* e = x + 2 * (h - fade - period + i);
            for (int c = 0; c < 2; ++c) q[c] = clamp16(static_cast<int32_t>(std::lround(q[c] * (1.0f - w) + e[c] * w)));
        }
    }
    std::memcpy(bridge_, x + 2 * (h - period), static_cast<size_t>(period) * 4);
    bridge_period_ = period;
    return true;
}

int VoiceReceiveQueue::pull(int32_t* acc, int frames) {
    if (frames <= 0) return 0;
    if (!playing_) {
        if (size_ == 0 || size_ < target()) return 0;
        playing_ = true;
    }
    if (drain_pending_ > 0) drain(frames);
    // No frame for this pull yet: bridged, and the device learns from it as from running dry.
    if (size_ < frames && stretch(frames)) starved_ = true;
    const int n = std::min(frames, size_);
    const int16_t* s = at(0);
    for (int i = 0; i < 2 * n; ++i) acc[i] += s[i];
    remember_played(s, n);
    head_ += n;
    size_ -= n;
    if (size_ == 0) head_ = 0;
    if (n < frames) {
        ++underruns;
        starved_ = true;
        window_underrun_ = true;
        playing_ = false;
        drain_pending_ = stretch_debt_ = stretch_run_ = bridged_since_arrival_ = 0;
        played_size_ = 0;
    }
    return n;
}

void VoiceReceiveQueue::drain(int frames_wanted) {
    // Never so much that this pull runs short.
    const int room = std::min(drain_pending_, size_ - frames_wanted);
    if (room < kBlock) {
        if (drain_pending_ < kPitchMin) drain_pending_ = stretch_debt_ = 0;
        return;
    }
    // Silence first: the first run of at least three quiet milliseconds in what is about to play.
    const int span = std::min(size_, frames_wanted + room);
    int run_start = -1, best_start = -1, best_end = -1;
    for (int b = 0; b + kBlock <= span; b += kBlock) {
        const int16_t* s = at(b);
        int peak = 0;
        for (int i = 0; i < 2 * kBlock; ++i) peak = std::max(peak, std::abs(static_cast<int>(s[i])));
        if (peak < kSilentPeak) {
            if (run_start < 0) run_start = b;
            if (b + kBlock - run_start >= 3 * kBlock) {
                best_start = run_start;
                best_end = b + kBlock;
            }
        } else {
            if (best_start >= 0) break;
            run_start = -1;
        }
    }
    if (best_start >= 0) {
        const int r = std::min(room, best_end - best_start - 2 * kSilenceFade);
        cut(best_start + kSilenceFade, r, kSilenceFade);
        return;
    }
    // Sound everywhere: take out one pitch period (the shift that best matches the sound with
    // itself), blended over 5 ms so the seam does not click.
    const int max_shift = std::min({kPitchMax, room, size_ - kPitchFade});
    if (max_shift < kPitchMin) {
        if (drain_pending_ < kPitchMin) drain_pending_ = stretch_debt_ = 0;
        return;
    }
    cut(0, best_pitch_shift(at(0), 0, 1, max_shift), kPitchFade);
}

void VoiceReceiveQueue::cut(int offset, int r, int fade) {
    if (r <= 0 || offset + r + fade > size_) return;
    // Walking down, each blended frame is written only after every read of it.
    for (int i = fade - 1; i >= 0; --i) {
        const float w = (static_cast<float>(i) + 0.5f) / static_cast<float>(fade);
        int16_t* a = at(offset + i);
        int16_t* b = at(offset + r + i);
        for (int c = 0; c < 2; ++c) b[c] = clamp16(static_cast<int32_t>(std::lround(a[c] * (1.0f - w) + b[c] * w)));
    }
    std::memmove(at(r), at(0), static_cast<size_t>(offset) * 4);
    head_ += r;
    size_ -= r;
    drain_pending_ = std::max(0, drain_pending_ - r);
    stretch_debt_ = std::max(0, stretch_debt_ - r);
    drained_frames += static_cast<uint64_t>(r);
    ++drains;
}

void VoiceReceiveQueue::clear() {
    head_ = size_ = 0;
    playing_ = starved_ = have_base_ = false;
    drain_pending_ = stretch_debt_ = stretch_run_ = bridged_since_arrival_ = 0;
    played_size_ = 0;
    transit_count_ = transit_next_ = 0;
    jitter_frames_ = underrun_margin_ = 0;
    window_arrivals_ = clean_windows_ = 0;
    window_underrun_ = false;
}

size_t VoiceReceiveMix::Hash::operator()(const SessionToken& t) const noexcept {
    uint64_t a, b;
    std::memcpy(&a, t.data(), 8);
    std::memcpy(&b, t.data() + 8, 8);
    return static_cast<size_t>(a * 0x9E3779B97F4A7C15ull ^ b);
}

void VoiceReceiveMix::erase(const SessionToken& token) {
    std::lock_guard<std::mutex> lk(mutex_);
    auto it = queues_.find(token);
    if (it == queues_.end()) return;
    erased_.drained_frames += it->second->drained_frames;
    erased_.drains += it->second->drains;
    erased_.underruns += it->second->underruns;
    erased_.stretched_frames += it->second->stretched_frames;
    queues_.erase(it);
}

void VoiceReceiveMix::clear() {
    std::lock_guard<std::mutex> lk(mutex_);
    queues_.clear();
    erased_ = {};
}

void VoiceReceiveMix::clear_sound() {
    std::lock_guard<std::mutex> lk(mutex_);
    for (auto& [token, q] : queues_) q->clear();
}

VoiceReceiveMix::Snapshot VoiceReceiveMix::totals() const {
    std::lock_guard<std::mutex> lk(mutex_);
    Snapshot s = erased_;
    for (const auto& [token, q] : queues_) {
        s.depth += q->depth();
        s.drained_frames += q->drained_frames;
        s.drains += q->drains;
        s.underruns += q->underruns;
        s.stretched_frames += q->stretched_frames;
    }
    return s;
}

void VoiceReceiveMix::mix_into(int16_t* out, int frames) {
    if (frames <= 0) return;
    std::lock_guard<std::mutex> lk(mutex_);
    if (queues_.empty()) return;
    // Sized once, at the device's first pull.
    if (acc_.size() < static_cast<size_t>(2 * frames)) acc_.assign(static_cast<size_t>(2 * frames), 0);
    std::fill(acc_.begin(), acc_.begin() + 2 * frames, 0);
    bool any = false;
    for (auto& [token, q] : queues_) any = q->pull(acc_.data(), frames) > 0 || any;
    if (!any) return;
    for (int i = 0; i < 2 * frames; ++i) out[i] = clamp16(out[i] + acc_[i]);
}

VoiceReceiveMix::Snapshot VoiceReceiveMix::snapshot(const SessionToken& token) const {
    std::lock_guard<std::mutex> lk(mutex_);
    Snapshot s;
    auto it = queues_.find(token);
    if (it == queues_.end()) return s;
    const VoiceReceiveQueue& q = *it->second;
    s.depth = q.depth();
    s.target = q.target();
    s.jitter = q.jitter();
    s.drained_frames = q.drained_frames;
    s.drains = q.drains;
    s.underruns = q.underruns;
    s.stretched_frames = q.stretched_frames;
    return s;
}

uint32_t VoiceReceiveMix::queued_bytes() const {
    std::lock_guard<std::mutex> lk(mutex_);
    uint32_t n = 0;
    for (const auto& [token, q] : queues_) n += static_cast<uint32_t>(q->depth()) * 4;
    return n;
}

}  // namespace quarn::client
