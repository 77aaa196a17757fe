// The presence a user shows (`UserInfo::status`, AppState::own_status, the status update on the
// wire); an invisible user, or a value above the last known one, is shown as offline.
#pragma once

#include <cstdint>
#include <iterator>

namespace quarn::client::pres {

enum Presence : uint8_t {
    kOnline = 0,
    kIdle = 1,
    kDoNotDisturb = 2,
    kInvisible = 3,
    kLurking = 4,
    kPresenceCount
};

// The names the presence pickers list.
inline constexpr const char* kLabels[] = {"Online", "Idle", "Do Not Disturb", "Invisible", "Lurking"};
static_assert(std::size(kLabels) == kPresenceCount);

}  // namespace quarn::client::pres
