// The client's model of everything the server has told it, plus the small amount of interface
// state several panels must agree on. One instance lives as long as the program; server
// messages change it only through handle_message. Main thread only: no locks.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "client/chat/chat_effect.h"
#include "client/dm/drafts.h"
#include "client/e2e/channel_member_log.h"
#include "client/e2e/dm_key_pins.h"
#include "client/e2e/message_signing.h"
#include "client/e2e/server_key_log.h"
#include "client/e2e/signing_key_book.h"
#include "client/media/media_cache.h"
#include "client/media/pending_upload.h"
#include "client/media/texture_manager.h"
#include "client/p2p/p2p_files.h"
#include "client/state/message_ring.h"
#include "client/ui/emoji_atlas.h"
#include "client/ui/theme.h"
#include "core/binary_io.h"
#include "core/message_type.h"
#include "core/records_admin.h"
#include "core/records_auth.h"
#include "core/records_channels.h"
#include "core/records_dm.h"
#include "core/records_emoji.h"
#include "core/records_media.h"
#include "core/records_moderation.h"
#include "core/records_p2p.h"
#include "core/records_polls.h"
#include "core/records_profile.h"
#include "core/records_server.h"
#include "core/records_text.h"
#include "core/records_threads.h"
#include "core/records_users.h"
#include "core/records_video.h"
#include "core/records_voice.h"
#include "client/av/voice_meter.h"
#include "core/work_pool.h"
#include "platform/x11_capture.h"

struct ImFont;

namespace quarn::client {

// What a channel's store and the inbox keep at most.
inline constexpr size_t kChannelMessageCap = 500;
inline constexpr size_t kNotificationCap = 200;

// A channel's stored messages, oldest first.
using MessageStore = MessageRing<TextMessageBroadcast, kChannelMessageCap>;

// One short message on screen; the main window expires it.
struct Toast {
    std::string text;
    int64_t created_at = 0;  // ms since the Unix epoch
    std::array<float, 3> color{1.0f, 1.0f, 1.0f};
    // Raised by the server before a session began: it goes with that connection.
    bool before_session = false;
};

// How long a toast stays: errors (drawn in a red tint) twice as long; each fades over its last 500 ms.
inline int64_t toast_lifetime_ms(const Toast& t) { return t.color[1] < 0.7f ? 6000 : 3000; }
inline constexpr int64_t kToastFadeMs = 500;

// The line the views show under a conversation: "A is typing...", "A and B are typing...", ...
std::string format_typing_users(const std::vector<std::string>& names);

// Held in std::optional members; declared outside the class so that the optional's traits see
// complete types.
namespace state_types {

struct ConfirmRequest {
    std::string title;
    std::string message;
    std::string confirm_label;
    std::string typed_word;  // when not empty the user must type it to confirm
    std::function<void()> on_confirm;
    // Asked by the server before a session began: it goes with that connection.
    bool before_session = false;
};

struct NavigationRequest {
    // 0 channel, 1 thread, 2 DM conversation, 3 friends, 4 saved notes, 5 admin, 6 Direct
    uint32_t kind = 0;
    std::string text;
    uint32_t channel_id = 0;
    uint64_t conversation_id = 0;
    uint64_t thread_id = 0;
    uint64_t message_id = 0;
};

}  // namespace state_types

class AppState {
public:
    using SteadyTime = std::chrono::steady_clock::time_point;

    // ------------------------------------------------------------------------
    // Nested types

    struct PendingAuth {
        enum Kind : uint8_t { None = 0, Login = 1, Register = 2 };
        Kind kind = None;
        std::string username;
        std::string password_hash;  // SHA-256 hex of the typed password, never the password
        std::string server_password;
        bool send_password_hash = false;
    };

    using ConfirmRequest = state_types::ConfirmRequest;
    using NavigationRequest = state_types::NavigationRequest;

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

    struct ThreadDerived {
        ui::ParsedChatText effect;
        std::string reply_preview;
        float ui_height = 0, ui_width = 0, ui_height_scale = 0;
        float est_height = 0, est_width = 0, est_scale = 0;
    };
    using DmDerived = ThreadDerived;

    struct PostPeek {
        int32_t state = 0;  // 0 pending, 1 found, 2 not available
        int64_t requested_at = 0;
        TextMessageBroadcast message;  // valid in state 1
    };

    struct PostPeekRequest {
        uint32_t channel_id = 0;
        uint64_t message_id = 0;
    };

    struct TypingUser {
        uint32_t user_id = 0;
        std::string username;
        int64_t last_typed_at = 0;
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
    DmSendState dm_send_state(const DmDisplayMessage& m) const;
    // A lost connection answers no send still waiting.
    void fail_unconfirmed_dm_sends();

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
    static constexpr int64_t kRequestAnswerMs = kDmConfirmTimeoutMs;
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
    // Notes a request just sent; one that no table entry knows is not awaited.
    void await_answer(MessageType sent, uint64_t key, std::string text = {}, std::string done = {});
    // A received `answer` naming `key` (0 names none) ends the oldest wait it answers; a server
    // notice ends the oldest wait that a notice can refuse.
    void settle_request(MessageType answer, uint64_t key, bool ok = true, const std::string& reason = {});
    // Reports each wait whose time is up, once, and drops it.
    void expire_requests();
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

    struct AvatarImage {
        int width = 0, height = 0;
        AnimatedTexture anim;  // empty for a still avatar
    };

    struct UserBanner {
        std::vector<uint64_t> textures;  // the first frame; none = nothing to draw
        int width = 0, height = 0;
        uint32_t version = 0;
        uint64_t texture = 0;  // the first frame
        AnimatedTexture anim;
    };

    struct PendingAvatar {
        uint32_t user_id = 0;
        std::vector<uint8_t> image;
    };

    struct PendingBanner {
        uint32_t user_id = 0;
        uint32_t version = 0;
        std::vector<uint8_t> image;
    };

    struct EphemeralNote {
        uint32_t channel_id = 0;
        std::string author;
        std::string content;
        uint64_t aux_u64 = 0;
    };

    struct ServerSetting {
        std::string key;
        std::string value;
        bool owner_only = false;
        bool read_only = false;
    };

    struct RoleIconTexture {
        uint64_t texture = 0;
        int width = 0, height = 0;
        AnimatedTexture anim;
        bool animated = false;
    };

    struct PendingSoundboardUpload {
        uint64_t upload_key = 0;
        std::string name;
        std::string emoji;
    };

    struct ChannelVoiceKey {
        uint32_t version = 0;
        std::vector<uint8_t> current_key;
        std::vector<uint8_t> previous_key;
    };

    struct VoiceUser {
        uint32_t user_id = 0;
        std::string username;
        bool muted = false;
        bool deafened = false;
        bool speaking = false;
        float level = 0;
        SessionToken session_token{};
    };

    struct DmCallSession {
        uint32_t call_id = 0;  // 0 when idle
        uint64_t conversation_id = 0;
        uint8_t state = 0;  // 0 idle or ended, 1 ringing, 2 in progress
        bool outgoing = false;
        uint32_t caller_id = 0;
        std::string caller_name;
        std::vector<uint32_t> participant_ids;
        SessionToken session_token{};
        uint16_t udp_port = 0;
        SteadyTime offered_at{};
    };

    struct VideoStream {
        uint32_t user_id = 0;
        std::string username;
        uint32_t channel_id = 0;
        SessionToken session_token{};
        uint16_t width = 0, height = 0;
        bool has_audio = false;
        uint8_t codec = 0;
        float volume = 1.0f;
        bool peer_link = false;  // announced over a peer link, not by the server
        bool muted = false;  // the stream's sound, as the voice panel's row sets it
        bool over_peer_link = false;  // came over a peer link, not through the server
    };

    struct QualityReportSample {
        VideoQualityReport report;
        SteadyTime received_at{};
    };

