// A window shared through the fixture's relay and watched in the real stream viewer: two client
// processes (tests/tools/app_driver) on a private Xvfb, A sharing through the picker, B watching.
#include <gtest/gtest.h>

#include <stb_image_write.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/records_video.h"
#include "platform/pulse_capture.h"
#include "platform/x11_capture.h"
#include "tests/client/app/app_harness.h"
#include "tests/client/app/driver_process.h"
#include "tests/support/pulse_server.h"
#include "tests/support/test_support.h"
#include "tests/support/xvfb_server.h"
// After gtest: Xlib defines None and Bool as macros.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "tests/support/x11_windows.h"

using jevtest::Driver;

namespace {

using Clock = std::chrono::steady_clock;
// The end of a wait that takes `ms` on an idle machine, stretched for a loaded one.
Clock::time_point deadline(int ms) { return Clock::now() + std::chrono::milliseconds(jevtest::load_tolerant_ms(ms)); }
constexpr int kWidth = 640, kHeight = 480;
// The quadrants' colours (0xRRGGBB): top left, top right, bottom left, bottom right.
constexpr uint32_t kQuadrants[4] = {0xC03020, 0x30B040, 0x3050C8, 0xD0C040};

// A window painted with the four quadrants under fresh fine noise 15 times a second, so that
// every encoded frame is several fragments and loss has something to hit; or, `still`, under
// the same noise each time, so that only key frames are large.
class PatternWindow {
public:
    // `pid`, when given, is the window's _NET_WM_PID: the process whose sound goes with it.
    explicit PatternWindow(const char* title, long pid = 0, bool still = false)
        : window_(title, kWidth, kHeight, pid), still_(still) {
        window_.start([this] { paint(); });
    }
    bool ok() const { return window_.ok(); }

private:
    void paint() {
        Display* d = window_.display();
        const Window win = window_.window();
        std::vector<char> data(static_cast<size_t>(kWidth) * kHeight * 4);
        XImage* img = XCreateImage(d, DefaultVisual(d, DefaultScreen(d)), 24, ZPixmap, 0, data.data(), kWidth,
                                   kHeight, 32, kWidth * 4);
        GC gc = XCreateGC(d, win, 0, nullptr);
        uint32_t noise = 12345;
        for (auto next = Clock::now(); !window_.stopping(); next += std::chrono::milliseconds(66)) {
            if (still_) noise = 12345;
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x) {
                    const uint32_t c = kQuadrants[(y >= kHeight / 2) * 2 + (x >= kWidth / 2)];
                    noise ^= noise << 13, noise ^= noise >> 17, noise ^= noise << 5;
                    const int n = static_cast<int>(noise % 25) - 12;
                    char* p = &data[(static_cast<size_t>(y) * kWidth + x) * 4];
                    p[0] = static_cast<char>((c & 0xFF) + n);
                    p[1] = static_cast<char>(((c >> 8) & 0xFF) + n);
                    p[2] = static_cast<char>(((c >> 16) & 0xFF) + n);
                    p[3] = 0;
                }
            XPutImage(d, win, gc, img, 0, 0, 0, 0, kWidth, kHeight);
            XSync(d, False);
            std::this_thread::sleep_until(next);
        }
        XFreeGC(d, gc);
        img->data = nullptr;
        XDestroyImage(img);
    }

    jevtest::PaintedWindow window_;
    const bool still_;
};

// The top-level window whose _NET_WM_PID is pid.
quarn::platform::WindowHandle window_of(long pid) {
    for (const auto& w : quarn::platform::enumerate_windows())
        if (quarn::platform::window_process_id(w.window) == static_cast<unsigned long>(pid)) return w.window;
    return 0;
}

bool near(const uint8_t* bgra, uint32_t rgb, int tolerance) {
    return std::abs(bgra[2] - static_cast<int>(rgb >> 16)) <= tolerance &&
           std::abs(bgra[1] - static_cast<int>((rgb >> 8) & 0xFF)) <= tolerance &&
           std::abs(bgra[0] - static_cast<int>(rgb & 0xFF)) <= tolerance;
}

