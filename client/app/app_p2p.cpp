// The application's peer-link set: built while signed in to a server that allows it, its
// signals sealed with the DM key and carried by the server, relay credentials per attempt,
// link statuses for the interface, and the call, file and off-the-record pumps on top.

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "client/app/app.h"
#include "client/media/attachment_files.h"
#include "client/p2p/p2p_ctl.h"
#include "client/state/connection_codes.h"
#include "client/state/presence_codes.h"
#include "core/crypto.h"
#include "core/crypto_aad.h"
#include "core/records_text.h"
#include "core/totp.h"

namespace quarn::client {

namespace {

// Drives direct links between friends and the calls, files, off-the-record chats and typing
// notices that use them. update_p2p is the hub: while links are allowed it builds the link set,
// then handles requests, relay credentials, signals, events and time-outs in a fixed order, and
// ends with the call, file and chat updates. While they are not allowed it tears everything down
// and answers or drops the waiting requests. Interface code talks to it through request lists in
// state, which are drained here, and reads the results from state.p2p_status and its neighbours.
// Small text messages on the "ctl" channel carry pings, typing, stream control and chat lines.
constexpr int64_t kTurnWaitMs = 3000;
// An attempt begun on this side is replaced once after 8 seconds. The clock restarts with the
// second attempt, so giving up comes about 28 seconds after the first start. A link begun by the
// peer has no retry here and ends after 20.
constexpr int64_t kRetryAfterMs = 8000;
constexpr int64_t kGiveUpAfterMs = 20000;
// Counted in bytes, and checked both when sending a line and when receiving one.
constexpr size_t kMaxOtrLine = 8000;
// Beyond this many lines in one chat the oldest is dropped.
constexpr size_t kMaxOtrLines = 500;

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

std::string App::p2p_user_name(uint32_t user) const {
    if (const FriendInfo* f = state.find_friend(user)) return f->username;
    if (const UserInfo* u = state.find_online_user(user)) return u->username;
    return "Someone";
}

// Returns 0 for an unknown conversation, a group, or one without exactly two participants. Callers
// use 0 as "no partner", and the message handlers rely on it to reject a conversation the sender
// has no part in.
uint32_t App::p2p_dm_partner(uint64_t conversation) const {
    for (const auto& c : state.dm_conversations) {
        if (c.conversation_id != conversation) continue;
        if (c.is_group || c.participant_ids.size() != 2) return 0;
        for (uint32_t id : c.participant_ids)
            if (id != state.own_user_id) return id;
        return 0;
    }
    return 0;
}

// The path through the server for typing notices, taken when no direct channel accepts them.
void App::send_typing_to_server(uint64_t conversation) {
    if (!net) return;
    BinaryWriter w;
    serialize(w, TypingIndicator{0, conversation});
    net->send(MessageType::TypingIndicator, w);
}

// A server that offers STUN without naming a host is taken to run it on the host the client is
// connected to. Port 0 means there is no STUN entry. The server's extra entries follow it.
std::vector<std::string> App::p2p_ice_servers() const {
    std::vector<std::string> ice;
    const P2pConfig& c = state.p2p_config;
    if (c.stun_port != 0) {
        const std::string& host = c.stun_host.empty() ? config.server_host : c.stun_host;
        ice.push_back("stun:" + host + ":" + std::to_string(c.stun_port));
    }
    ice.insert(ice.end(), c.ice_servers.begin(), c.ice_servers.end());
    return ice;
}

// Both ends of the wait for relay credentials come here: their arrival and the deadline. The
// difference lies in the ice list, which has a relay entry in the first case if the server granted
// one.
void App::p2p_turn_ready(uint32_t link_id, PendingTurn& turn, const std::vector<std::string>& ice) {
    if (p2p_links) p2p_links->connect(turn.user, turn.conversation, link_id, ice);
}

// Begins one attempt and records it as the first; p2p_retry corrects the count afterwards. Someone
// who is not a friend gets a failed status, and files waiting for that link are told so.
void App::p2p_start(uint32_t user, uint64_t conversation) {
    if (!p2p_links) return;
    auto& s = state.p2p_status[user];
    if (!state.is_friend(user)) {
        s = AppState::P2pStatus{"Direct connections are only with friends", false, false, true};
        p2p_files->link_failed(user);
        // toast_users holds those whose link the user asked for by hand. Erasing doubles as the
        // test, so the outcome is announced once, and links opened for calls or files stay silent.
        if (toast_users.erase(user)) state.toast_error(s.text);
        return;
    }
    // The id is drawn again while it is 0, so an attempt always has a non-zero id.
    uint32_t link_id = 0;
    while (link_id == 0) crypto::random_bytes(&link_id, sizeof link_id);
    s = AppState::P2pStatus{"Connecting...", false, false, false};
    const int64_t t = now();
    link_started[user] = t;
    // An entry here marks the link as begun on this side, which is what entitles it to a retry.
    Initiated& in = initiated[user];
    in.conversation = conversation;
    in.attempts = 1;
    // With a relay on offer the connect is put off until the credentials for this link id arrive
    // or 3 seconds pass. The entry is made even without a connection object, so the deadline still
    // starts the link.
    if (state.p2p_config.relay_available) {
        if (net) {
            BinaryWriter w;
            serialize(w, P2pTurnRequest{link_id});
            net->send(MessageType::P2pTurnRequest, w);
        }
        pending_turns[link_id] = PendingTurn{user, conversation, t + kTurnWaitMs};
        return;
    }
    p2p_links->connect(user, conversation, link_id, p2p_ice_servers());
}

// Asks for a link unless one is up or on its way. link_started also covers the wait for relay
// credentials, when connect has not yet been called for the new link.
void App::p2p_link_for(uint32_t user, uint64_t conversation) {
    if (!p2p_links) return;
    const uint32_t st = p2p_links->state(user);
    if (st == P2pLinks::Connecting || st == P2pLinks::Connected || link_started.count(user)) return;
    p2p_start(user, conversation);
}

void App::p2p_retry(uint32_t user) {
    auto it = initiated.find(user);
    if (it == initiated.end()) return;
    // A copy, because p2p_start writes a fresh entry with attempts at 1. The old count plus one is
    // put back afterwards, giving 2, and the next failure then gives up.
    const Initiated old = it->second;
    p2p_links->close(user);
    p2p_start(user, old.conversation);
    if (auto again = initiated.find(user); again != initiated.end()) again->second.attempts = old.attempts + 1;
}

// Ends an attempt for good: the files are told, the status keeps the reason, and a user who asked
// by hand gets a toast. It does not close the link, so the connect clock does that first.
void App::p2p_give_up(uint32_t user, const std::string& text) {
    initiated.erase(user);
    p2p_files->link_failed(user);
    state.p2p_status[user] = AppState::P2pStatus{text, false, false, true};
    link_started.erase(user);
    if (toast_users.erase(user)) state.toast_error(text);
}

// Takes things down in the reverse order of their building. The voice path and the files were
// constructed on the link set and must go before it. With nothing built it merely resets the call
// figures.
void App::p2p_teardown() {
    // The streamers' sinks point at the voice path: the share ends first.
    if (state.p2p_sharing) p2p_share_end(nullptr);
    // Only streams that came over a peer link go; those from the server stay. A watched stream is
    // stopped before its entry is erased.
    for (auto it = state.video_streams.begin(); it != state.video_streams.end();) {
        if (!it->second.peer_link) {
            ++it;
            continue;
        }
        if (state.watched_streams.count(it->first)) stop_watching(it->first);
        it = state.video_streams.erase(it);
    }
    // The sender holds a plain reference to the voice path: it goes first.
    if (state.direct_call_state != direct_call::kInCall) voice.set_direct_send(nullptr);
    p2p_voice.reset();
    p2p_files.reset();
    p2p_links.reset();
    state.p2p_call_direct = false;
    state.p2p_call_relay = false;
    state.p2p_call_others = 0;
    state.p2p_call_direct_count = 0;
}

// Takes the events that neither the voice path nor the files claimed, and turns them into status
// text, retries and replies on the "ctl" channel.
void App::p2p_link_event(const P2pLinks::Event& e, int64_t now) {
    using E = P2pLinks::Event;
    AppState::P2pStatus& s = state.p2p_status[e.user];
    switch (e.kind) {
    case E::Connected:
        s.connected = true;
        s.failed = false;
        s.relay = e.text == "relay";
        s.text = s.relay ? "Connected through the server's relay" : "Connected directly";
        link_started.erase(e.user);
        initiated.erase(e.user);
        std::printf("[P2P] Link to user %u: %s\n", e.user, e.text.c_str());
        break;
    case E::Failed:
        // The first failure of a link begun here gets one retry. A link begun by the peer has no
        // entry in initiated and gives up at once.
        if (auto it = initiated.find(e.user); it != initiated.end() && it->second.attempts <= 1)
            p2p_retry(e.user);
        else
            p2p_give_up(e.user, "Could not connect directly");
        break;
    case E::Closed:
        // s refers to the entry erased here, so it must not be used after this line.
        state.p2p_status.erase(e.user);
        link_started.erase(e.user);
        break;
    case E::ChannelOpen:
        // The ping carries this side's clock and the peer sends it back unchanged, so the two
        // clocks need not agree. A ping of 5000 that returns at 5042 shows 42 ms.
        if (e.label == "ctl") p2p_links->send_text(e.user, "ctl", "ping:" + std::to_string(now));
        break;
    case E::Message: {
        if (e.label != "ctl" || e.binary) break;
        const std::string text(e.data.begin(), e.data.end());
        if (starts_with(text, "stream-") || text == "keyframe" || starts_with(text, "quality:")) {
            p2p_stream_message(e.user, text);
        } else if (starts_with(text, "otr") || starts_with(text, "typing:")) {
            p2p_dm_text(e.user, text);
        } else if (starts_with(text, "ping:")) {
            p2p_links->send_text(e.user, "ctl", "pong:" + text.substr(5));
        } else if (starts_with(text, "pong:")) {
            auto st = state.p2p_status.find(e.user);
            if (st == state.p2p_status.end() || !st->second.connected) break;
            uint64_t t = 0;
            // Reads digits up to the first other character. Stopping at 2^60 keeps the next step,
            // ten times the value plus a digit, inside 64 bits.
            for (size_t i = 5; i < text.size() && text[i] >= '0' && text[i] <= '9' && t < (uint64_t(1) << 60); ++i)
                t = t * 10 + uint64_t(text[i] - '0');
            // A time later than now would make the unsigned subtraction below wrap to a huge
            // number.
            if (t == 0 || static_cast<uint64_t>(now) < t) break;
            st->second.text =
                std::string(st->second.relay ? "Connected through the server's relay (" : "Connected directly (") +
                std::to_string(static_cast<uint64_t>(now) - t) + " ms)";
            // The toast waits for the first pong, so that it can show the delay as well.
            if (toast_users.erase(e.user)) state.toast_ok(st->second.text);
        }
        break;
    }
    default:
        break;
    }
}

// Runs one round of the pump. The numbered steps depend on their order: requests come before
// signals and events, so a link asked for in this round can be started in it, and the connect
// clock comes after the events, so a link that has just connected is not timed out.
void App::update_p2p() {
    const bool on = state.connection_state == conn::kLoggedIn && state.own_user_id != 0 && state.p2p_config_received &&
                    state.p2p_config.enabled && config.p2p_mode != 0;
    if (!on) {
        state.p2p_transfers.clear();
        state.p2p_file_actions.clear();
        state.p2p_active = false;
        // The teardown needs something built, but the lists around it are emptied either way, so
        // requests made while links are off do not pile up and fire later.
        if (p2p_links) {
            p2p_teardown();
            pending_turns.clear();
            link_started.clear();
        }
        // The user's own setting is named first, because it is the one reason they can remove
        // themselves.
        const char* reason = config.p2p_mode == 0         ? "Direct connections are off in your settings"
                             : !state.p2p_config_received ? "Not signed in"
                                                          : "This server has direct links turned off";
        for (const auto& r : state.p2p_test_requests)
            state.p2p_status[r.user_id] = AppState::P2pStatus{reason, false, false, true};
        state.p2p_test_requests.clear();
        state.p2p_signals.clear();
        // A screen share in a call can only go over a link: the request would otherwise wait
        // for one and start a share long after the user asked.
        if (state.p2p_share_request) state.toast_error("Screen sharing in a call needs a direct connection");
        state.p2p_share_request = false;
        state.p2p_share_stop_request = false;
        state.p2p_watch_request = 0;
        // Off-the-record and typing have nowhere to go.
        for (auto& [c, chat] : state.otr_chats) {
            if (chat.state != otr::kEnded) {
                chat.state = otr::kEnded;
                chat.status = state.connection_state == conn::kLoggedIn ? "Direct connections are off"
                                                                        : "The connection to the server was lost";
            }
        }
        if (!state.otr_start_requests.empty())
            state.toast_error(config.p2p_mode != 0
                                  ? "Off-the-record chats need direct connections, and they are off here"
                                  : "Off-the-record chats need direct connections: turn them on in Settings > Privacy "
                                    "(you both need them on)");
        state.otr_start_requests.clear();
        // With no link left there is nobody to send an "otr-off:" to, so the chat is simply
        // removed.
        for (uint64_t c : state.otr_end_requests) state.otr_chats.erase(c);
        state.otr_end_requests.clear();
        state.otr_outgoing.clear();
        // Typing falls back to the server, except in a conversation with an off-the-record chat,
        // where the server is not told.
        for (uint64_t c : state.dm_typing_requests)
            if (!state.otr_chats.count(c)) send_typing_to_server(c);
        state.dm_typing_requests.clear();
        return;
    }

    const uint32_t own = state.own_user_id;
    // 1. Build.
    if (!p2p_links || p2p_self_id != own) {
        // A change of user id also lands here: the old set was built for the former id and must
        // not outlive it.
        p2p_teardown();
        p2p_links = std::make_unique<P2pLinks>(own);
        p2p_files = std::make_unique<P2pFiles>(*p2p_links);
        p2p_voice = std::make_unique<P2pVoicePath>(*p2p_links, own,
                                                   [this](const uint8_t* d, size_t n) { voice.inject_packet(d, n); });
        // The sender keeps a raw pointer to the voice path, which is why the teardown clears it
        // before destroying the path. During a direct call the sender is left alone, here and
        // there.
        if (state.direct_call_state != direct_call::kInCall) {
            P2pVoicePath* path = p2p_voice.get();
            voice.set_direct_send([path](const uint8_t* d, int n) { return path->send(d, static_cast<size_t>(n)); });
        }
        p2p_self_id = own;
    }
    // 2.
    state.p2p_active = true;
    const int64_t now = App::now();
    // 3. Friends only.
    for (auto it = state.p2p_status.begin(); it != state.p2p_status.end();) {
        const uint32_t user = it->first;
        // Failed entries are kept for people who are not friends; otherwise the message saying
        // that links are for friends would vanish on the next round.
        if (!state.is_friend(user) && !it->second.failed) {
            p2p_links->close(user);
            p2p_files->link_closed(user);
            link_started.erase(user);
            initiated.erase(user);
            it = state.p2p_status.erase(it);
        } else {
            ++it;
        }
    }
    // 4. The user's link requests.
    auto requests = std::move(state.p2p_test_requests);
    // A moved-from container is valid but not certain to be empty, so it is cleared. The lists
    // drained further down follow the same pattern.
    state.p2p_test_requests.clear();
    for (const auto& r : requests) {
        // Files on a live link end with it; those still waiting for a link wait for the new one.
        const bool live = p2p_links->state(r.user_id) == P2pLinks::Connected;
        p2p_links->close(r.user_id);
        if (live) p2p_files->link_closed(r.user_id);
        link_started.erase(r.user_id);
        p2p_start(r.user_id, r.conversation_id);
        toast_users.insert(r.user_id);
    }
    // 5. Relay credentials.
    auto creds = std::move(state.turn_credentials);
    state.turn_credentials.clear();
    for (const auto& c : creds) {
        // Credentials that come after the 3 second deadline find no entry and are dropped; that
        // link has already been started without them.
        auto it = pending_turns.find(c.link_id);
        if (it == pending_turns.end()) continue;
        std::vector<std::string> ice = p2p_ice_servers();
        // A refusal still starts the link, with the STUN and extra entries alone.
        if (c.ok && state.p2p_config.stun_port != 0) {
            const std::string& host =
                state.p2p_config.stun_host.empty() ? config.server_host : state.p2p_config.stun_host;
            // Credentials may hold any character; rtc/ decodes the escapes.
            ice.push_back("turn:" + crypto::percent_encode(c.username) + ":" + crypto::percent_encode(c.credential) +
                          "@" + host + ":" + std::to_string(state.p2p_config.stun_port));
        }
        // Copied before the erase, because p2p_turn_ready takes a reference and the entry is gone
        // by then.
        PendingTurn turn = it->second;
        pending_turns.erase(it);
        p2p_turn_ready(c.link_id, turn, ice);
    }
    // 6. Relay time-outs.
    for (auto it = pending_turns.begin(); it != pending_turns.end();) {
        // No credentials came in time, so the link is tried without them and not held back any
        // longer.
        if (it->second.deadline <= now) {
            PendingTurn turn = it->second;
            const uint32_t link_id = it->first;
            it = pending_turns.erase(it);
            p2p_turn_ready(link_id, turn, p2p_ice_servers());
        } else {
            ++it;
        }
    }
    // 7. Incoming signals.
    auto incoming = std::move(state.p2p_signals);
    state.p2p_signals.clear();
    for (const auto& sig : incoming) {
        // A signal must pass three gates: the sender is a friend, the conversation has a key, and
        // the payload decrypts. The additional data binds conversation, sender, receiver and link
        // id, so a payload moved to another link or sender does not decrypt. Sender comes before
        // receiver, and the sealing in step 8 must keep that order.
        if (!state.is_friend(sig.from_user_id)) continue;
        auto key = state.dm_conversation_keys.find(sig.conversation_id);
        if (key == state.dm_conversation_keys.end()) continue;
        auto plain = crypto::aes256gcm_decrypt(
            key->second, sig.payload, crypto::p2p_signal_aad(sig.conversation_id, sig.from_user_id, own, sig.link_id));
        if (plain.empty()) continue;
        p2p_links->on_signal(sig.from_user_id, sig.conversation_id, sig.link_id, plain, p2p_ice_servers());
        // Only a signal that started a link shows one: an offer past the limit starts none.
        if (!state.p2p_status.count(sig.from_user_id) && p2p_links->state(sig.from_user_id) != P2pLinks::NoLink) {
            state.p2p_status[sig.from_user_id].text = "Connecting...";
            // This puts the peer's link on the connect clock as well. It gets no entry in
            // initiated, so it is given up after 20 seconds without a retry from this side.
            link_started[sig.from_user_id] = now;
        }
    }
    // 8. Outgoing signals.
    for (auto& out : p2p_links->take_signals()) {
        auto key = state.dm_conversation_keys.find(out.conversation);
        if (key == state.dm_conversation_keys.end() || !net) continue;
        P2pSignal sig;
        sig.conversation_id = out.conversation;
        sig.to_user_id = out.user;
        sig.link_id = out.link_id;
        sig.payload = crypto::aes256gcm_encrypt(key->second, out.payload,
                                                crypto::p2p_signal_aad(out.conversation, own, out.user, out.link_id));
        // An empty result means the encryption failed. Like an oversized payload it is dropped
        // here, and the connect clock deals with a link that stalls for want of it.
        if (sig.payload.empty() || sig.payload.size() > kMaxP2pSignalPayload) continue;
        BinaryWriter w;
        serialize(w, sig);
        net->send(MessageType::P2pSignal, w);
    }
    // 9. Events: the voice path, then the files, then the pump itself.
    for (const auto& e : p2p_links->take_events()) {
        // The first taker keeps the event: one claimed by the voice path is not offered to the
        // files, and one claimed by either does not reach p2p_link_event.
        if (p2p_voice->on_event(e) || p2p_files->on_event(e)) continue;
        p2p_link_event(e, now);
    }
    // 10. The connect clock.
    std::vector<uint32_t> retry;
    std::vector<uint32_t> give_up;
    for (const auto& [user, started] : link_started) {
        const int64_t age = now - started;
        // At an age of 9000 ms a first attempt begun here is retried, while a second attempt or a
        // peer's link waits on until 20000.
        if (age < kRetryAfterMs) continue;
        auto in = initiated.find(user);
        if (in != initiated.end() && in->second.attempts <= 1)
            retry.push_back(user);
        else if (age >= kGiveUpAfterMs)
            give_up.push_back(user);
    }
    for (uint32_t user : give_up) {
        p2p_links->close(user);
        p2p_give_up(user, "Could not connect directly (no answer)");
    }
    for (uint32_t user : retry) p2p_retry(user);
    // 11.
    update_p2p_call();
    update_p2p_files();
    update_p2p_otr();
}

// Keeps the links and figures of a DM call current. The wanted list holds the other participants,
// at most four, and is empty unless the call is in progress with voice running; the voice path
// receives it on each round, so leaving the call also withdraws the peers.
void App::update_p2p_call() {
    const auto& call = state.dm_call;
    std::vector<uint32_t> wanted;
    if (call.state == dm_call::kInProgress && voice.running.load() && call.participant_ids.size() >= 2 &&
        call.participant_ids.size() <= 5)
        for (uint32_t id : call.participant_ids)
            if (id != state.own_user_id) wanted.push_back(id);
    // A new call may ask each peer for a link again.
    if (call.call_id != p2p_call_id) {
        p2p_call_id = call.call_id;
        p2p_call_asked.clear();
    }
    for (uint32_t user : wanted) {
        if (p2p_call_asked.count(user) || !state.is_friend(user)) continue;
        // In a group call the lower id starts the link, so two people do not both start one. With
        // users 3, 7 and 9, user 3 links to 7 and 9, user 7 to 9, and user 9 waits. With a single
        // peer both sides ask.
        if (wanted.size() > 1 && user < state.own_user_id) continue;
        p2p_link_for(user, call.conversation_id);
        // One request per peer and call: a link that fails is not asked for again on each round.
        // Peers skipped above are not marked, so one who becomes a friend during the call is still
        // asked.
        p2p_call_asked.insert(user);
    }
    p2p_voice->update(wanted);
    state.p2p_call_direct = p2p_voice->direct();
    state.p2p_call_others =
        call.state == dm_call::kInProgress && call.participant_ids.size() >= 2 ? call.participant_ids.size() - 1 : 0;
    state.p2p_call_direct_count = p2p_voice->direct_count();
    // Each direct peer gets its own copy of the voice stream, so three peers at a bitrate of 64
    // give 192. A negative setting counts as 0.
    state.p2p_call_upload_kbps =
        static_cast<uint32_t>(state.p2p_call_direct_count * static_cast<uint64_t>(std::max(0, config.voice_bitrate)));
    bool relay = false;
    for (uint32_t user : wanted) relay = relay || p2p_links->via_relay(user);
    state.p2p_call_relay = relay && state.p2p_call_direct_count != 0;
    state.p2p_call_sent = voice.direct_sent.load();
    state.p2p_call_received = voice.injected_count.load();
    // A screen share needs exactly one peer; 0 tells the share code that there is none.
    update_p2p_share(wanted.size() == 1 ? wanted[0] : 0);
}

// Carries out the user's file actions, then starts the links they need, moves the transfers on,
// and reports. Because the link requests are taken after the actions, a file sent in this round
// has its link asked for in the same round.
void App::update_p2p_files() {
    auto actions = std::move(state.p2p_file_actions);
    state.p2p_file_actions.clear();
    using K = AppState::P2pFileAction;
    for (const auto& a : actions) {
        std::string text;
        switch (a.kind) {
        case K::Send:
            for (uint32_t user : a.users) {
                text.clear();
                // send returns 0 on failure and puts the reason in text. It is called for each
                // recipient, so one failure does not stop the rest, and text is cleared so that an
                // old reason is not shown again.
                if (p2p_files->send(user, a.conversation, a.path, &text) == 0) state.toast_error(text);
            }
            break;
        case K::Accept: {
            const std::string folder =
                !config.p2p_download_dir.empty() ? config.p2p_download_dir : default_download_dir();
            if (!p2p_files->accept(a.id, folder, &text) && !text.empty()) state.toast_error(text);
            break;
        }
        case K::Decline:
            p2p_files->decline(a.id);
            break;
        case K::Cancel:
            p2p_files->cancel(a.id);
            break;
        case K::Dismiss:
            p2p_files->dismiss(a.id);
            break;
        case K::Reveal:
            if (!a.path.empty()) reveal_in_folder(a.path);
            break;
        }
    }
    for (const auto& [user, conversation] : p2p_files->take_link_requests()) p2p_link_for(user, conversation);
    p2p_files->pump();
    // Quiet mode silences the sound; the offer itself still appears as a toast.
    const bool quiet = state.own_status == pres::kDoNotDisturb || (state.auto_dnd_active && !config.auto_dnd_allow_dms);
    for (const auto& n : p2p_files->take_notes()) {
        switch (n.kind) {
        case P2pFiles::Note::Success:
            state.toast_ok(n.text);
            break;
        case P2pFiles::Note::Failure:
            state.toast_error(n.text);
            break;
        case P2pFiles::Note::OfferReceived:
            state.toast_ok(p2p_user_name(n.peer) + " wants to send you " + n.text);
            if (!quiet && config.notification_sounds)
                notification_player.play(NotificationPlayer::Message, config.notification_volume);
            break;
        }
    }
    state.p2p_transfers = p2p_files->transfers();
    if (p2p_files->busy()) state.animating = true;
}

// Moves the off-the-record chats through their stages: connecting until the "ctl" channel opens,
// awaiting an answer after "otr-on:", active once the peer confirms, and ended with a status that
// says why. Starts, ends and outgoing lines are handled before the time-outs, typing last.
void App::update_p2p_otr() {
    const int64_t now = App::now();
    auto starts = std::move(state.otr_start_requests);
    state.otr_start_requests.clear();
    for (uint64_t c : starts) {
        const uint32_t partner = p2p_dm_partner(c);
        if (partner == 0) {
            state.toast_error("Off-the-record chats are for DMs with one person");
            continue;
        }
        if (!state.is_friend(partner)) {
            state.toast_error("Off-the-record chats are only with friends");
            continue;
        }
        auto it = state.otr_chats.find(c);
        // A running chat is left as it is. An ended one is replaced by a fresh chat, and its old
        // lines go with it.
        if (it != state.otr_chats.end() && it->second.state != otr::kEnded) continue;
        AppState::OtrChat chat;
        chat.peer = partner;
        chat.since = now;
        state.otr_chats[c] = std::move(chat);
        p2p_link_for(partner, c);
    }
    auto ends = std::move(state.otr_end_requests);
    state.otr_end_requests.clear();
    for (uint64_t c : ends) {
        auto it = state.otr_chats.find(c);
        if (it == state.otr_chats.end()) continue;
        // The peer is told if the chat was still running and the channel is open; the local chat
        // is erased in either case.
        if (it->second.state != otr::kEnded && p2p_links->channel_open(it->second.peer, "ctl"))
            p2p_links->send_text(it->second.peer, "ctl", "otr-off:" + std::to_string(c));
        state.otr_chats.erase(it);
    }
    auto lines = std::move(state.otr_outgoing);
    state.otr_outgoing.clear();
    for (const auto& o : lines) {
        auto it = state.otr_chats.find(o.conversation);
        // The line goes out as "otr:", the conversation, a colon and the text, as in
        // "otr:42:hello". It joins the local history after send_text has accepted it, so a refused
        // line shows an error and not a sent message.
        if (it != state.otr_chats.end() && it->second.state == otr::kActive && o.text.size() <= kMaxOtrLine &&
            p2p_links->send_text(it->second.peer, "ctl", "otr:" + std::to_string(o.conversation) + ":" + o.text)) {
            auto& chat = it->second;
            chat.lines.push_back(AppState::OtrLine{state.own_user_id, o.text, now});
            if (chat.lines.size() > kMaxOtrLines) chat.lines.pop_front();
            ++chat.new_lines;
        } else {
            state.toast_error("Not sent: the off-the-record chat is not connected");
        }
    }
    for (auto& [c, chat] : state.otr_chats) {
        if (chat.state == otr::kEnded) continue;
        const uint32_t link = p2p_links->state(chat.peer);
        auto st = state.p2p_status.find(chat.peer);
        const bool failed = st != state.p2p_status.end() && st->second.failed;
        if (chat.state == otr::kConnecting) {
            // The 30 second limit for connecting leaves room for both link attempts, about 28
            // seconds together, so the link's own failure normally arrives first.
            if (p2p_links->channel_open(chat.peer, "ctl")) {
                p2p_links->send_text(chat.peer, "ctl", "otr-on:" + std::to_string(c));
                chat.state = otr::kAwaitingAnswer;
                chat.since = now;
            } else if (failed || now - chat.since > 30000) {
                chat.state = otr::kEnded;
                chat.status = "Could not connect directly (they may have direct connections off)";
            }
        } else if (link != P2pLinks::Connected) {
            // Both remaining stages, awaiting an answer and active, need a connected link.
            chat.state = otr::kEnded;
            chat.status = "The direct connection was lost";
        } else if (chat.state == otr::kAwaitingAnswer && now - chat.since > 10000) {
            // The peer may have switched to active although its answer did not arrive, and this
            // closes its side too. A late "otr-ack:" is then ignored, since the chat no longer
            // awaits one.
            p2p_links->send_text(chat.peer, "ctl", "otr-off:" + std::to_string(c));
            chat.status = p2p_user_name(chat.peer) + " did not answer (their Jev may be older)";
            chat.state = otr::kEnded;
        }
    }
    auto typing = std::move(state.dm_typing_requests);
    state.dm_typing_requests.clear();
    for (uint64_t c : typing) {
        const uint32_t partner = p2p_dm_partner(c);
        // The direct channel is tried first. On failure the server gets the notice, unless this
        // conversation has an off-the-record chat, even an ended one.
        if (partner != 0 && p2p_links->channel_open(partner, "ctl") &&
            p2p_links->send_text(partner, "ctl", "typing:" + std::to_string(c)))
            continue;
        if (!state.otr_chats.count(c)) send_typing_to_server(c);
    }
}

// Handles the chat and typing messages from a peer's "ctl" channel. The conversation number comes
// from the peer, so each branch checks that this peer belongs to it before changing anything. The
// number passed to otr_conv is the length of the prefix, and a result of 0 is treated as
// unreadable.
void App::p2p_dm_text(uint32_t user, const std::string& text) {
    if (starts_with(text, "typing:")) {
        const uint64_t c = otr_conv(text, 7);
        if (c != 0 && p2p_dm_partner(c) == user) state.note_typing(state.dm_typing[c], user, p2p_user_name(user));
        return;
    }
    const int64_t now = App::now();
    if (starts_with(text, "otr-on:")) {
        const uint64_t c = otr_conv(text, 7);
        if (c == 0 || p2p_dm_partner(c) != user) return;
        auto it = state.otr_chats.find(c);
        // If both sides start at once, each takes the other's "otr-on:" as the answer; the
        // acknowledgements that follow find the chats active and change nothing.
        if (it != state.otr_chats.end() && (it->second.state == otr::kConnecting || it->second.state == otr::kAwaitingAnswer)) {
            it->second.state = otr::kActive;
            it->second.peer = user;
            it->second.since = now;
            it->second.status.clear();
        } else if (it == state.otr_chats.end() || it->second.state == otr::kEnded) {
            // This replaces an ended chat as well as creating a first one. A chat that is already
            // active takes neither branch and is just acknowledged again.
            AppState::OtrChat chat;
            chat.state = otr::kActive;
            chat.peer = user;
            chat.since = now;
            state.otr_chats[c] = std::move(chat);
            state.toast_ok(p2p_user_name(user) + " started an off-the-record chat with you");
        }
        p2p_links->send_text(user, "ctl", "otr-ack:" + std::to_string(c));
    } else if (starts_with(text, "otr-ack:")) {
        const uint64_t c = otr_conv(text, 8);
        auto it = c ? state.otr_chats.find(c) : state.otr_chats.end();
        // Counts only while this side is waiting, so an acknowledgement cannot revive an ended
        // chat.
        if (it != state.otr_chats.end() && it->second.peer == user && it->second.state == otr::kAwaitingAnswer) {
            it->second.state = otr::kActive;
            it->second.since = now;
        }
    } else if (starts_with(text, "otr-off:")) {
        const uint64_t c = otr_conv(text, 8);
        auto it = c ? state.otr_chats.find(c) : state.otr_chats.end();
        if (it != state.otr_chats.end() && it->second.peer == user) {
            state.otr_chats.erase(it);
            state.toast_ok(p2p_user_name(user) + " ended the off-the-record chat");
        }
    } else if (starts_with(text, "otr:")) {
        std::string line;
        const uint64_t c = otr_conv(text, 4, &line);
        auto it = c ? state.otr_chats.find(c) : state.otr_chats.end();
        // A line is dropped unless it comes from the chat's own peer, the chat is active, and the
        // text is neither empty nor over the limit.
        if (it == state.otr_chats.end() || it->second.peer != user || it->second.state != otr::kActive || line.empty() ||
            line.size() > kMaxOtrLine)
            return;
        auto& chat = it->second;
        chat.lines.push_back(AppState::OtrLine{user, line, now});
        if (chat.lines.size() > kMaxOtrLines) chat.lines.pop_front();
        ++chat.new_lines;
        auto& typing = state.dm_typing[c];
        // The line has arrived, so its sender no longer shows as typing.
        typing.erase(std::remove_if(typing.begin(), typing.end(), [&](const auto& t) { return t.user_id == user; }),
                     typing.end());
        // The toast is left out when this very conversation is open in the DM area.
        if (!(state.dm_area_open && state.current_dm_id == c))
            state.toast_ok("New off-the-record message from " + p2p_user_name(user));
    }
}

}  // namespace quarn::client