    struct WatchAnswer {
        bool valid = false;
        uint32_t user_id = 0;
        SessionToken session_token{};
        uint16_t width = 0, height = 0;
        std::string text;
        bool has_audio = false;
        uint8_t codec = 0;
    };

    struct ModerateRequest {
        enum Action : uint8_t { Timeout = 0, Kick = 1, Ban = 2 };
        uint32_t user_id = 0;  // 0 = dialog closed
        std::string username;
        Action action = Timeout;
    };

    struct EffectParticle {
        float x = 0, y = 0, vx = 0, vy = 0, angle = 0, spin = 0, width = 0, height = 0;
        uint32_t color = 0;
        int64_t spawned_at = 0;
    };

    struct P2pStatus {
        std::string text;
        bool connected = false;
        bool relay = false;
        bool failed = false;  // the last attempt failed in a way the interface shows
    };

    struct P2pFileAction {
        enum Kind : uint32_t { Send = 0, Accept = 1, Decline = 2, Cancel = 3, Dismiss = 4, Reveal = 5 };
        Kind kind = Send;
        uint32_t id = 0;
        uint64_t conversation = 0;
        std::vector<uint32_t> users;
        std::string path;
    };

    struct OtrLine {
        uint32_t from = 0;
        std::string text;
        int64_t time = 0;
    };

    struct OtrChat {
        int32_t state = 0;  // 0 connecting, 1 waiting for the answer, 2 active, 3 ended
        uint32_t peer = 0;
        int64_t since = 0;
        std::deque<OtrLine> lines;
        std::string status;
        int32_t new_lines = 0;
    };

    struct DirectRow {
        std::string fingerprint;
        std::string name;
        std::string nickname;
        std::string met;
        std::string check_number;
        bool online = false;
        bool verified = false;
        bool connected = false;
        uint64_t waiting = 0;
        uint32_t peer_id = 0;
    };

    struct DirectRendezvousRow {
        std::string name;
        bool connected = false;
        std::string status;
    };

    struct DirectLine {
        bool mine = false;
        std::string text;
        int64_t time_ms = 0;
        bool delivered = false;
    };

    struct ConnectRequest {
        std::string host;
        uint16_t port = 0;
        std::string name;
        std::string fingerprint;
        bool pending = false;
    };

    struct ServerSwitchRequest {
        std::string host;
        uint16_t port = 0;
        bool pending = false;
    };

    struct LookalikeEntry {
        uint32_t user_id = 0;
        std::string name;
    };

    struct P2pTestRequest {
        uint64_t conversation_id = 0;
        uint32_t user_id = 0;
    };

    struct LinkPreviewImage {
        std::string url;
        std::vector<uint8_t> image;
    };

    struct MicMeterState {
        uint32_t head = 0;
        std::array<float, 64> history{};
    };

    struct VoiceSession {
        uint32_t channel_id = 0;
        bool self_muted = false;
        bool self_deafened = false;
    };

    struct LogoImages {
        uint64_t logo_texture = 0;
        int logo_width = 0, logo_height = 0;
    };

    struct KeyLockFlags {
        bool unlock_wanted = false;
        bool busy = false;
        bool failed = false;
    };

    AppState();
    ~AppState();
    AppState(AppState&&) = default;
    AppState& operator=(AppState&&) = default;
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    // ------------------------------------------------------------------------
    // Owned objects

    Drafts drafts;
    TextureManager texture_manager;
    EmojiAtlas emoji_atlas;
    MediaCache media_cache;
    SigningKeyBook signing_key_book;
    DmKeyPins dm_key_pins;
    ServerKeyLog server_key_log;
    ChannelMemberLog channel_member_log;
    std::unique_ptr<WorkPool> work_pool;

    // Milliseconds since the Unix epoch; tests replace it to drive the timers.
    std::function<int64_t()> clock;
    int64_t now() const;

    // ------------------------------------------------------------------------
    // Session, login and account

    int32_t connection_state = 0;  // 0 out, 1 connecting, 2 login sent, 3 registration sent, 4 second factor, 5 in, 6 reconnect wait
    SteadyTime auth_sent_at{};
    Auth2faRequired two_factor_challenge;
    std::string totp_setup_secret;
    std::string totp_setup_uri;
    std::string totp_setup_error;
    bool totp_setup_ready = false;
    bool totp_enabled = false;
    std::vector<std::string> totp_recovery_codes;
    std::string recovery_codes_error;
    int32_t recovery_codes_remaining = -1;
    std::vector<TrustedDeviceInfo> trusted_devices;
    bool trusted_devices_loaded = false;
    std::string trusted_device_token;
    std::string new_device_token;
    std::string password_change_error;
    bool password_changed = false;
    uint32_t own_user_id = 0;
    SessionToken session_token{};
    std::string own_username;
    std::string key_store_password;
    std::string server_salt;
    PendingAuth pending_auth;
    PendingAuth last_sent_auth;
    std::string new_password_hash;
    std::string own_mention;  // "@" + own user name
    std::string server_name;
    std::string server_fingerprint;
    std::string tls_fingerprint;
    uint32_t login_info_value = 0;
    std::string auth_error;
    bool server_password_required = false;
    bool connection_plaintext = false;
    uint8_t own_status = 0;
    std::string own_custom_status;
    SteadyTime custom_status_expires_at{};
    AccountActivityResponse account_activity;
    bool account_activity_loaded = false;
    bool channel_scan_done = false;
    bool session_replaced = false;
    int64_t session_replaced_at = 0;
    std::string session_replaced_text;
    std::string server_host;
    uint16_t server_port = 0;
    std::string fingerprint_change_pinned;
    std::string fingerprint_change_offered;
    ConnectRequest pending_connect;
    // A server that offers no TLS: the user is asked once per address before anything is sent.
    struct PlaintextPrompt {
        bool open = false;
        std::string host;
        uint16_t port = 0;
        uint8_t answer = 0;  // 1 connect without encryption, 2 cancel
    };
    PlaintextPrompt plaintext_prompt;
    static constexpr uint32_t kMaxReconnectAttempts = 20;
    uint32_t reconnect_attempts = 0;
    uint32_t reconnect_delay_ms = 0;
    bool reconnect_pending = false;
    std::string reconnect_text;
    // A lost session is being retried: waiting (state 6) or an attempt under way (states 1 to
    // 3), while the window keeps showing the session. Mirrored by the shell each frame.
    bool reconnecting = false;
    bool channels_stale = true;
    bool channel_list_received = false;  // a ChannelListResponse came in this session
    bool title_stale = false;
    bool disconnect_requested = false;
    ServerSwitchRequest switch_request;
    std::unordered_map<std::string, std::string> user_settings;
    bool user_settings_requested = false;

    // ------------------------------------------------------------------------
    // Look-up indexes, rebuilt on demand when their list changed

    mutable std::unordered_map<uint32_t, size_t> channel_index;
    mutable std::unordered_map<uint32_t, size_t> user_index;
    mutable std::unordered_map<uint32_t, size_t> friend_index;
    mutable std::unordered_set<std::string> usernames;
    mutable std::unordered_set<std::string> channel_names;
    mutable bool channel_index_dirty = true;
    mutable bool user_index_dirty = true;
    mutable bool friend_index_dirty = true;
    mutable uint64_t lookalike_online_count = ~uint64_t(0);
    mutable uint64_t lookalike_friend_count = ~uint64_t(0);
    mutable int64_t lookalike_built_at = 0;
    mutable std::unordered_map<std::string, std::vector<LookalikeEntry>> lookalike_index;

    // ------------------------------------------------------------------------
    // Channels, messages, threads, typing, unread counts and notifications

