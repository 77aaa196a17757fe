// Two Apps in one process (no windows), each with its real server connection to a small
// relay that plays the chat server's part in peer links: it fills in `from` on P2pSignal and
// forwards it, and answers P2pTurnRequest.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "client/app/app.h"
#include "client/av/media_packet.h"
#include "core/crypto.h"
#include "core/records_auth.h"
#include "core/records_p2p.h"
#include "p2p_test_util.h"
#include "tests/support/coturn.h"
#include "tests/support/xvfb_server.h"
#include "client/state/connection_codes.h"
#include "client/state/presence_codes.h"
#include "client/state/friend_codes.h"
#include "client/state/call_codes.h"
#include "client/state/p2p_codes.h"

using namespace p2ptest;
using quarn::client::App;
using quarn::client::AppState;
using quarn::client::P2pFiles;
namespace friendship = quarn::client::friendship;
namespace pres = quarn::client::pres;
namespace conn = quarn::client::conn;
namespace otr = quarn::client::otr;
namespace dm_call = quarn::client::dm_call;
namespace fs = std::filesystem;

namespace {

constexpr uint64_t kConversation = 500;
constexpr uint16_t kHello = 0x7F01, kSignal = 0x15D1, kTurnRequest = 0x15D2, kTurnCredentials = 0x15D3,
                   kTyping = 0x0304;

struct Recorded {
    uint32_t from;
    uint16_t type;
    std::vector<uint8_t> payload;
};

// Plain frames on 127.0.0.1. The client tries TLS first: such a connection is closed, and the
// plain one that follows gets the next user id when its first frame arrives.
class Relay {
public:
    // When set, P2pTurnRequest is answered with these (ok = true), else with ok = false.
    std::string turn_user, turn_password;
    bool answer_turn = true;

    Relay() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listener_, 8);
        socklen_t len = sizeof a;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~Relay() {
        stop_ = true;
        thread_.join();
        for (auto& [id, fd] : clients_) close(fd);
        close(listener_);
    }
    std::vector<Recorded> frames() {
        std::lock_guard lock(mutex_);
        return recorded_;
    }
    size_t clients() {
        std::lock_guard lock(mutex_);
        return clients_.size();
    }
    uint16_t port = 0;

private:
    void send_frame(int fd, uint16_t type, const std::vector<uint8_t>& payload) {
        uint8_t head[8];
        const uint32_t n = static_cast<uint32_t>(payload.size());
        const uint16_t version = 6;
        std::memcpy(head, &n, 4);
        std::memcpy(head + 4, &type, 2);
        std::memcpy(head + 6, &version, 2);
        if (send_all(fd, head, sizeof head)) send_all(fd, payload.data(), payload.size());
    }
    static bool send_all(int fd, const uint8_t* p, size_t len) {
        size_t off = 0;
        while (off < len) {
            const ssize_t w = ::send(fd, p + off, len - off, MSG_NOSIGNAL);
            if (w <= 0) return false;
            off += static_cast<size_t>(w);
        }
        return true;
    }
    void handle(uint32_t from, uint16_t type, std::vector<uint8_t> payload) {
        {
            std::lock_guard lock(mutex_);
            recorded_.push_back({from, type, payload});
        }
        if (type == kSignal) {
            quarn::BinaryReader r(payload);
            quarn::P2pSignal sig;
            if (!deserialize(r, sig)) return;
            sig.from_user_id = from;
            int fd = -1;
            {
                std::lock_guard lock(mutex_);
                auto it = clients_.find(sig.to_user_id);
                if (it != clients_.end()) fd = it->second;
            }
            quarn::BinaryWriter w;
            serialize(w, sig);
            if (fd >= 0) send_frame(fd, kSignal, w.buffer);
        } else if (type == kTurnRequest && answer_turn) {
            quarn::BinaryReader r(payload);
            quarn::P2pTurnRequest req;
            if (!deserialize(r, req)) return;
            quarn::P2pTurnCredentials c;
            c.link_id = req.link_id;
            c.ok = !turn_user.empty();
            c.username = turn_user;
            c.credential = turn_password;
            quarn::BinaryWriter w;
            serialize(w, c);
            int fd;
            {
                std::lock_guard lock(mutex_);
                fd = clients_.at(from);
            }
            send_frame(fd, kTurnCredentials, w.buffer);
        }
    }
    void run() {
        std::map<int, std::vector<uint8_t>> buffers;  // fd -> unread bytes
        std::map<int, uint32_t> ids;
        uint32_t next_id = 1;
        while (!stop_) {
            std::vector<pollfd> fds{{listener_, POLLIN, 0}};
            for (auto& [fd, b] : buffers) fds.push_back({fd, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                int fd = accept(listener_, nullptr, nullptr);
                if (fd >= 0) buffers[fd];
            }
            for (size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const int fd = fds[i].fd;
                uint8_t chunk[65536];
                ssize_t n = recv(fd, chunk, sizeof chunk, 0);
                auto& buf = buffers[fd];
                if (n <= 0 || (!ids.count(fd) && buf.empty() && chunk[0] == 0x16)) {
                    // Gone, or a TLS hello: the client falls back to plain on a new connection.
                    if (!ids.count(fd)) close(fd);
                    buffers.erase(fd);
                    continue;
                }
                if (!ids.count(fd)) {
                    ids[fd] = next_id;
                    std::lock_guard lock(mutex_);
                    clients_[next_id++] = fd;
                }
                buf.insert(buf.end(), chunk, chunk + n);
                while (buf.size() >= 8) {
                    uint32_t len;
                    uint16_t type;
                    std::memcpy(&len, buf.data(), 4);
                    std::memcpy(&type, buf.data() + 4, 2);
                    if (buf.size() < 8 + size_t(len)) break;
                    std::vector<uint8_t> payload(buf.begin() + 8, buf.begin() + 8 + len);
                    buf.erase(buf.begin(), buf.begin() + 8 + len);
                    handle(ids[fd], type, std::move(payload));
                }
            }
        }
    }
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::map<uint32_t, int> clients_;
    std::vector<Recorded> recorded_;
};

struct Client {
    std::unique_ptr<App> app = std::make_unique<App>();
    uint32_t id;
    uint32_t partner;

