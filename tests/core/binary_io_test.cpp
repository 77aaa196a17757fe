/*
 * Pins the byte layout that BinaryWriter produces and how BinaryReader behaves when data runs out.
 * Writer tests compare hex dumps, and reader tests start from hex or from a writer's buffer and
 * watch the position and the failed flag. That flag stays set once raised, but how later reads
 * react to it differs by kind. The list tests build on both classes, with a ListRule giving the
 * width of the count and an optional cap.
 */
#include "core/binary_io.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

using namespace quarn;
using jevtest::from_hex;
using jevtest::to_hex;

namespace {

std::vector<uint8_t> bytes_of(const BinaryWriter& w) { return w.buffer; }

// Integers go low byte first and a bool takes one byte. The float 1.0 is 0x3F800000 in IEEE 754,
// hence 0000803f.
TEST(BinaryWriter, FixedWidthEncodingsAreLittleEndian) {
    BinaryWriter w;
    w.write_u16(0x1234);
    w.write_u32(1);
    w.write_i64(-1);
    w.write_bool(true);
    w.write_bool(false);
    w.write_u64(0x0102030405060708ull);
    w.write_f32(1.0f);
    EXPECT_EQ(to_hex(bytes_of(w)), "3412" "01000000" "ffffffffffffffff" "01" "00" "0807060504030201" "0000803f");
}

// A string carries a 16-bit length, a byte block a 32-bit one, and raw bytes none, so the reader
// of raw data must know the size already.
TEST(BinaryWriter, StringsBytesAndRaw) {
    BinaryWriter w;
    w.write_string("hi");
    w.write_bytes(std::vector<uint8_t>{1, 2, 3});
    const uint8_t raw[2] = {9, 8};
    w.write_bytes(raw, 2);
    w.write_raw(raw, 2);
    EXPECT_EQ(to_hex(bytes_of(w)), "02006869" "03000000010203" "020000000908" "0908");
}

// The 16-bit length allows 65535 bytes at most. If the cut would fall inside a character, it moves
// back to where that character starts. In the last case only continuation bytes follow the first
// byte, so it moves back to 0.
TEST(BinaryWriter, CutsLongStringsWithoutSplittingUtf8) {
    struct Case {
        std::string s;
        size_t written;
    };
    std::string three_byte = "\xE2\x82\xAC";  // euro sign
    std::string all_cont(70000, '\x80');
    all_cont[0] = 'a';
    const Case cases[] = {
        {std::string(65535, 'a'), 65535},
        {std::string(70000, 'a'), 65535},
        {std::string(65534, 'a') + three_byte, 65534},
        {std::string(65533, 'a') + three_byte, 65533 + 0},  // the character would end at 65536
        {std::string(65532, 'a') + three_byte, 65535},
        {all_cont, 0},
    };
    for (const auto& c : cases) {
        BinaryWriter w;
        w.write_string(c.s);
        ASSERT_EQ(w.size(), 2 + c.written);
        BinaryReader r(w.buffer);
        EXPECT_EQ(r.read_u16(), c.written);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(w.data() + 2), c.written), c.s.substr(0, c.written));
    }
}

// The envelope is a 32-bit payload size, a 16-bit type and a 16-bit number that is 6 unless given.
// The size leaves out the 8 envelope bytes, so one payload byte gives 1. The writer itself is not
// changed.
TEST(BuildPacket, EnvelopeThenPayload) {
    BinaryWriter empty;
    EXPECT_EQ(to_hex(build_packet(MessageType::TextMessageSend, empty)), "00000000" "0003" "0600");
    BinaryWriter w;
    w.write_u8(0xAB);
    auto p = build_packet(MessageType::RendezvousFrame, w, 7);
    EXPECT_EQ(to_hex(p), "01000000" "e015" "0700" "ab");
    EXPECT_EQ(w.size(), 1u);
}

// A read that does not fit returns zero, sets the flag and leaves the position where it was.
TEST(BinaryReader, ShortFixedReadFailsInPlaceAndLaterReadsStillWork) {
    auto b = from_hex("010203");
    BinaryReader r(b);
    EXPECT_EQ(r.read_u32(), 0u);
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.pos, 0u);
    EXPECT_EQ(r.read_u8(), 1u);  // fixed reads ignore the sticky flag
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.read_f32(), 0.0f);  // two bytes left
    EXPECT_EQ(r.pos, 1u);
}

TEST(BinaryReader, BoolIsAnyNonZeroByte) {
    auto b = from_hex("0200");
    BinaryReader r(b);
    EXPECT_TRUE(r.read_bool());
    EXPECT_FALSE(r.read_bool());
    EXPECT_FALSE(r.failed);
}

