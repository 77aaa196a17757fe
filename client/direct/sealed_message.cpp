/*
 * Builds, seals, opens and reads the messages two Direct contacts exchange through a mailbox. A
 * sender makes a payload and seals it behind a kind byte with AES-256-GCM; the receiver opens the
 * blob and hands the plaintext to the parser. Both sides must use the same pair key, mailbox and
 * sender fingerprint, or opening fails. Separately, a bounded memory of nonces tells a first
 * delivery from a repeat.
 */
#include "client/direct/sealed_message.h"

#include "core/binary_io.h"
#include "core/crypto.h"
#include "core/crypto_labels.h"

namespace quarn::client {

// Used as associated data: it is not sent in the blob but must match on opening, so a blob moved
// to another mailbox or credited to another sender does not open.
std::string blob_aad(const rendezvous::MailboxId& mailbox, const std::string& fingerprint) {
    return std::string(crypto::labels::kDirectBlobAad) + rendezvous::to_hex(mailbox) + "/" + fingerprint;
}

std::vector<uint8_t> seal_direct_message(const std::vector<uint8_t>& pair_key, const rendezvous::MailboxId& mailbox,
                                         const std::string& sender_fingerprint, DirectMessageKind kind,
                                         const std::vector<uint8_t>& payload) {
    if (pair_key.size() != crypto::kAesKeySize) return {};
    std::vector<uint8_t> plain;
    plain.reserve(1 + payload.size());
    // The kind lies inside the encrypted part, and it makes even a message without payload one
    // byte long, which open_direct_message relies on.
    plain.push_back(static_cast<uint8_t>(kind));
    plain.insert(plain.end(), payload.begin(), payload.end());
    return crypto::aes256gcm_encrypt(pair_key, plain, blob_aad(mailbox, sender_fingerprint));
}

std::optional<std::vector<uint8_t>> open_direct_message(const std::vector<uint8_t>& pair_key,
                                                        const rendezvous::MailboxId& mailbox,
                                                        const std::string& sender_fingerprint,
                                                        const std::vector<uint8_t>& blob) {
    if (pair_key.size() != crypto::kAesKeySize) return std::nullopt;
    std::vector<uint8_t> plain = crypto::aes256gcm_decrypt(pair_key, blob, blob_aad(mailbox, sender_fingerprint));
    // Every message holds its kind byte, so an empty result is always a failure.
    if (plain.empty()) return std::nullopt;
    return plain;
}

std::vector<uint8_t> here_payload(const std::string& display_name) {
    BinaryWriter w;
    w.write_string(display_name);
    return std::move(w.buffer);
}

std::vector<uint8_t> signal_payload(uint32_t link_id, const std::vector<uint8_t>& signal) {
    BinaryWriter w;
    w.write_u32(link_id);
    w.write_bytes(signal);
    return std::move(w.buffer);
}

bool parse_direct_message(const std::vector<uint8_t>& plaintext, DirectMessage* out) {
    if (plaintext.empty() || !out) return false;
    DirectMessage m;
    m.kind = plaintext[0];
    BinaryReader r(plaintext.data() + 1, plaintext.size() - 1);
    if (m.kind == static_cast<uint8_t>(DirectMessageKind::Here)) {
        m.name = r.read_string();
        // A short name payload is forgiven and leaves the name empty, while a short signal below
        // is refused because it is useless in part. In that case out stays untouched.
        if (r.failed) m.name.clear();
        if (m.name.size() > 64) m.name.resize(64);
    } else if (m.kind == static_cast<uint8_t>(DirectMessageKind::Signal)) {
        m.link_id = r.read_u32();
        m.signal = r.read_bytes();
        if (r.failed) return false;
    }
    *out = std::move(m);
    return true;
}

bool SeenBlobs::first_sight(const rendezvous::MailboxId& mailbox, const std::vector<uint8_t>& blob) {
    if (blob.size() < crypto::kGcmNonceSize) return false;
    std::string key = rendezvous::to_hex(mailbox);
    // The hex mailbox has a fixed length, so joining it to the nonce cannot make two different
    // pairs look alike.
    key.append(reinterpret_cast<const char*>(blob.data()), crypto::kGcmNonceSize);
    if (!seen_.insert(key).second) return false;
    order_.push_back(std::move(key));
    // The set answers lookups and the queue remembers age; both hold the same keys. The 4097th key
    // pushes out the oldest, whose blob would then count as new again.
    if (order_.size() > kMaxKeys) {
        seen_.erase(order_.front());
        order_.pop_front();
    }
    return true;
}

}  // namespace quarn::client
