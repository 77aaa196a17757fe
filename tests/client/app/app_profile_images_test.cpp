// The own avatar and flair in the real client against the fixture server: what the image
// checks refuse, the bytes that go out, the broadcast that puts the picture on the tile, and
// the flair editor's copy, which belongs to one login.
#include <algorithm>
#include <gtest/gtest.h>
#include <stb_image.h>
#include <stb_image_write.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "client/ui/ui_manager.h"
#include "core/paths.h"
#include "tests/client/app/app_harness.h"
#include "client/state/connection_codes.h"

using jevtest::AppHarness;
using jevtest::ChatServer;
using jevtest::frames_of;
using jevtest::UiDriver;
namespace conn = quarn::client::conn;

namespace {

// A solid PNG padded with zeros after its end to exactly `size` bytes (0: as it is).
std::vector<uint8_t> solid_png(int w, int h, uint8_t r, uint8_t g, uint8_t b, size_t size) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        px[i] = r;
        px[i + 1] = g;
        px[i + 2] = b;
        px[i + 3] = 255;
    }
    std::vector<uint8_t> out;
    stbi_write_png_to_func([](void* ctx, void* data, int n) {
        auto* v = static_cast<std::vector<uint8_t>*>(ctx);
        v->insert(v->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + n);
    }, &out, w, h, 4, px.data(), w * 4);
    if (size > out.size()) out.resize(size, 0);
    return out;
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> blob(const std::vector<uint8_t>& bytes) {
    const uint32_t n = static_cast<uint32_t>(bytes.size());
    std::vector<uint8_t> out(4 + bytes.size());
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(n >> (8 * i));
    std::copy(bytes.begin(), bytes.end(), out.begin() + 4);
    return out;
}

// Where the accent colour lies in a flair record: after the user id, the ring style and its two
// colours, the name style and its two colours.
constexpr size_t kAccentAt = 4 + 1 + 4 + 4 + 1 + 4 + 4;

uint32_t u32_at(const std::vector<uint8_t>& p, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, p.data() + at, 4);
    return v;
}

// The settings window on the Account page, signed in as `user`.
struct Session {
    Session(AppHarness& h, int port, const std::string& user, const std::string& password) : h(h) {
        h.log_in(port, user, password, false);
        signed_in = h.pump_until([&] { return h.app->state.connection_state == conn::kLoggedIn; }, 15000);
        h.app->ui->settings_open = true;
        ui.frames(3);
        if (click_when_shown("My Account")) ui.frames(2);
    }
    bool click_when_shown(const std::string& label, float fx = 0.5f, float fy = 0.5f) {
        if (!h.pump_until([&] { return ui.shown(label); }, 10000)) return false;
        ui.click(label, fx, fy);
        return true;
    }
    // Only the groups that match stay on the page, so the group in question is in view.
    void search(const char* text) {
        if (!click_when_shown("##settings_filter")) return;
        ui.type(text);
    }
    AppHarness& h;
    UiDriver ui{h};
    bool signed_in = false;
};

