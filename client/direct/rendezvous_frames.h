// The rendezvous relay's binary frames (all integers big-endian, unlike the client-server
// protocol) and the daily mailbox ids two contacts derive from their pair key. Stateless; any
// thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quarn::rendezvous {

// Ordered by plain byte-wise comparison wherever it is a set or map key.
using MailboxId = std::array<uint8_t, 16>;

enum FrameType : uint8_t {
    kHello = 0x00,
    kSub = 0x01,
    kUnsub = 0x02,
    kPost = 0x03,
    kWelcome = 0x80,
    kDeliver = 0x81,
    kNotice = 0x82,
};

enum class NoticeCode : uint8_t {
    TooManySubscriptions = 1,
    TooLarge = 2,
    TooFast = 3,
    Full = 4,
    NotAFrame = 5,
};

// One parsed frame; fields a type does not fill stay empty.
struct Frame {
    uint8_t type = 0;
    uint8_t version = 0;
    std::vector<MailboxId> ids;
    MailboxId mailbox{};
    std::vector<uint8_t> payload;
    uint16_t max_subscriptions = 0;
    uint32_t max_payload = 0;
    uint8_t code = 0;
    std::string text;
};

constexpr size_t kMaxIdsPerFrame = 65535;

uint32_t utc_day(int64_t ms);
std::vector<uint8_t> hello_frame();
// More than 65535 ids: only the first 65535 are written.
std::vector<uint8_t> sub_frame(const std::vector<MailboxId>& ids, bool unsub);
std::vector<uint8_t> post_frame(const MailboxId& mailbox, const uint8_t* data, size_t len);
// True for one of the seven frame types with a valid length. A length of 0 leaves `out`
// untouched; otherwise it is reset first.
bool parse_frame(const uint8_t* data, size_t len, Frame* out);
std::string to_hex(const MailboxId& id);
// First 16 bytes of HMAC-SHA256(secret, mailbox label + decimal day); all zero if the MAC fails.
MailboxId mailbox_id(const std::vector<uint8_t>& secret, uint32_t day);

}  // namespace quarn::rendezvous
