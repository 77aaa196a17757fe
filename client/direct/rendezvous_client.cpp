// The relay client on Boost.Beast. Beast stays in this one file: it is slow to compile.
#include "client/direct/rendezvous_client.h"

#include <openssl/ssl.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "core/log.h"

namespace quarn::client {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// One deadline for the TCP connect and the TLS handshake together: it is set once before
// connecting and not renewed between them. Name resolution comes before it starts.
constexpr auto kConnectTimeout = std::chrono::seconds(10);

// The host is stored without IPv6 brackets, as the resolver and the certificate check need it;
// upgrade() puts them back for the Host header. The port stays text because the resolver takes
// text.
struct Address {
    bool tls = false;
    std::string host, port, target;
};

// ws://host[:port][/path] or wss://...; the host may be a bracketed IPv6 literal.
bool parse_url(const std::string& url, Address& out) {
    std::string rest;
    if (url.rfind("wss://", 0) == 0) {
        out.tls = true;
        rest = url.substr(6);
    } else if (url.rfind("ws://", 0) == 0) {
        rest = url.substr(5);
    } else {
        return false;
    }
    const size_t slash = rest.find('/');
    // Without a slash the position is npos, so substr takes the whole rest.
    std::string authority = rest.substr(0, slash);
    out.target = slash == std::string::npos ? "/" : rest.substr(slash);
    out.port = out.tls ? "443" : "80";
    if (!authority.empty() && authority[0] == '[') {
        const size_t close = authority.find(']');
        if (close == std::string::npos) return false;
        out.host = authority.substr(1, close - 1);
        // After the bracket only ":port" may follow; "[::1]x" is refused.
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') return false;
            out.port = authority.substr(close + 2);
        }
    } else {
        const size_t colon = authority.rfind(':');
        out.host = authority.substr(0, colon);
        if (colon != std::string::npos) out.port = authority.substr(colon + 1);
    }
    if (out.host.empty() || out.port.empty() || out.port.size() > 5) return false;
    for (char c : out.port)
        if (c < '0' || c > '9') return false;
    // The cast keeps bytes from 0x80 up from turning negative where char is signed, which would
    // refuse them as control characters. Refusing '@' turns down user info such as "user@host".
    for (char c : out.host)
        if (static_cast<unsigned char>(c) <= ' ' || c == '/' || c == '@') return false;
    return true;
}

// One connection attempt: its own thread and io_context; the owner talks to it only through
// send() and close(), and hears back through the callbacks.
class Socket : public std::enable_shared_from_this<Socket> {
public:
    // Called on the socket's own thread. After open, message may come many times; at most one of
    // closed and error ends the connection.
    struct Callbacks {
        std::function<void()> open;
        std::function<void(std::vector<uint8_t>)> message;
        std::function<void()> closed;
        std::function<void(std::string)> error;
    };

    explicit Socket(Address address) : address_(std::move(address)), ssl_(asio::ssl::context::tls_client) {}
    virtual ~Socket() = default;

    // Must run before open(), since a report that finds no callback is lost.
    void set_callbacks(Callbacks cb) {
        std::lock_guard lock(cb_mutex_);
        cb_ = std::move(cb);
    }
    void reset_callbacks() { set_callbacks({}); }

    void open() {
        auto self = shared_from_this();
        // The thread owns the socket until its work ends; nobody joins it, so the last reference
        // may go anywhere without waiting.
        std::thread([self] {
            self->start();
            self->ioc_.run();
        }).detach();
    }

    // True means queued, not delivered: a later write error shows up only through the callbacks.
    // False before the WebSocket is open, after close() and after the end.
    bool send(std::vector<uint8_t> bytes) {
        {
            std::lock_guard lock(state_mutex_);
            if (!is_open_ || closing_) return false;
        }
        auto self = shared_from_this();
        // queue_ has no lock because only the io_context's thread touches it, so the push is
        // posted there. A size of 1 after the push means no write was running; otherwise the
        // running write's handler picks up the new entry.
        asio::post(ioc_, [self, b = std::move(bytes)]() mutable {
            self->queue_.push_back(std::move(b));
            if (self->queue_.size() == 1) self->write_next();
        });
        return true;
    }

