/*
 * Draws chat text with Dear ImGui: markdown, animated words, whole-message colour effects, post
 * numbers and post previews. A message row enters at render_message_text, which shows the text
 * whole, shortened, or cut into pieces when expanded. Text without an effect is then read into a
 * ParsedText and drawn by draw_parsed, which goes from blocks to inline spans to the tokens of
 * plain spans, with flow_text wrapping the words. Expanded keys, piece heights and readings live
 * in file-level containers keyed by text_key, so a caller must pass the same key for a text from
 * frame to frame. These containers have no lock, so the calls belong on the thread that builds the
 * ImGui frame.
 */
#include "client/chat/markdown.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "client/ui/bidi_text.h"
#include "client/ui/emoji_glyphs.h"
#include "client/ui/glyph_coverage.h"
#include "client/app/test_hooks.h"
#include "client/chat/parsed_text.h"
#include "client/chat/shown_text.h"
#include "client/chat/text_tokens.h"
#include "client/state/app_state.h"
#include "client/ui/ui_scale.h"
#include "core/post_refs.h"

namespace quarn::client::ui {

namespace {

// Frame number at which a mention or post tooltip was last drawn. Comparing it with the current
// frame count makes it expire by itself, with no reset at the start of a frame.
int g_post_tooltip_frame = 0;

ImVec4 v4(const Color4& c) { return ImVec4(c.r, c.g, c.b, c.a); }

// Drawing code that animates keeps the loop drawing; the flag is the one field written here.
void keep_animating(const AppState& state) { const_cast<AppState&>(state).animating = true; }

// Byte length of a UTF-8 character from its first byte: 0xE2 & 0xF0 is 0xE0, so 3. ASCII, stray
// continuation bytes and invalid bytes count as 1, so a loop stepping by the result always moves
// on. The length can reach past the end of a truncated text, so callers check or clamp it.
size_t utf8_len(unsigned char c) {
    if ((c & 0xE0) == 0xC0) return 2;
    if ((c & 0xF0) == 0xE0) return 3;
    if ((c & 0xF8) == 0xF0) return 4;
    return 1;
}

ImVec4 hsv(float h, float s, float v, float a) {
    ImVec4 c(0, 0, 0, a);
    ImGui::ColorConvertHSVtoRGB(h, s, v, c.x, c.y, c.z);
    return c;
}

// One drawn line of text. Dear ImGui lays glyphs left to right, so a line holding right-to-left
// text is drawn in visual order and shaped; the rest goes as it is. Characters the atlas lacks
// are noted as they are drawn.
// Emoji sequences are drawn as the one picture each stands for.
// The drawn form is kept from frame to frame (shown_text.h).
void text_item(const char* b, const char* e) {
    const std::string_view run(b, static_cast<size_t>(e - b));
    if (!needs_shaping(run)) {
        // Noted on both paths, so a character is recorded whether or not its line needed shaping.
        note_glyphs(run);
        ImGui::TextUnformatted(b, e);
        return;
    }
    const ShownText& t = shown_text(run);
    note_glyphs(t.shaped);
    ImGui::TextUnformatted(t.shown.data(), t.shown.data() + t.shown.size());
}

// ---- rich spans ------------------------------------------------------------

float line_room() {
    // Pixels left on the current line from the cursor. TextWrapPos is relative to the window's
    // content while the cursor is in screen space, hence the window position and scroll. With the
    // window at x 100, no scroll, a wrap position of 300 and the cursor at 250, the room is 300 +
    // 100 - 250 = 150. The result can be zero or negative once the cursor is past the limit.
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    float room = ImGui::GetContentRegionAvail().x;
    const float wrap = w->DC.TextWrapPos;
    if (wrap > 0) room = std::min(room, wrap + w->Pos.x - w->Scroll.x - w->DC.CursorPos.x);
    return room;
}

// Draws text word-wrapped, one item per drawn line, carrying on from wherever the cursor is.
// line_start is in and out: true means the next item needs no SameLine, either because a new line
// has begun or because the caller has already placed the cursor. For "a\n\nb" the first line feed
// only ends the line of "a", the second draws an empty item for the blank line, and "b" follows
// below.
void flow_text(const char* begin, const char* end, bool& line_start) {
    ImFont* font = ImGui::GetFont();
    const float size = ImGui::GetFontSize();
    const float scale = size / font->FontSize;
    const char* p = begin;
    // Allows one move to a new line for each piece of text. Without it, a word that still does not
    // fit after the move could ask for new lines without end.
    bool retried = false;
    while (p < end) {
        if (*p == '\n') {
            if (line_start) ImGui::TextUnformatted("");
            line_start = true;
            ++p;
            continue;
        }
        const char* stop = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        if (!stop) stop = end;
        // Comes before line_room, because SameLine moves the cursor back behind the last item and
        // the room is measured from there.
        if (!line_start) ImGui::SameLine(0, 0);
        const float room = line_room();
        const char* cut = font->CalcWordWrapPositionA(scale, p, stop, std::max(room, 1.0f));
        // A word wider than what is left of the line comes back cut anywhere; it goes whole to
        // the next line instead, and is cut there only when it is wider than a whole line.
        const char* word_end = p;
        while (word_end < stop && *word_end != ' ') ++word_end;
        // A cut right after one of these punctuation marks is accepted as a proper break, although
        // it lies before the next space.
        const bool mid_word = cut > p && cut < word_end && !std::strchr(".,;!?'\"", cut[-1]);
        if (cut == p || mid_word) {
            ImGuiWindow* w = ImGui::GetCurrentWindow();
            // Left edge of the line in screen space. When the cursor is already there, a new line
            // would give no more room, so the word is cut instead; the half pixel absorbs
            // rounding.
            const float line_x = w->Pos.x + w->DC.Indent.x + w->DC.ColumnsOffset.x;
            if (w->DC.CursorPos.x > line_x + 0.5f && !retried) {
                ImGui::NewLine();
                line_start = true;
                retried = true;
                continue;
            }
            // Nothing fitted even on a line of its own, so one whole character is forced out. This
            // keeps the loop moving and avoids splitting a UTF-8 sequence, and the clamp keeps a
            // truncated one inside the line.
            if (cut == p) cut = p + std::min<size_t>(utf8_len(static_cast<unsigned char>(*p)), static_cast<size_t>(stop - p));
        }
        retried = false;
        text_item(p, cut);
        line_start = false;
        p = cut;
        // Text is left before the line feed, so this was a wrap: the spaces at the break are
        // dropped and the next item starts a line. When p has reached stop, line_start stays
        // false, and a line feed there ends the line without adding a blank one.
        if (p < stop) {
            while (p < stop && *p == ' ') ++p;
            line_start = true;  // the item ended the line; the rest starts the next one
        }
    }
}

// A run of markers that style nothing ("**" 32,000 times), flowed and wrapped as plain text: one
// item per drawn line, not one per marker.
void literal_run(const char* b, const char* e, bool line_start) { flow_text(b, e, line_start); }

// Puts the next token on the current line, or on a new line when it does not fit.
void place_token(float width, bool& line_start) {
    // At a line start the token is drawn even if it is wider than the line, since moving it down
    // would gain nothing.
    if (line_start) return;
    // SameLine must come first so that line_room measures from the end of the last item. If the
    // token does not fit, NewLine undoes the join.
    ImGui::SameLine(0, 0);
    if (line_room() < width) {
        ImGui::NewLine();
        line_start = true;
    }
}

// Works on the rectangle of the last submitted item, so it has to follow the text directly. For an
// item from y 10 to 26, a strike runs at 18 and an underline at 25.
void underline_last(ImU32 col, bool strike) {
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    const float y = strike ? (a.y + b.y) * 0.5f : b.y - 1;
    ImGui::GetWindowDrawList()->AddLine(ImVec2(a.x, y), ImVec2(b.x, y), col, 1.0f);
}

// A token's bytes in one colour, without a copy of them.
void colored_text(const ImVec4& col, std::string_view token) {
    ImGui::PushStyleColor(ImGuiCol_Text, col);
    // Unformatted, so a percent sign in the token is drawn as it is and the view needs no
    // terminating zero.
    ImGui::TextUnformatted(token.data(), token.data() + token.size());
    ImGui::PopStyleColor();
}

// A mention on a rounded background in its own colour, stronger when it names the current user.
// The box is painted first because a draw list paints in call order, and it reaches 2 pixels past
// the text on both sides without changing the layout.
void draw_pill(const AppState& state, std::string_view token, uint32_t user_id, const ImVec4& col) {
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const ImVec2 sz = ImGui::CalcTextSize(token.data(), token.data() + token.size());
    ImVec4 bg = col;
    bg.w = user_id == state.own_user_id ? 0.35f : 0.18f;
    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(p.x - 2, p.y), ImVec2(p.x + sz.x + 2, p.y + sz.y),
                                              ImGui::GetColorU32(bg), 3);
    colored_text(col, token);
    if (ImGui::IsItemHovered()) {
        g_post_tooltip_frame = ImGui::GetFrameCount();
        ImGui::BeginTooltip();
        // The tooltip leaves out the token's first character, so the token must not be empty.
        colored_text(col, token.substr(1));
        ImGui::EndTooltip();
    }
}

// Decides whether post n can be linked by asking three sources in turn: the references sent with
// the message, the channel's messages held in the state, and finally whether the message was
// edited. An available post is underlined and can be clicked; an unavailable one is muted and
// struck through.
void draw_post_ref(const AppState& state, std::string_view token, uint64_t n, const TextMessageBroadcast& m) {
    bool available = false, own = false;
    for (const PostRef& r : m.post_refs) {
        if (r.message_id != n) continue;
        available = true;
        // An author id of 0 never counts as the current user, even while own_user_id is itself 0.
        own = r.author_id != 0 && r.author_id == state.own_user_id;
        break;
    }
    if (!available) {
        if (const TextMessageBroadcast* t = state.find_channel_message(m.channel_id, n)) {
            available = true;
            // A webhook post is not marked as "(You)" even when its sender id matches.
            own = t->sender_id == state.own_user_id && !t->from_webhook;
        } else {
            // An edited message gets the benefit of the doubt for a reference found in neither
            // place: it is drawn as a link, and the hover preview reports whether the post is
            // unavailable.
            available = m.edited;
        }
    }
    const ImVec4 col = available ? v4(state.theme.link_text) : v4(state.theme.muted_text);
    // The token is a view into a longer text, so its length is passed as the precision instead of
    // relying on a terminating zero.
    ImGui::TextColored(col, "%.*s%s", static_cast<int>(token.size()), token.data(), own ? " (You)" : "");
    underline_last(ImGui::GetColorU32(col), !available);
    if (!ImGui::IsItemHovered()) return;
    if (!available) {
        g_post_tooltip_frame = ImGui::GetFrameCount();
        ImGui::SetTooltip("Post unavailable");
        return;
    }
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    render_post_preview_tooltip(state, m.channel_id, n);
    // IsItemHovered above still refers to the reference's own text, and the early returns mean
    // that only an available, hovered reference can jump.
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) const_cast<AppState&>(state).jump_to_post(m.channel_id, n);
}

