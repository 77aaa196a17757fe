// The signed-out screen as drawn: the login window, dropped connection files and toasts.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <stb_image.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "client/app/test_hooks.h"
#include "client/ui/ui_manager.h"
#include "tests/support/probe_peers.h"
#include "tests/client/app/window_test.h"
#include "tests/support/test_support.h"
#include "client/state/connection_codes.h"

using jevtest::AppHarness;
namespace conn = quarn::client::conn;

namespace {

struct SeenItems {
    std::map<uint32_t, JevTestRect> rects;
    std::map<std::string, uint32_t> by_label;
};

void on_add(void* user, uint32_t id, const JevTestRect& r) { static_cast<SeenItems*>(user)->rects[id] = r; }
void on_info(void* user, uint32_t id, const char* label, int32_t, const char*) {
    static_cast<SeenItems*>(user)->by_label[label] = id;
}

class SignedOut : public testing::Test {
protected:
    void SetUp() override {
        h = std::make_unique<AppHarness>("app_screen");
        std::string why;
        if (!h->start(why)) GTEST_SKIP() << why;
        hooks.on_item_add = on_add;
        hooks.on_item_info = on_info;
        hooks.user_data = &seen;
        jev_set_test_hooks(&hooks);
    }
    void TearDown() override { jev_set_test_hooks(nullptr); }

    void drop(const std::string& path) {
        SDL_Event e{};
        e.type = SDL_DROPFILE;
        e.drop.file = SDL_strdup(path.c_str());
        SDL_PushEvent(&e);
    }
    bool seen_label(const std::string& label) const { return seen.by_label.count(label) != 0; }

    std::unique_ptr<AppHarness> h;
    JevTestHooks hooks;
    SeenItems seen;
};

TEST_F(SignedOut, LoginWindowIsCentredWithItsFields) {
    h->app->test_frame_path = h->dir + "/login.png";
    h->app->step();
    h->app->test_frame_path = h->dir + "/login.png";
    h->app->step();
    for (const char* label : {"##username", "##password", "Log in##login_go", "Import .jev", "Paste invite"})
        EXPECT_TRUE(seen_label(label)) << label;
    int w = 0, hgt = 0, n = 0;
    unsigned char* px = stbi_load((h->dir + "/login.png").c_str(), &w, &hgt, &n, 4);
    ASSERT_NE(px, nullptr) << "no frame was saved";
    stbi_image_free(px);
    const JevTestRect user = seen.rects[seen.by_label["##username"]];
    const JevTestRect go = seen.rects[seen.by_label["Log in##login_go"]];
    EXPECT_NEAR((user.min_x + user.max_x) / 2, w / 2.0, 4.0);
    EXPECT_NEAR((go.min_x + go.max_x) / 2, w / 2.0, 4.0);
    EXPECT_GT(go.min_y, user.max_y);
    EXPECT_LT(std::abs((user.min_y + go.max_y) / 2 - hgt / 2.0), 220.0);
}

TEST_F(SignedOut, DroppedConnectionFileAsksBeforeConnecting) {
    const std::string path = h->dir + "/Home.JEV";
    std::ofstream(path) << "host=10.1.2.3\nport=7001\nserver_name=Home\nfingerprint=\n";
    drop(path);
    h->pump_for(100);
    EXPECT_TRUE(seen_label("Use this server")) << "the \"Connect to Server?\" popup did not show";
    EXPECT_EQ(h->app->state.connection_state, conn::kLoggedOut) << "nothing connects before the user confirms";
    EXPECT_STRNE(h->app->ui->login_window.host, "10.1.2.3");
}

TEST_F(SignedOut, ToastsRaisedWhileSignedOutAreDrawn) {
    const std::string path = h->dir + "/broken.jev";
    std::ofstream(path) << "not a connection file\n";
    drop(path);
    h->app->step();
    ASSERT_EQ(h->app->state.toasts.size(), 1u);
    EXPECT_EQ(h->app->state.toasts[0].text, "Failed to parse .jev file");
    h->app->test_frame_path = h->dir + "/toast.png";
    h->app->step();
    int w = 0, hgt = 0, n = 0;
    unsigned char* px = stbi_load((h->dir + "/toast.png").c_str(), &w, &hgt, &n, 4);
    ASSERT_NE(px, nullptr);
    // The toast's red text and outline in the bottom-right corner.
    int red = 0;
    for (int y = hgt - 200; y < hgt; ++y)
        for (int x = w - 400; x < w; ++x) {
            const unsigned char* p = px + (static_cast<size_t>(y) * w + x) * 4;
            if (p[0] > 180 && p[1] < 140 && p[2] < 140) ++red;
        }
    stbi_image_free(px);
    EXPECT_GT(red, 20) << "no toast drawn on the signed-out screen";
}

}  // namespace

using jevtest::push_key;

