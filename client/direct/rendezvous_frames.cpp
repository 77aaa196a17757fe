/*
 * Writes and reads the relay's frames, whose first byte is the type that decides the layout of the
 * rest. The builders return complete messages, and parse_frame() checks the length before it reads
 * past the type byte. The mailbox ids carried in those frames come from a shared secret and a UTC
 * day number, so two sides with the same secret and day get the same id without exchanging it.
 */
#include "client/direct/rendezvous_frames.h"

#include <cstring>
#include <string_view>

#include "core/crypto.h"
#include "core/crypto_labels.h"

namespace quarn::rendezvous {

namespace {

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Accepts lowercase only; mailbox_id() treats -1 as a failed MAC.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

// Rounds down: 86399999 ms is day 0 and 86400000 ms is day 1.
uint32_t utc_day(int64_t ms) { return static_cast<uint32_t>(static_cast<uint64_t>(ms) / 86400000u); }

std::vector<uint8_t> hello_frame() { return {kHello, 0x01}; }

std::vector<uint8_t> sub_frame(const std::vector<MailboxId>& ids, bool unsub) {
    const size_t n = ids.size() < kMaxIdsPerFrame ? ids.size() : kMaxIdsPerFrame;
    std::vector<uint8_t> out;
    out.reserve(3 + 16 * n);
    out.push_back(unsub ? kUnsub : kSub);
    // The count is two bytes, high byte first: 258 ids give 0x01 0x02 and a frame of 3 + 16 * 258
    // = 4131 bytes.
    out.push_back(static_cast<uint8_t>(n >> 8));
    out.push_back(static_cast<uint8_t>(n));
    for (size_t i = 0; i < n; ++i) out.insert(out.end(), ids[i].begin(), ids[i].end());
    return out;
}

std::vector<uint8_t> post_frame(const MailboxId& mailbox, const uint8_t* data, size_t len) {
    std::vector<uint8_t> out;
    out.reserve(17 + len);
    out.push_back(kPost);
    out.insert(out.end(), mailbox.begin(), mailbox.end());
    // With a length of 0, `data` may be null.
    if (len) out.insert(out.end(), data, data + len);
    return out;
}

bool parse_frame(const uint8_t* data, size_t len, Frame* out) {
    if (len == 0 || !data || !out) return false;
    *out = Frame{};
    out->type = data[0];
    switch (data[0]) {
        case kHello:
            if (len < 2) return false;
            out->version = data[1];
            return true;
        case kSub:
        case kUnsub: {
            if (len < 3) return false;
            const size_t n = be16(data + 1);
            // The length must match the count exactly, so two ids need 35 bytes. This also bounds
            // the copies below.
            if (len != 3 + 16 * n) return false;
            out->ids.resize(n);
            for (size_t i = 0; i < n; ++i) std::memcpy(out->ids[i].data(), data + 3 + 16 * i, 16);
            return true;
        }
        case kPost:
        case kDeliver:
            // Type byte plus id; exactly 17 bytes is a valid frame with an empty payload.
            if (len < 17) return false;
            std::memcpy(out->mailbox.data(), data + 1, 16);
            out->payload.assign(data + 17, data + len);
            return true;
        case kWelcome:
            // A minimum only: extra bytes after the known fields are ignored.
            if (len < 8) return false;
            out->version = data[1];
            out->max_subscriptions = be16(data + 2);
            out->max_payload = be32(data + 4);
            return true;
        case kNotice:
            if (len < 2) return false;
            out->code = data[1];
            out->text.assign(reinterpret_cast<const char*>(data) + 2, len - 2);
            return true;
        default:
            return false;
    }
}

std::string to_hex(const MailboxId& id) { return crypto::bytes_to_hex(id.data(), id.size()); }

MailboxId mailbox_id(const std::vector<uint8_t>& secret, uint32_t day) {
    MailboxId id{};
    const std::string message = std::string(crypto::labels::kDirectMailbox) + std::to_string(day);
    const std::string mac = crypto::hmac_sha256_hex(
        std::string_view(reinterpret_cast<const char*>(secret.data()), secret.size()), message);
    // Sixteen bytes need 32 hex digits; a shorter string means the MAC failed.
    if (mac.size() < 32) return id;
    for (size_t i = 0; i < 16; ++i) {
        const int hi = hex_value(mac[2 * i]), lo = hex_value(mac[2 * i + 1]);
        if (hi < 0 || lo < 0) return MailboxId{};
        // "a7" gives 10 << 4 | 7 = 0xa7.
        id[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return id;
}

}  // namespace quarn::rendezvous
