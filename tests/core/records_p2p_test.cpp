#include "core/records_p2p.h"

#include <gtest/gtest.h>

#include "tests/core/record_samples.h"

using namespace quarn;
using namespace jevtest;

namespace {

const Samples& samples() {
    static const Samples s = reference_samples("ref_records_p2p.py");
    return s;
}

const std::string kMax(65535, 'p');
const std::vector<std::string> kIce = {"stun:stun.example.org:3478", "turn:relay.example.org"};

P2pConfig full_config() { return {true, "stun.chat.test", 3478, true, kIce, true}; }

std::vector<std::string> eight_servers() {
    std::vector<std::string> v;
    for (int i = 0; i < 8; ++i) v.push_back("stun:s" + std::to_string(i) + ".test:" + std::to_string(3478 + i));
    return v;
}

std::vector<uint8_t> pattern(size_t n, unsigned mul) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * mul);
    return v;
}

TEST(P2pRecords, RecordsMatchReference) {
    const Samples& s = samples();
    expect_sample(s, "config", full_config(), Check::NoPrefixes);
    expect_sample(s, "config_off", P2pConfig{}, Check::NoPrefixes);
    expect_sample(s, "config_eight", P2pConfig{true, "h", 1, false, eight_servers(), false}, Check::NoPrefixes);
    expect_sample(s, "config_max", P2pConfig{true, kMax, 2, true, {kMax}, true}, Check::NoPrefixes);
    P2pConfig old = full_config();
    old.rendezvous_allowed = false;
    expect_sample(s, "config_old", old, Check::DecodeOnly);
    expect_sample(s, "config_old_one", full_config(), Check::DecodeOnly);
    P2pConfig nonzero;
    nonzero.rendezvous_allowed = true;
    expect_sample(s, "config_nonzero", nonzero, Check::DecodeOnly);

    expect_sample(s, "signal", P2pSignal{0x0102030405060708, 0x11, 0x22, 0x33343536, seq(200)});
    expect_sample(s, "signal_sent", P2pSignal{0x0A, 0, 0x22, 1, {}});
    expect_sample(s, "signal_largest", P2pSignal{1, 2, 3, 4, pattern(16384, 1)});
    expect_sample(s, "turn_request", P2pTurnRequest{0x44454647});
    expect_sample(s, "turn_credentials", P2pTurnCredentials{0x51, true, "1700000000:alice", "c2VjcmV0", 3478, "relay.test"});
    expect_sample(s, "turn_credentials_refused", P2pTurnCredentials{0x52, false, "", "", 0, ""});
    expect_sample(s, "turn_credentials_max", P2pTurnCredentials{1, true, kMax, kMax, 2, kMax}, Check::NoPrefixes);
    expect_sample(s, "rendezvous", RendezvousFrame{seq(64, 0x40)});
    expect_sample(s, "rendezvous_empty", RendezvousFrame{});
    expect_sample(s, "rendezvous_largest", RendezvousFrame{pattern(20480, 7)});
}

TEST(P2pRecords, ConfigFromOlderServerLeavesRendezvousOff) {
    const std::vector<uint8_t> full = encode(full_config());
    expect_tail_cuts<P2pConfig>(full, full.size() - 1, [](size_t extra) -> std::optional<P2pConfig> {
        P2pConfig v = full_config();
        v.rendezvous_allowed = extra == 1;
        return v;
    });
}

BinaryWriter config_head(uint16_t count) {
    BinaryWriter w;
    w.write_bool(true);
    w.write_string("h");
    w.write_u16(1);
    w.write_bool(false);
    w.write_u16(count);
    return w;
}

TEST(P2pRecords, NineIceServersFailOnTheCountEvenWithRoomForThem) {
    BinaryWriter w = config_head(9);
    for (int i = 0; i < 9; ++i) w.write_string("stun:x");
    w.write_bool(true);
    expect_count_refused<P2pConfig>(w.buffer, 9, &P2pConfig::ice_servers, false);
}

TEST(P2pRecords, IceServerCountIsNotCheckedAgainstBytesLeft) {
    // Peers rely on this: a count of 8 followed by too few bytes is not refused on the count,
    // it fails on the first string that is cut short (the list never grows past its cap).
    BinaryWriter w = config_head(8);
    w.write_string("a");
    BinaryReader r(w.buffer);
    P2pConfig v;
    EXPECT_FALSE(deserialize(r, v));
    EXPECT_TRUE(r.failed);
    ASSERT_EQ(v.ice_servers.size(), 8u);
    EXPECT_EQ(v.ice_servers[0], "a");
}

TEST(P2pRecords, OversizedSignalAndFrameFailBeforeCopying) {
    std::vector<uint8_t> big_payload(kMaxP2pSignalPayload + 1, 0x5A);
    P2pSignal signal{1, 2, 3, 4, big_payload};
    P2pSignal got;
    EXPECT_FALSE(decode(encode(signal), got));
    EXPECT_TRUE(got.payload.empty());

    RendezvousFrame frame{std::vector<uint8_t>(kMaxRendezvousFrame + 1, 0xA5)};
    RendezvousFrame got_frame;
    EXPECT_FALSE(decode(encode(frame), got_frame));
    EXPECT_TRUE(got_frame.frame.empty());

    // A prefix announcing more than the cap fails even when the bytes are not there.
    BinaryWriter w;
    w.write_u32(0xFFFFFFFF);
    EXPECT_FALSE(decode(w.buffer, got_frame));
}

}  // namespace
