// The client's model of everything the server has told it, plus the small amount of interface
// state several panels must agree on. One instance lives as long as the program; server
// messages change it only through handle_message. Main thread only: no locks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/dm/drafts.h"
#include "client/e2e/channel_member_log.h"
#include "client/e2e/dm_key_pins.h"
#include "client/e2e/message_signing.h"
#include "client/e2e/server_key_log.h"
#include "client/e2e/signing_key_book.h"
#include "client/media/media_cache.h"
#include "client/media/texture_manager.h"
#include "client/state/admin_model.h"
#include "client/state/auth_model.h"
#include "client/state/channels_model.h"
#include "client/state/dm_model.h"
#include "client/state/interface_model.h"
#include "client/state/media_model.h"
#include "client/state/p2p_model.h"
#include "client/state/requests_model.h"
#include "client/state/security_model.h"
#include "client/state/settings_model.h"
#include "client/state/threads_model.h"
#include "client/state/typing_model.h"
#include "client/state/users_model.h"
#include "client/state/voice_model.h"
#include "client/ui/emoji_atlas.h"
#include "core/binary_io.h"
#include "core/message_type.h"
#include "core/work_pool.h"

namespace quarn::client {

// The line the views show under a conversation: "A is typing...", "A and B are typing...", ...
std::string format_typing_users(const std::vector<std::string>& names);

// The objects the model owns, kept first so that they are made before the areas' data and
// go after it, and so that a whole-model move replaces them first.
struct StateServices {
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
};

// Its data lives in one plain struct per area (client/state/*_model.h); this class adds the
// handlers and the look-ups that span areas.
class AppState : public StateServices,
                 public ConnectionModel,
                 public ChannelsModel,
                 public ThreadsModel,
                 public TypingModel,
                 public UsersModel,
                 public DmModel,
                 public SecurityModel,
                 public AdminModel,
                 public VoiceModel,
                 public MediaModel,
                 public P2pModel,
                 public RequestsModel,
                 public SettingsModel,
                 public InterfaceModel {
public:
    using SteadyTime = quarn::client::SteadyTime;

    AppState();
    ~AppState();
    AppState(AppState&&) = default;
    AppState& operator=(AppState&&) = default;
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    int64_t now() const;

    DmSendState dm_send_state(const DmDisplayMessage& m) const;
    // A lost connection answers no send still waiting.
    void fail_unconfirmed_dm_sends();

    // Notes a request just sent; one that no table entry knows is not awaited.
    void await_answer(MessageType sent, uint64_t key, std::string text = {}, std::string done = {});
    // A received `answer` naming `key` (0 names none) ends the oldest wait it answers; a server
    // notice ends the oldest wait that a notice can refuse.
    void settle_request(MessageType answer, uint64_t key, bool ok = true, const std::string& reason = {});
    // Reports each wait whose time is up, once, and drops it.
    void expire_requests();
    // A history page that could not be read or did not come: no longer loading, and marked failed.
    void history_page_failed(uint32_t channel_id);
    void thread_page_failed(uint64_t thread_id);
    // A new login asks for history afresh: pages asked on the old connection and their failures go.
    void forget_history_waits();

    // To the DM pump's inbox, up to kMaxWaitingDmDeliveries.
    void queue_dm_delivery(DmDeliver&& delivery);

    // Each model gets its own number, so views that keep things of one server see a new session
    // (the shell replaces the whole model at a reset) and drop them.
    uint64_t model_serial = next_model_serial();
    static uint64_t next_model_serial();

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
    // The user has seen the channel's newest stored message: the server is told where it moved
    // the read marker on.
    void mark_channel_seen(uint32_t channel_id);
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

    // Steady-clock time; tests replace steady_clock_fn to drive the call and quality timers.
    std::function<SteadyTime()> steady_clock_fn;
    SteadyTime steady_now() const;

    // ---- people visuals
    // Replaced by a new value whenever the user list, the role list or the role table is
    // replaced; unique across models, so a view's cache never takes a fresh model for the old.
    static uint64_t next_people_generation();
    uint64_t people_generation = next_people_generation();
    void people_changed() { people_generation = next_people_generation(); }

    // Profile look-ups; they queue unknown users for the session request pump.
    const UserFlair* flair_for(uint32_t user_id);
    const UserBanner* banner_for(uint32_t user_id, uint32_t banner_version);

    // Empty when the user may post; otherwise why not, in words.
    std::string posting_blocked_reason() const;

    // Whether an image (or video or link preview) may be loaded without a click; media_id 0 = none.
    bool may_autoload_image(uint64_t media_id, uint32_t sender_id, bool in_dm) const;

    void add_quality_report(const VideoQualityReport& report);


    // What the login window shows after the server closed a session that another login
    // replaced; the new login's address only while login alerts are on.
    std::string session_replaced_notice() const;
};

}  // namespace quarn::client