// The real App under Xvfb beside the demo server's world with its voice rooms: SDL's disk audio
// (a tone in bursts as the microphone), the toggle talk mode, no notification sounds and no
// session statistics (a line of them would come between two joins).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "client/state/voice_codes.h"
#include "tests/client/app/app_harness.h"
#include "tests/client/app/driver_process.h"
#include "tests/support/test_support.h"

namespace jevtest {

class DemoVoiceWindowTest : public testing::Test {
protected:
    // `name` names the test's folder; `server_args` go to the server after the demo world's own.
    explicit DemoVoiceWindowTest(std::string name, std::vector<std::string> server_args = {})
        : name_(std::move(name)), server_args_(std::move(server_args)) {}
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
        h = std::make_unique<AppHarness>(name_);
        dir = h->dir;
        ASSERT_TRUE(make_server_key(dir, "server"));
        // Speech in bursts, so that the own speaking state comes and goes.
        write_tone(dir + "/mic.raw", 120, 300);
        use_disk_audio(dir + "/mic.raw", dir + "/speakers.raw");
        std::string why;
        if (!h->start(why)) GTEST_SKIP() << why;
        h->app->config.notification_sounds = false;
        h->app->config.voice_mode = quarn::client::talk::kToggle;
        h->app->voice_log_dir = dir + "/no-such-folder";
        std::vector<std::string> args = {"--demo", "--voice", "--user", "demo:demo-pass"};
        args.insert(args.end(), server_args_.begin(), server_args_.end());
        ASSERT_TRUE(server.start(dir, dir + "/server.crt", dir + "/server.key", 0, args));
    }
    void TearDown() override {
        server.kill();
        h.reset();
        unsetenv("SDL_AUDIODRIVER");
        if (!HasFailure() && !dir.empty()) std::filesystem::remove_all(dir);
    }

    std::unique_ptr<AppHarness> h;
    std::string dir;
    ChatServer server;

private:
    std::string name_;
    std::vector<std::string> server_args_;
};

}  // namespace jevtest
