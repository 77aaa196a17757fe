// The saved-server side panel beside the login window, with live probes of real servers on
// loopback: the dots show what the prober found, and only a key seen over TLS is pinned.
#include <gtest/gtest.h>
#include <stb_image.h>

#include <filesystem>

#include "client/ui/ui_manager.h"
#include "tests/client/app/app_harness.h"

using jevtest::AppHarness;
using jevtest::ChatServer;
using jevtest::UiDriver;

namespace {

// Starts servers on loopback, writes their addresses into the saved history and sets
// server_probe_requested, then pumps frames until the probe has filled in the entries. The results
// are read twice: from the history entries themselves, and from the rectangles and pixels the side
// panel draws for them. Each test ends its UI driver first, then the app, and removes the folder
// last.
TEST(ServerBrowser, DotsShowTheProbesAndOnlyTlsKeysArePinned) {
    auto h = std::make_unique<AppHarness>("app_server_browser");
    // A copy, because the folder is still removed by this path after h.reset() has ended the
    // harness that held it.
    const std::string dir = h->dir;
    ASSERT_TRUE(jevtest::make_server_key(dir, "server"));
    ChatServer tls, plain;
    ASSERT_TRUE(tls.start(dir, dir + "/server.crt", dir + "/server.key", 0, {"--server-name", "Secure Place"}));
    ASSERT_TRUE(plain.start(dir, dir + "/server.crt", dir + "/server.key", 0, {"--plain", "--server-name", "Open Place"}));
    std::string why;
    if (!h->start(why)) GTEST_SKIP() << why;
    {
        // The driver works on the harness, so this inner block ends it before h.reset() runs.
        UiDriver ui(*h);
        auto& history = h->app->config.server_history;
        history.clear();
        // The order fixes the indices used below: 0 is the TLS server, 1 the plain one, and 2 is
        // port 1, where no server of this test listens.
        for (int port : {tls.port, plain.port, 1}) {
            quarn::client::ServerHistoryEntry e;
            e.host = "127.0.0.1";
            e.port = static_cast<uint16_t>(port);
            history.push_back(e);
        }
        h->app->state.server_probe_requested = true;
        // Looks the entry up again on each call, so the pump sees what the probe has written since
        // the last frame.
        const auto status = [&](size_t i) { return history[i].status; };
        // Waits for all three results at once: 1 for the two servers that answer, 2 for the port
        // that does not. Checking earlier would race the probes still running.
        ASSERT_TRUE(h->pump_until([&] { return status(0) == 1 && status(1) == 1 && status(2) == 2; }, 20000))
            << int(status(0)) << int(status(1)) << int(status(2));
        EXPECT_EQ(history[0].name, "Secure Place");
        EXPECT_EQ(history[1].name, "Open Place");
        EXPECT_EQ(history[0].fingerprint, jevtest::cert_fingerprint(dir + "/server.crt")) << "the key seen over TLS is pinned";
        // Without TLS there is no certificate to take a fingerprint from, so the field stays empty
        // even though the probe succeeded.
        EXPECT_EQ(history[1].fingerprint, "") << "a plain server gave a pin";
        EXPECT_EQ(history[0].detail, "fixture");

        // Set before the frames are drawn, since the picture is written while a frame is drawn and
        // loaded right after.
        h->app->test_frame_path = dir + "/browser.png";
        ui.frames(2);
        int w = 0, hgt = 0, n = 0;
        unsigned char* px = stbi_load((dir + "/browser.png").c_str(), &w, &hgt, &n, 4);
        ASSERT_NE(px, nullptr);
        struct Want {
            size_t entry;
            int r, g, b;
        };
        // Entry index and expected dot colour: green for the two that answered, red for the one
        // that failed.
        for (const Want& want : {Want{0, 76, 229, 76}, Want{1, 76, 229, 76}, Want{2, 229, 76, 76}}) {
            const std::string label = "server dot " + history[want.entry].address();
            ASSERT_TRUE(ui.shown(label)) << label;
            const JevTestRect r = ui.rect(label);
            // Samples 7 px in from the left edge at mid height: a rectangle starting at x 20 and
            // spanning y 100 to 120 is read at (27, 110).
            const int x = static_cast<int>(r.min_x + 7), y = static_cast<int>((r.min_y + r.max_y) / 2);
            // Must hold before the pixel is addressed, or the read would leave the image.
            ASSERT_TRUE(x >= 0 && x < w && y >= 0 && y < hgt);
            const unsigned char* p = px + (static_cast<size_t>(y) * w + x) * 4;
            EXPECT_NEAR(p[0], want.r, 3) << label;
            EXPECT_NEAR(p[1], want.g, 3) << label;
            EXPECT_NEAR(p[2], want.b, 3) << label;
        }
        stbi_image_free(px);
        if (const char* keep = std::getenv("JEV_KEEP_SCREENSHOTS"))
            std::filesystem::copy_file(dir + "/browser.png", std::string(keep) + "/browser.png", std::filesystem::copy_options::overwrite_existing);
    }
    h.reset();
    std::filesystem::remove_all(dir);
}

// On the 300 px side panel a long name gives way: the user count stays inside its row.
TEST(ServerBrowser, ALongNameLeavesRoomForTheUserCount) {
    auto h = std::make_unique<AppHarness>("app_server_browser_long");
    const std::string dir = h->dir;
    ASSERT_TRUE(jevtest::make_server_key(dir, "server"));
    ChatServer server;
    const std::string name = "The Extremely Long Name Of A Friendly Neighbourhood Server";
    ASSERT_TRUE(server.start(dir, dir + "/server.crt", dir + "/server.key", 0, {"--server-name", name}));
    std::string why;
    if (!h->start(why)) GTEST_SKIP() << why;
    {
        UiDriver ui(*h);
        auto& history = h->app->config.server_history;
        history.clear();
        quarn::client::ServerHistoryEntry e;
        e.host = "127.0.0.1";
        e.port = static_cast<uint16_t>(server.port);
        history.push_back(e);
        h->app->state.server_probe_requested = true;
        // The item labels carry the address, so they match the drawn row only while host and port
        // equal those of the pushed entry.
        const std::string count = "server count " + e.address(), row = "server row " + e.address();
        // Also waits for the count to be drawn, because the status can change before a frame has
        // shown it and given it a rectangle.
        ASSERT_TRUE(h->pump_until([&] { return history[0].status == 1 && ui.shown(count); }, 20000));
        EXPECT_EQ(history[0].name, name);
        const JevTestRect c = ui.rect(count), r = ui.rect(row);
        EXPECT_LE(c.max_x, r.max_x) << "the user count runs past the row";
        // An empty or squeezed rectangle would pass the edge check above, so the width is checked
        // too.
        EXPECT_GT(c.max_x - c.min_x, 40) << "the user count is not drawn";
        h->app->test_frame_path = dir + "/long.png";
        ui.frames(2);
        if (const char* keep = std::getenv("JEV_KEEP_SCREENSHOTS"))
            std::filesystem::copy_file(dir + "/long.png", std::string(keep) + "/browser_long.png", std::filesystem::copy_options::overwrite_existing);
    }
    h.reset();
    // The server was started on this folder, so it is stopped before the folder goes.
    server.kill();
    std::filesystem::remove_all(dir);
}

}  // namespace
