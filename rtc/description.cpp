#include "rtc/description.h"

#include <arpa/inet.h>

#include <cctype>
#include <charconv>
#include <cstring>
#include <initializer_list>
#include <stdexcept>

namespace quarn::rtc {

namespace {

// Descriptions and candidates come from the peer; keep them small.
constexpr size_t kMaxDescriptionSize = 64 * 1024;
constexpr size_t kMaxCandidateSize = 1024;
constexpr size_t kMaxCandidates = 64;
constexpr size_t kMaxRefusedNoted = 8;

[[noreturn]] void refuse(const std::string& why) { throw std::invalid_argument(why); }

bool ice_chars(std::string_view s) {
    for (char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '/'))
            return false;
    return true;
}

std::vector<std::string_view> split_words(std::string_view s) {
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && s[i] == ' ') ++i;
        size_t start = i;
        while (i < s.size() && s[i] != ' ') ++i;
        if (i > start) words.push_back(s.substr(start, i - start));
        if (words.size() > 64) refuse("too many words");
    }
    return words;
}

template <typename T>
bool parse_number(std::string_view s, T& out) {
    if (s.empty() || s.size() > 20) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && ptr == s.data() + s.size();
}

// Peer text for a log line: printable ASCII only, cut to max characters.
std::string printable(std::string_view s, size_t max) {
    std::string out;
    for (size_t i = 0; i < s.size() && i < max; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        out += c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?';
    }
    if (s.size() > max) out += "...";
    return out;
}

bool numeric_address(std::string_view s) {
    if (s.empty() || s.size() >= INET6_ADDRSTRLEN) return false;
    char text[INET6_ADDRSTRLEN];
    std::memcpy(text, s.data(), s.size());
    text[s.size()] = 0;
    unsigned char buf[16];
    return inet_pton(AF_INET, text, buf) == 1 || inet_pton(AF_INET6, text, buf) == 1;
}

