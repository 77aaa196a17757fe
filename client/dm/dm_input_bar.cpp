/*
 * Draws the composer of the open DM conversation afresh on each render call and turns its text
 * into a sealed message, an off-the-record line or a typing notice. render first swaps drafts when
 * the conversation changed, then draws from top to bottom, and hands a submitted text to submit
 * only after the widgets are done. submit picks the peer link or send_dm, depending on whether the
 * conversation has an off-the-record chat. Everything meets in AppState: replies, pending uploads,
 * drafts and one-shot request flags are read and cleared here. The text buffer belongs to
 * whichever conversation draft_conversation names.
 */
#include "client/dm/dm_input_bar.h"

#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "client/app/test_hooks.h"
#include "client/chat/live_effects.h"
#include "client/dm/dm_send.h"
#include "client/ui/dialog_keys.h"
#include "client/ui/text_fit.h"
#include "client/media/upload.h"
#include "client/ui/ui_scale.h"
#include "core/crypto.h"
#include "core/crypto_aad.h"
#include "core/message_type.h"
#include "core/records_dm.h"
#include "core/records_text.h"

namespace quarn::client {

namespace {

ImVec4 col(const Color4& c, float a = 1.0f) { return ImVec4(c.r, c.g, c.b, c.a * a); }
ImVec4 opaque(const Color4& c) { return ImVec4(c.r, c.g, c.b, 1.0f); }

// A finished server upload that the next message of this conversation carries.
bool attachable(const PendingUpload& u, uint64_t conversation) {
    // A channel id of 0 marks an upload that belongs to a DM. The media id must be set as well as
    // done, because the message refers to the file by that id.
    return u.channel_id == 0 && u.done && u.media_id != 0 && u.dm_conversation_id == conversation;
}

bool any_attachable(const AppState& state, uint64_t conversation) {
    for (const auto& [key, u] : state.pending_uploads)
        if (attachable(u, conversation)) return true;
    return false;
}

// The keys of the attachable uploads in table (ascending key) order.
std::vector<uint64_t> attachable_keys(const AppState& state, uint64_t conversation) {
    std::vector<uint64_t> keys;
    for (const auto& [key, u] : state.pending_uploads)
        if (attachable(u, conversation)) keys.push_back(key);
    // Sorting gives a fixed order whatever order the table is walked in, so the file names and the
    // media ids taken from these keys line up.
    std::sort(keys.begin(), keys.end());
    return keys;
}

// The reply preview is cut at 60 bytes to 57 and "...", never inside a UTF-8 character.
std::string bar_preview(const std::string& s) {
    if (s.size() <= 60) return s;
    // If byte 57 is a continuation byte, n steps back to the lead byte, and substr then drops that
    // whole character. With a three-byte character at bytes 56 to 58, n goes from 57 to 56 and the
    // result is 59 bytes long.
    size_t n = 57;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return s.substr(0, n) + "...";
}

// An id of 0 means that no reply is pending. Author and excerpt go with it, since send_dm copies
// all three into the local message.
void clear_reply(AppState& state) {
    state.dm_reply_to_id = 0;
    state.dm_reply_author.clear();
    state.dm_reply_excerpt.clear();
}

}  // namespace

// The result points into state.dm_conversations, so use it at once and don't keep it across a
// change to that list.
const DmConversationDescriptor* open_dm_conversation(const AppState& state) {
    for (const auto& c : state.dm_conversations)
        if (c.conversation_id == state.current_dm_id) return &c;
    return nullptr;
}

// The time is stored with the text because render drops a status by its age.
void DmInputBar::set_status(AppState& state, std::string s) {
    status = std::move(s);
    status_ms = state.now();
}

// Resetting draft_conversation to 0 makes the next render see a changed conversation and reload.
// An off-the-record chat stores an empty draft, so its text never enters the draft store. With no
// draft loaded, nothing is stored and the composer is just emptied.
void DmInputBar::flush_draft(AppState& state) {
    if (draft_conversation != 0)
        state.drafts.set_dm(draft_conversation, state.otr_chats.count(draft_conversation) ? std::string() : std::string(text));
    draft_conversation = 0;
    composer.set_text(text, kTextSize, "");
    last_text_length = 0;
}

void DmInputBar::render(AppState& state, NetworkClient& net, DmHistory& history) {
    // Measured from the top of the child region, its padding included, so the window sizes the
    // region to the whole composer.
    const auto done = [&] { content_height = ImGui::GetCursorPosY(); };
    const uint64_t conv = state.current_dm_id;
    if (conv == 0) {
        content_height = 0;
        return;
    }
    const Theme& th = state.theme;
    const float s = ui_scale();

    // Drafts follow the conversation: the one left keeps its text (none while off the record).
    if (conv != draft_conversation) {
        if (draft_conversation != 0)
            state.drafts.set_dm(draft_conversation,
                                state.otr_chats.count(draft_conversation) ? std::string() : std::string(text));
        // This must follow the save above, which still needs the old id and the old buffer
        // contents.
        draft_conversation = conv;
        composer.set_text(text, kTextSize, state.drafts.get_dm(conv));
        // Counting the loaded draft as already seen keeps it from looking like fresh typing and
        // sending a typing notice.
        last_text_length = std::strlen(text);
        // A conversation just opened is typed in.
        composer.focus_request = true;
    }
    // The flag is a one-time request from elsewhere in the client, so it is cleared as it is
    // passed on.
    if (state.focus_composer) {
        state.focus_composer = false;
        composer.focus_request = true;
    }

    // This comes after the draft swap, so drafts still follow the conversation while posting is
    // blocked. The early return leaves a dropped file or a picker result waiting, as both are
    // taken further down.
    const std::string blocked = state.posting_blocked_reason();
    if (!blocked.empty()) {
        ImGui::AlignTextToFramePadding();
        ImGui::TextColored(col(th.section_label), "%s", blocked.c_str());
        ui::mark_for_tests("##dm_posting_block");
        if (!state.member_gate.rules_accepted) {
            ImGui::SameLine();
            if (ImGui::Button("Read the Rules##dm")) state.rules_dialog_open = true;
            ui::mark_for_tests("Read the Rules##dm");
        }
        done();
        return;
    }

    if (state.dm_reply_to_id != 0) {
        ImGui::PushStyleColor(ImGuiCol_ChildBg, col(th.input_bar_bg));
        ImGui::BeginChild("##dm_reply_bar", ImVec2(0, 24 * s), ImGuiChildFlags_None, ImGuiWindowFlags_NoScrollbar);
        // Centres the text in the 24-unit bar: at scale 1 with a 16-pixel line it starts at (24 -
        // 16) / 2 = 4.
        ImGui::SetCursorPosY((24 * s - ImGui::GetTextLineHeight()) * 0.5f);
        ImGui::TextColored(col(th.info), "Replying to @%s:", state.dm_reply_author.c_str());
        ImGui::SameLine();
        ImGui::TextColored(col(th.timestamp_text), "\"%s\"", bar_preview(state.dm_reply_excerpt).c_str());
        ui::mark_for_tests("##dm_reply_preview");
        ImGui::SameLine(ImGui::GetWindowWidth() - 25);
        ImGui::SetCursorPosY(std::max(0.0f, (24 * s - ImGui::GetFrameHeight()) * 0.5f));
        if (ImGui::SmallButton("x##cancel_dm_reply")) clear_reply(state);
        ui::mark_for_tests("x##cancel_dm_reply");
        ImGui::EndChild();
        ImGui::PopStyleColor();
    }

    if (!state.dropped_dm_file.empty()) {
        // The path is taken out before use so that a drop is handled once. The explicit clear is
        // needed because a moved-from string may still hold text. A file dropped for another
        // conversation is discarded here.
        const std::string path = std::move(state.dropped_dm_file);
        state.dropped_dm_file.clear();
        if (state.dropped_dm_file_conversation == conv) send_file(path, state, net);
    }
    std::string picked;
    if (picker_.poll(picked) && !picked.empty()) send_file(picked, state, net);

    render_transfers(state, net);
    render_send_choice(state, net);

    // Encryption status line: one line that ends in "..." in a narrow conversation (whole in
    // its tooltip), so that the composer keeps its height.
    const auto status_line = [](const ImVec4& colour, const char* text) {
        ImGui::PushStyleColor(ImGuiCol_Text, colour);
        ui::text_ellipsis(text);
        ImGui::PopStyleColor();
    };
    const auto otr = state.otr_chats.find(conv);
    // The off-the-record state is tested first, so it hides the normal encryption state even when
    // a conversation key exists.
    if (otr != state.otr_chats.end()) {
        if (otr->second.state == otr::kActive)
            status_line(opaque(th.info), "[Off the record: not saved anywhere]");
        else if (otr->second.state == otr::kEnded)
            status_line(opaque(th.warning), "[Off the record ended: close it to send normal messages]");
        else
            status_line(opaque(th.info), "[Off the record: connecting...]");
    } else if (state.dm_conversation_keys.count(conv)) {
        status_line(col(th.encrypted), "[E2E Encrypted]");
    } else if (state.dm_key_locked) {
        ImGui::TextColored(col(th.error), "[DM key locked]");
        ImGui::SameLine();
        if (ImGui::SmallButton("Unlock...")) state.key_lock_dismissed = false;
    } else {
        status_line(col(th.warning), "[Establishing encryption...]");
    }
    ui::mark_for_tests("##dm_status_line");

    if (!status.empty()) {
        bool any_dm_upload = false;
        // This looks at DM uploads of every conversation, unlike any_attachable, which counts only
        // finished ones of this conversation.
        for (const auto& [key, u] : state.pending_uploads)
            if (u.channel_id == 0 && u.dm_conversation_id != 0) any_dm_upload = true;
        ImGui::SameLine();
        if (any_attachable(state, conv)) {
            // Replaces the upload's progress text once a file is ready. It stays as long as the
            // file waits in the table, because such an entry also sets any_dm_upload and so holds
            // off the timeout below.
            status = "Attachment ready";
            ImGui::TextColored(ImVec4(0.4f, 0.9f, 0.4f, 1.0f), "%s", status.c_str());
        } else {
            ImGui::TextColored(ImVec4(0.5f, 0.7f, 1.0f, 1.0f), "%s", status.c_str());
        }
        ui::mark_for_tests("##dm_status_text");
        if (!any_dm_upload && state.now() - status_ms > 3000) status.clear();
    }

    // Resize handle: drag up for a taller input, double click for automatic.
    const ImGuiStyle& style = ImGui::GetStyle();
    const float frame_h = ImGui::GetFrameHeight();
    const float vh = ImGui::GetMainViewport()->Size.y;
    ui::ComposerField::resize_handle("##dm_input_resize", input_height, ImGui::GetColorU32(col(th.info, 0.6f)));

    // Only line breaks are counted, not wrapped lines, and growth stops at five lines.
    const int lines = std::min<int>(5, 1 + static_cast<int>(std::count(text, text + std::strlen(text), '\n')));
    const float automatic = lines * ImGui::GetTextLineHeight() + 2 * style.FramePadding.y;
    // The larger of the dragged and the automatic height wins, then 35% of the viewport caps it,
    // and one frame height is the floor. In a viewport 1000 high, three lines of 16 with padding 4
    // give 56, a drag to 200 gives 200, and a drag to 400 gives 350.
    const float h = std::max(frame_h, std::min(0.35f * vh, std::max(input_height, automatic)));
    const float y0 = ImGui::GetCursorPosY();
    // The buttons keep to the bottom edge of a tall input. Each SameLine below is therefore
    // followed by setting the y position again.
    const float buttons_y = y0 + h - frame_h;

    ImGui::SetCursorPosY(buttons_y);
    if (ImGui::Button("+##dm_attach", ImVec2(30 * s, 0))) open_file_dialog(state, net);
    ui::mark_for_tests("+##dm_attach");
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Attach file");
    if (spoiler_next) {
        ImGui::SameLine(0, 2);
        ImGui::SetCursorPosY(buttons_y);
        ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.45f, 0.28f, 0.55f, 1.0f));
        if (ImGui::Button("S##dm_spoiler_upload", ImVec2(26 * s, 0))) spoiler_next = false;
        ImGui::PopStyleColor();
        ui::mark_for_tests("S##dm_spoiler_upload");
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Next attachment will be a spoiler \xE2\x80\x94 click to cancel");
    }
    ImGui::SameLine();
    ImGui::SetCursorPosY(y0);

    composer.placeholder.clear();
    if (const DmConversationDescriptor* c = open_dm_conversation(state)) {
        std::string names;
        for (size_t i = 0; i < c->participant_names.size(); ++i) {
            // Names and ids are parallel lists, and the length check guards against an id list
            // shorter than the names. A name without an id is shown.
            if (i < c->participant_ids.size() && c->participant_ids[i] == state.own_user_id) continue;
            names += (names.empty() ? "" : ", ") + c->participant_names[i];
        }
        if (!names.empty()) composer.placeholder = "Message " + names;
    }
    // Leaves room on the right for the emoji button, 26 units wide, and the gap before it.
    const float width = ImGui::GetContentRegionAvail().x - 26 * s - style.ItemSpacing.x;
    // Read before composer.render, which may close the list on the same Escape press. Otherwise
    // one key press would close the list and also cancel the reply.
    const bool list_was_open = composer.list_open;
    const bool submitted = composer.render(state, "##dm_input", text, kTextSize, ImVec2(width, h), {});
    ui::mark_for_tests("##dm_input");
    // Escape with the caret in the composer, or nowhere, lets the reply go.
    if (state.dm_reply_to_id != 0 && !list_was_open && (composer.active() || ui::view_has_keyboard()) &&
        ImGui::IsKeyPressed(ImGuiKey_Escape, false))
        clear_reply(state);

    if (ImGui::IsMouseReleased(ImGuiMouseButton_Right) && ImGui::IsMouseHoveringRect(composer.rect_min, composer.rect_max))
        ImGui::OpenPopup("##dm_input_tools");
    if (ImGui::BeginPopup("##dm_input_tools")) {
        composer.format_menu_items(text, kTextSize);
        ImGui::Separator();
        ImGui::MenuItem("Spoiler next attachment", nullptr, &spoiler_next);
        if (ImGui::MenuItem("Share my Direct contact##dm_share_direct")) state.share_direct_contact_requested = true;
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("A card they can add you from: then you can talk with no server at all");
        ImGui::EndPopup();
    }

    // Typing notices: at most one per 3000 ms, and none for an emptied composer.
    const uint64_t len = std::strlen(text);
    if (len != last_text_length && len != 0 && state.send_typing_indicators && state.now() - last_typing_ms > 3000) {
        // With the peer link active the notice is queued in the state instead of being sent to the
        // server from here.
        if (state.p2p_active) {
            state.dm_typing_requests.push_back(conv);
        } else {
            TypingIndicator t;
            t.channel_id = 0;
            t.conversation_id = conv;
            BinaryWriter w;
            serialize(w, t);
            net.send(MessageType::TypingIndicator, w);
        }
        last_typing_ms = state.now();
    }
    last_text_length = len;

    ImGui::SameLine();
    ImGui::SetCursorPosY(buttons_y);
    composer.emoji_button(state, text, kTextSize, 26 * s);
    ImGui::SetCursorPosY(y0 + h + style.ItemSpacing.y);
    ImGui::Dummy(ImVec2(0, 0));

    if (state.share_direct_contact_requested) {
        // Cleared before acting, so one request leads to one attempt even when Direct is off and
        // only the toast appears.
        state.share_direct_contact_requested = false;
        if (state.direct_running && !state.direct_code.empty()) {
            // With code "abc" and rendezvous "host" the card reads "{direct:abc via=host}";
            // without a rendezvous it is "{direct:abc}".
            std::string card = "{direct:" + state.direct_code;
            if (!state.direct_share_rendezvous.empty()) card += " via=" + state.direct_share_rendezvous;
            card += "}";
            composer.set_text(text, kTextSize, card);
            send_dm(state, net, history);
        } else {
            state.toast_result(false, "", "Turn on Direct first (Settings > Privacy > Direct)", "");
        }
    }

    if (submitted) submit(state, net, history);
    done();
}

