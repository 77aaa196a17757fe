// The composition of the client's one window: the signed-out screen (logo, login window and
// the list of known servers), the window-wide layers around the panes (server-key warning,
// reconnect overlay, toasts, splash) and the channel cycling the shortcuts call.
#pragma once

#include <cstdint>

#include "client/app/client_config.h"
#include "client/app/login_window.h"
#include "client/app/network_client.h"
#include "client/av/soundboard_player.h"
#include "client/av/voice_client.h"
#include "client/dm/dm_history.h"
#include "client/state/app_state.h"
#include "client/ui/channel_sidebar.h"
#include "client/ui/shared_dialogs.h"
#include "client/ui/theme.h"

struct ImDrawList;
struct ImVec2;

namespace quarn::client {

class UIManager {
public:
    void render(AppState& state, NetworkClient& net, VoiceClient& voice, ClientConfig& config, SoundboardPlayer& soundboard,
                Theme& theme, DmHistory& dm_history);

    void switch_next_channel(AppState& state, NetworkClient& net, ClientConfig& config);
    void switch_prev_channel(AppState& state, NetworkClient& net, ClientConfig& config);
    void jump_to_next_unread(AppState& state, NetworkClient& net, ClientConfig& config);
    void jump_to_prev_unread(AppState& state, NetworkClient& net, ClientConfig& config);

    LoginWindow login_window;
    ChannelSidebar sidebar;
    ui::ModalDialogs modal_dialogs;
    int server_list_selected = -1;
    int server_list_applied = -2;

    bool settings_open = false;
    bool banner_dismissed = false;
    uint32_t logo_texture = 0;
    int logo_width = 0;
    int logo_height = 0;
    uint32_t splash_started_ms = 0;
    bool splash_done = false;

private:
    void render_signed_out(AppState& state, NetworkClient& net, ClientConfig& config, Theme& theme);
    void render_logo_window(const Theme& theme);
    void render_server_side_panel(ClientConfig& config, float x, float y, float height);
    void render_fingerprint_modal(AppState& state, ClientConfig& config);
    void render_reconnect_overlay(AppState& state);
    void render_toasts(AppState& state);
    void render_splash(const Theme& theme);
    bool load_logo();
};

// Flags every top-level window of ours carries (see ui_manager.cpp).
extern const int kNoFocusWhileModal;

// The logo image in a rounded, shadowed frame.
void draw_logo_tile(ImDrawList* dl, uint32_t texture, const ImVec2& min, const ImVec2& max, const Color4& border, float alpha);

}  // namespace quarn::client