// ---- inline styles ----------------------------------------------------------

void styled_span(const AppState& state, InlineKind kind, const char* b, const char* e) {
    // Read before a case pushes its own colour, so a revealed spoiler and an underline use the
    // surrounding text colour.
    const ImVec4 text_col = ImGui::GetStyleColorVec4(ImGuiCol_Text);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    switch (kind) {
    case InlineKind::Bold:
        // Push and pop test the same pointer, so the font stack stays balanced when no bold font
        // is loaded; the text is then drawn in the current font.
        if (state.bold_font) ImGui::PushFont(state.bold_font);
        text_item(b, e);
        if (state.bold_font) ImGui::PopFont();
        break;
    case InlineKind::Italic:
        if (state.italic_font) {
            ImGui::PushFont(state.italic_font);
            text_item(b, e);
            ImGui::PopFont();
        } else {
            // Without an italic font, a colour sets the span apart from plain text.
            ImGui::PushStyleColor(ImGuiCol_Text, v4(state.theme.info));
            text_item(b, e);
            ImGui::PopStyleColor();
        }
        break;
    case InlineKind::Code: {
        const ImVec2 p = ImGui::GetCursorScreenPos();
        const ImVec2 sz = ImGui::CalcTextSize(b, e);
        // Painted before the text so that it lies behind it. It spills 2 pixels sideways and 1
        // pixel up and down, outside the space the layout reserves.
        dl->AddRectFilled(ImVec2(p.x - 2, p.y - 1), ImVec2(p.x + sz.x + 2, p.y + sz.y + 1),
                          ImGui::GetColorU32(v4(state.theme.embed_bg)), 3);
        ImGui::PushStyleColor(ImGuiCol_Text, v4(state.theme.warning));
        text_item(b, e);
        ImGui::PopStyleColor();
        break;
    }
    case InlineKind::Strike:
        ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.6f, 0.6f, 0.6f, 1));
        text_item(b, e);
        ImGui::PopStyleColor();
        underline_last(IM_COL32(150, 150, 150, 255), true);
        break;
    case InlineKind::Spoiler: {
        const ImVec2 p = ImGui::GetCursorScreenPos();
        const ImVec2 sz = ImGui::CalcTextSize(b, e);
        // The button reserves the space and gives hovering an item to test; the text itself goes
        // straight to the draw list. ImGui rejects a zero-sized button, hence the minimum of 1.
        // The id is the same for each spoiler, so callers push a different id around each span or
        // piece.
        ImGui::InvisibleButton("##spoiler", ImVec2(std::max(sz.x, 1.0f), std::max(sz.y, 1.0f)));
        if (ImGui::IsItemHovered()) {
            dl->AddText(p, ImGui::GetColorU32(text_col), b, e);
        } else {
            // Box and letters share one colour, so the text cannot be read until it is hovered.
            const ImU32 hidden = ImGui::GetColorU32(v4(state.theme.text_disabled));
            dl->AddRectFilled(p, ImVec2(p.x + sz.x, p.y + sz.y), hidden, 3);
            dl->AddText(p, hidden, b, e);
        }
        break;
    }
    case InlineKind::Underline:
        text_item(b, e);
        underline_last(ImGui::GetColorU32(text_col), false);
        break;
    default:
        text_item(b, e);
    }
}

