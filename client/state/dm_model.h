// Direct messages, DM threads and saved notes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "client/state/threads_model.h"
#include "core/records_dm.h"
#include "core/records_media.h"
#include "core/records_text.h"

namespace quarn::client {

struct DmModel {
    struct DmDisplayMessage {
        uint64_t message_id = 0;  // 0 for an own message the server has not numbered yet
        uint64_t conversation_id = 0;
        uint32_t sender_id = 0;
        std::string sender_name;
        std::string content;
        int64_t timestamp = 0;
        uint64_t reply_to_id = 0;
        std::string reply_author;
        std::string reply_excerpt;
        std::vector<AttachmentInfo> attachments;
        std::vector<ReactionInfo> reactions;
        // An own message the server has not numbered yet: when its DmSend last went out (now(),
        // 0 when no send runs, as for a copy read back from the history) and the media it named.
        int64_t send_started_ms = 0;
        bool send_failed = false;
        std::vector<uint64_t> send_media_ids;
    };

    // How long an own DM waits for the server's copy before it shows as not sent.
    static constexpr int64_t kDmConfirmTimeoutMs = 10000;
    enum class DmSendState : uint8_t { Confirmed, Sending, NotSent };
    // "Resend" on an own message that was not sent: the conversation and the row's time.
    struct DmResendRequest {
        uint64_t conversation_id = 0;
        int64_t timestamp = 0;
    };
    std::vector<DmResendRequest> dm_resend_requests;

    struct DmThreadDisplayMessage {
        uint64_t message_id = 0;
        uint64_t thread_id = 0;
        uint32_t sender_id = 0;
        std::string sender_name;
        std::string content;
        int64_t timestamp = 0;
        uint64_t reply_to_id = 0;
    };

    struct SavedNote {
        uint64_t id = 0;
        std::string content;
        int64_t timestamp = 0;
    };

    using DmDerived = ThreadsModel::ThreadDerived;

    std::deque<SavedNote> saved_notes;
    bool saved_notes_loaded = false;
    std::vector<DmThreadDescriptor> dm_threads;
    uint64_t open_dm_thread_id = 0;
    uint64_t open_dm_thread_conversation_id = 0;
    std::deque<DmThreadDisplayMessage> dm_thread_messages;
    std::vector<DmThreadMessageBroadcast> dm_thread_inbox;
    std::array<uint8_t, 16> dm_thread_scroll_state{};
    std::array<char, 128> dm_thread_title_input{};
    std::unordered_map<uint64_t, uint32_t> dm_thread_counts;
    std::vector<DmConversationDescriptor> dm_conversations;
    uint64_t current_dm_id = 0;
    bool dm_list_stale = true;
    // Conversation list requests sent and not answered yet; a list that answers none is a part.
    int dm_list_requests_out = 0;
    bool dm_list_to_store = false;
    bool open_created_dm = false;
    std::vector<uint32_t> dm_key_queue;
    std::vector<uint64_t> dm_keys_established;
    // Conversations whose keys were announced this session: a login after a lost link makes the
    // keys again, and the notice is not news then.
    std::unordered_set<uint64_t> dm_keys_announced;
    std::unordered_map<uint64_t, std::deque<DmDisplayMessage>> dm_messages;
    mutable std::unordered_map<uint64_t, DmDerived> dm_derived;
    // The DM list's own: a channel's history arriving behind the DM view must not move it.
    bool dm_scroll_to_bottom = false;
    bool dm_at_bottom = true;
    uint32_t dm_new_below = 0;
    std::vector<DmDeliver> dm_inbox;
    std::unordered_map<uint64_t, int64_t> dm_oldest_loaded;
    std::unordered_set<uint64_t> dm_history_complete;
    bool dm_history_wanted = false;
    std::unordered_map<uint64_t, std::unordered_map<uint32_t, uint64_t>> dm_read_positions;
    // For the DM history, which the pump hands them to: messages (conversation, message id)
    // whose reactions changed, and read positions that moved.
    struct DmReadPosition {
        uint64_t conversation_id = 0;
        uint32_t user_id = 0;
        uint64_t message_id = 0;
    };
    std::vector<std::pair<uint64_t, uint64_t>> dm_reactions_to_store;
    std::vector<DmReadPosition> dm_read_positions_to_store;
    std::unordered_map<uint64_t, uint64_t> dm_read_sent;
    uint64_t dm_reply_to_id = 0;
    std::string dm_reply_author;
    std::string dm_reply_excerpt;
    std::unordered_map<uint64_t, uint32_t> dm_unread;
    std::unordered_set<uint64_t> muted_dm_conversations;
    // A file dropped on the window while a DM conversation was open, for that conversation's composer.
    std::string dropped_dm_file;
    uint64_t dropped_dm_file_conversation = 0;
    // The "Create DM Thread" dialog: the parent message (0 closed) and its conversation; the
    // title is typed into dm_thread_title_input.
    uint64_t new_dm_thread_parent = 0;
    uint64_t new_dm_thread_conversation = 0;
    // Whether this session asked for a DM thread list yet: a fresh state after a reset asks again.
    bool dm_thread_list_asked = false;
    // DM deliveries waiting for the pump beyond this many are left unacknowledged to the server,
    // which sends them again at the next login.
    static constexpr size_t kMaxWaitingDmDeliveries = 5000;
    bool dm_inbox_overflow_logged = false;
};

}  // namespace quarn::client
