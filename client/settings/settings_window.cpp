/*
 * Draws the settings window anew each frame, with render() as the way in. It keeps the window
 * inside the main one, draws the page column, then either the chosen page or, while the filter
 * holds text, the matching groups of the listed pages. A page's code runs the same way in both
 * cases: group() decides from filter, page_title_matched and page_drawn whether a block appears,
 * so these must be set before the page runs. group_shown carries the result back to the search.
 * Closing passes through closing_work(), which also saves.
 */
#include "client/settings/settings_window.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "client/app/test_hooks.h"
#include "client/state/connection_codes.h"
#include "client/state/permission_codes.h"
#include "client/ui/dialog_keys.h"
#include "client/ui/imgui_compat.h"
#include "client/ui/opaque_cover.h"
#include "client/ui/ui_scale.h"
#include "core/paths.h"

namespace quarn::client {

namespace {

// Waiting to reconnect still counts as signed in, so a dropped connection does not throw the user
// off the account page.
bool is_signed_in(const AppState& state) { return state.connection_state == conn::kLoggedIn || state.connection_state == conn::kReconnectWait; }

// Folds ASCII letters only. Bytes of multi-byte UTF-8 characters pass unchanged, so accented
// letters still match only in the same case. Null gives an empty string.
std::string lowered(const char* s) {
    std::string out(s ? s : "");
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}
}  // namespace

// The pivot of 0.5, 0.5 puts the window's middle on the viewport's middle. The position is forced
// only on the frame after track() saw a new size; otherwise it applies on appearing, which leaves
// the user free to drag the modal. Height 0 lets the content set it.
void CentredModal::place(float width) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), resized ? ImGuiCond_Always : ImGuiCond_Appearing,
                            ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(width, 0), ImGuiCond_Appearing);
}

// The comparison is with the size of the frame before, so place() reacts one frame late. last_size
// starts at 0, so the first frame counts as a resize too.
void CentredModal::track() {
    const ImVec2 size = ImGui::GetWindowSize();
    resized = size.x != last_size.x || size.y != last_size.y;
    last_size = size;
}

bool settings_page_visible(int page, const AppState& state) {
    if (page < 0 || page >= kSettingsPageCount) return false;
    if (page == settings_page::kAccount) return is_signed_in(state);
    // Either permission bit is enough.
    if (page == settings_page::kSoundboard) return is_signed_in(state) && (state.my_permissions & (perm::kAdministrator | perm::kManageSoundboard)) != 0;
    return true;
}

// Saves nothing, as there is no config at hand here; only a running microphone test is ended.
SettingsWindow::~SettingsWindow() { stop_mic_test(); }

// Plain substring search without regard to ASCII case. An empty filter matches whatever it is
// asked about.
bool SettingsWindow::filter_matches(const char* text) const {
    if (filter[0] == '\0') return true;
    return lowered(text).find(lowered(filter)) != std::string::npos;
}

// Must run before a page is drawn for a search: it clears group_shown, which render() reads
// afterwards to learn whether the page had a match. A matching page title lets the page's groups
// through without a match of their own.
bool SettingsWindow::begin_page(int p) {
    page_drawn = p;
    group_shown = false;
    if (filter[0] == '\0') {
        page_title_matched = false;
        return false;
    }
    page_title_matched = filter_matches(kPageTitles[p]);
    return page_title_matched;
}

// False tells the caller to skip the group's widgets. Under a filter the first group shown puts
// its page's title above itself, so results from several pages stay apart. For example "github" is
// not in the title "Jev" but is in that group's keywords, so the group appears.
bool SettingsWindow::group(const char* title, const char* keywords) {
    if (filter[0] != '\0') {
        if (!page_title_matched && !filter_matches(title) && !filter_matches(keywords)) return false;
        if (!group_shown) {
            ImGui::Spacing();
            ImGui::TextDisabled("%s", kPageTitles[page_drawn]);
        }
    }
    group_shown = true;
    ImGui::Spacing();
    ImGui::SeparatorText(title);
    return true;
}

