// The Direct-mode core: ids, mailboxes, links, presence and contacts against scripted links;
// the sealed-message receiver against hostile blobs; and two cores that meet through a real
// WebSocket relay on loopback until their peer link is up.
#include "client/direct/direct_mode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <unordered_map>

#include "client/direct/direct_chats.h"
#include "client/direct/rendezvous_client.h"
#include "client/direct/server_rendezvous_link.h"
#include "core/crypto.h"
#include "tests/client/direct/direct_test_util.h"
#include "tests/client/direct/ws_relay_host.h"

using namespace quarn;
using namespace quarn::client;
using directtest::Bytes;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const bool loopback_only = [] {
    setenv("JEV_P2P_BIND_ADDRESS", "127.0.0.1", 0);
    return true;
}();

// A link the test drives by hand: it records posts and hands out the events it is given.
struct ScriptedLink : RendezvousLink {
    struct Shared {
        bool up = false;
        std::vector<std::pair<rendezvous::MailboxId, Bytes>> posts;
        std::set<rendezvous::MailboxId> boxes;
        std::vector<Event> events;
    };
    std::string name_;
    std::shared_ptr<Shared> s;
    ScriptedLink(std::string name, std::shared_ptr<Shared> shared) : name_(std::move(name)), s(std::move(shared)) {}
    void set_mailboxes(const std::set<rendezvous::MailboxId>& b) override { s->boxes = b; }
    bool post(const rendezvous::MailboxId& box, const Bytes& blob) override {
        s->posts.push_back({box, blob});
        return true;
    }
    void pump() override {}
    bool connected() const override { return s->up; }
    std::vector<Event> take_events() override { return std::move(s->events); }
    const std::string& name() const override { return name_; }
};

std::shared_ptr<ScriptedLink::Shared> attach(DirectMode& mode, const std::string& name, bool up = true) {
    auto shared = std::make_shared<ScriptedLink::Shared>();
    shared->up = up;
    mode.add_link(std::make_unique<ScriptedLink>(name, shared));
    return shared;
}

DirectContact contact_of(const DirectMode& mode, const std::string& name = "") {
    return directtest::contact_of(mode.identity, name);
}
std::string fp_of(const DirectMode& mode) { return mode.identity.fingerprint(); }

DirectContact random_contact() {
    DirectContact c;
    c.sign_pub.resize(32);
    c.dh_pub.resize(32);
    crypto::random_bytes(c.sign_pub.data(), 32);
    crypto::random_bytes(c.dh_pub.data(), 32);
    return c;
}

// Two contacts whose fingerprints differ but share their first eight digits (a birthday search).
std::pair<DirectContact, DirectContact> clashing_contacts() {
    std::unordered_map<uint32_t, DirectContact> by_id;
    for (;;) {
        DirectContact c = random_contact();
        const uint32_t id = DirectMode::id_of(DirectIdentity::fingerprint_of(c.sign_pub, c.dh_pub));
        auto [it, fresh] = by_id.emplace(id, c);
        if (!fresh) return {it->second, c};
    }
}

class DirectModeTest : public ::testing::Test {
protected:
    void SetUp() override { root = jevtest::make_temp_dir("direct-mode"); }
    void TearDown() override {
        modes.clear();
        fs::remove_all(root);
    }
    DirectMode& make(const std::string& tag, std::vector<std::string> urls = {}) {
        DirectMode::Config c;
        c.dir = root + "/" + tag;
        c.secret = Bytes(32, static_cast<uint8_t>(tag[0]));
        c.rendezvous = std::move(urls);
        c.name = "Name " + tag;
        modes.push_back(std::make_unique<DirectMode>(std::move(c)));
        EXPECT_TRUE(modes.back()->ready) << modes.back()->error;
        return *modes.back();
    }
    std::string root;
    std::vector<std::unique_ptr<DirectMode>> modes;
};

constexpr int64_t kT0 = int64_t(20000) * 86400000 + 3600000;  // an hour into a UTC day

}  // namespace

