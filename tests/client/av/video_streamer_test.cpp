// The own screen stream against a private Xvfb: frames are opened, reassembled and decoded
// back with libavcodec; resends are checked byte for byte.

#include "client/av/video_streamer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include <gtest/gtest.h>
// After gtest: Xlib defines None and Bool as macros.
#include <X11/Xlib.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "client/av/video_fragments.h"
#include "tests/support/test_support.h"
#include "tests/support/xvfb_server.h"

using namespace quarn::client;
using quarn::SessionToken;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Both ends share this key: the tests hand it to the streamer, and open_fragment opens the
// datagrams with it. It is 32 bytes long; the pacing test shows that a 16-byte key sends nothing.
const std::vector<uint8_t> kKey(32, 0x5A);

// Stands in for the network as the streamer's packet_sink. A running stream calls it while the
// test thread polls size(), so the mutex guards the list, and the datagram is copied because only
// a pointer is handed over.
struct Recorder {
    std::mutex m;
    std::vector<std::vector<uint8_t>> datagrams;
    // The result given for a send. A refused datagram is still recorded, so size() counts
    // attempts, not successes.
    bool accept = true;
    bool operator()(const uint8_t* d, int n) {
        std::lock_guard<std::mutex> lock(m);
        datagrams.emplace_back(d, d + n);
        return accept;
    }
    size_t size() {
        std::lock_guard<std::mutex> lock(m);
        return datagrams.size();
    }
};

struct Opened {
    VoicePacketHeader header;
    VideoFragmentHeader fragment;
    std::vector<uint8_t> data;
};

// Undoes what the streamer did to one fragment: the media header is read in the clear, the rest is
// opened with kKey, and the plain text splits into a 12-byte fragment header and a piece of the
// encoded frame.
Opened open_fragment(const std::vector<uint8_t>& d) {
    Opened o;
    EXPECT_TRUE(read_media_header(d.data(), d.size(), o.header));
    uint8_t plain[2048];
    const int32_t n = open_media_datagram(kKey.data(), kKey.size(), d.data(), d.size(), plain, sizeof plain);
    EXPECT_GE(n, 12);
    // EXPECT_GE does not leave the function, so this check keeps a failed open, with n below 12,
    // from building a range that ends before it begins.
    if (n >= 12) {
        read_video_fragment_header(plain, static_cast<size_t>(n), o.fragment);
        o.data.assign(plain + 12, plain + n);
    }
    return o;
}

// Frames keyed by number, from datagrams that all arrived.
std::map<uint32_t, std::vector<uint8_t>> reassemble(const std::vector<std::vector<uint8_t>>& datagrams) {
    // Ordered maps here and in the result give the frames in rising number, the order in which the
    // decoder has to be fed.
    std::map<uint32_t, std::vector<Opened>> parts;
    for (const auto& d : datagrams) {
        Opened o = open_fragment(d);
        parts[o.fragment.frame_number].push_back(std::move(o));
    }
    std::map<uint32_t, std::vector<uint8_t>> frames;
    for (auto& [number, list] : parts) {
        // A frame is kept only when it has as many fragments as it announces; one cut off when the
        // stream stopped is left out. A duplicate would also make the sizes differ, so this suits
        // first sends, not resends.
        if (list.size() != list.front().fragment.count) continue;
        // Sorted by index so that the pieces join in the order in which the frame was cut,
        // whatever order they were recorded in.
        std::sort(list.begin(), list.end(), [](const Opened& a, const Opened& b) { return a.fragment.index < b.fragment.index; });
        auto& f = frames[number];
        for (const auto& o : list) f.insert(f.end(), o.data.begin(), o.data.end());
    }
    return frames;
}

