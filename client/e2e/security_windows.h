// The key-trust views the main window draws every frame: the key-lock dialog, the Security
// window with its tabs, the DM key list and the safety-number dialog, and the labels they share.
// Main thread, inside the frame's drawing.
#pragma once

#include <cstdint>
#include <string>

#include "client/app/network_client.h"
#include "client/state/app_state.h"

namespace quarn::client::ui {

// The modal "Unlock your keys##key_lock" while a key file is locked with another password; it only
// places requests in the state, which the session carries out.
void render_key_lock_dialog(AppState& state);

// The "Security" window; draws the safety-number dialog first, open or not.
void render_signing_keys_window(AppState& state, NetworkClient& net);
void render_user_list(AppState& state);
void render_user_history(AppState& state, uint32_t user_id);
void render_account(AppState& state, NetworkClient& net);
void render_enc_channels(AppState& state, NetworkClient& net);

// The "DM keys" tab and the "Safety number" dialog.
void render_dm_keys(AppState& state);
void render_safety_number_dialog(AppState& state);

// "-" below 1 ms, else the local "%Y-%m-%d %H:%M" of the whole seconds.
std::string format_when(int64_t ms);
// "" for 0, "#name" for a known channel, else "channel <id>".
std::string channel_label(const AppState& state, uint32_t channel_id);
// The friend's name, else the server's user list name, else the signing book's, else "user <id>".
std::string user_label(const AppState& state, uint32_t user_id);
std::string display_name(const SigningKeyBook::UserRecord& record, uint32_t user_id);

// The number on three lines of four groups: the spaces at 23 and 47 become line breaks.
std::string safety_number_lines(const std::string& number);

}  // namespace quarn::client::ui