// Waits until the window shows the four quadrants at their centres; saves what it saw last as a PNG.
bool shows_pattern(quarn::platform::WindowHandle window, const std::string& png, int timeout_ms,
                   const std::function<void()>& wait) {
    quarn::platform::GdiWindowCapture cap(window);
    if (!cap.init()) return false;
    std::vector<uint8_t> px;
    int w = 0, h = 0;
    bool shown = false;
    for (auto end = deadline(timeout_ms); !shown && Clock::now() < end;) {
        wait();
        if (!cap.capture_frame(px, w, h) || w < 8 || h < 8) continue;
        shown = true;
        for (int q = 0; q < 4; ++q) {
            const int x = (q % 2 ? 3 : 1) * w / 4, y = (q / 2 ? 3 : 1) * h / 4;
            shown = shown && near(&px[(static_cast<size_t>(y) * w + x) * 4], kQuadrants[q], 40);
        }
    }
    if (w > 0 && h > 0) {
        for (size_t i = 0; i + 3 < px.size(); i += 4) std::swap(px[i], px[i + 2]);
        stbi_write_png(png.c_str(), w, h, 4, px.data(), w * 4);
        if (const char* keep = std::getenv("JEV_KEEP_SCREENSHOTS"))
            std::filesystem::copy_file(png, std::string(keep) + "/" + std::filesystem::path(png).filename().string(),
                                       std::filesystem::copy_options::overwrite_existing);
    }
    cap.shutdown();
    return shown;
}

void request_close(quarn::platform::WindowHandle window) {
    Display* d = XOpenDisplay(nullptr);
    jevtest::send_close_request(d, window);
    XCloseDisplay(d);
}

// What the relay recorded of the stream's fragments: every copy of a sequence number, in order.
struct RelayLog {
    std::map<std::pair<std::string, long>, std::vector<std::pair<std::string, bool>>> copies;
    std::vector<std::vector<std::string>> nacks;
    explicit RelayLog(const std::string& path) {
        std::istringstream in(jevtest::read_file(path));
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream l(line);
            std::vector<std::string> f;
            for (std::string w; l >> w;) f.push_back(w);
            if (f.size() >= 5 && f[0] == "frag") copies[{f[1], std::stol(f[2])}].push_back({f[3], f[4] == "1"});
            if (f[0] == "nack") nacks.push_back(f);
        }
    }
    // Sequences whose first copy the relay dropped and a later copy it passed on.
    size_t recovered() const {
        size_t n = 0;
        for (const auto& [k, c] : copies) {
            bool later = false;
            for (size_t i = 1; i < c.size(); ++i) later = later || c[i].second;
            n += !c[0].second && later;
        }
        return n;
    }
};

// The last lines of a client's log, for the reader of a failure.
std::string log_tail(const std::string& path, size_t lines) {
    std::istringstream in(jevtest::read_file(path));
    std::vector<std::string> all;
    for (std::string line; std::getline(in, line);) all.push_back(line);
    std::string out;
    for (size_t i = all.size() > lines ? all.size() - lines : 0; i < all.size(); ++i) out += all[i] + "\n";
    return out;
}

// A (ann, user 7) shares the pattern window through the fixture's relay and B (bob) watches it,
// both in voice channel 5. Both clients and the viewer log to the drivers' pipes, kept in a.log
// and b.log: waits read them (`idle`), or a full pipe would stall the stream.
struct RelayedShare {
    jevtest::XvfbServer xvfb;
    std::string dir;
    jevtest::ChatServer server;
    std::unique_ptr<PatternWindow> pattern;
    std::unique_ptr<Driver> a, b;
    std::ofstream a_log, b_log;
    long viewer_pid = 0;
    std::function<void()> idle = [this] {
        a->cmd("pump 20");
        b->cmd("pump 30");
    };

