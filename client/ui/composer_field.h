// The multi-line message input of every composer. The host owns the text buffer; the field keeps
// its interaction state. While the input is active the text widget owns the text, so every change
// from outside is recorded here and carried out inside the widget's callback.
#pragma once

#include <imgui.h>

#include <functional>
#include <string>
#include <vector>

#include "client/ui/emoji_field_overlay.h"

namespace quarn::client {
class AppState;
}

namespace quarn::client::ui {

// A message's text is one string of the wire format: at most 65,535 bytes, and the terminator.
inline constexpr size_t kComposerBufferSize = 65535 + 1;

// The notice for a paste that does not fit: its size, the room left and the limit, in bytes.
std::string paste_refused_text(size_t paste_bytes, size_t room_bytes, size_t limit_bytes);
// The bytes of a pasted text the field keeps: line feeds stay, the other controls are dropped.
size_t pasted_bytes(const char* text);

class ComposerField {
public:
    // Receives the text typed after "/" and fills the command names and their descriptions.
    using SlashSource = std::function<void(const std::string&, std::vector<std::string>&, std::vector<std::string>&)>;

    std::string placeholder;
    bool focus_request = false;
    int last_active_frame = -10;
    ImVec2 rect_min{0, 0}, rect_max{0, 0};
    int caret = 0, selection_start = 0, selection_end = 0;
    int pending_caret = -1;
    // A line break in place of the selection, made in this frame's callback (Shift+Enter).
    bool pending_break = false;
    bool pending_wrap = false;
    std::string wrap_before, wrap_after;
    bool pending_text_set = false;
    std::string pending_text;
    size_t kept_text_room = 0;  // the host buffer's room for `pending_text`, in bytes
    std::string pending_insert;
    // Bytes to delete, with the caret left at their start: an emoji sequence taken by Backspace
    // or Delete whole.
    int cut_begin = 0, cut_end = 0;
    // The field's emoji sequences, each drawn as its one picture.
    EmojiFieldOverlay emoji_overlay;
    bool insert_space_first = false, insert_at_end = false;
    // Completion
    bool list_open = false;
    // The completion list's arrows, read before the field (which is kept from seeing them).
    bool list_up = false, list_down = false;
    int selected_row = 0;
    int trigger_pos = 0;
    char trigger_char = 0;
    std::vector<std::string> candidates, descriptions;
    // The whole-set search behind ':' runs over thousands of names; it is redone only when the
    // query or the room left in the list changes, not every frame the list is open.
    std::string emoji_query;
    size_t emoji_limit = 0;
    std::vector<int32_t> emoji_found;
    // Emoji picker
    char emoji_search[64] = {};
    bool emoji_focus_search = false;

    // True in the frame the user submitted with Enter.
    bool render(AppState& state, const char* label, char* buf, size_t size, ImVec2 box, const SlashSource& slash);
    bool active() const;
    // A text from the host (a draft, a sent message emptied, an edit begun) starts a new history.
    void set_text(char* buf, size_t size, const std::string& text);
    void wrap(const std::string& before, const std::string& after);
    void prepend(char* buf, size_t size, const std::string& prefix);
    void insert(char* buf, size_t size, const std::string& text);
    void insert_ref(const std::string& ref);
    static int callback(ImGuiInputTextCallbackData* data);

    void format_menu_items(char* buf, size_t size);
    void autocomplete(AppState& state, const char* label, char* buf, size_t size, bool& submitted,
                      const SlashSource& slash);
    void emoji_button(AppState& state, char* buf, size_t size, float width);

    // The bar above an input that sets its height: dragging up grows `chosen_height` (0 is
    // automatic) between one frame and 0.35 of the window; a double click goes back to automatic.
    static void resize_handle(const char* id, float& chosen_height, ImU32 line_colour);

private:
    // Undo and redo over every change, typed or made by the field (formatting keys, completion):
    // the text widget's own history knows nothing of the changes made from its callback and
    // replays its steps at stale places.
    struct Snapshot {
        std::string text;
        int caret = 0;
    };
    std::vector<Snapshot> undo_steps, redo_steps;
    std::string last_text;
    int last_caret = 0;
    void note_change(const char* buf);
    void step_history(char* buf, size_t size, bool redo);
    void replace_text(char* buf, size_t size, const std::string& text);
    void take_typed_into_pending_text();
    // Backspace after an emoji sequence, or Delete before one, takes the sequence whole.
    void cut_sequence(const char* buf);
    // Refuses, with a notice, a paste the field would drop whole for want of room.
    void refuse_long_paste(AppState& state, const char* buf, size_t size);
    bool active_within(int frames) const;
    void accept(char* buf, size_t size);
};

}  // namespace quarn::client::ui
