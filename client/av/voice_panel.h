// The voice panel at the foot of the channel sidebar while the user is in a voice channel: the
// channel and its timer, the participants with their speaking state, the own microphone,
// headphone and leave buttons, the talk mode and level, the share, preview and soundboard
// buttons, the live streams, and the settings and disconnect buttons. It also plays the sounds
// others trigger on the soundboard.
#pragma once

#include <cstdint>
#include <string>

#include "client/app/client_config.h"
#include "client/app/network_client.h"
#include "client/av/soundboard_player.h"
#include "client/av/voice_client.h"
#include "client/state/app_state.h"
#include "client/ui/soundboard_panel.h"
#include "client/ui/theme.h"

namespace quarn::client {

// " 59s", " 1m 1s", " 1h 2m": the time in the channel after the channel's name.
std::string voice_elapsed_text(int64_t seconds);

class VoicePanel {
public:
    void render(AppState& state, NetworkClient& net, VoiceClient& voice, ClientConfig& config, SoundboardPlayer& soundboard,
                bool& settings_open, const Theme& theme);

private:
    void render_voice_lost(AppState& state, NetworkClient& net, VoiceClient& voice, const Theme& theme);
    void render_header(AppState& state, ClientConfig& config, const Theme& theme);
    void render_participants(AppState& state, NetworkClient& net, VoiceClient& voice, ClientConfig& config,
                             const Theme& theme);
    void render_talk_mode(AppState& state, VoiceClient& voice, ClientConfig& config, const Theme& theme, bool muted);
    void render_streams(AppState& state, NetworkClient& net, const Theme& theme, float half);
    void play_soundboard(AppState& state, NetworkClient& net, ClientConfig& config, SoundboardPlayer& soundboard);

    SoundboardPanel soundboard_panel_;
    // Height of the participants' rows as last drawn, and for how many members.
    float users_height_ = 0;
    size_t users_rows_ = 0;
};

}  // namespace quarn::client
