/*
 * Draws the open thread's pane: a header with its buttons, the scrolling replies and, unless the
 * thread is archived, a composer. render() runs each frame while state.open_thread_id is set,
 * taking back text of failed sends before it draws anything. The reply list hands a ReplyRows
 * adapter to the list engine, which uses cached measured or estimated heights and calls back to
 * draw rows. Row actions set the shared reply and edit fields, which the composer and the row
 * editor read on later passes. Clicks send requests over the network; reply contents and reaction
 * counts are not changed here.
 */
#include "client/chat/thread_panel.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "client/app/test_hooks.h"
#include "client/chat/live_effects.h"
#include "client/chat/markdown.h"
#include "client/chat/shown_text.h"
#include "client/state/permission_codes.h"
#include "client/ui/emoji_picker.h"
#include "client/ui/avatars.h"
#include "client/ui/flair.h"
#include "client/ui/glyph_coverage.h"
#include "client/ui/imgui_compat.h"
#include "client/ui/paste_limit.h"
#include "client/ui/send_record.h"
#include "client/chat/history_failed_line.h"
#include "client/ui/text_fit.h"
#include "client/ui/ui_scale.h"
#include "client/ui/user_context_menu.h"
#include "client/chat/text_tokens.h"
#include "client/ui/pane_fill.h"
#include "core/message_type.h"
#include "core/paths.h"
#include "core/utf8.h"

namespace quarn::client {

namespace {

const ImVec4 kGrey(0.5f, 0.5f, 0.5f, 1);

// Wrapped: the pane may be narrower than the line.
void grey_wrapped(const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, kGrey);
    // Passed through "%s", so a percent sign in the text is drawn and not read as a format.
    ImGui::TextWrapped("%s", text);
    ImGui::PopStyleColor();
}

// For records that nothing waits on, such as the typing notice. Edits, deletes, archiving and new
// replies go through ui::send_awaited, which also takes a key for the request.
template <typename R>
void send(NetworkClient& net, MessageType t, const R& record) {
    BinaryWriter w;
    serialize(w, record);
    net.send(t, w);
}

// Adding and removing share one body, thread then reply then emoji, and differ only in the message
// type. The order of the writes is the wire layout, so it can't be changed on this side alone.
void send_reaction(NetworkClient& net, bool add, uint64_t thread, uint64_t reply, const std::string& emoji) {
    BinaryWriter w;
    w.write_u64(thread);
    w.write_u64(reply);
    w.write_string(emoji);
    net.send(add ? MessageType::ThreadReactionAdd : MessageType::ThreadReactionRemove, w);
}

ImVec4 col(const Color4& c, float a = 1.0f) { return ImVec4(c.r, c.g, c.b, c.a * a); }

// Text longer than `over` bytes keeps at most `keep` bytes and gains "...". With 120 and 117 the
// result stays within 120 bytes; with 400 and 400 a cut text may reach 403.
std::string cut(const std::string& s, size_t over, size_t keep) { return ui::cut_bytes(s, over, keep); }

// Null when the channel has no thread list or the id is not in it. The result points into
// state.threads, so it holds only until that list changes; callers look it up afresh and don't
// store it.
const ThreadDescriptor* find_thread(const AppState& state, uint32_t channel, uint64_t id) {
    const auto it = state.threads.find(channel);
    if (it == state.threads.end()) return nullptr;
    for (const auto& t : it->second)
        if (t.thread_id == id) return &t;
    return nullptr;
}

// A thread's replies as the list engine walks them. They are kept in arrival order, which an
// older page breaks: found through the index's map.
template <typename HeightOf, typename DrawRow>
struct ReplyRows : MessageRows<ThreadMessageBroadcast> {
    // The references point at locals of render_messages, so the adapter must not outlive that
    // call. Width and font size are the key under which a drawn height is stored, and must be the
    // pair that height_of reads with, or the measured heights would not be found.
    AppState& state;
    float width, font_size;
    uint64_t edit_id;  // the reply being edited; 0: none
    float& avatar_bottom;
    HeightOf& height_of;
    DrawRow& draw_row;

    // The engine's callbacks: height() may be an estimate, while drawn() stores the real height,
    // which height() then prefers. stepped_over() forgets the avatar's bottom edge, so a group
    // whose rows were skipped adds no padding to a later one.
    float height(size_t i, bool start) { return height_of(i, start); }
    bool always_drawn(size_t i) const { return edit_id != 0 && rows[i].message_id == edit_id; }
    void draw(size_t i, bool start, bool end) { draw_row(i, start, end); }
    void drawn(size_t i, float h) { state.set_thread_ui_height(rows[i], width, font_size, h); }
    void stepped_over() { avatar_bottom = 0; }
};

}  // namespace

// A reply_id of 0 is what marks "not replying"; the author and excerpt are only for display.
void ThreadPanel::clear_reply() {
    reply_id = 0;
    reply_author.clear();
    reply_excerpt.clear();
}

// True at most once per closing, since the remembered id is zeroed on the way. It tells the caller
// whether the caret is free to move: nothing is active, or the active item is this pane's own
// field.
bool ThreadPanel::closed_since_shown(const AppState& state) {
    if (state.open_thread_id != 0 || focused_thread_ == 0) return false;
    focused_thread_ = 0;
    // Another field the user went to keeps the caret.
    return !ImGui::IsAnyItemActive() || field.active();
}

