// The kinds of ChannelDescriptor::channel_type (a kind above the last known one is shown as
// text), and the states of a quoted message fetched on its own.
#pragma once

#include <cstdint>
#include <iterator>

namespace quarn::client::chan {

enum Kind : uint8_t {
    kText = 0,
    kVoice = 1,
    kVoiceText = 2,
    kAnnouncements = 3,
    kMedia = 4,
    kForum = 5,
    kSpoiler = 6,
    kKindCount
};

inline constexpr const char* kKindLabels[] = {"Text", "Voice", "Voice + text", "Announcements", "Media", "Forum", "Spoiler"};
static_assert(std::size(kKindLabels) == kKindCount);

// The short name of a kind; unknown kinds read as "Text".
inline const char* kind_label(uint8_t kind) { return kind < kKindCount ? kKindLabels[kind] : kKindLabels[kText]; }

}  // namespace quarn::client::chan

namespace quarn::client::post_peek {

// `AppState::PostPeek::state`: what the server said of a message quoted from outside the loaded
// history.
enum State : int32_t {
    kPending = 0,
    kFound = 1,
    kUnavailable = 2,
};

}  // namespace quarn::client::post_peek
