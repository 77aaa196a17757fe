// Who this client has seen holding the key of each encrypted channel: when each member was first
// seen, who joined since the user last looked and who left. Stored as "channel_members.txt" in
// the account directory.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace quarn::client {

class ChannelMemberLog {
public:
    struct Member {
        std::string name;  // as first recorded
        int64_t seen_at = 0;
        bool is_new = false;
        bool gone = false;
    };
    using Members = std::map<uint32_t, Member>;

    // Replaces the log with the file's; a missing file gives an empty log.
    void open(const std::string& path);
    // Writes the file when changed; true when nothing needed writing or the write succeeded.
    bool save();

    // Merges the channel's key holders now. Returns, in list order, the names of members that
    // are new or came back after being gone; nothing for the channel's first list.
    std::vector<std::string> note(uint32_t channel_id, const std::vector<std::pair<uint32_t, std::string>>& members,
                                  int64_t now_ms);
    void mark_seen(uint32_t channel_id);
    // Null when the channel was never noted.
    const Members* channel(uint32_t channel_id) const;
    const std::map<uint32_t, Members>& channels() const { return channels_; }

    bool dirty() const { return dirty_; }

private:
    std::string path_;
    bool dirty_ = false;
    std::map<uint32_t, Members> channels_;
};

}  // namespace quarn::client
