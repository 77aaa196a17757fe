// The server's pictures in the real window: the banner across the top of the channel sidebar at
// its width (120 high at most), and an animated server icon, banner and role icon that change
// frames on screen and keep the frame loop running while they do.
#include <gtest/gtest.h>
#include <imgui.h>
#include <stb_image.h>

#include <algorithm>
#include <set>

#include "client/ui/ui_manager.h"
#include "core/records_admin.h"
#include "tests/client/app/window_test.h"

namespace {

class ServerArt : public jevtest::LoggedWindowTest {
protected:
    ServerArt() : LoggedWindowTest("app_server_art") {}
    uint64_t solid(int w, int hgt, uint8_t r, uint8_t g, uint8_t b) {
        std::vector<uint8_t> px(static_cast<size_t>(w) * hgt * 4);
        for (size_t i = 0; i < px.size(); i += 4) px[i] = r, px[i + 1] = g, px[i + 2] = b, px[i + 3] = 255;
        return state().texture_manager.create(px.data(), w, hgt);
    }
    static quarn::client::AnimatedTexture two_frames(uint64_t a, uint64_t b) {
        return quarn::client::AnimatedTexture::of({a, b}, {120, 120});
    }
    // The colours seen at the middle of each label's rectangle over up to `shots` screenshots,
    // ending early once every label showed `enough` colours. The gaps vary, so that a slow frame
    // (a sanitizer build) cannot keep every shot at one phase of an animation.
    std::map<std::string, std::set<uint32_t>> colours_over(const std::vector<std::string>& labels, int shots,
                                                           size_t enough = 0) {
        std::map<std::string, std::set<uint32_t>> out;
        for (int i = 0; i < shots; ++i) {
            if (enough && std::all_of(labels.begin(), labels.end(), [&](const std::string& l) { return out[l].size() >= enough; }))
                break;
            h->pump_for(50 + (i * 37) % 110);
            const std::string path = h->dir + "/art.png";
            h->app->test_frame_path = path;
            h->app->step();
            int w = 0, hgt = 0, n = 0;
            unsigned char* px = stbi_load(path.c_str(), &w, &hgt, &n, 3);
            if (!px) continue;
            for (const std::string& l : labels) {
                const JevTestRect r = seen.by_label[l];
                const int x = static_cast<int>((r.min_x + r.max_x) / 2), y = static_cast<int>((r.min_y + r.max_y) / 2);
                if (x < 0 || y < 0 || x >= w || y >= hgt) continue;
                const unsigned char* p = px + (static_cast<size_t>(y) * w + x) * 3;
                out[l].insert(uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]);
            }
            stbi_image_free(px);
        }
        return out;
    }
};

}  // namespace

TEST_F(ServerArt, BannerTopsTheSidebarAndAnimatedIconsPlay) {
    ASSERT_NO_FATAL_FAILURE(sign_in());
    frames(3);
    auto& s = state();
    const uint64_t red = solid(8, 8, 255, 0, 0), blue = solid(8, 8, 0, 0, 255);
    const uint64_t green = solid(30, 10, 0, 255, 0), yellow = solid(30, 10, 255, 255, 0);
    s.server_banner_texture = green;
    s.server_banner_width = 300;
    s.server_banner_height = 100;
    s.server_icon_texture = red;
    s.server_icon_width = s.server_icon_height = 8;
    ASSERT_TRUE(h->pump_until([&] { return shown_now("##server_banner") && shown_now("##server_icon"); }, 5000));
    const JevTestRect b = seen.by_label["##server_banner"], icon = seen.by_label["##server_icon"];
    const float bw = b.max_x - b.min_x;
    EXPECT_GT(bw, 100.0f);
    EXPECT_NEAR(b.max_y - b.min_y, std::min(120.0f, bw / 3), 1.0f) << "3:1 banner at the sidebar's width";
    EXPECT_GE(b.min_y, icon.max_y - 1) << "the banner sits below the server header";
    keep("server_banner.png");
    // Still pictures show their one texture.
    auto still = colours_over({"##server_icon", "##server_banner"}, 3);
    EXPECT_EQ(still["##server_icon"], std::set<uint32_t>{0xFF0000});
    EXPECT_EQ(still["##server_banner"], std::set<uint32_t>{0x00FF00});

    s.server_icon_anim = two_frames(red, blue);
    s.server_icon_animated = true;
    s.server_banner_anim = two_frames(green, yellow);
    s.server_banner_animated = true;
    quarn::UserInfo bob;
    bob.user_id = 900;
    bob.username = "bob";
    bob.online = true;
    s.online_users.push_back(bob);
    quarn::RoleDescriptor role;
    role.role_id = 5;
    role.name = "Crew";
    role.position = 2;
    s.roles.push_back(role);
    s.user_roles.push_back({900, {5}});
    quarn::client::AppState::RoleIconTexture ri;
    ri.texture = red;
    ri.width = ri.height = 8;
    ri.anim = two_frames(red, blue);
    ri.animated = true;
    s.role_icons[5] = ri;
    ASSERT_TRUE(h->pump_until([&] { return shown_now("##role_icon_bob"); }, 5000)) << "the member's role icon is not drawn";
    frames(1);
    EXPECT_TRUE(s.animating) << "moving pictures keep the frame loop running";
    auto moving = colours_over({"##server_icon", "##server_banner", "##role_icon_bob"}, 80, 2);
    EXPECT_EQ(moving["##server_icon"], (std::set<uint32_t>{0xFF0000, 0x0000FF}));
    EXPECT_EQ(moving["##server_banner"], (std::set<uint32_t>{0x00FF00, 0xFFFF00}));
    EXPECT_EQ(moving["##role_icon_bob"], (std::set<uint32_t>{0xFF0000, 0x0000FF}));
}