// Why an address that is not numeric is refused; peers send mDNS names by default, and
// those are not resolved here.
std::string non_numeric_reason(std::string_view s) {
    std::string what = "candidate address " + printable(s, 64);
    size_t zone = s.find('%');
    if (zone != std::string_view::npos && zone > 0 && numeric_address(s.substr(0, zone)))
        return what + " is an IPv6 address with a zone, which this side cannot use";
    std::string lower(s.substr(0, std::min<size_t>(s.size(), 300)));
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.size() > 6 && lower.compare(lower.size() - 6, 6, ".local") == 0)
        return what + " is an mDNS host name, which is not resolved (no LAN discovery)";
    return what + " is not a numeric IP address; host names are not resolved";
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::array<uint8_t, 32> parse_fingerprint(std::string_view value) {
    auto words = split_words(value);
    if (words.size() != 2) refuse("fingerprint needs a hash name and a value");
    std::string hash(words[0]);
    for (auto& c : hash) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (hash != "sha-256") refuse("fingerprint hash is not sha-256");
    std::string_view hex = words[1];
    std::array<uint8_t, 32> out{};
    if (hex.size() != 32 * 3 - 1) refuse("fingerprint has the wrong length");
    for (size_t i = 0; i < 32; ++i) {
        int hi = hex_value(hex[i * 3]), lo = hex_value(hex[i * 3 + 1]);
        if (hi < 0 || lo < 0 || (i < 31 && hex[i * 3 + 2] != ':')) refuse("fingerprint is not colon-separated hex");
        out[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return out;
}

bool parse_address(std::string_view s, int& family, unsigned char (&bytes)[16]) {
    if (s.empty() || s.size() >= INET6_ADDRSTRLEN) return false;
    char text[INET6_ADDRSTRLEN];
    std::memcpy(text, s.data(), s.size());
    text[s.size()] = 0;
    if (inet_pton(AF_INET, text, bytes) == 1) family = AF_INET;
    else if (inet_pton(AF_INET6, text, bytes) == 1) family = AF_INET6;
    else return false;
    return true;
}

std::string ipv4_reason(const unsigned char* a) {
    if (a[0] == 0) return "an unspecified (this-network) address";
    if (a[0] == 255 && a[1] == 255 && a[2] == 255 && a[3] == 255) return "the broadcast address";
    if (a[0] >= 224 && a[0] <= 239) return "a multicast address";
    if (a[0] >= 240) return "a reserved address";
    if (a[0] == 169 && a[1] == 254) return "a link-local address";
    return {};
}

// An IPv4 address inside an IPv6 one, and where it sits.
struct Embedding {
    const char* form = nullptr;
    std::vector<std::array<unsigned char, 4>> v4;
};

bool starts(const unsigned char* a, std::initializer_list<unsigned char> prefix) {
    size_t i = 0;
    for (unsigned char b : prefix)
        if (a[i++] != b) return false;
    return true;
}

std::array<unsigned char, 4> octets(const unsigned char* a, int b0, int b1, int b2, int b3) { return {a[b0], a[b1], a[b2], a[b3]}; }

// The forms a translator or tunnel reaches the IPv4 address inside. The local-use NAT64 block
// may hold a prefix of any of the lengths RFC 6052 allows from /48 up, which places the address
// differently: each of those readings is given, the /96 one first. No peer's own address is in
// that block, so one that any reading refuses is refused.
Embedding embedding_of(const unsigned char* a) {
    static const unsigned char kZero[16] = {};
    Embedding e;
    if (starts(a, {0x00, 0x64, 0xff, 0x9b}) && std::memcmp(a + 4, kZero, 8) == 0) {
        e.form = "a NAT64 address";
        e.v4.push_back(octets(a, 12, 13, 14, 15));
    } else if (starts(a, {0x00, 0x64, 0xff, 0x9b, 0x00, 0x01})) {
        e.form = "a local-use NAT64 address";
        e.v4 = {octets(a, 12, 13, 14, 15), octets(a, 9, 10, 11, 12), octets(a, 7, 9, 10, 11), octets(a, 6, 7, 9, 10)};
    } else if (std::memcmp(a, kZero, 10) == 0 && a[10] == 0xff && a[11] == 0xff) {
        e.form = "an IPv4-mapped address";
        e.v4.push_back(octets(a, 12, 13, 14, 15));
    } else if (std::memcmp(a, kZero, 8) == 0 && a[8] == 0xff && a[9] == 0xff && a[10] == 0 && a[11] == 0) {
        e.form = "an IPv4-translated address";
        e.v4.push_back(octets(a, 12, 13, 14, 15));
    } else if (std::memcmp(a, kZero, 12) == 0 && !(std::memcmp(a, kZero, 15) == 0 && a[15] <= 1)) {
        e.form = "an IPv4-compatible address";
        e.v4.push_back(octets(a, 12, 13, 14, 15));
    } else if (starts(a, {0x20, 0x02})) {
        e.form = "a 6to4 address";
        e.v4.push_back(octets(a, 2, 3, 4, 5));
    } else if (starts(a, {0x20, 0x01, 0x00, 0x00})) {
        // Teredo stores the client's address inverted.
        e.form = "a Teredo address";
        e.v4.push_back({static_cast<unsigned char>(~a[12]), static_cast<unsigned char>(~a[13]),
                        static_cast<unsigned char>(~a[14]), static_cast<unsigned char>(~a[15])});
    }
    return e;
}

std::string dotted(const std::array<unsigned char, 4>& v4) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, v4.data(), text, sizeof text);
    return text;
}

}  // namespace

EmbeddedIpv4 embedded_ipv4(std::string_view address) {
    int family = 0;
    unsigned char a[16] = {};
    EmbeddedIpv4 out;
    if (!parse_address(address, family, a) || family != AF_INET6) return out;
    const Embedding e = embedding_of(a);
    if (!e.form) return out;
    out.form = e.form;
    for (const auto& v4 : e.v4) out.addresses.push_back(dotted(v4));
    return out;
}

