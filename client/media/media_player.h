// Plays one video or audio file held in memory: a decode thread, the picture as a texture
// updated once per frame, the sound through an SDL audio device.
#pragma once

#include <cstdint>
#include <vector>

namespace quarn::client {

namespace playback {

// `MediaPlayer::get_state`.
enum State : int32_t {
    kClosed = 0,
    kPlaying = 1,
    kPaused = 2,
    kStopped = 3,  // also at the end of the file
};

}  // namespace playback

class TextureManager;

class MediaPlayer {
public:
    MediaPlayer();
    ~MediaPlayer();
    MediaPlayer(const MediaPlayer&) = delete;
    MediaPlayer& operator=(const MediaPlayer&) = delete;

    // The bytes are read in place and must stay valid until close.
    bool open_from_memory(const uint8_t* data, uint64_t size, TextureManager* textures);
    void play();
    void pause();
    void toggle_pause();
    void stop();
    void close();
    void update();
    void seek(double seconds);
    void set_volume(float gain);
    float get_volume() const;
    int32_t get_state() const;
    uint64_t get_current_frame() const;
    int32_t get_width() const;
    int32_t get_height() const;
    double get_duration() const;
    double get_position() const;
    bool has_audio() const;
    bool has_video() const;

    // The first picture of the first video stream as RGBA at full size.
    static bool extract_thumbnail_rgba(const uint8_t* data, uint64_t size, std::vector<uint8_t>& rgba, int32_t& width,
                                       int32_t& height);
    static uint64_t extract_thumbnail(const uint8_t* data, uint64_t size, TextureManager* textures, int32_t& width,
                                      int32_t& height);
    static std::vector<uint8_t> extract_thumbnail_jpeg(const uint8_t* data, uint64_t size, int32_t max_width,
                                                       int32_t quality);

private:
    struct Impl;
    Impl* impl_ = nullptr;
};

}  // namespace quarn::client
