/*
 * Checks the text and byte parsers of the rtc code: session descriptions, ICE candidates, ICE
 * server URLs, data channel open messages, CRC32c, log levels and SCTP stream-reset notifications.
 * The description tests start from one valid sample, which is formatted to SDP and then spoiled by
 * a single text edit, so a refusal can be traced to that edit. Parse functions report bad input by
 * throwing std::invalid_argument, while the Description and Candidate classes keep the reason and
 * answer through usable() and error(). Tables carry the expected outcome beside the input, and the
 * tests share no mutable state, so they can run in any order.
 */
#include "rtc/crc32c.h"
#include "rtc/description.h"
#include "rtc/sctp_events.h"

#include <gtest/gtest.h>
#include <usrsctp.h>

#include <cstring>
#include <random>

using namespace quarn::rtc;

namespace {

// The tests below edit the formatted text of these values by literal match, so a changed ufrag,
// password, port or limit must be changed in their replace() calls too. ActPass suits an offer
// only: the same text parsed as an answer is refused.
Description::Fields sample_fields() {
    Description::Fields d;
    d.type = Description::Type::Offer;
    d.session_id = "12345";
    d.ice_ufrag = "abcd1234";
    d.ice_pwd = "0123456789abcdefghijklmn";
    // Gives 32 different bytes, 0 to 217, so a swapped, dropped or repeated byte shows in a
    // comparison.
    for (size_t i = 0; i < 32; ++i) d.fingerprint[i] = static_cast<uint8_t>(i * 7);
    d.setup = SetupRole::ActPass;
    d.sctp_port = 5000;
    d.max_message_size = 262144;
    d.candidates.push_back(parse_candidate("candidate:1 1 UDP 2130706431 192.0.2.2 40000 typ host"));
    return d;
}

std::string sample_sdp() { return format_description(sample_fields()); }

// Changes the first match only. A missing `from` fails the test and returns the text unedited, so
// a case that no longer matches the formatter's output is reported instead of quietly testing the
// valid sample.
std::string replace(std::string s, const std::string& from, const std::string& to) {
    auto pos = s.find(from);
    EXPECT_NE(pos, std::string::npos) << from;
    if (pos != std::string::npos) s.replace(pos, from.size(), to);
    return s;
}

}  // namespace

TEST(Description, RoundTripsThroughText) {
    auto want = sample_fields();
    // The type is passed in because SDP text does not say whether it is an offer or an answer.
    auto got = parse_description(format_description(want), Description::Type::Offer);
    EXPECT_EQ(got.ice_ufrag, want.ice_ufrag);
    EXPECT_EQ(got.ice_pwd, want.ice_pwd);
    EXPECT_EQ(got.fingerprint, want.fingerprint);
    EXPECT_EQ(got.setup, SetupRole::ActPass);
    EXPECT_EQ(got.sctp_port, 5000);
    EXPECT_EQ(got.max_message_size, 262144u);
    // Stops the test here on a wrong count, since the next line indexes the list.
    ASSERT_EQ(got.candidates.size(), 1u);
    EXPECT_EQ(got.candidates[0].address, "192.0.2.2");

    Description d(sample_sdp(), "offer");
    EXPECT_EQ(d.typeString(), "offer");
    // Goes through the class twice, text to object to text to object, so its string conversion
    // must give text that its own constructor accepts.
    EXPECT_EQ(Description(std::string(d), "offer").fields().fingerprint, want.fingerprint);
}

TEST(Description, AcceptsBareLineFeedsAndDefaultsTheMessageLimit) {
    // The attribute has to go while lines still end in CRLF; after the loop below has dropped the
    // carriage returns, this search text would no longer be found.
    std::string sdp = replace(sample_sdp(), "a=max-message-size:262144\r\n", "");
    std::string lf;
    for (char c : sdp)
        if (c != '\r') lf += c;
    // With the attribute absent the limit is 65536, not the 262144 of the sample and not zero.
    EXPECT_EQ(parse_description(lf, Description::Type::Offer).max_message_size, 65536u);
}

