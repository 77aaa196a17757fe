/*
 * Runs a WebSocket server on a loopback port and answers its clients through a rendezvous hub. An
 * accepted socket becomes a ServerSession, which does the TLS handshake if there is one, then the
 * WebSocket upgrade, then reads in a loop. Unless the host is silent, what it reads goes to the
 * hub, and route hands the hub's output to the sessions it names. Calls that change settings or
 * touch the session map are posted to the io thread and wait on a promise until they have run
 * there.
 */
#include "tests/client/direct/ws_relay_host.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "client/direct/rendezvous_hub.h"

namespace jevtest {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

int64_t wall_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Hides whether a connection is plain or TLS, so that both kinds fit in one session map.
struct Session {
    virtual ~Session() = default;
    virtual void write(std::vector<uint8_t> bytes, bool text) = 0;
    virtual void close() = 0;
    virtual void drop() = 0;  // the socket closed at once, without a closing handshake
};

// Everything runs on the host's one thread, so the hub and the sessions need no lock; the lock
// guards only what the test thread reads.
struct WsRelayHost::Impl {
    // The acceptor and the sessions' sockets are built on this context. Members are destroyed in
    // reverse order, so it must be declared before them.
    asio::io_context ioc;
    asio::ssl::context ssl{asio::ssl::context::tls_server};
    bool tls = false;
    tcp::acceptor acceptor{ioc};
    quarn::rendezvous::Hub hub{{4096, 65536, 1000, 1000, 100}};
    std::map<uint64_t, std::shared_ptr<Session>> sessions;
    uint64_t next_id = 1;
    // While set, connections are still accepted, read and recorded, but the hub is told nothing of
    // them until they close.
    bool silent = false;
    bool recording = true;
    std::thread thread;

    mutable std::mutex mutex;
    std::vector<std::vector<uint8_t>> received;
    size_t accepted = 0;

    // `from` is the connection whose event produced `r`. The output may name other connections,
    // and ids that have left the map are skipped. A close request applies to `from` alone.
    void route(const quarn::rendezvous::Hub::Result& r, uint64_t from) {
        for (const auto& out : r.out) {
            auto it = sessions.find(out.conn);
            if (it != sessions.end()) it->second->write(out.bytes, false);
        }
        if (r.close) {
            auto it = sessions.find(from);
            if (it != sessions.end()) it->second->close();
        }
    }
    void accept();
};

namespace {

// Each pending operation's handler holds a shared pointer to the session, so it stays alive while
// one is outstanding, even after leaving the map. That is also why start is separate from the
// constructor: shared_from_this needs an owning shared pointer to exist first.
template <bool Tls>
struct ServerSession : Session, std::enable_shared_from_this<ServerSession<Tls>> {
    using Layer = std::conditional_t<Tls, beast::ssl_stream<beast::tcp_stream>, beast::tcp_stream>;

    ServerSession(WsRelayHost::Impl& host, tcp::socket socket, uint64_t id) : host(host), id(id) {
        // The two stream types take different constructor arguments, so `ws` is an optional that
        // is filled here.
        if constexpr (Tls)
            ws.emplace(std::move(socket), host.ssl);
        else
            ws.emplace(std::move(socket));
    }

    void start() {
        auto self = this->shared_from_this();
        beast::get_lowest_layer(*ws).socket().set_option(tcp::no_delay(true));
        if constexpr (Tls) {
            // After a failed handshake the handler just returns and releases the last reference;
            // the session never reached the map.
            ws->next_layer().async_handshake(asio::ssl::stream_base::server, [self](beast::error_code ec) {
                if (!ec) self->upgrade();
            });
        } else {
            upgrade();
        }
    }
    void upgrade() {
        auto self = this->shared_from_this();
        // A message above 1 MiB (1048576 bytes) makes the read fail, which ends the session
        // through gone.
        ws->read_message_max(1 << 20);
        ws->async_accept([self](beast::error_code ec) {
            if (ec) return;
            // Registration comes before routing, because route looks the id up in the map and
            // would otherwise discard the hub's greeting.
            self->host.sessions[self->id] = self;
            if (!self->host.silent) self->host.route(self->host.hub.open(self->id), self->id);
            self->read();
        });
    }
    void read() {
        auto self = this->shared_from_this();
        ws->async_read(buffer, [self](beast::error_code ec, size_t) {
            if (ec) return self->gone();
            const auto d = self->buffer.data();
            // flat_buffer keeps its bytes contiguous, so one pointer and a size cover the whole
            // message. Without the consume below, the next read would append to this message.
            const auto* p = static_cast<const uint8_t*>(d.data());
            std::vector<uint8_t> bytes(p, p + d.size());
            self->buffer.consume(d.size());
            if (self->host.recording) {
                std::lock_guard lock(self->host.mutex);
                self->host.received.push_back(bytes);
            }
            if (!self->host.silent)
                self->host.route(self->host.hub.message(self->id, bytes.data(), bytes.size(), wall_ms()), self->id);
            self->read();
        });
    }
    // Reached from the read handler, which still holds `self`, so erasing the map's reference does
    // not destroy the object in the middle of this method.
    void gone() {
        host.hub.close(id);
        host.sessions.erase(id);
    }
    void write(std::vector<uint8_t> bytes, bool text) override {
        queue.push_back({std::move(bytes), text});
        // Beast allows one write at a time on a stream. A size of 1 means nothing was in flight;
        // with three calls in a row, the first starts writing and the completion handler sends the
        // other two.
        if (queue.size() == 1) write_next();
    }
    void write_next() {
        auto self = this->shared_from_this();
        ws->text(queue.front().second);
        // The buffer only points at the front element, so that element stays queued until the
        // write has finished. push_back on a deque does not move existing elements.
        ws->async_write(asio::buffer(queue.front().first), [self](beast::error_code ec, size_t) {
            if (ec) return;
            self->queue.pop_front();
            if (!self->queue.empty()) self->write_next();
        });
    }
    void drop() override {
        beast::error_code ignored;
        // The pending read then ends with an error and, if the io thread is still running, leads
        // to gone.
        beast::get_lowest_layer(*ws).socket().close(ignored);
    }
    void close() override {
        auto self = this->shared_from_this();
        // Starts the closing handshake and returns; the session leaves the map later, when its
        // read loop ends.
        ws->async_close(websocket::close_code::going_away, [self](beast::error_code) {});
    }

