// Data-channel session descriptions, ICE candidate lines and the data-channel open
// protocol (RFC 8832): text and wire forms, with no network dependency so that the
// parsers can be fuzzed on their own.
#pragma once

#include "rtc/rtc.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::rtc {

enum class SetupRole { ActPass, Active, Passive };

struct Candidate::Fields {
    std::string foundation;
    uint32_t component = 1;
    uint32_t priority = 0;
    std::string address;  // numeric IPv4 or IPv6
    uint16_t port = 0;
    Type type = Type::Host;
    std::string related_address;
    uint16_t related_port = 0;
};

struct Description::Fields {
    Type type = Type::Unspec;
    std::string session_id;
    std::string mid = "0";
    std::string ice_ufrag;
    std::string ice_pwd;
    std::array<uint8_t, 32> fingerprint{};  // SHA-256 of the certificate
    SetupRole setup = SetupRole::ActPass;
    uint16_t sctp_port = 5000;
    size_t max_message_size = 65536;
    std::vector<Candidate::Fields> candidates;
    bool end_of_candidates = false;
    // Why candidate lines of the description were skipped (the first few), and how many more.
    std::vector<std::string> refused_candidates;
    size_t more_refused = 0;
};

// Parsers throw std::invalid_argument with a reason; callers log it. Reasons quote peer text
// only as printable ASCII, cut short.
Description::Fields parse_description(std::string_view sdp, Description::Type type);
std::string format_description(const Description::Fields& fields);
Candidate::Fields parse_candidate(std::string_view line);
std::string format_candidate(const Candidate::Fields& fields);

std::string format_fingerprint(const std::array<uint8_t, 32>& digest);

// Why a numeric address can be no peer's (unspecified, broadcast, multicast, link-local,
// IPv4-mapped, reserved), or empty. Loopback passes: whether it may be used depends on where
// this side gathers (see is_loopback_address).
// An IPv6 address in one of the forms that carry an IPv4 address (NAT64, IPv4-mapped,
// -translated and -compatible, 6to4, Teredo's client) is held to the IPv4 rules too.
std::string unusable_address_reason(std::string_view address);
bool is_loopback_address(std::string_view address);

// The IPv4 address a numeric IPv6 address carries, as dotted text, with the form's name; the
// local-use NAT64 block gives one reading per prefix length it may hold. Empty for any other.
struct EmbeddedIpv4 {
    std::string form;
    std::vector<std::string> addresses;
};
EmbeddedIpv4 embedded_ipv4(std::string_view address);

// Data-channel open protocol, RFC 8832.
constexpr uint32_t kPpidDcep = 50;
constexpr uint32_t kPpidString = 51;
constexpr uint32_t kPpidBinary = 53;
constexpr uint32_t kPpidStringEmpty = 56;
constexpr uint32_t kPpidBinaryEmpty = 57;

constexpr uint8_t kDcepAck = 0x02;
constexpr uint8_t kDcepOpen = 0x03;

struct DcepOpen {
    uint8_t channel_type = 0x00;
    uint16_t priority = 0;
    uint32_t reliability_parameter = 0;
    std::string label;
    std::string protocol;
};

Reliability reliability_of(const DcepOpen& open);
DcepOpen dcep_open_for(const std::string& label, const DataChannelInit& init);
std::vector<uint8_t> encode_dcep_open(const DcepOpen& open);
// Throws std::invalid_argument on a malformed or unknown message.
DcepOpen parse_dcep_open(const uint8_t* data, size_t size);

}  // namespace quarn::rtc
