// The settings window in the real client under Xvfb, used as a new user would: changes reach
// the settings file within about a second, nothing is rewritten while idle, and a restarted
// client shows them; a colour edit turns the theme custom and survives a restart.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <stb_image.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "client/ui/ui_manager.h"
#include "core/paths.h"
#include "tests/client/app/app_harness.h"
#include "tests/client/app/item_marks.h"
#include "tests/support/test_support.h"
#include "tests/support/xvfb_server.h"
#include "client/state/settings_codes.h"
#include "client/state/voice_codes.h"

// Last: the X11 headers it pulls in define names such as None.

using jevtest::AppHarness;
using jevtest::UiDriver;
namespace talk = quarn::client::talk;
namespace settings_page = quarn::client::settings_page;

namespace {

std::string settings_value(const std::string& dir, const std::string& key) {
    std::ifstream in(dir + "/jev_settings.ini");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return {};
}

int64_t mtime_ns(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

class SettingsWindowTest : public testing::Test {
protected:
    void SetUp() override {
        h = std::make_unique<AppHarness>("app_settings_window");
        start();
    }
    void TearDown() override {
        ui.reset();
        const std::string dir = h->dir;
        h.reset();
        std::filesystem::remove_all(dir);
    }
    void start() {
        std::string why;
        if (!h->start(why)) GTEST_SKIP() << why;
        ui = std::make_unique<UiDriver>(*h);
        h->app->ui->settings_open = true;
        ui->frames(3);
    }
    // A skip inside start() only leaves start(): callers return when IsSkipped().
    void restart() {
        ui.reset();
        h->app->shutdown();
        h->app.reset();
        start();
    }
    void page(const char* title) {
        ASSERT_TRUE(ui->shown(title)) << title;
        ui->click(title);
    }
    quarn::client::ClientConfig& config() { return h->app->config; }

    // A display of the fixture's own: a key pressed through the X server, and the focus given
    // for it, are every window's on a shared display.
    jevtest::XvfbServer xvfb;
    std::unique_ptr<AppHarness> h;
    std::unique_ptr<UiDriver> ui;
};

TEST_F(SettingsWindowTest, ChangesReachTheFileOnceAndComeBackAfterARestart) {
    const std::string ini = h->dir + "/jev_settings.ini";
    page("Voice & Video");
    ui->click("Voice Mode");
    ui->click("Voice Activity (auto-detect speech)");
    EXPECT_EQ(config().voice_mode, talk::kVoiceActivity);
    EXPECT_TRUE(config().noise_suppression) << "voice activity turns noise suppression on";
    // Further down the page: found by searching.
    ui->click("##settings_filter");
    ui->type("bitrate");
    ui->click("Quality##voicequality");
    ui->click("Custom");
    ASSERT_TRUE(ui->shown("Bitrate (kbps)##voicebitrate")) << "picking Custom shows its slider";
    ui->click("Bitrate (kbps)##voicebitrate", 0.0f);
    EXPECT_EQ(config().voice_bitrate, 8);

    page("Notifications");  // a page row empties the search
    ui->click("##settings_filter");
    ui->type("quiet hours");
    ui->click("quiet hours, from##autodnd_quiet");
    ASSERT_TRUE(config().auto_dnd_quiet_hours);
    ui->click("##autodnd_qstart", 0.99f);
    EXPECT_EQ(config().auto_dnd_quiet_start, 1410) << "one step past 23:00";

    page("Chat & Media");
    ui->click("##settings_filter");
    ui->type("cache");
    // The rectangle holds the label too: the right end of the slider itself.
    ui->click("Disk space##media_cache_size", 0.7f);
    EXPECT_EQ(config().media_cache_mb, 51200);

    // Last, as focusing the window for the X key press may take the keyboard from other fields.
    page("Keyboard Shortcuts");
    ui->click("##sbind_Quick Switcher");
    // A real key press from the X server, to the shown window.
    bool have_xdotool = access("/usr/bin/xdotool", X_OK) == 0;
    int shortcut = 0;
    if (have_xdotool) {
        std::string why;
        ASSERT_TRUE(h->focus_shown_window(why)) << why;
        int rc = 0;
        jevtest::run_capture("/usr/bin/xdotool keydown F8 2>/dev/null", &rc);
        EXPECT_EQ(rc, 0);
        EXPECT_TRUE(h->pump_until([&] { return config().key_quick_switcher != 65550; }, 1500));
        jevtest::run_capture("/usr/bin/xdotool keyup F8", &rc);
        ui->frames(4);
        EXPECT_EQ(config().key_quick_switcher, SDL_SCANCODE_F8) << "F8 alone, without a modifier";
        shortcut = config().key_quick_switcher;
    }

    // Within about a second of the last change, all of it is on disk: 1.1 s, and on a loaded
    // machine the slowest frame seen on the way besides.
    const auto changed = std::chrono::steady_clock::now();
    auto last = changed;
    std::chrono::steady_clock::duration slowest{};
    const bool saved = h->pump_until(
        [&] {
            const auto now = std::chrono::steady_clock::now();
            slowest = std::max(slowest, now - last);
            last = now;
            return settings_value(h->dir, "media_cache_mb") == "51200" &&
                   (!have_xdotool || settings_value(h->dir, "key_quick_switcher") == std::to_string(shortcut));
        },
        5000);
    ASSERT_TRUE(saved) << "the settings file was not written";
    EXPECT_LE(last - changed, std::chrono::milliseconds(1100) + slowest) << "written later than a second after the change";
    EXPECT_EQ(settings_value(h->dir, "voice_mode"), "2");
    EXPECT_EQ(settings_value(h->dir, "noise_suppression"), "1");
    EXPECT_EQ(settings_value(h->dir, "voice_bitrate"), "8");
    EXPECT_EQ(settings_value(h->dir, "auto_dnd_quiet_hours"), "1");
    EXPECT_EQ(settings_value(h->dir, "auto_dnd_quiet_start"), "1410");
    if (have_xdotool) {
        EXPECT_EQ(settings_value(h->dir, "key_quick_switcher"), std::to_string(shortcut));
    }

    // Idle: not written again, and closing with nothing changed writes nothing either.
    const int64_t written = mtime_ns(ini);
    h->pump_for(2500);
    EXPECT_EQ(mtime_ns(ini), written) << "rewritten while nothing changed";
    h->app->ui->settings_open = false;
    ui->frames(2);
    EXPECT_EQ(mtime_ns(ini), written);

    restart();
    if (IsSkipped()) return;
    EXPECT_EQ(config().voice_mode, talk::kVoiceActivity);
    EXPECT_TRUE(config().noise_suppression);
    EXPECT_EQ(config().voice_bitrate, 8);
    EXPECT_TRUE(config().auto_dnd_quiet_hours);
    EXPECT_EQ(config().auto_dnd_quiet_start, 1410);
    EXPECT_EQ(config().media_cache_mb, 51200);
    if (have_xdotool) {
        EXPECT_EQ(config().key_quick_switcher, shortcut);
    }
    page("Voice & Video");
    EXPECT_TRUE(ui->shown("Bitrate (kbps)##voicebitrate")) << "a saved custom bitrate shows its slider";
}

TEST_F(SettingsWindowTest, TheServerVoiceLimitShowsOnlyWhenAJoinCapsTheSetting) {
    page("Voice & Video");
    ui->click("##settings_filter");
    ui->type("bitrate");
    auto& st = h->app->state;
    struct Case {
        uint16_t udp_port;  // 0: no voice join accepted
        uint32_t cap;
        int setting;
        bool shown;
    };
    for (const Case& c : {Case{0, 64, 96, false}, Case{5000, 64, 96, true}, Case{5000, 64, 64, false},
                          Case{5000, 128, 96, false}, Case{5000, 48, 64, true}}) {
        st.voice_udp_port = c.udp_port;
        st.voice_bitrate_limit = c.cap;
        config().voice_bitrate = c.setting;
        ui->frames(2);
        EXPECT_EQ(ui->shown("##voice_server_limit"), c.shown) << c.udp_port << " " << c.cap << " " << c.setting;
    }
    st.voice_udp_port = 0;
}

TEST_F(SettingsWindowTest, SearchShowsMatchingGroupsAndCaseDoesNotMatter) {
    auto& win = h->app->ui->settings_window;
    const auto search = [&](const char* text) {
        std::snprintf(win.filter, sizeof win.filter, "%s", text);
        ui->frames(2);
    };
    search("VAD");
    EXPECT_TRUE(win.page_matched[0]) << "voice keys and noise carry the word";
    for (int p = 1; p < quarn::client::kSettingsPageCount; ++p) EXPECT_FALSE(win.page_matched[p]) << p;
    search("license");
    EXPECT_TRUE(win.page_matched[9]);
    search("zzzz-nothing");
    for (bool m : win.page_matched) EXPECT_FALSE(m);
    // A click on a row while searching empties the search and shows that page.
    page("System");
    EXPECT_EQ(win.filter[0], '\0');
    EXPECT_EQ(win.page, settings_page::kSystem);
    EXPECT_FALSE(ui->shown("My Account")) << "the account page needs a session";
    EXPECT_FALSE(ui->shown("Soundboard"));
}

// At 800 x 600 and 1920 x 1080 the long lines of the Privacy, System and About pages wrap
// inside the page instead of running past its edge, a slider's value and label keep beside it
// on the line; without a tray the tray option says so.
TEST_F(SettingsWindowTest, LongLinesStayInsideThePageAtEveryWindowSize) {
    struct Page {
        const char* title;
        std::vector<const char*> lines;
    };
    const std::vector<Page> pages = {
        {"Voice & Video", {"label Transmit (Mic)##txvol", "label Receive (Speaker)##rxvol"}},
        {"Notifications", {"label Notification Volume"}},
        {"Privacy & Safety",
         {"Off (through the server; your IP address stays hidden)",
          "On, with friends (fastest; a friend you connect to sees your IP address)",
          "With this on, any friend can start a direct connection to you without you doing anything, and it shows "
          "them your IP addresses, also those on your local network."}},
        {"System", {"needs a system tray"}},
        {"About",
         {"For everyone who keeps their friends' conversations their own.",
          "Built with SDL2, Dear ImGui, OpenSSL, SQLite, FFmpeg, Opus, libsodium-free OpenSSL crypto and qrcodegen.",
          "Fonts: DejaVu Sans Mono (Bitstream Vera and public-domain terms) - see /usr/share/doc/fonts-dejavu-core/copyright",
          "Emojis: OpenMoji (https://openmoji.org/), CC BY-SA 4.0 - see assets/emoji_reactions_LICENSE.txt"}},
    };
    for (const auto& [w, hgt] : {std::pair{800, 600}, std::pair{1920, 1080}}) {
        SDL_SetWindowSize(h->app->window, w, hgt);
        ui->frames(3);
        for (const Page& p : pages) {
            page(p.title);
            ui->frames(3);
            h->app->test_frame_path = h->dir + "/settings_" + std::to_string(w) + "_" + p.title[0] + ".png";
            ui->frames(1);
            ASSERT_TRUE(ui->shown("##settings_page"));
            const JevTestRect box = ui->rect("##settings_page");
            for (const char* line : p.lines) {
                ASSERT_TRUE(ui->shown(line)) << line;
                const JevTestRect r = ui->rect(line);
                // A slider's label sits on a page that scrolls: it must end before the scrollbar,
                // under which it was cut.
                const bool slider = std::string(line).rfind("label ", 0) == 0;
                const float edge = box.max_x - (slider ? ImGui::GetStyle().ScrollbarSize : 0.0f);
                EXPECT_LE(r.max_x, edge) << w << "x" << hgt << ": \"" << line << "\" runs past the page";
                EXPECT_GE(r.min_x, box.min_x) << line;
            }
        }
    }
}

// The window keeps inside the main window down to its smallest size, smaller and moved in
// where it must be, its page scrolling; at a large size it has its own place and size again.
TEST_F(SettingsWindowTest, TheWindowFitsInsideTheMainWindowAtEverySize) {
    const float s = quarn::client::ui_scale();
    const struct {
        int w, h;
    } sizes[] = {{1920, 1080}, {800, 600}, {640, 480}, {320, 240}, {1920, 1080}};
    page("Voice & Video");
    ui->frames(1);
    // Until moved, it is centred on the main window.
    const ImGuiWindow* first = ImGui::FindWindowByName("Settings");
    ASSERT_NE(first, nullptr);
    const ImVec2 display = ImGui::GetIO().DisplaySize, home = first->Pos;
    EXPECT_NEAR(home.x, (display.x - std::floor(760 * s)) / 2, 1);
    EXPECT_NEAR(home.y, (display.y - std::floor(560 * s)) / 2, 1);
    for (const auto& [asked_w, asked_h] : sizes) {
        SCOPED_TRACE(std::to_string(asked_w) + "x" + std::to_string(asked_h));
        SDL_SetWindowSize(h->app->window, asked_w, asked_h);
        // The main window stops at its minimum size.
        const int w = std::max(asked_w, 640), hgt = std::max(asked_h, 480);
        ui->frames(4);
        const std::string shot = "settings_fit_" + std::to_string(asked_w) + "x" + std::to_string(asked_h) + ".png";
        h->app->test_frame_path = h->dir + "/" + shot;
        ui->frames(1);
        jevtest::keep_copy(h->dir + "/" + shot, shot);
        ASSERT_EQ(ImGui::GetIO().DisplaySize.x, static_cast<float>(w));
        const ImGuiWindow* win = ImGui::FindWindowByName("Settings");
        ASSERT_NE(win, nullptr);
        EXPECT_GE(win->Pos.x, 0);
        EXPECT_GE(win->Pos.y, 0);
        EXPECT_LE(win->Pos.x + win->Size.x, static_cast<float>(w)) << "the window runs past the main window's right edge";
        EXPECT_LE(win->Pos.y + win->Size.y, static_cast<float>(hgt)) << "the window runs past the main window's bottom";
        ASSERT_TRUE(ui->shown("##settings_page") && ui->shown("##settings_close"));
        const JevTestRect page_box = ui->rect("##settings_page"), close = ui->rect("##settings_close");
        EXPECT_LE(page_box.max_x, win->Pos.x + win->Size.x);
        EXPECT_LE(page_box.max_y, win->Pos.y + win->Size.y);
        EXPECT_LE(close.max_x, static_cast<float>(w)) << "\"Close\" is off the screen";
        EXPECT_LE(close.max_y, static_cast<float>(hgt)) << "\"Close\" is off the screen";
        if (w >= 1920) {
            EXPECT_EQ(win->Pos.x, std::floor((static_cast<float>(w) - std::floor(760 * s)) / 2)) << "not centred";
            EXPECT_EQ(win->Pos.y, std::floor((static_cast<float>(hgt) - std::floor(560 * s)) / 2));
            EXPECT_EQ(win->Size.x, std::floor(760 * s));
            EXPECT_EQ(win->Size.y, std::floor(560 * s));
        }
        if (w <= 640) {
            // The page is taller than its box there: it scrolls.
            const ImGuiWindow* child = nullptr;
            for (const ImGuiWindow* c : win->DC.ChildWindows)
                if (std::string(c->Name).find("##settings_page") != std::string::npos) child = c;
            ASSERT_NE(child, nullptr);
            EXPECT_GT(child->ScrollMax.y, 0) << "the page does not scroll";
        }
    }
}

// The login window comes up by itself (here at start, in use after a lost connection) while
// Settings is open; it does not cover Settings: a point of the page where both lie reaches Settings.
TEST_F(SettingsWindowTest, TheLoginWindowComingUpLaterDoesNotCoverIt) {
    ui->frames(3);
    ImGuiWindow* settings = ImGui::FindWindowByName("Settings");
    ImGuiWindow* login = ImGui::FindWindowByName("Login");
    ASSERT_TRUE(settings && login && login->Active);
    ASSERT_TRUE(ui->shown("##settings_page"));
    const JevTestRect page_box = ui->rect("##settings_page");
    const float x = page_box.min_x + 0.3f * (page_box.max_x - page_box.min_x), y = (page_box.min_y + page_box.max_y) / 2;
    ASSERT_TRUE(login->Rect().Contains(ImVec2(x, y))) << "the point is not where both lie";
    ui->hover("##settings_page", 0.3f, 0.5f);
    ui->frames(2);
    const ImGuiWindow* hovered = ImGui::GetCurrentContext()->HoveredWindow;
    ASSERT_NE(hovered, nullptr);
    EXPECT_EQ(hovered->RootWindow, settings) << "the login window lies over Settings";
    EXPECT_GT(ImGui::FindWindowDisplayIndex(settings), ImGui::FindWindowDisplayIndex(login));
}

// Another page starts at its top: the last page's scroll position is not kept for it.
TEST_F(SettingsWindowTest, AnotherPageStartsAtItsTop) {
    SDL_SetWindowSize(h->app->window, 640, 480);
    ui->frames(4);
    const auto page_pane = [] {
        const ImGuiWindow* win = ImGui::FindWindowByName("Settings");
        if (win)
            for (ImGuiWindow* c : win->DC.ChildWindows)
                if (std::string(c->Name).find("##settings_page") != std::string::npos) return c;
        return static_cast<ImGuiWindow*>(nullptr);
    };
    page("Voice & Video");
    ui->frames(3);
    ImGuiWindow* pane = page_pane();
    ASSERT_NE(pane, nullptr);
    ASSERT_GT(pane->ScrollMax.y, 0) << "the page does not scroll at 640x480";
    ImGui::SetScrollY(pane, pane->ScrollMax.y);
    ui->frames(2);
    ASSERT_GT(page_pane()->Scroll.y, 0);
    page("Notifications");
    ui->frames(3);
    EXPECT_EQ(page_pane()->Scroll.y, 0) << "the new page opened at the last one's scroll position";
}

TEST_F(SettingsWindowTest, AColourEditMakesTheThemeCustomAndKeepsTheOldOne) {
    // A previous custom theme, and "dark" chosen now.
    quarn::client::Theme old = quarn::client::Theme::lichen_default();
    old.name = "Old Custom";
    ASSERT_TRUE(old.save_to_file(h->dir + "/jev_theme.json"));
    page("Appearance");
    config().theme_preset = "dark";
    quarn::client::Theme::from_preset("dark", h->app->theme);
    h->app->theme.apply();
    ui->frames(2);
    ui->click("##settings_filter");
    ui->type("rounding");  // the colour editor lies below the page's first screen
    ASSERT_TRUE(ui->shown("Title Bar"));
    ui->click("Title Bar");
    ASSERT_TRUE(ui->shown("Title Active##clr"));
    const float before = h->app->theme.title_bg_active.r;
    // The toast is looked for in every frame: on a loaded machine the drag's frames can take
    // longer than the toast lives.
    bool toast = false;
    const std::function<void()> input = h->app->test_input_hook;
    h->app->test_input_hook = [&] {
        input();
        for (const auto& t : h->app->state.toasts)
            toast = toast || t.text.find("Your previous custom theme is kept as \"Old Custom (saved ") == 0;
    };
    ui->drag("Title Active##clr", 0.03f, 0.5f, 120);
    h->app->test_input_hook = input;
    const quarn::client::Color4 first = h->app->theme.title_bg_active;
    ASSERT_GT(first.r, before + 0.2f) << "the drag did not change the red channel";
    EXPECT_EQ(config().theme_preset, "custom");
    EXPECT_TRUE(toast);
    int kept = 0;
    for (const auto& e : std::filesystem::directory_iterator(h->dir + "/themes"))
        kept += e.path().filename().string().rfind("Old Custom (saved ", 0) == 0;
    EXPECT_EQ(kept, 1);
    ASSERT_TRUE(h->pump_until([&] { return jevtest::read_file(h->dir + "/jev_theme.json").find("Old Custom") == std::string::npos; }, 10000))
        << "the edited theme did not reach jev_theme.json";

    // One more edit, and the client quits before the next autosave: the edit is kept.
    ui->drag("Title Active##clr", 0.03f, 0.5f, 60);
    const quarn::client::Color4 edited = h->app->theme.title_bg_active;
    ASSERT_GT(edited.r, first.r + 0.05f) << "the second drag did not change the red channel";
    restart();
    if (IsSkipped()) return;
    EXPECT_EQ(config().theme_preset, "custom");
    // The settings window's active title bar, drawn with the edited colour. The login window
    // may hold the focus after a start, so the settings window is clicked first.
    ui->click("##settings_filter");
    h->app->test_frame_path = h->dir + "/settings.png";
    ui->frames(2);
    ImGuiWindow* w = ImGui::FindWindowByName("Settings");
    ASSERT_NE(w, nullptr);
    const ImRect bar = w->TitleBarRect();
    int width = 0, height = 0, n = 0;
    unsigned char* px = stbi_load((h->dir + "/settings.png").c_str(), &width, &height, &n, 4);
    ASSERT_NE(px, nullptr);
    const int x = static_cast<int>(bar.Max.x) - 60, y = static_cast<int>((bar.Min.y + bar.Max.y) / 2);
    ASSERT_TRUE(x > 0 && x < width && y > 0 && y < height);
    const unsigned char* p = px + (static_cast<size_t>(y) * width + x) * 4;
    EXPECT_NEAR(p[0], edited.r * 255, 3);
    EXPECT_NEAR(p[1], edited.g * 255, 3);
    EXPECT_NEAR(p[2], edited.b * 255, 3);
    stbi_image_free(px);
}

TEST_F(SettingsWindowTest, ImportCopiesIntoThemesAndLoadsAFileThereInPlace) {
    namespace fs = std::filesystem;
    fs::create_directories(h->dir + "/themes");
    quarn::client::Theme kept = quarn::client::Theme::frost_default();
    kept.name = "Kept Here";
    ASSERT_TRUE(kept.save_to_file(h->dir + "/themes/kept.json"));
    const std::string before = jevtest::read_file(h->dir + "/themes/kept.json");
    quarn::client::Theme outside = quarn::client::Theme::paper_default();
    outside.name = "From Outside";
    ASSERT_TRUE(outside.save_to_file(h->dir + "/outside.json"));
    std::string answer;
    quarn::set_file_dialog_override([&](const quarn::FileDialogCall&) { return answer; });
    page("Appearance");
    // Given as it lies in the folder (another spelling of the same file), it is loaded in place.
    answer = h->dir + "/themes/../themes/kept.json";
    ui->click("Import...##theme");
    EXPECT_EQ(h->app->theme.name, "Kept Here");
    EXPECT_EQ(jevtest::read_file(h->dir + "/themes/kept.json"), before) << "copied onto itself";
    answer = h->dir + "/outside.json";
    ui->click("Import...##theme");
    EXPECT_EQ(h->app->theme.name, "From Outside");
    EXPECT_TRUE(fs::exists(h->dir + "/themes/outside.json"));
    EXPECT_EQ(config().theme_preset, "file:themes/outside.json");
    quarn::set_file_dialog_override(nullptr);
}

}  // namespace
