/*
 * Draws the pane anew each frame from AppState and keeps only small things of its own: the cached
 * member grouping, filter and search texts, and which member's menu is open. render picks a view
 * by what is open in the state; on a server it runs the tab bar and the chosen tab's method draws
 * the body. For members, groups turns the user list into groups_ and a flat rows_, render_members
 * clips those rows, and render_member draws one. Rows hold indices into state.online_users, so
 * people_generation has to change with the user and role tables. Pins and search send a request
 * and draw the answer once a later frame finds it in the state.
 */
#include "client/ui/glyph_coverage.h"
#include "client/state/friend_codes.h"
#include "client/state/interface_codes.h"
#include "client/state/presence_codes.h"
#include "client/ui/user_list.h"

#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "client/admin/format_time.h"
#include "client/app/auto_dnd.h"
#include "client/ui/lookalike_mark.h"
#include "client/app/test_hooks.h"
#include "client/ui/avatars.h"
#include "client/ui/badges.h"
#include "client/ui/flair.h"
#include "client/ui/imgui_compat.h"
#include "client/ui/row_visuals.h"
#include "client/ui/send_record.h"
#include "client/ui/text_fit.h"
#include "client/ui/ui_scale.h"
#include "client/ui/user_context_menu.h"
#include "client/ui/user_dialogs.h"
#include "client/chat/text_tokens.h"
#include "client/ui/pane_fill.h"
#include "core/utf8.h"