    Client(uint32_t self, const std::string& name, uint32_t other, const std::string& other_name, Relay& relay,
           const std::vector<uint8_t>& dm_key)
        : id(self), partner(other) {
        AppState& s = app->state;
        app->config.p2p_mode = 1;
        app->config.notification_sounds = true;
        s.connection_state = conn::kLoggedIn;
        s.own_user_id = self;
        s.own_username = name;
        quarn::FriendInfo f;
        f.user_id = other;
        f.username = other_name;
        f.friend_state = friendship::kFriends;
        s.friends.push_back(f);
        quarn::DmConversationDescriptor d;
        d.conversation_id = kConversation;
        d.participant_ids = {1, 2};
        d.participant_names = {"alice", "bob"};
        s.dm_conversations.push_back(d);
        s.dm_conversation_keys[kConversation] = dm_key;
        s.p2p_config.enabled = true;
        s.p2p_config_received = true;
        app->net = std::make_unique<quarn::client::NetworkClient>();
        app->net->allow_plaintext = true;
        app->net->connect("127.0.0.1", relay.port, "");
        EXPECT_TRUE(app->net->wait_for_connect(10000));
        // The relay names connections in the order their first frame arrives.
        app->net->send(static_cast<quarn::MessageType>(kHello), quarn::BinaryWriter{});
    }
    // The part of App::update that peer links depend on.
    void frame() {
        while (auto msg = app->net->poll()) {
            const auto type = static_cast<uint16_t>(msg->type & 0xFFFF);
            app->state.handle_message(type, msg->payload.data(), msg->payload.size());
        }
        app->update_p2p();
    }
    AppState& st() { return app->state; }
    std::vector<std::string> toasts() const {
        std::vector<std::string> out;
        for (const auto& t : app->state.toasts) out.push_back(t.text);
        return out;
    }
    size_t toast_count(const std::string& text) const {
        size_t n = 0;
        for (const auto& t : toasts()) n += t == text;
        return n;
    }
    std::string status() const {
        auto it = app->state.p2p_status.find(partner);
        return it == app->state.p2p_status.end() ? "" : it->second.text;
    }
};

struct World {
    Relay relay;
    std::vector<uint8_t> key = std::vector<uint8_t>(32, 0x5a);
    std::unique_ptr<Client> a, b;
    World() {
        a = std::make_unique<Client>(1, "alice", 2, "bob", relay, key);
        wait_until([&] { return relay.clients() == 1; });
        b = std::make_unique<Client>(2, "bob", 1, "alice", relay, key);
        wait_until([&] { return relay.clients() == 2; });
    }
    ~World() {
        a->app->p2p_teardown();
        b->app->p2p_teardown();
    }
    bool until(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
        return wait_until(
            [&] {
                a->frame();
                b->frame();
                return done();
            },
            limit);
    }
    // Alice starts an off-the-record chat in the conversation; true once both sides have it open.
    bool otr_open() {
        a->st().otr_start_requests.push_back(kConversation);
        return until([&] {
            auto ia = a->st().otr_chats.find(kConversation), ib = b->st().otr_chats.find(kConversation);
            return ia != a->st().otr_chats.end() && ia->second.state == otr::kActive && ib != b->st().otr_chats.end() &&
                   ib->second.state == otr::kActive;
        });
    }
    bool linked() {
        a->st().p2p_test_requests.push_back({kConversation, 2});
        return until([&] {
            return a->st().p2p_status[2].connected && b->st().p2p_status[1].connected &&
                   a->app->p2p_links->channel_open(2, "ctl") && b->app->p2p_links->channel_open(1, "ctl");
        });
    }
};

bool contains(const std::vector<uint8_t>& hay, const std::string& needle) {
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

}  // namespace

TEST(AppP2p, TestDirectConnectionReportsTheRoundTripOnceAndSealsEverySignal) {
    World w;
    ASSERT_TRUE(w.linked());
    ASSERT_TRUE(w.until([&] { return w.a->status().find(" ms)") != std::string::npos; })) << w.a->status();
    EXPECT_EQ(w.a->status().rfind("Connected directly (", 0), 0u) << w.a->status();
    EXPECT_TRUE(w.a->st().p2p_active);
    // One toast for the asked-for link, none on the side that did not ask.
    w.until([&] { return false; }, 300ms);
    EXPECT_EQ(w.a->toast_count(w.a->status()), 1u);
    EXPECT_TRUE(w.b->toasts().empty());
    // The server saw only ciphertext: no description or candidate text in any signal.
    size_t signals = 0;
    for (const auto& f : w.relay.frames()) {
        if (f.type != kSignal) continue;
        ++signals;
        // Words long enough that random ciphertext does not hold them by chance.
        for (const char* plain : {"candidate", "a=fingerprint", "offer", "answer", "127.0.0.1", "ice-pwd"})
            EXPECT_FALSE(contains(f.payload, plain)) << plain;
    }
    EXPECT_GT(signals, 2u);

    // Asking again drops the link (the peer gets a bye) and makes a new one, reported once more.
    const uint32_t old_id = w.a->app->p2p_links->link_id(2);
    w.a->st().p2p_test_requests.push_back({kConversation, 2});
    ASSERT_TRUE(w.until([&] {
        return w.a->app->p2p_links->link_id(2) != old_id && w.a->status().find(" ms)") != std::string::npos &&
               w.b->app->p2p_links->state(1) == quarn::client::P2pLinks::Connected;
    }));

    // Turning direct connections off closes the link on the other side too.
    w.a->app->config.p2p_mode = 0;
    ASSERT_TRUE(w.until([&] { return !w.b->st().p2p_status.count(1); }));
    EXPECT_FALSE(w.a->st().p2p_active);
    EXPECT_FALSE(w.a->app->p2p_links);
    w.a->st().p2p_test_requests.push_back({kConversation, 2});
    w.a->frame();
    EXPECT_EQ(w.a->status(), "Direct connections are off in your settings");
}

TEST(AppP2p, SignalsThatDoNotOpenAreDroppedAndTheAttemptTimesOut) {
    World w;
    // B holds another key: nothing A seals opens there.
    w.b->st().dm_conversation_keys[kConversation] = std::vector<uint8_t>(32, 0x11);
    w.a->st().p2p_test_requests.push_back({kConversation, 2});
    w.until([&] { return false; }, 1s);
    EXPECT_EQ(w.b->app->p2p_links->state(1), 0u);
    EXPECT_FALSE(w.b->st().p2p_status.count(1));
    EXPECT_EQ(w.a->status(), "Connecting...");
}

TEST(AppP2p, FilesGoThroughTheActionQueueWithToasts) {
    World w;
    const fs::path dir = fs::temp_directory_path() / ("app_p2p_files_" + std::to_string(getpid()));
    fs::create_directories(dir / "out");
    struct Remove {
        fs::path p;
        ~Remove() {
            std::error_code ec;
            fs::remove_all(p, ec);
        }
    } remove{dir};
    {
        std::ofstream f(dir / "report.pdf", std::ios::binary);
        f << std::string(200000, 'r');
    }
    w.b->app->config.p2p_download_dir = (dir / "in").string();
    // Sent before any link: the file pump asks for one.
    AppState::P2pFileAction send;
    send.kind = AppState::P2pFileAction::Send;
    send.conversation = kConversation;
    send.users = {2};
    send.path = (dir / "report.pdf").string();
    w.a->st().p2p_file_actions.push_back(send);
    AppState::P2pFileAction bad = send;
    bad.path = (dir / "missing.pdf").string();
    bad.users = {2, 2};
    w.a->st().p2p_file_actions.push_back(bad);
    w.a->frame();
    EXPECT_EQ(w.a->st().p2p_transfers.size(), 1u);
    ASSERT_TRUE(w.until([&] { return !w.b->st().p2p_transfers.empty(); }));
    const auto offer = w.b->st().p2p_transfers[0];
    EXPECT_EQ(offer.phase, P2pFiles::Offered);
    EXPECT_EQ(w.b->toast_count("alice wants to send you report.pdf"), 1u);
    EXPECT_EQ(w.b->app->notification_player.played[0], 1u);
    AppState::P2pFileAction accept;
    accept.kind = AppState::P2pFileAction::Accept;
    accept.id = offer.id;
    w.b->st().p2p_file_actions.push_back(accept);
    ASSERT_TRUE(w.until([&] {
        return !w.a->st().p2p_transfers.empty() && w.a->st().p2p_transfers[0].phase == P2pFiles::Done &&
               w.b->st().p2p_transfers[0].phase == P2pFiles::Done;
    }));
    EXPECT_EQ(fs::file_size(dir / "in" / "report.pdf"), 200000u);
    EXPECT_EQ(w.a->toast_count("Sent report.pdf"), 1u);
    EXPECT_EQ(w.b->toast_count("Received report.pdf"), 1u);
    // Cancel then dismiss of one id in one frame: applied in order, the row is gone.
    AppState::P2pFileAction dismiss;
    dismiss.kind = AppState::P2pFileAction::Dismiss;
    dismiss.id = offer.id;
    w.b->st().p2p_file_actions.push_back(dismiss);
    w.b->frame();
    EXPECT_TRUE(w.b->st().p2p_transfers.empty());
    // Do not disturb: the toast still shows, no sound.
    w.b->st().own_status = pres::kDoNotDisturb;
    w.a->st().p2p_file_actions.push_back(send);
    ASSERT_TRUE(w.until([&] { return w.b->st().p2p_transfers.size() == 1; }));
    EXPECT_EQ(w.b->app->notification_player.played[0], 1u);
}

TEST(AppP2p, OffTheRecordLinesAndTypingStayOffTheServer) {
    World w;
    ASSERT_TRUE(w.otr_open());
    EXPECT_EQ(w.b->toast_count("alice started an off-the-record chat with you"), 1u);
    const std::string longest(8000, 'x');
    w.a->st().otr_outgoing.push_back({kConversation, "a:b:c"});
    w.a->st().otr_outgoing.push_back({kConversation, longest});
    w.a->st().otr_outgoing.push_back({kConversation, longest + "y"});
    w.b->st().otr_outgoing.push_back({kConversation, "back"});
    ASSERT_TRUE(w.until([&] {
        return w.b->st().otr_chats[kConversation].lines.size() == 3 &&
               w.a->st().otr_chats[kConversation].lines.size() == 3;
    }));
    // B's own line and A's two are in the order B's frames met them; A's keep their order.
    std::vector<std::string> from_a, own;
    for (const auto& l : w.b->st().otr_chats[kConversation].lines)
        (l.from == 1 ? from_a : own).push_back(l.text);
    EXPECT_EQ(own, std::vector<std::string>{"back"});
    ASSERT_EQ(from_a.size(), 2u);
    EXPECT_EQ(from_a[0], "a:b:c");
    EXPECT_EQ(from_a[1], longest);
    EXPECT_EQ(w.a->toast_count("Not sent: the off-the-record chat is not connected"), 1u);
    EXPECT_EQ(w.b->toast_count("New off-the-record message from alice"), 1u);  // one toast, however many lines
    // Typing goes over the link: B shows A typing and the server never sees 0x0304.
    w.a->st().dm_typing_requests.push_back(kConversation);
    ASSERT_TRUE(w.until([&] { return !w.b->st().dm_typing[kConversation].empty(); }));
    EXPECT_EQ(w.b->st().dm_typing[kConversation][0].username, "alice");
    // Ending: B's chat goes, with a toast.
    w.a->st().otr_end_requests.push_back(kConversation);
    ASSERT_TRUE(w.until([&] { return !w.b->st().otr_chats.count(kConversation); }));
    EXPECT_EQ(w.b->toast_count("alice ended the off-the-record chat"), 1u);
    for (const auto& f : w.relay.frames()) EXPECT_NE(f.type, kTyping);
    // Without an open link and without a chat, typing goes to the server.
    w.a->app->p2p_links->close(2);
    w.a->st().dm_typing_requests.push_back(kConversation);
    w.a->frame();
    ASSERT_TRUE(wait_until([&] {
        for (const auto& f : w.relay.frames())
            if (f.type == kTyping) return true;
        return false;
    }));
}

// A lost server connection ends the chat with the reason, and the session taken up again keeps
// the ended chat and its lines on screen until the user closes it; "Off the Record" is offered then.
TEST(AppP2p, AnOffTheRecordChatEndedByALostLinkStaysUntilClosed) {
    World w;
    ASSERT_TRUE(w.otr_open());
    w.a->st().otr_outgoing.push_back({kConversation, "still here?"});
    ASSERT_TRUE(w.until([&] { return w.b->st().otr_chats[kConversation].lines.size() == 1; }));

    AppState& a = w.a->st();
    a.connection_state = conn::kReconnectWait;
    w.a->frame();
    ASSERT_EQ(a.otr_chats.count(kConversation), 1u);
    EXPECT_EQ(a.otr_chats[kConversation].state, otr::kEnded);
    EXPECT_EQ(a.otr_chats[kConversation].status, "The connection to the server was lost");

    // The same account signs in again.
    quarn::AuthLoginResponse back;
    back.success = true;
    back.user_id = a.own_user_id;
    back.username = a.own_username;
    quarn::BinaryWriter out;
    quarn::serialize(out, back);
    a.handle_message(static_cast<uint16_t>(quarn::MessageType::AuthLoginResponse), out.data(), out.size());
    ASSERT_EQ(a.connection_state, conn::kLoggedIn);
    ASSERT_EQ(a.otr_chats.count(kConversation), 1u) << "the ended chat went with the reconnect";
    EXPECT_EQ(a.otr_chats[kConversation].state, otr::kEnded);
    ASSERT_EQ(a.otr_chats[kConversation].lines.size(), 1u);
    EXPECT_EQ(a.otr_chats[kConversation].lines[0].text, "still here?");
    a.otr_end_requests.push_back(kConversation);
    w.a->frame();
    EXPECT_EQ(a.otr_chats.count(kConversation), 0u) << "Close left the chat";
}

using jevtest::Coturn;

// Runs in a process of its own (as ctest runs each test): the relay-only setting is read once.
TEST(AppP2p, RelayOnlyLinkGoesThroughTheServersTurnRelay) {
    if (access("/usr/bin/turnserver", X_OK) != 0) GTEST_SKIP() << "turnserver (Debian package coturn) is not installed";
    setenv("JEV_P2P_RELAY_ONLY", "1", 1);
    if (!quarn::client::p2p_test_settings().relay_only)
        GTEST_SKIP() << "the settings were read before; run this test alone";
    Coturn turn;
    World w;
    std::tie(w.relay.turn_user, w.relay.turn_password) = turn.credentials("alice");
    for (Client* c : {w.a.get(), w.b.get()}) {
        c->st().p2p_config.stun_host = "127.0.0.1";
        c->st().p2p_config.stun_port = turn.port;
        c->st().p2p_config.relay_available = true;
    }
    std::this_thread::sleep_for(300ms);  // coturn binds its port
    ASSERT_TRUE(w.linked());
    EXPECT_TRUE(w.a->app->p2p_links->via_relay(2));
    ASSERT_TRUE(w.until([&] { return w.a->status().find(" ms)") != std::string::npos; }));
    EXPECT_EQ(w.a->status().rfind("Connected through the server's relay (", 0), 0u) << w.a->status();
    bool asked = false;
    for (const auto& f : w.relay.frames()) asked = asked || (f.type == kTurnRequest && f.from == 1);
    EXPECT_TRUE(asked);
    // A call over this link is direct through the relay: the call tag's "Direct (relay)".
    for (Client* c : {w.a.get(), w.b.get()}) {
        c->st().dm_call.call_id = 8;
        c->st().dm_call.conversation_id = kConversation;
        c->st().dm_call.state = dm_call::kInProgress;
        c->st().dm_call.participant_ids = {1, 2};
        c->app->voice.running = true;
    }
    ASSERT_TRUE(w.until([&] { return w.a->st().p2p_call_direct && w.b->st().p2p_call_direct; }));
    EXPECT_TRUE(w.a->st().p2p_call_relay);
    EXPECT_TRUE(w.b->st().p2p_call_relay);
}

TEST(AppP2p, DmCallVoiceGoesDirectAndTheCallViewSaysHow) {
    World w;
    auto start_call = [&](Client& c, uint32_t call_id, std::vector<uint32_t> participants) {
        c.st().dm_call.call_id = call_id;
        c.st().dm_call.conversation_id = kConversation;
        c.st().dm_call.state = dm_call::kInProgress;
        c.st().dm_call.participant_ids = std::move(participants);
        c.app->voice.running = true;
    };
    // Six people: everything through the server, no link asked.
    start_call(*w.a, 7, {1, 2, 3, 4, 5, 6});
    w.a->frame();
    EXPECT_EQ(w.a->st().p2p_call_others, 5u);
    EXPECT_EQ(w.a->st().p2p_call_direct_count, 0u);
    EXPECT_EQ(w.a->app->p2p_links->state(2), 0u);
    // A one-to-one call: both ask, the glare rule leaves one link, and the voice goes direct.
    start_call(*w.a, 8, {1, 2});
    start_call(*w.b, 8, {1, 2});
    ASSERT_TRUE(w.until([&] { return w.a->st().p2p_call_direct && w.b->st().p2p_call_direct; }));
    EXPECT_EQ(w.a->st().p2p_call_others, 1u);
    EXPECT_EQ(w.a->st().p2p_call_direct_count, 1u);
    EXPECT_EQ(w.a->st().p2p_call_upload_kbps, static_cast<uint32_t>(w.a->app->config.voice_bitrate));
    EXPECT_FALSE(w.a->st().p2p_call_relay);
    EXPECT_EQ(w.a->app->p2p_links->link_id(2), w.b->app->p2p_links->link_id(1));
    // The call ends: "voice-off" both ways, the view falls back.
    w.a->st().dm_call.state = dm_call::kIdle;
    w.b->st().dm_call.state = dm_call::kIdle;
    ASSERT_TRUE(w.until([&] { return !w.a->st().p2p_call_direct && !w.b->st().p2p_call_direct; }));
    EXPECT_EQ(w.a->st().p2p_call_others, 0u);
    EXPECT_EQ(w.a->st().p2p_call_direct_count, 0u);
    EXPECT_EQ(w.a->st().p2p_call_upload_kbps, 0u);
}

// The App's clock drives the relay wait and the connect clock.
TEST(AppP2p, RelayWaitRetryAndGivingUpFollowTheClock) {
    World w;
    int64_t fake = 1'000'000;
    w.a->app->clock = [&] { return fake; };
    w.a->st().clock = [&] { return fake; };
    w.a->st().p2p_config.relay_available = true;
    w.relay.answer_turn = false;  // credentials never come
    w.b->st().dm_conversation_keys[kConversation] = std::vector<uint8_t>(32, 0x11);  // nothing opens at B
    w.a->st().p2p_test_requests.push_back({kConversation, 2});
    w.a->frame();
    EXPECT_EQ(w.a->status(), "Connecting...");
    fake += 2999;
    w.a->frame();
    EXPECT_EQ(w.a->app->p2p_links->state(2), 0u) << "still waiting for relay credentials";
    fake += 1;
    w.a->frame();
    EXPECT_EQ(w.a->app->p2p_links->state(2), 1u) << "went ahead without a relay";
    const uint32_t first = w.a->app->p2p_links->link_id(2);
    fake += 5000;  // 8000 ms after the start: one retry with a new id
    w.a->frame();
    EXPECT_EQ(w.a->app->initiated[2].attempts, 2);
    fake += 3000;
    w.a->frame();
    EXPECT_NE(w.a->app->p2p_links->link_id(2), first);
    EXPECT_EQ(w.a->status(), "Connecting...");
    fake += 16999;  // the retry started 8000 ms in: 20000 ms after it, it is given up
    w.a->frame();
    EXPECT_EQ(w.a->status(), "Connecting...");
    fake += 1;
    w.a->frame();
    EXPECT_EQ(w.a->status(), "Could not connect directly (no answer)");
    EXPECT_EQ(w.a->app->p2p_links->state(2), 0u);
    EXPECT_EQ(w.a->toast_count("Could not connect directly (no answer)"), 1u);
    // A request for someone who is not a friend: a failure status, and no toast yet.
    w.a->st().p2p_test_requests.push_back({kConversation, 3});
    w.a->frame();
    EXPECT_EQ(w.a->st().p2p_status[3].text, "Direct connections are only with friends");
    EXPECT_TRUE(w.a->st().p2p_status[3].failed);
    EXPECT_EQ(w.a->toast_count("Direct connections are only with friends"), 0u);
}

namespace {

void start_call(Client& c, uint32_t call_id, std::vector<uint32_t> participants) {
    c.st().dm_call.call_id = call_id;
    c.st().dm_call.conversation_id = kConversation;
    c.st().dm_call.state = dm_call::kInProgress;
    c.st().dm_call.participant_ids = std::move(participants);
    c.app->voice.running = true;
}

// The voice client's receive thread, for a voice client that is not started: what the peer
// voice path injected goes to the stream handlers, as datagrams from the server would.
void receive_injected(Client& c) {
    uint8_t d[quarn::client::kMediaDatagramMax];
    while (const int n = c.app->voice.take_injected(d, sizeof d)) {
        if (d[26] & 0x0A)
            c.app->on_video_datagram(d, n);
        else if (d[26] & 0x04)
            c.app->on_screen_audio_datagram(d, n);
    }
}

struct ShareWorld : World {
    ShareWorld() {
        for (Client* c : {a.get(), b.get()}) {
            c->app->config.stream_width = 320;
            c->app->config.stream_height = 240;
            c->app->config.stream_fps = 10;
            c->app->config.stream_bitrate_kbps = 300;
            // What the voice pump hands over when the call's voice starts.
            c->app->set_stream_keys(key, {});
        }
    }
    bool media_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
        return until(
            [&] {
                for (Client* c : {a.get(), b.get()}) {
                    receive_injected(*c);
                    c->app->update_video();
                }
                return done();
            },
            limit);
    }
    bool direct_call() {
        start_call(*a, 8, {1, 2});
        start_call(*b, 8, {1, 2});
        return until([&] { return a->st().p2p_call_direct && b->st().p2p_call_direct; });
    }
    const AppState::VideoStream* stream_at_b() {
        auto it = b->st().video_streams.find(1);
        return it == b->st().video_streams.end() ? nullptr : &it->second;
    }
};

}  // namespace