// Draws a word character by character so that each can have its own offset or colour. Values of
// fx: 0 is a wave, 1 a shake, 2 a bounce, 3 a pulse towards the warning colour, 4 a running
// rainbow and 5 large, unmoving text. With reduce_motion the offsets are dropped and the colours
// stand still.
void word_effect(const AppState& state, int fx, const char* b, const char* e) {
    if (!state.word_effects) {
        text_item(b, e);
        return;
    }
    const bool still = state.reduce_motion;
    const bool big = fx == 5;
    ImFont* font = ImGui::GetFont();
    const float size = ImGui::GetFontSize() * (big ? 1.6f : 1.0f);
    const ImVec2 box = font->CalcTextSizeA(size, FLT_MAX, 0, b, e);
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    // Reserves the unshifted size of the word. The characters are then painted over it through the
    // draw list, so their movement never shifts the text around them.
    ImGui::Dummy(box);
    // Large text does not change over time and needs no further frames for its own sake.
    if (!still && !big) keep_animating(state);
    const float t = static_cast<float>(ImGui::GetTime());
    const float s = ui_scale();
    const ImVec4 base = ImGui::GetStyleColorVec4(ImGuiCol_Text);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    float x = origin.x;
    int i = 0;
    for (const char* p = b; p < e; ++i) {
        unsigned int cp = 0;
        const int n = ImTextCharFromUtf8(&cp, p, e);
        // Moves at least one byte, so the loop ends even if the decoder reports no length.
        const char* next = p + std::max(n, 1);
        float dx = 0, dy = 0;
        ImVec4 col = base;
        const float fi = static_cast<float>(i);
        if (!still) {
            // Each character lags the one before by 0.6 radians, so one wave spans about 10
            // characters (2 pi / 0.6) and passes in roughly a second.
            if (fx == 0) dy = 2.5f * s * std::sin(6 * t - 0.6f * fi);
            if (fx == 1) {
                // Pseudo-random jitter from the character index and a step that changes 20 times a
                // second, so a character holds its place for 50 ms. h % 100 is 0 to 99, which maps
                // to -1 to 0.98 and is then scaled; the next two decimal digits of h give the
                // vertical offset.
                const uint32_t h = static_cast<uint32_t>(i) * 40503u + static_cast<uint32_t>(static_cast<int64_t>(20 * t)) * 2654435761u;
                dx = 1.2f * s * (static_cast<float>(h % 100) / 50 - 1);
                dy = 1.2f * s * (static_cast<float>((h / 100) % 100) / 50 - 1);
            }
            // Screen y grows downwards, so the negated absolute value lifts characters from the
            // baseline and never drops them below it.
            if (fx == 2) dy = -3.5f * s * std::fabs(std::sin(4 * t - 0.35f * fi));
        }
        if (fx == 3) {
            // k swings between 0 (the text colour) and 1 (the warning colour); without motion it
            // stays at 1, so the word remains highlighted.
            const float k = still ? 1.0f : 0.5f * std::sin(4 * t) + 0.5f;
            const Color4& w = state.theme.warning;
            col = ImVec4(base.x + (w.r - base.x) * k, base.y + (w.g - base.y) * k, base.z + (w.b - base.z) * k, 1);
        }
        // A step of 0.07 in hue per character goes once round the colour wheel in about 14
        // characters.
        if (fx == 4) col = hsv(std::fmod((still ? 0.0f : 0.35f * t) + 0.07f * fi, 1.0f), 0.7f, 1, base.w);
        dl->AddText(font, size, ImVec2(x + dx, origin.y + dy), ImGui::GetColorU32(col), p, next);
        // Advances by the plain width without dx, so the shake does not add up along the word.
        x += font->CalcTextSizeA(size, FLT_MAX, 0, p, next).x;
        p = next;
    }
}

