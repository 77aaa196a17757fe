// Screen sound: the sample-picking conversion, and recording from a private PulseAudio with
// a null sink, where sox plays tones from processes inside and outside the shared window's.

#include "platform/pulse_capture.h"

#include <gtest/gtest.h>
// After gtest: Xlib defines None and Bool as macros.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <thread>

#include "core/subprocess.h"
#include "tests/support/pulse_server.h"
#include "tests/support/test_support.h"
#include "tests/support/xvfb_server.h"

using namespace quarn::platform;
using namespace std::chrono_literals;

namespace {

template <typename T>
std::vector<uint8_t> bytes_of(const std::vector<T>& v) {
    std::vector<uint8_t> b(v.size() * sizeof(T));
    std::memcpy(b.data(), v.data(), b.size());
    return b;
}

TEST(ScreenSoundFormat, PacketsArePickedToTheTargetRateAndChannels) {
    int16_t out[2048 * 2];
    // 44100 Hz read for 960 frames at 48000 Hz takes about 882 source frames.
    {
        std::vector<int16_t> src(1000 * 2);
        for (int i = 0; i < 1000; ++i) src[i * 2] = src[i * 2 + 1] = static_cast<int16_t>(i);
        const auto b = bytes_of(src);
        const int n = convert_captured_packet(b.data(), 1000, {44100, 2, 16, false}, 48000, 2, out, 960);
        ASSERT_EQ(n, 960);
        EXPECT_EQ(out[959 * 2], static_cast<int16_t>(static_cast<int>(static_cast<int>(44100LL * 959 / 48000) / 32768.0f * 32767.0f)));
        EXPECT_EQ(44100 * 959 / 48000, 881);
    }
    // Six float channels give channels 0 and 1; mono gives channel 0 on both.
    {
        const std::vector<float> six = {0.5f, -0.5f, 0.9f, 0.9f, 0.9f, 0.9f};
        const auto b = bytes_of(six);
        ASSERT_EQ(convert_captured_packet(b.data(), 1, {48000, 6, 32, true}, 48000, 2, out, 10), 1);
        EXPECT_EQ(out[0], 16383);
        EXPECT_EQ(out[1], -16383);
        const std::vector<float> mono = {0.25f};
        const auto m = bytes_of(mono);
        ASSERT_EQ(convert_captured_packet(m.data(), 1, {48000, 1, 32, true}, 48000, 2, out, 10), 1);
        EXPECT_EQ(out[0], 8191);
        EXPECT_EQ(out[1], 8191);
    }
    // Sample values: clamped, scaled by 32767 and cut toward zero.
    struct Case {
        CapturedFormat format;
        std::vector<uint8_t> sample;
        int16_t expect;
    };
    auto f32 = [](float v) { return bytes_of(std::vector<float>{v}); };
    const Case cases[] = {
        {{48000, 1, 32, true}, f32(1.5f), 32767},
        {{48000, 1, 32, true}, f32(-1.5f), -32767},
        {{48000, 1, 32, true}, f32(0.5f), 16383},
        {{48000, 1, 16, false}, bytes_of(std::vector<int16_t>{-32768}), -32767},
        {{48000, 1, 16, false}, bytes_of(std::vector<int16_t>{16384}), 16383},
        {{48000, 1, 32, false}, bytes_of(std::vector<int32_t>{1073741824}), 16383},
        {{48000, 1, 24, false}, {1, 2, 3}, 0},  // depths other than 16 and 32 give silence
        {{48000, 1, 64, true}, std::vector<uint8_t>(8, 1), 0},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(convert_captured_packet(c.sample.data(), 1, c.format, 48000, 1, out, 4), 1);
        EXPECT_EQ(out[0], c.expect) << c.format.bits_per_sample << " bits, float " << c.format.is_float;
    }
    // A silent packet (no data) is zeros; a full output drops the rest of the packet.
    out[0] = out[1] = 7;
    EXPECT_EQ(convert_captured_packet(nullptr, 480, {48000, 2, 32, true}, 48000, 2, out, 100), 100);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
}

TEST(ScreenSoundFormat, ProcessTreesComeFromProc) {
    quarn::Subprocess child;
    ASSERT_TRUE(child.spawn("/bin/sleep", {"5"}));
    const auto self = static_cast<unsigned long>(getpid());
    EXPECT_TRUE(process_in_tree(self, self));
    EXPECT_TRUE(process_in_tree(static_cast<unsigned long>(child.get_pid()), self));
    EXPECT_FALSE(process_in_tree(self, static_cast<unsigned long>(child.get_pid())));
    EXPECT_FALSE(process_in_tree(1, self));
    child.reset();
}

// A private sound server with one null sink, as PULSE_SERVER while it lives.
class PulseNullSink : public testing::Test {
protected:
    void SetUp() override {
        if (!jevtest::PulseServer::installed()) GTEST_SKIP() << "needs pulseaudio and sox";
        if (xvfb.display().empty()) GTEST_SKIP() << "needs Xvfb";
        dir = jevtest::make_temp_dir("pulse");
        server = std::make_unique<jevtest::PulseServer>(dir);
        ASSERT_TRUE(server->ok()) << "the sound server did not come up";
        d = XOpenDisplay(xvfb.display().c_str());
        ASSERT_NE(d, nullptr);
    }
    void TearDown() override {
        for (auto& p : players) p->reset();
        for (int pid : orphans) kill(pid, SIGKILL);
        if (d) XCloseDisplay(d);
        server.reset();
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }

