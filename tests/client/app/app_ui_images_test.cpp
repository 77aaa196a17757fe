// The interface image pump of the real App: avatars, banners, icons and emoji become textures
// (read back from the GPU), superseded decodes are dropped, failures of the own avatar toast.
#include <gtest/gtest.h>
#include <SDL_opengl.h>

#include <filesystem>
#include <fstream>

#include "tests/client/app/app_harness.h"
#include "tests/client/app/window_test.h"
#include "tests/client/media/media_test_util.h"
#include "tests/support/test_support.h"

using jevtest::AppHarness;
namespace fs = std::filesystem;

namespace {

// The first pixel of a texture of the registry, or nothing.
std::vector<uint8_t> first_pixel(quarn::client::TextureManager& tm, uint64_t tex) {
    int w = 0, hh = 0;
    if (!tm.get_size(tex, w, hh)) return {};
    std::vector<uint8_t> px(static_cast<size_t>(w) * hh * 4);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(tex));
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return {px.begin(), px.begin() + 4};
}

class UiImages : public testing::Test {
protected:
    void SetUp() override {
        h = std::make_unique<AppHarness>("ui_images");
        std::string why;
        if (!h->start(why)) GTEST_SKIP() << why;
    }
    void TearDown() override {
        const std::string d = h ? h->dir : "";
        h.reset();
        if (!d.empty()) fs::remove_all(d);
    }
    quarn::client::AppState& st() { return h->app->state; }
    std::vector<uint8_t> pixel_of(uint64_t tex) { return first_pixel(st().texture_manager, tex); }
    std::unique_ptr<AppHarness> h;
};

// Two demo servers whose members have the same ids: on the first every member's avatar is one
// green picture, the second has its own few.
class UiImagesAcrossSessions : public jevtest::MarkedWindowTest {
protected:
    UiImagesAcrossSessions() : MarkedWindowTest("ui_images_sessions", "ui_images_") {}
    void TearDown() override {
        second.kill();
        MarkedWindowTest::TearDown();
    }
    jevtest::ChatServer second;
};

}  // namespace

TEST_F(UiImages, PicturesBecomeTexturesWhereTheViewsLook) {
    auto& s = st();
    const std::string tmp = jevtest::make_temp_dir("ui-gif");
    ASSERT_TRUE(mediatest::ffmpeg("-f lavfi -i testsrc=size=16x16:rate=10 -frames:v 3 " + tmp + "/a.gif"));
    const std::vector<uint8_t> gif = mediatest::file_bytes(tmp + "/a.gif");
    s.own_user_id = 9;
    s.pending_avatar_images.push_back({5, mediatest::png_bytes(8, 8, 250, 0, 0)});
    s.pending_avatar_images.push_back({6, gif});
    s.pending_avatar_images.push_back({9, {1, 2, 3, 4}});  // the own avatar, undecodable
    s.custom_emoji.push_back({"fixture_party_gif", "", 0, gif});
    s.flairs[7].banner_version = 4;
    s.pending_banner_images.push_back({7, 3, mediatest::png_bytes(20, 10, 0, 0, 250)});  // an outdated version
    s.pending_banner_images.push_back({7, 4, mediatest::png_bytes(30, 10, 0, 250, 0)});
    s.custom_emoji_stale = true;
    // Two server icons before the first decode is collected: only the second shows.
    s.server_icon_bytes = mediatest::png_bytes(11, 11, 1, 1, 1);
    h->app->update_ui_images();
    s.server_icon_bytes = mediatest::png_bytes(12, 12, 2, 2, 2);
    ASSERT_TRUE(h->pump_until(
        [&] {
            return s.avatar_textures.count(5) && s.avatar_textures.count(6) && s.server_icon_texture != 0 &&
                   s.emoji_atlas.get_texture("fixture_party_gif") != 0 && s.banners.count(7) && !h->app->ui_decoder->pending();
        },
        20000));
    EXPECT_EQ(pixel_of(s.avatar_textures[5]), (std::vector<uint8_t>{250, 0, 0, 255}));
    EXPECT_EQ(s.avatars[6].anim.frame_count, 3) << "a GIF avatar is animated";
    ASSERT_TRUE(s.avatars[6].anim.shared);
    EXPECT_EQ(s.avatars[6].anim.shared->frames.size(), 3u);
    EXPECT_EQ(s.texture_manager.animation_count(), 1u) << "under the frame budget";
    const quarn::client::AnimationSource& source = s.avatars[6].anim.shared->source;
    EXPECT_TRUE(source.spooled) << "kept in the cache folder to decode dropped frames again";
    EXPECT_FALSE(source.bytes) << "and not in memory";
    int w = 0, hh = 0;
    ASSERT_TRUE(s.texture_manager.get_size(s.emoji_atlas.get_texture("fixture_party_gif"), w, hh));
    EXPECT_EQ(w, 16) << "a GIF emoji is its first frame";
    EXPECT_EQ(s.server_icon_width, 12);
    EXPECT_EQ(s.banners[7].version, 4u);
    EXPECT_EQ(s.banners[7].width, 30);
    bool toasted = false;
    for (const auto& t : s.toasts) toasted |= t.text == "Your avatar image could not be decoded";
    EXPECT_TRUE(toasted);
    EXPECT_TRUE(h->app->ui_decode_targets.empty());

    const size_t before = s.texture_manager.count();
    s.pending_avatar_images.push_back({6, {}});  // no avatar any more: its three frames go
    h->app->update_ui_images();
    EXPECT_EQ(s.avatar_textures.count(6), 0u);
    EXPECT_EQ(s.texture_manager.count(), before - 3);
    s.custom_emoji_stale = true;  // a list without the emoji removes it
    h->app->update_ui_images();
    EXPECT_EQ(s.emoji_atlas.get_texture("fixture_party_gif"), 0u);
}