TEST(DirectModeIds, IdIsTheFirstEightHexDigitsAndNeverZero) {
    struct Case {
        const char* fp;
        uint32_t id;
    } cases[] = {
        {"0123abcdffffffffffffffffffffffff", 0x0123abcdu},
        {"00000000ffffffffffffffffffffffff", 1u},
        {"abc", 0xabcu},
        {"", 1u},
        {"ffffffff00000000000000000000000", 0xffffffffu},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DirectMode::id_of(c.fp), c.id) << c.fp;
        EXPECT_EQ(DirectMode::peer_id(c.fp), c.id) << c.fp;
    }
}

TEST_F(DirectModeTest, StartErrorsKeepTheFilesAndLeaveNoLinks) {
    DirectMode& a = make("a");
    const std::string fp = fp_of(a);
    const std::string dir = a.config.dir;
    modes.clear();

    // The same secret loads the same identity.
    DirectMode::Config again;
    again.dir = dir;
    again.secret = Bytes(32, 'a');
    DirectMode same(again);
    ASSERT_TRUE(same.ready);
    EXPECT_EQ(fp_of(same), fp);

    DirectMode::Config wrong = again;
    wrong.secret = Bytes(32, 'x');
    DirectMode locked(wrong);
    EXPECT_FALSE(locked.ready);
    EXPECT_EQ(locked.error, "The Direct identity is locked with a different secret");
    EXPECT_EQ(locked.links, nullptr);

    const std::string before = jevtest::read_file(dir + "/identity.key");
    jevtest::write_file(dir + "/identity.key", "x");
    DirectMode damaged(again);
    EXPECT_FALSE(damaged.ready);
    EXPECT_EQ(damaged.error, "The Direct identity file is damaged");
    EXPECT_EQ(jevtest::read_file(dir + "/identity.key"), "x") << "replaced";
    damaged.pump(kT0);  // does nothing, crashes nothing
}

TEST_F(DirectModeTest, ThreeDailyMailboxesPerContactEachOwnedByItsContact) {
    DirectMode& a = make("a");
    auto link = attach(a, "test:1", false);
    std::vector<std::string> fps;
    for (const char* tag : {"b", "c", "d"}) {
        DirectMode& other = make(tag);
        ASSERT_EQ(a.add_contact(contact_of(other)), "");
        fps.push_back(fp_of(other));
    }
    a.pump(kT0);
    ASSERT_EQ(a.mailboxes.size(), 9u);
    EXPECT_EQ(link->boxes, a.mailboxes);
    for (const auto& fp : fps) {
        const auto& key = a.peers[fp].key;
        ASSERT_EQ(key.size(), 32u);
        const uint32_t d = rendezvous::utc_day(kT0);
        for (uint32_t n : {d - 1, d, d + 1}) EXPECT_EQ(a.mailbox_owners[rendezvous::mailbox_id(key, n)], fp);
    }

    // A new day moves the window by one; a contact without a usable key gives none.
    const auto before = a.mailboxes;
    a.pump(kT0 + 86400000);
    EXPECT_EQ(a.mailboxes.size(), 9u);
    EXPECT_NE(a.mailboxes, before);
    EXPECT_EQ(link->boxes, a.mailboxes);

    DirectContact broken = random_contact();
    broken.dh_pub.resize(5);
    a.contacts.add(broken);
    a.refresh_boxes(a.now, true);
    EXPECT_EQ(a.mailboxes.size(), 9u);

    ASSERT_TRUE(a.remove_contact(fps[0]));
    EXPECT_EQ(a.mailboxes.size(), 6u);
    EXPECT_FALSE(a.remove_contact(fps[0]));
}

