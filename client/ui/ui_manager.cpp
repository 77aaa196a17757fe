#include "client/ui/ui_manager.h"

#include <SDL.h>
#include <imgui.h>

#include <cmath>
#include <vector>

#include "client/app/app.h"
#include "client/app/test_hooks.h"
#include "client/app/version.h"
#include "client/media/texture_manager.h"
#include "client/ui/imgui_compat.h"
#include "core/paths.h"

namespace quarn::client {

namespace {

const char* const kFunnyLoadingMessages[23] = {
    "Connecting... because staring at a blank screen felt too productive.",
    "Reconnecting. We also miss us when we're gone.",
    "Loading... this is the part where you question your life choices.",
    "Connecting... please pretend this is intentional.",
    "Reconnecting... we dropped the ball, but gracefully.",
    "Loading... great things take time. This isn't one of them.",
    "Connecting... powered by hope and questionable code.",
    "Reconnecting... have you tried turning your expectations off and on again?",
    "Loading... we promise it's doing something. Probably.",
    "HELP IM STUCK IN A LOADING SCREEN FACTORY",
    "One in three apps have connectivity problems.",
    "Connecting... we hired a snail to carry your data. It's slow but reliable.",
    "Reconnecting... we sent a carrier pigeon to the server. It should be there any day now.",
    "More like SLOADING, am I right?",
    "Patience is a virtue and this software is free.",
    "[INSERT LOADING SCREEN TEXT HERE]",
    "If you have network connectivity issues exceeding three hours, contact your IT helpdesk.",
    "Hopefully this thing loads.",
    "lmao this is taking forever",
    "Message left intentionally blank",
    "Wow this is really taking a while, huh",
    "If this is still loading, you should just give up and go outside or something?",
    "For real maybe touch some grass.",
};

uint32_t s_recon_epoch = 0;

}  // namespace

// 1.86 aborts when a top-level window first appears, wanting the focus, while a modal popup
// is open (the server-key warning can be up before any other window exists).
const int kNoFocusWhileModal = ImGuiWindowFlags_NoFocusOnAppearing;

namespace {

void centered_text(const char* text, const ImVec4& colour) {
    const float w = ImGui::CalcTextSize(text).x;
    ImGui::SetCursorPosX((ImGui::GetWindowWidth() - w) * 0.5f);
    ImGui::TextColored(colour, "%s", text);
}

std::vector<uint32_t> text_channel_ids(const AppState& state) {
    std::vector<uint32_t> ids;
    for (const ChannelDescriptor& c : state.channels)
        if (c.channel_type != 1) ids.push_back(c.channel_id);
    return ids;
}

}  // namespace

void draw_logo_tile(ImDrawList* dl, uint32_t texture, const ImVec2& min, const ImVec2& max, const Color4& border, float alpha) {
    const float s = ui_scale();
    const float r = 0.18f * (max.x - min.x);
    for (int n = 4; n >= 1; --n) {
        const float d = 2.5f * s * static_cast<float>(n);
        dl->AddRectFilled(ImVec2(min.x - d, min.y - d + 3 * s), ImVec2(max.x + d, max.y + d + 3 * s),
                          IM_COL32(0, 0, 0, static_cast<int>(22 * alpha)), r + d);
    }
    dl->AddImageRounded(ui::gl_texture_id(texture), min, max, ImVec2(0, 0), ImVec2(1, 1),
                        IM_COL32(255, 255, 255, static_cast<int>(255 * alpha)), r);
    dl->AddRect(min, max,
                IM_COL32(static_cast<int>(border.r * 255), static_cast<int>(border.g * 255), static_cast<int>(border.b * 255),
                         static_cast<int>(200 * alpha)),
                r, 0, 1.5f * s);
}

bool UIManager::load_logo() {
    if (logo_texture) return true;
    logo_texture = load_png_texture(get_resources_dir() + "/assets/jev_128_128.png", logo_width, logo_height);
    return logo_texture != 0;
}

// ---------------------------------------------------------------------------
// Frame

void UIManager::render(AppState& state, NetworkClient& net, VoiceClient& voice, ClientConfig& config,
                       SoundboardPlayer& soundboard, Theme& theme, DmHistory& dm_history) {
    (void)voice;
    (void)soundboard;
    (void)dm_history;
    render_fingerprint_modal(state, config);
    const int cs = state.connection_state;
    if (cs != 5 && cs != 6) {
        render_signed_out(state, net, config, theme);
        return;
    }
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->WorkPos);
    ImGui::SetNextWindowSize(vp->WorkSize);
    ImGui::Begin("##MainWindow", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBringToFrontOnFocus |
                     kNoFocusWhileModal);
    // The panes of the signed-in window arrive with their subsystems.
    ImGui::End();
    modal_dialogs.render(state, net);
    if (cs == 6) render_reconnect_overlay(state);
    ui::render_confirm_dialog(state, theme);
    render_toasts(state);
    render_splash(theme);
}

