// The channel view's list of actions for one message.
#include <SDL.h>
#include <imgui.h>

#include <cstdio>

#include "client/chat/message_panel.h"
#include "client/chat/text_tokens.h"
#include "client/state/permission_codes.h"
#include "client/ui/send_record.h"
#include "core/message_type.h"

namespace quarn::client {

namespace {


// Serializes one record and sends it without registering a wait for an answer; the actions that
// await one go through ui::send_awaited instead.
template <typename R>
void send(NetworkClient& net, MessageType t, const R& record) {
    BinaryWriter w;
    serialize(w, record);
    net.send(t, w);
}

}  // namespace

// Builds the list afresh from the message, the channel and the user's permissions; an action that
// does not apply is left out. Some closures hold references to m, state, net or config, so these
// must outlive the returned list.
std::vector<ui::MessageAction> MessagePanel::build_message_actions(AppState& state, NetworkClient& net,
                                                                   ClientConfig& config, const TextMessageBroadcast& m) {
    std::vector<ui::MessageAction> out;
    auto add = [&](std::string label, ui::ActionGroup group, ui::ActionBarSlot slot, std::function<void()> fn) {
        out.push_back({std::move(label), group, slot, std::move(fn), 0});
    };
    const ChannelDescriptor* ch = state.find_channel(m.channel_id);
    const bool encrypted = ch && ch->is_encrypted;
    const bool own = m.sender_id == state.own_user_id;
    const uint64_t perms = state.my_permissions;
    const bool admin = (perms & perm::kAdministrator) != 0;
    const bool sheet = state.emoji_atlas.loaded();
    // A window of 0 means no time limit. Timestamps are in milliseconds: with a window of 300
    // seconds a message aged 299,999 ms can still be edited, one aged 300,000 ms cannot. Widening
    // to 64 bits before multiplying keeps long windows from overflowing.
    const bool in_window =
        state.edit_window_seconds == 0 || state.now() - m.timestamp < int64_t{state.edit_window_seconds} * 1000;
    const uint64_t id = m.message_id;
    const uint32_t channel = m.channel_id;
    // The parsed text without its effect serves for excerpts and previews; Edit and Copy Text use
    // m.content as it stands.
    const std::string plain = ui::parse_chat_effect(m.content).text;

    if (sheet && !encrypted) {
        const std::string emoji = config.quick_react_emoji.empty() ? "thumbs_up" : config.quick_react_emoji;
        // Stays "Quick" when the configured emoji is not in the reaction table; the action still
        // sends the configured id.
        std::string name = "Quick";
        for (int i = 0; i < kReactionEmojiCount; ++i)
            if (emoji == reaction_emojis()[i].id) {
                name = reaction_emojis()[i].label;
                break;
            }
        add("React with " + name, 0, 1, [&state, &net, id, emoji] {
            ui::send_awaited(state, net, MessageType::ReactionAdd, ReactionAdd{id, emoji}, id);
        });
        // Sets the icon on the entry just added, so it must come before the next add.
        out.back().icon = state.emoji_atlas.get_texture(emoji);
        add("Add Reaction...", 0, 2, [this, id] {
            picker_target = id;
            picker_open_request = true;
        });
    }
    add("Reply", 0, 3, [&state, &m, encrypted, plain] {
        // An id with its top bit set, or an encrypted message or channel, is answered through the
        // separate reply fields. Otherwise the reference is typed into the composer: message 42
        // inserts ">>42 ".
        if (static_cast<int64_t>(m.message_id) < 0 || !m.encrypted_content.empty() || encrypted) {
            state.reply_to_id = m.message_id;
            state.reply_author = m.sender_name;
            state.reply_excerpt = ui::cut_bytes(plain, 100, 97);
            state.focus_composer = true;
        } else {
            state.composer_insert += ">>" + std::to_string(m.message_id) + " ";
        }
    });
    if ((admin || (perms & perm::kCreateThread)) && !encrypted)
        add("Create Thread...", 0, 4, [&state, id, channel] {
            state.thread_create = AppState::NewThreadRequest{id, channel};
        });
    add("Forward...", 0, 0, [this, &m, plain] {
        forward.message_id = m.message_id;
        forward.channel_id = m.channel_id;
        forward.author = m.sender_name;
        forward.text = plain;
        // The forward state is a member reused by each forward, so ids left from an earlier
        // message must go before the new ones are added.
        forward.media_ids.clear();
        for (const AttachmentInfo& a : m.attachments) forward.media_ids.push_back(a.media_id);
        forward.had_attachments = !m.attachments.empty();
        forward.silent = false;
        forward.open_request = true;
    });
    if (own && !encrypted && in_window)
        add("Edit", 1, 5, [&state, id, content = m.content] {
            state.edit_request = AppState::EditRequest{id, content};
        });
    if ((admin || (perms & perm::kPinMessages)) && !encrypted) {
        // Read once, so the label shown and the request sent on click agree even if the message's
        // pin state changes in between.
        const bool pinned = m.pinned;
        add(pinned ? "Unpin Message" : "Pin Message", 1, 0, [&state, &net, channel, id, pinned] {
            ui::send_awaited(state, net, pinned ? MessageType::MessageUnpinRequest : MessageType::MessagePinRequest,
                             MessagePinRequest{channel, id}, id);
        });
    }
    // Unread is expressed as a read marker just before this message: for id 40 the marker becomes
    // 39. Requiring at least 2 keeps the marker above 0. The local marker and the unread anchor
    // change at once, without waiting for the server.
    if (id >= 2)
        add("Mark Unread", 1, 0, [&state, &net, channel, id] {
            send(net, MessageType::ChannelMarkRead, ChannelMarkRead{channel, id - 1, true});
            state.read_markers[channel] = id - 1;
            state.first_unread_anchor[channel] = id - 1;
        });
    add("Copy Text", 2, 0, [content = m.content] { SDL_SetClipboardText(content.c_str()); });
    add("Copy Link", 2, 0, [&config, channel, id] {
        char link[256];
        std::snprintf(link, sizeof link, "quarn://%s:%u/c/%u/m/%llu", config.server_host.c_str(),
                      unsigned{config.server_port}, channel, static_cast<unsigned long long>(id));
        SDL_SetClipboardText(link);
    });
    if (state.show_signature_badges) {
        // Trusting is offered just for a signature whose key is not trusted yet, while the key
        // history is there for each signed message.
        if (!m.signature.signature.empty() && state.signature_view(m).state == SignatureState::UntrustedKey)
            add("Trust This Signing Key", 3, 0, [&state, &m] {
                state.signing_key_book.set_trusted(m.sender_id, m.signature.signer_key, true, state.now(), m.message_id,
                                                   m.channel_id);
            });
        if (!m.signature.signature.empty())
            add("Signing Key History", 3, 0, [&state, uid = m.sender_id] { state.signing_keys_user_id = uid; });
    }
    if (!own)
        add("Report Message...", 3, 0, [&state, &m, plain] {
            AppState::MessageReportRequest& r = state.message_report;
            r.message_id = m.message_id;
            r.channel_id = m.channel_id;
            // The report record is shared state; 0 clears the conversation id, as this report
            // concerns a channel message.
            r.conversation_id = 0;
            r.author_id = m.sender_id;
            r.preview = ui::cut_bytes(m.sender_name + ": " + plain, 200, 197);
            r.open = true;
        });
    if (own || admin || (perms & perm::kDeleteMessages))
        add("Delete...", 4, 0, [&state, &net, channel, id, plain] {
            // Shift is read at the click, not when the list is built.
            if (ImGui::GetIO().KeyShift) {
                ui::send_awaited(state, net, MessageType::MessageDeleteRequest, MessageDeleteRequest{channel, id}, id);
                return;
            }
            // The confirmation is answered after this action has returned, so its callback keeps
            // pointers and copied ids and nothing that refers to the message.
            NetworkClient* client = &net;
            AppState* asker = &state;
            state.ask_confirm("Delete this message?",
                              "\"" + ui::cut_bytes(plain, 120, 117) + "\"\n\nHold Shift when you click Delete to skip this.",
                              "Delete", [asker, client, channel, id] {
                                  ui::send_awaited(*asker, *client, MessageType::MessageDeleteRequest,
                                                   MessageDeleteRequest{channel, id}, id);
                              });
        });
    return out;
}

}  // namespace quarn::client