TEST_F(DirectModeTest, LinksByNameAndTheSummaryText) {
    DirectMode& a = make("a");
    EXPECT_EQ(a.rendezvous_status(), "No rendezvous set");

    auto server = attach(a, "server:chat.example:7000", false);
    EXPECT_EQ(a.rendezvous_status(), "Connecting...");
    server->events.push_back({RendezvousLink::Event::Error, {}, {}, "refused", 0});
    a.pump(kT0);
    EXPECT_EQ(a.rendezvous_status(), "Can't reach it: refused") << "one line shows its own status";
    server->events.push_back({RendezvousLink::Event::Error, {}, {}, "", 0});
    a.pump(kT0);
    EXPECT_EQ(a.rendezvous_status(), "Reconnecting...");
    server->up = true;
    a.pump(kT0);
    EXPECT_EQ(a.rendezvous_status(), "Connected");

    // A second link of an existing name is refused, whatever its kind.
    auto twin = std::make_shared<ScriptedLink::Shared>();
    a.add_link(std::make_unique<ScriptedLink>("server:chat.example:7000", twin));
    EXPECT_EQ(a.lines.size(), 1u);

    // WebSocket lines follow the list; an empty entry opens nothing; other kinds stay.
    a.set_rendezvous({"ws://127.0.0.1:1/", "", "ws://127.0.0.1:2/", "ws://127.0.0.1:1/"});
    ASSERT_EQ(a.lines.size(), 3u);
    EXPECT_EQ(a.rendezvous_status(), "Connected (1 of 3)");
    a.set_rendezvous({"ws://127.0.0.1:2/"});
    auto names = a.rendezvous_links();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0].name, "server:chat.example:7000");
    EXPECT_TRUE(names[0].connected);
    EXPECT_EQ(names[1].name, "ws://127.0.0.1:2/");
    server->up = false;
    EXPECT_EQ(a.rendezvous_status(), "Can't reach any of 2 rendezvous");
    a.remove_link("server:chat.example:7000");
    a.remove_link("nothing");
    EXPECT_EQ(a.lines.size(), 1u);
    a.set_rendezvous({});
    EXPECT_TRUE(a.lines.empty());
}

TEST_F(DirectModeTest, PresenceGreetsOnLinkUpThenEverySixtySeconds) {
    DirectMode& a = make("a");
    DirectMode& b = make("b");
    DirectMode& c = make("c");
    auto link = attach(a, "test:1", false);
    ASSERT_EQ(a.add_contact(contact_of(b)), "");
    ASSERT_EQ(a.add_contact(contact_of(c)), "");
    a.pump(kT0);
    EXPECT_TRUE(link->posts.empty()) << "posted with no link up";

    link->up = true;
    a.pump(kT0 + 1000);  // link came up: both greeted at once
    EXPECT_EQ(link->posts.size(), 2u);
    a.pump(kT0 + 1000 + 59999);
    EXPECT_EQ(link->posts.size(), 2u);
    a.pump(kT0 + 1000 + 60000);
    EXPECT_EQ(link->posts.size(), 4u);

    // Going down and up again greets everyone in that pump, even those greeted a moment ago.
    link->up = false;
    a.pump(kT0 + 61001);
    link->up = true;
    a.pump(kT0 + 61002);
    EXPECT_EQ(link->posts.size(), 6u);

    // A contact added while a link is up is greeted at once; the greeting opens at the other side.
    DirectMode& d = make("d");
    ASSERT_EQ(a.add_contact(contact_of(d)), "");
    ASSERT_EQ(link->posts.size(), 7u);
    ASSERT_EQ(d.add_contact(contact_of(a)), "");
    d.pump(kT0 + 61002);
    d.on_blob(link->posts.back().first, link->posts.back().second);
    EXPECT_TRUE(d.online(fp_of(a)));
    EXPECT_EQ(d.seen_name(fp_of(a)), "Name a");
}