// A shares over the link; B's viewer gets the sealed stream, B's loss reports steer A's
// encoder over "ctl", and the share ends with the link.
TEST(AppP2p, PeerScreenShareReachesTheWatcherAndEndsWithTheLink) {
    jevtest::XvfbServer xvfb("320x240x24");
    if (xvfb.display().empty()) GTEST_SKIP() << "needs Xvfb";
    ShareWorld w;
    ASSERT_TRUE(w.direct_call());
    w.a->st().p2p_share_request = true;
    ASSERT_TRUE(w.until([&] { return w.stream_at_b() != nullptr; })) << "no announcement";
    EXPECT_TRUE(w.a->st().p2p_sharing);
    EXPECT_EQ(w.a->app->p2p_share_peer, 2u);
    const AppState::VideoStream s = *w.stream_at_b();
    EXPECT_TRUE(s.peer_link);
    EXPECT_EQ(s.username, "alice");
    EXPECT_EQ(s.session_token, w.a->st().video_session_token);
    EXPECT_EQ(s.width, 320);
    EXPECT_EQ(s.height, 240);
    EXPECT_EQ(s.codec, static_cast<uint8_t>(w.a->app->video_streamer.codec()));
    EXPECT_EQ(w.b->toast_count("alice is sharing their screen"), 1u);

    // The fragments open with the conversation's key and carry the announced token.
    ASSERT_TRUE(w.until([&] { return w.b->app->voice.injected_count.load() >= 3; }));
    uint8_t d[quarn::client::kMediaDatagramMax], plain[quarn::client::kMediaDatagramMax];
    size_t opened = 0;
    while (const int n = w.b->app->voice.take_injected(d, sizeof d)) {
        ASSERT_NE(d[26] & 0x0E, 0) << "only the stream crosses: A's voice does not run";
        EXPECT_TRUE(std::equal(s.session_token.begin(), s.session_token.end(), d));
        opened += quarn::client::open_media_datagram(w.key.data(), 32, d, static_cast<size_t>(n), plain,
                                                     sizeof plain) > 0;
    }
    EXPECT_GE(opened, 3u);

    // Watching: the viewer opens on the announced size, and its loss reports reach A as
    // "quality:" texts, not as server messages.
    w.b->st().p2p_watch_request = 1;
    ASSERT_TRUE(w.media_until([&] { return !w.a->st().quality_samples.empty(); }))
        << "watching: " << w.b->st().watched_streams.count(1);
    EXPECT_EQ(w.b->st().watch_answer.width, 320);
    EXPECT_EQ(w.a->st().quality_samples.back().report.user_id, 1u);
    EXPECT_GT(w.a->st().quality_samples.back().report.frames_complete, 0);
    for (const auto& f : w.relay.frames()) EXPECT_NE(f.type, 0x0A09) << "quality report through the server";
    EXPECT_FALSE(w.b->app->p2p_stream_ctl(3, "keyframe")) << "no such peer stream";

    // The link goes: A's share ends with a toast, B's entry goes with the direct call.
    w.a->app->p2p_links->close(2);
    ASSERT_TRUE(w.until([&] { return !w.a->st().p2p_sharing && w.stream_at_b() == nullptr; }));
    EXPECT_EQ(w.a->toast_count("Screen sharing stopped: the direct connection was lost"), 1u);
    EXPECT_FALSE(w.a->app->video_streamer.running);
    EXPECT_FALSE(w.a->app->video_streamer.packet_sink);
    EXPECT_EQ(w.a->st().video_session_token, quarn::SessionToken{});
    EXPECT_FALSE(w.b->st().watched_streams.count(1));
}

