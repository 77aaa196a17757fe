// The screen-sound streamer with a capture that plays a tone or silence.

#include "client/av/screen_audio_streamer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include "client/av/media_packet.h"

using namespace quarn::client;
using namespace std::chrono_literals;

namespace {

class ToneCapture : public quarn::platform::ScreenAudioCapture {
public:
    // The pitch is borrowed, not copied, so the test can change it during a stream. It must
    // outlive the capture, which is why the tests declare it before the streamer.
    explicit ToneCapture(const std::atomic<int>* hz) : hz_(hz) {}
    bool init(quarn::platform::WindowHandle, int, int) override { return active_ = true; }
    int read_samples(int16_t* out, int frames) override {
        // Only what 20 ms of playing produce; nothing before the first call.
        if (!started_) {
            started_ = true;
            return 0;
        }
        // Read once for each call, so a block never changes pitch or turns silent halfway.
        const int hz = hz_->load();
        // t_ counts frames across calls and through silence, so the sine runs on without a jump
        // from one block to the next.
        for (int i = 0; i < frames; ++i, ++t_) {
            const auto v = hz ? static_cast<int16_t>(8000 * std::sin(2 * M_PI * hz * t_ / 48000.0)) : int16_t{0};
            out[2 * i] = out[2 * i + 1] = v;
        }
        return frames;
    }
    void shutdown() override { active_ = false; }
    bool is_active() const override { return active_; }

private:
    const std::atomic<int>* hz_;
    bool active_ = false;
    bool started_ = false;
    long t_ = 0;
};

// Filled by the streamer's worker and read by the test. size() takes the lock itself, so calling
// it with `m` already held would lock a mutex that is not recursive twice.
struct Sink {
    std::mutex m;
    std::vector<std::vector<uint8_t>> datagrams;
    size_t size() {
        std::lock_guard<std::mutex> lock(m);
        return datagrams.size();
    }
};

// Checks every 10 ms for up to 20 s. The last call decides the result, so a condition met just at
// the deadline still counts.
bool wait_until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
    return done();
}

TEST(ScreenAudioStreamer, SilenceSendsNothingAndSoundArrivesSealedAsFourAtItsPitch) {
    std::atomic<int> hz{0};
    Sink sink;
    ScreenAudioStreamer s;
    s.make_capture = [&] { return std::make_unique<ToneCapture>(&hz); };
    s.packet_sink = [&](const uint8_t* d, int n) {
        std::lock_guard<std::mutex> lock(sink.m);
        sink.datagrams.emplace_back(d, d + n);
        return true;
    };
    const std::vector<uint8_t> key(32, 9);
    {
        // The worker reads the key under the same mutex, so every change to it takes the lock.
        std::lock_guard<std::mutex> lock(s.key_mutex);
        s.key = key;
    }
    quarn::SessionToken token{};
    token.fill(0x44);
    ASSERT_TRUE(s.start(0, sockaddr_in{}, token, 7, 0));
    // Waiting for ten silent blocks shows that the worker is running, so the empty sink below is
    // due to silence and not to a slow start.
    ASSERT_TRUE(wait_until([&] { return s.blocks_silent.load() >= 10; }));
    EXPECT_EQ(sink.size(), 0u);

    hz = 440;
    ASSERT_TRUE(wait_until([&] { return sink.size() >= 50; }));
    s.stop();
    std::vector<std::vector<uint8_t>> got;
    {
        std::lock_guard<std::mutex> lock(sink.m);
        got = sink.datagrams;
    }
    quarn::OpusDecoderWrapper dec;
    ASSERT_TRUE(dec.init(48000, 2));
    std::vector<int16_t> pcm;
    for (size_t i = 0; i < got.size(); ++i) {
        VoicePacketHeader h;
        ASSERT_TRUE(read_media_header(got[i].data(), got[i].size(), h));
        EXPECT_EQ(h.flags, kMediaFlagScreenAudio);
        EXPECT_EQ(h.session_token, token);
        EXPECT_EQ(h.channel_id, 7u);
        EXPECT_EQ(h.sequence, i);  // silent blocks took no numbers
        EXPECT_EQ(h.sealed_length + 28u, got[i].size());
        uint8_t opus[4000];
        const int32_t n = open_media_datagram(key.data(), key.size(), got[i].data(), got[i].size(), opus, sizeof opus);
        ASSERT_GT(n, 0);
        int16_t out[960 * 2];
        // Each datagram holds one 20 ms block of 960 frames. The decoder carries state from block
        // to block, so they are decoded in order.
        ASSERT_EQ(dec.decode(opus, n, out, 960), 960);
        pcm.insert(pcm.end(), out, out + 960 * 2);
    }
    // Past the codec's start-up, the left channel rises through zero 440 times a second.
    int rising = 0;
    // Skips five blocks, or 100 ms, counted in interleaved samples.
    const size_t from = 960 * 2 * 5;
    for (size_t i = from + 2; i < pcm.size(); i += 2)
        if (pcm[i - 2] < 0 && pcm[i] >= 0) ++rising;
    // Dividing by two turns samples into frames. With 50 datagrams, 43200 frames or 0.9 s remain,
    // in which 440 Hz rises about 396 times; the tolerance allows about nine more or fewer.
    EXPECT_NEAR(rising * 48000.0 / ((pcm.size() - from) / 2), 440.0, 10.0);
}

