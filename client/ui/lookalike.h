// Look-alike user names: a name's skeleton folds characters that look alike (accented Latin,
// Greek and Cyrillic look-alikes, digits and symbols used as letters, invisible characters) to
// one lower-case ASCII spelling. Two users whose names share a skeleton are look-alikes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace quarn::client {

std::string name_skeleton(const std::string& name);

// The index AppState keeps: skeleton -> the users filed under it. Rebuilt lazily, at most every
// 5 s or when the online or friends list changes size, so a query costs one skeleton and one
// lookup. Main thread only.
class LookalikeIndex {
public:
    struct Entry {
        uint32_t user_id;
        std::string name;
    };

    // Files a user under the skeleton of the name, once per user id and skeleton.
    void add(uint32_t user_id, const std::string& name);
    // The name of another user with the same skeleton as `name`, or "". `fill` adds every
    // known user (online users, then friends, then oneself) when the index is rebuilt.
    std::string lookup(uint32_t user_id, const std::string& name, size_t online_count, size_t friend_count,
                       int64_t now_ms, const std::function<void(LookalikeIndex&)>& fill);

private:
    std::unordered_map<std::string, std::vector<Entry>> by_skeleton_;
    bool built_ = false;
    int64_t built_ms_ = 0;
    size_t online_count_ = 0;
    size_t friend_count_ = 0;
};

}  // namespace quarn::client
