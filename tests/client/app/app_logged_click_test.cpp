// The window tests' click right after sign-in, in the real App under Xvfb against the demo world:
// lists that land while the click is aimed move the rows, and the press still goes to its row.
#include <gtest/gtest.h>

#include <functional>

#include "core/records_threads.h"
#include "tests/client/app/window_test.h"

using quarn::MessageType;

namespace {

class LoggedClick : public jevtest::LoggedWindowTest {
protected:
    LoggedClick() : LoggedWindowTest("app_logged_click") {}
    // A list of one thread for `channel`: a row under the channel in the sidebar, moving the rows below.
    void threads_land(uint32_t channel) {
        quarn::ThreadListResponse list;
        list.channel_id = channel;
        quarn::ThreadDescriptor t;
        t.thread_id = 7000 + channel;
        t.channel_id = channel;
        t.name = "arrived late";
        list.threads = {t};
        quarn::BinaryWriter w;
        quarn::serialize(w, list);
        state().handle_message(MessageType::ThreadListResponse, w.data(), w.size());
    }
};

}  // namespace

// The server holds the thread lists back; one lands on a chosen frame of the click: the open
// channel's (the click waits for it) or another's, while the target is being aimed at (the
// click waits until the target has held still for two frames).
TEST_F(LoggedClick, APressGoesToItsRowWhenAListLandsWhileItIsAimed) {
    ASSERT_NO_FATAL_FAILURE(sign_in({"--demo", "--quiet", "--withhold", "0x1002"}));
    ASSERT_TRUE(h->pump_until([&] { return shown_now("##ch3") && shown_now("##ch4") && state().current_channel_id == 1; },
                              15000));
    struct Case {
        const char* what;
        uint32_t channel;  // whose threads land
        int frame;         // the frame of the click on which they land
        const char* target;
        uint32_t opens;
    };
    const Case cases[] = {
        {"the open channel's threads, held back by the server", 1, 2, "##ch3", 3},
        {"another channel's threads, while the target is aimed at", 2, 2, "##ch4", 4},
    };
    const std::function<void()> feed = h->app->test_input_hook;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Past the first case, the open channel's own list has come.
        if (c.channel != state().current_channel_id) threads_land(state().current_channel_id);
        frames(5);
        int frame = 0;
        h->app->test_input_hook = [&] {
            feed();
            if (++frame == c.frame) threads_land(c.channel);
        };
        click(c.target);
        h->app->test_input_hook = feed;
        ASSERT_GE(frame, c.frame) << "the list did not land during the click";
        frames(3);
        EXPECT_EQ(state().current_channel_id, c.opens) << "the press went to another row";
    }
}