    // Why the test cannot run here, or "".
    std::string missing() const {
        if (xvfb.display().empty()) return "needs Xvfb";
        if (access((std::string(JEV_BINARY_DIR) + "/player/jev_video_player").c_str(), X_OK) != 0)
            return "the stream viewer is not built";
        return "";
    }

    // Up to B's watch request; `relay` are the server's video options.
    void start(const std::string& tag, const std::vector<std::string>& relay, bool still) {
        dir = jevtest::make_temp_dir(tag);
        ASSERT_TRUE(jevtest::make_server_key(dir, "server"));
        jevtest::write_file(dir + "/mic.raw", "");
        std::vector<std::string> args = {"--user", "ann:pass-a", "--user", "bob:pass-b", "--voice", "--video",
                                         "--video-record", dir + "/relay.txt"};
        args.insert(args.end(), relay.begin(), relay.end());
        ASSERT_TRUE(server.start(dir, dir + "/server.crt", dir + "/server.key", 0, args));
        pattern = std::make_unique<PatternWindow>("Share pattern", 0, still);
        ASSERT_TRUE(pattern->ok());
        std::filesystem::create_directories(dir + "/a");
        std::filesystem::create_directories(dir + "/b");
        a_log.open(dir + "/a.log");
        b_log.open(dir + "/b.log");
        b = std::make_unique<Driver>(dir + "/b", dir + "/mic.raw", dir + "/b_out.raw");
        b->on_log = [this](const std::string& line) { b_log << line << '\n'; };
        const std::string port = std::to_string(server.port);
        ASSERT_EQ(b->cmd("login " + port + " bob pass-b"), "ok");
        ASSERT_EQ(b->cmd("set notification_sounds=0"), "ok");
        ASSERT_EQ(b->cmd("join 5"), "ok");
        a = std::make_unique<Driver>(dir + "/a", dir + "/mic.raw", dir + "/a_out.raw");
        a->on_log = [this](const std::string& line) { a_log << line << '\n'; };
        ASSERT_EQ(a->cmd("login " + port + " ann pass-a"), "ok");
        for (const char* s : {"notification_sounds=0", "stream_width=640", "stream_height=480", "stream_fps=15",
                              "stream_bitrate_kbps=1500"})
            ASSERT_EQ(a->cmd(std::string("set ") + s), "ok");
        ASSERT_EQ(a->cmd("join 5"), "ok");
        ASSERT_EQ(a->cmd("key"), "ok");
        ASSERT_EQ(b->cmd("key"), "ok");
        ASSERT_EQ(a->cmd("share Share pattern"), "ok");
        const std::string watch = b->cmd("watch 7");
        ASSERT_EQ(watch.rfind("ok ", 0), 0u) << watch;
        viewer_pid = std::stol(watch.substr(3));
    }

    // The viewer's window, waited for while its process lives.
    quarn::platform::WindowHandle viewer_window() {
        quarn::platform::WindowHandle w = 0;
        for (auto end = deadline(20000); !w && Clock::now() < end;) {
            idle();
            w = window_of(viewer_pid);
            if (!w && !std::filesystem::exists("/proc/" + std::to_string(viewer_pid))) break;
        }
        return w;
    }

    std::string no_window() const {
        return std::filesystem::exists("/proc/" + std::to_string(viewer_pid)) ? "the viewer opened no window"
                                                                               : "the viewer ended without a window";
    }

    // The clients' last lines when the test failed, else the folder goes.
    void finish(bool failed) {
        if (!a) return;
        server.kill();
        a_log.flush();
        b_log.flush();
        if (failed)
            std::fprintf(stderr, "A's log ends:\n%sB's log ends:\n%s", log_tail(dir + "/a.log", 40).c_str(),
                         log_tail(dir + "/b.log", 40).c_str());
        // The clients still write into it until they end with the test; what is left goes at exit.
        std::error_code busy;
        if (!failed) std::filesystem::remove_all(dir, busy);
    }
};