    uint64_t edit_request_message_id = 0;
    std::string edit_request_text;
    uint64_t editing_message_id = 0;
    uint32_t editing_channel_id = 0;
    std::vector<ChannelDescriptor> channels;
    uint32_t current_channel_id = 1;
    std::unordered_map<uint32_t, MessageStore> channel_messages;
    std::string spare_message_text;  // storage only, never read: see on_text_message_broadcast
    mutable std::unordered_map<uint64_t, MessageDerived> message_derived;
    bool message_list_at_bottom = true;
    uint32_t unseen_below = 0;
    std::unordered_map<uint32_t, std::vector<ThreadDescriptor>> threads;
    std::unordered_map<uint64_t, std::deque<ThreadMessageBroadcast>> thread_messages;
    mutable std::unordered_map<uint64_t, ThreadDerived> thread_derived;
    std::unordered_map<uint64_t, PollDisplayData> polls;
    std::unordered_map<uint64_t, uint64_t> poll_ids_by_message;
    uint64_t open_thread_id = 0;
    uint32_t open_thread_channel_id = 0;
    std::unordered_map<uint64_t, uint32_t> thread_unread;
    std::unordered_map<uint64_t, uint32_t> thread_mentions;
    std::unordered_set<uint64_t> muted_threads;
    std::unordered_set<uint64_t> thread_history_loaded;
    std::unordered_set<uint64_t> thread_history_in_flight;
    std::unordered_set<uint64_t> thread_history_complete;
    std::unordered_map<uint64_t, int64_t> thread_oldest_loaded_at;
    bool thread_load_older_requested = false;
    uint64_t thread_scroll_target = 0;
    std::unordered_set<uint32_t> expanded_thread_channels;
    std::unordered_set<uint32_t> expanded_archived_threads;
    bool thread_create_requested = false;
    uint64_t thread_create_message_id = 0;
    uint32_t thread_create_channel_id = 0;
    std::unordered_map<uint32_t, std::vector<TextMessageBroadcast>> pinned_messages;
    bool pins_updated = false;
    std::vector<ScheduledMessageDescriptor> scheduled_messages;
    bool scheduled_list_stale = false;
    bool scheduled_popup_open = false;
    std::unordered_map<uint32_t, std::vector<TypingUser>> channel_typing;
    std::unordered_map<uint64_t, std::vector<TypingUser>> dm_typing;
    std::unordered_map<uint64_t, std::vector<TypingUser>> thread_typing;
    bool scroll_to_bottom = false;
    std::unordered_set<uint32_t> history_loaded;
    std::unordered_map<uint32_t, int64_t> oldest_loaded_at;
    std::unordered_set<uint32_t> history_complete;
    std::unordered_set<uint32_t> history_requested;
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
    uint32_t post_link_channel_id = 0;
    uint64_t post_link_message_id = 0;
    std::unordered_map<uint32_t, uint64_t> read_marks_to_send;
    std::unordered_set<uint32_t> backlog_pending;
    std::unordered_set<uint32_t> muted_channels;
    std::unordered_set<uint32_t> revealed_spoiler_channels;
    std::unordered_set<uint64_t> revealed_spoilers;
    std::unordered_set<uint32_t> mention_only_channels;
    MessageRing<Notification, kNotificationCap> notifications;
    uint64_t next_notification_id = 1;
    bool desktop_notify_pending = false;
    bool desktop_notify_mention = false;
    std::string desktop_notify_sender;
    std::string desktop_notify_text;
    std::string desktop_notify_channel;
    uint64_t scroll_target_message_id = 0;
    std::vector<TextMessageBroadcast> search_results;
    std::string search_query;
    bool search_results_ready = false;

    // ------------------------------------------------------------------------
    // Users, friends and profile

    std::unordered_set<uint32_t> blocked_user_ids;
    std::vector<UserInfo> online_users;
    std::vector<FriendInfo> friends;
    bool friends_stale = true;
    std::vector<FriendRequestReceived> friend_requests;
    std::unordered_map<uint32_t, int64_t> muted_users;
    std::unordered_map<uint32_t, uint32_t> avatar_textures;
    std::unordered_map<uint32_t, AvatarImage> avatars;
    std::unordered_set<uint32_t> avatar_requested;
    std::vector<uint32_t> avatar_request_queue;
    std::unordered_map<uint32_t, UserFlair> flairs;
    std::unordered_set<uint32_t> flair_requested;
    std::vector<uint32_t> flair_request_queue;
    bool flair_save_pending = false;
    std::unordered_map<uint32_t, UserBanner> banners;
    std::unordered_map<uint32_t, uint32_t> banner_versions;
    std::vector<uint32_t> banner_request_queue;
    std::vector<PendingBanner> pending_banner_images;
    bool banner_upload_pending = false;
    bool banner_prune_due = false;
    bool avatar_upload_pending = false;
    bool avatar_upload_is_removal = false;
    int64_t avatar_upload_started_at = 0;
    std::vector<PendingAvatar> pending_avatar_images;
    // Per user, the content hash of a picture that was refused or would not decode: the same
    // bytes are neither decoded, logged nor asked for again.
    std::unordered_map<uint32_t, uint64_t> avatar_refused;

    // ------------------------------------------------------------------------
    // Direct messages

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

    // ------------------------------------------------------------------------
    // Keys and trust

    std::vector<uint8_t> own_dm_public_key;
    std::vector<uint8_t> own_dm_secret_key;
    std::vector<uint8_t> own_signing_public_key;
    std::vector<uint8_t> own_signing_secret_key;
    std::unordered_map<uint32_t, EncChannelMembersResponse> enc_channel_members;
    uint8_t public_key_uploaded = 0;
    KeyLockFlags key_lock_flags;
    std::string key_lock_text_a;
    bool key_lock_busy = false;
    std::string key_lock_text_b;
    std::unordered_map<uint64_t, std::vector<uint8_t>> dm_conversation_keys;
    std::unordered_map<uint32_t, std::vector<uint8_t>> channel_keys;
    std::vector<uint32_t> channel_key_queue;
    std::vector<uint8_t> pending_channel_key;
    // When the last channel creation went out (ms since the Unix epoch) until the server answers
    // it; 0 when none is awaited.
    int64_t channel_create_sent_at = 0;
    // Administrative changes sent and not answered yet, oldest first: the type sent and when the
    // wait for its answer ends (ms since the Unix epoch). Kept by client/app/app_requests.
    struct AdminWait {
        uint16_t sent = 0;
        int64_t due = 0;
    };
    std::vector<AdminWait> admin_waits;
    std::vector<uint8_t> pending_dm_key;
    std::unordered_map<uint32_t, std::vector<uint8_t>> user_public_keys;

    // ------------------------------------------------------------------------
    // Roles, permissions, administration and moderation

    uint64_t my_permissions = 0;
    bool server_muted = false;
    int64_t timeout_until = 0;
    std::vector<uint32_t> my_role_ids;
    std::vector<RoleDescriptor> roles;
    std::vector<MemberRoleInfo> user_roles;
    bool is_owner = false;
    std::vector<ServerSetting> server_settings;
    bool server_settings_loaded = false;
    bool approval_required = false;
    std::vector<PendingUserInfo> pending_users;
    bool pending_users_stale = true;
    std::vector<BanListEntry> bans;
    bool bans_stale = true;
    MemberGateState member_gate;
    bool rules_dialog_open = false;
    uint32_t rules_dismissed_version = 0;
    std::vector<UserWarningNotify> warnings;
    ModNotesResponse mod_notes;
    StorageStatsResponse storage_stats;
    bool storage_stats_loaded = false;
    ServerHealthResponse server_health;
    uint32_t admin_page = 0;
    uint32_t admin_member_total = 0;
    uint32_t admin_member_offset = 0;
    std::vector<AdminMemberInfo> admin_members;
    bool admin_members_loaded = false;
    int64_t server_health_time = 0;
    std::vector<AutoModRule> automod_rules;
    bool automod_loaded = false;
    std::string automod_status;
    std::vector<ReportEntry> reports;
    std::unordered_set<uint64_t> verified_report_ids;
    uint32_t open_report_count = 0;
    bool reports_stale = true;
    std::vector<WebhookInfo> webhooks;
    bool webhooks_requested = false;
    bool webhook_incoming_enabled = false;
    uint16_t webhook_port = 0;
    bool webhook_incoming_tls = false;
    uint32_t created_webhook_id = 0;
    std::string created_webhook_secret;
    std::string created_webhook_url;
    std::string webhook_error;
    std::vector<SlashCommandDef> slash_commands;
    std::vector<EphemeralNote> ephemeral_notes;
    std::vector<AuditLogEntry> audit_log;
    bool audit_log_wanted = true;
    bool audit_log_loading = false;
    std::string motd;
    bool motd_loaded = false;
    std::vector<ConnectionLogEntry> connection_log;
    bool connection_log_stale = true;
    std::vector<IpBanListEntry> ip_bans;
    bool ip_bans_stale = true;
    std::unordered_map<uint32_t, std::vector<ChannelPermOverride>> channel_perm_overrides;
    bool perm_overrides_stale = true;
    std::string server_theme_name;
    Theme server_theme;
    bool server_theme_pending = false;

