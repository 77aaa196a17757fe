// Voice engine figures, by hand: two voice clients in one process on a private PulseAudio with
// null sinks, through a UDP relay on loopback with optional loss and reordering.
//
//   bench_voice [seconds=60] [loss_percent=0] [reorder_percent=0]
//   bench_voice words [rounds=20] [loss_percent=0] [reorder_percent=0]
//                               the first words after a quiet spell alone, round by round
//   bench_voice stall [rounds=5] [loss_percent=0] [reorder_percent=0]
//                               the 300 ms playback stall alone, again and again
//   bench_voice complexity      Opus complexity 5 to 10 on synthesised speech: encode time a
//                               frame and the signal-to-noise ratio of what decodes
//
// Every sink has a silent stream running on it before anything is measured, as a desktop's
// sound server has, so no figure includes a sink waking up. Clicks are played into A's
// microphone sink every 500 ms; A's microphone monitor and the left channel of B's speaker
// monitor (B places A hard left, so a click reaches it at full level) are recorded side by
// side through libpulse, each sample put on the sound server's clock (when it plays on its
// sink), and each click's delay from one to the other is the mouth-to-ear delay; every click
// sent is looked for, each at its own point of a frame.
// Then: a stall (B's playback device paused for 300 ms mid-call) and how long B's queue takes
// back to within 20 ms of its target; the floor, a loop from the same microphone to the same
// speakers through the same SDL device setup and buffer sizes, the speakers pulling straight
// from a microphone ring held to two device pieces, less what stood in it at every pull for a
// second; and a client alone in a silent channel, each thread it starts and what it adds to
// the threads it shares.
// Also: CPU of A's capture thread and B's receive thread, the capture cycle's longest work,
// B's queue depth on average, what A's capture ring cut, and what the receiver concealed,
// dropped as late, queued at most, drained and bridged.
#include <SDL.h>
#include <arpa/inet.h>
#include <pulse/pulseaudio.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "client/av/audio_clock.h"
#include "client/av/audio_device.h"
#include "client/av/voice_client.h"
#include "core/opus_codec.h"

using namespace quarn;
using namespace quarn::client;

