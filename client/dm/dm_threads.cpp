// DM threads: the thread button of a row, the "Create DM Thread" dialog, the thread-list request
// and the side panel that shows the open thread and sends into it, sealed like direct messages.
#include <imgui.h>

#include <cstring>

#include "client/app/test_hooks.h"
#include "client/chat/message_view_util.h"
#include "client/dm/dm_panel.h"
#include "client/ui/dialog_keys.h"
#include "client/ui/imgui_compat.h"
#include "client/ui/paste_limit.h"
#include "client/ui/send_record.h"
#include "client/ui/pane_fill.h"
#include "client/ui/ui_scale.h"
#include "core/crypto.h"
#include "core/crypto_aad.h"

namespace quarn::client {

namespace {

// Gives a name the same hue each time by hashing its bytes. For "Al" that is 65 * 31 + 108 = 2123,
// and 2123 % 360 = 323 degrees. The sum runs in uint32_t because signed overflow is undefined, and
// the signed char cast gives non-ASCII bytes one value on every platform.
ImVec4 name_colour(const std::string& name) {
    int32_t hash = 0;
    for (char c : name) hash = static_cast<int32_t>(static_cast<uint32_t>(hash) * 31u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c))));
    const float hue = static_cast<float>(static_cast<uint32_t>(hash) % 360) / 360.0f;
    const ImVec4 bg = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    // Weighted brightness of the window: a dark grey of 0.1 in each channel gives 0.1 and bright
    // names, white gives 1 and darker, more saturated ones.
    const bool light = 0.2126f * bg.x + 0.7152f * bg.y + 0.0722f * bg.z > 0.5f;
    float r, g, b;
    ImGui::ColorConvertHSVtoRGB(hue, light ? 0.8f : 0.6f, light ? 0.58f : 0.9f, r, g, b);
    return ImVec4(r, g, b, 1);
}

}  // namespace

// Shown only on a numbered row whose thread count is above zero. A click makes the thread the open
// one and asks for its messages; render_thread_panel draws it from the state set here.
void DmPanel::render_thread_button(AppState& state, NetworkClient& net, const AppState::DmDisplayMessage& m) {
    if (m.message_id == 0) return;
    auto count = state.dm_thread_counts.find(m.message_id);
    if (count == state.dm_thread_counts.end() || count->second == 0) return;
    const std::string label =
        "Thread (" + std::to_string(count->second) + ")##thr_" + std::to_string(m.message_id);
    // The theme's own text colour: a light blue on the button's fill was too faint to read.
    ImGui::PushStyleColor(ImGuiCol_Text, col(state.theme.text));
    const bool clicked = ImGui::SmallButton(label.c_str());
    ImGui::PopStyleColor();
    ui::mark_for_tests(label.c_str());
    if (!clicked) return;
    // The count and the list are separate data. If the list holds no thread of this message, the
    // click changes nothing; otherwise the first match opens.
    for (const DmThreadDescriptor& t : state.dm_threads) {
        if (t.parent_message_id != m.message_id) continue;
        state.open_dm_thread_id = t.thread_id;
        state.open_dm_thread_conversation_id = t.conversation_id;
        // Emptied at once, or the posts of the thread shown before would stand under the new title
        // until the answer comes. The conversation id is kept beside the thread id because the
        // panel needs it to find the key.
        state.dm_thread_messages.clear();
        ui::send_record(net, MessageType::DmThreadMessageHistoryRequest, DmThreadMessageHistoryRequest{t.thread_id, 0, 50});
        return;
    }
}