// A new source while sharing is announced afresh and the watcher follows it; "stream-off" ends
// the watch; the user's stop ends the share.
TEST(AppP2p, PeerShareMovesToANewSourceAndStopsOnRequest) {
    jevtest::XvfbServer xvfb("320x240x24");
    if (xvfb.display().empty()) GTEST_SKIP() << "needs Xvfb";
    ShareWorld w;
    ASSERT_TRUE(w.direct_call());
    w.a->st().p2p_share_request = true;
    ASSERT_TRUE(w.until([&] { return w.stream_at_b() != nullptr; }));
    const quarn::SessionToken first = w.stream_at_b()->session_token;
    w.b->st().p2p_watch_request = 1;
    ASSERT_TRUE(w.media_until([&] { return w.b->st().watched_streams.count(1) > 0; }));
    w.a->st().p2p_share_request = true;
    ASSERT_TRUE(w.media_until([&] {
        const auto* s = w.stream_at_b();
        return s && s->session_token != first && w.b->st().watched_streams.count(1) > 0 &&
               w.b->app->stream_tokens[1] == s->session_token;
    }));
    EXPECT_TRUE(w.a->st().p2p_sharing);
    EXPECT_EQ(w.a->st().video_session_token, w.stream_at_b()->session_token);
    EXPECT_EQ(w.b->toast_count("alice is sharing their screen"), 1u) << "a re-announcement while watched is quiet";
    w.a->st().p2p_share_stop_request = true;
    ASSERT_TRUE(w.media_until([&] { return w.stream_at_b() == nullptr; }));
    EXPECT_FALSE(w.a->st().p2p_sharing);
    EXPECT_FALSE(w.b->st().watched_streams.count(1));
    EXPECT_EQ(w.a->toast_count("Screen sharing stopped"), 0u) << "the user's own stop is not an error";
}

