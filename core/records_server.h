// Records of the server's look and care: the server theme, server settings and ownership,
// message reports, webhooks, storage statistics and server health.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/binary_io.h"
#include "core/records_admin.h"

namespace quarn {

// ---------------------------------------------------------------------------
// Result records and records without fields

using ReportMessageResponse = ResultRecord;
using OwnershipTransferResponse = ResultRecord;

struct StorageStatsRequest {};
void serialize(BinaryWriter& w, const StorageStatsRequest& v);
bool deserialize(BinaryReader& r, StorageStatsRequest& v);

struct ServerHealthRequest {};
void serialize(BinaryWriter& w, const ServerHealthRequest& v);
bool deserialize(BinaryReader& r, ServerHealthRequest& v);

struct WebhookListRequest {};
void serialize(BinaryWriter& w, const WebhookListRequest& v);
bool deserialize(BinaryReader& r, WebhookListRequest& v);

// ---------------------------------------------------------------------------
// Server theme

// One interface colour; r, g, b, a make one Color4, each 0 to 1.
struct ThemeColorEntry {
    std::string key;
    float r = 0;
    float g = 0;
    float b = 0;
    float a = 0;
};
void serialize(BinaryWriter& w, const ThemeColorEntry& v);
bool deserialize(BinaryReader& r, ThemeColorEntry& v);

struct ServerThemeMessage {
    std::string name;
    std::vector<ThemeColorEntry> colors;
};
void serialize(BinaryWriter& w, const ServerThemeMessage& v);
bool deserialize(BinaryReader& r, ServerThemeMessage& v);

// ---------------------------------------------------------------------------
// Server settings

// Every value is text: numbers in decimal, switches "true" or "false".
struct ServerSettingEntry {
    std::string key;
    std::string value;
    bool owner_only = false;
    bool read_only = false;
};
void serialize(BinaryWriter& w, const ServerSettingEntry& v);
bool deserialize(BinaryReader& r, ServerSettingEntry& v);

struct ServerSettingsResponse {
    std::vector<ServerSettingEntry> settings;
};
void serialize(BinaryWriter& w, const ServerSettingsResponse& v);
bool deserialize(BinaryReader& r, ServerSettingsResponse& v);

struct ServerSettingUpdateRequest {
    std::string key;
    std::string value;
};
void serialize(BinaryWriter& w, const ServerSettingUpdateRequest& v);
bool deserialize(BinaryReader& r, ServerSettingUpdateRequest& v);

struct ServerSettingUpdateResponse {
    bool success = false;
    std::string key;
    std::string value;  // the value now in force
    std::string error;
};
void serialize(BinaryWriter& w, const ServerSettingUpdateResponse& v);
bool deserialize(BinaryReader& r, ServerSettingUpdateResponse& v);

struct OwnershipTransferRequest {
    uint32_t user_id = 0;  // the new owner
};
void serialize(BinaryWriter& w, const OwnershipTransferRequest& v);
bool deserialize(BinaryReader& r, OwnershipTransferRequest& v);

// ---------------------------------------------------------------------------
// Reports

// conversation_id comes last on the wire.
struct ReportMessageRequest {
    uint32_t channel_id = 0;  // 0 for a direct message
    uint64_t message_id = 0;
    std::string reason;
    std::vector<uint8_t> encrypted_content;  // sealed text of an encrypted channel's message
    std::string plaintext;                   // its readable text; never a direct message's
    uint64_t conversation_id = 0;            // a direct message's conversation; 0 for a channel
};
void serialize(BinaryWriter& w, const ReportMessageRequest& v);
bool deserialize(BinaryReader& r, ReportMessageRequest& v);

struct ReportListRequest {
    bool include_closed = false;
};
void serialize(BinaryWriter& w, const ReportListRequest& v);
bool deserialize(BinaryReader& r, ReportListRequest& v);

struct ReportEntry {
    uint64_t report_id = 0;
    uint32_t reporter_id = 0;
    std::string reporter_name;
    uint32_t channel_id = 0;
    uint64_t message_id = 0;
    uint32_t author_id = 0;
    std::string author_name;
    std::string content;
    std::string reason;
    uint64_t reported_at = 0;
    uint8_t status = 0;  // 0 open, 1 resolved, 2 dismissed; the reader rejects 3 and above
    uint32_t resolver_id = 0;
    std::string resolver_name;
    uint64_t resolved_at = 0;
    std::string resolution_note;
    bool encrypted = false;
    std::vector<uint8_t> encrypted_content;
    uint64_t conversation_id = 0;  // not 0: a direct message of this conversation
};
void serialize(BinaryWriter& w, const ReportEntry& v);
bool deserialize(BinaryReader& r, ReportEntry& v);

struct ReportListResponse {
    std::vector<ReportEntry> reports;
    uint32_t open_count = 0;
};
void serialize(BinaryWriter& w, const ReportListResponse& v);
bool deserialize(BinaryReader& r, ReportListResponse& v);

struct ReportResolveRequest {
    uint64_t report_id = 0;
    uint8_t action = 0;  // 1 resolve, 2 dismiss; the reader rejects 3 and above
    std::string note;
};
void serialize(BinaryWriter& w, const ReportResolveRequest& v);
bool deserialize(BinaryReader& r, ReportResolveRequest& v);

struct ReportCountNotify {
    uint32_t open_count = 0;
};
void serialize(BinaryWriter& w, const ReportCountNotify& v);
bool deserialize(BinaryReader& r, ReportCountNotify& v);

// ---------------------------------------------------------------------------
// Webhooks

struct WebhookInfo {
    uint32_t webhook_id = 0;
    uint32_t channel_id = 0;
    std::string name;
    uint32_t creator_id = 0;
    std::string creator_name;
    uint64_t created_at = 0;
    uint64_t last_used = 0;  // 0 = never
    std::string url;         // outgoing: the target; empty for an incoming webhook
    // A u32 on the wire, read as signed: 0 not used yet, below 0 no response.
    int32_t last_status = 0;
    uint32_t failure_count = 0;  // 50 or more: paused by the server
};
void serialize(BinaryWriter& w, const WebhookInfo& v);
bool deserialize(BinaryReader& r, WebhookInfo& v);

struct WebhookCreateRequest {
    uint32_t channel_id = 0;
    std::string name;
    std::string url;  // empty for an incoming webhook
};
void serialize(BinaryWriter& w, const WebhookCreateRequest& v);
bool deserialize(BinaryReader& r, WebhookCreateRequest& v);

struct WebhookCreateResponse {
    bool success = false;
    std::string error;
    WebhookInfo webhook;
    std::string secret;  // shown once and never again
};
void serialize(BinaryWriter& w, const WebhookCreateResponse& v);
bool deserialize(BinaryReader& r, WebhookCreateResponse& v);

struct WebhookListResponse {
    std::vector<WebhookInfo> webhooks;
    bool incoming_enabled = false;
    uint16_t incoming_port = 0;  // 0 when the server has no incoming endpoint
    bool incoming_tls = false;
};
void serialize(BinaryWriter& w, const WebhookListResponse& v);
bool deserialize(BinaryReader& r, WebhookListResponse& v);

struct WebhookDeleteRequest {
    uint32_t webhook_id = 0;
};
void serialize(BinaryWriter& w, const WebhookDeleteRequest& v);
bool deserialize(BinaryReader& r, WebhookDeleteRequest& v);

// ---------------------------------------------------------------------------
// Storage

struct StorageUsage {
    uint64_t id = 0;   // the user or channel; channel 0 = DMs and soundboard
    std::string name;  // empty when it no longer exists
    uint64_t bytes = 0;
    uint32_t files = 0;
};
void serialize(BinaryWriter& w, const StorageUsage& v);
bool deserialize(BinaryReader& r, StorageUsage& v);

void write_storage_usage(BinaryWriter& w, const std::vector<StorageUsage>& usage);
bool read_storage_usage(BinaryReader& r, std::vector<StorageUsage>& usage);

struct StorageFile {
    uint64_t media_id = 0;
    std::string file_name;
    std::string file_detail;
    uint64_t size = 0;
    uint32_t uploader_id = 0;
    std::string uploader_name;
    uint32_t aux_id = 0;
    int64_t uploaded_at = 0;
    bool encrypted = false;
};
void serialize(BinaryWriter& w, const StorageFile& v);
bool deserialize(BinaryReader& r, StorageFile& v);

struct StorageStatsResponse {
    std::string warning;  // shown when not empty
    uint64_t total_bytes = 0;
    uint32_t file_count = 0;
    uint64_t disk_free_bytes = 0;
    uint64_t disk_total_bytes = 0;  // 0 when the server cannot tell
    uint32_t aux_value = 0;
    std::vector<StorageUsage> by_user;
    std::vector<StorageUsage> by_channel;
    std::vector<StorageFile> largest_files;
};
void serialize(BinaryWriter& w, const StorageStatsResponse& v);
bool deserialize(BinaryReader& r, StorageStatsResponse& v);

struct StorageMediaDelete {
    uint64_t media_id = 0;
};
void serialize(BinaryWriter& w, const StorageMediaDelete& v);
bool deserialize(BinaryReader& r, StorageMediaDelete& v);

// ---------------------------------------------------------------------------
// Server health

struct ServerHealthResponse {
    uint64_t uptime_seconds = 0;
    uint64_t memory_bytes = 0;  // 0 when the server cannot tell
    uint32_t connections = 0;
    uint32_t online_users = 0;
    uint32_t voice_users = 0;
    uint32_t voice_channels = 0;
    uint32_t messages_last_minute = 0;
    uint32_t messages_last_hour = 0;
    uint64_t bytes_in = 0;
    uint64_t bytes_out = 0;
    uint64_t database_bytes = 0;
    uint64_t media_bytes = 0;
};
void serialize(BinaryWriter& w, const ServerHealthResponse& v);
bool deserialize(BinaryReader& r, ServerHealthResponse& v);

}  // namespace quarn
