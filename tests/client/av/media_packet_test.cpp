// The media datagram header, routing by flags, sealing bound to the header, registration.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "client/av/media_packet.h"
#include "core/crypto.h"
#include "tests/support/test_support.h"

using namespace quarn;
using namespace quarn::client;

namespace {

// The bytes within each multi-byte field differ, so a wrong byte order or a swapped field shows in
// the output.
VoicePacketHeader sample_header(uint8_t flags) {
    VoicePacketHeader h;
    for (int i = 0; i < 16; ++i) h.session_token[i] = static_cast<uint8_t>(0xA0 + i);
    h.channel_id = 0x01020304;
    h.sequence = 0x0A0B0C0D;
    h.flags = flags;
    return h;
}

std::vector<uint8_t> key_of(uint8_t fill) { return std::vector<uint8_t>(32, fill); }

// The buffer is given the largest datagram size and then cut to the returned length. A refused
// seal returns 0 and so leaves an empty vector.
std::vector<uint8_t> seal(const std::vector<uint8_t>& key, uint8_t flags, size_t plain_len) {
    std::vector<uint8_t> plain(plain_len);
    for (size_t i = 0; i < plain_len; ++i) plain[i] = static_cast<uint8_t>(i * 7);
    std::vector<uint8_t> out(kMediaDatagramMax);
    size_t n = seal_media_datagram(key.data(), key.size(), sample_header(flags), plain.data(), plain.size(), out.data(),
                                   out.size());
    out.resize(n);
    return out;
}

// Returns the length of the opened data or -1; the data itself is dropped, as the callers only
// check the outcome.
int32_t open(const std::vector<uint8_t>& key, const std::vector<uint8_t>& d) {
    uint8_t out[kMediaDatagramMax];
    return open_media_datagram(key.data(), key.size(), d.data(), d.size(), out, sizeof out);
}

}  // namespace

TEST(MediaHeader, WritesLittleEndianFieldsInOrder) {
    VoicePacketHeader h = sample_header(kMediaFlagScreenAudio);
    h.sealed_length = 0x1234;
    uint8_t b[kMediaHeaderSize];
    write_media_header(b, h);
    // The 28 bytes are 16 of token, 4 of channel, 4 of sequence, 2 of sealed length, one of flags
    // and one zero. Channel 0x01020304 is therefore written as 04 03 02 01.
    EXPECT_EQ(jevtest::to_hex(std::vector<uint8_t>(b, b + 28)),
              "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf"
              "04030201"
              "0d0c0b0a"
              "3412"
              "04"
              "00");
    VoicePacketHeader back;
    ASSERT_TRUE(read_media_header(b, 28, back));
    EXPECT_EQ(back.session_token, h.session_token);
    EXPECT_EQ(back.channel_id, h.channel_id);
    EXPECT_EQ(back.sequence, h.sequence);
    EXPECT_EQ(back.sealed_length, 0x1234);
    EXPECT_EQ(back.flags, 4);
    EXPECT_FALSE(read_media_header(b, 27, back));
}

TEST(MediaHeader, RoutesVideoBeforeScreenSound) {
    // Bits 2 and 8 mean video whatever else is set, then bit 4 means screen sound, and the rest is
    // voice. So 6, which is 2 and 4 together, is video, while 5 is screen sound.
    struct Case {
        uint8_t flags;
        MediaKind kind;
    } cases[] = {{0, MediaKind::Voice},  {1, MediaKind::Voice},       {16, MediaKind::Voice},
                 {2, MediaKind::Video},  {8, MediaKind::Video},       {6, MediaKind::Video},
                 {4, MediaKind::ScreenAudio}, {5, MediaKind::ScreenAudio}};
    for (const Case& c : cases) EXPECT_EQ(classify_media_flags(c.flags), c.kind) << int(c.flags);
}

TEST(MediaHeader, RegistrationIsHeaderAloneWithZeroTail) {
    SessionToken t{};
    t.fill(0x5A);
    std::vector<uint8_t> d = make_registration_datagram(t, dm_call_channel_id(5));
    ASSERT_EQ(d.size(), 28u);
    // The call's channel id is 5 with the top bit set, 0x80000005, written low byte first.
    // Sequence, length, flags and the last byte are all zero.
    EXPECT_EQ(jevtest::to_hex(std::vector<uint8_t>(d.begin() + 16, d.end())), "050000800000000000000000");
}

