/*
 * Checks the client's side of watching a stream: counting fragments, starting the viewer program
 * and listening to its replies. No viewer is launched; a VideoPlayerProcess serves as plain
 * bookkeeping, fed by hand through track_fragment. That call answers at once with the fragments to
 * ask for again, while take_report later sums up the frames that are finished. The arguments and
 * replies are checked as pure functions from tables, and the last test pairs real UDP sockets on
 * loopback.
 */
#include "client/av/video_watch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace quarn::client;

// A request is due at the first arrival that makes more than half: of 10 fragments the sixth, of 3
// the second. Of 2 it would be the second, but then nothing is missing. Of 300 it is the 151st,
// where 149 are missing and the list stops at 100.
TEST(VideoWatch, RequestsGoOutOnceWhenMoreThanHalfOfAFrameArrived) {
    struct Case {
        uint16_t count;
        int arrivals;               // indices 0.. in order
        int request_after;          // arrival that asks, 0 = never
        // Only the start of the list is compared; listed gives its full length.
        std::vector<uint16_t> first_missing;
        size_t listed;
    };
    const Case cases[] = {
        {10, 10, 6, {6, 7, 8, 9}, 4},
        {2, 2, 0, {}, 0},
        {3, 3, 2, {2}, 1},
        {300, 151, 151, {151, 152}, 100},
    };
    for (const Case& c : cases) {
        VideoPlayerProcess v;
        int asked_at = 0;
        std::vector<uint16_t> asked;
        for (int i = 0; i < c.arrivals; ++i) {
            auto missing = v.track_fragment(5, static_cast<uint16_t>(i), c.count);
            if (!missing.empty()) {
                // asked_at is still 0 at the first request, so a later non-empty answer for the
                // same frame fails here.
                EXPECT_EQ(asked_at, 0) << "a second request for one frame";
                asked_at = i + 1;
                asked = missing;
            }
        }
        EXPECT_EQ(asked_at, c.request_after) << c.count << " fragments";
        // Fatal on a mismatch, because the loop below reads asked by the positions of
        // first_missing.
        ASSERT_EQ(asked.size(), c.listed);
        for (size_t i = 0; i < c.first_missing.size(); ++i) EXPECT_EQ(asked[i], c.first_missing[i]);
    }
}