void draw_code_block(const AppState& state, const std::string& code) {
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float a = ImGui::GetContentRegionAvail().x;
    // Measured with the same wrap width that is pushed below, 6 pixels of padding on both sides,
    // because the box has to be painted before the text. With 412 pixels available, the text wraps
    // at 400, and a text 60 pixels high gets a box of 68.
    const ImVec2 size = ImGui::CalcTextSize(code.c_str(), nullptr, false, a - 12);
    ImGui::GetWindowDrawList()->AddRectFilled(p, ImVec2(p.x + a, p.y + size.y + 8),
                                              ImGui::GetColorU32(v4(state.theme.embed_bg)), 4);
    ImGui::SetCursorScreenPos(ImVec2(p.x + 6, p.y + 4));
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + a - 12);
    ImGui::TextColored(ImVec4(0.85f, 0.55f, 0.35f, 1), "%s", code.c_str());
    ImGui::PopTextWrapPos();
    // Moves below the box's bottom padding. The empty item then makes ImGui count that position in
    // the window's content size, which moving the cursor alone does not do.
    ImGui::SetCursorScreenPos(ImVec2(p.x, p.y + size.y + 8));
    ImGui::Dummy(ImVec2(0, 0));
}

}  // namespace

// Polynomial hash with factor 31 that wraps at 32 bits: "ab" gives 97 * 31 + 98 = 3105. Bytes are
// widened explicitly as signed, so a name with non-ASCII bytes hashes the same where plain char is
// unsigned.
uint32_t name_hash(const std::string& name) {
    uint32_t h = 0;
    for (char c : name) h = h * 31u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
    return h;
}

// A name keeps its hue between frames and runs because it comes from the hash alone: 3105 % 360 =
// 225, a hue of 0.625. The light variant is darker and more saturated, to stand out on a pale
// background.
ImVec4 name_colour(const std::string& name, bool light) {
    const float hue = static_cast<float>(name_hash(name) % 360u) / 360.0f;
    return light ? hsv(hue, 0.8f, 0.58f, 1) : hsv(hue, 0.6f, 0.9f, 1);
}

// Weighs the channels by how bright they look, green most and blue least. The weights add up to 1,
// so 0.5 is the midpoint; alpha is ignored.
bool light_window_background() {
    const ImVec4 c = ImGui::GetStyleColorVec4(ImGuiCol_WindowBg);
    return 0.2126f * c.x + 0.7152f * c.y + 0.0722f * c.z > 0.5f;
}

// Moves through a palette in 2 seconds, blending neighbouring colours, then jumps back to its
// first entry. Kind 14 at 2.75 s: t = 0.75, w = 0.75 * 0.5 * 4 = 1.5, so the result is halfway
// between entries 1 and 2, {1, 0.75, 0}. seconds must not be negative, as it leads to an array
// index.
ImVec4 glow_colour(ChatEffect kind, float seconds) {
    static const ImVec4 g1[] = {{1, 0, 0, 1}, {1, 0.5f, 0, 1}, {1, 1, 0, 1}, {0, 1, 0, 1}, {0, 1, 1, 1}};
    static const ImVec4 g2[] = {{1, 0, 0, 1}, {1, 0, 1, 1}, {0, 0, 1, 1}, {0.5f, 0, 0, 1}};
    static const ImVec4 g3[] = {{1, 1, 1, 1}, {0, 1, 0, 1}, {1, 1, 1, 1}, {0, 1, 1, 1}};
    const ImVec4* pal = kind == 14 ? g1 : kind == 15 ? g2 : g3;
    // Must match the length of the palette chosen above.
    const int n = kind == 14 ? 5 : 4;
    const float t = std::fmod(seconds, 2.0f);
    const float w = t * 0.5f * static_cast<float>(n - 1);
    const int i = static_cast<int>(w);
    // Keeps pal[i + 1] below within the palette.
    if (i >= n - 1) return pal[n - 1];
    const float f = w - static_cast<float>(i);
    const ImVec4 &a = pal[i], &b = pal[i + 1];
    return ImVec4(a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f, a.z + (b.z - a.z) * f, 1);
}

// Draws a whole text in one effect, chosen by number: 0 plain, 1 to 10 a fixed colour, 11 to 13
// flashing, 14 to 16 glowing, 17 a rainbow per character, and 18 the colour passed in, which is
// read for that case alone. The text is not read as markdown. With still set, each animated effect
// shows one steady colour.
void render_effected_content(const std::string& text, ChatEffect kind, const AppState& state, bool still,
                             ChatColor color) {
    static const ImVec4 kFixed[] = {{1, 1, 0, 1},    {1, 0, 0, 1},   {0, 1, 0, 1},  {0, 1, 1, 1},
                                    {0.6f, 0, 1, 1}, {1, 1, 1, 1},   {0.3f, 0.5f, 1, 1}, {1, 0.6f, 0, 1},
                                    {1, 0.4f, 0.7f, 1}, {1, 0.84f, 0, 1}};
    static const ImVec4 kFlash[3][2] = {{{1, 0, 0, 1}, {1, 1, 0, 1}},
                                        {{0, 1, 1, 1}, {0, 0, 1, 1}},
                                        {{0.5f, 1, 0.5f, 1}, {0, 0.5f, 0, 1}}};
    if (text.empty()) {
        // A space keeps an empty text one line high, so its row does not collapse.
        ImGui::TextWrapped(" ");
        return;
    }
    const uint32_t k = kind;
    if (!still && k >= 11 && k <= 17) keep_animating(state);
    const double secs = ImGui::GetTime();
    if (k == 0) {
        ImGui::TextWrapped("%s", text.c_str());
    } else if (k >= 1 && k <= 10) {
        ImGui::TextColored(kFixed[k - 1], "%s", text.c_str());
    } else if (k == 18) {
        ImGui::TextColored(ImVec4(color.r, color.g, color.b, color.a), "%s", text.c_str());
    } else if (k >= 11 && k <= 13) {
        // The phase advances about every 0.3 seconds and its lowest bit picks the colour: at 1.0 s
        // it is 3, so the second one shows.
        const int phase = still ? 0 : static_cast<int>(secs * 3.33);
        ImGui::TextColored(kFlash[k - 11][phase & 1], "%s", text.c_str());
    } else if (k >= 14 && k <= 16) {
        ImGui::TextColored(still ? glow_colour(kind, 0) : glow_colour(kind, static_cast<float>(secs)), "%s",
                           text.c_str());
    } else if (k == 17) {
        if (still) {
            ImGui::TextColored(ImVec4(1, 1, 0, 1), "%s", text.c_str());
            return;
        }
        size_t p = 0;
        for (int c = 0; p < text.size(); ++c) {
            const size_t n = utf8_len(static_cast<unsigned char>(text[p]));
            // A character cut off at the end of the text is not drawn, which keeps the read within
            // the string.
            if (p + n > text.size()) break;
            if (c > 0) ImGui::SameLine(0, 0);
            // The hue repeats every 12 characters and makes a full turn every 2 seconds.
            const float hue = std::fmod(static_cast<float>(c) / 12.0f + 0.5f * static_cast<float>(secs), 1.0f);
            ImGui::PushStyleColor(ImGuiCol_Text, hsv(hue, 1, 1, 1));
            text_item(text.data() + p, text.data() + p + n);
            ImGui::PopStyleColor();
            p += n;
        }
    }
}