namespace quarn::client {

using ui::to_imvec4;

namespace {

// render_member opens the menu under this id and render_members looks for it under the same one,
// so both must build it here. The longest result is 11 characters of prefix, 10 digits and the
// terminator, 22 bytes of the 32.
void member_popup_id(char (&buf)[32], uint32_t user_id) { std::snprintf(buf, sizeof buf, "##ctx_user_%u", user_id); }

// A message's time after its sender's name, on the next line where the rest of the line is too
// narrow for it: a cut time says nothing.
void time_after_name(const Color4& colour, int64_t timestamp, uint64_t message_id) {
    const std::string when = ui::format_local_time(timestamp);
    ImGui::SameLine();
    // SameLine has to come first: the width left is measured from the cursor, which by then stands
    // after the name. NewLine then takes that step back.
    if (ImGui::CalcTextSize(when.c_str()).x > ImGui::GetContentRegionAvail().x) ImGui::NewLine();
    ImGui::TextColored(to_imvec4(colour), "%s", when.c_str());
    if (jev_test_hooks()) ui::mark_for_tests(("##time_" + std::to_string(message_id)).c_str());
}

}  // namespace

std::string cut_text(const std::string& text, size_t max_bytes) {
    // Below 3 the subtraction in the next line would wrap round to a huge size_t, so such a limit
    // gives the text uncut. A limit of 150 keeps 147 bytes and adds the dots.
    if (max_bytes < 3) return text;
    return ui::cut_bytes(text, max_bytes, max_bytes - 3);
}

// Scans the tables directly, which suits a single lookup; groups makes the same choice for the
// whole list and must be changed together with this. With roles {1, 5, 7} at positions 9, 2 and 4
// the answer is 7, since role 1 never competes.
uint32_t best_role_of(const AppState& state, uint32_t user_id, uint32_t* position) {
    uint32_t best = 0, best_pos = 0;
    // Needed beside best_pos because 0 is a valid position: without it a role at position 0 could
    // not beat the starting value and would count as no role.
    bool found = false;
    for (const MemberRoleInfo& m : state.user_roles) {
        if (m.user_id != user_id) continue;
        for (const uint32_t rid : m.role_ids) {
            if (rid == 1) continue;
            for (const RoleDescriptor& r : state.roles) {
                if (r.role_id != rid) continue;
                // The strict comparison keeps the first role found when positions are equal.
                if (!found || r.position > best_pos) {
                    best = rid;
                    best_pos = r.position;
                    found = true;
                }
            }
        }
        break;  // the first entry for the user decides
    }
    // Written even when no role was found, as 0; only the returned id tells that apart from a role
    // at position 0.
    if (position) *position = best_pos;
    return found ? best : 0;
}

const std::vector<UserList::Group>& UserList::groups(const AppState& state) {
    // One number stands for every table read below. A table replaced without a new generation
    // would leave rows_ with indices into the old list. The returned reference is to groups_
    // itself, so its contents change at the next rebuild.
    if (cached_generation_ == state.people_generation) return groups_;
    cached_generation_ = state.people_generation;
    groups_.clear();
    rows_.clear();
    // The same choice as best_role_of, with the tables indexed once instead of scanned per user.
    std::unordered_map<uint32_t, const MemberRoleInfo*> roles_of;
    // try_emplace keeps the first entry for a user, as the break in best_role_of does. The
    // pointers lead into the state's vectors and are used only within this call.
    for (const MemberRoleInfo& m : state.user_roles) roles_of.try_emplace(m.user_id, &m);
    // A list per id, so that if an id occurs twice each of its descriptors competes, as in the
    // plain scan.
    std::unordered_map<uint32_t, std::vector<const RoleDescriptor*>> role_by_id;
    for (const RoleDescriptor& r : state.roles) role_by_id[r.role_id].push_back(&r);

    // Holds indices rather than pointers, because push_back may move the groups. They are right
    // only until the sort below.
    std::unordered_map<uint32_t, size_t> group_of_role;
    // Members without a role are split by presence, so that the group headed ONLINE counts
    // only those who are; an invisible user (presence 3, or above 4) shows as offline.
    Group trailing, offline;
    for (size_t i = 0; i < state.online_users.size(); ++i) {
        const uint32_t uid = state.online_users[i].user_id;
        const RoleDescriptor* best = nullptr;
        if (const auto it = roles_of.find(uid); it != roles_of.end()) {
            for (const uint32_t rid : it->second->role_ids) {
                if (rid == 1) continue;
                const auto roles = role_by_id.find(rid);
                // A role id without a descriptor is passed over, so a member who has only such
                // roles lands in the Online or Offline group.
                if (roles == role_by_id.end()) continue;
                for (const RoleDescriptor* r : roles->second)
                    if (!best || r->position > best->position) best = r;
            }
        }
        // Presence matters only here: a member with a role stays in that role's group when
        // offline.
        if (!best) {
            const UserInfo& u = state.online_users[i];
            const bool shown_online = u.online && u.status != pres::kInvisible && u.status < pres::kPresenceCount;
            (shown_online ? trailing : offline).members.push_back(static_cast<uint32_t>(i));
            continue;
        }
        // The current size is the index the new group will get, so it is right only because a
        // fresh entry is followed at once by the push_back. For a known role try_emplace leaves
        // the stored index alone.
        const auto [g, fresh] = group_of_role.try_emplace(best->role_id, groups_.size());
        if (fresh) {
            Group group;
            group.role_id = best->role_id;
            group.position = best->position;
            group.header = best->name;
            groups_.push_back(std::move(group));
        }
        groups_[g->second].members.push_back(static_cast<uint32_t>(i));
    }
    // Stable, so roles at the same position keep the order in which their first members came.
    // Online and Offline are added after the sort; sorted along, their position 0 would mix them
    // with roles at 0.
    std::stable_sort(groups_.begin(), groups_.end(), [](const Group& a, const Group& b) { return a.position > b.position; });
    if (!trailing.members.empty()) {
        trailing.header = "Online";
        groups_.push_back(std::move(trailing));
    }
    if (!offline.members.empty()) {
        offline.header = "Offline";
        groups_.push_back(std::move(offline));
    }
    // Flattens the groups for the clipper, which needs one index per line: a header row, then its
    // members. Groups of two and one give five rows: {0,-1}, {0,a}, {0,b}, {1,-1}, {1,c}. The
    // headers are finished here because the counts are known only now.
    for (size_t g = 0; g < groups_.size(); ++g) {
        Group& group = groups_[g];
        // The cast to unsigned char is required: toupper is undefined for negative values, which
        // the bytes of a UTF-8 role name can be where char is signed.
        for (char& c : group.header) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        group.header += " - " + std::to_string(group.members.size());
        rows_.push_back(Row{static_cast<int32_t>(g), -1});
        for (const uint32_t m : group.members) rows_.push_back(Row{static_cast<int32_t>(g), static_cast<int32_t>(m)});
    }
    return groups_;
}

// ---------------------------------------------------------------------------

void UserList::render(AppState& state, NetworkClient& net, ClientConfig& config) {
    // In the DM area the cards appear only while a conversation is chosen and neither the friends
    // view nor the saved notes cover it; otherwise the member list takes the pane. The tabs are
    // reached only outside the DM, admin and friends views.
    if (state.dm_area_open) {
        if (state.current_dm_id != 0 && !state.friends_view_open && !state.saved_notes_view_open)
            render_dm_info(state, net, config);
        else
            render_members(state, net, config);
        return;
    }
    if (state.admin_view_open || state.friends_view_open) {
        render_members(state, net, config);
        return;
    }
    // Other code asks for a tab by setting right_panel_tab and this flag. The flag is read once
    // here and cleared at the very end, so the whole tab loop sees the same answer.
    const bool pending = state.right_panel_tab_requested;
    if (pending && state.right_panel_tab == right_tab::kSearch) focus_search = true;
    // Where the tabs' words do not fit (a narrow pane), each tab shows its icon with its word in
    // a tooltip instead of a cut word; the ids stay, so the chosen tab stays chosen.
    static const char* const kWords[] = {"Members", "Pins", "Threads", "Search"};
    // ImGui makes the id only from the part after "###", so the text before it can switch between
    // word and icon room without making a new tab.
    static const char* const kIds[] = {"###rt_members", "###rt_pins", "###rt_threads", "###rt_search"};
    static const ui::Icon kIcons[] = {ui::Icon::People, ui::Icon::Pin, ui::Icon::Forum, ui::Icon::Magnifier};
    static_assert(std::size(kWords) == right_tab::kTabCount && std::size(kIds) == right_tab::kTabCount &&
                  std::size(kIcons) == right_tab::kTabCount);
    const ImGuiStyle& style = ImGui::GetStyle();
    // Adds up what the tab bar would need: each word with padding on both sides, and the gaps
    // between. Words of 200 px in total with padding 4 and spacing 4 need 200 + 32 + 12 = 244 px,
    // so a 240 px pane gets icons.
    float words = 0;
    for (const char* word : kWords) words += ImGui::CalcTextSize(word).x + 2 * style.FramePadding.x;
    words += (right_tab::kTabCount - 1) * style.ItemInnerSpacing.x;
    const bool icons = words > ImGui::GetContentRegionAvail().x;
    const std::string icon_room = ui::tab_icon_room();
    if (icons) ui::mark_for_tests("right tabs as icons");
    // When the bar is not drawn the request flag stays set, and the wanted tab is chosen in a
    // later frame.
    if (!ImGui::BeginTabBar("##right_tabs", ImGuiTabBarFlags_FittingPolicyResizeDown)) return;
    bool pins_open = false;
    for (uint32_t i = 0; i < right_tab::kTabCount; ++i) {
        // SetSelected is passed only while a request is pending; given every frame it would undo
        // the user's own clicks.
        const ImGuiTabItemFlags flags = pending && state.right_panel_tab == i ? ImGuiTabItemFlags_SetSelected : 0;
        const bool open = ImGui::BeginTabItem(((icons ? icon_room : std::string(kWords[i])) + kIds[i]).c_str(), nullptr, flags);
        ui::mark_for_tests(kWords[i]);
        if (icons) ui::tab_icon(kIcons[i], kWords[i], ui::TabIconPlace::kCentre);
        // EndTabItem may be called only for a tab whose BeginTabItem returned true, so a closed
        // tab leaves the loop body here.
        if (!open) continue;
        // While a request is pending ImGui can still report the former tab as open in this frame.
        // Writing that index back would overwrite the wanted tab, perhaps before the loop gets to
        // it.
        if (!pending) state.right_panel_tab = i;
        switch (i) {
        case right_tab::kMembers: render_members(state, net, config); break;
        case right_tab::kPins:
            pins_open = true;
            render_pins(state, net);
            break;
        case right_tab::kThreads: render_threads(state); break;
        case right_tab::kSearch: render_search(state, net); break;
        }
        ImGui::EndTabItem();
    }
    ImGui::EndTabBar();
    // Forgetting the channel makes the next opening of the tab look like a channel change, so
    // render_pins asks for the list again and empties the filter.
    if (!pins_open) pins_channel_id = 0;
    state.right_panel_tab_requested = false;
}

void UserList::render_members(AppState& state, NetworkClient& net, ClientConfig& config) {
    if (state.online_users.empty()) {
        ImGui::TextColored(to_imvec4(state.theme.success), "%s", shown_name(state.own_username).c_str());
        return;
    }
    // Called for rows_, which it refreshes when the people have changed; the returned groups are
    // not needed.
    groups(state);
    const float s = ui_scale();
    const float lh = ImGui::GetTextLineHeight();
    const float gap = ImGui::GetStyle().ItemSpacing.y;
    const bool cozy = config.chat_layout == 1;
    // The clipper relies on one height for every row, headers included. With a 16 px line, a gap
    // of 4 and scale 1.5 a cozy row takes 42 + 4 = 46 px and a compact one 24 + 4 = 28. The max
    // keeps the row from falling below the text's own height at scales under 1.
    const float row_h = (cozy ? 28 * s : std::max(lh * s, lh)) + gap;

    ui::begin_child_on_own_colour("##members_scroll");
    menu_drawn_ = false;
    // Each row is placed at top + i * row_h instead of following the one before, so a row whose
    // content is taller or shorter than row_h cannot push the rest away from where the clipper
    // expects them.
    const float top = ImGui::GetCursorPosY();
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(rows_.size()), row_h);
    while (clipper.Step()) {
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
            const Row& row = rows_[static_cast<size_t>(i)];
            const float y = top + static_cast<float>(i) * row_h;
            if (row.user < 0) {
                // The gap before a group stands where ImGui::Spacing would put it.
                ImGui::SetCursorPosY(y + row_h - gap - lh);
                const std::string& header = groups_[static_cast<size_t>(row.group)].header;
                ImGui::TextColored(to_imvec4(state.theme.section_label), "%s", header.c_str());
                ui::mark_for_tests(header.c_str());
                continue;
            }
            // An index past the end of the list draws nothing instead of reading outside the
            // vector.
            if (static_cast<size_t>(row.user) >= state.online_users.size()) continue;
            ImGui::SetCursorPosY(y);
            render_member(state.online_users[static_cast<size_t>(row.user)], state, net, config);
        }
    }
    clipper.End();
    // Clipped rows are not drawn, so the owner of an open menu may have had no row this frame, and
    // the menu is then drawn from the remembered id and name. This must happen before EndChild:
    // ImGui mixes the window into a popup's id, and elsewhere the same text would name another
    // popup. Once the popup is closed the member is forgotten.
    if (menu_user_id_ != 0 && !menu_drawn_) {
        char id[32];
        member_popup_id(id, menu_user_id_);
        if (ImGui::IsPopupOpen(id))
            render_open_user_context_menu(id, menu_user_id_, menu_user_name_, state, net, config, false);
        else
            menu_user_id_ = 0;
    }
    ImGui::EndChild();
}

