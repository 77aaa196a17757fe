/*
 * Draws three modal dialogs (moderation, custom status, nickname) and the floating profile window,
 * once per frame in ImGui's immediate mode. A request field in AppState drives each one: a
 * non-zero user id, a non-empty username or a flag opens it, and the render function resets that
 * field when the user finishes. Text being typed lives in function-local statics, filled or
 * blanked when a popup opens, so it survives from frame to frame. The profile window feeds two of
 * the dialogs by setting their request fields. Results leave as records sent through NetworkClient
 * or as an edit to the saved config.
 */
#include "client/ui/user_dialogs.h"

#include "client/ui/dialog_keys.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "client/app/test_hooks.h"
#include "client/dm/friends_list_model.h"
#include "client/state/friend_codes.h"
#include "client/state/permission_codes.h"
#include "client/state/presence_codes.h"
#include "client/ui/avatars.h"
#include "client/ui/badges.h"
#include "client/ui/channel_sidebar.h"
#include "client/ui/flair.h"
#include "client/ui/imgui_compat.h"
#include "client/ui/menu_items.h"
#include "client/ui/row_visuals.h"
#include "client/ui/send_record.h"
#include "client/ui/ui_scale.h"

namespace quarn::client::ui {

namespace {

struct Length {
    const char* label;
    uint32_t seconds;
};
constexpr Length kTimeouts[] = {{"60 seconds", 60}, {"5 minutes", 300}, {"10 minutes", 600},
                                {"1 hour", 3600},   {"1 day", 86400},   {"1 week", 604800}};
// Zero seconds is the value sent for a permanent ban, so it must not be read as a ban that ends at
// once.
constexpr Length kBans[] = {{"1 hour", 3600}, {"24 hours", 86400}, {"7 days", 604800}, {"30 days", 2592000}, {"Permanent", 0}};
// Indexed by ModerateRequest::Action cast to int, as is the array filled by permitted_actions. The
// order Timeout, Kick, Ban has to stay the same in all of them.
constexpr const char* kActionLabels[] = {"Timeout", "Kick", "Ban"};

// Must run just before the window's Begin call, since ImGui applies the position to the next
// window. The 0.5 pivot puts the window's middle, not its corner, at the viewport centre, and the
// Appearing condition leaves it movable afterwards.
void centre_next_window() {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x / 2, vp->Pos.y + vp->Size.y / 2), ImGuiCond_Appearing,
                            ImVec2(0.5f, 0.5f));
}

// The false turns off key repeat, so holding Escape counts as one press.
bool escape_pressed() { return ImGui::IsKeyPressed(ImGuiKey_Escape, false); }

bool button(const char* label, float width) {
    const bool pressed = ImGui::Button(label, ImVec2(width, 0));
    mark_for_tests(label);
    return pressed;
}

// Copies at most cap - 1 bytes and ends the result with a zero. With a 65-byte buffer, a 100-byte
// string keeps its first 64 bytes. cap must be at least 1, because cap - 1 would wrap around at
// zero.
void copy_cut(char* dst, size_t cap, const std::string& src) {
    const size_t n = std::min(src.size(), cap - 1);
    std::memcpy(dst, src.data(), n);
    dst[n] = 0;
}

// The hue comes from the name, so a name keeps its hue across themes; only saturation and
// brightness follow the background. The weighted sum is the window background's luminance: above
// 0.5 the text is made darker (value 0.58), otherwise brighter (0.9).
ImVec4 name_colour_for(const std::string& name) {
    const float hue = static_cast<float>(initials_hue(name)) / 360.0f;
    const ImVec4 wb = ImGui::GetStyleColorVec4(ImGuiCol_WindowBg);
    const bool light = 0.2126f * wb.x + 0.7152f * wb.y + 0.0722f * wb.z > 0.5f;
    ImVec4 c(0, 0, 0, 1);
    ImGui::ColorConvertHSVtoRGB(hue, light ? 0.8f : 0.6f, light ? 0.58f : 0.9f, c.x, c.y, c.z);
    return c;
}

}  // namespace

