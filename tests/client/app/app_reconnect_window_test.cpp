// The window while a lost session is retried, in the real App under Xvfb against the demo
// server, which is killed and later started again on its port: the channel stays readable and
// scrollable, the composer keeps what is typed across the attempts, a strip says what is going on
// and retries at a click, and the text kept is sent once the session is back.
#include <gtest/gtest.h>

#include <SDL.h>

#include <filesystem>
#include <memory>
#include <string>

#include "client/ui/ui_manager.h"
#include "core/records_text.h"
#include "tests/client/app/app_harness.h"
#include "tests/client/app/drawn_glyphs.h"
#include "tests/client/app/window_driver.h"
#include "tests/support/port_hold.h"
#include "tests/support/test_support.h"
#include "client/state/connection_codes.h"

using quarn::MessageType;
namespace conn = quarn::client::conn;

namespace {

constexpr uint32_t kGeneral = 1;  // the demo world's busiest text channel

class ReconnectWindow : public testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
        h = std::make_unique<jevtest::AppHarness>("app_reconnect_window");
        dir = h->dir;
        ASSERT_TRUE(jevtest::make_server_key(dir, "server"));
        std::string why;
        if (!h->start(why)) GTEST_SKIP() << why;
        h->app->config.notification_sounds = false;
        drive = std::make_unique<jevtest::WindowDriver>(*h);
    }
    void TearDown() override {
        drive.reset();
        server.kill();
        h.reset();
        if (!HasFailure() && !dir.empty()) std::filesystem::remove_all(dir);
    }
    bool start_server(int port) {
        return server.start(dir, dir + "/server.crt", dir + "/server.key", port, {"--demo", "--user", "demo:demo-pass"});
    }
    // The topmost message row drawn, as a label; empty when none is.
    std::string top_row() const {
        std::string best;
        float y = 1e9f;
        const auto it = h->app->state.channel_messages.find(kGeneral);
        if (it == h->app->state.channel_messages.end()) return best;
        for (const auto& m : it->second) {
            const std::string label = "##msg_" + std::to_string(m.message_id);
            if (const auto r = drive->seen(label); r && r->min_y < y) y = r->min_y, best = label;
        }
        return best;
    }
    std::string composer() const { return h->app->ui->input_bar.buffer; }
    quarn::client::AppState& state() { return h->app->state; }

    std::unique_ptr<jevtest::AppHarness> h;
    std::unique_ptr<jevtest::WindowDriver> drive;
    jevtest::ChatServer server;
    std::string dir;
};

