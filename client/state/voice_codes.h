// The talk modes of the voice mode setting (`ClientConfig::voice_mode`, stored as a number).
#pragma once

#include <iterator>

namespace quarn::client::talk {

enum Mode : int {
    kToggle = 0,
    kPushToTalk = 1,
    kVoiceActivity = 2,
    kModeCount
};

// The choices of the settings page's "Voice Mode" combo.
inline constexpr const char* kLabels[] = {"Toggle (press to toggle mute)", "Push-to-Talk (hold to speak)",
                                          "Voice Activity (auto-detect speech)"};
static_assert(std::size(kLabels) == kModeCount);

}  // namespace quarn::client::talk
