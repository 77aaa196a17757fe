#include "client/dm/friends_panel.h"

#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "client/app/test_hooks.h"
#include "client/state/presence_codes.h"
#include "client/ui/click_guard.h"
#include "client/ui/badges.h"
#include "client/ui/dialog_keys.h"
#include "client/ui/flair.h"
#include "client/ui/imgui_compat.h"
#include "client/ui/send_record.h"
#include "client/ui/ui_scale.h"
#include "client/ui/user_context_menu.h"
#include "client/ui/pane_fill.h"
#include "core/message_type.h"
#include "core/records_dm.h"
#include "core/records_users.h"

namespace quarn::client {

namespace {

ImU32 u32(const Color4& c) { return ImGui::GetColorU32(ImVec4(c.r, c.g, c.b, c.a)); }

ImU32 text_colour() {
    ImVec4 c = ImGui::GetStyleColorVec4(ImGuiCol_Text);
    c.w = 1.0f;
    return ImGui::GetColorU32(c);
}

template <typename R>
void send(NetworkClient& net, MessageType t, const R& record) {
    BinaryWriter w;
    serialize(w, record);
    net.send(t, w);
}

// Text cut to a width with "...", never inside a UTF-8 character; "..." alone when nothing fits.
void draw_clipped(ImDrawList* list, ImVec2 pos, unsigned int color, const std::string& text, float max_width) {
    if (max_width <= 0) return;
    if (ImGui::CalcTextSize(text.c_str()).x <= max_width) {
        list->AddText(pos, color, text.c_str());
        return;
    }
    const float e = ImGui::CalcTextSize("...").x;
    size_t n = text.size();
    while (n > 0 && ImGui::CalcTextSize(text.data(), text.data() + n).x + e > max_width) {
        --n;
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    }
    const std::string cut = text.substr(0, n) + "...";
    list->AddText(pos, color, cut.c_str());
}

// The word beside an online friend without a custom status; it agrees with the dot (an
// invisible friend, or an unknown status, reads as offline).
const char* presence_text(uint8_t presence) {
    switch (presence) {
        case pres::kOnline: return "Online";
        case pres::kIdle: return "Idle";
        case pres::kDoNotDisturb: return "Do not disturb";
        case pres::kLurking: return "Lurking";
        default: return "Offline";
    }
}

ImU32 presence_colour(const Theme& th, const FriendRow& row) {
    if (!row.online) return u32(th.presence_offline);
    switch (row.presence) {
        case pres::kOnline: return u32(th.presence_online);
        case pres::kIdle: return u32(th.presence_idle);
        case pres::kDoNotDisturb: return u32(th.presence_dnd);
        case pres::kLurking: return u32(th.presence_lurking);
        default: return u32(th.presence_offline);
    }
}

std::string last_seen_text(uint64_t last_active, int64_t now_s) {
    if (last_active == 0 || static_cast<int64_t>(last_active) <= 0) return "Offline";
    const long long delta = now_s - static_cast<long long>(last_active);
    char buf[64];
    if (delta < 60)
        std::snprintf(buf, sizeof buf, "Active just now");
    else if (delta < 3600)
        std::snprintf(buf, sizeof buf, "Active %lldm ago", delta / 60);
    else if (delta < 86400)
        std::snprintf(buf, sizeof buf, "Active %lldh ago", delta / 3600);
    else
        std::snprintf(buf, sizeof buf, "Active %lldd ago", delta / 86400);
    return buf;
}

}  // namespace

void FriendsPanel::render(AppState& state, NetworkClient& net, ClientConfig& config) {
    const ImGuiStyle& style = ImGui::GetStyle();
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(ui::legible_text(ImVec4(0.8f, 0.8f, 0.8f, 1.0f)), "Friends");
    ui::mark_for_tests("##friends_heading");
    const float add_w = ImGui::CalcTextSize("Add friend...").x + 2 * style.FramePadding.x;
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - add_w);
    if (ImGui::Button("Add friend...")) show_add_friend = true;
    ui::mark_for_tests("Add friend...");

