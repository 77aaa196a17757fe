// Who is typing in each channel, DM conversation and thread.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace quarn::client {

struct TypingModel {
    struct TypingUser {
        uint32_t user_id = 0;
        std::string username;
        int64_t last_typed_at = 0;
    };

    std::unordered_map<uint32_t, std::vector<TypingUser>> channel_typing;
    std::unordered_map<uint64_t, std::vector<TypingUser>> dm_typing;
    std::unordered_map<uint64_t, std::vector<TypingUser>> thread_typing;
};

}  // namespace quarn::client
