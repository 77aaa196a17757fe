// The server theme, server settings and ownership, reports, webhooks, storage and health.
#include <algorithm>
#include <cstdio>

#include "client/state/app_state.h"
#include "core/crypto.h"
#include "core/crypto_aad.h"
#include "core/log.h"

namespace quarn::client {

namespace {

// Limit in bytes, not characters, for decrypted text put into a report.
constexpr size_t kReportTextBytes = 500;

}  // namespace

// Builds the theme from the preset plus the colours the server sent, then raises
// server_theme_pending as the last change to the state, when the theme is complete.
void AppState::on_server_theme(BinaryReader& r) {
    ServerThemeMessage m;
    if (!deserialize(r, m)) return;
    server_theme_name = m.name;
    // Every colour the server leaves out comes from the preset, never from an earlier server theme.
    server_theme = Theme::dark_default();
    // Has to follow the preset assignment, which overwrites the name as well.
    server_theme.name = m.name;
    bool sets_mention_badge = false;
    for (const ThemeColorEntry& c : m.colors) {
        server_theme.set_color(c.key, Color4{c.r, c.g, c.b, c.a});
        if (c.key == "badge_mention") sets_mention_badge = true;
    }
    // Runs after the loop so that it picks up the final error colour: a server that sends only
    // "error" gets mention badges in that same colour, while one that sends "badge_mention" keeps
    // its own.
    if (!sets_mention_badge) server_theme.badge_mention = server_theme.error;
    server_theme_pending = true;
    std::printf("[State] Server theme: %s (%zu colors)\n", log::printable(m.name).c_str(), m.colors.size());
}

// ---------------------------------------------------------------------------
// Server settings and ownership

void AppState::on_server_settings_response(BinaryReader& r) {
    ServerSettingsResponse m;
    if (!deserialize(r, m)) return;
    // The answer is the full list, so entries from an earlier one must not survive beside it.
    server_settings.clear();
    server_settings.reserve(m.settings.size());
    for (ServerSettingEntry& e : m.settings)
        server_settings.push_back(ServerSetting{std::move(e.key), std::move(e.value), e.owner_only, e.read_only});
    // on_ownership_transfer_response lowers this flag again, as a new owner changes which settings
    // may be edited.
    server_settings_loaded = true;
    std::printf("[State] Received %zu server settings\n", server_settings.size());
}

void AppState::on_server_setting_response(BinaryReader& r) {
    ServerSettingUpdateResponse m;
    if (!deserialize(r, m)) return;
    toast_result(m.success, "Settings saved", "Could not save " + m.key, m.error);
    if (!m.success) return;
    // The stored value is the one in the server's answer, and only after success. A key that is
    // not in the loaded list is not added; the list is left as it is until it is next loaded.
    for (ServerSetting& s : server_settings) {
        if (s.key != m.key) continue;
        s.value = std::move(m.value);
        return;
    }
}

void AppState::on_ownership_transfer_response(BinaryReader& r) {
    OwnershipTransferResponse m;
    if (!deserialize(r, m)) return;
    if (m.success) {
        toast_ok("Ownership transferred successfully");
        server_settings_loaded = false;  // the settings page asks again with the new rights
    } else {
        toast_result(false, "", "Transfer failed", m.error);
    }
}

// ---------------------------------------------------------------------------
// Reports

void AppState::on_report_message_response(BinaryReader& r) {
    ReportMessageResponse m;
    if (!deserialize(r, m)) return;
    // A refusal without a reason still gets a general text, so the toast is never blank.
    if (m.success)
        toasts.push_back(Toast{"Report sent to the moderators", now(), {0.4f, 1.0f, 0.4f}});
    else
        toasts.push_back(Toast{m.error.empty() ? "Could not send the report" : m.error, now(), {1.0f, 0.4f, 0.4f}});
}

// Replaces the list, then tries to decrypt each encrypted report with the channel key held here. A
// report is marked as verified only when that works; without the key, or when decryption gives
// nothing, it keeps the content the server sent and stays unmarked.
void AppState::on_report_list_response(BinaryReader& r) {
    ReportListResponse m;
    if (!deserialize(r, m)) return;
    reports = std::move(m.reports);
    reports_stale = false;
    open_report_count = m.open_count;
    // The ids belong to the previous list; each mark has to be earned again from the new content.
    verified_report_ids.clear();
    // A member of an encrypted channel can confirm the reported text against what was sealed.
    for (ReportEntry& e : reports) {
        if (!e.encrypted) continue;
        auto key = channel_keys.find(e.channel_id);
        if (key == channel_keys.end()) continue;
        // The channel and the author go in as associated data, so sealed text attributed to a
        // different author or channel fails to decrypt and is not marked.
        const crypto::Bytes text = crypto::aes256gcm_decrypt(key->second, e.encrypted_content,
                                                             crypto::channel_message_aad(e.channel_id, e.author_id));
        if (text.empty()) continue;
        // Shows what was sealed instead of what was reported, cut to the limit: 620 decrypted
        // bytes give the first 500, and 80 bytes are kept whole.
        e.content.assign(text.begin(), text.begin() + std::min(text.size(), kReportTextBytes));
        verified_report_ids.insert(e.report_id);
    }
}

void AppState::on_report_count_notify(BinaryReader& r) {
    ReportCountNotify m;
    if (!deserialize(r, m)) return;
    // Must compare before the count is overwritten. A rise from 3 to 4 means a report the list
    // lacks, so it is marked stale; a fall from 4 to 3 only updates the number.
    if (m.open_count > open_report_count) reports_stale = true;
    open_report_count = m.open_count;
}

// ---------------------------------------------------------------------------
// Webhooks

void AppState::on_webhook_create_response(BinaryReader& r) {
    WebhookCreateResponse m;
    if (!deserialize(r, m)) return;
    if (!m.success) {
        // The list and the details of the last created webhook stay untouched on a refusal.
        webhook_error = std::move(m.error);
        return;
    }
    // The id and the URL are copied out first, because the webhook itself is moved into the list
    // at the end. The secret is a separate field of the answer and is kept only in
    // created_webhook_secret, not in the list entry.
    created_webhook_id = m.webhook.webhook_id;
    created_webhook_secret = std::move(m.secret);
    created_webhook_url = m.webhook.url;
    webhook_error.clear();
    webhooks.push_back(std::move(m.webhook));
}

void AppState::on_webhook_list_response(BinaryReader& r) {
    WebhookListResponse m;
    if (!deserialize(r, m)) return;
    webhooks = std::move(m.webhooks);
    // Set even when the list is empty, so that having no webhooks does not look like never having
    // asked.
    webhooks_requested = true;
    webhook_incoming_enabled = m.incoming_enabled;
    webhook_port = m.incoming_port;
    webhook_incoming_tls = m.incoming_tls;
}

// ---------------------------------------------------------------------------
// Storage and health

void AppState::on_storage_stats_response(BinaryReader& r) {
    StorageStatsResponse m;
    if (!deserialize(r, m)) return;
    storage_stats = std::move(m);
    // Separates real zeros from figures that have not arrived yet.
    storage_stats_loaded = true;
}

void AppState::on_server_health_response(BinaryReader& r) {
    ServerHealthResponse m;
    if (!deserialize(r, m)) return;
    server_health = std::move(m);
    // The local time of arrival, so the age of the figures can be told without relying on the
    // server's clock.
    server_health_time = now();
}

}  // namespace quarn::client