namespace {

double thread_cpu_s(std::thread& t) {
    clockid_t id;
    if (pthread_getcpuclockid(t.native_handle(), &id) != 0) return 0;
    timespec ts;
    clock_gettime(id, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

struct Relay {
    int sock = -1;
    uint16_t port = 0;
    std::atomic<double> loss{0}, reorder{0};  // percent; changed while it runs
    std::atomic<bool> run{true};
    std::atomic<uint64_t> forwarded{0}, dropped{0}, reordered{0};
    std::thread thread;

    void start() {
        sock = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t l = sizeof a;
        getsockname(sock, reinterpret_cast<sockaddr*>(&a), &l);
        port = ntohs(a.sin_port);
        timeval tv{0, 100000};
        setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        thread = std::thread([this] { loop(); });
    }
    void loop() {
        std::map<std::string, sockaddr_in> addr;
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> pct(0, 100);
        std::vector<uint8_t> held;
        sockaddr_in held_to{};
        uint8_t buf[2048];
        while (run) {
            sockaddr_in from{};
            socklen_t fl = sizeof from;
            const ssize_t n = recvfrom(sock, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
            if (n < 28) continue;
            const std::string token(reinterpret_cast<char*>(buf), 16);
            if (n == 28) {
                addr[token] = from;
                continue;
            }
            for (auto& [t, to] : addr) {
                if (t == token) continue;
                if (pct(rng) < loss) {
                    ++dropped;
                    continue;
                }
                if (held.empty() && pct(rng) < reorder) {
                    held.assign(buf, buf + n);
                    held_to = to;
                    ++reordered;
                    continue;
                }
                sendto(sock, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
                ++forwarded;
                if (!held.empty()) {
                    sendto(sock, held.data(), held.size(), 0, reinterpret_cast<sockaddr*>(&held_to), sizeof held_to);
                    held.clear();
                }
            }
        }
    }
    void stop() {
        run = false;
        if (thread.joinable()) thread.join();
        close(sock);
    }
};

// When each sample of a recording came. The two recordings start when each stream is
// connected, a few ms apart and not always in the same order, so sample n of one is not sample
// n of the other. Each sample is put on a clock instead, in one of two ways:
// - by the sound server's own timing: at each callback it tells how far the sample just read
//   lies from what its sink plays now (for a monitor, how much sooner the sink rendered it than
//   it plays it), so every sample gets the time it plays on its sink. That is the clock the
//   figures use: the mouth is when A's microphone sink plays the click, the ear when B's
//   speaker sink plays it.
// - by arrival: the earliest of (callback time - the sound handed over by then) over that
//   callback and every later one. A hole only ever makes that later and a callback is never
//   early, but a monitor hands each piece over as soon as its sink renders it, up to the sink's
//   latency before it plays, and the two sinks run at different latencies (set by the streams
//   on each, which change as they come and go): that clock was seen to put one recording up to
//   20 ms off the other from one call to the next. Printed beside, for comparison.
struct Timeline {
    // (samples handed over by a callback, the time of sample 0 as that callback tells it).
    std::vector<std::pair<int64_t, double>> notes;
    void note(int64_t handed, double t_ns) { notes.push_back({handed, t_ns - handed * 1e9 / 48000}); }
    // The arrival clock: each note the least of it and every later one.
    void finish_earliest() {
        for (size_t k = notes.size(); k-- > 1;) notes[k - 1].second = std::min(notes[k - 1].second, notes[k].second);
    }
    // The server's clock: each note the median of the notes within about half a second of it,
    // so neither a stray timing update nor the server's interpolation between updates counts.
    void finish_median() {
        constexpr size_t kSpan = 50;
        std::vector<double> out(notes.size()), window;
        for (size_t k = 0; k < notes.size(); ++k) {
            window.clear();
            for (size_t j = k > kSpan ? k - kSpan : 0; j < std::min(notes.size(), k + kSpan + 1); ++j)
                window.push_back(notes[j].second);
            std::nth_element(window.begin(), window.begin() + window.size() / 2, window.end());
            out[k] = window[window.size() / 2];
        }
        for (size_t k = 0; k < notes.size(); ++k) notes[k].second = out[k];
    }
    bool empty() const { return notes.empty(); }
    // When sample i came, in ns of audio_clock_ns().
    double at(int64_t i) const {
        auto it = std::upper_bound(notes.begin(), notes.end(), i,
                                   [](int64_t v, const std::pair<int64_t, double>& n) { return v < n.first; });
        if (it == notes.end()) --it;
        return it->second + i * 1e9 / 48000;
    }
    // The first sample at or after time t of a recording of n samples.
    int64_t index_at(double t, int64_t n) const {
        int64_t lo = 0, hi = n;
        while (lo < hi) {
            const int64_t mid = (lo + hi) / 2;
            if (at(mid) < t) lo = mid + 1;
            else hi = mid;
        }
        return lo;
    }
    // How much sound the recording lost by its end, in seconds.
    double lost_s() const {
        return notes.empty() ? 0 : std::max(0.0, (notes.back().second - notes.front().second) / 1e9);
    }
};

// Two monitors recorded straight through libpulse, every piece taken as soon as the server
// sends it. Not through SDL: SDL 2.26's capture takes one of the server's packets a wake-up,
// and while a stream on the sink starts or ends the packets come in odd sizes, several a
// wake-up; what is beyond one stays queued for good. Each time B's speakers opened or closed,
// SDL's recording of their monitor fell up to a second further behind (9.0 s over four rounds
// in one run), while a libpulse stream on the same monitor kept up and the server sent every
// sample: the first words looked lost because the bench heard them seconds late.
class PulseRecorder {
public:
    struct Track {
        int channels = 1;
        std::vector<int16_t> samples;  // the first channel only
        Timeline clock;    // the server's timing (arrival when it gave none)
        Timeline arrival;  // the arrival clock, for comparison
        uint64_t hole_frames = 0;      // the server's holes, filled with silence
        pa_stream* stream = nullptr;
    };

    ~PulseRecorder() { stop(); }
    // Records each source (`name`, channels) until stop(); false when any is not recording
    // within five seconds.
    bool start(const std::vector<std::pair<std::string, int>>& sources) {
        loop_ = pa_threaded_mainloop_new();
        if (!loop_) return false;
        ctx_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "bench_voice recorder");
        if (!ctx_ || pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0 ||
            pa_threaded_mainloop_start(loop_) < 0)
            return false;
        tracks.clear();
        for (size_t i = 0; i < sources.size(); ++i) tracks.push_back(std::make_unique<Track>());
        const int64_t until = audio_clock_ns() + 5'000'000'000;
        bool connected = false;
        while (audio_clock_ns() < until) {
            pa_threaded_mainloop_lock(loop_);
            const pa_context_state_t cs = pa_context_get_state(ctx_);
            bool ready = cs == PA_CONTEXT_READY;
            if (ready && !connected) {
                connected = true;
                for (size_t i = 0; i < sources.size(); ++i) {
                    Track& t = *tracks[i];
                    t.channels = sources[i].second;
                    const pa_sample_spec spec{PA_SAMPLE_S16LE, 48000, static_cast<uint8_t>(t.channels)};
                    // A piece every 10 ms: as often as the sinks' own pieces come, so the
                    // recording asks the server for no shorter latency than the streams on it.
                    pa_buffer_attr attr{};
                    attr.maxlength = attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
                    attr.fragsize = static_cast<uint32_t>(480 * 2 * t.channels);
                    t.stream = pa_stream_new(ctx_, "bench_voice recording", &spec, nullptr);
                    if (!t.stream) break;
                    pa_stream_set_read_callback(t.stream, on_read, &t);
                    if (pa_stream_connect_record(t.stream, sources[i].first.c_str(), &attr, static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                                                                  PA_STREAM_AUTO_TIMING_UPDATE)) < 0)
                        break;
                }
            }
            if (connected)
                for (auto& t : tracks) ready = ready && t->stream && pa_stream_get_state(t->stream) == PA_STREAM_READY;
            pa_threaded_mainloop_unlock(loop_);
            if (ready) return true;
            if (!PA_CONTEXT_IS_GOOD(cs)) return false;
            SDL_Delay(5);
        }
        return false;
    }
    // Ends the recordings; the tracks stay, each on its clock.
    void stop() {
        if (!loop_) return;
        pa_threaded_mainloop_lock(loop_);
        for (auto& t : tracks)
            if (t->stream) {
                pa_stream_set_read_callback(t->stream, nullptr, nullptr);
                pa_stream_disconnect(t->stream);
                pa_stream_unref(t->stream);
                t->stream = nullptr;
            }
        if (ctx_) {
            pa_context_disconnect(ctx_);
            pa_context_unref(ctx_);
            ctx_ = nullptr;
        }
        pa_threaded_mainloop_unlock(loop_);
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
        loop_ = nullptr;
        for (auto& t : tracks) {
            t->arrival.finish_earliest();
            if (t->clock.notes.size() < t->arrival.notes.size() / 2) t->clock = t->arrival;
            else t->clock.finish_median();
        }
    }

    std::vector<std::unique_ptr<Track>> tracks;

private:
    static void on_read(pa_stream* s, size_t, void* user) {
        Track& t = *static_cast<Track*>(user);
        const int64_t now = audio_clock_ns();
        const void* data;
        size_t bytes;
        while (pa_stream_peek(s, &data, &bytes) == 0 && bytes > 0) {
            const size_t frames = bytes / (2 * static_cast<size_t>(t.channels));
            if (data) {
                const int16_t* p = static_cast<const int16_t*>(data);
                for (size_t i = 0; i < frames; ++i) t.samples.push_back(p[i * static_cast<size_t>(t.channels)]);
            } else {
                t.samples.insert(t.samples.end(), frames, 0);
                t.hole_frames += frames;
            }
            pa_stream_drop(s);
        }
        const auto handed = static_cast<int64_t>(t.samples.size());
        t.arrival.note(handed, static_cast<double>(now));
        // The next sample to read plays on the sink `usec` from now (a monitor's is still to
        // play: negative latency), or played that long ago.
        pa_usec_t usec = 0;
        int negative = 0;
        if (pa_stream_get_latency(s, &usec, &negative) == 0)
            t.clock.note(handed, static_cast<double>(now) + (negative ? 1.0 : -1.0) * static_cast<double>(usec) * 1000.0);
    }
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* ctx_ = nullptr;
};

// Clicks into A's microphone sink, its monitor and the monitor of B's speaker sink (what B's
// device plays out) recorded side by side, for `seconds`; `during(t)` runs on the way, with the
// seconds since the start.
struct Measure {
    std::vector<int16_t> ref, out;
    std::function<void(double)> during;
    // Sound written into A's microphone so far, in seconds: the clicks' own clock.
    double written_s = 0;
    uint64_t ref_holes = 0, out_holes = 0;
    void run(double seconds) {
        AudioDevice click;
        PulseRecorder rec;
        if (!click.open(AudioDevice::Playback, 48000, 1, 960, "bench_a_mic") ||
            !rec.start({{"bench_a_mic.monitor", 1}, {"bench_b_out.monitor", 2}})) {
            std::fprintf(stderr, "bench_voice: cannot open the bench's own devices\n");
            return;
        }
        std::vector<int16_t> block(960);
        int64_t written = 0;
        const int64_t total = static_cast<int64_t>(seconds * 48000);
        const int64_t t0 = audio_clock_ns();
        while (written < total) {
            while (click.get_queued_size() < 9600 && written < total) {
                for (int i = 0; i < 960; ++i) {
                    // Each click starts at its own point of a 20 ms frame (0 to 19 ms into its
                    // half second, 7 ms on from the last), as speech does: with the clicks on one
                    // point of the frames the whole run would measure that point only.
                    const int64_t s = written + i, slot = s / 24000;
                    const int64_t phase = s % 24000 - slot * 7 % 20 * 48;
                    block[i] = phase >= 0 && phase < 240
                                   ? static_cast<int16_t>(std::sin(phase * 2 * M_PI * 2000 / 48000) * 26000)
                                   : 0;
                }
                click.write_samples(block.data(), 960);
                written += 960;
            }
            written_s = static_cast<double>(written) / 48000;
            if (during) during((audio_clock_ns() - t0) / 1e9);
            SDL_Delay(5);
        }
        // What is still on its way from the last clicks.
        SDL_Delay(500);
        rec.stop();
        ref.swap(rec.tracks[0]->samples);
        out.swap(rec.tracks[1]->samples);
        ref_clock = std::move(rec.tracks[0]->clock);
        out_clock = std::move(rec.tracks[1]->clock);
        ref_arrival = std::move(rec.tracks[0]->arrival);
        out_arrival = std::move(rec.tracks[1]->arrival);
        ref_holes = rec.tracks[0]->hole_frames;
        out_holes = rec.tracks[1]->hole_frames;
    }
    Timeline ref_clock, out_clock, ref_arrival, out_arrival;
    // How much later the output recording started than the reference, in ms.
    double out_start_ms(bool by_arrival = false) const {
        const Timeline& rc = by_arrival ? ref_arrival : ref_clock;
        const Timeline& oc = by_arrival ? out_arrival : out_clock;
        return rc.empty() || oc.empty() ? 0 : (oc.at(0) - rc.at(0)) / 1e6;
    }
    // Clicks sent (onsets in the reference), and the delay in ms of each one found in the output.
    size_t sent = 0;
    // Every click sent: where it starts in the reference recording (seconds), and its delay in
    // ms, or -1 when not found.
    std::vector<std::pair<double, double>> each;
    std::vector<double> delays(bool by_arrival = false) {
        const Timeline& ref_clock = by_arrival ? ref_arrival : this->ref_clock;
        const Timeline& out_clock = by_arrival ? out_arrival : this->out_clock;
        std::vector<double> d;
        size_t quiet = 0;
        int64_t j = 0;
        const int64_t n_out = static_cast<int64_t>(out.size());
        sent = 0;
        each.clear();
        if (ref_clock.empty() || out_clock.empty()) return d;
        for (size_t i = 0; i < ref.size(); ++i) {
            if (std::abs(ref[i]) < 8000) {
                ++quiet;
                continue;
            }
            if (quiet >= 9600) {
                ++sent;
                // Within 400 ms: a click lost on the way must not be matched with the next one.
                const double t = ref_clock.at(static_cast<int64_t>(i)), until = t + 400e6;
                j = std::max(j, out_clock.index_at(t, n_out));
                // 1000, not more: the sender's noise suppressor takes these repeated bursts for
                // noise and lets most through 10-18 dB down; between clicks the output stays
                // under about 220.
                while (j < n_out && out_clock.at(j) < until && std::abs(out[j]) < 1000) ++j;
                const bool found = j < n_out && out_clock.at(j) < until;
                if (found) d.push_back((out_clock.at(j) - t) / 1e6);
                each.push_back({i / 48000.0, found ? d.back() : -1});
            }
            quiet = 0;
        }
        return d;
    }
};

// What the goals are judged by: the delays of one measurement.
struct Delays {
    size_t found = 0, sent = 0;
    double median = 0, p99 = 0;
};

Delays report_delays(const char* what, Measure& m) {
    std::vector<double> by_arrival = m.delays(true);
    std::sort(by_arrival.begin(), by_arrival.end());
    std::vector<double> d = m.delays();
    if (d.empty()) {
        std::printf("%s: %zu clicks sent, none came through\n", what, m.sent);
        return {0, m.sent, 0, 0};
    }
    std::sort(d.begin(), d.end());
    const Delays out{d.size(), m.sent, d[d.size() / 2], d[std::min(d.size() - 1, d.size() * 99 / 100)]};
    std::printf("%s: clicks %zu of %zu sent, delay median %.1f ms, p99 %.1f ms, max %.1f ms (least %.1f, p10 %.1f, p90 "
                "%.1f; the output recording started %.1f ms after the reference)\n",
                what, d.size(), m.sent, out.median, out.p99, d.back(), d.front(), d[d.size() / 10], d[d.size() * 9 / 10],
                m.out_start_ms());
    if (!by_arrival.empty())
        std::printf("  by the arrival clock instead: %zu found, median %.1f ms, p99 %.1f ms (the output recording started "
                    "%.1f ms after the reference)\n",
                    by_arrival.size(), by_arrival[by_arrival.size() / 2],
                    by_arrival[std::min(by_arrival.size() - 1, by_arrival.size() * 99 / 100)], m.out_start_ms(true));
    for (auto [name, c, holes] : {std::tuple<const char*, const Timeline*, uint64_t>{"A's microphone", &m.ref_clock, m.ref_holes},
                                  {"B's speakers", &m.out_clock, m.out_holes}})
        if (c->lost_s() >= 0.005 || holes)
            std::printf("  the recording of %s lost %.3f s of sound, %.3f s of it in the server's holes (each sample is "
                        "put on the clock)\n", name, c->lost_s(), holes / 48000.0);
    return out;
}

// The figures the goals are judged by, gathered on the way and printed at the end.
struct Goals {
    bool call = false;
    double seconds = 0;
    Delays voice, lossless;  // lossless: the same call just before, when this run has loss
    double a_cpu = 0, b_cpu = 0;
    double lossless_a_cpu = -1, lossless_b_cpu = -1;  // the same call just before, when this run has loss
    double stall_back_ms = -1;
    double silent_muted = -1, silent_unmuted = -1, silent_open = -1;
    double load_start = 0, load_end = 0;
};
Goals goals;

double load_1min() {
    double l = 0;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &l) != 1) l = 0;
        std::fclose(f);
    }
    return l;
}

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

