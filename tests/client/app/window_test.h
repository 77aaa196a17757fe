// Fixtures for the window tests: the real App in a fresh folder under Xvfb, the fixture chat
// server's key beside it, the drawn items' test marks and injected mouse input.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "client/app/test_hooks.h"
#include "client/ui/ui_manager.h"
#include "core/binary_io.h"
#include "core/crypto.h"
#include "core/records_users.h"
#include "tests/client/app/app_harness.h"
#include "tests/client/app/item_marks.h"
#include "tests/support/test_support.h"
#include "tests/support/xvfb_server.h"
#include "client/state/connection_codes.h"
namespace conn = quarn::client::conn;

namespace jevtest {

// A key pressed and released through SDL's queue, both in the same frame.
// A test's folder, removed at its end. A process that is going away (the fixture server, a
// client's worker) may still write a file into it meanwhile: the removal is tried again then.
inline void remove_test_folder(const std::string& dir) {
    for (int i = 0; i < 100; ++i) {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        if (!ec) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "the test folder " << dir << " could not be removed";
}

// One key's press or release through SDL's queue, as the keyboard gives it.
inline void push_key_event(SDL_Scancode sc, bool down, uint16_t mod = KMOD_NONE) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = sc;
    e.key.keysym.sym = SDL_GetKeyFromScancode(sc);
    e.key.keysym.mod = mod;
    SDL_PushEvent(&e);
}

inline void push_key(SDL_Scancode sc, uint16_t mod = KMOD_NONE) {
    push_key_event(sc, true, mod);
    push_key_event(sc, false, mod);
}

inline void push_text(const char* text) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    std::snprintf(e.text.text, sizeof e.text.text, "%s", text);
    SDL_PushEvent(&e);
}

// Keys typed faster than a frame, all in SDL's queue at once as a typing program leaves them: each
// key's press, its text and its release. '\n' is Enter and '\r' Shift+Enter; the other characters
// are keys typed without Shift (lower-case letters, digits, space and the like).
inline void push_typing(const std::string& keys) {
    for (const char c : keys) {
        if (c == '\n' || c == '\r') {
            const uint16_t shift = c == '\r' ? KMOD_LSHIFT : KMOD_NONE;
            if (shift) push_key_event(SDL_SCANCODE_LSHIFT, true, shift);
            push_key(SDL_SCANCODE_RETURN, shift);
            if (shift) push_key_event(SDL_SCANCODE_LSHIFT, false);
            continue;
        }
        const SDL_Scancode sc = SDL_GetScancodeFromKey(static_cast<SDL_Keycode>(c));
        push_key_event(sc, true);
        const char text[2] = {c, 0};
        push_text(text);
        push_key_event(sc, false);
    }
}

// Makes and publishes the DM key when the session start has not made one yet.
inline void publish_dm_key(AppHarness& h) {
    auto& s = h.app->state;
    if (!s.own_dm_public_key.empty()) return;
    const quarn::crypto::X25519KeyPair pair = quarn::crypto::generate_x25519_keypair();
    s.own_dm_public_key = pair.public_key;
    s.own_dm_secret_key = pair.private_key;
    quarn::BinaryWriter w;
    quarn::serialize(w, quarn::PublicKeyUpload{pair.public_key});
    h.app->net->send(quarn::MessageType::PublicKeyUpload, w);
}

// A display of the fixture's own for tests that read the clipboard back: on the shared one,
// another test's copy can take the clipboard between this test's copy and its read. Without
// Xvfb the shared display is used.
inline std::unique_ptr<XvfbServer> private_display() {
    auto x = std::make_unique<XvfbServer>();
    if (x->display().empty()) x.reset();
    return x;
}

// The fixture's pointer, handed to the window at each frame through the input queue (after the
// backend's own, so it wins); wheel notches are used once. With `ctrl`, Ctrl is held while it is set.
inline void feed_pointer(AppHarness& h, const ImVec2& mouse, const bool& left, const bool& right, float& wheel,
                         const bool* ctrl = nullptr) {
    h.app->test_input_hook = [&mouse, &left, &right, &wheel, ctrl] {
        ImGuiIO& io = ImGui::GetIO();
        io.AddMousePosEvent(mouse.x, mouse.y);
        io.AddMouseButtonEvent(ImGuiMouseButton_Left, left);
        io.AddMouseButtonEvent(ImGuiMouseButton_Right, right);
        if (wheel != 0) io.AddMouseWheelEvent(0, wheel);
        wheel = 0;
        if (ctrl) io.AddKeyEvent(ImGuiMod_Ctrl, *ctrl);
    };
}

