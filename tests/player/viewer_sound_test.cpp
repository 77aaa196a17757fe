// Screen sound through SDL's disk audio driver: concealment of missing packets, the playback
// gain, and the sound-state replies to the mute and volume keys.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "core/opus_codec.h"
#include "tests/player/viewer_harness.h"
#include "tests/support/test_support.h"
#include "tests/support/xvfb_server.h"

using namespace viewertest;

namespace {

constexpr int kFrame = 960;

std::vector<std::vector<uint8_t>> encode_tone(int packets) {
    quarn::OpusEncoderWrapper enc;
    EXPECT_TRUE(enc.init(48000, 2, quarn::OpusEncoderWrapper::kApplicationAudio));
    std::vector<std::vector<uint8_t>> out;
    int16_t pcm[kFrame * 2];
    int t = 0;
    for (int p = 0; p < packets; ++p) {
        for (int i = 0; i < kFrame; ++i, ++t) {
            pcm[2 * i] = static_cast<int16_t>(12000 * std::sin(t * 2 * M_PI * 440 / 48000));
            pcm[2 * i + 1] = static_cast<int16_t>(9000 * std::sin(t * 2 * M_PI * 660 / 48000));
        }
        uint8_t buf[4000];
        int n = enc.encode(pcm, kFrame, buf, sizeof buf);
        EXPECT_GT(n, 0);
        out.emplace_back(buf, buf + std::max(n, 0));
    }
    return out;
}

// What the viewer should queue for these packets and sequence numbers, worked out with a
// decoder of our own: up to three concealed frames per gap, then the gain, cut toward zero.
std::vector<int16_t> expected_sound(const std::vector<std::vector<uint8_t>>& packets, const std::vector<uint32_t>& seqs,
                                    float gain) {
    quarn::OpusDecoderWrapper dec;
    EXPECT_TRUE(dec.init(48000, 2));
    std::vector<int16_t> out;
    int16_t pcm[kFrame * 2];
    uint32_t prev = 0;
    auto put = [&](int n) {
        for (int i = 0; i < n * 2; ++i) out.push_back(static_cast<int16_t>(static_cast<int>(pcm[i] * gain)));
    };
    for (size_t i = 0; i < packets.size(); ++i) {
        if (prev != 0 && prev + 1 < seqs[i])
            for (uint32_t k = 0; k < std::min<uint32_t>(seqs[i] - prev - 1, 3); ++k) put(dec.decode_plc(pcm, kFrame));
        prev = seqs[i];
        put(dec.decode(packets[i].data(), static_cast<int>(packets[i].size()), pcm, kFrame));
    }
    return out;
}

std::vector<int16_t> read_samples(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> s(bytes.size() / 2);
    // Empty until the viewer has written its first sound (memcpy takes no null pointer, even for 0 bytes).
    if (!s.empty()) std::memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
}

// Until the viewer has played some sound and then `quiet_ms` of silence after it: all it had
// queued has come out, however slowly a busy viewer started.
bool wait_played(const std::string& path, int quiet_ms = 500) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
        const std::vector<int16_t> s = read_samples(path);
        const auto last = std::find_if(s.rbegin(), s.rend(), [](int16_t v) { return v != 0; });
        if (last != s.rend() && static_cast<size_t>(last - s.rbegin()) > static_cast<size_t>(quiet_ms) * 48 * 2) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// The first of `want`'s frames that `got` does not hold in order, or -1 when it holds them all.
// A busy viewer may let the device run dry between two frames, which puts silence between them
// but never inside one.
int first_frame_missing(const std::vector<int16_t>& got, const std::vector<int16_t>& want) {
    const size_t chunk = kFrame * 2;
    auto from = got.begin();
    for (size_t f = 0; f < want.size() / chunk; ++f) {
        auto at = std::search(from, got.end(), want.begin() + f * chunk, want.begin() + (f + 1) * chunk);
        if (at == got.end()) return static_cast<int>(f);
        from = at + chunk;
    }
    return -1;
}

// Until the viewer has played all of `want`, however long it stalled between two packets.
bool wait_all_played(const std::string& path, const std::vector<int16_t>& want) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
        if (first_frame_missing(read_samples(path), want) < 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

std::vector<uint8_t> sound_state(bool muted, float volume) {
    std::vector<uint8_t> d = {'A', 'U', 'D', 'S', static_cast<uint8_t>(muted ? 1 : 0), 0, 0, 0, 0};
    std::memcpy(d.data() + 5, &volume, 4);
    return d;
}

}  // namespace

TEST(ViewerSound, ConcealsGapsAppliesTheGainAndReportsMuteAndVolume) {
    // A display of its own: keys and pointer moves of tests on the shared one cannot reach it.
    const jevtest::XvfbServer xvfb;
    if (xvfb.display().empty()) GTEST_SKIP() << "needs Xvfb";
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (DISPLAY is unset)";
    int rc = 0;
    jevtest::run_capture("command -v xdotool >/dev/null", &rc);
    if (rc != 0) GTEST_SKIP() << "needs xdotool to press keys in the viewer";

    const std::string dir = jevtest::make_temp_dir("viewer-sound");
    const std::string sound_file = dir + "/sound.raw";
    const uint16_t port = held_udp_port();
    Forwarder fwd;
    ASSERT_TRUE(fwd.open(port));
    const std::string name = "sound-" + std::to_string(::getpid());
    ViewerProcess p;
    ASSERT_TRUE(p.start(dir,
                        {"--port", std::to_string(port), "--parent-port", std::to_string(fwd.port()), "--width", "320",
                         "--height", "240", "--username", name, "--has-audio", "--audio-volume", "0.5"},
                        {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + sound_file}));
    ASSERT_TRUE(p.wait_for_out("[VideoReceiver] Screen audio enabled (stereo, 48kHz)\n", 10000)) << p.out() << p.err();
    ASSERT_TRUE(p.wait_for_out("[VideoPlayer] Listening on UDP port", 5000));

    // The first packet follows no gap; then none, one and sixteen missing (three concealed).
    const std::vector<uint32_t> seqs = {10, 11, 13, 30, 31};
    const auto packets = encode_tone(static_cast<int>(seqs.size()));
    // A malformed datagram in between plays nothing and does not count as a sequence.
    std::vector<uint8_t> overlong = screen_sound_datagram(12, packets[0]);
    overlong[24] = static_cast<uint8_t>(packets[0].size() + 1);
    for (size_t i = 0; i < seqs.size(); ++i) {
        fwd.send_raw(screen_sound_datagram(seqs[i], packets[i]));
        if (i == 1) fwd.send_raw(overlong);
    }
    const std::vector<int16_t> want = expected_sound(packets, seqs, 0.5f);
    ASSERT_EQ(want.size(), (5u + 1 + 3) * kFrame * 2);
    // All of it played before the mute key silences what follows: a pause in the sound is no
    // sign of its end, as a busy viewer stalled over half a second between two packets.
    ASSERT_TRUE(wait_all_played(sound_file, want))
        << "frame " << first_frame_missing(read_samples(sound_file), want) << " of the concealed, halved stream was not played";

    X11View x;
    ASSERT_TRUE(x.ok());
    const unsigned long win = x.find_window("Stream: " + name, 5000);
    ASSERT_NE(win, 0u);
    // Straight to the window: other tests' windows may lie on top of it.
    const std::string to_window = " --window " + std::to_string(win) + " ";
    jevtest::run_capture("xdotool key" + to_window + "m sleep 0.1 key" + to_window + "Up", &rc);
    ASSERT_EQ(rc, 0);
    const auto replies = fwd.collect_until(2, 20000);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0], sound_state(true, 0.5f));
    EXPECT_EQ(replies[1], sound_state(true, std::min(0.5f + 0.05f, 1.0f))) << "Up while muted still sends the volume";

    x.request_close(win);
    ASSERT_EQ(p.wait_exit(60000), 0) << p.err();

    // Still there in order after the window closed, and nothing at full scale: the gain really
    // was applied.
    const std::vector<int16_t> got = read_samples(sound_file);
    EXPECT_EQ(first_frame_missing(got, want), -1);
    const size_t chunk = kFrame * 2;
    const std::vector<int16_t> unscaled = expected_sound(packets, seqs, 1.0f);
    EXPECT_EQ(std::search(got.begin(), got.end(), unscaled.begin() + chunk, unscaled.begin() + 2 * chunk), got.end());
}