TEST_F(SignedOut, HelpKeyTogglesTheShortcutsWindow) {
    h->app->step();
    push_key(SDL_SCANCODE_F1);
    h->app->step();
    EXPECT_TRUE(h->app->state.shortcuts_window_open);
    push_key(SDL_SCANCODE_SLASH, KMOD_LCTRL);
    h->app->step();
    EXPECT_FALSE(h->app->state.shortcuts_window_open);
}

TEST_F(SignedOut, SecretSequenceNeedsItsExactOrder) {
    const SDL_Scancode U = SDL_SCANCODE_UP, D = SDL_SCANCODE_DOWN, L = SDL_SCANCODE_LEFT, R = SDL_SCANCODE_RIGHT;
    const std::vector<SDL_Scancode> rest = {D, D, L, R, L, R, SDL_SCANCODE_B, SDL_SCANCODE_A};
    // All in one batch: a key pressed again waits for the frame after its first release, and every
    // frame takes at least one press, so as many frames as keys see them all. The keys are the
    // sequence's only while no window has the keyboard, as after a click beside every window.
    const auto type = [&](std::vector<SDL_Scancode> keys) {
        for (SDL_Scancode k : keys) push_key(k);
        for (size_t i = 0; i < keys.size(); ++i) {
            ImGui::FocusWindow(nullptr);
            h->app->step();
        }
    };
    std::vector<SDL_Scancode> three_ups = {U, U, U};
    three_ups.insert(three_ups.end(), rest.begin(), rest.end());
    type(three_ups);
    EXPECT_TRUE(h->app->state.effect_particles.empty()) << "three Ups break the sequence";
    std::vector<SDL_Scancode> four_ups = {U, U, U, U};
    four_ups.insert(four_ups.end(), rest.begin(), rest.end());
    type(four_ups);
    EXPECT_EQ(h->app->state.effect_particles.size(), 200u);
    ASSERT_FALSE(h->app->state.toasts.empty());
    EXPECT_EQ(h->app->state.toasts.back().text, "You found the secret!");
}

TEST_F(SignedOut, KeyTappedWithinOneFrameIsStillSeenPressed) {
    h->app->step();
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.keysym.scancode = SDL_SCANCODE_RETURN;
    e.key.keysym.sym = SDLK_RETURN;
    SDL_PushEvent(&e);
    e.type = SDL_KEYUP;
    e.key.state = SDL_RELEASED;
    SDL_PushEvent(&e);
    h->app->step();
    EXPECT_TRUE(ImGui::IsKeyDown(ImGuiKey_Enter)) << "the release in the same batch hid the press";
    h->app->step();
    EXPECT_FALSE(ImGui::IsKeyDown(ImGuiKey_Enter)) << "the release is handled on the next frame";
}

TEST_F(SignedOut, TheFileDialogRunsBesideTheWindowWhichGoesOnDrawing) {
    // A stand-in dialog program, first on the PATH, that answers once the test lets it (or after
    // two minutes, so that a window waiting on it is not held for ever).
    const std::string bin = h->dir + "/bin";
    std::filesystem::create_directories(bin);
    const std::string file = h->dir + "/Office.jev";
    const std::string release = h->dir + "/release";
    std::ofstream(file) << "host=10.9.8.7\nport=7002\nserver_name=Office\nfingerprint=\n";
    const std::string args = h->dir + "/zenity_args";
    jevtest::write_file(bin + "/zenity", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + args + "'\ni=0\nwhile [ ! -e '" + release + "' ] && [ $i -lt 2400 ]; do sleep 0.05; i=$((i+1)); done\necho '" + file + "'\n");
    std::filesystem::permissions(bin + "/zenity", std::filesystem::perms::owner_all);
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (bin + ":" + old_path).c_str(), 1);
    h->app->step();
    auto& lw = h->app->ui->login_window;
    lw.start_import();
    const int frames_before = ImGui::GetFrameCount();
    EXPECT_TRUE(h->pump_until([&] { return ImGui::GetFrameCount() - frames_before > 10; }, 60000));
    EXPECT_TRUE(lw.import_dialog_open()) << "the window stopped drawing while the dialog was open";
    EXPECT_TRUE(seen_label("Cancel##import_dialog")) << "no modal holds the window's input";
    jevtest::write_file(release, "");
    EXPECT_TRUE(h->pump_until([&] { return seen_label("Use this server"); }, 30000)) << "the chosen file never arrived";
    EXPECT_FALSE(lw.import_dialog_open());
    setenv("PATH", old_path.c_str(), 1);
    const std::string asked = jevtest::read_file(args);
    EXPECT_NE(asked.find("--title=Import Connection File\n"), std::string::npos) << asked;
    EXPECT_NE(asked.find("--file-filter=Jev Connection Files (*.jev) | *.jev\n--file-filter=All Files (*.*) | *\n"),
              std::string::npos)
        << asked;
}

namespace {

SDL_Event key_event(Uint32 type, SDL_Scancode sc) {
    SDL_Event e{};
    e.type = type;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = sc;
    e.key.keysym.sym = SDL_GetKeyFromScancode(sc);
    return e;
}

SDL_Event text_event(const char* text) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    SDL_strlcpy(e.text.text, text, sizeof e.text.text);
    return e;
}