    ImGui::SetNextItemWidth(-1);
    ImGui::InputTextWithHint("##friend_search", "Search friends", search, sizeof search);
    ui::mark_for_tests("##friend_search");
    ImGui::Dummy(ImVec2(0, 2 * ui_scale()));

    const std::vector<FriendSection> sections =
        build_friend_sections(state, config.nicknames, config.friends_split_online, search);

    ui::begin_child_on_own_colour("##FriendList");
    if (sections.empty()) {
        ImGui::Spacing();
        if (search[0] == 0) {
            ImGui::TextDisabled("No friends yet.");
            ui::mark_for_tests("No friends yet.");
            ImGui::PushTextWrapPos(0.0f);
            ImGui::TextDisabled("Add someone by their username, or right-click a name in a channel.");
            ImGui::PopTextWrapPos();
            ui::mark_for_tests("##friends_empty_hint");
            if (ImGui::Button("Add friend...##empty")) show_add_friend = true;
            ui::mark_for_tests("Add friend...##empty");
        } else {
            char line[128];
            std::snprintf(line, sizeof line, "No friends match \"%s\".", search);
            ImGui::TextDisabled("%s", line);
            ui::mark_for_tests(line);
        }
    } else {
        const float s = ui_scale();
        const float row_h = 2 * ImGui::GetTextLineHeight() + 2 * 6 * s + 4 * s;
        for (const FriendSection& section : sections) {
            ImGui::Spacing();
            char header[160];
            std::snprintf(header, sizeof header, "%s - %zu", section.title.c_str(), section.rows.size());
            ImGui::TextColored(ImVec4(state.theme.section_label.r, state.theme.section_label.g,
                                      state.theme.section_label.b, state.theme.section_label.a),
                               "%s", header);
            ui::mark_for_tests(header);
            // Only the rows on screen are drawn; every row is one height.
            ImGuiListClipper clipper;
            clipper.Begin(static_cast<int>(section.rows.size()), row_h + style.ItemSpacing.y);
            while (clipper.Step())
                for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i)
                    render_row(section.rows[static_cast<size_t>(i)], state, net, config);
            clipper.End();
        }
    }
    ImGui::EndChild();
    render_add_friend_modal(state, net);
}

