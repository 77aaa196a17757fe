#include "client/settings/server_prober.h"

#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <chrono>
#include <utility>

#include "core/binary_io.h"
#include "core/crypto.h"
#include "core/message_type.h"
#include "core/records_emoji.h"
#include "core/sockets.h"

namespace quarn::client {

namespace {

void set_timeouts(int fd, int ms) {
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

std::string peer_key_fingerprint(SSL* ssl) {
    X509* cert = SSL_get1_peer_certificate(ssl);
    if (!cert) return {};
    std::string fp;
    unsigned char* der = nullptr;
    const int len = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &der);
    if (len > 0) fp = crypto::tls_key_fingerprint(crypto::Bytes(der, der + len));
    OPENSSL_free(der);
    X509_free(cert);
    return fp;
}

bool same_fingerprint(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::toupper((unsigned char)x) == std::toupper((unsigned char)y); });
}

}  // namespace

ServerProber::~ServerProber() { shutdown(); }

int ServerProber::thread_count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(threads_.size());
}

bool ServerProber::probe(const std::vector<ProbeTarget>& targets) {
    if (busy()) return false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        results_.clear();
    }
    if (targets.empty()) return true;
    ++batches;
    if (stop_.load()) {
        for (const ProbeTarget& t : targets) push_offline(t.host, t.port);
        return true;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    outstanding_ += static_cast<int>(targets.size());
    queue_.insert(queue_.end(), targets.begin(), targets.end());
    const size_t want = std::min<size_t>(kMaxThreads, targets.size());
    while (threads_.size() < want) threads_.emplace_back([this] { worker(); });
    wake_.notify_all();
    return true;
}

std::vector<ProbeResult> ServerProber::poll_results() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(results_, {});
}

void ServerProber::shutdown() {
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        // Cuts blocked handshakes and reads; a socket leaves the set before it is closed.
        for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
        threads.swap(threads_);
        wake_.notify_all();
    }
    for (std::thread& t : threads) t.join();
}

void ServerProber::push(ProbeResult r) {
    std::lock_guard<std::mutex> lock(mutex_);
    results_.push_back(std::move(r));
}

void ServerProber::push_offline(const std::string& host, uint16_t port) {
    ProbeResult r;
    r.host = host;
    r.port = port;
    push(std::move(r));
}

void ServerProber::worker() {
    for (;;) {
        ProbeTarget target;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stop_.load() || !queue_.empty(); });
            if (queue_.empty()) return;
            target = std::move(queue_.front());
            queue_.pop_front();
        }
        if (stop_.load()) {
            push_offline(target.host, target.port);
        } else {
            push(probe_one(target));
        }
        --outstanding_;
        if (on_result) on_result();
    }
}

void ServerProber::track(int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    open_fds_.insert(fd);
    if (stop_.load()) ::shutdown(fd, SHUT_RDWR);
}

void ServerProber::untrack_close(int fd) {
    if (fd < 0) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_fds_.erase(fd);
    }
    ::close(fd);
}

// A connected blocking socket with the read and write time-outs set, or -1. The connect is
// bounded by `timeout_ms` and gives up early on a stop request.
int ServerProber::open_connected(const void* addr_ptr, int timeout_ms) {
    const auto& addr = *static_cast<const sockaddr_in*>(addr_ptr);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    track(fd);
    if (!set_nonblocking(fd)) {
        untrack_close(fd);
        return -1;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EINPROGRESS) {
            untrack_close(fd);
            return -1;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        bool ready = false;
        while (!stop_.load()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0) break;
            pollfd p{fd, POLLOUT, 0};
            const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 100)));
            if (n < 0 && errno != EINTR) break;
            if (n > 0) {
                ready = true;
                break;
            }
        }
        int err = 0;
        socklen_t len = sizeof err;
        if (!ready || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
            untrack_close(fd);
            return -1;
        }
    }
    if (!set_blocking(fd)) {
        untrack_close(fd);
        return -1;
    }
    set_timeouts(fd, kIoTimeoutMs);
    return fd;
}