// Does nothing without an open thread. The remembered id makes the focus request happen once per
// opening; asking every frame would pull the caret back from any other field.
void ThreadPanel::render(AppState& state, NetworkClient& net, ClientConfig& config) {
    if (state.open_thread_id == 0) return;
    // A thread opened (from any place) takes what the user types next.
    if (state.open_thread_id != focused_thread_) {
        focused_thread_ = state.open_thread_id;
        field.focus_request = true;
        // The caret after what the field kept, where typing goes on.
        if (buffer[0] != 0) field.set_text(buffer, kBufferSize, std::string(buffer));
    }
    const ThreadDescriptor* t = find_thread(state, state.open_thread_channel_id, state.open_thread_id);
    if (!t) {
        ImGui::TextColored(kGrey, "Thread not found");
        return;
    }
    // Before the composer is drawn, so text given back by a failed send shows in this same frame.
    take_ended_requests(state);
    render_header(state, net);
    if (state.open_thread_id == 0) return;  // closed just now
    // Looked up again because the header handles clicks that act on the state; the earlier pointer
    // is not trusted across it.
    t = find_thread(state, state.open_thread_channel_id, state.open_thread_id);
    if (!t) return;
    ImGui::Separator();
    const bool archived = t->is_archived;
    // Without an archive note, the space reserved is the composer height that render_input
    // measured last frame, so a composer that grows by a line is given its room one frame later.
    const char* archived_note = "This thread is archived: you can read it, not reply.";
    // The note wraps in a narrow pane: room for all its lines.
    const float reserve = archived ? ImGui::CalcTextSize(archived_note, nullptr, false, ImGui::GetContentRegionAvail().x).y +
                                         ImGui::GetStyle().ItemSpacing.y + 4 * ui_scale()
                                   : input_height;
    // Kept at 1 or more because ImGui reads a child height of 0 or below as "use the remaining
    // space", which would push the composer out of a very low pane.
    ui::begin_child_on_own_colour("##thread_messages", ImVec2(0, std::max(1.0f, ImGui::GetContentRegionAvail().y - reserve)));
    render_messages(state, net, config);
    ImGui::EndChild();
    ui::mark_for_tests("##thread_messages");
    if (archived)
        grey_wrapped(archived_note);
    else
        render_input(state, net);
}

// Lays the buttons out from the right edge first, then fits the title into what is left. After the
// Close click nothing more of the thread may be drawn, so it returns at once and render() checks
// the open id again.
void ThreadPanel::render_header(AppState& state, NetworkClient& net) {
    const ThreadDescriptor* t = find_thread(state, state.open_thread_channel_id, state.open_thread_id);
    if (!t) return;
    const ImGuiStyle& style = ImGui::GetStyle();
    const float y = ImGui::GetCursorPosY();
    // A SmallButton is as wide as its text plus the frame padding on both sides, so its left edge
    // can be worked out before it is drawn.
    const float close_x = ImGui::GetWindowContentRegionMax().x - (2 * style.FramePadding.x + ImGui::CalcTextSize("Close").x);
    const bool may = state.own_user_id == t->creator_id || (state.my_permissions & (perm::kAdministrator | perm::kManageThreads));
    // The thread's creator, an administrator or a holder of kManageThreads gets the button. It is
    // left out only for an archived thread marked no_reopen, where Reopen could not be offered.
    const bool show_arch = may && (!t->is_archived || !t->no_reopen);
    float buttons_x = close_x;
    if (show_arch) {
        const char* label = t->is_archived ? "Reopen" : "Archive";
        buttons_x = close_x - (ImGui::CalcTextSize(label).x + 2 * style.FramePadding.x + style.ItemSpacing.x);
        ImGui::SetCursorPos(ImVec2(buttons_x, y));
        if (ImGui::SmallButton(t->is_archived ? "Reopen##thread_arch" : "Archive##thread_arch")) {
            ThreadArchiveRequest r;
            r.thread_id = t->thread_id;
            r.archive = !t->is_archived;
            // Only a request: is_archived is not flipped here, so the label changes when the state
            // does.
            ui::send_awaited(state, net, MessageType::ThreadArchiveRequest, r, r.thread_id);
        }
        ui::mark_for_tests("##thread_arch");
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip(t->is_archived ? "Open it for replies again" : "Close it for replies; it stays readable");
    }
    ImGui::SetCursorPos(ImVec2(close_x, y));
    if (ImGui::SmallButton("Close##thread_close")) {
        state.leave_thread();
        return;
    }
    ui::mark_for_tests("Close##thread_close");
    // The title keeps left of the buttons: in a narrow pane "in #channel" goes first, then the
    // name ends in "..." (whole in a tooltip); where not even a few letters are left beside the
    // buttons, it takes the line under them.
    const ChannelDescriptor* ch = state.find_channel(t->channel_id);
    const std::string where = std::string("in #") + (ch ? ch->name : "");
    const float gap = style.ItemSpacing.x;
    float room = buttons_x - gap - style.WindowPadding.x;
    if (room >= ImGui::CalcTextSize("Mmmmmm...").x) {
        ImGui::SetCursorPos(ImVec2(style.WindowPadding.x, y));
    } else {
        // The cursor already stands on the line after the Close button, so only x is set, and the
        // room becomes the full width of the pane.
        ImGui::SetCursorPosX(style.WindowPadding.x);
        room = ImGui::GetContentRegionAvail().x;
    }
    const float archived_w = t->is_archived ? ImGui::CalcTextSize("[Archived]").x + gap : 0;
    // All or nothing: with room 300, gap 8, a name of 150 and a channel part of 100, 258 fits and
    // both are shown; with a name of 200 the sum is 308 and the channel part goes.
    const bool with_where =
        ImGui::CalcTextSize(t->name.c_str()).x + gap + ImGui::CalcTextSize(where.c_str()).x + archived_w <= room;
    ImGui::PushStyleColor(ImGuiCol_Text, col(state.theme.link_text));
    // When the channel part is shown, the sum above already counted the tag, so the name gets the
    // whole room. Otherwise the tag's width is held back first, so that a shortened name still
    // leaves space for "[Archived]".
    ui::text_ellipsis(t->name, std::max(1.0f, room - (with_where ? 0 : archived_w)));
    ImGui::PopStyleColor();
    ui::mark_for_tests("##thread_title");
    if (with_where) {
        ImGui::SameLine();
        ImGui::TextColored(ImVec4(0.45f, 0.45f, 0.5f, 1), "%s", where.c_str());
    }
    if (t->is_archived) {
        ImGui::SameLine();
        ImGui::TextColored(ImVec4(0.8f, 0.5f, 0.2f, 1), "[Archived]");
    }
    const auto typing = state.thread_typing.find(t->thread_id);
    if (typing != state.thread_typing.end() && !typing->second.empty()) {
        std::vector<std::string> names;
        for (const auto& u : typing->second) names.push_back(u.username);
        ImGui::TextColored(kGrey, "%s", format_typing_users(names).c_str());
    }
}

