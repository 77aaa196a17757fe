// The real client App driven frame by frame under Xvfb against the fixture chat server.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <SDL.h>

#include "client/app/app.h"
#include "client/app/test_hooks.h"
#include "core/subprocess.h"

namespace jevtest {

// A fresh self-signed key pair in `dir`; false when openssl is missing.
bool make_server_key(const std::string& dir, const std::string& name);
// The pinning fingerprint of a PEM certificate.
std::string cert_fingerprint(const std::string& cert_path);

struct Frame {
    int connection = 0;
    uint16_t type = 0;
    std::vector<uint8_t> payload;
};

class ChatServer {
public:
    ~ChatServer();
    // Starts tests/fixtures/chat_server.py on `port` (0: a free one) and waits for it to listen.
    bool start(const std::string& dir, const std::string& cert, const std::string& key, int port,
               const std::vector<std::string>& extra = {});
    void kill();
    std::vector<Frame> frames() const;
    int port = 0;
    std::string record_path;
    // Set before start: the server reads commands on standard input (stdin_push.py), sent by push().
    bool with_stdin = false;
    bool push(const std::string& json_line);
    // push(), then waits for the server's line on standard output that begins with `answer`.
    bool push_and_wait(const std::string& json_line, const std::string& answer);

private:
    std::unique_ptr<quarn::Subprocess> proc_;
};

// The frames of one message type the server recorded, in order, and a frame's record.
std::vector<Frame> frames_of(const ChatServer& server, uint16_t type);
template <typename R>
bool decode_frame(const Frame& f, R& out) {
    quarn::BinaryReader reader(f.payload.data(), f.payload.size());
    return quarn::deserialize(reader, out);
}
// The records of one type the fixture received, in order, that decode as `Record`.
template <typename Record>
std::vector<Record> sent_records(const ChatServer& server, quarn::MessageType type) {
    std::vector<Record> out;
    for (const Frame& f : server.frames()) {
        if (f.type != static_cast<uint16_t>(type)) continue;
        quarn::BinaryReader r(f.payload.data(), f.payload.size());
        Record rec;
        if (quarn::deserialize(r, rec)) out.push_back(rec);
    }
    return out;
}

// tests/fixtures/frame_server.py: a scripted TLS or plain peer on a free port.
class FrameServer {
public:
    // `args` are passed to frame_server.py as they are.
    explicit FrameServer(const std::string& args);
    ~FrameServer();
    // Everything the server printed after its port line; waits for it to end.
    std::string finish();
    uint16_t port = 0;

private:
    FILE* pipe_ = nullptr;
    std::string out_;
};

// Works in a fresh empty directory; the App runs in test mode (hidden window, off-screen frames).
class AppHarness {
public:
    explicit AppHarness(const std::string& tag);
    ~AppHarness();
    // False (and the reason in `why`) when there is no display to open a window on.
    bool start(std::string& why, const std::vector<std::string>& args = {});
    // Steps frames until `done` holds or `ms` pass; true when it held.
    bool pump_until(const std::function<bool()>& done, int ms);
    void pump_for(int ms);
    // Runs the App's real loop (App::run) while `driver` runs on a thread of its own, then stops
    // the loop; the App stays open for the test.
    void run_loop_while(const std::function<void()>& driver);
    void log_in(int port, const std::string& user, const std::string& password, bool remember);
    // Shows the window and gives it the X server's keyboard focus, as a user's click would, so that
    // xdotool's keys reach it; false, with the reason, where that cannot be done.
    bool focus_shown_window(std::string& why);
    // Records that the user agreed to reach 127.0.0.1:port without encryption.
    void allow_plaintext_to(int port);

    std::string dir;
    std::unique_ptr<quarn::client::App> app;

private:
    std::string old_cwd_;
};

// Items reported through the test hooks while installed: the rectangle of each label and the
// frame in which it was last reported.
class ItemLog {
public:
    ~ItemLog() { uninstall(); }
    void install();
    void uninstall();
    // Whether the label was reported in the frame being built or just built.
    bool shown_now(const std::string& label) const;
    std::map<uint32_t, JevTestRect> rects;
    std::map<std::string, JevTestRect> by_label;
    std::map<std::string, int> frame_of;

private:
    JevTestHooks hooks_;
    bool installed_ = false;
};

// Drives a harness's App with the mouse by the labels that ui::mark_for_tests reports.
class UiDriver {
public:
    explicit UiDriver(AppHarness& harness);
    ~UiDriver();
    // Whether the label was reported in the last frame drawn.
    bool shown(const std::string& label) const;
    JevTestRect rect(const std::string& label) const;
    // A left click at a point of the label's rectangle (fractions of its width and height).
    void click(const std::string& label, float fx = 0.5f, float fy = 0.5f);
    // Presses at a point of the label's rectangle, moves `dx` pixels right over a few frames, releases.
    void drag(const std::string& label, float fx, float fy, float dx);
    void frames(int n);
    // Text typed into the focused field.
    void type(const char* text);
    // One key pressed and released.
    void press(SDL_Keycode key, SDL_Scancode scancode);
    // Moves the mouse to a point of the label's rectangle without pressing, for a few frames.
    void hover(const std::string& label, float fx = 0.5f, float fy = 0.5f);

    struct Seen;

private:
    AppHarness& h_;
    std::unique_ptr<Seen> seen_;
    JevTestHooks hooks_{};
    float mouse_x_ = -1000, mouse_y_ = -1000;
    bool left_down_ = false;
};

}  // namespace jevtest
