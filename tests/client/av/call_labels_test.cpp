// The call layer's texts from the model alone: what accepting would end, whom a call is with,
// and the strip's clock.
#include <gtest/gtest.h>

#include "client/av/voice_actions.h"
#include "client/ui/call_interface.h"

using quarn::client::AppState;
namespace ui = quarn::client::ui;

namespace {

// Conversation 9 has two people besides the own name and conversation 10 has nobody else. The own
// name must match in both places, since labels leave it out by comparing names.
AppState model() {
    AppState s;
    s.own_username = "me";
    s.channels.push_back(quarn::ChannelDescriptor{});
    s.channels.back().channel_id = 5;
    s.channels.back().name = "general";
    // The channel list was filled directly, so the index over it has to be marked stale before a
    // lookup by id.
    s.channel_index_dirty = true;
    quarn::DmConversationDescriptor group;
    group.conversation_id = 9;
    group.participant_names = {"me", "Ann", "Bob"};
    s.dm_conversations.push_back(group);
    quarn::DmConversationDescriptor alone;
    alone.conversation_id = 10;
    alone.participant_names = {"me"};
    s.dm_conversations.push_back(alone);
    return s;
}

// In the cases below, state 1 is a ringing call and state 2 an active one; `outgoing` tells who
// rang.
AppState::DmCallSession slot(uint8_t state, bool outgoing, uint64_t conversation, const char* caller) {
    AppState::DmCallSession c;
    c.call_id = 3;
    c.state = state;
    c.outgoing = outgoing;
    c.conversation_id = conversation;
    c.caller_name = caller;
    return c;
}

TEST(CallLabels, AcceptCost) {
    const quarn::SessionToken token{1};
    // `second` asks about the waiting call, and only then does the current call count as a cost.
    // When there is both a call and a channel, the text names only the call.
    struct Case {
        const char* what;
        AppState::DmCallSession call;
        uint32_t channel;
        bool has_token;
        bool second;
        const char* want;
    } cases[] = {
        {"known channel", {}, 5, true, false, "Accepting leaves #general."},
        {"unknown channel", {}, 42, true, false, "Accepting leaves the voice channel."},
        {"token without a channel id", {}, 0, true, false, "Accepting leaves the voice channel."},
        {"no channel", {}, 0, false, false, ""},
        {"waiting call over an active one", slot(2, false, 9, "Ann"), 0, false, true,
         "Accepting ends your call with Ann, Bob."},
        {"waiting call over an outgoing ring, channel not named", slot(1, true, 9, "me"), 5, true, true,
         "Accepting cancels your call to Ann, Bob."},
        {"waiting call over an incoming ring", slot(1, false, 9, "Ann"), 0, false, true,
         "Accepting declines the call from Ann."},
        {"main slot ignores the current call", slot(2, false, 9, "Ann"), 0, false, false, ""},
    };
    for (const Case& c : cases) {
        AppState s = model();
        s.dm_call = c.call;
        s.voice_channel_id = c.channel;
        // The token is set apart from the channel id because it alone means being in voice: with
        // id 0 the text still speaks of a voice channel.
        if (c.has_token) s.voice_session_token = token;
        EXPECT_EQ(ui::accept_cost(s, c.second), c.want) << c.what;
    }
}

TEST(CallLabels, PeerLabel) {
    const AppState s = model();
    struct Case {
        uint64_t conversation;
        const char* caller;
        const char* want;
    } cases[] = {
        {9, "Ann", "Ann, Bob"},        // the own name is skipped
        {44, "Carol", "Carol"},        // unknown conversation: the caller
        {10, "Dan", "Dan"},            // nobody else in it: the caller
        {44, "", "a conversation"},    // nothing to name
    };
    // The slot is an incoming ring, so its caller is the other side and can serve as the name when
    // the conversation gives none.
    for (const Case& c : cases)
        EXPECT_EQ(ui::peer_label(s, slot(1, false, c.conversation, c.caller)), c.want) << c.conversation;
}

TEST(CallLabels, ClockAndDots) {
    EXPECT_EQ(ui::call_elapsed_text(5), "0:05");
    // Minutes do not roll over into hours: 4503 seconds are 75 minutes and 3 seconds. Negative
    // times are shown as zero.
    EXPECT_EQ(ui::call_elapsed_text(75 * 60 + 3), "75:03");
    EXPECT_EQ(ui::call_elapsed_text(-2), "0:00");
    const char* dots[] = {"", ".", "..", "...", ""};
    // The dots change every half second and start over after four steps, so 2.1 s is empty again.
    // The added 0.1 keeps each sample off the edge between two steps.
    for (int i = 0; i < 5; ++i) EXPECT_STREQ(ui::ringing_dots(i * 0.5 + 0.1), dots[i]) << i;
}

}  // namespace