    // Refuses further sends at once, then leaves the rest to the socket's thread. Returns without
    // waiting for the connection to end.
    void close() {
        {
            std::lock_guard lock(state_mutex_);
            closing_ = true;
        }
        auto self = shared_from_this();
        asio::post(ioc_, [self] { self->shut(); });
    }

protected:
    // start(), write_next() and shut() run on the io_context's thread, so the stream they share
    // needs no lock.
    virtual void start() = 0;
    virtual void write_next() = 0;
    virtual void shut() = 0;

    // is_open_ is set before the callback because that callback sends the hello frame, which
    // send() would otherwise refuse. The lock is released first: the callback takes the client's
    // lock and calls send(), while other callers reach send() with the client's lock already held,
    // so keeping it would deadlock.
    void report_open() {
        {
            std::lock_guard lock(state_mutex_);
            is_open_ = true;
        }
        Callbacks cb = callbacks();
        if (cb.open) cb.open();
    }
    void report_message(std::vector<uint8_t> bytes) {
        Callbacks cb = callbacks();
        if (cb.message) cb.message(std::move(bytes));
    }
    // Once per connection: the first failure or end wins.
    void report_end(const beast::error_code& ec) {
        {
            std::lock_guard lock(state_mutex_);
            if (ended_) return;
            ended_ = true;
            is_open_ = false;
        }
        Callbacks cb = callbacks();
        // A normal close by the relay and operations cancelled by our own shutdown count as a
        // clean end; everything else, timeouts included, goes to error with its message.
        const bool clean = !ec || ec == websocket::error::closed || ec == asio::error::operation_aborted;
        if (clean) {
            if (cb.closed) cb.closed();
        } else if (cb.error) {
            cb.error(ec.message());
        }
        // Makes run() return, so the detached thread ends and gives up its reference to the
        // socket.
        ioc_.stop();
    }
    // Returns a copy, so the callback runs without cb_mutex_ held and reset_callbacks() need not
    // wait for it. A callback already copied may therefore still run after the reset.
    Callbacks callbacks() {
        std::lock_guard lock(cb_mutex_);
        return cb_;
    }

    Address address_;
    // Declared before resolver_, which is built from it.
    asio::io_context ioc_;
    asio::ssl::context ssl_;
    tcp::resolver resolver_{ioc_};
    beast::flat_buffer buffer_;
    // The front entry is the one being written and stays until its write completes.
    std::deque<std::vector<uint8_t>> queue_;

private:
    std::mutex cb_mutex_;
    Callbacks cb_;
    // Guards the three flags below, which the owner's thread and the socket's thread both use.
    std::mutex state_mutex_;
    bool is_open_ = false;
    bool closing_ = false;
    bool ended_ = false;
};

// The transport is fixed at compile time, so the TLS and plain variants share all WebSocket code
// and differ only in the `if constexpr` branches.
template <bool Tls>
class StreamSocket : public Socket {
    using Layer = std::conditional_t<Tls, beast::ssl_stream<beast::tcp_stream>, beast::tcp_stream>;

public:
    explicit StreamSocket(Address a) : Socket(std::move(a)) {
        if constexpr (Tls) {
            // The context must be set up before the stream is created, because an OpenSSL
            // connection copies the verify mode from its context at that moment. The system's
            // default certificate store decides which issuers are accepted.
            ssl_.set_default_verify_paths();
            ssl_.set_verify_mode(asio::ssl::verify_peer);
            ws_.emplace(ioc_, ssl_);
        } else {
            ws_.emplace(ioc_);
        }
    }

private:
    // Reaches the TCP stream under the WebSocket layer, and under TLS where there is one, for
    // timeouts and socket options.
    beast::tcp_stream& tcp() { return beast::get_lowest_layer(*ws_); }
    // Each handler captures this pointer, which keeps the socket alive while its operation is
    // pending.
    std::shared_ptr<StreamSocket> me() { return std::static_pointer_cast<StreamSocket>(shared_from_this()); }

