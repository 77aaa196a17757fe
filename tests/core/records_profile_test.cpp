/*
 * Checks the encodings of the avatar, bio, setting and flair records against samples from a
 * reference script, then probes how the list readers refuse bad input. The round-trip test builds
 * each record by hand and pairs it with a sample name. The cut test and the settings test need no
 * script and work on bytes they encode themselves. The settings test also fixes the order of the
 * checks: first the cap, then the count against the bytes left, and only then the pairs.
 */
#include "core/records_profile.h"

#include <gtest/gtest.h>

#include "tests/core/golden_record_check.h"

using namespace quarn;
using jevtest::encode;

namespace {

// Longest string a u16 length prefix can describe; one byte more would not fit the prefix.
constexpr size_t kMax = 65535;

// The values set here all differ, so two fields of equal width written in the wrong order would
// change the bytes.
UserFlair flair() {
    UserFlair f;
    f.user_id = 0x01020304;
    f.ring_style = 9;
    f.ring_color = 0xFF0000FF;
    f.ring_color2 = 0x00FF00FF;
    f.name_style = 6;
    f.name_color = 0x11223344;
    f.name_color2 = 0x55667788;
    f.accent_color = 0x99AABBCC;
    f.banner_version = 17;
    f.accent_color2 = 0xDDEEFF00;
    f.decoration = "sparkles";
    f.badge = "crown";
    return f;
}

// Everything but the id keeps what a newly declared UserFlair holds, so the "UserFlair.empty"
// sample also pins those starting values.
UserFlair plain() {
    UserFlair f;
    f.user_id = 5;
    return f;
}

// The eight-byte PNG signature followed by 0 to 39, 48 bytes in all. It is no real picture; the
// records only have to carry the bytes unchanged, including the zero and the line-end characters.
std::vector<uint8_t> png() {
    std::vector<uint8_t> v{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    for (uint8_t i = 0; i < 40; ++i) v.push_back(i);
    return v;
}

TEST(ProfileRecords, MatchReferenceEncodings) {
    jevtest::GoldenSamples g("ref_records_profile.py");
    g.expect_round_trip("UserFlair.full", flair());
    g.expect_round_trip("UserFlair.empty", plain());
    UserFlair big = plain();
    big.decoration = std::string(kMax, 'd');
    big.badge = std::string(kMax, 'b');
    g.expect_round_trip("UserFlair.maxstr", big);
    g.expect_round_trip("UserAvatarUpload.full", UserAvatarUpload{png()});
    g.expect_round_trip("UserAvatarUpload.empty", UserAvatarUpload{});
    g.expect_round_trip("UserAvatarUploadResponse.full", UserAvatarUploadResponse{false, "image too large"});
    g.expect_round_trip("UserAvatarBroadcast.full", UserAvatarBroadcast{0xABCDEF01, png()});
    g.expect_round_trip("UserAvatarBroadcast.empty", UserAvatarBroadcast{2, {}});
    g.expect_round_trip("UserAvatarRequest.full", UserAvatarRequest{0xABCDEF01});
    g.expect_round_trip("UserAvatarResponse.full", UserAvatarResponse{0xABCDEF01, true, png()});
    g.expect_round_trip("UserAvatarResponse.empty", UserAvatarResponse{3, false, {}});
    g.expect_round_trip("UserBioUpdate.full", UserBioUpdate{"I build \xF0\x9F\x9B\xA0 things"});
    g.expect_round_trip("UserBioUpdate.maxstr", UserBioUpdate{std::string(kMax, 'x')});
    g.expect_round_trip("UserBioUpdateResponse.full", UserBioUpdateResponse{true, ""});
    g.expect_round_trip("UserSettingUpdate.full", UserSettingUpdate{"dm_read_receipts", "0"});
    g.expect_round_trip("UserSettingResponse.full", UserSettingResponse{true, "entrance_sound_id", "12"});
    g.expect_round_trip("UserSettingEntry.full", UserSettingEntry{"totp_enabled", "1"});
    g.expect_round_trip("UserSettingsBulkResponse.full",
                        UserSettingsBulkResponse{{{"totp_enabled", "1"}, {"totp_recovery_left", "7"}, {"theme", ""}}});
    g.expect_round_trip("UserSettingsBulkResponse.empty", UserSettingsBulkResponse{});
    g.expect_round_trip("UserFlairSetResponse.full", UserFlairSetResponse{false, "unknown emoji"});
    g.expect_round_trip("UserFlairRequest.full", UserFlairRequest{{1, 2, 0xFFFFFFFF}});
    g.expect_round_trip("UserFlairRequest.empty", UserFlairRequest{});
    g.expect_round_trip("UserFlairList.full", UserFlairList{{flair(), plain()}});
    g.expect_round_trip("UserFlairList.empty", UserFlairList{});
    // Has to stay after the last round trip, since a sample can count as used only once a call
    // above has named it.
    g.expect_all_used();
}

TEST(ProfileRecords, FlairListFailsAtEveryCut) {
    // No tail anywhere: any size mismatch fails the whole list.
    jevtest::expect_cuts_fail<UserFlairList>("UserFlairList", encode(UserFlairList{{flair(), plain()}}));
}

// Two kinds of refusal must stay distinct. A count over the cap of 1000 returns false but leaves
// the reader's failed flag clear, while running short of bytes sets it.
TEST(ProfileRecords, SettingsCapAndCountCheckComeBeforeAnyElement) {
    struct Case {
        // Written as the prefix on its own, so it can disagree with the number of pairs that
        // follow.
        uint32_t count;
        size_t pairs_present;
        bool ok;
        bool failed;
    };
    const Case cases[] = {
        {1001, 1001, false, false},  // over the cap, even with every pair there
        {1000, 1000, true, false},
        {0, 0, true, false},
        {11, 2, false, true},  // 10 bytes left, 11 announced
        {3, 2, false, true},  // passes the count check, third pair missing
    };
    for (const auto& c : cases) {
        BinaryWriter w;
        w.write_u32(c.count);
        // Each pair takes 5 bytes: a length and "k" make 3, and the length of the empty value
        // makes 2. With 1001 pairs 5005 bytes follow the count, so only the cap can refuse that
        // case.
        for (size_t i = 0; i < c.pairs_present; ++i) {
            w.write_string("k");
            w.write_string("");
        }
        BinaryReader r(w.buffer);
        UserSettingsBulkResponse v;
        EXPECT_EQ(deserialize(r, v), c.ok) << c.count;
        EXPECT_EQ(r.failed, c.failed) << c.count;
        // The size is checked only for accepted input; how many pairs remain after a failure part
        // way through is left open.
        if (c.ok) {
            EXPECT_EQ(v.settings.size(), c.count);
        }
        // Picks the cases refused on the count alone: 11 > 2 * 5 qualifies, 3 > 10 does not.
        // Position 4 is just past the u32 count, and zero capacity shows that no memory was
        // reserved for a number the sender chose.
        if (c.count > 1000 || c.count > c.pairs_present * 5) {
            EXPECT_EQ(r.pos, 4u) << "no pair may be read after a refused count";
            EXPECT_EQ(v.settings.capacity(), 0u);
        }
    }
}

}  // namespace