TEST(ProfileImages, AvatarChecksUploadAndBroadcastOnTheTile) {
    auto h = std::make_unique<AppHarness>("app_profile_images");
    const std::string dir = h->dir;
    ASSERT_TRUE(jevtest::make_server_key(dir, "server"));
    ChatServer server;
    ASSERT_TRUE(server.start(dir, dir + "/server.crt", dir + "/server.key", 0, {"--user", "alice:pw-alice-1"}));
    std::string why;
    if (!h->start(why)) GTEST_SKIP() << why;
    auto& state = h->app->state;
    const std::vector<uint8_t> exact = solid_png(64, 64, 200, 30, 30, 262144);
    write_file(dir + "/exact.png", exact);
    write_file(dir + "/over.png", solid_png(64, 64, 200, 30, 30, 262145));
    write_file(dir + "/notes.png", std::vector<uint8_t>{'p', 'l', 'a', 'i', 'n', ' ', 't', 'e', 'x', 't', '\n'});
    write_file(dir + "/empty.png", {});
    std::string answer, title;
    quarn::set_file_dialog_override([&](const quarn::FileDialogCall& call) {
        title = call.title;
        return answer;
    });
    {
        Session s(*h, server.port, "alice", "pw-alice-1");
        ASSERT_TRUE(s.signed_in) << state.auth_error;
        struct Case {
            const char* file;  // "" cancels the dialog
            const char* toast;  // null: no toast
        };
        const Case refused[] = {
            {"", nullptr},
            {"over.png", "That image is 256 KB; a avatar can be at most 256 KB"},
            {"notes.png", "Unsupported image (use PNG, JPEG, GIF or BMP)"},
            {"empty.png", "That file is empty"},
            {"missing.png", "Could not open that file"},
        };
        for (const Case& c : refused) {
            state.toasts.clear();
            answer = c.file[0] ? dir + "/" + c.file : "";
            ASSERT_TRUE(s.click_when_shown("##avatar_tile")) << c.file;
            EXPECT_EQ(title, "Select avatar image (max 256KB)");
            if (c.toast) {
                ASSERT_FALSE(state.toasts.empty()) << c.file;
                EXPECT_EQ(state.toasts.back().text, c.toast);
            } else {
                EXPECT_TRUE(state.toasts.empty()) << "a cancelled dialog spoke";
            }
            EXPECT_FALSE(state.avatar_upload_pending) << c.file;
        }
        answer = dir + "/exact.png";
        ASSERT_TRUE(s.click_when_shown("##avatar_tile"));
        ASSERT_TRUE(h->pump_until([&] {
            const auto it = state.avatar_textures.find(state.own_user_id);
            return !state.avatar_upload_pending && it != state.avatar_textures.end() && it->second != 0;
        }, 15000)) << "the broadcast never put the avatar on the tile";
        const auto sent = frames_of(server, 0x0C00);
        ASSERT_EQ(sent.size(), 1u) << "a refused image was sent";
        EXPECT_TRUE(sent[0].payload == blob(exact)) << "the image was not sent byte for byte";

        // The tile shows the picture: its centre has the image's colour (mouse away, no shade).
        s.ui.hover("##settings_filter");
        const JevTestRect tile = s.ui.rect("##avatar_tile");
        h->app->test_frame_path = dir + "/tile.png";
        s.ui.frames(2);
        int w = 0, hgt = 0, n = 0;
        unsigned char* px = stbi_load((dir + "/tile.png").c_str(), &w, &hgt, &n, 4);
        ASSERT_NE(px, nullptr);
        const int x = static_cast<int>((tile.min_x + tile.max_x) / 2), y = static_cast<int>((tile.min_y + tile.max_y) / 2);
        ASSERT_TRUE(x > 0 && x < w && y > 0 && y < hgt);
        const unsigned char* p = px + (static_cast<size_t>(y) * w + x) * 4;
        EXPECT_NEAR(p[0], 200, 6);
        EXPECT_NEAR(p[1], 30, 6);
        EXPECT_NEAR(p[2], 30, 6);
        stbi_image_free(px);
        if (const char* keep = std::getenv("JEV_KEEP_SCREENSHOTS"))
            std::filesystem::copy_file(dir + "/tile.png", std::string(keep) + "/avatar_tile.png", std::filesystem::copy_options::overwrite_existing);

        // Remove, through the round button and the confirmation: an empty picture goes out.
        s.ui.hover("##avatar_tile");
        s.ui.click("##avatar_tile", 0.5f + 1.25f * 0.15f, 1 - 0.23f);
        ASSERT_TRUE(state.confirm.has_value()) << "no confirmation for the removal";
        EXPECT_EQ(state.confirm->title, "Remove your avatar?");
        ASSERT_TRUE(s.click_when_shown("##confirm_go"));
        ASSERT_TRUE(h->pump_until([&] { return !state.avatar_upload_pending && frames_of(server, 0x0C00).size() == 2; }, 15000));
        EXPECT_TRUE(frames_of(server, 0x0C00)[1].payload == blob({}));
        ASSERT_TRUE(h->pump_until([&] { return state.avatar_textures[state.own_user_id] == 0; }, 15000));

        // No answer within 30 s: the tile is usable again with the error toast.
        state.avatar_upload_pending = true;
        state.avatar_upload_started_at = quarn::now_ms() - 30001;
        s.ui.frames(1);
        EXPECT_FALSE(state.avatar_upload_pending);
        ASSERT_FALSE(state.toasts.empty());
        EXPECT_EQ(state.toasts.back().text, "No answer from the server about the avatar. Try again.");
    }
    quarn::set_file_dialog_override(nullptr);
    h.reset();
    server.kill();
    std::filesystem::remove_all(dir);
}

