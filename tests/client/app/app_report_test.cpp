// Reporting a message in the real client under Xvfb against the fixture server: the "Report
// message" modal raised from a channel row's and a DM row's menu, the report record the server
// receives and the block that goes before it.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>

#include "client/ui/ui_manager.h"
#include "core/records_channels.h"
#include "core/records_server.h"
#include "core/records_users.h"
#include "tests/client/app/window_test.h"

using quarn::MessageType;
using DmMessage = quarn::client::AppState::DmDisplayMessage;

namespace {

// The one conversation of the DM test. show_dm uses it as the key of the descriptor, the message
// list and the selection, and the report must carry the same id back.
constexpr uint64_t kConv = 77;

class Report : public jevtest::LoggedWindowTest {
protected:
    Report() : LoggedWindowTest("app_report") {}

    void SetUp() override {
        LoggedWindowTest::SetUp();
        // A skip or a fatal failure inside the base SetUp only returns from that function, so it
        // has to be looked at here; otherwise signing in would go on with a harness that was not
        // set up.
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(sign_in());
        frames(3);
    }
    // Serializes the record and gives the bytes to the state's message handler, so the client
    // parses it as a received message although the server never sent it.
    template <typename R>
    void feed(MessageType t, const R& record) {
        quarn::BinaryWriter w;
        quarn::serialize(w, record);
        state().handle_message(t, w.data(), w.size());
    }
    // Channel 1 (end-to-end encrypted when asked) holding `m` alone, on screen.
    void show_channel(const quarn::TextMessageBroadcast& m, bool encrypted) {
        quarn::ChannelListResponse list;
        quarn::ChannelDescriptor c;
        c.channel_id = 1;
        c.name = "general";
        c.is_encrypted = encrypted;
        list.channels = {c};
        feed(MessageType::ChannelListResponse, list);
        // Each case reuses message id 10, so the copy left by the case before is dropped first;
        // otherwise several rows would answer to the same message.
        state().channel_messages[1].clear();
        state().channel_messages[1].push_back(m);
        state().current_channel_id = 1;
        state().history_loaded.insert(1);
        state().history_complete.insert(1);
        state().scroll_to_bottom = true;
        frames(4);
    }
    void show_dm(const DmMessage& m) {
        quarn::DmConversationDescriptor c;
        c.conversation_id = kConv;
        // Ids and names are paired by position: 900 is "bob", the sender whose block the DM test
        // expects.
        c.participant_ids = {state().own_user_id, 900};
        c.participant_names = {state().own_username, "bob"};
        state().dm_conversations = {c};
        // Assigned, not appended: the cases all use message id 5 and each must have a single row
        // on screen.
        state().dm_messages[kConv] = {m};
        state().dm_history_complete.insert(kConv);
        state().dm_area_open = true;
        state().friends_view_open = false;
        state().current_dm_id = kConv;
        state().dm_scroll_to_bottom = true;
        frames(4);
    }
    // Opens the row's menu and picks "Report Message...": the modal comes up.
    void open_report(const std::string& row) {
        // Each click waits until its target is drawn, since the menu and the modal come up some
        // frames after the click that raises them. A failed ASSERT leaves only this function, so
        // callers wrap it in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(h->pump_until([&] { return shown_now(row); }, 5000)) << row;
        click(row, true);
        ASSERT_TRUE(h->pump_until([&] { return shown_now("Report Message..."); }, 5000));
        click("Report Message...");
        ASSERT_TRUE(h->pump_until([&] { return shown_now("##report_reason"); }, 5000));
    }
    // Nothing is clicked before typing: ImGui gives the characters to the active input, so this
    // relies on the reason field having the focus when the modal opens.
    void type_reason(const char* text) {
        jevtest::push_text(text);
        frames(3);
    }
    // Holds the reports of the whole test, not of the last step, which is why the tests compare
    // its size with a running count.
    std::vector<quarn::ReportMessageRequest> reports() const {
        return jevtest::sent_records<quarn::ReportMessageRequest>(server, MessageType::ReportMessageRequest);
    }
    // The whole text has to match, not a part of it.
    bool toast_says(const std::string& text) const {
        const auto& t = h->app->state.toasts;
        return std::any_of(t.begin(), t.end(), [&](const quarn::client::Toast& x) { return x.text == text; });
    }
};

quarn::TextMessageBroadcast channel_message(bool signed_) {
    quarn::TextMessageBroadcast m;
    m.message_id = 10;
    m.channel_id = 1;
    m.sender_id = 99;
    m.sender_name = "zed";
    m.content = "buy cheap watches";
    m.timestamp = 1700000000000;
    if (signed_) {
        // Filler of 32 and 64 bytes, not a real signature: the test only checks that these bytes
        // arrive unchanged.
        m.signature.signer_key.assign(32, 0x11);
        m.signature.signature.assign(64, 0x5A);
    }
    return m;
}

}  // namespace

