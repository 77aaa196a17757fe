// The list half of the channel view: the frame procedure, header, gates, the messages handed to
// the list engine (client/chat/virtual_list.h) with where the unread divider falls and when it
// goes, the typing line and notes, and the overlay.
#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "client/app/test_hooks.h"
#include "client/chat/forum_posts.h"
#include "client/chat/history_failed_line.h"
#include "client/chat/message_panel.h"
#include "client/chat/message_view_util.h"
#include "client/chat/text_tokens.h"
#include "client/chat/virtual_list.h"
#include "client/state/channel_codes.h"
#include "client/ui/pane_fill.h"
#include "client/ui/text_fit.h"
#include "client/ui/ui_scale.h"

namespace quarn::client {

namespace {

constexpr size_t kMeasuredHeadBytes = 1024;
// Lines of the old view that stay in sight after a page.
constexpr float kPageOverlapLines = 2.0f;

void centred_text(const char* text, const ImVec4& colour) {
    const float w = ImGui::CalcTextSize(text).x;
    const float room = ImGui::GetContentRegionAvail().x;
    if (w > room) {  // a narrow pane wraps it instead of cutting it at the edge
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextColored(colour, "%s", text);
        ImGui::PopTextWrapPos();
        return;
    }
    ImGui::SetCursorPosX((room - w) * 0.5f + ImGui::GetCursorPosX());
    ImGui::TextColored(colour, "%s", text);
}

void spoiler_gate(AppState& state, uint32_t channel) {
    const float s = ui_scale();
    const char* text = "This channel may contain spoilers.";
    const float th = ImGui::CalcTextSize(text).y;
    ImGui::Dummy(ImVec2(0, std::max(20.0f, (ImGui::GetContentRegionAvail().y - th - 60 * s) * 0.5f)));
    centred_text(text, col(state.theme.timestamp_text, 0.9f));
    ImGui::Dummy(ImVec2(0, 10 * s));
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (ImGui::GetContentRegionAvail().x - 160 * s) * 0.5f));
    if (ImGui::Button("Reveal content", ImVec2(160 * s, 30 * s))) state.revealed_spoiler_channels.insert(channel);
    ui::mark_for_tests("Reveal content");
}

void empty_state(AppState& state) {
    const float s = ui_scale();
    const char* a = "No messages yet.";
    const char* b = "Be the first to say hi - send a message below.";
    const float h = ImGui::CalcTextSize(a).y + 6 + ImGui::CalcTextSize(b).y;
    ImGui::Dummy(ImVec2(0, std::max(20.0f, (ImGui::GetContentRegionAvail().y - h) * 0.5f)));
    centred_text(a, col(state.theme.timestamp_text, 0.85f));
    ui::mark_for_tests("No messages yet.");
    ImGui::Dummy(ImVec2(0, 6 * s));
    centred_text(b, col(state.theme.timestamp_text, 0.65f));
    ui::mark_for_tests("##empty_channel_hint");
}

}  // namespace

namespace {

// A reply, a forward and a webhook's post each begin a group of their own.
bool stands_alone(const TextMessageBroadcast& m) {
    return m.reply_to_id != 0 || m.forwarded_message_id != 0 || m.from_webhook;
}

}  // namespace

bool starts_group(const TextMessageBroadcast& m, uint32_t prev_sender, int64_t prev_time) {
    return !joins_previous(prev_sender, prev_time, m.sender_id, m.timestamp, stands_alone(m));
}

// The channel's messages as the list engine walks them; ids are in order.
struct MessagePanel::ChannelRows {
    MessagePanel& panel;
    AppState& state;
    NetworkClient& net;
    ClientConfig& config;
    const MessageStore& msgs;
    RowPass& pass;