// Stands in for a height not measured yet, and is itself cached per message, width and font size
// so that the text is wrapped once and not on every frame.
float ThreadPanel::estimate_height(AppState& state, const ThreadMessageBroadcast& m, bool group, float width,
                                  float font_size, float time_width) {
    if (const float h = state.thread_est_height(m.message_id, width, font_size); h > 0) return h;
    const AppState::ThreadDerived& d = state.thread_derived_for(m);
    // The first row of a group shares its line with the sender's name, so 90 scaled pixels more
    // are taken off. Width 400 with a time of 70 at scale 1 gives 240 there and 330 on other rows;
    // 50 is the floor for very narrow panes.
    const float wrap = std::max(50.0f, width - time_width - (group ? 90 * ui_scale() : 0));
    const std::string& text = d.effect.text;
    float h = ImGui::CalcTextSize(text.c_str(), text.c_str() + text.size(), false, wrap).y + ImGui::GetStyle().ItemSpacing.y;
    if (m.reply_to_id != 0 && !m.reply_author.empty()) h += ImGui::GetTextLineHeightWithSpacing();
    if (!m.reactions.empty()) h += 1.4f * ImGui::GetTextLineHeightWithSpacing();
    state.set_thread_est_height(m, width, font_size, h);
    return h;
}