TEST(Description, RefusesMalformedDescriptions) {
    const std::string good = sample_sdp();
    // Formatted separately so that cases can cut or replace exactly the text that stands in the
    // sample.
    const std::string fp = format_fingerprint(sample_fields().fingerprint);
    struct Case {
        const char* what;
        std::string sdp;
        // Cases are offers unless they say otherwise; the actpass case leaves the text valid and
        // changes only this.
        Description::Type type = Description::Type::Offer;
    };
    // The garbage case gives its length because it begins with a zero byte: built from a plain C
    // string it would be empty and repeat the case before it. The short fingerprint keeps 20
    // characters, which is seven colon-separated bytes out of 32.
    std::vector<Case> cases = {
        {"empty", ""},
        {"garbage", std::string("\x00\x01\xff\xfe", 4)},
        {"no media section", replace(good, "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n", "")},
        {"audio section", replace(good, "m=application 9 UDP/DTLS/SCTP", "m=audio 9 UDP/TLS/RTP/SAVPF")},
        {"two sections", good + "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"},
        {"no ufrag", replace(good, "a=ice-ufrag:abcd1234\r\n", "")},
        {"short ufrag", replace(good, "a=ice-ufrag:abcd1234", "a=ice-ufrag:ab")},
        {"short password", replace(good, "a=ice-pwd:0123456789abcdefghijklmn", "a=ice-pwd:short")},
        {"bad ice char", replace(good, "a=ice-ufrag:abcd1234", "a=ice-ufrag:ab\"d1234")},
        {"no fingerprint", replace(good, "a=fingerprint:sha-256 " + fp + "\r\n", "")},
        {"sha-1 fingerprint", replace(good, "sha-256 " + fp, "sha-1 " + fp)},
        {"short fingerprint", replace(good, fp, fp.substr(0, 20))},
        {"non-hex fingerprint", replace(good, fp, "ZZ" + fp.substr(2))},
        {"no setup", replace(good, "a=setup:actpass\r\n", "")},
        {"unknown setup", replace(good, "a=setup:actpass", "a=setup:holdconn")},
        {"answer with actpass", good, Description::Type::Answer},
        {"port zero", replace(good, "a=sctp-port:5000", "a=sctp-port:0")},
        {"port too big", replace(good, "a=sctp-port:5000", "a=sctp-port:70000")},
        {"negative limit", replace(good, "a=max-message-size:262144", "a=max-message-size:-1")},
        {"no version", replace(good, "v=0\r\n", "")},
        {"line without =", good + "junk\r\n"},
        {"huge", good + std::string(70000, 'a')},
    };
    // The expectation does not end the loop, so one run reports each failing case by its label.
    for (const auto& c : cases) EXPECT_THROW(parse_description(c.sdp, c.type), std::invalid_argument) << c.what;
    Description pranswer(good, "pranswer");
    EXPECT_FALSE(pranswer.usable());
    EXPECT_EQ(pranswer.error(), "description type is neither offer nor answer");
}

// A candidate of an unusable kind must not cost the whole description: parsing goes on, the usable
// one stays, and the reasons are kept in the order of the lines.
TEST(Description, SkipsCandidateKindsItCannotUse) {
    std::string sdp = sample_sdp() + "a=candidate:2 1 TCP 1 192.0.2.2 9 typ host tcptype active\r\n" +
                      "a=candidate:3 1 UDP 1 abc.local 4000 typ host\r\n";
    auto d = parse_description(sdp, Description::Type::Offer);
    EXPECT_EQ(d.candidates.size(), 1u);
    ASSERT_EQ(d.refused_candidates.size(), 2u);
    EXPECT_EQ(d.refused_candidates[0], "candidate transport TCP is not UDP");
    EXPECT_NE(d.refused_candidates[1].find("abc.local is an mDNS host name"), std::string::npos);
}