// Runs `finish` when the test's body ends, also after a fatal failure.
struct FinishShare {
    RelayedShare& share;
    ~FinishShare() { share.finish(::testing::Test::HasFailure()); }
};

}  // namespace

// With 5 % of fragments lost at the relay, B's requests bring byte-identical copies; the
// viewer shows A's window; closing it ends the watch once.
TEST(ScreenShare, WindowThroughTheRelayReachesTheViewerDespiteLossAndClosingItUnwatchesOnce) {
    RelayedShare share;
    if (const std::string why = share.missing(); !why.empty()) GTEST_SKIP() << why;
    const FinishShare finish{share};
    share.start("screen_share", {"--video-loss", "5"}, false);
    if (HasFatalFailure()) return;
    const std::string& dir = share.dir;
    jevtest::ChatServer& server = share.server;
    Driver& b = *share.b;
    const std::function<void()>& idle = share.idle;
    const long pid = share.viewer_pid;
    const std::vector<std::string> args = jevtest::process_arguments(pid);
    ASSERT_EQ(args.size(), 16u) << (args.empty() ? "the viewer had already ended" : "");
    EXPECT_EQ(std::filesystem::path(args[0]).filename(), "jev_video_player");
    EXPECT_EQ(args[1], "--port");
    EXPECT_GE(std::stol(args[2]), 50001);
    EXPECT_EQ(args[3], "--parent-port");
    EXPECT_GT(std::stol(args[4]), 0);
    EXPECT_EQ(std::vector<std::string>(args.begin() + 5, args.end()),
              (std::vector<std::string>{"--streamer-id", "7", "--width", "640", "--height", "480", "--username", "ann",
                                        "--has-audio", "--codec", "0"}));

    const quarn::platform::WindowHandle viewer = share.viewer_window();
    ASSERT_NE(viewer, 0u) << share.no_window();
    if (!shows_pattern(viewer, dir + "/screen_share_viewer.png", 30000, idle)) {
        // Whether the fragments got through the relay, for the failure's reader.
        const RelayLog seen(dir + "/relay.txt");
        size_t passed = 0, copies = 0;
        for (const auto& [key, c] : seen.copies) {
            copies += c.size();
            for (const auto& one : c) passed += one.second;
        }
        ADD_FAILURE() << "the viewer never showed the pattern; the relay saw " << seen.copies.size() << " fragments in "
                      << copies << " copies, passed " << passed << " on, and " << seen.nacks.size() << " requests";
    }

    // Requests reach A and its copies are the datagrams as first sent.
    for (auto end = deadline(30000);
         RelayLog(dir + "/relay.txt").recovered() < 2 && Clock::now() < end;)
        idle();
    const RelayLog relay(dir + "/relay.txt");
    EXPECT_GE(relay.recovered(), 2u);
    std::string stream;
    for (const auto& [key, copies] : relay.copies) {
        stream = key.first;
        for (const auto& c : copies) EXPECT_EQ(c.first, copies[0].first) << "sequence " << key.second;
    }
    ASSERT_FALSE(relay.nacks.empty());
    for (const auto& n : relay.nacks) {
        EXPECT_EQ(n[2], stream) << "a request names the stream it asks of";
        EXPECT_EQ(n.back(), "1") << "a watcher's request goes to the streamer";
    }

    // B reports on the stream every 2 s.
    const auto reports = [&] {
        return jevtest::sent_records<quarn::VideoQualityReport>(server, quarn::MessageType::VideoQualityReport);
    };
    for (auto end = deadline(5000); reports().empty() && Clock::now() < end;)
        idle();
    ASSERT_FALSE(reports().empty());
    EXPECT_EQ(reports()[0].user_id, 7u);
    EXPECT_GT(reports()[0].frames_complete + reports()[0].frames_incomplete, 0);

    request_close(viewer);
    EXPECT_EQ(b.cmd("toast Stream viewer closed"), "ok");
    EXPECT_NE(b.cmd("video").find(" watching=0 viewers=0"), std::string::npos);
    const auto unwatches = [&] {
        return jevtest::sent_records<quarn::VideoUnwatch>(server, quarn::MessageType::VideoUnwatch);
    };
    for (auto end = deadline(10000); unwatches().empty() && Clock::now() < end;)
        idle();
    b.cmd("pump 300");
    ASSERT_EQ(unwatches().size(), 1u);
    EXPECT_EQ(unwatches()[0].user_id, 7u);
}

