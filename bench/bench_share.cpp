// The own screen stream, by hand, on a private Xvfb of 3840 × 1080 split into two 1920 × 1080
// monitors: a window on the left one paints a moving pattern 60 times a second with the time of
// each paint coded in its top-left corner.
//   1. One MIT-SHM grab of the left monitor (1920 × 1080).
//   2. The streamer alone: a 1080p30 VP8 share of the window into a packet sink for 10 s, with
//      its frame rate, bitrate and CPU (the painter's left out).
//   3. End to end: two client processes (tests/app_driver) through the fixture's relay, A sharing
//      the window at 1080p30 and B watching it in the real jev_video_player, moved to the right
//      monitor. The viewer's window is read back every 2 ms; each new time code seen there gives
//      a draw-to-screen latency on the machine's one steady clock. Also: the CPU of the sharer,
//      the watcher, the viewer and the relay, the pictures the viewer presented, the streamer's
//      captured and encoded counts, and the bitrate on the wire per 10 s against its target.
//
// usage: bench_share [--seconds 60] [--kbps 2500]
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/real_window.h"
#include "client/av/media_packet.h"
#include "client/av/video_streamer.h"
#include "platform/x11_capture.h"
#include "tests/client/app/driver_process.h"
#include "tests/support/xvfb_server.h"
// After the client's headers: Xlib defines None and Bool as macros.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "tests/support/x11_windows.h"

using namespace quarn;
using bench::Clock;