TEST(Candidate, ParsesAndFormats) {
    // Input is read more loosely than it is written: the "a=" prefix, lower-case "udp" and the
    // trailing "generation 0" are accepted here, and the formatted line below has none of them.
    auto c = parse_candidate("a=candidate:abc+/ 1 udp 1686052607 203.0.113.5 50000 typ srflx raddr 10.0.0.2 rport 40000 generation 0");
    EXPECT_EQ(c.foundation, "abc+/");
    EXPECT_EQ(c.type, Candidate::Type::ServerReflexive);
    EXPECT_EQ(c.address, "203.0.113.5");
    EXPECT_EQ(c.port, 50000);
    EXPECT_EQ(c.related_address, "10.0.0.2");
    EXPECT_EQ(c.related_port, 40000);
    EXPECT_EQ(format_candidate(c), "candidate:abc+/ 1 UDP 1686052607 203.0.113.5 50000 typ srflx raddr 10.0.0.2 rport 40000");
    EXPECT_EQ(parse_candidate("candidate:1 1 UDP 5 fd00::2 9 typ relay").type, Candidate::Type::Relayed);
    Candidate pub("candidate:1 1 UDP 5 127.0.0.1 9 typ host", "0");
    EXPECT_EQ(pub.mid(), "0");
    EXPECT_EQ(pub.type(), Candidate::Type::Host);
}

TEST(Candidate, RefusesMalformedLines) {
    // Most entries are a good line with one part spoiled, for example component 2 instead of 1,
    // port 65536 (one past the largest), or a priority of 99999999999, which does not fit 32 bits.
    const char* cases[] = {
        "",
        "candidate:",
        "1 1 UDP 1 127.0.0.1 9 typ host",
        "candidate:1 2 UDP 1 127.0.0.1 9 typ host",
        "candidate:1 1 TCP 1 127.0.0.1 9 typ host",
        "candidate:1 1 UDP 1 host.example 9 typ host",
        "candidate:1 1 UDP 1 127.0.0.1 0 typ host",
        "candidate:1 1 UDP 1 127.0.0.1 65536 typ host",
        "candidate:1 1 UDP 1 127.0.0.1 9 typ wormhole",
        "candidate:1 1 UDP x 127.0.0.1 9 typ host",
        "candidate:1 1 UDP 99999999999 127.0.0.1 9 typ host",
        "candidate:1 1 UDP 1 127.0.0.1 9 host",
        "candidate:1 1 UDP 1 127.0.0.1 9 typ srflx raddr nowhere rport 1",
        "candidate:f\"o 1 UDP 1 127.0.0.1 9 typ host",
        "candidate:1 1 UDP 1 999.0.0.1 9 typ host",
    };
    for (const char* line : cases) EXPECT_THROW(parse_candidate(line), std::invalid_argument) << line;
    // The line is well formed up to the long tail, unlike the entries of the table.
    EXPECT_THROW(parse_candidate("candidate:1 1 UDP 1 127.0.0.1 9 typ host " + std::string(2000, 'x')),
                 std::invalid_argument);
    // The public type never throws; it carries the reason.
    Candidate c("nonsense", "0");
    EXPECT_FALSE(c.usable());
    EXPECT_EQ(c.error(), "not a candidate line");
}

