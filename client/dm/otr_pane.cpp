/*
 * Draws the off-the-record button and pane anew each frame from AppState. A click does not change
 * the chat here: it appends the conversation id to otr_start_requests or otr_end_requests, and the
 * result shows once otr_chats has changed. That map also decides which part appears: the button
 * needs the conversation to have no entry, the pane needs one, so they exclude each other.
 */
#include "client/dm/otr_pane.h"

#include <imgui.h>

#include <cstdio>
#include <ctime>

#include "client/app/test_hooks.h"
#include "client/dm/dm_input_bar.h"

namespace quarn::client::ui {

namespace {

ImVec4 col(const Color4& c) { return ImVec4(c.r, c.g, c.b, c.a); }

// "[09:05]" in local time; "[]" when the time cannot be converted.
std::string stamp(int64_t time_ms) {
    // Milliseconds to whole seconds: 3900000 becomes 3900, which is 01:05 in UTC before the local
    // offset.
    const std::time_t t = static_cast<std::time_t>(time_ms / 1000);
    std::tm tm{};
    char buf[16] = "";
    if (localtime_r(&t, &tm)) std::strftime(buf, sizeof buf, "%H:%M", &tm);
    return std::string("[") + buf + "]";
}

}  // namespace

namespace {
// The friend of the open one-to-one conversation that has no off-the-record chat yet, else 0.
uint32_t otr_candidate(const AppState& state) {
    const DmConversationDescriptor* c = open_dm_conversation(state);
    // A group is turned down even when just two people are in it.
    if (!c || c->is_group || c->participant_ids.size() != 2) return 0;
    uint32_t peer = 0;
    for (const uint32_t u : c->participant_ids)
        if (u != state.own_user_id) {
            peer = u;
            break;
        }
    // An ended chat still has its entry, so the button stays hidden until that entry is removed.
    if (peer == 0 || !state.is_friend(peer) || state.otr_chats.count(c->conversation_id)) return 0;
    return peer;
}
}  // namespace

float otr_button_width(const AppState& state) {
    if (otr_candidate(state) == 0) return 0;
    // Has to match what SmallButton draws: the label without its ## suffix, plus the horizontal
    // padding on both sides. A 100 pixel label with padding 4 gives 108.
    return ImGui::CalcTextSize("Off the Record").x + 2 * ImGui::GetStyle().FramePadding.x;
}

void render_otr_button(AppState& state, float x) {
    const uint32_t peer = otr_candidate(state);
    if (peer == 0) return;
    // Not null here: otr_candidate returns a peer only after the same lookup succeeded.
    const DmConversationDescriptor* c = open_dm_conversation(state);
    ImGui::SameLine(x);
    if (ImGui::SmallButton("Off the Record##otr_start")) state.otr_start_requests.push_back(c->conversation_id);
    mark_for_tests("Off the Record##otr_start");
    if (ImGui::IsItemHovered()) {
        const std::string name = name_of(state, peer);
        ImGui::SetTooltip("Chat straight to %s over a direct connection.\nNothing is sent to or stored on the server, and "
                          "nothing is saved\non either computer: it is gone when either of you ends it.\nYou both need "
                          "direct connections on (Settings > Privacy).",
                          name.c_str());
    }
}

void render_otr_pane(AppState& state) {
    const uint64_t conv = state.current_dm_id;
    const auto it = state.otr_chats.find(conv);
    if (it == state.otr_chats.end()) return;
    // The reference holds for the whole function, since a click on End only queues a request and
    // erases nothing.
    AppState::OtrChat& chat = it->second;
    const Theme& th = state.theme;
    const std::string name = name_of(state, chat.peer);

    ImGui::TextColored(col(th.info), "Off the record with %s", name.c_str());
    mark_for_tests("##otr_header");
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("Straight to %s over a direct connection, end-to-end encrypted.\nNot stored on the server or on "
                          "either computer.",
                          name.c_str());
    char line[512];
    // Stays empty in a state that none of the branches below handles; then no status text is drawn
    // or marked.
    line[0] = 0;
    if (chat.state == otr::kConnecting || chat.state == otr::kAwaitingAnswer) {
        if (chat.state == otr::kConnecting)
            std::snprintf(line, sizeof line, "Connecting directly...");
        else
            std::snprintf(line, sizeof line, "Waiting for %s...", name.c_str());
        ImGui::SameLine();
        ImGui::TextDisabled("%s", line);
        state.animating = true;
    } else if (chat.state == otr::kActive) {
        std::snprintf(line, sizeof line, "Not saved anywhere");
        ImGui::SameLine();
        ImGui::TextDisabled("%s", line);
    } else if (chat.state == otr::kEnded) {
        std::snprintf(line, sizeof line, "Ended: %s", chat.status.c_str());
        ImGui::SameLine();
        ImGui::TextColored(col(th.error), "%s", line);
    }
    if (line[0]) mark_for_tests(line);

    const bool ended = chat.state == otr::kEnded;
    const char* word = ended ? "Close" : "End";
    const ImGuiStyle& style = ImGui::GetStyle();
    ImGui::SameLine();
    // Right-aligns the button: cursor plus available width is the right edge, less the button's
    // own width. With cursor 200, available 300, word 30 and padding 4 it starts at 462 and ends
    // at 500.
    ImGui::SetCursorPosX(ImGui::GetContentRegionAvail().x + ImGui::GetCursorPosX() - ImGui::CalcTextSize(word).x -
                         2 * style.FramePadding.x);
    // Both words queue the same request. ImGui hashes the whole label into the id, so they are
    // separate widgets, and a press begun on End does not complete on Close if the chat ends in
    // between.
    if (ImGui::SmallButton(ended ? "Close##otr_end" : "End##otr_end")) state.otr_end_requests.push_back(conv);
    mark_for_tests(ended ? "Close##otr_end" : "End##otr_end");
    if (!ended && ImGui::IsItemHovered())
        ImGui::SetTooltip("End it for both of you: the messages disappear from both screens.");

    ImGui::Separator();
    ImGui::BeginChild("##otr_lines", ImVec2(0, 0), ImGuiChildFlags_None);
    if (chat.lines.empty() && chat.state == otr::kActive) {
        std::snprintf(line, sizeof line, "Say something. It goes only to %s.", name.c_str());
        ImGui::TextDisabled("%s", line);
        mark_for_tests(line);
    }
    for (const AppState::OtrLine& l : chat.lines) {
        ImGui::TextColored(col(th.timestamp_text), "%s", stamp(l.time).c_str());
        ImGui::SameLine();
        // A line not sent by the own user is shown under the peer's name, whatever its sender id.
        const bool mine = l.from == state.own_user_id;
        ImGui::TextColored(col(mine ? th.success : th.info), "%s", mine ? state.own_username.c_str() : name.c_str());
        ImGui::SameLine();
        ImGui::TextWrapped("%s", l.text.c_str());
    }
    // Scrolls only when lines were added, so someone reading further up is not pulled down on
    // every frame. It must come after the last line and before EndChild, because it acts on the
    // current position in the current window.
    if (chat.new_lines > 0) {
        ImGui::SetScrollHereY(1.0f);
        chat.new_lines = 0;
    }
    ImGui::EndChild();
}

}  // namespace quarn::client::ui
