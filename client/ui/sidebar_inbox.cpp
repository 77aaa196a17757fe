// The Inbox popup under the sidebar's Inbox button: the collected mentions, replies, thread
// messages and DMs, newest first.
#include <imgui_internal.h>

#include <algorithm>

#include "client/app/test_hooks.h"
#include "client/dm/friends_list_model.h"
#include "client/ui/badges.h"
#include "client/ui/channel_sidebar.h"
#include "client/ui/ui_scale.h"

namespace quarn::client {

// The order of the tests is the priority: a reply inside a thread that also mentions the user
// shows "Reply", not "@" or "Thread". "#" is left for entries with neither flag and neither id.
const char* inbox_tag(const AppState::Notification& n) {
    if (n.reply) return "Reply";
    if (n.mention) return "@";
    if (n.thread_id != 0) return "Thread";
    if (n.conversation_id != 0) return "DM";
    return "#";
}

// Lengths are in bytes, not characters. Up to 70 bytes pass whole; a 71-byte text is cut to at
// most 67 plus the three dots, so the result never exceeds 70. Newlines are swapped one for one,
// which keeps the length and puts the preview on one line.
std::string inbox_preview(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (c == '\n') c = ' ';
    if (out.size() <= 70) return out;
    // Cut on a character boundary so that no half of a multi-byte character is drawn.
    size_t cut = 67;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    return out.substr(0, cut) + "...";
}

// Cuts by measured width, where inbox_preview cuts by bytes. The dots' width is taken off first,
// so the prefix and the dots fit together. If not even one character fits, the result is "..."
// alone, which may be wider than the given width.
std::string fit_to_width(const std::string& text, float width) {
    if (ImGui::CalcTextSize(text.c_str()).x <= width) return text;
    const float room = width - ImGui::CalcTextSize("...").x;
    size_t lo = 0, hi = text.size();
    while (lo < hi) {  // the longest prefix that fits
        // Rounds up so that the search ends: with lo 4 and hi 5, rounding down would give 4 again
        // and lo = mid would never advance. The probe may split a multi-byte character, which the
        // loop after the search corrects by stepping back to its first byte.
        const size_t mid = (lo + hi + 1) / 2;
        if (ImGui::CalcTextSize(text.data(), text.data() + mid).x <= room) {
            lo = mid;
        } else {
            hi = mid - 1;
        }
    }
    while (lo > 0 && (static_cast<unsigned char>(text[lo]) & 0xC0) == 0x80) --lo;
    return text.substr(0, lo) + "...";
}

// In a voice channel the list takes all the height that remains; otherwise it stops above the
// footer. A 600 high window at scale 1 with padding 8, the cursor at 200 and spacing 4 gives 546 -
// 200 - 4 = 342. The lower bound keeps the height positive, as ImGui reads zero or negative child
// sizes as relative to the space left.
float ChannelSidebar::list_height(const AppState& state) const {
    const float avail = ImGui::GetContentRegionAvail().y;
    if (state.voice_channel_id != 0) return avail;
    const float s = ui_scale();
    const ImGuiStyle& style = ImGui::GetStyle();
    // The footer starts at window height - 28 - 18 - padding; leave it and the separator room.
    const float footer_top = ImGui::GetWindowHeight() - 28 * s - 18 * s - style.WindowPadding.y;
    const float h = footer_top - ImGui::GetCursorPosY() - style.ItemSpacing.y;
    return std::max(h, ImGui::GetFrameHeight());
}

// Draws nothing unless "##inbox" has been opened in the same ID scope. The position applies only
// when the popup appears, while the width is pinned to 360 scaled pixels and the height grows with
// the content up to 460.
void ChannelSidebar::render_inbox(AppState& state, ImVec2 position) {
    const float s = ui_scale();
    ImGui::SetNextWindowPos(position, ImGuiCond_Appearing);
    ImGui::SetNextWindowSizeConstraints(ImVec2(360 * s, 0), ImVec2(360 * s, 460 * s));
    if (!ImGui::BeginPopup("##inbox")) return;
    const Theme& theme = state.theme;
    const ImGuiStyle& style = ImGui::GetStyle();
    const float lh = ImGui::GetTextLineHeight();

    ImGui::TextUnformatted("Inbox");
    if (state.total_unread_notifications() > 0) {
        ImGui::SameLine();
        ImGui::SetCursorPosX(ImGui::GetWindowContentRegionMax().x - (ImGui::CalcTextSize("Mark all read").x + 2 * style.FramePadding.x));
        if (ImGui::SmallButton("Mark all read")) {
            // The entries' read flags and the unread counters are separate state, so both are
            // reset here. This is local only; nothing is sent.
            for (AppState::Notification& n : state.notifications) n.read = true;
            state.channel_unread.clear();
            state.channel_mentions.clear();
            state.dm_unread.clear();
            state.thread_unread.clear();
            state.thread_mentions.clear();
        }
        ui::mark_for_tests("Mark all read");
    }
    ImGui::Separator();
    if (state.notifications.empty()) {
        ImGui::TextColored(ui::to_imvec4(theme.timestamp_text), "Nothing yet. Mentions, replies and DMs show here.");
        ImGui::EndPopup();
        return;
    }

    const ImVec4 dim = ui::to_imvec4(theme.timestamp_text);
    const int64_t now = state.now();
    const float row_h = 2 * lh + 6;
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(state.notifications.size()), row_h + style.ItemSpacing.y);
    while (clipper.Step()) {
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
            // Reads the list from its end, so with five entries row 0 shows index 4.
            AppState::Notification& n = state.notifications[state.notifications.size() - 1 - static_cast<size_t>(i)];
            // Every row uses the same labels, such as "##inbox_row", so the entry's id has to
            // scope them.
            ImGui::PushID(static_cast<int>(static_cast<uint32_t>(n.id)));
            std::string place;
            // A channel that cannot be found leaves place empty, and a thread then shows its own
            // name without the " in #channel" part.
            if (const ChannelDescriptor* ch = n.channel_id ? state.find_channel(n.channel_id) : nullptr) place = "#" + ch->name;
            if (n.thread_id != 0) {
                place = place.empty() ? n.thread_name : n.thread_name + " in " + place;
            } else if (n.conversation_id != 0) {
                place = "Direct message";
            }
            const char* tag = inbox_tag(n);
            // Overlap lets the small read button on top of the row receive its own click. A
            // Selectable normally closes the popup it is in; that is turned off here, and the
            // popup is closed explicitly on navigation.
            const bool clicked =
                ImGui::Selectable("##inbox_row", false, ImGuiSelectableFlags_AllowOverlap | ImGuiSelectableFlags_DontClosePopups,
                                  ImVec2(0, row_h));
            ui::mark_for_tests(("##inbox" + std::to_string(n.id)).c_str());
            const bool hovered = ImGui::IsItemHovered();
            const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
            const float x = a.x, y = a.y, w = ImGui::GetContentRegionAvail().x;
            ImDrawList* dl = ImGui::GetWindowDrawList();
            if (!n.read) dl->AddCircleFilled(ImVec2(x + 4 * s + 3 * s, y + lh / 2 + 2 * s), 3 * s, IM_COL32(230, 64, 64, 255));
            // Both lines are cut to the row, leaving room for the time or the read button.
            const std::string when = friend_time_label(n.timestamp, now);
            // Reserves the wider of the time and the button, so the first line is cut at the same
            // place when hovering swaps one for the other.
            const float side = std::max(ImGui::CalcTextSize(when.c_str()).x, ImGui::GetFrameHeight()) + 10 * s;
            const std::string first = fit_to_width(std::string(tag) + "  " + n.sender_name + "  " + place, w - 14 * s - side);
            dl->AddText(ImVec2(x + 14 * s, y + 2 * s), n.read ? ImGui::ColorConvertFloat4ToU32(dim) : IM_COL32_WHITE, first.c_str());
            if (!hovered)
                dl->AddText(ImVec2(x + w - 4 * s - ImGui::CalcTextSize(when.c_str()).x, y + 2 * s), ImGui::ColorConvertFloat4ToU32(dim),
                            when.c_str());
            const std::string second = fit_to_width(inbox_preview(n.preview), w - 18 * s);
            dl->AddText(ImVec2(x + 14 * s, y + lh + 4 * s),
                        ImGui::ColorConvertFloat4ToU32(n.read ? dim : ui::to_imvec4(theme.info)), second.c_str());
            bool read_pressed = false;
            // Over the button, the row itself may no longer count as hovered, so the rectangle is
            // tested too; otherwise the button would disappear under the pointer. The cursor is
            // put back afterwards to keep the fixed row height the clipper relies on.
            if ((hovered || ImGui::IsMouseHoveringRect(a, b)) && !n.read) {
                const ImVec2 back = ImGui::GetCursorScreenPos();
                ImGui::SetCursorScreenPos(ImVec2(x + w - ImGui::GetFrameHeight() - 2 * s, (a.y + b.y - ImGui::GetTextLineHeight()) / 2));
                read_pressed = ImGui::SmallButton("x##inbox_read");
                ui::mark_for_tests("x##inbox_read");
                if (ImGui::IsItemHovered()) ImGui::SetTooltip("Mark read");
                // Marks this entry alone; the unread counters are left as they are.
                if (read_pressed) n.read = true;
                ImGui::SetCursorScreenPos(back);
            }
            if (clicked && !read_pressed) {
                // Threads are tested first because their entries can carry a channel id as well
                // and would otherwise open the channel.
                if (n.thread_id != 0) {
                    state.navigate_thread(n.thread_id, n.channel_id, n.thread_message_id);
                } else if (n.channel_id != 0) {
                    state.navigate_channel(n.channel_id, n.message_id);
                } else if (n.conversation_id != 0) {
                    state.navigate_dm(n.conversation_id, n.message_id);  // the DM message id for a DM entry
                }
                n.read = true;
                ImGui::CloseCurrentPopup();
            }
            ImGui::PopID();
        }
    }
    clipper.End();
    ImGui::EndPopup();
}

}  // namespace quarn::client
