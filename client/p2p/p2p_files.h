// File transfers in both directions over one set of peer links: offers, accepts, resumable
// partial files (".jevpart"), a sender thread per outgoing transfer, and SHA-256 checks
// before a received file gets its final name. Everything but the sender threads and the
// resume hashing runs on the owner's thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "client/p2p/p2p_links.h"
#include "core/crypto.h"

namespace quarn::client {

class P2pFiles {
public:
    enum Phase : uint32_t {
        Connecting = 0,
        Waiting = 1,
        Offered = 2,
        Preparing = 3,
        Sending = 4,
        Receiving = 5,
        Checking = 6,
        Done = 7,
        Failed = 8,
        Cancelled = 9,
        Declined = 10,
    };

    // Control messages on "ctl".
    enum MessageKind : uint8_t { MsgOffer = 17, MsgAccept = 18, MsgDecline = 19, MsgCancel = 20, MsgResult = 21 };

    static constexpr uint64_t kMaxOfferSize = uint64_t(1) << 50;
    static constexpr size_t kMaxUnansweredOffers = 20;
    static constexpr size_t kSendBufferLimit = 4194304;
    static constexpr size_t kHashBlock = 1048576;

    struct SendState {
        std::atomic<uint64_t> sent{0};
        std::atomic<bool> cancel{false};
        std::atomic<bool> done{false};
        std::atomic<bool> failed{false};
        std::mutex mutex;
        std::string error;
        std::thread thread;
        ~SendState();
        void report(const std::string& text);
    };

    struct Xfer {
        uint32_t id = 0;
        uint32_t peer = 0;
        uint64_t conversation = 0;
        bool incoming = false;
        std::string name;
        uint64_t size = 0;
        Phase phase = Connecting;
        std::string error;
        std::string path;
        std::string part_path;
        uint64_t offset = 0;
        bool resumed = false;
        bool part_kept = false;
        FILE* file = nullptr;
        // incoming, while the part received before is hashed: that partial, opened and checked
        // by accept (never through a link); it becomes `file` once the hash agrees.
        int part_fd = -1;
        // incoming: the device and inode of the partial written, checked before it is named.
        std::pair<uint64_t, uint64_t> part_identity{0, 0};
        uint64_t received = 0;
        std::unique_ptr<crypto::Sha256Stream> hasher;
        std::future<bool> rehash;
        // Tells the resume hash to stop at its next block when the transfer goes away.
        std::shared_ptr<std::atomic<bool>> rehash_stop;
        // incoming: flushing, syncing and closing the complete partial file (owns it meanwhile).
        std::future<bool> finishing;
        bool channel_pending = false;
        std::unique_ptr<SendState> sender;
        uint64_t last_bytes = 0;
        std::chrono::steady_clock::time_point last_tick = std::chrono::steady_clock::now();
        double rate = 0.0;

        Xfer() = default;
        Xfer(const Xfer&) = delete;
        Xfer& operator=(const Xfer&) = delete;
        ~Xfer();
    };

    struct Note {
        enum Kind : uint32_t { OfferReceived = 0, Success = 1, Failure = 2 };
        uint32_t kind = 0;
        uint32_t id = 0;
        uint32_t peer = 0;
        std::string text;
    };

    struct View {
        uint32_t id = 0;
        uint32_t peer = 0;
        uint64_t conversation = 0;
        bool incoming = false;
        std::string name;
        uint64_t size = 0;
        uint64_t done = 0;
        double rate = 0.0;
        Phase phase = Connecting;
        std::string error;
        std::string path;
        bool resumed = false;
        bool part_kept = false;
    };

    explicit P2pFiles(P2pLinks& links);
    ~P2pFiles();
    P2pFiles(const P2pFiles&) = delete;
    P2pFiles& operator=(const P2pFiles&) = delete;

    uint32_t send(uint32_t user, uint64_t conversation, const std::string& path, std::string* error);
    bool accept(uint32_t id, const std::string& folder, std::string* error);
    void decline(uint32_t id);
    void cancel(uint32_t id);
    void dismiss(uint32_t id);
    void link_failed(uint32_t user);
    // This side closed its link to `user`, which reports nothing back: what the link carried
    // ends as lost, as when the peer closes it.
    void link_closed(uint32_t user);

    bool on_event(const P2pLinks::Event& event);
    void pump();

    std::vector<View> transfers() const;
    std::vector<Note> take_notes();
    std::vector<std::pair<uint32_t, uint64_t>> take_link_requests();
    bool busy() const;

    Xfer* find(uint32_t user, uint32_t id);
    Xfer* find_id(uint32_t id);

    static std::string safe_name(const std::string& name);
    static std::string channel_label(uint32_t id) { return "f:" + std::to_string(id); }

private:
    static uint64_t key(uint32_t peer, uint32_t id) { return (uint64_t(peer) << 32) | id; }

    void send_ctl(uint32_t peer, const std::vector<uint8_t>& bytes);
    void offer(Xfer& x);
    void fail(Xfer& x, const std::string& reason, bool tell_peer);
    void start_sending(Xfer& x);
    void finish_receive(Xfer& x, const std::string& peer_digest_hex);
    void name_received(Xfer& x);
    void on_control(uint32_t peer, const std::vector<uint8_t>& data);
    void on_data(Xfer& x, const P2pLinks::Event& event);
    void finish_rehash(Xfer& x);
    void note(uint32_t kind, const Xfer& x, std::string text);

    P2pLinks& links;
    std::unordered_map<uint64_t, std::unique_ptr<Xfer>> xfers;
    std::vector<std::pair<uint32_t, uint64_t>> link_requests;
    std::vector<Note> notes;
};

// "Connecting", "Waiting for them to accept", ...; empty for any other value.
const char* p2p_phase_text(uint32_t phase);

// Control-message encoders, shared with the tests that play a hostile peer.
std::vector<uint8_t> p2p_offer_message(uint32_t id, const std::string& name, uint64_t size);
std::vector<uint8_t> p2p_accept_message(uint32_t id, uint64_t offset);
std::vector<uint8_t> p2p_id_message(uint8_t kind, uint32_t id);
std::vector<uint8_t> p2p_result_message(uint32_t id, bool ok, const std::string& text);

}  // namespace quarn::client
