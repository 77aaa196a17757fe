#include "core/records_users.h"

#include <gtest/gtest.h>

#include "tests/core/golden_record_check.h"

using namespace quarn;
using jevtest::encode;
using jevtest::from_hex;
using jevtest::TailStage;

namespace {

constexpr size_t kMax = 65535;

UserInfo alice() {
    UserInfo u;
    u.user_id = 0x11223344;
    u.username = "alice";
    u.online = true;
    u.has_avatar = true;
    u.bio = "likes \xE2\x98\x95 and chess";
    u.status = 2;
    u.status_text = "brb";
    return u;
}

// alice() with only the first `stage` tail fields.
UserInfo alice_tail(int stage) {
    UserInfo u = alice();
    if (stage < 4) u.status_text.clear();
    if (stage < 3) u.status = 0;
    if (stage < 2) u.bio.clear();
    if (stage < 1) u.has_avatar = false;
    return u;
}

UserInfo erin() {
    UserInfo u;
    u.user_id = 0x99;
    u.username = "erin";
    u.status = 4;
    u.status_text = "afk";
    return u;
}

FriendInfo bob() {
    FriendInfo f;
    f.user_id = 0x0A0B0C0D;
    f.username = "bob";
    f.friend_state = 1;
    f.online = true;
    for (uint8_t i = 0; i < 32; ++i) f.public_key.push_back(i);
    f.last_active = 1700000000;
    f.note = "hi there";
    f.requested_at = 1700000000123;
    return f;
}

FriendInfo bob_tail(int stage) {
    FriendInfo f = bob();
    if (stage < 3) f.requested_at = 0;
    if (stage < 2) f.note.clear();
    if (stage < 1) f.last_active = 0;
    return f;
}

std::vector<uint8_t> key_bytes(uint8_t first) {
    std::vector<uint8_t> k;
    for (int i = 0; i < 32; ++i) k.push_back(static_cast<uint8_t>(first + i));
    return k;
}

TEST(UserRecords, MatchReferenceEncodings) {
    jevtest::GoldenSamples g("ref_records_users.py");
    for (int k = 0; k < 4; ++k) g.expect_decodes("UserInfo.tail" + std::to_string(k), alice_tail(k));
    g.expect_round_trip("UserInfo.full", alice());
    UserInfo big;
    big.user_id = 7;
    big.username = std::string(kMax, 'u');
    big.online = true;
    big.has_avatar = true;
    big.bio = std::string(kMax, 'b');
    big.status = 3;
    big.status_text = std::string(kMax, 's');
    g.expect_round_trip("UserInfo.maxstr", big);

    for (int k = 0; k < 3; ++k) g.expect_decodes("FriendInfo.tail" + std::to_string(k), bob_tail(k));
    g.expect_round_trip("FriendInfo.full", bob());
    FriendInfo skipped = bob_tail(0);
    skipped.note = "abc";
    g.expect_decodes("FriendInfo.skip5", skipped);
    g.expect_decodes("FriendInfo.stop3", bob_tail(2));

    g.expect_round_trip("UserListResponse.full", UserListResponse{{alice(), erin()}});
    g.expect_round_trip("UserListResponse.empty", UserListResponse{});
    g.expect_round_trip("UserStatusUpdate.full", UserStatusUpdate{4, "lurking around"});
    g.expect_decodes("FriendRequestSend.tail0", FriendRequestSend{"carol", ""});
    g.expect_round_trip("FriendRequestSend.full", FriendRequestSend{"carol", "let's be friends"});
    g.expect_round_trip("FriendRequestSend.maxstr", FriendRequestSend{std::string(kMax, 'c'), std::string(kMax, 'n')});
    g.expect_decodes("FriendRequestReceived.tail0", FriendRequestReceived{0x55, "dave", ""});
    g.expect_round_trip("FriendRequestReceived.full", FriendRequestReceived{0x55, "dave", "hello"});
    g.expect_round_trip("FriendRequestAccept.full", FriendRequestAccept{0x01020304});
    g.expect_round_trip("FriendRequestDecline.full", FriendRequestDecline{0x05060708});
    g.expect_round_trip("FriendRemove.full", FriendRemove{0x090A0B0C});
    FriendInfo frank;
    frank.user_id = 3;
    frank.username = "frank";
    frank.friend_state = 2;
    frank.requested_at = -5;
    g.expect_round_trip("FriendListResponse.full", FriendListResponse{{bob(), frank}});
    g.expect_round_trip("FriendListResponse.empty", FriendListResponse{});
    g.expect_round_trip("FriendStatusUpdate.full", FriendStatusUpdate{42, true});
    g.expect_round_trip("FriendRequestResult.full", FriendRequestResult{false, "no such user", "send"});
    g.expect_round_trip("PublicKeyUpload.full", PublicKeyUpload{key_bytes(0xA0)});
    g.expect_round_trip("PublicKeyUploadAck.full", PublicKeyUploadAck{true, ""});
    g.expect_round_trip("PublicKeyRequest.full", PublicKeyRequest{99});
    g.expect_round_trip("PublicKeyResponse.full", PublicKeyResponse{99, key_bytes(0x40)});
    g.expect_round_trip("PublicKeyResponse.nokey", PublicKeyResponse{100, {}});
    g.expect_round_trip("UserBlockAdd.full", UserBlockAdd{1234});
    g.expect_round_trip("UserBlockRemove.full", UserBlockRemove{5678});
    g.expect_round_trip("UserBlockList.full", UserBlockList{{3, 1, 4, 1, 5, 9, 0xFFFFFFFF}});
    g.expect_round_trip("UserBlockList.empty", UserBlockList{});
    g.expect_all_used();
}

TEST(UserRecords, OptionalTailsAtEveryCut) {
    jevtest::GoldenSamples g("ref_records_users.py");
    auto len = [&](const std::string& n) { return g.bytes(n).size(); };

    // A short tail string never fails a UserInfo: it stays empty and later fields keep defaults.
    jevtest::expect_tail_cuts<UserInfo>("UserInfo", g.bytes("UserInfo.full"),
                                        {{len("UserInfo.tail0"), true, alice_tail(0)},
                                         {len("UserInfo.tail1"), true, alice_tail(1)},
                                         {len("UserInfo.tail2"), true, alice_tail(2)},
                                         {len("UserInfo.tail3"), true, alice_tail(3)}});

    // 1 to 7 bytes after the key are read as a note whose length (the low bytes of
    // last_active here) does not fit; a short note fails; a short requested_at is ignored.
    jevtest::expect_tail_cuts<FriendInfo>("FriendInfo", g.bytes("FriendInfo.full"),
                                          {{len("FriendInfo.tail0"), true, bob_tail(0)},
                                           {len("FriendInfo.tail0") + 1, false, {}},
                                           {len("FriendInfo.tail1"), true, bob_tail(1)},
                                           {len("FriendInfo.tail1") + 1, false, {}},
                                           {len("FriendInfo.tail2"), true, bob_tail(2)}});

    jevtest::expect_tail_cuts<FriendRequestSend>("FriendRequestSend", g.bytes("FriendRequestSend.full"),
                                                 {{len("FriendRequestSend.tail0"), true, {"carol", ""}},
                                                  {len("FriendRequestSend.tail0") + 1, false, {}}});
    jevtest::expect_tail_cuts<FriendRequestReceived>(
        "FriendRequestReceived", g.bytes("FriendRequestReceived.full"),
        {{len("FriendRequestReceived.tail0"), true, {0x55, "dave", ""}},
         {len("FriendRequestReceived.tail0") + 1, false, {}}});

    // Before the tail every cut fails.
    jevtest::expect_cuts_fail<UserInfo>("UserInfo", g.bytes("UserInfo.tail0"));
    jevtest::expect_cuts_fail<FriendInfo>("FriendInfo", g.bytes("FriendInfo.tail0"));
    jevtest::expect_cuts_fail<FriendRequestSend>("FriendRequestSend", g.bytes("FriendRequestSend.tail0"));
    jevtest::expect_cuts_fail<FriendRequestReceived>("FriendRequestReceived", g.bytes("FriendRequestReceived.tail0"));
}

TEST(UserRecords, ShortUserInfoTailLeavesReaderFailedForTheNextElement) {
    // Last element: its bio announces 10 bytes and 3 follow. The list still decodes.
    BinaryWriter w;
    w.write_u16(1);
    w.write_u32(5);
    w.write_string("x");
    w.write_bool(true);
    w.write_bool(true);
    w.write_u16(10);
    w.write_raw("abc", 3);
    BinaryReader r(w.buffer);
    UserListResponse list;
    ASSERT_TRUE(deserialize(r, list));
    EXPECT_TRUE(r.failed);
    ASSERT_EQ(list.users.size(), 1u);
    EXPECT_TRUE(list.users[0].has_avatar);
    EXPECT_EQ(list.users[0].bio, "");
    EXPECT_EQ(list.users[0].status, 0);

    // A first element without its tail swallows the second element's bytes as that tail,
    // and the second element then fails.
    BinaryWriter two;
    two.write_u16(2);
    for (uint32_t id : {1u, 2u}) {
        two.write_u32(id);
        two.write_string("name");
        two.write_bool(true);
    }
    BinaryReader r2(two.buffer);
    UserListResponse broken;
    EXPECT_FALSE(deserialize(r2, broken));

    // Written whole, both survive.
    UserListResponse whole{{alice(), erin()}};
    const auto bytes = encode(whole);
    BinaryReader r3(bytes);
    UserListResponse back;
    ASSERT_TRUE(deserialize(r3, back));
    EXPECT_EQ(encode(back), bytes);
}

TEST(UserRecords, TrailingBytesAreIgnored) {
    auto bytes = encode(bob());
    bytes.insert(bytes.end(), {1, 2, 3, 4, 5, 6, 7, 8, 9});
    BinaryReader r(bytes);
    FriendInfo f;
    ASSERT_TRUE(deserialize(r, f));
    EXPECT_EQ(encode(f), encode(bob()));
}

TEST(UserRecords, BlockListCapAndCountCheckComeBeforeAnyElement) {
    struct Case {
        uint32_t count;
        size_t ids_present;
        bool ok;
        bool failed;
    };
    const Case cases[] = {
        {10001, 10001, false, false},  // over the cap, even with every id there
        {10000, 10000, true, false},
        {0, 0, true, false},
        {9, 8, false, true},  // fits the count check (36 bytes) but the last id is short
        {40, 9, false, true},  // more ids than bytes left
    };
    for (const auto& c : cases) {
        BinaryWriter w;
        w.write_u32(c.count);
        for (size_t i = 0; i < c.ids_present; ++i) w.write_u32(static_cast<uint32_t>(i));
        BinaryReader r(w.buffer);
        UserBlockList list;
        EXPECT_EQ(deserialize(r, list), c.ok) << c.count;
        EXPECT_EQ(r.failed, c.failed) << c.count;
        if (c.ok) {
            EXPECT_EQ(list.blocked_user_ids.size(), c.count);
        }
        if (c.count > 10000 || c.count > c.ids_present * 4) {
            EXPECT_EQ(r.pos, 4u) << "no id may be read after a refused count";
            EXPECT_EQ(list.blocked_user_ids.capacity(), 0u);
        }
    }
}

TEST(UserRecords, BlockListReplacesPreviousContent) {
    UserBlockList list{{7, 8, 9}};
    const auto bytes = from_hex("01000000" "2a000000");
    BinaryReader r(bytes);
    ASSERT_TRUE(deserialize(r, list));
    EXPECT_EQ(list.blocked_user_ids, std::vector<uint32_t>{42});
}

}  // namespace