TEST(ScreenAudioStreamer, WithoutAKeyBlocksAreNumberedButNotSentAndRestartsReuseTheWorker) {
    std::atomic<int> hz{300};
    Sink sink;
    ScreenAudioStreamer s;
    std::atomic<int> captures{0};
    s.make_capture = [&] {
        ++captures;
        return std::make_unique<ToneCapture>(&hz);
    };
    s.packet_sink = [&](const uint8_t* d, int n) {
        std::lock_guard<std::mutex> lock(sink.m);
        sink.datagrams.emplace_back(d, d + n);
        return true;
    };
    ASSERT_TRUE(s.start(0, sockaddr_in{}, quarn::SessionToken{}, 1, 0));
    // Long enough for several 20 ms blocks to be made and numbered while there is no key.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(sink.size(), 0u);
    {
        std::lock_guard<std::mutex> lock(s.key_mutex);
        // The key arrives during the stream, and the worker takes it up without a restart.
        s.key.assign(32, 1);
    }
    ASSERT_TRUE(wait_until([&] { return sink.size() >= 1; }));
    VoicePacketHeader h;
    {
        std::lock_guard<std::mutex> lock(sink.m);
        ASSERT_TRUE(read_media_header(sink.datagrams[0].data(), sink.datagrams[0].size(), h));
    }
    // A number above 0 on the first datagram shows that the blocks before it used up numbers
    // although they were not sent.
    EXPECT_GT(h.sequence, 0u);

    // Stopped and started again: a fresh capture, numbers from 0 again.
    s.stop();
    ASSERT_TRUE(wait_until([&] { return captures.load() == 1; }));
    // Lets a block still on its way reach the sink before it is cleared. Otherwise it could be
    // taken for the first one after the restart, and its number would not be 0.
    std::this_thread::sleep_for(100ms);
    {
        std::lock_guard<std::mutex> lock(sink.m);
        sink.datagrams.clear();
    }
    ASSERT_TRUE(s.start(0, sockaddr_in{}, quarn::SessionToken{}, 1, 0));
    ASSERT_TRUE(wait_until([&] { return sink.size() >= 1; }));
    // Each start makes its own capture, so the count goes from 1 to 2.
    EXPECT_EQ(captures.load(), 2);
    {
        std::lock_guard<std::mutex> lock(sink.m);
        ASSERT_TRUE(read_media_header(sink.datagrams[0].data(), sink.datagrams[0].size(), h));
    }
    EXPECT_EQ(h.sequence, 0u);
}

}  // namespace
