// The composer's poll creator, and the bar a forum channel shows in place of the composer.
#include <imgui.h>

#include <cstring>

#include "client/app/test_hooks.h"
#include "client/chat/input_bar.h"
#include "client/state/permission_codes.h"
#include "client/ui/dialog_keys.h"
#include "client/ui/send_record.h"
#include "client/ui/text_fit.h"
#include "client/ui/imgui_compat.h"
#include "client/ui/ui_scale.h"
#include "core/message_type.h"
#include "core/records_polls.h"
#include "core/records_threads.h"

namespace quarn::client {

namespace {


// One choice of the "Runs for" list: the text shown and the poll length that is sent for it.
struct Duration {
    const char* label;
    uint32_t seconds;
};
// poll_duration is an index into this table, not a number of seconds: 2 shows "1 hour" and sends
// 3600. Index 0 must stay the unlimited entry, since open_poll_creator resets to it, and the
// combo's loop bound of 5 must follow the number of rows.
constexpr Duration kDur[] = {
    {"No time limit", 0}, {"5 minutes", 300}, {"1 hour", 3600}, {"24 hours", 86400}, {"7 days", 604800}};

ImVec4 col(const Color4& c) { return ImVec4(c.r, c.g, c.b, c.a); }

// Must be called right before the window begins. The pivot of 0.5 puts the window's own centre on
// the viewport's centre, and the Appearing condition applies it only when the window shows up, so
// a dialog the user drags stays where it was put.
void centre_next_window() {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Appearing,
                            ImVec2(0.5f, 0.5f));
}

// The returned pointer is into out, so it is valid only while the caller keeps that string alive
// and unchanged.
const char* channel_label(const AppState& state, std::string& out) {
    const ChannelDescriptor* ch = state.find_channel(state.current_channel_id);
    out = ch ? "#" + ch->name : "this channel";
    return out.c_str();
}

}  // namespace

// Clears all ten option buffers, not just the two shown, so that rows added later start empty.
void InputBar::open_poll_creator() {
    poll_count = 2;
    poll_open = true;
    poll_question[0] = 0;
    std::memset(poll_options, 0, sizeof poll_options);
    poll_duration = 0;
    poll_anonymous = poll_multiple = false;
}