// "alice", Tab, "secret" as one burst, as a password manager types it: all of it arrives before
// the next frame.
void push_name_tab_password() {
    for (const char* c : {"a", "l", "i", "c", "e"}) {
        SDL_Event t = text_event(c);
        SDL_PushEvent(&t);
    }
    SDL_Event tab_down = key_event(SDL_KEYDOWN, SDL_SCANCODE_TAB), tab_up = key_event(SDL_KEYUP, SDL_SCANCODE_TAB);
    SDL_PushEvent(&tab_down);
    SDL_PushEvent(&tab_up);
    for (const char* c : {"s", "e", "c", "r", "e", "t"}) {
        SDL_Event t = text_event(c);
        SDL_PushEvent(&t);
    }
}

}  // namespace

TEST_F(SignedOut, TypingRightAfterTabLandsInTheNextFieldInOrder) {
    h->app->step();
    h->app->step();
    auto& lw = h->app->ui->login_window;
    const JevTestRect user = seen.rects[seen.by_label["##username"]];
    ASSERT_GT(user.max_x, user.min_x);
    for (int attempt = 0; attempt < 10; ++attempt) {
        lw.username[0] = 0;
        lw.password[0] = 0;
        // A click into the user name field.
        const ImVec2 at((user.min_x + user.max_x) / 2, (user.min_y + user.max_y) / 2);
        bool down = false;
        // Every other attempt on frames slower than Dear ImGui's key-repeat delay, as on a
        // loaded machine: a Tab seen held into a second frame would repeat.
        bool slow = false;
        h->app->test_input_hook = [&] {
            ImGui::GetIO().MousePos = at;
            ImGui::GetIO().MouseDown[0] = down;
            if (slow) ImGui::GetIO().DeltaTime = 2 * ImGui::GetIO().KeyRepeatDelay;
        };
        h->app->step();
        down = true;
        h->app->step();
        down = false;
        h->app->step();
        slow = attempt % 2 == 1;
        push_name_tab_password();
        h->pump_for(150);
        // The text after the Tab waits for the next frame, which a loaded machine may not have drawn yet.
        h->pump_until([&] { return std::strcmp(lw.password, "secret") == 0; }, 30000);
        EXPECT_STREQ(lw.username, "alice") << "attempt " << attempt << (slow ? ", slow frames" : "");
        EXPECT_STREQ(lw.password, "secret") << "attempt " << attempt << (slow ? ", slow frames" : "");
        if (HasFailure()) break;  // the next attempts would start from what this one left
    }
    h->app->test_input_hook = nullptr;
}

// The same burst ended by Enter, as a password manager types it: the held keys keep their order,
// so the Enter reaches the password field after its text and signs in; also on frames slower
// than Dear ImGui's key-repeat delay, where a Tab seen held into a second frame would repeat and
// move the focus past the password field.
TEST_F(SignedOut, EnterAtTheEndOfABurstAfterTabSignsIn) {
    h->app->step();
    h->app->step();
    auto& lw = h->app->ui->login_window;
    const jevtest::probe_peers::ClosedPort closed;
    lw.port = closed.port();
    const JevTestRect user = seen.rects[seen.by_label["##username"]];
    ASSERT_GT(user.max_x, user.min_x);
    const ImVec2 at((user.min_x + user.max_x) / 2, (user.min_y + user.max_y) / 2);
    bool down = false, slow = false;
    h->app->test_input_hook = [&] {
        ImGui::GetIO().MousePos = at;
        ImGui::GetIO().MouseDown[0] = down;
        if (slow) ImGui::GetIO().DeltaTime = 2 * ImGui::GetIO().KeyRepeatDelay;
    };
    auto& st = h->app->state;
    for (const bool slow_frames : {false, true}) {
        slow = false;
        lw.username[0] = 0;
        lw.password[0] = 0;
        st.auth_error.clear();
        h->app->step();
        down = true;
        h->app->step();
        down = false;
        h->app->step();
        slow = slow_frames;
        push_name_tab_password();
        SDL_Event enter_down = key_event(SDL_KEYDOWN, SDL_SCANCODE_RETURN), enter_up = key_event(SDL_KEYUP, SDL_SCANCODE_RETURN);
        SDL_PushEvent(&enter_down);
        SDL_PushEvent(&enter_up);
        const bool tried = h->pump_until([&] { return st.connection_state != conn::kLoggedOut || !st.auth_error.empty(); }, 5000);
        const char* frames = slow_frames ? "slow frames" : "frames as fast as they come";
        EXPECT_STREQ(lw.username, "alice") << frames;
        EXPECT_TRUE(tried) << "the Enter after the password was dropped, " << frames;
        // The attempt at the closed port ends before the next burst.
        ASSERT_TRUE(h->pump_until([&] { return st.connection_state == conn::kLoggedOut && !st.auth_error.empty(); }, 5000)) << frames;
        if (HasFailure()) break;
    }
    h->app->test_input_hook = nullptr;
}
