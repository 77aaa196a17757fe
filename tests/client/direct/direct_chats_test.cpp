/*
 * Checks chat delivery and storage by running DirectChats against faked links and hand-fed pump
 * times, so no network or real clock is involved. Outgoing lines go from send through pump into
 * fake.sent, and stay waiting until a "chat-ok" event with their id comes back. Incoming lines go
 * through on_event into the history, and their answers also land in fake.sent. Tests open a second
 * DirectChats on the same folder to see what really reached the disk.
 */
#include "client/direct/direct_chats.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "client/direct/direct_identity.h"
#include "tests/client/direct/direct_test_util.h"

using namespace quarn::client;
using directtest::Bytes;
using directtest::sample;
namespace fs = std::filesystem;

namespace {

// Stands in for the Direct-mode core and its peer links.
struct FakeLinks {
    bool open = false, online = false;
    uint32_t link = 1, state = 0;
    bool send_ok = true;
    int connects = 0, closes = 0;
    std::vector<std::string> sent;

    // The callbacks capture this, so the FakeLinks must outlive each DirectChats built from it. A
    // test changes the fields between pumps and the next callback sees the new values.
    DirectChatLinks links() {
        DirectChatLinks l;
        l.online = [this](const std::string&) { return online; };
        l.connect = [this](const std::string&) { ++connects; };
        l.channel_open = [this](uint32_t, const std::string& label) { return open && label == "ctl"; };
        l.link_id = [this](uint32_t) { return link; };
        l.state = [this](uint32_t) { return state; };
        l.send_text = [this](uint32_t, const std::string& label, const std::string& text) {
            if (!send_ok || label != "ctl") return false;
            sent.push_back(text);
            return true;
        };
        l.close = [this](uint32_t) { ++closes; };
        return l;
    }
};

class DirectChatsTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = jevtest::make_temp_dir("direct-chats");
        dir = root + "/direct";
        ASSERT_TRUE(book.load(dir, sample("secret")));
        book.add(directtest::contact_of(directtest::identity("b"), "Bob"));
        fp = directtest::identity("b").fingerprint();
        peer = direct_peer_id(fp);
        chats = std::make_unique<DirectChats>(book, fake.links(), dir, sample("secret"));
    }
    void TearDown() override {
        // The destructor still writes unsaved lines, so it has to run before the folder is
        // removed.
        chats.reset();
        fs::remove_all(root);
    }
    P2pLinks::Event text_event(const std::string& text, uint32_t user = 0) {
        P2pLinks::Event e;
        e.kind = P2pLinks::Event::Message;
        // User 0 stands for the fixture's contact, so no event can be made to come from id 0.
        e.user = user ? user : peer;
        e.label = "ctl";
        e.data.assign(text.begin(), text.end());
        e.binary = false;
        return e;
    }
    std::string root, dir, fp;
    uint32_t peer = 0;
    ContactBook book;
    FakeLinks fake;
    std::unique_ptr<DirectChats> chats;
};

}  // namespace

