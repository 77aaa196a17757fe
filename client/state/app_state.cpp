// AppState: construction, the message dispatch, toasts, confirmations, navigation, look-ups
// and the background pool.
#include "client/state/app_state.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "client/state/connection_codes.h"
#include "client/state/friend_codes.h"
#include "client/state/interface_codes.h"
#include "client/ui/lookalike.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/utf8.h"

namespace quarn::client {

namespace {

// Takes messages from the connection to their handlers and keeps small pieces of interface state.
// handle_received asks expects_message whether a type fits the connection state, lets
// handle_message pass a reader to one handler, then cleans and marks the toasts and the
// confirmation raised meanwhile. Navigation, confirmations and disconnects are only recorded in
// members here, for other code to act on. Look-ups use indexes rebuilt on demand: dirty flags
// drive those for channels, users and friends, while list sizes and age drive the lookalike one.
// Code that changes an indexed list must set its dirty flag, or look-ups use old positions.
constexpr std::array<float, 3> kSuccessColor{0.4f, 0.9f, 0.4f};
constexpr std::array<float, 3> kErrorColor{1.0f, 0.45f, 0.45f};
// The comparison is strict: the same text 1999 ms after the last toast is dropped, at 2000 ms it
// is shown again.
constexpr int64_t kToastRepeatMs = 2000;
constexpr size_t kRecentEmojiMax = 12;
// Bounds how long a change that leaves both list sizes equal, such as a rename, can stay out of
// the lookalike index.
constexpr int64_t kLookalikeRebuildMs = 5000;
constexpr int64_t kIgnoredLogMs = 10000;
// Limit handed to printable_line for toasts raised while a received message is handled; toasts
// raised elsewhere are not cut by it.
constexpr size_t kOutsideToastChars = 200;

}  // namespace

// Defaulted outside the class, so the code that builds and destroys the members is compiled in
// this file alone.
AppState::AppState() = default;
AppState::~AppState() = default;

// An empty clock falls back to now_ms(). The toast, log and lookalike intervals in this file all
// read time through here, so a clock that is set steers them together.
int64_t AppState::now() const { return clock ? clock() : now_ms(); }

// ---------------------------------------------------------------------------
// Dispatch

void AppState::handle_message(uint32_t type, const uint8_t* data, uint64_t size) {
    // Entries handed out by the derived caches are only dropped here, between frames' views.
    trim_derived_caches();
    // One reader serves the whole message and goes to a single handler. Nothing comes back from
    // that handler to the dispatch, so a payload that does not decode has to be dealt with inside
    // it.
    BinaryReader r(data, size);
    // Only the low 16 bits choose the case, and the upper ones are not passed on to the handlers.
    // handle_received masks in the same way, so the type it checks is the type that is run.
    switch (static_cast<MessageType>(type & 0xFFFFu)) {
    case MessageType::AuthLoginResponse: on_auth_login_response(r); return;
    case MessageType::AuthRegisterResponse: on_auth_register_response(r); return;
    case MessageType::Auth2faRequired: on_auth_2fa_required(r); return;
    case MessageType::Auth2faResult: on_auth_2fa_result(r); return;
    case MessageType::TotpSetupResponse: on_totp_setup_response(r); return;
    case MessageType::TotpConfirmResponse: on_totp_confirm_response(r); return;
    case MessageType::TotpDisableResponse: on_totp_disable_response(r); return;
    case MessageType::TotpAdminResetResponse: on_totp_admin_reset_response(r); return;
    case MessageType::ServerHello: on_server_hello(r); return;
    case MessageType::PasswordChangeResponse: on_password_change_response(r); return;
    case MessageType::ChannelListResponse: on_channel_list_response(r); return;
    case MessageType::ChannelCreateResponse: on_channel_create_response(r); return;
    case MessageType::ChannelUserJoined: on_channel_user_joined(r); return;
    case MessageType::ChannelUserLeft: on_channel_user_left(r); return;
    case MessageType::EncryptedChannelAddMemberResponse: on_encrypted_channel_add_member_res(r); return;
    case MessageType::TextMessageBroadcast: on_text_message_broadcast(r); return;
    case MessageType::TextMessageHistoryResponse: on_text_message_history_res(r); return;
    case MessageType::TypingBroadcast: on_typing_broadcast(r); return;
    case MessageType::MessagePinBroadcast: on_message_pin_broadcast(r); return;
    case MessageType::PinnedMessagesResponse: on_pinned_messages_response(r); return;
    case MessageType::MessageSearchResponse: on_message_search_response(r); return;
    case MessageType::ChannelReadMarkersSync: on_channel_read_markers_sync(r); return;
    case MessageType::ChannelReadMarkerUpdated: on_channel_read_marker_updated(r); return;
    case MessageType::ChannelBacklogSinceResponse: on_channel_backlog_since_res(r); return;
    case MessageType::ChannelEventsSinceResponse: on_channel_events_since_res(r); return;
    case MessageType::MediaUploadAck: on_media_upload_ack(r); return;
    case MessageType::MediaUploadResult: on_media_upload_result(r); return;
    case MessageType::MediaDownloadStart: on_media_download_start(r); return;
    case MessageType::MediaDownloadChunk: on_media_download_chunk(r); return;
    case MessageType::MediaDownloadComplete: on_media_download_complete(r); return;
    case MessageType::MediaDownloadError: on_media_download_error(r); return;
    case MessageType::MediaDeliveredNotify: on_media_delivered_notify(r); return;
    case MessageType::VoiceJoinResponse: on_voice_join_response(r); return;
    case MessageType::VoiceStateUpdate: on_voice_state_update(r); return;
    case MessageType::VoiceUserList: on_voice_user_list(r); return;
    case MessageType::VoiceInviteReceived: on_voice_invite_received(r); return;
    case MessageType::VoiceWhisperState: on_voice_whisper_state(r); return;
    case MessageType::VoiceChannelKeyDistribute: on_voice_channel_key_distribute(r); return;
    case MessageType::UserListResponse: on_user_list_response(r); return;
    case MessageType::HeartbeatPong: on_heartbeat_pong(r); return;
    case MessageType::VersionMismatch: on_version_mismatch(r); return;
    case MessageType::ServerNotice: on_server_notice(r); return;
    case MessageType::FriendRequestReceived: on_friend_request_received(r); return;
    case MessageType::FriendListResponse: on_friend_list_response(r); return;
    case MessageType::FriendStatusUpdate: on_friend_status_update(r); return;
    case MessageType::FriendRequestResult: on_friend_request_result(r); return;
    case MessageType::PublicKeyUploadAck: on_public_key_upload_ack(r); return;
    case MessageType::PublicKeyResponse: on_public_key_response(r); return;
    case MessageType::UserBlockList: on_user_block_list(r); return;
    case MessageType::DmConversationCreated: on_dm_conversation_created(r); return;
    case MessageType::DmConversationListResponse: on_dm_conversation_list_res(r); return;
    case MessageType::DmDeliver: on_dm_deliver(r); return;
    case MessageType::DmHistorySync: on_dm_history_sync(r); return;
    case MessageType::DmReadReceiptSync: on_dm_read_receipt_sync(r); return;
    case MessageType::DmCallOffer: on_dm_call_offer(r); return;
    case MessageType::DmCallState: on_dm_call_state(r); return;
    case MessageType::DmReactionBroadcast: on_dm_reaction_broadcast(r); return;
    case MessageType::RoleListResponse: on_role_list_response(r); return;
    case MessageType::RoleAssignResponse: on_role_assign_response(r); return;
    case MessageType::MessageDeleteBroadcast: on_message_delete_broadcast(r); return;
    case MessageType::UserMoveResponse: on_user_move_response(r); return;
    case MessageType::UserMuteBroadcast: on_user_mute_broadcast(r); return;
    case MessageType::ChannelUpdateResponse: on_channel_update_response(r); return;
    case MessageType::MyPermissions: on_my_permissions(r); return;
    case MessageType::MessageEditBroadcast: on_message_edit_broadcast(r); return;
    case MessageType::RoleCreateResponse: on_role_create_response(r); return;
    case MessageType::RoleUpdateResponse: on_role_update_response(r); return;
    case MessageType::RoleDeleteResponse: on_role_delete_response(r); return;
    case MessageType::UserKickResponse: on_user_kick_response(r); return;
    case MessageType::UserBanResponse: on_user_ban_response(r); return;
    case MessageType::UserUnbanResponse: on_user_unban_response(r); return;
    case MessageType::BanListResponse: on_ban_list_response(r); return;
    case MessageType::FileWhitelistGetResponse: on_file_whitelist_get_response(r); return;
    case MessageType::FileWhitelistSetResponse: on_file_whitelist_set_response(r); return;
    case MessageType::AuditLogResponse: on_audit_log_response(r); return;
    case MessageType::IpBanResponse: on_ip_ban_response(r); return;
    case MessageType::IpUnbanResponse: on_ip_unban_response(r); return;
    case MessageType::IpBanListResponse: on_ip_ban_list_response(r); return;
    case MessageType::ChannelPermOverrideSetResponse: on_channel_perm_override_set_response(r); return;
    case MessageType::ChannelPermOverrideListResponse: on_channel_perm_override_list_response(r); return;
    case MessageType::MotdGetResponse: on_motd_get_response(r); return;
    case MessageType::MotdSetResponse: on_motd_set_response(r); return;
    case MessageType::ConnectionLogResponse: on_connection_log_response(r); return;
    case MessageType::ChannelRemoveUserResponse: on_channel_remove_user_response(r); return;
    case MessageType::ChannelPurgeResponse: on_channel_purge_response(r); return;
    case MessageType::UserAccountDisableResponse: on_user_account_disable_response(r); return;
    case MessageType::UserApproveResponse: on_user_approve_response(r); return;
    case MessageType::UserDenyResponse: on_user_deny_response(r); return;
    case MessageType::PendingUsersResponse: on_pending_users_response(r); return;
    case MessageType::VideoStreamStartResponse: on_video_stream_start_response(r); return;
    case MessageType::VideoStreamStarted: on_video_stream_started(r); return;
    case MessageType::VideoStreamStopped: on_video_stream_stopped(r); return;
    case MessageType::VideoWatchResponse: on_video_watch_response(r); return;
    case MessageType::VideoKeyframeRequest: on_video_keyframe_request(r); return;
    case MessageType::VideoQualityReport: on_video_quality_report(r); return;
    case MessageType::ReactionBroadcast: on_reaction_broadcast(r); return;
    case MessageType::CustomEmojiListResponse: on_custom_emoji_list_res(r); return;
    case MessageType::UserAvatarUploadResponse: on_user_avatar_upload_res(r); return;
    case MessageType::UserAvatarBroadcast: on_user_avatar_broadcast(r); return;
    case MessageType::UserAvatarResponse: on_user_avatar_response(r); return;
    case MessageType::UserBioUpdateResponse: on_user_bio_update_res(r); return;
    case MessageType::UserSettingResponse: on_user_setting_response(r); return;
    case MessageType::UserSettingsBulkResponse: on_user_settings_bulk_response(r); return;
    case MessageType::SoundboardUploadResponse: on_soundboard_upload_res(r); return;
    case MessageType::SoundboardListResponse: on_soundboard_list_response(r); return;
    case MessageType::SoundboardPlay: on_soundboard_play(r); return;
    case MessageType::SoundboardDeleteResponse: on_soundboard_delete_res(r); return;
    case MessageType::SoundboardUpdate: on_soundboard_update(r); return;
    case MessageType::LinkPreviewResponse: on_link_preview_response(r); return;
    case MessageType::ServerThemeMessage: on_server_theme(r); return;
    case MessageType::ServerIconUploadResponse: on_server_icon_upload_res(r); return;
    case MessageType::ServerIconBroadcast: on_server_icon_broadcast(r); return;
    case MessageType::ServerBannerUploadResponse: on_server_banner_upload_res(r); return;
    case MessageType::ServerBannerBroadcast: on_server_banner_broadcast(r); return;
    case MessageType::RoleIconUploadResponse: on_role_icon_upload_res(r); return;
    case MessageType::ServerSettingsResponse: on_server_settings_response(r); return;
    case MessageType::ServerSettingUpdateResponse: on_server_setting_response(r); return;
    case MessageType::OwnershipTransferResponse: on_ownership_transfer_response(r); return;
    case MessageType::ThreadCreateResponse: on_thread_create_response(r); return;
    case MessageType::ThreadListResponse: on_thread_list_response(r); return;
    case MessageType::ThreadDeleteBroadcast: on_thread_delete_broadcast(r); return;
    case MessageType::ThreadArchiveBroadcast: on_thread_archive_broadcast(r); return;
    case MessageType::ThreadMessageBroadcast: on_thread_message_broadcast(r); return;
    case MessageType::ThreadMessageHistoryResponse: on_thread_message_history_res(r); return;
    case MessageType::ThreadMessageEditBroadcast: on_thread_message_edit_broadcast(r); return;
    case MessageType::ThreadMessageDeleteBroadcast: on_thread_message_delete_broadcast(r); return;
    case MessageType::ThreadTypingBroadcast: on_thread_typing_broadcast(r); return;
    case MessageType::ScheduledMessageCreated: on_scheduled_msg_created(r); return;
    case MessageType::ScheduledMessageListResponse: on_scheduled_msg_list_res(r); return;
    case MessageType::ScheduledMessageDeleted: on_scheduled_msg_deleted(r); return;
    case MessageType::ScheduledMessageFired: on_scheduled_msg_fired(r); return;
    case MessageType::PollCreateResponse: on_poll_create_response(r); return;
    case MessageType::PollVoteBroadcast: on_poll_vote_broadcast(r); return;
    case MessageType::PollCloseBroadcast: on_poll_close_broadcast(r); return;
    case MessageType::DmThreadCreateResponse: on_dm_thread_create_response(r); return;
    case MessageType::DmThreadListResponse: on_dm_thread_list_response(r); return;
    case MessageType::DmThreadDeleteBroadcast: on_dm_thread_delete_broadcast(r); return;
    case MessageType::DmThreadMessageBroadcast: on_dm_thread_message_broadcast(r); return;
    case MessageType::DmThreadMessageHistoryResponse: on_dm_thread_message_history_res(r); return;
    case MessageType::DmThreadTypingBroadcast: on_dm_thread_typing_broadcast(r); return;
    case MessageType::GifLibraryListResponse: on_gif_library_list_response(r); return;
    case MessageType::GifLibraryUpdatedBroadcast: on_gif_library_updated_broadcast(r); return;
    case MessageType::AutoModRulesResponse: on_automod_rules_response(r); return;
    case MessageType::ReportMessageResponse: on_report_message_response(r); return;
    case MessageType::ReportListResponse: on_report_list_response(r); return;
    case MessageType::ReportCountNotify: on_report_count_notify(r); return;
    case MessageType::WebhookCreateResponse: on_webhook_create_response(r); return;
    case MessageType::WebhookListResponse: on_webhook_list_response(r); return;
    case MessageType::SlashCommandList: on_slash_command_list(r); return;
    case MessageType::EphemeralMessage: on_ephemeral_message(r); return;
    case MessageType::AccountActivityResponse: on_account_activity_response(r); return;
    case MessageType::SessionReplaced: on_session_replaced(r); return;
    case MessageType::EncChannelMembersResponse: on_enc_channel_members_response(r); return;
    case MessageType::MemberGateState: on_member_gate_state(r); return;
    case MessageType::ModNotesResponse: on_mod_notes_response(r); return;
    case MessageType::UserWarningNotify: on_user_warning(r); return;
    case MessageType::StorageStatsResponse: on_storage_stats_response(r); return;
    case MessageType::ServerHealthResponse: on_server_health_response(r); return;
    case MessageType::MessagePeekResponse: on_message_peek_response(r); return;
    case MessageType::AdminMemberListResponse: on_admin_member_list_response(r); return;
    case MessageType::TotpRecoveryCodes: on_totp_recovery_codes(r); return;
    case MessageType::TrustedDevicesResponse: on_trusted_devices_response(r); return;
    case MessageType::UserFlairSetResponse: on_user_flair_set_res(r); return;
    case MessageType::UserFlairList: on_user_flair_list(r); return;
    case MessageType::UserBannerUploadResponse: on_user_banner_upload_res(r); return;
    case MessageType::UserBannerResponse: on_user_banner_response(r); return;

    // Peer-to-peer and rendezvous records are stored or queued for their pumps as they are.
    case MessageType::P2pConfig: {
        // Decoding goes into a local that is moved over on success, so a record that fails to
        // decode leaves the earlier configuration in place.
        P2pConfig m;
        if (!deserialize(r, m)) return;
        p2p_config = std::move(m);
        // Set after the move, so true means that at least one configuration has been decoded and
        // stored.
        p2p_config_received = true;
        return;
    }
    case MessageType::P2pSignal: {
        P2pSignal m;
        // A full queue refuses the newcomer and keeps what is already waiting, so the order of
        // arrival is kept and memory stays bounded if the queue is not emptied.
        if (!deserialize(r, m) || p2p_signals.size() >= kMaxQueuedP2pSignals) return;
        p2p_signals.push_back(std::move(m));
        return;
    }
    case MessageType::P2pTurnCredentials: {
        P2pTurnCredentials m;
        // Same rule as for signals: at the limit the new credentials are dropped, and those
        // already queued stay.
        if (!deserialize(r, m) || turn_credentials.size() >= kMaxQueuedTurnCredentials) return;
        turn_credentials.push_back(std::move(m));
        return;
    }
    case MessageType::RendezvousFrame: {
        RendezvousFrame m;
        // The decode runs first, so the size test matters just for frames that are well formed;
        // either failure drops the frame without a toast or a log line.
        if (!deserialize(r, m) || rendezvous_frames.size() >= kMaxQueuedRendezvousFrames) return;
        rendezvous_frames.push_back(std::move(m));
        return;
    }
    // A type without a case is dropped silently. The count and the log line in handle_received
    // cover just the types that expects_message refuses.
    default:
        return;
    }
}

// Decides by connection state alone whether a type may reach the dispatch. Once logged in, or
// while waiting to reconnect, it accepts every type, even one the dispatch has no case for. In the
// other states it works from a short list, so a new message that must arrive before login has to
// be added here as well as to handle_message.
bool AppState::expects_message(MessageType type) const {
    if (connection_state == conn::kLoggedIn || connection_state == conn::kReconnectWait) return true;
    switch (type) {
    // These three pass in every state, because they do not depend on a login having been sent.
    case MessageType::ServerHello:
    case MessageType::VersionMismatch:
    case MessageType::HeartbeatPong:
        return true;
    // An answer to a login or registration that has been sent.
    case MessageType::AuthLoginResponse:
    case MessageType::AuthRegisterResponse:
    case MessageType::Auth2faRequired:
        // Both parts must hold: a login or registration is on its way, and pending_auth is empty.
        // In kLoginSent with any other pending_auth.kind, the same answer is refused.
        return (connection_state == conn::kLoginSent || connection_state == conn::kRegistrationSent) && pending_auth.kind == PendingAuth::None;
    case MessageType::Auth2faResult:
        // Auth2faRequired is accepted one step earlier, so the state has to have moved on to
        // kSecondFactor before this result counts.
        return connection_state == conn::kSecondFactor;
    default:
        // For example, a ChannelListResponse that comes in while the state is still kLoginSent
        // ends here and changes no channel data.
        return false;
    }
}

// Wraps handle_message with the state check and the marking of what it raised. Calling
// handle_message directly skips both, so toasts would keep their raw text and
// drop_attempt_leftovers would not find them.
void AppState::handle_received(uint32_t type, const uint8_t* data, uint64_t size) {
    // Uses the same mask as the dispatch; checking the full 32-bit value would judge a different
    // type from the one that is run.
    const auto t = static_cast<MessageType>(type & 0xFFFFu);
    if (!expects_message(t)) {
        // A hostile server may send a stream of these: one line now and then says how many.
        ++ignored_messages;
        const int64_t at = now();
        // Zero means nothing has been logged yet, so the first refused message gets its line at
        // once. With that line at 50000 ms, one at 59999 is just counted and one at 60000 is
        // logged again. The number written is the running total, not the count since the last
        // line.
        if (ignored_logged_at == 0 || at - ignored_logged_at >= kIgnoredLogMs) {
            ignored_logged_at = at;
            log::write(log::Level::Warn, "State", "Ignored message 0x%04X in connection state %d (%llu so far)",
                       static_cast<unsigned>(t), connection_state, static_cast<unsigned long long>(ignored_messages));
        }
        return;
    }
    // Toasts are appended at the end, so positions from this count on belong to the handler: with
    // 2 before and 3 after, just index 2 is touched.
    const size_t toasts_before = toasts.size();
    // Remembers whether a question was already open, so that one raised earlier is not marked as
    // coming from this message.
    const bool had_confirm = confirm.has_value();
    // Captures by reference and reads connection_state when it is called, which is after the
    // handler. A login answer that moves the state to kLoggedIn therefore leaves its own toasts
    // unmarked, and they outlive drop_attempt_leftovers.
    const auto mark = [&] {
        const bool before = connection_state != conn::kLoggedIn;
        // A handler may also remove toasts: with 3 before and 1 after, the start is 1 and the loop
        // does nothing.
        for (size_t i = std::min(toasts_before, toasts.size()); i < toasts.size(); ++i) {
            // Handler toasts can carry text sent by the server, so they go through printable_line
            // whatever the state; just the mark on the next line depends on being logged in.
            toasts[i].text = printable_line(toasts[i].text, kOutsideToastChars);
            toasts[i].before_session = before;
        }
        // Needs a question that is open now and was not open before the handler ran. Once logged
        // in, confirmations are left unmarked.
        if (before && confirm && !had_confirm) confirm->before_session = true;
    };
    // A handler may raise a toast and then throw. Marking has to happen on that path too, or the
    // toast would stay with its raw text and without its mark.
    try {
        handle_message(type, data, size);
    } catch (...) {
        mark();
        // Rethrows the same exception, so the caller still learns of the failure; nothing is
        // swallowed here.
        throw;
    }
    mark();
}

// Clears what a connection attempt left on screen, going by the marks set in handle_received.
// Toasts without the mark keep their order.
void AppState::drop_attempt_leftovers() {
    toasts.erase(std::remove_if(toasts.begin(), toasts.end(), [](const Toast& t) { return t.before_session; }), toasts.end());
    // Resetting destroys the stored on_confirm without calling it, so dropping the question counts
    // as not confirming.
    if (confirm && confirm->before_session) confirm.reset();
}

// ---------------------------------------------------------------------------
// Toasts and confirmations

void AppState::toast_result(bool ok, const std::string& ok_text, const std::string& err_text,
                            const std::string& detail) {
    // The detail is used on failure alone: "Ban failed" with the detail "not allowed" becomes "Ban
    // failed: not allowed", while a success shows ok_text as it is.
    std::string text = ok ? ok_text : (detail.empty() ? err_text : err_text + ": " + detail);
    // Lets a caller stay silent for one outcome, for instance by passing an empty ok_text when
    // success needs no toast.
    if (text.empty()) return;
    const int64_t t = now();
    // Compares with the newest toast alone. The same text comes through again at once if a
    // different toast was added in between.
    if (!toasts.empty() && toasts.back().text == text && t - toasts.back().created_at < kToastRepeatMs) return;
    toasts.push_back(Toast{std::move(text), t, ok ? kSuccessColor : kErrorColor});
}

// There is one slot for a question. Asking again replaces the open one, and the callback of the
// replaced question is destroyed without being run.
void AppState::ask_confirm(std::string title, std::string message, std::string confirm_label,
                           std::function<void()> on_confirm, std::string typed_word) {
    // The braces follow the field order of ConfirmRequest, where the typed word stands before the
    // callback, the reverse of the parameters above.
    confirm = ConfirmRequest{std::move(title), std::move(message), std::move(confirm_label), std::move(typed_word),
                             std::move(on_confirm)};
}

// Builds the question and stores the action; nothing is disconnected until the callback runs. A
// voice_channel_id of 0 means no call, which picks the shorter text. The text is chosen when
// asking, so it does not change if a call starts while the question is open.
void AppState::ask_disconnect(std::function<void()> after) {
    std::string message = voice_channel_id != 0
                              ? "You are in a voice call; it ends too. You go back to the login screen."
                              : "You go back to the login screen.";
    ask_confirm("Disconnect from the server?", std::move(message), "Disconnect",
                [this, after = std::move(after)] {
                    // This is just a request flag, and the connection is not closed here. It is
                    // set before after() runs, so that callback already sees it.
                    disconnect_requested = true;
                    // The callback is optional: calling an empty std::function would throw
                    // std::bad_function_call.
                    if (after) after();
                });
}

// ---------------------------------------------------------------------------
// Navigation and recent emoji

namespace {

// Empties the single request slot and returns it for the caller to fill in. Without the reset, a
// channel request made after a thread request would still carry the old thread_id. A request that
// has not been taken up yet is overwritten, so the latest navigation wins.
AppState::NavigationRequest& fresh_request(std::optional<AppState::NavigationRequest>& slot, uint32_t kind) {
    // Dereferencing an empty optional is undefined, so a value must exist before it is assigned to
    // below.
    if (!slot) slot.emplace();
    *slot = AppState::NavigationRequest{};
    // Must come after the reset, which would otherwise put the kind back to its default.
    slot->kind = kind;
    return *slot;
}

}  // namespace

// Records the target without checking that the channel exists; whoever takes the request has to
// handle an unknown id.
void AppState::navigate_channel(uint32_t channel_id, uint64_t message_id) {
    auto& req = fresh_request(nav_request, nav_kind::kChannel);
    req.channel_id = channel_id;
    req.message_id = message_id;
}

namespace {

// A host as links and the server list write it: letter case aside, and without the brackets of
// an IPv6 address.
std::string_view bare_host(std::string_view host) {
    // The size test comes first because front() and back() are undefined on an empty view. "[::1]"
    // has 5 characters, so substr(1, 3) gives "::1". The result points into the caller's text and
    // must not outlive it.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
    return host;
}

bool same_host(std::string_view a, std::string_view b) {
    a = bare_host(a);
    b = bare_host(b);
    // Equal lengths also let the loop use one index for both views without running past the end of
    // b.
    if (a.size() != b.size()) return false;
    // The casts in the loop matter: std::tolower is undefined for negative values, which a plain
    // char can hold for bytes above 127.
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

// Checks the server first and the ids second, so a link to another server gets its own message
// even if its ids are bad too. A link that passes is stored in post_link, not in nav_request. Port
// 0 is refused even when server_port is 0 as well.
void AppState::follow_message_link(const std::string& host, uint16_t port, uint32_t channel_id, uint64_t message_id) {
    // A channel id of another server would open whatever channel here has that number.
    if (port == 0 || port != server_port || !same_host(host, server_host)) {
        toast_error(kLinkNamesOtherServer);
        return;
    }
    // Zero counts as "no id" for both numbers. The channel must also be in the current list, and
    // that look-up may rebuild the channel index.
    if (channel_id == 0 || message_id == 0 || !find_channel(channel_id)) {
        toast_error(kLinkNamesNoChannel);
        return;
    }
    // Overwrites a link that is still waiting, so the last one followed counts.
    post_link = PostLinkRequest{channel_id, message_id};
}

// Carries the channel along with the thread, so the receiver need not look up where the thread
// belongs.
void AppState::navigate_thread(uint64_t thread_id, uint32_t channel_id, uint64_t message_id) {
    auto& req = fresh_request(nav_request, nav_kind::kThread);
    req.thread_id = thread_id;
    req.channel_id = channel_id;
    req.message_id = message_id;
}

// Sets the conversation and the message; channel_id and thread_id keep the defaults given by
// fresh_request.
void AppState::navigate_dm(uint64_t conversation_id, uint64_t message_id) {
    auto& req = fresh_request(nav_request, nav_kind::kDm);
    req.conversation_id = conversation_id;
    req.message_id = message_id;
}

// The kind alone describes this target, so the returned reference is not needed.
void AppState::navigate_friends() { fresh_request(nav_request, nav_kind::kFriends); }

void AppState::navigate_admin() { fresh_request(nav_request, nav_kind::kAdmin); }

// Keeps the list in order of last use without duplicates: using c in a, b, c gives c, a, b. A new
// emoji added to 12 makes 13, and the loop then drops the one at the back, which was used longest
// ago.
void AppState::note_emoji_used(const std::string& emoji) {
    auto it = std::find(recent_emoji.begin(), recent_emoji.end(), emoji);
    if (it != recent_emoji.end()) recent_emoji.erase(it);
    recent_emoji.push_front(emoji);
    while (recent_emoji.size() > kRecentEmojiMax) recent_emoji.pop_back();
}

// ---------------------------------------------------------------------------
// Look-ups

ChannelDescriptor* AppState::find_channel(uint32_t channel_id) const {
    // Rebuilds when the list has been marked as changed. The index stores positions, so adding,
    // removing or reordering channels calls for setting this flag. The rebuild writes members
    // inside a const method, so calls from several threads need a lock of their own.
    if (channel_index_dirty) {
        channel_index.clear();
        channel_names.clear();
        channel_index.reserve(channels.size());
        channel_names.reserve(channels.size());
        for (size_t i = 0; i < channels.size(); ++i) {
            // emplace keeps the first entry for a repeated id: with the ids 7, 9, 7, a look-up of
            // 7 gives position 0.
            channel_index.emplace(channels[i].channel_id, i);
            channel_names.insert(channels[i].name);
        }
        // Cleared last, so if building the index throws, the next call starts again and does not
        // trust half an index.
        channel_index_dirty = false;
    }
    auto it = channel_index.find(channel_id);
    // The cast lets callers edit the channel in place. The pointer leads into channels, so do not
    // keep it across a change to that list. A rename through it does not reach channel_names until
    // the next rebuild.
    return it == channel_index.end() ? nullptr : const_cast<ChannelDescriptor*>(&channels[it->second]);
}

bool AppState::has_channel_name(const std::string& name) const {
    // Called for its rebuild alone: the result for id 0 is ignored, and channel_names is filled as
    // a side effect.
    if (channel_index_dirty) find_channel(0);
    return channel_names.count(name) != 0;
}

// Searches the online list alone, so nullptr means "not online" and not "no such user"; an offline
// friend is found through find_friend.
UserInfo* AppState::find_online_user(uint32_t user_id) const {
    // The same scheme as in find_channel: whoever changes online_users sets this flag, and one
    // pass refills both the positions and the names.
    if (user_index_dirty) {
        user_index.clear();
        usernames.clear();
        user_index.reserve(online_users.size());
        usernames.reserve(online_users.size());
        for (size_t i = 0; i < online_users.size(); ++i) {
            user_index.emplace(online_users[i].user_id, i);
            usernames.insert(online_users[i].username);
        }
        user_index_dirty = false;
    }
    auto it = user_index.find(user_id);
    // Points into online_users and becomes invalid when that list changes, so look the user up
    // again instead of storing the pointer.
    return it == user_index.end() ? nullptr : const_cast<UserInfo*>(&online_users[it->second]);
}

bool AppState::has_username(const std::string& name) const {
    // As in has_channel_name, the look-up is made just to refill usernames.
    if (user_index_dirty) find_online_user(0);
    return usernames.count(name) != 0;
}

// Finds an entry in whatever friend_state it has, so a result that is not null does not yet mean
// friendship; is_friend makes that test.
FriendInfo* AppState::find_friend(uint32_t user_id) const {
    // No set of names is kept here, so this rebuild fills positions alone. Changes to friends have
    // to set the flag, as with the other two lists.
    if (friend_index_dirty) {
        friend_index.clear();
        friend_index.reserve(friends.size());
        for (size_t i = 0; i < friends.size(); ++i) friend_index.emplace(friends[i].user_id, i);
        friend_index_dirty = false;
    }
    auto it = friend_index.find(user_id);
    return it == friend_index.end() ? nullptr : const_cast<FriendInfo*>(&friends[it->second]);
}

bool AppState::is_friend(uint32_t user_id) const {
    const FriendInfo* f = find_friend(user_id);
    // The null test comes first, so a user without an entry gives false and is not dereferenced.
    return f && f->friend_state == friendship::kFriends;
}

WorkPool& AppState::background() {
    // Created on first use, so a run without background work does not build a pool. Later calls
    // return the same one.
    if (!work_pool) work_pool = std::make_unique<WorkPool>(2, 64);
    return *work_pool;
}

int AppState::total_unread_notifications() const {
    // Counted afresh on each call, so there is no counter to keep in step when a notification is
    // read or removed; the cost grows with the list.
    return int(std::count_if(notifications.begin(), notifications.end(), [](const Notification& n) { return !n.read; }));
}

// Returns the name of another user whose name has the same skeleton, or an empty string if there
// is none, the setting is off or the name is empty. Identical names under two ids match as well,
// since the ids are what is compared.
std::string AppState::lookalike_of(uint32_t user_id, const std::string& name) const {
    if (!lookalike_names || name.empty()) return {};
    const int64_t t = now();
    // Comparing sizes is a cheap sign of change. One user leaving as another joins keeps the size
    // equal, so that swap shows up through age alone, once more than 5000 ms have passed.
    if (online_users.size() != lookalike_online_count || friends.size() != lookalike_friend_count ||
        t - lookalike_built_at > kLookalikeRebuildMs) {
        lookalike_index.clear();
        // The order of filling decides which name is returned when several match: online users
        // come first, then friends, then the own account.
        for (const UserInfo& u : online_users)
            lookalike_index[name_skeleton(u.username)].push_back({u.user_id, u.username});
        for (const FriendInfo& f : friends)
            lookalike_index[name_skeleton(f.username)].push_back({f.user_id, f.username});
        // An own_user_id of 0 means there is no account to add yet; adding it would put an entry
        // with id 0 in the index.
        if (own_user_id != 0) lookalike_index[name_skeleton(own_username)].push_back({own_user_id, own_username});
        // Stored after the rebuild, so the next call compares against the sizes this index was
        // built from.
        lookalike_online_count = online_users.size();
        lookalike_friend_count = friends.size();
        lookalike_built_at = t;
    }
    // Uses find and not operator[], which would add an empty entry for each name that is looked
    // up.
    auto it = lookalike_index.find(name_skeleton(name));
    if (it == lookalike_index.end()) return {};
    // A friend who is online is listed twice under one id, and both entries are skipped for that
    // user. With the ids 5, 5, 9 under one skeleton, asking for 5 returns the name of 9.
    for (const LookalikeEntry& e : it->second)
        if (e.user_id != user_id) return e.name;
    return {};
}

}  // namespace quarn::client
