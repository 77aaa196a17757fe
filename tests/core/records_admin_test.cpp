/*
 * Checks the wire format of the administration records. Shared builder functions supply records
 * that are compared with reference encodings, and further tests cut, patch or build byte buffers
 * by hand to reach the edge cases. Those cover optional tails cut at each length, list counts
 * larger than the data, the member cap and the flag bits. Several tests also look at the reader's
 * position and failed flag, because where and how decoding stops is part of what they pin.
 */
#include "core/records_admin.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>

#include "tests/core/golden_records.h"

using namespace quarn;

namespace {

// Twelve bytes long; with its 4-byte length it forms the 16-byte tail that the role descriptor
// test cuts.
const std::vector<uint8_t> kIcon = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 'I', 'H', 'D', 'R'};

// These builders fill the fields by position, and their values have to agree with the reference
// encodings. One builder can feed several samples, so changing a value here affects the single
// record and the lists that contain it.
RoleDescriptor role_mod() { return RoleDescriptor{3, "Moderator", 0x8000000000000F0F, "#1A2B3C", 0x01000002, kIcon}; }
RoleDescriptor role_everyone() { return RoleDescriptor{0, "@everyone", 0, "#ffffff", 0, {}}; }
ChannelPermOverride override_a() { return ChannelPermOverride{0x11, 0, 0xFF, 0x8000000000000000}; }
ChannelPermOverride override_b() { return ChannelPermOverride{0x11, 3, 0x10, 0x20}; }
BanListEntry ban_a() { return BanListEntry{42, "raider", "", 1700000000000, 0, "mod-anna"}; }
// A negative time, a nonzero expiry and an empty last name complement the first entry, so the list
// sample covers both signs and both empty and filled strings.
BanListEntry ban_b() { return BanListEntry{43, "spammer", "links", -1, 1800000000000, ""}; }
IpBanListEntry ip_ban_a() { return IpBanListEntry{"192.0.2.7", "scan", 1, 2, "admin"}; }
IpBanListEntry ip_ban_b() { return IpBanListEntry{"2001:db8::1", "", 0, 0, "mod-ben"}; }
PendingUserInfo pending_a() { return PendingUserInfo{77, "newbie", 0x0000018D00000000}; }
// The first letter takes two bytes in UTF-8, so the name is six bytes long with five characters.
PendingUserInfo pending_b() { return PendingUserInfo{78, "ünder", 1}; }
AuditLogEntry audit_a() {
    return AuditLogEntry{0x0000000100000002, 1700000000000, 11, "mod-anna", "user_ban", "user", 42, "raider", "7 days"};
}
AuditLogEntry audit_b() { return AuditLogEntry{5, -1, 0, "", "", "", 0, "", ""}; }
ConnectionLogEntry conn_a() {
    return ConnectionLogEntry{0x99, 42, "raider", "198.51.100.4", 1700000000000, "failed_login"};
}
ConnectionLogEntry conn_b() { return ConnectionLogEntry{0x98, 43, "anna", "::1", 0, "login"}; }
// Flags in bit order: online, disabled, pending approval, banned.
AdminMemberInfo member_a() {
    // Sets the second and fourth flags, while the next entry sets the first and third. Swapping
    // two flags within one of these pairs would go unnoticed here, which is why a later test sets
    // each bit by itself.
    return AdminMemberInfo{42, "raider", 1600000000000, 0, false, true, false, true, 1800000000000, "raids"};
}
AdminMemberInfo member_b() { return AdminMemberInfo{43, "anna", 1, 1700000000000, true, false, true, false, 0, ""}; }
AdminMemberInfo member_c() { return AdminMemberInfo{44, "all", -5, -1, true, true, true, true, -2, "every flag"}; }

// Fixes the required fields and leaves the three optional tail fields to the caller, since the
// samples differ only in those.
ChannelUpdateRequest channel_update(uint32_t category, std::string topic, uint32_t slow) {
    return ChannelUpdateRequest{0x11, "général", 1, category, std::move(topic), slow};
}

// Each id equals its index, so a lost or reordered member shows up; the other fields keep their
// defaults.
std::vector<AdminMemberInfo> numbered_members(uint32_t n) {
    std::vector<AdminMemberInfo> out(n);
    for (uint32_t i = 0; i < n; ++i) out[i].user_id = i;
    return out;
}

