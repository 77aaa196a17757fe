#include "rtc_harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/die_with_parent.h"
#include "tests/support/port_range.h"

using namespace rtctest;

namespace {

const char* kTurnServer = "/usr/bin/turnserver";

bool tcp_listening(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// coturn on 127.0.0.1 with one long-term user, no TLS, relaying to loopback peers.
struct TurnServer {
    pid_t pid = -1;
    // The listening port is the first of the block, the relay ports the rest: a port probed
    // free and let go could be taken by another test before coturn binds it.
    jevtest::UdpPortRange ports{101};
    uint16_t port = ports.low();
    TurnServer() {
        std::string p = std::to_string(port), lo = std::to_string(ports.low() + 1), hi = std::to_string(ports.high());
        const pid_t parent = getpid();
        pid = fork();
        if (pid == 0) {
            jevtest::die_with_parent(parent);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execl(kTurnServer, kTurnServer, "-n", "--listening-ip=127.0.0.1", "--relay-ip=127.0.0.1",
                  ("--listening-port=" + p).c_str(), ("--min-port=" + lo).c_str(), ("--max-port=" + hi).c_str(),
                  "--lt-cred-mech", "--user=tester:secret", "--realm=quarn.test", "--no-tls", "--no-dtls", "--no-cli",
                  "--allow-loopback-peers", "--fingerprint", "--no-tcp-relay", "--log-file=stdout",
                  ("--pidfile=/tmp/quarn-turn-" + p + ".pid").c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // Starting takes long on a loaded machine.
        wait_until([&] { return tcp_listening(port); }, 60s);
    }
    ~TurnServer() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        std::filesystem::remove("/tmp/quarn-turn-" + std::to_string(port) + ".pid");
    }
};

}  // namespace

TEST(Turn, RelayOnlyLinkGoesThroughCoturnAndSaysSo) {
    if (access(kTurnServer, X_OK) != 0) GTEST_SKIP() << "turnserver (Debian package coturn) is not installed";
    TurnServer turn;
    ASSERT_TRUE(tcp_listening(turn.port)) << "turnserver did not start";
    Configuration config;
    config.iceServers.emplace_back("turn:tester:secret@127.0.0.1:" + std::to_string(turn.port));
    config.iceTransportPolicy = TransportPolicy::Relay;
    // The server listens on loopback, which ICE leaves out unless told.
    config.bindAddress = "127.0.0.1";
    Peer a(config), b(config);
    wire(a, b);
    auto ch = a.pc->createDataChannel("ctl");
    auto ch_b = b.incoming_channel("ctl", 30s);
    ASSERT_TRUE(ch_b);
    ASSERT_TRUE(wait_until([&] { return ch->isOpen() && ch_b->isOpen(); }, 30s));
    Candidate local("candidate:1 1 UDP 1 127.0.0.1 1 typ host", "0"), remote = local;
    ASSERT_TRUE(a.pc->getSelectedCandidatePair(&local, &remote));
    EXPECT_EQ(local.type(), Candidate::Type::Relayed);
    EXPECT_EQ(remote.type(), Candidate::Type::Relayed);
    Inbox inbox;
    inbox.attach(ch_b);
    ASSERT_TRUE(ch->send(pattern(100000, 9)));
    ASSERT_TRUE(wait_until([&] { return inbox.count() == 1; }));
    EXPECT_TRUE(std::get<binary>(inbox.messages()[0]) == pattern(100000, 9));
}

// B has no relay of its own: A's checks reach it from A's relay before A's candidates do, so B
// first knows that end only as peer reflexive. The candidates, once they come, tell the pair
// what it really goes through; the client's "Direct (relay)" rests on that.
TEST(Turn, ThePairLearnsItGoesThroughTheRelayWhenTheCandidateComesAfterTheChecks) {
    if (access(kTurnServer, X_OK) != 0) GTEST_SKIP() << "turnserver (Debian package coturn) is not installed";
    TurnServer turn;
    ASSERT_TRUE(tcp_listening(turn.port)) << "turnserver did not start";
    Configuration relayed, host;
    relayed.iceServers.emplace_back("turn:tester:secret@127.0.0.1:" + std::to_string(turn.port));
    relayed.iceTransportPolicy = TransportPolicy::Relay;
    relayed.bindAddress = host.bindAddress = "127.0.0.1";
    Peer a(relayed), b(host);
    wire(a, b);
    std::mutex held_mutex;
    std::vector<Candidate> held;
    a.pc->onLocalCandidate([&](Candidate c) {
        std::lock_guard lock(held_mutex);
        held.push_back(c);
    });
    auto ch = a.pc->createDataChannel("ctl");
    auto ch_b = b.incoming_channel("ctl", 30s);
    ASSERT_TRUE(ch_b);
    ASSERT_TRUE(wait_until([&] { return ch->isOpen() && ch_b->isOpen(); }, 30s));
    Candidate local("candidate:1 1 UDP 1 127.0.0.1 1 typ host", "0"), remote = local;
    ASSERT_TRUE(b.pc->getSelectedCandidatePair(&local, &remote));
    EXPECT_EQ(local.type(), Candidate::Type::Host);
    EXPECT_EQ(remote.type(), Candidate::Type::PeerReflexive);
    a.pc->onLocalCandidate(nullptr);
    {
        std::lock_guard lock(held_mutex);
        ASSERT_FALSE(held.empty());
        for (const Candidate& c : held) b.pc->addRemoteCandidate(Candidate(std::string(c), c.mid()));
    }
    EXPECT_TRUE(wait_until([&] {
        return b.pc->getSelectedCandidatePair(&local, &remote) && remote.type() == Candidate::Type::Relayed;
    }, 30s));
    // A message that finds no handler is dropped, so the inbox is there before it is sent.
    Inbox inbox;
    inbox.attach(ch_b);
    ASSERT_TRUE(ch->send(pattern(1000, 3)));
    EXPECT_TRUE(wait_until([&] { return inbox.count() == 1; }));
}