// Runs every frame while poll_open is set. The flag decides whether the dialog is up; ImGui's
// popup state follows it, which lets take_ended_requests bring the dialog back by setting the flag
// alone.
void InputBar::render_poll_creator(AppState& state, NetworkClient& net) {
    if (!poll_open) return;
    const float s = ui_scale();
    if (!ImGui::IsPopupOpen("New poll###poll_creator")) ImGui::OpenPopup("New poll###poll_creator");
    centre_next_window();
    if (!ImGui::BeginPopupModal("New poll###poll_creator", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    const ui::DialogKeys keys = ui::dialog_keys();
    std::string where;
    ImGui::TextDisabled("In %s", channel_label(state, where));
    ImGui::TextUnformatted("Question");
    // Only on the first frame; asking on every frame would pull the caret back out of the option
    // fields.
    if (ImGui::IsWindowAppearing()) ui::focus_next_item();
    ImGui::SetNextItemWidth(380 * s);
    ImGui::InputText("##poll_q", poll_question, sizeof poll_question);
    ui::mark_for_tests("##poll_q");
    ImGui::Text("Options (%d/10)", poll_count);
    int remove = -1;
    for (int i = 0; i < poll_count; ++i) {
        // Every row uses the same labels, so the row index on the ID stack is what keeps their
        // fields and "x" buttons apart.
        ImGui::PushID(i);
        char hint[24];
        std::snprintf(hint, sizeof hint, "Option %d", i + 1);
        ImGui::SetNextItemWidth(340 * s);
        ImGui::InputTextWithHint("##poll_opt", hint, poll_options[i], sizeof poll_options[i]);
        ui::mark_for_tests(hint);
        // Rows can be removed only while more than two exist, so poll_count never drops below 2
        // here.
        if (poll_count > 2) {
            ImGui::SameLine();
            if (ImGui::SmallButton("x") && remove < 0) remove = i;
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("Remove this option");
        }
        ImGui::PopID();
    }
    // Done after the loop, so no row moves while the rows are being drawn. With four options and
    // remove = 1, row 2 moves to 1 and row 3 to 2, the count becomes 3 and the old slot 3 is
    // zeroed, so "+ Add option" later shows an empty row.
    if (remove >= 0) {
        for (int i = remove; i + 1 < poll_count; ++i) std::memcpy(poll_options[i], poll_options[i + 1], sizeof poll_options[i]);
        --poll_count;
        std::memset(poll_options[poll_count], 0, sizeof poll_options[poll_count]);
    }
    // The button is not drawn at ten options, which keeps poll_count within the poll_options
    // array.
    if (poll_count <= 9 && ImGui::SmallButton("+ Add option")) ++poll_count;
    ImGui::Checkbox("Anonymous voting", &poll_anonymous);
    ImGui::Checkbox("Allow more than one choice", &poll_multiple);
    ImGui::TextUnformatted("Runs for");
    ImGui::SameLine(90 * s);
    ImGui::SetNextItemWidth(160 * s);
    if (ImGui::BeginCombo("##poll_dur", kDur[poll_duration].label)) {
        for (int i = 0; i < 5; ++i)
            if (ImGui::Selectable(kDur[i].label, i == poll_duration)) poll_duration = i;
        ImGui::EndCombo();
    }
    // Blank rows are allowed: "Yes", "", "No" counts as two filled options, and only those two are
    // sent.
    int filled = 0;
    for (int i = 0; i < poll_count; ++i) filled += poll_options[i][0] != 0;
    const bool valid = poll_question[0] != 0 && filled >= 2;
    ImGui::BeginDisabled(!valid);
    // BeginDisabled stops the button but not the accept key, so the key is checked against valid
    // separately.
    const bool go = ImGui::Button("Post poll##poll_go", ImVec2(110 * s, 0)) || (valid && keys.accept);
    ImGui::SetItemDefaultFocus();
    ImGui::EndDisabled();
    ui::mark_for_tests("##poll_go");
    if (!valid && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("A question and at least two options");
    ImGui::SameLine();
    const bool cancel = ImGui::Button("Cancel##poll_cancel", ImVec2(110 * s, 0)) || keys.cancel;
    ui::mark_for_tests("##poll_cancel");
    if (go) {
        PollCreate p;
        p.channel_id = state.current_channel_id;
        p.question = poll_question;
        for (int i = 0; i < poll_count; ++i)
            if (poll_options[i][0]) p.options.emplace_back(poll_options[i]);
        p.anonymous = poll_anonymous;
        p.allow_multiple = poll_multiple;
        p.duration_seconds = kDur[poll_duration].seconds;
        // A refused or unanswered poll opens its dialog again as it was (take_ended_requests).
        ui::send_awaited(state, net, MessageType::PollCreate, p, p.channel_id, p.question);
    }
    // Both steps are needed: with poll_open still set the popup would be opened again on the next
    // frame. The fields are left as they are, so a refused poll can come back with its text.
    if (go || cancel) {
        poll_open = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// Entries of the four kinds handled here are erased whether or not their condition held; other
// kinds stay in the list. The iterator advances by hand because erase returns the next one.
void InputBar::take_ended_requests(AppState& state) {
    for (auto it = state.ended_requests.begin(); it != state.ended_requests.end();) {
        const AppState::EndedRequest& e = *it;
        switch (e.sent) {
        case MessageType::TextMessageSend:
            // The text comes back only to the channel it was sent from and only into an empty
            // composer, so it never overwrites something typed since.
            if (!e.ok && e.key == composer_channel && buffer[0] == 0) field.set_text(buffer, kBufferSize, e.text);
            break;
        case MessageType::ScheduledMessageCreate:
            // Clears the composer only if it still holds exactly the scheduled text; a text
            // changed meanwhile stays.
            if (e.ok && e.text == buffer) field.set_text(buffer, kBufferSize, "");
            break;
        case MessageType::PollCreate:
            if (!e.ok) poll_open = true;
            break;
        case MessageType::ThreadCreateRequest:
            // The dialog posts to whichever channel is current, so it reopens only while the
            // refused post's channel is the one shown.
            if (!e.ok && e.key == state.current_channel_id) post_open = true;
            break;
        default:
            ++it;
            continue;
        }
        it = state.ended_requests.erase(it);
    }
}

// Draws the button and its note on every call, then the post dialog while post_open is set, with
// the same flag and popup arrangement as render_poll_creator.
void InputBar::render_forum_bar(AppState& state, NetworkClient& net) {
    const float s = ui_scale();
    const Theme& th = state.theme;
    const bool allowed = (state.my_permissions & (perm::kAdministrator | perm::kCreateThread)) != 0;
    ImGui::PushStyleColor(ImGuiCol_Button, col(th.accent_button));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, col(th.accent_button_hovered));
    ImGui::BeginDisabled(!allowed);
    // The fields are emptied here and not when the dialog closes, so a refused post reopens with
    // its title and body.
    if (ImGui::Button("New post...##forum_new")) {
        post_title[0] = 0;
        post_body[0] = 0;
        post_open = true;
    }
    ImGui::EndDisabled();
    ui::mark_for_tests("##forum_new");
    ImGui::PopStyleColor(2);
    ImGui::SameLine();
    // Beside the thread pane or at a small window the line ends in "..." instead of under the edge.
    ImGui::PushStyleColor(ImGuiCol_Text, col(th.section_label));
    ui::text_ellipsis(allowed ? "Forum: each post opens its own thread." : "Forum: you cannot start posts here.");
    ImGui::PopStyleColor();
    ui::mark_for_tests("##forum_label");
    if (!post_open) return;
    if (!ImGui::IsPopupOpen("New post###forum_post")) ImGui::OpenPopup("New post###forum_post");
    centre_next_window();
    if (!ImGui::BeginPopupModal("New post###forum_post", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    const ui::DialogKeys keys = ui::dialog_keys();
    ImGui::TextUnformatted("Title");
    if (ImGui::IsWindowAppearing()) ui::focus_next_item();
    ImGui::SetNextItemWidth(420 * s);
    ImGui::InputText("##post_title", post_title, sizeof post_title);
    ui::mark_for_tests("##post_title");
    ImGui::TextUnformatted("Post");
    ImGui::InputTextMultiline("##post_body", post_body, sizeof post_body, ImVec2(420 * s, 140 * s));
    ui::mark_for_tests("##post_body");
    // Looks at the first byte only, so a title or body of spaces counts as filled in.
    const bool complete = post_title[0] != 0 && post_body[0] != 0;
    ImGui::BeginDisabled(!complete);
    const bool go = ImGui::Button("Post##post_go", ImVec2(110 * s, 0)) || (complete && keys.accept);
    ImGui::SetItemDefaultFocus();
    ImGui::EndDisabled();
    ui::mark_for_tests("##post_go");
    ImGui::SameLine();
    const bool cancel = ImGui::Button("Cancel##post_cancel", ImVec2(110 * s, 0)) || keys.cancel;
    ui::mark_for_tests("##post_cancel");
    if (go) {
        ThreadCreateRequest r;
        r.channel_id = state.current_channel_id;
        r.parent_message_id = 0;
        r.name = post_title;
        r.first_post = post_body;
        ui::send_awaited(state, net, MessageType::ThreadCreateRequest, r, r.channel_id, r.name);
    }
    if (go || cancel) {
        post_open = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

}  // namespace quarn::client