// The clipboard as another program reads it. xclip asks the window for the text, so `step` runs
// the client while it waits. A copy's claim on the clipboard waits in Xlib's buffer until the
// client's next event pump, so one step goes first: asked before it, the X server would answer
// that nobody holds the clipboard.
inline std::string clipboard_text(const std::function<void()>& step) {
    step();
    auto read = std::async(std::launch::async, [] { return run_capture("timeout 10 xclip -o -selection clipboard"); });
    while (read.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) step();
    return read.get();
}

// Items found by ItemMarks, counted in the frames this fixture steps; the demo account.
class MarkedWindowTest : public testing::Test {
protected:
    // `tag` names the folder; kept screenshots' names start with `shot_prefix`.
    MarkedWindowTest(std::string tag, std::string shot_prefix)
        : tag_(std::move(tag)), shot_prefix_(std::move(shot_prefix)) {}

    void SetUp() override {
        if (own_display) xvfb_ = private_display();
        h = std::make_unique<AppHarness>(tag_);
        dir = h->dir;
        if (!make_server_key(dir, "server")) GTEST_SKIP() << "needs /usr/bin/openssl to make the server key";
        std::string why;
        if (!h->start(why)) GTEST_SKIP() << why;
        marks.install();
        feed_pointer(*h, mouse, left, right, wheel);
    }
    void TearDown() override {
        marks.uninstall();
        server.kill();
        h.reset();
        remove_test_folder(dir);
        xvfb_.reset();
    }

    // The fixture server on a free port with the demo account and `extra`.
    bool start_demo_server(const std::vector<std::string>& extra) {
        std::vector<std::string> args = {"--user", "demo:demo-pass"};
        args.insert(args.end(), extra.begin(), extra.end());
        return server.start(dir, dir + "/server.crt", dir + "/server.key", 0, args);
    }
    void log_in_demo() { h->log_in(server.port, "demo", "demo-pass", false); }

    quarn::client::AppState& state() { return h->app->state; }
    void step() {
        ++marks.frame;
        h->app->step();
    }
    bool step_until(const std::function<bool()>& done, int ms = 20000) {
        return jevtest::step_until([this] { step(); }, done, ms);
    }
    void step_for(int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            step();
            SDL_Delay(5);
        }
    }
    std::optional<JevTestRect> seen(const std::string& label) const { return marks.seen(label); }
    std::optional<std::string> seen_prefix(const std::string& prefix) const { return marks.seen_prefix(prefix); }
    size_t count_seen(const std::string& prefix) const { return marks.count_seen(prefix); }
    bool visible(const std::string& label, int ms = 5000) {
        return step_until([&] { return seen(label).has_value(); }, ms);
    }
    void press_at(float x, float y, bool* button) {
        mouse = ImVec2(x, y);
        step();
        *button = true;
        step();
        *button = false;
        step();
    }
    // A click at the middle of the label; the pointer then rests in the corner unless `stay`.
    void click(const std::string& label, bool right_button = false, bool stay = false) {
        ASSERT_TRUE(visible(label)) << label << " is not drawn";
        // A new tab or popup settles its place on the frame after it appears, and a list still
        // filling moves its rows: pressed once it has held still for three frames (or two seconds).
        std::optional<JevTestRect> last;
        int same = 0;
        step_until(
            [&] {
                const auto now = seen(label);
                same = now && last && now->min_x == last->min_x && now->min_y == last->min_y &&
                               now->max_x == last->max_x && now->max_y == last->max_y
                           ? same + 1
                           : 0;
                last = now;
                return now && same >= 2;
            },
            2000);
        ASSERT_TRUE(seen(label)) << label << " went away";
        const JevTestRect r = *seen(label);
        press_at((r.min_x + r.max_x) / 2, (r.min_y + r.max_y) / 2, right_button ? &right : &left);
        if (!stay) mouse = ImVec2(5, 5);
    }
    std::vector<Frame> sent(quarn::MessageType t) const { return frames_of(server, static_cast<uint16_t>(t)); }
    std::string screenshot(const std::string& name) {
        const std::string path = dir + "/" + name;
        h->app->test_frame_path = path;
        step();
        keep_copy(path, shot_prefix_ + name);
        return path;
    }

    std::unique_ptr<AppHarness> h;
    std::string dir;
    ChatServer server;
    ItemMarks marks;
    ImVec2 mouse{5, 5};
    bool left = false, right = false;
    float wheel = 0;
    bool own_display = false;  // set in the fixture's constructor

private:
    std::string tag_, shot_prefix_;
    std::unique_ptr<XvfbServer> xvfb_;
};

// Items found by ItemLog, by the frames ImGui counts; alice's account.
class LoggedWindowTest : public testing::Test {
protected:
    explicit LoggedWindowTest(std::string tag) : tag_(std::move(tag)) {}

