// What the friends page shows, rebuilt from AppState every frame: one row per friend or
// pending request, with its one-to-one conversation, last-message preview, unread count and
// presence, filtered by a search text, sorted and grouped into titled sections. Keeps no state.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "client/state/app_state.h"
#include "core/records_users.h"

namespace quarn::client {

struct FriendRow {
    int32_t kind = 0;  // 0 friend, 1 incoming request, 2 outgoing request
    // AppState's entry; valid until the friend list next changes, so rows live for one frame.
    const FriendInfo* info = nullptr;
    uint64_t conversation_id = 0;  // the one-to-one conversation; always 0 for requests
    int64_t sort_time_ms = 0;  // friends: last message time (0 when none); requests: request time
    std::string preview;
    bool preview_unavailable = false;
    bool last_from_me = false;
    uint32_t unread = 0;
    bool online = false;
    uint8_t presence = 0;  // 0 online, 1 idle, 2 do not disturb, 3 invisible, 4 lurking
};

struct FriendSection {
    std::string title;
    std::vector<FriendRow> rows;
};

// `nicknames` maps a user name to the local nickname; `query` is taken as typed (not trimmed)
// and matched case-blind (ASCII only) against names and nicknames. Sections with no rows are
// left out.
std::vector<FriendSection> build_friend_sections(const AppState& state,
                                                 const std::unordered_map<std::string, std::string>& nicknames,
                                                 bool split_online, const std::string& query);

// The one-line preview of a DM; `unavailable` says it is the placeholder of a message that
// could not be decrypted. At most 123 bytes, never cut inside a UTF-8 character.
std::string dm_preview_text(const AppState::DmDisplayMessage& message, bool& unavailable);

// The short local-time label of a row: time of day today (or in the future), "Yesterday", the
// weekday within the week, else day and month; empty for a time of 0 or less.
std::string friend_time_label(long long time_ms, long long now_ms);

// The first one-to-one conversation that includes the user, 0 when there is none.
uint64_t find_direct_conversation(const AppState& state, unsigned int user_id);

}  // namespace quarn::client