namespace {

// The returned function holds a reference to state, so it must not outlive it. A texture of 0
// means the atlas has no such emoji.
HasEmoji has_emoji_in(const AppState& state) {
    return [&state](const std::string& id) { return state.emoji_atlas.get_texture(id) != 0; };
}

// A plain stretch with its tokens (offsets within it).
void draw_rich(std::string_view text, const RichToken* tokens, size_t count, const AppState& state,
               const TextMessageBroadcast* message) {
    if (text.empty()) {
        ImGui::TextWrapped(" ");
        return;
    }
    // Starts true because draw_parsed has already put the cursor behind the preceding span;
    // another SameLine is not needed for the first token.
    bool line_start = true;
    const bool light = light_window_background();
    int n = 0;
    for (const RichToken& t : std::span<const RichToken>(tokens, count)) {
        const char* b = text.data() + t.begin;
        const char* e = text.data() + t.end;
        if (t.kind == RichKind::Text) {
            flow_text(b, e, line_start);
            continue;
        }
        const std::string_view token(b, static_cast<size_t>(e - b));
        // A number per token keeps the ids of items within one stretch apart.
        ImGui::PushID(n++);
        if (t.kind == RichKind::Emoji) {
            const float sz = 1.5f * ImGui::GetTextLineHeight();
            // Emoji are 1.5 lines high and square, so the same size serves as the width to fit.
            place_token(sz, line_start);
            const uint64_t tex = state.emoji_atlas.get_texture(t.name);
            ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(tex)), ImVec2(sz, sz));
            if (ImGui::IsItemHovered()) {
                const char* label = nullptr;
                for (int i = 0; i < kReactionEmojiCount; ++i)
                    if (t.name == reaction_emojis()[i].id) label = reaction_emojis()[i].label;
                // An emoji without a built-in label shows its name, minus a leading "custom:" of 7
                // characters: "custom:party" appears as ":party:".
                if (label) ImGui::SetTooltip(":%s: %s", t.name.c_str(), label);
                else ImGui::SetTooltip(":%s:", t.name.compare(0, 7, "custom:") == 0 ? t.name.c_str() + 7 : t.name.c_str());
            }
        } else {
            place_token(ImGui::CalcTextSize(b, e).x, line_start);
            if (t.kind == RichKind::Mention) {
                uint32_t uid = 0;
                bool known = false;
                if (token == "@everyone") {
                    colored_text(ImVec4(1, 0.85f, 0.2f, 1), token);
                } else if (state.has_username(t.name)) {
                    // Looks up the id among the online users, because draw_pill needs it to
                    // highlight the current user. A known name that is not online gets its colour
                    // without a pill; names that has_username rejects are tried in
                    // user_ids_by_name, and the rest stay plain text.
                    for (const UserInfo& u : state.online_users)
                        if (u.username == t.name) {
                            uid = u.user_id, known = true;
                            break;
                        }
                    if (known) draw_pill(state, token, uid, name_colour(t.name, light));
                    else colored_text(name_colour(t.name, light), token);
                } else if (auto it = state.user_ids_by_name.find(t.name); it != state.user_ids_by_name.end()) {
                    draw_pill(state, token, it->second, name_colour(t.name, light));
                } else {
                    text_item(b, e);
                }
            } else if (t.kind == RichKind::Channel) {
                // A channel name that the state does not know is drawn as ordinary text.
                if (state.has_channel_name(t.name)) colored_text(ImVec4(0.4f, 0.6f, 1, 1), token);
                else text_item(b, e);
            } else if (t.kind == RichKind::Link) {
                const ImVec4 col(0.4f, 0.7f, 1, 1);
                colored_text(col, token);
                underline_last(ImGui::GetColorU32(col), false);
                if (ImGui::IsItemHovered()) {
                    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
                    if (t.message) ImGui::SetTooltip("Jump to message");
                    else ImGui::SetTooltip("%.*s", static_cast<int>(token.size()), token.data());
                    // Only links that name a message or carry no channel are followed; others just
                    // show their text on hover.
                    if ((t.message || t.names_no_channel) && ImGui::IsMouseClicked(ImGuiMouseButton_Left))
                        const_cast<AppState&>(state).follow_message_link(t.host, t.port, static_cast<uint32_t>(t.channel),
                                                                         t.message);
                }
            } else if (t.kind == RichKind::PostRef && message) {
                draw_post_ref(state, token, t.message, *message);
            }
        }
        ImGui::PopID();
        line_start = false;
    }
}

