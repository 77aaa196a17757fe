// Channel threads: their lists, messages, unread counts and the open thread.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "client/chat/chat_effect.h"
#include "core/records_threads.h"

namespace quarn::client {

struct ThreadsModel {
    struct ThreadDerived {
        ui::ParsedChatText effect;
        std::string reply_preview;
        float ui_height = 0, ui_width = 0, ui_height_scale = 0;
        float est_height = 0, est_width = 0, est_scale = 0;
    };

    std::unordered_map<uint32_t, std::vector<ThreadDescriptor>> threads;
    std::unordered_map<uint64_t, std::deque<ThreadMessageBroadcast>> thread_messages;
    mutable std::unordered_map<uint64_t, ThreadDerived> thread_derived;
    uint64_t open_thread_id = 0;
    uint32_t open_thread_channel_id = 0;
    std::unordered_map<uint64_t, uint32_t> thread_unread;
    std::unordered_map<uint64_t, uint32_t> thread_mentions;
    std::unordered_set<uint64_t> muted_threads;
    std::unordered_set<uint64_t> thread_history_loaded;
    std::unordered_set<uint64_t> thread_history_in_flight;
    // As `history_failed`, for threads.
    std::unordered_set<uint64_t> thread_history_failed;
    std::unordered_set<uint64_t> thread_history_complete;
    std::unordered_map<uint64_t, int64_t> thread_oldest_loaded_at;
    bool thread_load_older_requested = false;
    uint64_t thread_scroll_target = 0;
    std::unordered_set<uint32_t> expanded_thread_channels;
    std::unordered_set<uint32_t> expanded_archived_threads;
    // "Create Thread...": the message the thread starts from and its channel.
    struct NewThreadRequest {
        uint64_t message_id = 0;
        uint32_t channel_id = 0;
    };
    std::optional<NewThreadRequest> thread_create;
    // The last thread-list request: asked again only for another channel or after a time-out.
    uint32_t thread_list_asked_channel = 0;
    int64_t thread_list_asked_at = 0;
};

}  // namespace quarn::client
