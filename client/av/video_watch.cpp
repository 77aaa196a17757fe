/*
 * Turns fragment arrivals into resend lists and loss figures, and covers the command line and
 * reply channel of a viewer process. track_fragment follows one frame at a time, finish_frame
 * moves its tally into running sums, and take_report reads and clears those sums. The tracking
 * methods share plain fields without a lock, so calls for one viewer must not overlap.
 * pair_viewer_sockets has to run before read_viewer_reply has a socket to read from.
 */
#include "client/av/video_watch.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace quarn::client {

// With no frame tracked this adds nothing, so calling it twice in a row is harmless. newest_frame
// and any_frame stay set, which lets track_fragment still recognise late copies of the frame just
// closed.
void VideoPlayerProcess::finish_frame() {
    if (fragment_count != 0) {
        // Resent copies of a fragment count once.
        expected_fragments += fragment_count;
        received_fragments += fragments_seen;
        if (fragments_seen == fragment_count)
            ++complete_frames;
        else
            ++incomplete_frames;
    }
    fragment_count = 0;
    arrivals = 0;
    fragments_seen = 0;
    received_bits.clear();
    request_sent = false;
}

std::vector<uint16_t> VideoPlayerProcess::track_fragment(uint32_t frame_number, uint16_t index, uint16_t count) {
    std::vector<uint16_t> missing;
    if (count == 0) return missing;
    if (fragment_count == 0 || frame_number != current_frame) {
        // A resent copy that comes after the next frame began belongs to a frame already
        // counted; tracking it anew would count that frame, and the one it cut short, twice.
        const int32_t behind = static_cast<int32_t>(newest_frame - frame_number);
        // The signed difference survives wraparound: newest 2 and frame 4294967295 give 3, which
        // is late, while a frame ahead gives a negative value. Zero occurs after take_report
        // closed a complete frame; another copy of it must not open it again.
        if (any_frame && behind >= 0 && behind <= kLateFrames) return missing;
        finish_frame();
        current_frame = frame_number;
        newest_frame = frame_number;
        any_frame = true;
        fragment_count = count;
        received_bits.assign(count, false);
    }
    ++arrivals;
    // The first arrival of a frame fixes the bitmap's size. An index beyond it marks nothing,
    // though it still counts as an arrival.
    if (index < received_bits.size() && !received_bits[index]) {
        received_bits[index] = true;
        ++fragments_seen;
    }
    // A frame asks once, when more than half its count has arrived but not yet the full count: at
    // the sixth arrival for 10 fragments, the second for 3, never for 1 or 2. With arrivals below
    // the count, at least one index is missing here.
    if (request_sent || arrivals <= 1 || arrivals <= fragment_count / 2 || arrivals >= fragment_count) return missing;
    for (size_t i = 0; i < received_bits.size() && missing.size() < 100; ++i)
        if (!received_bits[i]) missing.push_back(static_cast<uint16_t>(i));
    request_sent = true;
    return missing;
}

std::optional<VideoPlayerProcess::Report> VideoPlayerProcess::take_report() {
    // A complete frame is counted now instead of waiting for the next frame to push it out.
    if (fragment_count != 0 && fragments_seen == fragment_count) finish_frame();
    if (complete_frames + incomplete_frames == 0) return std::nullopt;
    Report r;
    // Division rounds down: 19 of 20 fragments give 5 percent, 299 of 300 give 0, so incomplete
    // can be non-zero beside a loss of 0.
    if (expected_fragments != 0 && received_fragments < expected_fragments)
        r.loss_percent = static_cast<uint8_t>(
            std::min<uint32_t>(100, (expected_fragments - received_fragments) * 100 / expected_fragments));
    r.incomplete = incomplete_frames;
    r.complete = complete_frames;
    expected_fragments = received_fragments = 0;
    complete_frames = incomplete_frames = 0;
    return r;
}

std::vector<std::string> viewer_arguments(uint16_t port, uint16_t parent_port, uint32_t streamer_id, int width,
                                          int height, const ViewerStreamInfo& stream, const StreamAudioPref* pref) {
    std::vector<std::string> a = {"--port",
                                  std::to_string(port),
                                  "--parent-port",
                                  std::to_string(parent_port),
                                  "--streamer-id",
                                  std::to_string(streamer_id),
                                  "--width",
                                  std::to_string(std::min(width, 3840)),
                                  "--height",
                                  std::to_string(std::min(height, 3840)),
                                  "--username",
                                  stream.known ? stream.name : "User " + std::to_string(streamer_id)};
    if (stream.known && stream.has_audio) a.push_back("--has-audio");
    a.push_back("--codec");
    a.push_back(std::to_string(stream.known ? stream.codec : 0));
    if (pref) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%f", static_cast<double>(pref->volume));
        a.push_back("--audio-volume");
        a.push_back(buf);
        if (pref->muted) a.push_back("--audio-muted");
    }
    return a;
}

ViewerReply parse_viewer_reply(const uint8_t* data, int length) {
    ViewerReply r;
    if (!data) return r;
    if (length == 4 && std::memcmp(data, "KFRQ", 4) == 0) {
        r.kind = ViewerReply::Kind::KeyframeRequest;
    } else if (length == 9 && std::memcmp(data, "AUDS", 4) == 0) {
        r.kind = ViewerReply::Kind::AudioSettings;
        r.audio.muted = data[4] != 0;
        float v = 0;
        // The float sits at offset 5, which need not be aligned, so it is copied out instead of
        // read through a cast pointer.
        std::memcpy(&v, data + 5, 4);
        if (!(v >= 0.0f)) v = 0.0f;  // also NaN
        r.audio.volume = std::min(v, 1.0f);
    }
    return r;
}

bool pair_viewer_sockets(VideoPlayerProcess& viewer, UDPSocket& viewer_socket) {
    viewer.port = viewer_socket.get_bound_port();
    // The reply socket is bound first because viewer_socket needs its port to connect to. The
    // chain stops at the first failure, with viewer.port already set.
    return viewer.port != 0 && viewer.reply_socket.bind(0) &&
           viewer_socket.connect("127.0.0.1", viewer.reply_socket.get_bound_port()) &&
           viewer.reply_socket.connect("127.0.0.1", viewer.port);
}

ViewerReply read_viewer_reply(VideoPlayerProcess& viewer, int timeout_ms) {
    // Larger than the longest valid reply of 9 bytes, so an overlong datagram is not cut down to a
    // length that would match.
    uint8_t buf[16];
    const int n = viewer.reply_socket.recv(buf, sizeof buf, timeout_ms);
    return parse_viewer_reply(buf, n);
}

}  // namespace quarn::client