TEST(AdminRecords, MatchReferenceEncodings) {
    using golden::sample;
    // Several encodings may stand for one record. The four role assignment samples tail0 to tail3
    // all expect a duration of 0, because fewer than four tail bytes do not make a number.
    std::vector<golden::Sample> good = {
        sample("result_record", ResultRecord{true, ""}),
        sample("result_record_error", UserBanResponse{false, "Missing permission"}),
        sample("role_descriptor", role_mod()),
        sample("role_descriptor_empty_icon", role_everyone()),
        sample("role_descriptor_no_icon", RoleDescriptor{3, "Moderator", 0x8000000000000F0F, "#1A2B3C", 0x01000002, {}},
               false),
        sample("role_list_response", RoleListResponse{{role_mod(), role_everyone()}, {{42, {3, 0}}, {43, {}}}}),
        sample("role_list_response_empty", RoleListResponse{}),
        sample("member_role_info", MemberRoleInfo{0xFFFFFFFF, {1, 2, 3}}),
        sample("role_assign_request", RoleAssignRequest{42, 3, true, 1440}),
        sample("role_assign_request_tail0", RoleAssignRequest{42, 3, true, 0}, false),
        sample("role_assign_request_tail1", RoleAssignRequest{42, 3, true, 0}, false),
        sample("role_assign_request_tail2", RoleAssignRequest{42, 3, true, 0}, false),
        sample("role_assign_request_tail3", RoleAssignRequest{42, 3, true, 0}, false),
        sample("role_create_request", RoleCreateRequest{"Helpers", 3, "#ABCDEF", 5}),
        sample("role_create_response", RoleCreateResponse{true, 0xFE, ""}),
        sample("role_update_request", RoleUpdateRequest{3, "Mods", 0xFFFFFFFFFFFFFFFF, "#FFFFFF"}),
        sample("role_delete_request", RoleDeleteRequest{9}),
        sample("my_permissions", MyPermissions{0x0123456789ABCDEF, {1, 3, 0xFFFFFFFF}, true, false, true, 1735689600000}),
        sample("user_move_request", UserMoveRequest{42, 0x00010002}),
        sample("user_mute_request", UserMuteRequest{42, 2, true, 604800, "cool down"}),
        sample("user_mute_broadcast", UserMuteBroadcast{42, 1, false, 60, 1735689660000, "spam"}),
        sample("user_kick_request", UserKickRequest{42, "bye"}),
        sample("channel_update_request", channel_update(7, "Topic ✓", 300)),
        sample("channel_update_request_unchanged",
               channel_update(kChannelFieldUnchanged, "", kChannelFieldUnchanged)),
        sample("channel_update_request_tail0", channel_update(0, "", 0), false),
        sample("channel_update_request_category", channel_update(7, "", 0), false),
        sample("channel_update_request_topic", channel_update(7, "Topic ✓", 0), false),
        sample("channel_update_request_slow_cut3", channel_update(7, "Topic ✓", 0), false),
        sample("channel_update_request_skip2", channel_update(0, "", 0), false),
        sample("channel_update_request_skip3", channel_update(0, "", 0), false),
        sample("channel_update_request_skip_topic", channel_update(0, "A", 0), false),
        sample("channel_perm_override", override_a()),
        sample("channel_perm_override_set_request", ChannelPermOverrideSetRequest{0x12, 3, 0, 0}),
        sample("channel_perm_override_list_request", ChannelPermOverrideListRequest{0x11}),
        sample("channel_perm_override_list_response",
               ChannelPermOverrideListResponse{0x11, {override_a(), override_b()}}),
        sample("channel_perm_override_list_response_empty", ChannelPermOverrideListResponse{0x11, {}}),
        sample("server_broadcast_request", ServerBroadcastRequest{"Maintenance at 22:00", 1735689600000}),
        sample("server_broadcast_request_max", ServerBroadcastRequest{std::string(65535, 'b'), 0}),
        sample("motd_get_response", MotdGetResponse{"Welcome 👋"}),
        sample("motd_set_request", MotdSetRequest{""}),
        sample("user_ban_request", UserBanRequest{42, "raids", 2592000, true}),
        sample("user_ban_request_no_ip", UserBanRequest{42, "raids", 2592000, false}, false),
        sample("user_unban_request", UserUnbanRequest{42}),
        sample("ban_list_entry", ban_b()),
        sample("ban_list_response", BanListResponse{{ban_a(), ban_b()}}),
        sample("ban_list_response_empty", BanListResponse{}),
        sample("ip_ban_request", IpBanRequest{"2001:db8::1", "abuse", 86400}),
        sample("ip_unban_request", IpUnbanRequest{"192.0.2.7"}),
        sample("ip_ban_list_entry", ip_ban_a()),
        sample("ip_ban_list_response", IpBanListResponse{{ip_ban_a(), ip_ban_b()}}),
        sample("ip_ban_list_response_empty", IpBanListResponse{}),
        sample("user_account_disable_request", UserAccountDisableRequest{42, true}),
        sample("user_approve_request", UserApproveRequest{77}),
        sample("user_deny_request", UserDenyRequest{77, ""}),
        sample("pending_user_info", pending_a()),
        sample("pending_users_response", PendingUsersResponse{{pending_a(), pending_b()}, true}),
        sample("pending_users_response_empty", PendingUsersResponse{}),
        sample("audit_log_request", AuditLogRequest{50, 0x00000000DEADBEEF, "user_ban"}),
        sample("audit_log_entry", audit_a()),
        sample("audit_log_response", AuditLogResponse{{audit_a(), audit_b()}}),
        sample("audit_log_response_empty", AuditLogResponse{}),
        sample("connection_log_request", ConnectionLogRequest{200, 0}),
        sample("connection_log_entry", conn_a()),
        sample("connection_log_response", ConnectionLogResponse{{conn_a(), conn_b()}}),
        sample("connection_log_response_empty", ConnectionLogResponse{}),
        sample("admin_member_list_request", AdminMemberListRequest{"ann", 4, 100, 50}),
        sample("admin_member_info", member_a()),
        sample("admin_member_info_high_flags", AdminMemberInfo{1, "x", 0, 0, false, false, false, false, 0, ""},
               false),
        sample("admin_member_list_response", AdminMemberListResponse{1234, 100, {member_a(), member_b(), member_c()}}),
        sample("admin_member_list_response_empty", AdminMemberListResponse{}),
        sample("admin_member_list_response_100", AdminMemberListResponse{100, 0, numbered_members(100)}),
        sample("user_mute_set", UserMuteSet{5, "muted"}),
        sample("user_channel_mute", UserChannelMute{6, "chan"}),
        sample("user_mutes_sync", UserMutesSync{{{1, "a"}, {2, ""}}}),
        sample("user_mutes_sync_empty", UserMutesSync{}),
    };
    // The list with 101 members is one above the cap; the one with 100 among the good samples sits
    // right at it.
    std::vector<golden::Rejected> bad = {
        golden::rejected<ChannelUpdateRequest>("bad_channel_update_request_skip1"),
        golden::rejected<ChannelUpdateRequest>("bad_channel_update_request_topic_cut"),
        // The member cap refuses without marking the reader failed.
        golden::rejected<AdminMemberListResponse>("bad_admin_member_list_response_101", false),
        golden::rejected<AdminMemberListResponse>("bad_admin_member_list_response_count"),
    };
    golden::check_all("ref_records_admin.py", good, bad);
}