TEST(BinaryReader, StringShortByOneConsumesOnlyThePrefix) {
    auto b = from_hex("0a00" "414243444546474849");  // announces 10, 9 remain
    BinaryReader r(b);
    // The prefix 0a00 is 10. The position stays behind the prefix, unlike a short fixed read,
    // which consumes nothing.
    EXPECT_EQ(r.read_string(), "");
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.pos, 2u);
}

// Strings do respect the flag: the length is consumed but the text is not, even though it is
// there.
TEST(BinaryReader, StringAfterFailureIsEmptyButTakesThePrefix) {
    auto b = from_hex("0200" "6869");
    BinaryReader r(b);
    r.failed = true;
    EXPECT_EQ(r.read_string(), "");
    EXPECT_EQ(r.pos, 2u);
    BinaryReader r2(b);
    EXPECT_EQ(r2.read_string(), "hi");
    EXPECT_FALSE(r2.failed);
}

TEST(BinaryReader, BytesAndRaw) {
    auto b = from_hex("02000000" "aabb" "ccdd" "01");
    BinaryReader r(b);
    EXPECT_EQ(r.read_bytes(), (std::vector<uint8_t>{0xaa, 0xbb}));
    uint8_t two[2];
    r.read_raw(two, 2);
    EXPECT_EQ(two[0], 0xcc);
    uint8_t big[4] = {7, 7, 7, 7};
    // The first two reads took 6 and 2 bytes, so one of nine remains and four cannot be read.
    r.read_raw(big, 4);
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.pos, 8u);
    EXPECT_EQ(big[0], 7);  // nothing copied
    auto prefix_only = from_hex("0500");
    BinaryReader r2(prefix_only);
    EXPECT_TRUE(r2.read_bytes().empty());
    EXPECT_TRUE(r2.failed);
    EXPECT_EQ(r2.pos, 0u);  // a 2-byte buffer cannot hold the 4-byte prefix
}

// The count is compared with the bytes left, not with the real element size. Three elements in two
// bytes are refused at once. Three 32-bit elements in three bytes get past that check although
// they need 12.
TEST(Lists, CountCheckAllowsOneElementPerRemainingByte) {
    std::vector<uint8_t> out;
    auto two_left = from_hex("0300" "0102");
    BinaryReader r(two_left);
    EXPECT_FALSE(read_list(r, out));
    EXPECT_TRUE(r.failed);

    std::vector<uint32_t> wide;
    auto three_left = from_hex("0300" "010203");
    BinaryReader r2(three_left);
    EXPECT_FALSE(read_list(r2, wide));  // passes the count check, fails on the elements
    EXPECT_TRUE(r2.failed);

    auto zero_at_end = from_hex("0000");
    BinaryReader r3(zero_at_end);
    EXPECT_TRUE(read_list(r3, wide));
    EXPECT_TRUE(wide.empty());
}

// An exceeded cap returns false but normally leaves the failed flag clear, so a caller must look
// at the return value. The count has been consumed by then and the elements have not.
TEST(Lists, CapsFailBeforeReadingAndOnlyWhitelistStyleCapsSetFailed) {
    std::vector<uint32_t> ids;
    BinaryWriter w;
    w.write_u32(10001);
    for (int i = 0; i < 10001; ++i) w.write_u32(i);
    BinaryReader r(w.buffer);
    EXPECT_FALSE(read_list(r, ids, list32(10000)));
    EXPECT_FALSE(r.failed);
    EXPECT_EQ(r.pos, 4u);
    EXPECT_TRUE(ids.empty());

    ListRule sets_failed = list32(1024);
    sets_failed.cap_sets_failed = true;
    BinaryWriter w2;
    w2.write_u32(1025);
    BinaryReader r2(w2.buffer);
    std::vector<std::string> exts;
    EXPECT_FALSE(read_list(r2, exts, sets_failed));
    EXPECT_TRUE(r2.failed);
}

// rule.width is the size of the count in bytes, and three 16-bit values add 6. A list exactly as
// long as its cap, as with list32(3), is accepted.
TEST(Lists, RoundTripInEveryWidth) {
    const std::vector<uint16_t> v{1, 2, 0xFFFF};
    for (ListRule rule : {kList, kList8, list32(3)}) {
        BinaryWriter w;
        write_list(w, v, rule);
        EXPECT_EQ(w.size(), static_cast<size_t>(rule.width) + 6);
        BinaryReader r(w.buffer);
        std::vector<uint16_t> back;
        EXPECT_TRUE(read_list(r, back, rule));
        EXPECT_EQ(back, v);
    }
}

// A one-byte count can say at most 255, so the last 45 of 300 elements are dropped and the count
// matches what was written.
TEST(Lists, WriterCutsOverlongListsToWhatTheCountCanSay) {
    std::vector<uint8_t> v(300, 5);
    BinaryWriter w;
    write_list(w, v, kList8);
    EXPECT_EQ(w.size(), 1u + 255u);
    EXPECT_EQ(w.buffer[0], 255);
}

}  // namespace
