// A UDPSocket fixed to one peer takes that peer's datagrams only.
#include <gtest/gtest.h>

#include <string>

#include "core/udp_socket.h"

using quarn::UDPSocket;

TEST(UDPSocketConnect, OnlyThePeersDatagramsArriveAndRepliesStillReachIt) {
    UDPSocket fixed, peer, other;
    ASSERT_TRUE(fixed.bind(0));
    ASSERT_TRUE(peer.bind(0));
    ASSERT_TRUE(other.bind(0));
    ASSERT_TRUE(fixed.connect("127.0.0.1", peer.get_bound_port()));

    ASSERT_EQ(other.send("no", 2, "127.0.0.1", fixed.get_bound_port()), 2);
    ASSERT_EQ(peer.send("yes", 3, "127.0.0.1", fixed.get_bound_port()), 3);
    char buf[16];
    ASSERT_EQ(fixed.recv(buf, sizeof buf, 500), 3);
    EXPECT_EQ(std::string(buf, 3), "yes");
    EXPECT_EQ(fixed.recv(buf, sizeof buf, 100), 0) << "the other sender's datagram never arrives";

    ASSERT_EQ(fixed.send("back", 4, "127.0.0.1", peer.get_bound_port()), 4);
    ASSERT_EQ(peer.recv(buf, sizeof buf, 500), 4);
    EXPECT_EQ(std::string(buf, 4), "back");
}

TEST(UDPSocketConnect, RefusesABadAddressOrAMissingSocket) {
    UDPSocket s;
    EXPECT_FALSE(s.connect("127.0.0.1", 9));
    ASSERT_TRUE(s.bind(0));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(s.connect("localhost", 9));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[UDPSocket] Invalid host address: localhost\n");
    EXPECT_TRUE(s.is_valid());
}
