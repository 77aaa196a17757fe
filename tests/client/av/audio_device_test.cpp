// The audio device wrapper on SDL's dummy driver: open and close, the playback queue, and
// harmless calls in the wrong mode.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <vector>

#include "client/av/audio_device.h"

using quarn::client::AudioDevice;

namespace {

class AudioDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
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
    std::vector<short> s(2500);
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<short>(i);
    dev.write_samples(s.data(), 2500);
    EXPECT_EQ(dev.get_queued_size(), 5000u);
    EXPECT_EQ(dev.drop_queued_bytes(0), 0u);
    EXPECT_EQ(dev.drop_queued_bytes(1000), 1000u);
    EXPECT_EQ(dev.get_queued_size(), 4000u);
    EXPECT_EQ(dev.drop_queued_bytes(19200), 4000u);
    EXPECT_EQ(dev.get_queued_size(), 0u);
    // Larger than the one second the queue starts with: it grows rather than losing sound.
    std::vector<short> big(48000 * 2 * 3 / 2, 1);
    dev.write_samples(big.data(), static_cast<int>(big.size()));
    dev.write_samples(s.data(), 10);
    EXPECT_EQ(dev.get_queued_size(), big.size() * 2 + 20);
    dev.clear_queue();
    EXPECT_EQ(dev.get_queued_size(), 0u);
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
    EXPECT_FALSE(dev.open(AudioDevice::Playback, 48000, 2, 960, "no such device here"));
    EXPECT_FALSE(dev.is_open());
    dev.close();
    dev.close();
    EXPECT_FALSE(dev.list_devices(AudioDevice::Playback).empty());
}