// The width a piece takes in its span's style, as text_item draws it.
float piece_width(const AppState& state, InlineKind kind, const char* b, const char* e) {
    // Picks the same font as styled_span and, below, the same shaped form as text_item. If these
    // drift apart, draw_placed misjudges whether a line fits.
    ImFont* font = kind == InlineKind::Bold ? state.bold_font : kind == InlineKind::Italic ? state.italic_font : nullptr;
    if (font) ImGui::PushFont(font);
    const std::string_view run(b, static_cast<size_t>(e - b));
    float w;
    if (needs_shaping(run)) {
        const ShownText& t = shown_text(run);
        w = ImGui::CalcTextSize(t.shown.data(), t.shown.data() + t.shown.size()).x;
    } else {
        w = ImGui::CalcTextSize(b, e).x;
    }
    if (font) ImGui::PopFont();
    return w;
}

// A line placed over its whole text by the bidi algorithm (ParsedText::pieces), each piece in its
// span's style. Only when it fits in what is left of the row: a longer line wraps span by span.
bool draw_placed(const ParsedText& parsed, size_t bi, const AppState& state) {
    // piece_from has one more entry than there are blocks, so block bi owns the pieces from its
    // entry up to the next. An empty range means the line needs no placing, and the caller draws
    // it span by span.
    const size_t from = parsed.piece_from[bi], to = parsed.piece_from[bi + 1];
    if (from == to) return false;
    const std::string& line = parsed.blocks[bi].text;
    float width = 0;
    for (size_t k = from; k < to; ++k) {
        const ParsedText::Piece& p = parsed.pieces[k];
        width += piece_width(state, parsed.spans[p.span].kind, line.data() + p.begin, line.data() + p.end);
    }
    // All pieces are measured before one is drawn, so returning false leaves the row untouched for
    // the caller's fallback.
    if (width > line_room()) return false;
    for (size_t k = from; k < to; ++k) {
        const ParsedText::Piece& p = parsed.pieces[k];
        if (k > from) ImGui::SameLine(0, 0);
        const InlineKind kind = parsed.spans[p.span].kind;
        // Spoilers share one button id, so each piece needs its own scope.
        ImGui::PushID(static_cast<int>(k - from));
        if (kind == InlineKind::Plain || kind == InlineKind::Literal) text_item(line.data() + p.begin, line.data() + p.end);
        else styled_span(state, kind, line.data() + p.begin, line.data() + p.end);
        ImGui::PopID();
    }
    return true;
}

// A text as parse_text read it: the block level, each line's inline styles, each plain span's tokens.
void draw_parsed(const ParsedText& parsed, const AppState& state, const TextMessageBroadcast* message) {
    if (parsed.text.empty()) {
        ImGui::TextWrapped(" ");
        return;
    }
    for (size_t bi = 0; bi < parsed.blocks.size(); ++bi) {
        const MdBlock& block = parsed.blocks[bi];
        if (block.kind == MdBlock::Code) {
            // Pushed before draw_code_block so that its measuring and its drawing use the same
            // font.
            if (ImFont* mono = state.mono_font) ImGui::PushFont(mono);
            draw_code_block(state, block.text);
            if (state.mono_font) ImGui::PopFont();
            continue;
        }
        if (block.kind == MdBlock::Quote) {
            const ImVec2 p = ImGui::GetCursorScreenPos();
            // One text line plus the item spacing high, so the bars of one-line quotes that follow
            // each other meet.
            ImGui::GetWindowDrawList()->AddRectFilled(p, ImVec2(p.x + 3, p.y + ImGui::GetTextLineHeightWithSpacing()),
                                                      IM_COL32(100, 100, 120, 255));
            // Placed from the bar rather than by indent, so a quote that follows a header on the
            // same line stays beside it.
            ImGui::SetCursorScreenPos(ImVec2(p.x + 12, p.y));
            ImGui::TextColored(ImVec4(0.65f, 0.65f, 0.7f, 1), "%s", block.text.c_str());
            continue;
        }
        const std::string& line = block.text;
        if (draw_placed(parsed, bi, state)) continue;
        bool first = true;
        int n = 0;
        for (size_t si = parsed.span_from[bi]; si < parsed.span_from[bi + 1]; ++si) {
            const InlineSpan& s = parsed.spans[si];
            // Kept before the flag is cleared, since literal_run needs to know whether to join the
            // previous item.
            const bool first_span = first;
            const char* b = line.data() + s.begin;
            const char* e = line.data() + s.end;
            // Literal runs are left out because flow_text does its own SameLine.
            if (!first && s.kind != InlineKind::Literal) {
                ImGui::SameLine(0, 0);
                // A styled span that does not fit in what is left of the line starts the next
                // one, rather than wrapping in a narrow column at the line's end.
                if (s.kind != InlineKind::Plain && line_room() < ImGui::CalcTextSize(b, e).x) ImGui::NewLine();
            }
            first = false;
            ImGui::PushID(n++);
            // Token offsets count from the start of the span, so draw_rich gets the span's own
            // view along with its share of the token list, token_from[si] up to token_from[si +
            // 1].
            if (s.kind == InlineKind::Plain)
                draw_rich(std::string_view(b, static_cast<size_t>(e - b)), parsed.tokens.data() + parsed.token_from[si],
                          parsed.token_from[si + 1] - parsed.token_from[si], state, message);
            else if (s.kind == InlineKind::Literal) literal_run(b, e, first_span);
            else if (s.kind == InlineKind::WordFx) word_effect(state, s.fx, b, e);
            else styled_span(state, s.kind, b, e);
            ImGui::PopID();
        }
    }
}

}  // namespace

void render_markdown_content(const std::string& text, const AppState& state, const TextMessageBroadcast* message) {
    // Reads the text anew on each call. Message rows go through draw_text instead, which keeps the
    // reading between frames.
    ParsedText parsed;
    parsed.text = text;
    // References to posts need the message for its channel and post_refs, so they are looked for
    // only when there is one.
    parsed.post_refs = message != nullptr;
    parse_text(parsed, has_emoji_in(state));
    draw_parsed(parsed, state, message);
}

// Handles mentions, links, emoji and the other tokens, but no blocks or inline styles.
void render_rich_content(const std::string& text, const AppState& state, const TextMessageBroadcast* message) {
    const std::vector<RichToken> tokens = tokenize_rich(text, message != nullptr, has_emoji_in(state));
    draw_rich(text, tokens.data(), tokens.size(), state, message);
}