TEST_F(DirectChatsTest, ReferenceChatFileLoadsAndWrongSecretGivesEmptyHistory) {
    fs::create_directories(dir + "/chats");
    const Bytes& file = sample("chat_file_b");
    // The temporary stream closes at the end of this statement, so the file is complete before
    // history() reads it.
    std::ofstream(dir + "/chats/" + fp + ".dat", std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    EXPECT_EQ(chats->waiting(fp), 0u);  // not loaded yet
    const auto& h = chats->history(fp);
    ASSERT_EQ(h.size(), 3u);
    EXPECT_EQ(h[0].text, "hi: there");
    EXPECT_TRUE(h[0].delivered);
    EXPECT_FALSE(h[1].mine);
    EXPECT_EQ(h[1].id, "peer-id");
    EXPECT_EQ(h[2].time_ms, 3000);
    // Asking for the history loaded the file. Of its three lines the first is delivered and the
    // second is the peer's, which leaves the third as the one waiting.
    EXPECT_EQ(chats->waiting(fp), 1u);

    Bytes other = sample("secret");
    other[1] ^= 1;
    DirectChats foreign(book, fake.links(), dir, other);
    EXPECT_TRUE(foreign.history(fp).empty());
}

TEST_F(DirectChatsTest, SendDeliversOncePerLinkUntilAcknowledged) {
    // Text is cut to 4000 characters, while an empty text or an unknown fingerprint adds no line
    // at all.
    chats->send(fp, std::string(4001, 'a'));
    chats->send(fp, "");
    chats->send(std::string(32, 'f'), "not a contact");
    chats->pump(1000);
    ASSERT_EQ(chats->history(fp).size(), 1u);
    // A copy, because the later pumps and events change the stored entry.
    const auto line = chats->history(fp)[0];
    EXPECT_EQ(line.text.size(), 4000u);
    EXPECT_EQ(line.id.size(), 16u);
    EXPECT_TRUE(fake.sent.empty());

    fake.open = true;
    // A refused send must not count as sent on this link: the pump at 1200 tries again and
    // succeeds, and the one at 1300 stays quiet.
    fake.send_ok = false;
    chats->pump(1100);
    EXPECT_TRUE(fake.sent.empty());
    fake.send_ok = true;
    chats->pump(1200);
    chats->pump(1300);
    ASSERT_EQ(fake.sent.size(), 1u);
    EXPECT_EQ(fake.sent[0], "chat:" + line.id + ":" + std::to_string(line.time_ms) + ":" + line.text);
    fake.link = 2;  // reconnect: the undelivered line goes out again, once
    chats->pump(1400);
    chats->pump(1500);
    EXPECT_EQ(fake.sent.size(), 2u);

    // An unknown id is still consumed as a chat message, but it settles nothing.
    EXPECT_TRUE(chats->on_event(text_event("chat-ok:nomatch")));
    EXPECT_EQ(chats->waiting(fp), 1u);
    EXPECT_TRUE(chats->on_event(text_event("chat-ok:" + line.id)));
    EXPECT_EQ(chats->waiting(fp), 0u);
    EXPECT_TRUE(chats->history(fp)[0].delivered);
    fake.link = 3;
    chats->pump(1600);
    EXPECT_EQ(fake.sent.size(), 2u);
}

// A received line is answered once the file holding it is written, so that a crash before the
// flush cannot lose a line its sender was told was stored; one that is already on disk is
// answered at once, as often as it comes.
TEST_F(DirectChatsTest, ReceivedLinesAreStoredOnceAndAnsweredOnceOnDisk) {
    // This pump sets the time that received lines are measured against: one with no time, or with
    // a time later than 5000000, is stored with 5000000.
    chats->pump(5000000);
    EXPECT_TRUE(chats->on_event(text_event("chat:abc:4000000:hello: world")));
    EXPECT_TRUE(chats->on_event(text_event("chat:abc:4000000:hello: world")));
    // The 40-character id is cut to 32, and the cut form is what gets stored and answered. Empty
    // time and text are accepted.
    const std::string long_id(40, 'i');
    EXPECT_TRUE(chats->on_event(text_event("chat:" + long_id + "::")));
    EXPECT_TRUE(chats->on_event(text_event("chat:z:999999999999:future")));
    // Both lack a separator, the second one the colon before the text. They are consumed without
    // being stored or answered.
    EXPECT_TRUE(chats->on_event(text_event("chat:nocolon")));
    EXPECT_TRUE(chats->on_event(text_event("chat:id:123")));
    EXPECT_TRUE(chats->on_event(text_event("chat:q:1:x", 12345)));  // not a contact
    EXPECT_FALSE(chats->on_event(text_event("ping")));
    EXPECT_FALSE(chats->on_event(text_event("hello there")));
    P2pLinks::Event binary = text_event("chat:b:1:x");
    binary.binary = true;
    EXPECT_FALSE(chats->on_event(binary));
    EXPECT_TRUE(fake.sent.empty()) << "answered before the lines were written";

    // The flush cannot write (a file stands where the folder goes): still no answer, and the
    // write is tried again at the next flush though nothing else changed.
    const std::string folder = dir + "/chats";
    fs::create_directories(dir);
    jevtest::write_file(folder, "in the way");
    chats->pump(5002000);
    EXPECT_TRUE(fake.sent.empty());
    fs::remove(folder);
    chats->pump(5004000);
    // Answers come in order of arrival, and "abc" gets one although it came twice before the
    // write.
    EXPECT_EQ(fake.sent, (std::vector<std::string>{"chat-ok:abc", "chat-ok:" + std::string(32, 'i'), "chat-ok:z"}));
    {
        DirectChats reread(book, fake.links(), dir, sample("secret"));
        EXPECT_EQ(reread.history(fp).size(), 3u);
    }
    // No pump is needed here, since the line is already on disk. The answer raises the count from
    // 3 to 4 and the history stays at three lines.
    EXPECT_TRUE(chats->on_event(text_event("chat:abc:4000000:hello: world")));
    EXPECT_EQ(fake.sent.back(), "chat-ok:abc");
    EXPECT_EQ(fake.sent.size(), 4u);

    const auto& h = chats->history(fp);
    ASSERT_EQ(h.size(), 3u);
    EXPECT_EQ(h[0].text, "hello: world");
    EXPECT_EQ(h[0].time_ms, 4000000);
    EXPECT_EQ(h[1].id, std::string(32, 'i'));
    EXPECT_EQ(h[1].text, "");
    EXPECT_EQ(h[1].time_ms, 5000000);
    EXPECT_EQ(h[2].time_ms, 5000000);
    // Taking the incoming lines empties the list, and the repeated "abc" was reported once.
    const auto incoming = chats->take_incoming();
    ASSERT_EQ(incoming.size(), 3u);
    EXPECT_EQ(incoming[0].fingerprint, fp);
    EXPECT_TRUE(chats->take_incoming().empty());
}

TEST_F(DirectChatsTest, ReconnectsOnlyWhenOnlineIdleAndNotTooSoon) {
    chats->send(fp, "x");
    chats->pump(20000);
    EXPECT_EQ(fake.connects, 0);  // offline
    fake.online = true;
    fake.state = 1;
    chats->pump(20100);
    EXPECT_EQ(fake.connects, 0);  // already connecting
    fake.state = 0;
    chats->pump(20200);
    EXPECT_EQ(fake.connects, 1);
    EXPECT_EQ(fake.closes, 1);
    // The last attempt was at 20200 and the next is due 15000 ms later: 35199 is one millisecond
    // early, 35200 is just in time.
    chats->pump(35199);
    EXPECT_EQ(fake.connects, 1);
    chats->pump(35200);
    EXPECT_EQ(fake.connects, 2);
}

TEST_F(DirectChatsTest, HistoryIsCappedFlushedAndSurvivesARestart) {
    for (int i = 0; i < 5001; ++i) chats->send(fp, "line " + std::to_string(i));
    EXPECT_EQ(chats->history(fp).size(), 5000u);
    EXPECT_EQ(chats->history(fp)[0].text, "line 1");
    chats->pump(10000);
    ASSERT_TRUE(fs::exists(dir + "/chats/" + fp + ".dat"));
    chats->send(fp, "last");  // written by the destructor, not lost
    // The new object is built before the assignment destroys the old one. It still sees "last"
    // because it reads the file at the first history() call, by which time the old destructor has
    // written it.
    chats = std::make_unique<DirectChats>(book, fake.links(), dir, sample("secret"));
    const auto& h = chats->history(fp);
    ASSERT_EQ(h.size(), 5000u);
    EXPECT_EQ(h.back().text, "last");
    chats->clear_history(fp);
    // The first object is still alive, so the empty history must come from clear_history writing
    // at once and not from a destructor.
    DirectChats again(book, fake.links(), dir, sample("secret"));
    EXPECT_TRUE(again.history(fp).empty());
    // Names that are not fingerprints never reach the file system.
    again.clear_history("../../escape");
    // Taken from dir/chats, the name would lead two levels up, to this path.
    EXPECT_FALSE(fs::exists(root + "/escape.dat"));
    EXPECT_FALSE(fs::exists(dir + "/escape.dat"));
}
