// Resident memory over a long session of the real client under X, signed in to the demo server
// (with the showcase's media channel, live mentions and DMs, and a message in the first channel
// every few seconds): the script opens each text channel in turn, turns the wheel up through its
// history and back down, then each DM conversation the same way and the friends page, and starts
// again, for --minutes; in a channel with a video the first one plays while it is looked at. Resident memory (VmRSS) and the heap (the C allocator's blocks in use)
// are sampled every --sample seconds; the figure is the growth from the end of the first --settle
// minutes to the end, and the largest value after it.
//
// usage: bench_session_memory [--minutes 40] [--settle 10] [--sample 60] [--chatter 5]
//        (under an X server, e.g. xvfb-run -a -s "-screen 0 1920x1080x24")
#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/real_window.h"
#include "client/chat/media_adapter.h"
#include "client/state/channel_codes.h"
#include "client/state/connection_codes.h"
#include "client/state/interface_codes.h"

namespace {

using bench::Clock;

// A line of /proc/self/status in MiB: VmRSS, or RssAnon (the part no file backs, which the
// kernel cannot drop when the machine runs short; the program's own memory is there).
double status_mib(const char* key) {
    std::ifstream in("/proc/self/status");
    const size_t n = std::strlen(key);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, n, key) == 0 && line.size() > n && line[n] == ':') return std::atof(line.c_str() + n + 1) / 1024.0;
    return 0;
}

double heap_mib() {
    const struct mallinfo2 m = mallinfo2();
    return static_cast<double>(m.uordblks + m.hblkhd) / (1024.0 * 1024.0);
}

namespace chan = quarn::client::chan;
namespace nav_kind = quarn::client::nav_kind;

// The channels whose messages a user reads and scrolls: every kind but voice.
bool is_text_kind(uint8_t kind) {
    return kind == chan::kText || kind == chan::kAnnouncements || kind == chan::kMedia || kind == chan::kForum ||
           kind == chan::kSpoiler;
}

struct Sample {
    double minutes, rss, anon, heap;
};

constexpr double kStallS = 2.0;

Sample sample_at(double minutes) { return {minutes, status_mib("VmRSS"), status_mib("RssAnon"), heap_mib()}; }

}  // namespace

