// Voice engine figures, by hand: two voice clients in one process on a private PulseAudio with
// null sinks, through a UDP relay on loopback with optional loss and reordering.
//
//   bench_voice [seconds=60] [loss_percent=0] [reorder_percent=0]
//
// Clicks are played into A's microphone sink every 500 ms; A's microphone monitor and B's
// speaker monitor are recorded side by side, and each click's delay from one to the other is
// the mouth-to-ear delay. The same is then measured for a bare loop (microphone read and
// written to the speakers on 20 ms deadlines, no voice engine). Also: CPU of A's capture thread
// and B's receive thread, the capture cycle's longest work, frames per run, and what the
// receiver concealed, dropped as late and queued at most.
#include <SDL.h>
#include <arpa/inet.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "client/av/audio_clock.h"
#include "client/av/audio_device.h"
#include "client/av/voice_client.h"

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
    double loss = 0, reorder = 0;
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

// Clicks into A's microphone and the two monitors recorded side by side, for `seconds`.
struct Measure {
    std::vector<int16_t> ref, out;
    void run(double seconds) {
        AudioDevice click, rec_ref, rec_out;
        if (!click.open(AudioDevice::Playback, 48000, 1, 960, "bench_a_mic") ||
            !rec_ref.open(AudioDevice::Capture, 48000, 1, 960, "Monitor of bench_a_mic") ||
            !rec_out.open(AudioDevice::Capture, 48000, 1, 960, "Monitor of bench_b_out")) {
            std::fprintf(stderr, "bench_voice: cannot open the bench's own devices\n");
            return;
        }
        std::vector<int16_t> block(960);
        int64_t written = 0;
        const int64_t total = static_cast<int64_t>(seconds * 48000);
        int16_t buf[4096];
        while (written < total) {
            while (click.get_queued_size() < 9600 && written < total) {
                for (int i = 0; i < 960; ++i) {
                    const int64_t s = written + i;
                    const int64_t phase = s % 24000;
                    block[i] = phase < 240 ? static_cast<int16_t>(std::sin(phase * 2 * M_PI * 2000 / 48000) * 26000) : 0;
                }
                click.write_samples(block.data(), 960);
                written += 960;
            }
            for (auto [dev, vec] : {std::pair{&rec_ref, &ref}, std::pair{&rec_out, &out}}) {
                int n;
                while ((n = dev->read_samples(buf, 4096)) > 0) vec->insert(vec->end(), buf, buf + n);
            }
            SDL_Delay(5);
        }
    }
    // Delays in ms of each click from the reference to the output.
    std::vector<double> delays() const {
        std::vector<double> d;
        size_t quiet = 0, j = 0;
        for (size_t i = 0; i < ref.size(); ++i) {
            if (std::abs(ref[i]) < 8000) {
                ++quiet;
                continue;
            }
            if (quiet >= 9600) {
                j = std::max(j, i);
                while (j < out.size() && j < i + 48000 && std::abs(out[j]) < 3000) ++j;
                if (j < out.size() && j < i + 48000) d.push_back((j - static_cast<double>(i)) / 48.0);
            }
            quiet = 0;
        }
        return d;
    }
};