TEST(Candidate, RefusesAddressesNoPeerCanHave) {
    struct Case {
        const char* address;
        const char* why;  // empty: usable
    };
    const Case cases[] = {
        {"0.0.0.0", "an unspecified (this-network) address"},
        {"0.1.2.3", "an unspecified (this-network) address"},
        {"255.255.255.255", "the broadcast address"},
        {"224.0.0.251", "a multicast address"},
        {"239.255.255.250", "a multicast address"},
        {"240.0.0.1", "a reserved address"},
        {"169.254.169.254", "a link-local address"},
        {"::", "the unspecified address"},
        {"::ffff:127.0.0.1", "an IPv4-mapped IPv6 address"},
        {"::ffff:8.8.8.8", "an IPv4-mapped IPv6 address"},
        {"::127.0.0.1", "a reserved IPv6 address"},
        {"ff02::fb", "a multicast address"},
        {"fe80::1", "a link-local address"},
        {"febf::1", "a link-local address"},
        {"fec0::1", "a site-local address"},
        {"100::1", "a reserved IPv6 address"},
        // The IPv4 rules reach inside the forms that carry an IPv4 address.
        {"64:ff9b::a9fe:101", "a link-local address (169.254.1.1) inside a NAT64 address"},
        {"64:ff9b::e000:fb", "a multicast address (224.0.0.251) inside a NAT64 address"},
        {"64:ff9b::7f00:1", "a loopback address (127.0.0.1) inside a NAT64 address"},
        {"64:ff9b:1::a9fe:a9fe", "a link-local address (169.254.169.254) inside a local-use NAT64 address"},
        {"64:ff9b:1:a9fe:a9:fe00:808:808", "a link-local address (169.254.0.8) inside a local-use NAT64 address"},
        // Whichever prefix length the translator has: the /48 form of 203.0.113.5 is 0.0.0.0 as a /96.
        {"64:ff9b:1:cb00:71:500::", "an unspecified (this-network) address (0.0.0.0) inside a local-use NAT64 address"},
        {"::ffff:0:a9fe:101", "a link-local address (169.254.1.1) inside an IPv4-translated address"},
        {"2002:a9fe:101::1", "a link-local address (169.254.1.1) inside a 6to4 address"},
        {"2002:ffff:ffff::", "the broadcast address (255.255.255.255) inside a 6to4 address"},
        {"2002:7f00:1::1", "a loopback address (127.0.0.1) inside a 6to4 address"},
        {"2001:0:4136:e378:8000:63bf:5601:fefe", "a link-local address (169.254.1.1) inside a Teredo address"},
        {"2001:0:4136:e378:8000:63bf:1fff:fffe", "a multicast address (224.0.0.1) inside a Teredo address"},
        // Loopback depends on where this side gathers; the connection decides.
        {"127.0.0.1", ""},
        {"127.9.9.9", ""},
        {"::1", ""},
        {"10.0.0.2", ""},
        {"192.168.1.20", ""},
        {"100.64.0.1", ""},
        {"203.0.113.5", ""},
        {"169.253.1.1", ""},
        {"223.255.255.255", ""},
        {"fd00::2", ""},
        {"2001:db8::1", ""},
        {"fe7f::1", ""},
        {"64:ff9b::cb00:7105", ""},
        {"64:ff9b:1:102:3:405:607:809", ""},
        {"2002:cb00:7105::1", ""},
        {"2001:0:4136:e378:8000:63bf:34ff:8efa", ""},  // Teredo client 203.0.113.5
        {"2001:db8:0:ff9b::a9fe:101", ""},
    };
    for (const Case& c : cases) {
        // All but the address is valid, so the address alone decides the outcome.
        const std::string line = std::string("candidate:1 1 UDP 5 ") + c.address + " 4000 typ host";
        Candidate parsed(line, "0");
        if (!*c.why) {
            EXPECT_TRUE(parsed.usable()) << c.address << ": " << parsed.error();
        } else {
            EXPECT_FALSE(parsed.usable()) << c.address;
            EXPECT_EQ(parsed.error(), std::string("candidate address ") + c.address + " is " + c.why);
        }
    }
    EXPECT_TRUE(is_loopback_address("127.0.0.1"));
    EXPECT_TRUE(is_loopback_address("127.200.0.1"));
    EXPECT_TRUE(is_loopback_address("::1"));
    EXPECT_FALSE(is_loopback_address("::ffff:127.0.0.1"));
    EXPECT_FALSE(is_loopback_address("128.0.0.1"));
    EXPECT_FALSE(is_loopback_address(""));
    // In a description they are skipped and counted, and the rest of it stands.
    std::string sdp = sample_sdp();
    for (int i = 0; i < 12; ++i) sdp += "a=candidate:" + std::to_string(i + 2) + " 1 UDP 1 224.0.0." + std::to_string(i) + " 9 typ host\r\n";
    auto d = parse_description(sdp, Description::Type::Offer);
    EXPECT_EQ(d.candidates.size(), 1u);
    EXPECT_EQ(d.refused_candidates.size(), 8u);
    EXPECT_EQ(d.more_refused, 4u);
}

