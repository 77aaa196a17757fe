// What the viewer tests share: the real viewer as a child process, a stand-in for the client's
// forwarding socket, a reference encoder, and a look at the viewer's window through Xlib.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/udp_socket.h"

namespace viewertest {

std::string viewer_path();

// A port on 127.0.0.1 whose socket this process binds and keeps until a viewer starts with it
// as its "--port": that viewer is handed the socket, as the client hands it over, so no other
// process can take the port first.
uint16_t held_udp_port();

class ViewerProcess {
public:
    ~ViewerProcess();
    // Standard output and error go to files in `dir`; `env` entries ("NAME=value") are added.
    // `descriptor3` becomes the viewer's descriptor 3; without it a held port's socket does.
    bool start(const std::string& dir, const std::vector<std::string>& args, const std::vector<std::string>& env = {},
               int descriptor3 = -1);
    std::string out() const;
    std::string err() const;
    // Waits until standard output (or error) holds `text`.
    bool wait_for_out(const std::string& text, int timeout_ms) const;
    bool wait_for_err(const std::string& text, int timeout_ms) const;
    // The exit code, or -1 when it did not end in time (or died by a signal).
    int wait_exit(int timeout_ms);
    int pid() const { return pid_; }

private:
    int pid_ = 0;
    std::string out_path_, err_path_;
};

// Stands in for the client: its port is the viewer's parent port, and it forwards fragments.
struct Forwarder {
    quarn::UDPSocket socket;
    uint16_t viewer_port = 0;
    uint8_t flags = 2;  // the header's flags byte of each fragment

    bool open(uint16_t viewer);
    uint16_t port() const { return socket.get_bound_port(); }
    // Header (flags 2) and video fragment header, then the data.
    void send_fragment(uint32_t frame, uint16_t index, uint16_t count, const uint8_t* data, uint16_t length);
    void send_raw(const std::vector<uint8_t>& datagram);
    // Sends every fragment of `frame` (pieces of `piece` bytes) in shuffled order, a third of
    // them twice.
    void send_frame(uint32_t frame, const std::vector<uint8_t>& bytes, size_t piece, uint32_t seed);
    // Every datagram that arrives within timeout_ms.
    std::vector<std::vector<uint8_t>> collect(int timeout_ms);
    // Datagrams until `count` have come, or what came within timeout_ms.
    std::vector<std::vector<uint8_t>> collect_until(size_t count, int timeout_ms);
};

// One screen-sound datagram: header with the sequence and payload length, then the packet.
std::vector<uint8_t> screen_sound_datagram(uint32_t sequence, const std::vector<uint8_t>& opus);

// Encodes frames of solid colours (0xRRGGBB) with libavcodec; the first is a keyframe. Empty
// when the encoder is missing. With b_frames (libx264 only) the stream is reordered, so a
// decoder holds pictures back at first.
std::vector<std::vector<uint8_t>> encode_solid_frames(const char* encoder, int width, int height,
                                                      const std::vector<uint32_t>& colours, int b_frames = 0);

// One frame, its left half one colour and its right half another.
std::vector<uint8_t> encode_split_frame(const char* encoder, int width, int height, uint32_t left, uint32_t right);

// The viewer's window through Xlib.
class X11View {
public:
    X11View();
    ~X11View();
    bool ok() const { return display_ != nullptr; }
    // The top-level window titled `title`, or 0.
    unsigned long find_window(const std::string& title, int timeout_ms);
    // 0xRRGGBB at (x, y) of the window, or -1.
    long pixel(unsigned long window, int x, int y);
    bool size(unsigned long window, int& w, int& h);
    // Pointer events sent to the window alone, at window coordinates: the test X server's one
    // real pointer is shared by tests running side by side. Button 4 and 5 are the wheel.
    void move_pointer(unsigned long window, int x, int y);
    void click(unsigned long window, int x, int y, unsigned int button);
    // Asks the window to close, as a window manager's close button does.
    void request_close(unsigned long window);

private:
    void* display_ = nullptr;
};

// Waits until the window's centre shows `rgb` within `tolerance` per channel; the last pixel seen.
bool wait_for_colour(X11View& x, unsigned long window, uint32_t rgb, int tolerance, int timeout_ms, long* seen);
// The same at (px, py).
bool wait_for_colour_at(X11View& x, unsigned long window, int px, int py, uint32_t rgb, int tolerance, int timeout_ms,
                        long* seen);

}  // namespace viewertest
