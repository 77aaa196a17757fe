// "Saved Messages": private notes kept only in the account's DM history file.
#include <SDL.h>
#include <imgui.h>

#include "client/app/test_hooks.h"
#include "client/chat/message_view_util.h"
#include "client/dm/dm_panel.h"
#include "client/ui/pane_fill.h"

namespace quarn::client {

void DmPanel::render_saved_messages(AppState& state, DmHistory& history) {
    // The flag decides and not an empty list, or an account without notes would read its history
    // again each frame. After this one load of up to 200 notes, saving and deleting below change
    // both the history and the list in memory.
    if (!state.saved_notes_loaded) {
        const std::vector<AppState::SavedNote> notes = history.load_notes(200);
        state.saved_notes.assign(notes.begin(), notes.end());
        state.saved_notes_loaded = true;
    }
    const Theme& th = state.theme;
    ImGui::TextColored(col(th.text), "Saved Messages");
    ImGui::TextColored(col(th.timestamp_text, 0.7f), "Private notes stored locally on this device");
    ImGui::Separator();
    const ImGuiStyle& style = ImGui::GetStyle();
    // Leaves 35 pixels and one item spacing below the list for the input line.
    ui::begin_child_on_own_colour(
        "##notes_scroll", ImVec2(ImGui::GetContentRegionAvail().x, ImGui::GetContentRegionAvail().y - 35 - style.ItemSpacing.y));
    if (state.saved_notes.empty()) {
        ImGui::TextColored(col(th.timestamp_text), "No notes yet. Type below to save one!");
        ui::mark_for_tests("No notes yet. Type below to save one!");
    }
    int index = 0;
    for (const AppState::SavedNote& n : state.saved_notes) {
        // Each row uses the popup name "note_ctx", so the index keeps their menus apart. It is
        // already one ahead when the test mark is made, hence the `index - 1` there.
        ImGui::PushID(index++);
        ImGui::TextColored(col(th.timestamp_text), "[%s]", format_dm_timestamp(n.timestamp).c_str());
        ImGui::SameLine();
        ImGui::PushTextWrapPos(0);
        ImGui::TextUnformatted(n.content.c_str(), n.content.c_str() + n.content.size());
        ImGui::PopTextWrapPos();
        ui::mark_for_tests(("##note_" + std::to_string(index - 1)).c_str());
        // The item before is plain text, which has no id in ImGui, so the popup must be given a
        // name.
        if (ImGui::BeginPopupContextItem("note_ctx")) {
            if (ImGui::MenuItem("Copy Text")) SDL_SetClipboardText(n.content.c_str());
            if (ImGui::MenuItem("Delete Note...")) {
                // The deletion waits for the user's answer. It therefore copies the note's id and
                // not the reference `n`, and erasing right here would upset the loop that is
                // walking the list.
                AppState* s = &state;
                DmHistory* h = &history;
                const uint64_t id = n.id;
                state.ask_confirm("Delete this note?", "Saved notes are kept only on this device.", "Delete note",
                                  [s, h, id] {
                                      h->delete_note(id);
                                      std::erase_if(s->saved_notes,
                                                    [id](const AppState::SavedNote& x) { return x.id == id; });
                                  });
            }
            ImGui::EndPopup();
        }
        ImGui::PopID();
    }
    ImGui::EndChild();
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - 50 - style.ItemSpacing.x);
    bool save = ImGui::InputText("##notes_input", note_input, sizeof note_input, ImGuiInputTextFlags_EnterReturnsTrue);
    ui::mark_for_tests("##notes_input");
    ImGui::SameLine();
    // The button stands first in the `||`, so it is drawn even in the frame where Enter has set
    // `save`; the other way round it would be skipped.
    save = ImGui::Button("Save", ImVec2(50, 0)) || save;
    ui::mark_for_tests("Save##notes");
    if (save && note_input[0] != 0) {
        const int64_t now = state.now();
        // Stored first because the list entry needs the id that store_note returns: "Delete
        // Note..." finds the note by it.
        const uint64_t id = history.store_note(note_input, now);
        state.saved_notes.push_back(AppState::SavedNote{id, note_input, now});
        note_input[0] = 0;
    }
}

}  // namespace quarn::client
