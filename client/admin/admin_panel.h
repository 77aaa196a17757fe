// The administration view, and the moderation banner and dialogs the main window draws.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "client/admin/admin_pages.h"
#include "client/admin/format_time.h"
#include "client/app/app_requests.h"
#include "client/app/client_config.h"
#include "client/app/network_client.h"
#include "client/state/app_state.h"
#include "core/paths.h"

namespace quarn::client {

struct PermDef {
    uint64_t mask;
    const char* name;
    const char* group;
};
// Every named permission bit in display order; bits 44 to 63 have no name.
extern const PermDef perm_defs[44];

struct RolePreset {
    const char* name;
    const char* description;
    uint64_t mask;
};
extern const RolePreset kRolePresets[4];

// "#RRGGBB" from three components in 0..1.
std::string rgb_to_hex(const float* rgb);
// The three components of "#RRGGBB" (either case); anything else reads as white.
void hex_to_rgb(const std::string& text, float* rgb);

// A combo of the online users; the chosen id and name are updated in place.
void user_picker(const char* id, const AppState& state, bool exclude_self, uint32_t& user_id, std::string& name);

// Serializes a request record and sends it.
template <typename Record>
void send_record(NetworkClient& net, MessageType type, const Record& rec) {
    BinaryWriter w;
    serialize(w, rec);
    net.send(type, w);
}
// Sends an administrative change and awaits its answer, so that it ends visibly: done, refused
// with the reason, or reported unanswered after a while.
template <typename Record>
void send_change(AppState& state, NetworkClient& net, MessageType type, const Record& rec) {
    send_record(net, type, rec);
    expect_admin_answer(state, type);
}
// Copies at most cap - 1 bytes and the terminator, never ending inside a UTF-8 character.
void copy_cut_utf8(char* dst, size_t cap, const std::string& src);

// "%lldd ago" and its kin for an audit entry's age.
std::string audit_age_label(long long age_ms);
// Server settings that sections edit with controls of their own.
extern const char* const kToolKeys[6];
bool is_tool_key(const std::string& key);
// "%.2f GB", "%.1f MB", "%.1f KB" or "%llu B".
std::string format_bytes(uint64_t bytes);
// "1d 1h 1m", "1h 0m" or "0m 59s".
std::string format_uptime(uint64_t seconds);
// The leading decimal number of a setting's text, 0 without one.
int leading_int(const std::string& text);

// "never" for 0, else "%Y-%m-%d %H:%M" in local time.
std::string format_time(int64_t ms);
// "#" and the channel's name, or "#" and its id when the channel is unknown.
std::string channel_label(const AppState& state, uint32_t channel_id);
// The address of the webhook just created, for an incoming one.
std::string incoming_webhook_url(const AppState& state, const std::string& host);

// ":party:" for "custom:party", the id itself otherwise.
std::string emoji_display_name(const std::string& id);
// The file's name without its folder and its last extension ("cat.face.png" -> "cat.face").
std::string emoji_name_from_path(const std::string& path);
// The MIME type announced for a sound file, by its extension in any case.
std::string sound_mime_type(const std::string& file_name);

// The banner's drawn height at 200 wide: its aspect ratio, at most 80; 80 while its size is unknown.
float banner_height(int width, int height);

// Server label of the short permission names of the overview ("Text Voice Mute ").
std::string overview_permission_names(uint64_t mask);

class AdminPanel {
public:
    void render(AppState& state, NetworkClient& net, ClientConfig& config);
    void render_page(AppState& state, NetworkClient& net, ClientConfig& config, AdminPage page);

    bool filter_matches(const char* text) const;
    bool filtered_header(const char* header, int flags, const char* words);

    // Roles and permissions
    void render_permission_checkboxes(uint64_t& mask);
    void render_roles(AppState& state, NetworkClient& net);
    void render_role_wizard(AppState& state, NetworkClient& net);

    // Members
    void render_members(AppState& state, NetworkClient& net, const ClientConfig& config);
    void request_members(NetworkClient& net);
    void render_pending_approvals(AppState& state, NetworkClient& net);

    // Moderation lists
    void render_bans(AppState& state, NetworkClient& net);
    void render_ip_bans(AppState& state, NetworkClient& net);
    void render_audit_log(AppState& state, NetworkClient& net);
    void render_connection_log(AppState& state, NetworkClient& net);

    // Broadcast, message of the day, ownership
    void render_broadcast(AppState& state, NetworkClient& net);
    void render_motd(AppState& state, NetworkClient& net);
    void render_ownership_transfer(AppState& state, NetworkClient& net);

    void render_overview(AppState& state);

    // Server settings, raid protection, new members, health and storage
    void int_setting(AppState& state, NetworkClient& net, const char* key, const char* label, const char* help, int max);
    void render_server_settings(AppState& state, NetworkClient& net);
    void render_raid_protection(AppState& state, NetworkClient& net);
    void render_new_members(AppState& state, NetworkClient& net);
    void render_health(AppState& state, NetworkClient& net);
    void render_storage(AppState& state, NetworkClient& net);

    // AutoMod, reports, webhooks, file transfers
    void render_automod(AppState& state, NetworkClient& net);
    void render_reports(AppState& state, NetworkClient& net);
    void render_webhooks(AppState& state, NetworkClient& net, ClientConfig& config);
    void render_webhook_wizard(AppState& state, NetworkClient& net, ClientConfig& config);
    void render_file_transfers(AppState& state, NetworkClient& net);

