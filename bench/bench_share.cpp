// The own screen stream by hand, under Xvfb at 1920 × 1080 (xvfb-run -s "-screen 0 1920x1080x24"):
// one MIT-SHM grab of the whole screen, and a 1080p30 VP8 share of a moving pattern for 10 s
// with the streamer's frame rate, bitrate and CPU (the painter's own CPU left out).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "client/av/video_streamer.h"
#include "platform/x11_capture.h"

using namespace quarn;

namespace {

double cpu_seconds_of_process() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double cpu_seconds_of_thread() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

void BM_XShmGrab1080p(benchmark::State& state) {
    platform::DxgiScreenCapture c(0, 0);
    if (!c.init()) {
        state.SkipWithError("no X display with MIT-SHM");
        return;
    }
    std::vector<uint8_t> px;
    int w = 0, h = 0;
    for (auto _ : state) benchmark::DoNotOptimize(c.capture_frame(px, w, h));
    state.counters["width"] = w;
    state.counters["height"] = h;
}
BENCHMARK(BM_XShmGrab1080p)->Unit(benchmark::kMillisecond);

void BM_Share1080p30(benchmark::State& state) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        state.SkipWithError("no X display");
        return;
    }
    const int W = 1920, H = 1080;
    const Window win = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, W, H, 0, 0, 0);
    XMapWindow(d, win);
    XSync(d, False);
    std::atomic<bool> painting{true};
    std::atomic<double> painter_cpu{0};
    // A bar pattern that moves 8 pixels per frame, drawn 30 times a second.
    std::thread painter([&] {
        std::vector<char> data(static_cast<size_t>(W) * H * 4);
        XImage* img = XCreateImage(d, DefaultVisual(d, DefaultScreen(d)), 24, ZPixmap, 0, data.data(), W, H, 32, W * 4);
        GC gc = XCreateGC(d, win, 0, nullptr);
        auto next = std::chrono::steady_clock::now();
        for (int t = 0; painting; ++t) {
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    char* p = &data[(static_cast<size_t>(y) * W + x) * 4];
                    const int v = ((x + t * 8) / 64 + y / 64) % 2 ? 220 : 30;
                    p[0] = static_cast<char>(v);
                    p[1] = static_cast<char>((x + y + t) & 255);
                    p[2] = static_cast<char>(255 - v);
                }
            XPutImage(d, win, gc, img, 0, 0, 0, 0, W, H);
            XSync(d, False);
            next += std::chrono::milliseconds(33);
            std::this_thread::sleep_until(next);
        }
        XFreeGC(d, gc);
        img->data = nullptr;
        XDestroyImage(img);
        painter_cpu = cpu_seconds_of_thread();
    });

    client::VideoStreamer s;
    std::atomic<uint64_t> bytes{0}, datagrams{0};
    s.packet_sink = [&](const uint8_t*, int n) {
        bytes += static_cast<uint64_t>(n);
        ++datagrams;
        return true;
    };
    {
        std::lock_guard<std::mutex> lock(s.key_mutex);
        s.key.assign(32, 1);
    }
    const int seconds = 10, kbps = 2500;
    for (auto _ : state) {
        const double cpu0 = cpu_seconds_of_process();
        const auto t0 = std::chrono::steady_clock::now();
        if (!s.start(0, sockaddr_in{}, SessionToken{}, 1, platform::CaptureTarget{}, W, H, 30, kbps,
                     client::VideoCodec::VP8)) {
            state.SkipWithError("the stream did not start");
            break;
        }
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        s.stop();
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        painting = false;
        painter.join();
        const double cpu = cpu_seconds_of_process() - cpu0 - painter_cpu.load();
        state.counters["streamer_cores"] = cpu / wall;
        state.counters["kbps"] = bytes * 8 / 1000.0 / wall;
        state.counters["target_kbps"] = kbps;
        state.counters["datagrams_per_s"] = datagrams / wall;
    }
    if (painter.joinable()) {
        painting = false;
        painter.join();
    }
    XDestroyWindow(d, win);
    XCloseDisplay(d);
}
BENCHMARK(BM_Share1080p30)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
