// The shell's small rules: typed server addresses, user names, the strength meter, the
// reconnect back-off and keybind matching.
#include <gtest/gtest.h>

#include "client/app/app.h"
#include "client/app/login_window.h"

using namespace quarn::client;

// A refused address makes the result test false, while an accepted one compares equal to a host
// and port pair. A missing port becomes 7770.
TEST(ServerAddress, HostAloneTakesTheDefaultPortAndBadPortsAreRefused) {
    EXPECT_EQ(parse_server_address("10.0.0.5"), std::make_pair(std::string("10.0.0.5"), uint16_t{7770}));
    EXPECT_EQ(parse_server_address("10.0.0.5:7000"), std::make_pair(std::string("10.0.0.5"), uint16_t{7000}));
    EXPECT_EQ(parse_server_address("chat.example:65535")->second, 65535);
    // The brackets stay in the returned host, and the colons inside them are not taken as the
    // start of a port.
    EXPECT_EQ(parse_server_address("[::1]:7001"), std::make_pair(std::string("[::1]"), uint16_t{7001}));
    EXPECT_EQ(parse_server_address("[fe80::1]"), std::make_pair(std::string("[fe80::1]"), uint16_t{7770}));
    // 0 and 65536 sit just outside the accepted port range, and 99999999999 would not fit in 32
    // bits. The sign in "+70" and the letter in "70a0" show that a port is digits only.
    for (const char* bad : {"", "10.0.0.5:", ":7000", "h:0", "h:65536", "h:70a0", "h:+70", "h:99999999999",
                            "127.0.0.1:7770127.0.0.1", "127.0.0.1:7770:7771", "host name:7000", "-host", ".host",
                            "h\x01:7000", "[::1", "[zz::1]:7000", "a/b:7000"})
        EXPECT_FALSE(parse_server_address(bad)) << bad;
}

TEST(UserName, LengthAndCharactersAreExplained) {
    EXPECT_TRUE(is_valid_username("a_b-9"));
    // 33 characters is one past the limit.
    EXPECT_EQ(username_problem(std::string(33, 'a')), "Username must be 1-32 characters");
    EXPECT_EQ(username_problem("a b"), "Only letters, numbers, _ and - allowed");
    EXPECT_EQ(username_problem("a.b"), "Only letters, numbers, _ and - allowed");
    // An empty name gets no message yet is still invalid, so an empty message alone does not mean
    // the name can be used.
    EXPECT_EQ(username_problem(""), "");
    EXPECT_FALSE(is_valid_username(""));
}

TEST(PasswordStrength, FollowsLengthAndCharacterClasses) {
    struct Case {
        const char* pw;
        int level;
        const char* label;
    } cases[] = {
        {"abcdefg", 0, "Too short (at least 8)"}, {"abcdefgh", 1, "Weak"},       {"abcd1234", 2, "Fair"},
        {"Abcd1234", 3, "Good"},                  {"Abcd12!?xyzw", 4, "Strong"}, {"abcdefghijkl", 2, "Fair"},
        {"abcdefghijklmnop", 3, "Good"},          {"Ab1!efghijklmn", 4, "Strong"}, {"Ab1!efgh", 3, "Good"},
    };
    // The rows separate the two influences: at 8 characters, one, two and three character classes
    // give levels 1, 2 and 3, while lowercase alone rises to 2 at 12 characters and 3 at 16. Four
    // classes at 8 characters still stop at 3.
    for (const Case& c : cases) {
        const PasswordStrength s = rate_password(c.pw);
        EXPECT_EQ(s.level, c.level) << c.pw;
        EXPECT_EQ(s.label, c.label) << c.pw;
    }
    EXPECT_TRUE(rate_password("").label.empty());
}

