/*
 * Pins the wire format of the scheduled-message and poll records to sample bytes from a reference
 * script. The first test encodes records built in C++ and compares them with the samples, then
 * decodes each sample and compares its re-encoding. The other tests cut the full samples short,
 * look at single decoded fields, or feed hand-written bytes whose counts exceed what follows. The
 * tests read one shared sample map and change nothing in it, so they can run in any order. A new
 * sample needs a table entry of the same name and the reverse, or the first test fails.
 */
#include "core/records_polls.h"

#include <gtest/gtest.h>

#include "tests/core/records_test_util.h"

using namespace quarn;
using namespace recordtest;

namespace {

const std::map<std::string, Bytes>& samples() {
    // The function-local static is filled on the first call and lives until the process ends.
    // Tests may therefore keep references into the map, and the samples are loaded only once.
    static const auto s = jevtest::reference_samples("ref_records_polls.py");
    return s;
}

// The seed shifts the numbers, both strings and the byte run together, so two seeds give records
// that differ throughout. sched(1) is titled "general-1" and carries 30 bytes running from 0x61 to
// 0x7E.
ScheduledMessageDescriptor sched(int s) {
    return {0xA100000000000000ull + s, 0xA2000000u + s, "general-" + std::to_string(s), "later " + std::to_string(s),
            ramp(0x60 + s, 30),         1740000000000ull + s, 0xA300000000000000ull + s};
}

// The label ends in a three-byte UTF-8 character, so its length on the wire must count bytes, not
// characters. option(1) holds index 1, the number 4 and the voters 5001, 6001 and 7001. The casts
// are required because brace initialisation refuses to narrow an int variable.
PollOption option(int s) {
    return {static_cast<uint8_t>(s), "option " + std::to_string(s) + " \xE2\x98\xBA", static_cast<uint16_t>(3 + s),
            {5000u + s, 6000u + s, 7000u + s}};
}

TEST(PollRecords, MatchReferenceEncodingsFieldByField) {
    std::vector<std::string> ten;
    for (int i = 0; i < 10; ++i) ten.push_back("o" + std::to_string(i));

    // golden() encodes its record as the entry is built, so the table holds finished bytes plus a
    // decoder for that type. In the "wide" entries the writer drops the same high bits before both
    // comparisons, so a match here says nothing about their loss; a separate test below looks at
    // the decoded ids. Strings of 65535 bytes are the longest a u16 length prefix can announce.
    std::vector<Golden> table = {
        golden("ScheduledMessageDescriptor.full", sched(1)),
        golden("ScheduledMessageDescriptor.empty", ScheduledMessageDescriptor{}),
        golden("ScheduledMessageDescriptor.encrypted",
               ScheduledMessageDescriptor{0xA100000000000009ull, 9, "secret", "", ramp(0x70, 60), 1740000000009ull, 0}),
        golden("PollOption.full", option(1)),
        golden("PollOption.empty", PollOption{}),
        golden("PollOption.maxstr", PollOption{255, std::string(65535, 'o'), 0xFFFF, {}}),
        golden("ScheduledMessageCreate.full",
               ScheduledMessageCreate{0xB1000001, "post this later", {}, {7, 0xFFFFFFFF}, 1741000000000ull}),
        golden("ScheduledMessageCreate.empty", ScheduledMessageCreate{}),
        golden("ScheduledMessageCreate.encrypted",
               ScheduledMessageCreate{0xB1000002, "", ramp(0x80, 56), {}, 1741000000002ull}),
        golden("ScheduledMessageCreate.wide", ScheduledMessageCreate{0xB1000003, "wide ids", {},
                                                                     {0x0000000100000007ull, 0xFFFFFFFFFFFFFFFFull},
                                                                     1741000000003ull}),
        golden("ScheduledMessageCreated.full", ScheduledMessageCreated{true, 0xB200000000000002ull, ""}),
        golden("ScheduledMessageCreated.empty", ScheduledMessageCreated{}),
        golden("ScheduledMessageCreated.refused", ScheduledMessageCreated{false, 0, "too far ahead"}),
        golden("ScheduledMessageListResponse.full", ScheduledMessageListResponse{{sched(2), sched(3)}}),
        golden("ScheduledMessageListResponse.empty", ScheduledMessageListResponse{}),
        golden("ScheduledMessageDelete.full", ScheduledMessageDelete{0xB300000000000003ull}),
        golden("ScheduledMessageDelete.empty", ScheduledMessageDelete{}),
        golden("ScheduledMessageDeleted.full", ScheduledMessageDeleted{true, 0xB400000000000004ull, "cancelled"}),
        golden("ScheduledMessageDeleted.empty", ScheduledMessageDeleted{}),
        golden("ScheduledMessageFired.full", ScheduledMessageFired{0xB500000000000005ull, 0xB5000005, 0xFFFFFFFE}),
        golden("ScheduledMessageFired.empty", ScheduledMessageFired{}),
        golden("ScheduledMessageFired.wide", ScheduledMessageFired{0xB500000000000006ull, 0xB5000006, 0xAAAAAAAA12345678ull}),
        golden("PollCreate.full",
               PollCreate{0xC1000001, "Lunch?", {"pizza", "sushi \xF0\x9F\x8D\xA3", "salad"}, true, false, 86400}),
        golden("PollCreate.empty", PollCreate{}),
        golden("PollCreate.ten", PollCreate{0xC1000002, "Pick", ten, false, true, 604800}),
        golden("PollCreate.maxstr",
               PollCreate{0xC1000003, std::string(65535, 'q'), {std::string(65535, 'a'), "b"}, false, false, 0}),
        golden("PollCreateResponse.full", PollCreateResponse{true, 0xC200000000000002ull, 0xC300000000000003ull, ""}),
        golden("PollCreateResponse.empty", PollCreateResponse{}),
        golden("PollCreateResponse.refused", PollCreateResponse{false, 0, 0, "no rights"}),
        golden("PollVote.full", PollVote{0xC400000000000004ull, 3, true}),
        golden("PollVote.empty", PollVote{}),
        golden("PollVoteBroadcast.full", PollVoteBroadcast{0xC500000000000005ull, 0xC600000000000006ull, 0xC7000007,
                                                           {option(0), option(1), option(2)}, true}),
        golden("PollVoteBroadcast.empty", PollVoteBroadcast{}),
        golden("PollVoteBroadcast.no_options",
               PollVoteBroadcast{0xC500000000000001ull, 0xC600000000000001ull, 0xC7000001, {}, false}),
        golden("PollClose.full", PollClose{0xC800000000000008ull}),
        golden("PollClose.empty", PollClose{}),
        golden("PollCloseBroadcast.full",
               PollCloseBroadcast{0xC900000000000009ull, 0xCA0000000000000Aull, 0xCB00000B, {option(4), option(5)}}),
        golden("PollCloseBroadcast.empty", PollCloseBroadcast{}),
    };
    check_golden(samples(), table);
}

// Relies on none of these records having an optional tail: a record that gained one would decode
// at some cuts and must leave this list. Each key has to have a ".full" sample, because the cuts
// run over that one, from 0 bytes up to one byte short.
TEST(PollRecords, EveryRecordFailsAtEveryCut) {
    check_prefixes_fail(samples(), {
                                       {"ScheduledMessageDescriptor", recoder<ScheduledMessageDescriptor>()},
                                       {"PollOption", recoder<PollOption>()},
                                       {"ScheduledMessageCreate", recoder<ScheduledMessageCreate>()},
                                       {"ScheduledMessageCreated", recoder<ScheduledMessageCreated>()},
                                       {"ScheduledMessageListResponse", recoder<ScheduledMessageListResponse>()},
                                       {"ScheduledMessageDelete", recoder<ScheduledMessageDelete>()},
                                       {"ScheduledMessageDeleted", recoder<ScheduledMessageDeleted>()},
                                       {"ScheduledMessageFired", recoder<ScheduledMessageFired>()},
                                       {"PollCreate", recoder<PollCreate>()},
                                       {"PollCreateResponse", recoder<PollCreateResponse>()},
                                       {"PollVote", recoder<PollVote>()},
                                       {"PollVoteBroadcast", recoder<PollVoteBroadcast>()},
                                       {"PollClose", recoder<PollClose>()},
                                       {"PollCloseBroadcast", recoder<PollCloseBroadcast>()},
                                   });
}

TEST(PollRecords, WideIdsTravelAsTheirLow32BitsAndComeBackZeroExtended) {
    auto c = dec<ScheduledMessageCreate>(samples().at("ScheduledMessageCreate.wide"));
    ASSERT_TRUE(c);
    // The record was built with 0x0000000100000007 and 0xFFFFFFFFFFFFFFFF. Only the low halves are
    // on the wire, so 7 and 0xFFFFFFFF come back. The intact send_at shows that the reader took
    // four bytes per id and stayed aligned.
    EXPECT_EQ(c->attachment_ids, (std::vector<uint64_t>{7, 0xFFFFFFFF}));
    EXPECT_EQ(c->send_at, 1741000000003ull);
    auto f = dec<ScheduledMessageFired>(samples().at("ScheduledMessageFired.wide"));
    ASSERT_TRUE(f);
    // Built from 0xAAAAAAAA12345678; the upper half is lost on writing and reads back as zero.
    EXPECT_EQ(f->message_id, 0x12345678u);
}

TEST(PollRecords, VoteBroadcastWithoutOptions) {
    const Bytes& p = samples().at("PollVoteBroadcast.no_options");
    // Two u64 ids, a u32, the one-byte option count and the closing flag make 22 bytes, which puts
    // the count at offset 20. The size is asserted first so that indexing p[20] stays in bounds.
    ASSERT_EQ(p.size(), 8u + 8 + 4 + 1 + 1);
    EXPECT_EQ(p[20], 0);
    auto b = dec<PollVoteBroadcast>(p);
    ASSERT_TRUE(b);
    EXPECT_TRUE(b->options.empty());
}

TEST(PollRecords, CountsAboveBytesLeftFailBeforeAnyElement) {
    // Poll options counted in one byte: 200 strings announced, 3 bytes left.
    {
        // Little-endian layout: u32 1, string length 1, 'Q', then the option count 200. The zeros
        // after it would read as one empty string, so an empty options list shows that the count
        // was refused before any string was read. The position stays at 4 + 2 + 1 + 1 = 8, just
        // past the count.
        Bytes p = {1, 0, 0, 0, 1, 0, 'Q', 200, 0, 0, 0};
        BinaryReader r(p);
        PollCreate c;
        EXPECT_FALSE(deserialize(r, c));
        EXPECT_TRUE(r.failed);
        EXPECT_EQ(r.pos, 8u);
        EXPECT_TRUE(c.options.empty());
    }
    // A voter list inside the last option claims more ids than the bytes left: the broadcast fails.
    {
        BinaryWriter w;
        w.write_u64(1);
        w.write_u64(2);
        w.write_u32(3);
        w.write_u8(1);
        w.write_u8(0);
        w.write_string("x");
        w.write_u16(4);
        // Nine voter ids are announced with only five bytes behind them, one u32 id and one more
        // byte. The failure has to travel from the voter list through the option and the option
        // list up to the broadcast.
        w.write_u16(9);
        w.write_u32(1);
        w.write_u8(0);
        EXPECT_FALSE(dec<PollVoteBroadcast>(w.buffer));
        // The close broadcast has the same layout up to the end of its options, so the same bytes
        // reach the same bad count.
        EXPECT_FALSE(dec<PollCloseBroadcast>(w.buffer));
    }
    // Scheduled attachment ids keep their u16 count check.
    {
        BinaryWriter w;
        w.write_u32(1);
        w.write_string("");
        w.write_bytes(Bytes{});
        // 65535 ids are announced and eight bytes follow. Those would hold two u32 ids, so
        // attachment_ids stays empty only if the count is checked before the first id is stored.
        w.write_u16(0xFFFF);
        w.write_u64(0);
        BinaryReader r(w.buffer);
        ScheduledMessageCreate c;
        EXPECT_FALSE(deserialize(r, c));
        EXPECT_TRUE(r.failed);
        EXPECT_TRUE(c.attachment_ids.empty());
    }
}

}  // namespace