    // ------------------------------------------------------------------------
    // Voice, calls, video and soundboard

    uint32_t voice_channel_id = 0;
    // The voice channel that a lost connection ended, offered back to the user until they
    // rejoin, join another or dismiss it; 0 none.
    uint32_t voice_lost_channel_id = 0;
    std::unordered_map<uint32_t, ChannelVoiceKey> voice_keys;
    SessionToken voice_session_token{};
    uint16_t voice_udp_port = 0;
    uint32_t voice_bitrate_limit = 128;
    std::unordered_map<uint32_t, std::vector<VoiceUser>> voice_users;
    std::unordered_map<uint32_t, float> voice_levels;
    MicMeterState mic_meter_state;
    // Open invitations, at most kMaxVoiceInvites and one per sender and channel; the oldest go
    // first and are counted in voice_invites_dropped until the last one is answered.
    static constexpr size_t kMaxVoiceInvites = 5;
    static constexpr size_t kMaxVoiceInviteNameBytes = 64;
    std::vector<VoiceInviteReceived> voice_invites;
    size_t voice_invites_dropped = 0;
    std::unordered_set<uint32_t> whisper_targets;
    // For each member who whispers, the users it whispers to.
    std::unordered_map<uint32_t, std::vector<uint32_t>> whisper_states;
    DmCallSession dm_call;
    DmCallSession incoming_dm_call;
    std::unordered_map<uint32_t, VideoStream> video_streams;
    std::unordered_set<uint32_t> watched_streams;
    bool video_streaming = false;
    SessionToken video_session_token{};
    uint16_t video_aux_u16 = 0;
    uint32_t video_bitrate_cap_kbps = 0;
    uint8_t video_codec = 0;
    bool video_start_confirmed = false;
    uint32_t watch_open_user_id = 0;
    WatchAnswer watch_answer;
    bool keyframe_requested = false;
    uint32_t rewatch_user_id = 0;
    bool quality_report_new = false;
    VideoQualityReport last_quality_report;
    std::deque<QualityReportSample> quality_samples;
    std::vector<SoundboardEntry> soundboard;
    bool soundboard_stale = true;
    bool soundboard_loaded = false;
    std::vector<std::pair<uint32_t, uint32_t>> soundboard_play_queue;  // (sound id, user id)
    float soundboard_volume = 1.0f;
    bool soundboard_muted = false;
    std::unordered_map<uint32_t, float> soundboard_user_volumes;
    VoiceSession voice_session;

    // ---- voice engine
    // The channel session being timed for the session log; the epoch when none.
    std::chrono::system_clock::time_point voice_session_start{};
    // Display names of the other members seen in the session, each once, in order of first sight.
    std::vector<std::string> voice_session_participants;
    int32_t voice_today_sessions = 0;
    int32_t voice_today_minutes = 0;
    int32_t voice_today_longest_minutes = 0;
    std::string voice_today_partner;
    int64_t voice_stats_refreshed = 0;
    // One meter per voice-channel member by user id, and the own microphone's.
    std::unordered_map<uint32_t, VoiceMeter> voice_meters;
    // Someone in the own voice room speaks or a meter still moves: the loop wakes at the
    // meters' rate; otherwise the voice threads wake it when speaking starts.
    bool voice_moving = false;
    VoiceMeter own_voice_meter;

    // ---- calls and voice panels
    // Ends the timed channel session in the session log; the App installs it.
    std::function<void()> end_voice_session;
    // The sound list arrived: the voice panel fetches the files it names.
    bool soundboard_prefetch = false;

    // ------------------------------------------------------------------------
    // Media, uploads, custom emoji, GIF library and branding

    std::vector<GifLibraryEntry> gif_library;
    bool gif_library_can_manage = false;
    bool gif_library_loaded = false;
    bool gif_library_stale = false;
    std::unordered_map<uint64_t, PendingUpload> pending_uploads;
    uint64_t next_upload_key = 0xFFFFFFFFFFFF0000ull;
    std::vector<PendingSoundboardUpload> pending_soundboard_uploads;
    std::string soundboard_upload_status;
    // 0 always, 1 from friends and in DMs, 2 never; the policy treats 0 or less as always.
    int32_t image_autoload = 0;
    std::unordered_set<uint64_t> autoload_allowed_media;
    std::unordered_set<uint64_t> delivered_media;
    uint8_t file_whitelist_mode = 0;
    std::vector<std::string> file_whitelist;
    uint32_t max_upload_size = 100;  // MiB
    uint32_t max_avatar_size = 256;  // KiB
    bool file_whitelist_loaded = false;
    int32_t uploads_preparing = 0;
    std::vector<PreparedUpload> prepared_uploads;
    std::vector<CustomEmojiDescriptor> custom_emoji;
    bool custom_emoji_stale = false;
    std::unordered_map<std::string, LinkPreviewData> link_previews;
    std::unordered_set<std::string> link_preview_requested;
    std::unordered_set<std::string> link_preview_failed;
    std::unordered_map<std::string, uint32_t> link_preview_textures;
    std::unordered_map<std::string, std::vector<uint8_t>> link_preview_images;
    std::unordered_map<std::string, int64_t> link_preview_used_at;
    std::unordered_set<std::string> link_preview_decode_requested;
    std::vector<LinkPreviewImage> link_preview_decode_queue;
    std::vector<uint8_t> server_icon_bytes;
    uint64_t server_icon_texture = 0;
    std::vector<uint8_t> server_banner_bytes;
    uint64_t server_banner_texture = 0;
    std::unordered_map<uint32_t, RoleIconTexture> role_icons;
    bool role_icons_stale = false;
    // ---- media store: the animations and sizes of the server's pictures
    AnimatedTexture server_icon_anim;
    bool server_icon_animated = false;
    int32_t server_icon_width = 0, server_icon_height = 0;
    AnimatedTexture server_banner_anim;
    bool server_banner_animated = false;
    int32_t server_banner_width = 0, server_banner_height = 0;
    std::string branding_upload_status;

    // ------------------------------------------------------------------------
    // Peer-to-peer and rendezvous

    static constexpr size_t kMaxQueuedP2pSignals = 512;
    static constexpr size_t kMaxQueuedTurnCredentials = 64;
    static constexpr size_t kMaxQueuedRendezvousFrames = 1024;

    P2pConfig p2p_config;
    bool p2p_config_received = false;
    std::vector<P2pSignal> p2p_signals;
    std::vector<P2pTurnCredentials> turn_credentials;
    std::vector<RendezvousFrame> rendezvous_frames;
    std::unordered_map<uint32_t, P2pStatus> p2p_status;
    std::vector<P2pTestRequest> p2p_test_requests;
    std::vector<P2pFileAction> p2p_file_actions;
    std::unordered_map<uint64_t, OtrChat> otr_chats;

