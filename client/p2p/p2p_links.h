// Peer links: at most one WebRTC connection per remote user, each with named data channels.
// The owner carries the signals (take_signals / on_signal) and drains the events once per
// frame. Library callbacks hold the shared state only weakly, so one that arrives after the
// P2pLinks is gone does nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quarn::client {

class P2pLinks {
public:
    enum LinkState : uint32_t { NoLink = 0, Connecting = 1, Connected = 2, Failed = 3, Closed = 4 };
    enum SignalKind : uint8_t { Sdp = 1, IceCandidate = 2, Bye = 3 };

    struct OutSignal {
        uint32_t user = 0;
        uint64_t conversation = 0;
        uint32_t link_id = 0;
        std::vector<uint8_t> payload;
    };

    struct Event {
        enum Kind : int32_t { Connected = 0, Failed = 1, Closed = 2, ChannelOpen = 3, ChannelClosed = 4, Message = 5 };
        int32_t kind = Connected;
        uint32_t user = 0;
        std::string label;
        std::vector<uint8_t> data;
        bool binary = true;
        std::string text;
    };

    using PacketSink = std::function<void(uint32_t user, const uint8_t* data, size_t size)>;

    // Message bytes a link may have waiting in the event queue. rtc/ cannot stop reading one
    // channel, so a peer that sends past it while the owner does not drain is cut off.
    static constexpr size_t kMaxQueuedBytesPerLink = size_t(256) << 20;

    // Each new offer from a friend starts a link that shows them this side's addresses and sends
    // checks to the ones they name: a friend gets kOfferBurst at once, then one every
    // kNewLinkIntervalMs, and the offers past that are dropped. The app's own retry comes later
    // than the interval, so an honest offer that was dropped is made again.
    static constexpr int64_t kNewLinkIntervalMs = 5000;
    static constexpr int64_t kOfferBurst = 2;

    static bool available();

    explicit P2pLinks(uint32_t self_id);
    ~P2pLinks();
    P2pLinks(const P2pLinks&) = delete;
    P2pLinks& operator=(const P2pLinks&) = delete;

    void connect(uint32_t user, uint64_t conversation, uint32_t link_id, const std::vector<std::string>& ice_servers);
    void on_signal(uint32_t from, uint64_t conversation, uint32_t link_id, const std::vector<uint8_t>& payload,
                   const std::vector<std::string>& ice_servers);
    void close(uint32_t user);
    void close_all();

    std::vector<OutSignal> take_signals();
    std::vector<Event> take_events();

    uint32_t state(uint32_t user) const;
    bool via_relay(uint32_t user) const;
    uint32_t link_id(uint32_t user) const;
    uint64_t conversation(uint32_t user) const;
    size_t max_message_size(uint32_t user) const;
    bool channel_open(uint32_t user, const std::string& label) const;

    bool open_channel(uint32_t user, const std::string& label, bool reliable);
    void close_channel(uint32_t user, const std::string& label);
    bool send(uint32_t user, const std::string& label, const uint8_t* data, size_t size);
    bool send_text(uint32_t user, const std::string& label, const std::string& text);
    size_t buffered(uint32_t user, const std::string& label) const;

    void set_packet_sink(const std::string& label, PacketSink sink);

    // Tests lower the per-link cap to show a flood being cut off without 256 MiB of traffic.
    void set_queue_cap_for_test(size_t bytes);
    // Tests move the offer limit's clock (milliseconds) instead of waiting for it.
    void set_clock_for_test(std::function<int64_t()> now_ms);

    struct Shared;
    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Test-only settings, read once with JEV_P2P_LOG and never set in normal runs:
// JEV_P2P_BIND_ADDRESS gathers on that one numeric address (tests keep every packet on
// 127.0.0.1, which rtc/ otherwise skips); JEV_P2P_RELAY_ONLY=1 makes a link that has a TURN
// server offer relayed candidates only.
struct P2pTestSettings {
    std::string bind_address;
    bool relay_only = false;
};
const P2pTestSettings& p2p_test_settings();

}  // namespace quarn::client
