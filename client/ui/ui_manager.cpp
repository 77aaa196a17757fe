#include "client/ui/ui_manager.h"

#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "client/app/navigation.h"
#include "client/app/plaintext_prompt.h"
#include "client/app/test_hooks.h"
#include "client/app/version.h"
#include "client/chat/live_effects.h"
#include "client/av/voice_actions.h"
#include "client/state/channel_codes.h"
#include "client/state/connection_codes.h"
#include "client/state/interface_codes.h"
#include "client/state/settings_codes.h"
#include "client/ui/call_interface.h"
#include "client/direct/direct_screens.h"
#include "client/dm/otr_pane.h"
#include "client/media/texture_manager.h"
#include "client/ui/badges.h"
#include "client/ui/imgui_compat.h"
#include "client/ui/message_actions.h"
#include "client/ui/pane_fill.h"
#include "client/ui/text_fit.h"
#include "client/ui/ui_scale.h"
#include "core/paths.h"

namespace quarn::client {

// 1.86 aborts when a top-level window first appears, wanting the focus, while a modal popup
// is open (the server-key warning can be up before any other window exists).
const int kNoFocusWhileModal = ImGuiWindowFlags_NoFocusOnAppearing;

namespace {

constexpr ImGuiWindowFlags kMainWindowFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                              ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                              ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                              kNoFocusWhileModal;

// Least widths in unscaled pixels: the channel's column beside a thread, the thread pane as the
// layout gives it, and the narrowest share it takes in a small window. The DM thread's room is
// the layout's fixed 310, not scaled.
constexpr float kChannelLeast = 260;
constexpr float kThreadLeast = 280;
constexpr float kThreadNarrowest = 200;
constexpr float kDmThreadRoom = 310;
// The strip that stands for a pane which made way, and brings it back when pressed.
constexpr float kStripWidth = 24;

// A strip of the full height with `icon` at its top; true when pressed. `tip` says what it brings.
bool give_way_strip(const char* id, ui::Icon icon, const char* tip, float width, float height) {
    ImGui::BeginChild(id, ImVec2(width, height), ImGuiChildFlags_Border, ImGuiWindowFlags_NoScrollbar);
    const float side = ImGui::GetContentRegionAvail().x;
    const bool pressed = ImGui::Button("##strip_button", ImVec2(side, side));
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    ui::draw_icon(ImGui::GetWindowDrawList(), ImVec2((a.x + b.x) / 2, (a.y + b.y) / 2), 0.8f * ImGui::GetTextLineHeight(), icon,
                  ImGui::GetColorU32(ImGuiCol_Text));
    ui::item_tooltip(tip);
    ui::mark_for_tests(id);
    ImGui::EndChild();
    return pressed;
}

// Every channel but voice ones (kind 1), in list order.
std::vector<uint32_t> get_text_channel_ids(const AppState& state) {
    std::vector<uint32_t> ids;
    for (const ChannelDescriptor& c : state.channels)
        if (c.channel_type != chan::kVoice) ids.push_back(c.channel_id);
    return ids;
}

// A vertical drag handle between two panes, on the same line as the pane before it; the pane
// after it follows on the same line too. `invert` for panes on the right, which grow leftward.
bool Splitter(const char* id, float* value, float min, float max, float height, bool invert) {
    const float s = ui_scale();
    ImGui::SameLine(0, 0);
    ImGui::InvisibleButton(id, ImVec2(6 * s, height));
    ui::mark_for_tests(id);
    const bool hovered = ImGui::IsItemHovered(), held = ImGui::IsItemActive();
    bool changed = false;
    if (hovered || held) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
        const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
        const float x = (a.x + b.x) * 0.5f;
        ImGui::GetWindowDrawList()->AddLine(ImVec2(x, a.y + 4), ImVec2(x, b.y - 4), IM_COL32(120, 140, 180, 200), 2);
    }
    if (held) {
        const float d = invert ? -ImGui::GetIO().MouseDelta.x : ImGui::GetIO().MouseDelta.x;
        const float next = std::min(max, std::max(min, *value + d));
        if (next != *value) {
            *value = next;
            changed = true;
        }
    }
    ImGui::SameLine(0, 0);
    return changed;
}

enum class Fill { Own, Parent };

// A child that fills the space left, reported to the tests under its id. Over a pane of its own
// colour (Fill::Parent) it draws its border but leaves the fill to the pane below.
template <typename Draw>
void filled_child(const char* id, const ImVec2& size, bool border, Fill fill, Draw&& draw) {
    if (fill == Fill::Parent) ui::begin_child_on_own_colour(id, size, border);
    else ImGui::BeginChild(id, size, border);
    draw();
    ImGui::EndChild();
    ui::mark_for_tests(id);
}

}  // namespace