void print_goals(double loss, double reorder) {
    std::printf("\ngoals (load %.1f at the start, %.1f at the end: figures at a high load are not the machine's):\n",
                goals.load_start, goals.load_end);
    if (!goals.call) return;
    const bool lossy = loss > 0 || reorder > 0;
    const Delays& v = lossy ? goals.lossless : goals.voice;
    std::printf("  mouth to ear%s: median %.1f ms (at most 60: %s), p99 %.1f ms (at most 80: %s), clicks counted %zu of "
                "%zu sent (every one, at least 100 in 60 s: %s)\n",
                lossy ? " without loss or reordering" : "", v.median, verdict(v.found && v.median <= 60), v.p99, verdict(v.found && v.p99 <= 80), v.found, v.sent,
                verdict(v.found == v.sent && v.found * 60.0 >= 100 * goals.seconds));
    if (goals.stall_back_ms < 0) std::printf("  stall of 300 ms: the queue did not come back to its target (under 2 s: MISSED)\n");
    else
        std::printf("  stall of 300 ms: back within 20 ms of the target in %.0f ms (under 2000: %s)\n", goals.stall_back_ms,
                    verdict(goals.stall_back_ms < 2000));
    // Judged on the call without loss, as the delay is; with loss the receiver also conceals.
    const double b_cpu = lossy ? goals.lossless_b_cpu : goals.b_cpu, a_cpu = lossy ? goals.lossless_a_cpu : goals.a_cpu;
    std::printf("  CPU%s: B's receive thread %.2f %% of a core (at most 0.6: %s), A's capture thread %.2f %% (at most 3: "
                "%s)\n",
                lossy ? " without loss or reordering" : "", b_cpu, verdict(b_cpu <= 0.6), a_cpu, verdict(a_cpu <= 3));
    if (lossy) std::printf("    with loss and reordering: B's receive thread %.2f %%, A's capture thread %.2f %%\n", goals.b_cpu, goals.a_cpu);
    if (goals.silent_muted >= 0)
        std::printf("  a client in a silent channel (a quiet room's noise on its microphone), muted: %.2f %% of a core in "
                    "all (under 1: %s); unmuted, the room under its noise gate: %.2f %% (under 1: %s); unmuted with no "
                    "gate set (every frame encoded, silence sent as rare DTX frames): %.2f %%\n",
                    goals.silent_muted, verdict(goals.silent_muted < 1), goals.silent_unmuted,
                    verdict(goals.silent_unmuted >= 0 && goals.silent_unmuted < 1), goals.silent_open);
    if (lossy) {
        const Delays& l = goals.voice;
        std::printf("  with %.1f %% loss and %.1f %% reordering: median %.1f ms (p99 %.1f, clicks %zu of %zu) against %.1f ms "
                    "without them in the same call just before, %+.1f ms (within 20: %s)\n",
                    loss, reorder, l.median, l.p99, l.found, l.sent, v.median, l.median - v.median,
                    verdict(l.found && v.found && l.median - v.median <= 20));
    }
}

