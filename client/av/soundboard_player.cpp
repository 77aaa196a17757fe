/*
 * Decodes soundboard clips and plays them mixed together. parse_wav() turns the bytes of a WAV
 * into 48 kHz mono samples, load_sound() stores them under their id, and play() adds an entry with
 * its own position to `active`. Nothing is heard until update() runs: it has to be called
 * repeatedly, and each call tops up the device queue, drops finished clips and, once none are
 * left, hands the device to close_when_quiet(). The device is opened on demand by ensure_device(),
 * so a failed open is tried again on a later call.
 */
#include "client/av/soundboard_player.h"

#include <cstdio>
#include <cstring>

#include "client/av/clip_mix.h"

namespace quarn::client {

namespace {

uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// The top byte is widened to unsigned before the shift, as a value of 128 or more would otherwise
// move into the sign bit of an int.
uint32_t u32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// Ten seconds at 48000 samples a second.
constexpr size_t kMaxClipSamples = 480000;

}  // namespace

// Walks the chunks to find the format and the data, mixes the channels down to one, then
// resamples. `out` is first written after the format, channel and bit depth checks have passed, so
// a false return leaves it as it was.
bool parse_wav(const std::vector<uint8_t>& wav, SoundboardPlayer::CachedSound& out) {
    const size_t size = wav.size();
    const uint8_t* d = wav.data();
    if (size < 44 || std::memcmp(d, "RIFF", 4) != 0 || std::memcmp(d + 8, "WAVE", 4) != 0) return false;
    uint64_t off = 12;
    bool have_fmt = false;
    uint16_t format = 0, channels = 0, bits = 0;
    uint32_t rate = 0;
    uint64_t data_off = 0, data_len = 0;
    // Offsets are 64 bits wide, so a chunk length near 4 GiB moves `off` past the end and ends the
    // walk instead of wrapping round. A data chunk counts only once a format chunk was read; one
    // that comes earlier is stepped over like an unknown chunk.
    for (;;) {
        if (off + 8 > size) {
            std::fprintf(stderr, "[Soundboard] WAV data chunk not found\n");
            return false;
        }
        const uint8_t* id = d + off;
        const uint64_t len = u32(d + off + 4);
        const uint64_t body = off + 8;
        if (std::memcmp(id, "fmt ", 4) == 0 && len >= 16 && body + 16 <= size) {
            format = u16(d + body);
            channels = u16(d + body + 2);
            rate = u32(d + body + 4);
            bits = u16(d + body + 14);
            have_fmt = true;
        } else if (std::memcmp(id, "data", 4) == 0 && have_fmt) {
            data_off = body;
            // A length that claims more than the file holds is cut to the bytes present, so a
            // truncated file still plays as far as it goes.
            data_len = std::min<uint64_t>(len, size - body);
            break;
        }
        // RIFF pads chunks to an even length: a body of 5 bytes moves the offset by 8 + 5 + 1 =
        // 14.
        off = body + len + (len & 1);
    }
    if (format != 1) {
        std::fprintf(stderr, "[Soundboard] WAV format %u not supported (need PCM)\n", format);
        return false;
    }
    if (channels == 0) return false;
    std::vector<int16_t> mono;
    const uint8_t* p = d + data_off;
    if (bits == 16) {
        // The division drops an incomplete last frame: 10 bytes of 16-bit stereo give 2 frames.
        const uint64_t frames = data_len / (2ull * channels);
        mono.resize(frames);
        for (uint64_t f = 0; f < frames; ++f) {
            // 32 bits are enough even for 65535 channels at -32768, a sum of -2147450880.
            int32_t sum = 0;
            for (unsigned c = 0; c < channels; ++c) sum += static_cast<int16_t>(u16(p + (f * channels + c) * 2));
            mono[f] = static_cast<int16_t>(sum / channels);
        }
    } else if (bits == 8) {
        const uint64_t frames = data_len / channels;
        mono.resize(frames);
        for (uint64_t f = 0; f < frames; ++f) {
            int32_t sum = 0;
            // 8-bit WAV samples are unsigned with silence at 128: 128 becomes 0, 0 becomes -32768
            // and 255 becomes 32512.
            for (unsigned c = 0; c < channels; ++c) sum += p[f * channels + c] * 256 - 32768;
            mono[f] = static_cast<int16_t>(sum / channels);
        }
    } else {
        std::fprintf(stderr, "[Soundboard] Unsupported bits per sample: %u\n", bits);
        return false;
    }
    out.sample_rate = 48000;
    if (rate == 48000) {
        out.samples = std::move(mono);
    } else if (rate == 0) {
        out.samples.clear();
    } else {
        // Each output sample is blended from the two source samples around its position. From
        // 24000 Hz the ratio is 2 and 3 samples become 6: output 3 lies at 1.5, halfway between
        // samples 1 and 2, while output 5 lies at 2.5, has no right neighbour and repeats sample
        // 2. An empty source gives n = 0, so `frames - 1` is not reached.
        const double ratio = 48000.0 / rate;
        const size_t frames = mono.size();
        const size_t n = static_cast<size_t>(frames * ratio);
        out.samples.assign(n, 0);
        for (size_t i = 0; i < n; ++i) {
            const double pos = i / ratio;
            const size_t k = static_cast<size_t>(pos);
            const double t = pos - k;
            out.samples[i] =
                k + 1 < frames ? static_cast<int16_t>(t * mono[k + 1] + (1 - t) * mono[k]) : mono[std::min(k, frames - 1)];
        }
    }
    if (out.samples.size() > kMaxClipSamples) out.samples.resize(kMaxClipSamples);
    std::printf("[Soundboard] Decoded WAV: %zu samples, %u Hz -> 48000 Hz mono\n", out.samples.size(), rate);
    return true;
}

// Only closes the old device; the next ensure_device() opens the new one. Clips in `active` keep
// their positions and go on from there.
void SoundboardPlayer::set_device_name(const std::string& name) {
    if (name == device_name) return;
    device_name = name;
    device.close();
    device_open = false;
}

// A clip that fails to decode leaves an earlier one with the same id in place; one that decodes
// replaces it.
bool SoundboardPlayer::load_sound(uint32_t id, const std::vector<uint8_t>& wav) {
    CachedSound s;
    if (!parse_wav(wav, s)) {
        std::fprintf(stderr, "[Soundboard] Failed to decode sound %u (only WAV PCM supported, got %zu bytes)\n", id,
                     wav.size());
        return false;
    }
    sounds[id] = std::move(s);
    return true;
}

bool SoundboardPlayer::ensure_device() {
    if (device_open) return true;
    device_open = device.open(AudioDevice::Playback, 48000, 1, 960, device_name.empty() ? nullptr : device_name.c_str());
    if (!device_open)
        std::fprintf(stderr, "[Soundboard] Failed to open playback device '%s'\n",
                     device_name.empty() ? "(default)" : device_name.c_str());
    return device_open;
}

// Each call adds an entry, so the same sound started twice overlaps itself.
void SoundboardPlayer::play(uint32_t id, float volume) {
    if (!has_sound(id) || !ensure_device()) return;
    active.push_back({id, 0, volume});
}

void SoundboardPlayer::update() {
    if (active.empty()) {
        close_when_quiet(device, device_open, quiet_since_ns);
        return;
    }
    if (!ensure_device()) return;
    quiet_since_ns = 0;
    while (!active.empty() && device.get_queued_size() < kClipQueueAhead) {
        int32_t acc[kClipBlock] = {};
        bool any = false;
        for (Playing& p : active) {
            const auto it = sounds.find(p.sound_id);
            if (it != sounds.end() && mix_clip(acc, it->second.samples, p.position, p.volume)) any = true;
        }
        if (any) queue_clip_block(device, acc);
        // Clips are looked up by id again here, so one whose sound is gone is dropped too. Nothing
        // in this function moves `position`; the end test relies on mix_clip() advancing it.
        std::erase_if(active, [&](const Playing& p) {
            const auto it = sounds.find(p.sound_id);
            return it == sounds.end() || p.position >= it->second.samples.size();
        });
        // With nothing mixed, nothing was queued and the queue size would not grow, so the loop
        // must end here.
        if (!any) break;
    }
}

}  // namespace quarn::client
