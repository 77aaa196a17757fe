#include "client/av/audio_device.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace quarn::client {

// A byte ring read by SDL's audio thread under the device lock; it grows (by doubling) only
// when a write does not fit, so the steady state allocates nothing.
struct AudioDevice::PlaybackQueue {
    std::vector<uint8_t> ring;
    size_t head = 0;
    size_t size = 0;

    void push(const uint8_t* data, size_t n) {
        if (size + n > ring.size()) {
            std::vector<uint8_t> bigger(std::max(ring.size() * 2, size + n));
            copy_oldest(bigger.data(), size);
            ring.swap(bigger);
            head = 0;
        }
        size_t tail = (head + size) % ring.size();
        size_t first = std::min(n, ring.size() - tail);
        std::memcpy(ring.data() + tail, data, first);
        std::memcpy(ring.data(), data + first, n - first);
        size += n;
    }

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
};

namespace {

void playback_callback(void* user, Uint8* stream, int len) {
    auto* q = static_cast<AudioDevice::PlaybackQueue*>(user);
    size_t got = q->pop(stream, static_cast<size_t>(len));
    // Silence where the queue ran dry keeps the device's clock going.
    if (got < static_cast<size_t>(len)) std::memset(stream + got, 0, static_cast<size_t>(len) - got);
}

}  // namespace

AudioDevice::AudioDevice() : queue_(std::make_unique<PlaybackQueue>()) {}

AudioDevice::~AudioDevice() { close(); }

bool AudioDevice::open(Mode m, int rate, int channels, int samples, const char* name) {
    close();
    mode = m;
    SDL_AudioSpec want{};
    want.freq = rate;
    want.format = AUDIO_S16LSB;
    want.channels = static_cast<Uint8>(channels);
    want.samples = static_cast<Uint16>(samples);
    if (mode == Playback) {
        queue_->head = queue_->size = 0;
        // One second of sound before the ring first has to grow.
        queue_->ring.assign(static_cast<size_t>(std::max(rate, 1)) * std::max(channels, 1) * 2, 0);
        want.callback = playback_callback;
        want.userdata = queue_.get();
    }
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
    std::printf("[Audio] Opened %s device: %d Hz, %d ch, %d samples\n", mode == Capture ? "capture" : "playback",
                have.freq, have.channels, have.samples);
    SDL_PauseAudioDevice(device_id, 0);
    return true;
}

void AudioDevice::close() {
    if (device_id == 0) return;
    SDL_CloseAudioDevice(device_id);
    device_id = 0;
    queue_->head = queue_->size = 0;
}

int AudioDevice::read_samples(short* buf, int n) {
    if (device_id == 0 || mode != Capture || !buf || n <= 0) return 0;
    Uint32 avail = SDL_GetQueuedAudioSize(device_id) / 2;
    Uint32 take = std::min<Uint32>(static_cast<Uint32>(n), avail);
    if (take == 0) return 0;
    return static_cast<int>(SDL_DequeueAudio(device_id, buf, take * 2) / 2);
}

void AudioDevice::write_samples(const short* buf, int n) {
    if (device_id == 0 || mode != Playback || !buf || n <= 0) return;
    SDL_LockAudioDevice(device_id);
    queue_->push(reinterpret_cast<const uint8_t*>(buf), static_cast<size_t>(n) * 2);
    SDL_UnlockAudioDevice(device_id);
}

uint32_t AudioDevice::get_queued_size() const {
    if (device_id == 0) return 0;
    if (mode == Capture) return SDL_GetQueuedAudioSize(device_id);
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
    if (mode == Capture) {
        SDL_ClearQueuedAudio(device_id);
        return;
    }
    SDL_LockAudioDevice(device_id);
    queue_->head = queue_->size = 0;
    SDL_UnlockAudioDevice(device_id);
}

void AudioDevice::pause(bool paused) {
    if (device_id != 0) SDL_PauseAudioDevice(device_id, paused ? 1 : 0);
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

}  // namespace quarn::client