// Nanoseconds on a CPU of each of this process's threads.
std::map<int, uint64_t> task_cpu_ns() {
    std::map<int, uint64_t> out;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return out;
    while (dirent* e = readdir(dir)) {
        const int tid = std::atoi(e->d_name);
        if (tid <= 0) continue;
        FILE* f = std::fopen(("/proc/self/task/" + std::to_string(tid) + "/schedstat").c_str(), "r");
        if (!f) continue;
        unsigned long long ns = 0;
        if (std::fscanf(f, "%llu", &ns) == 1) out[tid] = ns;
        std::fclose(f);
    }
    closedir(dir);
    return out;
}

std::string thread_name(int tid) {
    std::string name = "?";
    if (FILE* f = std::fopen(("/proc/self/task/" + std::to_string(tid) + "/comm").c_str(), "r")) {
        char b[64] = {};
        if (std::fgets(b, sizeof b, f)) name.assign(b, strcspn(b, "\n"));
        std::fclose(f);
    }
    return name;
}

// The encoder as the voice client runs it, at each complexity from 5 to 10, on a few sentences
// of espeak-ng speech: CPU a 20 ms frame (the best of five passes) and the SNR of the decoded
// sound against the input, at the lag that matches them best.
int complexity_table() {
    char tmpl[] = "/tmp/bench_voice_speech-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    const std::string cmd = "espeak-ng -w " + dir + "/s.wav 'The quick brown fox jumps over the lazy dog. A voice call "
                            "should sound the same whatever the encoder spends on it. Seven sisters sang softly by "
                            "the shore.' && sox " + dir + "/s.wav -r 48000 -c 1 -b 16 -e signed-integer " + dir + "/s.raw";
    if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "bench_voice: espeak-ng and sox are needed for the speech\n");
        return 1;
    }
    std::vector<int16_t> in;
    if (FILE* f = std::fopen((dir + "/s.raw").c_str(), "rb")) {
        int16_t b[4096];
        size_t n;
        while ((n = std::fread(b, 2, 4096, f)) > 0) in.insert(in.end(), b, b + n);
        std::fclose(f);
    }
    std::system(("rm -rf " + dir).c_str());
    in.resize(in.size() / 960 * 960);
    std::printf("speech: %.1f s\n", in.size() / 48000.0);
    for (int c = 5; c <= 10; ++c) {
        double best_ns = 1e18;
        std::vector<int16_t> out(in.size());
        size_t bytes = 0;
        for (int pass = 0; pass < 5; ++pass) {
            OpusEncoderWrapper enc;
            OpusDecoderWrapper dec;
            enc.init(48000, 1, OpusEncoderWrapper::kApplicationVoip);
            enc.set_bitrate(64000);
            enc.set_complexity(c);
            dec.init(48000, 1);
            uint8_t pkt[4000];
            timespec a0, a1;
            double ns = 0;
            bytes = 0;
            for (size_t i = 0; i < in.size(); i += 960) {
                clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a0);
                const int n = enc.encode(in.data() + i, 960, pkt, sizeof pkt);
                clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a1);
                ns += (a1.tv_sec - a0.tv_sec) * 1e9 + (a1.tv_nsec - a0.tv_nsec);
                bytes += static_cast<size_t>(std::max(n, 0));
                if (n <= 0 || dec.decode(pkt, n, out.data() + i, 960) <= 0) std::fill_n(out.data() + i, 960, int16_t{0});
            }
            best_ns = std::min(best_ns, ns / (in.size() / 960));
        }
        double best_snr = -100;
        for (size_t lag = 0; lag < 1000; ++lag) {
            double sig = 0, err = 0;
            for (size_t i = 0; i + lag < out.size(); ++i) {
                sig += double(in[i]) * in[i];
                const double e = double(out[i + lag]) - in[i];
                err += e * e;
            }
            if (err > 0) best_snr = std::max(best_snr, 10 * std::log10(sig / err));
        }
        std::printf("complexity %2d: encode %.1f us a frame (%.2f %% of a core at 50 frames/s), %.1f kbit/s, SNR %.2f dB\n", c,
                    best_ns / 1e3, best_ns * 50 / 1e9 * 100, bytes * 8.0 / (in.size() / 48000.0) / 1000, best_snr);
    }
    return 0;
}

