// jev_video_player: shows one stream that the client forwards over loopback UDP, and answers
// the client with keyframe requests and its sound settings.
#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/sockets.h"
#include "core/udp_socket.h"
#include "core/utf8.h"
#include "platform/x11_errors.h"
#include "player/video_receiver.h"

using quarn::UDPSocket;
using quarn::client::VideoCodec;
using quarn::player::VideoReceiver;

namespace {

// ---------------------------------------------------------------- command line

// The largest picture the client ever asks for.
constexpr int kMaxVideoSide = 3840;

struct Options {
    uint16_t port = 0;
    uint16_t parent_port = 0;
    uint32_t streamer_id = 0;
    int width = 1280;
    int height = 720;
    std::string username = "Unknown";
    bool has_audio = false;
    float audio_volume = 1.0f;
    bool audio_muted = false;
    VideoCodec codec = VideoCodec::VP8;
};

// Reads the number at the start of the text and ignores what follows: "720p" gives 720, and text
// without leading digits gives 0 rather than an error.
int leading_int(const char* s) { return static_cast<int>(std::strtol(s, nullptr, 10)); }

// Walks the arguments from left to right, so a repeated option keeps its last value. The two flags
// are matched before the check for a value, which lets them stand last; the other known options
// take the next argument whatever it looks like, and the extra ++i steps over it.
Options parse_options(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        const char* v = has_value ? argv[i + 1] : nullptr;
        if (a == "--has-audio") {
            o.has_audio = true;
        } else if (a == "--audio-muted") {
            o.audio_muted = true;
        } else if (!has_value) {
            continue;  // an option that needs a value but stands last is ignored
        } else if (a == "--port") {
            o.port = static_cast<uint16_t>(leading_int(v));
            ++i;
        } else if (a == "--parent-port") {
            o.parent_port = static_cast<uint16_t>(leading_int(v));
            ++i;
        } else if (a == "--streamer-id") {
            // Read as a wider number because ids above 2147483647 do not fit the int of
            // leading_int().
            o.streamer_id = static_cast<uint32_t>(std::strtoll(v, nullptr, 10));
            ++i;
        } else if (a == "--width") {
            o.width = std::min(leading_int(v), kMaxVideoSide);
            ++i;
        } else if (a == "--height") {
            o.height = std::min(leading_int(v), kMaxVideoSide);
            ++i;
        } else if (a == "--username") {
            o.username = v;
            ++i;
        } else if (a == "--audio-volume") {
            o.audio_volume = std::clamp(static_cast<float>(std::atof(v)), 0.0f, 1.0f);
            ++i;
        } else if (a == "--codec") {
            const int c = leading_int(v);
            // 1 picks H.264, while 0, 2 and 3 pick VP8; another number leaves the codec as it was.
            if (c >= 0 && c <= 3) o.codec = c == 1 ? VideoCodec::H264 : VideoCodec::VP8;
            ++i;
        }
    }
    return o;
}

// ---------------------------------------------------------------- viewer state

constexpr int kBarHeight = 36;
constexpr Uint32 kOverlayQuietMs = 2000;

// Interactive state of the viewer and the code that turns input into it. It borrows the receiver
// and the socket from main(), which must keep both alive while events or drawing reach it. The
// view is a zoom of 1 to 10 plus a centre (cx, cy) in fractions of the picture, so it does not
// depend on the window's size. The volume is kept apart from muted, so unmuting brings the old
// level back.
struct Viewer {
    Options opt;
    VideoReceiver* receiver = nullptr;
    UDPSocket* socket = nullptr;
    bool muted = false;
    float volume = 1.0f;
    bool overlay_visible = true;
    Uint32 last_activity = 0;
    bool fullscreen = false;
    int saved_x = 0, saved_y = 0, saved_w = 0, saved_h = 0;
    float zoom = 1.0f;
    float cx = 0.5f, cy = 0.5f;
    bool panning = false;
    int pan_x = 0, pan_y = 0;
    bool dragging_volume = false;
    bool quit = false;

