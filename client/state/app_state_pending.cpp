// Handlers whose model changes come with the session handlers: each decodes its record so that
// malformed input is refused here already, and changes nothing yet.
#include "client/state/app_state.h"

namespace quarn::client {

// ---------------------------------------------------------------------------
// Profile

void AppState::on_user_avatar_upload_res(BinaryReader& r) {
    UserAvatarUploadResponse m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_user_avatar_broadcast(BinaryReader& r) {
    UserAvatarBroadcast m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_user_avatar_response(BinaryReader& r) {
    UserAvatarResponse m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_user_bio_update_res(BinaryReader& r) {
    UserBioUpdateResponse m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_user_setting_response(BinaryReader& r) {
    UserSettingResponse m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_user_settings_bulk_response(BinaryReader& r) {
    UserSettingsBulkResponse m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_user_flair_set_res(BinaryReader& r) {
    UserFlairSetResponse m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_user_flair_list(BinaryReader& r) {
    UserFlairList m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_user_banner_upload_res(BinaryReader& r) {
    UserAvatarUploadResponse m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_user_banner_response(BinaryReader& r) {
    UserAvatarResponse m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

// ---------------------------------------------------------------------------
// Authentication and session

void AppState::on_auth_login_response(BinaryReader& r) {
    AuthLoginResponse m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_auth_register_response(BinaryReader& r) {
    AuthRegisterResponse m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_auth_2fa_required(BinaryReader& r) {
    Auth2faRequired m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_auth_2fa_result(BinaryReader& r) {
    Auth2faResult m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_server_hello(BinaryReader& r) {
    ServerHello m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_heartbeat_pong(BinaryReader& r) {
    HeartbeatPong m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_version_mismatch(BinaryReader& r) {
    VersionMismatch m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_session_replaced(BinaryReader& r) {
    SessionReplaced m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_enc_channel_members_response(BinaryReader& r) {
    EncChannelMembersResponse m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

// ---------------------------------------------------------------------------
// Two-factor, password and account security

void AppState::on_totp_setup_response(BinaryReader& r) {
    TotpSetupResponse m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_totp_confirm_response(BinaryReader& r) {
    TotpConfirmResponse m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_totp_disable_response(BinaryReader& r) {
    TotpDisableResponse m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_totp_admin_reset_response(BinaryReader& r) {
    TotpAdminResetResponse m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_password_change_response(BinaryReader& r) {
    PasswordChangeResponse m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_account_activity_response(BinaryReader& r) {
    AccountActivityResponse m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_totp_recovery_codes(BinaryReader& r) {
    TotpRecoveryCodes m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_trusted_devices_response(BinaryReader& r) {
    TrustedDevicesResponse m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

// ---------------------------------------------------------------------------
// Moderation tools

void AppState::on_server_notice(BinaryReader& r) {
    ServerNotice m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_automod_rules_response(BinaryReader& r) {
    AutoModRulesResponse m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_slash_command_list(BinaryReader& r) {
    SlashCommandList m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_ephemeral_message(BinaryReader& r) {
    EphemeralMessage m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_member_gate_state(BinaryReader& r) {
    MemberGateState m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_mod_notes_response(BinaryReader& r) {
    ModNotesResponse m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_user_warning(BinaryReader& r) {
    UserWarningNotify m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

// ---------------------------------------------------------------------------
// Server administration

void AppState::on_role_list_response(BinaryReader& r) {
    RoleListResponse m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_role_assign_response(BinaryReader& r) {
    RoleAssignResponse m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_user_move_response(BinaryReader& r) {
    UserMoveResponse m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_user_mute_broadcast(BinaryReader& r) {
    UserMuteBroadcast m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_my_permissions(BinaryReader& r) {
    MyPermissions m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_role_create_response(BinaryReader& r) {
    RoleCreateResponse m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_role_update_response(BinaryReader& r) {
    RoleUpdateResponse m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_role_delete_response(BinaryReader& r) {
    RoleDeleteResponse m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_user_kick_response(BinaryReader& r) {
    UserKickResponse m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_user_ban_response(BinaryReader& r) {
    UserBanResponse m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_user_unban_response(BinaryReader& r) {
    UserUnbanResponse m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_ban_list_response(BinaryReader& r) {
    BanListResponse m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_audit_log_response(BinaryReader& r) {
    AuditLogResponse m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_ip_ban_response(BinaryReader& r) {
    IpBanResponse m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_ip_unban_response(BinaryReader& r) {
    IpUnbanResponse m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_ip_ban_list_response(BinaryReader& r) {
    IpBanListResponse m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_channel_perm_override_set_response(BinaryReader& r) {
    ChannelPermOverrideSetResponse m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_channel_perm_override_list_response(BinaryReader& r) {
    ChannelPermOverrideListResponse m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_motd_get_response(BinaryReader& r) {
    MotdGetResponse m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_motd_set_response(BinaryReader& r) {
    MotdSetResponse m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_connection_log_response(BinaryReader& r) {
    ConnectionLogResponse m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_user_account_disable_response(BinaryReader& r) {
    UserAccountDisableResponse m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_user_approve_response(BinaryReader& r) {
    UserApproveResponse m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_user_deny_response(BinaryReader& r) {
    UserDenyResponse m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_pending_users_response(BinaryReader& r) {
    PendingUsersResponse m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_admin_member_list_response(BinaryReader& r) {
    AdminMemberListResponse m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

// ---------------------------------------------------------------------------
// Reports, webhooks, server settings, theme, storage and health

void AppState::on_server_theme(BinaryReader& r) {
    ServerThemeMessage m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_server_settings_response(BinaryReader& r) {
    ServerSettingsResponse m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_server_setting_response(BinaryReader& r) {
    ServerSettingUpdateResponse m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_ownership_transfer_response(BinaryReader& r) {
    OwnershipTransferResponse m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_report_message_response(BinaryReader& r) {
    ReportMessageResponse m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_report_list_response(BinaryReader& r) {
    ReportListResponse m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_report_count_notify(BinaryReader& r) {
    ReportCountNotify m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_webhook_create_response(BinaryReader& r) {
    WebhookCreateResponse m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_webhook_list_response(BinaryReader& r) {
    WebhookListResponse m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_storage_stats_response(BinaryReader& r) {
    StorageStatsResponse m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_server_health_response(BinaryReader& r) {
    ServerHealthResponse m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

// ---------------------------------------------------------------------------
// Media, uploads, file whitelist and link previews

void AppState::on_media_upload_ack(BinaryReader& r) {
    MediaUploadAck m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_media_upload_result(BinaryReader& r) {
    MediaUploadResult m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_media_download_start(BinaryReader& r) {
    MediaDownloadStart m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_media_download_chunk(BinaryReader& r) {
    MediaDownloadChunk m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_media_download_complete(BinaryReader& r) {
    MediaDownloadComplete m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_media_download_error(BinaryReader& r) {
    MediaDownloadError m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_media_delivered_notify(BinaryReader& r) {
    MediaDeliveredNotify m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_file_whitelist_get_response(BinaryReader& r) {
    FileWhitelistGetResponse m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_file_whitelist_set_response(BinaryReader& r) {
    FileWhitelistSetResponse m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_link_preview_response(BinaryReader& r) {
    LinkPreviewResponse m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

// ---------------------------------------------------------------------------
// Custom emoji, GIF library, icons and banners

void AppState::on_custom_emoji_list_res(BinaryReader& r) {
    CustomEmojiListResponse m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_server_icon_upload_res(BinaryReader& r) {
    ServerIconUploadResponse m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_server_icon_broadcast(BinaryReader& r) {
    ServerIconBroadcast m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_server_banner_upload_res(BinaryReader& r) {
    ServerBannerUploadResponse m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_server_banner_broadcast(BinaryReader& r) {
    ServerBannerBroadcast m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_role_icon_upload_res(BinaryReader& r) {
    RoleIconUploadResponse m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_gif_library_list_response(BinaryReader& r) {
    GifLibraryListResponse m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_gif_library_updated_broadcast(BinaryReader& r) {
    GifLibraryUpdatedBroadcast m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

// ---------------------------------------------------------------------------
// Voice, calls and soundboard

void AppState::on_voice_join_response(BinaryReader& r) {
    VoiceJoinResponse m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_voice_state_update(BinaryReader& r) {
    VoiceStateUpdate m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_voice_user_list(BinaryReader& r) {
    VoiceUserList m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_voice_invite_received(BinaryReader& r) {
    VoiceInviteReceived m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_voice_whisper_state(BinaryReader& r) {
    VoiceWhisperState m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_voice_channel_key_distribute(BinaryReader& r) {
    VoiceChannelKeyDistribute m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_dm_call_offer(BinaryReader& r) {
    DmCallOffer m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_dm_call_state(BinaryReader& r) {
    DmCallState m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_soundboard_upload_res(BinaryReader& r) {
    SoundboardUploadResponse m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_soundboard_list_response(BinaryReader& r) {
    SoundboardListResponse m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_soundboard_play(BinaryReader& r) {
    SoundboardPlay m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_soundboard_delete_res(BinaryReader& r) {
    SoundboardDeleteResponse m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_soundboard_update(BinaryReader& r) {
    SoundboardUpdate m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

// ---------------------------------------------------------------------------
// Video streams

void AppState::on_video_stream_start_response(BinaryReader& r) {
    VideoStreamStartResponse m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_video_stream_started(BinaryReader& r) {
    VideoStreamStarted m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_video_stream_stopped(BinaryReader& r) {
    VideoStreamStopped m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_video_watch_response(BinaryReader& r) {
    VideoWatchResponse m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_video_keyframe_request(BinaryReader& r) {
    VideoKeyframeRequest m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}

void AppState::on_video_quality_report(BinaryReader& r) {
    VideoQualityReport m;
    if (!deserialize(r, m)) return;
    // handled with the session handlers
}
}  // namespace quarn::client