int main(int argc, char** argv) {
    double minutes = 40, settle = 10, sample_s = 60, chatter = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto next = [&] { return i + 1 < argc ? std::atof(argv[++i]) : 0.0; };
        if (a == "--minutes") minutes = std::max(0.5, next());
        else if (a == "--settle") settle = std::max(0.0, next());
        else if (a == "--sample") sample_s = std::max(1.0, next());
        else if (a == "--chatter") chatter = std::max(0.0, next());
        else {
            std::fprintf(stderr, "usage: %s [--minutes 40] [--settle 10] [--sample 60] [--chatter 5]\n", argv[0]);
            return 2;
        }
    }
    settle = std::min(settle, minutes);
    // The figures on standard output; the client's own lines in a log file.
    std::fflush(stdout);
    FILE* out = fdopen(dup(1), "w");
    const char* log = "/tmp/bench_session_memory.log";
    if (FILE* f = std::freopen(log, "w", stdout)) dup2(fileno(f), 2);
    std::fprintf(out, "the client's log: %s\n", log);
    // No sound device is needed; without one SDL would try ALSA's for every notification sound.
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    std::vector<std::string> server = {"--demo", "--showcase"};
    if (chatter > 0) server.insert(server.end(), {"--chatter", std::to_string(chatter)});
    bench::Rig rig("bench_session_memory", server);
    if (!rig.ok) return 2;
    auto app = bench::signed_in_app(rig.port);
    if (!app) return 2;
    auto& s = app->state;
    bench::pump(*app, 30000, [&] { return !s.channels.empty() && !s.dm_conversations.empty(); });

    float wheel = 0;
    int queued_most = 0;
    // The pointer rests over the message list. Where X gives the window the pointer, the loop reads
    // its place every frame, so it is moved there: a second place given here besides the real one
    // would be a move every frame, and Dear ImGui takes no wheel turn in a frame that also moves
    // the pointer, so the turns would queue up without end, the scrolling minutes behind.
    ImGuiIO& io = ImGui::GetIO();
    const int px = static_cast<int>(io.DisplaySize.x * 0.5f), py = static_cast<int>(io.DisplaySize.y * 0.45f);
    SDL_WarpMouseInWindow(app->window, px, py);
    app->test_input_hook = [&] {
        ImGuiIO& in = ImGui::GetIO();
        if (SDL_GetMouseFocus() != app->window) in.AddMousePosEvent(static_cast<float>(px), static_cast<float>(py));
        if (wheel != 0) in.AddMouseWheelEvent(0, wheel);
        queued_most = std::max(queued_most, GImGui->InputEventsQueue.Size);
    };
    bench::pump(*app, 500, [] { return false; });
    std::fprintf(out, "the pointer %s\n", SDL_GetMouseFocus() == app->window ? "over the window, moved to the message list"
                                                                             : "not over the window: given to Dear ImGui");
    const auto start = Clock::now();
    const auto elapsed_min = [&] { return std::chrono::duration<double>(Clock::now() - start).count() / 60.0; };
    std::vector<Sample> samples;
    double next_sample = 0, longest_step_s = 0;
    int stalls = 0;
    const auto frames = [&](int n, float w) {
        wheel = w;
        for (int i = 0; i < n; ++i) {
            const auto t0 = Clock::now();
            if (!app->step()) break;
            // A frame that holds the loop for seconds is a fault of its own, and the script's time
            // passes without a session in it: each is reported.
            const double step_s = std::chrono::duration<double>(Clock::now() - t0).count();
            longest_step_s = std::max(longest_step_s, step_s);
            if (step_s > kStallS) {
                ++stalls;
                std::fprintf(out, "%6.2f min  one frame took %.1f s\n", elapsed_min(), step_s);
            }
            SDL_Delay(30);
            const double t = elapsed_min();
            if (t * 60 >= next_sample) {
                samples.push_back(sample_at(t));
                std::fprintf(out, "%6.2f min  resident %7.1f MiB (anonymous %7.1f)  heap %7.1f MiB  channels %zu  DMs %zu\n",
                             t, samples.back().rss, samples.back().anon, samples.back().heap, s.channels.size(), s.dm_conversations.size());
                std::fflush(out);
                while (next_sample <= t * 60) next_sample += sample_s;
            }
        }
        wheel = 0;
    };
    // The first video of an open channel's messages, played while it is looked at.
    const auto video_in = [&](uint32_t channel_id) -> uint64_t {
        const auto it = s.channel_messages.find(channel_id);
        if (it == s.channel_messages.end()) return 0;
        for (const auto& m : it->second)
            for (const auto& a : m.attachments)
                if (a.mime_type.rfind("video/", 0) == 0) return a.media_id;
        return 0;
    };
    // A user's look at what is open: up through the history, a pause, back down, a pause.
    const auto look = [&] {
        frames(25, 0);
        frames(60, 3);
        frames(15, 0);
        frames(60, -3);
        frames(25, 0);
    };
    uint64_t rounds = 0, videos = 0;
    while (elapsed_min() < minutes && app->running) {
        std::vector<uint32_t> text;
        for (const auto& c : s.channels)
            if (is_text_kind(c.channel_type)) text.push_back(c.channel_id);
        for (uint32_t id : text) {
            if (elapsed_min() >= minutes) break;
            quarn::client::AppState::NavigationRequest nav;
            nav.kind = nav_kind::kChannel;
            nav.channel_id = id;
            s.nav_request = nav;
            frames(10, 0);
            const uint64_t video = video_in(id);
            if (video != 0) {
                quarn::client::media_play_video(s, video);
                ++videos;
            }
            look();
            if (video != 0) s.media_cache.stop_video();
        }
        std::vector<uint64_t> dms;
        for (const auto& c : s.dm_conversations) dms.push_back(c.conversation_id);
        for (uint64_t id : dms) {
            if (elapsed_min() >= minutes) break;
            quarn::client::AppState::NavigationRequest nav;
            nav.kind = nav_kind::kDm;
            nav.conversation_id = id;
            s.nav_request = nav;
            look();
        }
        quarn::client::AppState::NavigationRequest friends;
        friends.kind = nav_kind::kFriends;
        s.nav_request = friends;
        frames(30, 0);
        ++rounds;
    }
    samples.push_back(sample_at(elapsed_min()));
    app->test_input_hook = nullptr;
    const bool signed_in = s.connection_state == quarn::client::conn::kLoggedIn;
    app->shutdown();

    const auto at = [&](double t) {
        for (const Sample& x : samples)
            if (x.minutes >= t) return x;
        return samples.back();
    };
    const Sample first = samples.front(), settled = at(settle), last = samples.back();
    double max_rss = settled.rss, max_anon = settled.anon, max_heap = settled.heap;
    for (const Sample& x : samples)
        if (x.minutes >= settled.minutes) {
            max_rss = std::max(max_rss, x.rss);
            max_anon = std::max(max_anon, x.anon);
            max_heap = std::max(max_heap, x.heap);
        }
    std::fprintf(out, "session of %.1f min, %llu rounds of every text channel and DM, %llu videos played%s\n", last.minutes,
                 static_cast<unsigned long long>(rounds), static_cast<unsigned long long>(videos),
                 signed_in ? "" : " (NOT signed in at the end)");
    std::fprintf(out, "longest frame %.2f s, %d frames over %.0f s; at most %d input events queued\n", longest_step_s, stalls,
                 kStallS, queued_most);
    std::fprintf(out, "resident: start %.1f MiB, at %.1f min %.1f MiB, end %.1f MiB, largest after %.1f min %.1f MiB\n",
                first.rss, settled.minutes, settled.rss, last.rss, settled.minutes, max_rss);
    std::fprintf(out, "anonymous resident: start %.1f MiB, at %.1f min %.1f MiB, end %.1f MiB, largest after it %.1f MiB\n",
                 first.anon, settled.minutes, settled.anon, last.anon, max_anon);
    std::fprintf(out, "heap:     start %.1f MiB, at %.1f min %.1f MiB, end %.1f MiB, largest after %.1f min %.1f MiB\n",
                first.heap, settled.minutes, settled.heap, last.heap, settled.minutes, max_heap);
    std::fprintf(out, "growth after the first %.1f min: resident %+.1f MiB (largest %+.1f), anonymous %+.1f MiB (largest %+.1f), "
                 "heap %+.1f MiB (goal: within 5 MiB)\n",
                 settled.minutes, last.rss - settled.rss, max_rss - settled.rss, last.anon - settled.anon,
                 max_anon - settled.anon, last.heap - settled.heap);
    std::fflush(out);
    return signed_in ? 0 : 1;
}