    static std::vector<std::string> tone_args(int hz) {
        return {"-q", "-n", "-t", "pulseaudio", "default", "synth", "30", "sine", std::to_string(hz)};
    }
    // A tone from a child of ours, started after `delay` by a shell that stays its parent.
    quarn::Subprocess& play_from_shell(int hz, const char* delay) {
        players.push_back(std::make_unique<quarn::Subprocess>());
        std::string cmd = std::string("sleep ") + delay + "; sox";
        for (const auto& a : tone_args(hz)) cmd += " " + a;
        const jevtest::TiedCommand shell = jevtest::tied("/bin/sh", {"-c", cmd});
        EXPECT_TRUE(players.back()->spawn(shell.program, shell.arguments));
        return *players.back();
    }
    // A tone from a process that is not in our process tree (its parent shell has ended).
    void play_orphan(int hz) {
        std::string cmd = "sox";
        for (const auto& a : tone_args(hz)) cmd += " " + a;
        const std::string out = jevtest::run_capture("/bin/sh -c '" + cmd + " >/dev/null 2>&1 & echo $!'");
        orphans.push_back(std::atoi(out.c_str()));
    }
    Window window_of_process(int pid) {
        const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 200, 200, 0, 0, 0);
        const unsigned long p = static_cast<unsigned long>(pid);
        XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&p), 1);
        XMapWindow(d, w);
        XSync(d, False);
        return w;
    }

    // Reads a second of sound (waiting long enough for it to start) and returns its pitch.
    static double pitch_of(ScreenAudioCapture& c) {
        std::vector<int16_t> all;
        int16_t buf[960 * 2];
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (all.size() < 48000 * 2 && std::chrono::steady_clock::now() < end) {
            const int n = c.read_samples(buf, 960);
            for (int i = 0; i < n * 2; ++i) all.push_back(buf[i]);
            // Leading silence while the player starts does not count.
            if (!all.empty() && std::all_of(all.begin(), all.end(), [](int16_t v) { return v == 0; })) all.clear();
            std::this_thread::sleep_for(10ms);
        }
        return all.size() < 48000 * 2 ? 0 : jevtest::pitch_hz(all, 48000);
    }

    // What the server holds of the capture: its client connection and its recording streams.
    // A context or stream the capture does not let go stays listed (LeakSanitizer leaves
    // libpulse's allocations alone, so this is where such a fault shows).
    static int held_by_server() {
        const std::string clients = jevtest::run_capture("pactl list clients | grep -c 'application.name = \"jev screen sound\"'");
        const std::string streams = jevtest::run_capture("pactl list short source-outputs | wc -l");
        return std::atoi(clients.c_str()) + std::atoi(streams.c_str());
    }
    static bool server_lets_go() {
        for (const auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
            if (held_by_server() == 0) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    jevtest::XvfbServer xvfb{"640x480x24"};
    Display* d = nullptr;
    std::string dir;
    std::unique_ptr<jevtest::PulseServer> server;
    std::vector<std::unique_ptr<quarn::Subprocess>> players;
    std::vector<int> orphans;
};

TEST_F(PulseNullSink, WindowModeRecordsTheWindowsProcessTreeAlsoWhenItStartsLater) {
    quarn::Subprocess& shell = play_from_shell(440, "1");
    const Window w = window_of_process(shell.get_pid());
    EXPECT_EQ(window_process_id(w), static_cast<unsigned long>(shell.get_pid()));
    play_orphan(1000);
    PulseScreenAudioCapture c;
    ASSERT_TRUE(c.init(w, 48000, 2));
    EXPECT_TRUE(c.is_active());
    EXPECT_NEAR(pitch_of(c), 440.0, 25.0);
    EXPECT_EQ(held_by_server(), 2) << "the capture's client and its one stream";
    c.shutdown();
    EXPECT_FALSE(c.is_active());
    EXPECT_TRUE(server_lets_go()) << "the server still holds a client or stream of the capture";
}

TEST_F(PulseNullSink, ScreenModeLeavesOutOurOwnProcessTree) {
    play_from_shell(440, "0");
    play_orphan(1000);
    PulseScreenAudioCapture c;
    ASSERT_TRUE(c.init(0, 48000, 2));
    EXPECT_NEAR(pitch_of(c), 1000.0, 50.0);
}

TEST_F(PulseNullSink, WithoutASoundServerNothingIsCaptured) {
    setenv("PULSE_SERVER", ("unix:" + dir + "/nobody").c_str(), 1);
    PulseScreenAudioCapture c;
    EXPECT_FALSE(c.init(0, 48000, 2));
    EXPECT_FALSE(c.is_active());
    int16_t buf[960 * 2];
    EXPECT_EQ(c.read_samples(buf, 960), 0);
}

}  // namespace