// A 7000x3500 PNG or JPEG avatar (98 MB of pixels at its size) is kept at the size avatars are drawn
// at, its shape with it.
TEST_F(UiImages, AHugeAvatarIsHeldAtTheDrawnSize) {
    auto& s = st();
    const std::string tmp = jevtest::make_temp_dir("ui-huge");
    const std::pair<uint32_t, const char*> pictures[] = {{5, "huge.png"}, {8, "huge.jpg"}};
    for (const auto& [user, name] : pictures) {
        ASSERT_TRUE(mediatest::ffmpeg("-f lavfi -i testsrc=size=7000x3500 -frames:v 1 " + tmp + "/" + name));
        s.pending_avatar_images.push_back({user, mediatest::file_bytes(tmp + "/" + name)});
    }
    ASSERT_TRUE(h->pump_until([&] { return s.avatar_textures.count(5) && s.avatar_textures.count(8) && !h->app->ui_decoder->pending(); }, 20000));
    for (const auto& [user, name] : pictures) {
        int w = 0, hh = 0;
        ASSERT_TRUE(s.texture_manager.get_size(s.avatar_textures[user], w, hh)) << name;
        EXPECT_EQ(w, 256) << name;
        EXPECT_EQ(hh, 128) << name;
        EXPECT_EQ(s.avatars[user].width, 256) << name;
        EXPECT_EQ(s.avatars[user].height, 128) << name;
    }
}

// Signing out while the first server's avatars still decode, then in on a second server: none
// of them is filed under the second server's members, and the second's own pictures still come.
TEST_F(UiImagesAcrossSessions, AvatarsStillDecodingAtSignOutStayWithTheirSession) {
    const std::vector<uint8_t> kFirstColour{10, 200, 30, 255};
    {
        const std::vector<uint8_t> green = mediatest::png_bytes(1500, 1500, 10, 200, 30);
        std::ofstream(dir + "/green.png", std::ios::binary).write(reinterpret_cast<const char*>(green.data()),
                                                                   static_cast<std::streamsize>(green.size()));
    }
    ASSERT_TRUE(start_demo_server({"--demo", "--quiet", "--avatar-file", dir + "/green.png"}));
    fs::create_directories(dir + "/second");
    ASSERT_TRUE(jevtest::make_server_key(dir + "/second", "server"));
    ASSERT_TRUE(second.start(dir + "/second", dir + "/second/server.crt", dir + "/second/server.key", 0,
                             {"--user", "demo:demo-pass", "--demo", "--quiet"}));
    h->app->config.chat_layout = 1;  // avatars in the member list and beside messages
    auto& app = *h->app;
    const auto shows_first_picture = [&] {
        for (const auto& [user, tex] : app.state.avatar_textures)
            if (tex != 0 && first_pixel(app.state.texture_manager, tex) == kFirstColour) return true;
        return false;
    };

    log_in_demo();
    ASSERT_TRUE(step_until([&] { return state().connection_state == conn::kLoggedIn; }));
    // One has come, the others are still on the decoder: the session ends now.
    ASSERT_TRUE(step_until([&] { return !app.ui_decode_targets.empty() && shows_first_picture(); }))
        << app.state.avatar_textures.size() << " avatars, " << app.ui_decode_targets.size() << " decoding";
    state().disconnect_requested = true;
    ASSERT_TRUE(step_until([&] { return state().connection_state == conn::kLoggedOut; }));

    h->log_in(second.port, "demo", "demo-pass", false);
    ASSERT_TRUE(step_until([&] { return state().connection_state == conn::kLoggedIn && !state().online_users.empty(); }));
    const auto settled = [&] {
        size_t pictures = 0;
        for (const auto& [user, tex] : app.state.avatar_textures) pictures += tex != 0;
        return pictures > 0 && app.state.pending_avatar_images.empty() && app.ui_decode_targets.empty() &&
               (!app.ui_decoder || app.ui_decoder->pending() == 0);
    };
    ASSERT_TRUE(step_until(settled)) << "the second server's avatars never came";
    step_for(300);
    for (const auto& [user, tex] : app.state.avatar_textures)
        EXPECT_NE(first_pixel(app.state.texture_manager, tex), kFirstColour) << "user " << user << " shows the first server's picture";
}
