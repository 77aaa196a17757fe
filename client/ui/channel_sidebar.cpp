/*
 * Draws the sidebar anew on each call of render: server header, banner, tab bar, footer, then the
 * two channel dialogs. Choices are passed on largely as flags and navigate calls on the shared
 * AppState, while active_tab and pending_tab carry the tab choice from one frame to the next.
 * Header and footer measure their fixed parts first and give the name what is left, so the widths
 * must be worked out before the name is drawn. The tab bar compares the tab ImGui shows with the
 * one recorded last and navigates when they differ.
 */
#include "client/ui/channel_sidebar.h"

#include <SDL.h>

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "client/admin/admin_pages.h"
#include "client/app/connection_info.h"
#include "client/app/test_hooks.h"
#include "client/state/connection_codes.h"
#include "client/state/friend_codes.h"
#include "client/state/permission_codes.h"
#include "client/state/presence_codes.h"
#include "client/ui/text_fit.h"
#include "client/settings/connection_export.h"
#include "client/ui/avatars.h"
#include "client/ui/badges.h"
#include "client/ui/imgui_compat.h"
#include "client/ui/row_visuals.h"
#include "client/ui/ui_scale.h"
#include "client/ui/user_context_menu.h"

namespace quarn::client {

// One of these bits is enough: a user who may only mute others still gets the Admin tab and the
// "Server admin" menu item. Which pages are then listed is decided page by page in
// render_admin_tab.
bool ChannelSidebar::can_see_admin(const AppState& state) { return (state.my_permissions & (perm::kAdministrator | perm::kManageEmojis | perm::kManageRoles | perm::kMuteUsers | perm::kManageChannels | perm::kDeleteMessages)) != 0; }

std::string sidebar_invite_link(const std::string& host, uint16_t port, const std::string& server_name,
                                const std::string& fingerprint) {
    ConnectionInfo info;
    info.host = host;
    info.port = port;
    info.server_name = server_name;
    info.fingerprint = fingerprint;
    return make_connection_string(info);
}

// Adds up two sources: the entries of friend_requests, and those friends whose state is
// kRequestReceived, where the comparison adds 1 or 0. Two requests plus one such friend among five
// give 3.
uint32_t pending_friend_requests(const AppState& state) {
    uint32_t n = static_cast<uint32_t>(state.friend_requests.size());
    for (const FriendInfo& f : state.friends) n += f.friend_state == friendship::kRequestReceived;
    return n;
}

void ChannelSidebar::render(AppState& state, NetworkClient& net, ClientConfig& config, VoiceClient& voice, bool& settings_open) {
    render_server_header(state, net, config);
    // A texture of 0 means there is no banner to draw, and the width test keeps the division below
    // from dividing by zero.
    if (state.server_banner_texture != 0 && state.server_banner_width > 0) {
        uint64_t banner = state.server_banner_texture;
        if (state.server_banner_animated) {
            banner = state.server_banner_anim.texture_at(static_cast<int32_t>(SDL_GetTicks()));
            state.animating = true;
        }
        const float w = ImGui::GetContentRegionAvail().x;
        // The height follows the picture's proportions up to 120 pixels. In a 300 pixel column a
        // 600x200 banner is drawn 100 high; a 600x300 one would need 150, so it is held at 120 and
        // looks flattened.
        const float h = std::min(120.0f, w * static_cast<float>(state.server_banner_height) /
                                             static_cast<float>(state.server_banner_width));
        ImGui::Image(ui::gl_texture_id(banner), ImVec2(w, h));
        ui::mark_for_tests("##server_banner");
    }
    render_tabs(state, net, config, voice);
    // While the user is in a voice channel the footer is not drawn at all, so the own name and the
    // Settings button are absent from this column then.
    if (state.voice_channel_id == 0) render_footer(state, net, config, settings_open);
    // The dialogs are drawn outside the tab bar, so an open one does not vanish when another tab
    // is chosen.
    create_wizard.render(state, net);
    edit_dialog.render(state, net);
}

// ---------------------------------------------------------------------------
// Server header: icon, server menu, encryption mark, Inbox

void ChannelSidebar::render_server_header(AppState& state, NetworkClient& net, ClientConfig& config) {
    const float s = ui_scale();
    const Theme& theme = state.theme;
    const float lh = ImGui::GetTextLineHeight();
    if (state.server_icon_texture != 0) {
        uint64_t icon = state.server_icon_texture;
        if (state.server_icon_animated) {
            icon = state.server_icon_anim.texture_at(static_cast<int32_t>(SDL_GetTicks()));
            state.animating = true;
        }
        ImGui::Image(ui::gl_texture_id(icon), ImVec2(28 * s, 28 * s));
        ui::mark_for_tests("##server_icon");
        ImGui::SameLine(0, 6);
    }

    // A long server name is cut so that the lock and the Inbox button keep their places.
    const ImGuiStyle& style = ImGui::GetStyle();
    // The total is signed; without the clamp a value of -1 would turn into 4294967295 in the cast.
    const uint32_t unread = static_cast<uint32_t>(std::max(state.total_unread_notifications(), 0));
    const float inbox_w = ImGui::CalcTextSize("Inbox").x + 2 * style.FramePadding.x + (unread > 0 ? ui::count_badge_width(unread) + 4 : 0);
    // The chevron takes its own width after the name, the lock its icon: the rest is the name's.
    const float chevron_w = 0.6f * lh + 4;
    // The lock stands for a finished login over a connection that is not plaintext. It may still
    // be cleared below for lack of room, so the tooltip works out the security state again instead
    // of reading this flag.
    bool lock = state.connection_state == conn::kLoggedIn && !state.connection_plaintext;
    const float lock_w = 2 + 4 + 0.75f * lh;
    const float start = ImGui::GetCursorPosX() + 2 * style.FramePadding.x + chevron_w;
    // Width left for the name's text once the right padding, the Inbox button and the lock are
    // taken off. With a window of 240, padding 8, Inbox 60 plus spacing 8, start 60 and lock 18,
    // the name gets 240 - 8 - 68 - 78 = 86.
    const auto room_for_name = [&](bool with_lock, bool with_inbox) {
        return ImGui::GetWindowWidth() - style.WindowPadding.x - (with_inbox ? inbox_w + style.ItemSpacing.x : 0) -
               (start + (with_lock ? lock_w : 0));
    };
    // In a narrow sidebar the name keeps a few letters: the Inbox button takes the line below, and
    // where that is not enough the lock goes (the tooltip of the name's button still tells).
    const float least = ImGui::CalcTextSize("Mmm...").x;
    // Tested without the lock, so Inbox moves down only when dropping the lock could not save the
    // row. If the name needs 50 and has 60 without an 18 pixel lock, Inbox stays in the row and
    // the next line drops the lock, as 42 is too little.
    const bool inbox_below = room_for_name(false, true) < least;
    if (lock && room_for_name(true, !inbox_below) < least) lock = false;
    const float name_room = room_for_name(lock, !inbox_below);
    const std::string name = state.server_name.empty() ? std::string("Jev") : state.server_name;
    const std::string fitted = fit_to_width(name, std::max(name_room, 0.0f));
    // With "##" the visible text still counts towards the ImGui id, so the button's id changes
    // when the name is cut differently. The menu is not affected, as its popup has an id of its
    // own.
    const std::string label = fitted + "##server_menu_btn";
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(theme.info));
    // The vertical padding goes to 0 so that the button is one text line high. The horizontal
    // padding has to be pushed unchanged: style refers to the live style, and button_w below reads
    // it while this push is in force.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(style.FramePadding.x, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_ButtonTextAlign, ImVec2(0, 0.5f));
    const float button_w = ImGui::CalcTextSize(fitted.c_str()).x + 2 * style.FramePadding.x + chevron_w;
    const bool menu_clicked = ImGui::Button(label.c_str(), ImVec2(button_w, 0));
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(2);
    ui::mark_for_tests("##server_menu_btn");
    ui::mark_for_tests(("server header " + fitted).c_str());
    // These corners are read while the button is still the last item. They later place the
    // chevron, the menu and the lock, by which time ImGui reports other items.
    const ImVec2 bmin = ImGui::GetItemRectMin(), bmax = ImGui::GetItemRectMax();
    ui::draw_icon(ImGui::GetWindowDrawList(), ImVec2(bmax.x - style.FramePadding.x - 0.3f * lh, (bmin.y + bmax.y) / 2), 0.6f * lh,
                  ui::Icon::ChevronDown, ImGui::GetColorU32(ImGuiCol_Text));
    if (ImGui::IsItemHovered()) {
        const bool secure = state.connection_state == conn::kLoggedIn && !state.connection_plaintext;
        // The TLS line is added just when the connection is encrypted but the lock had to give
        // way; otherwise the lock's own tooltip tells it.
        const char* tls = secure && !lock ? "\nEncrypted connection (TLS)" : "";
        if (fitted != name) ImGui::SetTooltip("%s\nServer menu%s", name.c_str(), tls);
        else ImGui::SetTooltip("Server menu%s", tls);
    }
    if (menu_clicked) {
        // The position holds for the next window begun, which is the popup below in this same
        // frame. Beginning another window in between would take the position away from the menu.
        ImGui::SetNextWindowPos(ImVec2(bmin.x, bmax.y + 2));
        ImGui::OpenPopup("##server_menu");
    }

