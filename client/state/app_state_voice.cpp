// Voice channels, their keys, calls in direct-message conversations and the soundboard.
#include <algorithm>
#include <cstdio>

#include "client/state/app_state.h"
#include "core/crypto.h"
#include "core/crypto_aad.h"
#include "core/log.h"
#include "core/utf8.h"

namespace quarn::client {

namespace {

constexpr std::array<float, 3> kCallNotice{1.0f, 0.6f, 0.3f};
// Length in bytes of an AES-256 key; both the wrapping key and the channel key must have it.
constexpr size_t kVoiceKeySize = 32;
// At or below this a user's soundboard volume counts as muted, which spares an exact comparison
// with zero.
constexpr float kMutedUserVolume = 0.001f;

// At most `max` bytes of `text`, cut where a character starts.
void clip_utf8(std::string& text, size_t max) {
    if (text.size() <= max) return;
    size_t end = 0;
    while (end < max) {
        // Bytes that form no valid character report length 0 and are stepped over one at a time;
        // otherwise the loop would not advance.
        size_t n = utf8_char_length(reinterpret_cast<const unsigned char*>(text.data()) + end, text.size() - end);
        if (n == 0) n = 1;
        // A character that would cross the limit is left out whole: "aé" is 3 bytes, and with a
        // limit of 2 the result is "a".
        if (end + n > max) break;
        end += n;
    }
    text.resize(end);
}

}  // namespace

AppState::SteadyTime AppState::steady_now() const {
    // A clock function, when set, replaces the real one, so time-dependent code can be driven
    // without waiting.
    return steady_clock_fn ? steady_clock_fn() : std::chrono::steady_clock::now();
}

// ---------------------------------------------------------------------------
// Voice channels

void AppState::on_voice_join_response(BinaryReader& r) {
    VoiceJoinResponse m;
    if (!deserialize(r, m)) return;
    // The accepted branch leaves voice_channel_id alone, so it has to be set by whoever asks to
    // join. The rejected branch below clears it together with the token and the port.
    if (m.success) {
        voice_udp_port = m.udp_port;
        voice_bitrate_limit = m.max_bitrate_kbps;
        voice_session_token = m.session_token;
        std::printf("[Voice] Join accepted: UDP port=%u, max bitrate=%u kbps\n", unsigned(voice_udp_port),
                    voice_bitrate_limit);
        return;
    }
    std::printf("[Voice] Join rejected: %s\n", log::printable(m.error).c_str());
    toast_result(false, "", m.error.empty() ? "Could not join the voice channel" : m.error, "");
    voice_channel_id = 0;
    voice_session_token = SessionToken{};
    voice_udp_port = 0;
}

// A server that comes back knows neither the old tokens nor the old key versions: nothing of
// them may start the voice client again, and the next join brings fresh ones.
void AppState::end_voice_with_connection() {
    // The guard keeps the remembered channel when this runs again after voice_channel_id is
    // already 0.
    if (voice_channel_id != 0) voice_lost_channel_id = voice_channel_id;
    voice_channel_id = 0;
    voice_session_token = SessionToken{};
    voice_udp_port = 0;
    // Kept entries would block the new keys: with version 7 stored,
    // on_voice_channel_key_distribute would refuse a restarted server's version 1.
    voice_keys.clear();
    whisper_targets.clear();
    // Tested before the resets below, which make the slot idle and would silence the notice.
    if (dm_call.state != dm_call::kIdle) toast_error("Call ended: the connection to the server was lost");
    dm_call = DmCallSession{};
    incoming_dm_call = DmCallSession{};
}

void AppState::on_voice_state_update(BinaryReader& r) {
    VoiceStateUpdate m;
    (void)deserialize(r, m);  // member lists arrive whole with VoiceUserList
}

void AppState::on_voice_user_list(BinaryReader& r) {
    VoiceUserList m;
    if (!deserialize(r, m)) return;
    // An empty list removes the channel's entry, so channels without members do not pile up in the
    // map.
    if (m.users.empty()) {
        voice_users.erase(m.channel_id);
    } else {
        std::vector<VoiceUser>& list = voice_users[m.channel_id];
        list.clear();
        list.reserve(m.users.size());
        // The names are moved out of `m.users` here; the whisper check below still reads that
        // list, but just the ids, which a move leaves intact.
        for (VoiceStateUpdate& u : m.users)
            list.push_back(VoiceUser{u.user_id, std::move(u.username), u.muted, u.deafened, u.speaking, 0.0f,
                                     u.session_token});
    }
    // Lists of other channels say nothing about the own one. If the own list arrives empty, every
    // whisper target goes.
    if (m.channel_id != voice_channel_id || whisper_targets.empty()) return;
    // Whisper only to members still in the own channel.
    std::erase_if(whisper_targets, [&](uint32_t target) {
        return std::none_of(m.users.begin(), m.users.end(),
                            [&](const VoiceStateUpdate& u) { return u.user_id == target; });
    });
}

void AppState::on_voice_invite_received(BinaryReader& r) {
    VoiceInviteReceived m;
    if (!deserialize(r, m)) return;
    // Clipped before the invitation is stored by either path below, so stored names stay within
    // the limit.
    clip_utf8(m.channel_name, kMaxVoiceInviteNameBytes);
    clip_utf8(m.from_username, kMaxVoiceInviteNameBytes);
    // A repeated invitation updates the open one rather than stacking another modal.
    for (VoiceInviteReceived& open : voice_invites) {
        if (open.from_user_id == m.from_user_id && open.channel_id == m.channel_id) {
            open = std::move(m);
            return;
        }
    }
    if (voice_invites.size() >= kMaxVoiceInvites) {
        // The extra 1 makes room for the new invitation: with a limit of 5 and 5 open, one goes
        // from the front, which is the oldest.
        const size_t excess = voice_invites.size() - kMaxVoiceInvites + 1;
        voice_invites.erase(voice_invites.begin(), voice_invites.begin() + static_cast<std::ptrdiff_t>(excess));
        voice_invites_dropped += excess;
    }
    voice_invites.push_back(std::move(m));
}

void AppState::on_voice_whisper_state(BinaryReader& r) {
    VoiceWhisperState m;
    if (!deserialize(r, m)) return;
    // An empty target list means the user stopped whispering, so an entry in the map has at least
    // one target.
    if (m.targets.empty())
        whisper_states.erase(m.user_id);
    else
        whisper_states[m.user_id] = std::move(m.targets);
}

void AppState::on_voice_channel_key_distribute(BinaryReader& r) {
    VoiceChannelKeyDistribute m;
    if (!deserialize(r, m)) return;
    if (m.session_token != voice_session_token) return;  // sealed for another member
    // The channel key comes sealed under a key derived from the session token, so the token must
    // be the one of the current join. A failed derivation shows as a wrong length.
    const crypto::Bytes wrap_key = crypto::derive_voice_key(m.session_token);
    if (wrap_key.size() != kVoiceKeySize) return;
    // Channel and version are authenticated along with the sealed key: a message that names
    // another channel or version than it was sealed for does not decrypt.
    crypto::Bytes key =
        crypto::aes256gcm_decrypt(wrap_key, m.sealed_key, crypto::voice_key_wrap_aad(m.channel_id, m.key_version));
    if (key.size() != kVoiceKeySize) return;
    ChannelVoiceKey& entry = voice_keys[m.channel_id];
    // Rotation only moves forward; the previous key still opens datagrams in flight.
    if (m.key_version <= entry.version) return;
    entry.previous_key = std::move(entry.current_key);
    entry.current_key = std::move(key);
    entry.version = m.key_version;
}

// ---------------------------------------------------------------------------
// Calls in direct-message conversations

namespace {

// A ringing call has no media details yet: the token arrives when the call is accepted.
void ring(AppState::DmCallSession& slot, const DmCallOffer& m, AppState::SteadyTime now) {
    // Starts from an empty slot so that no token or participant of an earlier call carries over.
    slot = AppState::DmCallSession{};
    slot.call_id = m.call_id;
    slot.conversation_id = m.conversation_id;
    slot.caller_id = m.caller_id;
    slot.caller_name = m.caller_name;
    slot.udp_port = m.udp_port;
    slot.state = dm_call::kRinging;
    slot.outgoing = false;
    slot.offered_at = now;
}

}  // namespace

void AppState::on_dm_call_offer(BinaryReader& r) {
    DmCallOffer m;
    if (!deserialize(r, m)) return;
    // Three cases: the echo of the own call, a repeat for a call already held, and a new call that
    // needs a free slot.
    if (m.caller_id == own_user_id) {
        settle_request(MessageType::DmCallOffer, m.conversation_id);
        // The server confirms the user's own call; its state stays as the call action set it.
        dm_call.call_id = m.call_id;
        dm_call.outgoing = true;
        dm_call.conversation_id = m.conversation_id;
        dm_call.caller_id = m.caller_id;
        dm_call.caller_name = m.caller_name;
        dm_call.session_token = m.session_token;
        dm_call.udp_port = m.udp_port;
        dm_call.offered_at = steady_now();
        return;
    }
    // A second offer for the current call brings its token and port; state and ringing time stay
    // as they are.
    if (m.call_id == dm_call.call_id) {
        if (dm_call.state != dm_call::kIdle) {
            dm_call.session_token = m.session_token;
            dm_call.udp_port = m.udp_port;
        } else if (incoming_dm_call.call_id != m.call_id) {
            ring(dm_call, m, steady_now());
        }
        return;
    }
    // Already ringing in the second slot: ringing it again would restart offered_at.
    if (m.call_id == incoming_dm_call.call_id) return;
    // The main slot is filled first; the second one holds a call that comes in while the main one
    // is taken.
    if (dm_call.state == dm_call::kIdle)
        ring(dm_call, m, steady_now());
    else if (incoming_dm_call.state == dm_call::kIdle)
        ring(incoming_dm_call, m, steady_now());
    // Both slots busy: the offer is dropped.
}

void AppState::on_dm_call_state(BinaryReader& r) {
    DmCallState m;
    if (!deserialize(r, m)) return;
    // An idle slot has id 0, so without the first test a record for call 0 would match it and
    // report a missed call.
    if (incoming_dm_call.call_id != 0 && m.call_id == incoming_dm_call.call_id) {
        // While it waits, just the participants are updated; the slot stays ringing whatever
        // active state the record names.
        if (m.state != dm_call::kIdle) {
            incoming_dm_call.participant_ids = std::move(m.participant_ids);
            return;
        }
        toasts.push_back(Toast{"Missed call from " + incoming_dm_call.caller_name, now(), kCallNotice});
        incoming_dm_call = DmCallSession{};
        return;
    }
    // A call the server would not start ends as call 0 of its conversation.
    if (m.call_id == 0 && m.state == dm_call::kIdle) {
        // The record has no call id to match, so the refusal is tied to the user's own start
        // request by conversation. Without such a request it is ignored.
        const auto asked = std::find_if(awaited_requests.begin(), awaited_requests.end(), [&](const AwaitedRequest& a) {
            return a.sent == MessageType::DmCallStart && a.key == m.conversation_id;
        });
        if (asked != awaited_requests.end()) {
            settle_request(MessageType::DmCallOffer, m.conversation_id, false);
            toast_error("The server refused the call");
        }
        return;
    }
    // An idle slot has call id 0; a record naming call 0 must not bring it to life.
    if (dm_call.call_id == 0 || m.call_id != dm_call.call_id) return;
    if (m.state != dm_call::kIdle) {
        dm_call.state = m.state;
        dm_call.conversation_id = m.conversation_id;
        dm_call.participant_ids = std::move(m.participant_ids);
        return;
    }
    // Just a call that ends while ringing leaves a notice; one that was in progress ends silently.
    if (dm_call.state == dm_call::kRinging)
        toasts.push_back(Toast{dm_call.outgoing ? std::string("Call not answered")
                                                : "Missed call from " + dm_call.caller_name,
                               now(), kCallNotice});
    // A call that rang meanwhile moves up, still ringing.
    dm_call = std::move(incoming_dm_call);
    // Moving leaves numbers such as the call id and the state behind, so without this reset the
    // same call would sit in both slots.
    incoming_dm_call = DmCallSession{};
}

// ---------------------------------------------------------------------------
// Soundboard

void AppState::on_soundboard_list_response(BinaryReader& r) {
    SoundboardListResponse m;
    if (!deserialize(r, m)) return;
    soundboard = std::move(m.sounds);
    // Ends the round begun by an update, upload or deletion: those set the stale flag and do not
    // edit the list themselves.
    soundboard_stale = false;
    soundboard_loaded = true;
    soundboard_prefetch = true;
    std::printf("[State] Received %zu soundboard sounds\n", soundboard.size());
}

void AppState::on_soundboard_update(BinaryReader&) { soundboard_stale = true; }

void AppState::on_soundboard_play(BinaryReader& r) {
    SoundboardPlay m;
    if (!deserialize(r, m)) return;
    if (soundboard_muted) return;
    // Sounds with user id 0 skip the per-user volume, as do users without an entry. A stored
    // volume of 0.001 drops the sound, 0.01 lets it through.
    if (m.user_id != 0) {
        auto v = soundboard_user_volumes.find(m.user_id);
        if (v != soundboard_user_volumes.end() && v->second <= kMutedUserVolume) return;
    }
    soundboard_play_queue.emplace_back(m.sound_id, m.user_id);
}

void AppState::on_soundboard_upload_res(BinaryReader& r) {
    SoundboardUploadResponse m;
    if (!deserialize(r, m)) return;
    if (m.success) {
        std::printf("[State] Sound uploaded (id=%u)\n", m.sound_id);
        // The new sound is not added here; it appears with the next full list.
        soundboard_stale = true;
        soundboard_upload_status = "Sound uploaded successfully!";
    } else {
        std::printf("[State] Sound upload failed: %s\n", log::printable(m.error).c_str());
        soundboard_upload_status = "Upload failed: " + m.error;
    }
}

void AppState::on_soundboard_delete_res(BinaryReader& r) {
    SoundboardDeleteResponse m;
    if (!deserialize(r, m)) return;
    if (m.success)
        soundboard_stale = true;
    else
        std::printf("[State] Sound delete failed: %s\n", log::printable(m.error).c_str());
}

}  // namespace quarn::client
