// Sealed Direct messages: the plaintext (a kind byte and its payload) that two contacts post to
// each other's daily mailbox, sealed under their pair key with associated data naming the
// mailbox and the sender, and the filter that drops copies delivered more than once.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "client/direct/rendezvous_frames.h"

namespace quarn::client {

enum class DirectMessageKind : uint8_t { Here = 1, Bye = 2, Signal = 3 };

// Label, the mailbox as 32 hex digits, "/", the sender's fingerprint: 84 bytes.
std::string blob_aad(const rendezvous::MailboxId& mailbox, const std::string& fingerprint);

// Nonce, ciphertext, tag; empty when the key is not 32 bytes or sealing fails.
std::vector<uint8_t> seal_direct_message(const std::vector<uint8_t>& pair_key, const rendezvous::MailboxId& mailbox,
                                         const std::string& sender_fingerprint, DirectMessageKind kind,
                                         const std::vector<uint8_t>& payload);
// The plaintext (kind byte first), or nothing when the blob does not open under this key,
// mailbox and sender.
std::optional<std::vector<uint8_t>> open_direct_message(const std::vector<uint8_t>& pair_key,
                                                        const rendezvous::MailboxId& mailbox,
                                                        const std::string& sender_fingerprint,
                                                        const std::vector<uint8_t>& blob);

// Payloads of the three kinds.
std::vector<uint8_t> here_payload(const std::string& display_name);
std::vector<uint8_t> signal_payload(uint32_t link_id, const std::vector<uint8_t>& signal);

// One opened message, read from its plaintext.
struct DirectMessage {
    uint8_t kind = 0;
    std::string name;  // here: cut to 64 bytes; empty when the payload is short
    uint32_t link_id = 0;
    std::vector<uint8_t> signal;
};
// False for an empty plaintext or a short signal payload. Unknown kinds parse (the caller
// ignores them).
bool parse_direct_message(const std::vector<uint8_t>& plaintext, DirectMessage* out);

// Keys already seen: the mailbox's 32 hex digits then the blob's 12 nonce bytes, at most 4096,
// oldest forgotten first.
class SeenBlobs {
public:
    static constexpr size_t kMaxKeys = 4096;
    // True the first time a blob is offered (it is then remembered); false for a copy and for
    // a blob shorter than its nonce.
    bool first_sight(const rendezvous::MailboxId& mailbox, const std::vector<uint8_t>& blob);
    size_t size() const { return order_.size(); }

private:
    std::set<std::string> seen_;
    std::deque<std::string> order_;
};

}  // namespace quarn::client
