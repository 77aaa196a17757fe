// A voice room that should let the window rest: the real client (this process, its own main loop
// under X) and a second client (tests/app_driver) in one voice room of the fixture server, both
// with an open microphone on SDL's disk audio. One of them speaks a 440 Hz tone (the other client
// by default, this one with --self) for --speak seconds, then both are silent. Measured here, in
// each phase: the CPU of every thread of this process from /proc (threads of one name together,
// e.g. Mesa's llvmpipe workers), the whole process, and the frames the loop built and drew a
// second. Goals: the whole process under 15 % of a core while one person speaks, under 1 % while
// nobody does.
//
// With --ptt this client keeps the default talk mode (push-to-talk, the key not held), so only
// the other client can speak. With --noise DBFS this client's microphone hears a room's noise at
// that level (white, its RMS) where it would otherwise give digital zero, as a real microphone
// does; --gate DBFS sets the level gate (the noise gate's threshold, as an RMS) and --vad the
// voice-activity mode (noise suppression on, its voice probability gating).
//
// usage: bench_voice_room [--self | --ptt] [--noise -60] [--gate -40 | --vad] [--speak 20] [--seconds 8]
//        (under an X server, e.g. xvfb-run -a -s "-screen 0 1920x1080x24")
#include <SDL.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/real_window.h"
#include "client/av/voice_actions.h"
#include "client/state/voice_codes.h"
#include "tests/client/app/driver_process.h"

using bench::Clock;

namespace {

constexpr uint32_t kRoom = 5;  // a voice channel of the fixture's --voice world

// Time on a CPU (nanoseconds, from the scheduler's own count) and runs (each time a thread was
// put on a CPU: its wake-ups, near enough) of every thread of this process. The clock ticks of
// /proc's stat lines are 10 ms, too coarse for a phase under 1 % of a core.
struct ThreadCpu {
    std::string name;
    double seconds = 0, runs = 0;
};
using CpuSample = std::map<std::string, ThreadCpu>;  // by thread id

std::string read_all(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

CpuSample cpu_now() {
    CpuSample s;
    const std::string main_tid = std::to_string(getpid());
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
        ThreadCpu t;
        t.name = read_all(e.path().string() + "/comm");
        // Digits dropped, so that a pool's workers add up.
        while (!t.name.empty() && (std::isdigit(static_cast<unsigned char>(t.name.back())) || t.name.back() == '-' || t.name.back() == '\n'))
            t.name.pop_back();
        // The loop's own thread apart from the unnamed ones it started.
        if (e.path().filename() == main_tid) t.name = "main loop";
        std::istringstream f(read_all(e.path().string() + "/schedstat"));
        double ns = 0, wait_ns = 0;
        if (!(f >> ns >> wait_ns >> t.runs)) continue;  // ended meanwhile
        t.seconds = ns / 1e9;
        s[e.path().filename().string()] = t;
    }
    return s;
}

// A room's noise: white, its RMS at `dbfs` of full scale, from a fixed seed; appended to `path`.
void append_noise(const std::string& path, double seconds, double dbfs) {
    std::vector<int16_t> s(static_cast<size_t>(48000 * seconds));
    const double rms = 32767 * std::pow(10.0, dbfs / 20);
    uint32_t x = 12345;
    for (auto& v : s) {
        // The sum of four uniforms (variance 1/3 after scaling): near enough Gaussian.
        double sum = 0;
        for (int k = 0; k < 4; ++k) {
            x = x * 1664525u + 1013904223u;
            sum += (x >> 8) / 16777216.0 - 0.5;
        }
        v = static_cast<int16_t>(std::clamp(sum * std::sqrt(3.0) * rms, -32768.0, 32767.0));
    }
    std::ofstream(path, std::ios::binary | std::ios::app)
        .write(reinterpret_cast<const char*>(s.data()), static_cast<std::streamsize>(s.size() * 2));
}

struct Phase {
    std::string what;
    double seconds = 0, total = 0, built = 0, drawn = 0, in_part = 0;
    uint64_t gated = 0, sent = 0, held = 0, received = 0, gaps = 0, quiet_coded = 0, zero_skipped = 0, cycles = 0;
    std::map<std::string, double> by_name, runs_by_name;
};

}  // namespace

