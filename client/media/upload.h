// Sending files: the entry points that check and queue an upload for the open channel or DM
// conversation, the preparation job (metadata removal, digest, preview, sealing) and the key of
// the open DM conversation. Entry points return an empty string when the upload was queued,
// else the refusal text for the caller to show. Main thread unless said.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quarn::client {

class AppState;
class NetworkClient;

// The 32-byte AES key of the open DM conversation, cached per conversation; empty when it
// cannot be had (no conversation, no key material, a failed unwrap or derivation).
std::vector<uint8_t> get_dm_aes_key(AppState& state);

}  // namespace quarn::client
