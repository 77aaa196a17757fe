// Watching other users' streams: one stream viewer process per watched stream, fed the opened
// fragments over loopback, with loss tracking per viewer that asks for missing fragments and
// sums what arrived for the quality reports.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/app/client_config.h"
#include "core/subprocess.h"
#include "core/udp_socket.h"

namespace quarn::client {

struct VideoPlayerProcess {
    uint32_t streamer_id = 0;
    uint16_t port = 0;
    Subprocess process;
    UDPSocket reply_socket;
    uint32_t current_frame = 0;
    uint32_t expected_fragments = 0;
    uint32_t received_fragments = 0;
    uint16_t complete_frames = 0;
    uint16_t incomplete_frames = 0;
    uint16_t fragment_count = 0;
    uint16_t arrivals = 0;        // copies included
    uint16_t fragments_seen = 0;  // distinct indices
    std::vector<bool> received_bits;
    bool request_sent = false;
    uint32_t newest_frame = 0;  // the newest frame number tracked so far
    bool any_frame = false;

    // A copy of a frame this many frames behind the newest, or fewer, is late and was counted
    // already; further back the stream's numbering started over.
    static constexpr int32_t kLateFrames = 64;

    // One arrived fragment. Returns the missing indices (ascending, at most 100) when a
    // retransmission request should go out for the frame now; empty otherwise.
    std::vector<uint16_t> track_fragment(uint32_t frame_number, uint16_t index, uint16_t count);
    // Counts the tracked frame as finished and tracks nothing.
    void finish_frame();
    // A new stream in the same viewer: its frame numbers start over.
    void follow_new_stream() {
        finish_frame();
        any_frame = false;
    }
    // The loss percentage of the frames finished since the last report; nullopt when none
    // finished. Resets the sums. A frame still short of fragments stays tracked: the rest
    // may be on the way.
    struct Report {
        uint8_t loss_percent = 0;
        uint16_t incomplete = 0;
        uint16_t complete = 0;
    };
    std::optional<Report> take_report();
};

struct ViewerStreamInfo {
    bool known = false;
    std::string name;
    bool has_audio = false;
    uint8_t codec = 0;
};

using StreamAudioPref = ClientConfig::StreamAudioPref;

// The viewer's command line after the program path.
std::vector<std::string> viewer_arguments(uint16_t port, uint16_t parent_port, uint32_t streamer_id, int width,
                                          int height, const ViewerStreamInfo& stream, const StreamAudioPref* pref);

// A viewer's reply: "KFRQ" (exactly 4 bytes) or "AUDS" with a muted byte and a float volume
// (exactly 9 bytes); anything else is None.
struct ViewerReply {
    enum class Kind { None, KeyframeRequest, AudioSettings } kind = Kind::None;
    StreamAudioPref audio;
};
ViewerReply parse_viewer_reply(const uint8_t* data, int length);

// Gives `viewer` a reply socket paired with `viewer_socket` (bound, to be handed to the viewer):
// each sends only to the other and takes datagrams only from it, so no other local program can
// feed the viewer or answer for it. Sets the viewer's port; false when a socket cannot be made.
bool pair_viewer_sockets(VideoPlayerProcess& viewer, UDPSocket& viewer_socket);
// The viewer's next reply on its reply socket, None when none came within timeout_ms.
ViewerReply read_viewer_reply(VideoPlayerProcess& viewer, int timeout_ms);

}  // namespace quarn::client
