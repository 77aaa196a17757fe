// The message views' one window onto the media cache: an entry as the views read it (state 0
// unknown, 1 on disk only, 2 downloading, 3 stored and decoding, 4 ready, 5 failed), download
// requests, and the opening and saving of attachments. Everything the views ask of media goes
// through here, so a change of the cache's interface changes this file only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quarn::client {

class AppState;
class NetworkClient;
class MediaPlayer;
struct AnimatedTexture;

struct MediaEntry {
    bool exists = false;
    int state = 0;
    std::string file_name;
    uint64_t total = 0, received = 0;
    int width = 0, height = 0;
    uint64_t texture = 0;  // still picture, or a video's poster
    bool animated = false, video = false, audio = false;
    const AnimatedTexture* anim = nullptr;  // the cache's frames, valid for this frame
};

MediaEntry media_entry(const AppState& state, uint64_t media_id);
int media_state(const AppState& state, uint64_t media_id);
// Starts the download unless one runs or was asked for already.
void media_request_download(AppState& state, NetworkClient& net, uint64_t media_id);
// Marks the media wanted now (asking for it when unknown); id 0 is ignored.
void media_want_download(AppState& state, NetworkClient& net, uint64_t media_id);
// The one player when it holds this media and is playing or paused; else null.
MediaPlayer* media_player_of(AppState& state, uint64_t media_id);
void media_play_video(AppState& state, uint64_t media_id);
// Decodes an inline thumbnail into a texture of the model's manager; 0 when it does not decode.
uint64_t media_thumbnail_texture(AppState& state, const std::vector<uint8_t>& bytes, int& width, int& height);
std::vector<uint8_t> media_file_bytes(const AppState& state, uint64_t media_id);

}  // namespace quarn::client