TEST(MediaSeal, OpensOnlyWithTheSameHeaderBytesThatTheAadCovers) {
    const std::vector<uint8_t> key = key_of(7);
    const std::vector<uint8_t> d = seal(key, kMediaFlagVideo, 100);
    // 28 bytes of header, 100 of data and 28 added by sealing.
    ASSERT_EQ(d.size(), 28u + 12 + 100 + 16);
    EXPECT_EQ(d[24] | d[25] << 8, 0) << "video carries no sealed length";
    ASSERT_EQ(open(key, d), 100);
    for (size_t i = 0; i < 28; ++i) {
        std::vector<uint8_t> t = d;
        t[i] ^= 0x01;
        // Token, channel and sequence (bytes 0 to 23) and the flags (byte 26) are bound to the
        // seal. The length bytes and the last byte are not, so a video datagram still opens after
        // they change.
        const bool covered = i <= 23 || i == 26;
        // Flipping bit 0 of the flags turns 2 into 3, still video.
        EXPECT_EQ(open(key, t) > 0, !covered) << "header byte " << i;
    }
    std::vector<uint8_t> t = d;
    t.back() ^= 0x80;
    EXPECT_EQ(open(key, t), -1);
    EXPECT_EQ(open(key_of(8), d), -1);
}

TEST(MediaSeal, VoiceIsBoundedBySealedLength) {
    const std::vector<uint8_t> key = key_of(3);
    std::vector<uint8_t> d = seal(key, kMediaFlagVoice, 60);
    const int sealed = d[24] | d[25] << 8;
    // Voice does fill in the length, and it counts the sealed part alone: 60 + 28 = 88 of the 116
    // bytes.
    ASSERT_EQ(sealed, 60 + 28);
    ASSERT_EQ(static_cast<size_t>(sealed), d.size() - 28);
    EXPECT_EQ(open(key, d), 60);
    d[24] = static_cast<uint8_t>(sealed + 1);
    EXPECT_EQ(open(key, d), -1) << "one byte more than present";
    d[24] = 0;
    d[25] = 0;
    EXPECT_EQ(open(key, d), -1) << "zero length";
    // Trailing bytes beyond the sealed length are not part of the voice payload.
    std::vector<uint8_t> longer = seal(key, kMediaFlagVoice, 60);
    longer.push_back(0xEE);
    // The extra byte is ignored because the length still says 88; only that many bytes after the
    // header go into the check.
    EXPECT_EQ(open(key, longer), 60);
}

TEST(MediaSeal, RefusesBadKeysAndFallsBackToThePreviousKey) {
    std::vector<uint8_t> out(kMediaDatagramMax);
    const uint8_t plain[4] = {1, 2, 3, 4};
    // Sealing reports a refusal as 0 bytes, whereas opening reports it as -1.
    EXPECT_EQ(seal_media_datagram(nullptr, 0, sample_header(0), plain, 4, out.data(), out.size()), 0u);
    const std::vector<uint8_t> short_key(31, 1);
    EXPECT_EQ(seal_media_datagram(short_key.data(), 31, sample_header(0), plain, 4, out.data(), out.size()), 0u);
    // Four bytes of data need 28 + 4 + 28 = 60 bytes of room, so 40 are too few.
    EXPECT_EQ(seal_media_datagram(key_of(1).data(), 32, sample_header(0), plain, 4, out.data(), 40), 0u);

    const std::vector<uint8_t> old_key = key_of(1), new_key = key_of(2);
    const std::vector<uint8_t> d = seal(old_key, kMediaFlagScreenAudio, 20);
    uint8_t buf[kMediaDatagramMax];
    // The new key fails, and the previous one then opens the datagram. An empty previous key, as
    // in the next call, leaves nothing to fall back to.
    EXPECT_EQ(open_media_datagram_either(new_key, old_key, d.data(), d.size(), buf, sizeof buf), 20);
    EXPECT_EQ(open_media_datagram_either(new_key, {}, d.data(), d.size(), buf, sizeof buf), -1);
    // The key is right here, but 27 bytes do not even hold a header.
    EXPECT_EQ(open_media_datagram_either(old_key, {}, d.data(), 27, buf, sizeof buf), -1);
}