TEST(FlairEditor, SavesItsCopyUploadsABannerAndForgetsTheCopyOnANewLogin) {
    auto h = std::make_unique<AppHarness>("app_flair_editor");
    const std::string dir = h->dir;
    ASSERT_TRUE(jevtest::make_server_key(dir, "server"));
    ChatServer server;
    ASSERT_TRUE(server.start(dir, dir + "/server.crt", dir + "/server.key", 0,
                             {"--user", "alice:pw-alice-1", "--user", "bob:pw-bob-1"}));
    std::string why;
    if (!h->start(why)) GTEST_SKIP() << why;
    auto& state = h->app->state;
    auto& win = h->app->ui->settings_window;
    write_file(dir + "/banner.png", solid_png(1200, 300, 20, 120, 220, 0));
    std::string title;
    quarn::set_file_dialog_override([&](const quarn::FileDialogCall& call) {
        title = call.title;
        return dir + "/banner.png";
    });
    uint32_t alice = 0;
    {
        Session s(*h, server.port, "alice", "pw-alice-1");
        ASSERT_TRUE(s.signed_in) << state.auth_error;
        alice = state.own_user_id;
        s.search("flair");
        // An empty flair opens the editor at its defaults, not at "Loading your flair...".
        ASSERT_TRUE(s.click_when_shown("Profile card accent##flair_acc"));
        ASSERT_NE(win.flair_edit.accent_color, 0u);
        ASSERT_TRUE(s.click_when_shown("Gradient##flair_acc2"));
        EXPECT_EQ(win.flair_edit.accent_color2, 0xFFFFFFFFu);
        ASSERT_TRUE(s.click_when_shown("Save flair##flair_save"));
        ASSERT_TRUE(h->pump_until([&] { return !state.flair_save_pending && state.flairs[alice].accent_color != 0; }, 15000));
        const auto saved = frames_of(server, 0x15C0);
        ASSERT_EQ(saved.size(), 1u);
        EXPECT_NE(u32_at(saved[0].payload, kAccentAt), 0u);
        EXPECT_EQ(state.flairs[alice].accent_color2, 0xFFFFFFFFu);

        // The colour buttons that each style offers.
        struct Style {
            int ring, name;
            bool rc1, rc2, nc1, nc2;
        };
        for (const Style& st : {Style{9, 4, false, false, false, false}, Style{5, 1, true, false, true, false},
                                Style{2, 5, true, true, true, true}, Style{0, 0, false, false, false, false}}) {
            win.flair_edit.ring_style = static_cast<uint8_t>(st.ring);
            win.flair_edit.name_style = static_cast<uint8_t>(st.name);
            s.ui.frames(2);
            EXPECT_EQ(s.ui.shown("##flair_rc1"), st.rc1) << "ring style " << st.ring;
            EXPECT_EQ(s.ui.shown("##flair_rc2"), st.rc2) << "ring style " << st.ring;
            EXPECT_EQ(s.ui.shown("##flair_nc1"), st.nc1) << "name style " << st.name;
            EXPECT_EQ(s.ui.shown("##flair_nc2"), st.nc2) << "name style " << st.name;
        }

        // Unticking the accent clears its gradient too.
        ASSERT_TRUE(s.click_when_shown("Profile card accent##flair_acc"));
        EXPECT_EQ(win.flair_edit.accent_color, 0u);
        EXPECT_EQ(win.flair_edit.accent_color2, 0u);
        ASSERT_TRUE(s.click_when_shown("Profile card accent##flair_acc"));

        // A banner is twice the avatar limit and shows once the server announces its version.
        ASSERT_TRUE(s.click_when_shown("##banner_up"));
        EXPECT_EQ(title, "Select banner image (max 512KB)");
        ASSERT_TRUE(h->pump_until([&] { return !state.banner_upload_pending && s.ui.shown("##flair_banner_preview"); }, 15000));
        EXPECT_EQ(state.flairs[alice].banner_version, 1u);
        h->app->test_frame_path = dir + "/flair.png";
        s.ui.frames(2);
        if (const char* keep = std::getenv("JEV_KEEP_SCREENSHOTS"))
            std::filesystem::copy_file(dir + "/flair.png", std::string(keep) + "/flair_editor.png", std::filesystem::copy_options::overwrite_existing);
        state.disconnect_requested = true;
        ASSERT_TRUE(h->pump_until([&] { return state.connection_state != conn::kLoggedIn; }, 10000));
    }
    {
        // Bob's editor starts from Bob's record: nothing of Alice's copy is saved for him.
        Session s(*h, server.port, "bob", "pw-bob-1");
        ASSERT_TRUE(s.signed_in) << state.auth_error;
        ASSERT_NE(state.own_user_id, alice);
        s.search("flair");
        ASSERT_TRUE(s.click_when_shown("Save flair##flair_save"));
        ASSERT_TRUE(h->pump_until([&] { return !state.flair_save_pending; }, 15000));
        auto saved = frames_of(server, 0x15C0);
        ASSERT_EQ(saved.size(), 2u);
        EXPECT_EQ(u32_at(saved[1].payload, kAccentAt), 0u) << "Alice's accent went out for Bob";

        // "Clear" then "Save flair" sends an all-zero record.
        ASSERT_TRUE(s.click_when_shown("Profile card accent##flair_acc"));
        ASSERT_NE(win.flair_edit.accent_color, 0u);
        ASSERT_TRUE(s.click_when_shown("Clear##flair_clear"));
        ASSERT_TRUE(s.click_when_shown("Save flair##flair_save"));
        ASSERT_TRUE(h->pump_until([&] { return frames_of(server, 0x15C0).size() == 3; }, 15000));
        saved = frames_of(server, 0x15C0);
        EXPECT_EQ(u32_at(saved[2].payload, 0), 0u);
        EXPECT_EQ(u32_at(saved[2].payload, kAccentAt), 0u);
        EXPECT_EQ(u32_at(saved[2].payload, kAccentAt + 4), 0u) << "the banner version";
    }
    quarn::set_file_dialog_override(nullptr);
    h.reset();
    server.kill();
    std::filesystem::remove_all(dir);
}