class VideoStreamerTest : public testing::Test {
protected:
    void SetUp() override {
        // A skip ends SetUp and the test body never runs, but TearDown still does. That is why
        // TearDown checks d for null and why stop() is called there on a streamer that was never
        // started.
        if (xvfb.display().empty()) GTEST_SKIP() << "needs Xvfb";
        d = XOpenDisplay(xvfb.display().c_str());
        ASSERT_NE(d, nullptr);
        // Four quadrants of known colours, drawn by the server from their backgrounds.
        const unsigned long colours[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
        for (int i = 0; i < 4; ++i) {
            // The windows tile the 640x480 screen without borders: i = 1 lands at (320, 0) and i =
            // 2 at (0, 240), giving red and green above, blue and white below.
            const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), (i % 2) * 320, (i / 2) * 240, 320, 240, 0, 0,
                                                 colours[i]);
            XMapWindow(d, w);
        }
        // Xlib buffers requests. XSync sends them and waits until the server has handled them, so
        // the quadrants are there before a capture starts.
        XSync(d, False);
        token.fill(0x11);
        // The lambda refers to the fixture's sink instead of holding a copy: a Recorder has a
        // mutex and cannot be copied, and the tests read this very object.
        streamer.packet_sink = [this](const uint8_t* p, int n) { return sink(p, n); };
    }
    void TearDown() override {
        streamer.stop();
        if (d) XCloseDisplay(d);
    }

    // Polls until n datagrams are recorded or the limit, adjusted by load_tolerant_ms, has passed.
    // The last comparison decides the result, so a datagram that came in just at the limit still
    // counts.
    bool wait_for_datagrams(size_t n, std::chrono::seconds limit = 20s) {
        const auto end = Clock::now() + std::chrono::milliseconds(jevtest::load_tolerant_ms(static_cast<int>(
                                            std::chrono::duration_cast<std::chrono::milliseconds>(limit).count())));
        while (sink.size() < n && Clock::now() < end) std::this_thread::sleep_for(10ms);
        return sink.size() >= n;
    }

    // Members are destroyed in reverse order, so the streamer goes before the sink its callback
    // uses, and the X server goes last.
    jevtest::XvfbServer xvfb{"640x480x24"};
    Display* d = nullptr;
    Recorder sink;
    VideoStreamer streamer;
    SessionToken token{};
    sockaddr_in server{};
};