    static constexpr char kf_marker[4] = {'K', 'F', 'R', 'Q'};

    void reply(const void* data, int length) {
        if (opt.parent_port != 0) socket->send(data, length, "127.0.0.1", opt.parent_port);
    }

    void update_gain() { receiver->playback_gain = muted ? 0.0f : volume; }

    // Nine bytes: the tag, one byte for muted and the volume as a float, which is the set level
    // even while muted. Muted at half volume ends in the bytes 01 00 00 00 3F (hex).
    void send_audio_state() {
        uint8_t d[9] = {'A', 'U', 'D', 'S', static_cast<uint8_t>(muted ? 1 : 0)};
        std::memcpy(d + 5, &volume, 4);  // little-endian IEEE single on every supported target
        reply(d, sizeof d);
    }

    void note_activity() {
        overlay_visible = true;
        last_activity = SDL_GetTicks();
    }

    void sound_changed() {
        update_gain();
        send_audio_state();
    }

    // The window's place and size are stored only on the way in, since in fullscreen they would be
    // those of the display. On the way out fullscreen ends before they are applied, so that they
    // go to the ordinary window.
    void toggle_fullscreen() {
        SDL_Window* w = receiver->window;
        if (!w) return;
        if (!fullscreen) {
            SDL_GetWindowPosition(w, &saved_x, &saved_y);
            SDL_GetWindowSize(w, &saved_w, &saved_h);
            SDL_SetWindowFullscreen(w, SDL_WINDOW_FULLSCREEN_DESKTOP);
            fullscreen = true;
        } else {
            SDL_SetWindowFullscreen(w, 0);
            SDL_SetWindowSize(w, saved_w, saved_h);
            SDL_SetWindowPosition(w, saved_x, saved_y);
            fullscreen = false;
        }
    }

    // ---- view

    void apply_view() {
        // Turns zoom and centre into the crop that render() copies from. For 1280 x 720 at zoom 2
        // the crop is 640 x 360; with cx = 0.9 its left edge would be 1152 - 320 = 832 and is held
        // at 1280 - 640 = 640, so the crop stays inside the picture. At zoom 1 cropping is
        // switched off.
        const int W = receiver->width, H = receiver->height;
        if (W <= 0 || H <= 0 || zoom <= 1.0f) {
            receiver->crop_enabled = false;
            return;
        }
        const int ch = std::max(1, static_cast<int>(H / zoom));
        const int cw = std::max(1, static_cast<int>(W / zoom));
        int top = static_cast<int>(H * cy - ch * 0.5f);
        int left = static_cast<int>(W * cx - cw * 0.5f);
        top = std::clamp(top, 0, H - ch);
        left = std::clamp(left, 0, W - cw);
        receiver->crop_x = left;
        receiver->crop_y = top;
        receiver->crop_w = cw;
        receiver->crop_h = ch;
        receiver->crop_enabled = true;
    }

    void window_size(int& w, int& h) const {
        w = h = 0;
        if (receiver->window) SDL_GetWindowSize(receiver->window, &w, &h);
    }