// Open for as long as new_dm_thread_parent is not 0, which the row action "Create Thread..." sets.
void DmPanel::render_thread_dialog(AppState& state, NetworkClient& net) {
    if (state.new_dm_thread_parent == 0) return;
    // Called each frame, which ImGui accepts for a popup that is already open. For the same reason
    // Create and Cancel must both zero the parent: CloseCurrentPopup alone would be undone here in
    // the next frame.
    ImGui::OpenPopup("Create DM Thread");
    if (!ImGui::BeginPopupModal("Create DM Thread", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    const ui::DialogKeys keys = ui::dialog_keys();
    ImGui::TextUnformatted("Thread title:");
    // The title is typed at once.
    if (ImGui::IsWindowAppearing()) ui::focus_next_item();
    ImGui::SetNextItemWidth(250);
    ImGui::InputText("##dm_thread_title", state.dm_thread_title_input.data(), state.dm_thread_title_input.size());
    ui::mark_for_tests("##dm_thread_title");
    const bool empty = state.dm_thread_title_input[0] == 0;
    if (empty) ImGui::BeginDisabled();
    // Disabling stops only the button, so the key has to test for an empty title itself.
    if (ImGui::Button("Create") || (keys.accept && !empty)) {
        ui::send_record(net, MessageType::DmThreadCreateRequest,
                        DmThreadCreateRequest{state.new_dm_thread_conversation, state.new_dm_thread_parent,
                                              std::string(state.dm_thread_title_input.data())});
        state.new_dm_thread_parent = 0;
        ImGui::CloseCurrentPopup();
    }
    ui::mark_for_tests("Create##dm_thread");
    if (empty) ImGui::EndDisabled();
    ImGui::SameLine();
    if (ImGui::Button("Cancel") || keys.cancel) {
        state.new_dm_thread_parent = 0;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// Each answer replaces the stored list, so it is asked for again when the list does not belong
// to the open conversation, and in a new session (the flag starts unset in every fresh state).
void DmPanel::request_thread_list(AppState& state, NetworkClient& net) {
    const uint64_t cid = state.current_dm_id;
    if (cid == 0) return;
    // A filled list counts as foreign until one thread of the open conversation turns up in it.
    // With conversation 7 open, a list holding only threads of 5 is foreign and is asked for
    // again.
    bool foreign = !state.dm_threads.empty();
    for (const DmThreadDescriptor& t : state.dm_threads)
        if (t.conversation_id == cid) foreign = false;
    if (!state.dm_threads.empty() && !foreign) return;
    // An empty or foreign list may just mean that the answer is still on its way, or that the
    // conversation has no threads. Remembering the conversation asked for keeps this from sending
    // a request each frame.
    if (cid == last_thread_list_conv && state.dm_thread_list_asked) return;
    last_thread_list_conv = cid;
    state.dm_thread_list_asked = true;
    ui::send_record(net, MessageType::DmThreadListRequest, DmThreadListRequest{cid});
}

void DmPanel::render_thread_panel(AppState& state, NetworkClient& net, DmHistory& history) {
    // Forgetting the focused thread lets the same one take the caret again when it is reopened.
    if (state.open_dm_thread_id == 0) {
        thread_input_focused = 0;
        return;
    }
    const float s = ui_scale();
    // May stay null when the list does not hold the open thread. The panel then has no title, but
    // its messages and the Close button still work.
    const DmThreadDescriptor* desc = nullptr;
    for (const DmThreadDescriptor& t : state.dm_threads)
        if (t.thread_id == state.open_dm_thread_id) desc = &t;
    ImGui::SameLine();
    ImGui::PushStyleColor(ImGuiCol_ChildBg, col(state.theme.player_bg));
    ImGui::BeginChild("##dm_thread_panel", ImVec2(300 * s, 0), ImGuiChildFlags_Border);
    if (desc) {
        ImGui::TextColored(col(state.theme.text), "Thread: %s", desc->name.c_str());
        ImGui::TextColored(col(state.theme.timestamp_text), "Started by %s", desc->creator_name.c_str());
    }
    // The rest of the panel is still drawn in this frame, so that each BeginChild and colour push
    // meets its end; the next frame returns at the top.
    if (ImGui::SmallButton("Close##close_thread")) {
        state.open_dm_thread_id = 0;
        state.dm_thread_messages.clear();
    }
    ui::mark_for_tests("Close##close_thread");
    ImGui::Separator();
    // The negative height leaves 30 pixels at the bottom for the input line.
    ui::begin_child_on_own_colour("##dm_thread_msgs", ImVec2(0, -30));
    if (state.dm_thread_messages.empty()) {
        ImGui::PushStyleColor(ImGuiCol_Text, col(state.theme.timestamp_text));
        ImGui::TextWrapped("No messages yet. Start the conversation!");
        ImGui::PopStyleColor();
    }
    for (const AppState::DmThreadDisplayMessage& m : state.dm_thread_messages) {
        ImGui::TextColored(col(state.theme.timestamp_text), "[%s]", format_dm_timestamp(m.timestamp).c_str());
        ImGui::SameLine();
        ImGui::TextColored(name_colour(m.sender_name), "%s:", m.sender_name.c_str());
        ImGui::SameLine();
        ImGui::TextWrapped("%s", m.content.c_str());
    }
    ImGui::EndChild();
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - 50);
    // Focus is asked for once per opened thread or sent post. Doing it each frame would hold the
    // caret here and keep the user from typing anywhere else.
    if (thread_input_focused != state.open_dm_thread_id || thread_input_refocus) {
        ui::focus_next_item();
        thread_input_focused = state.open_dm_thread_id;
        thread_input_refocus = false;
    }
    ui::refuse_long_paste_into(state, "##dm_thread_input", thread_input, sizeof thread_input);
    bool send = ImGui::InputText("##dm_thread_input", thread_input, sizeof thread_input,
                                 ImGuiInputTextFlags_EnterReturnsTrue);
    ui::mark_for_tests("##dm_thread_input");
    ImGui::SameLine();
    // Button first, so that Enter does not skip drawing it.
    send = ImGui::Button("Send##dm_thread_send") || send;
    ui::mark_for_tests("Send##dm_thread_send");
    if (send && thread_input[0] != 0 && state.open_dm_thread_conversation_id != 0) {
        const uint64_t conv = state.open_dm_thread_conversation_id;
        // Looked up by the thread's own conversation and not by the one open in the main view, so
        // the right key is used even if the two differ.
        auto key = state.dm_conversation_keys.find(conv);
        // The typed text is left in the field, so it can be sent once the key is there.
        if (key == state.dm_conversation_keys.end() || key->second.empty()) {
            state.toasts.push_back(Toast{"Can't send yet: the conversation key is not ready", state.now(), {1.0f, 0.45f, 0.45f}});
        } else {
            const std::string plain(thread_input);
            const crypto::Bytes sealed = crypto::aes256gcm_encrypt(
                key->second, reinterpret_cast<const uint8_t*>(plain.data()), plain.size(),
                crypto::dm_message_aad(conv, state.own_user_id));
            // An empty result means that encryption failed: nothing is sent or shown, and the text
            // stays in the field.
            if (!sealed.empty()) {
                // Before the send: the server's copy may come back within this frame's pump.
                history.note_sent_seal(conv, sealed);
                ui::send_record(net, MessageType::DmThreadMessageSend,
                                DmThreadMessageSend{state.open_dm_thread_id, sealed, 0});
                // The post is shown from this local copy without waiting for the server.
                AppState::DmThreadDisplayMessage local;
                local.thread_id = state.open_dm_thread_id;
                local.sender_id = state.own_user_id;
                local.sender_name = state.own_username;
                local.content = plain;
                local.timestamp = state.now();
                state.dm_thread_messages.push_back(std::move(local));
                thread_input[0] = 0;
                thread_input_refocus = true;
            }
        }
    }
    ImGui::EndChild();
    ImGui::PopStyleColor();
}

}  // namespace quarn::client
