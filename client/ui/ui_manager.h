// The composition of the client's one window: which panels are drawn each frame, where and how
// large, and the window-wide layers around them (banners, modals, overlays, toasts, effects and
// the start-up splash). The panels are held by value; the window keeps only interface state.
#pragma once

#include <cstdint>

#include "client/admin/admin_panel.h"
#include "client/app/client_config.h"
#include "client/app/login_window.h"
#include "client/app/network_client.h"
#include "client/av/screen_share_picker.h"
#include "client/av/soundboard_player.h"
#include "client/av/voice_client.h"
#include "client/av/voice_effects_tuner.h"
#include "client/av/voice_panel.h"
#include "client/chat/input_bar.h"
#include "client/chat/message_panel.h"
#include "client/chat/thread_panel.h"
#include "client/dm/dm_history.h"
#include "client/dm/dm_input_bar.h"
#include "client/dm/dm_panel.h"
#include "client/dm/friends_panel.h"
#include "client/settings/server_browser_panel.h"
#include "client/settings/settings_window.h"
#include "client/state/app_state.h"
#include "client/ui/channel_sidebar.h"
#include "client/ui/quick_switcher.h"
#include "client/ui/shared_dialogs.h"
#include "client/ui/theme.h"
#include "client/ui/user_list.h"

struct ImDrawList;
struct ImVec2;

namespace quarn::client {

class UIManager {
public:
    UIManager();
    ~UIManager();

    void render(AppState& state, NetworkClient& net, VoiceClient& voice, ClientConfig& config, SoundboardPlayer& soundboard,
                Theme& theme, DmHistory& dm_history);

    // Only leave a navigation request; it takes effect on the next render.
    void switch_next_channel(AppState& state, NetworkClient& net, ClientConfig& config);
    void switch_prev_channel(AppState& state, NetworkClient& net, ClientConfig& config);
    void jump_to_next_unread(AppState& state, NetworkClient& net, ClientConfig& config);
    void jump_to_prev_unread(AppState& state, NetworkClient& net, ClientConfig& config);
    // The member list's key: shows the right pane (over a thread where both do not fit) or
    // hides it.
    void toggle_right_pane(ClientConfig& config);
    // The right pane made way for an open thread in a narrow window.
    bool right_pane_collapsed() const { return right_collapsed_; }

    // ---- panels, in construction order
    LoginWindow login_window;
    ChannelSidebar sidebar;
    MessagePanel message_panel;
    InputBar input_bar;
    UserList user_list;
    VoicePanel voice_panel;
    SettingsWindow settings_window;
    ui::ModalDialogs modal_dialogs;
    FriendsPanel friends_panel;
    DmPanel dm_panel;
    DmInputBar dm_input_bar;
    ScreenSharePicker screen_share_picker;
    AdminPanel admin_panel;
    ServerBrowserPanel server_browser;
    QuickSwitcher quick_switcher;
    ThreadPanel thread_panel;
    VoiceEffectsTuner voice_effects_tuner;

    // ---- the window's own state
    bool settings_open = false;
    bool banner_dismissed = false;
    uint32_t loading_started_ms = 0;
    bool loading_done = false;
    uint32_t logo_texture = 0;
    int logo_width = 0;
    int logo_height = 0;
    uint32_t splash_started_ms = 0;
    bool splash_done = false;
    bool layout_save_pending = false;
    uint32_t layout_save_requested_ms = 0;

private:
    void render_signed_out(AppState& state, NetworkClient& net, ClientConfig& config, Theme& theme);
    void render_logo_window(const Theme& theme, float login_x);
    void render_panes(AppState& state, NetworkClient& net, VoiceClient& voice, ClientConfig& config, SoundboardPlayer& soundboard,
                      Theme& theme, DmHistory& dm_history);
    void render_center(AppState& state, NetworkClient& net, VoiceClient& voice, ClientConfig& config, DmHistory& dm_history,
                       float width, float height);
    void save_layout_when_due(ClientConfig& config);
    bool load_logo();

    // ---- layers (ui_manager_layers.cpp)
    void render_fingerprint_modal(AppState& state, ClientConfig& config);
    void render_voice_invites(AppState& state, NetworkClient& net, VoiceClient& voice);
    void render_plaintext_banner(AppState& state);
    void render_loading_strip(AppState& state);
    void render_thread_create(AppState& state, NetworkClient& net);
    void render_reconnect_banner(AppState& state);
    void render_screen_share(AppState& state, NetworkClient& net, ClientConfig& config);
    void render_drop_overlay(AppState& state);
    void render_dialogs(AppState& state, NetworkClient& net, ClientConfig& config);
    void render_toasts(AppState& state);
    void render_effects(AppState& state);
    void render_splash(AppState& state, const Theme& theme);

    // A splitter changed a width during the drag now under way.
    bool layout_dragged_ = false;
    // A window too narrow for the right pane beside an open thread: the pane makes way for the
    // thread, until the user asks for the pane (its key, a tab or a search), and then the
    // thread makes way for it until a thread is chosen again.
    bool right_collapsed_ = false;
    bool right_over_thread_ = false;
    bool thread_hidden_ = false;
    uint64_t shown_thread_id_ = 0;
};

// Flags every top-level window of ours carries (see ui_manager.cpp).
extern const int kNoFocusWhileModal;

// The logo image in a rounded, shadowed frame.
void draw_logo_tile(ImDrawList* dl, uint32_t texture, const ImVec2& min, const ImVec2& max, const Color4& border, float alpha);

}  // namespace quarn::client