UIManager::UIManager() = default;
UIManager::~UIManager() = default;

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
    ui::start_live_effects(state);
    if (state.settings_request) {
        settings_open = true;
        if (state.settings_request->account_page) settings_window.page = settings_page::kAccount;
        state.settings_request.reset();
    }
    if (state.post_link) {
        const AppState::PostLinkRequest link = *state.post_link;
        state.post_link.reset();
        state.navigate_channel(link.channel_id, link.message_id);
    }
    // Navigation is applied here, before any panel draws; it sends through this callback alone.
    const std::function<void(MessageType, const BinaryWriter&)> send = [&net](MessageType type, const BinaryWriter& w) {
        net.send(type, w);
    };
    // Going to a thread (its row, a link, a search result) shows it, even where the right pane
    // stood over it.
    if (state.nav_request && state.nav_request->kind == nav_kind::kThread) right_over_thread_ = false;
    apply_navigation(state, config, send);
    if (settings_open) settings_window.render(settings_open, config, state, net, theme);
    render_fingerprint_modal(state, config);
    ui::render_incoming_call_dialog(state, net, voice);
    ui::render_direct_call_dialog(state);
    render_voice_invites(state, net, voice);

    const int cs = state.connection_state;
    if (cs != conn::kLoggedIn) {
        loading_started_ms = 0;
        loading_done = false;
    }
    if (cs != conn::kLoggedIn && cs != conn::kReconnectWait && !state.reconnecting) {
        if (state.direct_home) {
            ui::render_direct_home(state, config);
            ui::render_confirm_dialog(state, theme);
            render_toasts(state);
        } else {
            render_signed_out(state, net, config, theme);
        }
        return;
    }

    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->WorkPos);
    ImGui::SetNextWindowSize(vp->WorkSize);
    // The frame is cleared to the window's colour; filling it again would cost a layer.
    const ImVec4 bg = ImGui::GetStyleColorVec4(ImGuiCol_WindowBg);
    const bool cleared = bg.w >= 1.0f && bg.x == theme.window_bg.r && bg.y == theme.window_bg.g && bg.z == theme.window_bg.b;
    if (cleared) ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(bg.x, bg.y, bg.z, 0));
    ImGui::Begin("##MainWindow", nullptr, kMainWindowFlags);
    if (cleared) ImGui::PopStyleColor();
    render_plaintext_banner(state);
    render_reconnect_banner(state);
    ui::render_lockdown_banner(state);
    ui::render_call_strip(state, net, config, voice);
    render_loading_strip(state);
    render_panes(state, net, voice, config, soundboard, theme, dm_history);
    save_layout_when_due(config);
    ImGui::End();

    modal_dialogs.render(state, net);
    if (state.server_browser_open && !ImGui::IsPopupOpen("Server Browser##modal")) ImGui::OpenPopup("Server Browser##modal");
    server_browser.render(state, config, true);
    quick_switcher.render(state, net, config);
    render_spatial_audio_window(state, config);
    render_voice_effects_window(state, config, voice.get_effects(), &voice_effects_tuner);
    render_thread_create(state, net);
    render_screen_share(state, net, config);
    render_drop_overlay(state);
    render_dialogs(state, net, config);
    render_toasts(state);
    render_effects(state);
    render_splash(state, theme);
}

