/*
 * Checks the byte encoding of handshake, login, two-factor, device and account records against
 * reference samples, then probes decoding at its limits. Small builders supply filled-in values,
 * which the first test pairs by name with samples held by GoldenSamples. The second test shortens
 * some of those samples to tell records with an optional tail from records without one. The last
 * test writes payloads by hand with BinaryWriter and watches both the result of deserialize and
 * the reader's failed flag, because a count over the cap and a count the input cannot hold are
 * reported differently.
 */
#include "core/records_auth.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "tests/core/golden_record_check.h"

using namespace quarn;
using jevtest::encode;

namespace {

// The largest length a string's two-byte prefix can express, so one more character would not fit
// the format.
constexpr size_t kMax = 65535;

// Fills the array with consecutive values, so bytes16(0xE0) gives 0xE0 to 0xEF. Each byte differs
// from its neighbours, which makes a shifted or reversed copy visible. The cast wraps modulo 256
// if first is above 0xF0.
std::array<uint8_t, 16> bytes16(uint8_t first) {
    std::array<uint8_t, 16> a{};
    for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<uint8_t>(first + i);
    return a;
}

std::string repeat(const char* two, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += two;
    return s;
}

// Two characters repeated 32 times give a string of 64 characters.
const std::string kCred = repeat("a1", 32);
const std::string kHash = repeat("5e", 32);
const std::vector<std::string> kCodes = {"abcde-fghij", "klmno-pqrst", "23456-789ab"};

// Sets only the fields of a successful answer; error and send_password_hash keep their defaults.
// Two tests' worth of expectations rest on these values, since the Auth2faResult sample is built
// from them too, so a change here must match both reference samples.
AuthLoginResponse login() {
    AuthLoginResponse v;
    v.success = true;
    v.session_token = bytes16(0xE0);
    v.user_id = 0x01020304;
    v.username = "Alice";
    v.server_name = "Home Server";
    v.server_fingerprint = "ab:cd:ef";
    v.info_value = 0xCAFEBABE;
    return v;
}

TrustedDeviceInfo device() {
    TrustedDeviceInfo d;
    d.device_id = 0x8877665544332211ull;
    d.place = "Berlin, DE";
    // A negative time shows that the field keeps its sign through encoding and decoding.
    d.aux_time_1 = -7;
    d.aux_time_2 = 1700000000001;
    d.trusted_until = 1702592000000;
    d.remembered = true;
    d.is_current = true;
    return d;
}

EncChannelMember member() { return EncChannelMember{10, "judy", 11, "ken", 1700000000300}; }

TEST(AuthRecords, MatchReferenceEncodings) {
    jevtest::GoldenSamples g("ref_records_auth.py");
    g.expect_round_trip("ServerHello.full", ServerHello{0xA5, "srv-identity-42"});
    g.expect_round_trip("ServerHello.maxstr", ServerHello{0, std::string(kMax, 'i')});
    g.expect_round_trip("HeartbeatPing.full", HeartbeatPing{1700000000777});
    // Minus one and the largest signed 64-bit value cover all bits set and all but the sign bit
    // set.
    g.expect_round_trip("HeartbeatPong.full", HeartbeatPong{-1, 0x7FFFFFFFFFFFFFFF});
    g.expect_round_trip("VersionMismatch.full", VersionMismatch{7, 6, "Please update your client"});
    g.expect_round_trip("ServerNotice.full", ServerNotice{"Maintenance at 22:00"});
    g.expect_round_trip("ServerNotice.maxstr", ServerNotice{std::string(kMax, 'n')});

    g.expect_round_trip("AuthLoginRequest.full", AuthLoginRequest{"alice", kCred, kHash, "dev-tok-1"});
    g.expect_round_trip("AuthLoginRequest.empty", AuthLoginRequest{"alice", kCred, "", ""});
    g.expect_round_trip("AuthLoginResponse.full", login());
    // Only the error and the hash request are filled in, so this sample also pins down how the
    // remaining defaults of a refused login are encoded.
    AuthLoginResponse retry;
    retry.error = "wrong password";
    retry.send_password_hash = true;
    g.expect_round_trip("AuthLoginResponse.retry", retry);
    // The tail0 sample ends before the last field, while the encoder's output for this type is
    // compared with the full sample below. It is therefore only decoded, and the absent field must
    // come out empty.
    g.expect_decodes("AuthRegisterRequest.tail0", AuthRegisterRequest{"newbie", kCred, ""});
    g.expect_round_trip("AuthRegisterRequest.full", AuthRegisterRequest{"newbie", kCred, "let me in"});
    // All three strings are at the limit together, which makes the record more than 196,000 bytes
    // long. The 65535 limit applies to each string and not to the record.
    g.expect_round_trip("AuthRegisterRequest.maxstr",
                        AuthRegisterRequest{std::string(kMax, 'u'), std::string(kMax, 'c'), std::string(kMax, 'p')});
    g.expect_decodes("AuthRegisterResponse.tail0", AuthRegisterResponse{false, "server password needed", false});
    g.expect_round_trip("AuthRegisterResponse.full", AuthRegisterResponse{false, "server password needed", true});

    g.expect_round_trip("Auth2faRequired.full", Auth2faRequired{bytes16(0x30)});
    g.expect_round_trip("Auth2faVerify.full", Auth2faVerify{bytes16(0x30), 123456, "", true});
    // The recovery sample leaves the numeric code at zero and fills the string instead, the
    // reverse of the sample above. Both fields are on the wire either way.
    g.expect_round_trip("Auth2faVerify.recovery", Auth2faVerify{bytes16(0x30), 0, "abcde-fghij", false});
    Auth2faResult ok;
    // The login values are copied field by field because the two results are separate types. A
    // field added to both needs a line here as well, or this sample is compared with its default.
    const AuthLoginResponse l = login();
    ok.success = l.success;
    ok.session_token = l.session_token;
    ok.user_id = l.user_id;
    ok.username = l.username;
    ok.server_name = l.server_name;
    ok.server_fingerprint = l.server_fingerprint;
    ok.info_value = l.info_value;
    ok.device_token = "remember-me";
    ok.device_trusted = true;
    ok.recovery_codes_left = 4;
    ok.aux_u32 = 0x11;
    ok.restart_login = 0;
    g.expect_round_trip("Auth2faResult.full", ok);
    g.expect_round_trip("Auth2faResult.empty", Auth2faResult{});

    g.expect_round_trip("TotpSetupResponse.full",
                        TotpSetupResponse{"JBFHX9CSUMMI2IFV", "otpauth://totp/jev:alice?secret=JBFHX9CSUMMI2IFV&issuer=jev"});
    g.expect_round_trip("TotpConfirm.full", TotpConfirm{654321});
    g.expect_round_trip("TotpConfirmResponse.full", TotpConfirmResponse{true, "", kCodes});
    g.expect_round_trip("TotpConfirmResponse.empty", TotpConfirmResponse{false, "wrong code", {}});
    // Builds exactly 32 codes, the highest count that decoding accepts; the caps test below shows
    // 33 being refused.
    TotpConfirmResponse many{true, "", {}};
    for (int i = 0; i < 32; ++i) {
        char code[16];
        // The longest result is 11 characters, such as c0031-00031 for i = 31, so it fits the
        // 16-byte buffer with its terminator.
        std::snprintf(code, sizeof code, "c%04d-%05d", i, i);
        many.recovery_codes.push_back(code);
    }
    g.expect_round_trip("TotpConfirmResponse.cap32", many);
    g.expect_round_trip("TotpDisable.full", TotpDisable{111222, kCred});
    g.expect_round_trip("TotpDisableResponse.full", TotpDisableResponse{false, "bad code"});
    g.expect_round_trip("TotpAdminResetResponse.full", TotpAdminResetResponse{true, ""});
    g.expect_round_trip("PasswordChangeResponse.full", PasswordChangeResponse{false, "current password is wrong"});
    g.expect_round_trip("TotpAdminReset.full", TotpAdminReset{0x0D0E0A0D});
    g.expect_round_trip("TotpRecoveryRegenerate.full", TotpRecoveryRegenerate{999000});
    // The codes go in reversed, so their order on the wire has to follow the vector and cannot
    // match by being sorted or fixed.
    g.expect_round_trip("TotpRecoveryCodes.full",
                        TotpRecoveryCodes{true, "", std::vector<std::string>(kCodes.rbegin(), kCodes.rend())});
    g.expect_round_trip("TotpRecoveryCodes.empty", TotpRecoveryCodes{false, "no", {}});
    g.expect_round_trip("TrustedDeviceInfo.full", device());
    // This entry has an empty place and only the current flag, so the two list elements differ in
    // length and in flags. An error in finding where the second one starts would show.
    TrustedDeviceInfo current_only;
    current_only.device_id = 1;
    current_only.is_current = true;
    g.expect_round_trip("TrustedDevicesResponse.full", TrustedDevicesResponse{{device(), current_only}});
    g.expect_round_trip("TrustedDevicesResponse.empty", TrustedDevicesResponse{});
    // In 0xFC the two lowest bits are clear and the six above them are set. Both bools must decode
    // as false, so the higher bits must not leak into either of them.
    TrustedDeviceInfo neither = device();
    neither.remembered = neither.is_current = false;
    g.expect_decodes("TrustedDeviceInfo.flagsFC", neither);
    // With the value 01 only the lowest bit is set, and that bit must map to remembered and not to
    // is_current.
    TrustedDeviceInfo remembered = device();
    remembered.is_current = false;
    g.expect_decodes("TrustedDeviceInfo.flags01", remembered);
    g.expect_round_trip("TrustedDeviceRevoke.full", TrustedDeviceRevoke{0x8877665544332211ull});
    g.expect_round_trip("TrustedDeviceRevoke.all", TrustedDeviceRevoke{0});

    g.expect_round_trip("PasswordChangeRequest.full", PasswordChangeRequest{kCred, repeat("b2", 32), 424242});

    g.expect_round_trip("LoginRecord.full", LoginRecord{1700000000100, "203.0.113.9", false});
    g.expect_round_trip("AccountActivityResponse.full",
                        AccountActivityResponse{1699999999000, "198.51.100.7", 3, 1700000000200, true,
                                                {{1, "a", true}, {2, "", false}}});
    g.expect_round_trip("AccountActivityResponse.empty", AccountActivityResponse{});
    g.expect_round_trip("LoginHistorySet.full", LoginHistorySet{true});
    g.expect_round_trip("SessionReplaced.full", SessionReplaced{-123456789, "192.0.2.44"});

    g.expect_round_trip("EncChannelMembersRequest.full", EncChannelMembersRequest{0x00C0FFEE});
    g.expect_round_trip("EncChannelMember.full", member());
    // Clearing the name makes the second element three bytes shorter than the first, so the list
    // cannot be decoded with a fixed element size.
    EncChannelMember other = member();
    other.user_id = 12;
    other.granted_by_name.clear();
    g.expect_round_trip("EncChannelMembersResponse.full", EncChannelMembersResponse{0x00C0FFEE, {member(), other}});
    g.expect_round_trip("EncChannelMembersResponse.empty", EncChannelMembersResponse{1, {}});

    g.expect_round_trip("ServerCapabilities.full", ServerCapabilities{0x0000FFFF, "caps:v2"});
    g.expect_round_trip("PushDeviceRegister.full", PushDeviceRegister{"one", "two", "three", "four"});
    g.expect_round_trip("PushDeviceRegisterAck.full", PushDeviceRegisterAck{true, "ok"});
    g.expect_round_trip("PushDeviceUnregister.full", PushDeviceUnregister{"gone"});
    // Has to stay after all the checks above, since it concerns the samples they have used up.
    g.expect_all_used();
}

TEST(AuthRecords, OptionalTailsAtEveryCut) {
    jevtest::GoldenSamples g("ref_records_auth.py");
    // A server password that does not fit is read as empty and the request still decodes.
    const auto& req0 = g.bytes("AuthRegisterRequest.tail0");
    // The tail is "let me in" with its prefix, 2 + 9 = 11 bytes. With 0 to 10 of them present the
    // password reads as empty, and only the whole tail yields the text.
    jevtest::expect_tail_cuts<AuthRegisterRequest>("AuthRegisterRequest", g.bytes("AuthRegisterRequest.full"),
                                                   {{req0.size(), true, {"newbie", kCred, ""}}});
    // Below the tail0 length a required field is incomplete, so leniency ends exactly there.
    jevtest::expect_cuts_fail<AuthRegisterRequest>("AuthRegisterRequest", req0);

    const auto& res0 = g.bytes("AuthRegisterResponse.tail0");
    // The tail here is a single bool, so the only shortened form that still decodes is the one
    // without it, which reads as false.
    jevtest::expect_tail_cuts<AuthRegisterResponse>("AuthRegisterResponse", g.bytes("AuthRegisterResponse.full"),
                                                    {{res0.size(), true, {false, "server password needed", false}}});
    jevtest::expect_cuts_fail<AuthRegisterResponse>("AuthRegisterResponse", res0);

    // No tail: every cut of the login answers fails.
    jevtest::expect_cuts_fail<AuthLoginResponse>("AuthLoginResponse", g.bytes("AuthLoginResponse.full"));
    jevtest::expect_cuts_fail<Auth2faResult>("Auth2faResult", g.bytes("Auth2faResult.full"));
}

// A u32 count, then `present` codes of one byte each plus their prefixes.
std::vector<uint8_t> codes_payload(uint32_t count, size_t present) {
    // Three bytes come before the count: one for the bool and two for the length of the empty
    // string. The count is written as given and is not compared with present, which lets a case
    // announce more codes than it carries.
    BinaryWriter w;
    w.write_bool(true);
    w.write_string("");
    w.write_u32(count);
    for (size_t i = 0; i < present; ++i) w.write_string("x");
    return w.buffer;
}

TEST(AuthRecords, RecoveryCodeAndDeviceCapsComeBeforeAnyElement) {
    struct Case {
        uint32_t count;
        size_t present;
        // ok is the expected return value and failed the expected state of the reader. Going over
        // the cap gives false for both, while running out of input gives false and a set flag.
        bool ok;
        bool failed;
    };
    const Case code_cases[] = {
        {33, 33, false, false},  // over the cap, even with every code there
        {32, 32, true, false},
        {0, 0, true, false},
        {10, 3, false, true},  // 9 bytes left
        {4, 3, false, true},  // passes the count check, fourth code missing
    };
    for (const auto& c : code_cases) {
        const auto bytes = codes_payload(c.count, c.present);
        for (int which = 0; which < 2; ++which) {
            // Each record type gets a fresh reader, because position and failed flag carry over
            // from one read to the next. Both types accept the same payload since they share the
            // layout of bool, string and codes.
            BinaryReader r(bytes);
            std::vector<std::string> codes;
            bool ok = false;
            if (which == 0) {
                TotpConfirmResponse v;
                ok = deserialize(r, v);
                codes = v.recovery_codes;
            } else {
                TotpRecoveryCodes v;
                ok = deserialize(r, v);
                codes = v.recovery_codes;
            }
            EXPECT_EQ(ok, c.ok) << c.count;
            EXPECT_EQ(r.failed, c.failed) << c.count;
            if (c.ok) {
                EXPECT_EQ(codes.size(), c.count);
            }
        }
        // read_codes on its own: a refused count reads nothing after it.
        BinaryReader r(bytes.data() + 3, bytes.size() - 3);
        std::vector<std::string> codes;
        EXPECT_EQ(read_codes(r, codes), c.ok) << c.count;
        // Picks the cases refused on the count alone: 33 is over the cap, and 10 is more than the
        // 3 * 3 = 9 bytes that follow. A count of 4 with three codes passes that check and fails
        // later, after the position has moved on.
        if (c.count > 32 || c.count > c.present * 3) {
            // Only the four count bytes were consumed, and a capacity of zero shows that nothing
            // was reserved on the strength of the count.
            EXPECT_EQ(r.pos, 4u);
            EXPECT_EQ(codes.capacity(), 0u);
        }
    }

    // The cap is inclusive: 1000 devices decode and 1001 do not.
    for (uint32_t count : {1001u, 1000u}) {
        BinaryWriter w;
        w.write_u32(count);
        // Every announced device is really written, so the refusal of 1001 can only come from the
        // cap, and failed stays clear.
        for (uint32_t i = 0; i < count; ++i) serialize(w, TrustedDeviceInfo{});
        BinaryReader r(w.buffer);
        TrustedDevicesResponse v;
        EXPECT_EQ(deserialize(r, v), count <= 1000) << count;
        EXPECT_FALSE(r.failed) << count;
        if (count > 1000) {
            EXPECT_EQ(r.pos, 4u);
            EXPECT_EQ(v.devices.capacity(), 0u);
        } else {
            EXPECT_EQ(v.devices.size(), count);
        }
    }
    // More devices than bytes left.
    BinaryWriter w;
    // 500 is under the cap of 1000, so this refusal comes from the ten bytes that follow and does
    // set failed.
    w.write_u32(500);
    w.write_raw("0123456789", 10);
    BinaryReader r(w.buffer);
    TrustedDevicesResponse v;
    EXPECT_FALSE(deserialize(r, v));
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.pos, 4u);
    EXPECT_EQ(v.devices.capacity(), 0u);
}

}  // namespace
