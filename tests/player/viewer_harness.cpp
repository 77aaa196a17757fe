#include "tests/player/viewer_harness.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "tests/support/test_support.h"
#include "tests/support/x11_windows.h"

extern char** environ;

namespace viewertest {

namespace {

using Clock = std::chrono::steady_clock;

// The waits for a condition end as soon as it holds; their bounds stretch on a loaded machine.
bool wait_for_text(const std::string& path, const std::string& text, int timeout_ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(jevtest::load_tolerant_ms(timeout_ms));
    do {
        if (jevtest::read_file(path).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (Clock::now() < end);
    return jevtest::read_file(path).find(text) != std::string::npos;
}

// The test machines are little-endian, as the datagram is.
void put_u16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
void put_u32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

}  // namespace

std::string viewer_path() { return std::string(JEV_BINARY_DIR) + "/player/jev_video_player"; }

namespace {
std::mutex held_mutex;
std::map<uint16_t, quarn::UDPSocket> held_ports;
}  // namespace

uint16_t held_udp_port() {
    quarn::UDPSocket s;
    if (!s.bind(0)) return 0;
    const uint16_t port = s.get_bound_port();
    std::lock_guard<std::mutex> lock(held_mutex);
    held_ports[port] = std::move(s);
    return port;
}

// ---------------------------------------------------------------- child process

ViewerProcess::~ViewerProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

bool ViewerProcess::start(const std::string& dir, const std::vector<std::string>& args,
                          const std::vector<std::string>& env, int descriptor3) {
    out_path_ = dir + "/stdout.txt";
    err_path_ = dir + "/stderr.txt";
    // The held socket of the viewer's port, closed here once the viewer has its own.
    quarn::UDPSocket held;
    if (descriptor3 < 0) {
        const auto at = std::find(args.begin(), args.end(), "--port");
        std::lock_guard<std::mutex> lock(held_mutex);
        if (at != args.end() && at + 1 != args.end())
            if (auto h = held_ports.find(static_cast<uint16_t>(std::atoi((at + 1)->c_str()))); h != held_ports.end()) {
                held = std::move(h->second);
                held_ports.erase(h);
                descriptor3 = held.handle();
            }
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (descriptor3 >= 0) posix_spawn_file_actions_adddup2(&fa, descriptor3, 3);
    const jevtest::TiedCommand viewer = jevtest::tied(viewer_path(), args);
    const std::string& prog = viewer.program;
    std::vector<char*> argv{const_cast<char*>(prog.c_str())};
    for (const std::string& a : viewer.arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) env_strings.emplace_back(*e);
    for (const std::string& e : env) env_strings.push_back(e);
    std::vector<char*> envp;
    for (std::string& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    int rc = posix_spawn(&pid_, prog.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) pid_ = 0;
    return rc == 0;
}

std::string ViewerProcess::out() const { return jevtest::read_file(out_path_); }
std::string ViewerProcess::err() const { return jevtest::read_file(err_path_); }
bool ViewerProcess::wait_for_out(const std::string& text, int timeout_ms) const {
    return wait_for_text(out_path_, text, timeout_ms);
}
bool ViewerProcess::wait_for_err(const std::string& text, int timeout_ms) const {
    return wait_for_text(err_path_, text, timeout_ms);
}

int ViewerProcess::wait_exit(int timeout_ms) {
    if (pid_ <= 0) return -1;
    const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (true) {
        int status = 0;
        pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            pid_ = 0;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (Clock::now() >= end) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// ---------------------------------------------------------------- forwarding socket

bool Forwarder::open(uint16_t viewer) {
    viewer_port = viewer;
    return socket.bind(0);
}

void Forwarder::send_raw(const std::vector<uint8_t>& d) {
    socket.send(d.data(), static_cast<int>(d.size()), "127.0.0.1", viewer_port);
}

void Forwarder::send_fragment(uint32_t frame, uint16_t index, uint16_t count, const uint8_t* data, uint16_t length) {
    std::vector<uint8_t> d(40 + length, 0);
    put_u32(d.data() + 20, frame);  // any sequence will do; the viewer does not read it for video
    d[26] = flags;
    put_u32(d.data() + 28, frame);
    put_u16(d.data() + 32, index);
    put_u16(d.data() + 34, count);
    put_u16(d.data() + 36, length);
    if (length) std::memcpy(d.data() + 40, data, length);
    send_raw(d);
}

void Forwarder::send_frame(uint32_t frame, const std::vector<uint8_t>& bytes, size_t piece, uint32_t seed) {
    const uint16_t count = static_cast<uint16_t>((bytes.size() + piece - 1) / piece);
    std::vector<uint16_t> order;
    for (uint16_t i = 0; i < count; ++i) order.push_back(i);
    std::mt19937 rng(seed);
    std::shuffle(order.begin(), order.end(), rng);
    // Every third fragment again, soon after itself but before the fragment that completes the
    // frame: a repeat after completion would open a new partial frame that later ages out.
    std::vector<uint16_t> sent;
    for (size_t j = 0; j < order.size(); ++j) {
        sent.push_back(order[j]);
        if (j % 3 == 0 && j + 1 < order.size()) sent.push_back(order[j]);
    }
    for (uint16_t i : sent) {
        const size_t at = i * piece;
        const size_t n = std::min(piece, bytes.size() - at);
        send_fragment(frame, i, count, bytes.data() + at, static_cast<uint16_t>(n));
    }
}

std::vector<std::vector<uint8_t>> Forwarder::collect(int timeout_ms) {
    std::vector<std::vector<uint8_t>> got;
    const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    uint8_t buf[65536];
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) break;
        int n = socket.recv(buf, sizeof buf, static_cast<int>(left));
        if (n > 0) got.emplace_back(buf, buf + n);
    }
    return got;
}

std::vector<std::vector<uint8_t>> Forwarder::collect_until(size_t count, int timeout_ms) {
    std::vector<std::vector<uint8_t>> got;
    const auto end = Clock::now() + std::chrono::milliseconds(jevtest::load_tolerant_ms(timeout_ms));
    uint8_t buf[65536];
    while (got.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) break;
        int n = socket.recv(buf, sizeof buf, static_cast<int>(left));
        if (n > 0) got.emplace_back(buf, buf + n);
    }
    return got;
}

std::vector<uint8_t> screen_sound_datagram(uint32_t sequence, const std::vector<uint8_t>& opus) {
    std::vector<uint8_t> d(28 + opus.size(), 0);
    put_u32(d.data() + 20, sequence);
    put_u16(d.data() + 24, static_cast<uint16_t>(opus.size()));
    d[26] = 4;
    std::memcpy(d.data() + 28, opus.data(), opus.size());
    return d;
}

// ---------------------------------------------------------------- reference encoder

namespace {

std::vector<std::vector<uint8_t>> encode_frames(const char* name, int width, int height,
                                                const std::vector<std::pair<uint32_t, uint32_t>>& colours,
                                                int b_frames) {
    std::vector<std::vector<uint8_t>> packets;
    av_log_set_level(AV_LOG_ERROR);
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    if (!codec) return packets;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->width = width;
    ctx->height = height;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->time_base = AVRational{1, 30};
    ctx->framerate = AVRational{30, 1};
    ctx->gop_size = 1000;
    ctx->max_b_frames = b_frames;
    ctx->bit_rate = 2000000;
    if (std::strcmp(name, "libx264") == 0) {
        av_opt_set(ctx->priv_data, "preset", b_frames ? "veryfast" : "ultrafast", 0);
        if (!b_frames) av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
    } else {
        av_opt_set(ctx->priv_data, "deadline", "realtime", 0);
        av_opt_set_int(ctx->priv_data, "lag-in-frames", 0, 0);
    }
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        avcodec_free_context(&ctx);
        return packets;
    }
    AVFrame* f = av_frame_alloc();
    f->format = AV_PIX_FMT_YUV420P;
    f->width = width;
    f->height = height;
    av_frame_get_buffer(f, 0);
    AVPacket* pkt = av_packet_alloc();
    auto drain = [&] {
        while (avcodec_receive_packet(ctx, pkt) == 0) {
            packets.emplace_back(pkt->data, pkt->data + pkt->size);
            av_packet_unref(pkt);
        }
    };
    int64_t pts = 0;
    for (const auto& [left, right] : colours) {
        av_frame_make_writable(f);
        for (int half = 0; half < 2; ++half) {
            const uint32_t rgb = half ? right : left;
            const double r = rgb >> 16 & 255, g = rgb >> 8 & 255, b = rgb & 255;
            // BT.601 limited range, as the viewer's scaler assumes for untagged streams.
            const int y = static_cast<int>(16 + 0.257 * r + 0.504 * g + 0.098 * b + 0.5);
            const int u = static_cast<int>(128 - 0.148 * r - 0.291 * g + 0.439 * b + 0.5);
            const int v = static_cast<int>(128 + 0.439 * r - 0.368 * g - 0.071 * b + 0.5);
            const int x0 = half * width / 2;
            for (int row = 0; row < height; ++row) std::memset(f->data[0] + row * f->linesize[0] + x0, y, width / 2);
            for (int row = 0; row < height / 2; ++row) {
                std::memset(f->data[1] + row * f->linesize[1] + x0 / 2, u, width / 4);
                std::memset(f->data[2] + row * f->linesize[2] + x0 / 2, v, width / 4);
            }
        }
        f->pts = pts++;
        f->pict_type = pts == 1 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        avcodec_send_frame(ctx, f);
        drain();
    }
    avcodec_send_frame(ctx, nullptr);
    drain();
    av_packet_free(&pkt);
    av_frame_free(&f);
    avcodec_free_context(&ctx);
    return packets;
}

}  // namespace

std::vector<std::vector<uint8_t>> encode_solid_frames(const char* name, int width, int height,
                                                      const std::vector<uint32_t>& colours, int b_frames) {
    std::vector<std::pair<uint32_t, uint32_t>> halves;
    for (uint32_t c : colours) halves.emplace_back(c, c);
    return encode_frames(name, width, height, halves, b_frames);
}

std::vector<uint8_t> encode_split_frame(const char* name, int width, int height, uint32_t left, uint32_t right) {
    auto frames = encode_frames(name, width, height, {{left, right}}, 0);
    return frames.size() == 1 ? frames[0] : std::vector<uint8_t>();
}

// ---------------------------------------------------------------- X11

X11View::X11View() {
    XSetErrorHandler(ignore_x_errors);
    display_ = XOpenDisplay(nullptr);
    if (!display_) return;
    // Viewer windows open centred, where the real pointer starts. Kept in the corner, it never
    // enters one, so no window learns a pointer position other than the one a test sends it.
    Display* d = static_cast<Display*>(display_);
    XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, 0, 0);
    XFlush(d);
}

X11View::~X11View() {
    if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

unsigned long X11View::find_window(const std::string& title, int timeout_ms) {
    Display* d = static_cast<Display*>(display_);
    const auto end = Clock::now() + std::chrono::milliseconds(jevtest::load_tolerant_ms(timeout_ms));
    do {
        Window root_ret, parent;
        Window* children = nullptr;
        unsigned int n = 0;
        Window found = 0;
        if (XQueryTree(d, DefaultRootWindow(d), &root_ret, &parent, &children, &n)) {
            for (unsigned int i = 0; i < n && !found; ++i) {
                char* name = nullptr;
                if (XFetchName(d, children[i], &name) && name) {
                    XWindowAttributes a;
                    if (title == name && XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable)
                        found = children[i];
                    XFree(name);
                }
            }
            if (children) XFree(children);
        }
        if (found) {
            // Tests share one X server and every viewer window opens centred: keep this one's
            // picture in a pixmap of its own, so that reading it never sees a window on top.
            XCompositeRedirectWindow(d, found, CompositeRedirectAutomatic);
            XSync(d, False);
            return found;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    } while (Clock::now() < end);
    return 0;
}

long X11View::pixel(unsigned long window, int x, int y) {
    Display* d = static_cast<Display*>(display_);
    XImage* img = XGetImage(d, window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img) return -1;
    long p = static_cast<long>(XGetPixel(img, 0, 0) & 0xFFFFFF);
    XDestroyImage(img);
    return p;
}

bool X11View::size(unsigned long window, int& w, int& h) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(static_cast<Display*>(display_), window, &a)) return false;
    w = a.width;
    h = a.height;
    return true;
}

void X11View::move_pointer(unsigned long window, int x, int y) {
    Display* d = static_cast<Display*>(display_);
    XEvent ev{};
    ev.xmotion.type = MotionNotify;
    ev.xmotion.display = d;
    ev.xmotion.window = window;
    ev.xmotion.root = DefaultRootWindow(d);
    ev.xmotion.x = x;
    ev.xmotion.y = y;
    ev.xmotion.same_screen = True;
    XSendEvent(d, window, True, PointerMotionMask, &ev);
    XFlush(d);
}

void X11View::click(unsigned long window, int x, int y, unsigned int button) {
    Display* d = static_cast<Display*>(display_);
    move_pointer(window, x, y);
    for (int type : {ButtonPress, ButtonRelease}) {
        XEvent ev{};
        ev.xbutton.type = type;
        ev.xbutton.display = d;
        ev.xbutton.window = window;
        ev.xbutton.root = DefaultRootWindow(d);
        ev.xbutton.x = x;
        ev.xbutton.y = y;
        ev.xbutton.button = button;
        ev.xbutton.same_screen = True;
        ev.xbutton.time = CurrentTime;
        XSendEvent(d, window, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &ev);
    }
    XFlush(d);
}

void X11View::request_close(unsigned long window) {
    Display* d = static_cast<Display*>(display_);
    jevtest::send_close_request(d, window);
    XFlush(d);
}

bool wait_for_colour_at(X11View& x, unsigned long window, int px, int py, uint32_t rgb, int tolerance, int timeout_ms,
                        long* seen) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    long p = -1;
    do {
        p = x.pixel(window, px, py);
        if (p >= 0) {
            bool close = true;
            for (int shift = 0; shift <= 16; shift += 8) {
                const int a = static_cast<int>(p >> shift & 255), b = static_cast<int>(rgb >> shift & 255);
                if (std::abs(a - b) > tolerance) close = false;
            }
            if (close) {
                if (seen) *seen = p;
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    } while (Clock::now() < end);
    if (seen) *seen = p;
    return false;
}

bool wait_for_colour(X11View& x, unsigned long window, uint32_t rgb, int tolerance, int timeout_ms, long* seen) {
    int w = 0, h = 0;
    if (!x.size(window, w, h)) return false;
    return wait_for_colour_at(x, window, w / 2, h / 2, rgb, tolerance, timeout_ms, seen);
}

}  // namespace viewertest
