// Media datagrams over the unordered "voice" channel of peer links, to the users the owner
// wants to reach directly. Datagrams travel unchanged; both ends announce "voice-on" /
// "voice-off" on "ctl", and a user counts as direct only once it has said "voice-on".
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "client/p2p/p2p_links.h"

namespace quarn::client {

class P2pVoicePath {
public:
    struct Pair {
        bool opened = false;
        bool announced = false;
    };

    struct Shared {
        std::mutex mutex;
        std::vector<uint32_t> wanted;
        std::vector<uint32_t> direct;
        std::atomic<uint64_t> packets_sent{0};
        std::atomic<uint64_t> packets_received{0};
        std::function<void(const uint8_t*, size_t)> on_packet;
    };

    // A screen share announced over a peer link.
    struct Stream {
        std::array<uint8_t, 16> token{};
        uint16_t width = 0;
        uint16_t height = 0;
        uint8_t codec = 0;
        bool has_audio = false;
    };

    P2pVoicePath(P2pLinks& links, uint32_t self_id, std::function<void(const uint8_t*, size_t)> on_packet);
    ~P2pVoicePath();
    P2pVoicePath(const P2pVoicePath&) = delete;
    P2pVoicePath& operator=(const P2pVoicePath&) = delete;

    void update(const std::vector<uint32_t>& users);
    bool on_event(const P2pLinks::Event& event);
    // Any thread. True only when every wanted user was reached directly.
    bool send(const uint8_t* data, size_t size);
    bool direct() const;
    size_t direct_count() const;
    uint64_t packets_sent() const { return shared->packets_sent.load(); }
    uint64_t packets_received() const { return shared->packets_received.load(); }
    void reset(uint32_t user);
    const std::vector<uint32_t>& wanted_users() const { return wanted; }

    static std::string stream_on_text(const Stream& stream);
    static bool parse_stream_on(const std::string& text, Stream* out);

private:
    void forget(uint32_t user);

    P2pLinks& links;
    uint32_t self_id;
    std::shared_ptr<Shared> shared;
    std::vector<uint32_t> wanted;
    std::unordered_map<uint32_t, Pair> flags;
    std::set<uint32_t> voice_on;
};

}  // namespace quarn::client
