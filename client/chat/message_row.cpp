// What one visible row of the channel view draws, in order.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <unordered_map>

#include "client/app/test_hooks.h"
#include "client/chat/markdown.h"
#include "client/chat/message_panel.h"
#include "client/chat/message_view_util.h"
#include "client/chat/shown_text.h"
#include "client/chat/text_tokens.h"
#include "client/state/interface_codes.h"
#include "client/ui/avatars.h"
#include "client/ui/glyph_coverage.h"
#include "client/ui/lookalike_mark.h"
#include "client/ui/text_fit.h"
#include "client/ui/ui_scale.h"
#include "client/ui/user_context_menu.h"
#include "core/utf8.h"

namespace quarn::client {

std::string format_full_timestamp(int64_t ms) {
    if (ms == 0) return {};
    // Whole seconds only: 1999 ms becomes 1.
    const time_t secs = static_cast<time_t>(ms / 1000);
    struct tm t {};
    // Null when the year does not fit into the tm structure.
    if (!localtime_r(&secs, &t)) return {};
    char buf[64];
    if (std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &t) == 0) return {};
    return buf;
}

namespace {

void render_time_tooltip(const TextMessageBroadcast& m) {
    ImGui::BeginTooltip();
    ImGui::TextUnformatted(format_full_timestamp(m.timestamp).c_str());
    // The number is left out for ids that are negative when read as signed, and for messages with
    // encrypted content.
    if (static_cast<int64_t>(m.message_id) >= 0 && m.encrypted_content.empty()) ui::render_post_number(m.message_id);
    ImGui::EndTooltip();
}

bool channel_encrypted(const AppState& state, uint32_t channel) {
    // A channel that is not found counts as not encrypted.
    const ChannelDescriptor* c = state.find_channel(channel);
    return c && c->is_encrypted;
}

// One reply or quoted-post line; true when clicked. A line wider than the row ends in "..."
// and shows whole in the tooltip above the post's preview.
bool ref_line(AppState& state, const char* id, const ui::RefText& t, uint32_t channel, uint64_t post) {
    ImGui::PushID(id);
    // The group turns the separate texts into one item, so the hover test below covers the whole
    // line.
    ImGui::BeginGroup();
    ImGui::TextColored(col(state.theme.muted_text), "%s", "  |");
    ImGui::SameLine();
    ImGui::TextColored(col(state.theme.info), "%s", t.who_shown.c_str());
    if (!t.quoted_shown.empty()) {
        ImGui::SameLine();
        ui::note_glyphs(t.quoted_shaped);
        ImGui::PushStyleColor(ImGuiCol_Text, col(state.theme.muted_text));
        // Drawn by range and not as a format string, so a percent sign in the quoted text stays as
        // it is.
        ImGui::TextUnformatted(t.quoted_shown.data(), t.quoted_shown.data() + t.quoted_shown.size());
        ImGui::PopStyleColor();
    }
    ImGui::EndGroup();
    ImGui::PopID();
    if (jev_test_hooks()) ui::mark_for_tests(t.label.c_str());
    bool clicked = false;
    if (ImGui::IsItemHovered()) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        if (t.cut) ui::item_tooltip(t.whole.c_str());
        ui::render_post_preview_tooltip(state, channel, post);
        // A group is no button, so the click is taken from the mouse while the line is hovered.
        clicked = ImGui::IsMouseClicked(ImGuiMouseButton_Left);
    }
    if (clicked) state.jump_to_post(channel, post);
    return clicked;
}

}  // namespace

