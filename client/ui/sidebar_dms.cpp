// The sidebar's DMs tab: friends page and saved messages, the Direct section, and the DM
// conversations (pinned first) with unread counts.
#include <imgui_internal.h>

#include <algorithm>

#include "client/app/app_session_keys.h"
#include "client/app/test_hooks.h"
#include "client/state/friend_codes.h"
#include "client/state/interface_codes.h"
#include "client/ui/text_fit.h"
#include "client/direct/direct_screens.h"
#include "client/ui/badges.h"
#include "client/ui/channel_sidebar.h"
#include "client/ui/row_visuals.h"
#include "client/ui/menu_items.h"
#include "client/ui/pane_fill.h"
#include "client/ui/ui_scale.h"
#include "core/utf8.h"

namespace quarn::client {

namespace {

using ui::menu_item;

// Serializes the record into a fresh writer and hands it to the connection. Nothing ties type to
// Record at compile time, so each call has to name the message type that matches the record it
// passes.
template <typename Record>
void send_record(NetworkClient& net, MessageType type, const Record& record) {
    BinaryWriter w;
    serialize(w, record);
    net.send(type, w);
}

// Folds v into the running hash h. The shifted copies of h make the result depend on order, so the
// same conversations in another order give a different value. Unsigned overflow wraps, which is
// well defined.
uint64_t mix(uint64_t h, uint64_t v) { return h ^ (v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2)); }

}  // namespace

// Joins the names of everyone but the own user, with a non-empty nickname from the config, looked
// up by user name, taking the place of the name. With ids {7, 9}, names {"ann", "bob"} and own_id
// 7 only "bob" is left. When no name remains the title is "DM", so the result is never empty.
std::string dm_display_names(const DmConversationDescriptor& dm, uint32_t own_id, const ClientConfig& config) {
    std::string names;
    for (size_t i = 0; i < dm.participant_names.size(); ++i) {
        // Names and ids are matched by position. The bounds check comes first, so a name without
        // an id is kept instead of reading past the end of the ids.
        if (i < dm.participant_ids.size() && dm.participant_ids[i] == own_id) continue;
        const std::string& name = dm.participant_names[i];
        const auto nick = config.nicknames.find(name);
        if (!names.empty()) names += ", ";
        names += shown_name(nick != config.nicknames.end() && !nick->second.empty() ? nick->second : name);
    }
    return names.empty() ? std::string("DM") : names;
}

// The rows are indices into state.dm_conversations, not copies, so they hold only while that list
// keeps its order. The stable partition keeps the list's order within both groups: pinned flags 0,
// 1, 0, 1 give rows 1, 3, 0, 2.
void ChannelSidebar::rebuild_dm_rows(const AppState& state) {
    dm_rows.clear();
    for (uint32_t i = 0; i < state.dm_conversations.size(); ++i) dm_rows.push_back(i);
    std::stable_partition(dm_rows.begin(), dm_rows.end(), [&](uint32_t i) { return state.dm_conversations[i].pinned; });
}