    // Runs resolve, connect, TLS handshake if any, then upgrade(). A failure at any step goes to
    // report_end() and stops the chain.
    void start() override {
        auto self = me();
        resolver_.async_resolve(address_.host, address_.port, [self](beast::error_code ec, tcp::resolver::results_type results) {
            if (ec) return self->report_end(ec);
            self->tcp().expires_after(kConnectTimeout);
            self->tcp().async_connect(results, [self](beast::error_code ec, const tcp::endpoint&) {
                if (ec) return self->report_end(ec);
                // Sends small frames without Nagle's delay. An error here lands in ec and is
                // ignored, since the connection works without the option.
                self->tcp().socket().set_option(tcp::no_delay(true), ec);
                if constexpr (Tls) {
                    auto& stream = self->ws_->next_layer();
                    // SNI and the name the certificate must carry.
                    if (!SSL_set_tlsext_host_name(stream.native_handle(), self->address_.host.c_str()) ||
                        !SSL_set1_host(stream.native_handle(), self->address_.host.c_str()))
                        return self->report_end(asio::error::invalid_argument);
                    stream.async_handshake(asio::ssl::stream_base::client, [self](beast::error_code ec) {
                        if (ec) return self->report_end(ec);
                        self->upgrade();
                    });
                } else {
                    self->upgrade();
                }
            });
        });
    }

    void upgrade() {
        // The WebSocket stream has its own timeouts, set on the next line; the connect deadline
        // left running on the TCP stream would cut a healthy connection after ten seconds.
        tcp().expires_never();
        ws_->set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
        ws_->read_message_max(RendezvousClient::kMaxMessage);
        ws_->binary(true);
        std::string host = address_.host;
        // A colon in the host can only mean IPv6 here, so "::1" with port "8080" is sent as
        // "[::1]:8080".
        if (host.find(':') != std::string::npos) host = "[" + host + "]";
        auto self = me();
        ws_->async_handshake(host + ":" + address_.port, address_.target, [self](beast::error_code ec) {
            if (ec) return self->report_end(ec);
            self->report_open();
            self->read();
        });
    }

    // Each completion brings one whole message and starts the next read, so there is one read at a
    // time. It also notices when the relay closes the connection.
    void read() {
        auto self = me();
        ws_->async_read(buffer_, [self](beast::error_code ec, size_t) {
            if (ec) return self->report_end(ec);
            // Text messages are skipped without ending the connection, as the relay's frames are
            // binary.
            if (self->ws_->got_binary()) {
                const auto data = self->buffer_.data();
                // A flat_buffer is one contiguous block, so a single pointer and size cover the
                // message. It is copied because the buffer is reused for the next read.
                const auto* p = static_cast<const uint8_t*>(data.data());
                self->report_message(std::vector<uint8_t>(p, p + data.size()));
            }
            self->buffer_.consume(self->buffer_.size());
            self->read();
        });
    }

    // One write at a time; the rest wait in the queue.
    void write_next() override {
        auto self = me();
        // The buffer only points at the front entry, so that entry is popped in the handler and
        // not before. Pushing onto the deque meanwhile does not move it.
        ws_->async_write(asio::buffer(queue_.front()), [self](beast::error_code ec, size_t) {
            if (ec) return self->report_end(ec);
            self->queue_.pop_front();
            if (!self->queue_.empty()) {
                self->write_next();
            } else if (self->shut_when_sent_) {
                self->shut();
            }
        });
    }

    void shut() override {
        auto self = me();
        // What was sent before the close goes first (a goodbye, say): the close follows the last write.
        if (!queue_.empty() && ws_->is_open()) {
            // write_next()'s handler calls shut() again once the queue is empty.
            shut_when_sent_ = true;
            return;
        }
        if (ws_->is_open()) {
            // The close result is ignored: the owner asked for the end, so it is reported as
            // clean. If the pending read fails first, report_end() lets that report win.
            ws_->async_close(websocket::close_code::normal, [self](beast::error_code) { self->report_end({}); });
        } else {
            // Before the WebSocket handshake is done there is nobody to send a close frame to, so
            // the TCP socket is closed directly.
            beast::error_code ignored;
            tcp().socket().close(ignored);
            report_end({});
        }
    }