void UIManager::render_signed_out(AppState& state, NetworkClient& net, ClientConfig& config, Theme& theme) {
    banner_dismissed = false;
    const float s = ui_scale();
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const ImVec2 c(vp->WorkPos.x + vp->WorkSize.x * 0.5f, vp->WorkPos.y + vp->WorkSize.y * 0.5f);
    const bool panel = !config.server_history.empty() || server_browser.add_open;
    const LoginPlacement place = place_login_screen(vp->WorkPos.x, vp->WorkPos.x + vp->WorkSize.x, c.x, s, panel);
    login_window.centre_x = place.login_x;
    // Loaded even where it has no room here: the splash after the sign-in shows it too.
    if (load_logo() && place.logo) render_logo_window(theme, place.login_x);
    login_window.render(state, net, config, settings_open);
    server_browser.render_side_panel(state, config, place.login_x + 200 * s, c.y - 220 * s, 440 * s);
    if (server_browser.selected_index != server_browser.applied_index) {
        server_browser.applied_index = server_browser.selected_index;
        const int i = server_browser.selected_index;
        if (i >= 0 && i < static_cast<int>(config.server_history.size())) {
            const ServerHistoryEntry& e = config.server_history[static_cast<size_t>(i)];
            login_window.choose_server(e.host, e.port);
        }
    }
    ui::render_confirm_dialog(state, theme);
    render_plaintext_prompt(state);
    // Toasts raised here (a bad invite, an unreadable file) must be seen here.
    render_toasts(state);
}