void ChannelSidebar::render_dms_tab(AppState& state, NetworkClient& net, ClientConfig& config) {
    const Theme& theme = state.theme;
    const ImGuiStyle& style = ImGui::GetStyle();

    const uint32_t n = pending_friend_requests(state);
    // ImGui takes the item's identity from the part starting at "###" alone, so the button stays
    // the same item when n changes the text before it.
    const std::string label = std::string("Friends") + (n > 0 ? ui::count_badge_room(n) : std::string()) + "###friends_btn";
    // The number of pushed colours is fixed before the button, because the click handler runs
    // between push and pop. Testing friends_view_open again at the pop could unbalance the style
    // stack.
    const int pushed = state.friends_view_open ? 2 : 0;
    if (state.friends_view_open) {
        ImGui::PushStyleColor(ImGuiCol_Button, ui::to_imvec4(theme.tab_active));
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ui::to_imvec4(theme.tab_hovered));
    }
    if (ImGui::Button(label.c_str(), ImVec2(-1, 0))) state.navigate_friends();
    ImGui::PopStyleColor(pushed);
    ui::mark_for_tests("###friends_btn");
    if (n > 0) {
        // With centred button text, the label ends half its width right of the middle. A button
        // from x 10 to 210 with an 80 wide label gives (10 + 210 + 80) / 2 = 150. The true passed
        // to CalcTextSize leaves the "###" part out of the measurement.
        const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
        const float text_w = ImGui::CalcTextSize(label.c_str(), nullptr, true).x;
        ui::draw_count_badge(ImGui::GetWindowDrawList(), theme, (a.x + b.x + text_w) / 2, (a.y + b.y) / 2, n, false);
    }
    ImGui::Spacing();
    ImGui::Separator();

    const bool saved = state.saved_notes_view_open;
    if (saved) ImGui::PushStyleColor(ImGuiCol_Button, ui::to_imvec4(theme.accent_button, 0.5f));
    if (ImGui::Button("Saved Messages##notes", ImVec2(-1, 0))) {
        // The click only leaves a request in state.nav_request; the view is not switched here.
        AppState::NavigationRequest request;
        request.kind = nav_kind::kSavedNotes;
        state.nav_request = request;
    }
    if (saved) ImGui::PopStyleColor();
    ui::mark_for_tests("Saved Messages##notes");
    ImGui::Spacing();
    ui::render_direct_section(state, config);

    ImGui::AlignTextToFramePadding();
    // The word gives way to its "+" in a narrow sidebar: it ends in "...", whole in a tooltip.
    const float plus = ImGui::CalcTextSize("+").x + 2 * style.FramePadding.x + style.ItemSpacing.x;
    ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(theme.section_label));
    ui::text_ellipsis("CONVERSATIONS", ImGui::GetContentRegionAvail().x - plus);
    ImGui::PopStyleColor();
    ImGui::SameLine();
    if (ImGui::SmallButton("+##new_group_dm")) {
        // Clicking outside a popup closes it without reaching the code that empties the selection,
        // so old ticks are dropped on opening.
        group_dm_selection.clear();
        ImGui::OpenPopup("New Conversation");
    }
    ui::mark_for_tests("+##new_group_dm");
    ui::item_tooltip("New Conversation");
    // A one-shot request to open the popup. OpenPopup has to run at the same ID stack level as the
    // BeginPopup in render_new_conversation_popup, or the two would not refer to the same popup.
    if (open_new_conversation) {
        ImGui::OpenPopup("New Conversation");
        open_new_conversation = false;
    }
    render_new_conversation_popup(state, net);

    // A fingerprint of what the row order depends on: the list's buffer, its size, and every id
    // with its pin bit in order. Id 5 contributes 11 when pinned and 10 when not. Names and unread
    // counts are left out because draw_dm_row reads them afresh. Anything new that affects the
    // order must be mixed in here too, or the rows go stale.
    uint64_t shape = mix(reinterpret_cast<uintptr_t>(state.dm_conversations.data()), state.dm_conversations.size());
    for (const DmConversationDescriptor& dm : state.dm_conversations) shape = mix(shape, (dm.conversation_id << 1) | dm.pinned);
    // The flag covers the first call, when dm_shape_ holds no computed value to compare with.
    if (!dm_rows_built_ || shape != dm_shape_) {
        rebuild_dm_rows(state);
        dm_shape_ = shape;
        dm_rows_built_ = true;
    }

    // EndChild is owed on this path as well, since ImGui pairs it with BeginChild whatever that
    // returned.
    if (!ui::begin_child_on_own_colour("##dm_list", ImVec2(0, list_height(state)))) {
        ImGui::EndChild();
        return;
    }
    // The clipper works out the visible range from one fixed step, so each row must take exactly
    // this much. With a frame height of 20, a scale of 1 and a spacing of 4, rows are 24 high and
    // 28 apart.
    const float row_h = std::max(ImGui::GetFrameHeight(), 24.0f * ui_scale());
    const float step = row_h + style.ItemSpacing.y;
    ImGui::PushStyleVar(ImGuiStyleVar_SelectableTextAlign, ImVec2(0, 0.5f));
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(dm_rows.size()), step);
    while (clipper.Step()) {
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
            const uint32_t index = dm_rows[static_cast<size_t>(i)];
            // The rows drawn in this loop get a mutable state, so the index is checked again
            // before each use.
            if (index >= state.dm_conversations.size()) continue;
            const float y0 = ImGui::GetCursorPosY();
            draw_dm_row(state.dm_conversations[index], state, net, config, row_h);
            // Whatever a row drew or placed, the next one starts exactly one step lower; otherwise
            // positions would drift from what the clipper computed.
            ImGui::SetCursorPosY(y0 + step);
        }
    }
    clipper.End();
    ImGui::PopStyleVar();
    // A conversation's menu stays open while its row is scrolled out of the drawn range.
    if (open_menu.dm && open_menu.frame_drawn >= 0 && open_menu.frame_drawn != ImGui::GetFrameCount()) {
        // The marker is cleared before the lookup. If the popup is still open, dm_menu writes the
        // current frame back and this repeats next frame; if it has closed, the marker stays -1
        // and the search stops. This must happen before EndChild, because the popup's ID belongs
        // to the child window.
        const uint64_t id = open_menu.item_id;
        open_menu.frame_drawn = -1;
        for (const DmConversationDescriptor& dm : state.dm_conversations)
            if (dm.conversation_id == id) dm_menu(dm, state, net, config, false);
    }
    ImGui::EndChild();
    ui::mark_for_tests("##dm_list");
}