    if (lock) {
        ImGui::SameLine(0, 2);
        const float icon = 0.75f * lh;
        // Icons are painted straight onto the draw list and take no layout space. The dummy
        // reserves that space and gives the hover test below an item to ask about.
        ImGui::Dummy(ImVec2(4 + icon, bmax.y - bmin.y));
        const ImVec2 d = ImGui::GetItemRectMin();
        ui::draw_icon(ImGui::GetWindowDrawList(), ImVec2(d.x + 0.5f * icon + 2, (bmin.y + bmax.y) / 2), icon, ui::Icon::Lock,
                      ImGui::ColorConvertFloat4ToU32(ui::to_imvec4(theme.success, 0.9f)));
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Encrypted connection (TLS)");
    }

    if (ImGui::BeginPopup("##server_menu")) {
        if (!state.member_gate.rules.empty() && ImGui::MenuItem("Server rules")) state.rules_dialog_open = true;
        if (ImGui::MenuItem("Copy invite link")) {
            ImGui::SetClipboardText(
                sidebar_invite_link(config.server_host, config.server_port, state.server_name, state.server_fingerprint).c_str());
            state.toast_result(true, "Invite link copied", "", "");
        }
        if (ImGui::MenuItem("Export .jev file...")) export_connection_file(state, config);
        if (ImGui::MenuItem("Switch server...")) state.server_browser_open = true;
        if (can_see_admin(state) && ImGui::MenuItem("Server admin")) state.navigate_admin();
        ImGui::Separator();
        ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.95f, 0.4f, 0.4f, 1.0f));
        if (ImGui::MenuItem("Disconnect...")) state.ask_disconnect({});
        ImGui::PopStyleColor();
        ImGui::EndPopup();
    }

    // Inbox, right-aligned, its badge room kept inside the row.
    if (!inbox_below) ImGui::SameLine();
    // The badge's room is left free to the right of the button. In a window of 240 with padding 8,
    // a button of 48 and a room of 20 the button starts at 164 and ends at 212, and the badge
    // reaches 232, just inside the padding.
    const uint32_t n = unread;
    const float room = n > 0 ? ui::count_badge_width(n) + 4 : 0;
    ImGui::SetCursorPosX(ImGui::GetWindowWidth() - (ImGui::CalcTextSize("Inbox").x + 2 * style.FramePadding.x) - room -
                         style.WindowPadding.x);
    if (ImGui::SmallButton("Inbox###inbox_btn")) ImGui::OpenPopup("##inbox");
    ui::mark_for_tests("Inbox###inbox_btn");
    ui::item_tooltip("Mentions, replies, threads and direct messages");
    const ImVec2 imin = ImGui::GetItemRectMin(), imax = ImGui::GetItemRectMax();
    if (n > 0) ui::draw_count_badge(ImGui::GetWindowDrawList(), theme, imax.x + room, (imin.y + imax.y) / 2, n, false);
    render_inbox(state, ImVec2(imin.x, imax.y + 4 * s));
    ImGui::Separator();
    (void)net;
}

