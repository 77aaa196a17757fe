// The global push-to-talk key while the client's window does not have the focus.
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/client/app/app_harness.h"
#include "tests/support/test_support.h"
#include "tests/support/xvfb_server.h"
#include "client/state/voice_codes.h"

// Last: X11's macros (None, Bool, ...) would clash with the client's own names.
#include <X11/Xlib.h>
namespace talk = quarn::client::talk;

TEST(GlobalKeys, PushToTalkFollowsRightCtrlWhileAnotherWindowHasTheFocus) {
    if (access("/usr/bin/xdotool", X_OK) != 0) GTEST_SKIP() << "needs /usr/bin/xdotool";
    // A display of its own: the key it holds and the focus it moves are every window's on a
    // shared one.
    const jevtest::XvfbServer xvfb;
    jevtest::AppHarness h("ptt");
    std::string why;
    if (!h.start(why)) GTEST_SKIP() << why;
    auto& app = *h.app;
    ASSERT_EQ(app.config.ptt_key, 228);
    ASSERT_EQ(app.config.voice_mode, talk::kPushToTalk);
    // The client's window is hidden in test mode; the focus goes to a window of another client.
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    const Window other = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 100, 100, 0, 0, 0);
    XMapWindow(d, other);
    XSync(d, False);
    XSetInputFocus(d, other, RevertToParent, CurrentTime);
    XSync(d, False);
    // The voice client as running, without its threads; a channel keeps the pump from stopping it.
    app.state.voice_channel_id = 5;
    app.voice.running = true;
    app.voice.talk_key_up = true;
    app.step();
    EXPECT_TRUE(app.voice.talk_key_up);
    int rc = 0;
    jevtest::run_capture("/usr/bin/xdotool keydown Control_R", &rc);
    ASSERT_EQ(rc, 0);
    h.pump_until([&] { return !app.voice.talk_key_up; }, 1000);
    EXPECT_FALSE(app.voice.talk_key_up) << "holding right Ctrl opens the microphone";
    EXPECT_TRUE(app.ptt_held);
    EXPECT_FALSE(app.voice.muted) << "the key is no mute of the user's";
    jevtest::run_capture("/usr/bin/xdotool keyup Control_R", &rc);
    h.pump_until([&] { return app.voice.talk_key_up.load(); }, 1000);
    EXPECT_TRUE(app.voice.talk_key_up) << "releasing it closes the microphone";
    EXPECT_FALSE(app.ptt_held);
    XDestroyWindow(d, other);
    XCloseDisplay(d);
}