// BGRA of a decoded picture.
std::vector<uint8_t> to_bgra(const AVFrame* f) {
    // Rows are packed with no padding, width * 4 bytes each, so a caller finds pixel (x, y) at (y
    // * width + x) * 4.
    std::vector<uint8_t> out(static_cast<size_t>(f->width) * f->height * 4);
    // Source and target sizes are equal: the context changes the pixel format only, and positions
    // in the picture stay comparable.
    SwsContext* s = sws_getContext(f->width, f->height, static_cast<AVPixelFormat>(f->format), f->width, f->height,
                                   AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    uint8_t* dst[1] = {out.data()};
    const int stride[1] = {f->width * 4};
    sws_scale(s, f->data, f->linesize, 0, f->height, dst, stride);
    sws_freeContext(s);
    return out;
}

// Runs the whole way for each requested codec: capture, scale, encode, fragment, seal, then open,
// join and decode. The streamer may open another codec than the one requested, so the decoder is
// picked by codec().
TEST_F(VideoStreamerTest, StreamDecodesBackToThePictureWithTheCodecThatOpened) {
    for (VideoCodec requested : {VideoCodec::VP8, VideoCodec::H264}) {
        SCOPED_TRACE(static_cast<int>(requested));
        {
            std::lock_guard<std::mutex> lock(sink.m);
            // The second pass must not see the first one's datagrams, because the check below
            // compares each sequence number with its place in the list.
            sink.datagrams.clear();
        }
        {
            // The key is set before start, since frames without a key are dropped. It is shared
            // with the running stream, hence key_mutex.
            std::lock_guard<std::mutex> lock(streamer.key_mutex);
            streamer.key = kKey;
        }
        quarn::platform::CaptureTarget target;  // the default screen
        ASSERT_TRUE(streamer.start(0, server, token, 42, target, 320, 240, 15, 1500, requested));
        ASSERT_TRUE(streamer.running.load());
        ASSERT_TRUE(wait_for_datagrams(8));
        streamer.stop();
        std::vector<std::vector<uint8_t>> datagrams;
        {
            std::lock_guard<std::mutex> lock(sink.m);
            datagrams = sink.datagrams;
        }
        for (size_t i = 0; i < datagrams.size(); ++i) {
            const Opened o = open_fragment(datagrams[i]);
            EXPECT_EQ(o.header.session_token, token);
            EXPECT_EQ(o.header.channel_id, 42u);
            // Numbers start at zero with each start and have no gaps, so the datagram at place i
            // carries sequence i.
            EXPECT_EQ(o.header.sequence, i);
            EXPECT_EQ(o.header.flags, kMediaFlagVideo);
            EXPECT_EQ(o.header.sealed_length, 0);
        }
        const auto frames = reassemble(datagrams);
        ASSERT_FALSE(frames.empty());
        // The first frame must be complete, as a new decoder has no earlier picture to build on
        // and needs the key frame that opens the stream.
        EXPECT_EQ(frames.begin()->first, 0u);

        const AVCodec* dec =
            avcodec_find_decoder(streamer.codec() == VideoCodec::H264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_VP8);
        ASSERT_NE(dec, nullptr);
        AVCodecContext* c = avcodec_alloc_context3(dec);
        ASSERT_EQ(avcodec_open2(c, dec, nullptr), 0);
        AVPacket* pkt = av_packet_alloc();
        AVFrame* pic = av_frame_alloc();
        int decoded = 0;
        for (const auto& [number, bytes] : frames) {
            // av_new_packet adds the padding that libavcodec may read past the end of the data.
            // The vector has none, so the bytes are copied in and not merely pointed to.
            av_new_packet(pkt, static_cast<int>(bytes.size()));
            std::memcpy(pkt->data, bytes.data(), bytes.size());
            ASSERT_EQ(avcodec_send_packet(c, pkt), 0) << "frame " << number;
            av_packet_unref(pkt);
            // One packet may yield no picture or several, so pictures are taken until the decoder
            // asks for more input.
            while (avcodec_receive_frame(c, pic) == 0) {
                ++decoded;
                ASSERT_EQ(pic->width, 320);
                ASSERT_EQ(pic->height, 240);
                const auto px = to_bgra(pic);
                // The centre of each quadrant, within what lossy coding may change.
                const int centres[4][2] = {{80, 60}, {240, 60}, {80, 180}, {240, 180}};
                const int expect[4][3] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {255, 255, 255}};  // B, G, R
                for (int q = 0; q < 4; ++q) {
                    // For the second quadrant this is (60 * 320 + 240) * 4 = byte 77760. Three
                    // channels are compared; the fourth is alpha.
                    const uint8_t* p = &px[(static_cast<size_t>(centres[q][1]) * 320 + centres[q][0]) * 4];
                    for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(p[ch], expect[q][ch], 40) << "quadrant " << q;
                }
            }
        }
        // Without this the test would pass with no colour compared if the decoder never gave a
        // picture.
        EXPECT_GT(decoded, 0);
        av_frame_free(&pic);
        av_packet_free(&pkt);
        avcodec_free_context(&c);
    }
}

