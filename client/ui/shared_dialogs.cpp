/*
 * Shows the confirmation that AppState::confirm holds and the error box of ModalDialogs. Both
 * separate asking from drawing: a caller stores a request, and the next render opens the popup.
 * The confirmation lasts as long as the request does, and confirming, cancelling or ImGui closing
 * the popup all clear it. The file's static variables carry the open state and the typed word
 * between frames.
 */
#include "client/ui/shared_dialogs.h"

#include <imgui.h>

#include <cstring>

#include "client/app/test_hooks.h"
#include "client/ui/dialog_keys.h"
#include "client/ui/imgui_compat.h"
#include "client/ui/ui_scale.h"

namespace quarn::client::ui {

namespace {
// The last frame in which the dialog was handled, so that several views may call the renderer and
// only the first call in a frame counts.
int s_drawn_frame = -1;
bool s_was_open = false;
char s_typed[128] = {};
}  // namespace

void render_confirm_dialog(AppState& state, const Theme& theme) {
    const int frame = ImGui::GetFrameCount();
    if (s_drawn_frame == frame) return;
    s_drawn_frame = frame;
    if (!state.confirm) {
        s_was_open = false;
        return;
    }
    // A new request opens the popup once and clears the word typed for the last one.
    if (!s_was_open) {
        ImGui::OpenPopup("Confirm##shared_confirm");
        s_was_open = true;
        s_typed[0] = 0;
    }
    const float s = ui_scale();
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Appearing,
                            ImVec2(0.5f, 0.5f));
    // False here means the popup was closed from elsewhere. The request is dropped with it;
    // otherwise s_was_open would stay set and the dialog would never open again for it.
    if (!ImGui::BeginPopupModal("Confirm##shared_confirm", nullptr,
                                ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar)) {
        state.confirm.reset();
        s_was_open = false;
        return;
    }
    const DialogKeys keys = dialog_keys();
    // Refers into state.confirm, so it must not be used after the resets below.
    const AppState::ConfirmRequest& req = *state.confirm;
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 380 * s);
    ImGui::TextUnformatted(req.title.c_str());
    ImGui::Spacing();
    if (!req.message.empty()) {
        const Color4& m = theme.muted_text;
        ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(m.r + 0.25f, m.g + 0.25f, m.b + 0.25f, 1.0f));
        ImGui::TextUnformatted(req.message.c_str());
        ImGui::PopStyleColor();
    }
    ImGui::PopTextWrapPos();
    bool allowed = true;
    if (!req.typed_word.empty()) {
        ImGui::Spacing();
        ImGui::Text("Type %s to confirm:", req.typed_word.c_str());
        if (ImGui::IsWindowAppearing()) ui::focus_next_item();
        ImGui::SetNextItemWidth(380 * s);
        ImGui::InputText("##confirm_type", s_typed, sizeof s_typed);
        ui::mark_for_tests("##confirm_type");
        // The word must match exactly, case included. Requests without a word are allowed from the
        // start.
        allowed = req.typed_word == s_typed;
    }
    ImGui::Spacing();
    const bool cancel = ImGui::Button("Cancel", ImVec2(110 * s, 0)) || keys.cancel;
    ImGui::SameLine();
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(theme.danger_button.r, theme.danger_button.g, theme.danger_button.b, theme.danger_button.a));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(theme.danger_button_hovered.r, theme.danger_button_hovered.g,
                                                         theme.danger_button_hovered.b, theme.danger_button_hovered.a));
    if (!allowed) ImGui::BeginDisabled();
    const bool confirm = ImGui::Button((req.confirm_label + "##confirm_go").c_str(), ImVec2(160 * s, 0)) || keys.accept;
    // With a word to type, the text field gets the focus instead.
    if (req.typed_word.empty()) ImGui::SetItemDefaultFocus();
    mark_for_tests("##confirm_go");
    if (!allowed) ImGui::EndDisabled();
    ImGui::PopStyleColor(2);
    // The disabled state stops the button but not the accept key, so the permission is tested
    // again.
    if (confirm && allowed) {
        // The callback is moved out first because the reset destroys the request that owns it.
        std::function<void()> run = std::move(state.confirm->on_confirm);
        state.confirm.reset();
        if (run) run();
        state.confirm.reset();
        s_was_open = false;
        ImGui::CloseCurrentPopup();
    } else if (cancel) {
        state.confirm.reset();
        s_was_open = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

void ModalDialogs::render(AppState&, NetworkClient&) {
    // ImGui ties a popup to the ID stack it is opened in. Opening it here, next to
    // BeginPopupModal, lets open_error be called from any window.
    if (error_requested) {
        ImGui::OpenPopup("Error");
        error_requested = false;
    }
    if (ImGui::BeginPopupModal("Error", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::Text("%s", error_text.c_str());
        if (ImGui::Button("OK", ImVec2(120 * ui_scale(), 0))) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
}

// Takes effect at the next render. A second error before then replaces the first.
void ModalDialogs::open_error(const std::string& text) {
    error_text = text;
    error_requested = true;
}

void ModalDialogs::open_create_channel() {
    create_channel_requested = true;
    create_channel_name[0] = 0;
    create_channel_kind = 0;
}

}  // namespace quarn::client::ui