// Draws one conversation in either of two layouts, then runs a shared tail for the click, badge
// and menu. dm_menu attaches to the last ImGui item, so no new item may come between the
// Selectable and that call.
void ChannelSidebar::draw_dm_row(const DmConversationDescriptor& dm, AppState& state, NetworkClient& net, ClientConfig& config,
                                 float row_h) {
    const Theme& theme = state.theme;
    const uint64_t id = dm.conversation_id;
    const std::string names = dm_display_names(dm, state.own_user_id, config);
    const bool muted = state.muted_dm_conversations.count(id) != 0;
    const auto unread = state.dm_unread.find(id);
    const uint32_t u = unread == state.dm_unread.end() ? 0 : unread->second;
    // Muting removes the bold face but not the count: a muted conversation with 3 unread is drawn
    // in the normal font and still gets its badge.
    const bool bold = u > 0 && !muted;
    const std::string tag = "##dm" + std::to_string(id);
    // bold_font may be null, so the push and the later pop test the same pair of conditions to
    // stay balanced.
    if (bold && state.bold_font) ImGui::PushFont(state.bold_font);
    if (muted) ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(theme.muted_text));
    bool clicked = false;
    if (config.chat_layout == 1) {
        const float s = ui_scale();
        clicked = ImGui::Selectable(tag.c_str(), id == state.current_dm_id, 0, ImVec2(0, row_h));
        const ImVec2 a = ImGui::GetItemRectMin();
        // The first participant other than the own user supplies the avatar, in groups too. The id
        // stays 0 if there is nobody else, and the name stays empty if the names list is shorter
        // than the ids.
        uint32_t other = 0;
        std::string other_name;
        for (size_t i = 0; i < dm.participant_ids.size(); ++i) {
            if (dm.participant_ids[i] == state.own_user_id) continue;
            other = dm.participant_ids[i];
            if (i < dm.participant_names.size()) other_name = dm.participant_names[i];
            break;
        }
        ui::ChatRowStyle style;
        style.cozy = true;
        style.avatar_size = 20 * s;
        ui::draw_row_avatar(state, config, style, other, other_name, ImVec2(a.x + (2 - 5) * s, a.y + ((24 - 20) / 2.0f - 3) * s));
        std::string text = names;
        if (dm.pinned) text += "  (pinned)";
        if (muted) text += " (muted)";
        // The text goes straight to the draw list, 30 scaled pixels in to clear the avatar, so it
        // adds no item. The colour is read from the style here so that the muted colour pushed
        // above applies.
        ImGui::GetWindowDrawList()->AddText(ImVec2(a.x + 30 * s, a.y + (row_h - ImGui::GetTextLineHeight()) / 2),
                                            ImGui::GetColorU32(ImGuiCol_Text), text.c_str());
    } else {
        // A long name ends in "..." before the sidebar's edge and the unread count, whole in a
        // tooltip; the row stays the same item however its name is cut.
        const std::string text = std::string(dm.pinned ? "# " : "@ ") + names + (muted ? " (muted)" : "");
        // The badge's room is reserved only when there is a count, so names in read conversations
        // can use the full width.
        const float badge = u > 0 ? ImGui::GetFrameHeight() + ImGui::GetStyle().ItemSpacing.x : 0.0f;
        const std::string shown = ui::ellipsized(text, ImGui::GetContentRegionAvail().x - badge);
        // The extra "#" turns the tag's "##" into "###", which makes ImGui ignore the visible text
        // for the ID. For id 5 the label is "@ ann###dm5", and it stays the same item when the
        // name is cut, renamed or marked muted.
        clicked = ImGui::Selectable((shown + "#" + tag).c_str(), id == state.current_dm_id, 0, ImVec2(0, row_h));
        if (shown != text) ui::item_tooltip(text.c_str());
        if (jev_test_hooks()) ui::mark_for_tests(("dm row " + shown).c_str());
    }
    if (muted) ImGui::PopStyleColor();
    if (bold && state.bold_font) ImGui::PopFont();
    ui::mark_for_tests(tag.c_str());
    if (clicked) state.navigate_dm(id, 0);
    if (u > 0) ui::item_count_badge(theme, u, muted);
    dm_menu(dm, state, net, config, true);
}