// Records a short stream, stops it, then asks for fragments again through handle_nack. The stopped
// streamer still answers from the frames it kept, and no new frames mix with the resends.
TEST_F(VideoStreamerTest, ResendsAreByteIdenticalDedupedAndOnlyForThisStream) {
    {
        std::lock_guard<std::mutex> lock(streamer.key_mutex);
        streamer.key = kKey;
    }
    quarn::platform::CaptureTarget target;
    ASSERT_TRUE(streamer.start(0, server, token, 42, target, 320, 240, 15, 1500, VideoCodec::VP8));
    ASSERT_TRUE(wait_for_datagrams(6));
    streamer.stop();
    std::map<std::pair<uint32_t, uint16_t>, std::vector<uint8_t>> sent;
    uint32_t last = 0;
    {
        std::lock_guard<std::mutex> lock(sink.m);
        for (const auto& dgram : sink.datagrams) {
            const Opened o = open_fragment(dgram);
            // The sealed datagram is stored as it went out, not its opened content, so the
            // comparison below also covers the sequence number and the seal.
            sent[{o.fragment.frame_number, o.fragment.index}] = dgram;
            last = std::max(last, o.fragment.frame_number);
        }
        // From here on the sink holds resends only.
        sink.datagrams.clear();
    }
    // The cases below go back to last - 3, which would wrap around to a huge frame number if last
    // were smaller.
    ASSERT_GE(last, 3u);

    auto request = [&](uint32_t frame, std::vector<uint16_t> indices, const SessionToken& streamer_token) {
        RetransmitRequest r;
        r.requester.fill(0x22);
        r.streamer = streamer_token;
        r.frame_number = frame;
        r.indices = std::move(indices);
        return build_retransmit_request(r);
    };
    // Takes what has been resent since the previous call and empties the sink, so each check sees
    // its own request's effect.
    auto taken = [&] {
        std::lock_guard<std::mutex> lock(sink.m);
        auto out = sink.datagrams;
        sink.datagrams.clear();
        return out;
    };
    // handle_nack gets the time as an argument, so the gaps are exact and need no sleeping. One
    // second ahead puts these times after every original send.
    const auto t0 = Clock::now() + 1s;

    // Two requests for one fragment: 30 ms apart one resend, 60 ms apart two.
    struct Case {
        uint32_t frame;
        std::chrono::milliseconds gap;
        size_t resends;
    };
    // Each case uses a frame of its own, so the first case's resend cannot suppress one in the
    // second.
    const Case cases[] = {{last, 30ms, 1}, {last - 1, 60ms, 2}};
    for (const Case& c : cases) {
        const auto r = request(c.frame, {0}, token);
        streamer.handle_nack(r.data(), static_cast<int>(r.size()), t0);
        streamer.handle_nack(r.data(), static_cast<int>(r.size()), t0 + c.gap);
        const auto out = taken();
        ASSERT_EQ(out.size(), c.resends) << c.gap.count() << " ms";
        for (const auto& dgram : out) EXPECT_EQ(dgram, (sent[{c.frame, 0}]));
    }

    SessionToken other{};
    other.fill(0x33);
    struct Ignored {
        const char* why;
        std::vector<uint8_t> datagram;
    };
    auto cut = request(last - 2, {0, 1, 2}, token);
    cut.resize(55);
    // None of these requests is for a fragment resent above, and they come a second later, so the
    // suppression of repeats cannot be what keeps the sink empty.
    const Ignored ignored[] = {
        {"another stream's token", request(last - 2, {0}, other)},
        {"a frame no longer kept", request(last - 3, {0}, token)},
        {"an index past the frame", request(last - 2, {600}, token)},
        {"a list longer than the datagram", cut},
        {"an empty list", request(last - 2, {}, token)},
    };
    for (const Ignored& i : ignored) {
        streamer.handle_nack(i.datagram.data(), static_cast<int>(i.datagram.size()), t0 + 1s);
        EXPECT_TRUE(taken().empty()) << i.why;
    }
}

// A cap of 0 sets no limit, as 60000 passes unchanged. Under a cap of 2500 a request for 3000
// becomes 2500, and 50 is raised to the floor of 100.
TEST(VideoStreamer, BitrateStepsAreBoundedBelowAndByTheCap) {
    struct Case {
        int cap, asked, result;
    };
    const Case cases[] = {{0, 50, 100}, {2500, 3000, 2500}, {2500, 2000, 2000}, {0, 100, 100}, {0, 60000, 60000}};
    VideoStreamer s;
    for (const Case& c : cases) {
        s.bitrate_cap = c.cap;
        s.set_target_bitrate(c.asked);
        EXPECT_EQ(s.bitrate(), c.result) << c.asked << " under cap " << c.cap;
    }
}

