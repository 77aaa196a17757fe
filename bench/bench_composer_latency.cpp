// Key to screen in the real client under X, signed in to the fixture server: for each key, the
// time from pushing its SDL events to the end of the first App::step (swap, then glFinish) after
// which the channel composer's text holds the character.
//
// usage: bench_composer_latency [--keys N]   (under an X server, e.g. xvfb-run -a -s "-screen 0 1920x1080x24")
#include <GL/gl.h>
#include <SDL.h>

#include <cstring>

#include "bench/real_window.h"

namespace {

void push_key(char c) {
    const SDL_Keycode code = static_cast<SDL_Keycode>(c);
    SDL_Event down{};
    down.type = SDL_KEYDOWN;
    down.key.state = SDL_PRESSED;
    down.key.keysym.sym = code;
    down.key.keysym.scancode = SDL_GetScancodeFromKey(code);
    SDL_PushEvent(&down);
    SDL_Event text{};
    text.type = SDL_TEXTINPUT;
    text.text.text[0] = c;
    SDL_PushEvent(&text);
    SDL_Event up = down;
    up.type = SDL_KEYUP;
    up.key.state = SDL_RELEASED;
    SDL_PushEvent(&up);
}

}  // namespace

int main(int argc, char** argv) {
    int keys = 300;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--keys") == 0) keys = std::max(10, std::min(4000, std::atoi(argv[i + 1])));
    bench::Rig rig("bench_composer_latency");
    if (!rig.ok) return 2;
    int rc = 0;
    {
        auto app = bench::signed_in_app(rig.port);
        if (!app) return 2;
        auto& s = app->state;
        bench::push_channels(s, {{1, "bench"}});
        s.current_channel_id = 1;
        auto& bar = app->ui->input_bar;
        bar.field.focus_request = true;
        if (!bench::pump(*app, 5000, [&] { return bar.field.active(); })) {
            std::fprintf(stderr, "the composer did not take the focus\n");
            rc = 3;
        }
        std::vector<double> latency, build;
        int late = 0;
        bench::Clock::time_point frame_start;
        double last_build = 0;
        app->test_input_hook = [&] { frame_start = bench::Clock::now(); };
        app->test_frame_hook = [&] { last_build = bench::ms_since(frame_start); };
        for (int k = 0; k < keys && rc == 0; ++k) {
            const size_t before = std::strlen(bar.buffer);
            const char ch = static_cast<char>('a' + k % 26);
            const auto t0 = bench::Clock::now();
            push_key(ch);
            int steps = 0;
            for (;;) {
                app->step();
                glFinish();
                ++steps;
                if (std::strlen(bar.buffer) > before && bar.buffer[before] == ch) break;
                if (bench::ms_since(t0) > 2000) {
                    std::fprintf(stderr, "key %d never reached the composer\n", k);
                    rc = 4;
                    break;
                }
            }
            if (steps > 1) ++late;
            latency.push_back(bench::ms_since(t0));
            build.push_back(last_build);
            // Two quiet frames, as between a typist's keys.
            app->step();
            app->step();
        }
        if (rc == 0)
            std::printf("key to screen, %d keys: p50 %.2f ms, p90 %.2f ms, p99 %.2f ms, max %.2f ms; keys needing more "
                        "than one frame: %d\n",
                        keys, bench::pct(latency, 0.5), bench::pct(latency, 0.9), bench::pct(latency, 0.99),
                        bench::pct(latency, 1.0), late);
        if (rc == 0)
            std::printf("  of which the frame's build (NewFrame to Render): p50 %.3f ms, p99 %.3f ms; the rest is the "
                        "events, the drawing, the swap and glFinish\n",
                        bench::pct(build, 0.5), bench::pct(build, 0.99));
        app->test_input_hook = nullptr;
        app->test_frame_hook = nullptr;
        app->shutdown();
    }
    return rc;
}