int main(int argc, char** argv) {
    bool self = false, ptt = false, vad = false, noisy = false;
    double speak = 20, seconds = 8, noise_db = -60, gate_db = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto next = [&] { return i + 1 < argc ? std::atof(argv[++i]) : 0.0; };
        if (a == "--self") self = true;
        else if (a == "--ptt") ptt = true;
        else if (a == "--speak") speak = std::max(5.0, next());
        else if (a == "--seconds") seconds = std::max(1.0, next());
        else if (a == "--noise") noisy = true, noise_db = std::min(-1.0, next());
        else if (a == "--gate") gate_db = std::min(-1.0, next());
        else if (a == "--vad") vad = true;
        else {
            std::fprintf(stderr, "usage: %s [--self | --ptt] [--noise -60] [--gate -40 | --vad] [--speak 20] [--seconds 8]\n", argv[0]);
            return 2;
        }
    }
    std::fflush(stdout);
    FILE* out = fdopen(dup(1), "w");
    const char* log = "/tmp/bench_voice_room.log";
    if (FILE* f = std::freopen(log, "w", stdout)) dup2(fileno(f), 2);
    std::fprintf(out, "the client's log: %s\n", log);
    std::fprintf(out, "this client: %s, its microphone %s in the quiet", ptt ? "push-to-talk" : vad ? "voice activity" : "open microphone",
                 noisy ? "a room's noise" : "digital zero");
    if (noisy) std::fprintf(out, " (%.0f dBFS)", noise_db);
    if (gate_db < 0) std::fprintf(out, ", gate at %.0f dBFS", gate_db);
    std::fprintf(out, "\n");

    bench::Rig rig("bench_voice_room", {"--user", "bob:bob-pass", "--voice"});
    if (!rig.ok) return 2;
    std::filesystem::create_directories(rig.dir + "/b");
    const std::string tone = rig.dir + "/tone.raw", quiet = rig.dir + "/quiet.raw";
    jevtest::write_tone(tone, speak);  // SDL's disk audio reads silence after its end
    { std::ofstream q(quiet); }
    // This client's microphone: the noise goes on for longer than the run can last.
    const std::string mine = rig.dir + "/mine.raw";
    if (self) jevtest::write_tone(mine, speak);
    else { std::ofstream q(mine); }
    if (noisy) append_noise(mine, speak + 3 * seconds + 60, noise_db);
    jevtest::use_disk_audio(mine, "/dev/null");
    auto app = bench::signed_in_app(rig.port);
    if (!app) return 2;
    app->config.notification_sounds = false;
    app->config.voice_mode = ptt ? quarn::client::talk::kPushToTalk : quarn::client::talk::kToggle;
    if (ptt) self = false;
    app->config.noise_gate_threshold = gate_db < 0 ? static_cast<float>(std::pow(10.0, gate_db / 20)) : 0.0f;
    if (vad && !ptt) {
        app->config.voice_mode = quarn::client::talk::kVoiceActivity;
        app->config.noise_suppression = true;
    }

    jevtest::Driver b(rig.dir + "/b", {{"SDL_AUDIODRIVER", "disk"},
                                       {"SDL_DISKAUDIOFILEIN", self ? quiet : tone},
                                       {"SDL_DISKAUDIOFILE", "/dev/null"},
                                       {"XDG_CONFIG_HOME", rig.dir + "/b/config"}});
    for (const std::string& c : {"login " + std::to_string(rig.port) + " bob bob-pass", std::string("set notification_sounds=0"),
                                std::string("set voice_mode=0"), std::string("join 5"), std::string("key"), std::string("unfocus")})
        if (b.cmd(c) != "ok") {
            std::fprintf(stderr, "the second client: %s failed\n", c.c_str());
            return 2;
        }
    auto& s = app->state;
    quarn::client::ui::join_voice_channel(s, *app->net, app->voice, kRoom);
    if (!bench::pump(*app, 20000, [&] { return app->voice.running.load() && !s.voice_users[kRoom].empty(); })) {
        std::fprintf(stderr, "not in the voice room\n");
        return 2;
    }

    // Read on the loop's own thread each frame.
    std::atomic<int> built{0}, speakers{0};
    std::atomic<bool> moving{false};
    app->test_frame_hook = [&] {
        ++built;
        int n = 0;
        if (const auto it = s.voice_users.find(s.voice_channel_id); it != s.voice_users.end())
            for (const auto& u : it->second) n += u.speaking;
        speakers = n;
        moving = s.voice_moving;
    };
    std::vector<Phase> phases;
    bool saw_speech = false, went_quiet = false;
    const auto measure = [&](const char* what) {
        Phase p;
        p.what = what;
        const auto& vt = app->voice.totals;
        // Cycles first: a cycle under way then counts as a cycle, its cheap frame perhaps not.
        const uint64_t n0 = vt.cycles;
        const uint64_t gt0 = vt.gated, s0 = vt.sent, h0 = vt.dtx_held, r0 = vt.received, g0 = vt.silent_gaps, q0 = vt.quiet_coded, z0 = vt.zero_skipped;
        const CpuSample c0 = cpu_now();
        const int b0 = built;
        const uint64_t d0 = app->frames_drawn, p0 = app->frames_drawn_in_part;
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        p.seconds = bench::ms_since(t0) / 1000;
        const CpuSample c1 = cpu_now();
        p.built = (built - b0) / p.seconds;
        p.drawn = static_cast<double>(app->frames_drawn - d0) / p.seconds;
        p.in_part = static_cast<double>(app->frames_drawn_in_part - p0) / p.seconds;
        p.gated = vt.gated - gt0;
        p.sent = vt.sent - s0;
        p.held = vt.dtx_held - h0;
        p.received = vt.received - r0;
        p.gaps = vt.silent_gaps - g0;
        p.quiet_coded = vt.quiet_coded - q0;
        p.zero_skipped = vt.zero_skipped - z0;
        p.cycles = vt.cycles - n0;
        // Threads of one name together; a thread that ended within the phase (the speakers'
        // closing) is left out, what it did in the phase with it.
        for (const auto& [tid, t] : c1) {
            const auto before = c0.find(tid);
            const double cpu = t.seconds - (before != c0.end() ? before->second.seconds : 0);
            p.by_name[t.name] += cpu / p.seconds;
            p.runs_by_name[t.name] += (t.runs - (before != c0.end() ? before->second.runs : 0)) / p.seconds;
            p.total += cpu / p.seconds;
        }
        phases.push_back(p);
    };
    const auto wait_for = [&](const std::function<bool()>& done, int ms) {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (!done() && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return done();
    };
    std::thread driver([&] {
        saw_speech = wait_for([&] { return speakers.load() > 0; }, 10000);
        if (saw_speech) measure(self ? "this client speaks" : "the other client speaks");
        went_quiet = wait_for([&] { return speakers.load() == 0 && !moving.load(); }, static_cast<int>(speak * 1000) + 20000);
        if (went_quiet) {
            const uint64_t closes = app->voice.totals.playback_closes.load();
            measure("nobody speaks");
            // Then again once the speakers have closed for the quiet (if they do).
            if (wait_for([&] { return app->voice.totals.playback_closes.load() > closes; }, 15000))
                measure("nobody speaks, speakers closed");
            else
                std::fprintf(out, "the speakers stayed open in the quiet\n");
        }
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        SDL_PushEvent(&quit);
    });
    app->run();
    driver.join();
    app->test_frame_hook = nullptr;
    b.cmd("quit");
    app->shutdown();

    if (!saw_speech) std::fprintf(out, "nobody was ever shown speaking\n");
    if (saw_speech && !went_quiet) std::fprintf(out, "the room never went quiet after the tone\n");
    for (const Phase& p : phases) {
        const double goal = p.what.rfind("nobody speaks", 0) == 0 ? 1.0 : 15.0;
        std::fprintf(out, "%s, %.1f s: process %.2f %% of a core (goal under %.0f %%), %.1f frames built a second, %.1f drawn (%.1f of them in part)\n",
                     p.what.c_str(), p.seconds, 100 * p.total, goal, p.built, p.drawn, p.in_part);
        if (p.what.rfind("nobody speaks", 0) == 0)
            std::fprintf(out, "    voice: %llu frames gated, %llu sent, %llu held back (DTX), %llu received, %llu silent gaps; %llu of %llu "
                              "capture cycles coded at the quiet complexity, %llu not encoded (digital zero)\n",
                         static_cast<unsigned long long>(p.gated), static_cast<unsigned long long>(p.sent),
                         static_cast<unsigned long long>(p.held),
                         static_cast<unsigned long long>(p.received), static_cast<unsigned long long>(p.gaps),
                         static_cast<unsigned long long>(p.quiet_coded), static_cast<unsigned long long>(p.cycles),
                         static_cast<unsigned long long>(p.zero_skipped));
        for (const auto& [name, t] : p.by_name)
            if (t >= 0.0005)
                std::fprintf(out, "    %-20s %6.2f %%  %5.1f runs a second\n", name.c_str(), 100 * t, p.runs_by_name.at(name));
    }
    std::fflush(out);
    return saw_speech && went_quiet ? 0 : 1;
}
