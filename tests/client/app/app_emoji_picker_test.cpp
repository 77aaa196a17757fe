// The built-in emoji as the user meets them in the real window: the composer's emoji picker
// searched by name shows the matching artwork with its label as tooltip.
#include <gtest/gtest.h>
#include <imgui.h>

#include "core/records_channels.h"
#include "tests/client/app/window_test.h"

using quarn::MessageType;

namespace {

// Signs in, feeds the client a channel list with one channel, then drives the emoji picker with
// clicks, typed text and a mouse position. Each step waits until a labelled item appears or
// disappears, so the checks follow what was drawn rather than a fixed number of frames.
class EmojiPicker : public jevtest::LoggedWindowTest {
protected:
    EmojiPicker() : LoggedWindowTest("app_emoji_picker") {}
};

}  // namespace

TEST_F(EmojiPicker, SearchForThumbFindsThumbsUpAndDownWithTheirLabels) {
    ASSERT_NO_FATAL_FAILURE(sign_in());
    quarn::ChannelListResponse list;
    quarn::ChannelDescriptor c;
    c.channel_id = 1;
    c.name = "general";
    list.channels = {c};
    quarn::BinaryWriter w;
    quarn::serialize(w, list);
    state().handle_message(MessageType::ChannelListResponse, w.data(), w.size());
    state().current_channel_id = 1;
    state().history_loaded.insert(1);
    state().history_complete.insert(1);
    ASSERT_TRUE(h->pump_until([&] { return shown_now("##emoji_btn"); }, 10000));
    click("##emoji_btn");
    // The fire emoji is the marker for both states: shown means the unfiltered picker is open,
    // gone means the search has taken effect.
    ASSERT_TRUE(h->pump_until([&] { return shown_now("##emoji_pick_fire"); }, 5000)) << "the picker did not open";
    // No field is clicked first, so this needs the open picker to take typed text.
    jevtest::push_text("thumb");
    ASSERT_TRUE(h->pump_until([&] { return !shown_now("##emoji_pick_fire"); }, 5000)) << "the search filters nothing";
    EXPECT_TRUE(shown_now("##emoji_pick_thumbs_up"));
    EXPECT_TRUE(shown_now("##emoji_pick_thumbs_down"));
    EXPECT_FALSE(shown_now("##emoji_pick_heart"));
    const JevTestRect r = seen.by_label["##emoji_pick_thumbs_up"];
    // Hovers the middle of the item: edges at 100 and 132 give 116.
    mouse = ImVec2((r.min_x + r.max_x) / 2, (r.min_y + r.max_y) / 2);
    ASSERT_TRUE(h->pump_until([&] { return shown_now("emoji_tip:Thumbs Up"); }, 5000));
    keep("emoji_picker_thumb.png");
    EXPECT_FALSE(shown_now("emoji_tip:Thumbs Down"));
}