// With from_item the popup opens on a right click on the last item; without it, only a popup that
// is already open is continued. Both ways must build the same popup name in the same window, or
// the menu would vanish once its row is clipped.
void ChannelSidebar::dm_menu(const DmConversationDescriptor& dm, AppState& state, NetworkClient& net, ClientConfig& config,
                             bool from_item) {
    const uint64_t id = dm.conversation_id;
    const std::string popup = "##ctx_dm_" + std::to_string(id);
    if (!(from_item ? ImGui::BeginPopupContextItem(popup.c_str()) : ImGui::BeginPopup(popup.c_str()))) return;
    // Reached only while the popup is open, so the frame number tells render_dms_tab whether a row
    // has already drawn the menu this frame.
    open_menu = OpenMenu{RowKind::TextHeader, 0, id, true, ImGui::GetFrameCount()};
    // Pinning is only requested from the server. dm.pinned is not touched here, so the label and
    // row order follow when state.dm_conversations changes.
    if (menu_item(dm.pinned ? "Unpin Conversation" : "Pin Conversation"))
        send_record(net, MessageType::DmConversationPin, DmConversationPin{id, !dm.pinned});
    ImGui::Separator();
    const bool muted = state.muted_dm_conversations.count(id) != 0;
    if (menu_item(muted ? "Unmute Conversation" : "Mute Conversation")) {
        // The set in state drives the drawing and the one in config mirrors it, so both change
        // together. Unlike pinning, nothing is sent.
        if (muted) {
            state.muted_dm_conversations.erase(id);
            config.muted_dms.erase(id);
        } else {
            state.muted_dm_conversations.insert(id);
            config.muted_dms.insert(id);
        }
    }
    // Keeps the last participant who is not the own user, or 0 if there is none. It is used only
    // when the conversation is not a group.
    uint32_t other = 0;
    for (const uint32_t member : dm.participant_ids)
        if (member != state.own_user_id) other = member;
    if (!dm.is_group && other != 0 && state.is_friend(other)) {
        ImGui::Separator();
        if (menu_item("Test Direct Connection##p2ptest")) state.p2p_test_requests.push_back(AppState::P2pTestRequest{id, other});
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip(
                "Try to connect straight to them, without the server in between\n(used for files, calls and screen share in DMs).");
        if (const auto st = state.p2p_status.find(other); st != state.p2p_status.end() && !st->second.text.empty())
            ImGui::TextDisabled("%s", st->second.text.c_str());
    }
    ImGui::EndPopup();
}