void UserList::render_member(const UserInfo& user, AppState& state, NetworkClient& net, ClientConfig& config) {
    const float s = ui_scale();
    const Theme& t = state.theme;
    const FriendInfo* f = state.find_friend(user.user_id);
    const bool is_friend = f && f->friend_state == friendship::kFriends;
    ImVec4 name_colour = user.online ? ImGui::GetStyleColorVec4(ImGuiCol_Text) : to_imvec4(t.timestamp_text);
    // A negative red component means that no friend colour is set. A set one replaces the offline
    // grey too, and is still tinted by presence below.
    if (is_friend && config.friend_color_r >= 0)
        name_colour = ui::legible_text(ImVec4(config.friend_color_r, config.friend_color_g, config.friend_color_b, 1));
    Color4 presence = t.presence_offline;
    float blend = 0;
    // An offline user keeps the presence it last had; its dot says offline all the same.
    switch (user.online ? user.status : uint8_t{pres::kInvisible}) {
    // Online keeps blend at 0, so the name stays untinted and only the dot takes the presence
    // colour.
    case pres::kOnline: presence = t.presence_online; break;
    case pres::kIdle: presence = t.presence_idle, blend = 0.25f; break;
    case pres::kDoNotDisturb: presence = t.presence_dnd, blend = 0.2f; break;
    case pres::kLurking: presence = t.presence_lurking, blend = 0.25f; break;
    default: break;
    }
    // Mixes the name colour with the presence colour, one channel at a time. For an idle user with
    // a name red of 1.0 and a presence red of 0.6 the result is 0.75 * 1.0 + 0.25 * 0.6 = 0.9.
    // Alpha is left as it was.
    if (blend > 0) {
        name_colour.x = (1 - blend) * name_colour.x + blend * presence.r;
        name_colour.y = (1 - blend) * name_colour.y + blend * presence.g;
        name_colour.z = (1 - blend) * name_colour.z + blend * presence.b;
    }

    // The group makes avatar or dot, name, role icon and friend mark one item, so the hover test
    // after EndGroup covers the whole row.
    ImGui::BeginGroup();
    const float lh = ImGui::GetTextLineHeight();
    if (config.chat_layout == 1) {
        ui::list_avatar(state, config, user.user_id, user.username, 22 * s);
        ImGui::SameLine(0, 6 * s);
    } else {
        const ImVec2 p = ImGui::GetCursorScreenPos();
        // Drawing through the draw list does not move the cursor; the Dummy below reserves the
        // dot's room, or the name would be drawn over it.
        ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(p.x + 4, p.y + lh / 2), 4,
                                                    ImGui::ColorConvertFloat4ToU32(to_imvec4(presence)));
        ImGui::Dummy(ImVec2(10 * s, lh * s));
        ImGui::SameLine(0, 4);
    }
    // Nicknames are keyed by username, not by user id. An empty nickname counts as none; otherwise
    // the real name follows in brackets.
    const auto nick = config.nicknames.find(user.username);
    const std::string name = shown_name(user.username);
    ui::note_glyphs(name);
    if (nick != config.nicknames.end() && !nick->second.empty()) {
        const std::string shown_nick = shown_name(nick->second);
        ui::note_glyphs(shown_nick);
        ImGui::TextColored(name_colour, "%s", shown_nick.c_str());
        ImGui::SameLine(0, 4);
        ImGui::TextColored(to_imvec4(t.muted_text), "(%s)", name.c_str());
    } else {
        ImGui::TextColored(name_colour, "%s", name.c_str());
    }
    ui::render_lookalike_mark(state, user.user_id, user.username);
    if (!state.role_icons.empty()) {
        uint64_t icon = 0;
        uint32_t icon_pos = 0;
        const AnimatedTexture* icon_anim = nullptr;
        // Finds the icon of the highest role that has a loaded one, which need not be the role the
        // user is grouped under. With role A at position 5 without an icon and role B at 2 with
        // one, the row stands under A and shows B's icon. Unlike in best_role_of, role 1 takes
        // part and the later role wins a tie.
        for (const MemberRoleInfo& m : state.user_roles) {
            if (m.user_id != user.user_id) continue;
            for (const uint32_t rid : m.role_ids) {
                const auto it = state.role_icons.find(rid);
                if (it == state.role_icons.end() || it->second.texture == 0) continue;
                for (const RoleDescriptor& r : state.roles)
                    if (r.role_id == rid && (icon == 0 || r.position >= icon_pos)) {
                        icon = it->second.texture;
                        icon_pos = r.position;
                        icon_anim = it->second.animated ? &it->second.anim : nullptr;
                    }
            }
            break;
        }
        if (icon != 0) {
            if (icon_anim) {
                // Picks the frame by the clock. The animating flag is raised only here, so icons
                // on rows that are scrolled away do not raise it.
                icon = icon_anim->texture_at(static_cast<int32_t>(SDL_GetTicks()));
                state.animating = true;
            }
            ImGui::SameLine(0, 4);
            ImGui::Image(ui::gl_texture_id(icon), ImVec2(16 * s, 16 * s));
            if (jev_test_hooks()) ui::mark_for_tests(("##role_icon_" + user.username).c_str());
        }
    }
    if (is_friend) {
        ImGui::SameLine();
        ImGui::TextColored(to_imvec4(t.timestamp_text), "(friend)");
        if (jev_test_hooks()) ui::mark_for_tests(("##member_friend_" + user.username).c_str());
    }
    ImGui::EndGroup();
    if (jev_test_hooks()) ui::mark_for_tests(("##member_" + user.username).c_str());

    ui::render_avatar_tooltip(user.user_id, user.username, state, net);
    // The plain status tooltip is for users with no picture, loaded or announced, and no bio. The
    // hover test refers to the group closed above.
    if (!user.status_text.empty() && !state.avatar_textures.count(user.user_id) && user.bio.empty() && !user.has_avatar &&
        ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", user.status_text.c_str());

    char id[32];
    member_popup_id(id, user.user_id);
    render_user_context_menu(id, user.user_id, user.username, state, net, config, false);
    // Notes the owner of the open menu so that render_members can go on drawing it after the row
    // scrolls away. The name is copied because the row's UserInfo is not at hand then; the id
    // comparison limits that copy to the first frame.
    if (ImGui::IsPopupOpen(id)) {
        menu_drawn_ = true;
        if (menu_user_id_ != user.user_id) {
            menu_user_id_ = user.user_id;
            menu_user_name_ = user.username;
        }
    }
}

