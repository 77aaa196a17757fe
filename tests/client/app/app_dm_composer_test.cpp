// The DM composer in the real client under Xvfb, logged in to the demo server as a new user
// would be: what a submitted text sends (a sealed DmSend), typing notices, drafts across a session
// reset and a restart, the off-the-record pane and its lines, the peer-to-peer transfer rows and
// the send-choice dialog with the actions they queue.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "client/dm/dm_input_bar.h"
#include "client/media/upload.h"
#include "client/ui/ui_manager.h"
#include "core/crypto.h"
#include "core/crypto_aad.h"
#include "core/paths.h"
#include "core/message_type.h"
#include "core/records_dm.h"
#include "core/records_text.h"
#include "tests/client/app/driven_window_test.h"
#include "tests/client/app/window_test.h"
#include "client/state/connection_codes.h"

using jevtest::ChatServer;
using quarn::MessageType;
using quarn::client::AppState;
using quarn::client::P2pFiles;
namespace conn = quarn::client::conn;

namespace {

constexpr uint64_t kOne = 5001, kGroup = 5002;
constexpr uint32_t kMira = 101;

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class DmComposer : public jevtest::DrivenWindowTest {
protected:
    DmComposer() : DrivenWindowTest("app_dm_composer") {}

    void SetUp() override { start("app_dm_composer", {}); }

    // `drafts`: the drafts file the client finds at start-up.
    void start(const std::string& tag, const std::string& drafts) {
        drafts_ = drafts;
        open_window(tag);
        if (IsSkipped()) return;
        // Peer links are off here, so their update would end chats and empty queues: the test
        // plays them, setting their state before each drawing and reading the queues after it.
        const auto driver_hook = h->app->test_input_hook;
        h->app->test_input_hook = [this, driver_hook] {
            driver_hook();
            if (feed) feed(state());
        };
        h->app->test_frame_hook = [this] {
            auto& s = state();
            for (auto& o : s.otr_outgoing) otr_sent.push_back(o);
            s.otr_outgoing.clear();
            for (auto& a : s.p2p_file_actions) actions.push_back(a);
            s.p2p_file_actions.clear();
            for (const uint64_t c : s.dm_typing_requests) p2p_typing.push_back(c);
            s.dm_typing_requests.clear();
            if (s.current_dm_id != 0)
                for (const auto& d : s.dm_messages[s.current_dm_id])
                    if (d.message_id == 0 && d.sender_id == s.own_user_id && d.content != last_local) {
                        local_copies.push_back(d);
                        last_local = d.content;
                    }
        };
        ASSERT_TRUE(server.start(dir, dir + "/server.crt", dir + "/server.key", 0,
                                 {"--user", "alice:secret", "--demo", "--quiet"}));
        h->log_in(server.port, "alice", "secret", false);
        ASSERT_TRUE(drive->step_until([&] { return state().connection_state == conn::kLoggedIn && h->app->ui->splash_done; }));
        open(kOne);
    }
    void before_start() override {
        if (!drafts_.empty()) std::ofstream(dir + "/jev_drafts.ini") << drafts_;
    }
    void TearDown() override {
        feed = nullptr;
        DrivenWindowTest::TearDown();
    }
    quarn::client::DmInputBar& bar() { return h->app->ui->dm_input_bar; }

    void open(uint64_t conversation) {
        ASSERT_TRUE(drive->step_until([&] {
            for (const auto& c : state().dm_conversations)
                if (c.conversation_id == conversation) return true;
            return false;
        }));
        state().navigate_dm(conversation, 0);
        ASSERT_TRUE(drive->step_until([&] { return state().current_dm_id == conversation && state().dm_area_open; }));
        // The key comes from the friend's public key in the friend list.
        ASSERT_TRUE(drive->step_until([&] { return !quarn::client::get_dm_aes_key(state()).empty(); }));
        bar().composer.focus_request = true;
        ASSERT_TRUE(drive->step_until([&] { return bar().composer.active(); }, 5000));
    }
    void type(const std::string& text) {
        const std::string before = bar().text;
        drive->type(text);
        ASSERT_TRUE(drive->step_until([&] { return std::string(bar().text) == before + text; }, 5000)) << text;
    }
    std::vector<jevtest::Frame> sent(MessageType t) const {
        return jevtest::frames_of(server, static_cast<uint16_t>(t));
    }
    template <typename R>
    R decode(const jevtest::Frame& f) {
        R r;
        EXPECT_TRUE(jevtest::decode_frame(f, r));
        return r;
    }
    // Everything the client sent before a friend-list request reached the server: frames on one
    // connection arrive in order, so what was not sent by then was not sent at all. The mark is
    // set again at each step: the answer to an earlier request clears it when it arrives.
    void barrier() {
        // What the last frame queued (a typing notice follows the text by a frame) goes out
        // before the request whose answer closes the barrier.
        drive->step();
        drive->step();
        const size_t n = sent(MessageType::FriendListRequest).size();
        ASSERT_TRUE(drive->step_until([&] {
            state().friends_stale = true;
            return sent(MessageType::FriendListRequest).size() > n;
        }));
    }
    std::string opened(const jevtest::Frame& f) {
        const auto m = decode<quarn::DmSend>(f);
        const auto plain = quarn::crypto::aes256gcm_decrypt(quarn::client::get_dm_aes_key(state()), m.ciphertext,
                                                            quarn::crypto::dm_message_aad(m.conversation_id,
                                                                                          state().own_user_id));
        return std::string(plain.begin(), plain.end());
    }
    void look(const std::string& name) { drive->screenshot(h->dir, name); }

    std::function<void(AppState&)> feed;
    std::vector<AppState::OtrOutgoing> otr_sent;
    std::vector<AppState::P2pFileAction> actions;
    std::vector<uint64_t> p2p_typing;
    std::vector<AppState::DmDisplayMessage> local_copies;  // own unnumbered messages, each once
    std::string last_local;
    std::string drafts_;
};

TEST_F(DmComposer, EnterSealsTheTextAndWhiteSpaceSendsNothing) {
    // White space alone sends nothing and leaves an empty composer.
    type("   ");
    drive->press(SDL_SCANCODE_RETURN);
    EXPECT_STREQ(bar().text, "");
    bar().composer.focus_request = true;
    ASSERT_TRUE(drive->step_until([&] { return bar().composer.active(); }, 5000));

    // A reply with a preview longer than the bar shows.
    state().dm_reply_to_id = 77;
    state().dm_reply_author = "mira";
    state().dm_reply_excerpt = std::string(61, 'p');
    ASSERT_TRUE(drive->visible("x##cancel_dm_reply"));
    type("hello mira");
    look("dm_composer_reply.png");
    drive->press(SDL_SCANCODE_RETURN);
    ASSERT_TRUE(drive->step_until([&] { return sent(MessageType::DmSend).size() == 1; }));
    const auto frames = sent(MessageType::DmSend);
    const auto m = decode<quarn::DmSend>(frames[0]);
    EXPECT_EQ(m.conversation_id, kOne);
    EXPECT_EQ(m.reply_to_id, 77u);
    EXPECT_TRUE(m.attachment_ids.empty());
    EXPECT_EQ(opened(frames[0]), "hello mira");
    EXPECT_EQ(std::string(m.ciphertext.begin(), m.ciphertext.end()).find("hello"), std::string::npos);

    // The own copy was local (id 0) in the frame that sent it, before any answer of the server;
    // the reply target and the draft are gone.
    ASSERT_EQ(local_copies.size(), 1u);
    EXPECT_EQ(local_copies[0].content, "hello mira");
    EXPECT_EQ(local_copies[0].reply_to_id, 77u);
    EXPECT_EQ(local_copies[0].reply_author, "mira");
    EXPECT_EQ(state().dm_reply_to_id, 0u);
    EXPECT_FALSE(drive->seen("x##cancel_dm_reply"));
    EXPECT_EQ(state().drafts.get_dm(kOne), "");
    EXPECT_STREQ(bar().text, "");
    barrier();
    EXPECT_EQ(sent(MessageType::DmSend).size(), 1u);
}

// Keys quicker than a frame, all in one of SDL's batches: what is typed right after Enter starts the
// next message, whole and in order, Shift+Enter breaks the line inside one, and the composer keeps
// the caret throughout.
TEST_F(DmComposer, KeysTypedRightAfterEnterStartTheNextMessageWholeAndInOrder) {
    jevtest::push_typing("line 1\nline 2\rmore\nlast");
    const bool done = drive->step_until([&] { return sent(MessageType::DmSend).size() == 2 && std::string(bar().text) == "last"; }, 5000);
    std::vector<std::string> sealed;
    for (const jevtest::Frame& f : sent(MessageType::DmSend)) sealed.push_back(opened(f));
    EXPECT_TRUE(done) << "sent " << testing::PrintToString(sealed) << ", left " << testing::PrintToString(std::string(bar().text));
    EXPECT_EQ(sealed, (std::vector<std::string>{"line 1", "line 2\nmore"}));
    EXPECT_TRUE(bar().composer.active()) << "the composer let go of the caret";
}

TEST_F(DmComposer, TypingNoticesComeAtMostOncePer3000Ms) {
    int64_t t = state().now();
    state().clock = [&t] { return t; };
    const auto notices = [&] {
        std::vector<quarn::TypingIndicator> out;
        for (const auto& f : sent(MessageType::TypingIndicator)) out.push_back(decode<quarn::TypingIndicator>(f));
        return out;
    };
    type("a");
    ASSERT_TRUE(drive->step_until([&] { return notices().size() == 1; }));
    EXPECT_EQ(notices()[0].channel_id, 0u);
    EXPECT_EQ(notices()[0].conversation_id, kOne);
    // Within 3000 ms of the last notice, typing sends nothing more; just past it, one more.
    const struct {
        int64_t advance;
        const char* typed;
        size_t expected;
    } steps[] = {{1000, "b", 1}, {2000, "c", 1}, {1, "d", 2}, {2999, "e", 2}, {2, "f", 3}};
    for (const auto& s : steps) {
        t += s.advance;
        type(s.typed);
        barrier();
        EXPECT_EQ(notices().size(), s.expected) << s.typed;
    }
    // With peer links running the notice is handed to them instead of the server.
    feed = [](AppState& s) { s.p2p_active = true; };
    t += 3001;
    type("g");
    EXPECT_EQ(p2p_typing, std::vector<uint64_t>{kOne});
    state().clock = nullptr;
}

TEST_F(DmComposer, PostingBlockReplacesTheComposer) {
    feed = [](AppState& s) {
        s.member_gate.rules = "Be kind.";
        s.member_gate.rules_accepted = false;
    };
    ASSERT_TRUE(drive->visible("##dm_posting_block"));
    EXPECT_FALSE(drive->seen("##dm_input"));
    look("dm_posting_block.png");
    ASSERT_TRUE(drive->click("Read the Rules##dm"));
    EXPECT_TRUE(state().rules_dialog_open);
    feed = nullptr;
    state().member_gate.rules_accepted = true;
    EXPECT_TRUE(drive->visible("##dm_input"));
}

TEST_F(DmComposer, ContactCardIsSentWithDirectOnAndRefusedWithout) {
    type("lost words");
    state().share_direct_contact_requested = true;
    ASSERT_TRUE(drive->step_until([&] {
        for (const auto& toast : state().toasts)
            if (toast.text == "Turn on Direct first (Settings > Privacy > Direct)") return true;
        return false;
    }));
    EXPECT_STREQ(bar().text, "lost words");

    feed = [](AppState& s) {
        s.direct_running = true;
        s.direct_code = "CODE123";
        s.direct_share_rendezvous = "wss://relay.example/r";
    };
    drive->step();
    state().share_direct_contact_requested = true;
    ASSERT_TRUE(drive->step_until([&] { return sent(MessageType::DmSend).size() == 1; }));
    EXPECT_EQ(opened(sent(MessageType::DmSend)[0]), "{direct:CODE123 via=wss://relay.example/r}");
    EXPECT_STREQ(bar().text, "");
}

TEST_F(DmComposer, SessionResetKeepsTheOpenTextAndTheDraftsLoadedAtStartUp) {
    TearDown();
    start("app_dm_composer_reset", "dm:5002=kept from before\n");
    type("half a thought");
    h->app->end_session();
    EXPECT_EQ(state().drafts.get_dm(kOne), "half a thought");
    EXPECT_EQ(state().drafts.get_dm(kGroup), "kept from before");
    const std::string file = slurp(h->dir + "/jev_drafts.ini");
    EXPECT_NE(file.find("dm:5001=half a thought\n"), std::string::npos) << file;
    EXPECT_NE(file.find("dm:5002=kept from before\n"), std::string::npos) << file;
}

TEST_F(DmComposer, AnUnsentDraftIsBackAfterARestart) {
    type("see you at six");
    drive.reset();
    h->app->shutdown();
    const std::string file = slurp(dir + "/jev_drafts.ini");
    EXPECT_NE(file.find("dm:5001=see you at six\n"), std::string::npos) << file;
    TearDown();
    start("app_dm_composer_restart", file);
    EXPECT_STREQ(bar().text, "see you at six");
    look("dm_composer_draft_back.png");
}

TEST_F(DmComposer, AnAttachedFileIsReadyAndAnEmptyEnterSendsItsName) {
    const std::string file = h->dir + "/note.txt";
    std::ofstream(file) << "the bytes of a file";
    quarn::FileDialogCall asked;
    quarn::set_file_dialog_override([&](const quarn::FileDialogCall& c) {
        asked = c;
        return file;
    });
    // A finished upload of another conversation stays where it is.
    quarn::client::PendingUpload other;
    other.dm_conversation_id = kGroup;
    other.upload_id = 999;
    other.acked = true;
    other.done = true;
    other.media_id = 999;
    other.file_name = "elsewhere.txt";
    state().pending_uploads[999] = std::move(other);

    ASSERT_TRUE(drive->click("+##dm_attach"));
    ASSERT_TRUE(drive->step_until([&] { return bar().status == "Attachment ready"; })) << bar().status;
    quarn::set_file_dialog_override(nullptr);
    EXPECT_EQ(asked.title, "Attach File");
    ASSERT_EQ(asked.filters.size(), 2u);
    EXPECT_EQ(asked.filters[0], (std::pair<std::string, std::string>{"All Files", "*.*"}));
    EXPECT_EQ(asked.filters[1].first, "Media Files");
    EXPECT_EQ(asked.filters[1].second.rfind("*.png;*.jpg;", 0), 0u);
    ASSERT_TRUE(drive->visible("##dm_status_text"));
    look("dm_attachment_ready.png");

    bar().composer.focus_request = true;
    ASSERT_TRUE(drive->step_until([&] { return bar().composer.active(); }, 5000));
    drive->press(SDL_SCANCODE_RETURN);
    ASSERT_TRUE(drive->step_until([&] { return sent(MessageType::DmSend).size() == 1; }));
    const auto frames = sent(MessageType::DmSend);
    const auto m = decode<quarn::DmSend>(frames[0]);
    EXPECT_EQ(opened(frames[0]), "note.txt");
    ASSERT_EQ(m.attachment_ids.size(), 1u);
    EXPECT_NE(m.attachment_ids[0], 999u);
    ASSERT_EQ(state().pending_uploads.size(), 1u);
    EXPECT_EQ(state().pending_uploads.begin()->second.media_id, 999u);
    for (const auto& d : state().dm_messages[kOne]) {
        if (d.sender_id == state().own_user_id && d.message_id == 0) {
            EXPECT_TRUE(d.attachments.empty()) << "the local copy claims the upload before the server does";
        }
    }
    // The server's numbered copy carries the upload it names.
    ASSERT_TRUE(drive->step_until([&] {
        for (const auto& d : state().dm_messages[kOne])
            if (d.message_id != 0 && d.sender_id == state().own_user_id && d.attachments.size() == 1)
                return d.attachments[0].media_id == m.attachment_ids[0] && d.attachments[0].file_name == "note.txt";
        return false;
    }));

    // A file dropped on the window goes the same way; one meant for a conversation no longer open is dropped.
    bar().status.clear();
    state().dropped_dm_file = file;
    state().dropped_dm_file_conversation = kGroup;
    drive->step();
    EXPECT_TRUE(state().dropped_dm_file.empty());
    EXPECT_EQ(bar().status, "");
    h->app->handle_dropped_file(file);
    ASSERT_TRUE(drive->step_until([&] { return bar().status == "Attachment ready"; }));
}

TEST_F(DmComposer, OffTheRecordPaneFollowsTheChatAndEnterQueuesTheLineOnly) {
    const std::string mira = quarn::client::name_of(state(), kMira);
    ASSERT_EQ(mira, "mira");
    AppState::OtrChat chat;
    chat.peer = kMira;
    chat.status = "The direct connection was lost";
    feed = [&](AppState& s) { s.otr_chats[kOne] = chat; };
    const struct {
        int32_t state;
        std::string line, button;
    } cases[] = {
        {0, "Connecting directly...", "End##otr_end"},
        {1, "Waiting for mira...", "End##otr_end"},
        {2, "Say something. It goes only to mira.", "End##otr_end"},
        {3, "Ended: The direct connection was lost", "Close##otr_end"},
    };
    for (const auto& c : cases) {
        chat.state = c.state;
        ASSERT_TRUE(drive->visible(c.line)) << c.state;
        EXPECT_TRUE(drive->seen(c.button)) << c.state;
        EXPECT_TRUE(drive->seen("##otr_header")) << c.state;
        look("dm_otr_" + std::to_string(c.state) + ".png");
    }

    // Not open yet: Enter keeps the text and queues nothing.
    const size_t stored = state().dm_messages[kOne].size();
    chat.state = 0;
    bar().composer.focus_request = true;
    type("too early");
    drive->press(SDL_SCANCODE_RETURN);
    EXPECT_STREQ(bar().text, "too early");
    EXPECT_TRUE(otr_sent.empty());

    // Open: the line goes to the queue, and nowhere else.
    chat.state = 2;
    drive->step();
    drive->press(SDL_SCANCODE_RETURN);
    ASSERT_EQ(otr_sent.size(), 1u);
    EXPECT_EQ(otr_sent[0].conversation, kOne);
    EXPECT_EQ(otr_sent[0].text, "too early");
    EXPECT_STREQ(bar().text, "");
    chat.lines.push_back({state().own_user_id, "too early", state().now()});
    chat.lines.push_back({kMira, "got it", state().now()});
    ASSERT_TRUE(drive->visible("End##otr_end"));
    look("dm_otr_lines.png");
    barrier();
    EXPECT_TRUE(sent(MessageType::DmSend).empty());
    EXPECT_EQ(state().dm_messages[kOne].size(), stored);
    // Leaving the conversation stores no draft for it while the chat exists.
    type("private");
    feed = [&](AppState& s) { s.otr_chats[kOne] = chat; };
    open(kGroup);
    EXPECT_EQ(state().drafts.get_dm(kOne), "");
}

TEST_F(DmComposer, TransferRowsShowEachPhaseAndQueueTheirActions) {
    const uint64_t big = 200ull << 20;  // above the default 100 MiB limit
    std::vector<P2pFiles::View> rows;
    const auto row = [&](uint32_t id, uint64_t conv, bool incoming, uint32_t phase, uint64_t size) {
        P2pFiles::View v;
        v.id = id;
        v.peer = kMira;
        v.conversation = conv;
        v.incoming = incoming;
        v.name = "f" + std::to_string(id) + ".bin";
        v.size = size;
        v.done = size / 2;
        v.rate = 2048;
        v.phase = static_cast<P2pFiles::Phase>(phase);
        v.path = "/tmp/f" + std::to_string(id) + ".bin";
        return v;
    };
    rows = {row(1, kOne, true, P2pFiles::Offered, 1024), row(2, kOne, true, P2pFiles::Done, 10),
            row(3, kOne, false, P2pFiles::Done, 10),     row(4, kOne, false, P2pFiles::Failed, big),
            row(5, kOne, false, P2pFiles::Failed, 4096), row(6, kOne, false, P2pFiles::Sending, 4096),
            row(7, kOne, true, P2pFiles::Declined, 5),   row(8, kGroup, true, P2pFiles::Offered, 5)};
    rows[3].error = "link lost";
    feed = [&](AppState& s) { s.p2p_transfers = rows; };
    const struct {
        const char* label;
        bool shown;
    } labels[] = {
        {"mira wants to send you f1.bin (1 KB):1", true},
        {"Saved f2.bin:2", true},
        {"Show in folder##p2prev:2", true},
        {"Sent f3.bin to mira:3", true},
        {"Show in folder##p2prev:3", false},
        {"f4.bin: link lost:4", true},
        {"Try again##p2pretry:4", true},
        {"Upload instead##p2pup:4", false},  // larger than the server takes
        {"f5.bin: Failed:5", true},
        {"Upload instead##p2pup:5", true},
        {"50%  2 KB/s:6", true},
        {"Cancel##p2pcan:6", true},
        {"f7.bin: mira declined:7", true},
        {"mira wants to send you f8.bin (5 bytes):8", false},  // another conversation
    };
    ASSERT_TRUE(drive->visible("Cancel##p2pcan:6"));
    look("dm_transfers.png");
    for (const auto& l : labels) EXPECT_EQ(drive->seen(l.label).has_value(), l.shown) << l.label;

    using Kind = AppState::P2pFileAction::Kind;
    const struct {
        const char* label;
        std::vector<std::pair<Kind, uint32_t>> queued;
    } clicks[] = {
        {"Accept##p2pacc:1", {{Kind::Accept, 1}}},
        {"Decline##p2pdec:1", {{Kind::Decline, 1}}},
        {"Show in folder##p2prev:2", {{Kind::Reveal, 2}}},
        {"x##p2pdis:3", {{Kind::Dismiss, 3}}},
        {"Try again##p2pretry:4", {{Kind::Send, 0}, {Kind::Dismiss, 4}}},
        {"Cancel##p2pcan:6", {{Kind::Cancel, 6}}},
    };
    for (const auto& c : clicks) {
        actions.clear();
        ASSERT_TRUE(drive->click(c.label)) << c.label;
        ASSERT_EQ(actions.size(), c.queued.size()) << c.label;
        for (size_t i = 0; i < actions.size(); ++i) {
            EXPECT_EQ(actions[i].kind, c.queued[i].first) << c.label;
            EXPECT_EQ(actions[i].id, c.queued[i].second) << c.label;
        }
    }
    // The retry goes to the row's peer in the row's conversation with its file; Reveal names the file.
    actions.clear();
    ASSERT_TRUE(drive->click("Try again##p2pretry:4"));
    ASSERT_FALSE(actions.empty());
    EXPECT_EQ(actions[0].conversation, kOne);
    EXPECT_EQ(actions[0].users, std::vector<uint32_t>{kMira});
    EXPECT_EQ(actions[0].path, "/tmp/f4.bin");
    actions.clear();
    ASSERT_TRUE(drive->click("Show in folder##p2prev:2"));
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].path, "/tmp/f2.bin");
}

