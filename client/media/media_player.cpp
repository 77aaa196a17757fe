// Until the FFmpeg player lands: nothing opens, so callers take their no-player paths.
#include "client/media/media_player.h"

namespace quarn::client {

struct MediaPlayer::Impl {};

MediaPlayer::MediaPlayer() = default;
MediaPlayer::~MediaPlayer() { close(); }
bool MediaPlayer::open_from_memory(const uint8_t*, uint64_t, TextureManager*) { return false; }
void MediaPlayer::play() {}
void MediaPlayer::pause() {}
void MediaPlayer::toggle_pause() {}
void MediaPlayer::stop() {}
void MediaPlayer::close() {}
void MediaPlayer::update() {}
void MediaPlayer::seek(double) {}
void MediaPlayer::set_volume(float) {}
float MediaPlayer::get_volume() const { return 1.0f; }
int32_t MediaPlayer::get_state() const { return 0; }
uint64_t MediaPlayer::get_current_frame() const { return 0; }
int32_t MediaPlayer::get_width() const { return 0; }
int32_t MediaPlayer::get_height() const { return 0; }
double MediaPlayer::get_duration() const { return 0; }
double MediaPlayer::get_position() const { return 0; }
bool MediaPlayer::has_audio() const { return false; }
bool MediaPlayer::has_video() const { return false; }
bool MediaPlayer::extract_thumbnail_rgba(const uint8_t*, uint64_t, std::vector<uint8_t>&, int32_t&, int32_t&) { return false; }
uint64_t MediaPlayer::extract_thumbnail(const uint8_t*, uint64_t, TextureManager*, int32_t&, int32_t&) { return 0; }
std::vector<uint8_t> MediaPlayer::extract_thumbnail_jpeg(const uint8_t*, uint64_t, int32_t, int32_t) { return {}; }

}  // namespace quarn::client