// Backgrounds come first, then references, header, text and the extras, and last the action menu.
// ImGui paints in call order, so whatever lies behind the text has to be drawn before it. RowPass
// carries the avatar's lower edge from a group's first row to its last, and each indent made here
// is undone at the end.
void MessagePanel::draw_row_body(AppState& state, NetworkClient& net, ClientConfig& config,
                                 const TextMessageBroadcast& m, RowPass& pass, bool group_start) {
    const float s = ui_scale();
    const float S = pass.item_spacing;
    const float L = ImGui::GetTextLineHeightWithSpacing();
    const Theme& th = state.theme;
    const float row_screen_y = ImGui::GetCursorScreenPos().y;
    const TextMessageBroadcast* nx = pass.next;
    // A group ends at the last row, or where the next message would start a group of its own.
    const bool group_end = !nx || starts_group(*nx, m.sender_id, m.timestamp);
    // The height has to come from an earlier measurement, because the card and the highlight are
    // drawn before the content. While it is not above 0 they are skipped.
    const float measured = state.message_ui_height(m.message_id, pass.content_width, pass.font_size);

    // The measured height includes the spacing after the row. At scale 1, a 40 pixel row with
    // spacing 4 that ends its group closes the card at 40 + 3 - 4 = 39; a row inside the group
    // reaches the full 40 and meets the next one.
    if (config.message_group_cards && measured > 0)
        ui::draw_group_card(state, row_screen_y - (group_start ? 3 * s : 0),
                            row_screen_y + measured + (group_end ? 3 * s - S : 0), group_start, group_end);
    // 1 means that the row is at rest. The same value must reach slide_in_begin and slide_in_end.
    float p = 1.0f;
    if (config.message_slide_in && !config.reduce_motion) {
        p = slide_in_.progress(m.channel_id, m.message_id);
        if (p < 1.0f) state.animating = true;
    }
    ui::slide_in_begin(p);
    const auto [shake, glow] = ui::row_effect(state, m.message_id);
    if (glow > 0 && measured > 0) ui::draw_row_highlight(state, row_screen_y, row_screen_y + measured - S, glow);
    // The check matters: ImGui takes Indent(0) as a request for its default indent, not for none.
    if (shake > 0) ImGui::Indent(shake);
    const ui::ChatRowStyle& rs = pass.row_style;
    if (rs.cozy) ImGui::Indent(rs.text_indent);
    // In the compact layout a follow-up row starts past the time column, under the first row's
    // name, so that a run of messages reads as one block.
    const float follow_indent = !rs.cozy && !group_start ? ImGui::CalcTextSize("[00:00]").x + ImGui::GetStyle().ItemSpacing.x : 0;
    if (follow_indent > 0) ImGui::Indent(follow_indent);

    const AppState::MessageDerived& d = state.derived_for(m);
    // PushID takes an int, so the upper half of the id is folded into the lower. Ids 2 and
    // 4294967298 give 2 and 3, where plain truncation would make both 2.
    ImGui::PushID(static_cast<int>(m.message_id ^ (m.message_id >> 32)));
    ImGui::BeginGroup();  // the whole row: the action bar and the test hooks take its rectangle
    if (d.mentions_me) {
        const ImVec2 c = ImGui::GetCursorScreenPos();
        // The band ends with its row once the row's height is known: two lines would lie over
        // the next message when the row is a single line, as a follow-up is.
        const float bottom = measured > 0 ? row_screen_y + measured - S : c.y + 2 * L;
        ImGui::GetWindowDrawList()->AddRectFilled(
            c, ImVec2(c.x + ImGui::GetContentRegionAvail().x, bottom), ImGui::GetColorU32(col(th.warning, 0.16f)));
    }
    // Either a source id or an author is enough for this line. A source channel that is not found
    // reads "another channel", and the author part appears only when there is a name.
    if (m.forwarded_message_id != 0 || !m.forwarded_author.empty()) {
        const ChannelDescriptor* src = state.find_channel(m.forwarded_channel_id);
        const std::string from = src ? "#" + src->name : "another channel";
        const bool by = !m.forwarded_author.empty();
        ImGui::TextColored(col(th.muted_text), "-> Forwarded from %s%s%s", from.c_str(), by ? " - @" : "",
                           by ? m.forwarded_author.c_str() : "");
    }
    // Post references take precedence over the plain reply, which shows only when there are none.
    // One or two get a line each, more are folded into a single line.
    const size_t q = m.post_refs.size();
    if (q == 0 && m.reply_to_id != 0 && !m.reply_author.empty()) {
        // Part 0 is the reply; the quoted posts below use 1 and 2, so a message's lines have
        // different numbers.
        ref_line(state, "reply", ui::ref_text(m.message_id, 0, m.reply_author, d.reply_preview, false), m.channel_id,
                 m.reply_to_id);
    } else if (q >= 1 && q <= 2) {
        for (size_t i = 0; i < q; ++i) {
            const PostRef& r = m.post_refs[i];
            const char* const ids[] = {"ref0", "ref1"};
            ref_line(state, ids[i], ui::ref_text(m.message_id, 1 + static_cast<int>(i), r.author_name, r.excerpt, true),
                     m.channel_id, r.message_id);
        }
    } else if (q > 2) {
        ImGui::PushID("refs");
        ImGui::BeginGroup();
        ImGui::TextColored(col(th.muted_text), "  |");
        ImGui::SameLine();
        // Five references show as the first two names and "+3"; the tooltip lists all of them.
        ImGui::TextColored(col(th.info), "@%s, @%s +%zu", m.post_refs[0].author_name.c_str(),
                           m.post_refs[1].author_name.c_str(), q - 2);
        ImGui::EndGroup();
        ImGui::PopID();
        if (ImGui::IsItemHovered()) {
            ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
            ImGui::BeginTooltip();
            for (const PostRef& r : m.post_refs) {
                ImGui::TextColored(col(th.info), "@%s", r.author_name.c_str());
                ImGui::SameLine();
                ImGui::TextColored(col(th.muted_text), "\"%s\"",
                                   ui::shorten_excerpt(ui::parse_chat_effect(r.excerpt).text).c_str());
            }
            ImGui::TextDisabled("Click to go to the first one");
            ImGui::EndTooltip();
            if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) state.jump_to_post(m.channel_id, m.post_refs[0].message_id);
        }
    }

    char time_text[16];
    {
        const time_t secs = static_cast<time_t>(m.timestamp / 1000);
        struct tm t {};
        if (!localtime_r(&secs, &t) || std::strftime(time_text, sizeof time_text, "%H:%M", &t) == 0)
            std::snprintf(time_text, sizeof time_text, "??:??");
    }
    ImGui::BeginGroup();  // header and text, for the continuation row's time tooltip and the badge
    // The upper left corner for the signature badge's hover test further down.
    const ImVec2 group_min = ImGui::GetCursorScreenPos();
    // Follow-up rows skip the header and get their time from a tooltip instead.
    if (group_start) {
        if (!rs.cozy) {
            ImGui::TextColored(col(th.timestamp_text), "[%s]", time_text);
            if (ImGui::IsItemHovered()) render_time_tooltip(m);
            ImGui::SameLine();
        } else {
            const ImVec2 c = ImGui::GetCursorScreenPos();
            // The avatar is drawn to the left of the cursor, in the room made by the text indent.
            // A webhook passes user id 0 in place of its sender id.
            ui::draw_row_avatar(state, config, rs, m.from_webhook ? 0 : m.sender_id, m.sender_name,
                                ImVec2(c.x - rs.text_indent, c.y));
            // Kept for the group's last row, which adds space if the texts end above the avatar.
            pass.avatar_bottom = c.y + rs.avatar_size;
        }
        const ImVec4 name_col = ui::name_colour(m.sender_name, ui::light_window_background());
        const uint32_t uid = m.from_webhook ? 0 : m.sender_id;
        // Nicknames are looked up by sender name, not by user id. The real name stays visible in
        // brackets; an empty nickname counts as none.
        auto nick = config.nicknames.find(m.sender_name);
        if (nick != config.nicknames.end() && !nick->second.empty()) {
            ui::styled_name(state, uid, nick->second, name_col);
            ImGui::SameLine(0, 4);
            ImGui::TextColored(col(th.muted_text), "(%s)", shown_name(m.sender_name).c_str());
        } else {
            ui::styled_name(state, uid, m.sender_name, name_col);
        }
        // A webhook gets a tag in place of the user's tooltip, lookalike mark and context menu.
        if (m.from_webhook) {
            ImGui::SameLine(0, 4);
            ImGui::TextColored(ImVec4(0.45f, 0.65f, 1.0f, 1.0f), "WEBHOOK");
        } else {
            ui::render_avatar_tooltip(m.sender_id, m.sender_name, state, net);
            ui::render_lookalike_mark(state, m.sender_id, m.sender_name);
            char menu[40];
            // Named by message and not by sender, because one sender can have several rows on
            // screen. The longest id has 20 digits, which with the 11 character prefix fits the
            // buffer.
            std::snprintf(menu, sizeof menu, "##ctx_user_%llu", static_cast<unsigned long long>(m.message_id));
            render_user_context_menu(menu, m.sender_id, m.sender_name, state, net, config, false);
        }
        if (m.pinned) {
            ImGui::SameLine(0, 4);
            ImGui::TextColored(col(th.pinned_label), "[pinned]");
        }
        if (rs.cozy) {
            ImGui::SameLine(0, 8 * s);
            ImGui::TextColored(col(th.timestamp_text, 0.8f), "%s", time_text);
            if (ImGui::IsItemHovered()) render_time_tooltip(m);
        } else {
            // Compact rows carry on with the text beside the name; cozy rows leave the line, so
            // their text starts below it.
            ImGui::SameLine();
        }
    }
    // Tints a band 1.2 lines high, 20.4 pixels for a 17 pixel line, behind the message being
    // edited. Both message and channel have to match.
    if (state.editing_message_id == m.message_id && state.editing_channel_id == m.channel_id) {
        const ImVec2 c = ImGui::GetCursorScreenPos();
        ImGui::GetWindowDrawList()->AddRectFilled(c, ImVec2(c.x + ImGui::GetContentRegionAvail().x, c.y + 1.2f * L),
                                                  ImGui::GetColorU32(col(th.accent_button, 0.15f)), 3);
    }
    // 0 wraps at the right edge of the content area.
    ImGui::PushTextWrapPos(0.0f);
    {
        // The message itself is handed on only for a post without a chat effect, with an id that
        // is not negative as a signed number, and without encryption in either message or channel.
        // Otherwise the renderer gets null and works from the text alone.
        const bool pass_message = d.effect.kind == ui::ChatEffectNone && static_cast<int64_t>(m.message_id) >= 0 &&
                                  m.encrypted_content.empty() && !channel_encrypted(state, m.channel_id);
        ui::render_message_text(ui::text_key('c', m.channel_id, m.message_id), d.effect.text, state,
                                pass_message ? &m : nullptr, d.effect.kind, config.reduce_motion, d.effect.color);
    }
    ImGui::PopTextWrapPos();
    if (m.edited) {
        ImGui::SameLine();
        ImGui::TextColored(col(th.timestamp_text, 0.7f), "(edited)");
        if (ImGui::IsItemHovered()) {
            const std::string sent = format_full_timestamp(m.timestamp);
            // Empty when edited_at is 0; the tooltip then gives only the sending time.
            const std::string edited = format_full_timestamp(m.edited_at);
            if (!edited.empty()) ImGui::SetTooltip("Sent: %s\nEdited: %s", sent.c_str(), edited.c_str());
            else if (!sent.empty()) ImGui::SetTooltip("Sent: %s", sent.c_str());
        }
    }
    // Unsigned messages reach the badge only when warn_unsigned is set.
    if (state.show_signature_badges && (!m.signature.signature.empty() || state.warn_unsigned)) {
        const ImVec2 mouse = ImGui::GetMousePos();
        ImGuiWindow* w = ImGui::GetCurrentWindow();
        // Tested by hand, because the group is still open and has no item rectangle yet. The area
        // runs from the group's corner to the window's right edge and one line below the cursor.
        const bool hovered = ImGui::IsWindowHovered() && mouse.x >= group_min.x && mouse.y >= group_min.y &&
                             mouse.x <= w->Pos.x + w->Size.x && mouse.y <= ImGui::GetCursorScreenPos().y + L;
        render_signature_badge(state, m, hovered);
    }
    ImGui::EndGroup();
    // Stays away if a post preview was already shown in this frame, as by a reference line.
    if (!group_start && ImGui::IsItemHovered() && !ui::post_tooltip_shown_this_frame()) render_time_tooltip(m);

    render_message_poll(state, net, m);
    render_message_attachments(state, net, config, m, pass);
    render_message_link_previews(state, net, m, d);
    // One "Delivered" line stands for the whole message: the first encrypted attachment found in
    // delivered_media ends the search.
    if (m.sender_id == state.own_user_id) {
        for (const AttachmentInfo& a : m.attachments)
            if (a.encrypted && state.delivered_media.count(a.media_id)) {
                ImGui::TextColored(ImVec4(0.4f, 0.9f, 0.4f, 1.0f), "Delivered");
                break;
            }
    }
    render_message_embeds(state, m);
    render_message_reactions(state, net, config, m);
    if (auto ts = state.threads.find(state.current_channel_id); ts != state.threads.end()) {
        for (const ThreadDescriptor& t : ts->second) {
            // Only the first thread on this message that is not archived gets a link; the break
            // below ends the loop.
            if (t.parent_message_id != m.message_id || t.is_archived) continue;
            ImGui::PushStyleColor(ImGuiCol_Text, col(th.link_text));
            // A long thread name in a narrow pane ends in "..." instead of running under its edge.
            const std::string whole = "-> Thread: " + t.name + " (" + std::to_string(t.message_count) + " replies)";
            const std::string shown = ui::ellipsized(whole, ImGui::GetContentRegionAvail().x);
            // The thread id after "##" is not displayed and keeps links with equal text apart.
            if (ImGui::Selectable((shown + "##tlink_" + std::to_string(t.thread_id)).c_str())) {
                // Built afresh and stored whole, so nothing of an earlier request remains in it.
                // The row only records where to go.
                AppState::NavigationRequest nav;
                nav.kind = nav_kind::kThread;
                nav.channel_id = state.current_channel_id;
                nav.thread_id = t.thread_id;
                state.nav_request = nav;
            }
            ImGui::PopStyleColor();
            if (jev_test_hooks()) ui::mark_for_tests(("thread link " + shown).c_str());
            if (shown != whole) ui::item_tooltip(whole.c_str());
            break;
        }
    }
    // Closes the row into a single item; the test mark and the actions below depend on that, so
    // nothing may be drawn in between.
    ImGui::EndGroup();
    char row_label[32];
    std::snprintf(row_label, sizeof row_label, "##msg_%llu", static_cast<unsigned long long>(m.message_id));
    ui::mark_for_tests(row_label);
    // One pointer in the closure, which std::function then keeps without a heap block.
    const struct {
        MessagePanel* panel;
        AppState& state;
        NetworkClient& net;
        ClientConfig& config;
        const TextMessageBroadcast& m;
    } row{this, state, net, config, m};
    ui::render_message_actions("msg_ctx", [&row] {
        return row.panel->build_message_actions(row.state, row.net, row.config, row.m);
    });
    // Popped only after the actions, so that "msg_ctx" is a separate id for each message.
    ImGui::PopID();
    if (group_end && pass.avatar_bottom > 0) {
        // With the avatar ending at 140, the cursor at 120 and spacing 4, the dummy is 16 high;
        // ImGui adds the 4 after it and the next row starts at 140. Without this, a short group's
        // avatar would reach into the next group.
        const float dy = pass.avatar_bottom - ImGui::GetCursorScreenPos().y - S;
        if (dy > 0.5f) ImGui::Dummy(ImVec2(0, dy));
        // Cleared so that the next group does not pad for this avatar.
        pass.avatar_bottom = 0;
    }
    // The same conditions and amounts as at the top: an indent left over would shift every later
    // row, and Unindent(0) would take off the default indent.
    if (follow_indent > 0) ImGui::Unindent(follow_indent);
    if (rs.cozy) ImGui::Unindent(rs.text_indent);
    if (shake > 0) ImGui::Unindent(shake);
    ui::slide_in_end(p);
}

}  // namespace quarn::client
