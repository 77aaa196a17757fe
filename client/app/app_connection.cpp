#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "client/app/app.h"
#include "client/app/connection_reaper.h"
#include "client/e2e/key_store.h"
#include "client/e2e/server_key_log.h"
#include "client/state/connection_codes.h"
#include "client/state/presence_codes.h"
#include "client/ui/ui_manager.h"
#include "core/crypto.h"
#include "core/log.h"
#include "core/passwords.h"
#include "core/paths.h"
#include "core/records_auth.h"
#include "core/utf8.h"

namespace quarn::client {

namespace {

constexpr int kMaxReconnectAttempts = static_cast<int>(AppState::kMaxReconnectAttempts);
constexpr auto kLoginTimeout = std::chrono::seconds(30);

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

}  // namespace

int64_t reconnect_backoff_delay(int n, unsigned random) {
    if (n > 5) return 12000 + static_cast<int64_t>(random % 8001);
    const int64_t base = 1000ll << (n > 1 ? n - 1 : 0);
    return base - base / 4 + static_cast<int64_t>(random % static_cast<unsigned>(base / 2 + 1));
}

// ---------------------------------------------------------------------------
// Ending a session

// A connection that is up ends within one pass of its frame loop. An attempt still resolving
// the host or shaking hands may take seconds to notice, so the main thread does not wait for
// it: the object is handed to a thread of its own that ends it, and a fresh one takes over.
void App::drop_connection() {
    if (!net) return;
    if (net->connected || net->connect_failed) {
        net->disconnect();
        return;
    }
    replace_connection();
}

void App::replace_connection() {
    net->stop_requested = true;
    const bool allow_plaintext = net->allow_plaintext;
    // Panels of this frame may still hold a reference: the old object is ended from the next pass.
    retired_.push_back(std::move(net));
    net = std::make_unique<NetworkClient>();
    net->allow_plaintext = allow_plaintext;
    install_wake_callback();
    install_plaintext_rule();
}

// ---------------------------------------------------------------------------
// Plain connections

void App::install_plaintext_rule() {
    net->plaintext_fallback = [](const std::string& host, uint16_t port) {
        ServerKeyLog log;
        log.open(kServerKeyLogFile);
        if (log.reached_over_tls(host, port)) return PlaintextFallback::Refused;
        return log.plaintext_allowed(host, port) ? PlaintextFallback::Allowed : PlaintextFallback::Unconfirmed;
    };
}

// Once a server has been seen with TLS, a later failed handshake never falls back for it.
void App::note_tls_reach() {
    if (!net->connected) {
        tls_reach_checked_ = false;
        return;
    }
    if (tls_reach_checked_ || !net->tls_active) return;
    tls_reach_checked_ = true;
    ServerKeyLog log;
    log.open(kServerKeyLogFile);
    log.note_tls_reach(config.server_host, config.server_port, now_ms());
    if (!log.save()) log::write(log::Level::Warn, "App", "Could not record the TLS server in %s", kServerKeyLogFile);
}

void App::answer_plaintext_prompt() {
    AppState::PlaintextPrompt& p = state.plaintext_prompt;
    if (!p.open || p.answer == 0) return;
    const bool go = p.answer == 1;
    const std::string host = p.host;
    const uint16_t port = p.port;
    p = {};
    AppState::PendingAuth held = plaintext_held_auth_;
    plaintext_held_auth_ = {};
    if (!go || held.kind == AppState::PendingAuth::None) {
        state.auth_error = "Not connected: the server offers no encrypted connection.";
        return;
    }
    ServerKeyLog log;
    log.open(kServerKeyLogFile);
    log.allow_plaintext(host, port, now_ms());
    if (!log.save()) {
        state.auth_error = "Not connected: could not remember the choice for this server.";
        return;
    }
    state.server_salt.clear();
    if (!net->connect(host, port, config.pinned_fingerprint(host, port, ui ? ui->login_window.fingerprint_override : std::string()))) {
        state.auth_error = "Could not reach the server";
        return;
    }
    state.auth_error.clear();
    state.pending_auth = held;
    state.connection_state = held.kind == AppState::PendingAuth::Login ? conn::kLoginSent : conn::kRegistrationSent;
    state.auth_sent_at = std::chrono::steady_clock::now();
}

namespace {
struct EndingConnection {
    const App* owner;
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
};
// Joined at exit as well, should an App never have shut down: a joinable thread would abort.
struct EndingConnections : std::vector<EndingConnection> {
    ~EndingConnections() {
        for (EndingConnection& e : *this)
            if (e.thread.joinable()) e.thread.join();
    }
} g_ending;
}  // namespace

void end_connection_later(const App* owner, std::unique_ptr<NetworkClient> client) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
        std::thread t([client = std::move(client), done]() mutable {
            client.reset();
            done->store(true);
        });
        g_ending.push_back({owner, std::move(t), std::move(done)});
    } catch (const std::system_error& e) {
        // No thread to spare: the lambda that held the client has ended it here, waiting.
        std::fprintf(stderr, "[App] Ended a connection on the main thread: %s\n", e.what());
    }
}

