// The two rendezvous roads: the server-carried link with a recording callback, and the
// WebSocket client against a real relay on loopback (plain and TLS), with its reconnects,
// certificate checks and a hostile relay.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "client/direct/rendezvous_client.h"
#include "client/direct/rendezvous_hub.h"
#include "client/direct/server_rendezvous_link.h"
#include "tests/client/direct/ws_relay_host.h"
#include "tests/support/probe_peers.h"
#include "tests/support/test_support.h"

using namespace quarn;
using namespace quarn::client;
using Event = RendezvousLink::Event;
using Bytes = std::vector<uint8_t>;

namespace {

// The number goes into the last four bytes, high byte first, and the rest stay zero: box(1030)
// ends in 00 00 04 06. Ids therefore sort in number order, which makes the contents of a set
// predictable.
rendezvous::MailboxId box(uint32_t n) {
    rendezvous::MailboxId id{};
    for (int i = 0; i < 4; ++i) id[12 + i] = static_cast<uint8_t>(n >> (24 - 8 * i));
    return id;
}
std::set<rendezvous::MailboxId> boxes(uint32_t from, uint32_t count) {
    std::set<rendezvous::MailboxId> out;
    for (uint32_t i = 0; i < count; ++i) out.insert(box(from + i));
    return out;
}
rendezvous::Frame parse(const Bytes& b) {
    rendezvous::Frame f;
    EXPECT_TRUE(rendezvous::parse_frame(b.data(), b.size(), &f));
    return f;
}
// Version 1, 16 subscriptions and a payload limit of 0x00010000, which is 65536 bytes.
Bytes welcome() { return {rendezvous::kWelcome, 0x01, 0, 16, 0, 1, 0, 0}; }
Bytes notice(rendezvous::NoticeCode code, const std::string& text) {
    return rendezvous::Hub::notice(code, text);
}
// Post and deliver frames share one layout, type then mailbox then payload, so changing the first
// byte turns one into the other.
Bytes deliver(const rendezvous::MailboxId& id, const Bytes& payload) {
    Bytes b = rendezvous::post_frame(id, payload.data(), payload.size());
    b[0] = rendezvous::kDeliver;
    return b;
}

}  // namespace

// ---------------------------------------------------------------------------
// Through the chat server

struct ServerRoad : testing::Test {
    std::vector<Bytes> sent;
    // Stands in for the state of the server connection: while false, the link's send callback
    // reports failure and nothing is recorded.
    bool accept = true;
    // Declared last because the callback uses the two members above; members are built in
    // declaration order, so both exist before the link can call it.
    ServerRendezvousLink link{"server:chat.example:7000", [this](const Bytes& f) {
                                  if (accept) sent.push_back(f);
                                  return accept;
                              }};
};

TEST_F(ServerRoad, HelloWaitsForTheConnectionThenSubscribesInGroupsOf512) {
    // Wanted ids set before the hello are just remembered. A pump whose hello is refused changes
    // nothing, and the next one tries again, then sends the subscriptions without waiting for a
    // welcome.
    link.set_mailboxes(boxes(0, 1030));
    EXPECT_TRUE(sent.empty());
    accept = false;
    link.pump();
    accept = true;
    link.pump();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0][0], rendezvous::kHello);
    // 1030 ids split into 512 + 512 + 6. A full group takes 3 + 16 * 512 = 8195 bytes.
    EXPECT_EQ(parse(sent[1]).ids.size(), 512u);
    EXPECT_EQ(parse(sent[2]).ids.size(), 512u);
    EXPECT_EQ(parse(sent[3]).ids.size(), 6u);
    EXPECT_EQ(sent[1].size(), 8195u);
    link.pump();
    EXPECT_EQ(sent.size(), 4u) << "a second hello";

    sent.clear();
    auto next = boxes(1, 1030);  // box 0 gone, box 1030 new
    // Once the hello is out, a new set is compared with the old one and just the difference is
    // sent. The UNSUB goes first, so the other end never holds more than 1030 ids during the
    // change.
    link.set_mailboxes(next);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0][0], rendezvous::kUnsub);
    EXPECT_EQ(parse(sent[0]).ids, std::vector<rendezvous::MailboxId>{box(0)});
    EXPECT_EQ(sent[1][0], rendezvous::kSub);
    EXPECT_EQ(parse(sent[1]).ids, std::vector<rendezvous::MailboxId>{box(1030)});
    link.set_mailboxes(next);
    EXPECT_EQ(sent.size(), 2u);
}

