// The real App signed in to the demo server with the key-trust commands on: marks of the drawn
// items, clicks, typing, pushed server commands and screenshots, for the key-trust window tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "client/ui/ui_manager.h"
#include "core/binary_io.h"
#include "core/records_dm.h"
#include "core/crypto.h"
#include "tests/client/app/window_test.h"
#include "tests/support/test_support.h"
#include "client/state/connection_codes.h"
namespace conn = quarn::client::conn;

namespace jevtest {

class KeyTrustApp : public MarkedWindowTest {
protected:
    KeyTrustApp() : MarkedWindowTest("app_key_trust", "key_trust_") { own_display = true; }  // reads the clipboard

    void SetUp() override {
        MarkedWindowTest::SetUp();
        commands = dir + "/commands";
        std::filesystem::create_directories(commands);
    }

    // Starts the demo server (quiet: nothing arrives unasked) on a free port.
    void start_server() {
        ASSERT_TRUE(start_demo_server({"--demo", "--quiet", "--key-trust", commands, "--events", dir + "/events.jsonl"}));
    }
    void log_in() {
        log_in_demo();
        ASSERT_TRUE(step_until([&] { return state().connection_state == conn::kLoggedIn; })) << "no login";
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
    size_t frames_of(quarn::MessageType t) const { return sent(t).size(); }
    // Whether the client acknowledged the DM with this id.
    bool acked(uint64_t id) const {
        for (const Frame& f : sent(quarn::MessageType::DmAck)) {
            quarn::BinaryReader r(f.payload);
            quarn::DmAck a;
            if (quarn::deserialize(r, a) && a.message_id == id) return true;
        }
        return false;
    }

    void type(const char* text) {
        push_text(text);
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
    std::string commands;

private:
    int serial_ = 0;
};

}  // namespace jevtest
