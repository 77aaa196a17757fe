#include "client/av/audio_device.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "client/av/audio_clock.h"

namespace quarn::client {

// A byte ring shared with SDL's audio thread under the device lock. It is sized at open (or
// when the limit grows) and never grows on a write: at its limit the oldest bytes make room.
struct AudioDevice::Ring {
    std::vector<uint8_t> ring;
    size_t head = 0;
    size_t size = 0;
    size_t limit = 0;
    uint64_t overflow = 0;
    int64_t last_push_ns = 0;  // capture: when the device last handed over sound
    std::function<void(int16_t*, int)> source;

    void copy_oldest(uint8_t* dst, size_t n) const {
        size_t first = std::min(n, ring.size() - head);
        std::memcpy(dst, ring.data() + head, first);
        std::memcpy(dst + first, ring.data(), n - first);
    }

    // Removes up to n of the oldest bytes, copying them to dst when given.
    size_t pop(uint8_t* dst, size_t n) {
        n = std::min(n, size);
        if (n == 0) return 0;
        if (dst) copy_oldest(dst, n);
        head = (head + n) % ring.size();
        size -= n;
        return n;
    }

    void push(const uint8_t* data, size_t n) {
        if (limit == 0 || n == 0) return;
        if (n > limit) {
            overflow += size + (n - limit);
            data += n - limit;
            n = limit;
            head = size = 0;
        } else if (size + n > limit) {
            overflow += pop(nullptr, size + n - limit);
        }
        size_t tail = (head + size) % ring.size();
        size_t first = std::min(n, ring.size() - tail);
        std::memcpy(ring.data() + tail, data, first);
        std::memcpy(ring.data(), data + first, n - first);
        size += n;
    }

