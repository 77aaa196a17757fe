// Direct calls: a one-to-one voice call between two Direct contacts, set up with short texts on
// the contacts' "ctl" channel and carried on their link's "voice" channel, with no server.
#include <cstdio>

#include "client/app/app.h"
#include "client/direct/contact_codes.h"
#include "client/state/voice_codes.h"
#include "core/crypto.h"
#include "core/log.h"

namespace quarn::client {

namespace {

// Separates the call key from every other key made from a pair key; the same in every client.
constexpr char kCallLabel[] = "jev-direct-call-v1";
// sizeof counts the terminating zero, so 19 - 1 gives the 18 characters of the label. A changed
// length stops the build here; a changed character would still compile, yet give this client a
// different call key from its peer's.
static_assert(sizeof kCallLabel - 1 == 18);
constexpr uint32_t kDirectCallChannel = 0x7D000000u;
// Milliseconds, compared with a strict "greater than": at 40000 the call still rings, at 40001 it
// ends. Each side measures from its own direct_call_since, and the caller's time includes setting
// up the link.
constexpr int64_t kRingLimitMs = 40000;

std::string shown_name(const DirectContact& c) { return !c.nickname.empty() ? c.nickname : c.name; }

}  // namespace

// Returns true for every text that starts with "dcall-", even one that is then ignored because the
// contact is unknown, the call is another contact's or the state doesn't fit. False means only
// that the text has nothing to do with calls.
bool App::direct_call_text(uint32_t peer, const std::string& text) {
    if (text.size() <= 5 || text.compare(0, 6, "dcall-") != 0) return false;
    if (!direct_mode) return true;
    const DirectContact* c = direct_mode->contact_of(peer);
    if (!c) return true;
    // The call is tied to the fingerprint of the contact's two public keys; the numeric peer id is
    // worked out from it again wherever a text is sent.
    const std::string fp = DirectIdentity::fingerprint_of(c->sign_pub, c->dh_pub);
    const int64_t t = now();
    if (text == "dcall-ring") {
        if (state.direct_call_state != direct_call::kIdle || voice.running || state.dm_call.state != dm_call::kIdle) {
            // The refusal leaves the current call's fields alone, so a second caller can't disturb
            // it.
            direct_mode->links->send_text(peer, "ctl", "dcall-busy");
            return true;
        }
        state.direct_call_peer = fp;
        state.direct_call_state = direct_call::kRinging;
        state.direct_call_since = t;
        state.direct_call_muted = false;
        state.toast_ok(shown_name(*c) + " is calling you (Direct)");
        if (config.notification_sounds) notification_player.play(NotificationPlayer::Message, config.notification_volume);
        return true;
    }
    // With no call the stored peer is empty, so a late accept or end that arrives after
    // direct_call_end is dropped here.
    if (fp != state.direct_call_peer) return true;
    const int32_t st = state.direct_call_state;
    if (text == "dcall-accept" && st == direct_call::kCalling) {
        state.direct_call_state = direct_call::kInCall;
        // The time now counts from the start of the conversation, no longer from the start of the
        // ringing.
        state.direct_call_since = t;
        direct_voice_start();
    } else if (text == "dcall-decline" && st == direct_call::kCalling) {
        direct_call_end("They declined the call", false);
    } else if (text == "dcall-busy" && st == direct_call::kCalling) {
        direct_call_end("They're in another call", false);
    } else if (text == "dcall-end") {
        // The other side has already ended the call, so tell_peer is false and no "dcall-end" goes
        // back. While still ringing here, their end means the caller gave up, hence the missed
        // call.
        direct_call_end(st == direct_call::kRinging ? "Missed Direct call" : "The call ended", false);
    }
    return true;
}

// Carries out the requests left as flags or text in state, then moves the current call on. Each
// request is reset before its conditions are checked, so one that comes in the wrong state is
// dropped and can't act on a later call.
void App::update_direct_call(int64_t t) {
    if (!direct_mode) return;
    DirectMode& dm = *direct_mode;
    state.direct_call_talking = state.direct_call_state == direct_call::kInCall && voice.running && voice.sends_voice();
    const bool other_busy = voice.running || state.dm_call.state != dm_call::kIdle;

    if (!state.direct_call_request.empty()) {
        const std::string fp = std::move(state.direct_call_request);
        // A moved-from string has unspecified contents; clearing it makes sure the request runs
        // once.
        state.direct_call_request.clear();
        if (const DirectContact* c = dm.contacts.find(fp)) {
            if (state.direct_call_state != direct_call::kIdle || other_busy) {
                state.toast_error("End your other call first");
            } else if (!dm.online(fp)) {
                state.toast_error(shown_name(*c) + " is offline");
            } else {
                state.direct_call_peer = fp;
                state.direct_call_state = direct_call::kCalling;
                state.direct_call_muted = false;
                state.direct_call_since = t;
                direct_ring_sent = false;
                const uint32_t peer = DirectMode::peer_id(fp);
                const uint32_t link = dm.links->state(peer);
                // The ring isn't sent here: a link already up or on its way is kept, any other is
                // closed and opened anew, and the kCalling case below rings once "ctl" is open.
                if (link != P2pLinks::Connecting && link != P2pLinks::Connected) {
                    dm.links->close(peer);
                    dm.connect(fp);
                }
            }
        }
    }
    if (state.direct_call_accept) {
        state.direct_call_accept = false;
        if (state.direct_call_state == direct_call::kRinging) {
            if (other_busy) {
                state.toast_error("End your other call first");
            } else if (dm.links->send_text(DirectMode::peer_id(state.direct_call_peer), "ctl", "dcall-accept")) {
                state.direct_call_state = direct_call::kInCall;
                state.direct_call_since = t;
                direct_voice_start();
            } else {
                direct_call_end("The connection to them is gone", false);
            }
        }
    }
    if (state.direct_call_decline) {
        state.direct_call_decline = false;
        if (state.direct_call_state == direct_call::kRinging) {
            dm.links->send_text(DirectMode::peer_id(state.direct_call_peer), "ctl", "dcall-decline");
            direct_call_end(nullptr, false);
        }
    }
    if (state.direct_call_toggle_mute) {
        state.direct_call_toggle_mute = false;
        if (state.direct_call_state == direct_call::kInCall) {
            state.direct_call_muted = !state.direct_call_muted;
            voice.set_muted(state.direct_call_muted);
        }
    }
    if (state.direct_call_hang_up) {
        state.direct_call_hang_up = false;
        // No state check is needed, as direct_call_end does nothing when idle.
        direct_call_end(nullptr, true);
    }
    if (state.direct_call_state == direct_call::kIdle) {
        direct_voice->update({});
        return;
    }
    const uint32_t peer = DirectMode::peer_id(state.direct_call_peer);
    const bool ctl_open = dm.links->channel_open(peer, "ctl");
    switch (state.direct_call_state) {
    case direct_call::kCalling:
        // A send that returns false leaves direct_ring_sent false, so the ring is tried again at
        // the next update.
        if (ctl_open && !direct_ring_sent) direct_ring_sent = dm.links->send_text(peer, "ctl", "dcall-ring");
        // Tells the peer, so that their side stops ringing too.
        if (t - state.direct_call_since > kRingLimitMs) direct_call_end("No answer", true);
        break;
    case direct_call::kRinging:
        if (t - state.direct_call_since > kRingLimitMs) direct_call_end("Missed Direct call", false);
        break;
    case direct_call::kInCall:
        if (dm.links->state(peer) != P2pLinks::Connected) {
            direct_call_end("The call ended: the direct connection was lost", false);
            return;
        }
        direct_voice->update(peer != 0 ? std::vector<uint32_t>{peer} : std::vector<uint32_t>{});
        break;
    default: break;
    }
    // Checked again because the switch may just have ended the call.
    if (state.direct_call_state != direct_call::kIdle) state.animating = true;
}

// Expects the state to be kInCall already: if the audio fails to start, direct_call_end then also
// clears the key and the sender set here.
void App::direct_voice_start() {
    if (!direct_mode) return;
    const DirectContact* c = direct_mode->contacts.find(state.direct_call_peer);
    if (!c) return;
    const std::vector<uint8_t> pair = direct_pair_secret(direct_mode->identity, *c);
    // A failed key agreement leaves the key empty: the call then runs without sound.
    std::vector<uint8_t> key;
    if (!pair.empty()) key = crypto::derive_aes_key(pair, kCallLabel);
    {
        // Both keys change under one lock, and clearing prev_key leaves no key from an earlier
        // voice session in use.
        std::lock_guard<std::mutex> lk(voice.key_mutex);
        voice.key = key;
        voice.prev_key.clear();
    }
    P2pVoicePath* path = direct_voice.get();
    // The lambda holds a bare pointer, so direct_voice must outlive its use as sender;
    // direct_call_end replaces it.
    voice.set_direct_send([path](const uint8_t* d, int n) { return path->send(d, static_cast<size_t>(n)); });
    const std::string name = c->name;
    if (!voice.start("", 0, crypto::generate_session_token(), kDirectCallChannel, config.input_device,
                     config.output_device)) {
        direct_call_end("Could not start the call's audio", true);
        return;
    }
    // The setting is multiplied by 1000: 64 becomes 64000.
    voice.set_bitrate(config.voice_bitrate * 1000);
    // The call's bar has no deafen: the call starts with the mute it shows, and in push-to-talk
    // waits for the key.
    voice.set_deafened(false);
    voice.set_muted(state.direct_call_muted);
    // If the push-to-talk key is already held when the call starts, talking begins at once.
    voice.talk_key_up = config.voice_mode == talk::kPushToTalk && !ptt_held;
    std::printf("[Direct] Call with %s: voice on\n", log::printable(name.substr(0, 64)).c_str());
}

void App::direct_call_end(const char* message, bool tell_peer) {
    if (state.direct_call_state == direct_call::kIdle) return;
    // Taken before direct_call_peer is cleared below, since the id derives from it.
    const uint32_t peer = DirectMode::peer_id(state.direct_call_peer);
    if (tell_peer && peer != 0 && direct_mode) direct_mode->links->send_text(peer, "ctl", "dcall-end");
    // Only in kInCall does the voice engine belong to this call. While calling or ringing, running
    // voice is another session's and must not be stopped.
    if (state.direct_call_state == direct_call::kInCall) {
        voice.stop();
        {
            std::lock_guard<std::mutex> lk(voice.key_mutex);
            voice.key.clear();
            voice.prev_key.clear();
        }
        // Gives sending back to p2p_voice if there is one, as direct_voice_start had replaced the
        // sender.
        if (P2pVoicePath* path = p2p_voice.get())
            voice.set_direct_send([path](const uint8_t* d, int n) { return path->send(d, static_cast<size_t>(n)); });
        else
            voice.set_direct_send(nullptr);
    }
    if (direct_voice) direct_voice->update({});
    state.direct_call_state = direct_call::kIdle;
    state.direct_call_peer.clear();
    state.direct_call_since = 0;
    state.direct_call_muted = false;
    direct_ring_sent = false;
    // A null message ends the call without a toast, as for the user's own decline or hang-up.
    if (message) state.toast_ok(message);
}

}  // namespace quarn::client