std::string unusable_address_reason(std::string_view address) {
    int family = 0;
    unsigned char a[16] = {};
    if (!parse_address(address, family, a)) return "not a numeric address";
    if (family == AF_INET) return ipv4_reason(a);
    static const unsigned char kZero[16] = {};
    if (std::memcmp(a, kZero, 16) == 0) return "the unspecified address";
    if (std::memcmp(a, kZero, 10) == 0 && a[10] == 0xff && a[11] == 0xff) return "an IPv4-mapped IPv6 address";
    // ::1 is loopback; the rest of ::/96 is the deprecated IPv4-compatible form.
    if (std::memcmp(a, kZero, 12) == 0 && !(std::memcmp(a, kZero, 15) == 0 && a[15] == 1)) return "a reserved IPv6 address";
    if (a[0] == 0xff) return "a multicast address";
    if (a[0] == 0xfe && (a[1] & 0xc0) == 0x80) return "a link-local address";
    if (a[0] == 0xfe && (a[1] & 0xc0) == 0xc0) return "a site-local address";
    // 100::/64, the discard prefix.
    if (a[0] == 0x01 && std::memcmp(a + 1, kZero, 7) == 0) return "a reserved IPv6 address";
    // A translator or tunnel on the way delivers to the IPv4 address inside: it is held to the
    // IPv4 rules, and loopback inside is never this host's own.
    const Embedding e = embedding_of(a);
    for (const auto& v4 : e.v4) {
        std::string why = v4[0] == 127 ? "a loopback address" : ipv4_reason(v4.data());
        if (!why.empty()) return why + " (" + dotted(v4) + ") inside " + e.form;
    }
    return {};
}

bool is_loopback_address(std::string_view address) {
    int family = 0;
    unsigned char a[16] = {};
    if (!parse_address(address, family, a)) return false;
    if (family == AF_INET) return a[0] == 127;
    static const unsigned char kZero[15] = {};
    return std::memcmp(a, kZero, 15) == 0 && a[15] == 1;
}

// ---- Candidates ---------------------------------------------------------------------

Candidate::Fields parse_candidate(std::string_view line) {
    if (line.size() > kMaxCandidateSize) refuse("candidate line too long (" + std::to_string(line.size()) + " bytes)");
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    if (line.substr(0, 2) == "a=") line.remove_prefix(2);
    if (line.substr(0, 10) != "candidate:") refuse("not a candidate line");
    line.remove_prefix(10);
    auto w = split_words(line);
    if (w.size() < 8) refuse("candidate has too few fields");
    Candidate::Fields c;
    if (w[0].empty() || w[0].size() > 32 || !ice_chars(w[0])) refuse("bad candidate foundation");
    c.foundation = std::string(w[0]);
    if (!parse_number(w[1], c.component) || c.component != 1) refuse("candidate component is not 1");
    std::string transport(w[2]);
    for (auto& ch : transport) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (transport != "UDP") refuse("candidate transport " + printable(w[2], 16) + " is not UDP");
    if (!parse_number(w[3], c.priority) || c.priority == 0) refuse("bad candidate priority");
    if (!numeric_address(w[4])) refuse(non_numeric_reason(w[4]));
    // Nothing a peer can be reached at: sending there would only serve whoever forged it.
    if (std::string why = unusable_address_reason(w[4]); !why.empty())
        refuse("candidate address " + printable(w[4], 64) + " is " + why);
    c.address = std::string(w[4]);
    if (!parse_number(w[5], c.port) || c.port == 0) refuse("bad candidate port");
    if (w[6] != "typ") refuse("candidate type missing");
    if (w[7] == "host") c.type = Candidate::Type::Host;
    else if (w[7] == "srflx") c.type = Candidate::Type::ServerReflexive;
    else if (w[7] == "prflx") c.type = Candidate::Type::PeerReflexive;
    else if (w[7] == "relay") c.type = Candidate::Type::Relayed;
    else refuse("unknown candidate type");
    // Extensions come in name/value pairs; only the related address is ours to read.
    for (size_t i = 8; i + 1 < w.size(); i += 2) {
        if (w[i] == "raddr") {
            if (!numeric_address(w[i + 1])) refuse("bad related address");
            c.related_address = std::string(w[i + 1]);
        } else if (w[i] == "rport") {
            if (!parse_number(w[i + 1], c.related_port)) refuse("bad related port");
        }
    }
    return c;
}