// Every copy of a fragment of the first two key frames B would have had is lost, and the server
// never asks for one: B's reports of incomplete frames make A send key frames until one gets
// through, and the viewer shows A's window.
TEST(ScreenShare, KeyFramesLostOnTheWayAreSentAgainOnTheWatchersReports) {
    RelayedShare share;
    if (const std::string why = share.missing(); !why.empty()) GTEST_SKIP() << why;
    const FinishShare finish{share};
    share.start("lost_keyframes", {"--video-lose-keyframes", "2", "--video-no-keyframe-requests"}, true);
    if (HasFatalFailure()) return;
    const quarn::platform::WindowHandle viewer = share.viewer_window();
    ASSERT_NE(viewer, 0u) << share.no_window();
    EXPECT_TRUE(shows_pattern(viewer, share.dir + "/lost_keyframes_viewer.png", 30000, share.idle));
    share.a_log.flush();
    EXPECT_NE(jevtest::read_file(share.dir + "/a.log").find("[App] A viewer reported incomplete frames"),
              std::string::npos);
}

namespace {

// A number from the driver's "video" answer.
long video_field(Driver& d, const std::string& name) {
    const std::string v = d.cmd("video");
    const size_t at = v.find(" " + name + "=");
    return at == std::string::npos ? -1 : std::stol(v.substr(at + name.size() + 2));
}

size_t relayed_sound(const std::string& record) {
    std::istringstream in(jevtest::read_file(record));
    size_t n = 0;
    for (std::string line; std::getline(in, line);) n += line.rfind("sound ", 0) == 0;
    return n;
}

}  // namespace