    WsRelayHost::Impl& host;
    uint64_t id;
    std::optional<websocket::stream<Layer>> ws;
    beast::flat_buffer buffer;
    std::deque<std::pair<std::vector<uint8_t>, bool>> queue;
};

}  // namespace

void WsRelayHost::Impl::accept() {
    // A plain pointer: the handler lives inside `ioc`, which this object owns, so a shared one would
    // keep the host and every session alive after the io thread stops.
    auto* self = this;
    acceptor.async_accept([self](beast::error_code ec, tcp::socket socket) {
        // Closing the acceptor ends up here, and not calling accept again ends the loop.
        if (ec) return;
        {
            std::lock_guard lock(self->mutex);
            // Counted before TLS and the upgrade, so a client that fails either one is still
            // included.
            ++self->accepted;
        }
        const uint64_t id = self->next_id++;
        if (self->tls)
            std::make_shared<ServerSession<true>>(*self, std::move(socket), id)->start();
        else
            std::make_shared<ServerSession<false>>(*self, std::move(socket), id)->start();
        self->accept();
    });
}

WsRelayHost::WsRelayHost(const std::string& cert_pem, const std::string& key_pem, uint16_t port)
    : impl_(std::make_shared<Impl>()) {
    if (!cert_pem.empty()) {
        impl_->tls = true;
        // Both strings are file paths, not PEM text.
        impl_->ssl.use_certificate_chain_file(cert_pem);
        impl_->ssl.use_private_key_file(key_pem, asio::ssl::context::pem);
    }
    const tcp::endpoint at(asio::ip::make_address("127.0.0.1"), port);
    impl_->acceptor.open(at.protocol());
    impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
    impl_->acceptor.bind(at);
    impl_->acceptor.listen();
    // The accept must be pending before the thread starts, since run returns at once when the
    // context has no work.
    impl_->accept();
    impl_->thread = std::thread([impl = impl_] { impl->ioc.run(); });
}

WsRelayHost::~WsRelayHost() {
    // Nothing may listen once the host is gone: a test that needs a closed port takes this one.
    std::promise<void> closed;
    asio::post(impl_->ioc, [&] {
        beast::error_code ignored;
        impl_->acceptor.close(ignored);
        for (auto& [id, s] : impl_->sessions) s->drop();
        impl_->sessions.clear();
        closed.set_value();
    });
    // Waiting before stop matters: a stopped context could leave the posted task unrun, with the
    // port still open.
    closed.get_future().wait();
    impl_->ioc.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
    // A session may have finished its upgrade between the posted clear and the stop. After the
    // join no other thread uses the map.
    impl_->sessions.clear();
}

// Reads the bound endpoint, so it gives the real number when port 0 was asked for.
uint16_t WsRelayHost::port() const { return impl_->acceptor.local_endpoint().port(); }

std::vector<std::vector<uint8_t>> WsRelayHost::received() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->received;
}

size_t WsRelayHost::connections_accepted() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->accepted;
}

// Counts sessions that are past the upgrade and not yet gone. Like the other posting calls, it
// would block forever if called on the io thread itself.
size_t WsRelayHost::open_connections() const {
    std::promise<size_t> n;
    asio::post(impl_->ioc, [&] { n.set_value(impl_->sessions.size()); });
    return n.get_future().get();
}

void WsRelayHost::push_to_all(const std::vector<uint8_t>& bytes, bool text) {
    std::promise<void> done;
    asio::post(impl_->ioc, [&] {
        // Bypasses the hub, so it works on a silent host too. On return the messages are queued,
        // not necessarily sent.
        for (auto& [id, s] : impl_->sessions) s->write(bytes, text);
        done.set_value();
    });
    done.get_future().get();
}

void WsRelayHost::drop_all() {
    std::promise<void> done;
    asio::post(impl_->ioc, [&] {
        // This is the orderly close, not Session::drop, and it is only started here:
        // open_connections may stay above zero for a moment afterwards.
        for (auto& [id, s] : impl_->sessions) s->close();
        done.set_value();
    });
    done.get_future().get();
}

void WsRelayHost::set_silent(bool silent) {
    std::promise<void> done;
    asio::post(impl_->ioc, [&] {
        impl_->silent = silent;
        done.set_value();
    });
    done.get_future().get();
}

void WsRelayHost::set_limits(const quarn::rendezvous::Limits& limits) {
    std::promise<void> done;
    asio::post(impl_->ioc, [&] {
        impl_->hub.limits = limits;
        done.set_value();
    });
    done.get_future().get();
}

void WsRelayHost::set_recording(bool on) {
    std::promise<void> done;
    asio::post(impl_->ioc, [&] {
        // Turning recording off keeps what was already received.
        impl_->recording = on;
        done.set_value();
    });
    done.get_future().get();
}

}  // namespace jevtest
