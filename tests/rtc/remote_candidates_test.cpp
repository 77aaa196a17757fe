// Candidates a peer sends that point anywhere but at the peer: an answering connection is given
// forged ones beside a real listener of its own ("canary") that ranks below them, so that once
// the canary has heard a check, any forged candidate the connection had taken would have heard
// one first.
#include "rtc_harness.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

using namespace rtctest;

namespace {

// A UDP socket on a chosen address that counts what arrives.
struct Listener {
    Listener(const std::string& address, uint16_t want_port = 0) {
        sockaddr_storage ss{};
        socklen_t len = 0;
        if (address.find(':') != std::string::npos) {
            auto* a6 = reinterpret_cast<sockaddr_in6*>(&ss);
            a6->sin6_family = AF_INET6;
            a6->sin6_port = htons(want_port);
            if (inet_pton(AF_INET6, address.c_str(), &a6->sin6_addr) != 1) return;
            len = sizeof *a6;
        } else {
            auto* a4 = reinterpret_cast<sockaddr_in*>(&ss);
            a4->sin_family = AF_INET;
            a4->sin_port = htons(want_port);
            if (inet_pton(AF_INET, address.c_str(), &a4->sin_addr) != 1) return;
            len = sizeof *a4;
        }
        fd = socket(ss.ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) return;
        if (ss.ss_family == AF_INET6) {
            int only = 1;
            setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
        }
        if (bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
            close(fd);
            fd = -1;
            return;
        }
        getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
        port = ntohs(ss.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                                              : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    }
    ~Listener() {
        if (fd >= 0) close(fd);
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    void drain() {
        char buf[2048];
        while (fd >= 0 && recv(fd, buf, sizeof buf, 0) >= 0) ++received;
    }
    int fd = -1;
    uint16_t port = 0;
    int received = 0;
};

// The first IPv4 address of an interface that is up and not loopback, or empty.
std::string outside_ipv4() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return {};
    std::string found;
    for (ifaddrs* i = list; i && found.empty(); i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK))
            continue;
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
        found = text;
    }
    freeifaddrs(list);
    return found;
}

std::string candidate_line(int foundation, uint32_t priority, const std::string& address, uint16_t port) {
    return "candidate:" + std::to_string(foundation) + " 1 UDP " + std::to_string(priority) + " " + address + " " +
           std::to_string(port) + " typ host";
}

// An offer as a browser would send it, with these candidate lines in it.
std::string offer_with(const std::vector<std::string>& candidates) {
    std::string sdp =
        "v=0\r\no=- 1 0 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0\r\n"
        "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\na=mid:0\r\n"
        "a=ice-ufrag:forg\r\na=ice-pwd:forgedforgedforgedforged\r\na=fingerprint:sha-256 ";
    for (int i = 0; i < 32; ++i) sdp += std::string(i ? ":" : "") + "AB";
    sdp += "\r\na=setup:actpass\r\na=sctp-port:5000\r\n";
    for (const auto& c : candidates) sdp += "a=" + c + "\r\n";
    return sdp;
}

struct Forged {
    std::string listen;  // where the listener is bound
    std::string said;    // the address the candidate names
};

// Gives an answering connection the forged candidates (half in its offer, half trickled before
// it) and the canary; true when the canary heard a check within the limit.
bool offer_forged(const Configuration& config, const std::vector<Forged>& forged, const std::string& canary_address,
                  std::vector<std::unique_ptr<Listener>>& listeners, int& canary_heard) {
    Peer b(config);
    Listener canary(canary_address);
    EXPECT_GE(canary.fd, 0) << canary_address;
    std::vector<std::string> in_offer, trickled;
    int foundation = 1;
    for (const auto& f : forged) {
        listeners.push_back(std::make_unique<Listener>(f.listen, 0));
        EXPECT_GE(listeners.back()->fd, 0) << f.listen;
        // Above the canary, so a forged pair would be checked before it.
        auto line = candidate_line(foundation, 2130706431 - foundation, f.said, listeners.back()->port);
        (foundation++ % 2 ? in_offer : trickled).push_back(line);
    }
    in_offer.push_back(candidate_line(99, 2000000000, canary_address, canary.port));
    for (const auto& line : trickled) b.pc->addRemoteCandidate(Candidate(line, "0"));
    b.pc->setRemoteDescription(Description(offer_with(in_offer), "offer"));
    const bool heard = wait_until(
        [&] {
            canary.drain();
            for (auto& l : listeners) l->drain();
            return canary.received > 0;
        },
        15s);
    // The checks of one pacing step go out together; let the one after the canary's pass.
    for (int i = 0; i < 3; ++i) {
        std::this_thread::sleep_for(50ms);
        for (auto& l : listeners) l->drain();
    }
    canary_heard = canary.received;
    return heard;
}

}  // namespace