// The order matters: predict the height of the lines above the rows, let the anchor correct
// scroll_y, judge whether an older page is needed, draw those lines, then walk the rows from the
// real cursor. Judging the top before the anchor's correction could ask for a further page just
// because one had arrived.
void ThreadPanel::render_messages(AppState& state, NetworkClient& net, ClientConfig& config) {
    rows_drawn_last_ = 0;
    const uint64_t tid = state.open_thread_id;
    const ThreadDescriptor* t = find_thread(state, state.open_thread_channel_id, tid);
    if (!t) return;
    // Another thread than last time: the old anchor means nothing in it, the view starts at the
    // newest reply, and a reply target from the previous thread must not be sent along with this
    // one.
    if (tid != shown_thread) {
        shown_thread = tid;
        list_.reset_anchor();
        scroll_to_bottom = true;
        clear_reply();
    }
    // A working copy: the anchor may shift it below, and the rows are then placed by the shifted
    // value.
    float scroll_y = ImGui::GetScrollY();
    const float max_y = ImGui::GetScrollMaxY();
    const bool at_bottom = sits_at_bottom();
    const bool loading = state.thread_history_in_flight.count(tid) != 0;
    const bool failed = state.thread_history_failed.count(tid) != 0;
    // The loading line and the line of a page that failed take the same one line.
    const bool top_line = loading || failed;
    const bool complete = state.thread_history_complete.count(tid) != 0;
    const float s = ui_scale();
    const TextMessageBroadcast* parent = nullptr;
    // Looked for only once the thread's beginning is loaded, and only among the channel messages
    // already held. When it isn't there, the plain "Beginning of thread" line takes its place.
    if (complete && t->parent_message_id != 0) {
        const auto cm = state.channel_messages.find(t->channel_id);
        if (cm != state.channel_messages.end())
            for (const auto& m : cm->second)
                if (m.message_id == t->parent_message_id) parent = &m;
    }
    const ImGuiStyle& style = ImGui::GetStyle();
    const float S = style.ItemSpacing.y;
    const float L = ImGui::GetTextLineHeightWithSpacing();
    const float lines_top = ImGui::GetCursorPosY();
    // The lines above the rows, before they are drawn: as last frame when they are the same,
    // else as they will be laid out; the anchor's hold takes up any pixel left over.
    float top_h = top_lines_h_;
    // Only a change in what stands above the rows needs a prediction. With L 20, S 4 and a quoted
    // text 30 high, the parent block is 20 + 30 + 4 + 1 + 4 = 59; a loading or failed line adds
    // another 20. The wrap width must match the indent of 8 scaled pixels used when it is drawn.
    if (top_line != top_loading_ || complete != top_complete_) {
        top_h = top_line ? L : 0.0f;
        if (complete && parent) {
            const std::string shown = cut(parent->content, 400, 400);
            const float wrap = ImGui::GetContentRegionAvail().x - 8 * s;
            top_h += L + ImGui::CalcTextSize(shown.c_str(), nullptr, false, wrap).y + S + 1 + S;
        } else if (complete) {
            top_h += L;
        }
    }

    const auto list_it = state.thread_messages.find(tid);
    const bool empty = list_it == state.thread_messages.end() || list_it->second.empty();
    static const std::deque<ThreadMessageBroadcast> kNone;
    const auto& list = empty ? kNone : list_it->second;
    const ui::ChatRowStyle rs = ui::chat_row_style(config);
    // The text width without the avatar's indent. Together with the font size it keys both height
    // caches, so resizing the pane or changing the font makes rows be estimated and measured anew.
    const float w = ImGui::GetContentRegionAvail().x - rs.text_indent;
    const float f = ImGui::GetFontSize();
    const float time_w = ImGui::CalcTextSize("[12:34 PM] ").x;
    const float gs = group_spacing(config.message_group_spacing, s);
    const Theme& th = state.theme;
    const size_t n = list.size();
    float avatar_bottom = 0;
    const bool still = config.reduce_motion;

    auto height_of = [&](size_t i, bool group) {
        const ThreadMessageBroadcast& m = list[i];
        const float h = state.thread_ui_height(m.message_id, w, f);
        return h > 0 ? h : estimate_height(state, m, group, w, f, time_w);
    };
    // `group` means the row starts a group and so carries the avatar, name and time. What is
    // pushed or indented at the top is undone in reverse at the end, so an early return in between
    // would shift every later row.
    auto draw = [&](size_t i, bool group, bool last_of_group) {
        const ThreadMessageBroadcast& m = list[i];
        const bool edited_row = editing && edit_id == m.message_id;
        const AppState::ThreadDerived& d = state.thread_derived_for(m);
        const float measured = state.thread_ui_height(m.message_id, w, f);
        const ImVec2 screen = ImGui::GetCursorScreenPos();
        // The card goes behind the row and so needs its height in advance; a row never measured
        // has none yet. At scale 1 with S 4, y 100 and a measured height of 50, a group of one row
        // spans 97 to 149, while a middle row spans 100 to 150 and touches its neighbours.
        if (config.message_group_cards && measured > 0)
            ui::draw_group_card(state, screen.y - (group ? 3 * s : 0),
                                screen.y + measured + (last_of_group ? 3 * s - S : 0), group, last_of_group);
        float p = 1;
        if (config.message_slide_in && !config.reduce_motion) {
            p = slide_in.progress(tid, m.message_id);
            if (p < 1) state.animating = true;
        }
        ui::slide_in_begin(p);
        const ImVec2 fx = ui::row_effect(state, m.message_id | ui::kThreadRowBit);
        if (fx.y > 0 && measured > 0) ui::draw_row_highlight(state, screen.y, screen.y + measured - S, fx.y);
        if (fx.x > 0) ImGui::Indent(fx.x);
        if (rs.cozy) ImGui::Indent(rs.text_indent);
        // With an empty own name the second search would be for a bare "@" and would tint any
        // reply containing one, hence the check first.
        if (m.content.find("@everyone") != std::string::npos ||
            (!state.own_username.empty() && m.content.find("@" + state.own_username) != std::string::npos)) {
            const ImVec2 a = ImGui::GetCursorScreenPos();
            // Drawn before the text, so the tint lies behind it. It is two text lines high,
            // whatever the height of the row.
            ImGui::GetWindowDrawList()->AddRectFilled(
                a, ImVec2(a.x + ImGui::GetContentRegionAvail().x, a.y + 2 * ImGui::GetTextLineHeightWithSpacing()),
                ImGui::GetColorU32(col(th.warning, 0.16f)));
        }
        if (m.reply_to_id != 0 && !m.reply_author.empty()) {
            ImGui::TextColored(ImVec4(0.4f, 0.4f, 0.5f, 1), "  |");
            ImGui::SameLine();
            ImGui::TextColored(ImVec4(0.5f, 0.6f, 0.8f, 1), "@%s", m.reply_author.c_str());
            ImGui::SameLine();
            const ui::ShownText& quote = ui::quoted_excerpt(m.message_id, d.reply_preview);
            ui::note_glyphs(quote.shaped);
            ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.4f, 0.4f, 0.4f, 1));
            ImGui::TextUnformatted(quote.shown.data(), quote.shown.data() + quote.shown.size());
            ImGui::PopStyleColor();
        }
        char time_text[16] = "??:??";
        const std::time_t secs = static_cast<std::time_t>(m.timestamp / 1000);
        std::tm tm{};
        if (localtime_r(&secs, &tm)) std::strftime(time_text, sizeof time_text, "%H:%M", &tm);
        // Rows reuse the same widget names ("tmsg_ctx", "##tedit_input"), so the id scope keeps
        // them apart. ImGui takes an int here, so only the low 32 bits of the message id go in.
        ImGui::PushID(static_cast<int>(m.message_id & 0xffffffffu));
        // Grouped so that, after EndGroup, the hover test and the actions apply to the whole row
        // and not just its last piece of text.
        ImGui::BeginGroup();
        if (group) {
            if (rs.cozy) {
                const ImVec2 c = ImGui::GetCursorScreenPos();
                ui::draw_row_avatar(state, config, rs, m.sender_id, m.sender_name, ImVec2(c.x - rs.text_indent, c.y));
                avatar_bottom = c.y + rs.avatar_size;
            } else {
                ImGui::TextColored(kGrey, "[%s]", time_text);
                ImGui::SameLine();
            }
            // The colour comes from the account name even where a nickname is shown, so setting a
            // nickname does not change a person's colour.
            const ImVec4 name_col = ui::name_colour(m.sender_name, ui::light_window_background());
            const auto nick = config.nicknames.find(m.sender_name);
            if (nick != config.nicknames.end() && !nick->second.empty()) {
                ui::styled_name(state, m.sender_id, nick->second, name_col);
                ImGui::SameLine(0, 4);
                ImGui::TextColored(ImVec4(0.45f, 0.45f, 0.45f, 1), "(%s)", shown_name(m.sender_name).c_str());
            } else {
                ui::styled_name(state, m.sender_id, m.sender_name, name_col);
            }
            ui::render_avatar_tooltip(m.sender_id, m.sender_name, state, net);
            const std::string menu = "##ctx_tuser_" + std::to_string(m.message_id);
            render_user_context_menu(menu.c_str(), m.sender_id, m.sender_name, state, net, config, false);
            if (rs.cozy) {
                ImGui::SameLine(0, 8 * s);
                ImGui::TextColored(col(th.timestamp_text, 0.8f), "%s", time_text);
            } else {
                ImGui::SameLine();
            }
        }
        // The editor takes the place of the text, and the row's actions are withheld below while
        // it is open.
        if (edited_row) {
            render_editor(state, net, tid);
        } else {
            ui::render_message_text(ui::text_key('t', tid, m.message_id), d.effect.text, state, nullptr, d.effect.kind,
                                    still, d.effect.color);
            if (m.edited) {
                ImGui::SameLine();
                ImGui::TextColored(ImVec4(0.5f, 0.5f, 0.5f, 0.7f), "(edited)");
            }
        }
        ImGui::EndGroup();
        if (jev_test_hooks()) ui::mark_for_tests(("##treply_" + std::to_string(m.message_id)).c_str());
        // Only the first row of a group prints its time; the others show it on hover.
        if (!group && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", time_text);
        if (!edited_row) {
            const ThreadMessageBroadcast* row = &m;
            ui::render_message_actions("tmsg_ctx", [&, row] { return build_actions(state, net, config, *row); });
        }
        ImGui::PopID();
        if (state.emoji_atlas.loaded() && !m.reactions.empty()) render_reactions(state, net, config, m);
        if (last_of_group && avatar_bottom > 0) {
            // Pads a short group so that the next one starts below the avatar. S is taken off
            // because ImGui adds it after the Dummy: with the avatar ending at 140, the cursor at
            // 120 and S 4, the gap is 16 and the cursor lands on 140.
            const float gap = avatar_bottom - ImGui::GetCursorScreenPos().y - S;
            if (gap > 0.5f) ImGui::Dummy(ImVec2(0, gap));
            avatar_bottom = 0;
        }
        if (rs.cozy) ImGui::Unindent(rs.text_indent);
        if (fx.x > 0) ImGui::Unindent(fx.x);
        ui::slide_in_end(p);
    };

    // An edit id of 0 makes always_drawn() false for all rows.
    ReplyRows rows{{list, list_.index()}, state, w, f, editing ? edit_id : uint64_t{0}, avatar_bottom, height_of, draw};
    VirtualList::Frame frame;
    frame.gap = gs;
    frame.spacing = S;
    frame.placed = scroll_to_bottom;
    frame.target = state.thread_scroll_target;
    // The key holds what the layout depends on: thread, number of replies, first and last id,
    // width, font size and group gap. front() and back() need a reply to exist, hence the test for
    // empty.
    if (!empty) list_.sync(rows, frame, {tid, n, list.front().message_id, list.back().message_id, w, f, gs}, true);
    // Rows that came above the anchor since the last frame (an older page) move the view now,
    // before anything is placed, and before the top is judged for the next page.
    frame.base = lines_top + top_h;
    if (!empty && !at_bottom && !scroll_to_bottom) scroll_y += list_.follow_anchor(rows, frame);
    // Only raises a flag, and only when the list can scroll, the view is near the top and the
    // first page is loaded. A failed page counts as a top line, so it is not asked for again on
    // every frame.
    if (max_y > 0 && scroll_y < kAskOlderWithin && !top_line && !complete && state.thread_history_loaded.count(tid))
        state.thread_load_older_requested = true;
    if (loading) {
        grey_wrapped("Loading older messages...");
        ui::mark_for_tests("thread Loading older messages...");
    }
    if (failed) {
        // Asked again only at the user's word, as in the channel's list.
        if (history_failed_line(state.theme, !empty, "thread Could not load messages", "Try again##thread_history_retry")) {
            state.thread_history_failed.erase(tid);
            // A first page that failed is asked for afresh; else the page before the oldest loaded.
            if (empty) state.thread_history_loaded.erase(tid);
            else state.thread_load_older_requested = true;
        }
    }
    if (complete) {
        if (parent) {
            ImGui::TextDisabled("Started from %s's message:", parent->sender_name.c_str());
            ImGui::Indent(8 * s);
            ImGui::TextWrapped("%s", cut(parent->content, 400, 400).c_str());
            ImGui::Unindent(8 * s);
            ImGui::Separator();
        } else {
            ImGui::TextColored(ImVec4(0.4f, 0.4f, 0.4f, 1), "--- Beginning of thread ---");
        }
    }
    // Kept for the next frame, which reuses this measured height as long as the same lines are
    // shown.
    top_loading_ = top_line;
    top_complete_ = complete;
    top_lines_h_ = ImGui::GetCursorPosY() - lines_top;
    if (empty) {
        // Not while the first page is on its way: it may hold replies.
        if (!failed && !loading) {
            grey_wrapped(t->is_archived ? "No replies." : "No replies yet. Start the conversation!");
            ui::mark_for_tests("thread No replies");
        }
        list_.clear();
        return;
    }
    // Before the walk, because drawing a row asks slide_in for its progress.
    slide_in.sync(tid, list.back().message_id);
    // The real position replaces the predicted one used for following the anchor.
    frame.base = ImGui::GetCursorPosY();
    frame.top = scroll_y;
    frame.bottom = ImGui::GetWindowHeight() + scroll_y;
    // The row being edited is laid out wherever it lies, so that its field keeps its state.
    if (editing) frame.keep = rows.find(edit_id);
    list_.walk(rows, frame);
    rows_drawn_last_ = frame.rows_drawn;
    // A jump target is good for one walk. With no replies loaded the function has returned
    // earlier, so the target waits for them.
    state.thread_scroll_target = 0;
    // Until settle() reports success the wish to be at the bottom stays, and is tried again next
    // frame.
    if (list_.settle(rows, frame, scroll_to_bottom, at_bottom)) scroll_to_bottom = false;
}

