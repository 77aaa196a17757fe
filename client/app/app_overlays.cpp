/*
 * Draws the message of the day, the list of keyboard shortcuts, and the bouncing logo with its
 * screensaver backdrop. Each method is meant to run every frame and draws nothing while its state
 * is off. The two dialogs are ImGui modals opened by flags, and the shortcut rows are rebuilt from
 * the configuration on each frame they show, so a changed binding appears at once. The logo keeps
 * its position, velocity, tint and last tick between frames and moves by the time elapsed.
 */
#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "client/app/app.h"
#include "client/app/test_hooks.h"
#include "client/ui/dialog_keys.h"
#include "client/ui/imgui_compat.h"
#include "core/paths.h"

namespace quarn::client {

namespace {

// The shortcuts window's width and its key column's, in pixels.
constexpr float kShortcutWindowWidth = 540, kShortcutKeyColumn = 200;

// Each row is red, green, blue. The pick below uses a literal modulus of 8, so the row count and
// that modulus must change together.
constexpr uint8_t kDvdColors[8][3] = {
    {255, 60, 60}, {60, 220, 80}, {60, 120, 255}, {255, 220, 40}, {220, 60, 255}, {40, 220, 220}, {255, 140, 30}, {160, 80, 255},
};

// SDL returns an empty string for a scancode without a name; the question mark keeps such a
// binding visible in the list.
std::string key_name(int scancode) {
    const char* n = SDL_GetScancodeName(static_cast<SDL_Scancode>(scancode));
    return (n && *n) ? n : "?";
}

// The low 16 bits hold an SDL scancode and bits 16 to 18 the modifiers; 0 means unbound. For
// example 65550 is 65536 + 14, bit 16 and the scancode of K, and reads "Ctrl + K".
std::string format_keybind(int keybind) {
    if (keybind == 0) return "None";
    std::string s;
    if (keybind & (1 << 16)) s += "Ctrl + ";
    if (keybind & (1 << 17)) s += "Shift + ";
    if (keybind & (1 << 18)) s += "Alt + ";
    return s + key_name(keybind & 0xFFFF);
}

// Hotkeys use another encoding than keybinds: 1001 to 1005 are mouse buttons, above SDL's scancode
// range, other non-zero values are plain scancodes, and there are no modifier bits.
std::string format_hotkey(int code) {
    switch (code) {
        case 0: return "None";
        case 1001: return "Mouse Left";
        case 1002: return "Mouse Middle";
        case 1003: return "Mouse Right";
        case 1004: return "Mouse 4";
        case 1005: return "Mouse 5";
        default: return key_name(code);
    }
}

}  // namespace

// motd_shown is set in the frame that opens the popup, so closing it does not bring it back.
// OpenPopup and BeginPopupModal must use the same string, which is the popup's identity.
void App::render_motd() {
    if (state.motd_loaded && !motd_shown && !state.motd.empty()) {
        ImGui::OpenPopup("Message of the Day");
        motd_shown = true;
    }
    if (ImGui::BeginPopupModal("Message of the Day", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        // The text goes through "%s" so that a percent sign in it is not read as a format.
        ImGui::TextWrapped("%s", state.motd.c_str());
        ImGui::Spacing();
        if (ImGui::Button("OK", ImVec2(120, 0))) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
}

void App::render_shortcuts_window() {
    if (!state.shortcuts_window_open) return;
    // This is asked on each frame while the flag is set, so the flag decides whether the window is
    // open. A path that closes the popup must clear the flag too, or the next frame opens it
    // again.
    ImGui::OpenPopup("Keyboard Shortcuts");
    const std::pair<std::string, const char*> rows[] = {
        {format_keybind(config.key_quick_switcher), "Quick switcher (fuzzy channels and DMs)"},
        {format_keybind(config.key_prev_channel) + " / " + format_keybind(config.key_next_channel), "Previous / next channel"},
        {format_keybind(config.key_prev_unread) + " / " + format_keybind(config.key_next_unread), "Previous / next unread channel"},
        {format_keybind(config.key_search), "Search messages in current channel"},
        {format_keybind(config.key_settings), "Open Settings"},
        {format_keybind(config.key_toggle_sidebar), "Show / hide the sidebar"},
        {format_keybind(config.key_toggle_userlist), "Show / hide the member list"},
        {format_keybind(config.key_fullscreen), "Toggle fullscreen"},
        {"F1 / Ctrl+/", "This help"},
        {"Esc", "Close popup, cancel reply, cancel edit, dismiss splash"},
        {"", ""},
        {"Up Arrow (empty input)", "Edit your last sent message"},
        {"Shift+Up", "Reply to the most recent message"},
        {"Ctrl+B / I / U", "Wrap selection in bold / italic / underline"},
        {"Ctrl+V", "Paste image from clipboard as attachment"},
        {"@ / # / :", "Mention user / channel / emoji autocomplete"},
        {"", ""},
        {format_hotkey(config.ptt_key) + " (hold)", "Push-to-talk (in PTT voice mode)"},
        {format_hotkey(config.whisper_key) + " (hold)", "Whisper to your whisper targets (PTT mode only)"},
        {format_hotkey(config.mute_toggle_key), "Mute / unmute"},
        {format_hotkey(config.deafen_toggle_key), "Deafen / undeafen"},
    };
    // The key column is as wide as its longest text (two chords side by side outgrow the usual
    // width), and the window grows by as much. The width is held every frame: fitted to its
    // contents, the window would shrink the wrapped action column to its narrowest.
    float key_width = kShortcutKeyColumn;
    for (const auto& row : rows) key_width = std::max(key_width, ImGui::CalcTextSize(row.first.c_str()).x);
    const ImGuiStyle& style = ImGui::GetStyle();
    // With the longest key text at 260 pixels and a cell padding of 4, the window grows by 60 + 8
    // = 68, from 540 to 608. At the usual width it grows by nothing.
    const float grown = key_width - kShortcutKeyColumn + (key_width > kShortcutKeyColumn ? style.CellPadding.x * 2 : 0);
    // Centred and inside the window at every size: in a small one the list scrolls.
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const float margin = 2 * style.WindowPadding.x;
    // With a padding of 8 the margin is 16, and an 800 by 600 viewport leaves 768 by 568. The
    // floor of 200 keeps both sizes positive in a tiny viewport.
    const ImVec2 room(std::max(vp->Size.x - 2 * margin, 200.0f), std::max(vp->Size.y - 2 * margin, 200.0f));
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    // The height of 0 leaves the fit to ImGui, within the constraint set next.
    ImGui::SetNextWindowSize(ImVec2(std::min(kShortcutWindowWidth + grown, room.x), 0), ImGuiCond_Always);
    ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), room);
    bool open = true;
    if (ImGui::BeginPopupModal("Keyboard Shortcuts", &open, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize)) {
        const ui::DialogKeys keys = ui::dialog_keys();
        // The pale yellows read on a dark window; on a light one they are darkened to read there.
        const Color4& bg = theme.window_bg;
        // Weighted brightness of the background, from 0 to 1 because the weights add up to 1; a
        // grey of 0.94 counts as light, one of 0.1 as dark.
        const bool light = 0.299f * bg.r + 0.587f * bg.g + 0.114f * bg.b > 0.5f;
        const ImVec4 heading = light ? ImVec4(0.50f, 0.38f, 0.05f, 1.0f) : ImVec4(0.95f, 0.85f, 0.55f, 1.0f);
        const ImVec4 key_colour = light ? ImVec4(0.45f, 0.34f, 0.05f, 1.0f) : ImVec4(0.85f, 0.75f, 0.45f, 1.0f);
        ImGui::TextColored(heading, "Jev Keyboard Shortcuts");
        ImGui::Spacing();
        ImGui::Separator();
        ImGui::Spacing();
        // The rows scroll in a small window, so that the button below them stays whole in view.
        const float around = ImGui::GetFrameHeight() + 2 * style.WindowPadding.y + ImGui::GetTextLineHeightWithSpacing() +
                             6 * style.ItemSpacing.y + 2 + ImGui::GetFrameHeightWithSpacing();
        // The constraint applies to the child window begun next, so nothing may come between them.
        // The rows get what the title, heading, separators and button leave of the room, but no
        // less than three text lines.
        ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(FLT_MAX, std::max(room.y - around, 3 * ImGui::GetTextLineHeight())));
        ImGui::BeginChild("##shortcut_rows", ImVec2(0, 0), ImGuiChildFlags_AutoResizeY);
        if (ImGui::BeginTable("##shortcuts", 2, ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_NoBordersInBody)) {
            ImGui::TableSetupColumn("Key", ImGuiTableColumnFlags_WidthFixed, key_width);
            ImGui::TableSetupColumn("Action", ImGuiTableColumnFlags_WidthStretch);
            int n = 0;
            for (const auto& [key, action] : rows) {
                ImGui::TableNextRow();
                ImGui::TableSetColumnIndex(0);
                // The two blank rows are spacers between groups. They still take an index, so the
                // test marks follow a row's position in the array.
                if (!key.empty()) ImGui::TextColored(key_colour, "%s", key.c_str());
                ui::mark_for_tests(("##shortcut_key " + std::to_string(n)).c_str());
                ImGui::TableSetColumnIndex(1);
                ImGui::TextWrapped("%s", action);
                ui::mark_for_tests(("##shortcut_action " + std::to_string(n)).c_str());
                ++n;
            }
            ImGui::EndTable();
        }
        ImGui::EndChild();
        ImGui::Spacing();
        ImGui::Separator();
        ImGui::Spacing();
        const bool close = ImGui::Button("Close (Esc)", ImVec2(120, 0));
        ImGui::SetItemDefaultFocus();
        ui::mark_for_tests("##shortcuts_close");
        // There is nothing to choose in this dialog, so accepting and cancelling both close it.
        if (close || keys.accept || keys.cancel) {
            ImGui::CloseCurrentPopup();
            state.shortcuts_window_open = false;
        }
        ImGui::EndPopup();
    }
    // The title bar's close button clears open, and the flag has to follow it.
    if (!open) state.shortcuts_window_open = false;
}