void UserList::render_pins(AppState& state, NetworkClient& net) {
    const Theme& t = state.theme;
    const uint32_t channel = state.current_channel_id;
    // A pin or unpin drops the channel's list: while the tab shows that channel it is asked for
    // again, once, or the tab would say "No pinned messages" until it is opened anew.
    const bool dropped = pins_answered && state.pinned_messages.count(channel) == 0;
    // pins_answered keeps this from sending every frame. Opening the tab sends once and sets it
    // false; while no list is there, dropped stays false; the list's arrival sets it true; when
    // the list then vanishes, dropped is true for one frame and one new request goes out.
    if (pins_channel_id != channel || dropped) {
        // Only a change of channel empties the filter. A refresh of the same channel keeps what
        // the user has typed.
        if (pins_channel_id != channel) pins_filter[0] = 0;
        pins_channel_id = channel;
        pins_answered = false;
        ui::send_record(net, MessageType::PinnedMessagesRequest, PinnedMessagesRequest{channel});
    }
    const auto it = state.pinned_messages.find(channel);
    if (it != state.pinned_messages.end()) pins_answered = true;
    // A list not yet received and an empty one look the same here. A list already in the state is
    // drawn at once, even while the new request is under way.
    if (it == state.pinned_messages.end() || it->second.empty()) {
        ImGui::TextColored(to_imvec4(t.timestamp_text), "No pinned messages");
        return;
    }
    ImGui::SetNextItemWidth(-1);
    ImGui::InputTextWithHint("##pins_filter", "Search pins", pins_filter, sizeof pins_filter);
    ui::mark_for_tests("##pins_filter");
    ImGui::Spacing();
    const std::string filter = lower(pins_filter);
    bool any = false;
    // Under the filter, which stays in place with the tab bar.
    if (!ui::begin_child_on_own_colour("##pins_scroll")) {
        // ImGui wants EndChild even after a BeginChild that returned false, so the early return
        // has to make the call too.
        ImGui::EndChild();
        return;
    }
    for (const TextMessageBroadcast& m : it->second) {
        // A pin stays when the filter occurs in its text or its sender's name, both sides
        // lowercased. An empty filter lets everything through.
        if (!filter.empty() && lower(m.content).find(filter) == std::string::npos &&
            lower(m.sender_name).find(filter) == std::string::npos)
            continue;
        any = true;
        // ImGui takes an int, so the id is made from the low 32 bits of the message id.
        ImGui::PushID(static_cast<int>(static_cast<uint32_t>(m.message_id)));
        ImGui::BeginGroup();
        ImGui::TextColored(to_imvec4(t.username_text), "%s", shown_name(m.sender_name).c_str());
        time_after_name(t.timestamp_text, m.timestamp, m.message_id);
        ImGui::PushTextWrapPos(0);
        // Unformatted, so a percent sign in a message is drawn as it is and not read as a format.
        ImGui::TextUnformatted(m.content.c_str());
        ImGui::PopTextWrapPos();
        ImGui::EndGroup();
        if (ImGui::IsItemHovered()) {
            ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
            ImGui::SetTooltip("Go to the message");
            if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) state.jump_to_post(channel, m.message_id);
        }
        ImGui::Separator();
        ImGui::PopID();
    }
    // Reached only with a list that has entries, so nothing drawn means the filter excluded them
    // all.
    if (!any) ImGui::TextColored(to_imvec4(t.timestamp_text), "No pins match");
    ImGui::EndChild();
}