// Enter or Save ends the edit and sends it; Cancel or Escape ends it without sending. Saving an
// empty field sends nothing and just closes the editor, so a reply can't be emptied this way.
void ThreadPanel::render_editor(AppState& state, NetworkClient& net, uint64_t thread_id) {
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - 120);
    ui::refuse_long_paste_into(state, "##tedit_input", edit_buffer, sizeof edit_buffer);
    bool save = ImGui::InputText("##tedit_input", edit_buffer, sizeof edit_buffer, ImGuiInputTextFlags_EnterReturnsTrue);
    ui::mark_for_tests("##tedit_input");
    ImGui::SameLine();
    // `|=` and not `||`: the button must be drawn even in the frame where Enter already set
    // `save`.
    save |= ImGui::SmallButton("Save");
    ImGui::SameLine();
    const bool cancel = ImGui::SmallButton("Cancel");
    if (save) {
        if (edit_buffer[0] != 0) {
            ThreadMessageEditRequest r;
            r.thread_id = thread_id;
            r.message_id = edit_id;
            r.content = edit_buffer;
            ui::send_awaited(state, net, MessageType::ThreadMessageEditRequest, r, r.message_id);
        }
        editing = false;
        edit_id = 0;
    } else if (cancel || ImGui::IsKeyPressed(ImGuiKey_Escape, false)) {
        editing = false;
        edit_id = 0;
    }
}

