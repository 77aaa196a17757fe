/*
 * Builds short cues as 48 kHz mono samples and feeds them to a playback device that is opened on
 * demand. play synthesises a cue and adds it to the active list; nothing sounds until update,
 * called again and again, mixes all active cues block by block into the device queue. Once the
 * list is empty, update turns to closing the device, with quiet_since_ns carrying the wait from
 * call to call. No lock guards this state, so the calls belong on one thread.
 */
#include "client/av/notification_player.h"

#include <cmath>
#include <cstdio>

#include "client/av/clip_mix.h"

namespace quarn::client {

void NotificationPlayer::append_sine(std::vector<int16_t>& s, double freq, double seconds, double amplitude,
                                     double fade_ms) {
    const int n = static_cast<int>(seconds * 48000);
    // A fade of 5 ms gives 240 samples, so sample 120 is scaled by one half. Each segment starts
    // its sine at phase zero, and the ramps at both ends keep the joins from clicking. With a fade
    // of 0 neither branch below is taken, so nothing is divided by zero.
    const int fade = static_cast<int>(fade_ms * 48000 / 1000);
    s.reserve(s.size() + static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        double v = std::sin(i / 48000.0 * 2 * M_PI * freq) * amplitude;
        if (i < fade) v *= static_cast<double>(i) / fade;
        else if (i > n - fade) v *= static_cast<double>(n - i) / fade;
        // An amplitude of at most 1 keeps the product within 16 bits.
        s.push_back(static_cast<int16_t>(v * 32767));
    }
}

void NotificationPlayer::append_silence(std::vector<int16_t>& s, double seconds) {
    s.insert(s.end(), static_cast<size_t>(seconds * 48000), 0);
}

std::vector<int16_t> NotificationPlayer::generate(Sound sound) {
    struct Seg {
        double hz, seconds, amplitude;  // hz 0: silence
    };
    std::vector<Seg> segs;
    switch (sound) {
        case Message: segs = {{800, 0.08, 0.5}, {0, 0.06, 0}, {900, 0.08, 0.5}}; break;
        case Mention: segs = {{1200, 0.06, 0.5}, {0, 0.04, 0}, {1500, 0.1, 0.55}}; break;
        case CallRing:
            // Three rounds of two tones with a gap before the second and third: 3 x 0.3 s + 2 x
            // 0.2 s = 1.3 s.
            for (int r = 0; r < 3; ++r) {
                if (r) segs.push_back({0, 0.2, 0});
                segs.push_back({440, 0.15, 0.45});
                segs.push_back({520, 0.15, 0.45});
            }
            break;
        case Join: segs = {{600, 0.07, 0.4}, {800, 0.07, 0.45}, {1000, 0.1, 0.5}}; break;
        case Leave: segs = {{800, 0.07, 0.4}, {600, 0.07, 0.4}, {400, 0.1, 0.35}}; break;
        case Connect: segs = {{523, 0.1, 0.45}, {659, 0.1, 0.45}, {784, 0.15, 0.5}}; break;
        case Disconnect: segs = {{659, 0.1, 0.4}, {554, 0.1, 0.4}, {440, 0.15, 0.35}}; break;
        // An unknown kind gives no samples, which makes play return without opening the device.
        default: return {};
    }
    std::vector<int16_t> s;
    for (const Seg& g : segs) {
        if (g.hz == 0) append_silence(s, g.seconds);
        else append_sine(s, g.hz, g.seconds, g.amplitude, 5);
    }
    return s;
}

void NotificationPlayer::play(Sound sound, float volume) {
    const int k = static_cast<int>(sound);
    // Counted before the device is tried, so a cue that can't be played still counts as asked for.
    if (k >= 0 && k < static_cast<int>(played.size())) ++played[static_cast<size_t>(k)];
    std::vector<int16_t> s = generate(sound);
    if (s.empty() || !ensure_device()) return;
    active.push_back({std::move(s), 0, volume});
}

void NotificationPlayer::update() {
    if (active.empty()) {
        close_when_quiet(device, device_open, quiet_since_ns);
        return;
    }
    // If opening fails the cues stay in the list at their positions, and the next update tries
    // again.
    if (!ensure_device()) return;
    // A new cue cancels the closing wait, which has to start afresh after it.
    quiet_since_ns = 0;
    while (!active.empty() && device.get_queued_size() < kClipQueueAhead) {
        // Summed in 32 bits so that overlapping cues don't overflow 16-bit samples while they are
        // added.
        int32_t acc[kClipBlock] = {};
        bool any = false;
        // The |= does not short-circuit, so every cue is mixed and advanced even after one has
        // given sound.
        for (Cue& c : active) any |= mix_clip(acc, c.samples, c.position, c.volume);
        if (any) queue_clip_block(device, acc);
        std::erase_if(active, [](const Cue& c) { return c.position >= c.samples.size(); });
        // Without a queued block the queue would not grow, so the loop can't count on its size to
        // end it.
        if (!any) break;
    }
}

void NotificationPlayer::stop_all() {
    ++stops;
    active.clear();
    // Stopped at once: nothing is left to play out.
    device.close();
    device_open = false;
    quiet_since_ns = 0;
}

void NotificationPlayer::set_device_name(const std::string& name) {
    if (name == device_name) return;
    device_name = name;
    // The device is reopened under the new name by the next ensure_device; active cues are kept
    // and go on from their positions.
    if (device_open) {
        device.close();
        device_open = false;
    }
}

bool NotificationPlayer::ensure_device() {
    if (device_open) return true;
    device_open = device.open(AudioDevice::Playback, 48000, 1, 960, device_name.empty() ? nullptr : device_name.c_str());
    if (!device_open) std::fprintf(stderr, "[Notification] Failed to open playback device\n");
    return device_open;
}

}  // namespace quarn::client
