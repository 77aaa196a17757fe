// The key-lock dialog: unlock a key file with its older password, make new keys, or decide later.
#include <imgui.h>
#include <imgui_internal.h>
#include <openssl/crypto.h>

#include <string>

#include "client/app/test_hooks.h"
#include "client/e2e/security_windows.h"
#include "client/ui/imgui_compat.h"
#include "client/ui/ui_scale.h"
#include "core/crypto.h"

namespace quarn::client::ui {

namespace {

constexpr const char* kPopup = "Unlock your keys##key_lock";

char s_old_pw[128] = {};
// The password field's ImGui ID from its last drawing, which wipe_password needs to find the edit
// state. Zero until the field has been drawn once.
ImGuiID s_field_id = 0;

void wipe_vector(ImVector<char>& v) {
    // Clears the whole capacity and not just the size, because characters of a longer earlier text
    // can remain past the current end.
    if (v.Data) OPENSSL_cleanse(v.Data, static_cast<size_t>(v.Capacity));
}

// The field's text lives on in the widget's own edit state (wide and UTF-8 copies, the text at
// activation and the undo buffer) after our buffer is cleared, so both go.
void wipe_password() {
    // OPENSSL_cleanse is used because a plain memset before the memory goes unused may be
    // optimised away.
    OPENSSL_cleanse(s_old_pw, sizeof s_old_pw);
    if (s_field_id == 0) return;
    ImGuiInputTextState* st = ImGui::GetInputTextState(s_field_id);
    // ImGui has one shared edit state, and this is null when it belongs to another field.
    if (!st) return;
    // An active field goes on editing from this state, so it is deactivated before the copies are
    // erased.
    if (ImGui::GetActiveID() == s_field_id) ImGui::ClearActiveID();
    if (st->TextW.Data) OPENSSL_cleanse(st->TextW.Data, static_cast<size_t>(st->TextW.Capacity) * sizeof(ImWchar));
    wipe_vector(st->TextA);
    wipe_vector(st->InitialTextA);
    OPENSSL_cleanse(&st->Stb.undostate, sizeof st->Stb.undostate);
    // The lengths must match the erased text, and the clamp then pulls the cursor and selection
    // back inside it.
    st->CurLenW = st->CurLenA = 0;
    st->CursorClamp();
}

}  // namespace

void render_key_lock_dialog(AppState& state) {
    // The dialog gives way while a confirmation is pending and returns afterwards if a key is
    // still locked and the user has not chosen Later.
    const bool wanted = (state.dm_key_locked || state.signing_key_locked) && !state.key_lock_dismissed && !state.confirm;
    if (wanted && !ImGui::IsPopupOpen(kPopup)) ImGui::OpenPopup(kPopup);

    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Appearing,
                            ImVec2(0.5f, 0.5f));
    if (!ImGui::BeginPopupModal(kPopup, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    // The popup can still be open when the keys have been unlocked elsewhere or a confirmation has
    // come up. The typed password is wiped here too, and EndPopup is still due because
    // BeginPopupModal returned true.
    if (!wanted) {
        wipe_password();
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }

    const float s = ui_scale();
    const bool appearing = ImGui::IsWindowAppearing();
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 440 * s);
    const char* what = state.dm_key_locked && state.signing_key_locked ? "DM and signing keys"
                       : state.dm_key_locked                           ? "DM key"
                                                                       : "signing key";
    ImGui::Text("Your %s on this device is locked with a different password.", what);
    mark_for_tests((std::string("key_lock_sentence:") + what).c_str());
    ImGui::Spacing();
    ImGui::TextDisabled(
        "This happens when the password was changed on another device, or when this name had an older account on this "
        "server.");
    if (state.dm_key_locked) {
        ImGui::TextDisabled("Until it is unlocked, direct messages can't be encrypted or read.");
        mark_for_tests("key_lock_dm_note");
    }
    ImGui::Spacing();
    ImGui::TextUnformatted("Enter the password the key was made with:");

    // Focus is set only in the first frame. Doing it in each frame would keep pulling it back from
    // the buttons.
    if (appearing) ui::focus_next_item();
    ImGui::SetNextItemWidth(300 * s);
    const bool entered = ImGui::InputTextWithHint("##old_pw", "Old password", s_old_pw, sizeof s_old_pw,
                                                  ImGuiInputTextFlags_Password | ImGuiInputTextFlags_EnterReturnsTrue);
    // GetItemID names the last item submitted, so it has to follow the input field directly.
    s_field_id = ImGui::GetItemID();
    mark_for_tests("key_lock_field");
    ImGui::SameLine();
    // Taken once so that BeginDisabled and EndDisabled stay paired. It also stops Enter on an
    // empty field, which the disabled button alone would not.
    const bool empty = s_old_pw[0] == 0;
    if (empty) ImGui::BeginDisabled();
    const bool unlock = ImGui::Button("Unlock");
    mark_for_tests("key_lock_unlock");
    if (empty) ImGui::EndDisabled();
    if ((unlock || entered) && !empty) {
        // Only the SHA-256 hex digest of the password goes into the state, and the typed text is
        // wiped at once. The dialog does not close here: it stays until the lock flags clear, and
        // key_lock_error reports a failed try. The old error is removed so that it does not seem
        // to belong to the new attempt.
        state.key_lock_password = crypto::sha256_hex(s_old_pw);
        wipe_password();
        state.key_lock_error.clear();
    }

    if (!state.key_lock_error.empty()) {
        const Color4& e = state.theme.error;
        ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(e.r, e.g, e.b, e.a));
        ImGui::TextUnformatted(state.key_lock_error.c_str());
        ImGui::PopStyleColor();
        mark_for_tests("key_lock_error");
    }
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();

    if (ImGui::Button("Make new keys...")) {
        wipe_password();
        ImGui::CloseCurrentPopup();
        // Nothing is replaced yet, as only the confirmed callback raises the request. It holds the
        // state by reference, so the state must outlive the question.
        state.ask_confirm("Make new keys on this device?",
                          "The locked file is kept next to the client (renamed), not deleted. Direct messages stored on "
                          "this device with the old key can't be read, and your friends will see that your key changed.",
                          "Make new keys", [&state] { state.key_lock_replace_requested = true; }, "");
    }
    mark_for_tests("key_lock_new_keys");
    ImGui::SameLine();
    if (ImGui::Button("Later")) {
        // Without this flag the next frame would open the popup again, since the key is still
        // locked.
        state.key_lock_dismissed = true;
        wipe_password();
        ImGui::CloseCurrentPopup();
    }
    mark_for_tests("key_lock_later");
    ImGui::PopTextWrapPos();
    ImGui::EndPopup();
}

}  // namespace quarn::client::ui
