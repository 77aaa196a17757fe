// The real program started as a user would: what it says when it cannot open a window, and
// that a saved window size the display cannot hold does not keep it from starting, and what a
// later start in the same folder hands over.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include "client/ui/ui_manager.h"
#include "tests/client/app/app_harness.h"
#include "tests/support/test_support.h"
#include "client/state/connection_codes.h"
namespace conn = quarn::client::conn;

namespace {

const std::string kClient = std::string(JEV_BINARY_DIR) + "/client/jev_client";

std::string run_client(const std::string& dir, const std::string& env, int& code) {
    return jevtest::run_capture("cd '" + dir + "' && env " + env + " '" + kClient + "' 2>&1", &code);
}

}  // namespace

TEST(AppStart, WithoutADisplayItSaysSoOnTheTerminalAndExits) {
    const std::string dir = jevtest::make_temp_dir("start");
    int code = 0;
    const std::string out = run_client(dir, "-u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER timeout 20", code);
    EXPECT_EQ(code, 1) << out;
    EXPECT_NE(out.find("jev_client: "), std::string::npos) << out;
    EXPECT_TRUE(out.find("No display") != std::string::npos || out.find("Cannot open a window") != std::string::npos) << out;
    EXPECT_NE(jevtest::read_file(dir + "/jev_client.log").find("[ERROR] [App]"), std::string::npos);
}

TEST(AppStart, AWindowSizeTheDisplayCannotHoldStillOpensTheWindow) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "needs an X display (run the tests under xvfb-run)";
    for (const char* size : {"window_width=100000\nwindow_height=100000\n", "window_width=0\nwindow_height=-4\n"}) {
        const std::string dir = jevtest::make_temp_dir("start");
        jevtest::write_file(dir + "/jev_settings.ini", size);
        int code = 0;
        // Still running after a few seconds: it opened its window (timeout ends it).
        const std::string out = run_client(dir, "timeout 4", code);
        EXPECT_EQ(code, 124) << size << out;
        const std::string log = jevtest::read_file(dir + "/jev_client.log");
        EXPECT_EQ(log.find("SDL_CreateWindow failed"), std::string::npos) << log;
        EXPECT_NE(log.find("[App] Initialized"), std::string::npos) << log;
    }
}

TEST(AppStart, AConnectionFileThatCannotBeUsedIsToldInTheWindowToo) {
    const std::string files = jevtest::make_temp_dir("start_files");
    std::filesystem::create_directory(files + "/folder.jev");
    jevtest::write_file(files + "/empty.jev", "");
    jevtest::write_file(files + "/garbage.jev", "\x7f" "ELF\x01\x02 not a connection file");
    for (const std::string& file : {files + "/folder.jev", files + "/empty.jev", files + "/missing.jev", files + "/garbage.jev"}) {
        jevtest::AppHarness h("start");
        std::string why;
        if (!h.start(why, {"--connect", file})) GTEST_SKIP() << why;
        h.app->step();
        ASSERT_FALSE(h.app->state.toasts.empty()) << file;
        EXPECT_EQ(h.app->state.toasts.back().text, "Failed to parse .jev file") << file;
    }
}

// What later starts in the same folder hand over: a link asks "Connect to Server?" while signed
// out and is refused with the reason while signed in; what cannot be used says so.
TEST(AppStart, ALinkFromALaterStartAsksOrSaysWhyNot) {
    jevtest::AppHarness h("start");
    std::string why;
    if (!h.start(why)) GTEST_SKIP() << why;
    const auto hand = [&](const std::string& message) {
        {
            std::lock_guard<std::mutex> lock(h.app->second_starts_mutex);
            h.app->second_starts.push_back(message);
        }
        h.app->step();
        h.app->step();
    };
    const auto toasted = [&](const std::string& text) {
        for (const auto& t : h.app->state.toasts)
            if (t.text == text) return true;
        return false;
    };
    hand("quarn://10.0.0.5:7001/Room?fp=AB");
    EXPECT_EQ(h.app->ui->login_window.pending_import.host, "10.0.0.5");
    EXPECT_EQ(h.app->ui->login_window.pending_import.port, 7001);
    EXPECT_EQ(h.app->ui->login_window.pending_import.server_name, "Room");

    hand("quarn://:7000");  // no host
    EXPECT_TRUE(toasted("Failed to parse quarn:// link"));
    hand("!bad-connection-file");
    EXPECT_TRUE(toasted("Failed to parse .jev file"));

    h.app->state.connection_state = conn::kLoggedIn;  // signed in
    hand("quarn://10.0.0.6:7002");
    EXPECT_TRUE(toasted("Disconnect first to open the link to 10.0.0.6"));
    EXPECT_FALSE(h.app->state.pending_connect);
}
