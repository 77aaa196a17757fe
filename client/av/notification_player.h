// The notification sound cues. A least form until the synthesized cues land: nothing is heard,
// and the cues asked for are counted so that their callers can be checked.
#pragma once

#include <array>
#include <cstdint>

namespace quarn::client {

class NotificationPlayer {
public:
    enum Sound { Message = 0, Mention = 1, CallRing = 2, Join = 3, Leave = 4, Connect = 5, Disconnect = 6 };

    void play(int sound, float /*volume*/) {
        if (sound >= 0 && sound < static_cast<int>(played.size())) ++played[static_cast<size_t>(sound)];
    }
    void stop_all() { ++stops; }
    void update() {}

    std::array<uint32_t, 7> played{};
    uint32_t stops = 0;
};

}  // namespace quarn::client