void UIManager::render_signed_out(AppState& state, NetworkClient& net, ClientConfig& config, Theme& theme) {
    banner_dismissed = false;
    const float s = ui_scale();
    if (load_logo()) render_logo_window(theme);
    login_window.render(state, net, config, settings_open);
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const ImVec2 c(vp->WorkPos.x + vp->WorkSize.x * 0.5f, vp->WorkPos.y + vp->WorkSize.y * 0.5f);
    render_server_side_panel(config, c.x + 200 * s, c.y - 220 * s, 440 * s);
    if (server_list_selected != server_list_applied) {
        server_list_applied = server_list_selected;
        if (server_list_selected >= 0 && server_list_selected < static_cast<int>(config.server_history.size())) {
            const ServerHistoryEntry& e = config.server_history[static_cast<size_t>(server_list_selected)];
            login_window.apply_server(e.host, e.port);
        }
    }
    ui::render_confirm_dialog(state, theme);
    // Toasts raised here (a bad invite, an unreadable file) must be seen here.
    render_toasts(state);
}

void UIManager::render_logo_window(const Theme& theme) {
    const float s = ui_scale();
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const ImVec2 c(vp->WorkPos.x + vp->WorkSize.x * 0.5f, vp->WorkPos.y + vp->WorkSize.y * 0.5f);
    ImGui::SetNextWindowPos(ImVec2(c.x - 376 * s, c.y - 238 * s));
    ImGui::SetNextWindowSize(ImVec2(160 * s, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_Border, ImVec4(0, 0, 0, 0));
    ImGui::Begin("##login_logo", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_AlwaysAutoResize |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing);
    const float side = 128 * s;
    ImGui::SetCursorPosX((160 * s - side) * 0.5f);
    const ImVec2 p0 = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(side, side));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->PushClipRect(vp->Pos, ImVec2(vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y));
    draw_logo_tile(dl, logo_texture, p0, ImVec2(p0.x + side, p0.y + side), theme.button, 1.0f);
    dl->PopClipRect();
    ImGui::Dummy(ImVec2(0, 6 * s));
    const auto centre = [&](const char* text, bool disabled) {
        ImGui::SetCursorPosX((160 * s - ImGui::CalcTextSize(text).x) * 0.5f);
        if (disabled) ImGui::TextDisabled("%s", text);
        else ImGui::TextUnformatted(text);
    };
    centre("Jev", false);
    const std::string version = std::string("v") + kClientVersion;
    centre(version.c_str(), true);
    ImGui::End();
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar();
}

// The saved servers beside the login window; a click picks one for the form.
void UIManager::render_server_side_panel(ClientConfig& config, float x, float y, float height) {
    if (config.server_history.empty()) return;
    const float s = ui_scale();
    ImGui::SetNextWindowPos(ImVec2(x, y));
    ImGui::SetNextWindowSize(ImVec2(220 * s, height));
    ImGui::Begin("##server_list", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings | kNoFocusWhileModal);
    ImGui::TextDisabled("Servers");
    ImGui::Separator();
    for (size_t i = 0; i < config.server_history.size(); ++i) {
        const ServerHistoryEntry& e = config.server_history[i];
        ImGui::PushID(static_cast<int>(i));
        const std::string label = e.name.empty() ? e.address() : e.name;
        if (ImGui::Selectable(label.c_str(), server_list_selected == static_cast<int>(i))) server_list_selected = static_cast<int>(i);
        if (!e.name.empty()) ImGui::TextDisabled("%s", e.address().c_str());
        ImGui::PopID();
    }
    ImGui::End();
}

