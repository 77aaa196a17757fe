// Requests made in a channel, a thread or the forum that wait on their answer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/state/dm_model.h"
#include "core/message_type.h"

namespace quarn::client {

struct RequestsModel {
    // Requests the user made in a channel, a thread or the forum that wait on their answer,
    // oldest first. Each ends visibly: answered, refused (its handler or a server notice says
    // why) or, after kRequestAnswerMs, with a "... timed out" notice. Kept by app_state_requests.cpp.
    struct AwaitedRequest {
        MessageType sent{};
        uint64_t key = 0;   // what the answer names: a channel, message, poll, scheduled message or thread
        std::string text;   // what the user typed, kept where it was typed until the request succeeds
        std::string done;   // the notice its answer brings, if any
        int64_t due = 0;
    };
    static constexpr int64_t kRequestAnswerMs = DmModel::kDmConfirmTimeoutMs;
    std::vector<AwaitedRequest> awaited_requests;
    // How an awaited request with typed text ended, for the view that holds the text.
    struct EndedRequest {
        MessageType sent{};
        uint64_t key = 0;
        std::string text;
        bool ok = false;
        std::string reason;  // why it failed: the server's words, or that it timed out
    };
    std::vector<EndedRequest> ended_requests;
};

}  // namespace quarn::client
