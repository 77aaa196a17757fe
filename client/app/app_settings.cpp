// Shell work that the settings window's pages leave to the App.
#include <openssl/crypto.h>

#include "client/app/app.h"
#include "client/e2e/key_store.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/records_users.h"

namespace quarn::client {

// Moves the key files, the password held in memory and the saved login over to the new password.
// The hash itself is the password the files are sealed with. Emptying new_password_hash at the end
// is what makes later calls return at once, since password_changed is not reset here.
void App::complete_password_change() {
    if (!state.password_changed || state.new_password_hash.empty()) return;
    const std::string dir = KeyStore::account_dir(state.own_username, config.server_host, config.server_port);
    bool sealed = true;
    if (!state.own_dm_secret_key.empty())
        sealed &= KeyStore::save(dir + "/dm", crypto::X25519KeyPair{state.own_dm_public_key, state.own_dm_secret_key}, state.new_password_hash);
    // `&=` does not short-circuit, so the signing key is saved even when saving the DM key failed.
    if (!state.own_signing_secret_key.empty())
        sealed &= KeyStore::save(dir + "/signing", crypto::X25519KeyPair{state.own_signing_public_key, state.own_signing_secret_key},
                                 state.new_password_hash);
    if (!sealed) log::write(log::Level::Error, "Session", "Could not seal the key files in %s under the new password", dir.c_str());
    // Wiped before the assignment, which may free the old buffer with its bytes still in it.
    if (!state.key_store_password.empty()) OPENSSL_cleanse(state.key_store_password.data(), state.key_store_password.size());
    state.key_store_password = state.new_password_hash;
    if (config.remember_password) {
        config.saved_password_hash = state.new_password_hash;
        config.save_to_file();
        state.toast_ok("Saved login updated with the new password");
    }
    // clear() merely sets the length to zero, so the bytes are overwritten first.
    OPENSSL_cleanse(state.new_password_hash.data(), state.new_password_hash.size());
    state.new_password_hash.clear();
}

void App::expire_custom_status() {
    // Stands before the early returns, so a font rebuild goes through when no custom status is
    // set.
    if (state.font_rebuild_requested) {  // asked by the appearance page
        state.font_rebuild_requested = false;
        fonts_dirty = true;
    }
    // A default-constructed time means the status has no expiry.
    if (state.custom_status_expires_at == AppState::SteadyTime{} || state.own_custom_status.empty()) return;
    if (std::chrono::steady_clock::now() < state.custom_status_expires_at) return;
    state.own_custom_status.clear();
    // Reset together with the text, so the update below is sent once per expiry.
    state.custom_status_expires_at = {};
    BinaryWriter w;
    serialize(w, UserStatusUpdate{state.own_status, ""});
    net->send(MessageType::UserStatusUpdate, w);
}

// The tile becomes usable again when the server never answers an avatar request.
void App::expire_avatar_upload() {
    // With a start at 5000 ms the wait ends at 35000: at 34999 the difference is 29999 and the
    // method returns.
    if (!state.avatar_upload_pending || now_ms() - state.avatar_upload_started_at < 30000) return;
    state.avatar_upload_pending = false;
    state.toast_error("No answer from the server about the avatar. Try again.");
}

}  // namespace quarn::client
