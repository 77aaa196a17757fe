// Thread rows under each text channel of the Channels tab: a header that counts them, the open
// threads, and a collapsible group of archived ones.
#include <imgui_internal.h>

#include "client/app/test_hooks.h"
#include "client/state/permission_codes.h"
#include "client/ui/badges.h"
#include "client/ui/channel_sidebar.h"
#include "client/ui/menu_items.h"
#include "client/ui/send_record.h"
#include "client/ui/text_fit.h"

namespace quarn::client {

namespace {

using ui::menu_item;
using ui::bit;

// Serializes and sends a record without registering anything in the state. Muting and
// unsubscribing use this; archiving, reopening and deleting go through ui::send_awaited, which
// also receives the state and the thread id.
template <typename Record>
void send_record(NetworkClient& net, MessageType type, const Record& record) {
    BinaryWriter w;
    serialize(w, record);
    net.send(type, w);
}

ImU32 faint(const Color4& c, float factor) { return ImGui::ColorConvertFloat4ToU32(ImVec4(c.r, c.g, c.b, c.a * factor)); }

// Draws the branch to the left of the last ImGui item, so it has to be called before another item
// is added. The vertical line starts one item spacing above the row to bridge the gap to the
// previous one, and on the last row it stops at the middle to form a corner.
void tree_connector(const Theme& theme, bool last) {
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    const float x = a.x + 4;
    const float mid = (a.y + b.y) / 2;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImU32 c = faint(theme.timestamp_text, 0.45f);
    dl->AddLine(ImVec2(x, a.y - ImGui::GetStyle().ItemSpacing.y), ImVec2(x, last ? mid : b.y), c, 1);
    dl->AddLine(ImVec2(x, mid), ImVec2(x + 7, mid), c, 1);
}

// Draws the arrow over the last item, pointing down when expanded and right when collapsed. It
// takes no layout space, so the labels begin with spaces to make room. With a font size of 16 and
// no indent, s is 4 and the arrow is centred 6 pixels into the row.
void disclosure(const Theme& theme, bool expanded, float indent) {
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    const float s = ImGui::GetFontSize() * 0.25f, h = s / 2;
    const float x = indent + a.x + s + 2, y = (a.y + b.y) / 2;
    const ImU32 c = faint(theme.timestamp_text, 1.0f);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (expanded) {
        dl->AddTriangleFilled(ImVec2(x - s, y - h), ImVec2(x + s, y - h), ImVec2(x, y + 0.7f * s), c);
    } else {
        dl->AddTriangleFilled(ImVec2(x - h, y - s), ImVec2(x + 0.7f * s, y), ImVec2(x - h, y + s), c);
    }
}

// Either bit is enough, since the mask test succeeds when at least one of them is set.
bool is_moderator(const AppState& state) { return (state.my_permissions & (perm::kAdministrator | perm::kManageThreads)) != 0; }

// erase returns how many elements it removed, so 0 means the id was absent and has to be added.
void toggle(std::unordered_set<uint32_t>& set, uint32_t id) {
    if (!set.erase(id)) set.insert(id);
}

}  // namespace

// Archived threads are mentioned only when no thread is open: 3 open and 2 archived give "3
// threads", while 0 and 2 give "2 archived threads". draw_thread_row returns early on an empty
// list, so at least one of the counts it passes is above zero.
std::string thread_header_text(size_t active, size_t archived) {
    if (active > 0) return std::to_string(active) + " thread" + (active == 1 ? "" : "s");
    return std::to_string(archived) + " archived thread" + (archived > 1 ? "s" : "");
}

// A row holds only its kind and an index, so the channel's thread list is looked up on every draw,
// and nothing is drawn if it is gone. After the ID and indent are pushed, each case must leave by
// break, not return, so that both are undone at the end.
void ChannelSidebar::draw_thread_row(const Row& row, const ChannelDescriptor& ch, AppState& state, NetworkClient& net,
                                     float row_h) {
    const auto it = state.threads.find(ch.channel_id);
    if (it == state.threads.end() || it->second.empty()) return;
    const std::vector<ThreadDescriptor>& list = it->second;
    const Theme& theme = state.theme;
    const ImVec4 c = ui::to_imvec4(theme.timestamp_text);
    const uint32_t cid = ch.channel_id;
    ImGui::PushID(static_cast<int>(cid + 100000));
    ImGui::Indent(12);

    switch (row.kind) {
    case RowKind::ThreadHeader: {
        size_t active = 0;
        for (const ThreadDescriptor& t : list) active += !t.is_archived;
        // The three leading spaces leave room for the arrow. The tooltip below skips them with +
        // 3, so the two numbers must change together.
        const std::string whole = "   " + thread_header_text(active, list.size() - active);
        const std::string shown = ui::ellipsized(whole, ImGui::GetContentRegionAvail().x);
        const std::string label = shown + "##thr_" + std::to_string(cid);
        ImGui::PushStyleColor(ImGuiCol_Text, c);
        if (ImGui::Selectable(label.c_str(), false, 0, ImVec2(0, row_h))) toggle(state.expanded_thread_channels, cid);
        ImGui::PopStyleColor();
        // Passes only the part from "##" on, giving a name that does not change with the thread
        // count or the sidebar's width.
        ui::mark_for_tests(label.c_str() + label.find("##"));
        if (shown != whole) ui::item_tooltip(whole.c_str() + 3);
        disclosure(theme, state.expanded_thread_channels.count(cid) != 0, 0);
        break;
    }
    case RowKind::ArchivedHeader: {
        size_t archived = 0;
        for (const ThreadDescriptor& t : list) archived += t.is_archived;
        // Five spaces here, as both the connector and the arrow stand before the text; the
        // tooltip's + 5 skips the same five.
        const std::string whole = "     Archived (" + std::to_string(archived) + ")";
        const std::string shown = ui::ellipsized(whole, ImGui::GetContentRegionAvail().x);
        const std::string label = shown + "##tarch_" + std::to_string(cid);
        ImGui::PushStyleColor(ImGuiCol_Text, c);
        if (ImGui::Selectable(label.c_str(), false, 0, ImVec2(0, row_h))) toggle(state.expanded_archived_threads, cid);
        ImGui::PopStyleColor();
        ui::mark_for_tests(label.c_str() + label.find("##"));
        if (shown != whole) ui::item_tooltip(whole.c_str() + 5);
        tree_connector(theme, row.last);
        // The indent of 12 puts the arrow to the right of the connector, whose horizontal stroke
        // ends 11 pixels into the row.
        disclosure(theme, state.expanded_archived_threads.count(cid) != 0, 12);
        break;
    }
    case RowKind::Thread: {
        // The index may be out of date if the list has shrunk since the rows were made. The check
        // comes before the inner PushID, so breaking here leaves the ID stack balanced.
        if (row.item >= list.size()) break;
        const ThreadDescriptor& t = list[row.item];
        ImGui::PushID(static_cast<int>(static_cast<uint32_t>(t.thread_id)));
        // Treats a missing entry as 0 without adding one to the map, as operator[] would.
        const auto count = [](const std::unordered_map<uint64_t, uint32_t>& map, uint64_t id) {
            const auto f = map.find(id);
            return f == map.end() ? 0u : f->second;
        };
        const uint32_t u = count(state.thread_unread, t.thread_id), m = count(state.thread_mentions, t.thread_id);
        const bool muted = state.muted_threads.count(t.thread_id) != 0;
        const bool bold = u > 0 && !muted;
        if (bold && state.bold_font) ImGui::PushFont(state.bold_font);
        if (muted) ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(theme.muted_text));
        // A long name ends in "..." before the sidebar's edge and the unread mark, whole in a tooltip.
        const float mark = u > 0 ? ImGui::GetFrameHeight() + ImGui::GetStyle().ItemSpacing.x : 0.0f;
        const std::string whole = "   " + t.name;
        const std::string shown = ui::ellipsized(whole, ImGui::GetContentRegionAvail().x - mark);
        if (ImGui::Selectable((shown + "##trow").c_str(), t.thread_id == state.open_thread_id, 0, ImVec2(0, row_h)))
            state.navigate_thread(t.thread_id, cid, 0);
        if (muted) ImGui::PopStyleColor();
        if (bold && state.bold_font) ImGui::PopFont();
        ui::mark_for_tests(("##thread" + std::to_string(t.thread_id)).c_str());
        if (jev_test_hooks()) ui::mark_for_tests(("thread row" + shown).c_str());
        if (shown != whole) ui::item_tooltip(t.name.c_str());
        tree_connector(theme, row.last);
        // Mentions outrank plain unread messages. With 5 unread and 2 mentions the badge shows 2,
        // even on a muted thread; with 5 unread and none the row gets a dot, or nothing at all if
        // muted.
        if (u > 0 && m > 0) {
            ui::item_count_badge(theme, m, muted);
        } else if (u > 0 && !muted) {
            ui::item_unread_dot(theme);
        }
        // Comes after the drawing because the badge, dot and connector belong to the row, and
        // before PopID because the popup's ID is made inside the thread's scope.
        thread_menu(t, cid, state, net, true);
        ImGui::PopID();
        break;
    }
    case RowKind::ArchivedThread: {
        if (row.item >= list.size()) break;
        const ThreadDescriptor& t = list[row.item];
        ImGui::PushID(static_cast<int>(static_cast<uint32_t>(t.thread_id)));
        // Nested rows, those inside the archived group, are set in by three more spaces and get no
        // connector of their own.
        const std::string label = std::string(row.nested ? "      " : "   ") + t.name + "##tarow";
        ImGui::PushStyleColor(ImGuiCol_Text, c);
        if (ImGui::Selectable(label.c_str(), t.thread_id == state.open_thread_id, 0, ImVec2(0, row_h)))
            state.navigate_thread(t.thread_id, cid, 0);
        ImGui::PopStyleColor();
        ui::mark_for_tests(("##thread" + std::to_string(t.thread_id)).c_str());
        if (!row.nested) tree_connector(theme, row.last);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Archived: read-only");
        archived_thread_menu(t, cid, state, net, true);
        ImGui::PopID();
        break;
    }
    default: break;
    }