// Each fragment counts once however often it came, and each frame once however its fragments
// were spread over reports and other frames.
TEST(VideoWatch, ReportsCountEachFragmentAndFrameOnce) {
    struct Event {
        char kind;  // 'f' fragments from..to of a frame, 'r' a report, 'n' a new stream in the viewer
        uint32_t frame = 0;
        uint16_t from = 0, to = 0, count = 0;
    };
    struct Expect {
        // False means that take_report has nothing finished to tell; the numbers beside it are
        // then not compared.
        bool report;
        int loss, complete, incomplete;
    };
    struct Case {
        const char* name;
        std::vector<Event> events;
        std::vector<Expect> reports;
    };
    // Loss is the share of fragments missing from finished frames, rounded down. In the first case
    // 2 of 20 are missing, so 10; frame 3 has only begun and is left out. A lost fragment in
    // frames of 5 and 1 gives 1 of 6, so 16. A fragment that comes after the next frame began no
    // longer helps its own: 1 of 9 stays lost, so 11.
    const Case cases[] = {
        {"a whole frame and one two short",
         {{'f', 1, 0, 9, 10}, {'f', 2, 0, 7, 10}, {'f', 3, 0, 0, 2}, {'r'}},
         {{true, 10, 1, 1}}},
        {"resent copies of a whole frame",
         {{'f', 3, 0, 4, 5}, {'f', 3, 0, 1, 5}, {'r'}},
         {{true, 0, 1, 0}}},
        {"a resent copy does not stand in for a lost fragment",
         {{'f', 3, 0, 3, 5}, {'f', 3, 0, 0, 5}, {'f', 4, 0, 0, 1}, {'r'}},
         {{true, 16, 1, 1}}},
        {"a report while a frame arrives leaves it to the next",
         {{'r'}, {'f', 1, 0, 5, 10}, {'r'}, {'f', 1, 6, 9, 10}, {'r'}},
         {{false, 0, 0, 0}, {false, 0, 0, 0}, {true, 0, 1, 0}}},
        {"a copy that comes after the next frame began",
         {{'f', 3, 0, 3, 5}, {'f', 4, 0, 0, 4}, {'f', 3, 4, 4, 5}, {'f', 4, 1, 3, 4}, {'f', 5, 0, 0, 2}, {'r'}},
         {{true, 11, 1, 1}}},
        {"a copy of a frame finished by a report",
         {{'f', 3, 0, 1, 2}, {'r'}, {'f', 3, 1, 1, 2}, {'r'}},
         {{true, 0, 1, 0}, {false, 0, 0, 0}}},
        {"numbering that starts over far back",
         {{'f', 1000, 0, 1, 2}, {'f', 0, 0, 1, 2}, {'r'}},
         {{true, 0, 2, 0}}},
        {"a new stream in the same viewer",
         {{'f', 20, 0, 1, 2}, {'n'}, {'f', 3, 0, 1, 2}, {'r'}},
         {{true, 0, 2, 0}}},
    };
    for (const Case& c : cases) {
        VideoPlayerProcess v;
        size_t next = 0;
        for (const Event& e : c.events) {
            // Without this call the step back from frame 20 to 3 could pass for a late copy.
            // Frames counted before it stay in the next report.
            if (e.kind == 'n') v.follow_new_stream();
            // Both ends are included. The counter is 16 bits wide, so a range must end below 65535
            // or the loop would never finish.
            if (e.kind == 'f')
                for (uint16_t i = e.from; i <= e.to; ++i) v.track_fragment(e.frame, i, e.count);
            if (e.kind != 'r') continue;
            ASSERT_LT(next, c.reports.size()) << c.name;
            const Expect& x = c.reports[next++];
            const auto r = v.take_report();
            ASSERT_EQ(r.has_value(), x.report) << c.name << ", report " << next;
            // An expected absence of a report has passed by now, and there is no value to read.
            if (!r) continue;
            EXPECT_EQ(r->loss_percent, x.loss) << c.name;
            EXPECT_EQ(r->complete, x.complete) << c.name;
            EXPECT_EQ(r->incomplete, x.incomplete) << c.name;
        }
    }
}

TEST(VideoWatch, ViewerArgumentsFollowTheStreamAndTheSavedSound) {
    struct Case {
        int width, height;
        ViewerStreamInfo stream;
        bool with_pref;
        StreamAudioPref pref;
        std::vector<std::string> tail;  // from --width on
    };
    // Width is limited to 3840 on its own: 5120x2880 becomes 3840x2880, with the height unchanged.
    // Default stream information gives the name "User 42" made from the streamer's id, codec 0 and
    // no audio flag. Without a saved preference no volume or mute option is passed.
    const Case cases[] = {
        {5120, 2880, {true, "bob", true, 1}, false, {},
         {"--width", "3840", "--height", "2880", "--username", "bob", "--has-audio", "--codec", "1"}},
        {1280, 720, {}, false, {}, {"--width", "1280", "--height", "720", "--username", "User 42", "--codec", "0"}},
        {1280, 720, {true, "carol", false, 0}, true, {true, 0.5f},
         {"--width", "1280", "--height", "720", "--username", "carol", "--codec", "0", "--audio-volume", "0.500000",
          "--audio-muted"}},
    };
    for (const Case& c : cases) {
        const auto a = viewer_arguments(50001, 40000, 42, c.width, c.height, c.stream, c.with_pref ? &c.pref : nullptr);
        // Fatal when fewer than six arguments came, since the ranges below are cut at begin() + 6.
        ASSERT_GE(a.size(), 6u);
        EXPECT_EQ(std::vector<std::string>(a.begin(), a.begin() + 6),
                  (std::vector<std::string>{"--port", "50001", "--parent-port", "40000", "--streamer-id", "42"}));
        EXPECT_EQ(std::vector<std::string>(a.begin() + 6, a.end()), c.tail);
    }
}

