// Peers for the status prober on loopback, shared by its tests and its benchmark: a TLS peer
// that answers the status request with a script, a plain one that drops a TLS hello first,
// and a silent one that accepts and says nothing.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/binary_io.h"
#include "core/crypto.h"
#include "core/records_emoji.h"

namespace jevtest::probe_peers {

struct Key {
    EVP_PKEY* pkey = nullptr;
    X509* cert = nullptr;
    std::string fingerprint;
    Key() {
        pkey = EVP_EC_gen("P-256");
        cert = X509_new();
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), 0);
        X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
        X509_set_pubkey(cert, pkey);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
        X509_set_issuer_name(cert, name);
        X509_sign(cert, pkey, EVP_sha256());
        unsigned char* der = nullptr;
        const int len = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &der);
        fingerprint = quarn::crypto::tls_key_fingerprint(quarn::crypto::Bytes(der, der + len));
        OPENSSL_free(der);
    }
    ~Key() {
        X509_free(cert);
        EVP_PKEY_free(pkey);
    }
};

inline Key& key_a() {
    static Key k;
    return k;
}

inline std::vector<uint8_t> frame(uint16_t type, const std::vector<uint8_t>& body, uint32_t announced = UINT32_MAX) {
    const uint32_t n = announced == UINT32_MAX ? static_cast<uint32_t>(body.size()) : announced;
    const uint8_t head[8] = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24), uint8_t(type), uint8_t(type >> 8), 6, 0};
    std::vector<uint8_t> out(sizeof head + body.size());
    std::memcpy(out.data(), head, sizeof head);
    if (!body.empty()) std::memcpy(out.data() + sizeof head, body.data(), body.size());
    return out;
}

inline const quarn::ServerStatusResponse kStatus{"Lab", "CLAIMED-NOT-A-PIN", 7, 40, 3, "weekly reset"};

inline std::vector<uint8_t> status_frame() {
    quarn::BinaryWriter w;
    serialize(w, kStatus);
    return frame(0x0F11, std::vector<uint8_t>(w.data(), w.data() + w.size()));
}

// A peer on a free loopback port. TLS peers answer the status request with `script`; plain
// peers drop a connection that opens with a TLS hello, then answer the same way; silent
// peers accept and say nothing.
class Listener {
public:
    enum Mode { Tls, Plain, Silent };
    Listener(Mode mode, std::vector<uint8_t> script, Key* key = nullptr) : mode_(mode), script_(std::move(script)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 512);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        if (mode == Tls) {
            ctx_ = SSL_CTX_new(TLS_server_method());
            Key& k = key ? *key : key_a();
            SSL_CTX_use_certificate(ctx_, k.cert);
            SSL_CTX_use_PrivateKey(ctx_, k.pkey);
        }
        thread_ = std::thread([this] { run(); });
    }
    ~Listener() {
        stop_ = true;
        thread_.join();
        for (std::thread& t : served_) t.join();
        ::close(fd_);
        if (ctx_) SSL_CTX_free(ctx_);
    }
    uint16_t port = 0;
    std::atomic<int> connections{0};
    std::atomic<int> status_requests{0};

private:
    void run() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) continue;
            ++connections;
            served_.emplace_back([this, c] { serve(c); });
        }
    }
    bool wait_readable(int c) {
        while (!stop_) {
            pollfd p{c, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) return true;
        }
        return false;
    }
    void serve(int c) {
        if (mode_ == Silent) {
            while (wait_readable(c)) {
                char b[512];
                if (::recv(c, b, sizeof b, 0) <= 0) break;
            }
        } else if (mode_ == Tls) {
            SSL* ssl = SSL_new(ctx_);
            SSL_set_fd(ssl, c);
            uint8_t req[8];
            if (SSL_accept(ssl) == 1 && SSL_read(ssl, req, 8) == 8) {
                if (req[4] == 0x10 && req[5] == 0x0F && req[0] == 0) ++status_requests;
                SSL_write(ssl, script_.data(), static_cast<int>(script_.size()));
                wait_readable(c);  // until the prober closes
            }
            SSL_free(ssl);
        } else {
            uint8_t req[8];
            if (wait_readable(c) && ::recv(c, req, 1, MSG_PEEK) == 1 && req[0] != 0x16 && ::recv(c, req, 8, MSG_WAITALL) == 8) {
                if (req[4] == 0x10 && req[5] == 0x0F) ++status_requests;
                ::send(c, script_.data(), script_.size(), MSG_NOSIGNAL);
                if (!script_.empty()) wait_readable(c);
            }
        }
        ::close(c);
    }
    Mode mode_;
    std::vector<uint8_t> script_;
    int fd_ = -1;
    SSL_CTX* ctx_ = nullptr;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::vector<std::thread> served_;
};

// A loopback port that refuses connections for as long as this lives: bound and never listening,
// so no other process can take the port and answer (a port merely released can be taken by a
// test running beside this one).
class ClosedPort {
public:
    ClosedPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port_ = ntohs(a.sin_port);
    }
    ~ClosedPort() {
        if (fd_ >= 0) ::close(fd_);
    }
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

}  // namespace jevtest::probe_peers