void report_delays(const char* what, std::vector<double> d) {
    if (d.empty()) {
        std::printf("%s: no clicks came through\n", what);
        return;
    }
    std::sort(d.begin(), d.end());
    std::printf("%s: clicks %zu, delay median %.1f ms, p99 %.1f ms, max %.1f ms\n", what, d.size(), d[d.size() / 2],
                d[std::min(d.size() - 1, d.size() * 99 / 100)], d.back());
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60;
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

    relay.start();
    VoiceClient a, b;
    SessionToken ta{}, tb{};
    ta.fill(1);
    tb.fill(2);
    const std::vector<uint8_t> key(32, 0x5A);
    for (VoiceClient* v : {&a, &b}) {
        std::lock_guard<std::mutex> lk(v->key_mutex);
        v->key = key;
    }
    if (!a.start("127.0.0.1", relay.port, ta, 1, "Monitor of bench_a_mic", "bench_a_out") ||
        !b.start("127.0.0.1", relay.port, tb, 1, "Monitor of bench_b_mic", "bench_b_out")) {
        std::fprintf(stderr, "bench_voice: the voice clients did not start\n");
        kill(pa, SIGTERM);
        return 1;
    }
    b.muted = true;
    a.noise_suppression = true;  // sending as a user would: suppression, Opus, sealing
    SDL_Delay(500);
    const double a_cpu0 = thread_cpu_s(a.capture_thread), b_cpu0 = thread_cpu_s(b.recv_thread);
    const uint64_t cycles0 = a.totals.cycles;
    const auto t0 = std::chrono::steady_clock::now();
    Measure voice;
    voice.run(seconds);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double a_cpu = thread_cpu_s(a.capture_thread) - a_cpu0, b_cpu = thread_cpu_s(b.recv_thread) - b_cpu0;
    const uint64_t cycles = a.totals.cycles - cycles0;

    std::printf("run %.1f s, relay loss %.1f %%, reordering %.1f %%\n", wall, relay.loss, relay.reorder);
    std::printf("A capture cycles %llu (%.1f per 60 s), sent %llu, longest cycle work %.2f ms\n",
                static_cast<unsigned long long>(cycles), cycles * 60.0 / wall,
                static_cast<unsigned long long>(a.totals.sent.load()), a.totals.max_cycle_ns / 1e6);
    uint64_t all = 0, seen = 0;
    for (auto& b : a.totals.cycle_work_hist) all += b.load();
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
    std::printf("B received %llu, decoded %llu, concealed %llu, late %llu, full %llu, clears %llu, largest queue %.1f ms\n",
                static_cast<unsigned long long>(b.totals.received.load()),
                static_cast<unsigned long long>(b.totals.decoded.load()),
                static_cast<unsigned long long>(b.totals.concealed.load()),
                static_cast<unsigned long long>(b.totals.late.load()),
                static_cast<unsigned long long>(b.totals.full.load()),
                static_cast<unsigned long long>(b.totals.clears.load()), b.totals.max_queue / 192.0);
    std::printf("relay forwarded %llu, dropped %llu, held back %llu\n",
                static_cast<unsigned long long>(relay.forwarded.load()),
                static_cast<unsigned long long>(relay.dropped.load()),
                static_cast<unsigned long long>(relay.reordered.load()));
    report_delays("voice (A's microphone to B's speakers)", voice.delays());
    a.stop();
    b.stop();
    relay.stop();

    // The bare loop: the same pacing and devices, no voice engine.
    std::atomic<bool> loop_on{true};
    std::thread loop([&] {
        AudioDevice in, out;
        if (!in.open(AudioDevice::Capture, 48000, 1, 960, "Monitor of bench_a_mic") ||
            !out.open(AudioDevice::Playback, 48000, 2, 960, "bench_b_out"))
            return;
        int16_t mono[960], stereo[1920];
        int64_t deadline = audio_clock_ns() + 20'000'000;
        while (loop_on) {
            sleep_until_ns(deadline);
            const int n = std::max(0, in.read_samples(mono, 960));
            std::fill(mono + n, mono + 960, int16_t{0});
            for (int i = 0; i < 960; ++i) stereo[2 * i] = stereo[2 * i + 1] = mono[i];
            out.write_samples(stereo, 1920);
            deadline += 20'000'000;
        }
    });
    Measure bare;
    bare.run(std::min(seconds, 10.0));
    loop_on = false;
    loop.join();
    report_delays("bare loop (same devices, no voice engine)", bare.delays());

    kill(pa, SIGTERM);
    waitpid(pa, nullptr, 0);
    std::system(("rm -rf " + dir).c_str());
    return 0;
}
