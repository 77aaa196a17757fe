#include "client/app/connection_info.h"

#include <limits>

#include "core/crypto.h"
#include "core/log.h"
#include "platform/file_read.h"
#include "platform/file_replace.h"

namespace quarn::client {

// Works on ASCII letters alone, without the locale, so the bytes of UTF-8 characters pass
// unchanged.
std::string upper_ascii(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

std::string one_line(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Where char is signed, bytes from 0x80 up would be negative and count as below 0x20; the
        // cast keeps UTF-8 text whole. Tabs are kept here, unlike in parse_connection_text.
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u == 0x7F) continue;
        out += c;
    }
    return out;
}

// For example " -12x" gives -12, and "abc" gives 0.
int64_t lenient_int(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    uint64_t v = 0;
    // The magnitude is gathered unsigned, and the negative range reaches one further than the
    // positive.
    const uint64_t limit = negative ? uint64_t(std::numeric_limits<int64_t>::max()) + 1
                                    : uint64_t(std::numeric_limits<int64_t>::max());
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const uint64_t digit = uint64_t(text[i] - '0');
        // Tests before multiplying, so v never passes the limit. With v = 922337203685477580 and a
        // positive limit ending in 807, a next digit 7 fits exactly while 8 saturates. Once at the
        // limit, further digits leave it there.
        v = v > (limit - digit) / 10 ? limit : v * 10 + digit;
    }
    if (!negative) return static_cast<int64_t>(v);
    // The magnitude 2^63 has no positive int64_t, so it cannot be cast and negated like the
    // others.
    return v == limit ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(v);
}

// ---------------------------------------------------------------------------
// Links

namespace {
// Characters of a server name that would end or change a link's parts, and '%' itself.
std::string percent_encode_name(const std::string& name) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The unsigned type keeps the shift below within the 16 hex digits; bytes from 0x80 up are
    // copied unencoded. "A/B 1" becomes "A%2FB%201".
    for (unsigned char c : name) {
        if (c == '/' || c == '?' || c == '#' || c == '%' || c == ' ' || c < 0x20 || c == 0x7F) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Only well-formed %XX sequences are decoded; a lone '%' stays as it is.
std::string percent_decode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Decodes in a single pass: "%2541" gives "%41", not "A", which is what undoes
        // percent_encode_name for a name that itself holds '%'.
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}
}  // namespace

std::optional<ConnectionInfo> parse_connection_string(const std::string& input) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    size_t b = 0, e = input.size();
    while (b < e && blank(input[b])) ++b;
    while (e > b && blank(input[e - 1])) --e;
    std::string text = input.substr(b, e - b);
    if (text.empty()) return std::nullopt;
    if (text.size() > 8 && text.compare(0, 8, "quarn://") == 0) text.erase(0, 8);

    std::string query;
    // The query goes first, so that a '/' or ':' inside it is not taken for the start of the name
    // or the port.
    if (const size_t q = text.find('?'); q != std::string::npos) {
        query = text.substr(q + 1);
        text.resize(q);
        if (text.empty()) return std::nullopt;
    }
    ConnectionInfo info;
    std::string authority = text;
    if (const size_t slash = text.find('/'); slash != std::string::npos) {
        authority = text.substr(0, slash);
        // Decoding comes before one_line, because an encoded line break such as %0A becomes a
        // control character only once decoded.
        info.server_name = one_line(percent_decode(text.substr(slash + 1)));
    }
    if (authority.empty()) return std::nullopt;
    if (const size_t colon = authority.rfind(':'); colon != std::string::npos) {
        info.host = authority.substr(0, colon);
        const int64_t port = lenient_int(authority.substr(colon + 1));
        // A port that is not a number, or is out of range such as 0 or 70000, falls back to 7770
        // instead of failing the link.
        info.port = port >= 1 && port <= 65535 ? static_cast<uint16_t>(port) : 7770;
    } else {
        info.host = authority;
    }
    if (info.host.empty()) return std::nullopt;
    if (query.size() >= 3) {
        if (const size_t fp = query.find("fp="); fp != std::string::npos) {
            const size_t start = fp + 3;
            const size_t amp = query.find('&', start);
            info.fingerprint = upper_ascii(query.substr(start, amp == std::string::npos ? std::string::npos : amp - start));
        }
    }
    return info;
}