TEST_F(ServerRoad, WelcomeNoticesAndWhatTheServerMustNotSend) {
    link.pump();
    // The hello has gone out, but posting has to wait for the welcome.
    EXPECT_FALSE(link.post(box(1), {1, 2}));
    link.on_frame(welcome());
    // A repeated welcome must not raise a second Connected event, since the link is already up.
    link.on_frame(welcome());
    auto ev = link.take_events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].kind, Event::Connected);
    EXPECT_TRUE(link.connected());
    sent.clear();
    EXPECT_TRUE(link.post(box(1), {1, 2}));
    accept = false;
    // A post reports the callback's answer, so the caller learns that the frame did not leave.
    EXPECT_FALSE(link.post(box(1), {1, 2}));
    accept = true;

    // Of these five frames, the deliver and the notice become events. Client-side types and
    // unknown bytes are dropped quietly and do not end the link. An empty payload still makes a
    // Blob event.
    link.on_frame(deliver(box(3), {}));
    link.on_frame(rendezvous::hello_frame());
    link.on_frame(rendezvous::sub_frame({box(1)}, false));
    link.on_frame({0xFF, 0, 1});
    link.on_frame(notice(rendezvous::NoticeCode::TooFast, "slow down"));
    ev = link.take_events();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].kind, Event::Blob);
    EXPECT_EQ(ev[0].mailbox, box(3));
    EXPECT_TRUE(ev[0].data.empty());
    EXPECT_EQ(ev[1].kind, Event::Notice);
    EXPECT_EQ(ev[1].code, 3);
    EXPECT_TRUE(link.connected());

    // Unlike TooFast, a Full notice ends the link: the notice itself is reported first, then an
    // Error with the same text and code 0.
    link.on_frame(notice(rendezvous::NoticeCode::Full, "full"));
    ev = link.take_events();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].kind, Event::Notice);
    EXPECT_EQ(ev[1].kind, Event::Error);
    EXPECT_EQ(ev[1].text, "full");
    EXPECT_EQ(ev[1].code, 0);
    EXPECT_FALSE(link.connected());
    sent.clear();
    // After that refusal the link stays down: pumping, new mailboxes, a post and even a late
    // welcome neither send anything nor bring it back.
    link.pump();
    link.set_mailboxes(boxes(50, 2));
    EXPECT_FALSE(link.post(box(1), {1}));
    link.on_frame(welcome());
    EXPECT_FALSE(link.connected());
    EXPECT_TRUE(sent.empty());
}

// ---------------------------------------------------------------------------
// Through a WebSocket relay