    // A new limit: the ring grows to hold it, and what is beyond it goes, oldest first.
    void set_limit(size_t bytes) {
        if (bytes > ring.size()) {
            std::vector<uint8_t> bigger(bytes);
            copy_oldest(bigger.data(), size);
            ring.swap(bigger);
            head = 0;
        }
        limit = bytes;
        if (size > limit) overflow += pop(nullptr, size - limit);
    }
};

namespace {

// SDL keeps its open devices in a table without a lock of its own: opens and closes from
// different threads (the voice client's speakers reopen on a thread of their own) take turns.
std::mutex& open_close_mutex() {
    static std::mutex m;
    return m;
}

void playback_callback(void* user, Uint8* stream, int len) {
    auto* q = static_cast<AudioDevice::Ring*>(user);
    size_t got = q->pop(stream, static_cast<size_t>(len));
    // Silence where the queue ran dry keeps the device's clock going.
    if (got < static_cast<size_t>(len)) std::memset(stream + got, 0, static_cast<size_t>(len) - got);
    if (q->source) q->source(reinterpret_cast<int16_t*>(stream), len / 2);
}

void capture_callback(void* user, Uint8* stream, int len) {
    auto* q = static_cast<AudioDevice::Ring*>(user);
    q->push(stream, static_cast<size_t>(len));
    q->last_push_ns = audio_clock_ns();
}

// The limit in bytes for this format: the owner's, else one second, in whole sample frames.
size_t ring_limit(uint32_t wanted, int rate, int channels) {
    const size_t frame = static_cast<size_t>(std::max(channels, 1)) * 2;
    const size_t bytes = wanted ? wanted : static_cast<size_t>(std::max(rate, 1)) * frame;
    return std::max(frame, bytes / frame * frame);
}

}  // namespace

AudioDevice::AudioDevice() : queue_(std::make_unique<Ring>()) {}

AudioDevice::~AudioDevice() { close(); }

bool AudioDevice::open(Mode m, int rate, int channels, int samples, const char* name) {
    close();
    std::lock_guard<std::mutex> lk(open_close_mutex());
    mode = m;
    SDL_AudioSpec want{};
    want.freq = rate;
    want.format = AUDIO_S16LSB;
    want.channels = static_cast<Uint8>(channels);
    want.samples = static_cast<Uint16>(samples);
    queue_->head = queue_->size = 0;
    queue_->overflow = 0;
    queue_->last_push_ns = 0;
    queue_->limit = ring_limit(wanted_limit_, rate, channels);
    queue_->ring.assign(queue_->limit, 0);
    want.callback = mode == Capture ? capture_callback : playback_callback;
    want.userdata = queue_.get();
    SDL_AudioSpec have{};
    // The program starts SDL's sound only when it first opens a device.
    if (!SDL_WasInit(SDL_INIT_AUDIO) && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        std::fprintf(stderr, "[Audio] Cannot start sound: %s\n", SDL_GetError());
        return false;
    }
    SDL_AudioDeviceID id = SDL_OpenAudioDevice(name, mode == Capture ? 1 : 0, &want, &have, 0);
    if (id == 0) {
        std::fprintf(stderr, "[Audio] Failed to open device: %s\n", SDL_GetError());
        return false;
    }
    device_id = id;
    rate_ = rate;
    channels_ = channels;
    std::printf("[Audio] Opened %s device: %d Hz, %d ch, %d samples\n", mode == Capture ? "capture" : "playback",
                have.freq, have.channels, have.samples);
    SDL_PauseAudioDevice(device_id, 0);
    return true;
}

void AudioDevice::close() {
    if (device_id == 0) return;
    {
        std::lock_guard<std::mutex> lk(open_close_mutex());
        SDL_CloseAudioDevice(device_id);
    }
    device_id = 0;
    queue_->head = queue_->size = 0;
    queue_->source = nullptr;
}

int AudioDevice::read_samples(short* buf, int n) {
    if (device_id == 0 || mode != Capture || !buf || n <= 0) return 0;
    SDL_LockAudioDevice(device_id);
    const size_t got = queue_->pop(reinterpret_cast<uint8_t*>(buf), std::min(static_cast<size_t>(n) * 2, queue_->size / 2 * 2));
    SDL_UnlockAudioDevice(device_id);
    return static_cast<int>(got / 2);
}

void AudioDevice::write_samples(const short* buf, int n) {
    if (device_id == 0 || mode != Playback || !buf || n <= 0) return;
    SDL_LockAudioDevice(device_id);
    queue_->push(reinterpret_cast<const uint8_t*>(buf), static_cast<size_t>(n) * 2);
    SDL_UnlockAudioDevice(device_id);
}

uint32_t AudioDevice::get_queued_size() const {
    if (device_id == 0) return 0;
    SDL_LockAudioDevice(device_id);
    uint32_t n = static_cast<uint32_t>(queue_->size);
    SDL_UnlockAudioDevice(device_id);
    return n;
}

uint32_t AudioDevice::drop_queued_bytes(uint32_t n) {
    if (device_id == 0 || mode != Playback || n == 0) return 0;
    SDL_LockAudioDevice(device_id);
    uint32_t dropped = static_cast<uint32_t>(queue_->pop(nullptr, n));
    SDL_UnlockAudioDevice(device_id);
    return dropped;
}

void AudioDevice::clear_queue() {
    if (device_id == 0) return;
    SDL_LockAudioDevice(device_id);
    queue_->head = queue_->size = 0;
    SDL_UnlockAudioDevice(device_id);
}

void AudioDevice::pause(bool paused) {
    if (device_id != 0) SDL_PauseAudioDevice(device_id, paused ? 1 : 0);
}

void AudioDevice::set_queue_limit(uint32_t bytes) {
    wanted_limit_ = bytes;
    if (device_id == 0) return;
    SDL_LockAudioDevice(device_id);
    queue_->set_limit(ring_limit(wanted_limit_, rate_, channels_));
    SDL_UnlockAudioDevice(device_id);
}

uint32_t AudioDevice::queue_limit() const {
    if (device_id == 0) return 0;
    SDL_LockAudioDevice(device_id);
    const uint32_t n = static_cast<uint32_t>(queue_->limit);
    SDL_UnlockAudioDevice(device_id);
    return n;
}

uint64_t AudioDevice::overflow_bytes() const {
    if (device_id == 0) return 0;
    SDL_LockAudioDevice(device_id);
    const uint64_t n = queue_->overflow;
    SDL_UnlockAudioDevice(device_id);
    return n;
}

int64_t AudioDevice::last_capture_ns() const {
    if (device_id == 0 || mode != Capture) return 0;
    SDL_LockAudioDevice(device_id);
    const int64_t t = queue_->last_push_ns;
    SDL_UnlockAudioDevice(device_id);
    return t;
}

void AudioDevice::set_playback_source(std::function<void(int16_t*, int)> source) {
    if (device_id == 0 || mode != Playback) return;
    SDL_LockAudioDevice(device_id);
    queue_->source.swap(source);
    SDL_UnlockAudioDevice(device_id);
    // The old source is destroyed here, outside the device lock.
}

std::vector<std::string> AudioDevice::list_devices(Mode m) {
    std::vector<std::string> names;
    const int capture = m == Capture ? 1 : 0;
    const int count = SDL_GetNumAudioDevices(capture);
    for (int i = 0; i < count; ++i) {
        const char* name = SDL_GetAudioDeviceName(i, capture);
        if (name && *name) names.emplace_back(name);
    }
    return names;
}

bool raise_audio_thread_priority() { return SDL_SetThreadPriority(SDL_THREAD_PRIORITY_HIGH) == 0; }

}  // namespace quarn::client
