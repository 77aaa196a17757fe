#include "core/records_server.h"

namespace quarn {

// ---------------------------------------------------------------------------
// Records without fields

void serialize(BinaryWriter&, const StorageStatsRequest&) {}

bool deserialize(BinaryReader&, StorageStatsRequest&) { return true; }

void serialize(BinaryWriter&, const ServerHealthRequest&) {}

bool deserialize(BinaryReader&, ServerHealthRequest&) { return true; }

void serialize(BinaryWriter&, const WebhookListRequest&) {}

bool deserialize(BinaryReader&, WebhookListRequest&) { return true; }

// ---------------------------------------------------------------------------
// Server theme

void serialize(BinaryWriter& w, const ThemeColorEntry& v) { write_fields(w, v.key, v.r, v.g, v.b, v.a); }

bool deserialize(BinaryReader& r, ThemeColorEntry& v) { return read_fields(r, v.key, v.r, v.g, v.b, v.a); }

void serialize(BinaryWriter& w, const ServerThemeMessage& v) {
    write_fields(w, v.name);
    write_list(w, v.colors);
}

bool deserialize(BinaryReader& r, ServerThemeMessage& v) { return read_fields(r, v.name) && read_list(r, v.colors); }

// ---------------------------------------------------------------------------
// Server settings

void serialize(BinaryWriter& w, const ServerSettingEntry& v) {
    write_fields(w, v.key, v.value, v.owner_only, v.read_only);
}

bool deserialize(BinaryReader& r, ServerSettingEntry& v) {
    return read_fields(r, v.key, v.value, v.owner_only, v.read_only);
}

void serialize(BinaryWriter& w, const ServerSettingsResponse& v) { write_list(w, v.settings); }

bool deserialize(BinaryReader& r, ServerSettingsResponse& v) { return read_list(r, v.settings); }

void serialize(BinaryWriter& w, const ServerSettingUpdateRequest& v) { write_fields(w, v.key, v.value); }

bool deserialize(BinaryReader& r, ServerSettingUpdateRequest& v) { return read_fields(r, v.key, v.value); }

void serialize(BinaryWriter& w, const ServerSettingUpdateResponse& v) {
    write_fields(w, v.success, v.key, v.value, v.error);
}

bool deserialize(BinaryReader& r, ServerSettingUpdateResponse& v) {
    return read_fields(r, v.success, v.key, v.value, v.error);
}

void serialize(BinaryWriter& w, const OwnershipTransferRequest& v) { write_fields(w, v.user_id); }

bool deserialize(BinaryReader& r, OwnershipTransferRequest& v) { return read_fields(r, v.user_id); }

// ---------------------------------------------------------------------------
// Reports

void serialize(BinaryWriter& w, const ReportMessageRequest& v) {
    write_fields(w, v.channel_id, v.message_id, v.reason, v.encrypted_content, v.plaintext, v.conversation_id);
}

bool deserialize(BinaryReader& r, ReportMessageRequest& v) {
    return read_fields(r, v.channel_id, v.message_id, v.reason, v.encrypted_content, v.plaintext, v.conversation_id);
}

void serialize(BinaryWriter& w, const ReportListRequest& v) { write_fields(w, v.include_closed); }

bool deserialize(BinaryReader& r, ReportListRequest& v) { return read_fields(r, v.include_closed); }

void serialize(BinaryWriter& w, const ReportEntry& v) {
    write_fields(w, v.report_id, v.reporter_id, v.reporter_name, v.channel_id, v.message_id, v.author_id,
                 v.author_name, v.content, v.reason, v.reported_at, v.status, v.resolver_id, v.resolver_name,
                 v.resolved_at, v.resolution_note, v.encrypted, v.encrypted_content, v.conversation_id);
}

bool deserialize(BinaryReader& r, ReportEntry& v) {
    return read_fields(r, v.report_id, v.reporter_id, v.reporter_name, v.channel_id, v.message_id, v.author_id,
                       v.author_name, v.content, v.reason, v.reported_at) &&
           read_enum(r, v.status, 3) &&
           read_fields(r, v.resolver_id, v.resolver_name, v.resolved_at, v.resolution_note, v.encrypted,
                       v.encrypted_content, v.conversation_id);
}

void serialize(BinaryWriter& w, const ReportListResponse& v) {
    write_list(w, v.reports);
    write_fields(w, v.open_count);
}

bool deserialize(BinaryReader& r, ReportListResponse& v) {
    return read_list(r, v.reports) && read_fields(r, v.open_count);
}

void serialize(BinaryWriter& w, const ReportResolveRequest& v) { write_fields(w, v.report_id, v.action, v.note); }

bool deserialize(BinaryReader& r, ReportResolveRequest& v) {
    return read_fields(r, v.report_id) && read_enum(r, v.action, 3) && read_fields(r, v.note);
}

void serialize(BinaryWriter& w, const ReportCountNotify& v) { write_fields(w, v.open_count); }

bool deserialize(BinaryReader& r, ReportCountNotify& v) { return read_fields(r, v.open_count); }

// ---------------------------------------------------------------------------
// Webhooks

void serialize(BinaryWriter& w, const WebhookInfo& v) {
    write_fields(w, v.webhook_id, v.channel_id, v.name, v.creator_id, v.creator_name, v.created_at, v.last_used,
                 v.url, static_cast<uint32_t>(v.last_status), v.failure_count);
}

bool deserialize(BinaryReader& r, WebhookInfo& v) {
    uint32_t status = 0;
    if (!read_fields(r, v.webhook_id, v.channel_id, v.name, v.creator_id, v.creator_name, v.created_at, v.last_used,
                     v.url, status))
        return false;
    v.last_status = static_cast<int32_t>(status);
    return read_fields(r, v.failure_count);
}

void serialize(BinaryWriter& w, const WebhookCreateRequest& v) { write_fields(w, v.channel_id, v.name, v.url); }

bool deserialize(BinaryReader& r, WebhookCreateRequest& v) { return read_fields(r, v.channel_id, v.name, v.url); }

void serialize(BinaryWriter& w, const WebhookCreateResponse& v) {
    write_fields(w, v.success, v.error, v.webhook, v.secret);
}

bool deserialize(BinaryReader& r, WebhookCreateResponse& v) {
    return read_fields(r, v.success, v.error, v.webhook, v.secret);
}

void serialize(BinaryWriter& w, const WebhookListResponse& v) {
    write_list(w, v.webhooks);
    write_fields(w, v.incoming_enabled, v.incoming_port, v.incoming_tls);
}

bool deserialize(BinaryReader& r, WebhookListResponse& v) {
    return read_list(r, v.webhooks) && read_fields(r, v.incoming_enabled, v.incoming_port, v.incoming_tls);
}

void serialize(BinaryWriter& w, const WebhookDeleteRequest& v) { write_fields(w, v.webhook_id); }

bool deserialize(BinaryReader& r, WebhookDeleteRequest& v) { return read_fields(r, v.webhook_id); }

// ---------------------------------------------------------------------------
// Storage

void serialize(BinaryWriter& w, const StorageUsage& v) { write_fields(w, v.id, v.name, v.bytes, v.files); }

bool deserialize(BinaryReader& r, StorageUsage& v) { return read_fields(r, v.id, v.name, v.bytes, v.files); }

void write_storage_usage(BinaryWriter& w, const std::vector<StorageUsage>& usage) { write_list(w, usage); }

bool read_storage_usage(BinaryReader& r, std::vector<StorageUsage>& usage) { return read_list(r, usage); }

void serialize(BinaryWriter& w, const StorageFile& v) {
    write_fields(w, v.media_id, v.file_name, v.file_detail, v.size, v.uploader_id, v.uploader_name, v.aux_id,
                 v.uploaded_at, v.encrypted);
}

bool deserialize(BinaryReader& r, StorageFile& v) {
    return read_fields(r, v.media_id, v.file_name, v.file_detail, v.size, v.uploader_id, v.uploader_name, v.aux_id,
                       v.uploaded_at, v.encrypted);
}

void serialize(BinaryWriter& w, const StorageStatsResponse& v) {
    write_fields(w, v.warning, v.total_bytes, v.file_count, v.disk_free_bytes, v.disk_total_bytes, v.aux_value);
    write_storage_usage(w, v.by_user);
    write_storage_usage(w, v.by_channel);
    write_list(w, v.largest_files);
}

bool deserialize(BinaryReader& r, StorageStatsResponse& v) {
    return read_fields(r, v.warning, v.total_bytes, v.file_count, v.disk_free_bytes, v.disk_total_bytes,
                       v.aux_value) &&
           read_storage_usage(r, v.by_user) && read_storage_usage(r, v.by_channel) && read_list(r, v.largest_files);
}

void serialize(BinaryWriter& w, const StorageMediaDelete& v) { write_fields(w, v.media_id); }

bool deserialize(BinaryReader& r, StorageMediaDelete& v) { return read_fields(r, v.media_id); }

// ---------------------------------------------------------------------------
// Server health

void serialize(BinaryWriter& w, const ServerHealthResponse& v) {
    write_fields(w, v.uptime_seconds, v.memory_bytes, v.connections, v.online_users, v.voice_users, v.voice_channels,
                 v.messages_last_minute, v.messages_last_hour, v.bytes_in, v.bytes_out, v.database_bytes,
                 v.media_bytes);
}

bool deserialize(BinaryReader& r, ServerHealthResponse& v) {
    return read_fields(r, v.uptime_seconds, v.memory_bytes, v.connections, v.online_users, v.voice_users,
                       v.voice_channels, v.messages_last_minute, v.messages_last_hour, v.bytes_in, v.bytes_out,
                       v.database_bytes, v.media_bytes);
}

}  // namespace quarn
