// Direct mode across real client processes (tests/tools/app_driver): two clients, each with its
// own working directory, HOME and XDG_CONFIG_HOME, meet through the test relay on loopback. What
// they keep on disk must survive a restart, and a big file must cross byte for byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/subprocess.h"
#include "tests/client/app/driver_process.h"
#include "tests/client/direct/ws_relay_host.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using jevtest::Driver;

namespace {

// The "direct" answer: "ok FINGERPRINT CODE CONTACTS".
struct Started {
    std::string fingerprint, code, contacts;
};

Started parse_started(const std::string& answer) {
    std::istringstream in(answer);
    std::string ok;
    Started s;
    if (in >> ok && ok == "ok") in >> s.fingerprint >> s.code >> s.contacts;
    return s;
}

class DirectProcesses : public testing::Test {
protected:
    void SetUp() override {
        dir = jevtest::make_temp_dir("direct_process");
        // No keyring: the protecting key is each client's own secret.key file.
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        setenv("JEV_P2P_BIND_ADDRESS", "127.0.0.1", 1);
        relay = std::make_unique<jevtest::WsRelayHost>("", "");
        url = "ws://127.0.0.1:" + std::to_string(relay->port()) + "/";
    }
    void TearDown() override {
        a.reset();
        b.reset();
        relay.reset();
        unsetenv("JEV_P2P_BIND_ADDRESS");
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string side_dir(const std::string& side) const { return dir + "/" + side; }
    std::string secret_key(const std::string& side) const { return side_dir(side) + "/xdg/jev/secret.key"; }
    std::string settings(const std::string& side) const { return side_dir(side) + "/work/jev_settings.ini"; }
    // A client in the side's folders, kept across restarts.
    std::unique_ptr<Driver> client(const std::string& side) {
        const std::string root = side_dir(side);
        for (const char* sub : {"work", "home", "xdg"}) fs::create_directories(root + "/" + sub);
        auto d = std::make_unique<Driver>(root + "/work", std::map<std::string, std::string>{
                                                              {"JEV_DRIVER_DIR", root + "/work"},
                                                              {"HOME", root + "/home"},
                                                              {"XDG_CONFIG_HOME", root + "/xdg"},
                                                              {"SDL_AUDIODRIVER", "dummy"},
                                                          });
        EXPECT_EQ(d->cmd("set notification_sounds=0"), "ok");
        return d;
    }
    // Steps both clients in turn (each only runs while it answers) until `done` holds.
    bool until(const std::function<bool()>& done, int seconds = 20) {
        for (int i = 0; i < seconds * 25; ++i) {
            if (done()) return true;
            if (a) a->cmd("pump 10");
            if (b) b->cmd("pump 10");
        }
        return done();
    }
    static bool online(Driver& d, const std::string& fp) { return d.cmd("direct_online " + fp).rfind("ok 1 ", 0) == 0; }
    // `d`'s chat with `fp` once it holds `lines`, else what it held last.
    std::string lines_when(Driver& d, const std::string& fp, const std::string& lines) {
        std::string last;
        until([&] { return (last = d.cmd("direct_lines " + fp)) == lines; });
        return last;
    }
    // Both on, each in the other's contacts and seen online.
    void pair() {
        a = client("a");
        b = client("b");
        sa = parse_started(a->cmd("direct " + url + " Ann"));
        sb = parse_started(b->cmd("direct " + url + " Bee"));
        ASSERT_FALSE(sa.fingerprint.empty());
        ASSERT_FALSE(sb.fingerprint.empty());
        ASSERT_EQ(a->cmd("direct_add " + sb.code), "ok " + sb.fingerprint);
        ASSERT_EQ(b->cmd("direct_add " + sa.code), "ok " + sa.fingerprint);
        ASSERT_TRUE(until([&] { return online(*a, sb.fingerprint) && online(*b, sa.fingerprint); }));
    }

    std::string dir, url;
    std::unique_ptr<jevtest::WsRelayHost> relay;
    std::unique_ptr<Driver> a, b;
    Started sa, sb;
};

}  // namespace

// Fingerprints, contacts, both histories and the delivered marks come back after both restart;
// a line written while the contact is down goes once it is back, exactly once.
TEST_F(DirectProcesses, RestartKeepsEverythingAndALineWaitsForTheContact) {
    pair();
    const std::string to_b = "direct_send " + sb.fingerprint + " ", to_a = "direct_send " + sa.fingerprint + " ";
    ASSERT_EQ(a->cmd(to_b + "hello bee"), "ok");
    ASSERT_EQ(lines_when(*b, sa.fingerprint, "ok 0 <-hello bee"), "ok 0 <-hello bee");
    ASSERT_EQ(b->cmd(to_a + "hi ann"), "ok");
    const std::string ann_lines = "ok 0 >+hello bee|<-hi ann", bee_lines = "ok 0 <-hello bee|>+hi ann";
    ASSERT_EQ(lines_when(*a, sb.fingerprint, ann_lines), ann_lines);
    ASSERT_EQ(lines_when(*b, sa.fingerprint, bee_lines), bee_lines);
    for (const auto& m : relay->received()) {
        const std::string bytes(m.begin(), m.end());
        for (const char* plain : {"hello bee", "hi ann", "Ann", "Bee"})
            EXPECT_EQ(bytes.find(plain), std::string::npos) << "the relay saw " << plain;
    }

    a.reset();
    b.reset();
    a = client("a");
    b = client("b");
    const Started ra = parse_started(a->cmd("direct"));
    const Started rb = parse_started(b->cmd("direct"));
    EXPECT_EQ(ra.fingerprint, sa.fingerprint);
    EXPECT_EQ(rb.fingerprint, sb.fingerprint);
    EXPECT_EQ(ra.contacts, sb.fingerprint);
    EXPECT_EQ(rb.contacts, sa.fingerprint);
    EXPECT_EQ(a->cmd("direct_lines " + sb.fingerprint), ann_lines);
    EXPECT_EQ(b->cmd("direct_lines " + sa.fingerprint), bee_lines);

    b.reset();
    ASSERT_EQ(a->cmd(to_b + "while you were away"), "ok");
    ASSERT_EQ(a->cmd("pump 300"), "ok");
    EXPECT_EQ(a->cmd("direct_lines " + sb.fingerprint), "ok 1 >+hello bee|<-hi ann|>-while you were away");
    b = client("b");
    ASSERT_EQ(parse_started(b->cmd("direct")).fingerprint, sb.fingerprint);
    const std::string ann_after = "ok 0 >+hello bee|<-hi ann|>+while you were away";
    const std::string bee_after = "ok 0 <-hello bee|>+hi ann|<-while you were away";
    EXPECT_EQ(lines_when(*a, sb.fingerprint, ann_after), ann_after);
    EXPECT_EQ(lines_when(*b, sa.fingerprint, bee_after), bee_after);
    // Given time for any copy still on its way, the line stays single.
    until([] { return false; }, 1);
    EXPECT_EQ(b->cmd("direct_lines " + sa.fingerprint), bee_after);
}

// The relay program `make run` starts (tests/tools/jev_test_relay) joins two clients as the
// relay inside the tests does.
TEST_F(DirectProcesses, TheRelayProgramJoinsTwoClients) {
    quarn::Subprocess program;
    const jevtest::TiedCommand c = jevtest::tied(std::string(JEV_BINARY_DIR) + "/tests/jev_test_relay", {"--port", "0"});
    ASSERT_TRUE(program.spawn_with_pipe(c.program, c.arguments));
    std::string out;
    char buf[64];
    while (out.find('\n') == std::string::npos) {
        const int n = program.read_stdout(buf, sizeof buf);
        ASSERT_GT(n, 0) << "the relay ended before it listened";
        out.append(buf, static_cast<size_t>(n));
    }
    ASSERT_EQ(out.rfind("PORT ", 0), 0u) << out;
    url = "ws://127.0.0.1:" + std::to_string(std::atoi(out.c_str() + 5)) + "/";
    pair();
    ASSERT_EQ(a->cmd("direct_send " + sb.fingerprint + " through the program"), "ok");
    EXPECT_EQ(lines_when(*b, sa.fingerprint, "ok 0 <-through the program"), "ok 0 <-through the program");
    a.reset();
    b.reset();
    ::kill(program.get_pid(), SIGTERM);
    bool ended = false;
    for (int waited = 0; !(ended = !program.is_running()) && waited < jevtest::load_tolerant_ms(2000); waited += 10)
        usleep(10000);
    EXPECT_TRUE(ended) << "the relay does not end on SIGTERM";
}

// Sent from the chat's "+" with the file dialog answered, accepted on the receiver's card; with
// no folder set for Direct files it lands in the desktop's download folder.
TEST_F(DirectProcesses, A64MiBFileArrivesByteIdentical) {
    const std::string source = dir + "/big.bin", down = side_dir("b") + "/home/Incoming";
    fs::create_directories(down);
    fs::create_directories(side_dir("b") + "/xdg");
    jevtest::write_file(side_dir("b") + "/xdg/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Incoming\"\n");
    {
        std::mt19937_64 rng(23);
        std::vector<uint64_t> block(1 << 17);
        std::ofstream out(source, std::ios::binary);
        for (int i = 0; i < 64; ++i) {
            for (auto& v : block) v = rng();
            out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
        }
    }
    const uint64_t size = fs::file_size(source);
    ASSERT_EQ(size, 64u << 20);
    pair();
    ASSERT_EQ(a->cmd("file_dialog " + source), "ok");
    ASSERT_EQ(a->cmd("direct_open " + sb.fingerprint), "ok");
    ASSERT_EQ(a->cmd("direct_click +##direct_file"), "ok");
    ASSERT_EQ(b->cmd("direct_open " + sa.fingerprint), "ok");
    ASSERT_EQ(b->cmd("direct_click Accept##dfacc"), "ok");
    std::string last;
    ASSERT_TRUE(until(
        [&] {
            last = b->cmd("direct_transfers");
            return last.find(":1:7:" + std::to_string(size) + ":" + std::to_string(size)) != std::string::npos;
        },
        60))
        << last;
    ASSERT_TRUE(fs::exists(down + "/big.bin"));
    EXPECT_EQ(fs::file_size(down + "/big.bin"), size);
    EXPECT_EQ(jevtest::sha256_of(down + "/big.bin"), jevtest::sha256_of(source));
}

// The protecting key gone: the stored secret can't be unlocked, so Direct stays off, says why,
// and neither the settings line nor the identity is replaced, even after the client exits.
TEST_F(DirectProcesses, ARestartWithoutTheKeyFileKeepsTheSecretLineAndTheIdentity) {
    a = client("a");
    const std::string first = a->cmd("direct " + url + " Ann");
    ASSERT_EQ(first.rfind("ok ", 0), 0u) << first;
    a.reset();
    const auto secret_line = [&] {
        std::istringstream in(jevtest::read_file(settings("a")));
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("direct_secret_encrypted=", 0) == 0) return line;
        return std::string();
    };
    const std::string line = secret_line();
    ASSERT_GT(line.size(), std::string("direct_secret_encrypted=").size());
    const std::string identity_path = side_dir("a") + "/work/direct/identity.key";
    const std::string identity = jevtest::read_file(identity_path);
    ASSERT_FALSE(identity.empty());
    ASSERT_TRUE(fs::remove(secret_key("a")));

    a = client("a");
    const std::string answer = a->cmd("direct");
    EXPECT_EQ(answer.rfind("err ", 0), 0u) << answer;
    EXPECT_NE(answer.find("can't be unlocked"), std::string::npos) << answer;
    a.reset();
    EXPECT_EQ(secret_line(), line);
    EXPECT_EQ(jevtest::read_file(identity_path), identity);
}