// Accepts exactly "#rrggbb"; anything else gives white. "#ff8000" becomes roughly (1, 0.5, 0).
ImVec4 role_colour(const std::string& text) {
    unsigned r = 0, g = 0, b = 0;
    const auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    // The digit check is needed besides sscanf, because %x also skips leading blanks and takes a
    // sign, so text such as "#+1+2+3" would otherwise parse.
    if (text.size() == 7 && text[0] == '#' && std::all_of(text.begin() + 1, text.end(), hex) &&
        std::sscanf(text.c_str() + 1, "%02x%02x%02x", &r, &g, &b) == 3)
        return ImVec4(static_cast<float>(r) / 255.0f, static_cast<float>(g) / 255.0f, static_cast<float>(b) / 255.0f, 1);
    return ImVec4(1, 1, 1, 1);
}

ImVec4 role_text_colour(const std::string& text) { return legible_text(role_colour(text)); }

// Returns the texture rectangle (u0, v0, u1, v1) of the largest centred 3:1 crop. A 1200x300 image
// has ratio 4, so u = (1 - 3/4) / 2 = 0.125 is cut from each side; a 600x400 image has ratio 1.5,
// so a quarter is cut from top and bottom. A size that is not positive returns the full texture
// and avoids dividing by zero.
ImVec4 banner_crop_uv(int width, int height) {
    if (width <= 0 || height <= 0) return ImVec4(0, 0, 1, 1);
    const float r = static_cast<float>(width) / static_cast<float>(height);
    if (r > 3) {
        const float u = (1 - 3 / r) / 2;
        return ImVec4(u, 0, 1 - u, 1);
    }
    const float v = (1 - r / 3) / 2;
    return ImVec4(0, v, 1, 1 - v);
}

// Fills out in Action order: timeout, kick, ban. The administrator bit grants all three, and a
// timeout hangs on the mute permission.
void permitted_actions(uint64_t p, bool out[3]) {
    const bool admin = (p & perm::kAdministrator) != 0;
    out[0] = admin || (p & perm::kMuteUsers);
    out[1] = admin || (p & perm::kKickUsers);
    out[2] = admin || (p & perm::kBanUsers);
}

// Returns a copy, so the caller may change state afterwards. For a user not found among those
// online, only the id and name are filled in and the other fields keep their defaults.
UserInfo user_info_for(const AppState& state, uint32_t user_id, const std::string& name) {
    if (const UserInfo* u = state.find_online_user(user_id)) return *u;
    UserInfo info;
    info.user_id = user_id;
    info.username = name;
    return info;
}

// ---------------------------------------------------------------------------
// Moderate