// ---- bounded message text --------------------------------------------------

namespace {

// Keys of the long texts shown in full. An entry stays until set_text_expanded removes it.
std::unordered_set<uint64_t> g_expanded;

// What an expanded long text was cut into, and each piece's drawn height at one width and font
// size (negative until drawn).
struct LongText {
    // Length of the text the pieces were cut from. They are byte ranges into that text, so another
    // length means they have to be cut again.
    size_t size = 0;
    std::vector<TextPiece> pieces;
    float width = 0, font_size = 0;
    // A guess stands in until the piece has been drawn and its height measured.
    std::vector<float> heights, guesses;
};
// Filled by draw_pieces and emptied by set_text_expanded, so only expanded texts take up room
// here.
std::unordered_map<uint64_t, LongText> g_long_texts;

// Each shown text's reading, by the key of the text (or of its piece).
ParsedTextCache g_parsed;

// The result points into the caller's text and is valid only as long as that is. Tabs and other
// white space are kept.
std::string_view without_trailing_space(std::string_view t) {
    while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) t.remove_suffix(1);
    return t;
}

// prefix + body + suffix as a row draws it; a markdown text from its reading kept under `key`.
void draw_text(uint64_t key, std::string_view prefix, std::string_view body, std::string_view suffix,
               const AppState& state, const TextMessageBroadcast* message, ChatEffect effect, bool still,
               ChatColor color) {
    if (effect == ChatEffectNone) {
        // The frame number is passed with each request, which tells the cache when a reading was
        // last asked for.
        const ParsedText& parsed = g_parsed.get(key, prefix, body, suffix, message != nullptr, has_emoji_in(state),
                                                static_cast<uint64_t>(ImGui::GetFrameCount()));
        draw_parsed(parsed, state, message);
        return;
    }
    std::string whole;
    // Reserved in one go, as this copy is built again for each frame in which the text is drawn.
    whole.reserve(prefix.size() + body.size() + suffix.size());
    whole.append(prefix).append(body).append(suffix);
    render_effected_content(whole, effect, state, still, color);
}

// A piece not yet drawn counts as its line feeds plus its bytes at half the font size a glyph.
float guess_height(const std::string& text, const TextPiece& p, float width) {
    // Characters that fit on a line: a width of 700 at font size 14 gives 700 / 7 = 100. The lower
    // bound avoids dividing by zero.
    const float per_line = width / std::max(1.0f, 0.5f * ImGui::GetFontSize());
    return guess_text_lines(text, p.begin, p.end, per_line) * ImGui::GetTextLineHeight() + ImGui::GetStyle().ItemSpacing.y;
}

// Draws an expanded long text at a cost that follows what is on screen. Pieces out of view become
// empty space of their known or guessed height, so the scroll range stays close to that of the
// full text and settles as pieces are drawn and measured.
void draw_pieces(uint64_t key, const std::string& text, const AppState& state, const TextMessageBroadcast* message,
                 ChatEffect effect, bool still, ChatColor color) {
    LongText& lt = g_long_texts[key];
    if (lt.size != text.size() || lt.pieces.empty()) {
        lt = LongText{};
        lt.size = text.size();
        lt.pieces = split_text_pieces(text, kTextPieceBytes);
    }
    const float width = ImGui::GetContentRegionAvail().x, font_size = ImGui::GetFontSize();
    // Wrapping depends on the width and font size, so a change in either makes all measured
    // heights useless and they start again from guesses.
    if (lt.width != width || lt.font_size != font_size || lt.heights.size() != lt.pieces.size()) {
        lt.width = width, lt.font_size = font_size;
        lt.heights.assign(lt.pieces.size(), -1.0f);
        lt.guesses.resize(lt.pieces.size());
        for (size_t i = 0; i < lt.pieces.size(); ++i) lt.guesses[i] = guess_height(text, lt.pieces[i], width);
    }
    const float spacing = ImGui::GetStyle().ItemSpacing.y;
    for (size_t i = 0; i < lt.pieces.size(); ++i) {
        const TextPiece& p = lt.pieces[i];
        const float known = lt.heights[i];
        const float h = known > 0 ? known : lt.guesses[i];
        // The first piece shares the header's line and is always drawn; any other starts a line.
        if (i > 0 && !ImGui::IsRectVisible(ImVec2(std::max(width, 1.0f), h))) {
            // ImGui adds the item spacing after the dummy, so it is taken off here: for h = 120
            // and a spacing of 4, the dummy is 116 and the cursor moves by 120.
            ImGui::Dummy(ImVec2(0, std::max(0.0f, h - spacing)));
            continue;
        }
        const float top = ImGui::GetCursorPosY();
        // The piece without its trailing line feeds and spaces (a fence opened before it
        // reopened in front), or one space when nothing is left.
        std::string_view body = without_trailing_space(std::string_view(text).substr(p.begin, p.end - p.begin));
        std::string_view prefix = p.in_fence ? "```\n" : "";
        // With nothing to follow the reopened fence, its line feed is dropped as well.
        if (body.empty()) prefix = without_trailing_space(prefix);
        if (prefix.empty() && body.empty()) body = " ";
        ImGui::PushID(static_cast<int>(i));
        // Combining the text's key with the piece index gives each piece its own kept reading.
        draw_text(text_key('p', key, i), prefix, body, {}, state, message, effect, still, color);
        ImGui::PopID();
        // Includes the spacing after the last item, as guess_height does, so measured and guessed
        // heights are interchangeable.
        const float drawn = ImGui::GetCursorPosY() - top;
        if (drawn > 0) lt.heights[i] = drawn;
    }
}

}  // namespace

// Mixes the three values one after another into a 64-bit hash. Each step builds on the last, so
// the same numbers in different places lead to different keys.
uint64_t text_key(char view, uint64_t list, uint64_t message) {
    // The message id is unique within its list; the view and list keep a thread's and a DM's
    // ids apart from a channel's.
    uint64_t h = 1469598103934665603ull;
    for (uint64_t v : {static_cast<uint64_t>(static_cast<unsigned char>(view)), list, message}) {
        h ^= v;
        h *= 1099511628211ull;
        // Multiplication carries only towards the higher bits; this folds them back into the lower
        // ones.
        h ^= h >> 29;
    }
    return h;
}