void SettingsWindow::render_page(int p, ClientConfig& config, AppState& state, NetworkClient& net, Theme& theme, bool signed_in) {
    switch (p) {
        case settings_page::kVoice: page_voice(config, state, net, signed_in); break;
        case settings_page::kNotifications: page_notifications(config, state); break;
        case settings_page::kAppearance: page_appearance(config, state, theme); break;
        case settings_page::kChat: page_chat(config, state); break;
        case settings_page::kAccount: page_account(config, state, net); break;
        case settings_page::kPrivacy: page_privacy(config, state, net, signed_in); break;
        case settings_page::kShortcuts: page_shortcuts(config, state); break;
        case settings_page::kSoundboard: page_soundboard(config, state, net); break;
        case settings_page::kSystem: page_system(config, state); break;
        case settings_page::kAbout:
            // The page is one group as a whole, so a search shows or hides it in one piece.
            if (group("Jev", "about version license credits source github build protocol")) page_about(config, state);
            break;
        default: break;
    }
}

void SettingsWindow::render_footer(bool& open, ClientConfig& config, AppState& state, bool signed_in) {
    ImGui::Separator();
    const ImGuiStyle& style = ImGui::GetStyle();
    const float close_w = ImGui::CalcTextSize("Close").x + 2 * style.FramePadding.x;
    const float right = ImGui::GetWindowContentRegionMax().x;
    if (signed_in) {
        ImGui::AlignTextToFramePadding();
        if (!state.server_name.empty()) {
            ImGui::TextUnformatted(state.server_name.c_str());
            ImGui::SameLine();
        }
        ImGui::TextDisabled("%s:%u", config.server_host.c_str(), static_cast<unsigned>(config.server_port));
        ImGui::SameLine();
        // Right-aligned, but never left of the cursor, so a long server name pushes the button
        // along instead of lying under it.
        ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), right - close_w));
    } else {
        ImGui::SetCursorPosX(right - close_w);
    }
    const bool close = ImGui::Button("Close");
    ui::mark_for_tests("##settings_close");
    if (close) {
        stop_mic_test();
        // render() sees this after End() and does the closing work in the same frame.
        open = false;
    }
}

// Compares the settings as text with what was last written. The snapshot moves on only after a
// successful save, so a failed write is tried again on the next pass. The theme file is written
// only after an edit and while the custom preset is chosen.
void SettingsWindow::autosave(const ClientConfig& config, const Theme& theme) {
    std::string text = config.to_string();
    if (text != settings_snapshot && config.save_to_file()) settings_snapshot = std::move(text);
    if (custom_theme_edited && config.theme_preset == "custom") save_theme_atomically(theme, theme_file_path());
    custom_theme_edited = false;
}

// Drops a key capture still in progress, so that it does not wait for a key with the window gone.
// Clearing was_open makes the next opening start afresh, and saving here does not wait for the
// one-second interval.
void SettingsWindow::closing_work(const ClientConfig& config, const Theme& theme) {
    stop_mic_test();
    capture_target = nullptr;
    capturing_voice_key = capturing_shortcut = false;
    was_open = false;
    autosave(config, theme);
}