void render_moderate_dialog(AppState& state, NetworkClient& net) {
    // The two length choices are indexes into kTimeouts and kBans, starting at "5 minutes" and
    // "Permanent". They are not reset on opening, so the last choice carries over to the next
    // user, unlike the reason and the IP box.
    static int s_timeout = 1;
    static int s_ban = 4;
    static bool s_ban_ip = false;
    static char s_reason[257] = {};
    const char* id = "Moderate###moderate_user";
    AppState::ModerateRequest& req = state.moderate_request;
    // The IsPopupOpen test limits this block to the frame that opens the dialog. Without it the
    // reason would be blanked each frame while the user types.
    if (req.user_id != 0 && !ImGui::IsPopupOpen(id)) {
        ImGui::OpenPopup(id);
        s_reason[0] = 0;
        s_ban_ip = false;
    }
    centre_next_window();
    if (!ImGui::BeginPopupModal(id, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    // The request can be cleared elsewhere while the modal is showing; the popup then has no
    // target and closes itself. EndPopup is still owed, because BeginPopupModal returned true.
    if (req.user_id == 0) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    const float s = ui_scale();
    ImGui::Text("Moderate %s", req.username.c_str());
    ImGui::Spacing();

    bool allowed[3];
    permitted_actions(state.my_permissions, allowed);
    // The caller's preset may be an action this user lacks. The first permitted one in Timeout,
    // Kick, Ban order replaces it: with only the kick permission, a Timeout request turns into
    // Kick.
    if (!allowed[req.action]) {
        req.action = AppState::ModerateRequest::Ban;
        for (int a = 0; a < 3; ++a)
            if (allowed[a]) {
                req.action = static_cast<AppState::ModerateRequest::Action>(a);
                break;
            }
    }
    bool first = true;
    for (int a = 0; a < 3; ++a) {
        if (!allowed[a]) continue;
        if (!first) ImGui::SameLine();
        first = false;
        if (ImGui::RadioButton(kActionLabels[a], req.action == a)) req.action = static_cast<AppState::ModerateRequest::Action>(a);
        mark_for_tests(kActionLabels[a]);
    }
    ImGui::Spacing();
    const auto combo = [&](const char* cid, int& chosen, const Length* rows, int n) {
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted("Length");
        ImGui::SameLine(70 * s);
        ImGui::SetNextItemWidth(200 * s);
        // Keeps the stored index inside the row table, which both the preview label here and the
        // send step below rely on.
        chosen = std::clamp(chosen, 0, n - 1);
        if (ImGui::BeginCombo(cid, rows[chosen].label)) {
            for (int i = 0; i < n; ++i)
                if (ImGui::Selectable(rows[i].label, i == chosen)) chosen = i;
            ImGui::EndCombo();
        }
    };
    switch (req.action) {
    case AppState::ModerateRequest::Timeout:
        combo("##to", s_timeout, kTimeouts, static_cast<int>(std::size(kTimeouts)));
        ImGui::TextDisabled("They cannot send messages or speak until it ends.");
        break;
    case AppState::ModerateRequest::Kick:
        ImGui::TextDisabled("They are disconnected now and can join again.");
        break;
    case AppState::ModerateRequest::Ban:
        combo("##ban", s_ban, kBans, static_cast<int>(std::size(kBans)));
        ImGui::Checkbox("Also ban their IP address", &s_ban_ip);
        ImGui::TextDisabled("They are disconnected and cannot log in until it ends.");
        break;
    }
    ImGui::Spacing();
    ImGui::TextUnformatted("Reason (they see it; it goes in the audit log)");
    ImGui::InputTextMultiline("##mod_reason", s_reason, sizeof s_reason, ImVec2(320 * s, 60 * s));
    ImGui::Spacing();

    // The part after ## is not displayed but counts towards the ImGui ID. It keeps this button
    // apart from the radio button with the same label in the same window.
    char go[32];
    std::snprintf(go, sizeof go, "%s##mod_go", kActionLabels[req.action]);
    ImGui::PushStyleColor(ImGuiCol_Button, to_imvec4(state.theme.danger_button));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, to_imvec4(state.theme.danger_button_hovered));
    const bool act = button(go, 110 * s);
    ImGui::PopStyleColor(2);
    bool close = act;
    if (act) {
        const std::string reason = s_reason;
        switch (req.action) {
        case AppState::ModerateRequest::Timeout:
            send_record(net, MessageType::UserMuteRequest,
                        UserMuteRequest{req.user_id, 2, true, kTimeouts[s_timeout].seconds, reason});
            break;
        case AppState::ModerateRequest::Kick:
            send_record(net, MessageType::UserKickRequest, UserKickRequest{req.user_id, reason});
            break;
        case AppState::ModerateRequest::Ban:
            // The chosen length goes out in seconds, so "7 days" sends 604800 and "Permanent"
            // sends 0.
            send_record(net, MessageType::UserBanRequest, UserBanRequest{req.user_id, reason, kBans[s_ban].seconds, s_ban_ip});
            break;
        }
    }
    ImGui::SameLine();
    // The |= form evaluates its right side even when close is already true, so the Cancel button
    // is still drawn on the frame the action is pressed.
    close |= button("Cancel", 110 * s) || escape_pressed();
    // This must come after the sends above, which read the user id from req. Resetting req also
    // stops the dialog from opening again on the next frame.
    if (close) {
        req = AppState::ModerateRequest{};
        s_reason[0] = 0;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// ---------------------------------------------------------------------------
// Custom status

void render_custom_status_dialog(AppState& state, NetworkClient& net) {
    static char s_buf[129] = {};
    const char* id = "Custom status###custom_status";
    // The edit buffer takes the current status only at the moment of opening, so later frames do
    // not overwrite what is typed.
    if (state.custom_status_dialog_open && !ImGui::IsPopupOpen(id)) {
        ImGui::OpenPopup(id);
        copy_cut(s_buf, sizeof s_buf, state.own_custom_status);
    }
    centre_next_window();
    if (!ImGui::BeginPopupModal(id, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    const float s = ui_scale();
    ImGui::TextUnformatted("What are you up to?");
    // Focus is requested only on the first frame and before the input is submitted, as it applies
    // to the item that follows.
    if (ImGui::IsWindowAppearing()) ui::focus_next_item();
    ImGui::SetNextItemWidth(280 * s);
    const bool enter = ImGui::InputText("##status", s_buf, sizeof s_buf, ImGuiInputTextFlags_EnterReturnsTrue);
    bool close = false;
    // The button call stands first because || stops early: with enter in front, pressing Enter
    // would leave Save undrawn for that frame.
    if (button("Save", 100 * s) || enter) {
        // The local copy changes at once, without waiting for the server. The update record
        // carries presence and text together, so the current own_status is sent along with the new
        // text.
        state.own_custom_status = s_buf;
        send_record(net, MessageType::UserStatusUpdate, UserStatusUpdate{state.own_status, state.own_custom_status});
        close = true;
    }
    // Clear is offered only when a status is already stored, not when there is merely text in the
    // field. The close test keeps it from appearing on the frame in which Save has just stored
    // one.
    if (!close && !state.own_custom_status.empty()) {
        ImGui::SameLine();
        if (button("Clear", 100 * s)) {
            state.own_custom_status.clear();
            send_record(net, MessageType::UserStatusUpdate, UserStatusUpdate{state.own_status, ""});
            close = true;
        }
    }
    ImGui::SameLine();
    close |= button("Cancel", 100 * s) || escape_pressed();
    if (close) {
        state.custom_status_dialog_open = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// ---------------------------------------------------------------------------
// Nickname

void render_nickname_dialog(AppState& state, ClientConfig& config) {
    static char s_buf[65] = {};
    const char* id = "Nickname###nickname_dialog";
    if (!state.nickname_username.empty() && !ImGui::IsPopupOpen(id)) {
        ImGui::OpenPopup(id);
        // Nicknames are keyed by username, not by user id. A user without an entry starts with an
        // empty field.
        const auto it = config.nicknames.find(state.nickname_username);
        copy_cut(s_buf, sizeof s_buf, it == config.nicknames.end() ? std::string() : it->second);
    }
    centre_next_window();
    if (!ImGui::BeginPopupModal(id, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    const float s = ui_scale();
    ImGui::Text("Nickname for %s", state.nickname_username.c_str());
    ImGui::TextDisabled("Only you see it. Empty: their username.");
    if (ImGui::IsWindowAppearing()) ui::focus_next_item();
    ImGui::SetNextItemWidth(240 * s);
    const bool enter = ImGui::InputText("##nick", s_buf, sizeof s_buf, ImGuiInputTextFlags_EnterReturnsTrue);
    bool close = false;
    if (button("Save", 100 * s) || enter) {
        // An empty field removes the entry instead of storing a blank nickname, which brings the
        // username back.
        if (s_buf[0] && !state.nickname_username.empty())
            config.nicknames[state.nickname_username] = s_buf;
        else
            config.nicknames.erase(state.nickname_username);
        // A failed save only raises a toast: the new nickname stays in the config in memory and
        // the dialog closes anyway.
        if (!config.save_to_file()) state.toast_error("Could not save the settings file");
        close = true;
    }
    ImGui::SameLine();
    close |= button("Cancel", 100 * s) || escape_pressed();
    if (close) {
        // The username is the request itself, so clearing it keeps the popup from opening again
        // next frame.
        state.nickname_username.clear();
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// ---------------------------------------------------------------------------
// Profile card and window

void render_profile_card_body(AppState& state, const UserInfo& user, float a) {
    // Lays out the card as a banner, then the avatar, then a text column beside it, all as one
    // ImGui item. The caller passes the avatar's side length in a, already scaled.
    const float s = ui_scale();
    const uint32_t id = user.user_id;
    const auto tex = state.avatar_textures.find(id);
    const uint64_t texture = tex == state.avatar_textures.end() ? 0 : tex->second;
    // Queues the avatar for fetching when no texture exists yet. This runs each frame, so both the
    // requested set and the queue are checked to avoid adding the same id again. Until a texture
    // is there, the text simply starts at the left edge.
    if (texture == 0 && user.has_avatar && id != 0 && !state.avatar_requested.count(id) &&
        std::find(state.avatar_request_queue.begin(), state.avatar_request_queue.end(), id) == state.avatar_request_queue.end())
        state.avatar_request_queue.push_back(id);

    // Turning profile accents off hides other people's flair but not one's own.
    const UserFlair* flair = (state.show_profile_accents || id == state.own_user_id) ? state.flair_for(id) : nullptr;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (flair) {
        // The tinted background needs the card's size, which is known only once the content is
        // laid out. The content is therefore drawn into channel 1 and the background later into
        // channel 0, which the merge places underneath.
        dl->ChannelsSplit(2);
        dl->ChannelsSetCurrent(1);
    }
    ImGui::BeginGroup();
    if (flair) {
        if (flair->banner_version != 0) {
            const AppState::UserBanner* banner = state.banner_for(id, flair->banner_version);
            if (banner && banner->width > 0 && !banner->textures.empty()) {
                // The banner spans the widest layout below it: a 12-unit margin for the avatar
                // box, the avatar, the spacing and the 260-unit bio column, but at least 300. At
                // scale 1 with an 80-pixel avatar and 8 pixels of spacing that is 360 wide and 120
                // high.
                const float w = std::max(12 * s + a + ImGui::GetStyle().ItemSpacing.x + 260 * s, 300 * s);
                const ImVec2 p = ImGui::GetCursorScreenPos();
                // Drawing through the draw list does not move the layout cursor, so the Dummy
                // reserves the space. The position has to be read before it.
                ImGui::Dummy(ImVec2(w, w / 3));
                const ImVec4 uv = banner_crop_uv(banner->width, banner->height);
                dl->AddImageRounded(gl_texture_id(banner->textures.front()), p, ImVec2(p.x + w, p.y + w / 3), ImVec2(uv.x, uv.y),
                                    ImVec2(uv.z, uv.w), IM_COL32_WHITE, 6 * s);
            }
        }
        if (texture != 0) {
            if (flair->ring_style != 0 || !flair->decoration.empty()) {
                const ImVec2 p = ImGui::GetCursorScreenPos();
                // A ring or decoration reaches beyond the avatar, so the box adds 6 units on each
                // side. At scale 1 an 80-pixel avatar sits in a 92-pixel box with its centre at
                // 46.
                const float box = a + 12 * s;
                ImGui::Dummy(ImVec2(box, box));
                const ImVec2 q(p.x + 6 * s, p.y + 6 * s);
                dl->AddImageRounded(gl_texture_id(texture), q, ImVec2(q.x + a, q.y + a), ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE,
                                    a / 2);
                draw_avatar_flair(state, *flair, ImVec2(q.x + a / 2, q.y + a / 2), a / 2,
                                  flair_animates(state, p, ImVec2(p.x + box, p.y + box)));
            } else {
                draw_avatar_image(state, id, texture, a);
            }
            ImGui::SameLine();
        }
    } else if (texture != 0) {
        draw_avatar_image(state, id, texture, a);
        ImGui::SameLine();
    }

    // The inner group keeps the name, presence and bio lines stacked in one column to the right of
    // the avatar; without it the second line would return to the left edge.
    ImGui::BeginGroup();
    styled_name(state, id, user.username, name_colour_for(user.username));
    mark_for_tests("##profile_name");
    const Theme& t = state.theme;
    // Offline is also what an online user shows when the status value matches none of the cases
    // below.
    const char* label = "Offline";
    Color4 colour = t.presence_offline;
    if (user.online) {
        switch (user.status) {
        case pres::kOnline: label = "Online", colour = t.presence_online; break;
        case pres::kIdle: label = "Idle", colour = t.presence_idle; break;
        case pres::kDoNotDisturb: label = "Do not disturb", colour = t.presence_dnd; break;
        case pres::kLurking: label = "Lurking", colour = t.presence_lurking; break;
        default: break;
        }
    }
    const float lh = ImGui::GetTextLineHeight();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    dl->AddCircleFilled(ImVec2(p.x + 0.22f * lh, p.y + lh / 2), 0.22f * lh, ImGui::ColorConvertFloat4ToU32(to_imvec4(colour, 1)));
    ImGui::Dummy(ImVec2(0.44f * lh, lh));
    ImGui::SameLine();
    ImGui::TextDisabled("%s", label);
    // In a narrow pane (the DM profile beside the conversation) the lines keep to the pane.
    // A window that sizes itself to its content is left to do so.
    const ImGuiWindow* win = ImGui::GetCurrentWindow();
    // The content width of a window that sizes itself follows from its content, so cutting text to
    // that width would hold the window at its present size. AutoFitFramesX covers a window that is
    // still measuring itself in its first frames. The limit of 1e9 then means no limit.
    const bool self_sizing = (win->Flags & ImGuiWindowFlags_AlwaysAutoResize) != 0 || win->AutoFitFramesX > 0;
    const float right = self_sizing ? 1e9f : ImGui::GetWindowContentRegionMax().x;
    if (!user.status_text.empty()) {
        ImGui::SameLine();
        const std::string status = "- " + user.status_text;
        // The available width may be tiny or negative in a narrow pane, so it never drops below
        // the width of "...". When the text was shortened, hovering shows it in full.
        const std::string shown = fit_to_width(status, std::max(right - ImGui::GetCursorPosX(), ImGui::CalcTextSize("...").x));
        ImGui::TextDisabled("%s", shown.c_str());
        if (shown != status && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", status.c_str());
        ui::mark_for_tests("##profile_status");
    }
    if (!user.bio.empty()) {
        // The wrap position is an x coordinate local to the window, like the cursor position and
        // right, so the three can be combined directly. The bio wraps after 260 units or at the
        // pane's edge, whichever comes first.
        ImGui::PushTextWrapPos(std::min(ImGui::GetCursorPosX() + 260 * s, right));
        ImGui::TextColored(ImVec4(0.7f, 0.7f, 0.7f, 1), "%s", user.bio.c_str());
        ImGui::PopTextWrapPos();
    }
    ImGui::EndGroup();
    ImGui::EndGroup();

    // Without flair the channels were never split, so there is nothing to merge.
    if (!flair) return;
    dl->ChannelsSetCurrent(0);
    if (flair->accent_color != 0) {
        const float g = 6 * s;
        // The last item is the outer group just closed, so its rectangle covers the whole card.
        // Submitting another item between EndGroup and here would make the background fit that
        // item instead.
        const ImVec2 mn(ImGui::GetItemRectMin().x - g, ImGui::GetItemRectMin().y - g);
        const ImVec2 mx(ImGui::GetItemRectMax().x + g, ImGui::GetItemRectMax().y + g);
        const ImVec4 c1 = flair_color(flair->accent_color);
        // Remembers where the rectangle's vertices begin, so that the gradient recolours only
        // those and not content drawn earlier. The shading keeps their alpha, so the tint stays at
        // 0.16 while the colour runs from left to right.
        const int first_vertex = dl->VtxBuffer.Size;
        dl->AddRectFilled(mn, mx, ImGui::ColorConvertFloat4ToU32(ImVec4(c1.x, c1.y, c1.z, 0.16f)), g);
        if (flair->accent_color2 != 0) {
            const ImVec4 c2 = flair_color(flair->accent_color2);
            ImGui::ShadeVertsLinearColorGradientKeepAlpha(dl, first_vertex, dl->VtxBuffer.Size, mn, ImVec2(mx.x, mn.y),
                                                          ImGui::ColorConvertFloat4ToU32(c1), ImGui::ColorConvertFloat4ToU32(c2));
        }
        dl->AddRectFilled(mn, ImVec2(mn.x + 4 * s, mx.y), ImGui::ColorConvertFloat4ToU32(ImVec4(c1.x, c1.y, c1.z, 1)), g,
                          ImDrawFlags_RoundCornersLeft);
    }
    // Stands outside the accent test because the split must be undone even when there is no accent
    // colour to draw.
    dl->ChannelsMerge();
}

// Shows the window for as long as profile_user_id is non-zero. Closing it by any route sets open
// to false, and the id is cleared at the end, so the body can still use it for the rest of the
// frame.
void render_profile_window(AppState& state, NetworkClient& net, ClientConfig& config) {
    if (state.profile_user_id == 0) return;
    const float s = ui_scale();
    const uint32_t id = state.profile_user_id;
    const std::string name = state.profile_username;
    bool open = true;
    centre_next_window();
    ImGui::SetNextWindowSizeConstraints(ImVec2(300 * s, 0), ImVec2(420 * s, 600 * s));
    if (ImGui::Begin("Profile###profile_window", &open, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize)) {
        if (dialog_keys().cancel) open = false;
        render_profile_card_body(state, user_info_for(state, id, name), 80 * s);
        if (const auto it = config.nicknames.find(name); it != config.nicknames.end() && !it->second.empty())
            ImGui::TextDisabled("Your nickname for them: %s", it->second.c_str());
        const MemberRoleInfo* roles = nullptr;
        for (const MemberRoleInfo& m : state.user_roles)
            if (m.user_id == id) {
                roles = &m;
                break;
            }
        if (roles && !roles->role_ids.empty()) {
            ImGui::Spacing();
            ImGui::TextDisabled("Roles");
            bool first = true;
            for (const uint32_t rid : roles->role_ids) {
                // Role id 1 is left out of the list. A member holding only that role still gets
                // the "Roles" heading, with no names beneath it.
                if (rid == 1) continue;
                const auto role = std::find_if(state.roles.begin(), state.roles.end(),
                                               [rid](const RoleDescriptor& r) { return r.role_id == rid; });
                // A role id with no descriptor in state.roles is passed over. The first flag
                // changes only after both checks, so a skipped role does not leave a stray
                // SameLine.
                if (role == state.roles.end()) continue;
                if (!first) ImGui::SameLine();
                first = false;
                ImGui::TextColored(role_text_colour(role->color), "%s", role->name.c_str());
                // The marker string is built only when test hooks are on, sparing that work for
                // each role on ordinary frames.
                if (jev_test_hooks()) mark_for_tests(("##profile_role_" + std::to_string(rid)).c_str());
            }
        }
        ImGui::Spacing();
        ImGui::Separator();
        if (id == state.own_user_id) {
            if (button("Edit profile...", 0)) {
                open = false;
                state.settings_request = AppState::SettingsRequest{true};
            }
        } else {
            // Three outcomes: no friend record offers a request, an established friendship offers
            // messaging, and any other state shows a disabled button, whichever side sent the
            // request.
            const FriendInfo* f = state.find_friend(id);
            if (!f) {
                if (button("Add friend", 0)) send_record(net, MessageType::FriendRequestSend, FriendRequestSend{name, ""});
            } else if (f->friend_state == friendship::kFriends) {
                if (button("Message", 0)) {
                    state.focus_composer = true;
                    // Zero means there is no direct conversation with this user yet. There is then
                    // no id to navigate to, so a create request is sent and the two flags are left
                    // in state for later handling.
                    if (const uint64_t conversation = find_direct_conversation(state, id)) {
                        state.navigate_dm(conversation, 0);
                    } else {
                        DmConversationCreate create;
                        create.participant_ids = {id};
                        send_record(net, MessageType::DmConversationCreate, create);
                        state.dm_list_stale = true;
                        state.open_created_dm = true;
                    }
                    open = false;
                }
            } else {
                ImGui::BeginDisabled();
                ImGui::Button("Request pending");
                ImGui::EndDisabled();
            }
            ImGui::SameLine();
            // Only sets the request field; render_nickname_dialog opens its popup when it next
            // runs, and the profile window stays open.
            if (button("Nickname...", 0)) state.nickname_username = name;
            const uint64_t p = state.my_permissions;
            // Tests the same four bits as permitted_actions, so the button appears only if at
            // least one action is allowed. The Timeout preset is just a starting point, which the
            // dialog replaces for someone who may only kick or ban.
            if (p & (perm::kAdministrator | perm::kKickUsers | perm::kBanUsers | perm::kMuteUsers)) {
                ImGui::SameLine();
                if (button("Moderate...", 0)) state.moderate_request = {id, name, AppState::ModerateRequest::Timeout};
                if (p & (perm::kAdministrator | perm::kKickUsers)) {
                    ImGui::SameLine();
                    if (button("Notes...", 0)) state.mod_notes_user_id = id;
                }
            }
        }
    }
    // End is called even when Begin returned false, as ImGui requires for windows. The popups
    // above differ: EndPopup is called only after BeginPopupModal returned true.
    ImGui::End();
    if (!open) state.profile_user_id = 0;
}

}  // namespace quarn::client::ui