// There are two ways to show the logo: a burst that ends 10 seconds after its start time, and the
// screensaver, which has no limit here. Without a texture nothing is drawn, though an expired
// burst is still cleared.
void App::render_logo_and_screensaver() {
    bool burst = false;
    if (state.dvd_effect_started_at > 0) {
        const int64_t elapsed = now_ms() - state.dvd_effect_started_at;
        if (elapsed > 10000) {
            state.dvd_effect_started_at = 0;
        } else {
            burst = true;
            // Each frame in the first 49 ms puts the logo at a new random place, x from 50 to 449
            // and y from 50 to 349. Resetting the tick makes the step below start from that place
            // with almost no movement.
            if (elapsed <= 49) {
                logo_pos[0] = static_cast<float>(50 + std::rand() % 400);
                logo_pos[1] = static_cast<float>(50 + std::rand() % 300);
                logo_last_tick = SDL_GetTicks64();
            }
        }
    }
    if (!burst && !screensaver_active) return;
    if (logo_texture == 0) return;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const float W = vp->Size.x, H = vp->Size.y;
    const uint64_t tick = SDL_GetTicks64();
    float dt = static_cast<float>(tick - logo_last_tick) / 1000.0f;
    // The tick stands still while the logo is hidden, so the first step after a pause could be
    // huge. With the cap, a gap of 5 seconds at a speed of 150 moves it 15 pixels and not 750.
    if (dt > 0.1f) dt = 0.1f;
    logo_last_tick = tick;
    logo_pos[0] += logo_velocity[0] * dt;
    logo_pos[1] += logo_velocity[1] * dt;
    const float extent[2] = {W, H};
    bool bounced[2] = {false, false};
    for (int a = 0; a < 2; ++a) {
        if (logo_pos[a] < 0) {
            logo_pos[a] = 0;
            logo_velocity[a] = -logo_velocity[a];
            bounced[a] = true;
        }
        // The logo is drawn 100 pixels square and its position is the top left corner. In a width
        // of 1280, an x of 1190 is set back to 1180 and the horizontal speed is reversed.
        if (logo_pos[a] + 100 > extent[a]) {
            logo_pos[a] = extent[a] - 100;
            // In a viewport under 100 pixels this undoes the reversal of a hit on the near edge.
            logo_velocity[a] = -logo_velocity[a];
            bounced[a] = true;
        }
    }
    // Touching both axes in one frame is a corner hit and turns the logo white. A hit on one edge
    // draws a random row, which may be the colour it already has.
    if (bounced[0] && bounced[1]) logo_tint = 0xFFFFFFFF;
    else if (bounced[0] || bounced[1]) {
        const uint8_t* c = kDvdColors[std::rand() % 8];
        logo_tint = IM_COL32(c[0], c[1], c[2], 255);
    }
    ImDrawList* dl = ImGui::GetForegroundDrawList();
    // The foreground list lies above the windows. The screensaver dims the interface beneath the
    // logo, while a burst alone leaves it undimmed.
    if (screensaver_active) dl->AddRectFilled(vp->Pos, ImVec2(vp->Pos.x + W, vp->Pos.y + H), IM_COL32(0, 0, 0, 180));
    const ImVec2 p0(vp->Pos.x + logo_pos[0], vp->Pos.y + logo_pos[1]);
    dl->AddImage(ui::gl_texture_id(logo_texture), p0, ImVec2(p0.x + 100, p0.y + 100), ImVec2(0, 0), ImVec2(1, 1), logo_tint);
}

}  // namespace quarn::client