    // Zooms about the mouse pointer. The pointer is first turned into a fraction of the whole
    // picture (px, py) through the part shown now, then the centre moves towards it. Pointer at
    // 3/4 of the width, zoom going from 1 to 1.25: px = 0.75, k = 1 - 1 / 1.25 = 0.2, cx = 0.5 +
    // 0.25 * 0.2 = 0.55. The new view spans 0.8 of the picture from 0.15 on, and 0.15 + 0.75 * 0.8
    // is 0.75 again.
    void zoom_step(int wheel_y) {
        const int W = receiver->width, H = receiver->height;
        int ww, wh;
        window_size(ww, wh);
        if (W <= 0 || H <= 0 || ww <= 0 || wh <= 0) return;
        const double z = std::max(1.0, static_cast<double>(zoom));
        const double sh = H / z, sw = W / z;
        // The same edge clamping as in apply_view(): near a border the part shown is not centred
        // on cx and cy, and the pointer must be mapped through what is really on screen.
        const double st = std::clamp(H * cy - sh * 0.5, 0.0, H - sh);
        const double sl = std::clamp(W * cx - sw * 0.5, 0.0, W - sw);
        int mx = 0, my = 0;
        SDL_GetMouseState(&mx, &my);
        const double px = (static_cast<double>(mx) / ww * sw + sl) / W;
        const double py = (static_cast<double>(my) / wh * sh + st) / H;
        const float old_zoom = zoom;
        float nz = zoom;
        if (wheel_y > 0) nz = zoom * 1.25f;
        else if (wheel_y < 0) nz = zoom / 1.25f;
        zoom = std::clamp(nz, 1.0f, 10.0f);
        if (zoom > 1.0f) {
            // Uses the zoom after clamping: at the limit of 10 old and new are equal, k is 0 and
            // the centre stays.
            const double k = 1.0 - old_zoom / zoom;
            cx = static_cast<float>(cx + (px - cx) * k);
            cy = static_cast<float>(cy + (py - cy) * k);
        } else {
            cx = cy = 0.5f;
        }
        apply_view();
    }

    void pan_step(int x, int y) {
        int ww, wh;
        window_size(ww, wh);
        if (ww <= 0 || wh <= 0 || receiver->width <= 0 || receiver->height <= 0) return;
        // A drag moves the centre the opposite way, so the picture follows the pointer. The
        // distance is a share of the window, divided by zoom because the window shows only that
        // part of the picture: 100 pixels to the right in a 1000 pixel window at zoom 2 lowers cx
        // by 0.05.
        cx = std::clamp(cx - static_cast<float>(x - pan_x) / ww / zoom, 0.0f, 1.0f);
        cy = std::clamp(cy - static_cast<float>(y - pan_y) / wh / zoom, 0.0f, 1.0f);
        apply_view();
        pan_x = x;
        pan_y = y;
    }

    // ---- control bar

    static int slider_length(int window_w) { return std::clamp(window_w - 70, 40, 300); }

    // The track starts at x = 48, as in draw_overlay(). In a 1280 pixel window it is 300 long, so
    // x = 198 gives 0.5; a drag past either end stays at 0 or 1.
    void set_volume_from_x(int x, int window_w) {
        const int L = slider_length(window_w);
        volume = std::clamp(static_cast<float>(x - 48) / L, 0.0f, 1.0f);
        sound_changed();
    }

    // Above the bar only a double click counts. Inside it the fullscreen button at the right is
    // tested first, so it wins where a narrow window lets the slider reach under it.
    void bar_click(int x, int y, int clicks) {
        int W, H;
        window_size(W, H);
        if (y < H - kBarHeight) {
            if (clicks == 2) toggle_fullscreen();
            return;
        }
        if (x >= W - 40) {
            toggle_fullscreen();
            return;
        }
        if (!opt.has_audio) return;
        const int L = slider_length(W);
        if (x <= 43) {
            muted = !muted;
            sound_changed();
        } else if (x >= 48 && x <= 48 + L) {
            set_volume_from_x(x, W);
            dragging_volume = true;
        }
    }

