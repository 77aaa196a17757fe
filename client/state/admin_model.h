// Roles, permissions, administration and moderation.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "client/ui/theme.h"
#include "core/records_admin.h"
#include "core/records_moderation.h"
#include "core/records_server.h"

namespace quarn::client {

// Holds plain data with default values and no methods, for other code to fill and read. Lists and
// single records sit beside flags that tell their condition. The flags named for staleness start
// true and those named for loading or loaded data start false, so a fresh model counts nothing as
// already fetched. A list and its flag are separate members, so code that replaces one has to
// update the other itself.
struct AdminModel {
    struct EphemeralNote {
        uint32_t channel_id = 0;
        std::string author;
        std::string content;
        uint64_t aux_u64 = 0;
    };

    struct ServerSetting {
        std::string key;
        std::string value;
        bool owner_only = false;
        bool read_only = false;
    };

    // Administrative changes sent and not answered yet, oldest first: the type sent and when the
    // wait for its answer ends (ms since the Unix epoch). Kept by client/app/app_requests.
    struct AdminWait {
        // Sixteen bits match the dispatch in AppState::handle_message, which also picks its case
        // from the low 16 bits of the type.
        uint16_t sent = 0;
        int64_t due = 0;
    };
    std::vector<AdminWait> admin_waits;

    // No bit is set in a fresh model, so it grants nothing until a value is stored.
    uint64_t my_permissions = 0;
    bool server_muted = false;
    int64_t timeout_until = 0;
    std::vector<uint32_t> my_role_ids;
    std::vector<RoleDescriptor> roles;
    std::vector<MemberRoleInfo> user_roles;
    bool is_owner = false;
    std::vector<ServerSetting> server_settings;
    // An empty server_settings cannot tell "no settings" from "not received yet"; this flag keeps
    // the two apart.
    bool server_settings_loaded = false;
    bool approval_required = false;
    std::vector<PendingUserInfo> pending_users;
    bool pending_users_stale = true;
    std::vector<BanListEntry> bans;
    bool bans_stale = true;
    MemberGateState member_gate;
    bool rules_dialog_open = false;
    uint32_t rules_dismissed_version = 0;
    std::vector<UserWarningNotify> warnings;
    ModNotesResponse mod_notes;
    StorageStatsResponse storage_stats;
    bool storage_stats_loaded = false;
    ServerHealthResponse server_health;
    // A plain integer holding an admin_page::Page value, so the type does not stop 8 (kPageCount)
    // or more; the default 0 is kOverview.
    uint32_t admin_page = 0;
    uint32_t admin_member_total = 0;
    uint32_t admin_member_offset = 0;
    std::vector<AdminMemberInfo> admin_members;
    bool admin_members_loaded = false;
    int64_t server_health_time = 0;
    std::vector<AutoModRule> automod_rules;
    bool automod_loaded = false;
    std::string automod_status;
    std::vector<ReportEntry> reports;
    std::unordered_set<uint64_t> verified_report_ids;
    uint32_t open_report_count = 0;
    bool reports_stale = true;
    std::vector<WebhookInfo> webhooks;
    bool webhooks_requested = false;
    bool webhook_incoming_enabled = false;
    uint16_t webhook_port = 0;
    bool webhook_incoming_tls = false;
    uint32_t created_webhook_id = 0;
    std::string created_webhook_secret;
    std::string created_webhook_url;
    std::string webhook_error;
    std::vector<SlashCommandDef> slash_commands;
    std::vector<EphemeralNote> ephemeral_notes;
    std::vector<AuditLogEntry> audit_log;
    bool audit_log_wanted = true;
    bool audit_log_loading = false;
    std::string motd;
    bool motd_loaded = false;
    std::vector<ConnectionLogEntry> connection_log;
    bool connection_log_stale = true;
    std::vector<IpBanListEntry> ip_bans;
    bool ip_bans_stale = true;
    // Use find() to tell an absent key from an empty list: operator[] adds the key.
    std::unordered_map<uint32_t, std::vector<ChannelPermOverride>> channel_perm_overrides;
    bool perm_overrides_stale = true;
    std::string server_theme_name;
    Theme server_theme;
    bool server_theme_pending = false;
};

}  // namespace quarn::client