    size_t size() const { return msgs.size(); }
    uint64_t id(size_t i) const { return msgs[i].message_id; }
    uint32_t sender(size_t i) const { return msgs[i].sender_id; }
    int64_t time(size_t i) const { return msgs[i].timestamp; }
    bool alone(size_t i) const { return stands_alone(msgs[i]); }
    size_t find(uint64_t id) const {
        auto f = std::lower_bound(msgs.begin(), msgs.end(), id,
                                  [](const TextMessageBroadcast& m, uint64_t v) { return m.message_id < v; });
        return f != msgs.end() && f->message_id == id ? static_cast<size_t>(f - msgs.begin()) : msgs.size();
    }
    float height(size_t i, bool start) {
        const TextMessageBroadcast& m = msgs[i];
        const float h = state.message_ui_height(m.message_id, pass.content_width, pass.font_size);
        return h > 0 ? h : pass.estimate(m, !start);
    }
    bool always_drawn(size_t) const { return false; }
    void draw(size_t i, bool start, bool) {
        pass.index = i;
        pass.next = i + 1 < msgs.size() ? &msgs[i + 1] : nullptr;
        panel.draw_row_body(state, net, config, msgs[i], pass, start);
    }
    void drawn(size_t i, float h) { state.set_message_ui_height(msgs[i], pass.content_width, pass.font_size, h); }
    void stepped_over() { pass.avatar_bottom = 0; }
};

void MessagePanel::render_header(AppState& state, NetworkClient&) {
    const ChannelDescriptor* ch = state.find_channel(state.current_channel_id);
    if (!ch || ch->name == "???") {
        ImGui::TextDisabled("Loading...");
        ui::mark_for_tests("##header_loading");
    } else {
        ImGui::TextColored(col(state.theme.text), "# %s", ch->name.c_str());
        if (!ch->topic.empty()) {
            // A topic longer than the header's room ends in "..." and shows whole in a tooltip.
            ImGui::SameLine();
            ImGui::PushStyleColor(ImGuiCol_Text, col(state.theme.timestamp_text));
            ui::text_ellipsis(" \xE2\x80\x94 " + ch->topic);
            ImGui::PopStyleColor();
            ui::mark_for_tests("##header_topic");
        }
    }
    ImGui::Separator();
}

float MessagePanel::estimate_height(AppState& state, const TextMessageBroadcast& m, bool continuation, float W,
                                    float font_size, float T, float S, float L) {
    if (const float cached = state.message_est_height(m.message_id, W, font_size); cached > 0) return cached;
    const AppState::MessageDerived& d = state.derived_for(m);
    const float wrap = continuation ? std::max(50.0f, W - T) : std::max(50.0f, W);
    const std::string& text = d.effect.text;
    // A long text is measured by the head it shows collapsed, plus a line for "Show more"; an
    // expanded one is measured when drawn (its pieces guess their own heights).
    const size_t head = ui::collapsed_text_end(text, ui::kCollapsedTextBytes, ui::kCollapsedTextLines);
    // Past a few lines' worth the head is guessed from its bytes, not laid out: a page of a
    // thousand long messages is estimated at once when the channel opens.
    float h = head > kMeasuredHeadBytes
                  ? ui::guess_text_lines(text, 0, head, wrap / std::max(1.0f, 0.5f * font_size)) * ImGui::GetTextLineHeight() + S
                  : ImGui::CalcTextSize(text.c_str(), text.c_str() + head, false, wrap).y + S;
    if (head < text.size()) h += L;
    if (!continuation) h += L;
    const size_t q = m.post_refs.size();
    if (q == 0) {
        if (m.reply_to_id != 0 && !m.reply_author.empty()) h += L;
    } else {
        h += q <= 2 ? static_cast<float>(q) * L : L;
    }
    if (m.forwarded_message_id != 0 || !m.forwarded_author.empty()) h += L;
    if (!m.reactions.empty()) h += 1.4f * L;
    h += 220.0f * static_cast<float>(m.attachments.size());
    h += 90.0f * static_cast<float>(m.embeds.size());
    for (const std::string& url : d.links)
        if (state.link_previews.count(url)) h += 90.0f;
    state.set_message_est_height(m, W, font_size, h);
    return h;
}

