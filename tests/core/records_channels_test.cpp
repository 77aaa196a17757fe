/*
 * Checks the encoding of channel records against reference samples and pins down how the optional
 * tail of a channel descriptor behaves. Values built by desc and by hand go into one table that is
 * compared with the samples, and the same samples are then cut short, with one test for records
 * containing a descriptor and one for records without a tail. The remaining tests assemble bytes
 * themselves, mostly from descriptor_head plus a chosen tail, to fix the outcome for partial
 * tails, false counts and descriptors that follow one another in a list.
 */
#include "core/records_channels.h"

#include <gtest/gtest.h>

#include "tests/core/records_test_util.h"

using namespace quarn;
using namespace recordtest;

namespace {

const std::map<std::string, Bytes>& samples() {
    // Loaded on the first call and kept for the whole run, so the tests that use the samples share
    // one map, and the returned reference stays valid between them.
    static const auto s = jevtest::reference_samples("ref_records_channels.py");
    return s;
}

// Derives nearly every field from s so that descriptors in a list can be told apart. For s = 1 the
// id is 0x0C000001, the name chan-1, the channel private and the slow mode 3601 seconds. The
// reference samples hold the same values, so changing a formula here breaks the comparison.
ChannelDescriptor desc(int s) {
    ChannelDescriptor c;
    c.channel_id = 0x0C000000u + s;
    c.channel_type = static_cast<uint8_t>(s % 7);
    c.name = "chan-" + std::to_string(s);
    c.label_count = 0x00010000u + s;
    c.is_private = s % 2 == 1;
    c.is_encrypted = true;
    c.owner_id = 0xBEEF0000u + s;
    c.wrapped_key = ramp(0x30 + s, 92);
    // The two escaped bytes are one accented letter in UTF-8, so the encoded length must count
    // bytes, not characters. The space after them also ends the hex escape, which would otherwise
    // take in a following hex digit.
    c.topic = "topic \xC3\xA9 " + std::to_string(s);
    c.slow_mode_seconds = 3600u + s;
    return c;
}

TEST(ChannelRecords, MatchReferenceEncodingsFieldByField) {
    ChannelDescriptor plain = desc(2);
    plain.is_encrypted = false;
    plain.wrapped_key.clear();
    // Lies outside the 0 to 6 that desc produces, so the type has to pass through unchanged even
    // when it is not one of those values.
    plain.channel_type = 9;
    // Puts both strings at the limit of their two-byte length, one in the middle of the record and
    // one in its tail.
    ChannelDescriptor maxed = desc(3);
    maxed.topic = std::string(65535, 't');
    maxed.name = std::string(65535, 'n');

    std::vector<Golden> table = {
        golden("ChannelDescriptor.full", desc(1)),
        golden("ChannelDescriptor.empty", ChannelDescriptor{}),
        golden("ChannelDescriptor.plain", plain),
        golden("ChannelDescriptor.maxstr", maxed),
        golden("ChannelListResponse.full", ChannelListResponse{{desc(1), desc(2), desc(3)}}),
        golden("ChannelListResponse.empty", ChannelListResponse{}),
        golden("ChannelCreateRequest.full",
               ChannelCreateRequest{"secret room", 2, true, {11, 0xFFFFFFFF}, {ramp(1, 92), ramp(2, 92)}}),
        golden("ChannelCreateRequest.empty", ChannelCreateRequest{}),
        golden("ChannelCreateRequest.plain", ChannelCreateRequest{"open room", 0, false, {}, {}}),
        golden("ChannelCreateResponse.full", ChannelCreateResponse{true, desc(4), ""}),
        golden("ChannelCreateResponse.empty", ChannelCreateResponse{}),
        golden("ChannelCreateResponse.refused", ChannelCreateResponse{false, {}, "name taken \xE2\x9C\x97"}),
        golden("ChannelDeleteRequest.full", ChannelDeleteRequest{0x0D0D0D0D}),
        golden("ChannelDeleteRequest.empty", ChannelDeleteRequest{}),
        golden("ChannelDeleteResponse.full", ChannelDeleteResponse{true, 0x0E0E0E0E, "gone"}),
        golden("ChannelDeleteResponse.empty", ChannelDeleteResponse{}),
        golden("ChannelJoin.full", ChannelJoin{0x0F0F0F01}),
        golden("ChannelJoin.empty", ChannelJoin{}),
        golden("ChannelLeave.full", ChannelLeave{0x0F0F0F02}),
        golden("ChannelLeave.empty", ChannelLeave{}),
        golden("ChannelUserEvent.full", ChannelUserEvent{0x10101010, 0x20202020, "joiner"}),
        golden("ChannelUserEvent.empty", ChannelUserEvent{}),
        golden("EncryptedChannelAddMember.full", EncryptedChannelAddMember{0x30303030, 0x40404040, ramp(0x50, 92)}),
        golden("EncryptedChannelAddMember.empty", EncryptedChannelAddMember{}),
        golden("EncryptedChannelAddMemberResponse.full", EncryptedChannelAddMemberResponse{false, "not a friend"}),
        golden("EncryptedChannelAddMemberResponse.empty", EncryptedChannelAddMemberResponse{}),
        golden("ChannelRemoveUserRequest.full", ChannelRemoveUserRequest{0x60606060, 0x70707070}),
        golden("ChannelRemoveUserRequest.empty", ChannelRemoveUserRequest{}),
        golden("ChannelRemoveUserResponse.full", ChannelRemoveUserResponse{true, "removed"}),
        golden("ChannelRemoveUserResponse.empty", ChannelRemoveUserResponse{}),
        golden("ChannelPurgeRequest.full", ChannelPurgeRequest{0x80808080}),
        golden("ChannelPurgeRequest.empty", ChannelPurgeRequest{}),
        golden("ChannelPurgeResponse.full", ChannelPurgeResponse{true, 123456, "purged"}),
        golden("ChannelPurgeResponse.empty", ChannelPurgeResponse{}),
    };
    check_golden(samples(), table);
}

TEST(ChannelRecords, EveryCutOfAnOptionalTailDecodesAsTheReference) {
    // These records all contain a descriptor and so take over its optional tail. Which cuts
    // decode, and to what, is taken from the reference samples instead of being worked out here.
    check_truncations(samples(), {
                                     {"ChannelDescriptor", recoder<ChannelDescriptor>()},
                                     {"ChannelListResponse", recoder<ChannelListResponse>()},
                                     {"ChannelCreateResponse", recoder<ChannelCreateResponse>()},
                                 });
}

TEST(ChannelRecords, RecordsWithoutTailFailAtEveryCut) {
    // A record belongs in this list only while all its fields are required. One that gains an
    // optional tail would decode at some cuts and has to move to the test above.
    check_prefixes_fail(samples(), {
                                       {"ChannelCreateRequest", recoder<ChannelCreateRequest>()},
                                       {"ChannelDeleteRequest", recoder<ChannelDeleteRequest>()},
                                       {"ChannelDeleteResponse", recoder<ChannelDeleteResponse>()},
                                       {"ChannelJoin", recoder<ChannelJoin>()},
                                       {"ChannelLeave", recoder<ChannelLeave>()},
                                       {"ChannelUserEvent", recoder<ChannelUserEvent>()},
                                       {"EncryptedChannelAddMember", recoder<EncryptedChannelAddMember>()},
                                       {"EncryptedChannelAddMemberResponse", recoder<EncryptedChannelAddMemberResponse>()},
                                       {"ChannelRemoveUserRequest", recoder<ChannelRemoveUserRequest>()},
                                       {"ChannelRemoveUserResponse", recoder<ChannelRemoveUserResponse>()},
                                       {"ChannelPurgeRequest", recoder<ChannelPurgeRequest>()},
                                       {"ChannelPurgeResponse", recoder<ChannelPurgeResponse>()},
                                   });
}

// Descriptor bytes up to and including wrapped_key.
Bytes descriptor_head() {
    // These writes follow the field order of the wire format and have to change with it. The empty
    // wrapped_key is written although the channel is not encrypted, because the field keeps its
    // place in either case.
    BinaryWriter w;
    w.write_u32(1);
    w.write_u8(0);
    w.write_string("general");
    w.write_u32(0);
    w.write_bool(false);
    w.write_bool(false);
    w.write_u32(2);
    w.write_bytes(Bytes{});
    return w.buffer;
}

TEST(ChannelRecords, DescriptorTailCuts) {
    struct Case {
        const char* what;
        // Bytes placed directly after descriptor_head. No bytes at all is valid and gives
        // defaults, but once there is even one, a complete topic is required. Slow mode is more
        // lenient: fewer than four bytes for it are ignored and the value stays 0. In the last
        // case 0x10, 0x0E, 0, 0 is read lowest byte first, giving 0x0E10 = 3600.
        Bytes tail;
        bool ok;
        std::string topic;
        uint32_t slow;
    };
    const Case cases[] = {
        {"ends after wrapped_key", {}, true, "", 0},
        {"one byte cannot hold the topic length", {4}, false, "", 0},
        {"topic only", {2, 0, 'h', 'i'}, true, "hi", 0},
        {"1 trailing byte after the topic", {2, 0, 'h', 'i', 5}, true, "hi", 0},
        {"3 trailing bytes after the topic", {2, 0, 'h', 'i', 5, 0, 0}, true, "hi", 0},
        {"slow mode", {2, 0, 'h', 'i', 0x10, 0x0E, 0, 0}, true, "hi", 3600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes p = descriptor_head();
        p.insert(p.end(), c.tail.begin(), c.tail.end());
        auto d = dec<ChannelDescriptor>(p);
        // A mismatch ends the whole test, so an empty result that reaches the next line is an
        // expected refusal with no fields to compare.
        ASSERT_EQ(d.has_value(), c.ok);
        if (!d) continue;
        EXPECT_EQ(d->name, "general");
        EXPECT_EQ(d->topic, c.topic);
        EXPECT_EQ(d->slow_mode_seconds, c.slow);
    }
}

TEST(ChannelRecords, ListCounts) {
    // Count 0 with nothing behind it.
    auto none = dec<ChannelListResponse>(Bytes{0, 0});
    // The list count takes two bytes here, unlike the four-byte counts for recovery codes and
    // trusted devices.
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->channels.empty());

    // A count far above the bytes left fails before any descriptor is made.
    Bytes p = {0xFF, 0xFF};
    // One decodable descriptor stands behind the count of 65535, so a reader that skipped the
    // count check would store an element before failing. Position 2 and an empty list show that it
    // stops right after the count.
    Bytes head = descriptor_head();
    p.insert(p.end(), head.begin(), head.end());
    BinaryReader r(p);
    ChannelListResponse l;
    EXPECT_FALSE(deserialize(r, l));
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.pos, 2u);
    EXPECT_TRUE(l.channels.empty());