    // Runs inside render() through overlay_callback, after the picture is copied and before it is
    // presented. The positions have counterparts in bar_click() and set_volume_from_x(), so moving
    // a control means changing both.
    void draw_overlay(SDL_Renderer* r, int W, int H) {
        if (!overlay_visible) return;
        SDL_SetRenderDrawBlendMode(r, SDL_BLENDMODE_BLEND);
        SDL_SetRenderDrawColor(r, 0, 0, 0, 180);
        SDL_Rect bar{0, H - kBarHeight, W, kBarHeight};
        SDL_RenderFillRect(r, &bar);

        if (muted) SDL_SetRenderDrawColor(r, 200, 60, 60, 255);
        else SDL_SetRenderDrawColor(r, 255, 255, 255, 255);
        SDL_Rect body{12, H - 23, 8, 10};
        SDL_RenderFillRect(r, &body);
        for (int i = 0; i < 8; ++i) SDL_RenderDrawLine(r, 20 + i, H - 23 - i / 2, 20 + i, H - 13 + i / 2);

        float v = volume;
        if (muted) {
            SDL_SetRenderDrawColor(r, 255, 80, 80, 255);
            SDL_RenderDrawLine(r, 8, H - 6, 36, H - 30);
            SDL_RenderDrawLine(r, 9, H - 6, 37, H - 30);
            v = 0.0f;
        } else if (volume > 0.0f) {
            SDL_SetRenderDrawColor(r, 180, 180, 180, 200);
            if (volume > 0.2f) {
                SDL_RenderDrawLine(r, 30, H - 22, 32, H - 24);
                SDL_RenderDrawLine(r, 30, H - 14, 32, H - 12);
            }
            if (volume > 0.5f) {
                SDL_RenderDrawLine(r, 33, H - 24, 36, H - 27);
                SDL_RenderDrawLine(r, 33, H - 12, 36, H - 9);
            }
        }

        const int L = slider_length(W);
        SDL_SetRenderDrawColor(r, 80, 80, 80, 255);
        SDL_Rect track{48, H - 21, L, 6};
        SDL_RenderFillRect(r, &track);
        const int filled = static_cast<int>(L * v);
        SDL_SetRenderDrawColor(r, 100, 180, 255, 255);
        SDL_Rect fill{48, H - 21, filled, 6};
        SDL_RenderFillRect(r, &fill);
        SDL_SetRenderDrawColor(r, 255, 255, 255, 255);
        // The 12 pixel wide knob is centred on the end of the filled part: 48 + filled - 6 =
        // filled + 42.
        SDL_Rect knob{filled + 42, H - 24, 12, 12};
        SDL_RenderFillRect(r, &knob);

        // Four corner marks. In a window a = W - 32 and b - 12 = W - 28, so the level strokes run
        // inwards from the outer corners; in fullscreen a = W - 28 and b - 12 = W - 32, so the
        // same lines run outwards. The upright strokes keep their direction.
        const int a = fullscreen ? W - 28 : W - 32;
        const int b = fullscreen ? W - 20 : W - 16;
        const int t = H - 24, u = H - 12;
        SDL_SetRenderDrawColor(r, 200, 200, 200, 255);
        SDL_RenderDrawLine(r, a, t, b - 12, t);
        SDL_RenderDrawLine(r, a, t, a, H - 20);
        SDL_RenderDrawLine(r, b, t, a + 12, t);
        SDL_RenderDrawLine(r, b, t, b, H - 20);
        SDL_RenderDrawLine(r, a, u, b - 12, u);
        SDL_RenderDrawLine(r, a, u, a, H - 16);
        SDL_RenderDrawLine(r, b, u, a + 12, u);
        SDL_RenderDrawLine(r, b, u, b, H - 16);
    }

    // ---- events

    void handle_key(SDL_Keycode key) {
        switch (key) {
            case SDLK_f:
            case SDLK_F11: toggle_fullscreen(); break;
            case SDLK_ESCAPE:
                if (fullscreen) toggle_fullscreen();
                break;
            case SDLK_r:
                zoom = 1.0f;
                cx = cy = 0.5f;
                apply_view();
                break;
            case SDLK_m:
                if (!opt.has_audio) break;
                muted = !muted;
                sound_changed();
                note_activity();
                break;
            case SDLK_UP:
                if (!opt.has_audio) break;
                volume = std::min(volume + 0.05f, 1.0f);
                sound_changed();
                note_activity();
                break;
            case SDLK_DOWN:
                if (!opt.has_audio) break;
                volume = std::max(volume - 0.05f, 0.0f);
                sound_changed();
                note_activity();
                break;
            default: break;
        }
    }

