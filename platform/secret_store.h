// Per-user protection of small secrets (saved logins, device tokens, the Direct secret).
//
// The blob is AES-256-GCM under a random 32-byte key, laid out as nonce (12) | ciphertext |
// tag (16). The key lives in the desktop's keyring (Secret Service on the session bus, one item
// labelled "jev: protection key for saved logins") when one is reachable and unlocked, else in
// $XDG_CONFIG_HOME/jev/secret.key (default ~/.config/jev/secret.key; folder 0700, file 0600).
// An existing key file keeps being used. The keyring is asked once per process, with a time-out
// of about 2 s on the bus. Only the same user with the same key file can
// unprotect it: another account, another machine or a lost key file gives a failure, never the
// clear text. The key is created on the first protect; a key file that exists but cannot be read
// (or has the wrong size) is an error and is never replaced.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quarn::platform {

// Path of the key file under the current environment.
std::string secret_key_path();

// Where the key is kept, in words for the start-up log line; asks the keyring if needed.
std::string secret_store_backend();

// Empty optional when the key cannot be had or encryption fails.
std::optional<std::vector<uint8_t>> protect_data(const std::vector<uint8_t>& plain);

// Empty optional when the key file is missing or unreadable, or the blob is damaged or was made
// under another key.
std::optional<std::vector<uint8_t>> unprotect_data(const std::vector<uint8_t>& blob);

}  // namespace quarn::platform
