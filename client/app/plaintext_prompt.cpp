/*
 * Draws a centred modal on each frame in which a question is open and unanswered, and writes the
 * choice into the shared `AppState::PlaintextPrompt`: 0 is no answer yet, 1 is consent, 2 is
 * cancel. It neither connects nor clears `open`; it only records the answer.
 */
#include "client/app/plaintext_prompt.h"

#include <imgui.h>

#include "client/app/app.h"
#include "client/app/test_hooks.h"

namespace quarn::client {

void render_plaintext_prompt(AppState& state) {
    AppState::PlaintextPrompt& p = state.plaintext_prompt;
    if (!p.open || p.answer != 0) return;
    const char* title = "Connect without encryption?";
    // Requested only while not yet open. If the popup gets closed with the answer still 0, the
    // next frame opens it again.
    if (!ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
    const float s = ui_scale();
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(460 * s, 0));
    if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove)) return;
    ui::mark_for_tests("plaintext prompt");
    ImGui::TextColored(ImVec4(1.0f, 0.6f, 0.3f, 1.0f), "%s:%u did not accept an encrypted connection.", p.host.c_str(),
                       static_cast<unsigned>(p.port));
    ImGui::Spacing();
    ImGui::TextWrapped(
        "Without encryption, anyone on the network between you and the server can read your login and everything "
        "you send, and can replay the login. Nothing has been sent yet.");
    ImGui::Spacing();
    ImGui::TextWrapped("Your answer is remembered for this server. A server that was ever reached over TLS is never "
                       "connected to without it.");
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
    if (ImGui::Button("Connect without encryption")) p.answer = 1;
    ui::mark_for_tests("Connect without encryption");
    ImGui::SameLine();
    if (ImGui::Button("Cancel##plaintext")) p.answer = 2;
    ui::mark_for_tests("Cancel##plaintext");
    // The popup must close in this same frame: with an answer set, later calls return at the top
    // and never reach it.
    if (p.answer != 0) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

}  // namespace quarn::client
