// DM key pins and the encrypted-channel member log.
#include <gtest/gtest.h>

#include "client/e2e/channel_member_log.h"
#include "client/e2e/dm_key_pins.h"

using quarn::client::ChannelMemberLog;
using quarn::client::DmKeyPins;

TEST(DmKeyPins, FirstKeyPinsDifferentKeyIsOfferedSameKeyDropsOffer) {
    DmKeyPins pins;
    const std::vector<uint8_t> a(32, 1), b(32, 2);
    EXPECT_EQ(pins.check(5, a, 100), a);
    EXPECT_TRUE(pins.dirty());
    EXPECT_EQ(pins.check(5, b, 200), a);
    EXPECT_EQ(pins.pin(5)->offered_key, b);
    EXPECT_EQ(pins.pin(5)->offered_at, 200);
    EXPECT_EQ(pins.check(5, a, 300), a);
    EXPECT_TRUE(pins.pin(5)->offered_key.empty());
    EXPECT_FALSE(pins.accept_offered(5, 400));
    EXPECT_FALSE(pins.accept_offered(6, 400));
    pins.check(5, b, 500);
    EXPECT_TRUE(pins.accept_offered(5, 600));
    EXPECT_EQ(pins.pin(5)->key, b);
    EXPECT_EQ(pins.pin(5)->pinned_at, 600);
    EXPECT_FALSE(pins.pin(5)->verified);
}

TEST(ChannelMemberLog, ReportsNewcomersAndReturnsAfterTheFirstList) {
    ChannelMemberLog log;
    EXPECT_TRUE(log.note(3, {{1, "a"}, {2, "b"}}, 10).empty());
    EXPECT_EQ(log.note(3, {{1, "a"}, {4, "d"}}, 20), std::vector<std::string>{"d"});
    EXPECT_TRUE(log.members(3)->at(2).gone);
    EXPECT_EQ(log.note(3, {{2, "b"}, {1, "a"}, {4, "d"}}, 30), std::vector<std::string>{"b"});
    EXPECT_TRUE(log.dirty());
}
