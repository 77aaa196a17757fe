/*
 * Stops a keyboard paste that would not fit a text field and tells the user why in a toast.
 * refuse_long_paste_into measures the active field's selection and passes it to refuse_long_paste,
 * which compares the clipboard with the room left. Call it before the field is drawn in the same
 * frame, as it works by taking the key away.
 */
#include "client/ui/paste_limit.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstring>

#include "client/ui/composer_field.h"

namespace quarn::client::ui {

bool refuse_long_paste(AppState& state, const char* buf, size_t size, size_t selected) {
    const ImGuiIO& io = ImGui::GetIO();
    const bool ctrl_v = io.KeyMods == ImGuiMod_Ctrl && ImGui::IsKeyPressed(ImGuiKey_V, true);
    const bool shift_insert = io.KeyMods == ImGuiMod_Shift && ImGui::IsKeyPressed(ImGuiKey_Insert, true);
    if ((!ctrl_v && !shift_insert) || size == 0) return false;
    const char* clip = ImGui::GetClipboardText();
    if (!clip || !*clip) return false;
    const size_t paste = pasted_bytes(clip);
    const size_t len = std::strlen(buf);
    // One byte is kept for the terminator, and the selected bytes count as free: size 100, length
    // 90 and 30 selected leave 99 - 60 = 39. The min keeps the subtraction from wrapping.
    const size_t room = size - 1 - (len - std::min(len, selected));
    if (paste <= room) return false;
    // Dear ImGui would drop it whole, without a word, after deleting the selection.
    const ImGuiID owner = ImGui::GetID("##refused_paste");
    ImGui::SetKeyOwner(ctrl_v ? ImGuiKey_V : ImGuiKey_Insert, owner, ImGuiInputFlags_LockThisFrame);
    state.toast_error(paste_refused_text(paste, room, size - 1));
    return true;
}

void refuse_long_paste_into(AppState& state, const char* label, const char* buf, size_t size) {
    const ImGuiID id = ImGui::GetID(label);
    if (ImGui::GetActiveID() != id) return;
    size_t selected = 0;
    if (const ImGuiInputTextState* st = ImGui::GetInputTextState(id); st && st->HasSelection()) {
        // A selection made backwards has its start after its end.
        const int a = std::min(st->GetSelectionStart(), st->GetSelectionEnd());
        const int b = std::max(st->GetSelectionStart(), st->GetSelectionEnd());
        // The selection counts wide characters, while the buffer's limit is in UTF-8 bytes.
        if (a >= 0 && b <= st->TextW.Size)
            selected = static_cast<size_t>(ImTextCountUtf8BytesFromStr(st->TextW.Data + a, st->TextW.Data + b));
    }
    refuse_long_paste(state, buf, size, selected);
}

}  // namespace quarn::client::ui
