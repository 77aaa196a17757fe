// The floor of any frame on this machine: the smallest Dear ImGui + SDL2 + OpenGL3 program on the
// same Debian libimgui and the same window size as the client (a clipped list of 10000 text rows
// under one input field). Measured as the client's window benchmarks measure:
// - scroll: the wheel 10 notches up and 10 down over the list, from NewFrame to glFinish, the
//   frame never swapped (as bench_message_view and bench_dm_view draw);
// - key to screen: from pushing a key's events to the end of the first frame (swap, then
//   glFinish) after which the field holds the character (as bench_composer_latency).
// With --rounds N it then runs the client's benchmarks beside it (bench_message_view,
// bench_dm_view, bench_composer_latency from its own folder), N rounds in turn, and prints the
// client / minimal ratios of each round's p99 and their medians.
//
// usage: bench_minimal_window [--frames N (400)] [--keys N (300)] [--rounds N (0)]
//        (under an X server, e.g. xvfb-run -a -s "-screen 0 1920x1080x24")
#include <GL/gl.h>
#include <SDL.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl2.h>
#include <imgui.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/subprocess.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

double pct(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

struct Figures {
    double scroll_p50 = 0, scroll_p99 = 0, key_p50 = 0, key_p99 = 0;
};

// ---------------------------------------------------------------------------
// The minimal program

struct Minimal {
    SDL_Window* window = nullptr;
    SDL_GLContext gl = nullptr;
    // Room for every key of a run (--keys is at most 4000): an active field keeps its own copy,
    // so emptying the buffer under it would not take.
    char field[4096] = {};
    float wheel = 0;
    bool focus_field = true;

    bool open() {
        if (SDL_Init(SDL_INIT_VIDEO) != 0) return false;
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
        window = SDL_CreateWindow("minimal", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1280, 720,
                                  SDL_WINDOW_OPENGL | SDL_WINDOW_ALLOW_HIGHDPI);
        if (!window) return false;
        gl = SDL_GL_CreateContext(window);
        if (!gl) return false;
        SDL_GL_MakeCurrent(window, gl);
        SDL_GL_SetSwapInterval(0);
        ImGui::CreateContext();
        ImGui::GetIO().IniFilename = nullptr;
        ImGui::StyleColorsDark();
        ImGui_ImplSDL2_InitForOpenGL(window, gl);
        ImGui_ImplOpenGL3_Init("#version 330 core");
        return true;
    }
    void close() {
        if (ImGui::GetCurrentContext()) {
            ImGui_ImplOpenGL3_Shutdown();
            ImGui_ImplSDL2_Shutdown();
            ImGui::DestroyContext();
        }
        if (gl) SDL_GL_DeleteContext(gl);
        if (window) SDL_DestroyWindow(window);
        SDL_Quit();
        gl = nullptr;
        window = nullptr;
    }

    // One frame; `t0` is taken where the client's benchmarks take theirs, after the events.
    void frame(Clock::time_point& t0, bool swap) {
        SDL_Event e;
        while (SDL_PollEvent(&e)) ImGui_ImplSDL2_ProcessEvent(&e);
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplSDL2_NewFrame();
        t0 = Clock::now();
        ImGuiIO& io = ImGui::GetIO();
        io.AddMousePosEvent(io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.5f);
        io.AddMouseWheelEvent(0, wheel);
        wheel = 0;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::Begin("##minimal", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
        if (focus_field) ImGui::SetKeyboardFocusHere();
        ImGui::InputText("##field", field, sizeof field);
        ImGui::BeginChild("##rows");
        ImGuiListClipper clipper;
        clipper.Begin(10000);
        while (clipper.Step())
            for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i)
                ImGui::Text("Row %d: a line of text of the list, as long as a short message", i);
        ImGui::EndChild();
        ImGui::End();
        ImGui::Render();
        glViewport(0, 0, static_cast<int>(io.DisplaySize.x), static_cast<int>(io.DisplaySize.y));
        glClearColor(0.1f, 0.1f, 0.1f, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        if (swap) SDL_GL_SwapWindow(window);
        glFinish();
    }
};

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

bool run_minimal(int frames, int keys, Figures& out) {
    Minimal m;
    if (!m.open()) {
        std::fprintf(stderr, "no window (run under an X server): %s\n", SDL_GetError());
        m.close();
        return false;
    }
    Clock::time_point t0;
    for (int i = 0; i < 30; ++i) m.frame(t0, true);
    m.focus_field = false;

    std::vector<double> scroll;
    for (int i = 0; i < frames; ++i) {
        m.wheel = (i / 10) % 2 ? -1.0f : 1.0f;
        m.frame(t0, false);
        scroll.push_back(ms_since(t0));
    }
    // Back at the top, so that the field keeps the focus and every key shows.
    std::vector<double> latency;
    bool ok = true;
    for (int k = 0; k < keys && ok; ++k) {
        const size_t before = std::strlen(m.field);
        const char ch = static_cast<char>('a' + k % 26);
        const auto pushed = Clock::now();
        push_key(ch);
        for (;;) {
            m.frame(t0, true);
            if (std::strlen(m.field) > before && m.field[before] == ch) break;
            if (ms_since(pushed) > 2000) {
                std::fprintf(stderr, "key %d never reached the field\n", k);
                ok = false;
                break;
            }
        }
        latency.push_back(ms_since(pushed));
        m.frame(t0, true);
        m.frame(t0, true);
    }
    m.close();
    out.scroll_p50 = pct(scroll, 0.5);
    out.scroll_p99 = pct(scroll, 0.99);
    out.key_p50 = pct(latency, 0.5);
    out.key_p99 = pct(latency, 0.99);
    return ok;
}

// ---------------------------------------------------------------------------
// The client's benchmarks beside it

// What the program printed on standard output; empty when it could not run.
std::string output_of(const std::string& program, const std::vector<std::string>& args) {
    quarn::Subprocess proc;
    if (!proc.spawn_with_pipe(program, args)) return {};
    // The client logs on standard error: drained beside, so that a full pipe never stops it.
    std::thread drain([&proc] {
        char sink[4096];
        while (proc.read_stderr(sink, sizeof sink) > 0) {
        }
    });
    std::string out;
    char buf[4096];
    for (int n; (n = proc.read_stdout(buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    drain.join();
    proc.reset();
    return out;
}

// The two numbers after `marker` in `text`, as "a / b"; false when absent.
bool pair_after(const std::string& text, const std::string& marker, double& a, double& b) {
    const size_t at = text.find(marker);
    return at != std::string::npos && std::sscanf(text.c_str() + at + marker.size(), " %lf / %lf", &a, &b) == 2;
}

struct ClientFigures {
    double messages_p99 = 0, dm_p99 = 0, key_p99 = 0;
};

// The message view visits three channels in turn: `frames` each, as many as the minimal program's.
bool run_client(const std::string& folder, int frames, int keys, ClientFigures& out) {
    const std::string messages = output_of(folder + "/bench_message_view", {"--frames", std::to_string(3 * frames)});
    // The 10000-message row: "10000 messages  build p50 / p99  to glFinish p50 / p99".
    const size_t row = messages.find("10000 messages");
    double b50 = 0, b99 = 0, f50 = 0;
    if (row == std::string::npos ||
        std::sscanf(messages.c_str() + row, "10000 messages %lf / %lf ms %lf / %lf ms", &b50, &b99, &f50, &out.messages_p99) != 4) {
        std::fprintf(stderr, "bench_message_view printed no figures:\n%s\n", messages.c_str());
        return false;
    }
    const std::string dm = output_of(folder + "/bench_dm_view", {});
    double d50 = 0;
    if (!pair_after(dm, "to glFinish p50 / p99", d50, out.dm_p99)) {
        std::fprintf(stderr, "bench_dm_view printed no figures:\n%s\n", dm.c_str());
        return false;
    }
    const std::string key = output_of(folder + "/bench_composer_latency", {"--keys", std::to_string(keys)});
    const size_t at = key.find("p99 ");
    if (at == std::string::npos || std::sscanf(key.c_str() + at, "p99 %lf", &out.key_p99) != 1) {
        std::fprintf(stderr, "bench_composer_latency printed no figures:\n%s\n", key.c_str());
        return false;
    }
    return true;
}

double median(std::vector<double> v) { return pct(std::move(v), 0.5); }

}  // namespace

int main(int argc, char** argv) {
    int frames = 400, keys = 300, rounds = 0;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--frames") == 0) frames = std::max(20, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--keys") == 0) keys = std::max(10, std::min(4000, std::atoi(argv[i + 1])));
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(0, std::min(20, std::atoi(argv[i + 1])));
    }
    if (rounds == 0) {
        Figures f;
        if (!run_minimal(frames, keys, f)) return 2;
        std::printf("minimal window: scroll to glFinish p50 / p99 %.3f / %.3f ms; key to screen p50 / p99 %.2f / %.2f ms\n",
                    f.scroll_p50, f.scroll_p99, f.key_p50, f.key_p99);
        return 0;
    }
    std::error_code ec;
    const std::string folder = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().string();
    std::vector<double> message_ratio, dm_ratio, key_ratio, key_client;
    std::printf("round  minimal scroll p99 / key p99   client message view / DM view / key p99   ratios message / DM / key\n");
    for (int r = 0; r < rounds; ++r) {
        Figures f;
        ClientFigures c;
        if (!run_minimal(frames, keys, f) || !run_client(folder, frames, keys, c)) return 2;
        message_ratio.push_back(c.messages_p99 / f.scroll_p99);
        dm_ratio.push_back(c.dm_p99 / f.scroll_p99);
        key_ratio.push_back(c.key_p99 / f.key_p99);
        key_client.push_back(c.key_p99);
        std::printf("%5d  %7.3f / %7.3f ms            %7.3f / %7.3f / %7.3f ms          %.2f / %.2f / %.2f\n", r + 1,
                    f.scroll_p99, f.key_p99, c.messages_p99, c.dm_p99, c.key_p99, message_ratio.back(), dm_ratio.back(),
                    key_ratio.back());
        std::fflush(stdout);
    }
    std::printf("medians of %d rounds: client / minimal p99, message view %.2f, DM view %.2f, key to screen %.2f "
                "(client key to screen p99 %.2f ms)\n",
                rounds, median(message_ratio), median(dm_ratio), median(key_ratio), median(key_client));
    return 0;
}
