// The audio device wrapper on SDL's dummy driver: open and close, the playback queue, and
// harmless calls in the wrong mode.
#include <gtest/gtest.h>

#include <SDL.h>

#include <atomic>
#include <cstdlib>
#include <vector>

#include "client/av/audio_clock.h"
#include "client/av/audio_device.h"

using quarn::client::AudioDevice;

namespace {

// Each test gets a freshly started SDL audio subsystem. The devices are locals of the test bodies,
// so they are destroyed before TearDown shuts the subsystem down.
class AudioDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // SDL picks its driver while it starts, so the variable has to be set first. The last
        // argument replaces a value already in the environment, so no sound card is opened.
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0) << SDL_GetError();
    }
    void TearDown() override { SDL_QuitSubSystem(SDL_INIT_AUDIO); }
};

}  // namespace

TEST_F(AudioDeviceTest, DropsTheOldestQueuedBytesUpToWhatIsQueued) {
    AudioDevice dev;
    ASSERT_TRUE(dev.open(AudioDevice::Playback, 48000, 2, 960, nullptr));
    dev.pause(true);  // nothing is played while the queue is checked
    // 2500 samples of two bytes are 5000 bytes; the write takes samples, while the queue calls
    // count bytes.
    std::vector<short> s(2500);
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<short>(i);
    dev.write_samples(s.data(), 2500);
    EXPECT_EQ(dev.get_queued_size(), 5000u);
    EXPECT_EQ(dev.drop_queued_bytes(0), 0u);
    EXPECT_EQ(dev.drop_queued_bytes(1000), 1000u);
    EXPECT_EQ(dev.get_queued_size(), 4000u);
    // A request larger than the queue is cut to what is there: 19200 asked, 4000 left, so 4000 is
    // returned.
    EXPECT_EQ(dev.drop_queued_bytes(19200), 4000u);
    EXPECT_EQ(dev.get_queued_size(), 0u);
    dev.clear_queue();
    EXPECT_EQ(dev.get_queued_size(), 0u);
}

TEST_F(AudioDeviceTest, RingsKeepTheNewestSoundUpToTheirLimitAndCountTheRest) {
    AudioDevice dev;
    ASSERT_TRUE(dev.open(AudioDevice::Playback, 48000, 2, 960, nullptr));
    dev.pause(true);
    // 48000 frames × 2 channels × 2 bytes are 192000 bytes.
    EXPECT_EQ(dev.queue_limit(), 192000u) << "one second by default";
    // One and a half seconds in stereo: 144000 samples or 288000 bytes, which is 96000 bytes over
    // the limit.
    std::vector<short> big(48000 * 2 * 3 / 2);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<short>(i % 30000);
    dev.write_samples(big.data(), static_cast<int>(big.size()));
    EXPECT_EQ(dev.get_queued_size(), 192000u);
    EXPECT_EQ(dev.overflow_bytes(), big.size() * 2 - 192000);
    // A smaller limit drops the oldest at once; an odd one keeps whole stereo frames.
    dev.set_queue_limit(3841);
    // A stereo frame takes 4 bytes, so 3841 is rounded down to 3840.
    EXPECT_EQ(dev.queue_limit(), 3840u);
    EXPECT_EQ(dev.get_queued_size(), 3840u);
    // Bytes dropped by lowering the limit add to the same count: 288000 - 3840 = 284160 since the
    // device was opened.
    EXPECT_EQ(dev.overflow_bytes(), big.size() * 2 - 3840);
    std::vector<short> s(100, 7);
    dev.write_samples(s.data(), 100);
    EXPECT_EQ(dev.get_queued_size(), 3840u);
    // The ring is already full, so 100 new samples push out exactly their own 200 bytes.
    EXPECT_EQ(dev.overflow_bytes(), big.size() * 2 - 3840 + 200);
    // The newest sound is what stays: the 100 samples last, the tail of `big` before them.
    ASSERT_EQ(dev.drop_queued_bytes(3840 - 200), 3840u - 200);
    EXPECT_EQ(dev.get_queued_size(), 200u);
    // The limit holds for the next open, and the count starts again.
    ASSERT_TRUE(dev.open(AudioDevice::Playback, 48000, 2, 960, nullptr));
    EXPECT_EQ(dev.queue_limit(), 3840u);
    EXPECT_EQ(dev.overflow_bytes(), 0u);
    // Zero brings back the default of one second, here while the device is open.
    dev.set_queue_limit(0);
    EXPECT_EQ(dev.queue_limit(), 192000u);

    // Capture rings too: a reader that stops loses the oldest sound, not the newest.
    AudioDevice mic;
    // The limit is in bytes and may be set before opening: 960 mono samples of two bytes, one
    // device buffer.
    mic.set_queue_limit(960 * 2);
    ASSERT_TRUE(mic.open(AudioDevice::Capture, 48000, 1, 960, nullptr));
    const auto end = SDL_GetTicks() + 5000;
    while (mic.overflow_bytes() == 0 && SDL_GetTicks() < end) SDL_Delay(5);
    EXPECT_GT(mic.overflow_bytes(), 0u);
    EXPECT_LE(mic.get_queued_size(), 1920u);
    short buf[4096];
    // The result counts samples, so 1920 queued bytes give at most 960 however many are asked for.
    EXPECT_LE(mic.read_samples(buf, 4096), 960);
}

