// Codes of the interface state several panels share: what a navigation request opens, and the
// tabs of the right-hand panel.
#pragma once

#include <cstdint>

namespace quarn::client::nav_kind {

// `AppState::NavigationRequest::kind`.
enum Kind : uint32_t {
    kChannel = 0,
    kThread = 1,
    kDm = 2,
    kFriends = 3,
    kSavedNotes = 4,
    kAdmin = 5,
    kDirect = 6,
    kKindCount
};

}  // namespace quarn::client::nav_kind

namespace quarn::client::right_tab {

// `AppState::right_panel_tab`, in the order the tab bar shows them.
enum Tab : uint32_t {
    kMembers = 0,
    kPins = 1,
    kThreads = 2,
    kSearch = 3,
    kTabCount
};

}  // namespace quarn::client::right_tab
