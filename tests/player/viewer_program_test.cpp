// The real viewer program: its command line, pictures decoded from shuffled and repeated
// fragments, keyframe requests after loss, who may feed it, and closing its window.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "client/av/media_packet.h"
#include "tests/player/viewer_harness.h"
#include "tests/support/test_support.h"

using namespace viewertest;

namespace {

const std::string kUsage =
    " --port <PORT> [--streamer-id <ID>] [--width <W>] [--height <H>] [--username <NAME>] [--has-audio]\n";

bool have_display() { return std::getenv("DISPLAY") != nullptr; }

std::string unique_name(const std::string& tag) { return tag + "-" + std::to_string(::getpid()); }

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 31);
    return v;
}

}  // namespace

TEST(ViewerCommandLine, WithoutAPortPrintsTheErrorAndUsage) {
    const std::vector<std::vector<std::string>> cases = {
        {}, {"--port", "0"}, {"--port"}, {"--width", "800", "--port"}, {"--port", "abc"}, {"--port", "65536"}};
    for (const auto& args : cases) {
        const std::string dir = jevtest::make_temp_dir("viewer-cli");
        ViewerProcess p;
        ASSERT_TRUE(p.start(dir, args));
        EXPECT_EQ(p.wait_exit(60000), 1);
        EXPECT_EQ(p.err(), "Error: --port is required\nUsage: " + viewer_path() + kUsage);
        EXPECT_EQ(p.out(), "");
    }
}

TEST(ViewerCommandLine, ZeroWidthOrHeightFailsTheReceiverSetUp) {
    if (!have_display()) GTEST_SKIP() << "needs an X display (DISPLAY is unset)";
    for (const char* side : {"--width", "--height"}) {
        const std::string dir = jevtest::make_temp_dir("viewer-size");
        ViewerProcess p;
        ASSERT_TRUE(p.start(dir, {"--port", std::to_string(held_udp_port()), side, "0"}));
        EXPECT_EQ(p.wait_exit(60000), 1);
        EXPECT_NE(p.err().find("[VideoReceiver] Failed to create texture: "), std::string::npos) << p.err();
        EXPECT_NE(p.err().find("[VideoPlayer] Failed to initialize video receiver\n"), std::string::npos);
    }
}

TEST(ViewerCommandLine, StartUpLineShowsTheOptionsAndCapsTheSize) {
    if (!have_display()) GTEST_SKIP() << "needs an X display (DISPLAY is unset)";
    const std::string dir = jevtest::make_temp_dir("viewer-start");
    const uint16_t port = held_udp_port();
    const std::string name = unique_name("cap");
    ViewerProcess p;
    ASSERT_TRUE(p.start(dir, {"--port", std::to_string(port), "--streamer-id", "77", "--width", "9000", "--height",
                              "100", "--username", name, "--codec", "7", "--port"}));
    ASSERT_TRUE(p.wait_for_out("[VideoPlayer] Listening on UDP port", 10000)) << p.err();
    EXPECT_NE(p.out().find("[VideoPlayer] Starting on port " + std::to_string(port) + " for streamer 77 (" + name +
                           ", 3840x100, audio=no)\n"),
              std::string::npos)
        << p.out();
    X11View x;
    ASSERT_TRUE(x.ok());
    const unsigned long win = x.find_window("Stream: " + name, 5000);
    ASSERT_NE(win, 0u);
    x.request_close(win);
    EXPECT_EQ(p.wait_exit(60000), 0);
}

struct PictureCase {
    const char* name;
    const char* encoder;
    std::vector<std::string> codec_args;
};

// H.264 is chosen by 1 and stays chosen when a later value is out of range; VP8 by 2 as well.
class ViewerPictures : public ::testing::TestWithParam<PictureCase> {};