TEST(Candidate, FindsTheIpv4AddressInsideEachIpv6Form) {
    struct Case {
        const char* address;
        const char* form;  // empty: no IPv4 inside
        std::vector<std::string> v4;
    };
    const Case cases[] = {
        {"64:ff9b::a9fe:101", "a NAT64 address", {"169.254.1.1"}},
        {"64:ff9b::1.2.3.4", "a NAT64 address", {"1.2.3.4"}},
        // Beyond the well-known /96, only the local-use block is a translator's.
        {"64:ff9b:0:0:1::a9fe:101", "", {}},
        {"64:ff9b:2::a9fe:101", "", {}},
        // The local-use block read as a /96, /64, /56 and /48 prefix.
        {"64:ff9b:1:102:3:405:607:809", "a local-use NAT64 address", {"6.7.8.9", "3.4.5.6", "2.3.4.5", "1.2.3.4"}},
        {"::ffff:10.0.0.1", "an IPv4-mapped address", {"10.0.0.1"}},
        {"::ffff:0:10.0.0.1", "an IPv4-translated address", {"10.0.0.1"}},
        {"::10.0.0.1", "an IPv4-compatible address", {"10.0.0.1"}},
        {"::1", "", {}},
        {"::", "", {}},
        {"2002:c000:201::", "a 6to4 address", {"192.0.2.1"}},
        {"2002:c000:201:ffff:ffff:ffff:ffff:ffff", "a 6to4 address", {"192.0.2.1"}},
        // Teredo: server 65.54.227.120, client 192.0.2.45 stored inverted.
        {"2001:0:4136:e378:8000:63bf:3fff:fdd2", "a Teredo address", {"192.0.2.45"}},
        {"2001:1::1", "", {}},
        {"2003::1", "", {}},
        {"fe80::1", "", {}},
        {"169.254.1.1", "", {}},
        {"not an address", "", {}},
    };
    for (const Case& c : cases) {
        // Text that is no address at all gives an empty form and an empty list rather than an
        // exception.
        const EmbeddedIpv4 e = embedded_ipv4(c.address);
        EXPECT_EQ(e.form, c.form) << c.address;
        EXPECT_EQ(e.addresses, c.v4) << c.address;
    }
}