TEST(VideoWatch, ViewerRepliesAreReadByExactLength) {
    auto auds = [](uint8_t muted, float volume) {
        std::vector<uint8_t> b = {'A', 'U', 'D', 'S', muted, 0, 0, 0, 0};
        // The volume starts at byte 5, which is not aligned for a float, so it is copied in as
        // bytes.
        std::memcpy(b.data() + 5, &volume, 4);
        return b;
    };
    struct Case {
        std::vector<uint8_t> bytes;
        ViewerReply::Kind kind;
        bool muted;
        float volume;
    };
    // Four extra bytes turn a key frame request into no reply at all. Volumes are brought into 0
    // to 1, so 1.7 becomes 1 and -0.2 becomes 0; NaN, which no comparison would catch as too low
    // or too high, becomes 0. Any muted byte other than zero means muted.
    const Case cases[] = {
        {{'K', 'F', 'R', 'Q'}, ViewerReply::Kind::KeyframeRequest, false, 1.0f},
        {{'K', 'F', 'R', 'Q', 0, 0, 0, 0}, ViewerReply::Kind::None, false, 1.0f},
        {auds(0, 1.7f), ViewerReply::Kind::AudioSettings, false, 1.0f},
        {auds(1, -0.2f), ViewerReply::Kind::AudioSettings, true, 0.0f},
        {auds(2, 0.25f), ViewerReply::Kind::AudioSettings, true, 0.25f},
        {auds(0, NAN), ViewerReply::Kind::AudioSettings, false, 0.0f},
    };
    for (const Case& c : cases) {
        const ViewerReply r = parse_viewer_reply(c.bytes.data(), static_cast<int>(c.bytes.size()));
        EXPECT_EQ(r.kind, c.kind) << c.bytes.size() << " bytes";
        if (r.kind != ViewerReply::Kind::AudioSettings) continue;
        EXPECT_EQ(r.audio.muted, c.muted);
        EXPECT_FLOAT_EQ(r.audio.volume, c.volume);
    }
}

// The reply socket hears the viewer alone: another local program's "mute" is never read, and
// what the client sends reaches the viewer's socket only.
TEST(VideoWatch, TheReplySocketTakesTheViewersDatagramsOnly) {
    quarn::UDPSocket viewer_socket, stranger;
    ASSERT_TRUE(viewer_socket.bind(0));
    ASSERT_TRUE(stranger.bind(0));
    VideoPlayerProcess viewer;
    // Pairing ties the two sockets to each other and notes the viewer's port. The stranger is a
    // third socket on the same address, so only its port tells it apart.
    ASSERT_TRUE(pair_viewer_sockets(viewer, viewer_socket));
    EXPECT_EQ(viewer.port, viewer_socket.get_bound_port());
    const uint16_t reply_port = viewer.reply_socket.get_bound_port();
    ASSERT_NE(reply_port, 0);

    auto auds = [](uint8_t muted, float volume) {
        std::vector<uint8_t> b = {'A', 'U', 'D', 'S', muted, 0, 0, 0, 0};
        std::memcpy(b.data() + 5, &volume, 4);
        return b;
    };
    const std::vector<uint8_t> forged = auds(1, 0.0f), real = auds(0, 0.5f);
    // The forged one goes first: were it let in, it would be the first read.
    ASSERT_EQ(stranger.send(forged.data(), 9, "127.0.0.1", reply_port), 9);
    ASSERT_EQ(viewer_socket.send(real.data(), 9, "127.0.0.1", reply_port), 9);
    const ViewerReply r = read_viewer_reply(viewer, 5000);
    ASSERT_EQ(r.kind, ViewerReply::Kind::AudioSettings);
    EXPECT_FALSE(r.audio.muted);
    EXPECT_FLOAT_EQ(r.audio.volume, 0.5f);
    // The forged datagram is not waiting behind the real one either. A timeout of 0 only looks at
    // what is already there.
    EXPECT_EQ(read_viewer_reply(viewer, 0).kind, ViewerReply::Kind::None);

    // The other way: the viewer's socket takes the client's datagrams, not the stranger's.
    ASSERT_EQ(stranger.send("KFRQ", 4, "127.0.0.1", viewer.port), 4);
    ASSERT_EQ(viewer.reply_socket.send("data", 4, "127.0.0.1", viewer.port), 4);
    char buf[8];
    ASSERT_EQ(viewer_socket.recv(buf, sizeof buf, 5000), 4);
    EXPECT_EQ(std::string(buf, 4), "data");
    EXPECT_EQ(viewer_socket.recv(buf, sizeof buf, 0), 0);
}
