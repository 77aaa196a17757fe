// Server descriptions from quarn:// links and ".jev" connection files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarn::client {

struct ConnectionInfo {
    std::string server_name;
    std::string host;  // never empty in a parsed result
    uint16_t port = 7770;
    std::string fingerprint;  // upper case as parsed; not checked for form here
    std::string description;
    std::string created_at;
};

// quarn://host[:port][/name][?fp=...], or a bare host[:port]; the name is percent-decoded.
std::optional<ConnectionInfo> parse_connection_string(const std::string& text);
// The invite link of a server: quarn://host:port[/name][?fp=...]. The name is percent-encoded
// where it holds '/', '?', '#', '%', blanks or control characters, so no name adds a part.
std::string make_connection_string(const ConnectionInfo& info);

// Replaces the file whole; false when it cannot be written.
bool write_connection_file(const std::string& path, const ConnectionInfo& info);
// A connection file is a few lines: anything larger, or not a regular file, is refused.
constexpr size_t kConnectionFileMax = 64 * 1024;
// Empty when the file cannot be opened, is refused, names no host, or carries a host or server
// name longer than the login window's fields (kConnectionFieldMax bytes) or a host with control
// characters. A fingerprint that is not well formed is taken as none; control characters are
// taken out of the name and description.
constexpr size_t kConnectionFieldMax = 255;
std::optional<ConnectionInfo> parse_connection_file(const std::string& path);
// The reader of a connection file's text, for what was read by other means.
std::optional<ConnectionInfo> parse_connection_text(std::string_view text);
// An invite link is one short line; longer clipboard text is not parsed at all.
constexpr size_t kInviteTextMax = 4096;

// ---- text rules shared with the settings file

// Fingerprints compare case-insensitively; we keep them upper case.
std::string upper_ascii(std::string text);
// Drops the control characters (line breaks above all) that would let a value plant a line.
std::string one_line(const std::string& text);
// Decimal integer read leniently: leading blanks and a sign allowed, anything after the digits
// ignored, no digits give 0; saturates at the 64-bit range.
int64_t lenient_int(const std::string& text);

}  // namespace quarn::client