void UserList::render_threads(AppState& state) {
    const Theme& t = state.theme;
    const auto it = state.threads.find(state.current_channel_id);
    if (it == state.threads.end() || it->second.empty()) {
        ImGui::TextColored(to_imvec4(t.timestamp_text), "No threads in this channel");
        return;
    }
    const std::vector<ThreadDescriptor>& threads = it->second;
    // Active threads first, then the archived under their header, whatever order they came in
    // (a thread made now is added at the list's end).
    thread_rows_.clear();
    // Two passes keep the given order within each part. Threads A, B (archived) and C become the
    // rows 0, 2, -1, 1; without archived threads there is no -1 and so no header.
    for (size_t i = 0; i < threads.size(); ++i)
        if (!threads[i].is_archived) thread_rows_.push_back(static_cast<int32_t>(i));
    bool archived_header = false;
    for (size_t i = 0; i < threads.size(); ++i) {
        if (!threads[i].is_archived) continue;
        if (!archived_header) {
            archived_header = true;
            thread_rows_.push_back(-1);
        }
        thread_rows_.push_back(static_cast<int32_t>(i));
    }
    // The list scrolls in a child of its own, so that the tab bar above it stays in place.
    if (!ui::begin_child_on_own_colour("##threads_scroll")) {
        ImGui::EndChild();
        return;
    }
    const float L = ImGui::GetTextLineHeightWithSpacing();
    // Two text lines per row, the name and the reply count. The header row has the same height
    // because the clipper needs equal rows, and its text stands on the second line.
    const float row_h = 2 * L;
    const float top = ImGui::GetCursorPosY();
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(thread_rows_.size()), row_h);
    while (clipper.Step()) {
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
            const float y = top + static_cast<float>(i) * row_h;
            const int32_t row = thread_rows_[static_cast<size_t>(i)];
            if (row < 0) {
                // The gap above the header stands where ImGui::Spacing would put it.
                ImGui::SetCursorPosY(y + L);
                ImGui::TextColored(to_imvec4(t.section_label), "ARCHIVED");
                ui::mark_for_tests("ARCHIVED");
                continue;
            }
            ImGui::SetCursorPosY(y);
            const ThreadDescriptor& th = threads[static_cast<size_t>(row)];
            // Thread names may repeat; the id keeps the Selectables apart.
            ImGui::PushID(static_cast<int>(static_cast<uint32_t>(th.thread_id)));
            // The push and the pop below hang on the same flag, so ImGui's colour stack stays
            // balanced.
            if (th.is_archived) ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(t.timestamp_text));
            const std::string label = th.name + "##rt_thread";
            if (ImGui::Selectable(label.c_str(), th.thread_id == state.open_thread_id))
                state.navigate_thread(th.thread_id, th.channel_id, 0);
            ui::mark_for_tests(th.name.c_str());
            if (th.is_archived) ImGui::PopStyleColor();
            // The ending follows the count: 0 gives "0 replies", 1 gives "1 reply", 3 gives "3
            // replies".
            ImGui::TextColored(to_imvec4(t.timestamp_text), "  %u repl%s - %s", th.message_count,
                               th.message_count == 1 ? "y" : "ies", th.creator_name.c_str());
            ui::mark_for_tests(("thread replies " + th.name).c_str());
            ImGui::PopID();
        }
    }
    clipper.End();
    ImGui::EndChild();
    ui::mark_for_tests("##threads_scroll");
}

