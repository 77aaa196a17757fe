// One remote speaker's decoded sound on its way to the speakers (48 kHz stereo, 16-bit), and
// the mix of every speaker that the playback device pulls.
//
// The queue starts playing once it holds its target (one frame plus the arrival jitter); then
// what even the latest arrivals of half a second found left, beyond what a later one would
// need, is drained while playing, first where the sound is silent, else by
// cutting one pitch period with a crossfade, so a backlog after a stall (a device that stopped
// consuming for a while) plays down to the target in a second or two without a click. 200 ms is
// the hard limit: the receive thread plays no new frame while the queue holds that much.
//
// A frame that has not come when the device wants it (lost, or later than the jitter seen) is
// bridged by repeating the last pitch period of the sound, for up to three frames' time. When
// the next frame shows a loss, what was added is drained again, so a loss neither runs the
// queue dry nor makes it hold a frame more for the next one (the lost frame's concealment,
// which comes with the next frame, still plays); when it shows a frame that only came late,
// the queue keeps that time.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "core/binary_io.h"

namespace quarn::client {

class VoiceReceiveQueue {
public:
    static constexpr int kFrame = 960;             // sample frames in 20 ms
    static constexpr int kCap = 9600;              // 200 ms: full from here on
    static constexpr int kDrainTolerance = 240;    // 5 ms of excess is left alone
    static constexpr int kWindow = 25;             // arrivals in one half-second look
    static constexpr int kMaxMargin = 2400;        // the most buffering added for jitter, 50 ms
    static constexpr int kMaxStretch = 2880;       // bridged without a frame, 60 ms

    VoiceReceiveQueue();

    // The arrival of the datagram numbered `seq` at `now_ns` (monotonic clock), before its
    // frames are pushed: feeds the jitter estimate and the half-second look at the depth.
    void note_arrival(uint32_t seq, int64_t now_ns);
    // Appends `frames` stereo frames (2 x frames samples); false, nothing taken, when the queue
    // already holds the cap.
    bool push(const int16_t* stereo, int frames);
    // Before a frame of sound, when the queue is empty and not playing (a stream that resumes
    // after DTX silence ran it dry): its jitter margin as silence, so that the frame plays at
    // once, as it did when the silence still came as frames, rather than a frame later, when the
    // next one fills the queue to its target.
    void lead_in();
    // Adds up to `frames` stereo frames into `acc` (interleaved pairs), draining what is due
    // first; returns how many frames it added. Nothing is added while the queue is filling up to
    // its target.
    int pull(int32_t* acc, int frames);
    void clear();

    int depth() const { return size_; }
    // The depth the queue starts at and is kept near, in sample frames.
    int target() const { return kFrame + margin(); }
    // The spread of arrival times over the last second, in sample frames.
    int jitter() const { return jitter_frames_; }
    bool playing() const { return playing_; }

    uint64_t drained_frames = 0;  // removed to bring the queue back to its target
    uint64_t drains = 0;          // cuts made for that
    uint64_t underruns = 0;       // pulls that found the queue empty while it played
    uint64_t stretched_frames = 0;  // added by repeating pitch periods while no frame came
    uint64_t stretches = 0;         // pulls that were bridged so

private:
    int margin() const;
    void evaluate_window();
    void drain(int frames_wanted);
    // Removes `r` frames starting at `offset` from the head, blending `fade` frames across the cut.
    void cut(int offset, int r, int fade);
    // Appends whole pitch periods of the sound's end until the queue holds `frames`; false,
    // nothing added, when the history is too short or the bridge would pass kMaxStretch.
    bool stretch(int frames);
    // Takes the last pitch period of the sound for a new bridge; false when too little played.
    bool find_bridge();
    static float bridge_gain(int at_run);
    void append(const int16_t* stereo, int frames);
    void remember_played(const int16_t* stereo, int frames);
    int16_t* at(int frame) { return buf_.data() + 2 * (head_ + frame); }

    std::vector<int16_t> buf_;
    int head_ = 0, size_ = 0;
    bool playing_ = false;
    int drain_pending_ = 0;
    int stretch_debt_ = 0;     // bridged frames still to drain, or to keep if no loss follows
    int stretch_run_ = 0;      // bridged since the last frame came
    int bridged_since_arrival_ = 0;
    bool starved_ = false;

    // The newest sound played, for the bridge's pitch search.
    static constexpr int kHistory = 720;
    int16_t played_[2 * kHistory]{};
    int played_size_ = 0;
    static constexpr int kBridgeMax = 480;
    int16_t bridge_[2 * kBridgeMax]{};
    int bridge_period_ = 0;

    // Jitter: arrival time minus the sequence's place in time, over the last 50 arrivals.
    bool have_base_ = false;
    uint32_t base_seq_ = 0, last_seq_ = 0;
    int64_t base_ns_ = 0, last_arrival_ns_ = 0;
    int64_t transit_[50]{};
    int transit_count_ = 0, transit_next_ = 0;
    int jitter_frames_ = 0;
    int underrun_margin_ = 0;

    int window_arrivals_ = 0, window_min_depth_ = 0, clean_windows_ = 0;
    bool window_underrun_ = false;
};

// Every speaker's queue, behind one lock that the receive thread and the device's sound thread
// share: the receive thread pushes, the sound thread mixes.
class VoiceReceiveMix {
public:
    // Runs f on the speaker's queue (created when absent) under the lock.
    template <class F>
    void with_queue(const SessionToken& token, F&& f) {
        std::lock_guard<std::mutex> lk(mutex_);
        auto& q = queues_[token];
        if (!q) q = std::make_unique<VoiceReceiveQueue>();
        f(*q);
    }
    void erase(const SessionToken& token);
    void clear();
    // Empties every queue and forgets its timing, keeping the queues and their counts.
    void clear_sound();
    // Mixes every queue into `out` (interleaved stereo, `frames` pairs), added to what is there.
    void mix_into(int16_t* out, int frames);

    struct Snapshot {
        int depth = 0, target = 0, jitter = 0;
        uint64_t drained_frames = 0, drains = 0, underruns = 0, stretched_frames = 0;
    };
    // The speaker's figures; zeros when it has no queue.
    Snapshot snapshot(const SessionToken& token) const;
    // Sound waiting in all queues together, in bytes of 48 kHz stereo 16-bit.
    uint32_t queued_bytes() const;
    // The drain, underrun and bridge counts of every queue since the last clear, erased ones included.
    Snapshot totals() const;

private:
    struct Hash {
        size_t operator()(const SessionToken& t) const noexcept;
    };
    mutable std::mutex mutex_;
    std::unordered_map<SessionToken, std::unique_ptr<VoiceReceiveQueue>, Hash> queues_;
    std::vector<int32_t> acc_;
    Snapshot erased_;
};

}  // namespace quarn::client