TEST(AdminRecords, DefaultsAreTheTablesOwn) {
    const UserMuteBroadcast b;
    // Neither default is zero, so a default-constructed broadcast differs from one filled with
    // zeros.
    EXPECT_EQ(2, b.kind);
    EXPECT_TRUE(b.muted);
}

// Decodes each prefix of a full encoding, from the end of the required fields on, and
// compares the outcome with what the tail rules give for that many tail bytes.
template <class T>
void check_every_cut(const T& full, size_t required, const std::function<std::optional<T>(size_t)>& expect) {
    // The record must be given with its whole tail, because each shorter input is a prefix of this
    // one encoding.
    const auto bytes = golden::encode(full);
    ASSERT_GT(bytes.size(), required);
    // No cut inside the required fields may decode, whatever the tail rules say.
    for (size_t n = 0; n < required; ++n) EXPECT_FALSE(golden::decodes<T>(bytes.data(), n)) << "cut at " << n;
    // The upper bound is included, so the uncut encoding is checked too.
    for (size_t n = required; n <= bytes.size(); ++n) {
        SCOPED_TRACE("tail bytes " + std::to_string(n - required));
        // The reader is told about n bytes only, although the buffer goes on after them; a tail
        // rule must go by the reader's end.
        BinaryReader r(bytes.data(), n);
        T got{};
        const bool ok = deserialize(r, got);
        const auto want = expect(n - required);
        // Stops this check on a mismatch, so the expected record below is read only when there is
        // one.
        ASSERT_EQ(want.has_value(), ok);
        if (ok) {
            // Comparing encodings needs no equality operator on the record and prints both sides
            // as hex on failure. Fields that the writer leaves out would not be compared.
            EXPECT_EQ(jevtest::to_hex(golden::encode(*want)), jevtest::to_hex(golden::encode(got)));
        }
    }
}