TEST_F(DmComposer, SendChoiceOffersTheOnlineFriendsAndSpoilersAlwaysUpload) {
    const std::string file = h->dir + "/a.png";
    std::ofstream(file) << std::string(10 << 20, 'x');
    feed = [](AppState& s) { s.p2p_active = true; };
    drive->step();

    // One friend online in a one-to-one conversation.
    bar().send_file(file, state(), *h->app->net);
    ASSERT_TRUE(drive->visible("Straight to mira: no size limit, nothing kept on the server."));
    look("dm_send_choice.png");
    actions.clear();
    ASSERT_TRUE(drive->click("Send directly##sendchoice_direct"));
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].kind, AppState::P2pFileAction::Send);
    EXPECT_EQ(actions[0].conversation, kOne);
    EXPECT_EQ(actions[0].users, std::vector<uint32_t>{kMira});
    EXPECT_EQ(actions[0].path, file);
    EXPECT_FALSE(drive->seen("Send directly##sendchoice_direct"));

    // The group: two online friends get a copy each, the third member is no friend.
    open(kGroup);
    bar().send_file(file, state(), *h->app->net);
    ASSERT_TRUE(drive->visible("##sendchoice_copies"));
    EXPECT_TRUE(drive->seen("1 person is not your friend and won't get it this way."));
    EXPECT_TRUE(drive->seen("Upload##sendchoice_upload"));
    look("dm_send_choice_group.png");
    drive->press(SDL_SCANCODE_ESCAPE);
    EXPECT_FALSE(drive->seen("##sendchoice_copies"));

    // A spoiler never goes peer to peer: it is uploaded at once.
    open(kOne);
    bar().spoiler_next = true;
    bar().send_file(file, state(), *h->app->net);
    EXPECT_FALSE(bar().choice_open);
    EXPECT_EQ(bar().status, "Uploading spoiler a.png...");
    EXPECT_FALSE(bar().spoiler_next);
}

TEST(DmSizeText, UnitsAndRounding) {
    const struct {
        uint64_t bytes;
        const char* text;
    } cases[] = {{0, "0 bytes"},           {1023, "1023 bytes"},        {1024, "1 KB"},
                 {1048575, "1024 KB"},     {1048576, "1.0 MB"},         {10485760, "10.0 MB"},
                 {31457280, "30.0 MB"},    {1073741823, "1024.0 MB"},   {1073741824, "1.0 GB"}};
    for (const auto& c : cases) EXPECT_EQ(quarn::client::size_text(c.bytes), c.text) << c.bytes;
}

}  // namespace