// The streamer is never started: fragment_and_send runs on the test's own thread, so the sink can
// be read without its lock once the call returns.
TEST(VideoStreamer, FramesNeedAKeyAndLargeOnesArePacedInBurstsOfEight) {
    VideoStreamer s;
    Recorder sink;
    s.packet_sink = [&](const uint8_t* p, int n) { return sink(p, n); };
    const std::vector<uint8_t> frame(3000, 1);
    s.fragment_and_send(frame.data(), frame.size());  // no key: dropped before numbering
    {
        std::lock_guard<std::mutex> lock(s.key_mutex);
        s.key.assign(16, 1);
    }
    s.fragment_and_send(frame.data(), frame.size());  // wrong length: counted, not sent
    EXPECT_EQ(sink.size(), 0u);
    {
        std::lock_guard<std::mutex> lock(s.key_mutex);
        s.key = kKey;
    }
    s.fragment_and_send(frame.data(), frame.size());
    ASSERT_EQ(sink.size(), 3u);
    // 3000 bytes make fragments of 1400, 1400 and 200. The frame refused for its key length used
    // up frame number 0 and sequences 0 to 2, so this one is frame 1 with sequences 3 to 5.
    for (size_t i = 0; i < 3; ++i) {
        const Opened o = open_fragment(sink.datagrams[i]);
        EXPECT_EQ(o.header.sequence, 3 + i);
        EXPECT_EQ(o.fragment.frame_number, 1u);
    }

    // 100 fragments at the default 15 pictures a second: twelve pauses of 4444 µs.
    const std::vector<uint8_t> big(140000, 2);
    const auto before = Clock::now();
    s.fragment_and_send(big.data(), big.size());
    // 100 fragments hold twelve full bursts of eight and four more. Twelve pauses are 53.3 ms,
    // within the 66.7 ms a picture has at 15 a second. Only the lower bound is checked, since a
    // sleep may run over.
    EXPECT_GE(Clock::now() - before, 12 * 4444us);
    EXPECT_EQ(sink.size(), 103u);
}

TEST(VideoStreamer, AFrameWithTooManyFailedSendsIsCutShortAndAsksForAKeyFrame) {
    VideoStreamer s;
    Recorder sink;
    sink.accept = false;
    s.packet_sink = [&](const uint8_t* p, int n) { return sink(p, n); };
    {
        std::lock_guard<std::mutex> lock(s.key_mutex);
        s.key = kKey;
    }
    const std::vector<uint8_t> frame(14000, 3);  // ten fragments: the fourth failure is over 30 %
    s.fragment_and_send(frame.data(), frame.size());
    // Refused sends are recorded too: four attempts of ten show that the remaining six fragments
    // were not tried.
    EXPECT_EQ(sink.size(), 4u);
    // Later pictures build on the one that was cut short, so only a key frame lets a viewer pick
    // up again.
    EXPECT_TRUE(s.force_keyframe.load());
}

}  // namespace