TEST(AdminRecords, RoleDescriptorTailAtEveryCut) {
    const RoleDescriptor full = role_mod();
    // The tail is a 4-byte length plus the icon, so taking both off the full size leaves the
    // required part.
    const size_t required = golden::encode(full).size() - 4 - kIcon.size();
    check_every_cut<RoleDescriptor>(full, required, [&](size_t tail) -> std::optional<RoleDescriptor> {
        // No tail at all is a complete record without an icon. A single further byte already
        // starts the length, so tails of 1 to 15 bytes fail and only 16 succeed.
        if (tail == 0) {
            RoleDescriptor v = full;
            v.icon.clear();
            return v;
        }
        if (tail < 4 + kIcon.size()) return std::nullopt;  // the icon is read whole or fails
        return full;
    });
}

TEST(AdminRecords, RoleAssignRequestTailAtEveryCut) {
    // None of the four duration bytes is zero, so a value put together from a partial tail could
    // not pass for 0. The 9 required bytes are the two ids and the flag.
    const RoleAssignRequest full{42, 3, true, 0xA0B0C0D0};
    check_every_cut<RoleAssignRequest>(full, 9, [&](size_t tail) -> std::optional<RoleAssignRequest> {
        // Unlike the icon, a tail of one to three bytes is ignored instead of failing the record.
        if (tail < 4) return RoleAssignRequest{42, 3, true, 0};
        return full;
    });
}

TEST(AdminRecords, UserBanRequestTailAtEveryCut) {
    const UserBanRequest full{42, "raids", 3600, true};
    // The required part is 4 bytes of id, 2 of string length, 5 of "raids" and 8 of duration, 19
    // in all. The tail is the single flag byte, so only tails of 0 and 1 occur.
    check_every_cut<UserBanRequest>(full, 4 + 2 + 5 + 8, [&](size_t tail) -> std::optional<UserBanRequest> {
        if (tail == 0) return UserBanRequest{42, "raids", 3600, false};
        return full;
    });
}

TEST(AdminRecords, ChannelUpdateRequestTailAtEveryCut) {
    // Category 0x0500 makes the skipped-category topic length 0x0500 when read from its
    // first two bytes, which never fits.
    const std::string topic = "Topic ✓";
    const ChannelUpdateRequest full = ChannelUpdateRequest{0x11, "général", 1, 0x0500, topic, 300};
    // Sizes are in bytes: "général" takes 9 because each accented letter takes two, so the
    // required part is 4 + 2 + 9 + 1 = 16.
    const size_t required = 4 + 2 + std::string("général").size() + 1;
    // The topic takes 9 bytes, so the tail reaches its end at 4 + 2 + 9 = 15 and is complete at 19
    // with the slow mode value.
    const size_t topic_end = 4 + 2 + topic.size();
    check_every_cut<ChannelUpdateRequest>(full, required, [&](size_t tail) -> std::optional<ChannelUpdateRequest> {
        ChannelUpdateRequest v = full;
        if (tail == 0) return ChannelUpdateRequest{0x11, "général", 1, 0, "", 0};
        // With 2 or 3 tail bytes, the low half of the category is read as a topic length of 1280
        // with at most one byte left. A single byte cannot even hold the length.
        if (tail < 4) return std::nullopt;  // skipped category; no topic fits
        // A tail that ends exactly after the category is accepted, with an empty topic and no slow
        // mode.
        if (tail == 4) return ChannelUpdateRequest{0x11, "général", 1, 0x0500, "", 0};
        // Tails of 5 to 14 bytes end inside the topic length or its text, and both fail the whole
        // record.
        if (tail < topic_end) return std::nullopt;  // topic cut short
        if (tail < topic_end + 4) v.slow_mode_seconds = 0;  // stop form ignores the stray bytes
        return v;
    });
}

