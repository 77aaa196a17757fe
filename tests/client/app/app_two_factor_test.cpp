// The two-factor wizard in the real client against the fixture server: the QR code read back
// from a screenshot with zbarimg is the server's link, a code made from its secret turns the
// second factor on without a click, and the recovery sheet ends only once "saved" is ticked.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <unistd.h>

#include <cmath>
#include <ctime>
#include <filesystem>

#include "client/ui/ui_manager.h"
#include "core/totp.h"
#include "tests/client/app/app_harness.h"
#include "tests/support/test_support.h"
#include "client/state/connection_codes.h"

using jevtest::AppHarness;
using jevtest::ChatServer;
using jevtest::UiDriver;
namespace conn = quarn::client::conn;

namespace {

// One server process serves two client runs: the first enrols the account through the settings
// window, the second logs in again and must be asked for the code. A missing zbarimg or a client
// that can't start skips the test.
TEST(TwoFactorWizard, QrCodeIsTheLinkAndATypedCodeTurnsItOn) {
    if (access("/usr/bin/zbarimg", X_OK) != 0) GTEST_SKIP() << "needs /usr/bin/zbarimg (zbar-tools)";
    auto h = std::make_unique<AppHarness>("app_two_factor");
    // Copied because the harness is destroyed before the directory is removed at the end.
    const std::string dir = h->dir;
    ASSERT_TRUE(jevtest::make_server_key(dir, "server"));
    ChatServer server;
    ASSERT_TRUE(server.start(dir, dir + "/server.crt", dir + "/server.key", 0, {"--user", "alice:pw-alice-1"}));
    std::string why;
    if (!h->start(why)) GTEST_SKIP() << why;
    h->log_in(server.port, "alice", "pw-alice-1", false);
    // Refers into the current App, so it is dead once the App is reset below; the second run reads
    // `h->app->state` afresh.
    auto& state = h->app->state;
    ASSERT_TRUE(h->pump_until([&] { return state.connection_state == conn::kLoggedIn; }, 15000)) << state.auth_error;
    std::string secret_for_login;
    {
        UiDriver ui(*h);
        auto& win = h->app->ui->settings_window;
        h->app->ui->settings_open = true;
        ui.frames(3);
        ui.click("My Account");
        ui.click("##settings_filter");
        ui.type("2fa");

        // Closing before confirming forgets the set-up answer.
        ui.click("Set up...##tfa");
        ui.click("Continue##tfa");
        // Step 1 needs the server's answer, so frames are pumped until it arrives instead of
        // counting a fixed number.
        ASSERT_TRUE(h->pump_until([&] { return win.tfa_step == 1; }, 10000));
        ASSERT_FALSE(state.totp_setup_secret.empty());
        ui.frames(8);  // the modal grows to its new content over a few frames
        ui.click("Cancel##tfa");
        EXPECT_EQ(win.tfa_mode, 0);
        EXPECT_TRUE(state.totp_setup_secret.empty());
        EXPECT_TRUE(state.totp_setup_uri.empty());

        ui.click("Set up...##tfa");
        ui.click("Continue##tfa");
        ASSERT_TRUE(h->pump_until([&] { return win.tfa_step == 1; }, 10000));
        // Taken from the second set-up, since cancelling cleared the first link.
        const std::string link = state.totp_setup_uri;
        // The modal grew by the QR code: it is centred again on the window.
        const auto centred = [&] {
            const ImGuiWindow* w = ImGui::FindWindowByName("Two-factor authentication##tfa_wizard");
            const ImGuiViewport* vp = ImGui::GetMainViewport();
            if (!w || !w->Active || w->Hidden) return false;
            // Centre against centre: a modal 400 wide at x 440 in a viewport 1280 wide at x 0
            // gives 440 + 200 - 640 = 0. One pixel of slack allows for rounding.
            const float dx = w->Pos.x + w->Size.x / 2 - (vp->Pos.x + vp->Size.x / 2);
            const float dy = w->Pos.y + w->Size.y / 2 - (vp->Pos.y + vp->Size.y / 2);
            return std::fabs(dx) <= 1 && std::fabs(dy) <= 1;
        };
        // Dereferences the window unchecked, so the waits call `centred()` first; it returns false
        // while there is no such window.
        const auto height = [] { return ImGui::FindWindowByName("Two-factor authentication##tfa_wizard")->Size.y; };
        ASSERT_TRUE(h->pump_until([&] { return centred() && height() > 300; }, 10000)) << "the grown modal is not centred";
        ui.frames(3);
        EXPECT_TRUE(centred()) << "the modal moved once settled";
        h->app->test_frame_path = dir + "/qr.png";
        ui.frames(2);
        // With --raw zbarimg prints the bare payload and a newline, hence the newline added to the
        // link in the comparison.
        const std::string decoded = jevtest::run_capture("/usr/bin/zbarimg --quiet --raw '" + dir + "/qr.png' 2>/dev/null");
        EXPECT_EQ(decoded, link + "\n") << "the QR code on screen is not the set-up link";
        const size_t at = decoded.find("secret=");
        ASSERT_NE(at, std::string::npos);
        // Skips the 7 characters of "secret=" and stops at the next '&': "secret=ABCD&x=1" found
        // at 0 has '&' at 11, so 11 - 0 - 7 = 4 characters, "ABCD". Another parameter must follow
        // the secret, or the trailing newline would be taken too.
        const std::string secret = decoded.substr(at + 7, decoded.find('&', at) - at - 7);

        ui.click("Next##tfa");
        ASSERT_EQ(win.tfa_step, 2);
        const float qr_height = height();
        // Being centred isn't enough here: the modal still has its old size and place right after
        // the click, so the height must drop as well.
        ASSERT_TRUE(h->pump_until([&] { return centred() && height() < qr_height; }, 10000)) << "the smaller step is not centred";
        ui.frames(2);
        // Computed just before typing, because a code belongs to one 30-second step of the clock.
        const uint32_t code = quarn::crypto::compute_totp(quarn::crypto::base32_decode(secret), std::time(nullptr), 30, 6);
        char digits[8];
        // Leading zeros count: 1234 must be typed as "001234" to make six digits.
        std::snprintf(digits, sizeof digits, "%06u", code);
        ui.click("##tfa_confirm");
        ui.type(digits);  // six digits go out without a click
        ASSERT_TRUE(h->pump_until([&] { return state.totp_enabled && win.tfa_step == 3; }, 10000)) << state.totp_setup_error;
        ui.frames(2);
        ui.click("Done##tfa_done");
        EXPECT_EQ(win.tfa_mode, 1) << "Done worked before the codes were marked saved";
        ui.click("I saved these codes##tfa_saved");
        ui.click("Done##tfa_done");
        EXPECT_EQ(win.tfa_mode, 0);
        EXPECT_TRUE(state.totp_recovery_codes.empty()) << "the shown codes are forgotten";

        // The next login asks for a code of this secret.
        secret_for_login = secret;
    }
    // Only the client restarts; the server keeps running and with it the account's second factor.
    h->app->shutdown();
    h->app.reset();
    ASSERT_TRUE(h->start(why)) << why;
    h->log_in(server.port, "alice", "pw-alice-1", false);
    ASSERT_TRUE(h->pump_until([&] { return h->app->state.connection_state == conn::kSecondFactor; }, 15000)) << h->app->state.auth_error;
    h->pump_for(50);
    const uint32_t code = quarn::crypto::compute_totp(quarn::crypto::base32_decode(secret_for_login), std::time(nullptr), 30, 6);
    char digits[8];
    std::snprintf(digits, sizeof digits, "%06u", code);
    // One character per frame, with no click or Enter afterwards: the sixth digit alone must send
    // the code.
    for (const char* c = digits; *c; ++c) {
        ImGui::GetIO().AddInputCharacter(static_cast<unsigned>(*c));
        h->app->step();
    }
    EXPECT_TRUE(h->pump_until([&] { return h->app->state.connection_state == conn::kLoggedIn; }, 10000)) << h->app->state.auth_error;
    // The client goes first, then the server, and last the directory holding the server's key and
    // certificate.
    h.reset();
    server.kill();
    std::filesystem::remove_all(dir);
}

}  // namespace