void FriendsPanel::render_row(const FriendRow& row, AppState& state, NetworkClient& net, ClientConfig& config) {
    const FriendInfo& info = *row.info;
    const Theme& th = state.theme;
    const ImGuiStyle& style = ImGui::GetStyle();
    const float s = ui_scale();
    const float line_h = ImGui::GetTextLineHeight();
    const float pad = 6 * s;
    const float H = 2 * line_h + 2 * pad + 4 * s;
    ImGui::PushID(static_cast<int>(info.user_id));

    const ImVec2 top = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    const bool clicked = ImGui::Selectable("##row", false, ImGuiSelectableFlags_AllowOverlap, ImVec2(0, H));
    const std::string row_label = "friend_row:" + info.username;
    ui::mark_for_tests(row_label.c_str());
    render_user_context_menu("##ctx_friend", info.user_id, info.username, state, net, config, false);
    const ImVec2 after = ImGui::GetCursorScreenPos();
    const ImVec2 bottom(top.x + width, top.y + H);
    const bool hovered = ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
                         ImGui::IsMouseHoveringRect(top, bottom);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImU32 text_c = text_colour();

    // Avatar: the picture when decoded, else a disc of a colour from the name with its initial.
    const float S = H - 2 * pad;
    const ImVec2 sq(top.x + pad, top.y + pad);
    const ImVec2 centre(sq.x + S / 2, sq.y + S / 2);
    const auto tex = state.avatar_textures.find(info.user_id);
    if (tex != state.avatar_textures.end() && tex->second != 0) {
        dl->AddImageRounded(ui::gl_texture_id(tex->second), sq, ImVec2(sq.x + S, sq.y + S), ImVec2(0, 0), ImVec2(1, 1),
                            IM_COL32_WHITE, S / 2);
    } else {
        uint32_t hash = 0;
        for (const char c : info.username) hash = hash * 31 + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
        float r, g, b;
        ImGui::ColorConvertHSVtoRGB(static_cast<float>(hash % 360) / 360.0f, 0.45f, 0.55f, r, g, b);
        dl->AddCircleFilled(centre, S / 2, ImGui::GetColorU32(ImVec4(r, g, b, 1.0f)), 32);
        char letter[2] = {'?', 0};
        if (!info.username.empty()) letter[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(info.username[0])));
        const ImVec2 ls = ImGui::CalcTextSize(letter);
        dl->AddText(ImVec2(centre.x - ls.x / 2, centre.y - ls.y / 2), IM_COL32_WHITE, letter);
    }
    if (tex == state.avatar_textures.end()) {
        for (const UserInfo& u : state.online_users)
            if (u.user_id == info.user_id && u.has_avatar && !state.avatar_requested.count(u.user_id))
                state.avatar_request_queue.push_back(u.user_id);
    }
    if (row.kind == 0) {
        const ImVec2 dot(sq.x + S - 0.16f * S, sq.y + S - 0.16f * S);
        dl->AddCircleFilled(dot, 0.16f * S + 2, ImGui::GetColorU32(ImGuiCol_WindowBg), 16);
        dl->AddCircleFilled(dot, 0.16f * S, presence_colour(th, row), 16);
    }

    const float x0 = sq.x + S + 10 * s;
    const float y1 = top.y + pad;
    const float y2 = y1 + line_h + 4 * s;
    const float R = bottom.x - pad;
    const int64_t now = state.now();

    if (!hovered) {
        const std::string label = friend_time_label(row.sort_time_ms, now);
        if (!label.empty()) {
            const float w = ImGui::CalcTextSize(label.c_str()).x;
            dl->AddText(ImVec2(R - w, y1), row.unread ? text_c : u32(th.timestamp_text), label.c_str());
        }
        if (row.unread) ui::draw_count_badge(dl, th, R, y2 + line_h / 2, row.unread, false);
    }

    // Name, with the user name after a nickname when there is room.
    std::string shown = info.username;
    const auto nick = config.nicknames.find(info.username);
    const bool nicknamed = nick != config.nicknames.end() && !nick->second.empty();
    if (nicknamed) shown = nick->second;
    const float name_max = (R - 70 * s) - x0;
    const bool bold = state.bold_font && row.unread;
    if (bold) ImGui::PushFont(state.bold_font);
    draw_clipped(dl, ImVec2(x0, y1), text_c, shown, name_max);
    const float name_w = ImGui::CalcTextSize(shown.c_str()).x;
    if (bold) ImGui::PopFont();
    if (nicknamed && name_w + 8 * s < name_max)
        draw_clipped(dl, ImVec2(x0 + name_w + 6 * s, y1), u32(th.muted_text), info.username, name_max - name_w - 6 * s);

    std::string subtitle;
    ImU32 sub_c = u32(th.muted_text);
    if (row.kind == 1) {
        subtitle = info.note.empty() ? "Sent you a friend request" : "Friend request: \"" + info.note + "\"";
        sub_c = text_c;
    } else if (row.kind == 2) {
        subtitle = "Request sent";
        if (info.requested_at > 0) subtitle += " " + friend_time_label(info.requested_at, now);
    } else if (!row.preview.empty()) {
        subtitle = row.last_from_me && !row.preview_unavailable ? "You: " + row.preview : row.preview;
        if (row.unread) sub_c = text_c;
    } else if (row.online) {
        subtitle = presence_text(row.presence);
        for (const UserInfo& u : state.online_users)
            if (u.user_id == info.user_id && !u.status_text.empty()) subtitle = u.status_text;
    } else {
        subtitle = last_seen_text(info.last_active, now / 1000);
    }
    float sub_max = R - x0 - (row.unread ? 40 * s : 0);

    if (hovered) {
        const float by = top.y + (H - ImGui::GetFrameHeight()) / 2;
        float right = R;
        const auto place = [&](const char* label) {
            const float w = ImGui::CalcTextSize(label, nullptr, true).x + 2 * style.FramePadding.x;
            right -= w;
            ImGui::SetCursorScreenPos(ImVec2(right, by));
            const float left = right;
            right -= style.ItemSpacing.x;
            return left;
        };
        float leftmost = R;
        const auto answered = [&] { state.friends_stale = true; };
        if (row.kind == 1) {
            leftmost = place("Decline");
            if (ui::settled_button("Decline")) {
                send(net, MessageType::FriendRequestDecline, FriendRequestDecline{info.user_id});
                answered();
            }
            ui::mark_for_tests(("Decline:" + info.username).c_str());
            leftmost = place("Accept");
            ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(th.accent_button.r, th.accent_button.g, th.accent_button.b,
                                                          th.accent_button.a));
            ImGui::PushStyleColor(ImGuiCol_ButtonHovered,
                                  ImVec4(th.accent_button_hovered.r, th.accent_button_hovered.g,
                                         th.accent_button_hovered.b, th.accent_button_hovered.a));
            if (ui::settled_button("Accept")) {
                send(net, MessageType::FriendRequestAccept, FriendRequestAccept{info.user_id});
                answered();
            }
            ImGui::PopStyleColor(2);
            ui::mark_for_tests(("Accept:" + info.username).c_str());
        } else if (row.kind == 2) {
            leftmost = place("Cancel request");
            if (ui::settled_button("Cancel request")) {
                send(net, MessageType::FriendRemove, FriendRemove{info.user_id});
                answered();
            }
            ui::mark_for_tests(("Cancel request:" + info.username).c_str());
        } else {
            leftmost = place("...");
            if (ImGui::Button("...")) ImGui::OpenPopup("##ctx_friend");
            ui::mark_for_tests(("...:" + info.username).c_str());
            if (ImGui::IsItemHovered()) {
                ImGui::SetTooltip("More (or right-click the row)");
                ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
            }
        }
        sub_max = std::min(sub_max, leftmost - style.ItemSpacing.x - x0);
        ImGui::SetCursorScreenPos(after);
    }
    draw_clipped(dl, ImVec2(x0, y2), sub_c, subtitle, sub_max);
    ui::mark_rect_for_tests(0, x0, y2, x0 + std::max(0.0f, sub_max), y2 + line_h,
                            ("friend_subtitle:" + info.username + ":" + subtitle).c_str());

    if (clicked && row.kind == 0) open_dm(row, state, net);
    ImGui::PopID();
}

