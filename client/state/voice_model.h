// Voice channels, calls, video streams and the soundboard.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "client/av/voice_meter.h"
#include "client/state/call_codes.h"
#include "client/state/steady_time.h"
#include "core/binary_io.h"
#include "core/records_video.h"
#include "core/records_voice.h"
#include "platform/x11_capture.h"

namespace quarn::client {

struct VoiceModel {
    struct ChannelVoiceKey {
        uint32_t version = 0;
        std::vector<uint8_t> current_key;
        std::vector<uint8_t> previous_key;
    };

    struct VoiceUser {
        uint32_t user_id = 0;
        std::string username;
        bool muted = false;
        bool deafened = false;
        bool speaking = false;
        float level = 0;
        SessionToken session_token{};
    };

    struct DmCallSession {
        uint32_t call_id = 0;  // 0 when idle
        uint64_t conversation_id = 0;
        uint8_t state = dm_call::kIdle;  // dm_call::State
        bool outgoing = false;
        uint32_t caller_id = 0;
        std::string caller_name;
        std::vector<uint32_t> participant_ids;
        SessionToken session_token{};
        uint16_t udp_port = 0;
        SteadyTime offered_at{};
    };

    struct VideoStream {
        uint32_t user_id = 0;
        std::string username;
        uint32_t channel_id = 0;
        SessionToken session_token{};
        uint16_t width = 0, height = 0;
        bool has_audio = false;
        uint8_t codec = 0;
        float volume = 1.0f;
        bool peer_link = false;  // announced over a peer link, not by the server
        bool muted = false;  // the stream's sound, as the voice panel's row sets it
        bool over_peer_link = false;  // came over a peer link, not through the server
    };

    struct QualityReportSample {
        VideoQualityReport report;
        SteadyTime received_at{};
    };

    struct WatchAnswer {
        bool valid = false;
        uint32_t user_id = 0;
        SessionToken session_token{};
        uint16_t width = 0, height = 0;
        std::string text;
        bool has_audio = false;
        uint8_t codec = 0;
    };

    struct MicMeterState {
        uint32_t head = 0;
        std::array<float, 64> history{};
    };

    struct VoiceSession {
        uint32_t channel_id = 0;
        bool self_muted = false;
        bool self_deafened = false;
    };

    uint32_t voice_channel_id = 0;
    // The voice channel that a lost connection ended, offered back to the user until they
    // rejoin, join another or dismiss it; 0 none.
    uint32_t voice_lost_channel_id = 0;
    std::unordered_map<uint32_t, ChannelVoiceKey> voice_keys;
    SessionToken voice_session_token{};
    uint16_t voice_udp_port = 0;
    uint32_t voice_bitrate_limit = 128;
    std::unordered_map<uint32_t, std::vector<VoiceUser>> voice_users;
    std::unordered_map<uint32_t, float> voice_levels;
    MicMeterState mic_meter_state;
    // Open invitations, at most kMaxVoiceInvites and one per sender and channel; the oldest go
    // first and are counted in voice_invites_dropped until the last one is answered.
    static constexpr size_t kMaxVoiceInvites = 5;
    static constexpr size_t kMaxVoiceInviteNameBytes = 64;
    std::vector<VoiceInviteReceived> voice_invites;
    size_t voice_invites_dropped = 0;
    std::unordered_set<uint32_t> whisper_targets;
    // For each member who whispers, the users it whispers to.
    std::unordered_map<uint32_t, std::vector<uint32_t>> whisper_states;
    DmCallSession dm_call;
    DmCallSession incoming_dm_call;
    std::unordered_map<uint32_t, VideoStream> video_streams;
    std::unordered_set<uint32_t> watched_streams;
    bool video_streaming = false;
    SessionToken video_session_token{};
    uint16_t video_aux_u16 = 0;
    uint32_t video_bitrate_cap_kbps = 0;
    uint8_t video_codec = 0;
    bool video_start_confirmed = false;
    uint32_t watch_open_user_id = 0;
    WatchAnswer watch_answer;
    bool keyframe_requested = false;
    uint32_t rewatch_user_id = 0;
    bool quality_report_new = false;
    VideoQualityReport last_quality_report;
    std::deque<QualityReportSample> quality_samples;
    std::vector<SoundboardEntry> soundboard;
    bool soundboard_stale = true;
    bool soundboard_loaded = false;
    std::vector<std::pair<uint32_t, uint32_t>> soundboard_play_queue;  // (sound id, user id)
    float soundboard_volume = 1.0f;
    bool soundboard_muted = false;
    std::unordered_map<uint32_t, float> soundboard_user_volumes;
    VoiceSession voice_session;

    // ---- voice engine
    // The channel session being timed for the session log; the epoch when none.
    std::chrono::system_clock::time_point voice_session_start{};
    // Display names of the other members seen in the session, each once, in order of first sight.
    std::vector<std::string> voice_session_participants;
    int32_t voice_today_sessions = 0;
    int32_t voice_today_minutes = 0;
    int32_t voice_today_longest_minutes = 0;
    std::string voice_today_partner;
    int64_t voice_stats_refreshed = 0;
    // One meter per voice-channel member by user id, and the own microphone's.
    std::unordered_map<uint32_t, VoiceMeter> voice_meters;
    // Someone in the own voice room speaks or a meter still moves: the loop wakes at the
    // meters' rate; otherwise the voice threads wake it when speaking starts.
    bool voice_moving = false;
    VoiceMeter own_voice_meter;

    // ---- calls and voice panels
    // Ends the timed channel session in the session log; the App installs it.
    std::function<void()> end_voice_session;
    // The sound list arrived: the voice panel fetches the files it names.
    bool soundboard_prefetch = false;
    // The screen-share picker request, the source chosen there (kind 1 a monitor, 2 a window, and
    // the monitor's index; the whole choice is screen_share_target), the request to share inside the DM call, and the encoder chosen for the stream.
    bool screen_share_requested = false;
    int32_t screen_share_target_kind = 0;
    int32_t screen_share_target_index = 0;
    bool dm_call_screen_share_requested = false;
    int32_t screen_share_encoder = 0;
    float mic_level = 0;  // own microphone, 0 to 1
    int64_t mic_too_loud_since = 0;  // ms since the epoch, 0 = not too loud
    // The source the picker chose for the own stream; the voice panel's preview request and
    // whether the preview program runs.
    platform::CaptureTarget screen_share_target;
    bool preview_toggle_requested = false;
    bool preview_running = false;
    // A screen share over a peer link runs (p2p_sharing, with the peer links): it keeps the video
    // streamer going.
    // The streamer whose viewer the interface asks to close (0 = none).
    uint32_t stop_watching_request = 0;
};

}  // namespace quarn::client
