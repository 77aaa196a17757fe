/*
 * Checks how a video frame is cut into fragments, how their sending is paced, how lost ones are
 * asked for again and how they are looped back unsealed. The functions are called directly on byte
 * buffers, with no network or threads. The first test follows a frame through counting, building,
 * reading back and sealing, and joins the pieces again. The later ones compare exact sizes and
 * bytes, because both ends must agree on the layout: a 28-byte media header, a 12-byte fragment
 * header and up to 1400 bytes of data.
 */
#include "client/av/video_fragments.h"

#include <gtest/gtest.h>

#include <numeric>

using namespace quarn::client;

TEST(VideoFragments, FrameSizesGiveCountsLengthsAndDatagramSizes) {
    struct Case {
        size_t size;
        std::vector<size_t> lengths;
    };
    // The sizes lie on both sides of the 1400-byte limit: 1400 still fits in one fragment, and one
    // byte more starts another.
    const Case cases[] = {{1, {1}}, {1400, {1400}}, {1401, {1400, 1}}, {2801, {1400, 1400, 1}}};
    const std::vector<uint8_t> key(32, 7);
    for (const Case& c : cases) {
        std::vector<uint8_t> frame(c.size);
        // The values wrap after 255, and as 1400 is no multiple of 256, the second fragment starts
        // with a different value than the first. Swapped pieces would show in `joined`.
        std::iota(frame.begin(), frame.end(), uint8_t{0});
        ASSERT_EQ(video_fragment_count(c.size), c.lengths.size()) << c.size;
        std::vector<uint8_t> joined;
        for (uint32_t i = 0; i < c.lengths.size(); ++i) {
            uint8_t plain[kVideoFragmentHeader + kVideoFragmentData];
            const size_t n = build_video_fragment(frame.data(), frame.size(), 9, i, plain);
            // The returned length includes the 12-byte header, so the second fragment of a
            // 1401-byte frame is 13 bytes long.
            ASSERT_EQ(n, 12 + c.lengths[i]);
            VideoFragmentHeader h;
            ASSERT_TRUE(read_video_fragment_header(plain, n, h));
            EXPECT_EQ(h.frame_number, 9u);
            EXPECT_EQ(h.index, i);
            EXPECT_EQ(h.count, c.lengths.size());
            EXPECT_EQ(h.length, c.lengths[i]);
            EXPECT_EQ(h.reserved, 0);
            joined.insert(joined.end(), plain + 12, plain + n);
            // Sealed as a video datagram: the data length plus 68 bytes.
            VoicePacketHeader vh;
            vh.flags = kMediaFlagVideo;
            uint8_t datagram[kVideoDatagramMax];
            // 28 bytes of media header, 12 of fragment header and 28 of sealing; a full fragment
            // makes 1468.
            EXPECT_EQ(seal_media_datagram(key.data(), key.size(), vh, plain, n, datagram, sizeof datagram),
                      c.lengths[i] + 68);
        }
        EXPECT_EQ(joined, frame);
    }
}

TEST(VideoFragments, PacingSpreadsLargeFramesOverFourFifthsOfAPeriod) {
    struct Case {
        size_t size;
        int fps;
        int pause_us;
    };
    // The pause is four fifths of the frame period divided by the gaps between bursts of eight,
    // kept within 50 to 5000 µs. At 30 fps that is 26666 µs, and 100 fragments have (100 - 1) / 8
    // = 12 gaps, which gives 2222. All divisions round down.
    const Case cases[] = {
        {11200, 15, 0},                 // eight fragments leave in one burst
        {11201, 15, 5000},              // 53333 / 1, clamped
        {140000, 30, 2222},             // 100 fragments: 26666 / 12
        {11201, 1000, 800},             // 800 / 1
        {2000000, 60, 74},              // 13332 / 178
        {700000, 120, 107},             // 6666 / 62
        {65535u * 1400, 240, 50},       // 3332 / 8191 is 0: the lower bound
        {11201, 0, 5000},               // a rate of 0 counts as 1
    };
    for (const Case& c : cases)
        EXPECT_EQ(video_fragment_pause_us(c.size, c.fps), c.pause_us) << c.size << " at " << c.fps;
}

