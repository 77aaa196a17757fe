// The one wrapper through which both programs touch sound hardware: one SDL audio device,
// signed 16-bit samples, reads and writes that never wait.
//
// Both directions run SDL's callback over a ring of our own: SDL cannot take bytes back out of
// its playback queue, and neither of SDL's queues has a size limit. Each ring holds at most its
// limit (one second unless the owner sets less); what would overflow it is dropped oldest
// first and counted, so a stalled reader or device never builds up delay beyond the limit.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quarn::client {

class AudioDevice {
public:
    enum Mode : int { Capture = 0, Playback = 1 };

    AudioDevice();
    ~AudioDevice();
    AudioDevice(const AudioDevice&) = delete;
    AudioDevice& operator=(const AudioDevice&) = delete;

    // Closes any open device, then opens `name` (null: the system default) with exactly this
    // rate, channel count and buffer of `samples` sample frames, and starts it.
    bool open(Mode mode, int rate, int channels, int samples, const char* name);
    void close();
    bool is_open() const { return device_id != 0; }

    // Capture only: up to n captured samples; 0 when nothing waits.
    int read_samples(short* buf, int n);
    // Playback only: appends n samples to the queue, dropping the oldest beyond the limit.
    void write_samples(const short* buf, int n);
    // Bytes waiting: not yet played, or captured and not yet read.
    uint32_t get_queued_size() const;
    // Playback only: removes up to n bytes of the oldest sound; the bytes removed.
    uint32_t drop_queued_bytes(uint32_t n);
    void clear_queue();
    void pause(bool paused);

    // The most bytes the ring holds, rounded down to whole sample frames; applies at once, and
    // to later opens. 0 restores the default of one second.
    void set_queue_limit(uint32_t bytes);
    uint32_t queue_limit() const;
    // Bytes dropped, oldest first, because the ring was at its limit, since the last open.
    uint64_t overflow_bytes() const;
    // Capture only: the audio_clock_ns() of the callback that last handed sound over, for a
    // reader that wants each of the device's pieces as soon as it comes; 0 while closed or
    // before the first piece since the open.
    int64_t last_capture_ns() const;
    // Playback only: called on the device's sound thread for every buffer after the queued
    // sound is taken, to add more sound into it (`samples` interleaved samples), until it is
    // replaced or the device closes. It must not wait for long: the device waits for it.
    void set_playback_source(std::function<void(int16_t* out, int samples)> source);

    static std::vector<std::string> list_devices(Mode mode);

    struct Ring;

    uint32_t device_id = 0;
    Mode mode = Playback;

private:
    std::unique_ptr<Ring> queue_;
    uint32_t wanted_limit_ = 0;
    int rate_ = 0, channels_ = 0;
};

// Asks for the calling thread the priority SDL gives a capture thread of its own (a nice of -10
// where the system allows it, else through RealtimeKit, else nothing changes), so that a
// thread that carries live sound keeps its pace on a busy machine; false when refused.
bool raise_audio_thread_priority();

}  // namespace quarn::client
