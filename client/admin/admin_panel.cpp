// The administration view's frame: heading, search, pages and their sections.
#include "client/admin/admin_panel.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "client/app/test_hooks.h"
#include "client/state/channel_codes.h"
#include "client/state/permission_codes.h"
#include "client/ui/badges.h"
#include "client/ui/pane_fill.h"

namespace quarn::client {

namespace {


bool any_bit(uint64_t mask, uint64_t bits) { return (mask & bits) != 0; }

// Only A to Z changes; the bytes of multi-byte UTF-8 characters lie above that range and stay
// whole.
void lower_ascii(std::string& s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

}  // namespace

void copy_cut_utf8(char* dst, size_t cap, const std::string& src) {
    // With no room even for the terminator, nothing may be written.
    if (cap == 0) return;
    size_t n = src.size() < cap - 1 ? src.size() : cap - 1;
    // src[n] is the first byte left out. While it is a UTF-8 continuation byte (10xxxxxx) the cut
    // lies inside a character, so n moves back to that character's first byte. With cap 4 and the
    // four bytes of "abé", n starts at 3, src[3] is 0xA9, n drops to 2 and "ab" is stored.
    if (n < src.size())
        while (n > 0 && (static_cast<unsigned char>(src[n]) & 0xC0) == 0x80) --n;
    src.copy(dst, n);
    dst[n] = 0;
}

void AdminPanel::set_filter(const char* text) {
    std::strncpy(filter_, text, sizeof filter_ - 1);
    // strncpy adds no terminator when the text fills all 127 bytes it may write.
    filter_[sizeof filter_ - 1] = 0;
}

// Substring search on lowered copies, so filter_ keeps the case the user typed. An empty filter
// matches everything.
bool AdminPanel::filter_matches(const char* text) const {
    if (filter_[0] == 0) return true;
    std::string f = filter_, t = text;
    lower_ascii(f);
    lower_ascii(t);
    return t.find(f) != std::string::npos;
}

// False means either that the search hides the section or that its header is collapsed; the body
// is skipped in both cases. The words are extra search terms that are not drawn, and may be null.
bool AdminPanel::filtered_header(const char* header, int flags, const char* words) {
    if (filter_[0] == 0) {
        // Once sets only the first state, so a header the user collapses stays collapsed.
        ImGui::SetNextItemOpen(true, ImGuiCond_Once);
    } else {
        if (!filter_matches(header) && !(words && filter_matches(words))) return false;
        // During a search a hit is forced open every frame, so that its controls are on view.
        ImGui::SetNextItemOpen(true, ImGuiCond_Always);
    }
    const bool open = ImGui::CollapsingHeader(header, flags);
    ui::mark_for_tests(header);
    return open;
}

void AdminPanel::forget_server_state() {
    // Zero keeps the role editor shut. A leftover id would let Save send a role number of the old
    // server to the new one.
    edit_role_id_ = 0;
    edit_role_name_[0] = 0;
    // A file chosen for a role of the old server must not be uploaded to the new one.
    role_icon_dialog_.cancel();
    role_icon_dialog_role_ = 0;
    wizard_open_request_ = false;
    assign_user_id_ = 0;
    assign_user_name_.clear();
    // An index into state.roles, where 0 is a real role, so "none" has to be -1.
    assign_role_index_ = -1;
    member_offset_ = 0;
    member_reload_ = true;
    member_refresh_at_ = 0;
    ban_user_id_ = 0;
    ban_user_name_.clear();
    ban_reason_[0] = 0;
    ip_address_[0] = 0;
    ip_reason_[0] = 0;
    motd_[0] = 0;
    motd_loaded_ = false;
    transfer_user_id_ = 0;
    transfer_user_name_.clear();
    transfer_confirm_open_ = false;
    rename_channel_id_ = 0;
    entry_sounds_.clear();
    perm_channel_id_ = 0;
    perm_requested_channel_ = 0;
    perm_role_index_ = 0;
    ov_loaded_ = false;
    ov_dirty_ = false;
    slow_loaded_for_ = 0;
    branding_dialog_.cancel();
    // Values of one server are never offered as changes for another.
    settings_edit_.clear();
    settings_edit_loaded_ = false;
    int_values_.clear();
    int_taken_.clear();
    rules_buf_[0] = 0;
    rules_taken_.clear();
    rules_edit_.clear();
    health_asked_at_ = 0;
    storage_requested_ = false;
    delete_media_id_ = 0;
    am_id_ = 0;
    am_name_[0] = 0;
    am_pattern_[0] = 0;
    report_notes_.clear();
    report_card_heights_.clear();
    wh_open_request_ = false;
    wh_step_ = 0;
    wh_channel_ = 0;
    new_ext_[0] = 0;
    emoji_dialog_.cancel();
    sound_dialog_.cancel();
    sound_name_[0] = 0;
    sound_emoji_[0] = 0;
    sound_uploading_ = false;
}

void AdminPanel::render(AppState& state, NetworkClient& net, ClientConfig& config) {
    // The first serial seen is only recorded, as there is no earlier server to forget. Later
    // changes clear the fields before anything is drawn, so this frame's sections already start
    // without the old ids.
    if (state.model_serial != seen_model_serial_) {
        if (seen_model_serial_ != 0) forget_server_state();
        seen_model_serial_ = state.model_serial;
    }
    ImGui::TextColored(ui::to_imvec4(state.theme.warning), "Server admin");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(-1);
    ImGui::InputTextWithHint("##admin_filter", "Search all settings...", filter_, sizeof filter_);
    ui::mark_for_tests("##admin_filter");
    ImGui::Separator();
    // A search replaces the page view: the visible pages are drawn one after another in a single
    // child, and sections without a match drop out through filtered_header. The text field above
    // has already updated filter_, so typing takes effect in the same frame.
    if (filter_[0] != 0) {
        ui::begin_child_on_own_colour("##admin_search_results");
        for (AdminPage p = 0; p < kAdminPageCount; ++p)
            if (admin_page_visible(state, p)) render_page(state, net, config, p);
        ImGui::EndChild();
        return;
    }
    AdminPage page = state.admin_page;
    // Rights can change while a page is open. Only the local copy falls back, so the choice in
    // state.admin_page takes effect again once the right returns. The overview has mask 0 and is
    // therefore a page everyone can see.
    if (!admin_page_visible(state, page)) page = admin_page::kOverview;
    ui::begin_child_on_own_colour("##admin_page_body");
    ImGui::TextColored(ui::to_imvec4(state.theme.text), "%s", admin_page_label(page));
    ImGui::Spacing();
    render_page(state, net, config, page);
    ImGui::EndChild();
}

// Whether the page itself may be seen is decided by the caller. Sections are tested one by one
// because a page can open through a right that covers only part of it: with kManageMessages alone,
// Moderation shows the reports but not the automod, ban and log sections.
void AdminPanel::render_page(AppState& state, NetworkClient& net, ClientConfig& config, AdminPage page) {
    // Rights as they are when the page starts drawing.
    const uint64_t mask = state.my_permissions;
    const bool admin = any_bit(mask, perm::kAdministrator);
    // A section that is not shown gets no spacing either, so it leaves no gap.
    auto section = [&](bool shown, auto&& draw) {
        if (!shown) return;
        draw();
        ImGui::Spacing();
    };
    switch (page) {
    case admin_page::kOverview:
        section(true, [&] { render_overview(state); });
        section(admin, [&] { render_health(state, net); });
        section(any_bit(mask, perm::kAdministrator | perm::kManageServer), [&] { render_storage(state, net); });
        break;
    case admin_page::kMembers:
        section(true, [&] { render_members(state, net, config); });
        section(admin, [&] { render_pending_approvals(state, net); });
        section(any_bit(mask, perm::kAdministrator | perm::kManageServer), [&] { render_new_members(state, net); });
        break;
    case admin_page::kModeration:
        section(any_bit(mask, perm::kAdministrator | perm::kManageMessages), [&] { render_reports(state, net); });
        section(any_bit(mask, perm::kAdministrator | perm::kManageServer), [&] { render_automod(state, net); });
        section(admin, [&] { render_raid_protection(state, net); });
        section(admin, [&] { render_bans(state, net); });
        section(admin, [&] { render_ip_bans(state, net); });
        section(admin, [&] { render_audit_log(state, net); });
        section(admin, [&] { render_connection_log(state, net); });
        break;
    case admin_page::kRoles:
        section(any_bit(mask, perm::kAdministrator | perm::kManageRoles), [&] { render_roles(state, net); });
        section(admin, [&] { render_channel_permissions(state, net); });
        break;
    case admin_page::kChannels:
        section(true, [&] { render_channels(state, net); });
        break;
    case admin_page::kCustomize:
        section(admin, [&] { render_branding(state, net); });
        section(admin, [&] { render_motd(state, net); });
        section(any_bit(mask, perm::kAdministrator | perm::kManageEmojis), [&] { render_emojis(state, net); });
        section(any_bit(mask, perm::kAdministrator | perm::kManageSoundboard), [&] { render_soundboard(state, net); });
        break;
    case admin_page::kIntegrations:
        section(any_bit(mask, perm::kAdministrator | perm::kManageWebhooks), [&] { render_webhooks(state, net, config); });
        section(admin, [&] { render_file_transfers(state, net); });
        break;
    case admin_page::kServerSettings:
        section(admin, [&] { render_server_settings(state, net); });
        section(admin, [&] { render_broadcast(state, net); });
        // Tied to ownership alone: an owner without the administrator bit sees this section and no
        // other on the page.
        section(state.is_owner, [&] { render_ownership_transfer(state, net); });
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------
// Overview

std::string overview_permission_names(uint64_t mask) {
    // Names come out in table order, not bit order, each followed by a space: 0x600 (bits 9 and
    // 10) gives "Roles Mute ". Bits without a row are passed over, and a mask of 0 gives an empty
    // string.
    static const struct {
        int bit;
        const char* name;
    } kNames[] = {{0, "Text"},     {1, "Media"},     {2, "Voice"}, {4, "CreateCh"}, {5, "DeleteCh"}, {6, "DeleteMsg"},
                  {8, "ManageCh"}, {10, "Roles"},    {11, "Emojis"}, {9, "Mute"},   {7, "Move"}};
    std::string out;
    for (const auto& n : kNames)
        if (mask & (1ull << n.bit)) {
            out += n.name;
            out += ' ';
        }
    return out;
}

void AdminPanel::render_overview(AppState& state) {
    if (!filtered_header("Server Overview", ImGuiTreeNodeFlags_DefaultOpen, "online users server name fingerprint version"))
        return;
    // The user list holds every member with an online flag; the offline ones are not counted.
    const auto online = std::count_if(state.online_users.begin(), state.online_users.end(),
                                      [](const UserInfo& u) { return u.online; });
    ImGui::Text("Online Users: %d", static_cast<int>(online));
    // The number is part of the marker, so a test can look for an exact count.
    ui::mark_for_tests(("##overview_online_" + std::to_string(online)).c_str());
    // The channel type is the index; types above kVoiceText are left out of the counts.
    int counts[3] = {0, 0, 0};
    for (const auto& c : state.channels)
        if (c.channel_type <= chan::kVoiceText) ++counts[c.channel_type];
    ImGui::Text("Channels: %d text, %d voice, %d hybrid", counts[chan::kText], counts[chan::kVoice], counts[chan::kVoiceText]);
    if (!state.my_role_ids.empty()) {
        // Names follow the order of my_role_ids, and an id that state.roles does not hold adds
        // nothing.
        std::string names;
        for (uint32_t id : state.my_role_ids)
            for (const auto& r : state.roles)
                if (r.role_id == id) {
                    if (!names.empty()) names += ", ";
                    names += r.name;
                    break;
                }
        ImGui::Text("Your Roles:");
        ImGui::SameLine();
        ImGui::TextColored(ui::to_imvec4(state.theme.info), "%s", names.c_str());
    }
    ImGui::Text("Permissions:");
    ImGui::SameLine();
    if (state.my_permissions & perm::kAdministrator)
        ImGui::TextColored(ui::to_imvec4(state.theme.error), "Administrator (all)");
    else
        ImGui::TextWrapped("%s", overview_permission_names(state.my_permissions).c_str());
}

}  // namespace quarn::client