void join_ended_connections(const App* owner, bool all) {
    for (size_t i = 0; i < g_ending.size();) {
        EndingConnection& e = g_ending[i];
        if (e.owner == owner && (all || e.done->load())) {
            e.thread.join();
            g_ending.erase(g_ending.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
}

void App::end_retired_connections() {
    for (std::unique_ptr<NetworkClient>& old : retired_) end_connection_later(this, std::move(old));
    retired_.clear();
    join_ended_connections(this, /*all=*/false);
}

void App::end_session() {
    cleanup_all_video();
    save_voice_session();
    voice.stop();
    ptt_held = false;
    drop_connection();
    dm_history.close();
    reset_session_state();
}

// The whole model is replaced, so nothing of one session reaches the next; settings, theme,
// tray, the window and the DM history object (closed by the caller) survive.
void App::reset_session_state() {
    save_key_books();
    // Drafts belong to the drafts file, not to the session: written now and read back, as at start-up.
    if (ui) ui->dm_input_bar.flush_draft(state);
    state.drafts.save();
    AppState fresh;
    fresh.drafts.path = state.drafts.path;
    fresh.drafts.load();
    fresh.clock = state.clock;
    fresh.auth_error = state.auth_error;
    fresh.fingerprint_change_pinned = state.fingerprint_change_pinned;
    fresh.fingerprint_change_offered = state.fingerprint_change_offered;
    // Pictures still decoding, or decoded and not yet filed, belong to the old session's users,
    // emoji and roles, whose ids mean others in the next one: they go unfiled.
    ui_decoder.reset();
    ui_decode_targets.clear();
    // An ended connection keeps the frames it had not sent yet for its next connect, which a
    // reconnect wants; the next session, perhaps with another server or account, gets a client
    // of its own, and the old one goes with what it still holds either way.
    if (net) replace_connection();
    // The pump counts the key asks no member of this server answered: the next session asks anew.
    dm_pump = DmDecryptionPump{};
    // The old registry deletes its textures (avatars, banners, icons, emoji) as the new one takes over.
    state = std::move(fresh);
    state.media_cache.set_texture_manager(&state.texture_manager);
    state.media_cache.set_cache_dir(config.media_cache_dir);
    if (window) {
        const std::string atlas = get_resources_dir() + "/assets/emoji_reactions.png";
        if (!state.emoji_atlas.load(atlas, state.texture_manager))
            log::write(log::Level::Warn, "App", "Could not load emoji atlas from %s", atlas.c_str());
    }
    state.title_stale = true;
    session_started = false;
    signing_key_loaded = false;
    enc_members_requested = false;
    reconnecting = false;
    motd_shown = false;
    last_heartbeat_ms = 0;
    last_input_ms = 0;
    auto_away_applied = false;
    presence_to_restore = pres::kOnline;
}

bool App::update_pending_requests() {
    if (state.disconnect_requested) {
        state.disconnect_requested = false;
        if (!state.own_username.empty()) config.username = state.own_username;
        end_session();
        if (ui) ui->login_window.initialised = false;
        return false;
    }
    if (state.switch_request) {
        const std::string host = state.switch_request->host;
        const uint16_t port = state.switch_request->port;
        state.switch_request.reset();
        if (!state.own_username.empty()) config.username = state.own_username;
        end_session();
        config.server_host = host;
        config.server_port = port;
        config.save_to_file();
        if (ui) ui->login_window.initialised = false;
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Sending the login

// The connection is TLS and the server's key is the one pinned for it.
bool App::connection_key_pinned() const {
    if (!net->connected || !net->tls_active) return false;
    const std::string pinned = config.pinned_fingerprint(config.server_host, config.server_port,
                                                         ui ? ui->login_window.fingerprint_override : std::string());
    return crypto::is_tls_key_fingerprint(pinned) && upper(net->observed_key_fingerprint()) == upper(pinned);
}

void App::send_pending_auth() {
    AppState::PendingAuth& pa = state.pending_auth;
    if (pa.kind == AppState::PendingAuth::None || !net->connected || state.server_salt.empty()) return;

    // The model asks the user before it queues a login that carries the password hash; the hash
    // still goes only to a server whose pinned key this very connection presented.
    if (pa.kind == AppState::PendingAuth::Login && pa.send_password_hash && !connection_key_pinned()) {
        pa = {};
        state.connection_state = conn::kLoggedOut;
        if (state.auth_error.empty()) state.auth_error = "Login failed.";
        state.toast_error("The password hash was not sent: the connection is not encrypted with a server key you have pinned.");
        return;
    }

    const std::string credential = crypto::derive_login_credential(pa.password_hash, state.server_salt, pa.username);
    BinaryWriter w;
    if (pa.kind == AppState::PendingAuth::Login) {
        AuthLoginRequest req;
        req.username = pa.username;
        req.credential = credential;
        req.password_hash = pa.send_password_hash ? pa.password_hash : std::string();
        std::string token = state.trusted_device_token;
        if (token.empty()) {
            for (const ServerHistoryEntry& e : config.server_history)
                if (e.host == config.server_host && e.port == config.server_port && e.user == pa.username) token = e.device;
        }
        // The trusted-device token skips the second factor: never over a plain connection.
        req.device_token = device_token_for(*net, token);
        serialize(w, req);
        net->send(MessageType::AuthLoginRequest, w);
    } else {
        AuthRegisterRequest req;
        req.username = pa.username;
        req.credential = credential;
        req.server_password = pa.server_password;
        serialize(w, req);
        net->send(MessageType::AuthRegisterRequest, w);
    }
    state.auth_sent_at = std::chrono::steady_clock::now();
    state.last_sent_auth = pa;
    pa = {};
}

void App::upload_public_key() {
    if (state.own_dm_public_key.empty()) return;
    PublicKeyUpload up;
    up.public_key = state.own_dm_public_key;
    BinaryWriter w;
    serialize(w, up);
    net->send(MessageType::PublicKeyUpload, w);
}

// ---------------------------------------------------------------------------
// Housekeeping

void App::update_session_housekeeping() {
    handle_key_lock_requests();
    note_tls_reach();
    state.connection_plaintext = net->connected && !net->tls_active;
    state.connection_tls_pinned = connection_key_pinned();
    state.send_typing_indicators = config.send_typing_indicators;
    state.sign_messages = config.sign_messages;
    state.show_signature_badges = config.show_signature_badges;
    state.word_effects = config.word_effects;
    state.word_triggers = config.word_triggers;
    state.reduce_motion = config.reduce_motion;
    state.message_effects = config.message_effects;
    state.show_avatar_rings = config.show_avatar_rings;
    state.show_name_styles = config.show_name_styles;
    state.show_profile_accents = config.show_profile_accents;
    state.flair_motion = static_cast<uint32_t>(config.flair_motion);
    state.image_autoload = config.image_autoload;
    state.pin_dm_keys = config.adv_pin_dm_keys;
    state.advanced_security_on = config.advanced_security;
    state.warn_unsigned = config.advanced_security && config.adv_warn_unsigned;
    state.lookalike_names = config.advanced_security && config.adv_lookalike_names;
    state.login_alerts_on = config.advanced_security && config.adv_login_alerts;
    const int64_t now = this->now();
    if ((state.signing_key_book.dirty() || state.dm_key_pins.dirty() || state.channel_member_log.dirty()) &&
        now - key_books_saved_ms > 10000) {
        save_key_books();
        key_books_saved_ms = now;
    }
    // Channels the member log already knows are asked for their holders once, so that someone who
    // got the key while we were away shows up as new without a click. The log is opened when the
    // session starts, which a channel list sent with the login answer can precede.
    if (!enc_members_requested && session_started && config.advanced_security && state.connection_state == conn::kLoggedIn &&
        !state.channels.empty()) {
        enc_members_requested = true;
        for (const ChannelDescriptor& c : state.channels)
            if (c.is_encrypted && state.channel_member_log.channel(c.channel_id)) {
                BinaryWriter w;
                serialize(w, EncChannelMembersRequest{c.channel_id});
                net->send(MessageType::EncChannelMembersRequest, w);
            }
    }
    if (!signing_key_loaded && config.sign_messages && state.connection_state == conn::kLoggedIn && !state.own_username.empty()) {
        signing_key_loaded = true;
        const std::string dir = KeyStore::account_dir(state.own_username, config.server_host, config.server_port);
        const KeyStore::LoadResult r = KeyStore::load(dir + "/signing", key_password(), crypto::generate_ed25519_keypair);
        state.own_signing_public_key = r.pair.public_key;
        state.own_signing_secret_key = r.pair.private_key;
        state.signing_key_locked = r.status == KeyStore::LoadStatus::Locked;
    }
    if (state.title_stale && window) {
        state.title_stale = false;
        // The server names itself: its name is made printable and cut before the window manager shows it.
        const std::string title =
            state.server_name.empty() ? std::string("Jev") : window_title("Jev - ", state.server_name);
        SDL_SetWindowTitle(window, title.c_str());
    }
}

// ---------------------------------------------------------------------------
// The state machine

bool App::update_connection_state() {
    int& s = state.connection_state;
    const int previous = last_seen_state_;
    if (s >= conn::kConnecting && s <= conn::kSecondFactor && last_seen_state_ != s && !(last_seen_state_ >= conn::kConnecting && last_seen_state_ <= conn::kSecondFactor)) attempt_seen_up_ = false;
    // A greeting proves the connection was up even when it came and went within one frame.
    if (net->connected || (s >= conn::kConnecting && s <= conn::kSecondFactor && !state.server_salt.empty())) attempt_seen_up_ = true;
    last_seen_state_ = s;
    // What the server raised before a session goes with its connection.
    if (s != conn::kLoggedIn && s != conn::kReconnectWait && !net->connected) state.drop_attempt_leftovers();

    if (s >= conn::kConnecting && s <= conn::kSecondFactor) {
        if (!net->connected) {
            if (net->connect_failed && reconnecting && !net->key_mismatch) {
                reconnecting = false;
                s = conn::kReconnectWait;
                schedule_reconnect_backoff();
            } else if (net->connect_failed) {
                s = conn::kLoggedOut;
                if (net->key_mismatch) {
                    state.auth_error = "Server identity changed. Connection refused for your safety.";
                    state.fingerprint_change_pinned =
                        config.pinned_fingerprint(config.server_host, config.server_port, ui ? ui->login_window.fingerprint_override : std::string());
                    state.fingerprint_change_offered = net->observed_key_fingerprint();
                    state.reconnect_attempts = 0;
                    if (reconnecting) {
                        // The old session cannot continue with a server we no longer trust.
                        std::string expected = state.fingerprint_change_pinned, actual = state.fingerprint_change_offered;
                        std::string status = state.auth_error;
                        end_session();
                        state.fingerprint_change_pinned = expected;
                        state.fingerprint_change_offered = actual;
                        state.auth_error = status;
                        if (ui) ui->login_window.initialised = false;
                        return false;
                    }
                } else if (net->plaintext_unconfirmed) {
                    state.auth_error.clear();
                    plaintext_held_auth_ = state.pending_auth;
                    state.pending_auth = {};
                    state.plaintext_prompt = {true, config.server_host, config.server_port, 0};
                } else if (net->plaintext_refused) {
                    state.auth_error = "TLS handshake failed. This server was reached over TLS before, so an unencrypted connection is refused.";
                    state.pending_auth = {};
                } else {
                    state.auth_error = net->tls_failed ? "TLS handshake failed. Server may not support TLS."
                                                           : "Server unreachable. Check the host and port.";
                }
            } else if (attempt_seen_up_ || net->ended) {
                // The connection came up and ended on its own before the session began.
                attempt_seen_up_ = false;
                const std::string reason = net->end_reason();
                drop_connection();
                if (reconnecting) {
                    reconnecting = false;
                    s = conn::kReconnectWait;
                    schedule_reconnect_backoff();
                } else {
                    s = conn::kLoggedOut;
                    state.auth_error = reason.empty() ? "Connection lost. Please try again."
                                                      : "Connection lost: " + reason + ". Please try again.";
                    state.pending_auth = {};
                }
                last_seen_state_ = s;
                return false;
            }
        }
        if ((s == conn::kLoginSent || s == conn::kRegistrationSent) && std::chrono::steady_clock::now() - state.auth_sent_at > kLoginTimeout) {
            drop_connection();
            if (reconnecting) {
                reconnecting = false;
                s = conn::kReconnectWait;
                schedule_reconnect_backoff();
            } else {
                s = conn::kLoggedOut;
                state.auth_error = "Login timed out. Server may be unreachable.";
            }
        }
    }
    if (s == conn::kLoggedOut || s == conn::kLoggedIn) reconnecting = false;
    if (s == conn::kLoggedOut && net->connected && (previous == conn::kLoggedIn || state.version_mismatch)) {
        // The model left the session (the server ended it, or speaks another version): the
        // connection goes too, and the user is told.
        const bool mismatch = state.version_mismatch;
        std::string why = state.auth_error;
        if (previous == conn::kLoggedIn) {
            end_session();
            if (ui) ui->login_window.initialised = false;
        } else {
            drop_connection();
        }
        state.version_mismatch = false;
        state.auth_error = !why.empty() ? why : mismatch ? "The server speaks another protocol version." : "The server ended the session.";
        last_seen_state_ = conn::kLoggedOut;
        return false;
    }
    if (s == conn::kLoggedOut) return true;
    if (s == conn::kLoggedIn && net->connected) return true;
    if (s == conn::kLoggedIn) {
        while (auto msg = net->poll()) {
            try {
                state.handle_received(msg->type & 0xFFFF, msg->payload.data(), msg->payload.size());
            } catch (const std::exception&) {
            }
        }
        if (s != conn::kLoggedIn && s != conn::kReconnectWait) return true;
        if (s == conn::kLoggedIn) {
            if (state.session_replaced) {
                std::string text = "You were logged out because your account logged in from another place";
                if (state.login_alerts_on && !state.session_replaced_text.empty()) text += " (" + state.session_replaced_text + ")";
                text += ". If this was not you, change your password.";
                end_session();
                state.auth_error = text;
                if (ui) ui->login_window.initialised = false;
                std::printf("[App] Session replaced by a new login; not reconnecting\n");
                return false;
            }
            state.reconnect_pending = false;
            s = conn::kReconnectWait;
            state.reconnect_attempts = 0;
            state.reconnect_text = "Connection to server lost";
            session_started = false;
            reconnect_last_attempt_ms = 0;
            reconnect_delay_ms = 0;
            cleanup_all_video();
            save_voice_session();
            // A Direct call goes through the contact's own link, not the server: it goes on.
            if (state.direct_call_state != direct_call::kInCall) {
                if (voice.running.load()) std::printf("[App] Voice stopped (connection to the server lost)\n");
                voice.stop();
                ptt_held = false;
            }
            state.end_voice_with_connection();
            state.fail_unconfirmed_dm_sends();
            dm_history.close();
            std::printf("[App] Server connection lost, entering reconnect mode\n");
        }
    }
    if (s == conn::kReconnectWait) {
        const int64_t now = this->now();
        const int64_t remaining = reconnect_delay_ms - (now - reconnect_last_attempt_ms);
        state.reconnect_delay_ms = static_cast<int32_t>(remaining > 0 ? remaining : 0);
        if (remaining > 0 && !state.reconnect_pending) return false;
        state.reconnect_pending = false;
        reconnect_last_attempt_ms = now;
        state.reconnect_attempts += 1;
        if (state.reconnect_attempts > kMaxReconnectAttempts) {
            drop_connection();
            dm_history.close();
            reset_session_state();
            state.auth_error = "Server unreachable after multiple attempts";
            if (ui) ui->login_window.initialised = false;
            std::printf("[App] Reconnect failed after %d attempts\n", kMaxReconnectAttempts);
            return false;
        }
        std::printf("[App] Reconnect attempt %d/%d...\n", state.reconnect_attempts, kMaxReconnectAttempts);
        if (net->connect(config.server_host, config.server_port,
                         config.pinned_fingerprint(config.server_host, config.server_port, ""))) {
            state.server_salt.clear();
            AppState::PendingAuth pa;
            pa.kind = AppState::PendingAuth::Kind::Login;
            pa.username = config.username;
            pa.password_hash = !state.key_store_password.empty() ? state.key_store_password : config.saved_password_hash;
            state.pending_auth = pa;
            s = conn::kLoginSent;
            last_seen_state_ = conn::kLoginSent;
            attempt_seen_up_ = false;
            reconnecting = true;
            state.auth_sent_at = std::chrono::steady_clock::now();
            std::printf("[App] Reconnecting, re-authenticating...\n");
        } else {
            schedule_reconnect_backoff();
        }
        return false;
    }
    return true;
}

void App::schedule_reconnect_backoff() {
    const int64_t delay =
        static_cast<int64_t>(static_cast<double>(reconnect_backoff_delay(state.reconnect_attempts, static_cast<unsigned>(std::rand()))) *
                             test_backoff_scale);
    reconnect_delay_ms = delay;
    reconnect_last_attempt_ms = now();
    state.reconnect_delay_ms = static_cast<int32_t>(delay);
    std::printf("[App] Next retry in %lldms\n", static_cast<long long>(delay));
}

}  // namespace quarn::client