TEST(AdminRecords, MemberListCapRefusesWithoutReadingAMember) {
    // The first count is just above the cap and the second is the largest a 32-bit field can hold.
    for (uint32_t count : {101u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(count);
        AdminMemberListResponse big{count, 0, numbered_members(101)};
        auto bytes = golden::encode(big);
        // The count sits after two 4-byte fields. The copy uses the host's byte order, so the test
        // relies on a little-endian host, like the encoded form.
        std::memcpy(bytes.data() + 8, &count, 4);
        BinaryReader r(bytes);
        AdminMemberListResponse got;
        EXPECT_FALSE(deserialize(r, got));
        // The flag stays clear because the count itself is refused; for 101 the buffer really
        // holds that many members.
        EXPECT_FALSE(r.failed);
        // Two fields and the count make 12 bytes, so nothing of the first member was read.
        EXPECT_EQ(12u, r.pos);
        // Capacity is checked instead of size because an early reserve would leave the size at 0
        // but still allocate memory for the announced count.
        EXPECT_EQ(0u, got.members.capacity());
    }
    // At the cap, a count above the bytes left fails the count check.
    const std::vector<uint8_t> head = {1, 0, 0, 0, 0, 0, 0, 0, 100, 0, 0, 0};
    // A member takes at least one byte, so 100 members cannot fit in fewer than 100 bytes; 99 is
    // the closest case below that.
    for (size_t left : {0u, 1u, 99u}) {
        auto bytes = head;
        bytes.resize(head.size() + left, 0);
        BinaryReader r(bytes);
        AdminMemberListResponse got;
        EXPECT_FALSE(deserialize(r, got));
        EXPECT_TRUE(r.failed);
        EXPECT_EQ(12u, r.pos);
        EXPECT_EQ(0u, got.members.capacity());
    }
}

TEST(AdminRecords, ListCountBeyondBytesLeftFailsBeforeAnyElement) {
    // Each u16-counted list announcing 9 elements with 8 bytes left.
    struct Case {
        const char* name;
        // The bytes of the fields before the tested count. For the assignments they are an empty
        // role list, so the reader gets past the first count to the second.
        std::vector<uint8_t> prefix;
        // A function pointer lets rows for different record types share one table.
        bool (*decodes)(const uint8_t*, size_t);
    };
    const Case cases[] = {
        {"RoleListResponse.roles", {}, &golden::decodes<RoleListResponse>},
        {"RoleListResponse.assignments", {0, 0}, &golden::decodes<RoleListResponse>},
        {"MemberRoleInfo.role_ids", {1, 0, 0, 0}, &golden::decodes<MemberRoleInfo>},
        {"MyPermissions.role_ids", {1, 2, 3, 4, 5, 6, 7, 8}, &golden::decodes<MyPermissions>},
        {"ChannelPermOverrideListResponse", {1, 0, 0, 0}, &golden::decodes<ChannelPermOverrideListResponse>},
        {"BanListResponse", {}, &golden::decodes<BanListResponse>},
        {"IpBanListResponse", {}, &golden::decodes<IpBanListResponse>},
        {"PendingUsersResponse", {}, &golden::decodes<PendingUsersResponse>},
        {"AuditLogResponse", {}, &golden::decodes<AuditLogResponse>},
        {"ConnectionLogResponse", {}, &golden::decodes<ConnectionLogResponse>},
        {"UserMutesSync", {}, &golden::decodes<UserMutesSync>},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = c.prefix;
        // The count 9 in two little-endian bytes, then 8 zero bytes below. Even at one byte per
        // element the ninth has no room, so the count can be refused before an element is read.
        bytes.insert(bytes.end(), {9, 0});
        bytes.resize(bytes.size() + 8, 0);
        EXPECT_FALSE(c.decodes(bytes.data(), bytes.size()));
    }
    // And the element vector is never sized from the count.
    std::vector<uint8_t> bytes = {0xFF, 0xFF, 0, 0};
    BinaryReader r(bytes);
    BanListResponse v;
    EXPECT_FALSE(deserialize(r, v));
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(2u, r.pos);
    EXPECT_EQ(0u, v.bans.capacity());
}

TEST(AdminRecords, FlagsUseTheirOwnBitEach) {
    for (int bit = 0; bit < 8; ++bit) {
        SCOPED_TRACE(bit);
        AdminMemberInfo m{};
        auto bytes = golden::encode(m);
        // The flag byte follows the 4-byte id, the 2-byte length of an empty name and two 8-byte
        // times, so it is at offset 22. The fixed offset holds only while the name is empty.
        bytes[4 + 2 + 8 + 8] = static_cast<uint8_t>(1u << bit);
        BinaryReader r(bytes);
        ASSERT_TRUE(deserialize(r, m));
        // For bits 4 to 7 all four comparisons expect false, so unused bits are ignored and do not
        // fail the record.
        EXPECT_EQ(bit == 0, m.online);
        EXPECT_EQ(bit == 1, m.disabled);
        EXPECT_EQ(bit == 2, m.pending_approval);
        EXPECT_EQ(bit == 3, m.banned);
    }
}

}  // namespace
