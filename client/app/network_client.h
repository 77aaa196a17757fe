// The one connection to the chat server: TCP, normally TLS 1.2+ authenticated by the pinned
// fingerprint of the server's public key, carrying length-prefixed frames.
//
// One network thread per connection connects, shakes hands, checks the key, then moves frames
// between the socket and two queues. send() may be called from any thread and never waits on
// the network; poll() runs on the main thread. The flags below are written by the network
// thread and read anywhere.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/binary_io.h"
#include "core/message_type.h"

typedef struct ssl_st SSL;

namespace quarn::client {

// The pinning fingerprint of the TLS peer's certificate key; empty without a certificate.
std::string peer_key_fingerprint(SSL* ssl);

// Whether a connection whose TLS handshake failed may go on in plain TCP (with plaintext
// allowed and no key pinned).
enum class PlaintextFallback : uint8_t {
    Allowed,
    Unconfirmed,  // the user has not agreed to it for this server yet
    Refused,      // the server was reached over TLS before: a failed handshake is an attack or a fault
};

class NetworkClient {
public:
    struct IncomingMessage {
        uint32_t type = 0;  // message type in the low 16 bits, the sender's version in the high 16
        std::vector<uint8_t> payload;
    };

    NetworkClient();
    ~NetworkClient();
    NetworkClient(const NetworkClient&) = delete;
    NetworkClient& operator=(const NetworkClient&) = delete;

    // Ends any earlier connection and starts a new attempt; the outcome shows in the flags.
    // A fingerprint that is not well formed pins nothing. False only when no thread could start.
    bool connect(const std::string& host, uint16_t port, const std::string& fingerprint);
    // Safe without a connection; both queues are kept.
    void disconnect();
    // Frames and queues; written in order once connected, also when queued before connecting.
    void send(MessageType type, const BinaryWriter& payload);
    // The oldest received frame. One consumer thread only (the main thread).
    std::optional<IncomingMessage> poll();
    // Until connected (true), failed (false) or the time is up; for tests and tools.
    bool wait_for_connect(int ms);
    // Fingerprint of the key the server presented on the last TLS connection; empty when none.
    std::string observed_key_fingerprint() const;
    // What the last connect was asked for (main thread).
    bool is_for(const std::string& host, uint16_t port, const std::string& fingerprint) const;

    std::atomic<bool> connected{false};
    // The TCP connection stands (the TLS handshake may still be under way).
    std::atomic<bool> tcp_connected{false};
    // The connection came up and then ended without a disconnect(): the server closed it, sent
    // something unusable or an error broke it. Reset by connect().
    std::atomic<bool> ended{false};
    // Why it ended, in words for the user; empty until `ended`.
    std::string end_reason() const;
    std::atomic<bool> stop_requested{false};
    // Callers that send a secret only an authenticated server may have (the trusted-device
    // token above all) check this first; see device_token_for.
    std::atomic<bool> tls_active{false};
    std::atomic<bool> tls_failed{false};
    std::atomic<bool> connect_failed{false};
    std::atomic<bool> key_mismatch{false};
    std::atomic<int64_t> unsent_bytes{0};
    bool allow_plaintext = false;  // set before connect
    // Asked by connect(), on its caller's thread, for the server being connected to; none allows.
    std::function<PlaintextFallback(const std::string& host, uint16_t port)> plaintext_fallback;
    // The handshake failed and the fallback was not taken for that answer; nothing was sent.
    std::atomic<bool> plaintext_unconfirmed{false};
    std::atomic<bool> plaintext_refused{false};
    // Runs on the network thread when the receive queue goes from empty to non-empty; set before
    // connect.
    std::function<void()> on_message;

private:
    void run();
    bool connect_socket(const void* address);
    void close_socket();
    void frame_loop(void* ssl);
    bool fill_write_buffer();
    void requeue_unsent();
    void wake();
    void set_end_reason(const char* reason);

    std::thread thread_;
    mutable std::mutex end_mutex_;
    std::string end_reason_;
    std::string expected_fingerprint_;
    PlaintextFallback fallback_ = PlaintextFallback::Allowed;
    mutable std::mutex fingerprint_mutex_;
    std::string observed_fingerprint_;
    int sock_ = -1;
    int wake_fd_ = -1;  // eventfd: a frame was queued, so the frame loop need not sleep its 10 ms

    std::mutex send_mutex_;
    std::deque<std::vector<uint8_t>> send_queue_;
    std::mutex recv_mutex_;
    std::deque<IncomingMessage> recv_queue_;
    std::deque<IncomingMessage> polled_;  // consumer side: taken from recv_queue_, not yet returned

    // Network thread only: frames taken from send_queue_, and the bytes being written now, which
    // are several small frames joined or one large frame. write_ends_ marks where each ends.
    std::deque<std::vector<uint8_t>> outbox_;
    std::vector<uint8_t> write_buf_;
    std::vector<size_t> write_ends_;
    size_t write_off_ = 0;

    std::string host_;
    uint16_t port_ = 0;
};

// The trusted-device token lets a login skip the second factor, so it travels only over TLS.
inline std::string device_token_for(const NetworkClient& net, const std::string& token) {
    return net.tls_active ? token : std::string();
}

}  // namespace quarn::client