std::string make_connection_string(const ConnectionInfo& info) {
    std::string link = "quarn://" + info.host + ":" + std::to_string(info.port);
    if (!info.server_name.empty()) link += "/" + percent_encode_name(info.server_name);
    if (!info.fingerprint.empty()) link += "?fp=" + info.fingerprint;
    return link;
}

// ---------------------------------------------------------------------------
// Connection files

bool write_connection_file(const std::string& path, const ConnectionInfo& info) {
    std::string text = "# Jev Server Connection\n";
    // Each value passes through one_line, so a line break in a description cannot add a second
    // "host=" line that the reader would take over the real one.
    auto line = [&](const char* key, const std::string& value) { text += key + std::string("=") + one_line(value) + "\n"; };
    if (!info.server_name.empty()) line("server_name", info.server_name);
    line("host", info.host);
    line("port", std::to_string(info.port));
    if (!info.fingerprint.empty()) line("fingerprint", info.fingerprint);
    if (!info.description.empty()) line("description", info.description);
    if (!info.created_at.empty()) line("created_at", info.created_at);
    return platform::replace_file(path, text, 0600);
}

std::optional<ConnectionInfo> parse_connection_file(const std::string& path) {
    std::string text;
    const platform::ReadResult got = platform::read_file_capped(path, kConnectionFileMax, text);
    if (got != platform::ReadResult::Ok) {
        // Only these two refusals are logged; a file that fails for another reason gives an empty
        // result without a log line here.
        if (got == platform::ReadResult::NotRegular || got == platform::ReadResult::TooLarge)
            log::write(log::Level::Warn, "Config", "Connection file %s refused: %s", path.c_str(),
                       platform::read_result_text(got));
        return std::nullopt;
    }
    return parse_connection_text(text);
}

std::optional<ConnectionInfo> parse_connection_text(std::string_view text) {
    ConnectionInfo info;
    bool has_host = false;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string line(text.substr(start, end - start));
        // After a last line without a line break this lands one past the end, which ends the loop.
        start = end + 1;
        // Lets files with CRLF line ends read the same as those with LF.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        // Splits at the first '=', so a value may hold more of them. Keys must match exactly,
        // without blanks around them; unknown keys are skipped, and a repeated key takes its last
        // value.
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "host") {
            // An empty "host=" line neither counts as a host nor wipes one read earlier.
            if (!value.empty()) {
                info.host = value;
                has_host = true;
            }
        } else if (key == "port") {
            info.port = static_cast<uint16_t>(lenient_int(value));
        } else if (key == "server_name") {
            info.server_name = value;
        } else if (key == "fingerprint") {
            info.fingerprint = upper_ascii(value);
        } else if (key == "description") {
            info.description = value;
        } else if (key == "created_at") {
            info.created_at = value;
        }
    }
    if (!has_host) return std::nullopt;
    // A file from anywhere: what reaches the "Connect to Server?" dialog must fit and print.
    const auto has_control = [](const std::string& t) {
        for (unsigned char c : t)
            if (c < 0x20 || c == 0x7F) return true;
        return false;
    };
    const auto without_control = [](std::string t) {
        std::string out;
        for (unsigned char c : t)
            if (c >= 0x20 && c != 0x7F) out += static_cast<char>(c);
        return out;
    };
    // The name is cleaned before its length is measured, so removed characters do not count
    // towards the limit. The host is not cleaned: a control character in it refuses the whole
    // file.
    info.server_name = without_control(info.server_name);
    if (info.host.size() > kConnectionFieldMax || has_control(info.host) || info.server_name.size() > kConnectionFieldMax) {
        log::write(log::Level::Warn, "Config", "Connection file refused: its host or server name is not one the settings take");
        return std::nullopt;
    }
    info.description = without_control(info.description);
    info.created_at = without_control(info.created_at);
    if (!info.fingerprint.empty() && !crypto::is_tls_key_fingerprint(info.fingerprint)) info.fingerprint.clear();
    return info;
}

}  // namespace quarn::client
