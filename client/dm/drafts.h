// Unsent composer text per channel and per DM conversation, kept in "jev_drafts.ini" between runs.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace quarn::client {

class Drafts {
public:
    std::unordered_map<uint32_t, std::string> channels;
    std::unordered_map<uint64_t, std::string> dms;
    // Relative to the working directory; tests point it elsewhere.
    std::string path = "jev_drafts.ini";

    std::string get_channel(uint32_t channel_id) const;
    std::string get_dm(uint64_t conversation_id) const;
    // An empty text removes the draft.
    void set_channel(uint32_t channel_id, const std::string& text);
    void set_dm(uint64_t conversation_id, const std::string& text);

    // Both silent on errors: a missing file is no drafts, an unwritable one stays as it was.
    void load();
    void save() const;
};

}  // namespace quarn::client