namespace {

constexpr int W = 1920, H = 1080, kFps = 30;
// The time code: 22 bits of milliseconds since the start in the first row of squares, their
// complement in the second, so that a blurred or half-drawn code is not read as a time.
constexpr int kBits = 22, kSquare = 40, kCodeX = 20, kCodeY = 20;
constexpr uint32_t kMask = (1u << kBits) - 1;
const Clock::time_point t0 = Clock::now();

double ms_since_start() { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double thread_cpu() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

double process_cpu() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// User and system time of another process, in seconds (its children not included).
double cpu_of(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t paren = s.rfind(')');
    if (paren == std::string::npos) return 0;
    std::istringstream f(s.substr(paren + 2));
    std::string v;
    double ticks = 0;
    for (int field = 3; f >> v && field <= 15; ++field)
        if (field >= 14) ticks += std::stod(v);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string loadavg() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// A 1920 × 1080 window with a checkerboard and a gradient moving 4 pixels per paint, from a
// wider server-side picture; the time code goes on last in one copy, so that the window never
// shows a code of one paint over another's background without it being the older code.
class Painter {
public:
    explicit Painter(const char* title) : window_(title, W, H) {
        window_.start([this] { paint(); });
    }
    bool ok() const { return window_.ok(); }
    Window window() const { return window_.window(); }
    double cpu() const { return cpu_.load(); }
    void raise() {
        std::lock_guard<std::mutex> lock(m_);
        raise_ = true;
    }

private:
    void paint() {
        Display* d = window_.display();
        const Window win = window_.window();
        const int BW = W + 256;
        const int screen = DefaultScreen(d);
        std::vector<char> data(static_cast<size_t>(BW) * H * 4);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < BW; ++x) {
                char* p = &data[(static_cast<size_t>(y) * BW + x) * 4];
                const int v = (x / 64 + y / 64) % 2 ? 220 : 30;
                p[0] = static_cast<char>(v);
                p[1] = static_cast<char>((x + y) & 255);
                p[2] = static_cast<char>(255 - v);
                p[3] = 0;
            }
        XImage* img = XCreateImage(d, DefaultVisual(d, screen), 24, ZPixmap, 0, data.data(), BW, H, 32, BW * 4);
        const Pixmap bg = XCreatePixmap(d, win, BW, H, 24);
        const int CW = kBits * kSquare, CH = 2 * kSquare;
        const Pixmap code = XCreatePixmap(d, win, CW, CH, 24);
        GC gc = XCreateGC(d, win, 0, nullptr);
        XPutImage(d, bg, gc, img, 0, 0, 0, 0, BW, H);
        img->data = nullptr;
        XDestroyImage(img);
        auto next = Clock::now();
        for (int t = 0; !window_.stopping(); ++t) {
            const int shift = (t * 4) % 256;
            // Around the code first, then the code.
            XCopyArea(d, bg, win, gc, shift + kCodeX + CW, 0, W - kCodeX - CW, kCodeY + CH, kCodeX + CW, 0);
            XCopyArea(d, bg, win, gc, shift, 0, kCodeX, kCodeY + CH, 0, 0);
            XCopyArea(d, bg, win, gc, shift + kCodeX, 0, CW, kCodeY, kCodeX, 0);
            XCopyArea(d, bg, win, gc, shift, kCodeY + CH, W, H - kCodeY - CH, 0, kCodeY + CH);
            const uint32_t ms = static_cast<uint32_t>(ms_since_start()) & kMask;
            for (int row = 0; row < 2; ++row)
                for (int bit = 0; bit < kBits; ++bit) {
                    const bool one = ((row ? ~ms : ms) >> bit) & 1;
                    XSetForeground(d, gc, one ? WhitePixel(d, screen) : BlackPixel(d, screen));
                    XFillRectangle(d, code, gc, bit * kSquare, row * kSquare, kSquare, kSquare);
                }
            XCopyArea(d, code, win, gc, 0, 0, CW, CH, kCodeX, kCodeY);
            {
                std::lock_guard<std::mutex> lock(m_);
                if (raise_) XRaiseWindow(d, win);
                raise_ = false;
            }
            XSync(d, False);
            cpu_ = thread_cpu();
            next += std::chrono::microseconds(16667);
            std::this_thread::sleep_until(next);
        }
        XFreeGC(d, gc);
        XFreePixmap(d, code);
        XFreePixmap(d, bg);
    }

    std::atomic<double> cpu_{0};
    std::mutex m_;
    bool raise_ = false;
    jevtest::PaintedWindow window_;  // last: its thread ends first
};

// Reads the time code from a window showing the pattern scaled to its size; -1 when unreadable.
long read_code(Display* d, Window w, int ww, int wh) {
    const double sx = static_cast<double>(ww) / W, sy = static_cast<double>(wh) / H;
    const int x = static_cast<int>(kCodeX * sx), y = static_cast<int>(kCodeY * sy);
    const int cw = static_cast<int>(kBits * kSquare * sx) + 1, ch = static_cast<int>(2 * kSquare * sy) + 1;
    XImage* img = XGetImage(d, w, x, y, static_cast<unsigned>(cw), static_cast<unsigned>(ch), AllPlanes, ZPixmap);
    if (!img) return -1;
    uint32_t rows[2] = {0, 0};
    for (int row = 0; row < 2; ++row)
        for (int bit = 0; bit < kBits; ++bit) {
            const int px = static_cast<int>((kCodeX + bit * kSquare + kSquare / 2) * sx) - x;
            const int py = static_cast<int>((kCodeY + row * kSquare + kSquare / 2) * sy) - y;
            const unsigned long p = XGetPixel(img, std::min(px, cw - 1), std::min(py, ch - 1));
            if (((p >> 8) & 0xFF) > 128) rows[row] |= 1u << bit;
        }
    XDestroyImage(img);
    return (rows[0] ^ rows[1]) == kMask ? static_cast<long>(rows[0]) : -1;
}

void grab_figures() {
    platform::DxgiScreenCapture c(0, 0);
    if (!c.init()) {
        std::printf("grab: no MIT-SHM capture\n");
        return;
    }
    std::vector<uint8_t> px;
    int w = 0, h = 0;
    std::vector<double> ms;
    for (int i = 0; i < 300; ++i) {
        const auto t = Clock::now();
        if (c.capture_frame(px, w, h)) ms.push_back(bench::ms_since(t));
    }
    std::printf("grab: one MIT-SHM grab of %dx%d, %zu grabs: median %.2f ms, p99 %.2f ms, max %.2f ms\n", w, h,
                ms.size(), bench::pct(ms, 0.5), bench::pct(ms, 0.99), bench::pct(ms, 1.0));
}

void streamer_figures(const Painter& painter, int kbps) {
    client::VideoStreamer s;
    const std::vector<uint8_t> key(32, 1);
    std::atomic<uint64_t> bytes{0}, datagrams{0};
    std::mutex m;
    std::set<uint32_t> frames;
    s.packet_sink = [&](const uint8_t* d, int n) {
        bytes += static_cast<uint64_t>(n);
        ++datagrams;
        uint8_t plain[1500];
        if (client::open_media_datagram(key.data(), key.size(), d, static_cast<size_t>(n), plain, sizeof plain) >= 4) {
            uint32_t f = 0;
            std::memcpy(&f, plain, 4);
            std::lock_guard<std::mutex> lock(m);
            frames.insert(f);
        }
        return true;
    };
    {
        std::lock_guard<std::mutex> lock(s.key_mutex);
        s.key = key;
    }
    platform::CaptureTarget target;
    target.kind = 2;
    target.window = painter.window();
    const double cpu0 = process_cpu(), painter0 = painter.cpu();
    const auto start = Clock::now();
    if (!s.start(0, sockaddr_in{}, SessionToken{}, 1, target, W, H, kFps, kbps, client::VideoCodec::VP8)) {
        std::printf("streamer: did not start\n");
        return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(10));
    s.stop();
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = process_cpu() - cpu0 - (painter.cpu() - painter0);
    std::lock_guard<std::mutex> lock(m);
    std::printf("streamer alone (window path, %dx%d at %d fps, target %d kb/s, %.1f s): %.2f cores, %.1f frames/s "
                "encoded and sent, %.0f kb/s, %.0f datagrams/s, %.1f ms of CPU per frame\n",
                W, H, kFps, kbps, wall, cpu / wall, frames.size() / wall, bytes * 8 / 1000.0 / wall, datagrams / wall,
                frames.empty() ? 0.0 : cpu * 1000 / frames.size());
}

// The relay's record: bytes of the stream's fragments since the last call, first copies and
// resent copies apart.
struct RelayBytes {
    std::string path;
    std::streamoff at = 0;
    std::set<std::pair<std::string, uint32_t>> seen;
    uint64_t resent = 0;  // of the last call
    uint64_t take() {
        std::ifstream in(path);
        in.seekg(at);
        uint64_t bytes = 0;
        resent = 0;
        std::string line;
        while (std::getline(in, line)) {
            if (in.eof()) break;  // a line still being written
            at += static_cast<std::streamoff>(line.size() + 1);
            std::istringstream l(line);
            std::vector<std::string> f;
            for (std::string w; l >> w;) f.push_back(w);
            if (f.size() != 6 || f[0] != "frag") continue;
            if (seen.insert({f[1], static_cast<uint32_t>(std::stoul(f[2]))}).second)
                bytes += std::stoull(f[5]);
            else
                resent += std::stoull(f[5]);
        }
        return bytes;
    }
};

Window window_of_pid(long pid) {
    for (const auto& w : platform::enumerate_windows())
        if (platform::window_process_id(w.window) == static_cast<unsigned long>(pid)) return w.window;
    return 0;
}

int end_to_end(Painter& painter, int seconds, int kbps) {
    bench::Rig rig("bench_share", {"--user", "bob:bob-pass", "--voice", "--video", "--video-record", "relay.txt"});
    if (!rig.ok) return 2;
    std::filesystem::create_directories(rig.dir + "/a");
    std::filesystem::create_directories(rig.dir + "/b");
    { std::ofstream mic(rig.dir + "/mic.raw"); }
    const std::map<std::string, std::string> audio = {
        {"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILEIN", rig.dir + "/mic.raw"}, {"SDL_DISKAUDIOFILE", "/dev/null"}};
    auto env_a = audio, env_b = audio;
    env_a.emplace("XDG_CONFIG_HOME", rig.dir + "/a/config");
    env_b.emplace("XDG_CONFIG_HOME", rig.dir + "/b/config");
    env_b.emplace("JEV_PLAYER_TIMINGS", std::string("1"));
    jevtest::Driver a(rig.dir + "/a", env_a);
    jevtest::Driver b(rig.dir + "/b", env_b);
    const std::string port = std::to_string(rig.port);
    std::vector<std::string> setup_a = {"login " + port + " bench bench-pass", "set notification_sounds=0",
                                        "set stream_width=1920", "set stream_height=1080",
                                        "set stream_fps=30", "set stream_bitrate_kbps=" + std::to_string(kbps),
                                        "join 5", "key"};
    for (const auto& c : setup_a)
        if (a.cmd(c) != "ok") {
            std::fprintf(stderr, "A: %s failed\n", c.c_str());
            return 2;
        }
    for (const char* c : {"login", "set notification_sounds=0", "join 5", "key"}) {
        const std::string line = std::strcmp(c, "login") == 0 ? "login " + port + " bob bob-pass" : c;
        if (b.cmd(line) != "ok") {
            std::fprintf(stderr, "B: %s failed\n", line.c_str());
            return 2;
        }
    }
    // Both loops then pass about every 30 ms, as the client's own loop does while voice runs.
    if (a.cmd("unfocus") != "ok" || b.cmd("unfocus") != "ok") return 2;
    const double a_idle0 = cpu_of(a.pid()), b_idle0 = cpu_of(b.pid());
    const auto idle_start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const double idle_wall = bench::ms_since(idle_start) / 1000;
    const double a_idle = (cpu_of(a.pid()) - a_idle0) / idle_wall, b_idle = (cpu_of(b.pid()) - b_idle0) / idle_wall;

    const std::string shared = a.cmd("share Share bench pattern");
    const std::string watch = shared == "ok" ? b.cmd("watch 7") : shared;
    if (watch.rfind("ok ", 0) != 0) {
        std::fprintf(stderr, "share / watch: %s\n", watch.c_str());
        return 2;
    }
    const long viewer_pid = std::stol(watch.substr(3));

    // The drivers' pipes are read all the time (a full pipe would stall the clients), and what
    // the streamer and the viewer log is counted.
    std::mutex log_mutex;
    bool measuring = false;
    std::vector<double> present_ms;     // viewer: last fragment to the end of its present call
    std::vector<std::string> stats;     // streamer: captured and encoded per 5 s
    std::vector<int> targets;           // streamer: target kb/s, every 10 s window
    std::atomic<bool> done{false};
    a.on_log = [&](const std::string& s) {
        std::lock_guard<std::mutex> lock(log_mutex);
        if (measuring && s.rfind("[VideoStreamer] Stats:", 0) == 0) stats.push_back(s.substr(23));
    };
    b.on_log = [&](const std::string& s) {
        long long us = 0;
        std::lock_guard<std::mutex> lock(log_mutex);
        if (measuring && std::sscanf(s.c_str(), "[VideoReceiver] Timing: presented %lld us", &us) == 1)
            present_ms.push_back(static_cast<double>(us) / 1000);
    };
    std::atomic<int> target_kbps{0};
    std::thread drain_a([&] {
        while (!done) {
            const std::string v = a.cmd("video");
            if (const size_t k = v.find("kbps="); k != std::string::npos) target_kbps = std::atoi(v.c_str() + k + 5);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    std::thread drain_b([&] {
        while (!done) {
            b.cmd("video");
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    const auto finish = [&](int rc) {
        done = true;
        drain_a.join();
        drain_b.join();
        return rc;
    };

    Display* d = XOpenDisplay(nullptr);
    Window viewer = 0;
    for (auto end = Clock::now() + std::chrono::seconds(20); !viewer && Clock::now() < end;) {
        viewer = window_of_pid(viewer_pid);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!d || !viewer) {
        std::fprintf(stderr, "the viewer opened no window\n");
        if (d) XCloseDisplay(d);
        return finish(2);
    }
    XWindowAttributes wa{};
    XGetWindowAttributes(d, viewer, &wa);
    XMoveWindow(d, viewer, W + (W - wa.width) / 2, (H - wa.height) / 2);
    XRaiseWindow(d, viewer);
    XSync(d, False);
    painter.raise();
    std::printf("end to end: viewer window %dx%d on the right monitor; warming up (load average %s)\n", wa.width,
                wa.height, loadavg().c_str());
    // Settle for 10 s: the first key frame, the rate control's first steps. A viewer that missed
    // the first key frame waits for the next one (every 90 frames).
    const auto warm = Clock::now();
    bool shown = false;
    while (Clock::now() - warm < std::chrono::seconds(10) || (!shown && Clock::now() - warm < std::chrono::seconds(60))) {
        shown = shown || read_code(d, viewer, wa.width, wa.height) >= 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::printf("end to end: the viewer %s the time code after %.1f s\n", shown ? "showed" : "never showed",
                bench::ms_since(warm) / 1000);

    RelayBytes relay;
    relay.path = rig.dir + "/relay.txt";
    relay.take();
    const std::string load0 = loadavg();
    const long relay_pid = rig.server.get_pid();
    const double a0 = cpu_of(a.pid()), b0 = cpu_of(b.pid()), v0 = cpu_of(viewer_pid), r0 = cpu_of(relay_pid);
    {
        std::lock_guard<std::mutex> lock(log_mutex);
        measuring = true;
    }
    std::vector<double> latency;
    std::vector<double> window_kbps, resent_kbps;
    long last = -1;
    size_t unreadable = 0, reads = 0;
    const auto start = Clock::now();
    auto window_start = start;
    while (Clock::now() - start < std::chrono::seconds(seconds)) {
        const long code = read_code(d, viewer, wa.width, wa.height);
        const double now = ms_since_start();
        ++reads;
        if (code < 0) {
            ++unreadable;
        } else if (code != last) {
            last = code;
            const double lat = static_cast<double>((static_cast<uint32_t>(now) - static_cast<uint32_t>(code)) & kMask) +
                               (now - static_cast<uint32_t>(now));
            if (lat < 10000) latency.push_back(lat);
        }
        if (Clock::now() - window_start >= std::chrono::seconds(10)) {
            const double wall = bench::ms_since(window_start) / 1000;
            window_kbps.push_back(relay.take() * 8 / 1000.0 / wall);
            resent_kbps.push_back(relay.resent * 8 / 1000.0 / wall);
            targets.push_back(target_kbps.load());
            window_start = Clock::now();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const double wall = bench::ms_since(start) / 1000;
    const double a_cpu = (cpu_of(a.pid()) - a0) / wall, b_cpu = (cpu_of(b.pid()) - b0) / wall;
    const double v_cpu = (cpu_of(viewer_pid) - v0) / wall, r_cpu = (cpu_of(relay_pid) - r0) / wall;
    {
        std::lock_guard<std::mutex> lock(log_mutex);
        measuring = false;
    }
    XCloseDisplay(d);

    size_t over100 = 0, over200 = 0;
    for (double v : latency) over100 += v > 100, over200 += v > 200;
    std::printf("end to end, %.0f s at load average %s -> %s:\n", wall, load0.c_str(), loadavg().c_str());
    std::printf("  draw to viewer's screen: %zu pictures, median %.1f ms, p90 %.1f ms, p99 %.1f ms, max %.1f ms; "
                "%zu over 100 ms, %zu over 200 ms (goal: median 100, p99 200)\n",
                latency.size(), bench::pct(latency, 0.5), bench::pct(latency, 0.9), bench::pct(latency, 0.99),
                bench::pct(latency, 1.0), over100, over200);
    std::printf("  read-backs of the viewer's window: %zu, %zu of them without a readable code\n", reads, unreadable);
    std::printf("  viewer: %.1f pictures presented per s; last fragment to present median %.1f ms, p99 %.1f ms\n",
                present_ms.size() / wall, bench::pct(present_ms, 0.5), bench::pct(present_ms, 0.99));
    std::printf("  streamer (per 5 s, %d passes each):", 5 * kFps);
    for (const auto& s : stats) std::printf(" [%s]", s.c_str());
    std::printf("\n  bitrate on the wire per 10 s, first copies + resent copies / target:");
    for (size_t i = 0; i < window_kbps.size(); ++i)
        std::printf(" %.0f+%.0f/%d", window_kbps[i], resent_kbps[i], targets[i]);
    std::printf(" kb/s\n  CPU in cores: sharer %.2f (%.2f before sharing), watcher %.2f (%.2f before), viewer %.2f, "
                "relay %.2f\n",
                a_cpu, a_idle, b_cpu, b_idle, v_cpu, r_cpu);
    return finish(0);
}

}  // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);  // progress shows also when the output is a file
    int seconds = 60, kbps = 2500;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::max(10, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--kbps") == 0) kbps = std::max(100, std::atoi(argv[i + 1]));
    }
    jevtest::XvfbServer xvfb("3840x1080x24");
    if (xvfb.display().empty()) {
        std::fprintf(stderr, "no Xvfb\n");
        return 2;
    }
    // Held open to the end: the server forgets the monitors when its last client goes.
    Display* monitors = XOpenDisplay(nullptr);
    if (!monitors || !jevtest::split_into_two_monitors(monitors, W, H, 508, 286)) {
        std::fprintf(stderr, "XRandR monitors cannot be set here\n");
        return 2;
    }
    std::printf("load average %s\n", loadavg().c_str());
    grab_figures();
    Painter painter("Share bench pattern");
    if (!painter.ok()) return 2;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    streamer_figures(painter, kbps);
    const int rc = end_to_end(painter, seconds, kbps);
    XCloseDisplay(monitors);
    return rc;
}