void ThreadPanel::render_reactions(AppState& state, NetworkClient& net, ClientConfig& config,
                                   const ThreadMessageBroadcast& m) {
    const float s = ui_scale();
    const Theme& th = state.theme;
    for (size_t i = 0; i < m.reactions.size(); ++i) {
        const ReactionInfo& r = m.reactions[i];
        const uint64_t tex = state.emoji_atlas.get_texture(r.emoji);
        // An emoji of the whole set travels as its characters.
        const int32_t entry = tex ? -1 : ui::emoji_entry_of(r.emoji);
        // Neither a loaded texture nor a built-in emoji: there is nothing to draw, so the reaction
        // is passed over.
        if (!tex && entry < 0) continue;
        if (i > 0) ImGui::SameLine(0, 4);
        const bool mine = std::find(r.user_ids.begin(), r.user_ids.end(), state.own_user_id) != r.user_ids.end();
        const Color4& base = mine ? th.header : th.frame_bg;
        ImGui::PushStyleColor(ImGuiCol_Button, col(base));
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(base.r + 0.1f, base.g + 0.1f, base.b + 0.1f, 0.8f));
        ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 10);
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(4 * s, 2 * s));
        const float icon = 16 * s;
        const std::string count = std::to_string(r.count);
        const ImVec2 cs = ImGui::CalcTextSize(count.c_str());
        // The 12 is three gaps of 4: before the icon, between icon and count, and after the count.
        // At scale 1 a count 7 wide and 13 high gives a button of 35 by 20. The drawing offsets
        // below rely on the same gaps.
        const ImVec2 size(icon + cs.x + 12, std::max(cs.y, icon) + 4);
        // The row's id scope is already closed here, so the message id is part of the name;
        // otherwise the same emoji on two replies would clash.
        const std::string id = "##trxn_" + std::to_string(m.message_id) + "_" + r.emoji;
        // A click toggles: it removes the user's own reaction or adds one. The count shown follows
        // the state, not the click.
        if (ImGui::Button(id.c_str(), size)) send_reaction(net, !mine, m.thread_id, m.message_id, r.emoji);
        ui::mark_for_tests(id.c_str());
        ImGui::PopStyleVar(2);
        ImGui::PopStyleColor(2);
        // Read right after the button, while it is still ImGui's last item. Its label is empty, so
        // the icon and count are painted over it by hand.
        const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
        ImDrawList* dl = ImGui::GetWindowDrawList();
        if (tex)
            dl->AddImage(ui::gl_texture_id(tex), ImVec2(a.x + 4, a.y + (size.y - icon) / 2),
                         ImVec2(a.x + 4 + icon, a.y + (size.y - icon) / 2 + icon));
        else
            ui::draw_emoji(dl, ImVec2(a.x + 4, a.y + (size.y - icon) / 2), icon, entry);
        dl->AddText(ImVec2(a.x + 4 + icon + 4, a.y + (size.y - cs.y) / 2), ImGui::GetColorU32(ImGuiCol_Text), count.c_str());
        // The key mixes message and emoji, so each button's count is followed on its own.
        pops.observe((m.message_id << 20) ^ std::hash<std::string>{}(r.emoji), r.count,
                     config.animated_reactions && !config.reduce_motion, a, b, state);
        if (ImGui::IsItemHovered()) {
            // Names are looked up among the users online, so people who reacted and then left are
            // missing from the tooltip, and it may not appear at all although the count is above
            // zero.
            std::string names;
            for (const uint32_t uid : r.user_ids)
                for (const auto& u : state.online_users)
                    if (u.user_id == uid) {
                        if (!names.empty()) names += ", ";
                        names += u.username;
                        break;
                    }
            if (!names.empty()) ImGui::SetTooltip("%s", names.c_str());
        }
    }
}