void DmInputBar::submit(AppState& state, NetworkClient& net, DmHistory& history) {
    const uint64_t conv = state.current_dm_id;
    const auto otr = state.otr_chats.find(conv);
    if (otr == state.otr_chats.end()) {
        send_dm(state, net, history);
        return;
    }
    // Off the record: the line goes to the peer link only, never to the server, the history or the drafts.
    std::string line = text;
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    // A line typed while the chat is connecting or has ended stays in the composer, because only
    // an active chat takes it.
    if (!line.empty() && otr->second.state == otr::kActive) {
        state.otr_outgoing.push_back({conv, line});
        composer.set_text(text, kTextSize, "");
        last_text_length = 0;
    }
    composer.focus_request = true;
}

void DmInputBar::send_dm(AppState& state, NetworkClient& net, DmHistory& history) {
    const size_t before = std::strlen(text);
    // Trailing whitespace is removed from the buffer too, so a text of blanks alone counts as
    // empty and sends nothing unless a file is attached.
    size_t len = before;
    while (len > 0 && std::isspace(static_cast<unsigned char>(text[len - 1]))) --len;
    const std::string typed(text, len);
    if (len != before) composer.set_text(text, kTextSize, typed);
    // A text taken as an effect command is used up here: the composer is emptied and no message
    // goes out. Pending uploads and the reply stay for the next message.
    if (!typed.empty() && ui::run_effect_command(typed, state)) {
        composer.set_text(text, kTextSize, "");
        composer.focus_request = true;
        return;
    }
    const uint64_t conv = state.current_dm_id;
    // The keys are collected up front because the entries are needed three times: for the names,
    // for the media ids and for the removal after sending.
    const std::vector<uint64_t> uploads = attachable_keys(state, conv);
    if (typed.empty() && uploads.empty()) return;
    if (conv == 0) return;
    std::string plaintext = typed;
    if (plaintext.empty()) {
        // A message of files alone gets their names as its text, for example "a.png, b.png".
        for (const uint64_t k : uploads) plaintext += (plaintext.empty() ? "" : ", ") + state.pending_uploads.at(k).file_name;
    }
    DmOutgoing out{conv, plaintext, state.dm_reply_to_id, {}};
    for (const uint64_t k : uploads) out.media_ids.push_back(state.pending_uploads.at(k).media_id);
    // Nothing is cleared before the result is known. When no key is available or encryption fails,
    // the text, the reply and the uploads stay in place and the user can send again.
    const DmSealResult sealed = seal_and_send_dm(state, net, history, out);
    if (sealed == DmSealResult::NoKey) {
        std::fprintf(stderr, "[DM] Failed to derive encryption key\n");
        state.toasts.push_back({"Waiting for encryption keys...", now_ms(), {1.0f, 0.8f, 0.2f}});
        return;
    }
    if (sealed == DmSealResult::EncryptionFailed) {
        std::fprintf(stderr, "[DM] Encryption failed\n");
        return;
    }
    // Removing the entries keeps the next message from carrying the same files again.
    for (const uint64_t k : uploads) state.pending_uploads.erase(k);

    // The sent message is added to the view and the history at once, from local data. It must be
    // filled in before clear_reply below, which empties the reply fields it copies.
    AppState::DmDisplayMessage local;
    local.conversation_id = conv;
    local.sender_id = state.own_user_id;
    local.sender_name = state.own_username;
    local.content = plaintext;
    local.timestamp = now_ms();
    local.reply_to_id = state.dm_reply_to_id;
    local.reply_author = state.dm_reply_author;
    local.reply_excerpt = state.dm_reply_excerpt;
    // This uses the state's clock, while the timestamp above comes from now_ms(). Compare it only
    // with other values of state.now().
    local.send_started_ms = state.now();
    local.send_media_ids = out.media_ids;
    state.add_dm_message(local);
    history.store_message(local);

    clear_reply(state);
    // The stored draft is emptied as well, or the sent text could come back when the conversation
    // is opened again.
    state.drafts.set_dm(conv, "");
    composer.set_text(text, kTextSize, "");
    composer.focus_request = true;
    // Lifts the 3000 ms pause, so typing the next message can be announced without waiting for it
    // to run out.
    last_typing_ms = 0;
    last_text_length = 0;
}

}  // namespace quarn::client
