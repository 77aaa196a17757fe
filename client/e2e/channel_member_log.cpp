#include "client/e2e/channel_member_log.h"

#include <unordered_set>

namespace quarn::client {

std::vector<std::string> ChannelMemberLog::note(uint32_t channel_id,
                                                const std::vector<std::pair<uint32_t, std::string>>& members,
                                                int64_t now_ms) {
    std::vector<std::string> arrived;
    const bool first_list = channels_.find(channel_id) == channels_.end();
    auto& book = channels_[channel_id];
    std::unordered_set<uint32_t> listed;
    for (const auto& [user_id, name] : members) {
        listed.insert(user_id);
        auto it = book.find(user_id);
        if (it == book.end()) {
            book[user_id] = Member{name, now_ms, now_ms, false};
            if (!first_list) arrived.push_back(name);
            continue;
        }
        Member& m = it->second;
        if (m.gone && !first_list) arrived.push_back(name);
        m.gone = false;
        m.name = name;
        m.last_seen = now_ms;
    }
    for (auto& [user_id, m] : book)
        if (!listed.count(user_id)) m.gone = true;
    dirty_ = true;
    return arrived;
}

const std::unordered_map<uint32_t, ChannelMemberLog::Member>* ChannelMemberLog::members(uint32_t channel_id) const {
    auto it = channels_.find(channel_id);
    return it == channels_.end() ? nullptr : &it->second;
}

}  // namespace quarn::client