// First words after a quiet spell: A is muted long enough for its microphone and B's speakers
// to close, then speaks 50 ms of its microphone's sound before a click (the clicks come every
// 500 ms, written up to 100 ms ahead); `rounds` rounds with the devices closing when idle, as
// many with them kept open. The delays of the first and second click of each round; with
// `detail`, a line a round with when each step of the way came, from the click's start at A.
void first_words(VoiceClient& a, VoiceClient& b, int rounds, bool detail) {
    for (const int idle_ms : {VoiceClient::kDefaultPlaybackIdleMs, 0}) {
        b.playback_idle_ms = idle_ms;
        a.capture_idle_ms = idle_ms ? VoiceClient::kDefaultCaptureIdleMs : 0;
        const double quiet = std::ceil(VoiceClient::kDefaultPlaybackIdleMs / 1000.0) + 2.0;
        const double round = quiet + 1.0;
        const uint64_t reopens0 = b.totals.playback_reopens, mic0 = a.totals.capture_reopens;
        // When each count first moved after each unmuting.
        struct Step {
            const char* name;
            std::function<uint64_t()> count;
            uint64_t last = 0;
            std::vector<int64_t> at;  // the first move after each unmuting
        };
        std::vector<Step> steps;
        steps.push_back({"mic open", [&] { return a.totals.capture_reopens.load(); }, 0, {}});
        steps.push_back({"sent", [&] { return a.totals.sent.load(); }, 0, {}});
        steps.push_back({"received", [&] { return b.totals.received.load(); }, 0, {}});
        steps.push_back({"speakers open", [&] { return b.totals.playback_reopens.load(); }, 0, {}});
        for (Step& st : steps) st.last = st.count();
        std::vector<int64_t> unmuted_at;
        // What A padded and cut, and what B's queue ran dry, concealed and dropped, while unmuted.
        auto counts = [&] {
            return std::vector<uint64_t>{a.totals.padded, a.totals.capture_trimmed, b.receive_mix.totals().underruns,
                                         b.totals.concealed, b.totals.late, b.totals.full};
        };
        std::vector<std::vector<uint64_t>> at_unmute, at_mute;
        Measure words;
        words.during = [&](double) {
            const bool m = std::fmod(words.written_s, round) < quiet - 0.05;
            if (!m && a.muted.load()) {
                unmuted_at.push_back(audio_clock_ns());
                at_unmute.push_back(counts());
                for (Step& st : steps) st.at.push_back(0);
            }
            if (m && !a.muted.load() && at_mute.size() < at_unmute.size()) at_mute.push_back(counts());
            a.muted = m;
            for (Step& st : steps) {
                const uint64_t c = st.count();
                if (c != st.last && !st.at.empty() && st.at.back() == 0 && !m) st.at.back() = audio_clock_ns();
                st.last = c;
            }
        };
        a.muted = true;
        words.run(rounds * round + 1.0);
        a.muted = false;
        words.delays();
        std::string list;
        int lost = 0;
        for (int r = 0; r < rounds; ++r) {
            double onset_s = -1;
            for (int k = 0; k < 2; ++k) {
                // The recording starts before the first click plays, by less than the 500 ms
                // between clicks: a click written at n x 0.5 s starts in it within the next 0.5 s.
                const long want = std::lround((r * round + quiet) / 0.5) + k;
                double delay = -2;
                for (auto& [t, d] : words.each)
                    if (static_cast<long>(std::floor(t / 0.5)) == want) {
                        delay = d;
                        if (k == 0) onset_s = t;
                    }
                char b2[32];
                const char* sep = k ? " then " : (r ? ", " : "");
                if (delay >= 0) std::snprintf(b2, sizeof b2, "%s%.1f", sep, delay);
                else std::snprintf(b2, sizeof b2, "%s%s", sep, delay == -1 ? "lost" : "?");
                if (delay < 0) ++lost;
                list += b2;
            }
            if (!detail || onset_s < 0 || words.ref_clock.empty() || words.out_clock.empty()) continue;
            const double onset_ns = words.ref_clock.at(std::llround(onset_s * 48000));
            std::string line;
            char part[160];
            auto rel = [&](int64_t t) { return t ? (t - onset_ns) / 1e6 : NAN; };
            if (static_cast<size_t>(r) < unmuted_at.size()) {
                std::snprintf(part, sizeof part, "unmuted %.1f", rel(unmuted_at[r]));
                line += part;
            }
            for (Step& st : steps)
                if (static_cast<size_t>(r) < st.at.size()) {
                    std::snprintf(part, sizeof part, ", %s %.1f", st.name, rel(st.at[r]));
                    line += part;
                }
            // The loudest of B's output from the click's start for 400 ms, and of A's microphone.
            const int64_t i0 = std::llround(onset_s * 48000);
            int peak_out = 0, peak_ref = 0;
            const int64_t n_out = static_cast<int64_t>(words.out.size());
            for (int64_t j = words.out_clock.index_at(onset_ns, n_out); j < n_out && words.out_clock.at(j) < onset_ns + 400e6; ++j)
                peak_out = std::max(peak_out, std::abs(int(words.out[j])));
            for (int64_t j = i0; j < i0 + 240 && j < static_cast<int64_t>(words.ref.size()); ++j)
                peak_ref = std::max(peak_ref, std::abs(int(words.ref[j])));
            if (static_cast<size_t>(r) < at_mute.size()) {
                std::vector<uint64_t> d = at_mute[r];
                for (size_t i = 0; i < d.size(); ++i) d[i] -= at_unmute[r][i];
                std::snprintf(part, sizeof part, "; A padded %llu, cut %llu samples; B ran dry %llu, concealed %llu, late %llu, full %llu",
                              (unsigned long long)d[0], (unsigned long long)d[1], (unsigned long long)d[2],
                              (unsigned long long)d[3], (unsigned long long)d[4], (unsigned long long)d[5]);
                line += part;
            }
            std::printf("  round %d (ms from the click's start at A): %s; peak at A %d, at B within 400 ms %d\n", r + 1,
                        line.c_str(), peak_ref, peak_out);
        }
        if (detail) {
            int64_t last_sound = -1;
            for (int64_t j = static_cast<int64_t>(words.out.size()) - 1; j >= 0 && last_sound < 0; --j)
                if (std::abs(int(words.out[j])) >= 1000) last_sound = j;
            std::printf("  recorded %.2f s at A's microphone and %.2f s at B's speakers, the last sound at B %.2f s in; "
                        "lost %.3f s and %.3f s of sound\n",
                        words.ref.size() / 48000.0, words.out.size() / 48000.0, last_sound / 48000.0,
                        words.ref_clock.lost_s(), words.out_clock.lost_s());
        }
        std::printf("first words after %.0f s of quiet, devices %s (B's speakers reopened %llu times, A's microphone "
                    "%llu): %s ms; %d of %d clicks lost\n",
                    quiet, idle_ms ? "closing when idle" : "kept open",
                    static_cast<unsigned long long>(b.totals.playback_reopens - reopens0),
                    static_cast<unsigned long long>(a.totals.capture_reopens - mic0), list.c_str(), lost, 2 * rounds);
        std::fflush(stdout);
    }
}

// The stall: B's speakers stop for 300 ms, 3 s in; then the time until B's queue is back within
// 20 ms of its target for good. The queue is judged by its mean depth over the last 100 ms, not
// by each look at it: a frame lands 960 samples at a time, a concealed loss adds two at once
// and a late pull of a busy machine holds one more for a moment, so a single look can rise
// above target + 20 ms in a queue that holds no backlog at all, and by single looks the stall
// "ended" at the last such moment of the run, seconds after the queue was back.
// The time the queue took back after the device resumed, in ms; -1 when it did not come back.
double stall_case(VoiceClient& b, const SessionToken& ta, double seconds, bool trace) {
    struct Look {
        int64_t t;
        int depth, target;
    };
    std::vector<Look> looks;
    std::atomic<int64_t> resumed{0};
    bool paused = false;
    Measure stall;
    stall.during = [&](double t) {
        if (t >= 3.0 && !paused && resumed == 0) {
            b.playback_device.pause(true);
            paused = true;
        }
        if (paused && t >= 3.3) {
            b.playback_device.pause(false);
            paused = false;
            resumed = audio_clock_ns();
        }
        if (resumed != 0) {
            const VoiceReceiveMix::Snapshot s = b.receive_mix.snapshot(ta);
            looks.push_back({audio_clock_ns(), s.depth, s.target});
        }
    };
    const VoiceReceiveMix::Snapshot s0 = b.receive_mix.snapshot(ta);
    stall.run(std::max(seconds, 5.0));
    const VoiceReceiveMix::Snapshot s1 = b.receive_mix.snapshot(ta);
    // For each look, the mean depth of the looks in the 100 ms up to it.
    std::vector<double> mean(looks.size());
    double sum = 0, largest = 0;
    for (size_t i = 0, j = 0; i < looks.size(); ++i) {
        sum += looks[i].depth;
        while (looks[j].t < looks[i].t - 100'000'000) sum -= looks[j++].depth;
        mean[i] = sum / static_cast<double>(i - j + 1);
        largest = std::max(largest, mean[i]);
    }
    int64_t back = -1, back_each = -1;
    for (size_t i = 0; i < looks.size(); ++i) {
        if (looks[i].t - looks.front().t < 100'000'000) continue;  // a full window first
        if (mean[i] > looks[i].target + 960) back = -1;
        else if (back < 0) back = looks[i].t;
        if (looks[i].depth > looks[i].target + 960) back_each = -1;
        else if (back_each < 0) back_each = looks[i].t;
    }
    const double after_s = looks.empty() ? 0 : (looks.back().t - resumed) / 1e9;
    char each[64];
    if (back_each < 0) std::snprintf(each, sizeof each, "never");
    else std::snprintf(each, sizeof each, "%.0f ms", (back_each - resumed) / 1e6);
    if (back < 0)
        std::printf("stall of 300 ms: B's queue did not come back within 20 ms of its target in the %.1f s after the "
                    "device resumed (100 ms mean depth at most %.1f ms, target %.1f ms)\n",
                    after_s, largest / 48.0, s1.target / 48.0);
    else
        std::printf("stall of 300 ms: B's queue back within 20 ms of its target %.0f ms after the device resumed, for "
                    "the %.1f s watched (100 ms mean depth at most %.1f ms, target %.1f ms; drained %.1f ms in %llu "
                    "cuts, ran dry %llu times; each single look within it from %s)\n",
                    (back - resumed) / 1e6, after_s, largest / 48.0, s1.target / 48.0,
                    (s1.drained_frames - s0.drained_frames) / 48.0,
                    static_cast<unsigned long long>(s1.drains - s0.drains),
                    static_cast<unsigned long long>(s1.underruns - s0.underruns), each);
    if (trace && !looks.empty()) {
        std::string line;
        size_t i = 0;
        for (int step = 1; step <= 30; ++step) {
            const int64_t at = resumed + step * 100'000'000LL;
            while (i + 1 < looks.size() && looks[i + 1].t <= at) ++i;
            if (looks[i].t > at || looks.back().t < at) break;
            char part[48];
            std::snprintf(part, sizeof part, "%s%.1f/%.1f", line.empty() ? "" : " ", mean[i] / 48.0, looks[i].target / 48.0);
            line += part;
        }
        std::printf("  every 100 ms after the device resumed, mean depth / target (ms): %s\n", line.c_str());
    }
    report_delays("  clicks around the stall", stall);
    return back < 0 ? -1 : (back - resumed) / 1e6;
}

