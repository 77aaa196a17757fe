// The one wrapper through which both programs touch sound hardware: one SDL audio device,
// signed 16-bit samples, reads and writes that never wait.
//
// Capture uses SDL's own queue. Playback runs SDL's callback over a queue of our own, because
// SDL cannot take bytes back out of its playback queue and the owners must be able to drop
// the oldest sound when it piles up.
#pragma once

#include <cstdint>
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
    // Playback only: appends n samples to the queue, which has no size limit.
    void write_samples(const short* buf, int n);
    // Bytes waiting: not yet played, or captured and not yet read.
    uint32_t get_queued_size() const;
    // Playback only: removes up to n bytes of the oldest sound; the bytes removed.
    uint32_t drop_queued_bytes(uint32_t n);
    void clear_queue();
    void pause(bool paused);

    static std::vector<std::string> list_devices(Mode mode);

    struct PlaybackQueue;

    uint32_t device_id = 0;
    Mode mode = Playback;

private:
    std::unique_ptr<PlaybackQueue> queue_;
};

}  // namespace quarn::client