// ---------------------------------------------------------------------------
// Tabs

void ChannelSidebar::render_tabs(AppState& state, NetworkClient& net, ClientConfig& config, VoiceClient& voice) {
    // Where the tabs' words do not fit, each tab shows its icon, so that none is cut and the
    // DMs count stays beside its icon.
    const ImGuiStyle& style = ImGui::GetStyle();
    const uint32_t n = pending_friend_requests(state);
    // This string is appended to the DMs label purely to widen the tab; the count itself is
    // painted over that space once the tab has been submitted.
    const std::string room = n > 0 ? ui::count_badge_room(n) : std::string();
    const bool admin = can_see_admin(state);
    const float tab_pad = 2 * style.FramePadding.x;
    // Sums the labels, the padding of each tab and the gaps between tabs. With texts of 60 and 28,
    // padding 8 per tab and gap 4 this is 108; an Admin text of 42 makes it 162, so a 150 pixel
    // column switches to icons.
    float words = ImGui::CalcTextSize("Channels").x + ImGui::CalcTextSize(("DMs" + room).c_str()).x + 2 * tab_pad +
                  style.ItemInnerSpacing.x;
    if (admin) words += ImGui::CalcTextSize("Admin").x + tab_pad + style.ItemInnerSpacing.x;
    const bool icons = words > ImGui::GetContentRegionAvail().x;
    const std::string icon_room = ui::tab_icon_room();
    if (icons) ui::mark_for_tests("sidebar tabs as icons");
    // On this return the request flags below are still set, so a tab asked for now is chosen on a
    // later frame when the bar is drawn.
    if (!ImGui::BeginTabBar("##SidebarTabs")) return;
    ImGuiTabItemFlags channels_flags = 0, dms_flags = 0, admin_flags = 0;
    // A request is used up once and noted in pending_tab. That member has to outlive the frame,
    // because ImGui may show the selected tab only on the next one.
    if (state.show_dms_tab_requested) {
        state.show_dms_tab_requested = false;
        pending_tab = 1;
        dms_flags = ImGuiTabItemFlags_SetSelected;
    }
    if (state.show_channels_tab_requested) {
        state.show_channels_tab_requested = false;
        pending_tab = 0;
        channels_flags = ImGuiTabItemFlags_SetSelected;
    }
    if (state.show_admin_tab_requested) {
        state.show_admin_tab_requested = false;
        pending_tab = 2;
        admin_flags = ImGuiTabItemFlags_SetSelected;
    }
    // Stays -1 when no tab reports itself open in this frame; the tab change check at the end then
    // does nothing.
    int shown = -1;
    // Only the text from "###" on makes the id, so the tab remains the same tab, and stays
    // selected, when its label turns from word to icon. The DMs tab needs this too, as its label
    // also changes with the count.
    const bool channels_open =
        ImGui::BeginTabItem(((icons ? icon_room : std::string("Channels")) + "###channels_tab").c_str(), nullptr, channels_flags);
    ui::mark_for_tests("Channels");
    if (icons) ui::tab_icon(ui::Icon::Hash, "Channels", ui::TabIconPlace::kLabelStart);
    if (channels_open) {
        render_channels_tab(state, net, config, voice);
        shown = 0;
        ImGui::EndTabItem();
    }

    const std::string dms_label = (icons ? icon_room : std::string("DMs")) + room + "###dms_tab";
    const bool dms_open = ImGui::BeginTabItem(dms_label.c_str(), nullptr, dms_flags);
    ui::mark_for_tests("###dms_tab");
    if (icons) ui::tab_icon(ui::Icon::Bubble, "DMs", ui::TabIconPlace::kLabelStart);
    // The tab's rectangle must be read before render_dms_tab runs, since the items drawn there
    // replace it as the last item.
    if (n > 0) {
        const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
        ui::draw_count_badge(ImGui::GetWindowDrawList(), state.theme, b.x - ImGui::GetStyle().FramePadding.x, (a.y + b.y) / 2, n,
                             false);
    }
    if (dms_open) {
        render_dms_tab(state, net, config);
        shown = 1;
        ImGui::EndTabItem();
    }

    if (admin) {
        const bool admin_open =
            ImGui::BeginTabItem(((icons ? icon_room : std::string("Admin")) + "###admin_tab").c_str(), nullptr, admin_flags);
        ui::mark_for_tests("Admin");
        if (icons) ui::tab_icon(ui::Icon::Shield, "Admin", ui::TabIconPlace::kLabelStart);
        if (admin_open) {
            render_admin_tab(state);
            shown = 2;
            ImGui::EndTabItem();
        }
    }
    ImGui::EndTabBar();

    // A switch by request matches pending_tab and only clears it; a switch by click also navigates
    // the main view. With active_tab 0, a click on DMs gives shown 1, opens the last conversation,
    // or the friends page if its id is 0, and records 1. Later frames find both equal and do
    // nothing, so navigation runs once per switch.
    if (shown >= 0 && shown != active_tab) {
        if (shown == pending_tab) {
            pending_tab = -1;
        } else if (shown == 0) {
            state.navigate_channel(state.current_channel_id, 0);
        } else if (shown == 1) {
            if (state.last_dm_conversation_id != 0) {
                state.navigate_dm(state.last_dm_conversation_id, 0);
            } else {
                state.navigate_friends();
            }
        } else {
            state.navigate_admin();
        }
        active_tab = shown;
    }
}

