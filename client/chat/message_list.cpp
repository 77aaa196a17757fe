// The list half of the channel view: the frame procedure, header, gates, grouping, divider,
// heights and the virtual walk, the typing line and notes, scrolling and the overlay.
#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "client/app/test_hooks.h"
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

bool starts_group(const TextMessageBroadcast& m, uint32_t prev_sender, int64_t prev_time) {
    return m.sender_id != prev_sender || m.reply_to_id != 0 || m.forwarded_message_id != 0 || m.from_webhook ||
           m.timestamp - prev_time > kGroupGapMs;
}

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

void MessagePanel::draw_divider(AppState& state, RowPass& pass) {
    pass.divider_drawn = true;
    const float L = ImGui::GetTextLineHeight();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float right = p.x + ImGui::GetContentRegionAvail().x;
    const float tw = ImGui::CalcTextSize("New").x;
    const ImU32 c = IM_COL32(220, 80, 80, 200);
    const float y = p.y + L * 0.5f;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddLine(ImVec2(p.x, y), ImVec2(right - tw - 8, y), c, 1.0f);
    dl->AddText(ImVec2(right - tw - 2, y - L * 0.5f), c, "New");
    if (state.scroll_to_unread_channel == state.current_channel_id) {
        scroll_to(ImGui::GetCursorPosY(), 0.3f);
        state.scroll_to_unread_channel = 0;
        pass.scroll_placed = true;
    }
    ImGui::Dummy(ImVec2(0, L));
    ui::mark_for_tests("##new_divider");
}

