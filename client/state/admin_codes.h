// The pages of the administration view (`AppState::admin_page`), in the order the sidebar lists them.
#pragma once

#include <cstdint>

namespace quarn::client::admin_page {

enum Page : uint32_t {
    kOverview = 0,
    kMembers = 1,
    kModeration = 2,
    kRoles = 3,
    kChannels = 4,
    kCustomize = 5,
    kIntegrations = 6,
    kServerSettings = 7,
    kPageCount
};

}  // namespace quarn::client::admin_page
