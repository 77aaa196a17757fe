// The relay's side of the rendezvous protocol, without networking: a host program reports
// connections opening and closing and hands over every message with its clock; the hub
// answers with the frames to send and whether to close. Not used by the client itself.
// One caller at a time; no locking, no input or output.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "client/direct/rendezvous_frames.h"

namespace quarn::rendezvous {

struct Limits {
    uint64_t max_subscriptions = 0;
    uint64_t max_payload = 0;
    double posts_per_second = 0;
    double burst = 0;
    uint64_t max_connections = 0;
};

class Hub {
public:
    struct Conn {
        std::set<MailboxId> subs;
        double tokens = 0;
        int64_t last_ms = 0;  // 0 until the first post that passed the size check
    };
    struct Out {
        uint64_t conn = 0;
        std::vector<uint8_t> bytes;
    };
    struct Result {
        std::vector<Out> out;
        bool close = false;  // after sending `out`
    };

    explicit Hub(Limits limits) : limits(limits) {}

    Result open(uint64_t conn);
    // `now_ms` must never be 0.
    Result message(uint64_t conn, const uint8_t* data, size_t len, int64_t now_ms);
    void close(uint64_t conn);

    static std::vector<uint8_t> notice(NoticeCode code, const std::string& text);

    Limits limits;
    std::unordered_map<uint64_t, Conn> conns;
    std::map<MailboxId, std::set<uint64_t>> mailboxes;
    uint64_t delivered_count = 0;

private:
    void unsubscribe(uint64_t conn, const MailboxId& id);
};

}  // namespace quarn::rendezvous
