// Records of the server's look and care: the server theme, server settings and ownership,
// message reports, webhooks, storage statistics and server health.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/record_fields.h"
#include "core/records_admin.h"

namespace quarn {

// ---------------------------------------------------------------------------
// Result records and records without fields

using ReportMessageResponse = ResultRecord;
using OwnershipTransferResponse = ResultRecord;

struct StorageStatsRequest {};
auto fields(RecordOf<StorageStatsRequest> auto&) { return field_list(); }

struct ServerHealthRequest {};
auto fields(RecordOf<ServerHealthRequest> auto&) { return field_list(); }

struct WebhookListRequest {};
auto fields(RecordOf<WebhookListRequest> auto&) { return field_list(); }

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
auto fields(RecordOf<ThemeColorEntry> auto& v) { return field_list(v.key, v.r, v.g, v.b, v.a); }

struct ServerThemeMessage {
    std::string name;
    std::vector<ThemeColorEntry> colors;
};
auto fields(RecordOf<ServerThemeMessage> auto& v) { return field_list(v.name, v.colors); }

// ---------------------------------------------------------------------------
// Server settings

// Every value is text: numbers in decimal, switches "true" or "false".
struct ServerSettingEntry {
    std::string key;
    std::string value;
    bool owner_only = false;
    bool read_only = false;
};
auto fields(RecordOf<ServerSettingEntry> auto& v) { return field_list(v.key, v.value, v.owner_only, v.read_only); }

struct ServerSettingsResponse {
    std::vector<ServerSettingEntry> settings;
};
auto fields(RecordOf<ServerSettingsResponse> auto& v) { return field_list(v.settings); }

struct ServerSettingUpdateRequest {
    std::string key;
    std::string value;
};
auto fields(RecordOf<ServerSettingUpdateRequest> auto& v) { return field_list(v.key, v.value); }

struct ServerSettingUpdateResponse {
    bool success = false;
    std::string key;
    std::string value;  // the value now in force
    std::string error;
};
auto fields(RecordOf<ServerSettingUpdateResponse> auto& v) { return field_list(v.success, v.key, v.value, v.error); }

struct OwnershipTransferRequest {
    uint32_t user_id = 0;  // the new owner
};
auto fields(RecordOf<OwnershipTransferRequest> auto& v) { return field_list(v.user_id); }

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
auto fields(RecordOf<ReportMessageRequest> auto& v) {
    return field_list(v.channel_id, v.message_id, v.reason, v.encrypted_content, v.plaintext, v.conversation_id);
}

struct ReportListRequest {
    bool include_closed = false;
};
auto fields(RecordOf<ReportListRequest> auto& v) { return field_list(v.include_closed); }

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
auto fields(RecordOf<ReportEntry> auto& v) {
    return field_list(v.report_id, v.reporter_id, v.reporter_name, v.channel_id, v.message_id, v.author_id,
                      v.author_name, v.content, v.reason, v.reported_at, below(v.status, 3), v.resolver_id,
                      v.resolver_name, v.resolved_at, v.resolution_note, v.encrypted, v.encrypted_content,
                      v.conversation_id);
}

struct ReportListResponse {
    std::vector<ReportEntry> reports;
    uint32_t open_count = 0;
};
auto fields(RecordOf<ReportListResponse> auto& v) { return field_list(v.reports, v.open_count); }

struct ReportResolveRequest {
    uint64_t report_id = 0;
    uint8_t action = 0;  // 1 resolve, 2 dismiss; the reader rejects 3 and above
    std::string note;
};
auto fields(RecordOf<ReportResolveRequest> auto& v) { return field_list(v.report_id, below(v.action, 3), v.note); }

struct ReportCountNotify {
    uint32_t open_count = 0;
};
auto fields(RecordOf<ReportCountNotify> auto& v) { return field_list(v.open_count); }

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
auto fields(RecordOf<WebhookCreateRequest> auto& v) { return field_list(v.channel_id, v.name, v.url); }

struct WebhookCreateResponse {
    bool success = false;
    std::string error;
    WebhookInfo webhook;
    std::string secret;  // shown once and never again
};
auto fields(RecordOf<WebhookCreateResponse> auto& v) { return field_list(v.success, v.error, v.webhook, v.secret); }

struct WebhookListResponse {
    std::vector<WebhookInfo> webhooks;
    bool incoming_enabled = false;
    uint16_t incoming_port = 0;  // 0 when the server has no incoming endpoint
    bool incoming_tls = false;
};
auto fields(RecordOf<WebhookListResponse> auto& v) {
    return field_list(v.webhooks, v.incoming_enabled, v.incoming_port, v.incoming_tls);
}

struct WebhookDeleteRequest {
    uint32_t webhook_id = 0;
};
auto fields(RecordOf<WebhookDeleteRequest> auto& v) { return field_list(v.webhook_id); }

// ---------------------------------------------------------------------------
// Storage

struct StorageUsage {
    uint64_t id = 0;   // the user or channel; channel 0 = DMs and soundboard
    std::string name;  // empty when it no longer exists
    uint64_t bytes = 0;
    uint32_t files = 0;
};
auto fields(RecordOf<StorageUsage> auto& v) { return field_list(v.id, v.name, v.bytes, v.files); }

inline void write_storage_usage(BinaryWriter& w, const std::vector<StorageUsage>& usage) { write_list(w, usage); }
inline bool read_storage_usage(BinaryReader& r, std::vector<StorageUsage>& usage) { return read_list(r, usage); }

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
auto fields(RecordOf<StorageFile> auto& v) {
    return field_list(v.media_id, v.file_name, v.file_detail, v.size, v.uploader_id, v.uploader_name, v.aux_id,
                      v.uploaded_at, v.encrypted);
}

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
auto fields(RecordOf<StorageStatsResponse> auto& v) {
    return field_list(v.warning, v.total_bytes, v.file_count, v.disk_free_bytes, v.disk_total_bytes, v.aux_value,
                      v.by_user, v.by_channel, v.largest_files);
}

struct StorageMediaDelete {
    uint64_t media_id = 0;
};
auto fields(RecordOf<StorageMediaDelete> auto& v) { return field_list(v.media_id); }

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
auto fields(RecordOf<ServerHealthResponse> auto& v) {
    return field_list(v.uptime_seconds, v.memory_bytes, v.connections, v.online_users, v.voice_users, v.voice_channels,
                      v.messages_last_minute, v.messages_last_hour, v.bytes_in, v.bytes_out, v.database_bytes,
                      v.media_bytes);
}

}  // namespace quarn
