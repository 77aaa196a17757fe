/*
 * Draws the bar under a channel's messages and sends what is typed in it. Each frame, render first
 * rules out the states that allow no composer, then moves the draft over if the channel changed,
 * takes up requests left in the state, draws the banners, the field and its buttons, and sends
 * last. The one text buffer serves both new messages and edits: starting an edit puts the draft
 * aside, and ending it brings the draft back. The field keeps its own copy of the text under the
 * caret, so changes to the buffer go through it.
 */
#include "client/chat/input_bar.h"

#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "client/app/test_hooks.h"
#include "client/chat/chat_effect.h"
#include "client/chat/live_effects.h"
#include "client/state/channel_codes.h"
#include "client/state/connection_codes.h"
#include "client/state/permission_codes.h"
#include "client/ui/dialog_keys.h"
#include "client/ui/send_record.h"
#include "client/ui/imgui_compat.h"
#include "client/chat/text_tokens.h"
#include "client/ui/text_fit.h"
#include "client/ui/ui_scale.h"
#include "core/crypto.h"
#include "core/crypto_aad.h"
#include "core/message_type.h"
#include "core/paths.h"
#include "core/post_refs.h"

namespace quarn::client {

namespace {


// Sends at once and keeps nothing for a refusal. New messages go through ui::send_awaited instead,
// which is given the text to restore.
template <typename R>
void send(NetworkClient& net, MessageType t, const R& record) {
    BinaryWriter w;
    serialize(w, record);
    net.send(t, w);
}

ImVec4 col(const Color4& c, float a = 1.0f) { return ImVec4(c.r, c.g, c.b, c.a * a); }

// substr stops at the end of a shorter string, so a name shorter than the prefix does not match,
// while an empty prefix matches everything.
bool begins(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// A one-line bar across the composer with a close button at its right end.
// What is left of a banner's line before its close button.
float banner_room() {
    // The 25 is the same offset at which banner places its close button; the two must change
    // together.
    return ImGui::GetWindowWidth() - 25 - ImGui::GetCursorPosX() - ImGui::GetStyle().ItemSpacing.x;
}

bool banner(AppState& state, const char* id, const char* close_id, const std::function<void()>& body) {
    const float s = ui_scale();
    ImGui::PushStyleColor(ImGuiCol_ChildBg, col(state.theme.input_bar_bg));
    ImGui::BeginChild(id, ImVec2(0, 24 * s), ImGuiChildFlags_None, ImGuiWindowFlags_NoScrollbar);
    ImGui::SetCursorPosY((24 * s - ImGui::GetTextLineHeight()) * 0.5f);
    body();
    ImGui::SameLine(ImGui::GetWindowWidth() - 25);
    // With large frame padding the button can be taller than the bar; it then starts at the top
    // edge instead of above it.
    ImGui::SetCursorPosY(std::max(0.0f, (24 * s - ImGui::GetFrameHeight()) * 0.5f));
    const bool closed = ImGui::SmallButton(close_id);
    ui::mark_for_tests(close_id);
    ImGui::EndChild();
    ImGui::PopStyleColor();
    ui::mark_for_tests(id);
    return closed;
}

}  // namespace

void InputBar::slash_candidates(const AppState& state, const std::string& typed, std::vector<std::string>& names,
                                std::vector<std::string>& hints) {
    // Names and hints are parallel lists: whatever is added to one needs its partner at the same
    // index in the other.
    for (const auto& c : BUILTIN_COMMANDS) {
        if (!begins(c.name, typed)) continue;
        names.emplace_back(c.name);
        hints.push_back(c.argument_hint.empty() ? std::string(c.description)
                                                : std::string(c.argument_hint) + "  " + std::string(c.description));
    }
    const ChannelDescriptor* ch = state.find_channel(state.current_channel_id);
    // The server's commands are left out in an encrypted channel, where send_message does not
    // invoke them either.
    if (ch && ch->is_encrypted) return;
    for (const auto& c : state.slash_commands) {
        if (!begins(c.name, typed)) continue;
        names.push_back(c.name);
        // Usage "<name>", description "Greets" and owner "Bot" give "<name>  Greets  (Bot)".
        std::string hint = c.usage.empty() ? std::string() : c.usage + "  ";
        hints.push_back(hint + c.description + "  (" + c.owner_name + ")");
    }
}

void InputBar::set_status(const AppState& state, std::string text) {
    status_text = std::move(text);
    // The time is stamped and the upload flag dropped along with the new text, so nothing of the
    // previous status clings to it.
    status_time = state.now();
    status_names_upload = false;
}

// Branches that show a notice instead of the composer return before the draft switch. The buffer
// then still belongs to composer_channel, and its text is filed under that channel once a composer
// is drawn again.
void InputBar::render(AppState& state, NetworkClient& net) {
    const float s = ui_scale();
    // Measured from the child's top edge, its padding included: the pane below adds the padding
    // once more for the bottom edge, and a height measured from the first item left the content
    // that much taller than the pane, which then showed a scrollbar.
    const auto done = [&] { content_height = ImGui::GetCursorPosY(); };
    // A channel just opened (the first after signing in, one picked by any means) is typed in,
    // as soon as it has a composer.
    if (state.current_channel_id != opened_channel) {
        opened_channel = state.current_channel_id;
        field.focus_request = true;
    }
    if (state.current_channel_id == 0) {
        content_height = 0;
        return;
    }
    // Stands ahead of the returns below, so it also runs while the open channel is a forum or the
    // user may not post.
    take_ended_requests(state);
    const ChannelDescriptor* ch = state.find_channel(state.current_channel_id);
    // A channel that is not in the list is treated as a text channel, so ch can be null from here
    // on.
    const uint8_t kind = ch ? ch->channel_type : uint8_t{chan::kText};
    if (kind == chan::kForum) {
        render_forum_bar(state, net);
        done();
        return;
    }
    const Theme& th = state.theme;
    if (state.server_muted) {
        if (state.timeout_until > 0) {
            // A deadline already passed shows as zero rather than a negative time. 5400000 ms
            // reads "1h 30m" and 90500 ms reads "1m 30s"; 3599999 is the last value shown in
            // minutes and seconds.
            const long long r = std::max<int64_t>(0, state.timeout_until - state.now());
            if (r > 3599999)
                ImGui::TextColored(col(th.section_label), "You are timed out for %lldh %lldm.", r / 3600000,
                                   (r / 1000 % 3600) / 60);
            else
                ImGui::TextColored(col(th.section_label), "You are timed out for %lldm %llds.", r / 60000,
                                   r / 1000 % 60);
            // The countdown has to be redrawn even when no input arrives.
            state.animating = true;
        } else {
            ImGui::TextColored(col(th.section_label), "You are muted on this server.");
        }
        done();
        return;
    }
    if (const std::string reason = state.posting_blocked_reason(); !reason.empty()) {
        ImGui::AlignTextToFramePadding();
        ImGui::TextColored(col(th.section_label), "%s", reason.c_str());
        // The button is offered only when there are rules still to accept; other reasons for
        // blocking show their text alone.
        if (!state.member_gate.rules.empty() && !state.member_gate.rules_accepted) {
            ImGui::SameLine();
            if (ImGui::Button("Read the Rules")) state.rules_dialog_open = true;
        }
        done();
        return;
    }
    // Either permission is enough: the test fails only when both bits are missing.
    if (kind == chan::kAnnouncements && (state.my_permissions & (perm::kAdministrator | perm::kManageChannels)) == 0) {
        ImGui::TextColored(col(th.section_label), "Only users with Manage Channels permission can post in announcements.");
        done();
        return;
    }

    // When this returns true its rows take the composer's place for the frame.
    if (render_voice_rows(state, net)) {
        done();
        return;
    }

    // Drafts follow the channel one frame late: the one being left is kept, the new one loaded.
    if (state.current_channel_id != composer_channel) {
        // The edit must end before the draft is stored: ending it puts the set-aside draft back
        // into the buffer. In the other order the text of the edited message would be kept as the
        // old channel's draft.
        if (state.editing_message_id != 0 && state.editing_channel_id == composer_channel) cancel_input_edit(state);
        if (composer_channel != 0) state.drafts.set_channel(composer_channel, buffer);
        composer_channel = state.current_channel_id;
        // A reply points at a message of the channel being left, so it does not move along.
        state.reply_to_id = 0;
        state.reply_author.clear();
        state.reply_excerpt.clear();
        const std::string draft = state.drafts.get_channel(composer_channel);
        field.set_text(buffer, kBufferSize, draft);
        // Both records are set to the loaded text, so the checks further down take it neither for
        // typing nor for a changed draft.
        previous_length = std::strlen(buffer);
        synced_draft = buffer;
    }
    if (state.edit_request) {
        // Taken out and reset before use, so one request starts one edit. It comes after the
        // channel switch, so that the text put aside is this channel's draft.
        const AppState::EditRequest edit = std::move(*state.edit_request);
        state.edit_request.reset();
        begin_input_edit(state, edit.message_id, edit.text);
    }
    if (!state.composer_insert.empty()) {
        field.insert_ref(state.composer_insert);
        state.composer_insert.clear();
    }
    if (state.focus_composer) {
        state.focus_composer = false;
        field.focus_request = true;
    }
    render_banners(state);
    if (ch && ch->slow_mode_seconds != 0) ImGui::TextColored(col(th.warning), "Slow mode: %us", ch->slow_mode_seconds);
    render_status(state);

    // Resize handle: drag up for a taller input, double click for automatic.
    const ImGuiStyle& style = ImGui::GetStyle();
    const float frame_h = ImGui::GetFrameHeight();
    const float vh = ImGui::GetMainViewport()->Size.y;
    ui::ComposerField::resize_handle("##input_resize", chosen_height, ImGui::GetColorU32(col(th.info, 0.6f)));

    // Two line breaks make three lines; beyond five the field stops growing by itself.
    const int lines = std::min<int>(5, 1 + static_cast<int>(std::count(buffer, buffer + std::strlen(buffer), '\n')));
    const float natural = lines * ImGui::GetTextLineHeight() + 2 * style.FramePadding.y;
    // The larger of the dragged and the natural height counts, up to 35% of the window: in a
    // window 1000 high, a drag to 500 gives 350. One frame height is the floor, even where 35%
    // would be less.
    const float height = std::max(frame_h, std::min(0.35f * vh, std::max(chosen_height, natural)));
    const float y0 = ImGui::GetCursorPosY();
    const float buttons_y = y0 + height - frame_h;

    ImGui::SetCursorPosY(buttons_y);
    render_attach_buttons(state, net);
    ImGui::SameLine();
    ImGui::SetCursorPosY(y0);
    field.placeholder = ch ? "Message #" + ch->name : "Message #";
    // Read before the field is drawn, because the Escape that closes the list would otherwise also
    // cancel the reply or edit in handle_keys.
    const bool list_was_open = field.list_open;
    // Leaves room for the emoji button (26), the GIF button (34) and the gaps before them; these
    // widths must match the ones the buttons are drawn with.
    const float width = ImGui::GetContentRegionAvail().x - 26 * s - 34 * s - 2 * style.ItemSpacing.x;
    const ui::ComposerField::SlashSource source = [&state](const std::string& typed, std::vector<std::string>& n,
                                                           std::vector<std::string>& h) {
        slash_candidates(state, typed, n, h);
    };
    // Comes before the field is drawn, so its focus request is already there when the field
    // renders.
    take_stray_typing();
    const bool submitted = field.render(state, "##input", buffer, kBufferSize, ImVec2(width, height), source);
    if (field.active()) {
        paste_clipboard_image(state, net);
        handle_keys(state, ch, list_was_open);
    } else if (ui::view_has_keyboard() && ImGui::IsKeyPressed(ImGuiKey_Escape, false)) {
        cancel_reply_or_edit(state);
    }
    // Called whether or not the field has the caret, unlike the paste that precedes it.
    finish_clipboard_image(state, net);

    // Typing indicator: at most one per 3000 ms, never for a text that was loaded rather than typed.
    const uint64_t len = std::strlen(buffer);
    // A change of length stands for typing, so emptying the field or replacing one character by
    // another sends nothing.
    if (len != previous_length && len != 0 && state.send_typing_indicators && state.now() - last_typing_sent > 3000) {
        TypingIndicator t;
        t.channel_id = state.current_channel_id;
        send(net, MessageType::TypingIndicator, t);
        last_typing_sent = state.now();
    }
    previous_length = len;
    // The draft follows every edit, so text left in the open channel survives a quit.
    if (state.editing_message_id == 0 && synced_draft != buffer) {
        // Skipped during an edit, when the buffer holds a sent message's text and not a draft.
        // Comparing with the last stored text avoids a write in each frame.
        state.drafts.set_channel(composer_channel, buffer);
        synced_draft = buffer;
    }

    if (ImGui::IsMouseReleased(ImGuiMouseButton_Right) && ImGui::IsMouseHoveringRect(field.rect_min, field.rect_max))
        ImGui::OpenPopup("##input_tools");
    // The choice is carried out of the menu, because a popup opened inside it would belong to the
    // menu's id scope and render_schedule_picker would not find it.
    bool schedule = false;
    if (ImGui::BeginPopup("##input_tools")) {
        field.format_menu_items(buffer, kBufferSize);
        ImGui::Separator();
        ImGui::MenuItem("Spoiler next attachment", nullptr, &spoiler_next);
        ui::mark_for_tests("Spoiler next attachment");
        ImGui::Separator();
        if (ImGui::MenuItem("Record voice message", nullptr, false, state.voice_channel_id == 0)) start_voice_recording();
        ui::mark_for_tests("Record voice message");
        schedule = ImGui::MenuItem("Schedule message...");
        ui::mark_for_tests("Schedule message...");
        if (!state.scheduled_messages.empty()) {
            char label[64];
            std::snprintf(label, sizeof label, "Scheduled messages (%zu)...", state.scheduled_messages.size());
            const bool list = ImGui::MenuItem(label);
            ui::mark_for_tests(label);
            if (list) {
                state.scheduled_popup_open = true;
                // The request has no fields, hence the empty writer. The wait for its answer is
                // registered right after it is sent.
                net.send(MessageType::ScheduledMessageListRequest, BinaryWriter());
                state.await_answer(MessageType::ScheduledMessageListRequest, 0);
            }
        }
        if (ImGui::MenuItem("Create poll...")) open_poll_creator();
        ui::mark_for_tests("Create poll...");
        ImGui::EndPopup();
    }
    if (schedule) open_schedule_picker();
    render_schedule_picker(state, net);

    ImGui::SameLine();
    ImGui::SetCursorPosY(buttons_y);
    field.emoji_button(state, buffer, kBufferSize, 26 * s);
    ImGui::SameLine();
    ImGui::SetCursorPosY(buttons_y);
    if (ImGui::Button("GIF##gif_btn", ImVec2(34 * s, 0))) {
        // The picker is drawn a few lines below and sees the request in this same frame.
        gif_picker.open_request = true;
        state.gif_library_stale = true;
    }
    ui::mark_for_tests("GIF##gif_btn");
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Insert a GIF from the server library");
    if (const uint64_t gif = gif_picker.render(state, net)) send_gif(state, net, gif);
    // The buttons were placed by hand, so the cursor is set below the whole row again. The empty
    // item makes ImGui count that position as content.
    ImGui::SetCursorPosY(y0 + height + style.ItemSpacing.y);
    ImGui::Dummy(ImVec2(0, 0));

    if (state.scheduled_popup_open) render_scheduled_messages_popup(state, net);
    // Sending comes after the draft was stored above, so the empty draft that a sent message
    // leaves is the one that stays.
    if (submitted) send_message(state, net);
    render_poll_creator(state, net);
    done();
}

void InputBar::open_schedule_picker() {
    // The text is copied, cut if the picker's buffer is smaller, and the composer keeps its own.
    const size_t n = std::min(std::strlen(buffer), sizeof schedule_text - 1);
    std::memcpy(schedule_text, buffer, n);
    schedule_text[n] = 0;
    // It opens at a time it can send at, the fields naming it, so Schedule is ready at once.
    const int64_t now = now_ms();
    // The hour and minute left from the last use go in as the wish; the fields are then filled
    // back from the time that came out, so that they and schedule_at agree.
    schedule_at = schedule_opening_time(now, schedule_hour, schedule_minute);
    const ScheduleFields f = schedule_fields_for(now, schedule_at);
    schedule_day = f.day;
    schedule_hour = f.hour;
    schedule_minute = f.minute;
    ImGui::OpenPopup("Schedule message###schedule_picker");
}

void InputBar::render_banners(AppState& state) {
    const Theme& th = state.theme;
    // An edit belonging to another channel ends before its banner could be drawn here.
    if (state.editing_message_id != 0 && state.editing_channel_id != state.current_channel_id) cancel_input_edit(state);
    if (state.editing_message_id != 0) {
        const bool close = banner(state, "##edit_bar", "x##cancel_edit", [&] {
            ImGui::TextColored(col(th.info), "Editing message");
            ImGui::SameLine();
            ImGui::PushStyleColor(ImGuiCol_Text, col(th.timestamp_text));
            ui::text_ellipsis("\xE2\x80\x94 escape to cancel \xC2\xB7 enter to save", banner_room());
            ImGui::PopStyleColor();
            ui::mark_for_tests("##edit_hint");
        });
        if (close) cancel_input_edit(state);
    }
    if (state.reply_to_id != 0) {
        const bool close = banner(state, "##reply_bar", "x##cancel_reply", [&] {
            ImGui::TextColored(col(th.info), "Replying to @%s:", state.reply_author.c_str());
            ImGui::SameLine();
            const std::string& p = state.reply_excerpt;
            const std::string shown = ui::cut_bytes(p, 60, 57);
            ImGui::PushStyleColor(ImGuiCol_Text, col(th.timestamp_text));
            ui::text_ellipsis("\"" + shown + "\"", banner_room());
            ImGui::PopStyleColor();
            ui::mark_for_tests("##reply_excerpt");
        });
        // Closing the reply leaves the typed text alone, while closing an edit swaps the text
        // back.
        if (close) {
            state.reply_to_id = 0;
            state.reply_author.clear();
            state.reply_excerpt.clear();
        }
    }
}

void InputBar::handle_keys(AppState& state, const ChannelDescriptor* ch, bool list_was_open) {
    const bool shift = ImGui::GetIO().KeyShift;
    const bool encrypted = ch && ch->is_encrypted;
    const auto it = state.channel_messages.find(state.current_channel_id);
    const bool have = it != state.channel_messages.end() && !it->second.empty();
    // Plain Up in an empty field edits the user's own latest message; Shift+Up refers to the
    // newest message, whoever wrote it. Neither starts while an edit is running.
    if (ImGui::IsKeyPressed(ImGuiKey_UpArrow) && have && state.editing_message_id == 0) {
        if (!shift && buffer[0] == 0 && !encrypted) {
            const auto& list = it->second;
            for (auto m = list.rbegin(); m != list.rend(); ++m) {
                // The search ends at the newest own message, even if its time for editing is over;
                // older ones are not tried.
                if (m->sender_id != state.own_user_id) continue;
                // Widened before multiplying, so a long window does not overflow 32 bits. 300
                // seconds become 300000 ms, and a setting of 0 means no limit.
                const int64_t window = int64_t{state.edit_window_seconds} * 1000;
                if (state.edit_window_seconds == 0 || state.now() - m->timestamp < window)
                    begin_input_edit(state, m->message_id, m->content);
                break;
            }
        } else if (shift && !std::strchr(buffer, '\n')) {
            const TextMessageBroadcast& m = it->second.back();
            // send_message does not look for references in an encrypted channel, so the reply
            // target is set directly. Elsewhere the reference goes into the text, and send_message
            // turns it into the reply target.
            if (encrypted) {
                state.reply_to_id = m.message_id;
                state.reply_author = m.sender_name;
                // The excerpt is taken from the parsed text, so that a colour prefix or effect
                // marker does not show in the banner.
                std::string p = ui::parse_chat_effect(m.content).text;
                p = ui::cut_bytes(p, 100, 97);
                state.reply_excerpt = p;
            } else {
                field.insert_ref(">>" + std::to_string(m.message_id) + " ");
            }
        }
    }
    if (!list_was_open && ImGui::IsKeyPressed(ImGuiKey_Escape, false)) cancel_reply_or_edit(state);
}

void InputBar::cancel_reply_or_edit(AppState& state) {
    // One press undoes one thing. A reply chosen during an edit survives the first Escape and goes
    // with the second.
    if (state.editing_message_id != 0) {
        cancel_input_edit(state);
    } else if (state.reply_to_id != 0) {
        state.reply_to_id = 0;
        state.reply_author.clear();
        state.reply_excerpt.clear();
    }
}

// Characters typed while nothing has the caret are the composer's: it takes the focus, and they
// arrive again on the next frame, when it has it. A lone space is left alone: it is also the key
// that presses the item the keyboard navigation is on.
void InputBar::take_stray_typing() {
    ImGuiIO& io = ImGui::GetIO();
    if (field.active() || io.InputQueueCharacters.empty() || !ui::view_has_keyboard()) return;
    bool only_spaces = true;
    for (const ImWchar c : io.InputQueueCharacters) only_spaces = only_spaces && c == ' ';
    if (only_spaces) return;
    // AddInputCharacter queues events for the next frame and does not touch this list, so the loop
    // may run over it. The list is then emptied, so that the characters are not also used in this
    // frame.
    for (const ImWchar c : io.InputQueueCharacters) io.AddInputCharacter(c);
    io.InputQueueCharacters.resize(0);
    field.focus_request = true;
}

// ---------------------------------------------------------------------------
// Sending

void InputBar::send_message(AppState& state, NetworkClient& net) {
    // Works through the cases in a fixed order: connection, edit, local effect command, server
    // command, media channel, ordinary message. A refusal returns before the composer is cleared,
    // so the text stays.
    const size_t before = std::strlen(buffer);
    // Trailing white space is not sent: "hi" with a space and a line break after it goes from 4
    // bytes to 2. The cast is needed because isspace is undefined for negative values, which UTF-8
    // bytes can be.
    size_t len = before;
    while (len > 0 && std::isspace(static_cast<unsigned char>(buffer[len - 1]))) --len;
    // Through the field: it keeps the caret over Enter, and its text would overwrite the buffer's.
    if (len != before) field.set_text(buffer, kBufferSize, std::string(buffer, len));
    // Text of nothing but white space has been emptied by now and sends nothing. During an edit
    // this leaves the edit open.
    if (len == 0) return;
    // A record queued while the session is being made again would be lost with the old
    // connection: the text waits here for the session instead.
    if (state.connection_state != conn::kLoggedIn) {
        set_status(state, "Not sent: the connection to the server is being retried. Your text is kept.");
        return;
    }
    const std::string text(buffer, len);
    const uint32_t channel = state.current_channel_id;
    // Checked before the commands, so an edited text starting with a slash is saved as text and
    // not run.
    if (state.editing_message_id != 0 && state.editing_channel_id == channel) {
        MessageEditRequest e;
        e.channel_id = channel;
        e.message_id = state.editing_message_id;
        e.content = text;
        // Signed once the ids and the content are in place.
        state.sign_edit(e);
        send(net, MessageType::MessageEditRequest, e);
        // The new text is remembered together with its message and the time, since the next call
        // replaces it in the composer with the draft put aside earlier.
        awaited_edit = {channel, e.message_id, text, state.now()};
        cancel_input_edit(state);
        return;
    }
    const auto clear_composer = [&] {
        field.set_text(buffer, kBufferSize, "");
        field.focus_request = true;
    };
    // Handled ahead of the channel checks, so effect commands also work in encrypted and media
    // channels.
    if (ui::run_effect_command(text, state)) {
        clear_composer();
        return;
    }
    const ChannelDescriptor* ch = state.find_channel(channel);
    const bool encrypted = ch && ch->is_encrypted;
    // An invocation carries its arguments as plain text, so an encrypted channel skips it and the
    // line is encrypted like any message.
    if (text[0] == '/' && !encrypted) {
        const size_t sp = text.find(' ');
        SlashCommandInvoke inv;
        inv.channel_id = channel;
        // In "/roll 2 d6" the space is at 5, so the name is the four characters "roll" and the
        // arguments are "2 d6". Without a space the whole rest is the name.
        inv.name = text.substr(1, sp == std::string::npos ? std::string::npos : sp - 1);
        inv.args = sp == std::string::npos ? std::string() : text.substr(sp + 1);
        const bool listed = std::any_of(state.slash_commands.begin(), state.slash_commands.end(),
                                        [&](const SlashCommandDef& c) { return c.name == inv.name; });
        // A name the server has not listed falls through and is sent as an ordinary message.
        if (listed) {
            send(net, MessageType::SlashCommandInvoke, inv);
            clear_composer();
            return;
        }
    }
    if (ch && ch->channel_type == chan::kMedia) {
        // The text stays in the composer for the user to keep.
        set_status(state, "Not sent: a media channel takes pictures, videos and files. Attach one with +.");
        return;
    }
    TextMessageSend m;
    m.channel_id = channel;
    m.reply_to_id = state.reply_to_id;
    // A reply picked by the user wins. Otherwise the first reference to a loaded message of this
    // channel counts: in ">>12 >>15" with 12 not loaded, the message replies to 15.
    if (m.reply_to_id == 0 && !encrypted) {
        for (const uint64_t id : parse_post_refs(text))
            if (state.find_channel_message(channel, id)) {
                m.reply_to_id = id;
                break;
            }
    }
    if (encrypted) {
        const auto key = state.channel_keys.find(channel);
        // AES-256 takes a key of exactly 32 bytes; any other length is treated like a missing key.
        if (key == state.channel_keys.end() || key->second.size() != 32) {
            set_status(state, "Not sent: this channel's key has not arrived yet.");
            return;
        }
        // The channel and the sender are bound in as additional data, so decryption fails unless
        // the same two are supplied.
        m.encrypted_content = crypto::aes256gcm_encrypt(key->second, reinterpret_cast<const uint8_t*>(text.data()),
                                                        text.size(),
                                                        crypto::channel_message_aad(channel, state.own_user_id));
        // The text is not empty here, so an empty result can only mean failure. Nothing is sent
        // then, in particular not the plain text.
        if (m.encrypted_content.empty()) {
            set_status(state, "Not sent: the message could not be encrypted.");
            return;
        }
    } else {
        m.content = text;
    }
    // The text is passed separately because m.content stays empty in an encrypted channel. The
    // reply target and the ciphertext must be set by now.
    state.sign_message(m, text, {});
    const auto loaded = state.channel_messages.find(channel);
    // Confetti marks the first message of an empty channel. The history must have been loaded, or
    // a channel not fetched yet would look empty.
    if (!encrypted && state.history_loaded.count(channel) &&
        (loaded == state.channel_messages.end() || loaded->second.empty()))
        ui::spawn_confetti(state);
    // The text comes back to an empty composer if the message is refused or not answered.
    ui::send_awaited(state, net, MessageType::TextMessageSend, m, channel, text);
    state.reply_to_id = 0;
    state.reply_author.clear();
    state.reply_excerpt.clear();
    // Without this the sent text would come back as a draft on the next visit.
    state.drafts.set_channel(channel, "");
    clear_composer();
    // Zero lets the next message announce typing at once instead of waiting out the 3000 ms.
    last_typing_sent = 0;
    previous_length = 0;
}

void InputBar::send_gif(AppState& state, NetworkClient& net, uint64_t media_id) {
    // The GIF goes out as a message of its own; the typed text, its draft and a chosen reply stay
    // in the composer.
    if (media_id == 0) return;
    TextMessageSend m;
    m.channel_id = state.current_channel_id;
    m.attachment_ids.push_back(media_id);
    ui::send_awaited(state, net, MessageType::TextMessageSend, m, m.channel_id);
}

void InputBar::begin_input_edit(AppState& state, uint64_t message_id, const std::string& text) {
    // Must be saved before the field takes the message's text; cancel_input_edit puts it back.
    pre_edit_text = buffer;
    state.editing_message_id = message_id;
    state.editing_channel_id = state.current_channel_id;
    field.set_text(buffer, kBufferSize, text);
    field.focus_request = true;
    previous_length = std::strlen(buffer);
    // An edit request has no reply target, so a pending reply is dropped.
    state.reply_to_id = 0;
    state.reply_author.clear();
    state.reply_excerpt.clear();
}

void InputBar::cancel_input_edit(AppState& state) {
    // Runs both when an edit is given up and when it has been sent; either way the composer
    // returns to the draft from before. The new length is recorded so that the restored text does
    // not count as typing.
    state.editing_message_id = 0;
    state.editing_channel_id = 0;
    field.set_text(buffer, kBufferSize, pre_edit_text);
    pre_edit_text.clear();
    field.focus_request = true;
    previous_length = std::strlen(buffer);
    last_typing_sent = 0;
}

}  // namespace quarn::client
