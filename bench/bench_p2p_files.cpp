// Peer file transfer between two processes on loopback, each with its own link set and file
// manager, their signals carried over a socket pair:
//  - link set-up, connect to "ctl" open on both sides (median of 5; direct, then through a
//    local coturn in a second run of this program with the relay-only test setting);
//  - raw reliable-channel throughput (64 KiB messages, 4 MiB back-pressure, hashed on arrival)
//    against P2pFiles on a file of the same size;
//  - the sender's largest buffered amount, the receiver's resident growth and frame work p99;
//  - resume hashing of the received file against sha256sum.
// Usage: bench_p2p_files [MiB]   (default 1024). A plain program: two processes fit Google
// Benchmark's repetition model badly.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "client/p2p/p2p_files.h"
#include "client/p2p/p2p_links.h"
#include "core/crypto.h"

using namespace quarn::client;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

// Forks into a sender and a receiver that run one fixed script: five link set-ups, a raw channel
// transfer, a file transfer, then a second offer of the same file, which the receiver resumes.
// Each process drives its own Side, whose frame() has to be called repeatedly, as it carries link
// signals, hands out events and pumps the file manager. Notes over the same pipe keep the two in
// step: O for "ctl" open, W for the raw byte goal, R for a result, Q to quit. The sender prints
// the receiver's results.
double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// The second number in statm is the resident size in pages: with 4 KiB pages, 2560 of them give
// 10240 KiB. An unreadable file gives 0.
long rss_kib() {
    std::ifstream f("/proc/self/statm");
    long pages = 0, resident = 0;
    f >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Framed messages over the socket pair: u32 length, then kind byte and body.
struct Pipe {
    int fd;
    // Bytes read but not yet returned; a message cut short by one take() is completed by a later
    // one.
    std::vector<uint8_t> in;
    void put(char kind, const std::vector<uint8_t>& body) {
        // The length counts the kind byte but not itself: a body of 12 bytes gives n = 13 and 17
        // bytes in all. It stays in host byte order, as both ends are forks of one program.
        std::vector<uint8_t> out(5 + body.size());
        uint32_t n = static_cast<uint32_t>(1 + body.size());
        std::memcpy(out.data(), &n, 4);
        out[4] = static_cast<uint8_t>(kind);
        if (!body.empty()) std::memcpy(out.data() + 5, body.data(), body.size());
        size_t off = 0;
        while (off < out.size()) {
            // The socket is non-blocking, so a full buffer shows as EAGAIN and the loop tries
            // again until the whole message is out. Any other error abandons the message.
            ssize_t w = ::write(fd, out.data() + off, out.size() - off);
            if (w > 0)
                off += size_t(w);
            else if (errno != EAGAIN && errno != EINTR)
                return;
        }
    }
    void text(char kind, const std::string& s) { put(kind, {s.begin(), s.end()}); }
    // Every whole message waiting, as (kind, body).
    std::vector<std::pair<char, std::vector<uint8_t>>> take() {
        // Reads until the socket is empty (EAGAIN) or the peer has closed it (0), and only then
        // cuts out messages.
        uint8_t buf[65536];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0) in.insert(in.end(), buf, buf + n);
        std::vector<std::pair<char, std::vector<uint8_t>>> out;
        // Five bytes make the smallest message, a length and a kind with an empty body. With len =
        // 13, nothing is taken until 17 bytes are there; the body is then the 12 bytes from offset
        // 5.
        while (in.size() >= 5) {
            uint32_t len;
            std::memcpy(&len, in.data(), 4);
            if (in.size() < 4 + size_t(len)) break;
            out.emplace_back(char(in[4]), std::vector<uint8_t>(in.begin() + 5, in.begin() + 4 + len));
            in.erase(in.begin(), in.begin() + 4 + len);
        }
        return out;
    }
};

