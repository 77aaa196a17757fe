#include "client/dm/friends_list_model.h"

#include <algorithm>
#include <cctype>
#include <ctime>

#include "client/chat/chat_effect.h"
#include "client/state/friend_codes.h"
#include "client/state/presence_codes.h"

namespace quarn::client {

namespace {

constexpr size_t kPreviewBytes = 120;

// The client never changes the C locale, so this folds ASCII letters only.
std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

bool starts_with(const std::string& text, const char* prefix, size_t length) {
    return text.size() >= length && text.compare(0, length, prefix, length) == 0;
}

bool passes_query(const FriendInfo& f, const std::unordered_map<std::string, std::string>& nicknames,
                  const std::string& query) {
    if (query.empty()) return true;
    if (contains(lower(f.username), query)) return true;
    const auto nick = nicknames.find(f.username);
    return nick != nicknames.end() && contains(lower(nick->second), query);
}

}  // namespace

uint64_t find_direct_conversation(const AppState& state, unsigned int user_id) {
    for (const DmConversationDescriptor& c : state.dm_conversations) {
        if (c.is_group) continue;
        if (std::find(c.participant_ids.begin(), c.participant_ids.end(), user_id) != c.participant_ids.end())
            return c.conversation_id;
    }
    return 0;
}

std::string dm_preview_text(const AppState::DmDisplayMessage& message, bool& unavailable) {
    unavailable = false;
    if (starts_with(message.content, "[decryption failed]", 19) || starts_with(message.content, "[encrypted", 10)) {
        unavailable = true;
        return "Message unavailable";
    }
    std::string text = ui::parse_chat_effect(message.content).text;
    if (text.empty()) {
        const size_t n = message.attachments.size();
        if (n == 0) return {};
        if (n == 1) return "Sent an attachment";
        return "Sent " + std::to_string(n) + " attachments";
    }
    for (char& c : text)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    if (text.size() <= kPreviewBytes) return text;
    size_t k = kPreviewBytes;
    while (k > 0 && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80) --k;
    text.resize(k);
    return text + "...";
}

std::string friend_time_label(long long time_ms, long long now_ms) {
    if (time_ms <= 0) return {};
    const std::time_t then_s = static_cast<std::time_t>(time_ms / 1000);
    const std::time_t now_s = static_cast<std::time_t>(now_ms / 1000);
    std::tm then{}, now{};
    if (!localtime_r(&then_s, &then) || !localtime_r(&now_s, &now)) return {};
    // Counting days between the two noons keeps a daylight-saving change from moving the count.
    std::tm then_noon = then, now_noon = now;
    then_noon.tm_hour = now_noon.tm_hour = 12;
    then_noon.tm_min = now_noon.tm_min = 0;
    then_noon.tm_sec = now_noon.tm_sec = 0;
    const double seconds = std::difftime(std::mktime(&now_noon), std::mktime(&then_noon));
    const long long days = static_cast<long long>(seconds / 86400.0 + 0.5);
    if (days == 1) return "Yesterday";
    const char* format = days <= 0 ? "%H:%M" : days <= 6 ? "%a" : "%d %b";
    char buffer[32];
    const size_t n = std::strftime(buffer, sizeof buffer, format, &then);
    return std::string(buffer, n);
}

std::vector<FriendSection> build_friend_sections(const AppState& state,
                                                 const std::unordered_map<std::string, std::string>& nicknames,
                                                 bool split_online, const std::string& query) {
    const std::string needle = lower(query);
    // One pass over the users and the conversations, so a frame costs the same per friend
    // however long those lists are; the first match wins, as in find_direct_conversation.
    std::unordered_map<uint32_t, uint8_t> presence;
    presence.reserve(state.online_users.size());
    for (const UserInfo& u : state.online_users) presence.emplace(u.user_id, u.status);
    std::unordered_map<uint32_t, uint64_t> direct;
    direct.reserve(state.dm_conversations.size());
    for (const DmConversationDescriptor& c : state.dm_conversations) {
        if (c.is_group) continue;
        for (const uint32_t id : c.participant_ids) direct.emplace(id, c.conversation_id);
    }
    std::vector<FriendRow> friends, requests;
    for (const FriendInfo& f : state.friends) {
        if (!passes_query(f, nicknames, needle)) continue;
        FriendRow row;
        row.info = &f;
        row.online = f.online;
        if (f.online) {
            const auto p = presence.find(f.user_id);
            row.presence = p == presence.end() ? uint8_t{pres::kOnline} : p->second;
        }
        if (f.friend_state == friendship::kFriends) {
            row.kind = 0;
            const auto d = direct.find(f.user_id);
            row.conversation_id = d == direct.end() ? 0 : d->second;
            if (row.conversation_id != 0) {
                const auto messages = state.dm_messages.find(row.conversation_id);
                if (messages != state.dm_messages.end() && !messages->second.empty()) {
                    const AppState::DmDisplayMessage& last = messages->second.back();
                    row.sort_time_ms = last.timestamp;
                    row.last_from_me = last.sender_id == state.own_user_id;
                    row.preview = dm_preview_text(last, row.preview_unavailable);
                }
                const auto unread = state.dm_unread.find(row.conversation_id);
                if (unread != state.dm_unread.end()) row.unread = unread->second;
            }
            friends.push_back(std::move(row));
        } else {
            row.kind = f.friend_state == friendship::kRequestReceived ? 1 : 2;
            row.sort_time_ms = f.requested_at;
            requests.push_back(std::move(row));
        }
    }

    std::sort(friends.begin(), friends.end(), [](const FriendRow& a, const FriendRow& b) {
        if (a.sort_time_ms != b.sort_time_ms) return a.sort_time_ms > b.sort_time_ms;
        if (a.online != b.online) return a.online;
        return lower(a.info->username) < lower(b.info->username);
    });
    std::sort(requests.begin(), requests.end(), [](const FriendRow& a, const FriendRow& b) {
        if (a.sort_time_ms != b.sort_time_ms) return a.sort_time_ms > b.sort_time_ms;
        return a.info->username < b.info->username;
    });

    std::vector<FriendSection> sections;
    auto add = [&](const char* title, std::vector<FriendRow> rows) {
        if (!rows.empty()) sections.push_back(FriendSection{title, std::move(rows)});
    };
    if (split_online) {
        std::vector<FriendRow> online, offline;
        for (FriendRow& r : friends) (r.online ? online : offline).push_back(std::move(r));
        add("Online", std::move(online));
        add("Offline", std::move(offline));
    } else {
        add("Friends", std::move(friends));
    }
    add("Pending", std::move(requests));
    return sections;
}

}  // namespace quarn::client