// The actions run after this function has returned. Reply, Edit and Copy refer to the reply itself
// and need its entry to be still in the list; React and Delete copy the ids they use.
std::vector<ui::MessageAction> ThreadPanel::build_actions(AppState& state, NetworkClient& net, ClientConfig& config,
                                                          const ThreadMessageBroadcast& m) {
    std::vector<ui::MessageAction> out;
    const uint64_t tid = m.thread_id, mid = m.message_id;
    if (state.emoji_atlas.loaded()) {
        const std::string emoji = config.quick_react_emoji.empty() ? "thumbs_up" : config.quick_react_emoji;
        // Stays as it is when the chosen emoji is not in the built-in table, as with a server's
        // own emoji.
        std::string label = "React with Quick";
        const ReactionEmoji* table = reaction_emojis();
        for (int i = 0; i < kReactionEmojiCount; ++i)
            if (emoji == table[i].id) {
                label = std::string("React with ") + table[i].label;
                break;
            }
        out.push_back({label, 0, 1, [&net, tid, mid, emoji] { send_reaction(net, true, tid, mid, emoji); },
                       state.emoji_atlas.get_texture(emoji)});
    }
    out.push_back({"Reply", 0, 3, [this, &m] {
                       reply_id = m.message_id;
                       reply_author = m.sender_name;
                       // The excerpt is the parsed text, not the raw content, which may carry an
                       // effect as well.
                       reply_excerpt = ui::parse_chat_effect(m.content).text;
                       field.focus_request = true;
                   }, 0});
    const bool own = m.sender_id == state.own_user_id;
    // A window of 0 means no limit. With 300 seconds, Edit is offered at an age of 299,999 ms and
    // gone at 300,000. The value is widened to 64 bits before it is multiplied.
    if (own && (state.edit_window_seconds == 0 || now_ms() - m.timestamp < int64_t{state.edit_window_seconds} * 1000))
        out.push_back({"Edit", 1, 5, [this, &m] {
                           editing = true;
                           edit_id = m.message_id;
                           // Zeroed first and filled to one byte less than its size, so the text
                           // always ends in a zero byte, even when the reply is longer than the
                           // buffer.
                           std::memset(edit_buffer, 0, sizeof edit_buffer);
                           std::memcpy(edit_buffer, m.content.data(), std::min(m.content.size(), sizeof edit_buffer - 1));
                       }, 0});
    out.push_back({"Copy Text", 2, 0, [&m] { ImGui::SetClipboardText(m.content.c_str()); }, 0});
    if (own || (state.my_permissions & (perm::kAdministrator | perm::kDeleteMessages))) {
        const std::string quoted = "\"" + cut(m.content, 120, 117) + "\"";
        out.push_back({"Delete...", 4, 0, [&net, &state, tid, mid, quoted] {
                           // The ids are captured by value because the confirmation may run this
                           // frames later, when the reply may have gone from the list. `net` and
                           // `state` are held by reference and must outlive the dialog.
                           const auto del = [&net, &state, tid, mid] {
                               ThreadMessageDeleteRequest r;
                               r.thread_id = tid;
                               r.message_id = mid;
                               ui::send_awaited(state, net, MessageType::ThreadMessageDeleteRequest, r, mid);
                           };
                           if (ImGui::GetIO().KeyShift) {
                               del();
                               return;
                           }
                           state.ask_confirm("Delete this reply?",
                                             quoted + "\n\nHold Shift when you click Delete to skip this.", "Delete", del);
                       }, 0});
    }
    return out;
}