void UserList::render_search(AppState& state, NetworkClient& net) {
    const Theme& t = state.theme;
    // Must come before the input field, since it acts on the next item. Clearing the flag at once
    // keeps the field from taking the focus back every frame.
    if (focus_search) {
        ui::focus_next_item();
        focus_search = false;
    }
    ImGui::SetNextItemWidth(-1);
    // With this flag the call returns true on Enter and not on each edit, so typing alone sends
    // nothing.
    const bool enter = ImGui::InputTextWithHint("##search_input", "Search messages", search_query, sizeof search_query,
                                                ImGuiInputTextFlags_EnterReturnsTrue);
    ui::mark_for_tests("##search_input");
    ImGui::Checkbox("All channels", &search_all_channels);
    // An empty query is not sent. Channel 0 in the request stands for all channels. Clearing the
    // ready flag hides the former results until it is set again.
    if (enter && search_query[0]) {
        ui::send_record(net, MessageType::MessageSearchRequest,
                        MessageSearchRequest{search_all_channels ? 0u : state.current_channel_id, search_query, 50});
        state.search_results_ready = false;
    }
    if (!state.search_results_ready) return;
    ImGui::Separator();
    // Names the query kept with the results, not the input field, so typing a new query does not
    // relabel the old results.
    if (state.search_results.empty())
        ImGui::TextColored(to_imvec4(t.timestamp_text), "No results for \"%s\"", state.search_query.c_str());
    else
        ImGui::TextColored(to_imvec4(t.timestamp_text), "%zu result(s)", state.search_results.size());
    // Under the search field, which stays in place with the tab bar.
    if (!ui::begin_child_on_own_colour("##search_scroll")) {
        ImGui::EndChild();
        return;
    }
    for (const TextMessageBroadcast& m : state.search_results) {
        ImGui::PushID(static_cast<int>(static_cast<uint32_t>(m.message_id)));
        ImGui::BeginGroup();
        // The channel's name is left out when the channel is not in the state; the result itself
        // is still listed.
        if (const ChannelDescriptor* ch = state.find_channel(m.channel_id)) {
            ImGui::TextColored(ImVec4(0.5f, 0.5f, 0.6f, 1), "#%s", ch->name.c_str());
            ImGui::SameLine();
        }
        ImGui::TextColored(to_imvec4(t.username_text), "%s", shown_name(m.sender_name).c_str());
        time_after_name(t.muted_text, m.timestamp, m.message_id);
        // At most 150 bytes of a message are listed: a longer one shows 147 and the dots.
        const std::string text = cut_text(m.content, 150);
        ImGui::PushTextWrapPos(0);
        ImGui::TextUnformatted(text.c_str());
        ImGui::PopTextWrapPos();
        ImGui::EndGroup();
        if (jev_test_hooks()) ui::mark_for_tests(("##result_" + text).c_str());
        if (ImGui::IsItemHovered()) {
            ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
            // Goes by the result's own channel, which under "All channels" need not be the current
            // one.
            if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) state.navigate_channel(m.channel_id, m.message_id);
        }
        ImGui::Separator();
        ImGui::PopID();
    }
    ImGui::EndChild();
}

