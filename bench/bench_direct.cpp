// Direct mode's figures. (1) Two Apps that are each other's contacts, started fresh and meeting
// through the test relay on loopback: from start to a queued line shown delivered, median of 10,
// with the split (relay WELCOME, contact online, link up, "ctl" open, "chat-ok"). (2) The hub
// alone on one core: POST to DELIVER frames per second, and heap per 1000 mailboxes with two
// subscribers each. (3) The same through the WebSocket host on loopback with 100 connections.
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <deque>
#include <memory>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "client/direct/rendezvous_hub.h"
#include "tests/client/direct/direct_apps.h"
#include "tests/client/direct/ws_relay_host.h"

using Clock = std::chrono::steady_clock;
namespace rz = quarn::rendezvous;

namespace {

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Each value is milliseconds since the round's start, and 0 means not seen yet. one_round relies
// on that to keep only the first sighting of each step.
struct Split {
    double welcome = 0, online = 0, link = 0, ctl = 0, delivered = 0;
};

// Runs one meeting and returns true once the line was delivered. On false (pairing failed or 30 s
// passed) some fields of out may be filled and others still 0, so the caller drops the whole
// Split.
bool one_round(const std::string& root, int round, const std::string& url, Split* out) {
    const std::string dir = root + "/r" + std::to_string(round);
    // Contacts made beforehand, so that the round starts from two Apps that know each other.
    {
        // This pair lives only in the inner block: it is gone before the second pair opens the
        // same directories under the same names.
        directtest::DirectApp a(dir, "Ann", url), b(dir, "Bee", url);
        if (!directtest::pair_up(a, b)) return false;
    }
    directtest::DirectApp a(dir, "Ann", url), b(dir, "Bee", url);
    // The settings files hold the secrets the first pair made.
    a.app->config.load_from_file();
    b.app->config.load_from_file();
    // Cleared after the load, so that a list read from the settings file cannot come back. The
    // round then asks no STUN server and stays on this machine.
    a.app->config.direct_stun.clear();
    b.app->config.direct_stun.clear();
    // The clock starts after construction and loading, so neither is part of the figures.
    const auto t0 = Clock::now();
    auto& sa = a.st();
    bool queued = false, waiting_seen = false;
    const auto deadline = t0 + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
        a.app->update_direct();
        b.app->update_direct();
        // The line is queued once, as soon as the contact's row exists, without waiting for the
        // link. The delivered time therefore covers the whole way to the connection too.
        if (!queued && sa.direct_running && a.row()) {
            sa.direct_send_requests.push_back({a.row()->fingerprint, "bench line"});
            queued = true;
        }
        // The steps are polled once per turn, so each time is late by up to one turn: the two
        // updates plus the 0.5 ms sleep.
        if (out->welcome == 0 && sa.direct_status == "Connected") out->welcome = ms_since(t0);
        if (a.row()) {
            if (out->online == 0 && a.row()->online) out->online = ms_since(t0);
            if (out->link == 0 && a.app->direct_mode &&
                a.app->direct_mode->links->state(a.row()->peer_id) == quarn::client::P2pLinks::Connected)
                out->link = ms_since(t0);
            if (out->ctl == 0 && a.row()->connected) out->ctl = ms_since(t0);
            // waiting is also 0 before the App has taken in the request pushed above. Only a fall
            // back to 0 after a count above 0 means delivered; without this flag the round would
            // end at once.
            if (queued && a.row()->waiting > 0) waiting_seen = true;
            if (waiting_seen && a.row()->waiting == 0) {
                out->delivered = ms_since(t0);
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return false;
}

void line_rounds() {
    char tmpl[] = "/tmp/bench-direct-XXXXXX";
    // mkdtemp replaces the X's in tmpl itself, which is why it is a writable array and root is
    // copied only afterwards.
    if (!mkdtemp(tmpl)) return;
    const std::string root = tmpl;
    setenv("XDG_CONFIG_HOME", (root + "/xdg").c_str(), 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // The last argument 0 keeps a bind address that the caller's environment already sets, while
    // XDG_CONFIG_HOME above is overwritten in any case.
    setenv("JEV_P2P_BIND_ADDRESS", "127.0.0.1", 0);
    jevtest::WsRelayHost relay("", "");
    const std::string url = "ws://127.0.0.1:" + std::to_string(relay.port()) + "/";
    std::vector<Split> splits;
    for (int i = 0; i < 10; ++i) {
        Split s;
        // A failed round is reported and left out, so the medians cover only delivered lines; the
        // count printed with them tells how many there were.
        if (one_round(root, i, url, &s)) splits.push_back(s);
        else std::printf("round %d: the line was not delivered within 30 s\n", i);
    }
    std::filesystem::remove_all(root);
    if (splits.empty()) return;
    // Each field is sorted by itself, so the printed split can mix values of different rounds.
    // With 10 rounds it takes index 5, the upper of the two middle values.
    const auto median = [&](double Split::*field) {
        std::vector<double> v;
        for (const auto& s : splits) v.push_back(s.*field);
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf("line delivered (median of %zu): %.1f ms (goal under 1500)\n", splits.size(), median(&Split::delivered));
    std::printf("  split: WELCOME %.1f, contact online %.1f, link up %.1f, \"ctl\" open %.1f, \"chat-ok\" %.1f ms\n",
                median(&Split::welcome), median(&Split::online), median(&Split::link), median(&Split::ctl),
                median(&Split::delivered));
}

// Puts i into the first four bytes, lowest byte first, so different numbers give different
// mailboxes. box(1000000), which is 0x0F4240, starts 40 42 0F 00; the last byte is 5A and the
// others are 0.
rz::MailboxId box(uint32_t i) {
    rz::MailboxId id{};
    for (int k = 0; k < 4; ++k) id[static_cast<size_t>(k)] = static_cast<uint8_t>(i >> (8 * k));
    id[15] = 0x5A;
    return id;
}

void hub_figures() {
    rz::Limits limits{4096, 65536, 1e12, 1e12, 1 << 20};
    {
        rz::Hub hub(limits);
        hub.open(1);
        hub.open(2);
        const auto sub = rz::sub_frame({box(7)}, false);
        hub.message(1, sub.data(), sub.size(), 1);
        const std::vector<uint8_t> blob(200, 0xAB);
        const auto post = rz::post_frame(box(7), blob.data(), blob.size());
        const int n = 2000000;
        size_t out = 0;
        const auto t0 = Clock::now();
        // Connection 2 posts and connection 1 is the only subscriber. The last argument rises by
        // one every 1000 posts, from 1 to 2000. Summing the output counts gives the delivered
        // figure, which shows whether posts were dropped.
        for (int i = 0; i < n; ++i) out += hub.message(2, post.data(), post.size(), 1 + i / 1000).out.size();
        const double s = ms_since(t0) / 1000.0;
        std::printf("hub: %.2f M POST->DELIVER frames/s on one core (goal over 1 M/s; %zu delivered)\n",
                    static_cast<double>(out) / s / 1e6, out);
    }
    {
        const size_t before = mallinfo2().uordblks;
        // This hub has to stay alive until conns_only is taken: freeing it earlier would lower the
        // heap count that the difference starts from.
        auto* hub = new rz::Hub(limits);
        for (uint64_t c = 1; c <= 2000; ++c) hub->open(c);
        for (uint32_t i = 0; i < 1000; ++i) {
            const auto sub = rz::sub_frame({box(i)}, false);
            // Mailbox i gets connections 1 + i and 1001 + i: mailbox 0 has 1 and 1001, mailbox 999
            // has 1000 and 2000. Each of the 2000 connections thus holds exactly one subscription.
            hub->message(1 + i, sub.data(), sub.size(), 1);
            hub->message(1001 + i, sub.data(), sub.size(), 1);
        }
        const size_t with_conns = mallinfo2().uordblks;
        // A second hub with the same connections and no subscriptions. Its growth is taken off the
        // first hub's, which leaves the cost of the mailboxes.
        rz::Hub bare(limits);
        for (uint64_t c = 1; c <= 2000; ++c) bare.open(c);
        const size_t conns_only = mallinfo2().uordblks - with_conns;
        std::printf("hub heap: %.1f KiB per 1000 mailboxes with two subscribers each, besides %.1f KiB for the 2000 "
                    "connections (goal under 400 KiB)\n",
                    static_cast<double>(with_conns - before - conns_only) / 1024.0, static_cast<double>(conns_only) / 1024.0);
        delete hub;
    }
}


namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

// 100 WebSocket connections on one client thread, in pairs: each subscribes to its own mailbox
// and posts to its partner's, at most `kWindow` posts ahead of what the partner has received,
// so that the host's queues stay short and the figure is its steady rate.
struct HostBench {
    static constexpr int kConns = 100;
    static constexpr uint64_t kWindow = 64;
    struct Conn {
        std::unique_ptr<websocket::stream<beast::tcp_stream>> ws;
        beast::flat_buffer buffer;
        // Kept here because async_write does not copy the bytes: they must stay in place until its
        // handler runs.
        std::vector<uint8_t> post;
        uint64_t sent = 0, received = 0;
        bool writing = false, welcomed = false;
    };
    // Declared before conns, so it is destroyed after the streams that use it.
    asio::io_context ioc;
    std::vector<Conn> conns{kConns};
    bool running = false;
    uint64_t delivered = 0;

    // Flipping the lowest bit pairs 0 with 1 and 98 with 99, so kConns has to be even.
    Conn& partner(int i) { return conns[static_cast<size_t>(i ^ 1)]; }
    // Starts at most one write, since a stream allows one async_write at a time, and its handler
    // starts the next. With 64 sent and none received the chain stops; the partner's first receipt
    // makes it 63 and read starts it again.
    void write(int i) {
        Conn& c = conns[static_cast<size_t>(i)];
        if (!running || c.writing || c.sent - partner(i).received >= kWindow) return;
        c.writing = true;
        ++c.sent;
        c.ws->async_write(asio::buffer(c.post), [this, i](beast::error_code ec, size_t) {
            conns[static_cast<size_t>(i)].writing = false;
            if (!ec) write(i);
        });
    }
    // Keeps one read outstanding per connection by starting the next from the handler. An error
    // ends the chain for that connection.
    void read(int i) {
        Conn& c = conns[static_cast<size_t>(i)];
        c.ws->async_read(c.buffer, [this, i](beast::error_code ec, size_t) {
            if (ec) return;
            Conn& me = conns[static_cast<size_t>(i)];
            const auto* p = static_cast<const uint8_t*>(me.buffer.data().data());
            if (me.buffer.size() > 0 && p[0] == rz::kDeliver) {
                ++me.received;
                ++delivered;
                write(i ^ 1);
            } else if (me.buffer.size() > 0 && p[0] == rz::kWelcome) {
                me.welcomed = true;
            }
            // Without this the next message would be appended behind the old one, and p[0] would
            // go on showing the old type.
            me.buffer.consume(me.buffer.size());
            read(i);
        });
    }
    // Connects, shakes hands and subscribes with blocking calls. The reads it starts complete only
    // when the caller runs ioc, so no connection counts as welcomed on return.
    bool connect(uint16_t port) {
        const asio::ip::tcp::endpoint at(asio::ip::make_address("127.0.0.1"), port);
        const std::vector<uint8_t> blob(200, 0xAB);
        for (int i = 0; i < kConns; ++i) {
            Conn& c = conns[static_cast<size_t>(i)];
            c.ws = std::make_unique<websocket::stream<beast::tcp_stream>>(ioc);
            beast::error_code ec;
            beast::get_lowest_layer(*c.ws).socket().connect(at, ec);
            if (ec) return false;
            beast::get_lowest_layer(*c.ws).socket().set_option(asio::ip::tcp::no_delay(true));
            c.ws->handshake("127.0.0.1", "/", ec);
            if (ec) return false;
            c.ws->binary(true);
            const auto sub = rz::sub_frame({box(1000000 + static_cast<uint32_t>(i))}, false);
            c.ws->write(asio::buffer(sub), ec);
            if (ec) return false;
            c.post = rz::post_frame(box(1000000 + static_cast<uint32_t>(i ^ 1)), blob.data(), blob.size());
            read(i);
        }
        return true;
    }
};

void host_figures() {
    jevtest::WsRelayHost relay("", "");
    relay.set_limits({4096, 65536, 1e12, 1e12, 1000});
    relay.set_recording(false);
    HostBench bench;
    if (!bench.connect(relay.port())) {
        std::printf("host: could not connect 100 clients\n");
        return;
    }
    // Until every connection was welcomed (and so subscribed, the host works in order).
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    bool all = false;
    while (!all && Clock::now() < deadline) {
        bench.ioc.run_for(std::chrono::milliseconds(10));
        all = std::all_of(bench.conns.begin(), bench.conns.end(), [](const HostBench::Conn& c) { return c.welcomed; });
    }
    // The subscriptions were written before; give the host time to read them all.
    bench.ioc.run_for(std::chrono::milliseconds(300));
    // Must come before the first writes, as write returns at once while this is false.
    bench.running = true;
    for (int i = 0; i < HostBench::kConns; ++i) bench.write(i);
    bench.ioc.run_for(std::chrono::milliseconds(500));  // warm-up
    // Count and clock are both taken after the warm-up, so only the steady stretch enters the
    // rate.
    const uint64_t start = bench.delivered;
    const auto t0 = Clock::now();
    bench.ioc.run_for(std::chrono::seconds(3));
    const double s = ms_since(t0) / 1000.0;
    std::printf("host: %.0f k POST->DELIVER frames/s through the WebSocket host, 100 connections on loopback "
                "(host one thread, clients one thread)\n",
                static_cast<double>(bench.delivered - start) / s / 1e3);
    bench.running = false;
    for (auto& c : bench.conns) {
        beast::error_code ignored;
        beast::get_lowest_layer(*c.ws).socket().close(ignored);
    }
}

}  // namespace

int main() {
    hub_figures();
    host_figures();
    line_rounds();
    return 0;
}