    // ---- peer links
    struct OtrOutgoing {
        uint64_t conversation = 0;
        std::string text;
    };
    bool p2p_active = false;
    // How the current DM call's voice travels, for the call tag.
    bool p2p_call_direct = false;
    bool p2p_call_relay = false;
    bool p2p_sharing = false;
    uint64_t p2p_call_others = 0;
    uint64_t p2p_call_direct_count = 0;
    uint64_t p2p_call_sent = 0;
    uint64_t p2p_call_received = 0;
    uint32_t p2p_call_upload_kbps = 0;
    bool p2p_share_request = false;
    bool p2p_share_stop_request = false;
    uint32_t p2p_watch_request = 0;
    std::vector<P2pFiles::View> p2p_transfers;
    std::vector<uint64_t> otr_start_requests;
    std::vector<uint64_t> otr_end_requests;
    std::vector<OtrOutgoing> otr_outgoing;
    std::vector<uint64_t> dm_typing_requests;
    // Direct mode's call state (3 = in progress), written by Direct mode: its call owns the
    // voice client's direct sender meanwhile.
    int32_t direct_call_state = 0;

    // ---- Direct mode
    // Rows the Direct screens draw, rebuilt by the shell every frame while Direct mode runs.
    bool direct_running = false;
    std::string direct_error;
    std::string direct_status;
    std::vector<DirectRendezvousRow> direct_rendezvous_rows;
    std::string direct_fingerprint;
    std::string direct_code;
    std::string direct_share_rendezvous;
    std::vector<DirectRow> direct_rows;
    std::vector<DirectLine> direct_lines;
    std::vector<P2pFiles::View> direct_transfers;
    // Requests from the Direct screens, applied once by the shell and cleared.
    struct DirectSend {
        std::string fingerprint;
        std::string text;
    };
    std::string direct_add_request;
    std::string direct_remove_request;
    std::string direct_verify_request;
    std::string direct_nickname_peer;
    std::string direct_nickname_text;
    std::vector<DirectSend> direct_send_requests;
    std::vector<P2pFileAction> direct_file_actions;
    // The Direct home page is shown instead of the server screens.
    bool home_view = false;

    // ---- DM composer, off the record, friends
    // A file dropped on the window while a DM conversation was open, for that conversation's composer.
    std::string dropped_dm_file;
    uint64_t dropped_dm_file_conversation = 0;
    // The composer's "Share my Direct contact" item: sends the Direct contact card on its next frame.
    bool share_direct_contact_requested = false;
    // ---- Direct screens and calls
    // The Direct home page replaces the login screen while signed out.
    bool direct_home = false;
    // The Direct call (state in direct_call_state): the other side's fingerprint and when the
    // state began (now_ms).
    std::string direct_call_peer;
    int64_t direct_call_since = 0;
    bool direct_call_muted = false;
    // The call's microphone sends now (the shell's copy, for the call bar's talk state).
    bool direct_call_talking = false;
    // Requests from the call bar and the ring dialog, taken by the call's state machine.
    std::string direct_call_request;
    bool direct_call_accept = false;
    bool direct_call_decline = false;
    bool direct_call_hang_up = false;
    bool direct_call_toggle_mute = false;

    // ------------------------------------------------------------------------
    // Interface state and copies of settings (refreshed by the shell every frame)

    bool send_typing_indicators = true;
    bool saved_notes_view_open = false;
    LogoImages logo_images;
    bool sign_messages = false;
    bool show_signature_badges = false;
    bool word_effects = true;
    bool word_triggers = false;
    bool reduce_motion = false;
    bool message_effects = false;
    std::unordered_map<uint64_t, int64_t> live_effects;
    // A message that arrived live in the open view: the handlers and the DM pump queue it, the
    // views start its effect (live_effects, particles, word triggers) at the start of the frame.
    struct LiveMessage {
        uint64_t row_key = 0;  // the message id; thread replies with bit 63 set, DMs with bit 62
        std::string content;
    };
    std::vector<LiveMessage> live_messages;
    bool show_avatar_rings = true;
    bool show_name_styles = false;
    bool show_profile_accents = false;
    uint32_t flair_motion = 1;
    bool advanced_security_on = false;
    bool pin_dm_keys = false;
    bool warn_unsigned = false;
    bool lookalike_names = false;
    bool login_alerts_on = false;
    bool friends_view_open = false;
    bool dm_area_open = false;
    std::optional<NavigationRequest> nav_request;
    std::vector<Toast> toasts;
    uint64_t playing_audio_id = 0;
    std::optional<ConfirmRequest> confirm;
    bool animating = false;
    // A drawing that changes at a known time (a debounced refresh, the next frame of a slow
    // animation) asks for a frame then, ms since the Unix epoch; 0 none. The loop clears it.
    int64_t frame_due_ms = 0;
    void want_frame_at(int64_t at_ms) {
        if (at_ms > 0 && (frame_due_ms == 0 || at_ms < frame_due_ms)) frame_due_ms = at_ms;
    }
    uint32_t mod_notes_user_id = 0;
    uint32_t right_panel_tab = 0;  // 0 Members, 1 Pins, 2 Threads, 3 Search
    bool right_panel_tab_requested = false;
    uint32_t profile_user_id = 0;
    std::string profile_username;
    ModerateRequest moderate_request;
    std::string nickname_username;
    bool custom_status_dialog_open = false;
    bool server_browser_open = false;
    bool server_probe_requested = false;
    int64_t notifications_snoozed_until = 0;
    bool auto_dnd_active = false;
    std::string auto_dnd_reason;
    int64_t auto_dnd_paused_until = 0;
    int64_t auto_dnd_pause_request = 0;
    bool shortcuts_window_open = false;
    std::deque<std::string> recent_emoji;
    Theme theme;  // copy of the interface theme, refreshed by the shell each frame
    std::vector<EffectParticle> effect_particles;
    int64_t dvd_effect_started_at = 0;
    int64_t matrix_effect_started_at = 0;
    uint32_t matrix_effect_duration_ms = 5000;
    int64_t snow_effect_started_at = 0;
    uint32_t snow_effect_duration_ms = 8000;
    int64_t disco_effect_started_at = 0;
    uint32_t disco_effect_duration_ms = 4000;
    bool quick_switcher_open = false;
    bool spatial_audio_window_open = false;
    bool voice_effects_window_open = false;

    // ---- settings window
    // Asks the security window to open on a view (0 signing-key history, 1 tools); -1 none.
    int security_window_request = -1;
    // Set by every PasswordChangeResponse, so a refusal without a message is seen too.
    bool password_change_answered = false;
    bool font_rebuild_requested = false;  // the shell rebuilds the fonts on its next frame