TEST_F(ReconnectWindow, TheChannelStaysReadableAndTheComposerKeepsItsTextUntilTheSessionIsBack) {
    ASSERT_TRUE(start_server(0));
    h->log_in(server.port, "demo", "demo-pass", false);
    ASSERT_TRUE(drive->step_until([&] { return state().connection_state == conn::kLoggedIn && h->app->ui->splash_done; }));
    state().navigate_channel(kGeneral, 0);
    ASSERT_TRUE(drive->step_until([&] { return state().history_loaded.count(kGeneral) > 0 && !top_row().empty(); }));
    ASSERT_TRUE(drive->click("##input"));
    drive->type("half typed");
    ASSERT_EQ(composer(), "half typed");

    const int port = server.port;
    server.kill();
    jevtest::PortHold hold(port);
    ASSERT_TRUE(hold.held()) << "the server's port was taken";
    // Every frame of the retrying shows the channel, its composer and the strip, attempts
    // (login sent on a fresh connection) and waits alike.
    int frames = 0, bare = 0;
    const auto retrying_shows_the_session = [&] {
        if (!state().reconnecting) return;
        ++frames;
        if (!drive->seen("##Messages") || !drive->seen("##input") || !drive->seen("##ReconnectBanner")) ++bare;
    };
    ASSERT_TRUE(drive->step_until([&] {
        retrying_shows_the_session();
        return state().connection_state == conn::kReconnectWait && state().reconnect_attempts >= 1;
    }));
    EXPECT_TRUE(drive->visible("Reconnecting..."));

    // Readable and scrollable: the wheel over the messages moves them.
    const auto list = drive->seen("##Messages");
    ASSERT_TRUE(list);
    const std::string row = top_row();
    const float y0 = drive->seen(row)->min_y;
    drive->scroll_at((list->min_x + list->max_x) / 2, (list->min_y + list->max_y) / 2, 3);
    ASSERT_TRUE(drive->seen(row)) << row << " scrolled out of sight";
    EXPECT_GT(drive->seen(row)->min_y, y0 + 10) << "the messages did not scroll";

    // "Retry Now" makes an attempt at once.
    const auto attempt_made = [&](uint32_t before) {
        return drive->step_until([&] {
            retrying_shows_the_session();
            return state().reconnect_attempts > before && state().connection_state == conn::kReconnectWait;
        });
    };
    ASSERT_TRUE(drive->step_until([&] { return state().connection_state == conn::kReconnectWait && state().reconnect_delay_ms > 2000; }));
    const uint32_t clicked_at = state().reconnect_attempts;
    ASSERT_TRUE(drive->click("Retry Now"));
    ASSERT_TRUE(attempt_made(clicked_at)) << "no attempt";
    // Typed into across an attempt (the button's request, made while the composer has the
    // keyboard): nothing is lost.
    ASSERT_TRUE(drive->click("##input"));
    const uint32_t attempts = state().reconnect_attempts;
    state().reconnect_pending = true;
    ASSERT_TRUE(attempt_made(attempts));
    drive->type(" and more");
    EXPECT_EQ(composer(), "half typed and more");
    drive->screenshot(dir, "reconnecting.png");

    // In small windows the strip's lines and buttons keep inside it.
    int w0 = 0, h0 = 0;
    SDL_GetWindowSize(h->app->window, &w0, &h0);
    for (const auto& [w, hgt] : {std::pair<int, int>{640, 480}, std::pair<int, int>{800, 600}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(hgt));
        SDL_SetWindowSize(h->app->window, w, hgt);
        ASSERT_TRUE(drive->step_until([&] {
            const auto strip = drive->seen("##ReconnectBanner");
            return strip && strip->max_x - strip->min_x < static_cast<float>(w);
        }));
        drive->screenshot(dir, "reconnecting_" + std::to_string(w) + ".png");
        const auto strip = drive->seen("##ReconnectBanner");
        for (const char* label : {"Reconnecting...", "Retry Now", "Disconnect##reconnect", "##reconnect_cause"}) {
            const auto r = drive->seen(label);
            ASSERT_TRUE(r) << label;
            EXPECT_LE(r->max_x, strip->max_x) << label << " runs past the strip";
            EXPECT_LE(r->max_y, strip->max_y) << label << " runs below the strip";
            EXPECT_GE(r->min_x, strip->min_x) << label;
        }
        const auto status = drive->seen("Reconnecting..."), cause = drive->seen("##reconnect_cause"),
                   button = drive->seen("Retry Now");
        if (cause->min_y < status->max_y) {
            EXPECT_LE(status->max_x, cause->min_x) << "the status runs into the cause";
        }
        if (button->min_y < status->max_y) {
            EXPECT_LE(status->max_x, button->min_x) << "the status runs under the buttons";
        }
        EXPECT_LE(cause->max_x, button->min_x) << "the cause runs under the buttons";
        // Cut to fit, the cause is whole in a tooltip under the pointer, inside the window.
        const std::string drawn = jevtest::glyphs_drawn_in(*cause);
        const bool cut = drawn.size() > 3 && drawn.compare(drawn.size() - 3, 3, "...") == 0;
        if (w == 640) {
            ASSERT_TRUE(cut) << "the cause fits whole: " << drawn;
        }
        if (cut) {
            ASSERT_TRUE(drive->hover("##reconnect_cause"));
            const auto tip = drive->seen_prefix("tooltip ");
            ASSERT_TRUE(tip) << "no tooltip over the cut cause \"" << drawn << "\"";
            std::string whole;
            for (const char c : tip->substr(8))
                if (c != ' ') whole += c;
            EXPECT_EQ(whole.rfind(drawn.substr(0, drawn.size() - 3), 0), 0u) << "the tooltip says another text: " << *tip;
            const auto tip_rect = drive->seen(*tip);
            ASSERT_TRUE(tip_rect);
            EXPECT_LE(tip_rect->max_x, static_cast<float>(w)) << "the tooltip runs past the window";
            drive->screenshot(dir, "reconnecting_cause_" + std::to_string(w) + ".png");
            drive->move_to(ImVec2(2, 2));
        }
    }
    SDL_SetWindowSize(h->app->window, w0, h0);
    drive->step_until([&] {
        int w = 0, hh = 0;
        SDL_GetWindowSize(h->app->window, &w, &hh);
        return w == w0;
    });

    // Enter while retrying sends nothing and keeps the text.
    drive->press(SDL_SCANCODE_RETURN);
    EXPECT_EQ(composer(), "half typed and more");
    EXPECT_TRUE(drive->visible("##input_status"));

    hold.release();
    ASSERT_TRUE(start_server(port));
    ASSERT_TRUE(drive->step_until([&] {
        retrying_shows_the_session();
        return state().connection_state == conn::kLoggedIn;
    }, 30000));
    EXPECT_GT(frames, 0);
    EXPECT_EQ(bare, 0) << "of " << frames << " frames while retrying, some showed something else";
    EXPECT_TRUE(drive->step_until([&] { return !drive->seen("##ReconnectBanner"); }));
    EXPECT_EQ(composer(), "half typed and more");
    ASSERT_TRUE(drive->click("##input"));
    drive->press(SDL_SCANCODE_RETURN);
    ASSERT_TRUE(drive->step_until([&] {
        for (const auto& m : jevtest::sent_records<quarn::TextMessageSend>(server, MessageType::TextMessageSend))
            if (m.content == "half typed and more") return true;
        return false;
    }));
    EXPECT_EQ(composer(), "");
}

}  // namespace