std::string format_candidate(const Candidate::Fields& c) {
    static const char* const kTypes[] = {"host", "host", "srflx", "prflx", "relay"};
    std::string s = "candidate:" + c.foundation + " " + std::to_string(c.component) + " UDP " +
                    std::to_string(c.priority) + " " + c.address + " " + std::to_string(c.port) + " typ " +
                    kTypes[static_cast<int>(c.type)];
    if (!c.related_address.empty())
        s += " raddr " + c.related_address + " rport " + std::to_string(c.related_port);
    return s;
}

// ---- Session descriptions ------------------------------------------------------------

std::string format_fingerprint(const std::array<uint8_t, 32>& digest) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < digest.size(); ++i) {
        if (i) s += ':';
        s += kHex[digest[i] >> 4];
        s += kHex[digest[i] & 15];
    }
    return s;
}

Description::Fields parse_description(std::string_view sdp, Description::Type type) {
    if (sdp.size() > kMaxDescriptionSize) refuse("description too long");
    Description::Fields d;
    d.type = type;
    bool have_v = false, have_fingerprint = false, have_setup = false;
    int media_sections = 0;
    size_t pos = 0;
    while (pos < sdp.size()) {
        size_t end = sdp.find('\n', pos);
        if (end == std::string_view::npos) end = sdp.size();
        std::string_view line = sdp.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        if (line.size() < 2 || line[1] != '=') refuse("line is not <type>=<value>");
        std::string_view value = line.substr(2);
        switch (line[0]) {
        case 'v':
            if (value != "0") refuse("unknown description version");
            have_v = true;
            break;
        case 'o': {
            auto w = split_words(value);
            if (w.size() == 6) d.session_id = std::string(w[1]);
            break;
        }
        case 'm': {
            ++media_sections;
            if (media_sections > 1) refuse("more than one media section");
            auto w = split_words(value);
            if (w.size() < 4 || w[0] != "application") refuse("media section is not an application section");
            if (w[2] != "UDP/DTLS/SCTP" && w[2] != "DTLS/SCTP") refuse("media section is not SCTP over DTLS");
            break;
        }
        case 'a': {
            size_t colon = value.find(':');
            std::string_view name = value.substr(0, colon);
            std::string_view arg = colon == std::string_view::npos ? std::string_view() : value.substr(colon + 1);
            if (name == "ice-ufrag") {
                if (arg.size() < 4 || arg.size() > 256 || !ice_chars(arg)) refuse("bad ice-ufrag");
                d.ice_ufrag = std::string(arg);
            } else if (name == "ice-pwd") {
                if (arg.size() < 22 || arg.size() > 256 || !ice_chars(arg)) refuse("bad ice-pwd");
                d.ice_pwd = std::string(arg);
            } else if (name == "fingerprint") {
                d.fingerprint = parse_fingerprint(arg);
                have_fingerprint = true;
            } else if (name == "setup") {
                if (arg == "actpass") d.setup = SetupRole::ActPass;
                else if (arg == "active") d.setup = SetupRole::Active;
                else if (arg == "passive") d.setup = SetupRole::Passive;
                else refuse("unknown setup role");
                have_setup = true;
            } else if (name == "sctp-port") {
                if (!parse_number(arg, d.sctp_port) || d.sctp_port == 0) refuse("bad sctp-port");
            } else if (name == "max-message-size") {
                uint64_t size = 0;
                if (!parse_number(arg, size)) refuse("bad max-message-size");
                // 0 means no limit; keep one anyway so a buffer is never sized by the peer.
                d.max_message_size = size == 0 || size > (1u << 30) ? (1u << 30) : static_cast<size_t>(size);
            } else if (name == "mid") {
                if (arg.empty() || arg.size() > 32) refuse("bad mid");
                d.mid = std::string(arg);
            } else if (name == "candidate") {
                if (d.candidates.size() >= kMaxCandidates) refuse("too many candidates");
                try {
                    d.candidates.push_back(parse_candidate(value));
                } catch (const std::invalid_argument& e) {
                    // A candidate kind this side cannot use (TCP, mDNS name) is not a broken
                    // description; it is noted for the log.
                    if (d.refused_candidates.size() < kMaxRefusedNoted) d.refused_candidates.push_back(e.what());
                    else ++d.more_refused;
                }
            } else if (name == "end-of-candidates") {
                d.end_of_candidates = true;
            }
            break;
        }
        default: break;
        }
    }
    if (!have_v) refuse("no version line");
    if (media_sections != 1) refuse("no application media section");
    if (d.ice_ufrag.empty() || d.ice_pwd.empty()) refuse("no ICE credentials");
    if (!have_fingerprint) refuse("no fingerprint");
    if (!have_setup) refuse("no setup role");
    if (type == Description::Type::Answer && d.setup == SetupRole::ActPass) refuse("an answer must choose a setup role");
    return d;
}