TEST(IceServer, ParsesStunAndTurnUrls) {
    IceServer stun("stun:stun.example.org:3479");
    EXPECT_EQ(stun.type, IceServer::Type::Stun);
    EXPECT_EQ(stun.hostname, "stun.example.org");
    EXPECT_EQ(stun.port, 3479);
    // The user name itself holds a colon, so the credentials split at the last one:
    // "1700000000:42" and "secret".
    IceServer turn("turn:1700000000:42:secret@127.0.0.1:3478");
    EXPECT_EQ(turn.type, IceServer::Type::Turn);
    EXPECT_EQ(turn.username, "1700000000:42");
    EXPECT_EQ(turn.password, "secret");
    EXPECT_EQ(turn.relayType, IceServer::RelayType::TurnUdp);
    // Percent escapes are decoded after the split, so %40 becomes part of the name and does not
    // end the credentials. The brackets mark off the IPv6 host and are not part of the hostname.
    IceServer tcp("turn:u%40x:p@[::1]:5000?transport=tcp");
    EXPECT_EQ(tcp.username, "u@x");
    EXPECT_EQ(tcp.hostname, "::1");
    EXPECT_EQ(tcp.port, 5000);
    EXPECT_EQ(tcp.relayType, IceServer::RelayType::TurnTcp);
    // Without a port the scheme decides: 5349 for turns, 3478 for stun.
    EXPECT_EQ(IceServer("turns:u:p@example.org").port, 5349);
    EXPECT_EQ(IceServer("stun:example.org").port, 3478);

    const char* bad[] = {"", "http://example.org", "stun:", "turn:example.org:3478", "stun:host:0",
                         "stun:host:99999", "stun:host:12ab", "turn:u:p@host?transport=sctp", "stun:ho st",
                         "turn:u:p%zz@host", "stun:[::1"};
    // The braces are needed: IceServer(url) as a statement would declare a new variable called url
    // instead of constructing from the string.
    for (const char* url : bad) EXPECT_THROW(IceServer{url}, std::invalid_argument) << url;
}

TEST(Dcep, OpenMessageRoundTripsForEachChannelKind) {
    DataChannelInit reliable;
    DataChannelInit unordered;
    unordered.reliability.unordered = true;
    // Zero is a real limit, not the absence of one: it must come back as 0 and selects channel
    // type 0x81 in the exact bytes below.
    unordered.reliability.maxRetransmits = 0;
    DataChannelInit timed;
    timed.reliability.maxPacketLifeTime = std::chrono::milliseconds(150);
    timed.protocol = "proto";
    for (const auto& init : {reliable, unordered, timed}) {
        auto bytes = encode_dcep_open(dcep_open_for("label é", init));
        auto open = parse_dcep_open(bytes.data(), bytes.size());
        // The é takes more than one byte in UTF-8, so the label survives only if its length is
        // counted in bytes, not characters.
        EXPECT_EQ(open.label, "label é");
        EXPECT_EQ(open.protocol, init.protocol);
        auto r = reliability_of(open);
        EXPECT_EQ(r.unordered, init.reliability.unordered);
        EXPECT_EQ(r.maxRetransmits, init.reliability.maxRetransmits);
        EXPECT_EQ(r.maxPacketLifeTime, init.reliability.maxPacketLifeTime);
    }
    // Exact bytes of an unordered, no-retransmission open (RFC 8832 section 5.1).
    auto bytes = encode_dcep_open(dcep_open_for("v", unordered));
    // In order: message type, channel type, two bytes of priority, four of reliability parameter,
    // label length 1, protocol length 0, then the label. The extra parentheses keep the commas in
    // the braces from splitting the macro's arguments.
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0x03, 0x81, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 'v'}));
}

TEST(Dcep, RefusesMalformedOpenMessages) {
    // In order: nothing, a cut header, another message type, an unknown channel type, a label
    // length of 5 with one byte present, two lengths of 65535 whose sum does not fit 16 bits, and
    // one byte left over after the label. The stated lengths must match the message exactly.
    std::vector<std::vector<uint8_t>> cases = {
        {},
        {0x03},
        {0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0x03, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0x03, 0x00, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 'a'},
        {0x03, 0x00, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff},
        {0x03, 0x00, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 'a', 'b'},
    };
    for (const auto& c : cases) EXPECT_THROW(parse_dcep_open(c.data(), c.size()), std::invalid_argument);
}