TEST_F(AudioDeviceTest, CaptureTimeIsEachDevicesOwnLastPiece) {
    AudioDevice speakers, mic, other;
    EXPECT_EQ(mic.last_capture_ns(), 0) << "closed";
    ASSERT_TRUE(speakers.open(AudioDevice::Playback, 48000, 2, 960, nullptr));
    ASSERT_TRUE(mic.open(AudioDevice::Capture, 48000, 1, 960, nullptr));
    // One deadline covers the three waits below, so the test polls for at most about five seconds
    // in all.
    const auto end = SDL_GetTicks() + 5000;
    while (mic.last_capture_ns() == 0 && SDL_GetTicks() < end) SDL_Delay(5);
    const int64_t first = mic.last_capture_ns();
    ASSERT_GT(first, 0);
    // The clock is read after the capture time was taken, so on a shared clock the piece cannot be
    // newer.
    EXPECT_LE(first, quarn::client::audio_clock_ns());
    while (mic.last_capture_ns() == first && SDL_GetTicks() < end) SDL_Delay(5);
    EXPECT_GT(mic.last_capture_ns(), first) << "each piece moves it on";
    EXPECT_EQ(speakers.last_capture_ns(), 0) << "a playback device hands nothing over";
    mic.close();
    EXPECT_EQ(mic.last_capture_ns(), 0);
    // Another microphone (the driver has one at a time) keeps a time of its own.
    ASSERT_TRUE(other.open(AudioDevice::Capture, 48000, 1, 960, nullptr));
    while (other.last_capture_ns() == 0 && SDL_GetTicks() < end) SDL_Delay(5);
    EXPECT_GT(other.last_capture_ns(), first);
    EXPECT_EQ(mic.last_capture_ns(), 0);
}

TEST_F(AudioDeviceTest, PlaybackSourceAddsToTheQueuedSound) {
    AudioDevice dev;
    ASSERT_TRUE(dev.open(AudioDevice::Playback, 48000, 2, 960, nullptr));
    // The source is called from the audio thread while the test polls these, so they are atomic.
    std::atomic<int> calls{0}, seen_samples{0};
    std::atomic<bool> queued_was_there{false};
    std::vector<short> s(1920, 1000);
    // The device stays paused until both the sound and the source are in place. Otherwise the
    // first callback could use up the queue before the source is set.
    dev.pause(true);
    dev.write_samples(s.data(), 1920);
    dev.set_playback_source([&](int16_t* out, int samples) {
        // fetch_add returns the old count, so only the first call looks. The 1920 queued samples
        // fill one buffer, and later calls find none of them.
        if (calls.fetch_add(1) == 0) queued_was_there = out[0] == 1000;
        seen_samples = samples;
        for (int i = 0; i < samples; ++i) out[i] = static_cast<int16_t>(out[i] + 1);
    });
    dev.pause(false);
    const auto end = SDL_GetTicks() + 5000;
    while (calls < 3 && SDL_GetTicks() < end) SDL_Delay(5);
    EXPECT_GE(calls, 3);
    EXPECT_TRUE(queued_was_there) << "the source runs after the queued sound is taken";
    // The source is given samples, not frames: 960 frames × 2 channels.
    EXPECT_EQ(seen_samples, 1920);
    dev.close();
    // Read once close() has returned, so a call after that shows up as a difference. The 50 ms
    // wait spans two buffers of 20 ms.
    const int after = calls;
    SDL_Delay(50);
    EXPECT_EQ(calls, after) << "closing removes the source";
}

TEST_F(AudioDeviceTest, WrongModeAndClosedDeviceAreNoOps) {
    AudioDevice dev;
    short buf[960] = {};
    EXPECT_FALSE(dev.is_open());
    EXPECT_EQ(dev.read_samples(buf, 960), 0);
    dev.write_samples(buf, 960);
    EXPECT_EQ(dev.get_queued_size(), 0u);
    EXPECT_EQ(dev.drop_queued_bytes(100), 0u);
    dev.clear_queue();
    dev.pause(true);

    ASSERT_TRUE(dev.open(AudioDevice::Capture, 48000, 1, 960, nullptr));
    dev.pause(true);
    dev.clear_queue();
    // Had the write been accepted, 1920 bytes would show up in the queue.
    dev.write_samples(buf, 960);
    EXPECT_EQ(dev.get_queued_size(), 0u) << "writing to a capture device queues nothing";
    EXPECT_EQ(dev.drop_queued_bytes(100), 0u);
}

TEST_F(AudioDeviceTest, ReopeningClosesTheOldDeviceAndAFailedOpenLeavesItClosed) {
    AudioDevice dev;
    ASSERT_TRUE(dev.open(AudioDevice::Playback, 48000, 2, 960, nullptr));
    const uint32_t first = dev.device_id;
    ASSERT_TRUE(dev.open(AudioDevice::Playback, 44100, 1, 512, nullptr));
    // SDL gives out a device slot again only once it is free, so the old device was closed.
    EXPECT_EQ(dev.device_id, first);
    // The working device is given up even though the new one cannot be opened, so callers must not
    // count on the earlier device after a failure.
    EXPECT_FALSE(dev.open(AudioDevice::Playback, 48000, 2, 960, "no such device here"));
    EXPECT_FALSE(dev.is_open());
    dev.close();
    dev.close();
    EXPECT_FALSE(dev.list_devices(AudioDevice::Playback).empty());
}