    // ---- view state of the signed-in window
    // Written by navigation (apply_navigation), read by the window's panels. The current channel,
    // open thread, open DM (current_dm_id), friends page (friends_view_open), saved messages
    // (saved_notes_view_open), home mode (dm_area_open), the channel jump (scroll_target_message_id),
    // the thread jump (thread_scroll_target), the divider snapshot (first_unread_anchor) and the
    // pending first-unread jump (scroll_to_unread_channel) live above.
    bool admin_view_open = false;
    // One-shot requests to the sidebar to select a tab; the sidebar clears the one it consumes.
    bool show_channels_tab_requested = false;
    bool show_dms_tab_requested = false;
    bool show_admin_tab_requested = false;
    uint64_t last_dm_conversation_id = 0;  // the DM conversation the sidebar reopens; 0 none
    uint64_t dm_scroll_target_message_id = 0;  // DM jump target; 0 none
    std::string selected_direct_key;  // the selected Direct contact; empty none
    std::unordered_map<std::string, uint32_t> direct_unread;  // Direct unread entries by contact key
    bool settings_requested = false;
    bool settings_account_page_requested = false;  // open the settings on the account page
    bool drag_active = false;  // a file is being dragged over the window (the drop overlay shows)
    // The screen-share picker request, the source chosen there (kind 1 a monitor, 2 a window, and
    // the monitor's index; the whole choice is screen_share_target), the request to share inside the DM call, and the encoder chosen for the stream.
    bool screen_share_requested = false;
    int32_t screen_share_target_kind = 0;
    int32_t screen_share_target_index = 0;
    bool dm_call_screen_share_requested = false;
    int32_t screen_share_encoder = 0;
    // The last thread-list request: asked again only for another channel or after a time-out.
    uint32_t thread_list_asked_channel = 0;
    int64_t thread_list_asked_at = 0;
    // Key-lock requests (the dialog fills them): the DM and signing key files the password did not
    // open, the older password typed to unlock them, the wish for new keys, and the dialog's texts.
    bool dm_key_locked = false;
    bool signing_key_locked = false;
    std::string key_lock_password;
    bool key_lock_replace_requested = false;
    std::string key_lock_error;
    bool key_lock_dismissed = false;
    uint32_t signing_keys_user_id = 0;  // the user menu's "Signing keys..." request for this user; 0 none
    // ---- DM view
    // The "Create DM Thread" dialog: the parent message (0 closed) and its conversation; the
    // title is typed into dm_thread_title_input.
    uint64_t new_dm_thread_parent = 0;
    uint64_t new_dm_thread_conversation = 0;
    // Whether this session asked for a DM thread list yet: a fresh state after a reset asks again.
    bool dm_thread_list_asked = false;
    // ---- key trust views
    // The Security window: shown, the user whose signing-key history it shows (0 the user list), and
    // the tab to select on its next drawn frame (-1 none); the safety-number dialog's user and its
    // open request.
    bool security_window_open = false;
    uint32_t security_history_user = 0;
    int32_t security_tab_request = -1;
    uint32_t safety_number_user = 0;
    bool safety_number_open = false;
    // DM deliveries waiting for the pump beyond this many are left unacknowledged to the server,
    // which sends them again at the next login.
    static constexpr size_t kMaxWaitingDmDeliveries = 5000;
    bool dm_inbox_overflow_logged = false;
    void queue_dm_delivery(DmDeliver&& delivery);
    ImFont* bold_font = nullptr;  // the window's bold font, copied in each frame with the theme; may be null

    // ---- administration panel
    // Each model gets its own number, so views that keep things of one server see a new session
    // (the shell replaces the whole model at a reset) and drop them.
    uint64_t model_serial = next_model_serial();
    static uint64_t next_model_serial();
    // ---- channel message view
    // Roles of the channel view the model lacked: the audio attachment to start once its player
    // is drawn, and the optional monospace and italic fonts (null: drawn without them). The live
    // whole-message effects of rows are live_effects with their kind in live_effect_kinds.
    uint64_t autoplay_media_id = 0;
    int32_t edit_window_seconds = 0;  // how long own messages stay editable; 0 no limit
    ImFont* mono_font = nullptr;
    ImFont* italic_font = nullptr;
    // The report dialog's request for a channel or DM message (the dialog clears `open`).
    struct MessageReportRequest {
        bool open = false;
        uint64_t message_id = 0;
        uint32_t channel_id = 0;
        uint64_t conversation_id = 0;  // 0 for channel messages
        uint32_t author_id = 0;
        std::string preview;
    } message_report;
    // Whether a channel's store was in id order when it had this size and these ends.
    struct SortedNote {
        size_t size = 0;
        uint64_t front = 0, back = 0;
        bool sorted = false;
    };
    mutable std::unordered_map<uint32_t, SortedNote> sorted_notes;

    // ------------------------------------------------------------------------
    // Dispatch

    // One received frame; only the low 16 bits of `type` are used. Unknown types are ignored.
    void handle_message(uint32_t type, const uint8_t* data, uint64_t size);
    void handle_message(MessageType type, const uint8_t* data, uint64_t size) {
        handle_message(static_cast<uint32_t>(type), data, size);
    }
    // Whether the connection state acts on a frame of this type: before a session only the
    // greeting, the login road and the version notice; in a session everything.
    bool expects_message(MessageType type) const;
    // A frame from the server: dropped (and logged now and then) when the state does not expect
    // it, else handled; outside text in the toasts it raises is made printable and cut.
    void handle_received(uint32_t type, const uint8_t* data, uint64_t size);
    // Outside a session with no connection up: the toasts and question the server raised before
    // a session began go.
    void drop_attempt_leftovers();

    // ------------------------------------------------------------------------
    // Toasts, confirmations, navigation and recent emoji

    void toast_result(bool ok, const std::string& ok_text, const std::string& err_text, const std::string& detail);
    void toast_ok(const std::string& text) { toast_result(true, text, "", ""); }
    void toast_error(const std::string& text) { toast_result(false, "", text, ""); }
    void ask_confirm(std::string title, std::string message, std::string confirm_label, std::function<void()> on_confirm,
                     std::string typed_word = {});
    void ask_disconnect(std::function<void()> after = {});
    // The server connection was lost and the voice client stopped with it: the voice membership
    // and the calls end here too, and the channel is kept to be offered back.
    void end_voice_with_connection();
    void navigate_channel(uint32_t channel_id, uint64_t message_id);
    // A clicked message link: the channel opens at the message on the next frame, or, when the
    // link names no channel of this server (channel id 0 for one that names no id at all), a
    // toast says so, since an unknown channel would wait on "Loading..." for good. A link whose
    // host and port (as link_target reads them) are not this server's is refused the same way.
    void follow_message_link(const std::string& host, uint16_t port, uint32_t channel_id, uint64_t message_id);
    static constexpr const char* kLinkNamesNoChannel = "This link names no channel of this server.";
    static constexpr const char* kLinkNamesOtherServer = "This link is to a message on another server.";
    void navigate_thread(uint64_t thread_id, uint32_t channel_id, uint64_t message_id);
    void navigate_dm(uint64_t conversation_id, uint64_t message_id);
    void navigate_friends();
    void navigate_admin();
    void note_emoji_used(const std::string& emoji);

    // ------------------------------------------------------------------------
    // Look-ups and the background pool. Pointers stay valid until their list next changes.

    ChannelDescriptor* find_channel(uint32_t channel_id) const;
    bool has_channel_name(const std::string& name) const;
    UserInfo* find_online_user(uint32_t user_id) const;
    bool has_username(const std::string& name) const;
    FriendInfo* find_friend(uint32_t user_id) const;
    bool is_friend(uint32_t user_id) const;
    WorkPool& background();
    int total_unread_notifications() const;
    // Whether the inbox already holds the entry of this channel message (or thread message): a
    // message seen again after a reconnect or a refetch is one entry, not two.
    bool has_notification_for(uint32_t channel_id, uint64_t message_id, uint64_t thread_message_id) const;
    std::string lookalike_of(uint32_t user_id, const std::string& name) const;

    // ------------------------------------------------------------------------
    // Channel message store

    void add_message(const TextMessageBroadcast& message, bool from_history);
    void prepend_history(uint32_t channel_id, const std::vector<TextMessageBroadcast>& page, uint16_t requested);
    void clear_channel_unread(uint32_t channel_id);
    const TextMessageBroadcast* find_channel_message(uint32_t channel_id, uint64_t message_id) const;

    // ------------------------------------------------------------------------
    // Derived message data, row heights, previews and jumps. A returned entry stays valid until
    // its message is edited, deleted or pushed out; full caches are emptied only at the start of
    // the next message or frame, never under a view that holds an entry.

