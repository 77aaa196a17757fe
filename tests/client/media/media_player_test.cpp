// The player on real files made with ffmpeg: sound written by SDL's disk driver, pictures as
// textures, the end reached by itself, the wall clock without a device, pictures that change
// size mid-stream, and files that must be refused.
#include <gtest/gtest.h>
#include <stb_image.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "client/media/image_decoder.h"
#include "client/media/media_player.h"
#include "media_test_util.h"
#include "tests/support/test_support.h"

using namespace quarn::client;

namespace {

// Gives each test its own folder for generated clips and, through the base class, a texture
// manager to play into.
class Player : public mediatest::GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        if (IsSkipped()) return;
        tmp = jevtest::make_temp_dir("player");
    }
    void TearDown() override {
        // SDL reads the driver name when audio starts, so audio is shut down and the variables
        // removed; otherwise one test's device would carry over into the next.
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        unsetenv("SDL_AUDIODRIVER");
        unsetenv("SDL_DISKAUDIOFILE");
        GlTest::TearDown();
    }
    // Makes a clip with ffmpeg and returns its bytes. It uses EXPECT because ASSERT cannot be used
    // in a function that returns a value; after a failure the caller goes on with whatever was
    // read.
    std::vector<uint8_t> make(const std::string& name, const std::string& args) {
        EXPECT_TRUE(mediatest::ffmpeg(args + " " + tmp + "/" + name)) << name;
        return mediatest::file_bytes(tmp + "/" + name);
    }
    // Plays to the end; false when it does not stop by itself within the time.
    bool play_out(MediaPlayer& p, double seconds) {
        p.play();
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
        while (std::chrono::steady_clock::now() < end) {
            // The end is noticed through update(), so it is called every 5 ms before the state is
            // read.
            p.update();
            if (p.get_state() == playback::kStopped) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    std::string tmp;
};

}  // namespace

TEST_F(Player, SoundReachesTheDiskDeviceAndPlaybackEndsByItself) {
    // SDL's disk driver writes the samples to the named file instead of playing them. Both
    // variables must be set before the player opens its audio.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", (tmp + "/out.raw").c_str(), 1);
    const std::vector<uint8_t> mp4 = make("a.mp4", "-f lavfi -i testsrc=size=64x48:rate=25:d=1 -f lavfi -i sine=f=440:d=1 "
                                                   "-c:v libx264 -pix_fmt yuv420p -c:a aac -shortest");
    MediaPlayer p;
    ASSERT_TRUE(p.open_from_memory(mp4.data(), mp4.size(), &textures));
    EXPECT_TRUE(p.has_video() && p.has_audio());
    EXPECT_EQ(p.get_width(), 64);
    // The allowance is the clip's length plus 2.5 s, as playback runs in real time.
    ASSERT_TRUE(play_out(p, p.get_duration() + 1.0 + 1.5)) << "state " << p.get_state();
    EXPECT_NE(p.get_current_frame(), 0u);
    const std::vector<uint8_t> raw = mediatest::file_bytes(tmp + "/out.raw");
    // 48000 frames of 4 bytes are one second, so at least half a second of sound must have been
    // written.
    ASSERT_GT(raw.size(), 48000u * 4 / 2);
    int peak = 0;
    // Joins two bytes, low one first, into a signed sample: 0x18 and 0xFC give 0xFC18, which is
    // -1000. Without the cast it would read as 64536 and fake a loud peak.
    for (size_t i = 0; i + 1 < raw.size(); i += 2)
        peak = std::max(peak, std::abs(static_cast<int16_t>(raw[i] | raw[i + 1] << 8)));
    EXPECT_GT(peak, 1000) << "non-silent S16 stereo";
    p.close();
    EXPECT_EQ(textures.count(), 0u);
}

TEST_F(Player, WithoutASoundDeviceTheWallClockMovesThePicture) {
    // No driver has this name, so opening the audio fails even though the clip has a sound track.
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    const std::vector<uint8_t> webm = make("a.webm", "-f lavfi -i testsrc=size=64x48:rate=10:d=1 -f lavfi -i sine=d=1 "
                                                     "-c:v libvpx -c:a libvorbis -shortest");
    MediaPlayer p;
    ASSERT_TRUE(p.open_from_memory(webm.data(), webm.size(), &textures));
    p.play();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // No update() was called during the sleep, so the position follows the clock and not the
    // pictures shown.
    EXPECT_GT(p.get_position(), 0.1);
    p.pause();
    const double held = p.get_position();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(p.get_position(), held) << "frozen while paused";
    // Stopping must leave the player able to start over and reach the end once more.
    p.stop();
    EXPECT_TRUE(play_out(p, 4.0));
}

