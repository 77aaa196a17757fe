/*
 * Draws a forum channel's open posts as a column of links and turns a click into a navigation
 * request. It collects pointers to the channel's unarchived threads without a parent message,
 * sorts them by age and lays out the rows near the view through a list clipper. The pointers lead
 * into the list held by the state, which must not change while the rows are drawn.
 */
#include "client/chat/forum_posts.h"

#include <imgui.h>

#include <algorithm>
#include <string>
#include <vector>

#include "client/app/test_hooks.h"
#include "client/chat/message_view_util.h"
#include "client/state/channel_codes.h"
#include "client/state/interface_codes.h"
#include "client/ui/text_fit.h"

namespace quarn::client {

bool render_forum_posts(AppState& state, uint32_t channel_id) {
    const ChannelDescriptor* ch = state.find_channel(channel_id);
    if (!ch || ch->channel_type != chan::kForum) return false;
    const auto list = state.threads.find(channel_id);
    if (list == state.threads.end()) return false;
    // A post hangs off no message, so no message row links it: the forum lists its posts itself,
    // in the order they were made, whatever order the server's list or its answers came in.
    std::vector<const ThreadDescriptor*> posts;
    for (const ThreadDescriptor& t : list->second)
        if (t.parent_message_id == 0 && !t.is_archived) posts.push_back(&t);
    if (posts.empty()) return false;
    // Posts made in the same millisecond fall back to their thread id, so the order stays the same
    // from frame to frame.
    std::stable_sort(posts.begin(), posts.end(), [](const ThreadDescriptor* a, const ThreadDescriptor* b) {
        return a->created_at != b->created_at ? a->created_at < b->created_at : a->thread_id < b->thread_id;
    });
    ImGui::Spacing();
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(posts.size()));
    while (clipper.Step()) {
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
            const ThreadDescriptor& t = *posts[static_cast<size_t>(i)];
            ImGui::PushStyleColor(ImGuiCol_Text, col(state.theme.link_text));
            const std::string whole = "-> Thread: " + t.name + " (" + std::to_string(t.message_count) + " replies)";
            const std::string shown = ui::ellipsized(whole, ImGui::GetContentRegionAvail().x);
            // The thread id after ## keeps two posts of one name apart, and the selection stays
            // with a post whose shown text is cut differently.
            if (ImGui::Selectable((shown + "##fpost_" + std::to_string(t.thread_id)).c_str(),
                                  state.open_thread_id == t.thread_id)) {
                AppState::NavigationRequest nav;
                nav.kind = nav_kind::kThread;
                nav.channel_id = channel_id;
                nav.thread_id = t.thread_id;
                state.nav_request = nav;
            }
            // Popped before the tooltip, which would otherwise take the link colour.
            ImGui::PopStyleColor();
            if (jev_test_hooks()) ui::mark_for_tests(("forum post " + std::to_string(i) + " " + t.name).c_str());
            if (shown != whole) ui::item_tooltip(whole.c_str());
        }
    }
    return true;
}

}  // namespace quarn::client