    // Optional so that the constructor can set up ssl_ first. As a derived member it is destroyed
    // before the io_context and TLS context it uses.
    std::optional<websocket::stream<Layer>> ws_;
    bool shut_when_sent_ = false;
};

std::shared_ptr<Socket> make_socket(const Address& a) {
    if (a.tls) return std::make_shared<StreamSocket<true>>(a);
    return std::make_shared<StreamSocket<false>>(a);
}

}  // namespace

// Held by shared_ptr and seen by the callbacks through weak_ptr, so a callback that is already
// running keeps it alive when the client is destroyed. The mutex guards every other field.
struct RendezvousClient::Impl {
    std::mutex mutex;
    std::shared_ptr<Socket> socket;
    // Set once the WebSocket is up, while `welcomed` waits for the relay's welcome frame.
    bool open = false;
    bool welcomed = false;
    // `wanted` is what the owner asked for; `synced` is what has been handed to the current
    // connection.
    std::set<rendezvous::MailboxId> wanted, synced;
    std::vector<Event> events;
    // Set to the present, so the first pump() connects without waiting.
    Clock::time_point next_attempt = Clock::now();
    int32_t backoff_ms = 1000;

    void add_event(Event e) {
        // A relay that floods deliveries while nobody takes them loses the excess; other
        // events (errors, notices) are few and still kept.
        if (events.size() >= kMaxEvents && e.kind == Event::Blob) return;
        events.push_back(std::move(e));
    }

    // The waits run 1, 2, 4, 8, 16, 32 and then 60 seconds for each further failure, until a
    // welcome frame resets the delay.
    void fail_attempt_locked() {
        next_attempt = Clock::now() + std::chrono::milliseconds(backoff_ms);
        backoff_ms = std::min(2 * backoff_ms, 60000);
    }

    // Sends only the difference: from synced {A, B} to wanted {B, C} it drops A and adds C.
    // Removals go first so that their places are free when the relay checks its subscription
    // limit. If a send is refused, synced stays as it was and a later call tries again.
    void sync_locked() {
        if (!open || !socket) return;
        std::vector<rendezvous::MailboxId> remove, add;
        for (const auto& id : synced)
            if (!wanted.count(id)) remove.push_back(id);
        for (const auto& id : wanted)
            if (!synced.count(id)) add.push_back(id);
        if (!remove.empty() && !socket->send(rendezvous::sub_frame(remove, true))) return;
        if (!add.empty() && !socket->send(rendezvous::sub_frame(add, false))) return;
        synced = wanted;
    }
};

RendezvousClient::RendezvousClient(std::string url) : url_(std::move(url)), impl_(std::make_shared<Impl>()) {}

RendezvousClient::~RendezvousClient() {
    std::shared_ptr<Socket> socket;
    {
        // The socket leaves Impl under the lock, so reports that arrive later find none and are
        // dropped. Closing then happens outside the lock and does not wait for the network.
        std::lock_guard lock(impl_->mutex);
        socket.swap(impl_->socket);
    }
    if (socket) {
        socket->reset_callbacks();
        socket->close();
    }
}