std::string format_description(const Description::Fields& d) {
    static const char* const kSetup[] = {"actpass", "active", "passive"};
    std::string s;
    s += "v=0\r\n";
    s += "o=- " + (d.session_id.empty() ? std::string("0") : d.session_id) + " 0 IN IP4 127.0.0.1\r\n";
    s += "s=-\r\n";
    s += "t=0 0\r\n";
    s += "a=group:BUNDLE " + d.mid + "\r\n";
    s += "a=ice-options:trickle\r\n";
    s += "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n";
    s += "c=IN IP4 0.0.0.0\r\n";
    s += "a=mid:" + d.mid + "\r\n";
    s += "a=ice-ufrag:" + d.ice_ufrag + "\r\n";
    s += "a=ice-pwd:" + d.ice_pwd + "\r\n";
    s += "a=fingerprint:sha-256 " + format_fingerprint(d.fingerprint) + "\r\n";
    s += std::string("a=setup:") + kSetup[static_cast<int>(d.setup)] + "\r\n";
    s += "a=sctp-port:" + std::to_string(d.sctp_port) + "\r\n";
    s += "a=max-message-size:" + std::to_string(d.max_message_size) + "\r\n";
    for (const auto& c : d.candidates) s += "a=" + format_candidate(c) + "\r\n";
    if (d.end_of_candidates) s += "a=end-of-candidates\r\n";
    return s;
}

// ---- Public value types ----------------------------------------------------------------

namespace {
Description::Type type_from_string(const std::string& type) {
    if (type == "offer") return Description::Type::Offer;
    if (type == "answer") return Description::Type::Answer;
    refuse("description type is neither offer nor answer");
}
}  // namespace

Description::Description(const std::string& sdp, const std::string& type) {
    try {
        fields_ = std::make_shared<Fields>(parse_description(sdp, type_from_string(type)));
    } catch (const std::invalid_argument& e) {
        auto empty = std::make_shared<Fields>();
        empty->type = type == "offer" ? Type::Offer : type == "answer" ? Type::Answer : Type::Unspec;
        fields_ = std::move(empty);
        error_ = e.what();
    }
}

Description::Description(std::shared_ptr<const Fields> fields) : fields_(std::move(fields)) {}

Description::Type Description::type() const { return fields_->type; }

std::string Description::typeString() const {
    switch (fields_->type) {
    case Type::Offer: return "offer";
    case Type::Answer: return "answer";
    default: return "unspec";
    }
}

