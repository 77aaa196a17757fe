/*
 * Keeps a DM call and a voice channel from running side by side, since both use the one
 * VoiceClient. Each entry point first ends what stands in the way, then clears the local state and
 * queues its request. Joining and starting ask for confirmation when something would end, while
 * accept_call acts at once and accept_cost supplies the warning text for it. Records that carry an
 * id are sent before the slot or field holding that id is overwritten.
 */
#include "client/av/voice_actions.h"

#include "client/ui/send_record.h"
#include "core/records_voice.h"

namespace quarn::client::ui {

namespace {

bool busy(const AppState::DmCallSession& call) { return call.state != dm_call::kIdle; }

// Id 0 and an id that find_channel does not know both give the generic wording, so the result
// always fits into a sentence.
std::string channel_label(const AppState& state, uint32_t channel_id) {
    if (const ChannelDescriptor* c = channel_id ? state.find_channel(channel_id) : nullptr) return "#" + c->name;
    return "the voice channel";
}

// Ends the current call on both sides. The keys go first so the capture thread cannot seal one
// more packet with the call's key while the client stops.
void drop_dm_call(AppState& state, NetworkClient& net, VoiceClient& voice) {
    if (!busy(state.dm_call)) return;
    send_end(state, net);
    // A call that only rings leaves the voice client alone, as it may be running for a voice
    // channel. The lock below is released before stop is called.
    if (state.dm_call.state == dm_call::kInProgress && voice.running.load()) {
        {
            std::lock_guard<std::mutex> lk(voice.key_mutex);
            voice.key.clear();
            voice.prev_key.clear();
        }
        voice.stop();
    }
    state.dm_call = AppState::DmCallSession{};
}

void end_timed_session(AppState& state) {
    if (state.end_voice_session) state.end_voice_session();
}

// Switching channels sends no VoiceLeave, only the new join request. The token and port of the old
// session are cleared at once, so the channel id alone marks the join as pending until a new token
// is set.
void enter_channel(AppState& state, NetworkClient& net, VoiceClient& voice, uint32_t channel_id) {
    if (voice.running.load()) {
        end_timed_session(state);
        voice.stop();
    }
    state.voice_session_token = SessionToken{};
    state.voice_udp_port = 0;
    state.whisper_targets.clear();
    state.voice_channel_id = channel_id;
    state.voice_lost_channel_id = 0;
    send_record(net, MessageType::VoiceJoinRequest, VoiceJoinRequest{channel_id});
}

}  // namespace

// Either value is enough: after enter_channel the id is set while the token is still zero, and
// such a pending join must also be left before a call.
bool in_voice_channel(const AppState& state) {
    return state.voice_channel_id != 0 || state.voice_session_token != SessionToken{};
}

// Joins the other participants' names: with own name "me", the list "me", "kim", "lee" gives "kim,
// lee". If the conversation is not found or lists nobody else, the caller's name is used, then a
// generic phrase.
std::string peer_label(const AppState& state, const AppState::DmCallSession& call) {
    std::string label;
    for (const DmConversationDescriptor& d : state.dm_conversations) {
        if (d.conversation_id != call.conversation_id) continue;
        for (const std::string& name : d.participant_names) {
            if (name == state.own_username) continue;
            if (!label.empty()) label += ", ";
            label += name;
        }
        break;
    }
    if (!label.empty()) return label;
    if (!call.caller_name.empty()) return call.caller_name;
    return "a conversation";
}

std::string call_peer_label(const AppState& state) { return peer_label(state, state.dm_call); }

bool viewing_call_conversation(const AppState& state) {
    // Without the zero check, an empty call slot would match a current_dm_id of 0.
    return state.dm_call.conversation_id != 0 && state.dm_area_open && !state.friends_view_open &&
           !state.saved_notes_view_open && state.current_dm_id == state.dm_call.conversation_id;
}

void send_end(AppState& state, NetworkClient& net) {
    send_record(net, MessageType::DmCallEnd, DmCallEnd{state.dm_call.call_id});
}

void leave_channel_voice(AppState& state, NetworkClient& net, VoiceClient& voice) {
    // Goes out first because it carries voice_channel_id, which is cleared below.
    send_record(net, MessageType::VoiceLeave, VoiceLeave{state.voice_channel_id});
    end_timed_session(state);
    voice.stop();
    state.voice_channel_id = 0;
    state.voice_session_token = SessionToken{};
    state.voice_udp_port = 0;
    state.whisper_targets.clear();
}

void join_voice_channel(AppState& state, NetworkClient& net, VoiceClient& voice, uint32_t channel_id) {
    // Only a join that already has its token is skipped; repeating a pending one sends the request
    // again.
    if (channel_id == state.voice_channel_id && state.voice_session_token != SessionToken{}) return;
    if (!busy(state.dm_call)) {
        enter_channel(state, net, voice, channel_id);
        return;
    }
    // The confirmation can run after this function has returned, so it captures pointers; state,
    // net and voice must outlive the dialog.
    AppState* s = &state;
    NetworkClient* n = &net;
    VoiceClient* v = &voice;
    state.ask_confirm("End your call?",
                      "Joining " + channel_label(state, channel_id) + " ends your call with " + call_peer_label(state) + ".",
                      "End and join", [s, n, v, channel_id] {
                          drop_dm_call(*s, *n, *v);
                          enter_channel(*s, *n, *v, channel_id);
                      });
}

void start_call(AppState& state, NetworkClient& net, VoiceClient& voice, uint64_t conversation_id) {
    AppState* s = &state;
    NetworkClient* n = &net;
    VoiceClient* v = &voice;
    // Checks the state again when it runs, because the call or channel may have changed while the
    // dialog was open. drop_dm_call does nothing if the call has ended by then.
    const auto call = [s, n, v, conversation_id] {
        drop_dm_call(*s, *n, *v);
        if (in_voice_channel(*s)) leave_channel_voice(*s, *n, *v);
        send_awaited(*s, *n, MessageType::DmCallStart, DmCallStart{conversation_id}, conversation_id);
    };
    if (busy(state.dm_call)) {
        state.ask_confirm("End your call?", "Calling ends your call with " + call_peer_label(state) + ".", "End and call",
                          call);
    } else if (in_voice_channel(state)) {
        const std::string channel = channel_label(state, state.voice_channel_id);
        state.ask_confirm("Leave " + channel + "?", "Calling leaves " + channel + ".", "Leave and call", call);
    } else {
        send_awaited(state, net, MessageType::DmCallStart, DmCallStart{conversation_id}, conversation_id);
    }
}

void accept_call(AppState& state, NetworkClient& net, VoiceClient& voice, bool second) {
    if (second) {
        // The current call must be dropped before its slot is overwritten. With call 7 current and
        // 9 waiting, this sends DmCallEnd for 7, moves 9 into the main slot and sends DmCallAccept
        // for 9 below.
        drop_dm_call(state, net, voice);
        state.dm_call = std::move(state.incoming_dm_call);
        state.incoming_dm_call = AppState::DmCallSession{};
    }
    if (in_voice_channel(state)) leave_channel_voice(state, net, voice);
    send_record(net, MessageType::DmCallAccept, DmCallAccept{state.dm_call.call_id});
    state.navigate_dm(state.dm_call.conversation_id, 0);
}

void decline_call(AppState& state, NetworkClient& net, bool second) {
    // The id is read before the slots change. With 7 in the main slot and 9 waiting, declining the
    // main call sends 7 and leaves 9 as the main call; with none waiting, the main slot takes over
    // the empty session.
    send_record(net, MessageType::DmCallDecline,
                DmCallDecline{second ? state.incoming_dm_call.call_id : state.dm_call.call_id});
    // Declining the main call lets a waiting one move up and ring there.
    if (!second) state.dm_call = std::move(state.incoming_dm_call);
    // Clears the declined waiting call, or the moved-from slot, whose contents are not to be
    // relied on.
    state.incoming_dm_call = AppState::DmCallSession{};
}

// The tests follow the order in which accept_call ends things: the current call matters only when
// the second one is accepted, then the voice channel. A single sentence is returned, for the first
// match.
std::string accept_cost(const AppState& state, bool second) {
    const AppState::DmCallSession& call = state.dm_call;
    if (second && call.state == dm_call::kInProgress) return "Accepting ends your call with " + call_peer_label(state) + ".";
    if (second && call.state == dm_call::kRinging && call.outgoing)
        return "Accepting cancels your call to " + call_peer_label(state) + ".";
    if (second && call.state == dm_call::kRinging) return "Accepting declines the call from " + call.caller_name + ".";
    if (in_voice_channel(state)) return "Accepting leaves " + channel_label(state, state.voice_channel_id) + ".";
    return {};
}

}  // namespace quarn::client::ui
