/*
 * Pins the message type table and the name lookup: values and names are unique, values ascend, the
 * totals per direction are fixed, and a value without a type has a null name.
 */
#include "core/message_type.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace quarn;

TEST(MessageType, TableHasEveryValueOnceWithTheDirectionCounts) {
    const auto* t = message_type_table();
    std::set<uint16_t> values;
    std::set<std::string> names;
    int out = 0, in = 0, both = 0;
    for (size_t i = 0; i < kMessageTypeCount; ++i) {
        EXPECT_TRUE(values.insert(static_cast<uint16_t>(t[i].type)).second);
        EXPECT_TRUE(names.insert(t[i].name).second);
        (t[i].direction == Direction::Out ? out : t[i].direction == Direction::In ? in : both)++;
        // The order is strict, so a type added out of numeric order fails here; the first row has
        // no row before it to compare with.
        if (i) {
            EXPECT_LT(static_cast<uint16_t>(t[i - 1].type), static_cast<uint16_t>(t[i].type));
        }
    }
    // 168 + 165 + 6 = 339, so a new type raises this total and one direction count together.
    EXPECT_EQ(kMessageTypeCount, 339u);
    EXPECT_EQ(out, 168);
    EXPECT_EQ(in, 165);
    EXPECT_EQ(both, 6);
}

TEST(MessageType, NamesAndSharedValues) {
    EXPECT_STREQ(message_type_name(0x0D07), "SoundboardUpdate");
    EXPECT_STREQ(message_type_name(0x030A), "MessageUnpinRequest");
    EXPECT_STREQ(message_type_name(0x0209), "ChannelUserLeft");
    EXPECT_STREQ(message_type_name(0x15E0), "RendezvousFrame");
    EXPECT_EQ(message_type_name(0x0104), nullptr);
    EXPECT_EQ(message_type_name(0xFFFF), nullptr);
    EXPECT_EQ(static_cast<uint16_t>(MessageType::ServerStatusResponse), 0x0F11);
}
