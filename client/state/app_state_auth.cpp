// Greeting, login, registration, the second factor at login and the session-level notices.
#include <cstdio>

#include "client/state/app_state.h"
#include "client/state/connection_codes.h"
#include "client/state/presence_codes.h"
#include "core/log.h"

namespace quarn::client {

namespace {

// Turns the server's handshake and login answers into session state on AppState. A login answer
// and a second-factor answer both end in enter_session(), which takes over the identity and then
// runs reset_for_login(). Refusals leave a text in auth_error, and most also set connection_state
// back to kLoggedOut. To start another login, a handler fills pending_auth and sets kLoginSent,
// using last_sent_auth as the record of what was tried before. A message that does not deserialize
// changes no state.
constexpr std::array<float, 3> kNoticeColor{1.0f, 0.6f, 0.2f};

// A new login starts from clean per-login state; lists that the server resends (channels,
// users, friends, roles, conversations) stay until the session itself ends.
void reset_for_login(AppState& s, bool resumed) {
    // The next channel list puts the encrypted channels back into this set, so the reset has to
    // run before that list is handled.
    s.history_loaded.clear();
    s.forget_history_waits();
    s.channel_messages.clear();
    s.user_ids_by_name.clear();
    s.flairs.clear();
    s.flair_requested.clear();
    s.p2p_config = P2pConfig{};
    s.turn_credentials.clear();
    s.p2p_signals.clear();
    s.rendezvous_frames.clear();
    s.p2p_status.clear();
    s.banner_versions.clear();
    s.banner_prune_due = true;
    s.post_peeks.clear();
    s.video_streams.clear();
    s.watched_streams.clear();
    s.dm_conversation_keys.clear();
    s.user_public_keys.clear();
    s.dm_read_positions.clear();
    s.user_settings.clear();
    s.user_settings_requested = false;
    s.voice_users.clear();
    s.whisper_targets.clear();
    s.whisper_states.clear();
    s.voice_session_token = SessionToken{};
    s.voice_udp_port = 0;
    s.voice_channel_id = 0;
    s.dm_call = AppState::DmCallSession{};
    s.incoming_dm_call = AppState::DmCallSession{};
    // An off-the-record chat the lost link ended stays on screen with its lines until the user
    // closes it, as any ended one does; only a new session starts without them.
    if (!resumed) s.otr_chats.clear();
    // After a new login the map is already empty and the loop does nothing. On a resumed one it
    // ends the chats still open; chats that had ended before keep their own status text.
    for (auto& [conversation, chat] : s.otr_chats)
        if (chat.state != otr::kEnded) {
            chat.state = otr::kEnded;
            chat.status = "The direct connection was lost";
        }
    s.title_stale = true;
    // The old channel list stays in place meanwhile. on_channel_list_response() turns both flags
    // around when the fresh list arrives.
    s.channels_stale = true;
    s.channel_list_received = false;
    s.media_cache.set_texture_manager(&s.texture_manager);
}

// The fields AuthLoginResponse and Auth2faResult share.
template <class Answer>
void enter_session(AppState& s, const Answer& m) {
    // Must be worked out before own_user_id is overwritten below. Id 0 means nobody was logged in:
    // 0 then 7 is a new session, 7 then 7 is a resumed one, 7 then 9 is a new one for another
    // user.
    const bool resumed = s.own_user_id != 0 && s.own_user_id == m.user_id;
    s.connection_state = conn::kLoggedIn;
    s.own_user_id = m.user_id;
    s.session_token = m.session_token;
    s.own_username = m.username;
    s.own_mention = "@" + m.username;
    s.server_name = m.server_name;
    s.server_fingerprint = m.server_fingerprint;
    s.login_info_value = m.info_value;
    s.auth_error.clear();
    // A resumed session keeps the status and custom text the user had; a new one starts online
    // with no text.
    if (!resumed) {
        s.own_status = pres::kOnline;
        s.own_custom_status.clear();
    }
    // Exactly one of these two flags is set: after a resume the client's own status is to be sent
    // again, after a new login the status is to come from the list.
    s.own_status_resend = resumed;
    s.own_status_from_list = !resumed;
    reset_for_login(s, resumed);
}

void add_notice(AppState& s, std::string text) {
    s.toasts.push_back(Toast{std::move(text), s.now(), kNoticeColor});
}

}  // namespace

void AppState::on_server_hello(BinaryReader& r) {
    ServerHello m;
    if (!deserialize(r, m)) return;
    server_salt = std::move(m.server_identity);
}

// Success enters the session at once. A refusal logs out and shows the server's error, and may in
// addition offer a second attempt that carries the password hash.
void AppState::on_auth_login_response(BinaryReader& r) {
    AuthLoginResponse m;
    if (!deserialize(r, m)) return;
    if (m.success) {
        enter_session(*this, m);
        std::printf("[State] Logged in as %s (id=%u) on '%s'\n", log::printable(own_username).c_str(), own_user_id,
                    log::printable(server_name).c_str());
        return;
    }

    // True only if the refused attempt was a login that did not already carry the flag. A retry
    // sent with the hash and refused again therefore ends with the error instead of asking the
    // user once more.
    const bool hash_asked =
        m.send_password_hash && !last_sent_auth.send_password_hash && last_sent_auth.kind == PendingAuth::Login;
    connection_state = conn::kLoggedOut;
    auth_error = m.error;
    if (!hash_asked) return;

    // The hash logs in as the user wherever the password is reused and opens the local key
    // files, so it goes only to a server whose key we have pinned, and only when the user agrees.
    if (!connection_tls_pinned) {
        toast_error("The server asked for your password hash. It was not sent: the connection is not "
                    "encrypted with a server key you have pinned.");
        return;
    }
    // Copied now, because last_sent_auth may describe another attempt by the time the user
    // answers. The callback also holds this, so it must not run after the AppState is gone.
    PendingAuth retry;
    retry.kind = PendingAuth::Login;
    retry.username = last_sent_auth.username;
    retry.password_hash = last_sent_auth.password_hash;
    retry.server_password = last_sent_auth.server_password;
    retry.send_password_hash = true;
    ask_confirm("Send your password hash?",
                "This server asks for your password hash to finish the login. The hash works like your "
                "password: it logs in as you on every server where you use this password, and it opens "
                "your local key files. Send it only if you trust this server.",
                "Send", [this, retry = std::move(retry)] {
                    // A login typed or sent meanwhile wins over this old one.
                    if (connection_state != conn::kLoggedOut || pending_auth.kind != PendingAuth::None) return;
                    // Checked a second time because the question can stay open while the
                    // connection is replaced by one without a pinned key.
                    if (!connection_tls_pinned) {
                        toast_error("Not sent: the connection to the server has changed. Log in again.");
                        return;
                    }
                    pending_auth = retry;
                    connection_state = conn::kLoginSent;
                    auth_error.clear();
                });
}

void AppState::on_auth_register_response(BinaryReader& r) {
    AuthRegisterResponse m;
    if (!deserialize(r, m)) return;
    // Taken over for a refusal as well as for a success, so it has to stay above the success
    // check.
    server_password_required = m.server_password_required;
    if (!m.success) {
        auth_error = m.error;
        connection_state = conn::kLoggedOut;
        return;
    }
    // The last attempt sent was not a registration, so its name and password may not belong to the
    // new account. The user logs in by hand instead.
    if (last_sent_auth.kind != PendingAuth::Register) {
        auth_error = "Account created. Log in.";
        connection_state = conn::kLoggedOut;
        return;
    }
    // Log the new account in at once with the name and password just typed.
    auth_error.clear();
    pending_auth.username = last_sent_auth.username;
    pending_auth.password_hash = last_sent_auth.password_hash;
    pending_auth.send_password_hash = last_sent_auth.send_password_hash;
    pending_auth.kind = PendingAuth::Login;
    // pending_auth is filled field by field here, so a server password left from an earlier
    // attempt would otherwise go out with this login.
    pending_auth.server_password.clear();
    connection_state = conn::kLoginSent;
}

void AppState::on_auth_2fa_required(BinaryReader& r) {
    Auth2faRequired m;
    if (!deserialize(r, m)) return;
    // The code prompt belongs to a login under way: a server asking again mid-session would drop
    // the signed-in user to it.
    if (connection_state == conn::kLoggedIn || connection_state == conn::kReconnectWait) {
        log::write(log::Level::Warn, "State", "Ignored a second-factor request in a running session");
        return;
    }
    two_factor_challenge = m;
    connection_state = conn::kSecondFactor;
    auth_error.clear();
    std::printf("[State] 2FA required \xE2\x80\x94 waiting for TOTP code\n");
}

// A wrong code leaves connection_state alone, so the user can try another one; only a nonzero
// restart_login sends the user back to the login. Success takes the same path as a plain login and
// then handles the device token and recovery codes.
void AppState::on_auth_2fa_result(BinaryReader& r) {
    Auth2faResult m;
    if (!deserialize(r, m)) return;
    if (!m.success) {
        auth_error = m.error;
        if (m.restart_login != 0) connection_state = conn::kLoggedOut;
        std::printf("[State] 2FA failed: %s\n", log::printable(m.error).c_str());
        return;
    }
    enter_session(*this, m);
    trusted_device_token = m.device_token;
    if (m.device_trusted && !m.device_token.empty()) new_device_token = m.device_token;
    // A negative value means there is nothing to report, and the stored remainder stays as it was.
    // Zero still gives a notice. With 4 left the text only states the number; with 3 it also
    // advises making new codes.
    const int32_t left = int32_t(m.recovery_codes_left);
    if (left >= 0) {
        recovery_codes_remaining = left;
        std::string text = "You used a recovery code. " + std::to_string(left) + " left.";
        if (left <= 3) text += " Make new ones in Settings > Account.";
        add_notice(*this, std::move(text));
    }
    std::printf("[State] 2FA verified \xE2\x80\x94 logged in as %s\n", log::printable(own_username).c_str());
}

void AppState::on_version_mismatch(BinaryReader& r) {
    VersionMismatch m;
    if (!deserialize(r, m)) return;
    std::fprintf(stderr, "[Server] Protocol version mismatch: server=%u, client=%u: %s\n", unsigned(m.server_version),
                 unsigned(m.client_version), log::printable(m.message).c_str());
    auth_error = m.message;
    connection_state = conn::kLoggedOut;
    // Tells this refusal apart from a failed login, which leaves the same logged-out state and an
    // error text.
    version_mismatch = true;
}

void AppState::on_session_replaced(BinaryReader& r) {
    SessionReplaced m;
    if (!deserialize(r, m)) return;
    // The shell reads these when the server closes the connection and does not reconnect.
    session_replaced = true;
    // The time and the place travel in the message fields aux_i64 and address. connection_state is
    // not touched here, as the connection is still up until the server closes it.
    session_replaced_at = m.aux_i64;
    session_replaced_text = std::move(m.address);
}

std::string AppState::session_replaced_notice() const {
    std::string text = "You were logged out because your account logged in from another place";
    // The place is named only if login alerts are on and the server sent one. With the text "X"
    // the sentence reads "from another place (X). If this was not you, ...".
    if (login_alerts_on && !session_replaced_text.empty()) text += " (" + session_replaced_text + ")";
    return text + ". If this was not you, change your password.";
}

void AppState::on_heartbeat_pong(BinaryReader&) {}

void AppState::on_enc_channel_members_response(BinaryReader& r) {
    EncChannelMembersResponse m;
    if (!deserialize(r, m)) return;
    std::vector<std::pair<uint32_t, std::string>> pairs;
    pairs.reserve(m.members.size());
    for (const EncChannelMember& e : m.members) pairs.emplace_back(e.user_id, e.username);
    // Runs whether or not a notice will be shown; the switch below decides only about telling the
    // user.
    const std::vector<std::string> arrived = channel_member_log.note(m.channel_id, pairs, now());

    if (advanced_security_on && !arrived.empty()) {
        const ChannelDescriptor* channel = find_channel(m.channel_id);
        std::string label = channel ? "#" + channel->name : "an encrypted channel";
        // Names at most three arrivals and counts the rest: five arrivals A to E give "A, B, C and
        // 2 more".
        std::string names = arrived[0];
        for (size_t i = 1; i < arrived.size() && i < 3; ++i) names += ", " + arrived[i];
        if (arrived.size() > 3) names += " and " + std::to_string(arrived.size() - 3) + " more";
        add_notice(*this, "New key holders in " + label + " since you last looked: " + names);
    }
    const uint32_t channel_id = m.channel_id;
    enc_channel_members[channel_id] = std::move(m);
}

}  // namespace quarn::client