void UserList::render_dm_info(AppState& state, NetworkClient& net, ClientConfig& config) {
    const auto conv = std::find_if(state.dm_conversations.begin(), state.dm_conversations.end(),
                                   [&](const DmConversationDescriptor& c) { return c.conversation_id == state.current_dm_id; });
    // Draws nothing when the open conversation is not in the list.
    if (conv == state.dm_conversations.end()) return;
    const float s = ui_scale();
    // The participants include the user, whose own card is skipped below. Two ids are thus one
    // profile, while three give "MEMBERS" and two cards.
    ImGui::TextColored(to_imvec4(state.theme.section_label), "%s", conv->participant_ids.size() > 2 ? "MEMBERS" : "PROFILE");
    ui::mark_for_tests(conv->participant_ids.size() > 2 ? "MEMBERS" : "PROFILE");
    ImGui::Separator();
    for (size_t i = 0; i < conv->participant_ids.size(); ++i) {
        const uint32_t member = conv->participant_ids[i];
        if (member == state.own_user_id) continue;
        // Names belong to ids by index. Where the name list is shorter, an empty name is used
        // instead of reading past its end.
        const std::string name = i < conv->participant_names.size() ? conv->participant_names[i] : std::string();
        // Every card has a button labelled "View profile"; the member's id keeps them apart for
        // ImGui.
        ImGui::PushID(static_cast<int>(member));
        ImGui::BeginGroup();
        ui::render_profile_card_body(state, ui::user_info_for(state, member, name), 48 * s);
        ImGui::EndGroup();
        if (jev_test_hooks()) ui::mark_for_tests(("##dmcard_" + name).c_str());
        char id[32];
        std::snprintf(id, sizeof id, "##ctx_dmprof_%u", member);
        render_user_context_menu(id, member, name, state, net, config, false);
        const bool view = ImGui::SmallButton("View profile");
        ui::mark_for_tests("View profile");
        // The click is kept in a variable so that the test mark can directly follow its button.
        // Viewing a profile only sets these two fields in the state; nothing is opened here.
        if (view) {
            state.profile_user_id = member;
            state.profile_username = name;
        }
        ImGui::Spacing();
        ImGui::PopID();
    }
}

}  // namespace quarn::client