    // Custom emoji and the server soundboard
    void render_emojis(AppState& state, NetworkClient& net);
    void render_soundboard(AppState& state, NetworkClient& net);

    // Channels, overrides, branding
    void render_channels(AppState& state, NetworkClient& net);
    void render_channel_permissions(AppState& state, NetworkClient& net);
    void render_branding(AppState& state, NetworkClient& net);

    // What the tests read back.
    const char* filter_text() const { return filter_; }
    void set_filter(const char* text);

private:
    friend struct AdminPanelTestAccess;

    // Everything that names things of one server is dropped when the model is replaced.
    void forget_server_state();
    void read_role_icon_file(AppState& state, NetworkClient& net, const std::string& path);
    void upload_emoji_file(AppState& state, NetworkClient& net, const std::string& path);
    void upload_sound_file(AppState& state, NetworkClient& net, const std::string& path);
    void read_branding_file(AppState& state, NetworkClient& net, const std::string& path, bool banner);

    char filter_[128] = {};
    uint64_t seen_model_serial_ = 0;

    // Role edit form
    uint32_t edit_role_id_ = 0;
    char edit_role_name_[64] = {};
    float edit_role_color_[3] = {1, 1, 1};
    uint64_t edit_role_mask_ = 0;
    FileDialogTask role_icon_dialog_;
    uint32_t role_icon_dialog_role_ = 0;
    // Role wizard
    bool wizard_open_request_ = false;
    int wizard_step_ = 0;
    char wizard_name_[64] = {};
    float wizard_color_[3] = {1, 1, 1};
    int wizard_preset_ = 0;
    uint64_t wizard_mask_ = 0;
    // Role assignment
    uint32_t assign_user_id_ = 0;
    std::string assign_user_name_;
    int assign_role_index_ = -1;

    // Members
    char member_query_[65] = {};
    int member_filter_ = 0;
    uint32_t member_offset_ = 0;
    bool member_reload_ = true;
    double member_refresh_at_ = 0;

    // Bans
    uint32_t ban_user_id_ = 0;
    std::string ban_user_name_;
    char ban_reason_[256] = {};
    int ban_duration_ = 0;
    bool also_ban_ip_ = false;
    char ip_address_[64] = {};
    char ip_reason_[256] = {};
    int ip_duration_ = 0;
    int audit_filter_ = 0;

    // Broadcast, MOTD, transfer
    char broadcast_[512] = {};
    char motd_[2048] = {};
    bool motd_loaded_ = false;
    uint32_t transfer_user_id_ = 0;
    std::string transfer_user_name_;
    bool transfer_confirm_open_ = false;
    float danger_zone_height_ = 0;  // the danger zone's content height last frame

    // Channels page
    uint32_t rename_channel_id_ = 0;
    char rename_buf_[128] = {};
    std::unordered_map<uint32_t, int> entry_sounds_;
    // Channel permissions
    uint32_t perm_channel_id_ = 0;
    uint32_t perm_requested_channel_ = 0;
    int perm_role_index_ = 0;
    uint32_t ov_channel_ = 0, ov_role_ = 0;
    uint64_t ov_allow_ = 0, ov_deny_ = 0;
    bool ov_dirty_ = false, ov_loaded_ = false;
    bool ov_seen_present_ = false;
    uint64_t ov_seen_allow_ = 0, ov_seen_deny_ = 0;
    int slow_seconds_ = 0;
    uint32_t slow_loaded_for_ = 0;
    // Server settings and the integer rows
    std::unordered_map<std::string, std::string> settings_edit_;
    bool settings_edit_loaded_ = false;
    std::unordered_map<std::string, int> int_values_;
    std::unordered_map<std::string, std::string> int_taken_;
    char rules_buf_[8001] = {};
    std::string rules_taken_, rules_edit_;
    bool rules_reaccept_ = true;
    int64_t health_asked_at_ = 0;
    bool storage_requested_ = false;
    uint64_t delete_media_id_ = 0;
    std::string delete_media_label_;
    // AutoMod form
    uint32_t am_id_ = 0;
    char am_name_[64] = {};
    int am_type_ = 0;
    char am_pattern_[1024] = {};
    int am_max_ = 5;
    bool am_enabled_ = true;
    // Reports
    bool show_closed_reports_ = false;
    std::unordered_map<uint64_t, std::string> report_notes_;
    std::unordered_map<uint64_t, float> report_card_heights_;
    // Webhook wizard
    bool wh_open_request_ = false;
    int wh_step_ = 0;
    bool wh_outgoing_ = false;
    char wh_name_[33] = {};
    char wh_url_[512] = {};
    int wh_channel_ = 0;
    bool wh_copied_ = false;
    // File transfers
    char new_ext_[32] = {};
    // Custom emoji and soundboard uploads
    char emoji_name_[64] = {};
    FileDialogTask emoji_dialog_;
    char sound_name_[64] = {};
    char sound_emoji_[64] = {};
    bool sound_uploading_ = false;
    uint64_t sound_upload_key_ = 0;
    FileDialogTask sound_dialog_;
    // Branding
    FileDialogTask branding_dialog_;
    bool branding_dialog_banner_ = false;
};

namespace ui {
void render_lockdown_banner(AppState& state);
void render_rules_dialog(AppState& state, NetworkClient& net);
void render_warning_dialog(AppState& state);
void render_mod_notes_window(AppState& state, NetworkClient& net);
}  // namespace ui

}  // namespace quarn::client