bool text_expanded(uint64_t key) { return g_expanded.count(key) != 0; }

void set_text_expanded(uint64_t key, bool expanded) {
    if (expanded) {
        g_expanded.insert(key);
    } else {
        g_expanded.erase(key);
        // Frees the pieces and heights as well, so expanding the text again cuts and measures it
        // afresh.
        g_long_texts.erase(key);
    }
}

// The limits on bytes and lines decide where the collapsed form ends. A text that ends before that
// is drawn whole and gets no button; a longer one is shown as its head with "..." or as pieces,
// followed by the button that switches between the two.
void render_message_text(uint64_t key, const std::string& text, const AppState& state,
                         const TextMessageBroadcast* message, ChatEffect effect, bool still, ChatColor color) {
    const size_t head = collapsed_text_end(text, kCollapsedTextBytes, kCollapsedTextLines);
    if (head >= text.size()) {
        if (effect != ChatEffectNone) render_effected_content(text, effect, state, still, color);
        else draw_text(key, {}, text, {}, state, message, effect, still, color);
        return;
    }
    // Read once, so the text, the label and the test mark agree within this frame; a click changes
    // what the next frame draws.
    const bool expanded = text_expanded(key);
    if (expanded) {
        draw_pieces(key, text, state, message, effect, still, color);
    } else {
        // Trimmed so that the dots follow the last word rather than an empty line.
        const std::string_view shown = without_trailing_space(std::string_view(text).substr(0, head));
        draw_text(key, {}, shown, "...", state, message, effect, still, color);
    }
    char label[96];
    if (expanded) {
        std::snprintf(label, sizeof label, "Show less##long_text");
    } else {
        // Counts only the hidden part: 10240 bytes with a head of 2048 gives "8 KB more". A
        // smaller remainder than 1 KB is shown as 1.
        const double kb = static_cast<double>(text.size() - head) / 1024.0;
        std::snprintf(label, sizeof label, "Show more (%.0f KB more)##long_text", std::max(1.0, kb));
    }
    // This scope is the same for each message, so a caller that draws several long texts needs an
    // id of its own around each.
    ImGui::PushID("long_text");
    if (ImGui::SmallButton(label)) set_text_expanded(key, !expanded);
    mark_for_tests(expanded ? "Show less" : "Show more");
    ImGui::PopID();
}

// Draws the last r digits in gold, followed by their name, when post_number_get_name has one for
// r. If r is 2 for 12377, "123" is plain and "77" is gold.
void render_post_number(uint64_t number) {
    ImGui::TextDisabled("No.");
    ImGui::SameLine(0, 0);
    const int r = post_number_repeats(number);
    const char* name = post_number_get_name(r);
    const std::string digits = std::to_string(number);
    if (!name) {
        ImGui::TextUnformatted(digits.c_str());
        return;
    }
    // The min keeps the unsigned subtraction from wrapping should r exceed the number of digits.
    const size_t keep = digits.size() - std::min(digits.size(), static_cast<size_t>(r));
    const ImVec4 gold(1, 0.82f, 0.25f, 1);
    // Skipped when all digits are gold; an empty item would otherwise take its place on the line.
    if (keep > 0) {
        ImGui::TextUnformatted(digits.c_str(), digits.c_str() + keep);
        ImGui::SameLine(0, 0);
    }
    ImGui::TextColored(gold, "%s", digits.c_str() + keep);
    ImGui::SameLine();
    ImGui::TextColored(gold, "%s", name);
}

void render_post_preview_tooltip(const AppState& state, uint32_t channel, uint64_t post) {
    g_post_tooltip_frame = ImGui::GetFrameCount();
    bool unavailable = false;
    // Null covers two cases, told apart by the flag: the post cannot be shown, or it has not
    // arrived yet and a later frame may have it.
    const TextMessageBroadcast* m = state.post_preview(channel, post, unavailable);
    ImGui::BeginTooltip();
    if (!m) {
        ImGui::TextDisabled("%s", unavailable ? "Post unavailable" : "Loading...");
        ImGui::EndTooltip();
        return;
    }
    ImGui::TextColored(name_colour(m->sender_name, light_window_background()), "%s", m->sender_name.c_str());
    char when[32] = "";
    // The timestamp is in milliseconds and time_t in seconds. If the conversion below fails, the
    // time stays an empty string.
    const time_t secs = static_cast<time_t>(m->timestamp / 1000);
    struct tm tmv {};
    if (localtime_r(&secs, &tmv)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", &tmv);
    ImGui::SameLine();
    ImGui::TextColored(v4(state.theme.timestamp_text), "%s", when);
    ImGui::SameLine();
    render_post_number(m->message_id);
    // Gives the tooltip a wrap limit that line_room and flow_text pick up; without one, a long
    // post would stretch it.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 420 * ui_scale());
    // Takes the text without its effect, so a preview is always drawn as markdown.
    std::string body = parse_chat_effect(m->content).text;
    if (body.size() > 600) {
        // Steps back over continuation bytes to avoid splitting a character: if one fills bytes
        // 599 to 601, byte 600 is a continuation and the cut moves to 599.
        size_t cut = 600;
        while (cut > 0 && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80) --cut;
        body = body.substr(0, cut) + "...";
    }
    // Without a message, post numbers in the body are not drawn as references, so a preview cannot
    // open another preview.
    if (!body.empty()) render_markdown_content(body, state, nullptr);
    if (!m->attachments.empty()) {
        if (m->attachments.size() == 1) ImGui::TextDisabled("[1 attachment]");
        else ImGui::TextDisabled("[%zu attachments]", m->attachments.size());
    }
    if (m->edited) ImGui::TextDisabled("(edited)");
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

// True only after a mention or post tooltip has been drawn in the current frame, so ask once the
// texts have been drawn. Emoji and link tooltips do not count.
bool post_tooltip_shown_this_frame() { return g_post_tooltip_frame == ImGui::GetFrameCount(); }

}  // namespace quarn::client::ui
