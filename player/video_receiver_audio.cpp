#include <cstdio>

#include "player/video_receiver.h"

namespace quarn::player {

void VideoReceiver::enable_audio(bool on) {
    if (!on || sound_enabled) return;
    if (!sound_decoder.init(kSoundRate, kSoundChannels)) {
        std::fprintf(stderr, "[VideoReceiver] Failed to init screen audio decoder\n");
        return;
    }
    if (!sound_device.open(client::AudioDevice::Playback, kSoundRate, kSoundChannels, kSoundFrame, nullptr)) {
        std::fprintf(stderr, "[VideoReceiver] Failed to open screen audio playback device\n");
        sound_decoder.destroy();
        return;
    }
    sound_enabled = true;
    last_sound_sequence = 0;
    std::printf("[VideoReceiver] Screen audio enabled (stereo, 48kHz)\n");
    std::fflush(stdout);
}

void VideoReceiver::apply_gain(int16_t* samples, int count) const {
    const float gain = playback_gain.load();
    if (gain == 1.0f) return;
    for (int i = 0; i < count; ++i) {
        float v = static_cast<float>(samples[i]) * gain;
        int s = static_cast<int>(v);  // toward zero
        samples[i] = static_cast<int16_t>(s < -32768 ? -32768 : s > 32767 ? 32767 : s);
    }
}

namespace {

// Keeps at most the cap queued after adding `incoming` bytes, dropping the oldest sound.
void make_room(client::AudioDevice& device, uint32_t incoming) {
    const uint32_t queued = device.get_queued_size();
    if (queued + incoming > VideoReceiver::kMaxQueuedSoundBytes)
        device.drop_queued_bytes(queued + incoming - VideoReceiver::kMaxQueuedSoundBytes);
}

}  // namespace

void VideoReceiver::handle_screen_audio(const uint8_t* data, int length) {
    if (!sound_enabled || !running.load() || !data || length < static_cast<int>(client::kMediaHeaderSize)) return;
    const uint32_t seq = uint32_t(data[20]) | uint32_t(data[21]) << 8 | uint32_t(data[22]) << 16 | uint32_t(data[23]) << 24;
    const int payload = data[24] | data[25] << 8;
    if (payload == 0 || payload > length - static_cast<int>(client::kMediaHeaderSize)) return;

    int16_t pcm[kSoundFrame * kSoundChannels];
    const uint32_t prev = last_sound_sequence;
    if (prev != 0 && prev + 1 < seq) {
        const uint32_t missing = seq - prev - 1;
        const uint32_t k = missing < 3 ? missing : 3;
        for (uint32_t i = 0; i < k; ++i) {
            int n = sound_decoder.decode_plc(pcm, kSoundFrame);
            if (n <= 0) break;
            apply_gain(pcm, n * kSoundChannels);
            if (!running.load()) return;
            make_room(sound_device, static_cast<uint32_t>(n * kSoundChannels * 2));
            sound_device.write_samples(pcm, n * kSoundChannels);
        }
    }
    last_sound_sequence = seq;

    const int n = sound_decoder.decode(data + client::kMediaHeaderSize, payload, pcm, kSoundFrame);
    if (n <= 0) return;
    apply_gain(pcm, n * kSoundChannels);
    if (!running.load()) return;
    make_room(sound_device, static_cast<uint32_t>(n * kSoundChannels * 2));
    sound_device.write_samples(pcm, n * kSoundChannels);
}

}  // namespace quarn::player