// Must be called regularly, as reconnecting happens nowhere else. Does nothing while a socket
// exists, connecting or open, or while the delay is running.
void RendezvousClient::pump() {
    std::lock_guard lock(impl_->mutex);
    Impl& im = *impl_;
    if (im.socket || Clock::now() < im.next_attempt) return;
    Address address;
    if (!parse_url(url_, address)) {
        // A bad address also backs off, so the error event is not repeated at each call.
        im.fail_attempt_locked();
        Event e;
        e.kind = Event::Error;
        e.text = "Not a ws:// or wss:// address";
        im.add_event(std::move(e));
        return;
    }
    auto socket = make_socket(address);
    // The callbacks are stored inside the socket, so a strong pointer to it would form a cycle and
    // it would never be freed.
    std::weak_ptr<Impl> weak_impl = impl_;
    std::weak_ptr<Socket> weak_socket = socket;
    // Every report first checks that the client lives and that this is still its socket.
    auto with_socket = [weak_impl, weak_socket](auto&& fn) {
        auto impl = weak_impl.lock();
        auto sock = weak_socket.lock();
        if (!impl || !sock) return;
        // Takes over the client's socket reference when the connection ends, and is declared
        // outside the locked block so that it is dropped after the lock is released.
        std::shared_ptr<Socket> released;
        {
            std::lock_guard lock(impl->mutex);
            if (!impl->socket || impl->socket != sock) return;
            fn(*impl, released);
        }
    };
    auto ended = [with_socket](std::string text) {
        with_socket([&](Impl& im, std::shared_ptr<Socket>& released) {
            const bool was_welcomed = im.welcomed;
            im.open = im.welcomed = false;
            released.swap(im.socket);
            im.synced.clear();
            im.fail_attempt_locked();
            // Empty text means a clean end. That is reported, as an Error with empty text, only if
            // the relay had welcomed us; a clean end before that just waits for the next attempt.
            if (was_welcomed || !text.empty()) {
                Event e;
                e.kind = Event::Error;
                e.text = text;
                im.add_event(std::move(e));
            }
        });
    };
    Socket::Callbacks cb;
    cb.open = [with_socket] {
        with_socket([](Impl& im, std::shared_ptr<Socket>&) {
            im.open = true;
            // A new connection has no subscriptions at the relay, so the whole wanted set is sent
            // again, after the hello frame.
            im.synced.clear();
            im.socket->send(rendezvous::hello_frame());
            im.sync_locked();
        });
    };
    cb.message = [with_socket](std::vector<uint8_t> bytes) {
        rendezvous::Frame f;
        // Parsed before the lock is taken. Anything that is not a valid frame is dropped and the
        // connection goes on.
        if (!rendezvous::parse_frame(bytes.data(), bytes.size(), &f)) return;
        with_socket([&](Impl& im, std::shared_ptr<Socket>&) {
            Event e;
            switch (f.type) {
            case rendezvous::kWelcome:
                im.welcomed = true;
                // The delay resets here and not on open, so a relay that accepts connections but
                // never welcomes is still retried more and more slowly.
                im.backoff_ms = 1000;
                return;
            case rendezvous::kDeliver:
                e.kind = Event::Blob;
                e.mailbox = f.mailbox;
                e.data = std::move(f.payload);
                im.add_event(std::move(e));
                return;
            case rendezvous::kNotice:
                e.kind = Event::Notice;
                e.code = f.code;
                e.text = std::move(f.text);
                im.add_event(std::move(e));
                return;
            default:
                return;
            }
        });
    };
    cb.closed = [ended] { ended({}); };
    cb.error = [ended](std::string text) { ended(std::move(text)); };
    socket->set_callbacks(std::move(cb));
    im.socket = socket;
    try {
        // pump() still holds the lock, so reports from the new thread wait until it returns.
        // Starting the thread can throw, and then the attempt counts as failed.
        socket->open();
    } catch (const std::exception& ex) {
        im.socket.reset();
        im.fail_attempt_locked();
        Event e;
        e.kind = Event::Error;
        e.text = ex.what();
        im.add_event(std::move(e));
    }
}

// May be called without a connection: the set is stored and sent when one opens.
void RendezvousClient::set_mailboxes(const std::set<rendezvous::MailboxId>& boxes) {
    std::lock_guard lock(impl_->mutex);
    impl_->wanted = boxes;
    impl_->sync_locked();
}

// Posts need only an open connection, not the welcome. The frame is built outside the lock, since
// it copies the blob.
bool RendezvousClient::post(const rendezvous::MailboxId& box, const std::vector<uint8_t>& blob) {
    std::shared_ptr<Socket> socket;
    {
        std::lock_guard lock(impl_->mutex);
        if (!impl_->open) return false;
        socket = impl_->socket;
    }
    if (!socket) return false;
    return socket->send(rendezvous::post_frame(box, blob.data(), blob.size()));
}

bool RendezvousClient::connected() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->open;
}

// The swap hands over the events in arrival order and leaves the list empty, so each event is
// taken once.
std::vector<RendezvousLink::Event> RendezvousClient::take_events() {
    std::lock_guard lock(impl_->mutex);
    std::vector<Event> out;
    out.swap(impl_->events);
    return out;
}

}  // namespace quarn::client
