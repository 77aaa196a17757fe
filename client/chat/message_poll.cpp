// The poll box inside a message row.
#include <imgui.h>

#include <cstdio>
#include <string>

#include "client/app/test_hooks.h"
#include "client/chat/message_panel.h"
#include "client/chat/message_view_util.h"
#include "client/ui/send_record.h"
#include "client/ui/ui_scale.h"
#include "core/message_type.h"

namespace quarn::client {

// Goes from message to poll id to poll data and draws nothing if a step misses or the poll has no
// options. The tallies come from state.polls on every frame; a click only sends a request and
// changes no count here.
void MessagePanel::render_message_poll(AppState& state, NetworkClient& net, const TextMessageBroadcast& m) {
    const auto pid = state.poll_ids_by_message.find(m.message_id);
    if (pid == state.poll_ids_by_message.end()) return;
    const auto it = state.polls.find(pid->second);
    if (it == state.polls.end() || it->second.options.empty()) return;
    const AppState::PollDisplayData& poll = it->second;
    const float s = ui_scale();
    const Theme& th = state.theme;
    ImGui::PushStyleColor(ImGuiCol_ChildBg, col(th.embed_bg, 1.0f));
    const std::string id = "##poll_" + std::to_string(poll.poll_id);
    // With 300 pixels free at scale 1 this is min(280, 400) = 280.
    const float width = std::min(ImGui::GetContentRegionAvail().x - 20 * s, 400 * s);
    // A new poll gets a zero entry here, so its first frame uses 60 * s. The reference stays valid
    // until the real height is stored through it below.
    float& last_h = poll_heights_[poll.poll_id];
    ImGui::BeginChild(id.c_str(), ImVec2(width, last_h > 0 ? last_h : 60 * s), ImGuiChildFlags_Border, ImGuiWindowFlags_NoScrollbar);
    const float start_y = ImGui::GetCursorPosY();
    ImGui::TextUnformatted(poll.question.c_str());
    if (poll.closed) {
        ImGui::SameLine();
        ImGui::TextColored(ImVec4(0.7f, 0.3f, 0.3f, 1.0f), "(Closed)");
    }
    uint32_t total = 0;
    for (const PollOption& o : poll.options) total += o.votes;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    for (const PollOption& o : poll.options) {
        // Votes of 3 and 1 give shares of 0.75 and 0.25; without votes the division is skipped.
        // Each percentage is rounded alone, so three options with one vote each show 33% and add
        // up to 99.
        const float share = total ? static_cast<float>(o.votes) / static_cast<float>(total) : 0.0f;
        const bool mine = poll.my_votes.count(o.option_id) != 0;
        const ImVec2 p = ImGui::GetCursorScreenPos();
        const float rw = ImGui::GetContentRegionAvail().x, rh = 26 * s;
        dl->AddRectFilled(p, ImVec2(p.x + rw, p.y + rh), ImGui::GetColorU32(col(th.frame_bg)), 4);
        if (share > 0)
            dl->AddRectFilled(p, ImVec2(p.x + share * rw, p.y + rh), ImGui::GetColorU32(col(mine ? th.header_active : th.header)), 4);
        const float ty = p.y + (rh - ImGui::GetTextLineHeight()) / 2;
        const std::string left = o.text + (mine ? "  (you)" : "");
        dl->AddText(ImVec2(p.x + 6 * s, ty), ImGui::GetColorU32(ImGuiCol_Text), left.c_str());
        char right[48];
        if (total > 0) std::snprintf(right, sizeof right, "%u  %d%%", unsigned{o.votes}, int(share * 100 + 0.5f));
        else std::snprintf(right, sizeof right, "%u", unsigned{o.votes});
        dl->AddText(ImVec2(p.x + rw - 6 * s - ImGui::CalcTextSize(right).x, ty), ImGui::GetColorU32(ImGuiCol_Text), right);
        const std::string opt = "##poll_opt_" + std::to_string(poll.poll_id) + "_" + std::to_string(o.option_id);
        // The dummy takes the same space as the button, so closing a poll keeps its layout and
        // only ends the voting.
        if (poll.closed) {
            ImGui::Dummy(ImVec2(rw, rh));
        } else if (ImGui::InvisibleButton(opt.c_str(), ImVec2(rw, rh))) {
            // The last field tells whether the user's vote is already on this option.
            ui::send_awaited(state, net, MessageType::PollVote, PollVote{poll.poll_id, o.option_id, mine}, poll.poll_id);
        }
        ui::mark_for_tests(opt.c_str());
    }
    ImGui::TextDisabled("%u vote%s%s", total, total == 1 ? "" : "s",
                        poll.closed ? "  -  closed" : "  -  click an option to vote");
    if (!poll.closed && poll.creator_id == state.own_user_id) {
        const std::string close = "Close Poll##close_" + std::to_string(poll.poll_id);
        if (ImGui::SmallButton(close.c_str())) {
            ui::send_awaited(state, net, MessageType::PollClose, PollClose{poll.poll_id}, poll.poll_id);
        }
        ui::mark_for_tests(close.c_str());
    }
    // Must be read before EndChild, while the cursor still belongs to the box. Padding counts
    // twice, for top and bottom; the next frame's BeginChild uses the result.
    last_h = ImGui::GetCursorPosY() - start_y + 2 * ImGui::GetStyle().WindowPadding.y;
    ImGui::EndChild();
    ImGui::PopStyleColor();
}

}  // namespace quarn::client