TEST_P(ViewerPictures, ShowsEachFrameRebuiltFromShuffledFragmentsAndExitsWhenClosed) {
    if (!have_display()) GTEST_SKIP() << "needs an X display (DISPLAY is unset)";
    const std::string encoder = GetParam().encoder;
    const std::vector<uint32_t> colours = {0xE00000, 0x00C000, 0x0000E0, 0xE0E000, 0x808080};
    const auto frames = encode_solid_frames(encoder.c_str(), 640, 360, colours);
    if (frames.size() != colours.size()) GTEST_SKIP() << "the " << encoder << " encoder is not available";

    const std::string dir = jevtest::make_temp_dir("viewer-pic");
    const uint16_t port = held_udp_port();
    Forwarder fwd;
    ASSERT_TRUE(fwd.open(port));
    const std::string name = unique_name(encoder);
    ViewerProcess p;
    std::vector<std::string> args = {"--port", std::to_string(port), "--parent-port", std::to_string(fwd.port()),
                                     "--width", "640", "--height", "360", "--username", name};
    args.insert(args.end(), GetParam().codec_args.begin(), GetParam().codec_args.end());
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(p.start(dir, args));
    ASSERT_TRUE(p.wait_for_out("[VideoPlayer] Listening on UDP port", 10000)) << p.err();
    X11View x;
    ASSERT_TRUE(x.ok());
    const unsigned long win = x.find_window("Stream: " + name, 5000);
    ASSERT_NE(win, 0u);
    int w = 0, h = 0;
    ASSERT_TRUE(x.size(win, w, h));
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 360);

    for (size_t i = 0; i < frames.size(); ++i) {
        fwd.send_frame(static_cast<uint32_t>(i + 1), frames[i], 97, static_cast<uint32_t>(i));
        long seen = -1;
        EXPECT_TRUE(wait_for_colour(x, win, colours[i], 24, jevtest::load_tolerant_ms(3000), &seen))
            << "frame " << i << ": want " << std::hex << colours[i] << ", window shows " << seen << "\n"
            << p.err();
        // The control bar, shown for the viewer's first 5 s: the picture under black at 180/255.
        // A first picture that a busy machine brings later than 4 s after the start may find the
        // bar gone, so it is looked for only before then.
        if (i == 0 && std::chrono::steady_clock::now() - started < std::chrono::seconds(4)) {
            const uint32_t dimmed = ((colours[0] >> 16 & 255) * 75 / 255) << 16;
            EXPECT_TRUE(wait_for_colour_at(x, win, 400, 360 - 4, dimmed, 24, 1000, &seen)) << std::hex << seen;
        }
    }
    EXPECT_EQ(p.err().find("error"), std::string::npos) << p.err();
    EXPECT_TRUE(fwd.collect(50).empty()) << "no keyframe request without loss";

    x.request_close(win);
    EXPECT_EQ(p.wait_exit(60000), 0) << p.out();
    EXPECT_NE(p.out().find("[VideoReceiver] Decode thread joined successfully\n"), std::string::npos);
    EXPECT_NE(p.out().find("[VideoPlayer] Shutting down\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Codecs, ViewerPictures,
                         ::testing::Values(PictureCase{"H264", "libx264", {"--codec", "1", "--codec", "7"}},
                                           PictureCase{"VP8", "libvpx", {"--codec", "2"}},
                                           PictureCase{"VP8ByDefault", "libvpx", {}}),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

// Seven of ten fragments of frame 5, then, once it is old, fragments of frame 6 to set off the
// sweep. A viewer that was busy may take frame 5 and the first of frame 6 in one go, before 5
// is old; further fragments of 6 follow until the drop shows, and the drops of one sweep ask
// for one keyframe.
bool send_lossy_frame(Forwarder& sender, const ViewerProcess& viewer, int tries = 8) {
    const auto data = pattern(1000, 5);
    for (uint16_t i = 0; i < 10; ++i)
        if (i != 2 && i != 5 && i != 8) sender.send_fragment(5, i, 10, data.data() + i * 100, 100);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (uint16_t k = 0; k < tries; ++k) {
        sender.send_fragment(6, k, 1000, data.data(), 100);
        if (viewer.wait_for_err("Dropped frame 5", 400)) return true;
    }
    return false;
}

struct RunningViewer {
    std::string dir = jevtest::make_temp_dir("viewer-loss");
    uint16_t port = held_udp_port();
    ViewerProcess p;
    bool start(std::vector<std::string> extra) {
        std::vector<std::string> args = {"--port", std::to_string(port), "--width", "320", "--height", "240"};
        args.insert(args.end(), extra.begin(), extra.end());
        return p.start(dir, args) && p.wait_for_out("[VideoPlayer] Listening on UDP port", 10000);
    }
};

}  // namespace

TEST(ViewerLoss, DroppedFrameSendsExactlyOneKeyframeRequestToTheParent) {
    if (!have_display()) GTEST_SKIP() << "needs an X display (DISPLAY is unset)";
    RunningViewer v;
    Forwarder fwd;
    ASSERT_TRUE(fwd.open(v.port));
    ASSERT_TRUE(v.start({"--parent-port", std::to_string(fwd.port())})) << v.p.err();
    ASSERT_TRUE(send_lossy_frame(fwd, v.p)) << v.p.err();
    EXPECT_NE(v.p.err().find("[VideoReceiver] Dropped frame 5: 7/10 fragments received (30.0% loss)\n"),
              std::string::npos)
        << v.p.err();
    const auto replies = fwd.collect(700);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(std::string(replies[0].begin(), replies[0].end()), "KFRQ");
    EXPECT_NE(v.p.out().find("[VideoPlayer] Sent keyframe request to parent (port " + std::to_string(fwd.port()) +
                             ")\n"),
              std::string::npos);
}

TEST(ViewerLoss, WithoutAParentPortNothingIsSent) {
    if (!have_display()) GTEST_SKIP() << "needs an X display (DISPLAY is unset)";
    RunningViewer v;
    Forwarder fwd;
    ASSERT_TRUE(fwd.open(v.port));
    ASSERT_TRUE(v.start({})) << v.p.err();
    ASSERT_TRUE(send_lossy_frame(fwd, v.p)) << v.p.err();
    EXPECT_NE(v.p.err().find("Dropped frame 5: 7/10"), std::string::npos) << v.p.err();
    EXPECT_TRUE(fwd.collect(500).empty());
    EXPECT_EQ(v.p.out().find("Sent keyframe request"), std::string::npos);
}

TEST(ViewerLoss, DatagramsFromAnyoneButTheParentAreIgnored) {
    if (!have_display()) GTEST_SKIP() << "needs an X display (DISPLAY is unset)";
    RunningViewer v;
    Forwarder parent, stranger;
    ASSERT_TRUE(parent.open(v.port));
    ASSERT_TRUE(stranger.open(v.port));
    ASSERT_TRUE(v.start({"--parent-port", std::to_string(parent.port())})) << v.p.err();
    EXPECT_FALSE(send_lossy_frame(stranger, v.p, 2)) << v.p.err();
    EXPECT_TRUE(parent.collect(100).empty());
    EXPECT_TRUE(stranger.collect(100).empty());
    // The same datagrams from the parent are taken.
    EXPECT_TRUE(send_lossy_frame(parent, v.p)) << v.p.err();
    EXPECT_NE(v.p.err().find("Dropped frame 5: 7/10"), std::string::npos) << v.p.err();
}

// The client binds the viewer's port and hands the socket over as descriptor 3. The viewer
// takes it only when it is a UDP socket on 127.0.0.1 at its "--port", and otherwise binds the
// port itself: here the test keeps the port bound, so only a viewer that took the socket runs.
TEST(ViewerCommandLine, TakesTheHandedOverSocketOfItsPortAndNothingElse) {
    if (!have_display()) GTEST_SKIP() << "needs an X display (DISPLAY is unset)";
    quarn::UDPSocket own, other;
    ASSERT_TRUE(own.bind(0));
    ASSERT_TRUE(other.bind(0));
    const uint16_t port = own.get_bound_port();
    // A stream socket on the same port number, and a file.
    const int tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(tcp, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(port);
    const bool tcp_bound = ::bind(tcp, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0;
    const int file = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);
    struct Case {
        const char* what;
        int descriptor;
        bool taken;
    };
    std::vector<Case> cases = {{"its port's socket", own.handle(), true},
                               {"a socket on another port", other.handle(), false},
                               {"a file", file, false},
                               {"nothing", -1, false}};
    // Another process may hold the port for TCP.
    if (tcp_bound) cases.push_back({"a stream socket on the same port", tcp, false});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = jevtest::make_temp_dir("viewer-socket");
        Forwarder fwd;
        ASSERT_TRUE(fwd.open(port));
        ViewerProcess p;
        // A descriptor of -1 would hand over a held port's socket; this port is not held.
        ASSERT_TRUE(p.start(dir, {"--port", std::to_string(port), "--parent-port", std::to_string(fwd.port()),
                                  "--width", "320", "--height", "240", "--username", unique_name("socket")},
                            {}, c.descriptor));
        if (c.taken) {
            ASSERT_TRUE(p.wait_for_out("[VideoPlayer] Listening on UDP port " + std::to_string(port) + "\n", 10000))
                << p.err();
            EXPECT_TRUE(send_lossy_frame(fwd, p)) << p.err();
            EXPECT_EQ(p.err().find("bind"), std::string::npos) << p.err();
        } else {
            EXPECT_EQ(p.wait_exit(60000), 1) << p.out();
            EXPECT_NE(p.err().find("[VideoPlayer] Failed to bind UDP socket to port " + std::to_string(port) + "\n"),
                      std::string::npos)
                << p.err();
        }
    }
    ::close(tcp);
    ::close(file);
}

TEST(ViewerRobustness, ARandomFloodIsSurvivedAndTheWindowStillCloses) {
    if (!have_display()) GTEST_SKIP() << "needs an X display (DISPLAY is unset)";
    const std::string dir = jevtest::make_temp_dir("viewer-flood");
    const uint16_t port = held_udp_port();
    Forwarder fwd;
    ASSERT_TRUE(fwd.open(port));
    const std::string name = unique_name("flood");
    ViewerProcess p;
    ASSERT_TRUE(p.start(dir,
                        {"--port", std::to_string(port), "--parent-port", std::to_string(fwd.port()), "--width", "320",
                         "--height", "240", "--username", name, "--has-audio", "--codec", "1"},
                        {"SDL_AUDIODRIVER=dummy"}));
    ASSERT_TRUE(p.wait_for_out("[VideoPlayer] Listening on UDP port", 10000)) << p.err();
    std::mt19937 rng(7);
    for (int i = 0; i < 4000; ++i) {
        std::vector<uint8_t> d(rng() % 1500);
        for (auto& b : d) b = static_cast<uint8_t>(rng());
        if (d.size() >= 40) {
            d[26] = (i % 3 == 0) ? 4 : (i % 3 == 1 ? 2 : d[26]);
            // Often a plausible fragment, so that some frames complete and reach the decoder.
            if (i % 2 == 0) {
                const uint32_t frame = static_cast<uint32_t>(i / 8);
                const uint16_t count = static_cast<uint16_t>(1 + rng() % 3), index = static_cast<uint16_t>(rng() % 3);
                const uint16_t length = static_cast<uint16_t>(std::min<size_t>(d.size() - 40, 1400));
                std::memcpy(d.data() + 28, &frame, 4);
                std::memcpy(d.data() + 32, &index, 2);
                std::memcpy(d.data() + 34, &count, 2);
                std::memcpy(d.data() + 36, &length, 2);
            }
        }
        fwd.send_raw(d);
        if (i % 200 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    X11View x;
    ASSERT_TRUE(x.ok());
    const unsigned long win = x.find_window("Stream: " + name, 5000);
    ASSERT_NE(win, 0u);
    x.request_close(win);
    EXPECT_EQ(p.wait_exit(60000), 0) << p.err().substr(0, 2000);
}

namespace {

// A viewer fed solid-colour keyframes by the test, watched through Xlib.
struct PictureViewer {
    std::string dir = jevtest::make_temp_dir("viewer-numbering");
    uint16_t port = held_udp_port();
    Forwarder fwd;
    ViewerProcess p;
    X11View x;
    unsigned long win = 0;
    std::string why;  // what failed in start()

    ~PictureViewer() { std::filesystem::remove_all(dir); }
    bool start(const std::string& tag, std::vector<std::string> extra = {}, std::vector<std::string> env = {}) {
        if (!fwd.open(port)) return fail("no forwarding socket");
        if (!x.ok()) return fail("no X display connection");
        const std::string name = unique_name(tag);
        std::vector<std::string> args = {"--port",  std::to_string(port), "--parent-port", std::to_string(fwd.port()),
                                         "--width", "320", "--height", "240", "--username", name, "--codec", "2"};
        args.insert(args.end(), extra.begin(), extra.end());
        if (!p.start(dir, args, env) || !p.wait_for_out("[VideoPlayer] Listening on UDP port", 10000))
            return fail("the viewer did not start: " + p.err());
        win = x.find_window("Stream: " + name, 5000);
        return win != 0 || fail("no viewer window");
    }
    bool fail(const std::string& reason) {
        why = reason;
        return false;
    }
    // Sends the keyframe as frames first, first + 1, ... every 20 ms until the window shows
    // `rgb`; the milliseconds that took, or -1. The frame after the last one sent is left in
    // `next`.
    long show(const std::vector<uint8_t>& keyframe, uint32_t rgb, uint32_t first, uint32_t& next,
              int timeout_ms = 10000) {
        const auto start = std::chrono::steady_clock::now();
        next = first;
        while (true) {
            const long took = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                    std::chrono::steady_clock::now() - start)
                                                    .count());
            if (took > timeout_ms) return -1;
            const uint32_t frame = next++;
            fwd.send_frame(frame, keyframe, 700, frame);
            long seen = -1;
            if (wait_for_colour(x, win, rgb, 24, 20, &seen)) return took;
        }
    }
};

std::vector<uint8_t> vp8_keyframe(uint32_t rgb) {
    const auto frames = encode_solid_frames("libvpx", 320, 240, {rgb});
    return frames.size() == 1 ? frames[0] : std::vector<uint8_t>();
}

}  // namespace

// One datagram with a far-ahead frame number, or a sender that starts counting again, must not
// freeze the picture: it comes back within about a second of frames.
TEST(ViewerNumbering, PicturesResumeAfterAFarAheadFrameAndAfterASenderRestart) {
    if (!have_display()) GTEST_SKIP() << "needs an X display (DISPLAY is unset)";
    const auto red = vp8_keyframe(0xE00000), green = vp8_keyframe(0x00C000), blue = vp8_keyframe(0x0000E0),
               grey = vp8_keyframe(0x808080);
    if (red.empty() || green.empty() || blue.empty() || grey.empty()) GTEST_SKIP() << "the libvpx encoder is not available";
    PictureViewer v;
    ASSERT_TRUE(v.start("numbering")) << v.why;
    uint32_t next = 0;
    ASSERT_GE(v.show(red, 0xE00000, 1, next), 0) << v.p.err();

    // Just before the wrap: older than what came, so simply late.
    const std::vector<uint8_t> junk(10, 0x5A);
    v.fwd.send_fragment(0xFFFFFFF0u, 0, 1, junk.data(), 10);
    EXPECT_GE(v.show(green, 0x00C000, next, next), 0) << v.p.err();

    // Far ahead: frames after it are "older" until the run of them is followed.
    v.fwd.send_fragment(next + 0x70000000u, 0, 1, junk.data(), 10);
    const long after_jump = v.show(blue, 0x0000E0, next, next);
    EXPECT_GE(after_jump, 0) << v.p.err();
    EXPECT_TRUE(v.p.wait_for_err("following the stream's numbering again", 5000)) << v.p.err();

    // The sender starts again at 0.
    const long after_restart = v.show(grey, 0x808080, 0, next);
    EXPECT_GE(after_restart, 0) << v.p.err();
    std::printf("pictures resumed %ld ms after the far-ahead frame, %ld ms after the restart\n", after_jump,
                after_restart);

    v.x.request_close(v.win);
    EXPECT_EQ(v.p.wait_exit(60000), 0);
}

// Flags 6 has both the video and the screen-sound bits: the client takes it as video, and so
// must the viewer, even with its sound on.
TEST(ViewerRouting, FlagsSixIsVideoAsForTheClient) {
    if (!have_display()) GTEST_SKIP() << "needs an X display (DISPLAY is unset)";
    ASSERT_EQ(quarn::client::classify_media_flags(6), quarn::client::MediaKind::Video);
    const auto green = vp8_keyframe(0x00C000);
    if (green.empty()) GTEST_SKIP() << "the libvpx encoder is not available";
    PictureViewer v;
    ASSERT_TRUE(v.start("flags", {"--has-audio"}, {"SDL_AUDIODRIVER=dummy"})) << v.why;
    v.fwd.flags = 6;
    uint32_t next = 0;
    EXPECT_GE(v.show(green, 0x00C000, 1, next), 0) << v.p.err();
    v.x.request_close(v.win);
    EXPECT_EQ(v.p.wait_exit(60000), 0);
}
