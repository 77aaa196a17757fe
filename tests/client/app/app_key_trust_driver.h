// The real App signed in to the demo server with the key-trust commands on: marks of the drawn
// items, clicks, typing, pushed server commands and screenshots, for the key-trust window tests.
#pragma once

#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "client/app/test_hooks.h"
#include "client/ui/ui_manager.h"
#include "core/crypto.h"
#include "tests/client/app/app_harness.h"
#include "tests/support/test_support.h"

namespace jevtest {

class KeyTrustApp : public testing::Test {
protected:
    struct Marks {
        uint64_t frame = 0;
        JevTestRect last{};
        std::map<std::string, std::pair<uint64_t, JevTestRect>> by_label;
    };
    static void on_add(void* user, uint32_t, const JevTestRect& r) { static_cast<Marks*>(user)->last = r; }
    static void on_info(void* user, uint32_t, const char* label, int32_t, const char*) {
        auto* m = static_cast<Marks*>(user);
        m->by_label[label] = {m->frame, m->last};
    }

    void SetUp() override {
        h = std::make_unique<AppHarness>("app_key_trust");
        dir = h->dir;
        commands = dir + "/commands";
        std::filesystem::create_directories(commands);
        if (!make_server_key(dir, "server")) GTEST_SKIP() << "needs /usr/bin/openssl to make the server key";
        std::string why;
        if (!h->start(why)) GTEST_SKIP() << why;
        hooks.on_item_add = on_add;
        hooks.on_item_info = on_info;
        hooks.user_data = &marks;
        jev_set_test_hooks(&hooks);
        h->app->test_input_hook = [this] {
            ImGuiIO& io = ImGui::GetIO();
            io.MousePos = mouse;
            io.MouseDown[0] = left;
        };
    }
    void TearDown() override {
        jev_set_test_hooks(nullptr);
        server.kill();
        h.reset();
        std::filesystem::remove_all(dir);
    }

    // Starts the demo server (quiet: nothing arrives unasked) on a free port.
    void start_server() {
        ASSERT_TRUE(server.start(dir, dir + "/server.crt", dir + "/server.key", 0,
                                 {"--user", "demo:demo-pass", "--demo", "--quiet", "--key-trust", commands,
                                  "--events", dir + "/events.jsonl"}));
    }
    void log_in() {
        h->log_in(server.port, "demo", "demo-pass", false);
        ASSERT_TRUE(step_until([&] { return state().connection_state == 5; })) << "no login";
        ASSERT_TRUE(step_until([&] { return h->app->ui->splash_done && !state().friends.empty(); })) << "no friends";
    }
    std::string account_dir() const {
        return "accounts/demo@127.0.0.1_" + std::to_string(server.port);
    }
    // One command for the server's watcher: written whole, then renamed into place.
    void push(const std::string& json) {
        const std::string base = commands + "/" + std::to_string(++serial_);
        write_file(base + ".tmp", json);
        std::filesystem::rename(base + ".tmp", base + ".json");
        ASSERT_TRUE(step_until([&] { return std::filesystem::exists(base + ".done"); })) << json;
    }
    size_t frames_of(quarn::MessageType t) const {
        size_t n = 0;
        for (const Frame& f : server.frames()) n += f.type == static_cast<uint16_t>(t);
        return n;
    }
    std::vector<Frame> all_of(quarn::MessageType t) const {
        std::vector<Frame> out;
        for (const Frame& f : server.frames())
            if (f.type == static_cast<uint16_t>(t)) out.push_back(f);
        return out;
    }

    quarn::client::AppState& state() { return h->app->state; }
    void step() {
        ++marks.frame;
        h->app->step();
    }
    bool step_until(const std::function<bool()>& done, int ms = 20000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            step();
            if (done()) return true;
            SDL_Delay(5);
        }
        return done();
    }
    void step_for(int ms) { step_until([] { return false; }, ms); }
    std::optional<JevTestRect> seen(const std::string& label) const {
        const auto it = marks.by_label.find(label);
        if (it == marks.by_label.end() || it->second.first != marks.frame) return std::nullopt;
        return it->second.second;
    }
    // The drawn label that starts with `prefix` on the last frame, if any.
    std::optional<std::string> seen_prefix(const std::string& prefix) const {
        for (const auto& [label, at] : marks.by_label)
            if (at.first == marks.frame && label.rfind(prefix, 0) == 0) return label;
        return std::nullopt;
    }
    bool visible(const std::string& label, int ms = 5000) {
        return step_until([&] { return seen(label).has_value(); }, ms);
    }
    void click(const std::string& label) {
        ASSERT_TRUE(visible(label)) << label << " is not drawn";
        step();  // a new tab or popup settles its place on the frame after it appears
        ASSERT_TRUE(seen(label)) << label << " went away";
        const JevTestRect r = *seen(label);
        mouse = ImVec2((r.min_x + r.max_x) / 2, (r.min_y + r.max_y) / 2);
        step();
        left = true;
        step();
        left = false;
        step();
        mouse = ImVec2(5, 5);
    }
    void type(const char* text) {
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        std::snprintf(e.text.text, sizeof e.text.text, "%s", text);
        SDL_PushEvent(&e);
        step();
        step();
    }
    // Down and up in separate frames, so that the frame sees the press.
    void press(SDL_Scancode sc) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.state = SDL_PRESSED;
        e.key.keysym.scancode = sc;
        e.key.keysym.sym = SDL_GetKeyFromScancode(sc);
        SDL_PushEvent(&e);
        step();
        e.type = SDL_KEYUP;
        e.key.state = SDL_RELEASED;
        SDL_PushEvent(&e);
        step();
        step();
    }
    // Confirms the pending shared confirmation as its button would.
    void confirm(const std::string& title) {
        ASSERT_TRUE(step_until([&] { return state().confirm.has_value(); }, 5000)) << "no confirmation";
        ASSERT_EQ(state().confirm->title, title);
        std::function<void()> run = std::move(state().confirm->on_confirm);
        state().confirm.reset();
        run();
    }
    std::string screenshot(const std::string& name) {
        const std::string path = dir + "/" + name;
        h->app->test_frame_path = path;
        step();
        // JEV_KEEP_SCREENSHOTS=folder keeps a copy for a look.
        if (const char* keep = std::getenv("JEV_KEEP_SCREENSHOTS"))
            std::filesystem::copy_file(path, std::string(keep) + "/key_trust_" + name,
                                       std::filesystem::copy_options::overwrite_existing);
        return path;
    }
    std::unique_ptr<AppHarness> h;
    std::string dir, commands;
    ChatServer server;
    JevTestHooks hooks;
    Marks marks;
    ImVec2 mouse{5, 5};
    bool left = false;

private:
    int serial_ = 0;
};

}  // namespace jevtest