// wanted_ holds the user's own place and size, fitted_ what was last set. With a 1280x720 display
// at scale 1 the margin is min(20, 18) = 18 and the default 760x560 lands at 260, 80. Shrunk to
// 600x400, the margin is 10 and the window becomes 580x380 at 10, 10, while wanted_ keeps 760x560
// for when there is room again.
void SettingsWindow::fit_to_main_window() {
    const float s = ui_scale();
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    const float margin = std::min(20 * s, 0.025f * std::min(display.x, display.y));
    if (const ImGuiWindow* w = ImGui::FindWindowByName("Settings")) {
        // What differs from the last fit was moved or resized by the user (or by its first use).
        if (w->Pos.x != fitted_[0] || w->Pos.y != fitted_[1]) wanted_[0] = w->Pos.x, wanted_[1] = w->Pos.y, placed_ = true;
        if (w->SizeFull.x != fitted_[2] || w->SizeFull.y != fitted_[3]) wanted_[2] = w->SizeFull.x, wanted_[3] = w->SizeFull.y;
    } else if (wanted_[2] <= 0) {
        wanted_[2] = 760 * s;
        wanted_[3] = 560 * s;
    }
    const ImVec2 min_size = ImGui::GetStyle().WindowMinSize;
    float fit[4];
    for (int axis = 0; axis < 2; ++axis) {
        const float room = axis == 0 ? display.x : display.y;
        // Rounded to whole pixels, as ImGui keeps them: a fraction would differ on the next frame
        // and be taken for the user's own resize.
        const float size = std::floor(std::max(min_size[axis], std::min(wanted_[2 + axis], room - 2 * margin)));
        // Until the user moves it, the window stays centred on the main window.
        const float want = placed_ ? wanted_[axis] : (room - size) / 2;
        // The margin is applied last, so when the window is larger than the room its top left
        // corner stays in view.
        const float pos = std::floor(std::max(margin, std::min(want, room - size - margin)));
        fit[axis] = pos;
        fit[2 + axis] = size;
    }
    const ImGuiWindow* w = ImGui::FindWindowByName("Settings");
    if (!w || w->Pos.x != fit[0] || w->Pos.y != fit[1]) ImGui::SetNextWindowPos(ImVec2(fit[0], fit[1]));
    if (!w || w->SizeFull.x != fit[2] || w->SizeFull.y != fit[3]) ImGui::SetNextWindowSize(ImVec2(fit[2], fit[3]));
    std::copy(fit, fit + 4, fitted_);
}

