// Feeds the stream viewer a 1080p60 H.264 stream over loopback, as the client forwards one, and
// reports what the viewer made of it: dropped frames, fragments taken in per second, the time
// from a frame's last fragment to its presentation, and the viewer's CPU use.
//
// Run under an X server (xvfb-run -a -s "-screen 0 1920x1080x24" for a headless machine):
//   bench_player [--seconds N] [--bitrate BITS ...] [--viewer PATH]
// Without --bitrate it runs 8 and 15 Mbit/s one after the other.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/udp_socket.h"

// POSIX leaves it to the program to declare this. run() copies the list to build the viewer's
// environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFps = 60;
constexpr int kLoopFrames = 120;  // two seconds, one keyframe, then sent round and round
// With the 40-byte header a full fragment is a 1440-byte datagram. IPv4 and UDP headers add 28
// bytes, which makes 1468 and stays below the usual 1500-byte Ethernet limit.
constexpr size_t kFragmentData = 1400;

// Moving bars and noise, so that every frame carries new detail for the encoder to spend its
// bits on; constant bit rate with filler holds the stream at the target.
std::vector<std::vector<uint8_t>> encode_loop(int64_t bitrate) {
    std::vector<std::vector<uint8_t>> packets;
    // A build of libavcodec without libx264 gives null here. The empty result then fails the
    // packet count check in run().
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) return packets;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->width = kWidth;
    ctx->height = kHeight;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->time_base = AVRational{1, kFps};
    ctx->framerate = AVRational{kFps, 1};
    // One group of pictures spans the whole loop, so packet 0 is a keyframe and going from packet
    // 119 back to packet 0 needs no earlier picture to decode.
    ctx->gop_size = kLoopFrames;
    // Without B-frames the packets leave the encoder in display order, so a packet's index is also
    // its frame number.
    ctx->max_b_frames = 0;
    ctx->bit_rate = bitrate;
    ctx->rc_max_rate = bitrate;
    ctx->rc_min_rate = bitrate;
    // The rate control buffer holds two frames' worth of bits, which limits how far one frame can
    // exceed the average. At 8 Mbit/s that is 8000000 / 60 * 2 = 266666 bits.
    ctx->rc_buffer_size = static_cast<int>(bitrate / kFps * 2);
    ctx->thread_count = 4;
    av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
    av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
    av_opt_set(ctx->priv_data, "x264-params", "nal-hrd=cbr:force-cfr=1", 0);
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        avcodec_free_context(&ctx);
        return packets;
    }
    AVFrame* f = av_frame_alloc();
    f->format = AV_PIX_FMT_YUV420P;
    f->width = kWidth;
    f->height = kHeight;
    // The buffer is sized from the format, width and height, so those three must be set before
    // this call.
    av_frame_get_buffer(f, 0);
    AVPacket* pkt = av_packet_alloc();
    // The fixed seed gives the same noise on each run, so runs at the same bit rate start from the
    // same pictures.
    std::mt19937 rng(1);
    // Takes whatever packets are ready and stops when the encoder wants more input or, after the
    // flush, has reached its end. The bytes are copied out because unref lets go of the packet's
    // data.
    auto drain = [&] {
        while (avcodec_receive_packet(ctx, pkt) == 0) {
            packets.emplace_back(pkt->data, pkt->data + pkt->size);
            av_packet_unref(pkt);
        }
    };
    for (int n = 0; n < kLoopFrames; ++n) {
        // The encoder may still hold a reference to the picture sent last time. This call gives
        // the frame a buffer of its own in that case, so that drawing can't alter a picture still
        // in use.
        av_frame_make_writable(f);
        for (int y = 0; y < kHeight; ++y) {
            uint8_t* row = f->data[0] + y * f->linesize[0];
            // Bars 64 pixels wide move left by 8 pixels a frame. At x = 0, frame 0 gives 0 / 64 =
            // 0, the dark base 60, and frame 8 gives 64 / 64 = 1, the bright base 180. The noise
            // adds 0 to 31, so the highest value is 211 and the byte can't wrap.
            for (int x = 0; x < kWidth; ++x)
                row[x] = static_cast<uint8_t>(((x + n * 8) / 64 % 2 ? 180 : 60) + (rng() & 31));
        }
        // The two chroma planes have half the width and height of the luma plane. Plane 1 climbs
        // from 128 to 159 and plane 2 falls from 128 to 97, both starting again every 32 frames.
        for (int p = 1; p <= 2; ++p)
            for (int y = 0; y < kHeight / 2; ++y)
                std::memset(f->data[p] + y * f->linesize[p], 128 + (p == 1 ? n % 32 : -(n % 32)), kWidth / 2);
        f->pts = n;
        avcodec_send_frame(ctx, f);
        drain();
    }
    // A null frame tells the encoder that no more input follows, so the second drain collects what
    // it still holds.
    avcodec_send_frame(ctx, nullptr);
    drain();
    av_packet_free(&pkt);
    av_frame_free(&f);
    avcodec_free_context(&ctx);
    return packets;
}

