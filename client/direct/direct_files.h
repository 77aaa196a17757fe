// File helpers shared by the sealed Direct files (identity, contacts, chats): whole-file reads,
// replacement through a temporary file, and the per-file keys derived from the Direct secret.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::client::direct_files {

enum class Presence { Missing, Present, Unknown };

// Unknown when the file system cannot say (permissions, I/O error): callers must not treat
// that as missing, or a save would replace a file they never read.
Presence file_presence(const std::string& path);

// Every byte of the file; empty when it cannot be opened.
std::vector<uint8_t> read_file(const std::string& path);

// Creates the parent folders (0700), then replaces the file (0600) through a temporary file
// and a rename; the old file stays whole on any failure.
bool write_file(const std::string& path, const std::vector<uint8_t>& bytes);

// 32 bytes, or empty when the secret is empty or the derivation fails.
std::vector<uint8_t> file_key(const std::vector<uint8_t>& secret, std::string_view label);

// The u32 magic (little-endian) followed by the sealed blob; empty when sealing fails.
std::vector<uint8_t> seal_file(uint32_t magic, const std::vector<uint8_t>& key, const std::vector<uint8_t>& plain,
                               std::string_view aad);

std::string join(const std::string& folder, const std::string& name);

}  // namespace quarn::client::direct_files