void UIManager::render_logo_window(const Theme& theme, float login_x) {
    const float s = ui_scale();
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const ImVec2 c(login_x, vp->WorkPos.y + vp->WorkSize.y * 0.5f);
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

// ---------------------------------------------------------------------------
// Panes

void UIManager::render_panes(AppState& state, NetworkClient& net, VoiceClient& voice, ClientConfig& config,
                             SoundboardPlayer& soundboard, Theme& theme, DmHistory& dm_history) {
    const float s = ui_scale();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const float W = avail.x, H = avail.y, split = 6 * s;
    config.sidebar_width = std::min(0.4f * W, std::max(config.sidebar_width, 120 * s));
    config.userlist_width = std::min(std::max(0.35f * W, 240 * s), std::max(config.userlist_width, 240 * s));
    // In a small window the panes give way before the messages get narrow: the sidebar down to
    // its minimum, the member list down to 160 s; the stored widths come back when it grows.
    // Beside a thread the centre wants the channel's and the thread's least widths; where even
    // the thread's narrowest share does not fit beside the member list, the right pane makes
    // way for the thread until the user asks for it.
    const bool channel_thread = state.open_thread_id != 0 && !state.friends_view_open && !state.admin_view_open && !state.dm_area_open;
    const bool dm_thread = state.dm_area_open && state.open_dm_thread_id != 0 && state.current_dm_id != 0 &&
                           state.selected_direct_key.empty() && !state.saved_notes_view_open && !state.friends_view_open &&
                           !state.admin_view_open;
    if (state.open_thread_id != shown_thread_id_) right_over_thread_ = false;
    shown_thread_id_ = state.open_thread_id;
    const float centre_min = 320 * s;
    float centre_wanted = centre_min, centre_least = centre_min;
    if (channel_thread) {
        centre_wanted = kChannelLeast * s + split + kThreadLeast * s;
        centre_least = kChannelLeast * s + split + kThreadNarrowest * s;
    } else if (dm_thread) {
        centre_wanted = centre_least = kChannelLeast * s + kDmThreadRoom;
    }
    const float sidebar_least = config.show_sidebar ? 120 * s + split : 0;
    const float userlist_least = std::min(160 * s, config.userlist_width);
    const float strip = kStripWidth * s;
    const bool tight = W - sidebar_least - split - userlist_least < centre_least;
    if (tight && config.show_userlist && state.right_panel_tab_requested && !dm_thread) right_over_thread_ = true;
    right_collapsed_ = tight && config.show_userlist && !state.admin_view_open && !right_over_thread_;
    thread_hidden_ = tight && config.show_userlist && !state.admin_view_open && right_over_thread_ && channel_thread;
    if (thread_hidden_) centre_wanted = centre_least = centre_min;
    const bool userlist_shown = config.show_userlist && !state.admin_view_open && !right_collapsed_;
    const float userlist_width =
        std::max(userlist_least, std::min(config.userlist_width, W - sidebar_least - split - centre_wanted));
    float center_width = 0;
    if (config.show_sidebar) {
        const float reserve = userlist_shown ? userlist_width + split : right_collapsed_ ? strip + split : 0;
        float sidebar_width = std::max(120 * s, std::min(config.sidebar_width, W - split - reserve - centre_wanted));
        ImGui::BeginChild("##Sidebar", ImVec2(sidebar_width, H), ImGuiChildFlags_Border);
        // The voice panel's height comes from what it shows, before anything is laid out, so the
        // channel list takes the rest and neither moves from one frame to the next; the list
        // scrolls, the sidebar never does. The panel has what the list leaves when it shows all
        // its rows, and where that is not enough it is the compact one.
        const ImVec2 room = ImGui::GetContentRegionAvail();
        const float gap = ImGui::GetStyle().ItemSpacing.y, least_list = 100;
        const float wanted = std::max(least_list, sidebar.list_wanted_height(state, config, room.y));
        const float panel = voice_panel.height(state, voice, config, room.x, room.y - wanted - gap);
        const float list_height = panel > 0 ? std::max(least_list, std::floor(room.y - panel - gap)) : std::max(least_list, room.y);
        filled_child("##ChannelList", ImVec2(0, list_height), false, Fill::Parent,
                     [&] { sidebar.render(state, net, config, voice, settings_open); });
        // A panel the list's click just opened waits for the next frame, which makes room for it.
        if (panel > 0) {
            const float shown = std::min(panel, std::max(1.0f, room.y - list_height - gap));
            // Only a window too small for the panel lets it scroll, by the user's hand.
            const ImGuiWindowFlags flags =
                shown < panel ? ImGuiWindowFlags_None : ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
            ImGui::BeginChild("##VoicePanel", ImVec2(0, shown), ImGuiChildFlags_None, flags);
            voice_panel.render(state, net, voice, config, soundboard, settings_open, theme);
            ImGui::EndChild();
            ui::mark_for_tests("##VoicePanel");
        }
        ImGui::EndChild();
        ui::mark_for_tests("##Sidebar");
        if (Splitter("##lsplit", &sidebar_width, 120 * s, 0.4f * W, H, false)) {
            config.sidebar_width = sidebar_width;
            layout_dragged_ = true;
        }
        center_width = std::max(200.0f, W - (split + sidebar_width) - reserve);
    } else {
        center_width = userlist_shown    ? std::max(200.0f, W - (split + userlist_width))
                       : right_collapsed_ ? std::max(200.0f, W - (split + strip))
                                          : std::max(200.0f, W);
    }

    ImGui::BeginChild("##Center", ImVec2(center_width, H), ImGuiChildFlags_None);
    render_center(state, net, voice, config, dm_history, center_width, H);
    ImGui::EndChild();
    ui::mark_for_tests("##Center");

    if (state.right_panel_tab_requested && state.right_panel_tab == right_tab::kSearch) config.show_userlist = true;
    if (right_collapsed_) {
        ImGui::SameLine(0, split);
        if (give_way_strip("##RightPaneStrip", ui::Icon::People, "Show the member list", strip, H)) toggle_right_pane(config);
    }
    if (userlist_shown) {
        float dragged = userlist_width;
        if (Splitter("##rsplit", &dragged, std::min(240 * s, userlist_width), std::max(0.35f * W, 240 * s), H, true)) {
            config.userlist_width = std::max(dragged, 240 * s);
            layout_dragged_ = true;
        }
        filled_child("##UserList", ImVec2(0, 0), true, Fill::Own, [&] { user_list.render(state, net, config); });
    }
}

void UIManager::render_center(AppState& state, NetworkClient& net, VoiceClient& voice, ClientConfig& config,
                              DmHistory& dm_history, float, float H) {
    const float s = ui_scale();
    const ImGuiStyle& style = ImGui::GetStyle();
    if (state.friends_view_open) {
        filled_child("##FriendsContent", ImVec2(0, 0), true, Fill::Parent, [&] { friends_panel.render(state, net, config); });
        return;
    }
    if (state.admin_view_open) {
        filled_child("##AdminContent", ImVec2(0, 0), true, Fill::Parent, [&] { admin_panel.render(state, net, config); });
        return;
    }
    const auto messages_height = [&](float measured) {
        const float composer = measured > 0 ? measured + style.WindowPadding.y + 2 : 60 * s;
        return H - std::min(0.6f * H, composer) - style.ItemSpacing.y;
    };
    if (state.dm_area_open) {
        if (!state.selected_direct_key.empty()) {
            filled_child("##DirectChat", ImVec2(0, 0), true, Fill::Parent, [&] { ui::render_direct_chat(state, config); });
        } else if (state.saved_notes_view_open) {
            filled_child("##SavedMessages", ImVec2(0, 0), true, Fill::Parent, [&] { dm_panel.render_saved_messages(state, dm_history); });
        } else if (state.current_dm_id != 0) {
            const bool thread_open = state.open_dm_thread_id != 0;
            const float area = thread_open ? ImGui::GetContentRegionAvail().x - 310 : 0;
            const float mh = messages_height(dm_input_bar.content_height);
            ui::begin_child_on_own_colour("##DmMainArea", ImVec2(area, H));
            const auto otr = state.otr_chats.find(state.current_dm_id);
            if (otr != state.otr_chats.end()) {
                const float p = std::floor(mh / 2);
                filled_child("##DmMessages", ImVec2(0, mh - (style.ItemSpacing.y + p)), true, Fill::Parent,
                             [&] { dm_panel.render(state, net, config, voice); });
                const Color4 bg = ui::tint(state.theme.info, 0.1f);
                ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(bg.r, bg.g, bg.b, 1.0f));
                filled_child("##DmOtr", ImVec2(0, p), true, Fill::Own, [&] { ui::render_otr_pane(state); });
                ImGui::PopStyleColor();
            } else {
                filled_child("##DmMessages", ImVec2(0, mh), true, Fill::Parent, [&] { dm_panel.render(state, net, config, voice); });
            }
            filled_child("##DmInput", ImVec2(0, 0), true, Fill::Parent, [&] { dm_input_bar.render(state, net, dm_history); });
            ImGui::EndChild();
            if (thread_open) dm_panel.render_thread_panel(state, net, dm_history);
        } else {
            ui::begin_child_on_own_colour("##DmPlaceholder", ImVec2(0, 0), true);
            const char* text = "Select a conversation to start messaging";
            ImGui::SetCursorPos(ImVec2((ImGui::GetWindowWidth() - ImGui::CalcTextSize(text).x) * 0.5f, ImGui::GetWindowHeight() * 0.45f));
            ImGui::TextColored(ImVec4(0.5f, 0.5f, 0.5f, 1), "%s", text);
            ImGui::EndChild();
            ui::mark_for_tests("##DmPlaceholder");
        }
        return;
    }

    const float Wc = ImGui::GetContentRegionAvail().x;
    if (thread_panel.closed_since_shown(state)) input_bar.field.focus_request = true;
    const bool thread_open = state.open_thread_id != 0 && !thread_hidden_;
    float main_width = 0;
    bool squeezed = false;
    if (thread_open) {
        const float split = 6 * s, channel_least = kChannelLeast * s;
        float tw = std::min(std::max(Wc - 260 * s, 280 * s), std::max(280 * s, config.thread_pane_width));
        if (Wc - 260 * s < 280 * s) {
            // The centre cannot hold both at their least widths: the thread gives way first, down
            // to its narrowest, then both share what there is; the stored width is kept.
            const float room = Wc - split;
            squeezed = true;
            tw = room >= channel_least + kThreadNarrowest * s ? room - channel_least
                                                             : std::floor(room * kThreadNarrowest / (kChannelLeast + kThreadNarrowest));
        } else if (tw >= 280 * s) {
            config.thread_pane_width = tw;
        }
        main_width = Wc - tw - split;
    } else if (thread_hidden_) {
        main_width = Wc - (kStripWidth + 6) * s;
    }
    const float mh = messages_height(input_bar.content_height);
    ui::begin_child_on_own_colour("##ChannelMain", ImVec2(main_width, H));
    filled_child("##Messages", ImVec2(0, mh), true, Fill::Parent, [&] { message_panel.render(state, net, config); });
    filled_child("##Input", ImVec2(0, 0), true, Fill::Parent, [&] { input_bar.render(state, net); });
    ImGui::EndChild();
    if (thread_hidden_) {
        ImGui::SameLine(0, 6 * s);
        if (give_way_strip("##ThreadStrip", ui::Icon::Forum, "Show the thread", kStripWidth * s, H)) right_over_thread_ = false;
    }
    if (thread_open) {
        if (!squeezed) {
            if (Splitter("##tsplit", &config.thread_pane_width, 280 * s, std::max(Wc - 260 * s, 280 * s), H, true)) layout_dragged_ = true;
        } else {
            // Squeezed, the pane has no width to give: the handle stays, and moves nothing.
            float fixed = Wc - main_width - 6 * s;
            Splitter("##tsplit", &fixed, fixed, fixed, H, true);
        }
        filled_child("##ThreadView", ImVec2(0, 0), true, Fill::Parent, [&] { thread_panel.render(state, net, config); });
    }
}