namespace {

// Pumps every client but collects events from the first one alone, so the client under observation
// has to lead the list, which must not be empty. Events are moved into got before done runs, so
// the condition may inspect them. On timeout the condition is tried one last time.
bool pump_until(std::vector<RendezvousClient*> clients, std::vector<Event>& got, const std::function<bool()>& done,
                int ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        for (auto* c : clients) c->pump();
        for (auto& e : clients.front()->take_events()) got.push_back(std::move(e));
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

size_t count_type(const std::vector<Bytes>& frames, uint8_t type) {
    size_t n = 0;
    // The empty check has to come before f[0]; each match adds 1 to the count.
    for (const auto& f : frames) n += !f.empty() && f[0] == type;
    return n;
}

}  // namespace

TEST(RelayRoad, SubscribesOnOpenDeliversBetweenClientsAndResubscribesAfterADrop) {
    jevtest::WsRelayHost relay("", "");
    const std::string url = "ws://127.0.0.1:" + std::to_string(relay.port()) + "/rendezvous";
    RendezvousClient a(url), b(url);
    EXPECT_EQ(a.name(), url);
    a.set_mailboxes(boxes(10, 3));
    b.set_mailboxes({box(11)});
    EXPECT_FALSE(a.post(box(11), {1}));  // not open yet: nothing goes out
    std::vector<Event> got_a, got_b;
    ASSERT_TRUE(pump_until({&a, &b}, got_a, [&] { return a.connected() && b.connected(); }));
    // Being connected is the client's view. The relay's record is a separate matter, so the test
    // waits until both SUB frames show up there before counting.
    ASSERT_TRUE(pump_until({&a}, got_a, [&] { return count_type(relay.received(), rendezvous::kSub) == 2; }));
    auto rx = relay.received();
    EXPECT_EQ(count_type(rx, rendezvous::kHello), 2u);
    EXPECT_EQ(count_type(rx, rendezvous::kPost), 0u);
    // Two SUB frames in all: a's three ids in one, b's one id in the other.
    size_t ids = 0;
    for (const auto& f : rx)
        if (f[0] == rendezvous::kSub) ids += parse(f).ids.size();
    EXPECT_EQ(ids, 4u);

    // The zero and 255 bytes show that the payload travels as binary, neither cut short nor
    // re-encoded.
    const Bytes payload = {'h', 'i', 0, 255};
    ASSERT_TRUE(a.post(box(11), payload));
    // Here b leads the list, because its events are the ones wanted in got_b; a is still pumped so
    // that its post can go out.
    ASSERT_TRUE(pump_until({&b, &a}, got_b, [&] {
        for (const auto& e : got_b)
            if (e.kind == Event::Blob) return true;
        return false;
    }));
    const auto blob = std::find_if(got_b.begin(), got_b.end(), [](const Event& e) { return e.kind == Event::Blob; });
    EXPECT_EQ(blob->mailbox, box(11));
    EXPECT_EQ(blob->data, payload);

    // The relay drops everyone: one error each (they were welcomed), then a reconnect after the
    // first back-off, and every wanted id is subscribed again.
    const size_t subs_before = count_type(relay.received(), rendezvous::kSub);
    relay.drop_all();
    ASSERT_TRUE(pump_until({&a}, got_a, [&] { return !a.connected(); }));
    const auto dropped = std::chrono::steady_clock::now();
    ASSERT_TRUE(pump_until({&a}, got_a, [&] { return a.connected(); }));
    // The clock starts when the test notices the drop, slightly after the client did, so the bound
    // sits below the full one-second delay.
    EXPECT_GE(std::chrono::steady_clock::now() - dropped, std::chrono::milliseconds(900));
    // Connecting again is not enough: the relay must also have recorded a SUB beyond those from
    // before the drop.
    ASSERT_TRUE(pump_until({&a}, got_a, [&] { return count_type(relay.received(), rendezvous::kSub) > subs_before; }));
    size_t errors = 0;
    for (const auto& e : got_a) errors += e.kind == Event::Error;
    EXPECT_EQ(errors, 1u);
}

// A client that goes away right after posting (Direct mode saying goodbye as it stops) still
// gets every post out before its close.
TEST(RelayRoad, PostsMadeJustBeforeTheEndAllReachTheRelay) {
    jevtest::WsRelayHost relay("", "");
    const std::string url = "ws://127.0.0.1:" + std::to_string(relay.port()) + "/rendezvous";
    std::vector<Event> got;
    {
        // The inner block ends the client's life right after the last post, with no pump in
        // between, so its destructor has to see the queued posts out.
        RendezvousClient a(url);
        ASSERT_TRUE(pump_until({&a}, got, [&] { return a.connected(); }));
        for (int i = 0; i < 200; ++i) ASSERT_TRUE(a.post(box(7), Bytes(1000, static_cast<uint8_t>(i))));
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The client is gone by now, so the relay's own record is the one thing left to watch. The
    // deadline keeps a lost post from hanging the test.
    while (count_type(relay.received(), rendezvous::kPost) < 200 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(count_type(relay.received(), rendezvous::kPost), 200u);
}

TEST(RelayRoad, AnUnreachableRelayIsTriedAgainAfterGrowingDelays) {
    const jevtest::probe_peers::ClosedPort closed;
    RendezvousClient c("ws://127.0.0.1:" + std::to_string(closed.port()) + "/");
    std::vector<Event> got;
    std::vector<std::chrono::steady_clock::time_point> at;
    // Events are drained just before this condition runs, so each one is stamped within about a
    // polling step of its arrival. Three attempts start near 0, 1 and 3 seconds, well inside the
    // 15 second limit.
    ASSERT_TRUE(pump_until({&c}, got, [&] {
        while (at.size() < got.size()) at.push_back(std::chrono::steady_clock::now());
        return got.size() >= 3;
    }, 15000));
    for (const auto& e : got) {
        EXPECT_EQ(e.kind, Event::Error);
        EXPECT_FALSE(e.text.empty());
    }
    // 1 s, then 2 s between attempts (plus the time each refusal takes).
    EXPECT_GE(at[1] - at[0], std::chrono::milliseconds(950));
    EXPECT_GE(at[2] - at[1], std::chrono::milliseconds(1950));
    EXPECT_FALSE(c.connected());
}

TEST(RelayRoad, TlsChecksTheCertificateAndItsName) {
    const std::string dir = jevtest::make_temp_dir("relay_tls");
    int rc = 0;
    jevtest::run_capture("/usr/bin/openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                         "-subj /CN=localhost -addext subjectAltName=DNS:localhost -keyout '" +
                             dir + "/relay.key' -out '" + dir + "/relay.crt' 2>/dev/null",
                         &rc);
    if (rc != 0) GTEST_SKIP() << "needs openssl";
    jevtest::WsRelayHost relay(dir + "/relay.crt", dir + "/relay.key");
    const std::string port = std::to_string(relay.port());
    // The variable is process-wide, so its old value is put back at the end. It is copied into a
    // string because the pointer from getenv may stop being valid once setenv runs; afterwards old
    // just tells whether the variable was set.
    const char* old = std::getenv("SSL_CERT_FILE");
    const std::string saved = old ? old : "";
    struct Case {
        std::string url;
        bool trusted;
        bool connects;
    } cases[] = {
        {"wss://localhost:" + port + "/", true, true},
        {"wss://127.0.0.1:" + port + "/", true, false},   // the certificate names localhost only
        {"wss://localhost:" + port + "/", false, false},  // nobody vouches for it
        {"ws://localhost:" + port + "/", true, false},    // no TLS against a TLS relay
    };
    // The first row is the control that must connect; each later row changes one condition and
    // must fail.
    for (const Case& c : cases) {
        // OpenSSL takes its default trusted certificates from the file named here. The self-signed
        // certificate vouches for itself when listed, while none.pem does not exist and leaves
        // nothing to trust. It has to be set before the client is built.
        if (c.trusted)
            setenv("SSL_CERT_FILE", (dir + "/relay.crt").c_str(), 1);
        else
            setenv("SSL_CERT_FILE", (dir + "/none.pem").c_str(), 1);
        RendezvousClient client(c.url);
        std::vector<Event> got;
        // Stops at the connection or at the first event, whichever comes first. The return value
        // is ignored because the checks below judge both outcomes.
        pump_until({&client}, got, [&] { return client.connected() || !got.empty(); }, 8000);
        EXPECT_EQ(client.connected(), c.connects) << c.url << (c.trusted ? " trusted" : " untrusted");
        if (!c.connects) {
            EXPECT_FALSE(got.empty()) << c.url;
        }
    }
    if (old)
        setenv("SSL_CERT_FILE", saved.c_str(), 1);
    else
        unsetenv("SSL_CERT_FILE");
    std::filesystem::remove_all(dir);
}

TEST(RelayRoad, AHostileRelayNeitherCrashesNorGrowsTheClient) {
    jevtest::WsRelayHost relay("", "");
    // Held by pointer so that the client can be destroyed in mid-test while the relay keeps
    // running.
    auto c = std::make_unique<RendezvousClient>("ws://127.0.0.1:" + std::to_string(relay.port()) + "/");
    c->set_mailboxes({box(1)});
    std::vector<Event> got;
    ASSERT_TRUE(pump_until({c.get()}, got, [&] { return c->connected(); }));
    got.clear();
    // Garbage, a text message, frames a relay never sends, then a flood nobody takes.
    relay.push_to_all({0xEE, 1, 2, 3});
    relay.push_to_all({'h', 'i'}, true);
    relay.push_to_all(rendezvous::hello_frame());
    for (int i = 0; i < 3000; ++i) relay.push_to_all(deliver(box(1), {uint8_t(i)}));
    relay.push_to_all(notice(rendezvous::NoticeCode::TooFast, "last"));
    // Nothing pumps or takes events during this wait, so whatever arrives has to pile up in the
    // client's own queue.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    auto events = c->take_events();
    size_t blobs = 0, notices = 0;
    for (const auto& e : events) {
        blobs += e.kind == Event::Blob;
        notices += e.kind == Event::Notice;
    }
    // 3000 blobs were sent, but the queue stops at its cap. The notice sent after the flood still
    // gets in, so a full queue of blobs does not hide it, and the earlier garbage has not cost the
    // connection.
    EXPECT_EQ(blobs, RendezvousClient::kMaxEvents);
    EXPECT_EQ(notices, 1u);
    EXPECT_TRUE(c->connected());
    // A message past the largest frame ends the connection; the client comes back.
    relay.push_to_all(Bytes(RendezvousClient::kMaxMessage + 1, 0x81));
    ASSERT_TRUE(pump_until({c.get()}, got, [&] { return !c->connected(); }));
    // Reconnecting has to outlast the back-off of about a second; the default limit of ten leaves
    // room for it.
    ASSERT_TRUE(pump_until({c.get()}, got, [&] { return c->connected(); }));
    // Gone while connected: the relay's late traffic finds nobody.
    c.reset();
    relay.push_to_all(deliver(box(1), {9}));
    // The pause gives a late callback time to run while the test is still alive; one that touched
    // the destroyed client could then show up as a crash here.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
}