    const MessageDerived& derived_for(const TextMessageBroadcast& message) const;
    bool replies_to_me(const TextMessageBroadcast& message) const;
    float message_ui_height(uint64_t message_id, float width, float scale) const;
    float message_est_height(uint64_t message_id, float width, float scale) const;
    void set_message_ui_height(const TextMessageBroadcast& message, float width, float scale, float height) const;
    void set_message_est_height(const TextMessageBroadcast& message, float width, float scale, float height) const;
    const ThreadDerived& thread_derived_for(const ThreadMessageBroadcast& message) const;
    float thread_ui_height(uint64_t message_id, float width, float scale) const;
    float thread_est_height(uint64_t message_id, float width, float scale) const;
    void set_thread_ui_height(const ThreadMessageBroadcast& message, float width, float scale, float height) const;
    void set_thread_est_height(const ThreadMessageBroadcast& message, float width, float scale, float height) const;
    const DmDerived& dm_derived_for(const DmDisplayMessage& message) const;
    float dm_ui_height(uint64_t message_id, float width, float scale) const;
    float dm_est_height(uint64_t message_id, float width, float scale) const;
    void set_dm_ui_height(const DmDisplayMessage& message, float width, float scale, float height) const;
    void set_dm_est_height(const DmDisplayMessage& message, float width, float scale, float height) const;
    const TextMessageBroadcast* post_preview(uint32_t channel_id, uint64_t message_id, bool& unavailable) const;
    const TextMessageBroadcast* jump_to_post(uint32_t channel_id, uint64_t message_id);
    // Empties the derived and peek caches that went over their size while views held entries.
    void trim_derived_caches();

    // ------------------------------------------------------------------------
    // Typing, threads, keys and the DM store

    void note_typing(std::vector<TypingUser>& list, uint32_t user_id, const std::string& username);
    void cleanup_typing_indicators();
    void enter_thread(uint64_t thread_id, uint32_t channel_id);
    void leave_thread();
    void pin_dm_key(uint32_t user_id, std::vector<uint8_t>& key);
    void accept_dm_key_change(uint32_t user_id);
    // Drops the conversation keys made with the user's key, so that they are made again.
    void forget_conversation_keys_of(uint32_t user_id);
    void add_dm_message(const DmDisplayMessage& message);
    // To the open thread's messages, once per id.
    void add_dm_thread_message(DmThreadDisplayMessage&& message);
    void prepend_dm_history(uint64_t conversation_id, const std::vector<DmDisplayMessage>& messages, uint16_t page_size);
    void clear_dm_unread(uint64_t conversation_id);

    // Message signing and verification (client/e2e/message_signing.cpp)
    void sign_message(TextMessageSend& send, const std::string& text, const std::vector<uint8_t>& digests) const;
    void sign_edit(MessageEditRequest& request) const;
    SignatureView signature_view(const TextMessageBroadcast& message);
    bool unsigned_warning(const TextMessageBroadcast& message);

    // ------------------------------------------------------------------------
    // Handlers, one per incoming message type

    // Channel messages, pins, reactions and read markers
    void on_text_message_broadcast(BinaryReader& r);
    void on_text_message_history_res(BinaryReader& r);
    void on_typing_broadcast(BinaryReader& r);
    void on_message_pin_broadcast(BinaryReader& r);
    void on_pinned_messages_response(BinaryReader& r);
    void on_message_search_response(BinaryReader& r);
    void on_channel_read_markers_sync(BinaryReader& r);
    void on_channel_read_marker_updated(BinaryReader& r);
    void on_channel_backlog_since_res(BinaryReader& r);
    void on_channel_events_since_res(BinaryReader& r);
    void on_message_delete_broadcast(BinaryReader& r);
    void on_message_edit_broadcast(BinaryReader& r);
    void on_reaction_broadcast(BinaryReader& r);
    void on_message_peek_response(BinaryReader& r);
    // Channels
    void on_channel_list_response(BinaryReader& r);
    void on_channel_create_response(BinaryReader& r);
    void on_channel_user_joined(BinaryReader& r);
    void on_channel_user_left(BinaryReader& r);
    void on_encrypted_channel_add_member_res(BinaryReader& r);
    void on_channel_update_response(BinaryReader& r);
    void on_channel_remove_user_response(BinaryReader& r);
    void on_channel_purge_response(BinaryReader& r);
    // Threads
    void on_thread_create_response(BinaryReader& r);
    void on_thread_list_response(BinaryReader& r);
    void on_thread_delete_broadcast(BinaryReader& r);
    void on_thread_archive_broadcast(BinaryReader& r);
    void on_thread_message_broadcast(BinaryReader& r);
    void on_thread_message_history_res(BinaryReader& r);
    void on_thread_message_edit_broadcast(BinaryReader& r);
    void on_thread_message_delete_broadcast(BinaryReader& r);
    void on_thread_typing_broadcast(BinaryReader& r);
    // Polls and scheduled messages
    void on_scheduled_msg_created(BinaryReader& r);
    void on_scheduled_msg_list_res(BinaryReader& r);
    void on_scheduled_msg_deleted(BinaryReader& r);
    void on_scheduled_msg_fired(BinaryReader& r);
    void on_poll_create_response(BinaryReader& r);
    void on_poll_vote_broadcast(BinaryReader& r);
    void on_poll_close_broadcast(BinaryReader& r);
    // Users, friends, blocks and keys
    void on_user_list_response(BinaryReader& r);
    void on_friend_request_received(BinaryReader& r);
    void on_friend_list_response(BinaryReader& r);
    void on_friend_status_update(BinaryReader& r);
    void on_friend_request_result(BinaryReader& r);
    void on_public_key_upload_ack(BinaryReader& r);
    void on_public_key_response(BinaryReader& r);
    void on_user_block_list(BinaryReader& r);
    // Direct messages and DM threads
    void on_dm_conversation_created(BinaryReader& r);
    void on_dm_conversation_list_res(BinaryReader& r);
    void on_dm_deliver(BinaryReader& r);
    void on_dm_history_sync(BinaryReader& r);
    void on_dm_read_receipt_sync(BinaryReader& r);
    void on_dm_reaction_broadcast(BinaryReader& r);
    void on_dm_thread_create_response(BinaryReader& r);
    void on_dm_thread_list_response(BinaryReader& r);
    void on_dm_thread_delete_broadcast(BinaryReader& r);
    void on_dm_thread_message_broadcast(BinaryReader& r);
    void on_dm_thread_message_history_res(BinaryReader& r);
    void on_dm_thread_typing_broadcast(BinaryReader& r);
    // Profile
    void on_user_avatar_upload_res(BinaryReader& r);
    void on_user_avatar_broadcast(BinaryReader& r);
    void on_user_avatar_response(BinaryReader& r);
    void on_user_bio_update_res(BinaryReader& r);
    void on_user_setting_response(BinaryReader& r);
    void on_user_settings_bulk_response(BinaryReader& r);
    void on_user_flair_set_res(BinaryReader& r);
    void on_user_flair_list(BinaryReader& r);
    void on_user_banner_upload_res(BinaryReader& r);
    void on_user_banner_response(BinaryReader& r);
    // Authentication and session
    void on_auth_login_response(BinaryReader& r);
    void on_auth_register_response(BinaryReader& r);
    void on_auth_2fa_required(BinaryReader& r);
    void on_auth_2fa_result(BinaryReader& r);
    void on_server_hello(BinaryReader& r);
    void on_heartbeat_pong(BinaryReader& r);
    void on_version_mismatch(BinaryReader& r);
    void on_session_replaced(BinaryReader& r);
    void on_enc_channel_members_response(BinaryReader& r);
    // Two-factor, password and account security
    void on_totp_setup_response(BinaryReader& r);
    void on_totp_confirm_response(BinaryReader& r);
    void on_totp_disable_response(BinaryReader& r);
    void on_totp_admin_reset_response(BinaryReader& r);
    void on_password_change_response(BinaryReader& r);
    void on_account_activity_response(BinaryReader& r);
    void on_totp_recovery_codes(BinaryReader& r);
    void on_trusted_devices_response(BinaryReader& r);
    // Moderation tools
    void on_server_notice(BinaryReader& r);
    void on_automod_rules_response(BinaryReader& r);
    void on_slash_command_list(BinaryReader& r);
    void on_ephemeral_message(BinaryReader& r);
    void on_member_gate_state(BinaryReader& r);
    void on_mod_notes_response(BinaryReader& r);
    void on_user_warning(BinaryReader& r);
    // Server administration
    void on_role_list_response(BinaryReader& r);
    void on_role_assign_response(BinaryReader& r);
    void on_user_move_response(BinaryReader& r);
    void on_user_mute_broadcast(BinaryReader& r);
    void on_my_permissions(BinaryReader& r);
    void on_role_create_response(BinaryReader& r);
    void on_role_update_response(BinaryReader& r);
    void on_role_delete_response(BinaryReader& r);
    void on_user_kick_response(BinaryReader& r);
    void on_user_ban_response(BinaryReader& r);
    void on_user_unban_response(BinaryReader& r);
    void on_ban_list_response(BinaryReader& r);
    void on_audit_log_response(BinaryReader& r);
    void on_ip_ban_response(BinaryReader& r);
    void on_ip_unban_response(BinaryReader& r);
    void on_ip_ban_list_response(BinaryReader& r);
    void on_channel_perm_override_set_response(BinaryReader& r);
    void on_channel_perm_override_list_response(BinaryReader& r);
    void on_motd_get_response(BinaryReader& r);
    void on_motd_set_response(BinaryReader& r);
    void on_connection_log_response(BinaryReader& r);
    void on_user_account_disable_response(BinaryReader& r);
    void on_user_approve_response(BinaryReader& r);
    void on_user_deny_response(BinaryReader& r);
    void on_pending_users_response(BinaryReader& r);
    void on_admin_member_list_response(BinaryReader& r);
    // Reports, webhooks, server settings, theme, storage and health
    void on_server_theme(BinaryReader& r);
    void on_server_settings_response(BinaryReader& r);
    void on_server_setting_response(BinaryReader& r);
    void on_ownership_transfer_response(BinaryReader& r);
    void on_report_message_response(BinaryReader& r);
    void on_report_list_response(BinaryReader& r);
    void on_report_count_notify(BinaryReader& r);
    void on_webhook_create_response(BinaryReader& r);
    void on_webhook_list_response(BinaryReader& r);
    void on_storage_stats_response(BinaryReader& r);
    void on_server_health_response(BinaryReader& r);
    // Media, uploads, file whitelist and link previews
    void on_media_upload_ack(BinaryReader& r);
    void on_media_upload_result(BinaryReader& r);
    void on_media_download_start(BinaryReader& r);
    void on_media_download_chunk(BinaryReader& r);
    void on_media_download_complete(BinaryReader& r);
    void on_media_download_error(BinaryReader& r);
    void on_media_delivered_notify(BinaryReader& r);
    void on_file_whitelist_get_response(BinaryReader& r);
    void on_file_whitelist_set_response(BinaryReader& r);
    void on_link_preview_response(BinaryReader& r);
    // Custom emoji, GIF library, icons and banners
    void on_custom_emoji_list_res(BinaryReader& r);
    void on_server_icon_upload_res(BinaryReader& r);
    void on_server_icon_broadcast(BinaryReader& r);
    void on_server_banner_upload_res(BinaryReader& r);
    void on_server_banner_broadcast(BinaryReader& r);
    void on_role_icon_upload_res(BinaryReader& r);
    void on_gif_library_list_response(BinaryReader& r);
    void on_gif_library_updated_broadcast(BinaryReader& r);
    // Voice, calls and soundboard
    void on_voice_join_response(BinaryReader& r);
    void on_voice_state_update(BinaryReader& r);
    void on_voice_user_list(BinaryReader& r);
    void on_voice_invite_received(BinaryReader& r);
    void on_voice_whisper_state(BinaryReader& r);
    void on_voice_channel_key_distribute(BinaryReader& r);
    void on_dm_call_offer(BinaryReader& r);
    void on_dm_call_state(BinaryReader& r);
    void on_soundboard_upload_res(BinaryReader& r);
    void on_soundboard_list_response(BinaryReader& r);
    void on_soundboard_play(BinaryReader& r);
    void on_soundboard_delete_res(BinaryReader& r);
    void on_soundboard_update(BinaryReader& r);
    // Video streams
    void on_video_stream_start_response(BinaryReader& r);
    void on_video_stream_started(BinaryReader& r);
    void on_video_stream_stopped(BinaryReader& r);
    void on_video_watch_response(BinaryReader& r);
    void on_video_keyframe_request(BinaryReader& r);
    void on_video_quality_report(BinaryReader& r);

private:
    // An upper bound of the ids in a channel's store while it holds `size` messages, so that a
    // new, larger id skips the duplicate scan; any other change of size forces a fresh scan.
    struct IdBound {
        uint64_t max_id = 0;
        size_t size = 0;
    };
    void store_message(TextMessageBroadcast&& message, bool from_history);