Description::operator std::string() const { return usable() ? format_description(*fields_) : std::string(); }

Candidate::Candidate(const std::string& candidate, const std::string& mid) {
    try {
        if (mid.size() > 32) refuse("media id longer than 32 bytes");
        mid_ = mid;
        fields_ = std::make_shared<Fields>(parse_candidate(candidate));
    } catch (const std::invalid_argument& e) {
        fields_ = std::make_shared<Fields>();
        error_ = e.what();
    }
}

Candidate::Candidate(std::shared_ptr<const Fields> fields, std::string mid)
    : fields_(std::move(fields)), mid_(std::move(mid)) {}

Candidate::Type Candidate::type() const { return fields_->type; }
std::string Candidate::address() const { return fields_->address; }
uint16_t Candidate::port() const { return fields_->port; }
Candidate::operator std::string() const { return usable() ? format_candidate(*fields_) : std::string(); }

// ---- ICE server URLs -------------------------------------------------------------------

namespace {
std::string percent_decode(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%') {
            if (i + 2 >= s.size()) refuse("bad percent escape in URL");
            int hi = hex_value(s[i + 1]);
            int lo = hex_value(s[i + 2]);
            if (hi < 0 || lo < 0) refuse("bad percent escape in URL");
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}
}  // namespace

IceServer::IceServer(const std::string& url_text) {
    std::string_view url = url_text;
    if (url.size() > 1024) refuse("ICE server URL too long");
    size_t colon = url.find(':');
    if (colon == std::string_view::npos) refuse("ICE server URL has no scheme");
    std::string_view scheme = url.substr(0, colon);
    std::string_view rest = url.substr(colon + 1);
    if (rest.substr(0, 2) == "//") rest.remove_prefix(2);
    if (scheme == "stun" || scheme == "stuns") {
        type = Type::Stun;
    } else if (scheme == "turn" || scheme == "turns") {
        type = Type::Turn;
        relayType = scheme == "turns" ? RelayType::TurnTls : RelayType::TurnUdp;
        port = scheme == "turns" ? 5349 : 3478;
    } else {
        refuse("ICE server URL scheme is not stun, turn or turns");
    }
    size_t query = rest.find('?');
    if (query != std::string_view::npos) {
        std::string_view q = rest.substr(query + 1);
        rest = rest.substr(0, query);
        if (q == "transport=udp") {
            if (relayType != RelayType::TurnTls) relayType = RelayType::TurnUdp;
        } else if (q == "transport=tcp") {
            if (relayType != RelayType::TurnTls) relayType = RelayType::TurnTcp;
        } else {
            refuse("unknown ICE server URL query");
        }
    }
    size_t at = rest.rfind('@');
    if (at != std::string_view::npos) {
        std::string_view user_info = rest.substr(0, at);
        rest = rest.substr(at + 1);
        // Time-limited TURN user names hold colons; the password never does.
        size_t split = user_info.rfind(':');
        if (split == std::string_view::npos) refuse("ICE server URL credentials need user:password");
        username = percent_decode(user_info.substr(0, split));
        password = percent_decode(user_info.substr(split + 1));
    }
    if (type == Type::Turn && username.empty()) refuse("TURN server URL without credentials");
    std::string_view host = rest;
    std::string_view port_text;
    if (!host.empty() && host[0] == '[') {
        size_t close = host.find(']');
        if (close == std::string_view::npos) refuse("unterminated IPv6 address in URL");
        if (close + 1 < host.size()) {
            if (host[close + 1] != ':') refuse("bad text after IPv6 address in URL");
            port_text = host.substr(close + 2);
        }
        host = host.substr(1, close - 1);
    } else {
        size_t pc = host.rfind(':');
        if (pc != std::string_view::npos) {
            port_text = host.substr(pc + 1);
            host = host.substr(0, pc);
        }
    }
    if (host.empty() || host.size() > 253) refuse("ICE server URL without host");
    for (char c : host)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' || c == '_'))
            refuse("bad character in ICE server host");
    hostname = std::string(host);
    if (!port_text.empty() && (!parse_number(port_text, port) || port == 0)) refuse("bad ICE server port");
}