    void handle_event(const SDL_Event& e) {
        switch (e.type) {
            case SDL_QUIT: quit = true; break;
            case SDL_WINDOWEVENT:
                if (e.window.event == SDL_WINDOWEVENT_CLOSE) quit = true;
                break;
            case SDL_KEYDOWN: handle_key(e.key.keysym.sym); break;
            case SDL_MOUSEWHEEL: zoom_step(e.wheel.y); break;
            case SDL_MOUSEBUTTONDOWN:
                if (e.button.button == SDL_BUTTON_RIGHT) {
                    // At zoom 1 the whole picture is visible and there is nothing to pan. The
                    // start point is stored so that the first motion event moves the view by its
                    // own distance only.
                    if (zoom > 1.0f) {
                        panning = true;
                        pan_x = e.button.x;
                        pan_y = e.button.y;
                    }
                } else if (e.button.button == SDL_BUTTON_LEFT && overlay_visible) {
                    bar_click(e.button.x, e.button.y, e.button.clicks);
                }
                break;
            case SDL_MOUSEBUTTONUP:
                if (e.button.button == SDL_BUTTON_RIGHT) panning = false;
                else if (e.button.button == SDL_BUTTON_LEFT) dragging_volume = false;
                break;
            case SDL_MOUSEMOTION:
                // Brings a hidden bar back; a click alone does not, and a left click is ignored
                // while the bar is hidden.
                note_activity();
                if (panning && zoom > 1.0f) pan_step(e.motion.x, e.motion.y);
                if (dragging_volume && opt.has_audio) {
                    int W, H;
                    window_size(W, H);
                    set_volume_from_x(e.motion.x, W);
                }
                break;
            default: break;
        }
    }
};

// Datagrams taken per loop turn at most, so that drawing and events still get their turn
// under a flood.
constexpr int kDatagramsPerTurn = 1024;
constexpr int kRecvBufferBytes = 4 * 1024 * 1024;

}  // namespace