TEST(ViewerSound, ABurstOnlyCostsSoundNotLastingDelay) {
    // A display of its own: keys and pointer moves of tests on the shared one cannot reach it.
    const jevtest::XvfbServer xvfb;
    if (xvfb.display().empty()) GTEST_SKIP() << "needs Xvfb";
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (DISPLAY is unset)";
    const std::string dir = jevtest::make_temp_dir("viewer-burst");
    const std::string sound_file = dir + "/sound.raw";
    const uint16_t port = held_udp_port();
    Forwarder fwd;
    ASSERT_TRUE(fwd.open(port));
    const std::string name = "burst-" + std::to_string(::getpid());
    ViewerProcess p;
    ASSERT_TRUE(p.start(dir,
                        {"--port", std::to_string(port), "--parent-port", std::to_string(fwd.port()), "--width", "320",
                         "--height", "240", "--username", name, "--has-audio"},
                        {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + sound_file}));
    ASSERT_TRUE(p.wait_for_out("[VideoPlayer] Listening on UDP port", 10000)) << p.err();

    // Two seconds of sound at once, as after a stall on the way. The viewer is stopped while they
    // are sent, so that all of them wait in its socket when it runs again: sent to a running
    // viewer on a loaded machine, they come in spread over its turns and are rightly all played.
    const auto packets = encode_tone(100);
    ASSERT_GT(p.pid(), 0);  // a 0 would stop this test's own process group
    ASSERT_EQ(::kill(p.pid(), SIGSTOP), 0);
    for (size_t i = 0; i < packets.size(); ++i) fwd.send_raw(screen_sound_datagram(static_cast<uint32_t>(i + 1), packets[i]));
    ASSERT_EQ(::kill(p.pid(), SIGCONT), 0);
    ASSERT_TRUE(wait_played(sound_file)) << "no sound came out";
    X11View x;
    ASSERT_TRUE(x.ok());
    const unsigned long win = x.find_window("Stream: " + name, 5000);
    ASSERT_NE(win, 0u);
    x.request_close(win);
    ASSERT_EQ(p.wait_exit(60000), 0) << p.err();

    // The played sound is one run without silence; measure it in stereo frames.
    const std::vector<int16_t> got = read_samples(sound_file);
    size_t first = got.size(), last = 0;
    for (size_t i = 0; i < got.size(); ++i)
        if (got[i] != 0) {
            first = std::min(first, i);
            last = i;
        }
    ASSERT_LT(first, last);
    const double ms = (last - first) / 2.0 / 48.0;
    // About 200 ms are kept. The bound leaves room for the viewer being kept off the CPU while it
    // takes the burst in, which lets its device play on meanwhile; a burst that cost lasting delay
    // would play nearly all of its two seconds.
    EXPECT_GT(ms, 180.0);
    EXPECT_LT(ms, 800.0) << "about 200 ms are kept of a 2 s burst";
}
