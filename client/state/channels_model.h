// Channels, their messages, polls, scheduled messages, unread counts, notifications and search.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "client/chat/chat_effect.h"
#include "client/state/channel_codes.h"
#include "client/state/message_ring.h"
#include "core/records_channels.h"
#include "core/records_polls.h"
#include "core/records_text.h"

namespace quarn::client {

// What a channel's store and the inbox keep at most.
inline constexpr size_t kChannelMessageCap = 500;
inline constexpr size_t kNotificationCap = 200;

// A channel's stored messages, oldest first.
using MessageStore = MessageRing<TextMessageBroadcast, kChannelMessageCap>;

// Outside the model so that it is complete, with its defaults, where the model's optional of
// it is made (clang's standard library asks that of a nested one).
struct ChannelsDesktopNotice {
    bool mention = false;
    std::string sender;
    std::string text;
    std::string channel;
};

struct ChannelsModel {
    struct Notification {
        uint64_t id = 0;
        uint64_t message_id = 0;
        uint64_t aux_id = 0;
        uint32_t channel_id = 0;
        uint64_t conversation_id = 0;
        uint64_t thread_id = 0;
        uint64_t thread_message_id = 0;
        uint32_t sender_id = 0;
        std::string sender_name;
        std::string preview;
        std::string thread_name;
        int64_t timestamp = 0;
        bool mention = false;
        // Answers one of the user's own messages (a reply counts as a mention too).
        bool reply = false;
        bool read = false;
    };

    struct MessageDerived {
        ui::ParsedChatText effect;
        bool mentions_me = false;
        std::string reply_preview;
        std::vector<std::string> links;  // at most 3, for link previews
        float ui_height = 0, ui_width = 0, ui_height_scale = 0;
        float est_height = 0, est_width = 0, est_scale = 0;
        int8_t signature_state = -1;  // -1 not checked, 0 not valid, 1 valid
    };

    struct PostPeek {
        int32_t state = post_peek::kPending;  // post_peek::State
        int64_t requested_at = 0;
        TextMessageBroadcast message;  // valid when found
    };

    struct PostPeekRequest {
        uint32_t channel_id = 0;
        uint64_t message_id = 0;
    };

    struct PollDisplayData {
        uint64_t poll_id = 0;
        uint64_t message_id = 0;
        uint32_t channel_id = 0;
        std::string question;
        std::vector<PollOption> options;
        bool closed = false;
        uint32_t creator_id = 0;
        std::set<uint8_t> my_votes;
    };

    mutable std::unordered_map<uint32_t, size_t> channel_index;
    mutable std::unordered_set<std::string> channel_names;
    mutable bool channel_index_dirty = true;

    // "Edit" on an own message: the composer takes the message and its text on its next frame.
    struct EditRequest {
        uint64_t message_id = 0;
        std::string text;
    };
    std::optional<EditRequest> edit_request;
    uint64_t editing_message_id = 0;
    uint32_t editing_channel_id = 0;
    std::vector<ChannelDescriptor> channels;
    uint32_t current_channel_id = 1;
    std::unordered_map<uint32_t, MessageStore> channel_messages;
    std::string spare_message_text;  // storage only, never read: see on_text_message_broadcast
    mutable std::unordered_map<uint64_t, MessageDerived> message_derived;
    bool message_list_at_bottom = true;
    uint32_t unseen_below = 0;
    std::unordered_map<uint64_t, PollDisplayData> polls;
    std::unordered_map<uint64_t, uint64_t> poll_ids_by_message;
    std::unordered_map<uint32_t, std::vector<TextMessageBroadcast>> pinned_messages;
    bool pins_updated = false;
    std::vector<ScheduledMessageDescriptor> scheduled_messages;
    bool scheduled_list_stale = false;
    bool scheduled_popup_open = false;
    bool scroll_to_bottom = false;
    std::unordered_set<uint32_t> history_loaded;
    std::unordered_map<uint32_t, int64_t> oldest_loaded_at;
    std::unordered_set<uint32_t> history_complete;
    std::unordered_set<uint32_t> history_requested;
    // Channels whose last page could not be read or did not come: the list says so and asks again
    // only when the user does.
    std::unordered_set<uint32_t> history_failed;
    bool load_older_requested = false;
    uint64_t reply_to_id = 0;
    std::string reply_author;
    std::string reply_excerpt;
    std::unordered_map<std::string, uint32_t> user_ids_by_name;
    std::string composer_insert;
    bool focus_composer = false;
    mutable std::unordered_map<uint64_t, PostPeek> post_peeks;
    mutable std::vector<PostPeekRequest> post_peek_queue;
    uint32_t pending_jump_channel_id = 0;
    uint64_t pending_jump_message_id = 0;
    std::unordered_map<uint32_t, uint32_t> channel_unread;
    std::unordered_map<uint32_t, uint32_t> channel_mentions;
    std::unordered_map<uint32_t, uint64_t> read_markers;
    std::unordered_map<uint32_t, uint64_t> first_unread_anchor;
    uint32_t scroll_to_unread_channel = 0;
    // A followed message link in this server, opened on the next frame.
    struct PostLinkRequest {
        uint32_t channel_id = 0;
        uint64_t message_id = 0;
    };
    std::optional<PostLinkRequest> post_link;
    std::unordered_map<uint32_t, uint64_t> read_marks_to_send;
    std::unordered_set<uint32_t> backlog_pending;
    std::unordered_set<uint32_t> muted_channels;
    std::unordered_set<uint32_t> revealed_spoiler_channels;
    std::unordered_set<uint64_t> revealed_spoilers;
    std::unordered_set<uint32_t> mention_only_channels;
    MessageRing<Notification, kNotificationCap> notifications;
    uint64_t next_notification_id = 1;
    // The sound, flash and balloon the shell gives new messages since its last pass: a mention
    // among them wins; the balloon names the last one.
    using DesktopNotice = ChannelsDesktopNotice;
    std::optional<DesktopNotice> desktop_notify;
    uint64_t scroll_target_message_id = 0;
    std::vector<TextMessageBroadcast> search_results;
    std::string search_query;
    bool search_results_ready = false;

    // When the last channel creation went out (ms since the Unix epoch) until the server answers
    // it; 0 when none is awaited.
    int64_t channel_create_sent_at = 0;
    // The audio attachment the channel view starts once its player is drawn.
    uint64_t autoplay_media_id = 0;
    int32_t edit_window_seconds = 0;  // how long own messages stay editable; 0 no limit
    // Whether a channel's store was in id order when it had this size and these ends.
    struct SortedNote {
        size_t size = 0;
        uint64_t front = 0, back = 0;
        bool sorted = false;
    };
    mutable std::unordered_map<uint32_t, SortedNote> sorted_notes;
};

}  // namespace quarn::client