TEST_F(DirectModeTest, ContactsRefuseOwnAndClashingIdsAndReportFailedSaves) {
    DirectMode& a = make("a");
    a.pump(kT0);
    EXPECT_EQ(a.add_contact(contact_of(a)), "That is your own contact code");
    EXPECT_TRUE(a.contacts.contacts.empty());

    auto [first, second] = clashing_contacts();
    ASSERT_EQ(a.add_contact(first), "");
    EXPECT_NE(a.add_contact(second), "");
    ASSERT_EQ(a.contacts.contacts.size(), 1u);
    const std::string fp = DirectIdentity::fingerprint_of(first.sign_pub, first.dh_pub);
    EXPECT_EQ(DirectIdentity::fingerprint_of(a.contact_of(DirectMode::id_of(fp))->sign_pub, first.dh_pub), fp);
    first.name = "Renamed";
    EXPECT_EQ(a.add_contact(first), "") << "updating the same contact is no clash";
    EXPECT_EQ(a.contacts.contacts[0].name, "Renamed");
    EXPECT_EQ(a.contacts.contacts[0].added_ms, uint64_t(kT0)) << "stamped with the last pump's time";

    EXPECT_TRUE(a.set_nickname(fp, "Nick"));
    EXPECT_TRUE(a.set_verified(fp, true));
    EXPECT_FALSE(a.set_nickname("00", "x"));

    // Saves that fail: the change stays in memory and the caller gets a text to show.
    jevtest::write_file(root + "/blocker", "x");
    a.contacts.dir = root + "/blocker/sub";
    DirectContact other = random_contact();
    EXPECT_EQ(a.add_contact(other), "The contact was added but the contacts file could not be saved");
    EXPECT_EQ(a.contacts.contacts.size(), 2u);
    EXPECT_FALSE(a.set_verified(fp, false));
    std::string save_error;
    EXPECT_TRUE(a.remove_contact(fp, &save_error));
    EXPECT_NE(save_error, "");
}

TEST_F(DirectModeTest, OnlyOpenedFreshBlobsFromTheOwnerChangeAnything) {
    DirectMode& a = make("a");
    DirectMode& b = make("b");
    DirectMode& c = make("c");
    auto a_link = attach(a, "test:a");
    auto b_link = attach(b, "test:b");
    ASSERT_EQ(a.add_contact(contact_of(b)), "");
    ASSERT_EQ(b.add_contact(contact_of(a)), "");
    ASSERT_EQ(c.add_contact(contact_of(b)), "");
    a.pump(kT0);
    b.pump(kT0);
    c.pump(kT0);
    a_link->posts.clear();
    b_link->posts.clear();

    const std::string fa = fp_of(a);
    // Each hostile blob is cut from a fresh seal, so none is dropped only as a copy of another.
    auto fresh = [&] {
        a.post(fp_of(b), DirectMode::Kind::Here, here_payload("Alice"));
        return a_link->posts.back();
    };
    const auto first = fresh();
    EXPECT_EQ(first.second.size(), 1 + here_payload("Alice").size() + 28);
    rendezvous::MailboxId stranger{};
    stranger[0] = 7;
    auto cut = [](Bytes b, size_t n) {
        b.resize(n);
        return b;
    };
    auto flip = [](Bytes b, size_t at) {
        b[at] ^= 1;
        return b;
    };
    struct Case {
        const char* what;
        std::pair<rendezvous::MailboxId, Bytes> post;
    } hostile[] = {
        {"cut below the nonce", {first.first, cut(fresh().second, 11)}},
        {"cut to 20 bytes", {first.first, cut(fresh().second, 20)}},
        {"cut by one byte", {first.first, cut(fresh().second, first.second.size() - 1)}},
        {"bad tag", {first.first, flip(fresh().second, first.second.size() - 1)}},
        {"bad ciphertext", {first.first, flip(fresh().second, 13)}},
        {"unknown mailbox", {stranger, fresh().second}},
        {"empty", {first.first, {}}},
    };
    for (const auto& h : hostile) {
        b.on_blob(h.post.first, h.post.second);
        EXPECT_FALSE(b.online(fa)) << h.what;
        EXPECT_TRUE(b_link->posts.empty()) << h.what;
    }
    // A blob whose nonce was seen in a copy that failed to open stays dropped.
    Bytes whole = fresh().second;
    b.on_blob(first.first, cut(whole, 20));
    b.on_blob(first.first, whole);
    EXPECT_FALSE(b.online(fa));

    b.on_blob(first.first, first.second);
    EXPECT_TRUE(b.online(fa));
    EXPECT_EQ(b.seen_name(fa), "Alice");
    EXPECT_EQ(b_link->posts.size(), 1u) << "an offline contact's greeting is answered";

    // Replayed, or reflected back to its sender, or read by a third party: nothing happens.
    b.peers[fa].seen_name.clear();
    b.on_blob(first.first, first.second);
    EXPECT_EQ(b.seen_name(fa), "");
    a.on_blob(first.first, first.second);
    EXPECT_FALSE(a.online(fp_of(b)));
    c.on_blob(first.first, first.second);
    EXPECT_FALSE(c.online(fa));
    EXPECT_EQ(b_link->posts.size(), 1u);

    // The answer reaches A; a greeting from one already online is not answered.
    a.on_blob(b_link->posts[0].first, b_link->posts[0].second);
    EXPECT_TRUE(a.online(fp_of(b)));
    a.post(fp_of(b), DirectMode::Kind::Here, here_payload(std::string(80, 'n')));
    b.on_blob(a_link->posts.back().first, a_link->posts.back().second);
    EXPECT_EQ(b.seen_name(fa), std::string(64, 'n'));
    EXPECT_EQ(b_link->posts.size(), 1u);

    // Short signal, unknown kinds and a bare here change nothing but what they should.
    b.pump(kT0 + 1000);
    const int64_t seen = b.peers[fa].last_seen;
    for (uint8_t kind : {0, 4}) {
        a.post(fp_of(b), static_cast<DirectMode::Kind>(kind), here_payload("x"));
        b.on_blob(a_link->posts.back().first, a_link->posts.back().second);
    }
    a.post(fp_of(b), DirectMode::Kind::Signal, {1, 2, 3});
    b.on_blob(a_link->posts.back().first, a_link->posts.back().second);
    EXPECT_EQ(b.peers[fa].last_seen, seen);
    a.post(fp_of(b), DirectMode::Kind::Here, {});
    b.on_blob(a_link->posts.back().first, a_link->posts.back().second);
    EXPECT_EQ(b.seen_name(fa), "");
    EXPECT_EQ(b.peers[fa].last_seen, kT0 + 1000);

    // Online for one millisecond less than 150 s.
    b.pump(kT0 + 1000 + 149999);
    EXPECT_TRUE(b.online(fa));
    b.pump(kT0 + 1000 + 150000);
    EXPECT_FALSE(b.online(fa));
}