// Lists the pages that admin_page_visible admits. A row is highlighted only while the admin view
// is open, so a remembered admin_page does not look selected beside a chat.
void ChannelSidebar::render_admin_tab(AppState& state) {
    ImGui::TextColored(ui::to_imvec4(state.theme.section_label), "SERVER ADMIN");
    for (AdminPage page = 0; page < kAdminPageCount; ++page) {
        if (!admin_page_visible(state, page)) continue;
        const std::string label = std::string(admin_page_label(page)) + "##admin_page";
        ImGui::PushID(static_cast<int>(page));
        const bool picked = ImGui::Selectable(label.c_str(), state.admin_page == page && state.admin_view_open);
        ui::mark_for_tests(label.c_str());
        if (picked) {
            state.admin_page = page;
            state.navigate_admin();
        }
        ImGui::PopID();
    }
}

// ---------------------------------------------------------------------------
// Footer: own avatar, name and presence, and the Settings button

namespace {

const char* presence_word(uint8_t status) {
    switch (status) {
    case pres::kIdle: return "Idle";
    case pres::kDoNotDisturb: return "Do not disturb";
    case pres::kInvisible: return "Invisible";
    case pres::kLurking: return "Lurking";
    // Covers online as well as any code not listed above, so the footer is never without a word.
    default: return "Online";
    }
}

}  // namespace