// Reads to the end of the stream instead of asking for a size first, which suits /proc files. A
// file that can't be opened gives an empty string, so a caller may poll for one that isn't there
// yet.
std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// User plus system time of a process, in seconds.
double cpu_seconds(int pid) {
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // The command name stands in parentheses and may itself hold spaces or a closing parenthesis,
    // so counting fields is reliable only after the last one.
    size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream in(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // The text now begins at field 3, hence the start value. Fields 14 and 15 are user and system
    // time in clock ticks; at 100 ticks a second, a sum of 250 is 2.5 s.
    for (int i = 3; i <= 15 && in >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// memcpy allows any alignment and writes the host's byte order.
void put_u16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
void put_u32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// The figures for one table row. run() fills them in and main() prints them only when run()
// returned true, since it divides by seconds, which is the measured sending time and not the
// requested one.
struct Result {
    double seconds = 0;
    uint64_t frames_sent = 0, fragments_sent = 0;
    uint64_t fragments_taken = 0, frames_completed = 0, frames_presented = 0;
    uint64_t dropped_lines = 0, keyframe_requests = 0, overwritten = 0, superseded = 0;
    double median_ms = 0, p99_ms = 0, max_ms = 0;
    double cpu_percent = 0;
    double megabits = 0;
};

bool run(const std::string& viewer, int64_t bitrate, int seconds, Result& r) {
    std::fprintf(stderr, "encoding %d frames of 1080p at %.1f Mbit/s...\n", kLoopFrames, bitrate / 1e6);
    const auto packets = encode_loop(bitrate);
    // The sending loop indexes packets by frame number, so exactly one packet per frame is
    // required, not just a non-empty result.
    if (packets.size() != kLoopFrames) {
        std::fprintf(stderr, "libx264 is not available (%zu packets)\n", packets.size());
        return false;
    }
    uint64_t loop_bytes = 0;
    for (const auto& p : packets) loop_bytes += p.size();
    // The rate really reached: the loop lasts 120 / 60 = 2 s, so 2,000,000 bytes would be 8
    // Mbit/s.
    r.megabits = loop_bytes * 8.0 / (kLoopFrames / double(kFps)) / 1e6;

    // This socket stands in for the client. It sends the fragments and receives the viewer's
    // replies, and it is bound before the viewer starts because its port goes on the command line.
    quarn::UDPSocket parent;
    if (!parent.bind(0)) return false;
    parent.set_send_buffer(4 * 1024 * 1024);
    uint16_t port = 0;
    {
        // Binding to port 0 lets the system pick a free port. The inner scope ends the probe's
        // life before the viewer is started on that number.
        quarn::UDPSocket probe;
        probe.bind(0);
        port = probe.get_bound_port();
    }
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a string literal.
    char dir_template[] = "/tmp/bench-player-XXXXXX";
    const std::string dir = mkdtemp(dir_template);
    const std::string out_path = dir + "/stdout.txt", err_path = dir + "/stderr.txt";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Standard output and standard error go to separate files, as the timing lines are later read
    // from the first and the dropped frame messages from the second.
    posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> args = {viewer,     "--port",  std::to_string(port), "--parent-port",
                                     std::to_string(parent.get_bound_port()),   "--width", "1920", "--height",
                                     "1080",     "--codec", "1",                  "--username", "bench"};
    std::vector<char*> argv;
    // These pointers refer to the strings in args, which must stay alive and unchanged until the
    // spawn. The env list below works the same way, and both end in a null pointer.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.emplace_back("JEV_PLAYER_TIMINGS=1");
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn doesn't search PATH, so viewer must be a path to the program itself.
    if (posix_spawn(&pid, viewer.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) {
        std::fprintf(stderr, "cannot start %s\n", viewer.c_str());
        return false;
    }
    posix_spawn_file_actions_destroy(&fa);
    // Polls the viewer's output for at most 500 * 10 ms = 5 s, so that sending normally starts
    // once the viewer can receive.
    for (int i = 0; i < 500 && read_file(out_path).find("Listening on UDP port") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    std::fprintf(stderr, "sending for %d s...\n", seconds);
    const double cpu_before = cpu_seconds(pid);
    const auto start = Clock::now();
    std::vector<uint8_t> d(40 + kFragmentData);
    uint8_t reply[64];
    for (uint32_t frame = 0; frame < static_cast<uint32_t>(seconds * kFps); ++frame) {
        // Each deadline is computed from the start, so a late frame doesn't delay the ones after
        // it: frame 90 is due at 1.5 s. The 64-bit product matters, as 32 bits would overflow
        // after 4294 frames, about 71 s.
        std::this_thread::sleep_until(start + std::chrono::microseconds(int64_t(frame) * 1000000 / kFps));
        const auto& bytes = packets[frame % kLoopFrames];
        // Rounds up. A 33333-byte packet gives 34732 / 1400 = 24 fragments, of which the first 23
        // are full and the last carries 1133 bytes.
        const uint16_t count = static_cast<uint16_t>((bytes.size() + kFragmentData - 1) / kFragmentData);
        for (uint16_t i = 0; i < count; ++i) {
            const size_t at = i * kFragmentData;
            const uint16_t n = static_cast<uint16_t>(std::min(kFragmentData, bytes.size() - at));
            std::memset(d.data(), 0, 40);
            put_u32(d.data() + 20, static_cast<uint32_t>(r.fragments_sent));
            d[26] = 2;
            // Frame numbers start at 1 and keep rising when the loop starts over, so repeated
            // picture data still counts as new frames.
            put_u32(d.data() + 28, frame + 1);
            put_u16(d.data() + 32, i);
            put_u16(d.data() + 34, count);
            put_u16(d.data() + 36, n);
            std::memcpy(d.data() + 40, bytes.data() + at, n);
            // A full send buffer is what the client would meet too: retry briefly, then lose it.
            int tries = 0;
            while (parent.send(d.data(), 40 + n, "127.0.0.1", port) < 0 && ++tries < 50)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            // A fragment given up after 50 tries is counted too, so the running number at offset
            // 20 shows a gap for it.
            ++r.fragments_sent;
        }
        ++r.frames_sent;
        // Replies are collected after each frame so that they don't pile up in the socket during
        // the run.
        while (parent.recv(reply, sizeof reply, 0) > 0)
            if (std::memcmp(reply, "KFRQ", 4) == 0) ++r.keyframe_requests;
    }
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double cpu_after = cpu_seconds(pid);
    // 100 % means one core fully busy, so a viewer with several threads can go above it.
    r.cpu_percent = (cpu_after - cpu_before) / r.seconds * 100.0;
    // Picks up requests that arrived after the last frame's own check.
    while (parent.recv(reply, sizeof reply, 0) > 0)
        if (std::memcmp(reply, "KFRQ", 4) == 0) ++r.keyframe_requests;
    ::kill(pid, SIGTERM);  // SDL turns it into a quit request
    // Waiting for the exit comes before the files are read, so that the output the viewer writes
    // while quitting is in them.
    int status = 0;
    ::waitpid(pid, &status, 0);

    std::vector<double> ms;
    std::istringstream out(read_file(out_path));
    std::string line;
    while (std::getline(out, line)) {
        long long us = 0;
        unsigned long long a = 0, b = 0;
        // A line counts only when all three numbers are read. Each such line adds one time, while
        // the two counters keep the values of the last line.
        if (std::sscanf(line.c_str(), "[VideoReceiver] Timing: presented %lld us after last fragment (overwritten %llu, superseded %llu)",
                        &us, &a, &b) == 3) {
            ms.push_back(us / 1000.0);
            r.overwritten = a;
            r.superseded = b;
        }
        unsigned long long taken = 0, completed = 0;
        if (std::sscanf(line.c_str(), "[VideoReceiver] Timing: %llu fragments taken in, %llu frames completed", &taken,
                        &completed) == 2) {
            r.fragments_taken = taken;
            r.frames_completed = completed;
        }
    }
    const std::string err = read_file(err_path);
    // Stepping one character past each match makes the search move on to the next one.
    for (size_t at = 0; (at = err.find("Dropped frame", at)) != std::string::npos; ++at) ++r.dropped_lines;
    r.frames_presented = ms.size();
    if (!ms.empty()) {
        std::sort(ms.begin(), ms.end());
        r.median_ms = ms[ms.size() / 2];
        // Nearest rank: with 150 times, ceil(148.5) - 1 = 148, the second largest. The min keeps
        // the index inside the list.
        r.p99_ms = ms[std::min(ms.size() - 1, static_cast<size_t>(std::ceil(ms.size() * 0.99)) - 1)];
        r.max_ms = ms.back();
    }
    std::fprintf(stderr, "viewer output kept in %s\n", dir.c_str());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 30;
    std::vector<int64_t> rates;
    std::string viewer;
    // Options are read as name and value pairs. An unknown pair is skipped, a last name without a
    // value is ignored, and each --bitrate adds another run.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--seconds") seconds = std::max(1, std::atoi(argv[i + 1]));
        else if (a == "--bitrate") rates.push_back(std::atoll(argv[i + 1]));
        else if (a == "--viewer") viewer = argv[i + 1];
    }
    if (rates.empty()) rates = {8000000, 15000000};
    if (viewer.empty()) {
        char self[4096];
        // readlink adds no terminating zero, so the string is built from the returned length. The
        // default viewer path is then relative to this program's directory and not to the working
        // directory.
        ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        std::string here = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string(argv[0]);
        here = here.substr(0, here.rfind('/'));
        viewer = here + "/../player/jev_video_player";
    }
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "needs an X display: run under xvfb-run -a -s \"-screen 0 1920x1080x24\"\n");
        return 1;
    }
    av_log_set_level(AV_LOG_ERROR);
    // The columns must stay in step with the row format below, which prints 15 values in the same
    // order.
    std::printf("| target | stream | frames sent | completed | dropped | KFRQ | fragments/s sent | fragments/s taken | presented | ring losses | superseded | last fragment to screen, median | p99 | max | viewer CPU |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (int64_t rate : rates) {
        Result r;
        if (!run(viewer, rate, seconds, r)) return 1;
        std::printf("| %.0f Mbit/s | %.2f Mbit/s | %llu | %llu | %llu | %llu | %.0f | %.0f | %llu | %llu | %llu | %.2f ms | %.2f ms | %.2f ms | %.0f %% |\n",
                    rate / 1e6, r.megabits, static_cast<unsigned long long>(r.frames_sent),
                    static_cast<unsigned long long>(r.frames_completed),
                    static_cast<unsigned long long>(r.dropped_lines), static_cast<unsigned long long>(r.keyframe_requests),
                    r.fragments_sent / r.seconds, r.fragments_taken / r.seconds,
                    static_cast<unsigned long long>(r.frames_presented), static_cast<unsigned long long>(r.overwritten),
                    static_cast<unsigned long long>(r.superseded), r.median_ms, r.p99_ms, r.max_ms, r.cpu_percent);
        // Shows each row as soon as its run ends, even through a pipe, so finished rows remain if
        // a later rate fails.
        std::fflush(stdout);
    }
    return 0;
}