TEST_F(DirectModeTest, OneBlobToEveryConnectedLinkAndByeAtTheEnd) {
    DirectMode& a = make("a");
    DirectMode& b = make("b");
    auto up1 = attach(a, "test:1");
    auto down = attach(a, "test:2", false);
    auto up2 = attach(a, "test:3");
    auto b_link = attach(b, "test:b", false);
    ASSERT_EQ(a.add_contact(contact_of(b)), "");
    ASSERT_EQ(b.add_contact(contact_of(a)), "");
    a.pump(kT0);
    b.pump(kT0);
    ASSERT_EQ(up1->posts.size(), 2u) << "greeted when added and when the links came up";
    EXPECT_EQ(up1->posts, up2->posts) << "one blob, one nonce";
    EXPECT_TRUE(down->posts.empty());

    // Both copies arrive through two links of B in one pump.
    const auto greeting = up1->posts[1];  // the one sealed after the first pump, under today's mailbox
    b_link->events.push_back({RendezvousLink::Event::Blob, greeting.first, greeting.second, "", 0});
    b_link->events.push_back({RendezvousLink::Event::Blob, up2->posts[1].first, up2->posts[1].second, "", 0});
    b_link->events.push_back({RendezvousLink::Event::Notice, {}, {}, "busy\n[Direct] forged" + std::string(5000, 'x'), 4});
    testing::internal::CaptureStderr();
    b.pump(kT0 + 10);
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_EQ(logged.rfind("[Direct] test:b: busy\\n[Direct] forged", 0), 0u) << logged;
    EXPECT_EQ(logged.find('\n'), logged.size() - 1) << "a relay's text started a line of its own";
    EXPECT_LT(logged.size(), 400u);
    EXPECT_TRUE(b.online(fp_of(a)));

    // After 4096 newer blobs an old copy is fresh again.
    for (int i = 0; i < 4096; ++i) {
        Bytes junk(30, 0);
        crypto::random_bytes(junk.data(), junk.size());
        b.on_blob(greeting.first, junk);
    }
    b.peers[fp_of(a)].seen_name.clear();
    b.on_blob(greeting.first, greeting.second);
    EXPECT_EQ(b.seen_name(fp_of(a)), "Name a");

    // A's end sends a bye through its connected links; B shows it offline at once.
    const std::string fa = fp_of(a);
    const size_t before = up1->posts.size();
    modes.erase(modes.begin());
    ASSERT_EQ(up1->posts.size(), before + 1);
    ASSERT_EQ(up2->posts.size(), before + 1);
    EXPECT_TRUE(down->posts.empty());
    b.on_blob(up1->posts.back().first, up1->posts.back().second);
    EXPECT_FALSE(b.online(fa));
    EXPECT_EQ(b.peers[fa].last_seen, 0);
}