    // A plain channel carries two empty lists; one that claims five member ids with four bytes left fails.
    EXPECT_EQ(jevtest::to_hex(enc(ChannelCreateRequest{"a", 0, false, {}, {}})), "010061000000000000");
    // Reads as the name "a", type 0, a true flag and a count of 5, followed by four bytes.
    Bytes short_members = {1, 0, 'a', 0, 1, 5, 0, 1, 2, 3, 4};
    BinaryReader r2(short_members);
    ChannelCreateRequest c;
    EXPECT_FALSE(deserialize(r2, c));
    // Four bytes would be enough for one id, so an empty list means the count was refused before
    // the first id was read.
    EXPECT_TRUE(c.member_ids.empty());
}

// Each descriptor that is followed by another must carry its whole tail; writers always write it.
TEST(ChannelRecords, ListedDescriptorsEachKeepTheirTail) {
    ChannelListResponse l{{desc(1), desc(2)}};
    // Even with default values the first descriptor must write its tail, an empty topic and a zero
    // slow mode, 2 + 4 = 6 bytes. Without them the reader would take the next channel id, stored
    // as 02 00 00 0C, for a topic of length 2 and lose its place.
    l.channels[0].topic.clear();
    l.channels[0].slow_mode_seconds = 0;
    auto back = dec<ChannelListResponse>(enc(l));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->channels.size(), 2u);
    // The second entry is the one to check, since it decodes correctly only if the first consumed
    // exactly its own bytes. Its slow mode is 3600 + 2.
    EXPECT_EQ(back->channels[1].name, "chan-2");
    EXPECT_EQ(back->channels[1].slow_mode_seconds, 3602u);
}

}  // namespace