namespace {

// The stand-in preview program beside the test binary for the length of one test.
class PreviewStandIn {
public:
    PreviewStandIn() {
        // Put in place by a rename and left there: runs of this test beside each other share the
        // program's place, and one removing or rewriting it could fail another's start.
        dir_ = jevtest::make_temp_dir("preview");
        const std::string copy = dir_ + "/jev_stream_preview";
        std::filesystem::copy_file(std::string(JEV_SOURCE_DIR) + "/tests/client/av/preview_stand_in.py", copy);
        // A rename works only within one file system, so the temporary directory has to be on the
        // one that holds the build directory.
        std::filesystem::rename(copy, std::string(JEV_BINARY_DIR) + "/tests/jev_stream_preview");
        record_ = dir_ + "/preview";
        // The preview inherits this variable from the test process, so a PreviewStandIn must exist
        // before the streamer starts its preview.
        setenv("JEV_TEST_PREVIEW_RECORD", record_.c_str(), 1);
    }
    ~PreviewStandIn() {
        unsetenv("JEV_TEST_PREVIEW_RECORD");
        std::filesystem::remove_all(dir_);
    }
    // Waits for a file the stand-in writes.
    std::string wait_for(const std::string& suffix) {
        const auto end = Clock::now() + std::chrono::milliseconds(jevtest::load_tolerant_ms(20000));
        while (Clock::now() < end) {
            if (std::filesystem::exists(record_ + suffix)) return jevtest::read_file(record_ + suffix);
            std::this_thread::sleep_for(20ms);
        }
        // A timeout gives an empty string, which the callers' comparisons of size or content then
        // report as a failure.
        return {};
    }
    // Removes the first run's records; otherwise wait_for would return them at once for the next
    // preview. Call it while no preview is running.
    void forget() {
        std::filesystem::remove(record_ + ".socket");
        std::filesystem::remove(record_ + ".args");
        std::filesystem::remove(record_ + ".picture");
    }

private:
    std::string dir_, record_;
};

std::vector<std::string> split_lines(const std::string& s) {
    std::vector<std::string> out;
    size_t start = 0;
    // The <= keeps the empty piece after a final newline: "a\n" gives "a" and "". An empty text
    // gives one empty line, so a timed-out wait fails the count of ten.
    while (start <= s.size()) {
        const size_t end = s.find('\n', start);
        out.push_back(s.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

TEST_F(VideoStreamerTest, PreviewGetsTheUnencodedPicturesAndTogglesOnFreshPorts) {
    PreviewStandIn stand_in;
    {
        std::lock_guard<std::mutex> lock(streamer.key_mutex);
        streamer.key = kKey;
    }
    quarn::platform::CaptureTarget target;
    ASSERT_TRUE(streamer.start(0, server, token, 42, target, 320, 240, 15, 1500, VideoCodec::VP8));
    const auto args = split_lines(stand_in.wait_for(".args"));
    ASSERT_EQ(args.size(), 10u);
    EXPECT_EQ(args[0], "--port");
    EXPECT_EQ(args[2], "--parent-port");
    EXPECT_EQ(args[4], "--width");
    EXPECT_EQ(args[5], "320");
    EXPECT_EQ(args[6], "--height");
    EXPECT_EQ(args[7], "240");
    EXPECT_EQ(args[8], "--title");
    EXPECT_EQ(args[9], "Stream Preview");
    const int port = std::stoi(args[1]);
    EXPECT_GE(port, 50100);
    EXPECT_TRUE(streamer.is_preview_running());
    // The port was bound before it was chosen and its socket went to the preview at its start,
    // so no other process could take it in between.
    EXPECT_EQ(stand_in.wait_for(".socket"), "handed over");

    const std::string picture = stand_in.wait_for(".picture");
    // The 40 bytes are the 28 of a media header and the 12 of a fragment header; the whole picture
    // follows as 307200 bytes of BGRA in one piece.
    ASSERT_EQ(picture.size(), 40u + 320 * 240 * 4);
    for (int i = 0; i < 28; ++i) {
        if (i >= 20 && i <= 23) continue;  // the sequence
        // The stream's token is all 0x11 and its channel is 42, so the zeros show that the preview
        // is given neither.
        EXPECT_EQ(picture[i], i == 26 ? 2 : 0) << "header byte " << i;
    }
    const auto* px = reinterpret_cast<const uint8_t*>(picture.data() + 40);
    const int centres[4][2] = {{80, 60}, {240, 60}, {80, 180}, {240, 180}};
    const int expect[4][3] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {255, 255, 255}};
    for (int q = 0; q < 4; ++q)
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_NEAR(px[(centres[q][1] * 320 + centres[q][0]) * 4 + ch], expect[q][ch], 8) << "quadrant " << q;

    // Off, then on again: a new port, passing over one that another process holds.
    streamer.toggle_preview();
    EXPECT_FALSE(streamer.is_preview_running());
    stand_in.forget();
    // Test runs beside this one may hold ports after it too (even the next one, which the
    // squatter then fails to take), so only passing over the squatter's port is checked.
    quarn::UDPSocket squatter;
    // Holds the port that would come next. With a first port of 50100 the second preview must then
    // get 50102 or higher; if the bind fails, anything above 50100 will do.
    const bool squatting = squatter.bind(static_cast<uint16_t>(port + 1));
    streamer.toggle_preview();
    EXPECT_TRUE(streamer.is_preview_running());
    const auto again = split_lines(stand_in.wait_for(".args"));
    ASSERT_EQ(again.size(), 10u);
    EXPECT_GT(std::stoi(again[1]), squatting ? port + 1 : port);
    EXPECT_EQ(stand_in.wait_for(".socket"), "handed over");
    // Stopping the stream ends a preview that is still open, with no toggle needed.
    streamer.stop();
    EXPECT_FALSE(streamer.is_preview_running());
}

}  // namespace