TEST(Crc32c, MatchesTheKnownValueAndUsrsctp) {
    const char* text = "123456789";
    uint32_t field = crc32c(reinterpret_cast<const uint8_t*>(text), 9);
    // Looks at the bytes in memory, not the number, because the result is meant to be copied into
    // a packet as it lies.
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&field);
    // CRC32c("123456789") is 0xE3069283, stored least significant byte first.
    EXPECT_EQ((std::vector<uint8_t>{b[0], b[1], b[2], b[3]}), (std::vector<uint8_t>{0x83, 0x92, 0x06, 0xE3}));
    // A fixed seed gives the same data on each run, so a failure can be repeated. The sizes
    // include lengths below, at and just past eight bytes, where code working in larger steps has
    // a tail to handle.
    std::mt19937 rng(7);
    for (size_t size : {1, 7, 8, 12, 13, 100, 1163, 4096}) {
        std::vector<uint8_t> data(size);
        for (auto& x : data) x = static_cast<uint8_t>(rng());
        EXPECT_EQ(crc32c(data.data(), size), crc32c_portable(data.data(), size)) << size;
        EXPECT_EQ(crc32c(data.data(), size), usrsctp_crc32c(data.data(), size)) << size;
    }
}

// Anything but an exact match falls back to Warning, including a null pointer, which is what
// getenv returns for an unset variable.
TEST(Logger, LevelComesFromTheWholeCaseSensitiveValue) {
    EXPECT_EQ(log_level_from_text("debug"), LogLevel::Debug);
    EXPECT_EQ(log_level_from_text("info"), LogLevel::Info);
    EXPECT_EQ(log_level_from_text("DEBUG"), LogLevel::Warning);
    EXPECT_EQ(log_level_from_text("debug "), LogLevel::Warning);
    EXPECT_EQ(log_level_from_text(nullptr), LogLevel::Warning);
}

TEST(StreamReset, ReadsTheStreamListAndRefusesALengthBelowTheHeader) {
    // The length field is set apart from the real buffer size, so a test can make the two
    // disagree.
    auto notification = [](uint32_t length, std::vector<uint16_t> streams) {
        std::vector<uint8_t> buf(sizeof(sctp_stream_reset_event) + streams.size() * 2);
        sctp_stream_reset_event ev{};
        ev.strreset_type = SCTP_STREAM_RESET_EVENT;
        ev.strreset_flags = SCTP_STREAM_RESET_INCOMING_SSN;
        ev.strreset_length = length;
        std::memcpy(buf.data(), &ev, sizeof ev);
        // An empty vector may have a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (!streams.empty()) std::memcpy(buf.data() + sizeof ev, streams.data(), streams.size() * 2);
        return buf;
    };
    const uint32_t header = sizeof(sctp_stream_reset_event);
    auto two = notification(header + 4, {3, 7});
    EXPECT_EQ(stream_reset_streams(two.data(), two.size()), (std::vector<uint16_t>{3, 7}));
    auto none = notification(header, {});
    // An empty list is a valid result and differs from nullopt, which means the notification was
    // refused.
    EXPECT_EQ(stream_reset_streams(none.data(), none.size()), std::vector<uint16_t>{});
    // A length beyond what arrived is cut to it; an odd last byte is no stream.
    auto longer = notification(header + 400, {5});
    EXPECT_EQ(stream_reset_streams(longer.data(), longer.size()), (std::vector<uint16_t>{5}));
    // Four bytes of stream numbers are present but the field claims three, so only the first whole
    // 16-bit number, 9, is read.
    auto odd = notification(header + 3, {9, 11});
    EXPECT_EQ(stream_reset_streams(odd.data(), odd.size()), (std::vector<uint16_t>{9}));
    // Below the header the old arithmetic wrapped round to a huge count.
    for (uint32_t length : {0u, 1u, header - 1}) {
        // Two complete streams follow the header, so the stated length is the only reason to
        // refuse.
        auto bad = notification(length, {1, 2});
        EXPECT_EQ(stream_reset_streams(bad.data(), bad.size()), std::nullopt) << length;
    }
    // The opposite case: the field is right, but fewer bytes arrived than the header needs.
    EXPECT_EQ(stream_reset_streams(two.data(), header - 1), std::nullopt);
}