void MessagePanel::render(AppState& state, NetworkClient& net, ClientConfig& config) {
    if (!started_) {
        anim_start_ = SDL_GetTicks();
        started_ = true;
    }
    const uint32_t cid = state.current_channel_id;
    if (cid == 0) {
        ImGui::TextColored(col(state.theme.timestamp_text), "Select a channel to start chatting");
        return;
    }
    render_header(state, net);
    const ChannelDescriptor* ch = state.find_channel(cid);
    if (ch && ch->channel_type == chan::kSpoiler && !state.revealed_spoiler_channels.count(cid)) {
        spoiler_gate(state, cid);
        return;
    }
    char child_id[32];
    std::snprintf(child_id, sizeof child_id, "##msg_scroll_%u", cid);
    scroll_keys(state, cid);
    ui::begin_child_on_own_colour(child_id);
    if (cid != shown_channel_) {
        shown_channel_ = cid;
        list_.reset_anchor();
        state.unseen_below = 0;
    }
    float scroll = ImGui::GetScrollY();
    view_scroll_ = scroll;
    view_height_ = ImGui::GetWindowHeight();
    const float scroll_max = ImGui::GetScrollMaxY();
    const bool at_bottom = sits_at_bottom();
    state.message_list_at_bottom = at_bottom;
    if (at_bottom && state.unseen_below > 0) {
        state.unseen_below = 0;
        state.mark_channel_seen(cid);
    }
    const bool loading = state.history_requested.count(cid) != 0;
    const bool failed = state.history_failed.count(cid) != 0;
    const bool complete = state.history_complete.count(cid) != 0;
    // Not while the view is about to go to the bottom: a first page would otherwise always ask
    // for a second one before it was ever scrolled down. Judged after the anchor has moved the
    // view, so that a page landing at the top does not ask for the next one at once.
    // A view the rows do not fill has no top to scroll to: it asks until it is full or has them all.
    bool view_short = false;
    auto ask_older_at = [&](float y) {
        if (((scroll_max > 0 && y < kAskOlderWithin && !state.scroll_to_bottom) || view_short) && state.history_loaded.count(cid) &&
            !loading && !failed && !complete)
            state.load_older_requested = true;
    };
    auto draw_top_lines = [&] {
        if (loading) {
            ImGui::TextColored(col(state.theme.timestamp_text), "Loading older messages...");
            ui::mark_for_tests("Loading older messages...");
        }
        if (failed) {
            // Asked again only at the user's word: a server that cannot answer is not asked each frame.
            const bool any = state.history_loaded.count(cid) != 0;
            if (history_failed_line(state.theme, any, "Could not load messages", "Try again##history_retry")) {
                state.history_failed.erase(cid);
                if (any) state.load_older_requested = true;
            }
        }
        if (complete) {
            ImGui::TextColored(col(state.theme.muted_text), "--- Beginning of channel ---");
            ui::mark_for_tests("--- Beginning of channel ---");
        }
    };

    const auto it = state.channel_messages.find(cid);
    if (it == state.channel_messages.end() || it->second.empty()) {
        ask_older_at(scroll);
        draw_top_lines();
        list_.forget_anchor();
        // A channel whose first page did not come, or is still on its way, is not known to be empty.
        if (!render_forum_posts(state, cid) && !loading && (!failed || state.history_loaded.count(cid))) empty_state(state);
        ImGui::EndChild();
        rows_drawn_last_ = 0;
        return;
    }
    const MessageStore& msgs = it->second;
    slide_in_.sync(cid, msgs.back().message_id);

    RowPass pass;
    const float font_size = ImGui::GetFontSize();
    const float S = ImGui::GetStyle().ItemSpacing.y;
    const float L = ImGui::GetTextLineHeightWithSpacing();
    const float T = ImGui::CalcTextSize("[12:34 PM] ").x;
    pass.row_style = ui::chat_row_style(config);
    pass.anim_ms = static_cast<uint32_t>(static_cast<float>(SDL_GetTicks() - anim_start_) * config.gif_speed);
    pass.content_width = ImGui::GetContentRegionAvail().x - pass.row_style.text_indent;
    pass.font_size = font_size;
    pass.item_spacing = S;
    uint64_t divider_mark = 0;
    if (auto d = state.first_unread_anchor.find(cid); d != state.first_unread_anchor.end()) divider_mark = d->second;
    const float W = pass.content_width;
    pass.estimate = [this, &state, W, font_size, T, S, L](const TextMessageBroadcast& m, bool continuation) {
        return estimate_height(state, m, continuation, W, font_size, T, S, L);
    };

    ChannelRows rows{*this, state, net, config, msgs, pass};
    VirtualList::Frame frame;
    frame.gap = group_spacing(config.message_group_spacing, ui_scale());
    frame.spacing = S;
    frame.placed = state.scroll_to_bottom;
    frame.target = state.scroll_target_message_id;
    frame.target_centred = false;
    frame.scroll_to_divider = state.scroll_to_unread_channel == cid;
    const size_t n = msgs.size();
    list_.sync(rows, frame, {cid, n, msgs.front().message_id, msgs.back().message_id, W, font_size, frame.gap}, false);
    // Where the divider falls: the first message after the mark that is not one's own.
    if (divider_mark != 0) {
        auto lb = std::upper_bound(msgs.begin(), msgs.end(), divider_mark,
                                   [](uint64_t v, const TextMessageBroadcast& m) { return v < m.message_id; });
        for (; lb != msgs.end(); ++lb)
            if (lb->sender_id != state.own_user_id) break;
        frame.divider_at = static_cast<size_t>(lb - msgs.begin());
    }
    // The rows start below the lines above them (each a line and its spacing), not drawn yet.
    frame.base = ImGui::GetCursorPosY() + static_cast<float>(int(loading) + int(failed) + int(complete)) * L;
    if (!at_bottom && !state.scroll_to_bottom) scroll += list_.follow_anchor(rows, frame);
    const bool divider = frame.divider_at < n;
    view_short = frame.base + static_cast<float>(list_.index().heights.prefix(n)) +
                     (divider ? VirtualList::divider_height(frame) : 0.0f) <
                 ImGui::GetWindowHeight();
    ask_older_at(scroll);
    draw_top_lines();
    frame.top = scroll;
    frame.bottom = scroll + ImGui::GetWindowHeight();
    list_.walk(rows, frame);
    if (state.scroll_to_unread_channel == cid && !frame.scroll_to_divider) state.scroll_to_unread_channel = 0;
    rows_drawn_last_ = frame.rows_drawn;
    render_forum_posts(state, cid);

    // Typing line and the server's private notes.
    if (auto t = state.channel_typing.find(cid); t != state.channel_typing.end() && !t->second.empty()) {
        std::vector<std::string> names;
        for (const AppState::TypingUser& u : t->second) {
            auto nick = config.nicknames.find(u.username);
            names.push_back(nick != config.nicknames.end() && !nick->second.empty() ? nick->second : u.username);
        }
        if (config.chat_layout == 1) ImGui::Dummy(ImVec2(0, 10 * ui_scale()));
        draw_typing_line(names, "##typing");
    }
    for (size_t i = 0; i < state.ephemeral_notes.size();) {
        const AppState::EphemeralNote& note = state.ephemeral_notes[i];
        if (note.channel_id != cid) {
            ++i;
            continue;
        }
        ImGui::PushID(static_cast<int>(i));
        ImGui::TextColored(ImVec4(0.45f, 0.65f, 1, 1), "%s", note.author.c_str());
        ImGui::SameLine(0, 6);
        ImGui::TextDisabled("only you can see this");
        ImGui::SameLine();
        const bool dismiss = ImGui::SmallButton("Dismiss");
        ui::mark_for_tests(("Dismiss##" + note.author).c_str());
        ImGui::TextWrapped("%s", note.content.c_str());
        ImGui::PopID();
        if (dismiss) state.ephemeral_notes.erase(state.ephemeral_notes.begin() + static_cast<std::ptrdiff_t>(i));
        else ++i;
    }
    // Glyphs reach below their line (the font's ascent and descent are rounded outwards): the
    // list ends that much below its last line, or the bottom edge cuts its descenders.
    const ImFont* font = ImGui::GetFont();
    const float below = (font->Ascent - font->Descent) * (font_size / font->FontSize) - font_size;
    if (below > 0) ImGui::Dummy(ImVec2(0, below));
    state.scroll_target_message_id = 0;
    scroll_and_overlay(state, rows, frame, at_bottom, divider_mark != 0);
    render_dialogs(state, net);
}

