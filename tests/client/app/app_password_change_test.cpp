// The password wizard in the real client against the fixture server, which checks the
// credentials with the real derivation: a refusal shows its text in the first step, an
// accepted change seals the key files under the new password, and only it logs in then.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>

#include <filesystem>

#include "client/e2e/key_store.h"
#include "client/ui/ui_manager.h"
#include "core/binary_io.h"
#include "core/crypto.h"
#include "core/passwords.h"
#include "core/records_auth.h"
#include "tests/client/app/app_harness.h"
#include "client/state/connection_codes.h"

using jevtest::AppHarness;
using jevtest::ChatServer;
using jevtest::UiDriver;
namespace conn = quarn::client::conn;

namespace {

constexpr const char* kOld = "old-secret-1";
constexpr const char* kNew = "Brand-New-Pass-42";

TEST(PasswordWizard, RefusalReturnsToStepOneAndAcceptanceResealsTheKeys) {
    auto h = std::make_unique<AppHarness>("app_password_change");
    const std::string dir = h->dir;
    ASSERT_TRUE(jevtest::make_server_key(dir, "server"));
    ChatServer server;
    ASSERT_TRUE(server.start(dir, dir + "/server.crt", dir + "/server.key", 0, {"--user", std::string("alice:") + kOld}));
    std::string why;
    if (!h->start(why)) GTEST_SKIP() << why;
    h->log_in(server.port, "alice", kOld, true);
    auto& state = h->app->state;
    ASSERT_TRUE(h->pump_until([&] { return state.connection_state == conn::kLoggedIn && !state.own_dm_secret_key.empty(); }, 15000)) << state.auth_error;
    const std::string salt = state.server_salt;
    {
        UiDriver ui(*h);
        auto& win = h->app->ui->settings_window;
        h->app->ui->settings_open = true;
        ui.frames(3);
        ui.click("My Account");
        ui.click("##settings_filter");  // only the password group: its button is in view
        ui.type("password");
        ui.click("Change password...");
        ASSERT_TRUE(win.pw_open);
        // The modal is centred again whenever a step changes its size: clicks wait for it.
        const auto settled = [&] {
            int still = 0;  // frames in a row with the modal shown and centred
            return h->pump_until([&] {
                const ImGuiWindow* w = ImGui::FindWindowByName("Change password##pw_wizard");
                const ImGuiViewport* vp = ImGui::GetMainViewport();
                const bool centred = w && w->Active && !w->Hidden && std::fabs(w->Pos.x + w->Size.x / 2 - (vp->Pos.x + vp->Size.x / 2)) <= 1 &&
                                     std::fabs(w->Pos.y + w->Size.y / 2 - (vp->Pos.y + vp->Size.y / 2)) <= 1;
                still = centred ? still + 1 : 0;
                return still >= 3;
            }, 10000);
        };
        const auto step_through = [&](const char* current) {
            ASSERT_TRUE(settled());
            ui.click("##pw_current");
            ui.type(current);
            ui.click("Next##pw");
            ASSERT_EQ(win.pw_step, 1);
            ASSERT_TRUE(settled());
            ui.frames(2);
            if (win.pw_new[0] == '\0') {
                ui.click("##pw_new");
                ui.type(kNew);
                ui.click("##pw_confirm");
                ui.type(kNew);
            }
            ui.click("Change password##pw");
        };
        step_through("not-the-password");
        ASSERT_TRUE(h->pump_until([&] { return win.pw_step == 0; }, 10000));
        EXPECT_EQ(win.pw_error, "Current password is incorrect");
        EXPECT_TRUE(win.pw_open);
        EXPECT_EQ(win.pw_current[0], '\0') << "the current password stays after a refusal";
        EXPECT_STREQ(win.pw_new, kNew) << "the new password is kept for the next try";
        EXPECT_TRUE(state.new_password_hash.empty());

        step_through(kOld);
        ASSERT_TRUE(h->pump_until([&] { return !win.pw_open; }, 10000)) << win.pw_error;
        ui.frames(2);
    }
    const std::string new_hash = quarn::crypto::sha256_hex(kNew), old_hash = quarn::crypto::sha256_hex(kOld);
    EXPECT_EQ(h->app->config.saved_password_hash, new_hash) << "the remembered login follows the change";
    EXPECT_EQ(state.key_store_password, new_hash);

    // The fixture saw credentials derived from the passwords' hashes, never a password.
    std::vector<quarn::PasswordChangeRequest> sent;
    for (const jevtest::Frame& f : server.frames())
        if (f.type == static_cast<uint16_t>(quarn::MessageType::PasswordChangeRequest)) {
            quarn::BinaryReader r(f.payload);
            quarn::PasswordChangeRequest m;
            ASSERT_TRUE(deserialize(r, m));
            sent.push_back(m);
        }
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].current_credential, quarn::crypto::derive_login_credential(old_hash, salt, "alice"));
    EXPECT_EQ(sent[1].new_credential, quarn::crypto::derive_login_credential(new_hash, salt, "alice"));

    // The key files open under the new password only.
    const std::string keys = quarn::client::KeyStore::account_dir("alice", "127.0.0.1", static_cast<uint16_t>(server.port));
    const auto gen = [] { return quarn::crypto::X25519KeyPair{}; };
    const auto with_new = quarn::client::KeyStore::load(keys + "/dm", new_hash, gen);
    EXPECT_EQ(with_new.status, quarn::client::KeyStore::LoadStatus::Loaded);
    EXPECT_EQ(with_new.pair.private_key, state.own_dm_secret_key);
    EXPECT_EQ(quarn::client::KeyStore::load(keys + "/dm", old_hash, gen).status, quarn::client::KeyStore::LoadStatus::Locked);

    // A fresh client: the old password is refused, the new one logs in.
    h->app->shutdown();
    h->app.reset();
    ASSERT_TRUE(h->start(why)) << why;
    h->log_in(server.port, "alice", kOld, false);
    ASSERT_TRUE(h->pump_until([&] { return !h->app->state.auth_error.empty(); }, 15000));
    EXPECT_NE(h->app->state.connection_state, conn::kLoggedIn);
    h->app->shutdown();
    h->app.reset();
    ASSERT_TRUE(h->start(why)) << why;
    h->log_in(server.port, "alice", kNew, false);
    EXPECT_TRUE(h->pump_until([&] { return h->app->state.connection_state == conn::kLoggedIn; }, 15000)) << h->app->state.auth_error;
    h.reset();
    server.kill();
    std::filesystem::remove_all(dir);
}

}  // namespace