TEST(RemoteCandidates, ForgedAddressesGetNoCheckWhetherOrNotThisSideGathersOnLoopback) {
    struct Case {
        std::string bind;  // empty: every interface but loopback
        std::string canary;
        std::vector<Forged> forged;
    };
    std::vector<Case> cases;
    cases.push_back({"127.0.0.1", "127.0.0.9",
                     {{"0.0.0.0", "0.0.0.0"}, {"127.0.0.4", "::ffff:127.0.0.4"}, {"0.0.0.0", "255.255.255.255"},
                      {"0.0.0.0", "224.0.0.251"}, {"0.0.0.0", "169.254.169.254"}, {"0.0.0.0", "240.0.0.1"}}});
    const std::string outside = outside_ipv4();
    if (!outside.empty())
        cases.push_back({"", outside,
                         {{"127.0.0.2", "127.0.0.2"}, {"127.0.0.3", "127.0.0.3"}, {"127.0.0.1", "127.0.0.1"},
                          {"0.0.0.0", "0.0.0.0"}, {"127.0.0.5", "::ffff:127.0.0.5"}}});
    for (const auto& c : cases) {
        SCOPED_TRACE("gathering on " + (c.bind.empty() ? std::string("every interface but loopback") : c.bind));
        Configuration config;
        config.bindAddress = c.bind;
        std::vector<std::unique_ptr<Listener>> listeners;
        int canary = 0;
        ASSERT_TRUE(offer_forged(config, c.forged, c.canary, listeners, canary)) << "the canary heard nothing";
        for (size_t i = 0; i < c.forged.size(); ++i)
            EXPECT_EQ(listeners[i]->received, 0) << c.forged[i].said << " (listened for on " << c.forged[i].listen << ")";
    }
    if (outside.empty()) GTEST_SKIP() << "no interface but loopback: only the loopback case ran";
}

// Loopback candidates are fine for a side that gathers on loopback, but one link checks only so
// many addresses: the ones beyond the cap rank highest and still hear nothing.
TEST(RemoteCandidates, OneLinkChecksAtMostTheCappedNumberOfAddresses) {
    Configuration config;
    config.bindAddress = "127.0.0.1";
    Peer b(config);
    constexpr int kGiven = 100;
    std::vector<std::unique_ptr<Listener>> listeners;
    std::vector<std::string> in_offer;
    for (int i = 0; i < kGiven; ++i) {
        listeners.push_back(std::make_unique<Listener>("127.0.1." + std::to_string(i + 1)));
        ASSERT_GE(listeners.back()->fd, 0);
        // Later candidates rank higher.
        const auto line = candidate_line(i + 1, 1000000 + 1000 * i, "127.0.1." + std::to_string(i + 1), listeners.back()->port);
        if (i < 40) in_offer.push_back(line);
        else b.pc->addRemoteCandidate(Candidate(line, "0"));
    }
    b.pc->setRemoteDescription(Description(offer_with(in_offer), "offer"));
    auto heard = [&] {
        int n = 0;
        for (auto& l : listeners) {
            l->drain();
            n += l->received > 0;
        }
        return n;
    };
    // The cap's worth of addresses hears a check, the lowest ranked first given; had any other
    // been taken, it would have been checked before them.
    ASSERT_TRUE(wait_until([&] { return heard() >= 32; }, 20s)) << heard();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(heard(), 32);
    for (int i = 0; i < 32; ++i) EXPECT_GT(listeners[i]->received, 0) << i;
}
