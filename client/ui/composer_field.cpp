/*
 * Runs a multi-line message box on ImGui's text widget, with undo, formatting, completion, an
 * emoji picker and a drag handle. While the widget has the focus it edits its own copy of the
 * text, so a change made here is mostly left in a pending field and carried out by the callback,
 * which the widget calls inside render. The callback in turn reports the caret and selection that
 * later steps rely on. Each frame, render notes changes for the history, claims keys before the
 * widget can see them, runs the widget, and then offers completions on the resulting text.
 */
#include "client/ui/composer_field.h"

#include <SDL.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "client/app/test_hooks.h"
#include "client/chat/chat_effect.h"
#include "client/state/app_state.h"
#include "client/ui/text_fit.h"
#include "client/state/channel_codes.h"
#include "client/ui/emoji_glyphs.h"
#include "client/ui/emoji_picker.h"
#include "client/ui/glyph_coverage.h"
#include "client/ui/imgui_compat.h"
#include "client/ui/paste_limit.h"
#include "client/ui/ui_scale.h"

namespace quarn::client::ui {

namespace {

// The cast matters: bytes of UTF-8 text can be negative as plain char, and std::isspace is
// undefined for those.
bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// An empty prefix matches everything, so completion offers names as soon as "@" or "#" is typed.
// The comparison is case-sensitive.
bool starts_with(const std::string& s, const std::string& prefix) {
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// Works on each byte by itself, so a letter made of several UTF-8 bytes is not folded as one
// letter.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

// Builds the message only; the sizes are given by the caller and not checked against each other
// here.
std::string paste_refused_text(size_t paste_bytes, size_t room_bytes, size_t limit_bytes) {
    const auto grouped = [](size_t v) {
        std::string d = std::to_string(v);
        // Commas go in from the right, so the positions further left stay valid: 1234567 becomes
        // 1234,567 at i = 4, then 1,234,567 at i = 1. Stopping at i > 0 keeps 123 from getting a
        // leading comma.
        for (int i = static_cast<int>(d.size()) - 3; i > 0; i -= 3) d.insert(static_cast<size_t>(i), ",");
        return d;
    };
    return "Paste refused: " + grouped(paste_bytes) + " bytes do not fit. A message holds at most " +
           grouped(limit_bytes) + " bytes (" + grouped(room_bytes) + " left).";
}

// Counts bytes, not characters, leaving out control bytes below 0x20 except the line feed. An "a",
// a tab, a "b", a carriage return and a line feed count as 3. The text must end in a zero byte.
size_t pasted_bytes(const char* text) {
    size_t n = 0;
    for (const char* p = text; *p; ++p)
        if (static_cast<unsigned char>(*p) >= 0x20 || *p == '\n') ++n;
    return n;
}

// The selection's length goes along because a paste replaces what is selected. It is taken as an
// absolute value since a selection made backwards has its end before its start.
void ComposerField::refuse_long_paste(AppState& state, const char* buf, size_t size) {
    ui::refuse_long_paste(state, buf, size, static_cast<size_t>(std::abs(selection_end - selection_start)));
}

// Makes Backspace and Delete remove an emoji built from several code points as a whole. It only
// notes the byte range; the callback deletes it. It must run before the widget in the same frame,
// and it works from the caret the callback reported last.
void ComposerField::cut_sequence(const char* buf) {
    const ImGuiIO& io = ImGui::GetIO();
    // With a selection or a modifier held, the key means something other than one character, and
    // the widget's own handling applies.
    if (io.KeyMods != ImGuiMod_None || selection_start != selection_end) return;
    const bool back = ImGui::IsKeyPressed(ImGuiKey_Backspace, true);
    const bool del = !back && ImGui::IsKeyPressed(ImGuiKey_Delete, true);
    if (!back && !del) return;
    const std::string_view text(buf);
    int begin = 0, end = 0;
    if (back ? !emoji_overlay.sequence_ending_at(text, caret, begin, end)
             : !emoji_overlay.sequence_starting_at(text, caret, begin, end))
        return;
    // The field would take one code point of it, leaving a part behind.
    const ImGuiKey key = back ? ImGuiKey_Backspace : ImGuiKey_Delete;
    // Locking the key for this frame hides it from the widget, which would otherwise delete a code
    // point too, and the noted range would then no longer fit the text.
    ImGui::SetKeyOwner(key, ImGui::GetID("##cut_sequence"), ImGuiInputFlags_LockThisFrame);
    cut_begin = begin;
    cut_end = end;
}

// The callback stamps last_active_frame on each frame it runs, so this tells how recently the
// widget had the focus, not whether it has it at this instant.
bool ComposerField::active_within(int frames) const { return last_active_frame >= ImGui::GetFrameCount() - frames; }

// One frame of slack is needed because render asks this before the widget has run, when the newest
// stamp is still that of the frame before.
bool ComposerField::active() const { return active_within(1); }

// Returns true on the frame the text is to be sent, which is when Enter was pressed and the
// completion list did not take it. The buffer must be zero-terminated and hold size bytes; it is
// edited in place.
bool ComposerField::render(AppState& state, const char* label, char* buf, size_t size, ImVec2 box,
                           const SlashSource& slash) {
    // Taking the focus closes every pop-up over the field (a dialog that has just opened too), so
    // a request waits until none is left; one already on its way since the last frame is held back.
    const ImGuiContext& g = *GImGui;
    // Compares the pop-ups that are open with those being drawn around this call, so a field
    // inside a dialog is not covered by its own dialog. With that dialog alone both sizes are 1;
    // another pop-up opened over it makes it 2 against 1.
    const bool covered = g.OpenPopupStack.Size > g.BeginPopupStack.Size;
    const ImGuiID id = ImGui::GetID(label);
    if (covered && g.NavActivateId == id && g.ActiveId != id) {
        GImGui->NavActivateId = 0;
        focus_request = true;
    }
    if (focus_request && !covered) {
        // A field that has the caret keeps it: focused anew, it would start over from its buffer.
        if (g.ActiveId != id) ui::focus_next_item();
        // Cleared also when the field already had the caret, or the request would linger and pull
        // the focus back later.
        focus_request = false;
    }

    // The widget's own undo is off because the history here also has to cover changes it never
    // sees, such as completions and inserted emoji. CallbackAlways makes the callback run on every
    // active frame, which the pending changes and the caret both depend on.
    const ImGuiInputTextFlags flags = ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CtrlEnterForNewLine |
                                      ImGuiInputTextFlags_CallbackAlways | ImGuiInputTextFlags_NoUndoRedo;
    // Must come before the undo keys are read: a change made to the buffer since the last frame
    // becomes a step first, so that an undo now starts from the text as it stands.
    note_change(buf);
    if (active()) {
        const ImGuiIO& keys = ImGui::GetIO();
        // Ctrl together with Alt is left alone, since AltGr arrives that way on some keyboards and
        // types characters.
        const bool ctrl = keys.KeyCtrl && !keys.KeyAlt;
        if (ctrl && !keys.KeyShift && ImGui::IsKeyPressed(ImGuiKey_Z, true)) {
            step_history(buf, size, false);
        } else if (ctrl && ((!keys.KeyShift && ImGui::IsKeyPressed(ImGuiKey_Y, true)) ||
                            (keys.KeyShift && ImGui::IsKeyPressed(ImGuiKey_Z, true)))) {
            step_history(buf, size, true);
        }
    }
    // Escape in this widget puts back the text it had when it took the focus; a composer keeps
    // what was typed since.
    std::string kept;
    // Read before the widget runs, because the widget gives up the focus on Escape and puts its
    // old text into the buffer. The copy in kept is compared with the buffer afterwards.
    const bool escape = active() && ImGui::IsKeyPressed(ImGuiKey_Escape, false);
    if (escape) kept = buf;
    // While the completion list is shown, Up and Down move its selection, not the caret (the
    // list reads the text before the caret's line and would lose its word).
    const bool hide_arrows = list_open && active();
    list_up = list_down = false;
    if (hide_arrows) {
        // The presses are read before the keys are locked; once locked, a plain IsKeyPressed no
        // longer reports them. autocomplete uses the two flags later in the frame.
        list_up = ImGui::IsKeyPressed(ImGuiKey_UpArrow);
        list_down = ImGui::IsKeyPressed(ImGuiKey_DownArrow);
        const ImGuiID owner = ImGui::GetID("##completion_keys");
        ImGui::SetKeyOwner(ImGuiKey_UpArrow, owner, ImGuiInputFlags_LockThisFrame);
        ImGui::SetKeyOwner(ImGuiKey_DownArrow, owner, ImGuiInputFlags_LockThisFrame);
        // Tab accepts the completion: owned from the next frame on, it no longer moves the
        // keyboard focus out of the field, which then keeps its keys.
        ImGui::SetKeyOwner(ImGuiKey_Tab, owner);
    }
    if (active()) {
        // Both calls have to come before the widget, which would otherwise have handled the paste
        // or the key already.
        refuse_long_paste(state, buf, size);
        cut_sequence(buf);
    }
    // Enter sends and Shift+Enter breaks the line before the text widget sees the key, which would
    // make it let go of the caret: what is typed next would land nowhere until it had it again.
    // Ctrl+Enter stays the widget's own new line.
    const ImGuiIO& io = ImGui::GetIO();
    bool entered = false;
    if (g.ActiveId == id && !io.KeyCtrl &&
        (ImGui::IsKeyPressed(ImGuiKey_Enter, true) || ImGui::IsKeyPressed(ImGuiKey_KeypadEnter, true))) {
        const ImGuiID owner = ImGui::GetID("##enter_keys");
        ImGui::SetKeyOwner(ImGuiKey_Enter, owner, ImGuiInputFlags_LockThisFrame);
        ImGui::SetKeyOwner(ImGuiKey_KeypadEnter, owner, ImGuiInputFlags_LockThisFrame);
        // Only noted here: the callback puts the line feed in during the widget call below, where
        // the text and caret can be changed together.
        if (io.KeyShift) pending_break = true;
        else entered = true;
    }
    // Has to stand directly before the widget, which empties the queue of typed characters when it
    // runs.
    if (g.ActiveId == id && pending_text_set) take_typed_into_pending_text();
    // The widget call stands on the left of the "or" so that it runs even when entered is already
    // true; the other way round, the field would vanish for a frame on each Enter.
    bool submitted = ImGui::InputTextMultiline(label, buf, size, box, flags, &ComposerField::callback, this) || entered;
    // The glyphs the field's text needs: each character's, and each emoji sequence's picture,
    // drawn over its parts.
    note_glyphs(buf);
    if (EmojiGlyphs* g = emoji_glyphs()) g->note_characters(buf);
    emoji_overlay.apply(id, buf);
    mark_for_tests(label);
    if (escape && kept != buf) {
        // The widget has let go of the focus by now, so the typed text is put back, the caret is
        // set to where it was, and the focus is asked for again on the next frame.
        const int at = caret;
        replace_text(buf, size, kept);
        pending_caret = at;
        focus_request = true;
    }
    // Kept beyond this block: the completion list is placed by this rectangle.
    rect_min = ImGui::GetItemRectMin();
    rect_max = ImGui::GetItemRectMax();
    if (buf[0] == 0 && !placeholder.empty() && !ImGui::IsItemActive()) {
        const ImVec2 pad = ImGui::GetStyle().FramePadding;
        ImVec4 c = ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled);
        c.w = 1.0f;
        // Kept inside the field, ending in "..." where it must be cut: in a narrow pane the
        // buttons beside it stand where it would run on.
        // A field too narrow even for "..." shows none of it.
        const float room = rect_max.x - rect_min.x - 2 * pad.x;
        std::string shown = ellipsized(placeholder, room);
        if (ImGui::CalcTextSize(shown.c_str()).x > room) shown.clear();
        ImDrawList* dl = ImGui::GetWindowDrawList();
        dl->PushClipRect(rect_min, ImVec2(rect_max.x - pad.x, rect_max.y), true);
        dl->AddText(ImVec2(rect_min.x + pad.x, rect_min.y + pad.y), ImGui::GetColorU32(c), shown.c_str());
        dl->PopClipRect();
    }
    // wrap only leaves a request, and the widget has already run, so the markers appear with the
    // next frame's callback.
    if (active() && io.KeyCtrl && !io.KeyShift) {
        if (ImGui::IsKeyPressed(ImGuiKey_B, true)) {
            wrap("**", "**");
        } else if (ImGui::IsKeyPressed(ImGuiKey_I, true)) {
            wrap("*", "*");
        } else if (ImGui::IsKeyPressed(ImGuiKey_U, true)) {
            wrap("__", "__");
        }
    }
    // Runs after the widget so that it completes the text as of this frame. It may take back
    // submitted when Enter was meant for the list.
    autocomplete(state, label, buf, size, submitted, slash);
    // The second look of the frame records what the widget and a completion changed. Both together
    // make one step.
    note_change(buf);
    return submitted;
}

// Compares the buffer with the text seen last and, if they differ, saves the older text as an undo
// step. The caret saved with it is the one from before the change, which is why last_caret follows
// the caret while the text stays the same.
void ComposerField::note_change(const char* buf) {
    if (last_text == buf) {
        last_caret = caret;
        return;
    }
    // The history holds at most 200 steps and, as long as more than one is left, at most 4 MiB of
    // text (4 shifted left by 20 bits is 4,194,304 bytes).
    constexpr size_t kSteps = 200;
    constexpr size_t kBytes = 4u << 20;
    undo_steps.push_back({std::move(last_text), last_caret});
    // A fresh edit makes the undone texts unreachable, as they no longer follow from the current
    // one.
    redo_steps.clear();
    size_t bytes = 0;
    for (const Snapshot& s : undo_steps) bytes += s.text.size();
    // The oldest steps go first when the history grows past its bounds.
    size_t drop = 0;
    // Counts first and erases once afterwards, so the vector shifts its elements a single time.
    // With 201 small steps one is dropped; a single step larger than the byte bound is still kept.
    while (undo_steps.size() - drop > kSteps || (bytes > kBytes && undo_steps.size() - drop > 1))
        bytes -= undo_steps[drop++].text.size();
    undo_steps.erase(undo_steps.begin(), undo_steps.begin() + static_cast<std::ptrdiff_t>(drop));
    last_text = buf;
    last_caret = caret;
}

// Undo and redo are the same move between two stacks in opposite directions: the current text goes
// onto one and the top of the other replaces it. With nothing to take, the text stays untouched.
void ComposerField::step_history(char* buf, size_t size, bool redo) {
    std::vector<Snapshot>& from = redo ? redo_steps : undo_steps;
    std::vector<Snapshot>& to = redo ? undo_steps : redo_steps;
    if (from.empty()) return;
    Snapshot step = std::move(from.back());
    from.pop_back();
    to.push_back({buf, caret});
    replace_text(buf, size, step.text);
    // Set after replace_text, for the callback to place the caret once it has swapped in the
    // step's text.
    pending_caret = step.caret;
    // Bringing last_text up to date stops note_change from seeing the undo as a new edit, which
    // would add a step and wipe the redo stack.
    last_text = buf;
    last_caret = step.caret;
}

// Loads a text as a new beginning: undo cannot lead back to what stood there before. last_text is
// read back from the buffer, as a text too long for it will have been shortened.
void ComposerField::set_text(char* buf, size_t size, const std::string& text) {
    replace_text(buf, size, text);
    undo_steps.clear();
    redo_steps.clear();
    last_text = buf;
}

// The widget takes this frame's characters before its callback, which would then replace the text
// they went into: they go into the new text instead, where the caret will stand, as the widget
// itself would take them (controls other than a line feed, and the private use area, dropped).
void ComposerField::take_typed_into_pending_text() {
    ImGuiIO& io = ImGui::GetIO();
    // With Ctrl held, queued characters belong to shortcuts and are left in place; Ctrl with Alt
    // is let through for AltGr.
    if (io.InputQueueCharacters.empty() || (io.KeyCtrl && !io.KeyAlt)) return;
    std::string typed;
    for (const ImWchar w : io.InputQueueCharacters) {
        const unsigned c = w;
        if ((c < 0x20 && c != '\n') || c == 0x7F || (c >= 0xE000 && c <= 0xF8FF) || c > IM_UNICODE_CODEPOINT_MAX) continue;
        char utf8[5] = {};
        ImTextCharToUtf8(utf8, c);
        typed += utf8;
    }
    // Emptied so that the widget does not insert the same characters a second time.
    io.InputQueueCharacters.resize(0);
    // A caret that is negative or beyond the pending text stands for its end.
    const size_t at = pending_caret >= 0 && static_cast<size_t>(pending_caret) <= pending_text.size() ? static_cast<size_t>(pending_caret)
                                                                                                         : pending_text.size();
    pending_text.insert(at, typed);
    pending_caret = static_cast<int>(at + typed.size());
    // Past the buffer's room the widget would have dropped them; a character is kept whole or not at all.
    if (pending_text.size() > kept_text_room) {
        // Steps back while the first byte to be dropped is a UTF-8 continuation byte (binary
        // 10xxxxxx). With room for 10 bytes and a three-byte character at 9 to 11, cut goes from
        // 10 to 9, and the whole character is dropped.
        size_t cut = kept_text_room;
        while (cut > 0 && (static_cast<unsigned char>(pending_text[cut]) & 0xC0) == 0x80) --cut;
        pending_text.resize(cut);
        pending_caret = std::min(pending_caret, static_cast<int>(cut));
    }
}

// Writes the text twice: into the buffer, for an idle widget and for code that reads it at once,
// and into pending_text, for the callback to give an active widget. Text beyond size - 1 bytes is
// cut off to leave room for the ending zero. Callers that want a certain caret set pending_caret
// afterwards.
void ComposerField::replace_text(char* buf, size_t size, const std::string& text) {
    if (size == 0) return;
    const size_t n = std::min(text.size(), size - 1);
    std::memset(buf, 0, size);
    std::memcpy(buf, text.data(), n);
    pending_text.assign(text, 0, n);
    pending_text_set = true;
    // Remembered because take_typed_into_pending_text has no access to the buffer's size when it
    // adds to the pending text.
    kept_text_room = size - 1;
}

// Puts markers around the selection, or around the caret if nothing is selected. It waits for the
// callback, where the widget's current selection can be read. A second call before then replaces
// the first. The focus is requested since the callback runs only in an active field, and a menu
// may have taken it.
void ComposerField::wrap(const std::string& before, const std::string& after) {
    pending_wrap = true;
    wrap_before = before;
    wrap_after = after;
    focus_request = true;
}

// Does nothing if the result would not fit, instead of cutting the end off the user's text. The
// caret goes to the end, behind the old text.
void ComposerField::prepend(char* buf, size_t size, const std::string& prefix) {
    const std::string text(buf);
    if (text.size() + prefix.size() >= size - 1) return;
    replace_text(buf, size, prefix + text);
    pending_caret = static_cast<int>(prefix.size() + text.size());
    focus_request = true;
}

// Takes one of two ways. An active widget would overwrite a change to the buffer with its own
// copy, so the text is queued for the callback; in an idle field it is written into the buffer
// directly, at the caret's last known place.
void ComposerField::insert(char* buf, size_t size, const std::string& text) {
    if (!active()) {
        const size_t len = std::strlen(buf);
        if (len + text.size() < size - 1) {
            // Clamped because the text may have become shorter since the callback last reported
            // the caret.
            const size_t at = static_cast<size_t>(std::clamp(caret, 0, static_cast<int>(len)));
            std::string s(buf, len);
            s.insert(at, text);
            std::memcpy(buf, s.c_str(), s.size() + 1);
            pending_caret = static_cast<int>(at + text.size());
        }
        focus_request = true;
        return;
    }
    pending_insert += text;
    // Plain text goes in at the caret just as it is, without the blank or the end position that
    // insert_ref asks for.
    insert_space_first = insert_at_end = false;
}

// Unlike insert, this always leaves the work to the callback. If the field is idle the reference
// goes to the end of the text, and the focus request gets the callback running.
void ComposerField::insert_ref(const std::string& ref) {
    pending_insert += ref;
    insert_space_first = true;
    if (!active()) insert_at_end = true;
    focus_request = true;
}

// Carries out at most one kind of pending change per frame, in the order of the branches; the
// others keep their flags and wait for a later frame. Positions are byte offsets and are clamped
// to the current length, since they may have been noted for an earlier text.
int ComposerField::callback(ImGuiInputTextCallbackData* data) {
    auto* f = static_cast<ComposerField*>(data->UserData);
    f->last_active_frame = ImGui::GetFrameCount();
    const int len = data->BufTextLen;
    if (f->pending_break) {
        const bool selected = data->SelectionStart != data->SelectionEnd;
        // A selection made backwards has its start after its end, so the two are put in order
        // before deleting. The line feed then takes the selection's place.
        const int from = selected ? std::min(data->SelectionStart, data->SelectionEnd) : data->CursorPos;
        const int to = selected ? std::max(data->SelectionStart, data->SelectionEnd) : data->CursorPos;
        const int start = std::clamp(from, 0, len);
        const int end = std::clamp(to, start, len);
        if (end > start) data->DeleteChars(start, end - start);
        data->InsertChars(start, "\n");
        data->CursorPos = data->SelectionStart = data->SelectionEnd = start + 1;
        f->pending_break = false;
    } else if (f->pending_wrap) {
        int a = data->SelectionStart, b = data->SelectionEnd;
        const bool empty = a == b;
        if (empty) {
            a = b = std::clamp(data->CursorPos, 0, len);
        } else {
            const int lo = std::clamp(std::min(a, b), 0, len), hi = std::min(std::max(a, b), len);
            a = lo;
            b = hi;
        }
        // The closing marker goes in first, as inserting at a would shift b. For "say hi" with 4
        // to 6 selected and "**", the text becomes "say hi**", then "say **hi**", and the caret
        // lands at 6 + 2 + 2 = 10. With no selection and the caret at 4 it ends at 6, between the
        // markers.
        data->InsertChars(b, f->wrap_after.c_str());
        data->InsertChars(a, f->wrap_before.c_str());
        const int before = static_cast<int>(f->wrap_before.size()), after = static_cast<int>(f->wrap_after.size());
        data->CursorPos = empty ? a + before : b + before + after;
        data->SelectionStart = data->SelectionEnd = data->CursorPos;
        f->pending_wrap = false;
    } else if (f->pending_text_set) {
        data->DeleteChars(0, data->BufTextLen);
        if (!f->pending_text.empty()) data->InsertChars(0, f->pending_text.c_str());
        const int n = data->BufTextLen;
        // Any caret outside the new text, including the -1 that means none was asked for, ends up
        // behind the last byte.
        data->CursorPos = f->pending_caret >= 0 && f->pending_caret <= n - 1 ? f->pending_caret : n;
        data->SelectionStart = data->SelectionEnd = data->CursorPos;
        f->pending_caret = -1;
        f->pending_text.clear();
        f->pending_text_set = false;
    } else if (f->cut_end > f->cut_begin) {
        // The range was noted before the widget ran in this frame. The caret ends where the
        // removed sequence began.
        const int begin = std::clamp(f->cut_begin, 0, len), end = std::clamp(f->cut_end, begin, len);
        if (end > begin) data->DeleteChars(begin, end - begin);
        data->CursorPos = data->SelectionStart = data->SelectionEnd = begin;
        f->cut_begin = f->cut_end = 0;
    } else if (!f->pending_insert.empty()) {
        int at = f->insert_at_end ? len : std::clamp(data->CursorPos, 0, len);
        std::string s = f->pending_insert;
        // Keeps a reference from running into the word before it: "#general" inserted after "see"
        // gives "see #general", while at the start of the text or after a blank nothing is added.
        if (f->insert_space_first && at > 0 && !is_space(data->Buf[at - 1])) s.insert(s.begin(), ' ');
        const int before = data->BufTextLen;
        data->InsertChars(at, s.c_str());
        // Uses the growth of the text, not the length of what was to go in, so the caret stays
        // right if the widget had no room and took nothing.
        data->CursorPos = data->SelectionStart = data->SelectionEnd = at + (data->BufTextLen - before);
        f->pending_insert.clear();
        f->insert_space_first = f->insert_at_end = false;
    } else {
        // With no text change waiting, the widget's state is recorded for the next frame. A caret
        // may still be waiting, left by insert after it wrote into an idle field's buffer.
        f->caret = data->CursorPos;
        f->selection_start = data->SelectionStart;
        f->selection_end = data->SelectionEnd;
        if (f->pending_caret >= 0) {
            data->CursorPos = data->SelectionStart = data->SelectionEnd = std::min(f->pending_caret, len);
            f->pending_caret = -1;
        }
        return 0;
    }
    // Where a change of the field's own left the caret: the history returns there.
    f->caret = data->CursorPos;
    f->selection_start = data->SelectionStart;
    f->selection_end = data->SelectionEnd;
    return 0;
}

// ---------------------------------------------------------------------------
// Formatting menu

void ComposerField::format_menu_items(char* buf, size_t size) {
    static const char* const effects[] = {"red",    "blue",   "green",  "yellow", "cyan",  "purple",
                                          "orange", "pink",   "gold",   "white",  "flash1", "flash2",
                                          "flash3", "glow1",  "glow2",  "glow3",  "rainbow"};
    // Each word is turned into a pair of markers, such as "{wave}" and "{/wave}", with the
    // selected text between them.
    static const char* const words[] = {"wave", "shake", "bounce", "pulse", "rainbow", "big"};
    struct Fmt {
        const char *label, *shortcut, *before, *after;
    };
    static const Fmt formats[] = {
        {"Bold", "Ctrl+B", "**", "**"},   {"Italic", "Ctrl+I", "*", "*"},       {"Underline", "Ctrl+U", "__", "__"},
        {"Strikethrough", nullptr, "~~", "~~"}, {"Spoiler Text", nullptr, "||", "||"}, {"Inline Code", nullptr, "`", "`"},
        {"Code Block", nullptr, "```\n", "\n```"}, {"Quote", nullptr, "> ", ""},
    };
    ImGui::TextDisabled("Formatting");
    for (const Fmt& f : formats)
        if (ImGui::MenuItem(f.label, f.shortcut)) wrap(f.before, f.after);
    if (ImGui::BeginMenu("Chat Effects")) {
        for (const char* e : effects)
            if (ImGui::Selectable(e)) prepend(buf, size, std::string(e) + ":");
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("Word Effects")) {
        for (const char* w : words)
            if (ImGui::Selectable(w)) wrap(std::string("{") + w + "}", std::string("{/") + w + "}");
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("Send With Effect")) {
        const int current = static_cast<int>(parse_chat_effect(buf).effect);
        // Removes a leading "{fx:...}" marker and one blank after it, so "{fx:name} hi" becomes
        // "hi". A text that does not start with the marker, or has no closing brace, is left as it
        // is.
        const auto drop_marker = [&] {
            const std::string text(buf);
            const size_t close = text.find('}');
            if (!starts_with(text, "{fx:") || close == std::string::npos) return;
            size_t from = close + 1;
            if (from < text.size() && text[from] == ' ') ++from;
            replace_text(buf, size, text.substr(from));
        };
        // Value 0 stands for no effect and is offered separately below, only when the text has
        // one.
        for (int e = 1; e <= 6; ++e) {
            const char* name = message_effect_name(static_cast<MessageEffect>(e));
            if (ImGui::Selectable(name, current == e)) {
                // The old marker has to go first, or the new one would be stacked in front of it.
                // prepend then reads the shortened text, because replace_text changes the buffer
                // at once.
                drop_marker();
                prepend(buf, size, std::string("{fx:") + name + "} ");
            }
        }
        if (current != 0) {
            ImGui::Separator();
            if (ImGui::Selectable("No effect")) drop_marker();
        }
        ImGui::EndMenu();
    }
}

// ---------------------------------------------------------------------------
// Completion

void ComposerField::autocomplete(AppState& state, const char* label, char* buf, size_t size, bool& submitted,
                                 const SlashSource& slash) {
    // Closed until proven open: each early return below leaves no list, and render then lets the
    // arrow keys through.
    list_open = false;
    // The list is still offered for ten frames after the field was last active, because clicking a
    // row takes the focus away from the field.
    if (!active_within(10)) return;
    const std::string text(buf);
    int pos = -1;
    char trig = 0;
    // Scans back from the end of the text, not from the caret, to the nearest trigger and gives up
    // at whitespace. "see #ge" gives position 4 and the query "ge". A colon counts only at the
    // start or after whitespace, so "12:30" opens nothing, and a slash only as the very first
    // character.
    for (int i = static_cast<int>(text.size()) - 1; i >= 0; --i) {
        const char c = text[i];
        if (c == '/' && i == 0) {
            if (!slash) return;
            pos = i, trig = c;
            break;
        }
        if (c == ':') {
            if (i != 0 && !is_space(text[i - 1])) return;
            pos = i, trig = c;
            break;
        }
        if (c == '@' || c == '#') {
            pos = i, trig = c;
            break;
        }
        if (is_space(c)) return;
    }
    if (pos < 0) return;
    const std::string query = text.substr(pos + 1);
    candidates.clear();
    descriptions.clear();
    constexpr size_t kCollect = 16;
    if (trig == '/') {
        // The caller's source fills both lists; a description belongs to the candidate with the
        // same index.
        slash(query, candidates, descriptions);
    } else if (trig == '@') {
        // Only eight rows show; a long user list is not copied whole every frame.
        if (starts_with("everyone", query)) candidates.push_back("everyone");
        for (const auto& u : state.online_users) {
            if (candidates.size() >= kCollect) break;
            if (u.username != state.own_username && starts_with(u.username, query)) candidates.push_back(u.username);
        }
    } else if (trig == '#') {
        for (const auto& ch : state.channels)
            if (candidates.size() < kCollect && (ch.channel_type == chan::kText || (ch.channel_type >= chan::kVoiceText && ch.channel_type <= chan::kSpoiler)) && starts_with(ch.name, query))
                candidates.push_back(ch.name);
    } else if (!query.empty()) {
        const ReactionEmoji* table = reaction_emojis();
        for (int i = 0; i < kReactionEmojiCount && candidates.size() < kCollect; ++i)
            if (starts_with(table[i].id, query)) candidates.push_back(table[i].id);
        if (candidates.size() < kCollect)
            for (const auto& name : state.emoji_atlas.get_custom_ids()) {
                if (starts_with(name, query)) candidates.push_back(name);
                if (candidates.size() >= kCollect) break;
            }
        // Then the whole set by name and keyword; accepted, one is its characters.
        if (const EmojiSet* set = emoji_set(); set && candidates.size() < kCollect) {
            // Candidates found so far get empty descriptions so that both lists stay aligned. An
            // empty one also tells accept to insert the name between colons instead of the emoji's
            // characters.
            descriptions.assign(candidates.size(), std::string());
            const size_t room = kCollect - candidates.size();
            // The last result is kept, so the whole set is searched only when the query or the
            // number of free places changes, not on every frame.
            if (room != emoji_limit || query != emoji_query) {
                emoji_found = set->search(query, room);
                emoji_query = query;
                emoji_limit = room;
            }
            for (const int32_t i : emoji_found) {
                const EmojiEntry& e = set->entries()[static_cast<size_t>(i)];
                candidates.push_back(e.shortcode);
                descriptions.push_back(e.text);
            }
        }
    }
    if (candidates.empty()) return;
    trigger_pos = pos;
    trigger_char = trig;
    list_open = true;
    // Up to 16 candidates may be collected for names and emoji, but only the first eight can be
    // seen or selected.
    const int shown = static_cast<int>(std::min<size_t>(8, candidates.size()));
    // The list may have become shorter as the query grew, leaving the old selection past its end.
    if (selected_row >= shown) selected_row = 0;

    if (active()) {
        // Wraps round at both ends: with eight rows, down from 7 gives 8 % 8 = 0, and up from 0
        // gives 7 % 8 = 7. Adding shown first keeps the value from going negative.
        if (list_down) selected_row = (selected_row + 1) % shown;
        if (list_up) selected_row = (selected_row + shown - 1) % shown;
        if (ImGui::IsKeyPressed(ImGuiKey_Tab, false)) {
            accept(buf, size);
            return;
        }
        // A command typed out in full is sent by the first Enter; submitted stays true. Otherwise
        // Enter would merely complete what is already complete.
        if (trig == '/' && submitted && query == candidates[selected_row]) {
            list_open = false;
            return;
        }
        if (submitted) {
            submitted = false;
            accept(buf, size);
            return;
        }
        if (ImGui::IsKeyPressed(ImGuiKey_Escape, false)) {
            list_open = false;
            return;
        }
    }

    const float s = ui_scale();
    const float line = ImGui::GetTextLineHeightWithSpacing();
    // Places the list above the field, as high as its rows need plus a small gap, so it does not
    // hide what is being typed.
    ImGui::SetNextWindowPos(ImVec2(rect_min.x, rect_min.y - shown * line - 8));
    ImGui::SetNextWindowSize(ImVec2((trig == '/' ? 420 : 200) * s, 0));
    const ImGuiWindowFlags wf = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoSavedSettings |
                                ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav |
                                ImGuiWindowFlags_AlwaysAutoResize;
    // The field's label is part of the window name, so two composers do not share one list window.
    const std::string win = std::string("##autocomplete") + label;
    if (ImGui::Begin(win.c_str(), nullptr, wf)) {
        for (int i = 0; i < shown; ++i) {
            std::string row(1, trig);
            row += candidates[i];
            if (trig == ':') row += ':';
            if (trig == ':' && i < static_cast<int>(descriptions.size()) && !descriptions[i].empty()) {
                note_glyphs(descriptions[i]);
                row += "  " + emoji_display(descriptions[i]);
            }
            if (trig == '/' && i < static_cast<int>(descriptions.size()) && !descriptions[i].empty())
                row += "   " + descriptions[i];
            // ImGui does not show what follows "##", but it counts towards the ID, so two rows
            // with the same text stay separate.
            row += "##ac" + std::to_string(i);
            if (ImGui::Selectable(row.c_str(), i == selected_row)) {
                selected_row = i;
                accept(buf, size);
            }
        }
    }
    ImGui::End();
}

// Replaces everything from the trigger to the end of the text, which the scan in autocomplete has
// shown to be just the query. "see #ge" with "general" chosen becomes "see #general " with a
// blank, ready for the next word.
void ComposerField::accept(char* buf, size_t size) {
    list_open = false;
    // A field that still has the keys keeps them: focusing it again would start it anew and
    // drop a key that comes in that frame (Enter right after Tab).
    focus_request = !active();
    if (selected_row < 0 || selected_row >= static_cast<int>(candidates.size())) return;
    std::string text(buf, std::min<size_t>(std::strlen(buf), static_cast<size_t>(trigger_pos)));
    // Emoji from the full set go in as their characters, without the colon; other emoji become
    // ":name:" and keep it.
    const bool characters = trigger_char == ':' && selected_row < static_cast<int>(descriptions.size()) &&
                            !descriptions[selected_row].empty();
    if (characters) {
        text += descriptions[selected_row] + " ";
    } else {
        text += trigger_char;
        text += candidates[selected_row];
        text += trigger_char == ':' ? ": " : " ";
    }
    // A result that does not fit leaves the text as typed, with no half-written name.
    if (text.size() < size - 1) replace_text(buf, size, text);
}

// ---------------------------------------------------------------------------
// Emoji button and picker

void ComposerField::emoji_button(AppState& state, char* buf, size_t size, float width) {
    EmojiAtlas& atlas = state.emoji_atlas;
    if (!atlas.loaded()) {
        ImGui::BeginDisabled();
        ImGui::Button(":)", ImVec2(width, 0));
        ImGui::EndDisabled();
        return;
    }
    const float s = ui_scale();
    bool clicked;
    if (const uint64_t tex = atlas.get_texture("smile")) {
        ImGui::PushID("##emoji_btn");
        clicked = ImGui::ImageButton("##img", gl_texture_id(tex), ImVec2(16 * s, 16 * s));
        ImGui::PopID();
    } else {
        clicked = ImGui::Button(":)##emoji_btn", ImVec2(width, 0));
    }
    mark_for_tests("##emoji_btn");
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Insert emoji");
    if (clicked) {
        ImGui::OpenPopup("##emoji_picker");
        emoji_search[0] = 0;
        // Asks for the focus on the search box just once, on the first frame of the pop-up;
        // repeated every frame, it would keep taking the focus from everything else in the picker.
        emoji_focus_search = true;
    }
    if (!ImGui::BeginPopup("##emoji_picker")) return;
    if (emoji_focus_search) {
        ui::focus_next_item();
        emoji_focus_search = false;
    }
    ImGui::SetNextItemWidth(252);
    ImGui::InputTextWithHint("##emoji_filter", "Search emoji...", emoji_search, sizeof emoji_search);
    const std::string filter = lower(emoji_search);
    ImGui::Separator();
    // Shared by the recent, built-in and server sections. The id passed in keeps equal positions
    // in different sections apart.
    const auto grid = [&](const char* id, const std::vector<std::pair<std::string, std::string>>& items) {
        ImGui::PushID(id);
        // Counts the pictures drawn, not the items, so an item skipped for lack of a picture
        // leaves no gap in the rows of eight.
        int shown = 0;
        for (const auto& [emoji, tip] : items) {
            const uint64_t tex = atlas.get_texture(emoji);
            // A recent pick of the whole set is its characters, drawn as its picture.
            const int32_t entry = tex ? -1 : emoji_entry_of(emoji);
            if (!tex && entry < 0) continue;
            if (shown % 8 != 0) ImGui::SameLine(0, 4);
            ImGui::PushID(shown);
            ImGui::PushID("##e");
            const bool hit = tex ? ImGui::ImageButton("##img", gl_texture_id(tex), ImVec2(28, 28), ImVec2(0, 0), ImVec2(1, 1),
                                                      ImVec4(0, 0, 0, 0))
                                 : emoji_picture_button("##pic", entry, 28);
            ImGui::PopID();
            ImGui::PopID();
            mark_for_tests(("##emoji_pick_" + emoji).c_str());
            if (ImGui::IsItemHovered()) {
                ImGui::SetTooltip("%s", tip.c_str());
                mark_for_tests(("emoji_tip:" + tip).c_str());
            }
            ++shown;
            if (hit) {
                // An emoji without an atlas picture is inserted as its own characters, one from
                // the atlas as its name between colons.
                insert(buf, size, entry >= 0 ? emoji : ":" + emoji + ":");
                state.note_emoji_used(emoji);
                ImGui::CloseCurrentPopup();
            }
        }
        ImGui::PopID();
    };
    if (filter.empty() && !state.recent_emoji.empty()) {
        ImGui::SeparatorText("Recent");
        // The grid walks this copy, so noting a pick as used while the loop runs cannot disturb
        // the list being drawn.
        std::vector<std::pair<std::string, std::string>> recent;
        for (const auto& e : state.recent_emoji) {
            // A built-in emoji is named as in the picker below; others by their id.
            std::string tip = e;
            for (int i = 0; i < kReactionEmojiCount; ++i)
                if (e == reaction_emojis()[i].id) tip = reaction_emojis()[i].label;
            recent.emplace_back(e, tip);
        }
        grid("recent", recent);
        ImGui::Spacing();
        ImGui::Separator();
    }
    std::vector<std::pair<std::string, std::string>> builtin;
    const ReactionEmoji* table = reaction_emojis();
    // The search looks in the id, in lower case and at any position, while the label serves as the
    // tooltip.
    for (int i = 0; i < kReactionEmojiCount; ++i)
        if (lower(table[i].id).find(filter) != std::string::npos) builtin.emplace_back(table[i].id, table[i].label);
    // A heading over nothing is left out when the search finds none of these.
    if (!builtin.empty()) {
        ImGui::SeparatorText("Emojis");
        grid("builtin", builtin);
    }
    std::vector<std::pair<std::string, std::string>> custom;
    for (const auto& name : atlas.get_custom_ids()) {
        // The "custom:" prefix is seven characters long and is hidden from the tooltip and the
        // search. The full name is still passed on, as the grid needs it to find the picture and
        // to insert it.
        const std::string shown = name.size() > 6 && starts_with(name, "custom:") ? name.substr(7) : name;
        if (lower(shown).find(filter) != std::string::npos) custom.emplace_back(name, shown);
    }
    if (!custom.empty()) {
        ImGui::Separator();
        ImGui::TextUnformatted("Server Emojis");
        grid("custom", custom);
    }
    // Every emoji of the set, inserted as its characters.
    if (emoji_set()) {
        ImGui::SeparatorText("All emoji");
        const int32_t picked = emoji_set_grid("##all_emoji", emoji_search, 8, 28, 240);
        // A negative result means nothing was picked in this frame; otherwise it is an index into
        // the set's entries.
        if (picked >= 0) {
            const std::string& text = emoji_set()->entries()[static_cast<size_t>(picked)].text;
            insert(buf, size, text);
            state.note_emoji_used(text);
            ImGui::CloseCurrentPopup();
        }
    }
    ImGui::EndPopup();
}

// A thin strip that changes the caller's height while it is dragged. The height is passed by
// reference and stays with the caller.
void ComposerField::resize_handle(const char* id, float& chosen_height, ImU32 line_colour) {
    const float frame_h = ImGui::GetFrameHeight();
    const float vh = ImGui::GetMainViewport()->Size.y;
    // The width is held to at least one pixel, as ImGui does not accept an invisible button of
    // zero size.
    ImGui::InvisibleButton(id, ImVec2(std::max(1.0f, ImGui::GetContentRegionAvail().x), 5 * ui_scale()));
    if (ImGui::IsItemHovered() || ImGui::IsItemActive()) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNS);
        const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
        const float y = (a.y + b.y) * 0.5f;
        ImGui::GetWindowDrawList()->AddLine(ImVec2(a.x, y), ImVec2(b.x, y), line_colour, 2);
    }
    if (ImGui::IsItemActive()) {
        // Zero or less means no height was chosen yet, so the drag starts from the height of one
        // frame.
        if (chosen_height <= 0) chosen_height = frame_h;
        // Moving the mouse up gives a negative delta and so a taller field: 60 with a delta of -10
        // becomes 70. The limit is 35% of the viewport's height; the inner maximum keeps it from
        // falling below the lower bound in a very low window, where std::clamp would be undefined.
        chosen_height = std::clamp(chosen_height - ImGui::GetIO().MouseDelta.y, frame_h, std::max(frame_h, 0.35f * vh));
    }
    if (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) chosen_height = 0;
}

}  // namespace quarn::client::ui