TEST_F(Player, PicturesChangingSizeMidStreamRebuildTheTexture) {
    make("a.ts", "-f lavfi -i testsrc=size=160x120:rate=10:d=0.5 -c:v libx264 -pix_fmt yuv420p");
    make("b.ts", "-f lavfi -i testsrc=size=320x240:rate=10:d=0.5 -c:v libx264 -pix_fmt yuv420p");
    std::vector<uint8_t> ts = mediatest::file_bytes(tmp + "/a.ts");
    const std::vector<uint8_t> b = mediatest::file_bytes(tmp + "/b.ts");
    // MPEG transport streams can be joined byte by byte, which makes one file whose picture size
    // changes halfway.
    ts.insert(ts.end(), b.begin(), b.end());
    MediaPlayer p;
    ASSERT_TRUE(p.open_from_memory(ts.data(), ts.size(), &textures));
    ASSERT_TRUE(play_out(p, 5.0));
    EXPECT_EQ(p.get_width(), 320) << "the last picture shown is the larger one";
    int w = 0, h = 0;
    // Asks the texture itself, since the player could report the new width while still drawing
    // into the old 160x120 texture.
    EXPECT_TRUE(textures.get_size(p.get_current_frame(), w, h));
    EXPECT_EQ(w, 320);
}

TEST_F(Player, HostileAndTruncatedFilesAndThumbnails) {
    const std::vector<uint8_t> mp4 = make("t.mp4", "-f lavfi -i testsrc=size=1920x1080:rate=5:d=0.4 -c:v libx264 -pix_fmt yuv420p");
    std::vector<uint8_t> jpeg = MediaPlayer::extract_thumbnail_jpeg(mp4.data(), mp4.size(), 320, 70);
    ASSERT_FALSE(jpeg.empty());
    int jw = 0, jh = 0, jc = 0;
    ASSERT_TRUE(stbi_info_from_memory(jpeg.data(), static_cast<int>(jpeg.size()), &jw, &jh, &jc));
    EXPECT_EQ(jw, 320);
    // Scaled to a width of 320, the height follows the shape: 1080 * 320 / 1920 = 180.
    EXPECT_EQ(jh, 180);
    std::vector<uint8_t> rgba;
    int32_t w = 0, h = 0;
    ASSERT_TRUE(MediaPlayer::extract_thumbnail_rgba(mp4.data(), mp4.size(), rgba, w, h));
    EXPECT_EQ(w, 1920);
    EXPECT_EQ(rgba.size(), 1920u * 1080 * 4);

    const std::vector<uint8_t> opus = make("a.opus", "-f lavfi -i sine=d=0.5 -c:a libopus");
    MediaPlayer audio;
    ASSERT_TRUE(audio.open_from_memory(opus.data(), opus.size(), &textures));
    EXPECT_FALSE(audio.has_video());
    EXPECT_EQ(audio.get_width(), 0);
    EXPECT_FALSE(MediaPlayer::extract_thumbnail_rgba(opus.data(), opus.size(), rgba, w, h));

    // 4000 x 2100 is 8.4 million pixels, just over this limit. The setting is not tied to one
    // player, so it is raised again below before other pictures are decoded.
    set_max_image_megapixels(8);
    const std::vector<uint8_t> vp9 = make("big.webm", "-f lavfi -i color=size=4000x2100:rate=1:d=1 -c:v libvpx-vp9 "
                                                      "-deadline realtime -cpu-used 8 -frames:v 1");
    MediaPlayer big;
    EXPECT_FALSE(big.open_from_memory(vp9.data(), vp9.size(), &textures)) << "a picture past the pixel budget";
    EXPECT_FALSE(MediaPlayer::extract_thumbnail_rgba(vp9.data(), vp9.size(), rgba, w, h));
    set_max_image_megapixels(50);

    const std::vector<uint8_t> cut(mp4.begin(), mp4.begin() + static_cast<std::ptrdiff_t>(mp4.size() / 3));
    MediaPlayer truncated;
    // Either outcome is accepted for a file cut to its first third: it is refused, or it opens and
    // must then still stop by itself instead of waiting for data that never comes.
    if (truncated.open_from_memory(cut.data(), cut.size(), &textures)) {
        EXPECT_TRUE(play_out(truncated, 5.0));
    }
    const std::vector<uint8_t> junk(5000, 0x42);
    MediaPlayer none;
    EXPECT_FALSE(none.open_from_memory(junk.data(), junk.size(), &textures));
    EXPECT_EQ(none.get_current_frame(), 0u);

    MediaPlayer seeker;
    ASSERT_TRUE(seeker.open_from_memory(mp4.data(), mp4.size(), &textures));
    // Values outside 0 to 1 are clamped to the nearer end and not refused.
    seeker.set_volume(2);
    EXPECT_EQ(seeker.get_volume(), 1.0f);
    seeker.set_volume(-1);
    EXPECT_EQ(seeker.get_volume(), 0.0f);
}