    void SetUp() override {
        if (own_display) xvfb_ = private_display();
        h = std::make_unique<AppHarness>(tag_);
        if (!make_server_key(h->dir, "server")) GTEST_SKIP() << "needs /usr/bin/openssl to make the server key";
        before_start();
        std::string why;
        if (!h->start(why)) GTEST_SKIP() << why;
        seen.install();
        feed_pointer(*h, mouse, left_down, right_down, wheel, &ctrl);
    }
    // What must be in place before the window opens.
    virtual void before_start() {}
    void TearDown() override {
        seen.uninstall();
        const std::string dir = h ? h->dir : "";
        h.reset();
        server.kill();
        if (!dir.empty()) remove_test_folder(dir);
        xvfb_.reset();
    }

    // The fixture server on a free port with alice's account and `extra`, and alice signed in.
    void sign_in(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {"--user", "alice:secret"};
        args.insert(args.end(), extra.begin(), extra.end());
        demo_world_ = std::find_if(extra.begin(), extra.end(), [](const std::string& a) {
                          return a == "--demo" || a == "--size";
                      }) != extra.end();
        ASSERT_TRUE(server.start(h->dir, h->dir + "/server.crt", h->dir + "/server.key", 0, args));
        h->log_in(server.port, "alice", "secret", false);
        ASSERT_TRUE(h->pump_until([&] { return state().connection_state == conn::kLoggedIn; }, 15000))
            << "state " << state().connection_state << " " << state().auth_error;
        ASSERT_TRUE(h->pump_until([&] { return h->app->ui->splash_done; }, 10000));
        // The server's own channel list comes a moment after sign-in; a test that fills the model
        // itself must not have it replaced by that answer later.
        ASSERT_TRUE(h->pump_until([&] { return state().channel_list_received; }, 10000));
    }

    quarn::client::AppState& state() { return h->app->state; }
    void frames(int n) {
        for (int i = 0; i < n; ++i) h->app->step();
    }
    bool shown_now(const std::string& label) const { return seen.shown_now(label); }
    // The lists the demo world sends the open channel after sign-in or a switch (its threads,
    // rows under it in the sidebar, and its first page) have come, or there is nothing to wait for.
    bool open_channel_lists_landed() {
        auto& s = state();
        const uint32_t channel = s.current_channel_id;
        if (!demo_world_ || s.connection_state != conn::kLoggedIn || channel == 0) return true;
        return s.threads.count(channel) && (s.history_loaded.count(channel) || !s.history_requested.count(channel));
    }
    // A press and release at the middle of the item last reported under `label`.
    void click(const std::string& label, bool right = false) {
        // Lists still arriving move rows; a server that holds them back costs a few seconds, no more.
        if (!open_channel_lists_landed()) h->pump_until([&] { return open_channel_lists_landed(); }, 5000);
        // Aimed until the item holds still under the pointer for two frames: what arrives
        // meanwhile (pictures, heights measured late) may move it.
        JevTestRect r = seen.by_label[label];
        mouse = ImVec2((r.min_x + r.max_x) / 2, (r.min_y + r.max_y) / 2);
        for (int aim = 0, still = 0; aim < 30 && still < 2; ++aim) {
            frames(1);
            const JevTestRect now = seen.by_label[label];
            const bool same = now.min_x == r.min_x && now.min_y == r.min_y && now.max_x == r.max_x && now.max_y == r.max_y;
            still = same ? still + 1 : 0;
            r = now;
            mouse = ImVec2((r.min_x + r.max_x) / 2, (r.min_y + r.max_y) / 2);
        }
        (right ? right_down : left_down) = true;
        frames(1);
        (right ? right_down : left_down) = false;
        frames(2);
    }
    std::vector<Frame> sent(quarn::MessageType t) const { return frames_of(server, static_cast<uint16_t>(t)); }
    // One frame saved as a screenshot in the folder.
    void keep(const std::string& name) {
        h->app->test_frame_path = h->dir + "/" + name;
        h->app->step();
        keep_copy(h->dir + "/" + name, name);
    }

    static bool has_xclip() { return std::system("command -v xclip >/dev/null 2>&1") == 0; }
    // The clipboard as another program reads it.
    std::string clipboard() { return clipboard_text([this] { frames(1); }); }

    std::unique_ptr<AppHarness> h;
    ChatServer server;
    ItemLog seen;
    ImVec2 mouse{-1000, -1000};
    bool left_down = false, right_down = false;
    bool ctrl = false;
    float wheel = 0;
    bool own_display = false;  // set in the fixture's constructor

private:
    std::string tag_;
    std::unique_ptr<XvfbServer> xvfb_;
    bool demo_world_ = false;  // the server sends the demo world, which answers the lists
};

}  // namespace jevtest