ProbeResult ServerProber::probe_one(const ProbeTarget& target) {
    ProbeResult result;
    result.host = target.host;
    result.port = target.port;

    sockaddr_in addr{};
    if (stop_.load() || !resolve_host(target.host, target.port, addr)) return result;
    int fd = open_connected(&addr, kConnectTimeoutMs);
    if (fd < 0) return result;

    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL* ssl = nullptr;
    if (ctx) {
        SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
        SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
        ssl = SSL_new(ctx);
    }
    const auto end = [&](bool clean) {
        if (ssl) {
            if (clean) SSL_shutdown(ssl);
            SSL_free(ssl);
            ssl = nullptr;
        }
        if (ctx) {
            SSL_CTX_free(ctx);
            ctx = nullptr;
        }
        untrack_close(fd);
        fd = -1;
    };
    if (ssl && SSL_set_fd(ssl, fd) == 1) {
        errno = 0;
        const int rc = SSL_connect(ssl);
        const int saved_errno = errno;
        if (rc == 1) {
            result.seen_key_fingerprint = peer_key_fingerprint(ssl);
            if (!target.fingerprint.empty() && !same_fingerprint(result.seen_key_fingerprint, target.fingerprint)) {
                end(true);
                result.seen_key_fingerprint.clear();
                return result;
            }
        } else {
            // A peer that said nothing for the whole time-out is down, not a plain server.
            const int e = SSL_get_error(ssl, rc);
            const bool timed_out = (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_SYSCALL) &&
                                   (saved_errno == EAGAIN || saved_errno == EWOULDBLOCK);
            end(false);
            if (timed_out || stop_.load()) return result;
            // Not a TLS server: ask again over a plain connection, bounded like the first.
            fd = open_connected(&addr, kConnectTimeoutMs);
            if (fd < 0) return result;
        }
    } else if (ssl) {
        SSL_free(ssl);
        ssl = nullptr;
    }

    const auto write_all = [&](const uint8_t* p, int n) {
        return ssl ? SSL_write(ssl, p, n) : static_cast<int>(::send(fd, p, static_cast<size_t>(n), MSG_NOSIGNAL));
    };
    const auto read_exact = [&](uint8_t* p, size_t n) {
        size_t got = 0;
        while (got < n) {
            if (stop_.load()) return false;
            const int chunk = static_cast<int>(std::min<size_t>(n - got, 1 << 16));
            const int r = ssl ? SSL_read(ssl, p + got, chunk) : static_cast<int>(::recv(fd, p + got, static_cast<size_t>(chunk), 0));
            if (r <= 0) return false;
            got += static_cast<size_t>(r);
        }
        return true;
    };

    const std::vector<uint8_t> request = build_packet(MessageType::ServerStatusRequest, BinaryWriter{}, kProtocolVersion);
    if (write_all(request.data(), static_cast<int>(request.size())) <= 0) {
        end(false);
        return result;
    }
    std::vector<uint8_t> payload;
    bool found = false;
    for (int i = 0; i < 4 && !found; ++i) {
        uint8_t header[8];
        if (!read_exact(header, sizeof header)) break;
        const uint32_t length = header[0] | (header[1] << 8) | (header[2] << 16) | (static_cast<uint32_t>(header[3]) << 24);
        const uint16_t type = static_cast<uint16_t>(header[4] | (header[5] << 8));
        if (length > kMaxPayload) break;
        payload.assign(length, 0);
        if (length > 0 && !read_exact(payload.data(), length)) break;
        found = type == static_cast<uint16_t>(MessageType::ServerStatusResponse);
    }
    end(found);
    if (!found) {
        result.seen_key_fingerprint.clear();
        return result;
    }
    BinaryReader reader(payload.data(), payload.size());
    ServerStatusResponse status;
    if (!deserialize(reader, status)) {
        result.seen_key_fingerprint.clear();
        return result;
    }
    result.online = true;
    result.server_name = std::move(status.server_name);
    result.fingerprint = std::move(status.fingerprint);
    result.users_online = status.users_online;
    result.max_users = status.max_users;
    result.flag = status.flag;
    result.detail = std::move(status.detail);
    return result;
}

}  // namespace quarn::client
