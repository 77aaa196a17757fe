// Navigation requests applied to the model: which places they show and what reaches the server.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "client/app/client_config.h"
#include "client/app/navigation.h"
#include "client/state/app_state.h"
#include "core/records_channels.h"
#include "client/state/interface_codes.h"

using namespace quarn;
using namespace quarn::client;
namespace nav_kind = quarn::client::nav_kind;

namespace {

// One frame handed to the send function, cut down to its type and channel. The comparison lets a
// test match the whole vector at once, so a missing, extra or reordered frame fails as well.
struct Sent {
    MessageType type;
    uint32_t channel;
    bool operator==(const Sent& o) const { return type == o.type && channel == o.channel; }
};

class Navigation : public testing::Test {
protected:
    // Channel 1 is current at the start, so a switch elsewhere has a channel to leave and the
    // tests expect ChannelLeave for 1 first.
    void SetUp() override {
        s.current_channel_id = 1;
        for (uint32_t id : {1u, 2u, 3u}) {
            ChannelDescriptor c;
            c.channel_id = id;
            c.name = "c" + std::to_string(id);
            s.channels.push_back(c);
        }
    }
    void apply() { apply_navigation(s, config, send); }

    AppState s;
    ClientConfig config;
    std::vector<Sent> sent;
    // Both ChannelLeave and ChannelJoin payloads are read back as a ChannelJoin. A message laid
    // out differently would not be recorded properly, so a test that provokes another type needs
    // its own decoding here.
    SendFn send = [this](MessageType t, const BinaryWriter& w) {
        BinaryReader r(w.data(), w.size());
        ChannelJoin j;
        EXPECT_TRUE(deserialize(r, j));
        sent.push_back({t, j.channel_id});
    };
};

TEST_F(Navigation, ChannelChangeLeavesThenJoinsAndOpensAtTheBottom) {
    // The unread count and the old scroll target are set beforehand so that the switch has
    // something to clear; with fresh state the checks for 0 below would prove nothing.
    s.channel_unread[2] = 4;
    s.scroll_target_message_id = 77;
    s.navigate_channel(2, 0);
    apply();
    EXPECT_EQ(sent, (std::vector<Sent>{{MessageType::ChannelLeave, 1}, {MessageType::ChannelJoin, 2}}));
    EXPECT_EQ(s.current_channel_id, 2u);
    EXPECT_EQ(s.channel_unread[2], 0u);
    EXPECT_TRUE(s.scroll_to_bottom);
    EXPECT_EQ(s.scroll_target_message_id, 0u);
    EXPECT_TRUE(s.show_channels_tab_requested);
    EXPECT_FALSE(s.nav_request.has_value());
    apply();
    EXPECT_EQ(sent.size(), 2u) << "a request is applied once";
}

TEST_F(Navigation, TheCurrentChannelAgainSendsNothingAndKeepsTheDivider) {
    // The anchor (40) and the read marker (50) differ on purpose: if the request were handled as a
    // real switch, the anchor would be taken again from the marker and become 50.
    s.first_unread_anchor[1] = 40;
    s.read_markers[1] = 50;
    s.channel_unread[1] = 2;
    TextMessageBroadcast m;
    m.message_id = 45;
    m.channel_id = 1;
    // Message 45 is already loaded, so it becomes the scroll target directly. An unloaded one ends
    // up as a pending jump, as the thread test shows with message 55.
    s.channel_messages[1].push_back(m);
    s.navigate_channel(1, 45);
    apply();
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(s.first_unread_anchor[1], 40u);
    EXPECT_EQ(s.channel_unread[1], 0u);
    EXPECT_EQ(s.scroll_target_message_id, 45u);
}

TEST_F(Navigation, FromNoChannelOnlyJoins) {
    // Channel 0 stands for no channel, so there is nothing to leave and no ChannelLeave may go
    // out.
    s.current_channel_id = 0;
    switch_to_channel(s, config, 3, send);
    EXPECT_EQ(sent, (std::vector<Sent>{{MessageType::ChannelJoin, 3}}));
}

// Marker, unread count and setting decide between the first unread message and the bottom.
TEST_F(Navigation, FirstUnreadJumpNeedsAMarkerUnreadMessagesAndTheSetting) {
    struct Case {
        uint64_t marker;
        uint32_t unread;
        bool setting;
        bool jump;
    };
    // Only the third case meets all three conditions; each of the others lacks exactly one of
    // them, so a condition that is ignored makes its own case fail.
    for (const Case& c : {Case{0, 5, true, false}, Case{30, 0, true, false}, Case{30, 5, true, true}, Case{30, 5, false, false}}) {
        SCOPED_TRACE(testing::Message() << "marker " << c.marker << " unread " << c.unread << " setting " << c.setting);
        AppState t;
        t.current_channel_id = 1;
        // A stale anchor is planted in the channel being entered. With marker 30 it must become
        // 30, and without a marker the entry must be gone, not merely keep its 9.
        t.first_unread_anchor[2] = 9;
        // Zeros are not stored, so these cases run with the key absent from the map, not present
        // with the value 0.
        if (c.marker) t.read_markers[2] = c.marker;
        if (c.unread) t.channel_unread[2] = c.unread;
        config.jump_to_first_unread = c.setting;
        switch_to_channel(t, config, 2, send);
        EXPECT_EQ(t.scroll_to_unread_channel, c.jump ? 2u : 0u);
        EXPECT_EQ(t.scroll_to_bottom, !c.jump);
        if (c.marker) EXPECT_EQ(t.first_unread_anchor[2], c.marker);
        else EXPECT_FALSE(t.first_unread_anchor.count(2)) << "no marker, no divider";
    }
}

TEST_F(Navigation, ThreadRequestsOpenTheThreadOrActAsChannelRequests) {
    s.navigate_thread(900, 2, 901);
    apply();
    EXPECT_EQ(s.current_channel_id, 2u);
    EXPECT_EQ(s.open_thread_id, 900u);
    EXPECT_EQ(s.thread_scroll_target, 901u);

    // Thread id 0 turns the request into a plain channel request: thread 900 closes, channel 3 is
    // entered, and message 55, which is not loaded, is noted as a pending jump.
    s.navigate_thread(0, 3, 55);
    apply();
    EXPECT_EQ(s.open_thread_id, 0u) << "the open thread is left";
    EXPECT_EQ(s.current_channel_id, 3u);
    EXPECT_EQ(s.pending_jump_channel_id, 3u) << "the unloaded message is left to the request pump";
    EXPECT_EQ(s.pending_jump_message_id, 55u);

    // Channel 3 is already current here, so a request for channel 0 only closes the thread. The
    // earlier joins are cleared from the record first, so that an empty list means this step sent
    // nothing.
    s.enter_thread(901, 3);
    sent.clear();
    s.navigate_channel(0, 0);
    apply();
    EXPECT_EQ(s.open_thread_id, 0u);
    EXPECT_EQ(s.current_channel_id, 3u);
    EXPECT_TRUE(sent.empty());
}

// The steps share one state and build on each other: each place is opened from the one before it,
// which is how the checks see that the former view was closed. Reordering them changes what they
// prove.
TEST_F(Navigation, DmFriendsSavedAdminAndDirectPlaces) {
    s.dm_unread[70] = 3;
    s.navigate_dm(70, 0);
    apply();
    EXPECT_TRUE(s.dm_area_open);
    EXPECT_TRUE(s.home_view);
    EXPECT_TRUE(s.show_dms_tab_requested);
    EXPECT_EQ(s.current_dm_id, 70u);
    EXPECT_EQ(s.last_dm_conversation_id, 70u);
    EXPECT_FALSE(s.dm_unread.count(70) && s.dm_unread[70] != 0);
    EXPECT_TRUE(s.dm_scroll_to_bottom);

    // The step before left this true, so it is reset by hand; otherwise the check that a jump to
    // message 5 does not also scroll to the bottom would see the old value.
    s.dm_scroll_to_bottom = false;
    s.navigate_dm(71, 5);
    apply();
    EXPECT_EQ(s.dm_scroll_target_message_id, 5u);
    EXPECT_FALSE(s.dm_scroll_to_bottom);

    s.navigate_dm(0, 0);
    apply();
    EXPECT_TRUE(s.dm_area_open) << "the DM placeholder shows";
    EXPECT_EQ(s.current_dm_id, 0u);
    // Conversation 0 clears the current one but not the memory of the last real one, which is
    // still 71 from the step above.
    EXPECT_EQ(s.last_dm_conversation_id, 71u);

    s.navigate_friends();
    apply();
    EXPECT_TRUE(s.friends_view_open);
    EXPECT_EQ(s.current_dm_id, 0u);

    s.nav_request = AppState::NavigationRequest{};
    s.nav_request->kind = nav_kind::kSavedNotes;
    apply();
    EXPECT_TRUE(s.saved_notes_view_open);
    EXPECT_FALSE(s.friends_view_open);

    s.navigate_admin();
    apply();
    EXPECT_TRUE(s.admin_view_open);
    EXPECT_TRUE(s.show_admin_tab_requested);
    EXPECT_FALSE(s.dm_area_open);
    EXPECT_FALSE(s.home_view);
    EXPECT_FALSE(s.saved_notes_view_open);

    s.direct_unread["peer-a"] = 2;
    // The second peer shows that opening a chat clears that peer's count alone.
    s.direct_unread["peer-b"] = 1;
    s.nav_request = AppState::NavigationRequest{};
    s.nav_request->kind = nav_kind::kDirect;
    s.nav_request->text = "peer-a";
    apply();
    EXPECT_EQ(s.selected_direct_key, "peer-a");
    EXPECT_TRUE(s.home_view) << "the chat is on screen: no toast, no count";
    EXPECT_FALSE(s.direct_unread.count("peer-a"));
    EXPECT_TRUE(s.direct_unread.count("peer-b"));
    EXPECT_FALSE(s.admin_view_open);

    s.navigate_channel(2, 0);
    apply();
    EXPECT_TRUE(s.selected_direct_key.empty());
    EXPECT_FALSE(s.dm_area_open);
    EXPECT_FALSE(s.home_view);
    // Nothing was cleared from the record during this test, so the two frames are the leave and
    // join of the last step, and none of the DM, friends, notes, admin or direct steps sent
    // anything.
    EXPECT_TRUE(sent.size() == 2u);
}

TEST_F(Navigation, OnlyTheLastOfTwoRequestsIsApplied) {
    s.navigate_channel(2, 0);
    // There is room for one request, so the second replaces the first and channel 2 is neither
    // joined nor left on the way to 3.
    s.navigate_channel(3, 0);
    apply();
    EXPECT_EQ(sent, (std::vector<Sent>{{MessageType::ChannelLeave, 1}, {MessageType::ChannelJoin, 3}}));
}

}  // namespace