// Two clients in a call: the main figures, the stall, the first words after a quiet spell.
// Only one part, when asked: `words_rounds` rounds of the first words, or `stall_rounds` stalls.
bool call_cases(Relay& relay, double seconds, const std::vector<uint8_t>& key, int words_rounds, int stall_rounds) {
    VoiceClient a, b;
    SessionToken ta{}, tb{};
    ta.fill(1);
    tb.fill(2);
    for (VoiceClient* v : {&a, &b}) {
        std::lock_guard<std::mutex> lk(v->key_mutex);
        v->key = key;
    }
    if (!a.start("127.0.0.1", relay.port, ta, 1, "Monitor of bench_a_mic", "bench_a_out") ||
        !b.start("127.0.0.1", relay.port, tb, 1, "Monitor of bench_b_mic", "bench_b_out")) {
        std::fprintf(stderr, "bench_voice: the voice clients did not start\n");
        return false;
    }
    b.muted = true;
    b.set_user_pans({{ta, -1.0f}});  // hard left: a click reaches the left channel at full level
    a.noise_suppression = true;      // sending as a user would: suppression, Opus, sealing
    SDL_Delay(1000);
    if (stall_rounds > 0) {
        for (int r = 0; r < stall_rounds; ++r) stall_case(b, ta, 6.0, true);
        a.stop();
        b.stop();
        return true;
    }
    if (words_rounds > 0) {
        first_words(a, b, words_rounds, true);
        a.stop();
        b.stop();
        return true;
    }
    // With loss or reordering, the same call without them first, for the delay to compare with.
    const double loss = relay.loss, reorder = relay.reorder;
    if (loss > 0 || reorder > 0) {
        relay.loss = 0;
        relay.reorder = 0;
        const VoiceReceiveMix::Snapshot c0 = b.receive_mix.snapshot(ta);
        Measure clean;
        const double ca0 = thread_cpu_s(a.capture_thread), cb0 = thread_cpu_s(b.recv_thread);
        const auto ct0 = std::chrono::steady_clock::now();
        double clean_sum = 0;
        uint64_t clean_n = 0;
        clean.during = [&](double) {
            clean_sum += b.receive_mix.snapshot(ta).depth;
            ++clean_n;
        };
        clean.run(seconds);
        const double cwall = std::chrono::duration<double>(std::chrono::steady_clock::now() - ct0).count();
        goals.lossless_a_cpu = 100 * (thread_cpu_s(a.capture_thread) - ca0) / cwall;
        goals.lossless_b_cpu = 100 * (thread_cpu_s(b.recv_thread) - cb0) / cwall;
        goals.lossless = report_delays("voice without loss or reordering, the same call just before", clean);
        const VoiceReceiveMix::Snapshot c1 = b.receive_mix.snapshot(ta);
        std::printf("  B's queue for A then: depth %.1f ms on average, target %.1f ms (jitter %.1f ms), bridged %.1f ms, "
                    "ran dry %llu times; CPU: A capture thread %.2f %% of a core, B receive thread %.2f %%\n",
                    clean_n ? clean_sum / clean_n / 48.0 : 0.0, c1.target / 48.0, c1.jitter / 48.0,
                    (c1.stretched_frames - c0.stretched_frames) / 48.0,
                    static_cast<unsigned long long>(c1.underruns - c0.underruns), goals.lossless_a_cpu,
                    goals.lossless_b_cpu);
        relay.loss = loss;
        relay.reorder = reorder;
        // The counts below are the lossy part's alone.
        a.totals.reset();
        b.totals.reset();
        relay.forwarded = 0;
        relay.dropped = 0;
        relay.reordered = 0;
    }
    const VoiceReceiveMix::Snapshot bq0 = b.receive_mix.snapshot(ta);
    const double a_cpu0 = thread_cpu_s(a.capture_thread), b_cpu0 = thread_cpu_s(b.recv_thread);
    const uint64_t cycles0 = a.totals.cycles;
    const auto t0 = std::chrono::steady_clock::now();
    Measure voice;
    double depth_sum = 0;
    uint64_t depth_n = 0;
    voice.during = [&](double) {
        depth_sum += b.receive_mix.snapshot(ta).depth;
        ++depth_n;
    };
    voice.run(seconds);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double a_cpu = thread_cpu_s(a.capture_thread) - a_cpu0, b_cpu = thread_cpu_s(b.recv_thread) - b_cpu0;
    const uint64_t cycles = a.totals.cycles - cycles0;

    std::printf("run %.1f s, relay loss %.1f %%, reordering %.1f %%\n", wall, loss, reorder);
    goals.call = true;
    goals.seconds = seconds;
    goals.a_cpu = 100 * a_cpu / wall;
    goals.b_cpu = 100 * b_cpu / wall;
    std::printf("A capture cycles %llu (%.1f per 60 s), sent %llu, longest cycle work %.2f ms\n",
                static_cast<unsigned long long>(cycles), cycles * 60.0 / wall,
                static_cast<unsigned long long>(a.totals.sent.load()), a.totals.max_cycle_ns / 1e6);
    uint64_t all = 0, seen = 0;
    for (auto& h : a.totals.cycle_work_hist) all += h.load();
    double p99 = 0;
    for (int i = 0; i < 512; ++i) {
        seen += a.totals.cycle_work_hist[i].load();
        if (seen * 100 >= all * 99) {
            p99 = (i + 1) / 10.0;
            break;
        }
    }
    std::printf("capture cycle work p99 under %.1f ms\n", p99);
    std::printf("CPU: A capture thread %.2f %% of a core, B receive thread %.2f %%\n", 100 * a_cpu / wall,
                100 * b_cpu / wall);
    const VoiceReceiveMix::Snapshot bq = b.receive_mix.snapshot(ta);
    std::printf("B received %llu, decoded %llu, concealed %llu, late %llu, full %llu, largest queue %.1f ms\n",
                static_cast<unsigned long long>(b.totals.received.load()),
                static_cast<unsigned long long>(b.totals.decoded.load()),
                static_cast<unsigned long long>(b.totals.concealed.load()),
                static_cast<unsigned long long>(b.totals.late.load()),
                static_cast<unsigned long long>(b.totals.full.load()), b.totals.max_queue / 192.0);
    std::printf("B's queue for A: target %.1f ms (jitter %.1f ms), drained %.1f ms in %llu cuts, bridged %.1f ms while "
                "no frame came, ran dry %llu times; device rings dropped %llu bytes (A capture) and %llu (B playback)\n",
                bq.target / 48.0, bq.jitter / 48.0, (bq.drained_frames - bq0.drained_frames) / 48.0,
                static_cast<unsigned long long>(bq.drains - bq0.drains),
                (bq.stretched_frames - bq0.stretched_frames) / 48.0,
                static_cast<unsigned long long>(bq.underruns - bq0.underruns),
                static_cast<unsigned long long>(a.capture_device.overflow_bytes()),
                static_cast<unsigned long long>(b.playback_device.overflow_bytes()));
    std::printf("B's queue for A: depth %.1f ms on average (sampled every 5 ms); A's capture ring cut %.1f ms of delay\n",
                depth_n ? depth_sum / depth_n / 48.0 : 0.0, a.totals.capture_trimmed / 48.0);
    std::printf("relay forwarded %llu, dropped %llu, held back %llu\n",
                static_cast<unsigned long long>(relay.forwarded.load()),
                static_cast<unsigned long long>(relay.dropped.load()),
                static_cast<unsigned long long>(relay.reordered.load()));
    goals.voice = report_delays("voice (A's microphone to B's speakers)", voice);

    goals.stall_back_ms = stall_case(b, ta, std::min(seconds, 8.0), true);

    // What a device takes to open, as the voice client opens them again after a quiet spell.
    for (const AudioDevice::Mode mode : {AudioDevice::Playback, AudioDevice::Capture}) {
        std::vector<double> ms;
        for (int i = 0; i < 7; ++i) {
            AudioDevice d;
            const int64_t t = audio_clock_ns();
            const bool ok = mode == AudioDevice::Playback
                                ? d.open(mode, 48000, 2, VoiceClient::kPlaybackSamples, "bench_b_out")
                                : d.open(mode, 48000, 1, VoiceClient::kCaptureSamples, "Monitor of bench_a_mic");
            if (ok) ms.push_back((audio_clock_ns() - t) / 1e6);
        }
        std::sort(ms.begin(), ms.end());
        if (!ms.empty())
            std::printf("opening the %s: median %.1f ms, longest %.1f ms of %zu\n",
                        mode == AudioDevice::Playback ? "speakers" : "microphone", ms[ms.size() / 2], ms.back(), ms.size());
    }

    first_words(a, b, 3, true);
    b.playback_idle_ms = VoiceClient::kDefaultPlaybackIdleMs;
    a.capture_idle_ms = VoiceClient::kDefaultCaptureIdleMs;
    a.stop();
    b.stop();
    return true;
}

