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
    // The own participant row at the sidebar's width: with its level wave or without, its
    // buttons beside the name or on a line of their own.
    struct OwnRowLayout {
        bool wave = false;
        bool buttons_below = false;
    };
    // The panel's height at `width`, from what it will show this frame, for the sidebar to lay
    // out the channel list above it before either is drawn; 0 when there is no panel. Nothing in
    // it comes and goes with speech or the mute, so the panel and its buttons hold still. Over
    // `room` the panel is the compact one (secondary lines folded) and the others' rows give way
    // down to one (they scroll); the own row with its buttons stays whole below them.
    float height(const AppState& state, const VoiceClient& voice, const ClientConfig& config, float width, float room);
    // Draws the panel into the current window, which is as high as `height` said.
    void render(AppState& state, NetworkClient& net, VoiceClient& voice, ClientConfig& config, SoundboardPlayer& soundboard,
                bool& settings_open, const Theme& theme);

private:
    void render_voice_lost(AppState& state, NetworkClient& net, VoiceClient& voice, const Theme& theme);
    void render_header(AppState& state, ClientConfig& config, const Theme& theme);
    void render_participants(AppState& state, NetworkClient& net, VoiceClient& voice, ClientConfig& config,
                             const Theme& theme);
    void render_talk_mode(AppState& state, VoiceClient& voice, ClientConfig& config, const Theme& theme, bool muted);
    void render_streams(AppState& state, NetworkClient& net, const Theme& theme);
    void play_soundboard(AppState& state, NetworkClient& net, ClientConfig& config, SoundboardPlayer& soundboard);

    SoundboardPanel soundboard_panel_;
    // This frame's layout, from height(): the others' region, the whole panel, and whether it
    // is the compact one.
    float others_height_ = 0;
    bool others_fit_ = true;  // every other's row inside others_height_
    float height_ = 0;
    bool compact_ = false;
    OwnRowLayout own_row_;
};

}  // namespace quarn::client