// The devices that skip the code: asked for when the group shows, removed one by one, and
// "Remove all" only while more than one is left.
TEST(TrustedDevices, ListedAndRemovedThroughTheServer) {
    auto h = std::make_unique<AppHarness>("app_trusted_devices");
    const std::string dir = h->dir;
    ASSERT_TRUE(jevtest::make_server_key(dir, "server"));
    ChatServer server;
    ASSERT_TRUE(server.start(dir, dir + "/server.crt", dir + "/server.key", 0, {"--user", "alice:pw-alice-1"}));
    std::string why;
    if (!h->start(why)) GTEST_SKIP() << why;
    auto& state = h->app->state;
    {
        Session s(*h, server.port, "alice", "pw-alice-1");
        ASSERT_TRUE(s.signed_in) << state.auth_error;
        state.totp_enabled = true;  // as the server's user settings report it
        s.search("2fa");
        ASSERT_TRUE(h->pump_until([&] { return s.ui.shown("Remove##dev_11") && s.ui.shown("Remove##dev_12"); }, 15000));
        EXPECT_TRUE(s.ui.shown("Remove all##dev_all"));
        h->app->test_frame_path = dir + "/devices.png";
        s.ui.frames(2);
        if (const char* keep = std::getenv("JEV_KEEP_SCREENSHOTS"))
            std::filesystem::copy_file(dir + "/devices.png", std::string(keep) + "/trusted_devices.png", std::filesystem::copy_options::overwrite_existing);
        EXPECT_EQ(frames_of(server, 0x15B2).size(), 1u) << "the list was asked for again although it came";

        s.ui.click("Remove##dev_11");
        ASSERT_TRUE(h->pump_until([&] { return state.trusted_devices.size() == 1; }, 15000));
        s.ui.frames(2);
        EXPECT_TRUE(s.ui.shown("Remove##dev_12"));
        EXPECT_FALSE(s.ui.shown("Remove all##dev_all")) << "Remove all with a single device";
        s.ui.click("Remove##dev_12");
        ASSERT_TRUE(h->pump_until([&] { return state.trusted_devices_loaded && state.trusted_devices.empty(); }, 15000));
        const auto revoked = frames_of(server, 0x15B4);
        ASSERT_EQ(revoked.size(), 2u);
        EXPECT_EQ(revoked[0].payload[0], 11);
        EXPECT_EQ(revoked[1].payload[0], 12);
    }
    h.reset();
    server.kill();
    std::filesystem::remove_all(dir);
}

}  // namespace