// Events, datagrams and drawing share this thread, while the receiver decodes on its own. The
// set-up order matters: X error handling around SDL, then the receiver with its window, then the
// socket; a failure on the way takes down what is already up and returns 1.
int main(int argc, char** argv) {
    // Whole lines: the viewer shares its output with the client that started it, and a block
    // flushed in the middle of a line would cut into the client's own lines.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const Options opt = parse_options(argc, argv);
    if (opt.port == 0) {
        std::fprintf(stderr, "Error: --port is required\n");
        std::fprintf(stderr,
                     "Usage: %s --port <PORT> [--streamer-id <ID>] [--width <W>] [--height <H>] [--username <NAME>] "
                     "[--has-audio]\n",
                     argv[0]);
        return 1;
    }
    std::printf("[VideoPlayer] Starting on port %u for streamer %u (%s, %dx%d, audio=%s)\n", opt.port,
                opt.streamer_id, quarn::log::printable(opt.username).c_str(), opt.width, opt.height, opt.has_audio ? "yes" : "no");
    std::fflush(stdout);

    // Before SDL's own X error handler (which passes errors on to it) and after (so that it is
    // the one in place): Xlib's default ends the process on any error.
    quarn::platform::install_x_error_handler();
    if (SDL_Init(SDL_INIT_AUDIO | SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "[VideoPlayer] SDL_Init failed: %s\n", SDL_GetError());
        return 1;
    }
    quarn::platform::install_x_error_handler();
    auto receiver = std::make_unique<VideoReceiver>();
    // Measurement for bench/bench_player only.
    receiver->log_timings = std::getenv("JEV_PLAYER_TIMINGS") != nullptr;
    if (!receiver->init_for_udp(opt.width, opt.height, opt.codec)) {
        std::fprintf(stderr, "[VideoPlayer] Failed to initialize video receiver\n");
        receiver.reset();
        SDL_Quit();
        return 1;
    }
    if (opt.has_audio) receiver->enable_audio(true);

    quarn::init_sockets();
    UDPSocket socket;
    // The client hands over the port's socket, bound before it chose the port; started any
    // other way the viewer binds the port itself. Only the client's own socket may feed the
    // viewer: with a parent port the socket is fixed to it, and it is on loopback in any case.
    bool bound = socket.adopt(quarn::kHandedOverSocket, opt.port) || socket.bind(opt.port);
    if (bound && opt.parent_port != 0) bound = socket.connect("127.0.0.1", opt.parent_port);
    if (!bound) {
        std::fprintf(stderr, "[VideoPlayer] Failed to bind UDP socket to port %u\n", opt.port);
        receiver.reset();
        socket.reset();
        SDL_Quit();
        return 1;
    }
    socket.set_recv_buffer(kRecvBufferBytes);
    std::printf("[VideoPlayer] Listening on UDP port %u\n", opt.port);
    std::fflush(stdout);

    Viewer v;
    v.opt = opt;
    v.receiver = receiver.get();
    v.socket = &socket;
    v.muted = opt.audio_muted;
    v.volume = opt.audio_volume;
    v.update_gain();
    // The streamer's name comes from the server: made printable and cut like the client's title.
    SDL_SetWindowTitle(receiver->window, quarn::window_title("Stream: ", opt.username).c_str());
    // The callback holds v by reference. It is called from render(), which the loop below runs on
    // this same thread, so Viewer needs no lock.
    receiver->overlay_callback = [&v](SDL_Renderer* r, int w, int h) { v.draw_overlay(r, w, h); };
    v.overlay_visible = true;
    // Put three seconds into the future, so that the bar stays about five seconds at the start if
    // the mouse is left alone.
    v.last_activity = SDL_GetTicks() + 3000;

    std::vector<uint8_t> buffer(65536);
    while (true) {
        SDL_Event e;
        while (SDL_PollEvent(&e)) v.handle_event(e);

        for (int n = 0; n < kDatagramsPerTurn; ++n) {
            const int got = socket.recv(buffer.data(), static_cast<int>(buffer.size()), n == 0 ? 5 : 0);
            if (got <= 0) break;
            // The flags are read at offset 26 below, so a datagram without a full header is
            // dropped first.
            if (got < static_cast<int>(quarn::client::kMediaHeaderSize)) continue;
            // The client's own routing, so that both read every flags value alike.
            if (quarn::client::classify_media_flags(buffer[26]) == quarn::client::MediaKind::ScreenAudio)
                receiver->handle_screen_audio(buffer.data(), got);
            else receiver->handle_fragment(buffer.data(), got);
        }

        // exchange() reads and clears in one step, so a request the decode thread raises meanwhile
        // is kept for the next turn instead of being wiped. Without a parent port the flag is left
        // alone, as there is nobody to ask.
        if (opt.parent_port != 0 && receiver->keyframe_request.exchange(false)) {
            v.reply(Viewer::kf_marker, sizeof Viewer::kf_marker);
            std::printf("[VideoPlayer] Sent keyframe request to parent (port %u)\n", opt.parent_port);
            std::fflush(stdout);
        }

        receiver->render();

        // The unsigned difference is compared as signed: while last_activity is still ahead it is
        // negative and the bar stays, and a wrap of the tick counter does no harm. A volume drag
        // keeps the bar even when the mouse rests.
        if (v.overlay_visible && !v.dragging_volume &&
            static_cast<int32_t>(SDL_GetTicks() - v.last_activity) > static_cast<int32_t>(kOverlayQuietMs))
            v.overlay_visible = false;

        SDL_Delay(1);
        if (v.quit) break;
    }

    std::printf("[VideoPlayer] Shutting down\n");
    if (receiver->log_timings)
        std::printf("[VideoReceiver] Timing: %llu fragments taken in, %llu frames completed\n",
                    static_cast<unsigned long long>(receiver->fragments_taken),
                    static_cast<unsigned long long>(receiver->frames_completed));
    std::fflush(stdout);
    // The receiver goes before SDL_Quit(), because its destructor may still have to destroy its
    // window and renderer through SDL.
    receiver.reset();
    socket.reset();
    SDL_Quit();
    return 0;
}