// ---- Data-channel open protocol --------------------------------------------------------

namespace {
constexpr uint8_t kReliable = 0x00;
constexpr uint8_t kPartialRexmit = 0x01;
constexpr uint8_t kPartialTimed = 0x02;
constexpr uint8_t kUnorderedBit = 0x80;
}  // namespace

Reliability reliability_of(const DcepOpen& open) {
    Reliability r;
    r.unordered = (open.channel_type & kUnorderedBit) != 0;
    switch (open.channel_type & ~kUnorderedBit) {
    case kPartialRexmit: r.maxRetransmits = open.reliability_parameter; break;
    case kPartialTimed: r.maxPacketLifeTime = std::chrono::milliseconds(open.reliability_parameter); break;
    default: break;
    }
    return r;
}

DcepOpen dcep_open_for(const std::string& label, const DataChannelInit& init) {
    DcepOpen o;
    o.label = label;
    o.protocol = init.protocol;
    const auto& r = init.reliability;
    if (r.maxRetransmits) {
        o.channel_type = kPartialRexmit;
        o.reliability_parameter = *r.maxRetransmits;
    } else if (r.maxPacketLifeTime) {
        o.channel_type = kPartialTimed;
        o.reliability_parameter = static_cast<uint32_t>(r.maxPacketLifeTime->count());
    } else {
        o.channel_type = kReliable;
    }
    if (r.unordered) o.channel_type |= kUnorderedBit;
    return o;
}

std::vector<uint8_t> encode_dcep_open(const DcepOpen& o) {
    if (o.label.size() > 0xffff || o.protocol.size() > 0xffff) refuse("label or protocol too long");
    std::vector<uint8_t> m(12);
    m[0] = kDcepOpen;
    m[1] = o.channel_type;
    m[2] = static_cast<uint8_t>(o.priority >> 8);
    m[3] = static_cast<uint8_t>(o.priority);
    for (int i = 0; i < 4; ++i) m[4 + i] = static_cast<uint8_t>(o.reliability_parameter >> (24 - 8 * i));
    m[8] = static_cast<uint8_t>(o.label.size() >> 8);
    m[9] = static_cast<uint8_t>(o.label.size());
    m[10] = static_cast<uint8_t>(o.protocol.size() >> 8);
    m[11] = static_cast<uint8_t>(o.protocol.size());
    m.insert(m.end(), o.label.begin(), o.label.end());
    m.insert(m.end(), o.protocol.begin(), o.protocol.end());
    return m;
}

DcepOpen parse_dcep_open(const uint8_t* data, size_t size) {
    if (size < 12) refuse("open message shorter than its header");
    if (data[0] != kDcepOpen) refuse("not an open message");
    DcepOpen o;
    o.channel_type = data[1];
    uint8_t base = o.channel_type & ~kUnorderedBit;
    if (base != kReliable && base != kPartialRexmit && base != kPartialTimed) refuse("unknown channel type");
    o.priority = static_cast<uint16_t>(data[2] << 8 | data[3]);
    o.reliability_parameter = static_cast<uint32_t>(data[4]) << 24 | static_cast<uint32_t>(data[5]) << 16 |
                              static_cast<uint32_t>(data[6]) << 8 | data[7];
    size_t label_size = static_cast<size_t>(data[8] << 8 | data[9]);
    size_t protocol_size = static_cast<size_t>(data[10] << 8 | data[11]);
    if (12 + label_size + protocol_size != size) refuse("open message lengths do not match its size");
    o.label.assign(reinterpret_cast<const char*>(data + 12), label_size);
    o.protocol.assign(reinterpret_cast<const char*>(data + 12 + label_size), protocol_size);
    return o;
}

}  // namespace quarn::rtc