void UIManager::toggle_right_pane(ClientConfig& config) {
    if (right_collapsed_ || !config.show_userlist) {
        config.show_userlist = true;
        right_over_thread_ = true;
        right_collapsed_ = false;
    } else {
        config.show_userlist = false;
        right_over_thread_ = false;
    }
}

// Widths reach the settings file a second after the last drag ends, not on every move.
void UIManager::save_layout_when_due(ClientConfig& config) {
    if (layout_dragged_ && ImGui::IsMouseReleased(ImGuiMouseButton_Left)) {
        layout_dragged_ = false;
        layout_save_pending = true;
        layout_save_requested_ms = SDL_GetTicks();
    }
    if (layout_save_pending && SDL_GetTicks() - layout_save_requested_ms > 1000) {
        if (!config.save_to_file()) std::fprintf(stderr, "[UI] Could not save the pane widths\n");
        layout_save_pending = false;
    }
}

// ---------------------------------------------------------------------------
// Channel cycling

void UIManager::switch_next_channel(AppState& state, NetworkClient&, ClientConfig&) {
    const std::vector<uint32_t> ids = get_text_channel_ids(state);
    if (ids.empty()) return;
    for (size_t i = 0; i < ids.size(); ++i)
        if (ids[i] == state.current_channel_id) return state.navigate_channel(ids[(i + 1) % ids.size()], 0);
    state.navigate_channel(ids.front(), 0);
}

void UIManager::switch_prev_channel(AppState& state, NetworkClient&, ClientConfig&) {
    const std::vector<uint32_t> ids = get_text_channel_ids(state);
    if (ids.empty()) return;
    for (size_t i = 0; i < ids.size(); ++i)
        if (ids[i] == state.current_channel_id) return state.navigate_channel(ids[(i + ids.size() - 1) % ids.size()], 0);
    state.navigate_channel(ids.front(), 0);
}

void UIManager::jump_to_next_unread(AppState& state, NetworkClient&, ClientConfig&) {
    const std::vector<uint32_t> ids = get_text_channel_ids(state);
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
    const std::vector<uint32_t> ids = get_text_channel_ids(state);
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
