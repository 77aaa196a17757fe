// The voice pump: starts and stops the voice client for a channel or a DM call, hands it the
// media keys and the settings, turns push-to-talk mode changes into the talk key's state, places speakers
// for spatial audio and feeds the speaking flags and meters; and the voice session log.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>

#include "client/app/app.h"
#include "client/av/voice_effects.h"
#include "client/media/upload.h"
#include "client/state/voice_codes.h"
#include "core/records_voice.h"
#include "platform/user_files.h"

namespace quarn::client {

namespace {

bool is_zero(const SessionToken& t) { return t == SessionToken{}; }

int64_t unix_seconds(std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace

// update_voice passes both a DM call's key and a channel's through here, so the streams use the
// same keys as the voice client.
void App::hand_over_stream_keys(const std::vector<uint8_t>& key, const std::vector<uint8_t>& prev_key) {
    set_stream_keys(key, prev_key);
}

// With no voice_log_dir the log lies in the working directory. save_voice_session appends to this
// file and refresh_session_stats reads it back.
std::string App::voice_log_path() const {
    return voice_log_dir.empty() ? std::string("voice_sessions.log") : voice_log_dir + "/voice_sessions.log";
}

// Does nothing outside a voice channel, so a DM call alone sends no state. It reports the user's
// own mute and deafen; talk_key_up is not part of it.
void App::send_voice_state() {
    if (state.voice_channel_id == 0 || !net) return;
    VoiceStateUpdate u;
    u.user_id = state.own_user_id;
    u.channel_id = state.voice_channel_id;
    u.muted = voice.muted.load();
    u.deafened = voice.deafened.load();
    BinaryWriter w;
    serialize(w, u);
    net->send(MessageType::VoiceStateUpdate, w);
}

// Runs every frame and compares the wanted state with voice.running instead of reacting to events.
// Order matters: starts come before the stop, and the settings, keys and meters that follow rely
// on voice.running being up to date.
void App::update_voice() {
    const bool ptt_mode = config.voice_mode == talk::kPushToTalk;
    // The lower of the channel's limit and the user's setting, times 1000: a limit of 64 and a
    // setting of 96 give 64000.
    const auto bitrate = [&] {
        return static_cast<int>(std::min<uint32_t>(state.voice_bitrate_limit, static_cast<uint32_t>(config.voice_bitrate)) * 1000);
    };
    // 1. Channel voice start.
    if (!is_zero(state.voice_session_token) && state.voice_udp_port != 0 && state.voice_channel_id != 0 && !voice.running) {
        if (voice.start(config.server_host, state.voice_udp_port, state.voice_session_token, state.voice_channel_id,
                        config.input_device, config.output_device)) {
            voice.set_bitrate(bitrate());
            // In push-to-talk the microphone starts closed unless the key is already held.
            voice.talk_key_up = ptt_mode && !ptt_held;
            // Keys left from an earlier channel or call must not carry over. Step 7 puts in this
            // channel's keys once state.voice_keys has them.
            std::lock_guard<std::mutex> lk(voice.key_mutex);
            voice.key.clear();
            voice.prev_key.clear();
        } else {
            std::fprintf(stderr, "[App] Failed to start voice client\n");
            if (net) {
                // The leave message needs the channel id, so it is built before the id is zeroed
                // below. That zeroing also stops the next frame from trying the same start again.
                BinaryWriter w;
                serialize(w, VoiceLeave{state.voice_channel_id});
                net->send(MessageType::VoiceLeave, w);
            }
            state.toast_error("Could not start voice (audio device or network)");
            state.voice_channel_id = 0;
            state.voice_udp_port = 0;
            state.voice_session_token = {};
        }
        state.voice_session_start = std::chrono::system_clock::now();
        state.voice_session_participants.clear();
        refresh_session_stats();
    }
    // 2. DM call start.
    const AppState::DmCallSession& call = state.dm_call;
    if (call.state == dm_call::kInProgress && !is_zero(call.session_token) && !voice.running) {
        std::vector<uint8_t> key;
        {
            // The media store's key is the open conversation's: the call's one is opened for it.
            const uint64_t saved = state.current_dm_id;
            // get_dm_aes_key takes no conversation argument and works from the state, so the open
            // conversation is swapped for the call's and put back straight after. A dm_call_key
            // function, when set, is used instead.
            state.current_dm_id = call.conversation_id;
            key = dm_call_key ? dm_call_key(call.conversation_id) : get_dm_aes_key(state);
            state.current_dm_id = saved;
        }
        if (!key.empty()) {
            {
                // Unlike a channel's, the call's key goes in before voice.start, so it is there
                // from the first packet. The braces release the lock before the start.
                std::lock_guard<std::mutex> lk(voice.key_mutex);
                voice.key = key;
                voice.prev_key.clear();
            }
            hand_over_stream_keys(key, {});
        }
        if (voice.start(config.server_host, call.udp_port, call.session_token, dm_call_channel_id(call.call_id),
                        config.input_device, config.output_device)) {
            std::printf("[App] Voice started for DM call %u\n", call.call_id);
            voice.set_bitrate(config.voice_bitrate * 1000);
            voice.talk_key_up = ptt_mode && !ptt_held;
        } else {
            std::fprintf(stderr, "[App] Failed to start voice client for DM call\n");
        }
    }
    // 3. Stop once nothing is left to serve.
    if (call.state == dm_call::kIdle && voice.running && state.voice_channel_id == 0) {
        // Read before voice.stop, while channel_id still tells a DM call from a channel. The stop
        // waits for an idle call and no channel, so a call that is still being set up keeps voice
        // running.
        const bool served_call = (voice.channel_id & kDmCallChannelBit) != 0;
        save_voice_session();
        {
            std::lock_guard<std::mutex> lk(voice.key_mutex);
            voice.key.clear();
            voice.prev_key.clear();
        }
        voice.stop();
        std::printf(served_call ? "[App] Voice stopped (DM call ended)\n" : "[App] Voice stopped (voice channel left)\n");
    }
    // 4. Push-to-talk mode changes.
    if (voice.running) {
        // The key decides only while in push-to-talk; the user's own mute stays as it was.
        if (ptt_mode != ptt_mode_last_frame) {
            // Entering push-to-talk closes the microphone until the key is pressed; leaving it
            // sets talk_key_up to false, so the key no longer holds the microphone shut.
            voice.talk_key_up = ptt_mode;
            ptt_held = false;
            send_voice_state();
        }
        // Recorded only while voice runs, so a mode switched in between counts as a change on the
        // first pass after the start.
        ptt_mode_last_frame = ptt_mode;
    }
    // 5.
    set_ui_scale(config.font_scale);
    // 6. Effects, every frame.
    VoiceEffectChain* fx = voice.get_effects();
    // Set even when voice is stopped, so the chain already holds the current settings when the
    // next session starts.
    fx->enabled = config.voice_effects_enabled;
    fx->semitones = config.fx_pitch_semitones;
    fx->set_reverb(config.fx_reverb_room, config.fx_reverb_damping, config.fx_reverb_wet);
    fx->set_robot(config.fx_robot_enabled, config.fx_robot_hz);
    fx->set_telephone(config.fx_telephone_enabled);
    fx->drive = config.fx_distortion_drive;
    fx->set_bitcrush(config.fx_bitcrush_bits, config.fx_bitcrush_rate_div);

    // 7. While running.
    const auto members = state.voice_users.find(state.voice_channel_id);
    // Settings are pushed again on each pass, so a change in the configuration takes effect
    // without restarting voice.
    if (voice.running) {
        voice.gate_threshold = config.noise_gate_threshold;
        voice.noise_suppression = config.noise_suppression;
        voice.vad_gate = config.voice_mode == talk::kVoiceActivity;
        voice.vad_threshold = config.vad_threshold;
        voice.input_gain = config.transmit_volume;
        voice.output_volume = config.receive_volume;
        // A limit or setting of 0 gives 0, which is not applied; the earlier bitrate stays.
        if (const int b = bitrate(); b > 0) voice.set_bitrate(b);

        // A call in progress keeps its own key, which the channel's must not overwrite. Copying on
        // each pass picks up a key change, and the previous key goes along for packets sealed
        // before it.
        if (call.state != dm_call::kInProgress && state.voice_channel_id != 0) {
            const auto k = state.voice_keys.find(state.voice_channel_id);
            if (k != state.voice_keys.end() && !k->second.current_key.empty()) {
                {
                    std::lock_guard<std::mutex> lk(voice.key_mutex);
                    voice.key = k->second.current_key;
                    voice.prev_key = k->second.previous_key;
                }
                hand_over_stream_keys(k->second.current_key, k->second.previous_key);
            }
        }

        // The receive side knows people by session token, while state and settings use user id and
        // username; this block joins the three.
        if (state.voice_channel_id != 0 && members != state.voice_users.end()) {
            const TokenSet speaking = voice.get_speaking_session_tokens(300);
            const TokenMap<float> levels = voice.get_remote_audio_levels();
            const int64_t now_ms = now();
            // Built afresh and moved into the state at the end, so people who left the channel
            // drop out; those who stay carry their old meter over below.
            std::unordered_map<uint32_t, VoiceMeter> meters;
            TokenMap<float> volumes, pans;
            for (AppState::VoiceUser& m : members->second) {
                const bool own = m.user_id == state.own_user_id;
                if (own) {
                    m.speaking = voice.speaking.load();
                    m.level = voice.level.load();
                } else {
                    m.speaking = speaking.count(m.session_token) > 0;
                    const auto l = levels.find(m.session_token);
                    m.level = l != levels.end() ? l->second : 0.0f;
                    // Collects the others' names once each, in the order first seen, for the
                    // session log. Someone who leaves stays on the list.
                    auto& seen = state.voice_session_participants;
                    if (std::find(seen.begin(), seen.end(), m.username) == seen.end()) seen.push_back(m.username);
                }
                VoiceMeter meter;
                if (const auto old = state.voice_meters.find(m.user_id); old != state.voice_meters.end()) meter = old->second;
                // Someone silent feeds 0, so the meter can fall back. The user's own meter takes
                // rms where the others' take their level.
                meter.update(m.speaking ? (own ? voice.rms.load() : m.level) : 0.0f, now_ms);
                meters[m.user_id] = meter;

                if (own) continue;
                const auto vol = config.user_volume.find(m.username);
                // Without spatial audio only people with a volume of their own get an entry, and
                // no pans are set.
                if (!config.spatial_enabled) {
                    if (vol != config.user_volume.end()) volumes[m.session_token] = vol->second;
                    continue;
                }
                const float v = vol != config.user_volume.end() ? vol->second : 1.0f;
                const auto pos = config.user_position.find(m.username);
                if (pos != config.user_position.end()) {
                    const float x = std::clamp(pos->second.first, -1.0f, 1.0f);
                    const float y = std::clamp(pos->second.second, -1.0f, 1.0f);
                    pans[m.session_token] = x;
                    // Volume falls with distance from the centre: x = 0.6, y = 0.8 is distance 1,
                    // which gives v / 3, and the centre gives the full v. y affects the volume
                    // alone, x the pan as well.
                    volumes[m.session_token] = v / (2.0f * std::sqrt(x * x + y * y) + 1.0f);
                } else {
                    // Someone not yet placed is heard from the centre at full volume.
                    pans[m.session_token] = 0.0f;
                    volumes[m.session_token] = v;
                }
            }
            state.voice_meters = std::move(meters);
            // Follows the microphone even while the user is not counted as speaking, unlike the
            // user's entry in voice_meters.
            state.own_voice_meter.update(voice.rms.load(), now_ms);
            bool moving = state.own_voice_meter.moving();
            // Speech or a meter still falling counts as movement, so voice_moving stays true for a
            // while after the last word.
            for (const AppState::VoiceUser& m : members->second) moving = moving || m.speaking;
            for (const auto& [id, meter] : state.voice_meters) moving = moving || meter.moving();
            state.voice_moving = moving;
            voice.set_user_volumes(volumes);
            voice.set_user_pans(pans);
        }
    }
    // 8.
    if (!voice.running || state.voice_channel_id == 0) {
        // A DM call without a channel ends up here too, so the channel meters are empty during it.
        state.voice_meters.clear();
        state.own_voice_meter = VoiceMeter{};
        state.voice_moving = false;
    }
    // 9. Soundboard volumes by user id.
    state.soundboard_user_volumes.clear();
    // Settings are kept by username but wanted by user id, so the match is redone on each pass;
    // people who are not online get no entry.
    for (const auto& [name, volume] : config.user_sound_volume)
        for (const UserInfo& u : state.online_users)
            if (u.username == name) {
                state.soundboard_user_volumes[u.user_id] = volume;
                break;
            }
}

// ---- the voice session log

void App::save_voice_session() {
    // An unset start time means no session is open, so a second save writes nothing.
    if (state.voice_session_start == std::chrono::system_clock::time_point{}) return;
    const auto end = std::chrono::system_clock::now();
    const int64_t start_s = unix_seconds(state.voice_session_start), end_s = unix_seconds(end);
    const int64_t duration =
        std::chrono::duration_cast<std::chrono::seconds>(end - state.voice_session_start).count();
    // The duration is cut to whole seconds, so 9.9 s counts as 9 and is not logged; the shortest
    // entry is 10 s.
    if (duration > 9) {
        // Who was in a call with whom is the user's alone.
        if (std::FILE* f = platform::open_private_file(voice_log_path(), false)) {
            std::string names;
            for (size_t i = 0; i < state.voice_session_participants.size(); ++i) {
                if (i) names += ',';
                // A line break in a name would start a line of its own.
                for (char c : state.voice_session_participants[i])
                    if (c != '\n' && c != '\r') names += c;
            }
            // One line is start|end|duration|names, such as 1700000000|1700000090|90|ann,bob.
            // refresh_session_stats depends on this order, and names come last so that a bar
            // inside one does no harm.
            std::fprintf(f, "%lld|%lld|%lld|", static_cast<long long>(start_s), static_cast<long long>(end_s),
                         static_cast<long long>(duration));
            std::fwrite(names.data(), 1, names.size(), f);
            std::fputc('\n', f);
            std::fclose(f);
        }
        state.voice_session_participants.clear();
    }
    state.voice_session_start = {};
}

void App::refresh_session_stats() {
    std::ifstream f(voice_log_path());
    if (!f) {
        state.voice_today_sessions = state.voice_today_minutes = state.voice_today_longest_minutes = 0;
        state.voice_today_partner.clear();
        return;
    }
    const std::time_t now_t = std::time(nullptr);
    std::tm local{};
    localtime_r(&now_t, &local);
    // Today begins at local midnight. tm_isdst = -1 lets mktime work out daylight saving for
    // midnight itself, which can differ from now on the day the clocks change.
    local.tm_hour = local.tm_min = local.tm_sec = 0;
    local.tm_isdst = -1;
    const int64_t today = static_cast<int64_t>(std::mktime(&local));
    // Text that is not a number, or too large a one, becomes 0; as a start time that is before
    // today, so the line is skipped.
    const auto number = [](const std::string& s) -> int64_t {
        try {
            return std::stoll(s);
        } catch (...) {
            return 0;
        }
    };
    int32_t count = 0, minutes = 0, longest = 0;
    std::map<std::string, int64_t> totals;
    std::string line;
    while (std::getline(f, line)) {
        const size_t a = line.find('|');
        if (a == std::string::npos || a + 1 >= line.size()) continue;
        const size_t b = line.find('|', a + 1);
        if (b == std::string::npos || b + 1 >= line.size()) continue;
        // The third bar may end the line: substr at c + 1 is then still valid and gives no names.
        const size_t c = line.find('|', b + 1);
        if (c == std::string::npos) continue;
        const int64_t start = number(line.substr(0, a));
        const int64_t duration = number(line.substr(b + 1, c - b - 1));
        // A session belongs to the day it began, so one started before midnight is left out
        // entirely.
        if (start < today) continue;
        ++count;
        // Minutes are cut per session: two of 90 s add 1 + 1 = 2, not 3.
        minutes += static_cast<int32_t>(duration / 60);
        longest = std::max(longest, static_cast<int32_t>(duration / 60));
        std::stringstream names(line.substr(c + 1));
        std::string name;
        // Each person named is credited with the whole session, since the log does not tell how
        // long they stayed.
        while (std::getline(names, name, ','))
            if (!name.empty()) totals[name] += duration;
    }
    std::string partner;
    int64_t best = -1;
    // The map is sorted by name and the comparison is strict, so on a tie the name that sorts
    // first wins. With no names the partner stays empty.
    for (const auto& [name, seconds] : totals)
        if (seconds > best) {
            best = seconds;
            partner = name;
        }
    state.voice_today_sessions = count;
    state.voice_today_minutes = minutes;
    state.voice_today_longest_minutes = longest;
    state.voice_today_partner = partner;
    state.voice_stats_refreshed = static_cast<int64_t>(now_t);
}

}  // namespace quarn::client
