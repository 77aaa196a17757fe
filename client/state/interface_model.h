// Interface state several panels share: dialogs, navigation, toasts, effects and view requests.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "client/state/interface_codes.h"

namespace quarn::client {

// One short message on screen; the main window expires it.
struct Toast {
    std::string text;
    int64_t created_at = 0;  // ms since the Unix epoch
    std::array<float, 3> color{1.0f, 1.0f, 1.0f};
    // Raised by the server before a session began: it goes with that connection.
    bool before_session = false;
};

// How long a toast stays: errors (drawn in a red tint) twice as long; each fades over its last 500 ms.
inline int64_t toast_lifetime_ms(const Toast& t) { return t.color[1] < 0.7f ? 6000 : 3000; }
inline constexpr int64_t kToastFadeMs = 500;

// Held in std::optional members; declared outside the class so that the optional's traits see
// complete types.
namespace state_types {

struct ConfirmRequest {
    std::string title;
    std::string message;
    std::string confirm_label;
    std::string typed_word;  // when not empty the user must type it to confirm
    std::function<void()> on_confirm;
    // Asked by the server before a session began: it goes with that connection.
    bool before_session = false;
};

struct NavigationRequest {
    // 0 channel, 1 thread, 2 DM conversation, 3 friends, 4 saved notes, 5 admin, 6 Direct
    uint32_t kind = 0;
    std::string text;
    uint32_t channel_id = 0;
    uint64_t conversation_id = 0;
    uint64_t thread_id = 0;
    uint64_t message_id = 0;
};

}  // namespace state_types

struct InterfaceModel {
    using ConfirmRequest = state_types::ConfirmRequest;
    using NavigationRequest = state_types::NavigationRequest;

    struct ModerateRequest {
        enum Action : uint8_t { Timeout = 0, Kick = 1, Ban = 2 };
        uint32_t user_id = 0;  // 0 = dialog closed
        std::string username;
        Action action = Timeout;
    };

    struct EffectParticle {
        float x = 0, y = 0, vx = 0, vy = 0, angle = 0, spin = 0, width = 0, height = 0;
        uint32_t color = 0;
        int64_t spawned_at = 0;
    };

    struct LogoImages {
        uint64_t logo_texture = 0;
        int logo_width = 0, logo_height = 0;
    };

    bool saved_notes_view_open = false;
    LogoImages logo_images;
    std::unordered_map<uint64_t, int64_t> live_effects;
    // A message that arrived live in the open view: the handlers and the DM pump queue it, the
    // views start its effect (live_effects, particles, word triggers) at the start of the frame.
    struct LiveMessage {
        uint64_t row_key = 0;  // the message id; thread replies with bit 63 set, DMs with bit 62
        std::string content;
    };
    std::vector<LiveMessage> live_messages;
    bool friends_view_open = false;
    bool dm_area_open = false;
    std::optional<NavigationRequest> nav_request;
    std::vector<Toast> toasts;
    uint64_t playing_audio_id = 0;
    std::optional<ConfirmRequest> confirm;
    bool animating = false;
    // A drawing that changes at a known time (a debounced refresh, the next frame of a slow
    // animation) asks for a frame then, ms since the Unix epoch; 0 none. The loop clears it.
    int64_t frame_due_ms = 0;
    void want_frame_at(int64_t at_ms) {
        if (at_ms > 0 && (frame_due_ms == 0 || at_ms < frame_due_ms)) frame_due_ms = at_ms;
    }
    uint32_t mod_notes_user_id = 0;
    uint32_t right_panel_tab = right_tab::kMembers;
    bool right_panel_tab_requested = false;
    uint32_t profile_user_id = 0;
    std::string profile_username;
    ModerateRequest moderate_request;
    std::string nickname_username;
    bool custom_status_dialog_open = false;
    bool server_browser_open = false;
    bool server_probe_requested = false;
    int64_t notifications_snoozed_until = 0;
    bool auto_dnd_active = false;
    std::string auto_dnd_reason;
    int64_t auto_dnd_paused_until = 0;
    int64_t auto_dnd_pause_request = 0;
    bool shortcuts_window_open = false;
    std::deque<std::string> recent_emoji;
    std::vector<EffectParticle> effect_particles;
    int64_t dvd_effect_started_at = 0;
    int64_t matrix_effect_started_at = 0;
    uint32_t matrix_effect_duration_ms = 5000;
    int64_t snow_effect_started_at = 0;
    uint32_t snow_effect_duration_ms = 8000;
    int64_t disco_effect_started_at = 0;
    uint32_t disco_effect_duration_ms = 4000;
    bool quick_switcher_open = false;
    bool spatial_audio_window_open = false;
    bool voice_effects_window_open = false;

    // ---- settings window
    // Asks the security window to open on a view (0 signing-key history, 1 tools); -1 none.
    int security_window_request = -1;
    // Set by every PasswordChangeResponse, so a refusal without a message is seen too.
    bool password_change_answered = false;
    bool font_rebuild_requested = false;  // the shell rebuilds the fonts on its next frame

    // ---- view state of the signed-in window
    // Written by navigation (apply_navigation), read by the window's panels. The current channel,
    // open thread, open DM (current_dm_id), friends page (friends_view_open), saved messages
    // (saved_notes_view_open), home mode (dm_area_open), the channel jump (scroll_target_message_id),
    // the thread jump (thread_scroll_target), the divider snapshot (first_unread_anchor) and the
    // pending first-unread jump (scroll_to_unread_channel) live above.
    bool admin_view_open = false;
    // One-shot requests to the sidebar to select a tab; the sidebar clears the one it consumes.
    bool show_channels_tab_requested = false;
    bool show_dms_tab_requested = false;
    bool show_admin_tab_requested = false;
    uint64_t last_dm_conversation_id = 0;  // the DM conversation the sidebar reopens; 0 none
    uint64_t dm_scroll_target_message_id = 0;  // DM jump target; 0 none
    std::string selected_direct_key;  // the selected Direct contact; empty none
    std::unordered_map<std::string, uint32_t> direct_unread;  // Direct unread entries by contact key
    // Opens the settings window on its next frame, on the account page when asked.
    struct SettingsRequest {
        bool account_page = false;
    };
    std::optional<SettingsRequest> settings_request;
    bool drag_active = false;  // a file is being dragged over the window (the drop overlay shows)
    // The report dialog's request for a channel or DM message (the dialog clears `open`).
    struct MessageReportRequest {
        bool open = false;
        uint64_t message_id = 0;
        uint32_t channel_id = 0;
        uint64_t conversation_id = 0;  // 0 for channel messages
        uint32_t author_id = 0;
        std::string preview;
    } message_report;
    // Kind of each live row effect (message id -> 4 slam, 5 shake, 6 glow); start in live_effects.
    std::unordered_map<uint64_t, uint8_t> live_effect_kinds;
};

}  // namespace quarn::client