TEST(VideoFragments, RetransmissionRequestsAreReadByTheirLengthRules) {
    RetransmitRequest r;
    r.requester.fill(1);
    r.streamer.fill(2);
    r.channel_id = 0x80000005;
    r.sequence = 4;
    r.frame_number = 77;
    r.indices = {1, 5, 9};
    const auto d = build_retransmit_request(r);
    // 50 fixed bytes and two for each of the three indices.
    ASSERT_EQ(d.size(), 56u);
    EXPECT_EQ(d[26], kMediaFlagRetransmitRequest);
    RetransmitRequest back;
    ASSERT_TRUE(parse_retransmit_request(d.data(), d.size(), back));
    EXPECT_EQ(back.requester, r.requester);
    EXPECT_EQ(back.streamer, r.streamer);
    EXPECT_EQ(back.channel_id, r.channel_id);
    EXPECT_EQ(back.sequence, 4u);
    EXPECT_EQ(back.frame_number, 77u);
    EXPECT_EQ(back.indices, r.indices);

    // Writes only the index count, low byte first at bytes 48 and 49, and leaves the rest zero.
    // Buffers too short to hold the count are left alone, so nothing is written past their end.
    auto with_count = [](uint16_t n, size_t length) {
        std::vector<uint8_t> b(length, 0);
        if (length >= 50) {
            b[48] = static_cast<uint8_t>(n);
            b[49] = static_cast<uint8_t>(n >> 8);
        }
        return b;
    };
    struct Case {
        uint16_t n;
        size_t length;
        bool accepted;
    };
    // A request needs at least 50 + 2n bytes and may be longer, so three indices pass with 56 or
    // 60 but not 55. 501 has all its 1052 bytes and is refused for the count alone.
    const Case cases[] = {{3, 56, true},   {3, 55, false},    {3, 60, true},  {501, 1052, false},
                          {500, 1050, true}, {0, 50, true},   {0, 49, false}};
    for (const Case& c : cases) {
        const auto b = with_count(c.n, c.length);
        RetransmitRequest out;
        EXPECT_EQ(parse_retransmit_request(b.data(), b.size(), out), c.accepted) << c.n << " in " << c.length;
        if (c.accepted) {
            EXPECT_EQ(out.indices.size(), c.n);
        }
    }
    // A viewer writes at most 100 indices.
    r.indices.assign(150, 3);
    EXPECT_EQ(build_retransmit_request(r).size(), 250u);
}

TEST(VideoFragments, LoopbackFeedsCarryTheFragmentLayoutUnsealed) {
    std::vector<uint8_t> frame(1500, 0xAB);
    uint8_t header[28];
    for (int i = 0; i < 28; ++i) header[i] = static_cast<uint8_t>(i + 1);
    uint8_t plain[kVideoFragmentHeader + kVideoFragmentData];
    const size_t n = build_video_fragment(frame.data(), frame.size(), 3, 0, plain);
    const auto feed = build_viewer_feed(header, plain, n);
    // 28 + 12 + 1400 bytes, with nothing added for sealing.
    ASSERT_EQ(feed.size(), 1440u);
    EXPECT_TRUE(std::equal(header, header + 28, feed.begin()));
    EXPECT_TRUE(std::equal(plain, plain + n, feed.begin() + 28));

    uint8_t preview[kMediaHeaderSize + kVideoFragmentHeader + kVideoFragmentData];
    const size_t len = build_preview_datagram(0x01020304, frame.data(), frame.size(), 6, 1, preview);
    // Fragment 1 holds the 100 bytes left of 1500 after the first 1400, behind 40 bytes of
    // headers.
    ASSERT_EQ(len, 40u + 100);
    for (int i = 0; i < 28; ++i) {
        // Only the channel id, low byte first at bytes 20 to 23, and the video flag at byte 26 are
        // set. Token, sequence and length stay zero.
        const uint8_t expect = i == 20 ? 4 : i == 21 ? 3 : i == 22 ? 2 : i == 23 ? 1 : i == 26 ? 2 : 0;
        EXPECT_EQ(preview[i], expect) << "byte " << i;
    }
    VideoFragmentHeader h;
    ASSERT_TRUE(read_video_fragment_header(preview + 28, len - 28, h));
    EXPECT_EQ(h.frame_number, 6u);
    EXPECT_EQ(h.index, 1);
    EXPECT_EQ(h.count, 2);
    EXPECT_EQ(h.length, 100);
}