TEST_F(Report, ChannelReportCarriesTheSignedCopyAndTheServerAnswerShows) {
    const struct {
        bool signed_;
        // The unsigned message sits in an encrypted channel and the signed one is tried in both
        // kinds, so the cases show that the signature, not the channel's encryption, decides what
        // is sent.
        bool encrypted;
    } cases[] = {{true, false}, {false, true}, {true, true}};
    size_t n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "signed " << c.signed_ << " encrypted " << c.encrypted);
        const quarn::TextMessageBroadcast m = channel_message(c.signed_);
        show_channel(m, c.encrypted);
        ASSERT_NO_FATAL_FAILURE(open_report("msg_ctx"));
        EXPECT_FALSE(shown_now("Also block this user")) << "blocking is offered for DM reports only";
        EXPECT_EQ(state().message_report.preview, "zed: buy cheap watches");
        if (n == 0) keep("report_channel.png");
        type_reason("spam");
        click("Send report");
        ++n;
        ASSERT_TRUE(h->pump_until([&] { return reports().size() == n; }, 5000));
        // A copy, because reports() returns a temporary vector and a reference into it would
        // dangle after this line.
        const quarn::ReportMessageRequest r = reports().back();
        EXPECT_EQ(r.channel_id, 1u);
        EXPECT_EQ(r.message_id, 10u);
        EXPECT_EQ(r.reason, "spam");
        EXPECT_EQ(r.conversation_id, 0u);
        if (c.signed_) {
            // The signature travels in encrypted_content, here 64 bytes of 0x5A, and the readable
            // text beside it in plaintext.
            EXPECT_EQ(r.encrypted_content, m.signature.signature);
            EXPECT_EQ(r.plaintext, m.content);
        } else {
            EXPECT_TRUE(r.encrypted_content.empty()) << "an unsigned message sends neither field, whatever the channel";
            EXPECT_TRUE(r.plaintext.empty());
        }
        EXPECT_FALSE(shown_now("##report_reason")) << "the modal closes on sending";
        EXPECT_TRUE(sent(MessageType::UserBlockAdd).empty());
    }
    EXPECT_TRUE(h->pump_until([&] { return toast_says("Report sent to the moderators"); }, 5000));

    // Cancel sends nothing; the next opening starts with an empty reason.
    ASSERT_NO_FATAL_FAILURE(open_report("msg_ctx"));
    type_reason("oops");
    click("##report_cancel");
    EXPECT_FALSE(shown_now("##report_reason"));
    ASSERT_NO_FATAL_FAILURE(open_report("msg_ctx"));
    // An empty reason does not hold the report back. With n at 3 after the loop the server must
    // hold 4: the three cases and this one, none for the cancelled modal.
    click("Send report");
    ASSERT_TRUE(h->pump_until([&] { return reports().size() == n + 1; }, 5000));
    EXPECT_EQ(reports().back().reason, "") << "the cancelled reason is not kept";
}

TEST_F(Report, DmReportBlocksFirstWhenTickedAndNeverOffersOwnMessages) {
    // sender 0 (unknown) is reported without a block, even when ticked.
    const struct {
        uint32_t sender;
        bool tick;
        bool block_sent;
    } cases[] = {{900, true, true}, {900, false, false}, {0, true, false}};
    // Running totals, as the server's record is not cleared between cases: n goes 1, 2, 3 while
    // blocks stays at 1, since only the first case sends a block.
    size_t n = 0, blocks = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "sender " << c.sender << " tick " << c.tick);
        DmMessage m;
        m.message_id = 5;
        m.conversation_id = kConv;
        m.sender_id = c.sender;
        m.sender_name = "bob";
        m.content = "secret words";
        m.timestamp = 1700000000000;
        show_dm(m);
        ASSERT_NO_FATAL_FAILURE(open_report("dm_msg_ctx"));
        ASSERT_TRUE(shown_now("Also block this user"));
        if (n == 0) keep("report_dm.png");
        type_reason("harassment");
        // The second case leaves the box alone after the first ticked it, so it also shows that a
        // tick does not carry over to the next report.
        if (c.tick) click("Also block this user");
        click("Send report");
        ++n;
        blocks += c.block_sent;
        ASSERT_TRUE(h->pump_until([&] { return reports().size() == n; }, 5000));
        const quarn::ReportMessageRequest r = reports().back();
        EXPECT_EQ(r.channel_id, 0u);
        EXPECT_EQ(r.message_id, 5u);
        EXPECT_EQ(r.reason, "harassment");
        EXPECT_EQ(r.conversation_id, kConv);
        EXPECT_TRUE(r.encrypted_content.empty()) << "a DM's text stays sealed";
        EXPECT_TRUE(r.plaintext.empty());
        // Needs no wait of its own: a block that goes ahead of the report has been recorded by the
        // time the report is there.
        const auto blocked = jevtest::sent_records<quarn::UserBlockAdd>(server, MessageType::UserBlockAdd);
        ASSERT_EQ(blocked.size(), blocks);
        if (c.block_sent) {
            EXPECT_EQ(blocked.back().user_id, 900u);
            // The block is on the wire before the report.
            const auto all = server.frames();
            // Positions in the order the server received the frames. The last of each type belongs
            // to this case, because its report has just arrived and its block was counted above.
            size_t last_block = 0, last_report = 0;
            for (size_t i = 0; i < all.size(); ++i) {
                if (all[i].type == static_cast<uint16_t>(MessageType::UserBlockAdd)) last_block = i;
                if (all[i].type == static_cast<uint16_t>(MessageType::ReportMessageRequest)) last_report = i;
            }
            EXPECT_LT(last_block, last_report);
        }
    }

    // The user's own message offers no report.
    DmMessage own;
    own.message_id = 6;
    own.conversation_id = kConv;
    own.sender_id = state().own_user_id;
    own.sender_name = state().own_username;
    own.content = "mine";
    // The panel is asked for its list of actions directly, so the missing entry is read from the
    // list and not guessed from a menu that may not have been drawn yet.
    for (const auto& a : h->app->ui->dm_panel.build_actions(state(), h->app->config, *h->app->net, own))
        EXPECT_NE(a.label, "Report Message...");
}
