// Two client processes (tests/tools/app_driver) that are friends on the fixture server with
// --p2p: the server carries their sealed link signals and hands out relay credentials for a
// coturn the test starts; a file sent over the link survives the receiver's crash and resumes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/client/app/app_harness.h"
#include "tests/client/app/driver_process.h"
#include "tests/support/coturn.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using jevtest::Driver;

namespace {

constexpr uint16_t kSignal = 0x15D1, kTurnRequest = 0x15D2;

struct Transfer {
    uint32_t id = 0;
    bool incoming = false;
    uint32_t phase = 0;
    uint64_t done = 0, size = 0;
    bool resumed = false;
};

std::vector<Transfer> transfers(Driver& d) {
    std::istringstream in(d.cmd("transfers"));
    std::string word;
    in >> word;
    std::vector<Transfer> out;
    while (in >> word) {
        Transfer t;
        char c;
        int incoming = 0, resumed = 0;
        std::istringstream f(word);
        f >> t.id >> c >> incoming >> c >> t.phase >> c >> t.done >> c >> t.size >> c >> resumed;
        t.incoming = incoming;
        t.resumed = resumed;
        out.push_back(t);
    }
    return out;
}

// Polls the driver's transfers (each poll steps its frames) until one matches.
bool wait_transfer(Driver& d, const std::function<bool(const Transfer&)>& match, Transfer* found = nullptr,
                   int seconds = 60) {
    for (int i = 0; i < seconds * 50; ++i) {
        for (const auto& t : transfers(d))
            if (match(t)) {
                if (found) *found = t;
                return true;
            }
        d.cmd("pump 20");
    }
    return false;
}

class PeerProcesses : public testing::Test {
protected:
    void SetUp() override {
        dir = jevtest::make_temp_dir("p2p_process");
        ASSERT_TRUE(jevtest::make_server_key(dir, "server"));
        for (const char* side : {"a", "b"}) fs::create_directories(dir + "/" + side);
        jevtest::write_file(dir + "/mic.raw", "");
        // The drivers inherit these: every candidate stays on 127.0.0.1.
        setenv("JEV_P2P_BIND_ADDRESS", "127.0.0.1", 1);
    }
    void TearDown() override {
        a.reset();
        b.reset();
        server.kill();
        unsetenv("JEV_P2P_BIND_ADDRESS");
        unsetenv("JEV_P2P_RELAY_ONLY");
        unsetenv("JEV_DRIVER_DIR");
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    void start_server(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--user", "alice:pass-a", "--user", "bob:pass-b", "--p2p"};
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(server.start(dir, dir + "/server.crt", dir + "/server.key", 0, args));
    }
    std::unique_ptr<Driver> client(const std::string& side, const std::string& user, const std::string& password) {
        // Its own folder, kept across a restart: the same DM key pair comes back.
        fs::create_directories(dir + "/" + side + "/home");
        setenv("JEV_DRIVER_DIR", (dir + "/" + side + "/home").c_str(), 1);
        auto d = std::make_unique<Driver>(dir + "/" + side, dir + "/mic.raw", dir + "/" + side + "_out.raw");
        EXPECT_EQ(d->cmd("login " + std::to_string(server.port) + " " + user + " " + password), "ok");
        EXPECT_EQ(d->cmd("set notification_sounds=0"), "ok");
        EXPECT_EQ(d->cmd("set p2p_mode=1"), "ok");
        return d;
    }
    void both() {
        b = client("b", "bob", "pass-b");
        a = client("a", "alice", "pass-a");
    }

    std::string dir;
    jevtest::ChatServer server;
    std::unique_ptr<Driver> a, b;
};

}  // namespace

// Alice is 7 and Bob 8: the fixture numbers accounts in the order of --user.
TEST_F(PeerProcesses, TestDirectConnectionGoesDirectAndTheServerSeesOnlyCiphertext) {
    start_server();
    both();
    const std::string answer = a->cmd("p2p 8");
    EXPECT_EQ(answer.rfind("ok Connected directly (", 0), 0u) << answer;
    size_t signals = 0;
    for (const auto& f : server.frames()) {
        if (f.type != kSignal) continue;
        ++signals;
        const std::string payload(f.payload.begin(), f.payload.end());
        // Words long enough that random ciphertext does not hold them by chance.
        for (const char* plain : {"candidate", "a=fingerprint", "127.0.0.1", "ice-pwd", "ice-ufrag"})
            EXPECT_EQ(payload.find(plain), std::string::npos) << plain;
    }
    EXPECT_GE(signals, 2u);
}

TEST_F(PeerProcesses, RelayOnlyLinkGoesThroughCoturnWithTheServersCredentials) {
    if (access("/usr/bin/turnserver", X_OK) != 0) GTEST_SKIP() << "turnserver (Debian package coturn) is not installed";
    jevtest::Coturn turn;
    setenv("JEV_P2P_RELAY_ONLY", "1", 1);
    start_server({"--turn-port", std::to_string(turn.port), "--turn-secret", turn.secret});
    both();
    const std::string answer = a->cmd("p2p 8");
    EXPECT_EQ(answer.rfind("ok Connected through the server's relay (", 0), 0u) << answer;
    bool asked = false;
    for (const auto& f : server.frames()) asked = asked || f.type == kTurnRequest;
    EXPECT_TRUE(asked);
}

// The receiver dies midway; restarted, it takes the offer sent again into the same folder and
// only the rest crosses: the file is whole and the transfer says it resumed.
TEST_F(PeerProcesses, FileResumesAfterTheReceiverIsKilled) {
    start_server();
    const std::string source = dir + "/a/big.bin", down = dir + "/b/down";
    fs::create_directories(down);
    {
        std::mt19937_64 rng(22);
        std::vector<uint64_t> block(1 << 17);
        std::ofstream out(source, std::ios::binary);
        // 64 MiB: on a fast machine 32 MiB had all crossed before the kill took effect.
        for (int i = 0; i < 64; ++i) {
            for (auto& v : block) v = rng();
            out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
        }
    }
    const uint64_t size = fs::file_size(source);
    both();
    ASSERT_EQ(b->cmd("set p2p_download_dir=" + down), "ok");
    ASSERT_EQ(a->cmd("send 8 " + source), "ok");
    Transfer offered;
    ASSERT_TRUE(wait_transfer(*b, [](const Transfer& t) { return t.incoming && t.phase == 2; }, &offered));
    ASSERT_EQ(b->cmd("accept_file " + std::to_string(offered.id)), "ok");
    // Watched on disk rather than through the driver: a loaded receiver writes many chunks
    // between answering two commands, and could finish before a kill that waited on its answer.
    const std::string part = down + "/big.bin.jevpart";
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const auto partial = [&] {
        std::error_code ec;
        const uintmax_t n = fs::file_size(part, ec);
        return ec ? 0 : n;
    };
    while (partial() < size / 4 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    b->kill_now();
    b.reset();
    ASSERT_TRUE(wait_transfer(*a, [](const Transfer& t) { return !t.incoming && t.phase == 8; }))
        << "the sender's transfer fails with the link";
    const uint64_t kept = partial();
    ASSERT_GT(kept, 0u);
    ASSERT_LT(kept, size);

    // An offer sent while the dead link still looks alive would be lost with it: the next
    // attempt waits until the link is given up (a silent peer is declared gone after 10 s).
    bool down_seen = false;
    for (int i = 0; i < 300 && !(down_seen = a->cmd("link 8").rfind("ok 2", 0) != 0); ++i) a->cmd("pump 100");
    ASSERT_TRUE(down_seen);
    b = client("b", "bob", "pass-b");
    ASSERT_EQ(b->cmd("set p2p_download_dir=" + down), "ok");
    ASSERT_EQ(a->cmd("send 8 " + source), "ok");
    ASSERT_TRUE(wait_transfer(*b, [](const Transfer& t) { return t.incoming && t.phase == 2; }, &offered))
        << a->cmd("transfers") << " | " << a->cmd("link 8") << " | " << b->cmd("link 7") << " | " << b->cmd("transfers");
    ASSERT_EQ(b->cmd("accept_file " + std::to_string(offered.id)), "ok");
    Transfer done;
    ASSERT_TRUE(wait_transfer(*b, [&](const Transfer& t) { return t.id == offered.id && t.phase >= 7; }, &done));
    EXPECT_EQ(done.phase, 7u);
    EXPECT_TRUE(done.resumed);
    EXPECT_EQ(jevtest::sha256_of(down + "/big.bin"), jevtest::sha256_of(source));
    EXPECT_FALSE(fs::exists(down + "/big.bin.jevpart"));
}
