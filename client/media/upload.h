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

// Files from disk: the open channel, or the open DM conversation (always sealed).
std::string start_channel_upload(const std::string& path, AppState& state, NetworkClient& net, bool spoiler);
std::string start_dm_upload(const std::string& path, AppState& state, NetworkClient& net, bool spoiler);
// Bytes in memory (voice messages, clipboard images), under the given name and type.
std::string start_channel_upload_memory(const std::string& name, const std::string& mime, std::vector<uint8_t> data,
                                        AppState& state, NetworkClient& net);
std::string start_dm_upload_memory(const std::string& name, const std::string& mime, std::vector<uint8_t> data,
                                   AppState& state, NetworkClient& net);

// The server's limit in bytes (100 MiB when it gave none), kept below 4 GiB: sizes go as u32.
uint64_t max_upload_bytes(const AppState& state, uint32_t* out_mb);
// By the file name's extension, case ignored; application/octet-stream when unknown.
std::string detect_mime(const std::string& file_name);
// The final path component, "SPOILER_" in front when asked and not already there.
std::string upload_name(const std::string& path, bool spoiler);

}  // namespace quarn::client
