// Signing outgoing channel messages and edits with the own Ed25519 key, and turning a received
// message's signature into what its badge shows, recording what was seen in the signing key
// book. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/records_text.h"

namespace quarn::client {

class AppState;

enum class SignatureState : uint32_t { NotChecked = 0, Mismatch = 1, TrustedKey = 2, UntrustedKey = 3 };

struct SignatureView {
    SignatureState state = SignatureState::NotChecked;
    int64_t key_first_seen = 0;
    uint32_t key_messages = 0;
    bool first_with_key = false;
    bool key_verified = false;
    bool other_key_verified = false;
    bool far_off_time = false;
    uint32_t files = 0;
    uint32_t files_matched = 0;
    uint32_t files_mismatched = 0;
};

// Signing more than this far from the message's time is flagged.
constexpr int64_t kFarOffTimeMs = 600000;

// The SHA-256 of a downloaded attachment's content by media id; empty while it is not known.
using FileDigestLookup = std::function<std::vector<uint8_t>(uint64_t media_id)>;

// Fills the record's signature when signing is on, the own key is held and there are exactly 32
// digest bytes per attachment; otherwise the record stays unsigned.
void sign_message(const AppState& state, TextMessageSend& send, const std::string& text,
                  const std::vector<uint8_t>& digests);
// Signs an edit of a loaded message; an edit of a message with attachments is signed only when
// the own key signed it, reusing its digests.
void sign_edit(const AppState& state, MessageEditRequest& request);
// The badge state of a received message. Verifies once per message (the result is cached in its
// derived record) and records the outcome in the signing key book.
SignatureView signature_view(AppState& state, const TextMessageBroadcast& message,
                             const FileDigestLookup& file_sha256 = {});
// Whether an unsigned message deserves the warning: its sender usually signs.
bool unsigned_warning(AppState& state, const TextMessageBroadcast& message);

}  // namespace quarn::client