TEST(ReconnectBackoff, StaysInsideEachAttemptsWindow) {
    // Each window is a base delay plus or minus a quarter: 1000 gives 750 to 1250, and 16000 gives
    // 12000 to 20000, where growth stops.
    const int64_t lo[] = {750, 750, 1500, 3000, 6000, 12000, 12000, 12000};
    const int64_t hi[] = {1250, 1250, 2500, 5000, 10000, 20000, 20000, 20000};
    for (int n = 0; n < 8; ++n) {
        for (unsigned r : {0u, 1u, 250u, 4000u, 8000u, 123456789u, 0x7FFFFFFFu}) {
            const int64_t d = reconnect_backoff_delay(n, r);
            EXPECT_GE(d, lo[n]) << n << " " << r;
            EXPECT_LE(d, hi[n]) << n << " " << r;
        }
    }
    EXPECT_EQ(reconnect_backoff_delay(0, 0), 750);
    // Both ends of a window can be reached: 750 + 500 = 1250 here, and 12000 + 8000 = 20000 below
    // for an attempt past the tables.
    EXPECT_EQ(reconnect_backoff_delay(0, 500), 1250);
    EXPECT_EQ(reconnect_backoff_delay(9, 8000), 20000);
}

TEST(Keybind, ModifiersMustMatchExactly) {
    SDL_KeyboardEvent e{};
    e.keysym.scancode = SDL_SCANCODE_K;
    e.keysym.mod = KMOD_LCTRL;
    // 65550 is 65536 for Ctrl plus 14, the scancode of K; Shift adds 131072, giving 196622.
    EXPECT_TRUE(matches_keybind(e, 65550));        // Ctrl+K
    EXPECT_FALSE(matches_keybind(e, 196622));      // Ctrl+Shift+K
    // Either side's modifier key counts, so right Ctrl with left Shift matches the same binding.
    e.keysym.mod = KMOD_RCTRL | KMOD_LSHIFT;
    EXPECT_TRUE(matches_keybind(e, 196622));
    EXPECT_FALSE(matches_keybind(e, 65550));
    e.keysym.scancode = SDL_SCANCODE_F11;
    e.keysym.mod = KMOD_CTRL;
    EXPECT_FALSE(matches_keybind(e, 68)) << "F11 alone does not fire with Ctrl held";
    e.keysym.mod = KMOD_NONE;
    EXPECT_TRUE(matches_keybind(e, 68));
    // A binding of 0 does not match even a key pressed without modifiers.
    EXPECT_FALSE(matches_keybind(e, 0));
}

TEST(AppRules, SavedWindowSizeIsFittedToTheDisplayOrFallsBackToTheDefault) {
    // Width and height are limited separately, so 1600x100000 becomes 1600x1050, but one unusable
    // side discards both: 319x600 becomes 1280x720, not 1280x600.
    const struct {
        int saved_w, saved_h, display_w, display_h, w, h;
    } cases[] = {
        {1280, 720, 1920, 1080, 1280, 720},
        {100000, 720, 1920, 1080, 1920, 720},   // too large: fitted to the display
        {1600, 100000, 1920, 1050, 1600, 1050},
        {0, 720, 1920, 1080, 1280, 720},        // unusable: the default
        {-5, -5, 1920, 1080, 1280, 720},
        {1, 1, 1920, 1080, 1280, 720},
        {319, 600, 1920, 1080, 1280, 720},
        {320, 240, 1920, 1080, 320, 240},
        {1280, 720, 1024, 600, 1024, 600},      // the default itself fitted to a small display
        {1280, 720, 0, 0, 1280, 720},           // display size unknown: kept
    };
    for (const auto& c : cases) {
        // No row expects 0, so an output left unset fails the checks.
        int w = 0, h = 0;
        quarn::client::initial_window_size(c.saved_w, c.saved_h, c.display_w, c.display_h, w, h);
        EXPECT_EQ(w, c.w) << c.saved_w << "x" << c.saved_h << " on " << c.display_w << "x" << c.display_h;
        EXPECT_EQ(h, c.h) << c.saved_w << "x" << c.saved_h << " on " << c.display_w << "x" << c.display_h;
    }
}