void MessagePanel::render_message_row(AppState& state, NetworkClient& net, ClientConfig& config,
                                      const TextMessageBroadcast& m, RowPass& pass) {
    const bool start = starts_group(m, pass.prev_sender, pass.prev_time);
    float lead = 0;
    if (start && !pass.first_row && pass.group_spacing > 0) {
        ImGui::Dummy(ImVec2(0, pass.group_spacing));
        lead = pass.group_spacing + pass.item_spacing;
    }
    if (!pass.divider_drawn && pass.divider_mark != 0 && pass.divider_mark < m.message_id &&
        m.sender_id != state.own_user_id)
        draw_divider(state, pass);

    const float top = ImGui::GetCursorPosY();
    if (m.message_id == anchor_id_) pass.anchor_seen_at = top;
    float h = state.message_ui_height(m.message_id, pass.content_width, pass.font_size);
    if (h <= 0) h = pass.estimate(m, !start);
    const bool off = top + h < pass.visible_top - kListOverscan || top > pass.visible_bottom + kListOverscan;
    if (off) {
        if (h - pass.item_spacing > 0) ImGui::Dummy(ImVec2(0, h - pass.item_spacing));
        if (m.message_id == state.scroll_target_message_id) {
            scroll_to(top, 0.5f);
            state.scroll_target_message_id = 0;
            pass.scroll_placed = true;
        }
        pass.avatar_bottom = 0;
        heights_.set(pass.index, lead + h);
    } else {
        draw_row_body(state, net, config, m, pass, start);
        ++pass.rows_drawn;
        const float drawn = ImGui::GetCursorPosY() - top;
        if (drawn > 0) {
            state.set_message_ui_height(m, pass.content_width, pass.font_size, drawn);
            heights_.set(pass.index, lead + drawn);
        }
        if (pass.first_visible_id == 0 && top + drawn > pass.visible_top) {
            pass.first_visible_id = m.message_id;
            pass.first_visible_top = top;
        }
    }
    pass.prev_sender = m.sender_id;
    pass.prev_time = m.timestamp;
    pass.first_row = false;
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
        anchor_id_ = 0;
        state.unseen_below = 0;
    }
    float scroll = ImGui::GetScrollY();
    view_scroll_ = scroll;
    view_height_ = ImGui::GetWindowHeight();
    const float scroll_max = ImGui::GetScrollMaxY();
    const bool at_bottom = scroll_max <= 0 || scroll_max - scroll < 40;
    state.message_list_at_bottom = at_bottom;
    if (at_bottom) state.unseen_below = 0;
    const bool loading = state.history_requested.count(cid) != 0;
    const bool complete = state.history_complete.count(cid) != 0;
    // Not while the view is about to go to the bottom: a first page would otherwise always ask
    // for a second one before it was ever scrolled down. Judged after the anchor has moved the
    // view, so that a page landing at the top does not ask for the next one at once.
    // A view the rows do not fill has no top to scroll to: it asks until it is full or has them all.
    bool view_short = false;
    auto ask_older_at = [&](float y) {
        if (((scroll_max > 0 && y < 30 && !state.scroll_to_bottom) || view_short) && state.history_loaded.count(cid) &&
            !loading && !complete)
            state.load_older_requested = true;
    };
    auto draw_top_lines = [&] {
        if (loading) {
            ImGui::TextColored(col(state.theme.timestamp_text), "Loading older messages...");
            ui::mark_for_tests("Loading older messages...");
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
        anchor_index_.forget();
        empty_state(state);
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
    pass.scroll_placed = state.scroll_to_bottom;
    if (auto d = state.first_unread_anchor.find(cid); d != state.first_unread_anchor.end()) pass.divider_mark = d->second;
    pass.group_spacing = group_spacing(config.message_group_spacing, ui_scale());
    const float W = pass.content_width;
    pass.estimate = [this, &state, W, font_size, T, S, L](const TextMessageBroadcast& m, bool continuation) {
        return estimate_height(state, m, continuation, W, font_size, T, S, L);
    };

    // Rows far from the view are stepped over as blocks; the running sums say where they lie.
    const size_t n = msgs.size();
    const float gs = pass.group_spacing;
    auto lead_of = [&](size_t i) -> float {
        if (i == 0 || gs <= 0) return 0.0f;
        const TextMessageBroadcast& p = msgs[i - 1];
        return starts_group(msgs[i], p.sender_id, p.timestamp) ? gs + S : 0.0f;
    };
    auto height_of = [&](size_t i) -> float {
        const TextMessageBroadcast& m = msgs[i];
        const float h = state.message_ui_height(m.message_id, W, font_size);
        if (h > 0) return h;
        const bool start = i == 0 ? starts_group(m, 0, 0)
                                  : starts_group(m, msgs[i - 1].sender_id, msgs[i - 1].timestamp);
        return pass.estimate(m, !start);
    };
    const HeightIndex::Key key{cid, n, msgs.front().message_id, msgs.back().message_id, W, font_size, gs};
    if (!heights_.matches(key)) {
        std::vector<float> hs(n);
        for (size_t i = 0; i < n; ++i) hs[i] = lead_of(i) + height_of(i);
        heights_.rebuild(key, hs);
    }
    // Where the divider falls: the first message after the mark that is not one's own.
    size_t divider_at = n;
    if (pass.divider_mark != 0) {
        auto lb = std::upper_bound(msgs.begin(), msgs.end(), pass.divider_mark,
                                   [](uint64_t v, const TextMessageBroadcast& m) { return v < m.message_id; });
        for (; lb != msgs.end(); ++lb)
            if (lb->sender_id != state.own_user_id) break;
        divider_at = static_cast<size_t>(lb - msgs.begin());
    }
    const float divider_h = ImGui::GetTextLineHeight() + S;
    // The rows start below the lines above them (each a line and its spacing), not drawn yet.
    const float base = ImGui::GetCursorPosY() + static_cast<float>(int(loading) + int(complete)) * L;
    auto row_top = [&](size_t i) {
        return base + static_cast<float>(heights_.prefix(i)) + lead_of(i) + (i >= divider_at && divider_at < n ? divider_h : 0.0f);
    };
    auto index_of = [&](uint64_t id) -> size_t {
        auto f = std::lower_bound(msgs.begin(), msgs.end(), id,
                                  [](const TextMessageBroadcast& m, uint64_t v) { return m.message_id < v; });
        return f != msgs.end() && f->message_id == id ? static_cast<size_t>(f - msgs.begin()) : n;
    };
    // Rows that came or changed above the anchor since the last frame (an older page, the divider
    // going) move the view in this frame, before anything is placed.
    if (anchor_id_ != 0 && anchor_id_ == anchor_index_.id && !at_bottom && !state.scroll_to_bottom) {
        if (const size_t a = index_of(anchor_id_); a < n) {
            const float moved = anchor_index_.follow(anchor_id_, row_top(a));
            scroll += moved;
            anchor_y_ += moved;
        }
    }
    view_short = base + static_cast<float>(heights_.prefix(n)) + (divider_at < n ? divider_h : 0.0f) <
                 ImGui::GetWindowHeight();
    ask_older_at(scroll);
    draw_top_lines();
    pass.visible_top = scroll;
    pass.visible_bottom = scroll + ImGui::GetWindowHeight();
    // Find the rows that may lie near the view, with a row of slack on either side; the
    // per-row test then decides exactly as for every row.
    const HeightIndex::Span near = heights_.rows_near(pass.visible_top - kListOverscan - base - divider_h - 1,
                                                      pass.visible_bottom + kListOverscan - base + 1);
    // The target and the anchor are placed even when their rows are stepped over.
    auto skip = [&](size_t a, size_t b) {
        if (a >= b) return;
        const size_t anchor = anchor_id_ ? index_of(anchor_id_) : n;
        if (anchor >= a && anchor < b) pass.anchor_seen_at = row_top(anchor);
        const size_t target = state.scroll_target_message_id ? index_of(state.scroll_target_message_id) : n;
        if (target >= a && target < b) {
            scroll_to(row_top(target), 0.5f);
            state.scroll_target_message_id = 0;
            pass.scroll_placed = true;
        }
        double adv = heights_.prefix(b) - heights_.prefix(a);
        if (divider_at >= a && divider_at < b && !pass.divider_drawn) {
            adv += divider_h;
            pass.divider_drawn = true;
            if (state.scroll_to_unread_channel == cid) {
                scroll_to(row_top(divider_at) - divider_h, 0.3f);
                state.scroll_to_unread_channel = 0;
                pass.scroll_placed = true;
            }
        }
        skip_rows(adv, S);
        pass.prev_sender = msgs[b - 1].sender_id;
        pass.prev_time = msgs[b - 1].timestamp;
        pass.first_row = false;
        pass.avatar_bottom = 0;
    };
    walk_rows(n, near, n, skip, [&](size_t i) {
        pass.index = i;
        pass.next = i + 1 < n ? &msgs[i + 1] : nullptr;
        render_message_row(state, net, config, msgs[i], pass);
    });
    rows_drawn_last_ = pass.rows_drawn;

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
    scroll_and_overlay(state, pass, at_bottom);
    const size_t a = anchor_id_ != 0 ? index_of(anchor_id_) : n;
    if (a < n) anchor_index_.remember(anchor_id_, row_top(a));
    else anchor_index_.forget();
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

void MessagePanel::scroll_and_overlay(AppState& state, RowPass& pass, bool at_bottom) {
    const uint32_t cid = state.current_channel_id;
    const bool placed = pass.scroll_placed;
    const bool drawn = pass.divider_mark != 0 && pass.divider_drawn;
    int step = 0;  // 3 clear the anchor, 4 dismiss the divider, 5 give up a jump, 6 done
    if (!state.scroll_to_bottom) {
        if (placed) {
            step = 3;
        } else if (at_bottom) {
            ImGui::SetScrollHereY(1.0f);
            anchor_id_ = 0;
            step = drawn ? 4 : 5;
        } else {
            step = 2;
        }
    } else {
        if (ImGui::GetScrollMaxY() > 0) {
            ImGui::SetScrollHereY(1.0f);
            state.scroll_to_bottom = false;
        }
        step = placed || at_bottom ? 3 : 2;
    }
    if (step == 2) {
        hold_scroll_anchor(anchor_id_, anchor_y_, pass.anchor_seen_at, pass.first_visible_id, pass.first_visible_top);
        step = drawn ? 4 : 5;
    }
    if (step == 3) {
        anchor_id_ = 0;
        step = !drawn ? 5 : placed ? 6 : 4;
    }
    if (step == 4) {
        if (state.scroll_to_unread_channel == 0 && ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows) &&
            ImGui::GetIO().MouseWheel != 0)
            state.first_unread_anchor.erase(cid);
    } else if (step == 5) {
        if (state.scroll_to_unread_channel == cid && !pass.divider_drawn && state.history_loaded.count(cid)) {
            state.scroll_to_unread_channel = 0;
            state.scroll_to_bottom = true;
        }
    }

    const bool overlay = ImGui::GetScrollMaxY() - ImGui::GetScrollY() > 100 || state.unseen_below != 0;
    const ImVec2 corner = ImVec2(ImGui::GetWindowPos().x + ImGui::GetWindowSize().x,
                                 ImGui::GetWindowPos().y + ImGui::GetWindowSize().y);
    ImGui::EndChild();
    ui::mark_for_tests("##message_scroll");
    if (!overlay) return;
    if (draw_jump_overlay("##jump_to_bottom_overlay", corner, state.unseen_below, state.theme)) {
        state.scroll_to_bottom = true;
        state.unseen_below = 0;
    }
}

}  // namespace quarn::client
