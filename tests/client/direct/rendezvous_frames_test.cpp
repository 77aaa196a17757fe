/*
 * Checks the rendezvous wire format against bytes from a reference implementation, in both
 * directions: each sample is parsed, and the client-side frames are also rebuilt from the parsed
 * fields and compared. Hand-made byte strings then probe the length rules and what a refused parse
 * leaves in the record. The last tests cover the cap on subscription counts and the derivation of
 * daily mailbox ids from a secret.
 */
#include "client/direct/rendezvous_frames.h"

#include <gtest/gtest.h>

#include "tests/client/direct/direct_test_util.h"

using namespace quarn::rendezvous;
using directtest::Bytes;
using directtest::sample;

namespace {

MailboxId id_of(uint8_t v) {
    MailboxId id;
    id.fill(v);
    return id;
}

bool parse(const Bytes& b, Frame* f) { return parse_frame(b.data(), b.size(), f); }

}  // namespace

TEST(RendezvousFrames, ReferenceFramesParseAndRebuildByteForByte) {
    Frame f;
    ASSERT_TRUE(parse(sample("frame_hello"), &f));
    EXPECT_EQ(f.version, 1);
    EXPECT_EQ(hello_frame(), sample("frame_hello"));

    ASSERT_TRUE(parse(sample("frame_sub"), &f));
    ASSERT_EQ(f.ids.size(), 2u);
    EXPECT_EQ(f.ids[0], id_of(1));
    // The flag picks the frame type: false builds a SUB, true an UNSUB with the same layout.
    EXPECT_EQ(sub_frame(f.ids, false), sample("frame_sub"));

    ASSERT_TRUE(parse(sample("frame_unsub_empty"), &f));
    EXPECT_EQ(f.type, kUnsub);
    EXPECT_TRUE(f.ids.empty());
    EXPECT_EQ(sub_frame({}, true), sample("frame_unsub_empty"));

    ASSERT_TRUE(parse(sample("frame_post"), &f));
    EXPECT_EQ(to_hex(f.mailbox), "000102030405060708090a0b0c0d0e0f");
    EXPECT_EQ(std::string(f.payload.begin(), f.payload.end()), "payload");
    EXPECT_EQ(post_frame(f.mailbox, f.payload.data(), f.payload.size()), sample("frame_post"));

    ASSERT_TRUE(parse(sample("frame_welcome"), &f));
    EXPECT_EQ(f.max_subscriptions, 256);
    EXPECT_EQ(f.max_payload, 65536u);

    ASSERT_TRUE(parse(sample("frame_deliver"), &f));
    EXPECT_EQ(f.type, kDeliver);
    EXPECT_TRUE(f.payload.empty());

    ASSERT_TRUE(parse(sample("frame_notice"), &f));
    EXPECT_EQ(f.code, 3);
    // The explicit length 3 keeps the zero byte; built from the bare literal, the expected string
    // would stop after "a".
    EXPECT_EQ(f.text, std::string("a\0b", 3));
}

TEST(RendezvousFrames, LengthRulesPerType) {
    struct Case {
        Bytes bytes;
        bool ok;
    };
    // A one-id SUB is a type byte, a two-byte count with the high byte first, and 16 bytes per id:
    // 19 in all. The length must match the count exactly, so 20 and 18 bytes are both refused.
    Bytes sub1(3 + 16, 0);
    sub1[0] = kSub;
    sub1[2] = 1;
    Bytes sub_long = sub1, sub_short = sub1;
    sub_long.push_back(0);
    sub_short.pop_back();
    // Other types have a minimum length instead: 0x00 needs its version byte, 0x03 and 0x81 need
    // 17 bytes (type and mailbox, the payload may be empty), 0x80 needs 8, and 0x82 needs a code
    // but no text. Extra bytes after a complete 0x00 or 0x80 frame are tolerated.
    const Case cases[] = {
        {{0x00}, false},
        {{0x00, 0x07, 0xFF}, true},
        {sub1, true},
        {sub_long, false},
        {sub_short, false},
        {Bytes(17, 0x03), true},
        {Bytes(16, 0x03), false},
        {Bytes(16, 0x81), false},
        {{0x80, 1, 0, 0, 0, 0, 0}, false},
        {{0x80, 1, 0, 0, 0, 0, 0, 0, 9}, true},
        {{0x82, 1}, true},
        {{0x82}, false},
        {{0x04, 1, 2, 3}, false},
        {{0x7F, 1}, false},
        {{0x83, 1}, false},
        {Bytes(40, 0xFF), false},
    };
    for (const Case& c : cases) {
        Frame f;
        EXPECT_EQ(parse(c.bytes, &f), c.ok) << jevtest::to_hex(c.bytes);
        // A refused frame still reports its first byte as the type, so a caller can tell what
        // arrived.
        if (!c.ok && !c.bytes.empty()) {
            EXPECT_EQ(f.type, c.bytes[0]);
        }
    }
    // Empty input is the exception to the reset: there is no type byte to record, and the caller's
    // frame keeps its old contents.
    Frame untouched;
    untouched.version = 9;
    EXPECT_FALSE(parse_frame(nullptr, 0, &untouched));
    EXPECT_EQ(untouched.version, 9);

    // A rejected frame leaves the record reset, not half-filled from an earlier parse.
    Frame f;
    ASSERT_TRUE(parse(sample("frame_post"), &f));
    EXPECT_FALSE(parse(sub_long, &f));
    EXPECT_TRUE(f.payload.empty());
}

TEST(RendezvousFrames, SubFrameCapsItsCount) {
    // The count field has 16 bits. Without the cap, 70000 would wrap to 4464 while all the ids
    // followed, and the frame would break the exact length rule.
    const std::vector<MailboxId> ids(70000, id_of(5));
    const Bytes b = sub_frame(ids, false);
    ASSERT_EQ(b.size(), 3u + 16u * 65535u);
    EXPECT_EQ(b[1], 0xFF);
    EXPECT_EQ(b[2], 0xFF);
}

TEST(RendezvousFrames, DayNumbersHexAndMailboxIdsMatchTheReference) {
    // Days are whole blocks of 86400000 ms since time zero, so the last millisecond of day 0 still
    // belongs to day 0.
    EXPECT_EQ(utc_day(0), 0u);
    EXPECT_EQ(utc_day(86399999), 0u);
    EXPECT_EQ(utc_day(86400000), 1u);
    const Bytes& secret = sample("secret");
    for (uint32_t day : {0u, 9u, 10u, 19700u}) {
        const MailboxId id = mailbox_id(secret, day);
        EXPECT_EQ(Bytes(id.begin(), id.end()), sample("mailbox_" + std::to_string(day))) << day;
        // The id depends on nothing but the secret and the day, which lets two holders of one
        // secret arrive at the same mailbox independently.
        EXPECT_EQ(mailbox_id(secret, day), id);
    }
    EXPECT_NE(mailbox_id(secret, 9), mailbox_id(secret, 10));
}
