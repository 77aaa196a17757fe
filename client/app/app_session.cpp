// Session start, the key-lock requests and the per-frame DM decryption pump.
#include <algorithm>
#include <cstring>

#include "client/app/app.h"
#include "client/app/app_requests.h"
#include "client/app/login_window.h"
#include "client/dm/dm_send.h"
#include "client/e2e/key_store.h"
#include "client/state/connection_codes.h"
#include "client/ui/ui_manager.h"
#include "core/crypto.h"
#include "core/log.h"
#include "core/records_users.h"

namespace quarn::client {

namespace {

constexpr size_t kPreloadPerConversation = 100;

void add_toast(AppState& s, std::string text, float r, float g, float b) {
    s.toasts.push_back(Toast{std::move(text), now_ms(), {r, g, b}});
}

// Has to give the same form as ServerHistoryEntry::address(), which start_session compares it
// with. It is also the media cache scope when there is no usable key fingerprint.
std::string address_of(const ClientConfig& config) {
    return config.server_host + ":" + std::to_string(config.server_port);
}

// Overwrites the bytes before the text goes, so the typed password does not linger in freed memory.
void wipe(std::string& text) {
    if (!text.empty()) std::memset(text.data(), 0, text.size());
    text.clear();
}

}  // namespace

// The password held in the state comes first, and the saved hash stands in when that is empty.
// Loading, unlocking and replacing key files all take their password from here, so they agree on
// one.
std::string App::key_password() const {
    return !state.key_store_password.empty() ? state.key_store_password : config.saved_password_hash;
}

// Saves the three books that start_session opens in the account directory. The server key log is
// not among them, as start_session saves it right after noting a key.
void App::save_key_books() {
    state.signing_key_book.save();
    state.dm_key_pins.save();
    state.channel_member_log.save();
}

void App::update_session_requests() {
    if (state.connection_state == conn::kLoggedIn && !session_started) {
        start_session();
        // Read again because the state may have changed during start_session; the pass then ends
        // without pumping.
        if (state.connection_state != conn::kLoggedIn) return;
    }
    pump_session_requests(state, dm_history, [this](MessageType t, const BinaryWriter& w) { net->send(t, w); });
}

// Prepares the state for a new login before the first pump pass. The steps build on each other:
// the account directory is settled before the keys and stores in it are opened, and messages and
// read positions are loaded before unread counts are made from them. The flag goes up first so
// that the next pass does not start the session again.
void App::start_session() {
    session_started = true;
    // Must come before the resets below, because it still reads auto_away_applied and
    // presence_to_restore.
    if (state.own_status_resend) {
        state.own_status_resend = false;
        // What auto-away or automatic do-not-disturb had put on is theirs to put on again.
        if (auto_away_applied || dnd_status_applied) state.own_status = presence_to_restore;
        dnd_status_applied = false;
        BinaryWriter w;
        serialize(w, UserStatusUpdate{state.own_status, state.own_custom_status});
        net->send(MessageType::UserStatusUpdate, w);
    }
    auto_away_applied = false;
    presence_to_restore = 0;

    // Cleared before filling, so that marks from an earlier session do not stay. The config holds
    // all ids as 64 bits; channel ids are narrowed to 32, conversation ids are not.
    state.muted_channels.clear();
    for (uint64_t id : config.muted_channels) state.muted_channels.insert(static_cast<uint32_t>(id));
    state.mention_only_channels.clear();
    for (uint64_t id : config.mention_only_channels) state.mention_only_channels.insert(static_cast<uint32_t>(id));
    state.muted_dm_conversations.clear();
    for (uint64_t id : config.muted_dms) state.muted_dm_conversations.insert(id);
    state.recent_emoji.assign(config.recent_emojis.begin(), config.recent_emojis.end());

    const std::string address = address_of(config);
    if (!state.server_name.empty()) {
        for (ServerHistoryEntry& e : config.server_history)
            if (e.address() == address) {
                e.name = state.server_name;
                break;
            }
        config.save_to_file();
    }
    // Unlike the renaming above, this does not stop at the first match: every entry with this host
    // and port gets the token and the user name. Wiping the state's copy keeps a later start from
    // writing it again.
    if (!state.new_device_token.empty()) {
        for (ServerHistoryEntry& e : config.server_history)
            if (e.host == config.server_host && e.port == config.server_port) {
                e.device = state.new_device_token;
                e.user = state.own_username;
            }
        wipe(state.new_device_token);
        config.save_to_file();
    }

    const bool tls = net && net->tls_active;
    if (tls) {
        const std::string seen = net->observed_key_fingerprint();
        // An empty observation does not overwrite a fingerprint that the state already holds.
        if (!seen.empty()) state.tls_fingerprint = seen;
    }
    state.server_host = config.server_host;
    state.server_port = config.server_port;

    state.server_key_log.open("server_keys.txt");
    const std::string& fingerprint = state.tls_fingerprint;
    // With a key fingerprint the cache scope follows the server's key, so the same server reached
    // under another address shares its cached media. Otherwise the address is the scope.
    if (tls && crypto::is_tls_key_fingerprint(fingerprint)) {
        state.server_key_log.note(config.server_host, config.server_port, fingerprint, now_ms());
        state.server_key_log.save();
        state.media_cache.set_server_scope(fingerprint);
    } else {
        state.media_cache.set_server_scope(address);
    }

    if (ui) {
        std::string& expected = ui->login_window.fingerprint_override;
        if (!expected.empty() && !fingerprint.empty()) {
            if (!crypto::is_tls_key_fingerprint(expected) && crypto::is_tls_key_fingerprint(fingerprint))
                add_toast(state, "Old connection file: server key " + fingerprint + " is now trusted", 1.0f, 0.8f, 0.2f);
            else if (expected == fingerprint)
                add_toast(state, "Server fingerprint verified", 0.4f, 1.0f, 0.4f);
            else
                add_toast(state, "Fingerprint mismatch! Expected " + expected + " but got " + fingerprint, 1.0f, 0.4f, 0.4f);
            // `expected` refers to the login window's own field, so clearing it keeps the next
            // session start from reporting on it again.
            expected.clear();
        }
    }

    const std::string& user = state.own_username;
    // Comes before the load, so that the key files are looked for where they have been moved to.
    KeyStore::move_into_account_dir(user, config.server_host, config.server_port);
    const std::string dir = KeyStore::account_dir(user, config.server_host, config.server_port);
    const KeyStore::LoadResult dm = KeyStore::load(dir + "/dm", key_password(), crypto::generate_x25519_keypair);
    state.key_lock_dismissed = false;
    // A locked pair does not stop the session: this flag lets handle_key_lock_requests open or
    // replace the file later. A failure is logged and the start goes on.
    state.dm_key_locked = dm.status == KeyStore::LoadStatus::Locked;
    state.own_dm_public_key = dm.pair.public_key;
    state.own_dm_secret_key = dm.pair.private_key;
    if (dm.status == KeyStore::LoadStatus::Failed)
        log::write(log::Level::Error, "Session", "Could not make or store the DM key pair in %s", dir.c_str());
    upload_public_key();

    if (config.advanced_security) net->send(MessageType::AccountActivityRequest, BinaryWriter{});
    // These two lists are sent directly, so their stale flags are lowered as well; the pump runs
    // right after this and would otherwise ask for both a second time.
    net->send(MessageType::FriendListRequest, BinaryWriter{});
    state.friends_stale = false;
    net->send(MessageType::DmConversationListRequest, BinaryWriter{});
    state.dm_list_requests_out = 1;  // none asked on a connection before this one is answered now
    state.dm_list_stale = false;
    net->send(MessageType::RoleListRequest, BinaryWriter{});

    dm_history.open(dir + "/dm_history.db");
    state.signing_key_book.open(dir + "/signing_keys.txt");
    state.dm_key_pins.open(dir + "/dm_keys.txt");
    state.channel_member_log.open(dir + "/channel_members.txt");

    // After a lost link the kept model already holds these conversations: loading them again
    // would only repeat what is there.
    for (const DmConversationDescriptor& c : dm_history.load_conversations()) {
        auto held = state.dm_messages.find(c.conversation_id);
        if (held != state.dm_messages.end() && !held->second.empty()) continue;
        for (const AppState::DmDisplayMessage& m : dm_history.load_messages(c.conversation_id, kPreloadPerConversation))
            state.add_dm_message(m);
    }
    // The "Seen" marks as they were: the server tells only of reads made from now on.
    for (const auto& [conversation, readers] : dm_history.load_read_positions())
        for (const auto& [user, message] : readers) {
            uint64_t& held = state.dm_read_positions[conversation][user];
            // A missing entry starts at 0, and taking the larger keeps a position from moving
            // back: with 90 held and 75 stored it stays 90.
            held = std::max(held, message);
        }
    // Unread as it was: what the others wrote after the user's own read position. A file kept
    // before that position was stored has none, and its conversations count nothing.
    for (const auto& [conversation, messages] : state.dm_messages) {
        const auto readers = state.dm_read_positions.find(conversation);
        // A conversation that already has an unread count, as after a lost link, keeps it.
        if (readers == state.dm_read_positions.end() || state.dm_unread.count(conversation)) continue;
        const auto own = readers->second.find(state.own_user_id);
        if (own == readers->second.end()) continue;
        // With the user's position at 40, messages 38, 41 and 45 from others and the user's own 44
        // give 2. Only loaded messages are counted, so a longer backlog in the database does not
        // show in full.
        const auto unread = std::count_if(messages.begin(), messages.end(), [&](const AppState::DmDisplayMessage& m) {
            return m.sender_id != state.own_user_id && m.message_id > own->second;
        });
        // A count of zero makes no entry, since the presence of one is itself tested above.
        if (unread > 0) state.dm_unread[conversation] = static_cast<uint32_t>(unread);
    }
}

// Serves two requests from the user: try a typed password on the locked keys, or replace the
// locked keys with new ones. The password goes first, so a key it opens is no longer locked and is
// not replaced in the same call.
void App::handle_key_lock_requests() {
    if (state.key_lock_password.empty() && !state.key_lock_replace_requested) return;
    const std::string dir = KeyStore::account_dir(state.own_username, config.server_host, config.server_port);
    const std::string dm_base = dir + "/dm", signing_base = dir + "/signing";
    const std::string password = key_password();

    if (!state.key_lock_password.empty()) {
        bool ok = false;
        crypto::X25519KeyPair pair;
        // The typed password opens the file, and the current one protects it from then on. Both
        // keys are tried, since they may have been locked with different passwords.
        if (state.dm_key_locked && KeyStore::unlock(dm_base, state.key_lock_password, password, pair)) {
            state.own_dm_public_key = pair.public_key;
            state.own_dm_secret_key = pair.private_key;
            state.dm_key_locked = false;
            ok = true;
            // Only the DM key is uploaded here; unlocking the signing key sends nothing.
            upload_public_key();
        }
        if (state.signing_key_locked && KeyStore::unlock(signing_base, state.key_lock_password, password, pair)) {
            state.own_signing_public_key = pair.public_key;
            state.own_signing_secret_key = pair.private_key;
            state.signing_key_locked = false;
            ok = true;
        }
        // Has to wait until both keys were tried. It is wiped whatever the outcome, so a wrong
        // password is not tried again on the next call.
        wipe(state.key_lock_password);
        if (!ok) {
            state.key_lock_error = "That password does not open the key file.";
        } else {
            state.key_lock_error.clear();
            // Reached when at least one key opened, so the flags are read again to tell whether
            // the other is still locked.
            state.toast_result(true,
                               state.dm_key_locked || state.signing_key_locked
                                   ? "Unlocked one key; the other needs a different password"
                                   : "Keys unlocked and protected with your current password",
                               "", "");
        }
    }

    if (state.key_lock_replace_requested) {
        // Lowered before the work, so a failure is reported once and not repeated on each call.
        state.key_lock_replace_requested = false;
        bool ok = true;
        crypto::X25519KeyPair pair;
        if (state.dm_key_locked) {
            if (KeyStore::replace(dm_base, password, crypto::generate_x25519_keypair, pair)) {
                state.own_dm_public_key = pair.public_key;
                state.own_dm_secret_key = pair.private_key;
                state.dm_key_locked = false;
                // A shared key made with X25519 depends on the user's own secret key, so
                // conversation keys from another pair would not fit the new one.
                state.dm_conversation_keys.clear();
                upload_public_key();
            } else {
                ok = false;
            }
        }
        if (state.signing_key_locked) {
            // The signing pair uses the same struct as the DM pair; `pair` can be reused because
            // the DM keys were copied out of it above.
            if (KeyStore::replace(signing_base, password, crypto::generate_ed25519_keypair, pair)) {
                state.own_signing_public_key = pair.public_key;
                state.own_signing_secret_key = pair.private_key;
                state.signing_key_locked = false;
            } else {
                ok = false;
            }
        }
        // One failure makes the whole result a failure, even if the other key was replaced and
        // stays so.
        state.toast_result(ok, "New keys made. Friends will see that your key changed.", "Could not make new keys", "");
    }
}

// The settings are copied from the config on each call, so a changed option takes effect at the
// next run.
void App::update_dm_crypto() {
    DmPumpSettings settings;
    settings.notify_dms = config.notify_dms;
    settings.notification_sounds = config.notification_sounds;
    settings.notification_volume = config.notification_volume;
    settings.flash_taskbar = config.flash_taskbar;
    settings.balloon_notifications = config.balloon_notifications;
    settings.auto_dnd_allow_dms = config.auto_dnd_allow_dms;

    // The hooks are built once, with `send` as the sign that they are set. They capture `this` and
    // read its members when called, so a later change of focus or tray state is seen without
    // building them again.
    if (!dm_pump_hooks.send) {
        DmPumpHooks& hooks = dm_pump_hooks;
        hooks.send = [this](MessageType t, const BinaryWriter& w) { net->send(t, w); };
        hooks.store_message = [this](const AppState::DmDisplayMessage& m) { dm_history.store_message(m); };
        hooks.begin_store_batch = [this] { dm_history.begin_batch(); };
        hooks.end_store_batch = [this] { dm_history.end_batch(); };
        hooks.store_conversation = [this](const DmConversationDescriptor& c) { dm_history.store_conversation(c); };
        hooks.store_reactions = [this](const AppState::DmDisplayMessage& m) { dm_history.store_reactions(m); };
        hooks.store_read_position = [this](const AppState::DmReadPosition& p) {
            dm_history.store_read_position(p.conversation_id, p.user_id, p.message_id);
        };
        hooks.find_seal = [this](uint64_t conversation, uint64_t message, const std::vector<uint8_t>& ciphertext) {
            return dm_history.find_seal(conversation, message, ciphertext);
        };
        hooks.accept_seal = [this](uint64_t conversation, uint64_t message, const std::vector<uint8_t>& ciphertext) {
            dm_history.accept_seal(conversation, message, ciphertext);
        };
        hooks.play_message_sound = [this](float volume) {
            notification_player.play(NotificationPlayer::Sound::Message, volume);
        };
        hooks.window_focused = [this] { return window_focused; };
        hooks.flash_taskbar = [this] { flash_taskbar(); };
        hooks.show_balloon = [this](const std::string& title, const std::string& text) {
            if (tray.initialised) tray.show_balloon(title, text);
        };
    }
    dm_pump.run(state, settings, dm_pump_hooks);
    // Takes the connection by reference, so `net` must exist whenever this runs.
    resend_dms(state, *net, dm_history);
}

}  // namespace quarn::client