// The ticks live in group_dm_selection between frames, and the checkboxes are rebuilt from it each
// time. One tick opens or creates a DM, two or more create a group, and none leaves the button
// disabled.
void ChannelSidebar::render_new_conversation_popup(AppState& state, NetworkClient& net) {
    if (!ImGui::BeginPopup("New Conversation")) return;
    ImGui::TextUnformatted("Select friends:");
    ImGui::Separator();
    for (const FriendInfo& f : state.friends) {
        if (f.friend_state != friendship::kFriends || f.public_key.empty()) continue;
        // Scopes the checkbox by user, so two friends with the same displayed name do not share an
        // ID.
        ImGui::PushID(static_cast<int>(f.user_id + 10000));
        bool ticked = std::find(group_dm_selection.begin(), group_dm_selection.end(), f.user_id) != group_dm_selection.end();
        // Checkbox flips only the local copy, so the selection is updated by hand. A friend is
        // added only after being found absent, which keeps the list free of duplicates.
        if (ImGui::Checkbox(f.username.c_str(), &ticked)) {
            if (ticked) {
                group_dm_selection.push_back(f.user_id);
            } else {
                group_dm_selection.erase(std::remove(group_dm_selection.begin(), group_dm_selection.end(), f.user_id),
                                         group_dm_selection.end());
            }
        }
        ImGui::PopID();
    }
    ImGui::Separator();
    // Counted after the checkboxes, so a tick made in this frame already changes the button.
    const size_t k = group_dm_selection.size();
    ImGui::BeginDisabled(k == 0);
    const bool go = ImGui::Button(k <= 1 ? "Open DM" : "Create Group DM");
    ImGui::EndDisabled();
    if (go && k == 1) {
        const uint32_t user = group_dm_selection[0];
        // Looks for a one-to-one conversation with this user. 0 means none was found, which is why
        // conversations with id 0 are skipped.
        uint64_t existing = 0;
        for (const DmConversationDescriptor& dm : state.dm_conversations)
            if (!dm.is_group && dm.conversation_id != 0 &&
                std::find(dm.participant_ids.begin(), dm.participant_ids.end(), user) != dm.participant_ids.end())
                existing = dm.conversation_id;
        if (existing != 0) {
            state.navigate_dm(existing, 0);
        } else {
            DmConversationCreate create;
            create.participant_ids = {user};
            send_record(net, MessageType::DmConversationCreate, create);
            state.dm_list_stale = true;
            state.open_created_dm = true;
        }
        group_dm_selection.clear();
        ImGui::CloseCurrentPopup();
    } else if (go && k >= 2) {
        // Groups are not compared with existing ones, so picking the same friends again sends
        // another create request.
        send_record(net, MessageType::DmConversationCreate, group_dm_create(state, group_dm_selection));
        state.dm_list_stale = true;
        state.open_created_dm = true;
        group_dm_selection.clear();
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (ImGui::Button("Cancel##group_dm")) {
        group_dm_selection.clear();
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

}  // namespace quarn::client