// The shared window's process plays 440 Hz once told to, while a process outside it plays
// 1000 Hz all along: until then A sends no sound at all, and then B's viewer plays 440 Hz.
TEST(ScreenShare, WindowSoundReachesTheViewerAtItsPitchAndOtherProcessesAreLeftOut) {
    if (!jevtest::PulseServer::installed()) GTEST_SKIP() << "needs pulseaudio and sox (scripts/setup installs them)";
    jevtest::XvfbServer xvfb;
    if (xvfb.display().empty()) GTEST_SKIP() << "needs Xvfb";
    if (access((std::string(JEV_BINARY_DIR) + "/player/jev_video_player").c_str(), X_OK) != 0)
        GTEST_SKIP() << "the stream viewer is not built";
    const std::string dir = jevtest::make_temp_dir("screen_sound");
    jevtest::PulseServer pulse(dir);
    ASSERT_TRUE(pulse.ok()) << "the sound server did not come up";
    ASSERT_TRUE(jevtest::make_server_key(dir, "server"));
    jevtest::write_file(dir + "/mic.raw", "");
    jevtest::ChatServer server;
    ASSERT_TRUE(server.start(dir, dir + "/server.crt", dir + "/server.key", 0,
                             {"--user", "ann:pass-a", "--user", "bob:pass-b", "--voice", "--video", "--video-record",
                              dir + "/relay.txt"}));
    const std::string sox = "sox -q -n -t pulseaudio default synth 30 sine ";
    quarn::Subprocess window_process;
    const jevtest::TiedCommand shell =
        jevtest::tied("/bin/sh", {"-c", "while [ ! -e '" + dir + "/go' ]; do sleep 0.02; done; exec " + sox + "440"});
    ASSERT_TRUE(window_process.spawn(shell.program, shell.arguments));
    // Its shell ends at once, so the tone is no process of this test's tree.
    const int stranger = std::atoi(jevtest::run_capture("/bin/sh -c '" + sox + "1000 >/dev/null 2>&1 & echo $!'").c_str());
    PatternWindow pattern("Share pattern", window_process.get_pid());
    ASSERT_TRUE(pattern.ok());
    std::filesystem::create_directories(dir + "/a");
    std::filesystem::create_directories(dir + "/b");
    // B and its viewer play through the sound server. Both sign in and join at once; each
    // answers with the first command that failed, if one did.
    Driver b(dir + "/b", {{"SDL_AUDIODRIVER", "pulseaudio"}});
    Driver a(dir + "/a", dir + "/mic.raw", dir + "/a_out.raw");
    const auto run = [](Driver& d, const std::vector<std::string>& cmds) {
        for (const auto& c : cmds)
            if (d.cmd(c) != "ok") return c;
        return std::string();
    };
    const std::string port = std::to_string(server.port);
    std::string a_failed;
    std::thread a_setup([&] {
        a_failed = run(a, {"login " + port + " ann pass-a", "set notification_sounds=0", "set stream_width=320",
                           "set stream_height=240", "set stream_fps=10", "join 5", "key"});
    });
    const std::string b_failed = run(b, {"login " + port + " bob pass-b", "set notification_sounds=0", "join 5", "mute", "key"});
    a_setup.join();
    ASSERT_EQ(a_failed, "");
    ASSERT_EQ(b_failed, "");
    ASSERT_EQ(a.cmd("share Share pattern"), "ok");
    const std::string watch = b.cmd("watch 7");
    ASSERT_EQ(watch.rfind("ok ", 0), 0u) << watch;
    const long viewer_pid = std::stol(watch.substr(3));
    const std::function<void()> idle = [&] {
        a.cmd("pump 20");
        b.cmd("pump 20");
    };

    // Half a second of captured silence: the stranger's tone is not the window's.
    for (auto end = deadline(10000); video_field(a, "sound_silent") < 25 && Clock::now() < end;)
        idle();
    EXPECT_GE(video_field(a, "sound_silent"), 25) << "the window's sound was never captured";
    EXPECT_EQ(video_field(a, "sound_sent"), 0);
    EXPECT_EQ(relayed_sound(dir + "/relay.txt"), 0u);

    quarn::platform::WindowHandle viewer = 0;
    for (auto end = deadline(10000); !viewer && Clock::now() < end;) {
        idle();
        viewer = window_of(viewer_pid);
    }
    ASSERT_NE(viewer, 0u) << "the viewer opened no window";
    quarn::platform::PulseScreenAudioCapture played;
    ASSERT_TRUE(played.init(viewer, 48000, 2));
    jevtest::write_file(dir + "/go", "");
    // What the viewer plays until half a second of it is sound (the device plays silence where
    // the network left a gap).
    std::vector<int16_t> heard;
    size_t sounding = 0;
    int16_t buf[4800 * 2];
    for (auto end = deadline(10000); sounding < 24000 && Clock::now() < end;) {
        idle();
        for (int n; (n = played.read_samples(buf, 4800)) > 0;) {
            heard.insert(heard.end(), buf, buf + n * 2);
            for (int i = 0; i < n; ++i) sounding += buf[2 * i] != 0;
        }
    }
    played.shutdown();
    kill(stranger, SIGKILL);
    ASSERT_GE(sounding, 24000u) << "the viewer played no sound";
    EXPECT_NEAR(jevtest::dominant_hz(heard, 48000), 440.0, 10.0);
    EXPECT_LT(jevtest::power_at(heard, 48000, 1000), jevtest::power_at(heard, 48000, 440) / 100)
        << "the other process's tone was sent too";
    EXPECT_GT(video_field(a, "sound_sent"), 0);
    EXPECT_GT(relayed_sound(dir + "/relay.txt"), 0u);
    server.kill();
    // The clients still write into it until they end with the test; what is left goes at exit.
    std::error_code busy;
    if (!HasFailure()) std::filesystem::remove_all(dir, busy);
}