// ---------------------------------------------------------------------------
// Layers

void UIManager::render_fingerprint_modal(AppState& state, ClientConfig& config) {
    if (state.fingerprint_change_pinned.empty()) return;
    const float s = ui_scale();
    ImGui::OpenPopup("Server Fingerprint Changed");
    if (!ImGui::BeginPopupModal("Server Fingerprint Changed", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    ImGui::TextColored(ImVec4(1, 0.4f, 0.4f, 1), "WARNING: This server's identity has changed.");
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 480 * s);
    ImGui::TextWrapped(
        "The fingerprint for %s:%u differs from the one you trusted previously. This could mean the server was "
        "reinstalled, OR it could mean someone is impersonating it (a man-in-the-middle attack).",
        config.server_host.c_str(), static_cast<unsigned>(config.server_port));
    ImGui::PopTextWrapPos();
    ImGui::Text("Previously trusted: %s", state.fingerprint_change_pinned.c_str());
    ImGui::Text("Now seen:           %s", state.fingerprint_change_offered.c_str());
    ImGui::TextUnformatted("If you didn't expect this, disconnect now and verify with the server admin.");
    if (state.connection_state != 5) ImGui::TextDisabled("Nothing was sent to the server. Trusting lets you log in again.");
    if (ImGui::Button("Trust new fingerprint", ImVec2(200 * s, 0))) {
        for (ServerHistoryEntry& e : config.server_history) {
            if (e.host == config.server_host && e.port == config.server_port) {
                e.fingerprint = state.fingerprint_change_offered;
                if (!state.server_name.empty()) e.name = state.server_name;
                break;
            }
        }
        state.fingerprint_change_pinned.clear();
        state.fingerprint_change_offered.clear();
        ImGui::CloseCurrentPopup();
    }
    ui::mark_for_tests("Trust new fingerprint");
    ImGui::SameLine();
    if (ImGui::Button("Disconnect", ImVec2(120 * s, 0))) {
        state.fingerprint_change_pinned.clear();
        state.fingerprint_change_offered.clear();
        state.disconnect_requested = true;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

void UIManager::render_reconnect_overlay(AppState& state) {
    const float s = ui_scale();
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->WorkPos);
    ImGui::SetNextWindowSize(vp->WorkSize);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0, 0, 0, 0));
    ImGui::Begin("##ReconnectOverlay", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings | kNoFocusWhileModal);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 wp = vp->WorkPos, ws = vp->WorkSize;
    dl->AddRectFilled(wp, ImVec2(wp.x + ws.x, wp.y + ws.y), IM_COL32(0, 0, 0, 180));
    const char* title = "Reconnecting...";
    ImGui::SetCursorPos(ImVec2((ws.x - ImGui::CalcTextSize(title).x) * 0.5f, ws.y * 0.5f - 40));
    ImGui::TextColored(ImVec4(1, 1, 1, 1), "%s", title);
    const uint32_t ticks = SDL_GetTicks();
    const double phase = std::fmod(ticks / 600.0, 1.0);
    for (int k = 0; k < 3; ++k) {
        const bool lit = static_cast<int>(phase * 3) % 3 == k;
        dl->AddCircleFilled(ImVec2(wp.x + ws.x / 2 - 11.2f + 11.2f * k, wp.y + ws.y / 2 - 10), 5.04f,
                            IM_COL32(255, 255, 255, lit ? 220 : 77));
    }
    ImGui::Dummy(ImVec2(0, 30 * s));
    if (s_recon_epoch == 0) s_recon_epoch = ticks;
    const uint32_t index = ((ticks - s_recon_epoch) / 4000 + s_recon_epoch / 1000) % 23;
    centered_text(kFunnyLoadingMessages[index], ImVec4(0.7f, 0.7f, 0.75f, 1));
    char line[64];
    std::snprintf(line, sizeof line, "Attempt %d / %d", static_cast<int>(state.reconnect_attempts), 20);
    centered_text(line, ImVec4(0.7f, 0.7f, 0.7f, 1));
    if (state.reconnect_delay_ms > 0) {
        std::snprintf(line, sizeof line, "Retrying in %ds...", static_cast<int>((state.reconnect_delay_ms + 999) / 1000));
        centered_text(line, ImVec4(0.5f, 0.7f, 1, 1));
    }
    if (!state.reconnect_text.empty()) centered_text(state.reconnect_text.c_str(), ImVec4(0.6f, 0.4f, 0.4f, 1));
    ImGui::Spacing();
    ImGui::Spacing();
    ImGui::SetCursorPosX((ws.x - (2 * 120 * s + 10)) * 0.5f);
    if (ImGui::Button("Retry Now", ImVec2(120 * s, 0))) state.reconnect_pending = true;
    ImGui::SameLine(0, 10);
    if (ImGui::Button("Disconnect", ImVec2(120 * s, 0))) state.disconnect_requested = true;
    ImGui::End();
    ImGui::PopStyleColor();
}