// Two cores, each the other's contact, meet through a WebSocket relay on loopback: presence
// crosses, and a chat line makes one side open a peer link that comes up on both and carries it.
TEST_F(DirectModeTest, TwoCoresMeetThroughARelayAndCarryAChatLine) {
    if (!P2pLinks::available()) GTEST_SKIP() << "no peer links in this build";
    jevtest::WsRelayHost relay("", "");
    const std::string url = "ws://127.0.0.1:" + std::to_string(relay.port()) + "/";
    DirectMode& a = make("a", {url});
    DirectMode& b = make("b", {url});
    ASSERT_EQ(a.add_contact(contact_of(b)), "");
    ASSERT_EQ(b.add_contact(contact_of(a)), "");
    DirectChats chats_a(a, a.config.dir, a.config.secret);
    DirectChats chats_b(b, b.config.dir, b.config.secret);

    auto now_ms = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    std::vector<P2pLinks::Event> events_a, events_b;
    std::vector<DirectChats::Incoming> got_b;
    auto step = [&](DirectMode& m, DirectChats& chats, std::vector<P2pLinks::Event>& seen) {
        m.pump(now_ms());
        for (auto& e : m.take_link_events()) {
            chats.on_event(e);
            seen.push_back(std::move(e));
        }
        chats.pump(now_ms());
    };
    auto pump_until = [&](const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            step(a, chats_a, events_a);
            step(b, chats_b, events_b);
            for (auto& in : chats_b.take_incoming()) got_b.push_back(in);
            std::this_thread::sleep_for(2ms);
        }
        return true;
    };
    ASSERT_TRUE(pump_until([&] { return a.online(fp_of(b)) && b.online(fp_of(a)); }))
        << a.rendezvous_status() << " / " << b.rendezvous_status();
    EXPECT_EQ(a.rendezvous_status(), "Connected");
    EXPECT_EQ(a.seen_name(fp_of(b)), "Name b");

    chats_a.send(fp_of(b), "hello over the peer link");
    EXPECT_EQ(chats_a.waiting(fp_of(b)), 1u);
    ASSERT_TRUE(pump_until([&] { return chats_a.waiting(fp_of(b)) == 0 && !got_b.empty(); }));
    EXPECT_EQ(got_b[0].fingerprint, fp_of(a));
    EXPECT_EQ(got_b[0].text, "hello over the peer link");
    EXPECT_EQ(a.links->state(b.self_id), P2pLinks::Connected);
    EXPECT_EQ(b.links->state(a.self_id), P2pLinks::Connected);
    ASSERT_FALSE(chats_b.history(fp_of(a)).empty());

    // A contact removed here closes its link, and the link's users hear Closed for it, as they
    // would if the peer had closed it: a file on that link must not wait on.
    events_a.clear();
    ASSERT_TRUE(a.remove_contact(fp_of(b)));
    step(a, chats_a, events_a);
    EXPECT_EQ(a.links->state(b.self_id), P2pLinks::NoLink);
    EXPECT_TRUE(std::any_of(events_a.begin(), events_a.end(), [&](const P2pLinks::Event& e) {
        return e.kind == P2pLinks::Event::Closed && e.user == b.self_id;
    }));

    // The relay saw sealed blobs only: no name, no line and no SDP text.
    for (const auto& frame : relay.received()) {
        const std::string s(frame.begin(), frame.end());
        for (const char* secret : {"Name ", "hello", "v=0", "a=ice"}) EXPECT_EQ(s.find(secret), std::string::npos);
    }
}