// How a client in a silent channel listens: muted (push-to-talk not held, the default mode),
// unmuted with a noise gate above the room's noise, or unmuted with no gate set.
enum class SilentMode { Muted, Gated, Open };
const char* silent_mode_name(SilentMode m) { return m == SilentMode::Muted ? "muted" : m == SilentMode::Gated ? "gated" : "open"; }
// The gate of the gated client: -40 dBFS, 20 dB above the room.
constexpr float kSilentGate = 0.01f;

// A client alone in a silent channel as a process of its own (so that no other stream's threads
// are counted): every thread of it, SDL's and the sound server connection's included, once its
// devices have had time to close.
int silent_client(uint16_t relay_port, double seconds, SilentMode mode) {
    const bool muted = mode == SilentMode::Muted;
    VoiceClient c;
    SessionToken tc{};
    tc.fill(3);
    {
        std::lock_guard<std::mutex> lk(c.key_mutex);
        c.key.assign(32, 0x5A);
    }
    c.muted = muted;
    if (mode == SilentMode::Gated) c.gate_threshold = kSilentGate;
    if (!c.start("127.0.0.1", relay_port, tc, 1, "Monitor of bench_b_mic", "bench_b_out")) return 1;
    SDL_Delay(static_cast<Uint32>(std::max(VoiceClient::kDefaultPlaybackIdleMs, VoiceClient::kDefaultCaptureIdleMs) + 1000));
    const std::map<int, uint64_t> start = task_cpu_ns();
    rusage r0{}, r1{};
    getrusage(RUSAGE_SELF, &r0);
    const int64_t w0 = audio_clock_ns();
    SDL_Delay(static_cast<Uint32>(seconds * 1000));
    const int64_t w = audio_clock_ns() - w0;
    getrusage(RUSAGE_SELF, &r1);
    const std::map<int, uint64_t> end = task_cpu_ns();
    std::string each;
    for (auto& [tid, ns] : start)
        if (auto e = end.find(tid); e != end.end()) {
            char part[96];
            std::snprintf(part, sizeof part, "%s%s %.2f", each.empty() ? "" : ", ", thread_name(tid).c_str(),
                          100.0 * (e->second - ns) / w);
            each += part;
        }
    auto us = [](const timeval& t) { return t.tv_sec * 1e6 + t.tv_usec; };
    const double all = (us(r1.ru_utime) + us(r1.ru_stime) - us(r0.ru_utime) - us(r0.ru_stime)) * 1e3 / w;
    const char* what = muted ? "muted" : mode == SilentMode::Gated ? "unmuted, the room under its gate," : "unmuted, no gate set,";
    std::printf("silent channel: one %s client process, nobody talking, %.0f s: %.2f %% of a core in all (threads: %s); "
                "speakers closed %llu, microphone closed %llu; frames sent %llu, gated %llu, last level %.4f\n",
                what, w / 1e9, 100.0 * all, each.c_str(), static_cast<unsigned long long>(c.totals.playback_closes.load()),
                static_cast<unsigned long long>(c.totals.capture_closes.load()),
                static_cast<unsigned long long>(c.totals.sent.load()), static_cast<unsigned long long>(c.totals.gated.load()),
                c.level.load());
    std::fflush(stdout);
    c.stop();
    return 0;
}