// One end of the link, used by both processes. The member order matters: `links` is built from
// `self` and `files` from `links`, and destruction runs the other way round.
struct Side {
    uint32_t self, peer;
    Pipe pipe;
    P2pLinks links{self};
    std::unique_ptr<P2pFiles> files = std::make_unique<P2pFiles>(links);
    // Handed to the links with each incoming signal. The sender fills it from its argument; the
    // receiver leaves it empty.
    std::vector<std::string> ice;
    std::function<void(const P2pLinks::Event&)> on_event;   // events the files did not take
    std::function<void(char, const std::string&)> on_note;  // bench messages from the peer

    Side(uint32_t s, uint32_t p, int fd) : self(s), peer(p), pipe{fd, {}} {}
    // One frame: signals both ways, events, the manager's pump.
    void frame() {
        for (auto& sig : links.take_signals()) {
            // Layout of an S body: link id in bytes 0 to 3, conversation in 4 to 11, payload from
            // 12 on. The reading side below relies on the same offsets.
            std::vector<uint8_t> body(12);
            std::memcpy(body.data(), &sig.link_id, 4);
            std::memcpy(body.data() + 4, &sig.conversation, 8);
            body.insert(body.end(), sig.payload.begin(), sig.payload.end());
            pipe.put('S', body);
        }
        for (auto& [kind, body] : pipe.take()) {
            if (kind == 'S' && body.size() >= 12) {
                uint32_t id;
                uint64_t conv;
                std::memcpy(&id, body.data(), 4);
                std::memcpy(&conv, body.data() + 4, 8);
                links.on_signal(peer, conv, id, std::vector<uint8_t>(body.begin() + 12, body.end()), ice);
            } else if (on_note) {
                on_note(kind, std::string(body.begin(), body.end()));
            }
        }
        // The file manager sees each event first, and only those it declines reach the bench. The
        // pump comes last, so that it works on the state these events left.
        for (auto& e : links.take_events())
            if (!files->on_event(e) && on_event) on_event(e);
        files->pump();
    }
    // Runs frames about 1 ms apart until done() holds, or returns false when the time is up.
    // done() is tested first, so a condition that already holds returns true without running a
    // frame.
    bool until(const std::function<bool()>& done, int seconds = 600) {
        auto end = Clock::now() + std::chrono::seconds(seconds);
        while (!done()) {
            if (Clock::now() > end) return false;
            frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
};

// For five values this is the third smallest; an even count gives the upper of the two middle
// ones, and an empty list gives -1.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

// ---- the receiving process
int receiver(int fd, const std::string& folder, bool setup_only) {
    Side s(2, 1, fd);
    bool ctl_open = false;
    s.on_event = [&](const P2pLinks::Event& e) {
        if (e.kind == P2pLinks::Event::ChannelOpen && e.label == "ctl") {
            ctl_open = true;
            // Sent for each new link: the sender stops its set-up clock only when both ends have
            // "ctl" open.
            s.pipe.text('O', "");
        }
        if (e.kind == P2pLinks::Event::Closed) ctl_open = false;
    };
    // Raw channel: hashed as it arrives, like the far end of bench_rtc.
    std::atomic<uint64_t> raw_bytes{0};
    quarn::crypto::Sha256Stream raw_sha;
    // Registered before the first frame runs, so no raw packet can come in ahead of it. Hashing
    // here makes the raw figure bear that cost too.
    s.links.set_packet_sink("raw", [&](uint32_t, const uint8_t* d, size_t n) {
        raw_sha.update(d, n);
        raw_bytes += n;
    });
    uint64_t raw_goal = 0;
    bool quit = false;
    s.on_note = [&](char kind, const std::string& body) {
        if (kind == 'W') raw_goal = std::stoull(body);
        if (kind == 'Q') quit = true;
    };
    // Nothing more to do than run frames, which answer the signals and send the O notes, until the
    // sender says Q.
    if (setup_only) {
        s.until([&] { return quit; });
        return 0;
    }
    // Two waits, because raw_goal is 0 until the W note comes: the byte test alone would pass at
    // once as 0 >= 0.
    s.until([&] { return raw_goal != 0; });
    s.until([&] { return raw_bytes.load() >= raw_goal; });
    // This note stops the sender's clock, so the raw figure runs to the last byte's arrival and
    // not just to its sending.
    s.pipe.text('R', "raw");

    // The file: accepted as soon as it is offered; frames timed from here.
    const long rss0 = rss_kib();
    long rss_max = rss0;
    std::vector<double> work;
    uint32_t id = 0;
    // Runs frames as until() does, but also keeps the duration of each and the peak resident size.
    // The 1 ms sleep lies outside the measured work.
    auto timed_until = [&](const std::function<bool()>& done) {
        while (!done()) {
            auto t = Clock::now();
            s.frame();
            work.push_back(ms_since(t));
            rss_max = std::max(rss_max, rss_kib());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    // An id of 0 stands for "no offer yet"; the wait ends when the newest transfer is in the
    // Offered phase.
    timed_until([&] {
        auto v = s.files->transfers();
        if (!v.empty() && v.back().phase == P2pFiles::Offered) id = v.back().id;
        return id != 0;
    });
    std::string err;
    if (!s.files->accept(id, folder, &err)) {
        std::fprintf(stderr, "accept failed: %s\n", err.c_str());
        return 1;
    }
    // Phases are compared by order, so one that sorts after Done ends the wait as well; the report
    // names the phase that was reached.
    timed_until([&] { return s.files->find(1, id)->phase >= P2pFiles::Done; });
    // Once sorted, the percentiles are plain lookups: with 1000 frames, p50 is work[500], p99 is
    // work[990] and the maximum is the last.
    std::sort(work.begin(), work.end());
    char line[256];
    std::snprintf(line, sizeof line,
                  "receiver: %s; frame work p50 %.2f ms, p99 %.2f ms, max %.2f ms over %zu frames; resident +%.1f MB",
                  p2p_phase_text(s.files->find(1, id)->phase), work[work.size() / 2], work[work.size() * 99 / 100],
                  work.back(), work.size(), (rss_max - rss0) / 1024.0);
    s.pipe.text('R', line);

    // Resume hashing: the received file becomes the partial of a second offer of it.
    const std::string name = s.files->find(1, id)->name;
    fs::rename(folder + "/" + name, folder + "/" + name + ".jevpart");
    uint32_t id2 = 0;
    s.until([&] {
        for (auto& v : s.files->transfers())
            if (v.phase == P2pFiles::Offered) id2 = v.id;
        return id2 != 0;
    });
    auto t0 = Clock::now();
    s.files->accept(id2, folder, &err);
    // The clock stops when the transfer leaves Preparing, so the figure also holds the 1 ms sleeps
    // between frames.
    s.until([&] { return s.files->find(1, id2)->phase != P2pFiles::Preparing; });
    const double hash_ms = ms_since(t0);
    const double size_mb = double(fs::file_size(folder + "/" + name + ".jevpart")) / 1e6;
    auto t1 = Clock::now();
    // This time includes starting a shell and the tool, which weighs less the larger the file is.
    std::system(("sha256sum '" + folder + "/" + name + ".jevpart' > /dev/null").c_str());
    const double sum_ms = ms_since(t1);
    std::snprintf(line, sizeof line, "resume hashing %.0f MB/s, sha256sum %.0f MB/s", size_mb / (hash_ms / 1000),
                  size_mb / (sum_ms / 1000));
    s.pipe.text('R', line);
    // Frames keep running until the sender's Q, because the sender still waits for its own side of
    // the second transfer to finish.
    s.until([&] { return s.files->find(1, id2)->phase >= P2pFiles::Done; });
    s.until([&] { return quit; });
    return 0;
}

// ---- the sending process
int sender(int fd, const std::string& source, uint64_t size, bool setup_only, const std::vector<std::string>& ice) {
    Side s(1, 2, fd);
    s.ice = ice;
    std::vector<std::string> results;
    bool peer_open = false, own_open = false, raw_done = false;
    s.on_event = [&](const P2pLinks::Event& e) {
        if (e.kind == P2pLinks::Event::ChannelOpen && e.label == "ctl") own_open = true;
    };
    s.on_note = [&](char kind, const std::string& body) {
        if (kind == 'O') peer_open = true;
        if (kind == 'R') {
            if (body == "raw")
                raw_done = true;
            else
                results.push_back(body);
        }
    };
    std::vector<double> setups;
    for (int i = 0; i < 5; ++i) {
        // Cleared before connecting, so that flags left by the previous link cannot pass for the
        // new one.
        peer_open = own_open = false;
        s.links.close(2);
        s.until([] { return true; });
        auto t = Clock::now();
        s.links.connect(2, 1, 100 + i, ice);
        if (!s.until([&] { return peer_open && own_open; }, 30)) {
            std::printf("link did not form\n");
            return 1;
        }
        setups.push_back(ms_since(t));
    }
    std::printf("link set-up %s: median %.0f ms (connect to \"ctl\" open on both sides, 5 links)%s\n",
                ice.empty() ? "direct" : "through the local TURN server", median(setups),
                s.links.via_relay(2) ? ", relayed" : "");
    // The fifth link is left open, and both transfers below run over it.
    if (setup_only) {
        s.pipe.text('Q', "");
        return 0;
    }

    // Raw reliable channel.
    s.links.open_channel(2, "raw", true);
    s.until([&] { return s.links.channel_open(2, "raw"); });
    s.pipe.text('W', std::to_string(size));
    std::vector<uint8_t> chunk(65536);
    // One random chunk is sent again and again, so making the data takes no time from the measured
    // loop.
    quarn::crypto::random_bytes(chunk.data(), chunk.size());
    const size_t mms = s.links.max_message_size(2);
    // Messages are 64 KiB unless the link allows less: a limit of 16384 gives 16384, while 262144
    // or 0 gives 65536.
    const size_t c = mms >= 1 && mms <= 65535 ? mms : 65536;
    auto t = Clock::now();
    uint64_t sent = 0;
    while (sent < size) {
        // Sends only while the buffer is at or under the limit, so it can exceed the limit by one
        // chunk at most. No frame runs in this loop; signals and events wait for the next until().
        if (s.links.buffered(2, "raw") <= P2pFiles::kSendBufferLimit) {
            size_t n = size_t(std::min<uint64_t>(c, size - sent));
            if (!s.links.send(2, "raw", chunk.data(), n)) return 1;
            sent += n;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    s.until([&] { return raw_done; });
    // MB means 10^6 bytes: 1024 MiB is 1073.7 MB, so 2000 ms would give 537 MB/s.
    const double raw_mbs = size / 1e6 / (ms_since(t) / 1000);

    // P2pFiles on a file of the same size.
    std::string err;
    const uint32_t id = s.files->send(2, 1, source, &err);
    size_t max_buffered = 0;
    // The clock starts once the transfer is in Sending, which leaves out preparing the file and
    // waiting for the peer to accept.
    s.until([&] { return s.files->find(2, id)->phase == P2pFiles::Sending; });
    t = Clock::now();
    s.until([&] {
        // Sampled between frames, about once a millisecond, so this is the largest amount seen at
        // those moments.
        max_buffered = std::max(max_buffered, s.links.buffered(2, P2pFiles::channel_label(id)));
        return s.files->find(2, id)->phase >= P2pFiles::Done;
    });
    const double files_mbs = size / 1e6 / (ms_since(t) / 1000);
    std::printf("raw reliable channel %.0f MB/s; P2pFiles %.0f MB/s (%s), %.2f of raw\n", raw_mbs, files_mbs,
                p2p_phase_text(s.files->find(2, id)->phase), files_mbs / raw_mbs);
    std::printf("sender buffered at most %.2f MiB (limit 4 MiB plus a chunk)\n", max_buffered / 1048576.0);
    // The first result tells that the receiver's timed frames are over, so the second offer cannot
    // disturb them.
    s.until([&] { return !results.empty(); });
    // The same file again: the receiver resumes from all of it.
    const uint32_t again = s.files->send(2, 1, source, &err);
    s.until([&] { return s.files->find(2, again)->phase >= P2pFiles::Done && results.size() >= 2; });
    for (auto& r : results) std::printf("%s\n", r.c_str());
    s.pipe.text('Q', "");
    return 0;
}

pid_t start_coturn(uint16_t port) {
    pid_t pid = fork();
    if (pid == 0) {
        // Keeps coturn's own output from mixing with the printed figures.
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        const std::string p = std::to_string(port);
        execl("/usr/bin/turnserver", "turnserver", "-n", "--listening-ip=127.0.0.1", "--relay-ip=127.0.0.1",
              ("--listening-port=" + p).c_str(), "--min-port=41000", "--max-port=41999", "--lt-cred-mech",
              "--user=bench:secret", "--realm=jev.bench", "--no-tls", "--no-dtls", "--no-cli", "--allow-loopback-peers",
              "--no-tcp-relay", ("--pidfile=/tmp/jev-bench-turn-" + p + ".pid").c_str(), static_cast<char*>(nullptr));
        // Reached only if execl fails. _exit ends the child without flushing output buffers copied
        // from the parent.
        _exit(127);
    }
    // Gives coturn time to start listening before the first link asks for it.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return pid;
}

}  // namespace

int main(int argc, char** argv) {
    // Set before the fork, so both processes inherit it; the final 0 keeps a value that is already
    // in the environment.
    setenv("JEV_P2P_BIND_ADDRESS", "127.0.0.1", 0);
    const bool turn = argc > 1 && std::string(argv[1]) == "--turn-setup";
    const uint64_t mib = !turn && argc > 1 ? std::stoull(argv[1]) : 1024;
    const uint64_t size = mib << 20;
    const std::string dir = "/tmp/bench_p2p_files_" + std::to_string(getpid());
    fs::create_directories(dir + "/in");
    const std::string source = dir + "/random.bin";
    std::vector<std::string> ice;
    pid_t coturn = -1;
    if (turn) {
        coturn = start_coturn(47478);
        ice = {"turn:bench:secret@127.0.0.1:47478"};
    } else {
        std::printf("writing %llu MiB of random data...\n", static_cast<unsigned long long>(mib));
        std::fflush(stdout);
        std::system(("head -c " + std::to_string(size) + " /dev/urandom > " + source).c_str());
    }
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    // take() depends on this: a blocking read() would hold up the frame whenever no message is
    // waiting.
    fcntl(sv[0], F_SETFL, O_NONBLOCK);
    fcntl(sv[1], F_SETFL, O_NONBLOCK);
    // fork copies any output still buffered into the child, so it is written out first.
    std::fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        // Each process closes the end it does not use; holding on to it would keep the peer's exit
        // from showing as a closed socket.
        close(sv[0]);
        _exit(receiver(sv[1], dir + "/in", turn));
    }
    close(sv[1]);
    int rc = sender(sv[0], source, size, turn, ice);
    int status = 0;
    // The receiver works on files under `dir`, so it has to be gone before the folder is removed.
    waitpid(child, &status, 0);
    // coturn is -1 when none was started or its fork failed, and kill(-1) would signal every
    // process this user may signal.
    if (coturn > 0) {
        kill(coturn, SIGTERM);
        waitpid(coturn, nullptr, 0);
    }
    fs::remove_all(dir);
    // The second run has `turn` set and so starts no further one.
    if (!turn) {
        // The relay-only setting is read once per process: the TURN figure needs a fresh one.
        std::fflush(stdout);
        if (access("/usr/bin/turnserver", X_OK) == 0)
            std::system(("JEV_P2P_RELAY_ONLY=1 '" + std::string(argv[0]) + "' --turn-setup").c_str());
    }
    return rc;
}