// ---------------------------------------------------------------------------
// Reply composer

void ThreadPanel::render_input(AppState& state, NetworkClient& net) {
    const float s = ui_scale();
    const ImGuiStyle& style = ImGui::GetStyle();
    if (reply_id != 0) {
        ImGui::TextColored(ImVec4(0.5f, 0.6f, 0.8f, 1), "Replying to @%s:", reply_author.c_str());
        ImGui::SameLine();
        ImGui::TextColored(ImVec4(0.4f, 0.4f, 0.4f, 1), "\"%s\"", cut(reply_excerpt, 60, 57).c_str());
        ImGui::SameLine();
        if (ImGui::SmallButton("x##cancel_thread_reply")) clear_reply();
    }
    // Grows with the line feeds typed, up to six lines: two feeds give 3, ten give 6. Lines that
    // merely wrap are not counted.
    const int lines = std::min<int>(6, 1 + static_cast<int>(std::count(buffer, buffer + std::strlen(buffer), '\n')));
    const float text_h = ImGui::GetTextLineHeight() * lines;
    const float top = ImGui::GetCursorPosY();
    field.placeholder = "Reply in the thread";
    // Taken before the field is drawn, since the field may close its list on the same Escape. That
    // key press should then close only the list and not drop the reply target as well.
    const bool list_was_open = field.list_open;
    const ImVec2 size(ImGui::GetContentRegionAvail().x - 26 * s - style.ItemSpacing.x, 2 * style.FramePadding.y + text_h);
    const bool submitted = field.render(state, "##thread_input", buffer, kBufferSize, size, {});
    if (reply_id != 0 && !list_was_open && field.active() && ImGui::IsKeyPressed(ImGuiKey_Escape, false)) clear_reply();
    if (ImGui::IsMouseReleased(ImGuiMouseButton_Right) && ImGui::IsMouseHoveringRect(field.rect_min, field.rect_max))
        ImGui::OpenPopup("##thread_input_tools");
    if (ImGui::BeginPopup("##thread_input_tools")) {
        field.format_menu_items(buffer, kBufferSize);
        ImGui::EndPopup();
    }
    ImGui::SameLine();
    field.emoji_button(state, buffer, kBufferSize, 26 * s);
    const uint64_t n = std::strlen(buffer);
    // A notice goes out when the text's length has changed, is not zero, and more than 3000 ms
    // have passed since the last one. Steady typing thus sends about one every three seconds, and
    // clearing the field sends none.
    if (n != previous_length && n > 0 && state.send_typing_indicators && now_ms() - last_typing_sent > 3000) {
        ThreadTypingStart t;
        t.thread_id = state.open_thread_id;
        send(net, MessageType::ThreadTypingStart, t);
        last_typing_sent = now_ms();
    }
    previous_length = n;
    // Left until after the field's other uses of the buffer, because sending empties it.
    if (submitted) send_message(state, net);
    // Reserved by render() in the next frame, with 40 scaled pixels as the least.
    input_height = std::max(ImGui::GetCursorPosY() - top + style.ItemSpacing.y, 40 * s);
}

// Takes only the records of sent replies and leaves other kinds in the list. The text returns only
// if the send failed, its thread is still the open one and the field is empty, so nothing typed
// since is overwritten; the record is removed either way.
void ThreadPanel::take_ended_requests(AppState& state) {
    for (auto it = state.ended_requests.begin(); it != state.ended_requests.end();) {
        if (it->sent != MessageType::ThreadMessageSend) {
            ++it;
            continue;
        }
        if (!it->ok && it->key == state.open_thread_id && buffer[0] == 0) field.set_text(buffer, kBufferSize, it->text);
        // erase() returns the next element, so the loop must not advance the iterator itself.
        it = state.ended_requests.erase(it);
    }
}

// Trims white space at both ends, so "  hi \n" is sent as "hi". If nothing is left it returns
// early, keeping both the field and the reply target.
void ThreadPanel::send_message(AppState& state, NetworkClient& net) {
    const std::string text(buffer);
    const char* ws = " \t\n\r";
    const size_t a = text.find_first_not_of(ws);
    if (a == std::string::npos) return;
    const size_t b = text.find_last_not_of(ws);
    ThreadMessageSend m;
    m.thread_id = state.open_thread_id;
    m.content = text.substr(a, b - a + 1);
    m.reply_to_id = reply_id;
    // The text comes back to an empty field if the reply is refused or not answered.
    ui::send_awaited(state, net, MessageType::ThreadMessageSend, m, m.thread_id, m.content);
    // Only after reply_id has been copied into the request, since this sets it to 0.
    clear_reply();
    field.set_text(buffer, kBufferSize, "");
    field.focus_request = true;
}

}  // namespace quarn::client