void UIManager::render_toasts(AppState& state) {
    if (state.toasts.empty()) return;
    const int64_t now = now_ms();
    const auto lifetime = [](const Toast& t) { return t.color[1] < 0.7f ? 6000 : 3000; };
    std::vector<Toast> kept;
    for (Toast& t : state.toasts)
        if (now - t.created_at <= lifetime(t)) kept.push_back(std::move(t));
    state.toasts = std::move(kept);
    const float s = ui_scale();
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImDrawList* dl = ImGui::GetForegroundDrawList();
    const float ww = 320 * s - 20;
    float below = 0;
    const size_t n = state.toasts.size();
    for (size_t i = 0; i < n && i < 3; ++i) {
        const Toast& t = state.toasts[n - 1 - i];
        const ImVec2 ts = ImGui::CalcTextSize(t.text.c_str(), nullptr, false, ww);
        const float bw = ts.x + 20, bh = ts.y + 20;
        const float left = vp->Pos.x + vp->Size.x - bw - 8;
        const float top = vp->Pos.y + vp->Size.y - bh - 72 * s - below;
        below += bh + 4;
        const int64_t age = now - t.created_at, life = lifetime(t);
        const float a = age <= life - 500 ? 1.0f : static_cast<float>(life - age) / 500.0f;
        const auto c = [&](float v) { return static_cast<int>(v * 255); };
        dl->AddRectFilled(ImVec2(left, top), ImVec2(left + bw, top + bh), IM_COL32(30, 31, 34, static_cast<int>(180 * a)), 6);
        dl->AddRect(ImVec2(left, top), ImVec2(left + bw, top + bh),
                    IM_COL32(c(t.color[0]), c(t.color[1]), c(t.color[2]), static_cast<int>(100 * a)), 6, 0, 1);
        dl->AddText(ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(left + 10, top + 10),
                    IM_COL32(c(t.color[0]), c(t.color[1]), c(t.color[2]), static_cast<int>(255 * a)), t.text.c_str(), nullptr, ww);
    }
}

