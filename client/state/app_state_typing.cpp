// Who is typing, per channel, DM conversation and thread; entries live 5000 ms after the last notice.
#include <algorithm>

#include "client/state/app_state.h"

namespace quarn::client {

namespace {

constexpr int64_t kTypingLifetimeMs = 5000;

template <class Map>
void expire(Map& lists, int64_t now) {
    for (auto it = lists.begin(); it != lists.end();) {
        std::erase_if(it->second, [&](const AppState::TypingUser& t) { return now - t.last_typed_at > kTypingLifetimeMs; });
        if (it->second.empty()) it = lists.erase(it);
        else ++it;
    }
}

}  // namespace

void AppState::note_typing(std::vector<TypingUser>& list, uint32_t user_id, const std::string& username) {
    if (user_id == own_user_id || blocked_user_ids.count(user_id)) return;
    const int64_t t = now();
    for (TypingUser& u : list) {
        if (u.user_id != user_id) continue;
        u.last_typed_at = t;
        return;
    }
    list.push_back(TypingUser{user_id, username, t});
}

void AppState::cleanup_typing_indicators() {
    const int64_t t = now();
    expire(channel_typing, t);
    expire(dm_typing, t);
    expire(thread_typing, t);
    // Runs once per frame, so it is also the frame's safe point for the derived caches.
    trim_derived_caches();
}

std::string format_typing_users(const std::vector<std::string>& names) {
    switch (names.size()) {
    case 0: return {};
    case 1: return names[0] + " is typing...";
    case 2: return names[0] + " and " + names[1] + " are typing...";
    case 3: return names[0] + ", " + names[1] + " and " + names[2] + " are typing...";
    default:
        return names[0] + ", " + names[1] + " and " + std::to_string(names.size() - 2) + " others are typing...";
    }
}

}  // namespace quarn::client