// The client's share of a core in all, or -1 when its process failed.
double silent_case(Relay& relay, double seconds, SilentMode mode) {
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return -1;
    const std::string cmd = std::string(self) + " silent-client " + std::to_string(relay.port) + " " +
                            std::to_string(std::min(seconds, 20.0)) + " " + silent_mode_name(mode);
    double all = -1;
    FILE* p = popen(cmd.c_str(), "r");
    if (p) {
        char line[4096];
        while (std::fgets(line, sizeof line, p)) {
            if (line[0] == '[') continue;  // the client's own log
            std::fputs(line, stdout);
            if (const char* at = std::strstr(line, " % of a core in all")) {
                const char* num = at;
                while (num > line && (std::isdigit(static_cast<unsigned char>(num[-1])) || num[-1] == '.')) --num;
                all = std::atof(num);
            }
        }
    }
    if (!p || pclose(p) != 0 || all < 0) {
        std::printf("silent channel: the client process failed\n");
        return -1;
    }
    return all;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "complexity") return complexity_table();
    if (argc > 4 && std::string(argv[1]) == "silent-client")
        for (SilentMode m : {SilentMode::Muted, SilentMode::Gated, SilentMode::Open})
            if (std::string(argv[4]) == silent_mode_name(m))
                return silent_client(static_cast<uint16_t>(std::atoi(argv[2])), std::atof(argv[3]), m);
    if (argc > 4 && std::string(argv[1]) == "silent-client") return 2;
    const bool only_silent = argc > 1 && std::string(argv[1]) == "silent";
    const bool only_words = argc > 1 && std::string(argv[1]) == "words";
    const bool only_stall = argc > 1 && std::string(argv[1]) == "stall";
    const bool one_part = only_words || only_stall;
    if (only_silent || one_part) --argc, ++argv;
    const double seconds = argc > 1 ? std::atof(argv[1]) : only_words ? 20 : only_stall ? 5 : 60;
    Relay relay;
    relay.loss = argc > 2 ? std::atof(argv[2]) : 0;
    relay.reorder = argc > 3 ? std::atof(argv[3]) : 0;

    char tmpl[] = "/tmp/bench_voice-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    setenv("PULSE_RUNTIME_PATH", dir.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    setenv("HOME", dir.c_str(), 1);
    const std::string socket_path = dir + "/native";
    const pid_t pa = fork();
    if (pa == 0) {
        std::vector<std::string> args = {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                                         "-L", "module-native-protocol-unix socket=" + socket_path + " auth-anonymous=1"};
        for (const char* s : {"bench_a_mic", "bench_a_out", "bench_b_mic", "bench_b_out"})
            args.insert(args.end(), {"-L", std::string("module-null-sink rate=48000 sink_name=") + s +
                                                " sink_properties=device.description=" + s});
        std::vector<char*> av;
        for (auto& a : args) av.push_back(a.data());
        av.push_back(nullptr);
        freopen("/dev/null", "w", stderr);
        execvp("pulseaudio", av.data());
        _exit(127);
    }
    setenv("PULSE_SERVER", ("unix:" + socket_path).c_str(), 1);
    setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
    setenv("SDL_AUDIO_INCLUDE_MONITORS", "1", 1);
    for (int i = 0; i < 100 && access(socket_path.c_str(), F_OK) != 0; ++i) usleep(50000);
    usleep(300000);

    // A silent stream on every sink for the whole run, as a desktop's sound server has.
    std::vector<std::unique_ptr<AudioDevice>> warm;
    for (const char* sink : {"bench_a_mic", "bench_a_out", "bench_b_mic", "bench_b_out"}) {
        warm.push_back(std::make_unique<AudioDevice>());
        if (!warm.back()->open(AudioDevice::Playback, 48000, 2, 960, sink))
            std::fprintf(stderr, "bench_voice: cannot keep %s running\n", sink);
    }
    SDL_Delay(2500);

    relay.start();
    goals.load_start = load_1min();
    const std::vector<uint8_t> key(32, 0x5A);
    const int rounds = std::max(1, static_cast<int>(seconds));
    if (!only_silent && !call_cases(relay, seconds, key, only_words ? rounds : 0, only_stall ? rounds : 0)) {
        kill(pa, SIGTERM);
        return 1;
    }

    if (!one_part) {
        // A quiet room on the silent client's microphone: noise at -60 dBFS, not digital zero.
        // Played with deep buffering in place of that sink's silent stream, so that the
        // microphone's own request sets how often its sound comes, as a desktop's microphone
        // does (a null sink's monitor comes in pieces of the shortest latency any stream on the
        // sink asks for; the silent stream's 960 samples ask for 5 ms, which woke SDL's
        // capture thread about 300 times a second).
        warm[2].reset();
        AudioDevice room;
        if (!room.open(AudioDevice::Playback, 48000, 2, 8192, "bench_b_mic"))
            std::fprintf(stderr, "bench_voice: cannot play the room into bench_b_mic\n");
        room.set_playback_source([rng = std::mt19937(38), n = std::normal_distribution<float>(0.0f, 33.0f)](
                                     int16_t* o, int samples) mutable {
            for (int i = 0; i < samples; i += 2) o[i] = o[i + 1] = static_cast<int16_t>(std::lround(n(rng)));
        });
        goals.silent_muted = silent_case(relay, seconds, SilentMode::Muted);
        goals.silent_unmuted = silent_case(relay, seconds, SilentMode::Gated);
        goals.silent_open = silent_case(relay, seconds, SilentMode::Open);
        room.close();
        warm[2] = std::make_unique<AudioDevice>();
        if (!warm[2]->open(AudioDevice::Playback, 48000, 2, 960, "bench_b_mic"))
            std::fprintf(stderr, "bench_voice: cannot keep bench_b_mic running\n");
    }
    relay.stop();
    if (only_silent || one_part) {
        warm.clear();
        kill(pa, SIGTERM);
        waitpid(pa, nullptr, 0);
        std::system(("rm -rf " + dir).c_str());
        return 0;
    }

    // The floor: the same microphone and speakers, the same SDL setup and buffer sizes, the
    // speakers taking the microphone's sound as they play, its ring held to two device pieces.
    {
        int least = 1 << 30, pulls = 0;  // read by the speakers' callback: outlives them
        AudioDevice in, out;
        in.set_queue_limit(2 * VoiceClient::kCaptureSamples * 2);
        out.set_queue_limit(3 * 960 * 4);
        if (in.open(AudioDevice::Capture, 48000, 1, VoiceClient::kCaptureSamples, "Monitor of bench_a_mic") &&
            out.open(AudioDevice::Playback, 48000, 2, VoiceClient::kPlaybackSamples, "bench_b_out")) {
            // What waits in the microphone ring at every pull for a second beyond the pull itself
            // is only delay, as the voice client's own rings cut it: dropped.
            out.set_playback_source([&in, &least, &pulls](int16_t* o, int samples) {
                int16_t mono[4096];
                const int want = std::min(samples / 2, 4096);
                least = std::min(least, static_cast<int>(in.get_queued_size() / 2) - want);
                if (++pulls >= 100) {
                    for (int drop = std::max(0, least); drop > 0;) {
                        const int n = in.read_samples(mono, std::min(drop, 4096));
                        if (n <= 0) break;
                        drop -= n;
                    }
                    least = 1 << 30;
                    pulls = 0;
                }
                const int n = in.read_samples(mono, want);
                for (int i = 0; i < n; ++i) o[2 * i] = o[2 * i + 1] = mono[i];
            });
            SDL_Delay(500);
            Measure floor;
            floor.run(std::min(seconds, 20.0));
            report_delays("floor (the same devices straight through, no voice engine)", floor);
        }
    }
    warm.clear();
    goals.load_end = load_1min();
    print_goals(relay.loss, relay.reorder);

    kill(pa, SIGTERM);
    waitpid(pa, nullptr, 0);
    std::system(("rm -rf " + dir).c_str());
    return 0;
}
