/*
 * Turns an AppState into one string, so that a test can take it before and after a message and
 * compare the two to show that nothing moved. Most containers go in by size and scalars by value,
 * while channel messages also contribute a few details of their own. Equal strings therefore mean
 * equal counts and scalars, not equal contents, and a test that cares about a key or a text
 * compares it directly. The string has no meaning beyond that comparison, so fields may be added
 * or reordered freely as long as both sides come from the same build.
 */
#include "state_test_util.h"

#include <sstream>

namespace statetest {

std::string fingerprint(const quarn::client::AppState& s) {
    std::ostringstream o;
    // The comma after each number keeps neighbours apart: sizes 1 and 23 give "1,23," and sizes 12
    // and 3 give "12,3,", which would both read "123" without it.
    auto n = [&](const auto& c) { o << c.size() << ','; };
    // The unary plus promotes small integers to int, so a uint8_t of 7 is written as the digit 7
    // and not as a control character. Strings have no unary plus, which is why they are streamed
    // separately with a bar after them.
    auto v = [&](const auto& x) { o << +x << ','; };
    v(s.connection_state); v(s.totp_setup_ready); v(s.totp_enabled); v(s.recovery_codes_remaining);
    v(s.trusted_devices_loaded); v(s.password_changed); v(s.own_user_id); v(s.login_info_value);
    v(s.server_password_required); v(s.own_status); v(s.account_activity_loaded); v(s.session_replaced);
    v(s.session_replaced_at); v(s.channels_stale); v(s.title_stale); v(s.user_settings_requested);
    o << s.auth_error << '|' << s.server_salt << '|' << s.server_name << '|' << s.own_username << '|'
      << s.totp_setup_secret << '|' << s.password_change_error << '|' << s.session_replaced_text << '|';
    n(s.totp_recovery_codes); n(s.trusted_devices); n(s.user_settings);
    n(s.channels); v(s.current_channel_id); n(s.channel_messages); n(s.message_derived); v(s.unseen_below);
    // The size of channel_messages counts channels, not messages. This sums the messages over
    // them: two channels holding 3 and 4 add 2 through n() and 7 here.
    size_t stored = 0;
    for (const auto& [id, d] : s.channel_messages) {
        stored += d.size();
        // Message id, text length, number of reactions and the two flags make an edit, a pin or a
        // new reaction visible. A text swapped for another of the same length shows up only
        // through the edited flag.
        for (const auto& m : d) o << m.message_id << ':' << m.content.size() << ':' << m.reactions.size() << ':'
                                  << m.pinned << m.edited << ';';
    }
    v(stored);
    n(s.threads); n(s.thread_messages); n(s.thread_derived); n(s.polls); n(s.poll_ids_by_message);
    v(s.open_thread_id); n(s.thread_unread); n(s.thread_mentions); n(s.thread_history_in_flight);
    n(s.thread_history_complete); n(s.thread_oldest_loaded_at); n(s.pinned_messages); v(s.pins_updated);
    n(s.scheduled_messages); v(s.scheduled_list_stale); n(s.channel_typing); n(s.dm_typing); n(s.thread_typing);
    v(s.scroll_to_bottom); v(s.dm_scroll_to_bottom); n(s.history_loaded); n(s.oldest_loaded_at); n(s.history_complete);
    n(s.history_requested); n(s.user_ids_by_name); n(s.post_peeks); n(s.post_peek_queue);
    n(s.channel_unread); n(s.channel_mentions); n(s.read_markers); n(s.read_marks_to_send); n(s.backlog_pending);
    // For an optional, only its presence is recorded, not what it holds.
    n(s.notifications); v(s.next_notification_id); v(s.desktop_notify.has_value()); n(s.search_results);
    v(s.search_results_ready); n(s.blocked_user_ids); n(s.online_users); n(s.friends); v(s.friends_stale);
    n(s.friend_requests); n(s.muted_users); n(s.avatar_textures); n(s.avatar_requested);
    n(s.avatar_request_queue); n(s.flairs); n(s.flair_request_queue); n(s.banners); n(s.banner_versions);
    n(s.pending_banner_images); n(s.pending_avatar_images); v(s.banner_prune_due); v(s.avatar_upload_pending);
    n(s.dm_threads); v(s.open_dm_thread_id); n(s.dm_thread_messages); n(s.dm_thread_inbox); n(s.dm_thread_counts);
    n(s.dm_conversations); v(s.dm_list_stale); v(s.dm_list_to_store); v(s.open_created_dm); n(s.dm_key_queue);
    n(s.dm_keys_established); n(s.dm_messages); n(s.dm_inbox); n(s.dm_read_positions); n(s.dm_unread);
    n(s.enc_channel_members); v(s.public_key_uploaded); n(s.dm_conversation_keys); n(s.channel_keys);
    n(s.channel_key_queue); n(s.pending_channel_key); n(s.pending_dm_key); n(s.user_public_keys);
    v(s.my_permissions); v(s.server_muted); v(s.timeout_until); n(s.roles); n(s.user_roles); v(s.is_owner);
    n(s.server_settings); n(s.pending_users); n(s.bans); n(s.warnings); n(s.admin_members); n(s.automod_rules);
    n(s.reports); v(s.open_report_count); n(s.webhooks); n(s.slash_commands); n(s.ephemeral_notes);
    n(s.audit_log); o << s.motd << '|'; n(s.connection_log); n(s.ip_bans); n(s.channel_perm_overrides);
    v(s.server_theme_pending); v(s.voice_channel_id); n(s.voice_keys); n(s.voice_users); n(s.voice_invites);
    // Calls are represented by their id alone, so a change inside a call with the same id leaves
    // the string as it was.
    n(s.whisper_states); v(s.dm_call.call_id); v(s.incoming_dm_call.call_id); n(s.video_streams);
    v(s.video_streaming); v(s.watch_open_user_id); v(s.keyframe_requested); n(s.quality_samples);
    n(s.soundboard); n(s.soundboard_play_queue); n(s.gif_library); n(s.pending_uploads); n(s.delivered_media);
    n(s.file_whitelist); v(s.max_upload_size); n(s.custom_emoji); v(s.custom_emoji_stale); n(s.link_previews);
    n(s.server_icon_bytes); n(s.server_banner_bytes); n(s.role_icons); v(s.p2p_config_received);
    n(s.p2p_signals); n(s.turn_credentials); n(s.rendezvous_frames); n(s.toasts); v(s.nav_request.has_value());
    n(s.live_effects);
    return o.str();
}

}  // namespace statetest
