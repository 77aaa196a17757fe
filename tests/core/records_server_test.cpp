/*
 * Checks the server administration records (themes, settings, reports, webhooks, storage, health)
 * against samples from a reference script and then at their limits. Small builder functions supply
 * the entries that several tests share. The first test gathers accepted and rejected samples in
 * two tables and hands both to one checker. The remaining tests encode their own bytes and cover
 * value ranges, records without fields, oversized list counts and truncated payloads.
 */
#include "core/records_server.h"

#include <gtest/gtest.h>

#include "tests/core/golden_records.h"

using namespace quarn;

namespace {

// Forty bytes counting up from 0, so a lost or shifted byte shows up in a comparison.
std::vector<uint8_t> sealed() {
    std::vector<uint8_t> v(40);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(i);
    return v;
}

// These fractions are exact in binary floating point. The theme sample adds 0.1f to 0.4f, which
// are not, so there the nearest float must match bit for bit.
ThemeColorEntry color_bg() { return ThemeColorEntry{"window_bg", 0.125f, 0.25f, 0.5f, 1.0f}; }
ReportEntry report_open() {
    return ReportEntry{0x0102030405060708, 11, "anna", 0x21, 0x0000000A0000000B, 12, "ben", "buy now", "spam",
                       1700000000000, 0, 0, "", 0, "", true, sealed(), 0};
}
// Complements report_open(): the fourth value is zero and the last one is not, the byte list is
// empty, and the status is 2, the highest the reader accepts.
ReportEntry report_dismissed() {
    return ReportEntry{9, 13, "cleo", 0, 99, 14, "dan", "", "", 1, 2, 11, "anna", 1700000001000, "Nothing to do",
                       false, {}, 0x00000000CAFEBABE};
}
WebhookInfo hook_out() {
    return WebhookInfo{5, 0x21, "deploys", 11, "anna", 1700000000000, 0, "https://example.com/hook", 200, 0};
}
// The -1 sends a negative number through a signed field, and the URL is empty; hook_out() has a
// positive number and a filled URL there.
WebhookInfo hook_in() { return WebhookInfo{6, 0x22, "CI", 12, "ben", 1, 1700000002000, "", -1, 50}; }
// The size is exactly 2^32, so its low half is zero and a writer that kept only 32 bits would send
// 0.
StorageUsage usage_anna() { return StorageUsage{42, "anna", 0x0000000100000000, 12}; }
StorageUsage usage_gone() { return StorageUsage{0xFFFFFFFFFFFFFFFF, "", 1, 0}; }
StorageUsage usage_dms() { return StorageUsage{0, "DMs and soundboard", 5000, 3}; }
// The size is 10,000,000,000 bytes, more than 32 bits can hold.
StorageFile file_big() {
    return StorageFile{0x0102030405060708, "movie.mkv", "1080p", 0x00000002540BE400, 42, "anna", 7, 1700000000000,
                       false};
}
StorageFile file_sealed() { return StorageFile{3, "", "", 100, 43, "ben", 0, -1, true}; }

TEST(ServerRecords, MatchReferenceEncodings) {
    using golden::sample;
    // A copy with two strings at the u16 length limit, one after the other, so the second is found
    // only if the first length was read in full.
    ReportEntry report_max = report_open();
    report_max.content = std::string(65535, 'c');
    report_max.reason = std::string(65535, 'r');
    std::vector<golden::Sample> good = {
        sample("report_message_response", ReportMessageResponse{true, ""}),
        sample("ownership_transfer_response", OwnershipTransferResponse{false, "Only the owner"}),
        sample("storage_stats_request", StorageStatsRequest{}),
        sample("server_health_request", ServerHealthRequest{}),
        sample("webhook_list_request", WebhookListRequest{}),
        sample("theme_color_entry", color_bg()),
        sample("server_theme_message",
               ServerThemeMessage{"Midnight",
                                  {color_bg(),
                                   {"accent_button", 0.1f, 0.2f, 0.3f, 0.4f},
                                   {"badge_mention", 1.0f, 0.0f, 0.0f, 1.0f}}}),
        sample("server_theme_message_empty", ServerThemeMessage{"Default", {}}),
        sample("server_setting_entry", ServerSettingEntry{"server_name", "Jev Home", true, false}),
        sample("server_settings_response",
               ServerSettingsResponse{{{"max_users", "50", false, false},
                                       {"tls_enabled", "true", true, true},
                                       {"custom_key", "ü", false, true}}}),
        sample("server_settings_response_empty", ServerSettingsResponse{}),
        sample("server_setting_update_request", ServerSettingUpdateRequest{"lockdown", "true"}),
        sample("server_setting_update_response", ServerSettingUpdateResponse{false, "tcp_port", "7000", "read only"}),
        sample("ownership_transfer_request", OwnershipTransferRequest{0x00ABCDEF}),
        sample("report_message_request",
               ReportMessageRequest{0x21, 0x0000000A0000000B, "spam", sealed(), "plain text", 0}),
        sample("report_message_request_dm", ReportMessageRequest{0, 99, "", {}, "", 0x00000000CAFEBABE}),
        sample("report_list_request", ReportListRequest{true}),
        sample("report_entry", report_open()),
        sample("report_entry_max", report_max),
        sample("report_list_response", ReportListResponse{{report_open(), report_dismissed()}, 5}),
        sample("report_list_response_empty", ReportListResponse{}),
        sample("report_resolve_request", ReportResolveRequest{0x1234, 1, "Action was taken"}),
        sample("report_resolve_request_action0", ReportResolveRequest{0x1234, 0, ""}),
        sample("report_count_notify", ReportCountNotify{17}),
        sample("webhook_info", hook_out()),
        sample("webhook_info_no_response", hook_in()),
        sample("webhook_create_request", WebhookCreateRequest{0x21, "CI", "https://ci.example/hook"}),
        sample("webhook_create_response", WebhookCreateResponse{true, "", hook_out(), "s3cr3t-token"}),
        sample("webhook_list_response", WebhookListResponse{{hook_out(), hook_in()}, true, 8443, true}),
        sample("webhook_list_response_empty", WebhookListResponse{}),
        sample("webhook_delete_request", WebhookDeleteRequest{5}),
        sample("storage_usage", usage_anna()),
        sample("storage_file", file_big()),
        sample("storage_stats_response",
               StorageStatsResponse{"Disk almost full", 0x0000001000000000, 1234, 0x0000000080000000,
                                    0x0000010000000000, 0xA5A5A5A5, {usage_anna(), usage_gone()}, {usage_dms()},
                                    {file_big(), file_sealed()}}),
        sample("storage_stats_response_empty", StorageStatsResponse{}),
        sample("storage_media_delete", StorageMediaDelete{0x0102030405060708}),
        sample("server_health_response",
               ServerHealthResponse{86400 * 3, 0x12345678, 10, 9, 4, 2, 60, 3600, 0x0000000100000001,
                                    0x0000000200000002, 1ull << 40, 0xFFFFFFFFFFFFFFFF}),
    };
    // The usage list helpers have no record of their own; checked below.
    golden::Sample usage_list{"storage_usage_list", {}, {}, true};
    {
        // write_storage_usage and read_storage_usage are free functions over a vector, so this
        // sample is filled in by hand. The buffer is copied out because the writer ends with this
        // block.
        BinaryWriter w;
        write_storage_usage(w, {usage_anna(), usage_gone(), usage_dms()});
        usage_list.expected = w.buffer;
        // Captures nothing, so it stays valid when the sample is copied into the table after this
        // block. It returns false when the reader refuses; otherwise it leaves a fresh encoding of
        // the decoded list in out, which allows comparison as bytes.
        usage_list.decode = [](const std::vector<uint8_t>& bytes, std::vector<uint8_t>& out) {
            BinaryReader r(bytes);
            std::vector<StorageUsage> v;
            if (!read_storage_usage(r, v)) return false;
            BinaryWriter again;
            write_storage_usage(again, v);
            out = again.buffer;
            return true;
        };
    }
    good.push_back(usage_list);
    // Only a type and a name are given, because the bytes come from the script.
    std::vector<golden::Rejected> bad = {
        golden::rejected<ReportEntry>("bad_report_entry_status3"),
        golden::rejected<ReportListResponse>("bad_report_list_response_status3"),
        golden::rejected<ReportResolveRequest>("bad_report_resolve_request_action3"),
        golden::rejected<StorageStatsResponse>("bad_storage_stats_response_count"),
    };
    golden::check_all("ref_records_server.py", good, bad);
}

TEST(ServerRecords, EnumeratedBytesAcceptExactlyTheirRange) {
    // 2 is the last value accepted and 3 the first refused. 255 also catches a signed comparison,
    // where the byte would count as -1 and pass.
    for (int value : {0, 1, 2, 3, 4, 255}) {
        SCOPED_TRACE(value);
        const bool in_range = value < 3;
        ReportEntry e = report_open();
        e.status = static_cast<uint8_t>(value);
        // The value goes through the struct and the writer, so the refusal looked for is the
        // reader's.
        auto bytes = golden::encode(e);
        BinaryReader r(bytes);
        ReportEntry got;
        EXPECT_EQ(in_range, deserialize(r, got));
        EXPECT_EQ(!in_range, r.failed);
        if (in_range) {
            EXPECT_EQ(value, got.status);
        } else {
            EXPECT_TRUE(got.resolution_note.empty());  // nothing after the status was read
        }

        // The action byte follows the same rule as the status: 0 to 2 decode, and anything higher
        // fails and sets the failed flag.
        ReportResolveRequest q{7, static_cast<uint8_t>(value), "n"};
        bytes = golden::encode(q);
        BinaryReader r2(bytes);
        ReportResolveRequest got_q;
        EXPECT_EQ(in_range, deserialize(r2, got_q));
        EXPECT_EQ(!in_range, r2.failed);
    }
}

TEST(ServerRecords, FieldlessRequestsAreEmptyAndDecodeFromNothing) {
    EXPECT_TRUE(golden::encode(StorageStatsRequest{}).empty());
    EXPECT_TRUE(golden::encode(ServerHealthRequest{}).empty());
    EXPECT_TRUE(golden::encode(WebhookListRequest{}).empty());
    const uint8_t junk[] = {0xFF};
    // Length 0 is the normal payload. Length 1 adds a stray byte, which must not make these
    // records fail, so leftover input is tolerated.
    for (size_t n : {0u, 1u}) {
        EXPECT_TRUE(golden::decodes<StorageStatsRequest>(junk, n));
        EXPECT_TRUE(golden::decodes<ServerHealthRequest>(junk, n));
        EXPECT_TRUE(golden::decodes<WebhookListRequest>(junk, n));
    }
}

TEST(ServerRecords, ListCountBeyondBytesLeftFailsBeforeAnyElement) {
    const StorageStatsResponse head{};
    // An empty response ends in three u16 counts, 6 bytes together, so this is the offset of the
    // first count. It holds only while the three lists stay the last fields.
    const size_t lists_at = golden::encode(head).size() - 6;
    struct Case {
        const char* name;
        std::vector<uint8_t> prefix;
        bool (*decodes)(const uint8_t*, size_t);
    };
    std::vector<uint8_t> stats_head = golden::encode(head);
    stats_head.resize(lists_at);
    // Works on a copy of the cut head. Each {0, 0} added stands for an empty list before the one
    // under test, so two such pairs lead to largest_files.
    auto with = [&](std::initializer_list<uint8_t> more) {
        auto v = stats_head;
        v.insert(v.end(), more);
        return v;
    };
    const Case cases[] = {
        {"ServerThemeMessage", {0, 0}, &golden::decodes<ServerThemeMessage>},
        {"ServerSettingsResponse", {}, &golden::decodes<ServerSettingsResponse>},
        {"ReportListResponse", {}, &golden::decodes<ReportListResponse>},
        {"WebhookListResponse", {}, &golden::decodes<WebhookListResponse>},
        {"StorageStatsResponse.by_user", with({}), &golden::decodes<StorageStatsResponse>},
        {"StorageStatsResponse.by_channel", with({0, 0}), &golden::decodes<StorageStatsResponse>},
        {"StorageStatsResponse.largest_files", with({0, 0, 0, 0}), &golden::decodes<StorageStatsResponse>},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = c.prefix;
        // A little-endian count of 9 followed by 8 bytes: one more element than there are bytes,
        // the narrowest case a count check can refuse.
        bytes.insert(bytes.end(), {9, 0});
        bytes.resize(bytes.size() + 8, 0);
        EXPECT_FALSE(c.decodes(bytes.data(), bytes.size()));
    }
    // The count is 65535 with 3 bytes left. Calling the reader directly gives access to its state:
    // it stopped at 2, just past the count, and the vector never reserved anything.
    std::vector<uint8_t> bytes = {0xFF, 0xFF, 1, 2, 3};
    BinaryReader r(bytes);
    std::vector<StorageUsage> usage;
    EXPECT_FALSE(read_storage_usage(r, usage));
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(2u, r.pos);
    EXPECT_EQ(0u, usage.capacity());
}

TEST(ServerRecords, EveryShortPayloadFails) {
    struct Full {
        const char* name;
        std::vector<uint8_t> bytes;
        // Must decode the same record type that produced the bytes in its row; nothing ties the
        // two together but the table.
        bool (*decodes)(const uint8_t*, size_t);
    };
    // The lists hold at least one entry, so cuts also land inside elements and not only in the
    // fixed fields.
    const Full full[] = {
        {"ReportListResponse", golden::encode(ReportListResponse{{report_open()}, 1}),
         &golden::decodes<ReportListResponse>},
        {"WebhookCreateResponse", golden::encode(WebhookCreateResponse{true, "e", hook_in(), "s"}),
         &golden::decodes<WebhookCreateResponse>},
        {"StorageStatsResponse",
         golden::encode(StorageStatsResponse{"w", 1, 2, 3, 4, 5, {usage_anna()}, {usage_dms()}, {file_sealed()}}),
         &golden::decodes<StorageStatsResponse>},
        {"ServerHealthResponse", golden::encode(ServerHealthResponse{}), &golden::decodes<ServerHealthResponse>},
    };
    for (const auto& f : full) {
        SCOPED_TRACE(f.name);
        // The whole payload has to decode first. Without this, a decoder that refused everything
        // would pass all the cuts below.
        EXPECT_TRUE(f.decodes(f.bytes.data(), f.bytes.size()));
        for (size_t n = 0; n < f.bytes.size(); ++n) EXPECT_FALSE(f.decodes(f.bytes.data(), n)) << "cut at " << n;
    }
}

}  // namespace