void ChannelSidebar::render_footer(AppState& state, NetworkClient& net, ClientConfig& config, bool& settings_open) {
    const float s = ui_scale();
    const ImGuiStyle& style = ImGui::GetStyle();
    // Pins the footer to the window's bottom, however short the list above is: at scale 1, with a
    // height of 600 and padding 8, the separator sits at 600 - 28 - 18 - 8 = 546.
    ImGui::SetCursorPosY(ImGui::GetWindowHeight() - 28 * s - 18 * s - style.WindowPadding.y);
    ImGui::Separator();
    // The outer group joins avatar, name and presence into one item, so the tooltip's hover test
    // covers all of them.
    ImGui::BeginGroup();
    const float group_top = ImGui::GetCursorPosY();
    ui::list_avatar(state, config, state.own_user_id, state.own_username, 28 * s);
    ImGui::SameLine(0, 6 * s);
    // The name and the presence word end in "..." before the Settings button; the tooltip
    // then gives the name whole. Where the word would leave the name not a few letters (the
    // narrowest sidebar), the button is a gear with the word in its tooltip.
    const float right = ImGui::GetWindowContentRegionMax().x;
    const float name_x = ImGui::GetCursorPosX();
    const float word = ImGui::CalcTextSize("Settings").x + 2 * style.FramePadding.x;
    // A name shorter than the sample needs only its own width, so it does not force the gear while
    // it fits whole.
    const float least = std::min(ImGui::CalcTextSize(state.own_username.c_str()).x, ImGui::CalcTextSize("Mmm...").x);
    // With right 190, name_x 42, spacing 8 and a 64 pixel button the name has 76 and the word
    // stays. At right 140 it would have 26, below a least of 50, so a 22 pixel gear is used and
    // the room becomes 68.
    const bool gear = right - word - style.ItemSpacing.x - name_x < least;
    const float settings_x = right - (gear ? ImGui::GetFrameHeight() : word);
    const float room = std::max(settings_x - style.ItemSpacing.x - name_x, 0.0f);
    const std::string name = ui::ellipsized(state.own_username, room);
    ImGui::BeginGroup();
    ImGui::TextColored(ui::to_imvec4(state.theme.success), "%s", name.c_str());
    ui::mark_for_tests("##sidebar_self_name");
    ImGui::TextDisabled("%s", ui::ellipsized(presence_word(state.own_status), room).c_str());
    if (state.auto_dnd_active) {
        ImGui::SameLine();
        ui::render_auto_dnd_tag(state);
    }
    ImGui::EndGroup();
    ImGui::EndGroup();
    ui::mark_for_tests("##sidebar_self");
    if (ImGui::IsItemHovered()) {
        ImGui::BeginTooltip();
        if (name != state.own_username) {
            ImGui::TextUnformatted(state.own_username.c_str());
            ui::mark_for_tests(("tooltip " + state.own_username).c_str());
        }
        ImGui::TextUnformatted("Right-click: status and profile");
        ImGui::EndTooltip();
    }
    render_user_context_menu("##ctx_sidebar_self", state.own_user_id, state.own_username, state, net, config, false);

    ImGui::SameLine();
    ImGui::SetCursorPosX(settings_x);
    // Centres the button on the avatar row, counted from the top saved before the avatar was
    // drawn: at scale 1 a 22 pixel button starts 0.5 * (34 - 22) = 6 pixels below it.
    ImGui::SetCursorPosY(group_top + 0.5f * (28 * s + 6 * s - ImGui::GetFrameHeight()));
    if (gear) {
        const float side = ImGui::GetFrameHeight();
        if (ImGui::Button("##settings_gear", ImVec2(side, side))) settings_open = !settings_open;
        const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
        ui::draw_icon(ImGui::GetWindowDrawList(), ImVec2((a.x + b.x) / 2, (a.y + b.y) / 2), 0.6f * side, ui::Icon::Gear,
                      ImGui::GetColorU32(ImGuiCol_Text));
        ui::item_tooltip("Settings");
    } else if (ImGui::Button("Settings")) {
        settings_open = !settings_open;
    }
    // Both shapes of the button are marked under the same name, so a test need not know which one
    // the width produced.
    ui::mark_for_tests("Settings");
}

}  // namespace quarn::client