// Page Up and Page Down turn the list by a page, also while the composer has the caret; Home and
// End go to its top and bottom while no field has it. The keys are held for the list while it
// has the keyboard: the keyboard navigation would take them to move its highlight to the first
// or last item of the window (the sidebar's).
void MessagePanel::scroll_keys(AppState& state, uint32_t channel) {
    const ImGuiContext& g = *GImGui;
    if (ImGui::IsPopupOpen(nullptr, ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel)) return;
    if (g.NavWindow && g.NavWindow->RootWindow != ImGui::GetCurrentWindow()->RootWindow) return;
    const bool typing = g.ActiveId != 0;
    if (!typing) {
        const ImGuiID owner = ImGui::GetID("##message_keys");
        for (const ImGuiKey k : {ImGuiKey_PageUp, ImGuiKey_PageDown, ImGuiKey_Home, ImGuiKey_End}) ImGui::SetKeyOwner(k, owner);
    }
    if (channel != shown_channel_ || view_height_ <= 0) return;
    const float line = ImGui::GetTextLineHeightWithSpacing();
    const float page = std::max(line, view_height_ - kPageOverlapLines * line);
    float target = -1;
    if (ImGui::IsKeyPressed(ImGuiKey_PageUp)) target = std::max(0.0f, view_scroll_ - page);
    else if (ImGui::IsKeyPressed(ImGuiKey_PageDown)) target = view_scroll_ + page;
    else if (!typing && ImGui::IsKeyPressed(ImGuiKey_Home)) target = 0;
    else if (!typing && ImGui::IsKeyPressed(ImGuiKey_End)) state.scroll_to_bottom = true;
    if (target >= 0) ImGui::SetNextWindowScroll(ImVec2(-1.0f, target));
}