// Share requests that cannot start, and texts that must change nothing.
TEST(AppP2p, PeerShareRequestsAndTextsThatAreRefused) {
    World w;
    struct Case {
        std::vector<uint32_t> participants;
        const char* toast;
    };
    const Case cases[] = {
        {{1, 2, 3}, "Screen sharing in a call works with one other person"},
        {{1, 2}, "Screen sharing in a call needs a direct connection"},  // B is not in the call: never direct
    };
    for (const auto& c : cases) {
        start_call(*w.a, 9, c.participants);
        w.a->st().p2p_share_request = true;
        w.a->frame();
        EXPECT_EQ(w.a->toast_count(c.toast), 1u) << c.toast;
        EXPECT_FALSE(w.a->st().p2p_sharing);
        EXPECT_FALSE(w.a->st().p2p_share_request);
    }
    // Direct, but the conversation's key is not known yet.
    start_call(*w.a, 8, {1, 2});
    start_call(*w.b, 8, {1, 2});
    ASSERT_TRUE(w.until([&] { return w.a->st().p2p_call_direct && w.b->st().p2p_call_direct; }));
    w.a->st().dm_conversation_keys.erase(kConversation);
    w.a->st().p2p_share_request = true;
    w.a->frame();
    EXPECT_EQ(w.a->toast_count("Can't share: no key for this conversation yet"), 1u);
    EXPECT_FALSE(w.a->st().p2p_sharing);

    // Announcements: only from the one call partner, and only with a sound size.
    App& b = *w.b->app;
    quarn::client::P2pVoicePath::Stream st;
    st.token.fill(7);
    st.width = 640;
    st.height = 360;
    const std::string good = quarn::client::P2pVoicePath::stream_on_text(st);
    st.width = 0;
    const std::string zero = quarn::client::P2pVoicePath::stream_on_text(st);
    b.p2p_stream_message(3, good);
    b.p2p_stream_message(1, zero);
    EXPECT_TRUE(b.state.video_streams.empty());
    b.p2p_stream_message(1, good);
    ASSERT_TRUE(b.state.video_streams.count(1));
    EXPECT_TRUE(b.state.video_streams[1].peer_link);
    // A server stream of the same user is not ended by the peer's "stream-off".
    b.p2p_stream_message(3, "stream-off");
    b.state.video_streams[3].user_id = 3;
    b.p2p_stream_message(3, "stream-off");
    EXPECT_TRUE(b.state.video_streams.count(3));
    EXPECT_FALSE(b.p2p_stream_ctl(3, "keyframe"));
    b.p2p_stream_message(1, "stream-off");
    EXPECT_FALSE(b.state.video_streams.count(1));

    // The sharer's side of "keyframe" and "quality:", on a share of user 2 (no streamer runs:
    // the texts are applied without a frame in between).
    App& a = *w.a->app;
    a.state.p2p_sharing = true;
    a.p2p_share_peer = 2;
    a.p2p_stream_message(3, "keyframe");
    EXPECT_FALSE(a.video_streamer.force_keyframe.load()) << "not the share's peer";
    a.p2p_stream_message(2, "keyframe");
    EXPECT_TRUE(a.video_streamer.force_keyframe.load());
    for (const char* bad : {"quality:", "quality:1:2", "quality:x:1:2", "quality:"})
        a.p2p_stream_message(2, bad);
    a.p2p_stream_message(3, "quality:5:1:2");
    EXPECT_TRUE(a.state.quality_samples.empty());
    a.p2p_stream_message(2, "quality:200:70000:4");
    ASSERT_EQ(a.state.quality_samples.size(), 1u);
    EXPECT_EQ(a.state.quality_samples[0].report,
              (quarn::VideoQualityReport{1, 100, static_cast<uint16_t>(70000 & 0xFFFF), 4, 0}));
    a.state.p2p_sharing = false;
    a.p2p_share_peer = 0;

    // With direct connections off the request is answered at once, not kept for later.
    a.config.p2p_mode = 0;
    a.state.p2p_share_request = true;
    w.a->frame();
    EXPECT_FALSE(a.state.p2p_share_request);
    EXPECT_EQ(w.a->toast_count("Screen sharing in a call needs a direct connection"), 2u);
}