    ImGui::Unindent(12);
    ImGui::PopID();
}

// With from_item a right click on the row just drawn opens the menu; without it, only a menu that
// is already open is continued. In both cases open_menu notes the thread and the frame while the
// popup is showing.
void ChannelSidebar::thread_menu(const ThreadDescriptor& t, uint32_t channel_id, AppState& state, NetworkClient& net,
                                 bool from_item) {
    const std::string popup = "##ctx_thr_" + std::to_string(t.thread_id);
    if (!(from_item ? ImGui::BeginPopupContextItem(popup.c_str()) : ImGui::BeginPopup(popup.c_str()))) return;
    open_menu = OpenMenu{RowKind::Thread, channel_id, t.thread_id, false, ImGui::GetFrameCount()};
    const uint64_t id = t.thread_id;
    const bool muted = state.muted_threads.count(id) != 0;
    if (menu_item(muted ? "Unmute Thread" : "Mute Thread")) {
        // The local set changes at once, so the row is redrawn without waiting for the server,
        // which is then told the new state: muted is the old value, hence !muted.
        if (muted) {
            state.muted_threads.erase(id);
        } else {
            state.muted_threads.insert(id);
        }
        send_record(net, MessageType::ThreadMuteUpdate, ThreadMuteUpdate{id, !muted});
    }
    const bool moderator = is_moderator(state);
    // The permission test comes before menu_item, so short-circuiting keeps the entry from being
    // drawn at all for users who are neither the creator nor a moderator.
    if ((t.creator_id == state.own_user_id || moderator) && menu_item("Archive Thread"))
        ui::send_awaited(state, net, MessageType::ThreadArchiveRequest, ThreadArchiveRequest{id, true}, id);
    if (t.is_subscribed && menu_item("Unsubscribe"))
        send_record(net, MessageType::ThreadSubscribeRequest, ThreadSubscribeRequest{id, false});
    if (moderator) {
        ImGui::Separator();
        if (menu_item("Delete Thread...")) {
            // The request is sent only once the dialog is confirmed, possibly many frames later.
            // The id is therefore captured by value, as t refers into a list that may have changed
            // by then. state and net are captured by reference and must outlive the pending
            // dialog.
            state.ask_confirm("Delete the thread \"" + t.name + "\"?", "The thread and all its replies are deleted for everyone.",
                              "Delete thread",
                              [&state, &net, id] {
                                  ui::send_awaited(state, net, MessageType::ThreadDeleteRequest, ThreadDeleteRequest{id}, id);
                              });
        }
    }
    ImGui::EndPopup();
}

// The popup name is the same for every archived thread; only the thread id pushed by
// draw_thread_row tells them apart. A call without from_item must therefore run inside the same ID
// scope to find the open popup.
void ChannelSidebar::archived_thread_menu(const ThreadDescriptor& t, uint32_t channel_id, AppState& state, NetworkClient& net,
                                          bool from_item) {
    if (!(from_item ? ImGui::BeginPopupContextItem("##ctx_tarch") : ImGui::BeginPopup("##ctx_tarch"))) return;
    open_menu = OpenMenu{RowKind::ArchivedThread, channel_id, t.thread_id, false, ImGui::GetFrameCount()};
    // no_reopen hides the entry from moderators and the creator alike. Reopening uses the same
    // request as archiving, with false as its flag.
    if ((t.creator_id == state.own_user_id || is_moderator(state)) && !t.no_reopen && menu_item("Reopen Thread"))
        ui::send_awaited(state, net, MessageType::ThreadArchiveRequest, ThreadArchiveRequest{t.thread_id, false},
                         t.thread_id);
    if (menu_item("Open")) state.navigate_thread(t.thread_id, channel_id, 0);
    ImGui::EndPopup();
}

}  // namespace quarn::client
