// The pages of the settings window, in the order of its page list; `SettingsWindow::page` holds one.
#pragma once

#include <iterator>

namespace quarn::client::settings_page {

enum Page : int {
    kVoice = 0,
    kNotifications = 1,
    kAppearance = 2,
    kChat = 3,
    kAccount = 4,
    kPrivacy = 5,
    kShortcuts = 6,
    kSoundboard = 7,
    kSystem = 8,
    kAbout = 9,
    kPageCount
};

inline constexpr const char* kTitles[] = {"Voice & Video",      "Notifications", "Appearance", "Chat & Media", "My Account",
                                          "Privacy & Safety",   "Keyboard Shortcuts", "Soundboard", "System", "About"};
static_assert(std::size(kTitles) == kPageCount);

}  // namespace quarn::client::settings_page
