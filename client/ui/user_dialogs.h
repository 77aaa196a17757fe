// The people dialogs the main window draws while requested: profile, moderation, nickname and
// custom status; the profile card they and the member list share.
#pragma once

#include <imgui.h>

#include "client/app/client_config.h"
#include "client/app/network_client.h"
#include "client/state/app_state.h"

namespace quarn::client::ui {

void render_profile_window(AppState& state, NetworkClient& net, ClientConfig& config);
void render_moderate_dialog(AppState& state, NetworkClient& net);
void render_nickname_dialog(AppState& state, ClientConfig& config);
void render_custom_status_dialog(AppState& state, NetworkClient& net);
void render_report_dialog(AppState& state, NetworkClient& net);

// One profile card at the cursor: banner, avatar with flair, name, presence, bio, accents.
void render_profile_card_body(AppState& state, const UserInfo& user, float avatar_size);
// The user-list entry with that id, or an offline stand-in with the given name.
UserInfo user_info_for(const AppState& state, uint32_t user_id, const std::string& name);

// A role's colour from its "#rrggbb" text; white for anything else.
ImVec4 role_colour(const std::string& text);
// The same for a role's name drawn as text in the current window: darkened on a light theme
// until it reads, as it was on a dark one.
ImVec4 role_text_colour(const std::string& text);
// Texture coordinates (u0, v0, u1, v1) that crop a picture to 3:1 around its centre.
ImVec4 banner_crop_uv(int width, int height);
// Which moderation actions the permission mask allows: Timeout, Kick, Ban.
void permitted_actions(uint64_t permissions, bool out[3]);

}  // namespace quarn::client::ui