void FriendsPanel::open_dm(const FriendRow& row, AppState& state, NetworkClient& net) {
    if (row.conversation_id != 0) {
        state.navigate_dm(row.conversation_id, 0);
        return;
    }
    DmConversationCreate create;
    create.participant_ids.push_back(row.info->user_id);
    send(net, MessageType::DmConversationCreate, create);
    state.dm_list_stale = true;
    state.open_created_dm = true;
}

void FriendsPanel::render_add_friend_modal(AppState& state, NetworkClient& net) {
    const char* id = "Add friend##add_friend_modal";
    if (show_add_friend && !ImGui::IsPopupOpen(id)) {
        ImGui::OpenPopup(id);
        focus_name_ = true;
    }
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Appearing,
                            ImVec2(0.5f, 0.5f));
    bool open = true;
    const auto finish = [&] {
        std::memset(add_name, 0, sizeof add_name);
        std::memset(add_note, 0, sizeof add_note);
        show_add_friend = false;
        add_waiting_ = false;
        add_error_.clear();
    };
    bool accepted = false;
    for (auto it = state.ended_requests.begin(); it != state.ended_requests.end();) {
        if (it->sent != MessageType::FriendRequestSend) {
            ++it;
            continue;
        }
        if (add_waiting_) {
            add_waiting_ = false;
            accepted = it->ok;
            add_error_ = it->ok ? std::string() : (it->reason.empty() ? "The server refused the request." : it->reason);
        }
        it = state.ended_requests.erase(it);
    }
    if (!ImGui::BeginPopupModal(id, &open, ImGuiWindowFlags_AlwaysAutoResize)) {
        if (show_add_friend) finish();  // closed from its title bar
        return;
    }
    const float s = ui_scale();
    const ui::DialogKeys keys = ui::dialog_keys();
    ImGui::TextDisabled("They see your request, with the note, in their friends list.");
    ImGui::Spacing();
    ImGui::SetNextItemWidth(320 * s);
    if (focus_name_) {
        ui::focus_next_item();
        focus_name_ = false;
    }
    bool submit = ImGui::InputTextWithHint("##add_user", "Username", add_name, sizeof add_name,
                                           ImGuiInputTextFlags_EnterReturnsTrue);
    ui::mark_for_tests("##add_user");
    ImGui::SetNextItemWidth(320 * s);
    submit |= ImGui::InputTextWithHint("##add_note", "Note (optional)", add_note, sizeof add_note,
                                       ImGuiInputTextFlags_EnterReturnsTrue);
    ui::mark_for_tests("##add_note");

    bool close = accepted;
    const bool self = std::strcmp(add_name, state.own_username.c_str()) == 0;
    if (self) ImGui::TextColored(ImVec4(state.theme.error.r, state.theme.error.g, state.theme.error.b, state.theme.error.a),
                                 "That's you.");
    if (self) ui::mark_for_tests("That's you.");
    if (!self && !add_error_.empty()) {
        ImGui::PushStyleColor(ImGuiCol_Text,
                              ImVec4(state.theme.error.r, state.theme.error.g, state.theme.error.b, state.theme.error.a));
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 320 * s);
        ImGui::TextUnformatted(add_error_.c_str());
        ImGui::PopTextWrapPos();
        ImGui::PopStyleColor();
        ui::mark_for_tests(add_error_.c_str());
    }
    if (add_waiting_) ImGui::TextDisabled("Sending...");
    ImGui::Spacing();
    if (ImGui::Button("Cancel", ImVec2(110 * s, 0)) || keys.cancel) close = true;
    ui::mark_for_tests("Cancel##add_friend");
    ImGui::SameLine();
    // The request is the dialog's default: drawn as the action, and where the keyboard starts.
    ImGui::BeginDisabled(self || add_name[0] == 0 || add_waiting_);
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(state.theme.accent_button.r, state.theme.accent_button.g,
                                                  state.theme.accent_button.b, state.theme.accent_button.a));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered,
                          ImVec4(state.theme.accent_button_hovered.r, state.theme.accent_button_hovered.g,
                                 state.theme.accent_button_hovered.b, state.theme.accent_button_hovered.a));
    const bool clicked = ImGui::Button("Send request", ImVec2(140 * s, 0));
    ImGui::SetItemDefaultFocus();
    ImGui::PopStyleColor(2);
    ImGui::EndDisabled();
    ui::mark_for_tests("Send request");
    if (!self && add_name[0] != 0 && !add_waiting_ && (clicked || submit)) {
        FriendRequestSend r;
        r.username = add_name;
        r.note = add_note;
        // The dialog closes once the server takes the request; the name stays for a retry.
        ui::send_awaited(state, net, MessageType::FriendRequestSend, r, 0, r.username);
        add_waiting_ = true;
        add_error_.clear();
    }
    if (!open) close = true;
    if (close) {
        finish();
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

}  // namespace quarn::client
