// Who held the key of each encrypted channel, so that a member joining later can be shown.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quarn::client {

class ChannelMemberLog {
public:
    struct Member {
        std::string name;
        int64_t first_seen = 0;
        int64_t last_seen = 0;
        bool gone = false;
    };

    // Records the channel's key holders now. Returns, in list order, the names of members that
    // are new or came back after being gone; nothing for the channel's first list.
    std::vector<std::string> note(uint32_t channel_id, const std::vector<std::pair<uint32_t, std::string>>& members,
                                  int64_t now_ms);
    const std::unordered_map<uint32_t, Member>* members(uint32_t channel_id) const;

    bool dirty() const { return dirty_; }
    void clear_dirty() { dirty_ = false; }

private:
    std::unordered_map<uint32_t, std::unordered_map<uint32_t, Member>> channels_;
    bool dirty_ = false;
};

}  // namespace quarn::client