namespace {

// Whether the process still exists (a reaped child is gone, a zombie is not).
bool process_exists(long pid) { return std::filesystem::exists("/proc/" + std::to_string(pid)); }

}  // namespace

// B's viewer closes when A stops sharing, and, watching again, when B leaves the channel.
TEST(ScreenShare, TheViewerClosesWhenTheStreamEndsAndWhenTheWatcherLeaves) {
    jevtest::XvfbServer xvfb;
    if (xvfb.display().empty()) GTEST_SKIP() << "needs Xvfb";
    if (access((std::string(JEV_BINARY_DIR) + "/player/jev_video_player").c_str(), X_OK) != 0)
        GTEST_SKIP() << "the stream viewer is not built";
    const std::string dir = jevtest::make_temp_dir("stream_end");
    ASSERT_TRUE(jevtest::make_server_key(dir, "server"));
    jevtest::write_file(dir + "/mic.raw", "");
    jevtest::ChatServer server;
    ASSERT_TRUE(server.start(dir, dir + "/server.crt", dir + "/server.key", 0,
                             {"--user", "ann:pass-a", "--user", "bob:pass-b", "--voice", "--video"}));
    PatternWindow pattern("Share pattern");
    ASSERT_TRUE(pattern.ok());
    std::filesystem::create_directories(dir + "/a");
    std::filesystem::create_directories(dir + "/b");
    Driver a(dir + "/a", dir + "/mic.raw", dir + "/a_out.raw");
    Driver b(dir + "/b", dir + "/mic.raw", dir + "/b_out.raw");
    std::string b_log;
    b.on_log = [&](const std::string& line) { b_log += line; };
    const std::string port = std::to_string(server.port);
    for (Driver* d : {&a, &b}) {
        const std::string who = d == &a ? "ann pass-a" : "bob pass-b";
        ASSERT_EQ(d->cmd("login " + port + " " + who), "ok");
        for (const char* c : {"set notification_sounds=0", "set stream_width=320", "set stream_height=240",
                              "set stream_fps=10", "join 5", "key"})
            ASSERT_EQ(d->cmd(c), "ok") << c;
    }
    const auto idle = [&] {
        a.cmd("pump 20");
        b.cmd("pump 20");
    };
    // Watches A's stream in B; the viewer's pid, once its window is up.
    const auto watch = [&]() -> long {
        const std::string w = b.cmd("watch 7");
        EXPECT_EQ(w.rfind("ok ", 0), 0u) << w;
        if (w.rfind("ok ", 0) != 0) return 0;
        const long pid = std::stol(w.substr(3));
        for (auto end = deadline(60000); !window_of(pid) && Clock::now() < end;) idle();
        EXPECT_NE(window_of(pid), 0u) << "the viewer opened no window";
        return pid;
    };
    const auto closes = [&](long pid) {
        for (auto end = deadline(10000); process_exists(pid) && Clock::now() < end;) idle();
        return !process_exists(pid) && b.cmd("video").find(" watching=0 viewers=0") != std::string::npos;
    };

    ASSERT_EQ(a.cmd("share Share pattern"), "ok");
    long pid = watch();
    ASSERT_NE(pid, 0);
    ASSERT_EQ(a.cmd("unshare"), "ok");
    EXPECT_TRUE(closes(pid)) << "the viewer outlived the stream";

    ASSERT_EQ(a.cmd("share Share pattern"), "ok");
    pid = watch();
    ASSERT_NE(pid, 0);
    ASSERT_EQ(b.cmd("leave"), "ok");
    EXPECT_TRUE(closes(pid)) << "the viewer outlived the watcher's stay in the channel";
    if (HasFailure()) std::fprintf(stderr, "B's log:\n%s", b_log.c_str());
    server.kill();
    // The clients still write into it until they end with the test; what is left goes at exit.
    std::error_code busy;
    if (!HasFailure()) std::filesystem::remove_all(dir, busy);
}