    std::unordered_map<uint32_t, IdBound> channel_id_bounds;
    static constexpr size_t kDerivedCacheLimit = 20000;
    mutable bool derived_trim_due = false;
    mutable bool thread_derived_trim_due = false;
    mutable bool dm_derived_trim_due = false;
    mutable bool peek_trim_due = false;

    // --- session handlers ---
public:
    // Copied in by the shell every frame: the connection is TLS and the server's key matched the
    // fingerprint pinned for this server. A login answer that asks for the password hash is
    // only honoured (after the user confirms) while this is set: the hash is password-equivalent
    // on every server that shares the password and also opens the local key files.
    bool connection_tls_pinned = false;
    // The server answered with a version mismatch; the shell closes the connection and clears it.
    bool version_mismatch = false;
    // Frames the connection state did not expect, and when the last line about them was logged.
    uint64_t ignored_messages = 0;
    int64_t ignored_logged_at = 0;

    // Steady-clock time; tests replace steady_clock_fn to drive the call and quality timers.
    std::function<SteadyTime()> steady_clock_fn;
    SteadyTime steady_now() const;

    // ---- people visuals
    // Replaced by a new value whenever the user list, the role list or the role table is
    // replaced; unique across models, so a view's cache never takes a fresh model for the old.
    static uint64_t next_people_generation();
    uint64_t people_generation = next_people_generation();
    void people_changed() { people_generation = next_people_generation(); }
    // Kind of each live row effect (message id -> 4 slam, 5 shake, 6 glow); start in live_effects.
    std::unordered_map<uint64_t, uint8_t> live_effect_kinds;
    float mic_level = 0;  // own microphone, 0 to 1
    int64_t mic_too_loud_since = 0;  // ms since the epoch, 0 = not too loud

    // Profile look-ups; they queue unknown users for the session request pump.
    const UserFlair* flair_for(uint32_t user_id);
    const UserBanner* banner_for(uint32_t user_id, uint32_t banner_version);

    // Empty when the user may post; otherwise why not, in words.
    std::string posting_blocked_reason() const;

    // Whether an image (or video or link preview) may be loaded without a click; media_id 0 = none.
    bool may_autoload_image(uint64_t media_id, uint32_t sender_id, bool in_dm) const;

    void add_quality_report(const VideoQualityReport& report);

    // ---- screen sharing and calls
    // The source the picker chose for the own stream; the voice panel's preview request and
    // whether the preview program runs.
    platform::CaptureTarget screen_share_target;
    bool preview_toggle_requested = false;
    bool preview_running = false;
    // A screen share over a peer link runs (p2p_sharing, with the peer links): it keeps the video
    // streamer going.
    // The streamer whose viewer the interface asks to close (0 = none).
    uint32_t stop_watching_request = 0;

    // What the login window shows after the server closed a session that another login
    // replaced; the new login's address only while login alerts are on.
    std::string session_replaced_notice() const;
};

}  // namespace quarn::client