void SettingsWindow::render(bool& open, ClientConfig& config, AppState& state, NetworkClient& net, Theme& theme) {
    if (!open) {
        // Reached when the caller cleared the flag between frames; closing from inside the window
        // is handled at the end.
        if (was_open) closing_work(config, theme);
        return;
    }
    if (!was_open) {
        was_open = true;
        // Taken on opening, so a visit without changes writes nothing.
        settings_snapshot = config.to_string();
        bio_loaded = custom_status_loaded = false;
        disk_usage_requested = false;
        auto_dnd_apps_loaded = false;
        p2p_dir_loaded = false;
        ImGui::SetNextWindowFocus();
    }
    // The login window comes up by itself when the connection is lost, and would cover the
    // window the user is working in. It is drawn after this one, so its first frame is seen here
    // on the next.
    if (const ImGuiWindow* login = ImGui::FindWindowByName("Login"); login && login->WasActive && login->Appearing)
        ImGui::SetNextWindowFocus();
    const float s = ui_scale();
    fit_to_main_window();
    if (ImGui::Begin("Settings", &open, ImGuiWindowFlags_NoCollapse)) {
        // Escape closes the window, unless it is the key that ends a key capture.
        const bool escape_closes = ui::dialog_keys().cancel && !capturing_voice_key && !capturing_shortcut;
        ui::cover_below_window();
        const bool signed_in = is_signed_in(state);
        // The current page can vanish while shown, for example the account page on sign-out.
        if (!settings_page_visible(page, state)) page = settings_page::kVoice;
        const ImGuiStyle& style = ImGui::GetStyle();
        // Room for the separator and the button row, taken off both panes so the footer stays in
        // view.
        const float reserve = ImGui::GetFrameHeightWithSpacing() + style.ItemSpacing.y + 2;
        const float height = ImGui::GetContentRegionAvail().y - reserve;
        const bool filtering = filter[0] != '\0';

        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10 * s, 8 * s));
        // A narrow window leaves the page most of its width, as far as the page titles fit.
        float titles = 0;
        for (int p = 0; p < kSettingsPageCount; ++p)
            if (settings_page_visible(p, state)) titles = std::max(titles, ImGui::CalcTextSize(kPageTitles[p]).x);
        titles += 20 * s + style.ScrollbarSize + style.ItemSpacing.x;
        // At scale 1, 900 pixels of room give min(180, 360) = 180; 300 pixels give 120, or the
        // width of the titles if that is larger, up to 180.
        const float nav_width = std::min(180 * s, std::max(titles, 0.4f * ImGui::GetContentRegionAvail().x));
        ui::begin_opaque_child("##settings_nav", ImVec2(nav_width, height), ImGuiChildFlags_Border);
        ImGui::SetNextItemWidth(-1);
        ImGui::InputTextWithHint("##settings_filter", "Search settings...", filter, sizeof filter);
        ui::mark_for_tests("##settings_filter");
        ImGui::Spacing();
        int prev_section = -1;
        for (int p = 0; p < kSettingsPageCount; ++p) {
            if (!settings_page_visible(p, state)) continue;
            // Compared with the last listed page, so hidden pages leave no doubled or leading
            // line.
            if (prev_section >= 0 && kPageSection[p] != prev_section) {
                ImGui::Spacing();
                ImGui::Separator();
                ImGui::Spacing();
            }
            prev_section = kPageSection[p];
            // The matches come from the previous frame, because the pages are searched further
            // down.
            const bool dim = filtering && !page_matched[p];
            if (dim) ImGui::PushStyleColor(ImGuiCol_Text, style.Colors[ImGuiCol_TextDisabled]);
            if (ImGui::Selectable(kPageTitles[p], !filtering && page == p)) {
                page = p;
                // The page pane tests the filter again rather than the earlier copy, so the chosen
                // page shows in this same frame.
                filter[0] = '\0';
            }
            ui::mark_for_tests(kPageTitles[p]);
            if (dim) ImGui::PopStyleColor();
        }
        ImGui::EndChild();
        ImGui::PopStyleVar();

        ImGui::SameLine();
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(16 * s, 10 * s));
        // Another page (or a search) starts at its top, not at the last page's scroll position.
        const int shown_now = filter[0] == '\0' ? page : -1;
        // Searches share the value -1, so typing on does not jump back to the top.
        if (shown_now != page_scrolled_) ImGui::SetNextWindowScroll(ImVec2(0, 0));
        page_scrolled_ = shown_now;
        ui::begin_opaque_child("##settings_page", ImVec2(0, height), ImGuiChildFlags_AlwaysUseWindowPadding);
        // Long lines wrap at the page's edge instead of running past it.
        ImGui::PushTextWrapPos(0.0f);
        if (filter[0] == '\0') {
            group_shown = false;
            page_title_matched = false;
            page_drawn = page;
            ImGui::TextUnformatted(kPageTitles[page]);
            render_page(page, config, state, net, theme, signed_in);
            ImGui::Spacing();
        } else {
            bool any = false;
            for (int p = 0; p < kSettingsPageCount; ++p) {
                // Cleared before the visibility test, so a page that is no longer listed keeps no
                // old match.
                page_matched[p] = false;
                if (!settings_page_visible(p, state)) continue;
                begin_page(p);
                // Runs even when the title did not match, because each group still has its own
                // title and keywords to test.
                render_page(p, config, state, net, theme, signed_in);
                page_matched[p] = group_shown;
                any = any || group_shown;
            }
            if (!any) ImGui::TextDisabled("No settings match \"%s\".", filter);
        }
        ImGui::PopTextWrapPos();
        ImGui::EndChild();
        ui::mark_for_tests("##settings_page");
        ImGui::PopStyleVar();
        render_footer(open, config, state, signed_in);
        // Worked out before the pages ran, so an Escape that ends a capture in this frame does not
        // close the window as well.
        if (escape_closes) open = false;
    }
    // ImGui needs End() even when Begin() returned false.
    ImGui::End();
    if (!open) {
        closing_work(config, theme);
    } else {
        const int64_t now = now_ms();
        if (now - last_autosave_ms >= 1000) {
            // Advances whether or not anything is written, so a slider being dragged costs at most
            // one write a second.
            last_autosave_ms = now;
            autosave(config, theme);
        }
    }
}

}  // namespace quarn::client