void UIManager::render_splash(const Theme& theme) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    char version[32];
    std::snprintf(version, sizeof version, "v%s", kClientVersion);
    ImDrawList* fg = ImGui::GetForegroundDrawList();
    if (splash_done) {
        const ImVec2 ts = ImGui::CalcTextSize(version);
        fg->AddText(ImVec2(vp->Pos.x + vp->Size.x - ts.x - 6, vp->Pos.y + vp->Size.y - ts.y - 6), IM_COL32(140, 140, 150, 110), version);
        return;
    }
    const uint32_t now = SDL_GetTicks();
    if (splash_started_ms == 0) splash_started_ms = now ? now : 1;
    const uint32_t e = now - splash_started_ms;
    if (ImGui::IsAnyItemActive() || ImGui::IsMouseClicked(0) || ImGui::IsMouseClicked(1) ||
        ui::named_key_pressed(ImGuiKey_Escape) || ui::named_key_pressed(ImGuiKey_Space) || ui::named_key_pressed(ImGuiKey_Enter) ||
        e >= 1200) {
        splash_done = true;
        return;
    }
    const float A = e <= 800 ? 1.0f : 1.0f - static_cast<float>(e - 800) / 400.0f;
    const float s = ui_scale();
    ImGui::SetNextWindowPos(vp->Pos);
    ImGui::SetNextWindowSize(vp->Size);
    ImGui::SetNextWindowBgAlpha(0);
    ImGui::Begin("##splash_overlay", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoSavedSettings | kNoFocusWhileModal);
    ImGui::End();
    const ImVec2 c(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f);
    fg->AddRectFilled(vp->Pos, ImVec2(vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y),
                      IM_COL32(static_cast<int>(theme.window_bg.r * 255), static_cast<int>(theme.window_bg.g * 255),
                               static_cast<int>(theme.window_bg.b * 255), static_cast<int>(255 * A)));
    if (logo_texture) {
        const float h = 80 * s;
        draw_logo_tile(fg, logo_texture, ImVec2(c.x - h, c.y - 30 - h), ImVec2(c.x + h, c.y - 30 + h), theme.button, A);
    }
    const ImVec2 tj = ImGui::CalcTextSize("Jev");
    fg->AddText(ImVec2(c.x - tj.x / 2, c.y + 60), IM_COL32(220, 200, 140, static_cast<int>(255 * A)), "Jev");
    const ImVec2 tv = ImGui::CalcTextSize(version);
    fg->AddText(ImVec2(c.x - tv.x / 2, c.y + 80), IM_COL32(140, 140, 150, static_cast<int>(255 * A)), version);
}

// ---------------------------------------------------------------------------
// Channel cycling

void UIManager::switch_next_channel(AppState& state, NetworkClient&, ClientConfig&) {
    const std::vector<uint32_t> ids = text_channel_ids(state);
    if (ids.empty()) return;
    for (size_t i = 0; i < ids.size(); ++i)
        if (ids[i] == state.current_channel_id) return state.navigate_channel(ids[(i + 1) % ids.size()], 0);
    state.navigate_channel(ids.front(), 0);
}

void UIManager::switch_prev_channel(AppState& state, NetworkClient&, ClientConfig&) {
    const std::vector<uint32_t> ids = text_channel_ids(state);
    if (ids.empty()) return;
    for (size_t i = 0; i < ids.size(); ++i)
        if (ids[i] == state.current_channel_id) return state.navigate_channel(ids[(i + ids.size() - 1) % ids.size()], 0);
    state.navigate_channel(ids.front(), 0);
}

void UIManager::jump_to_next_unread(AppState& state, NetworkClient&, ClientConfig&) {
    const std::vector<uint32_t> ids = text_channel_ids(state);
    const size_t n = ids.size();
    size_t c = 0;
    for (size_t i = 0; i < n; ++i)
        if (ids[i] == state.current_channel_id) c = i;
    for (size_t k = 1; k <= n; ++k) {
        const uint32_t id = ids[(c + k) % n];
        auto it = state.channel_unread.find(id);
        if (it != state.channel_unread.end() && it->second != 0) return state.navigate_channel(id, 0);
    }
}

void UIManager::jump_to_prev_unread(AppState& state, NetworkClient&, ClientConfig&) {
    const std::vector<uint32_t> ids = text_channel_ids(state);
    const size_t n = ids.size();
    size_t c = 0;
    for (size_t i = 0; i < n; ++i)
        if (ids[i] == state.current_channel_id) c = i;
    for (size_t k = 1; k <= n; ++k) {
        const uint32_t id = ids[(c + n - k) % n];
        auto it = state.channel_unread.find(id);
        if (it != state.channel_unread.end() && it->second != 0) return state.navigate_channel(id, 0);
    }
}

}  // namespace quarn::client
