// The "Report message" modal that the channel and DM views raise through AppState::message_report.
#include <imgui.h>

#include "client/app/test_hooks.h"
#include "client/ui/send_record.h"
#include "client/ui/user_dialogs.h"
#include "client/ui/imgui_compat.h"
#include "core/message_type.h"
#include "core/records_server.h"
#include "core/records_users.h"

namespace quarn::client::ui {

namespace {
// The inputs of the one report modal. They outlive a frame because ImGui edits them in place, and
// are cleared when a new request opens. The reason holds at most 299 bytes and its terminator.
char s_reason[300] = {};
bool s_block_sender = false;

// The signature and the text as held here, for a signed channel message still in its list: the
// moderators can then check who wrote it. Empty for anything else.
void attach_signed_copy(const AppState& state, const AppState::MessageReportRequest& req, ReportMessageRequest& out) {
    // Searches the channel's held messages by id. When the channel or message is gone, or the
    // message has no signature, `out` is left as it was and the report goes without a copy.
    const auto it = state.channel_messages.find(req.channel_id);
    if (it == state.channel_messages.end()) return;
    for (const TextMessageBroadcast& m : it->second) {
        if (m.message_id != req.message_id) continue;
        if (m.signature.signature.empty()) return;
        // For a report this field carries the message's signature, and the text travels beside it
        // in plaintext.
        out.encrypted_content = m.signature.signature;
        out.plaintext = m.content;
        return;
    }
}
}  // namespace

void render_report_dialog(AppState& state, NetworkClient& net) {
    AppState::MessageReportRequest& req = state.message_report;
    // The open flag is used up here so that the popup is opened once. The rest of the request
    // stays in the state, since the frames that follow read it until the report is sent.
    if (req.open) {
        ImGui::OpenPopup("Report message");
        req.open = false;
        s_reason[0] = 0;
        s_block_sender = false;
    }
    if (!ImGui::BeginPopupModal("Report message", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    // A non-zero conversation id marks a DM report; it decides the wording, the block option and
    // what is sent.
    const bool dm = req.conversation_id != 0;
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 420);
    if (!dm)
        ImGui::TextWrapped("Moderators will see this message and your reason.");
    else
        ImGui::TextWrapped(
            "Moderators see who sent this message and your reason. The message stays end-to-end encrypted: its "
            "text is not sent.");
    // The lookup can come back null, in which case the encryption notice is left out.
    const ChannelDescriptor* ch = dm ? nullptr : state.find_channel(req.channel_id);
    if (ch && ch->is_encrypted)
        ImGui::TextColored(ImVec4(1, 0.75f, 0.3f, 1),
                           "This channel is encrypted. Reporting sends this one message to the moderators in readable form.");
    if (!dm) {
        ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
        // The preview is message text, so it goes through "%s" to keep a percent sign in it from
        // being read as a format.
        ImGui::TextWrapped("%s", req.preview.c_str());
        ImGui::PopStyleColor();
    }
    ImGui::PopTextWrapPos();
    // Only on the first frame; asking on later ones would keep pulling the focus back from the
    // buttons.
    if (ImGui::IsWindowAppearing()) ui::focus_next_item();
    ImGui::SetNextItemWidth(420);
    ImGui::InputTextWithHint("##report_reason", "What's wrong with it? (optional)", s_reason, sizeof s_reason);
    mark_for_tests("##report_reason");
    if (dm) {
        ImGui::Checkbox("Also block this user", &s_block_sender);
        mark_for_tests("Also block this user");
    }
    const bool send = ImGui::Button("Send report");
    mark_for_tests("Send report");
    ImGui::SameLine();
    const bool cancel = ImGui::Button("Cancel");
    mark_for_tests("##report_cancel");
    if (send) {
        ReportMessageRequest r;
        r.channel_id = dm ? 0 : req.channel_id;
        r.message_id = req.message_id;
        r.reason = s_reason;
        r.conversation_id = req.conversation_id;
        // Channel messages only: for a DM the dialog has promised that the text is not sent.
        if (!dm) attach_signed_copy(state, req, r);
        // The block is a record of its own, queued ahead of the report. An author id of 0 names
        // nobody, so then only the report goes out.
        if (dm && s_block_sender && req.author_id != 0)
            send_record(net, MessageType::UserBlockAdd, UserBlockAdd{req.author_id});
        send_record(net, MessageType::ReportMessageRequest, r);
        ImGui::CloseCurrentPopup();
    } else if (cancel) {
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

}  // namespace quarn::client::ui