void MessagePanel::scroll_and_overlay(AppState& state, const ChannelRows& rows, const VirtualList::Frame& frame,
                                      bool at_bottom, bool marked) {
    const uint32_t cid = state.current_channel_id;
    const bool placed = frame.placed;
    const bool drawn = marked && frame.divider_drawn;
    if (list_.settle(rows, frame, state.scroll_to_bottom, at_bottom)) state.scroll_to_bottom = false;
    if (drawn && !placed) {
        // The wheel turned over the list: the divider has been seen.
        if (state.scroll_to_unread_channel == 0 && ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows) &&
            ImGui::GetIO().MouseWheel != 0)
            state.first_unread_anchor.erase(cid);
    } else if (!drawn) {
        // Asked for the divider that no row of the history holds: the view goes down instead.
        if (state.scroll_to_unread_channel == cid && !frame.divider_drawn && state.history_loaded.count(cid)) {
            state.scroll_to_unread_channel = 0;
            state.scroll_to_bottom = true;
        }
    }

    const bool overlay = wants_jump_overlay(ImGui::GetScrollMaxY(), ImGui::GetScrollY(), state.unseen_below);
    const ImVec2 corner = ImVec2(ImGui::GetWindowPos().x + ImGui::GetWindowSize().x,
                                 ImGui::GetWindowPos().y + ImGui::GetWindowSize().y);
    ImGui::EndChild();
    ui::mark_for_tests("##message_scroll");
    if (!overlay) return;
    if (draw_jump_overlay("##jump_to_bottom_overlay", corner, state.unseen_below, state.theme)) {
        state.scroll_to_bottom = true;
        state.unseen_below = 0;
        state.mark_channel_seen(cid);
    }
}

}  // namespace quarn::client
