/*
 * Checks that FrameReader gives back whole frames however the byte stream is cut. Frames are built
 * with build_packet, joined into one stream and passed to feed() in pieces, and after each feed
 * the test calls next() until it stops returning a frame. One test sends the stream through a real
 * TCP connection with a second thread as the writer, the others feed from memory. The size limit
 * is tested with a bare header.
 */
#include "core/frame_reader.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <thread>

#include "core/binary_io.h"

using namespace quarn;

namespace {

std::vector<uint8_t> frame(uint16_t type, const std::vector<uint8_t>& payload) {
    BinaryWriter w;
    w.buffer = payload;
    return build_packet(static_cast<MessageType>(type), w);
}

// A loopback TCP pair: the test writes on one end and reads on the other.
struct Loopback {
    // -1 marks a socket that was not opened, which the destructor skips.
    int server = -1, client = -1, peer = -1;
    Loopback() {
        server = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(server, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(server, 1);
        // The port was left at 0, so the system picked a free one at bind. It has to be read back
        // before connecting.
        socklen_t len = sizeof a;
        getsockname(server, reinterpret_cast<sockaddr*>(&a), &len);
        client = socket(AF_INET, SOCK_STREAM, 0);
        // The connection completes in the listen queue, so one thread can connect first and accept
        // afterwards.
        EXPECT_EQ(connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        peer = accept(server, nullptr, nullptr);
    }
    ~Loopback() {
        for (int fd : {server, client, peer})
            if (fd >= 0) close(fd);
    }
};

TEST(FrameReader, CutsASplitLoopbackStreamIntoTheSentFrames) {
    // Fixed seeds give the same frames and the same cuts in each run.
    std::mt19937 rng(1234);
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> sent;
    sent.push_back({0x0611, {}});
    for (int i = 0; i < 200; ++i) {
        std::vector<uint8_t> p(rng() % 300);
        for (auto& b : p) b = static_cast<uint8_t>(rng());
        sent.push_back({static_cast<uint16_t>(0x0300 + i % 7), p});
    }
    // A payload of exactly the largest allowed size must pass, and it is spread over many reads.
    sent.push_back({0x0407, std::vector<uint8_t>(kMaxPayloadSize, 0x5A)});
    sent.push_back({0x0100, {}});

    std::vector<uint8_t> stream;
    for (auto& [t, p] : sent) {
        auto f = frame(t, p);
        stream.insert(stream.end(), f.begin(), f.end());
    }

    Loopback lo;
    // Writing needs its own thread: the stream is larger than the socket buffers can be expected
    // to hold, so a single thread would block in send with nobody reading.
    std::thread writer([&] {
        std::mt19937 cut(99);
        size_t at = 0;
        while (at < stream.size()) {
            size_t n = std::min<size_t>(stream.size() - at, 1 + cut() % 4096);
            // send may take fewer than n bytes, so the position moves by its result. MSG_NOSIGNAL
            // turns a closed connection into an error return instead of SIGPIPE.
            ssize_t w = send(lo.peer, stream.data() + at, n, MSG_NOSIGNAL);
            if (w <= 0) break;
            at += static_cast<size_t>(w);
        }
        // Ends the stream, so recv returns 0 and the read loop below stops.
        shutdown(lo.peer, SHUT_WR);
    });

    FrameReader fr;
    std::vector<Frame> got;
    uint8_t buf[8192];
    for (;;) {
        ssize_t n = recv(lo.client, buf, sizeof buf, 0);
        if (n <= 0) break;
        fr.feed(buf, static_cast<size_t>(n));
        Frame f;
        while (fr.next(f) == FrameReader::Result::Frame) got.push_back(std::move(f));
    }
    writer.join();
    ASSERT_EQ(got.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(got[i].type_word, 0x00060000u | sent[i].first) << i;
        EXPECT_EQ(got[i].payload, sent[i].second) << i;
    }
    EXPECT_EQ(fr.buffered(), 0u);
}

TEST(FrameReader, RefusesAPayloadAboveSixteenMiB) {
    FrameReader fr;
    uint8_t header[8] = {};
    uint32_t len = kMaxPayloadSize + 1;
    // The payload length is in the first four header bytes.
    std::memcpy(header, &len, 4);
    fr.feed(header, 8);
    Frame f;
    // Refused from the header alone, before a single payload byte has arrived.
    EXPECT_EQ(fr.next(f), FrameReader::Result::Oversized);

    FrameReader ok;
    len = kMaxPayloadSize;
    std::memcpy(header, &len, 4);
    ok.feed(header, 8);
    EXPECT_EQ(ok.next(f), FrameReader::Result::NeedMore);
}

TEST(FrameReader, ByteByByteAndManyFramesInOneFeed) {
    std::vector<uint8_t> stream;
    for (int i = 0; i < 5; ++i) {
        // Frame i has i payload bytes, so the size shows below that the frames come out in order.
        auto f = frame(0x0301, std::vector<uint8_t>(static_cast<size_t>(i), static_cast<uint8_t>(i)));
        stream.insert(stream.end(), f.begin(), f.end());
    }
    FrameReader one;
    int frames = 0;
    for (uint8_t b : stream) {
        one.feed(&b, 1);
        Frame f;
        while (one.next(f) == FrameReader::Result::Frame) ++frames;
    }
    EXPECT_EQ(frames, 5);
    FrameReader all;
    all.feed(stream.data(), stream.size());
    Frame f;
    frames = 0;
    while (all.next(f) == FrameReader::Result::Frame) {
        EXPECT_EQ(f.payload.size(), static_cast<size_t>(frames));
        ++frames;
    }
    EXPECT_EQ(frames, 5);
}

}  // namespace
