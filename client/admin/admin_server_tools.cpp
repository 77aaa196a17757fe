// The server's own settings: the generic settings list, raid protection, new members, health
// and storage, with the small helpers they share.
#include <imgui.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/admin/admin_panel.h"
#include "client/app/test_hooks.h"
#include "client/state/permission_codes.h"
#include "client/ui/badges.h"
#include "client/ui/ui_scale.h"
#include "core/paths.h"

namespace quarn::client {

// Draws five sections of the admin panel with ImGui: the generic settings list, raid protection,
// new members, server health and storage. Each render method stops at once if filtered_header
// returns false, asks the server for data it lacks, and draws a loading note until AppState holds
// the reply. Edits live in panel members between frames and go out through NetworkClient as
// requests, while the drawing code compares them with the values in AppState to decide what is
// unsaved. The settings rows are shared: whichever section needs them first sends the request and
// sets server_settings_loaded. Keys listed in kToolKeys have their own controls in the raid,
// member and storage sections, so the generic list leaves them out.
const char* const kToolKeys[6] = {"lockdown",           "lockdown_slowmode_sec", "lockdown_new_member_hours",
                                  "min_account_age_min", "auto_role_id",          "user_storage_quota_mb"};

// Compares whole keys, case included. A key added to kToolKeys disappears from the generic list,
// so it needs a control of its own in one of the other sections.
bool is_tool_key(const std::string& key) {
    for (const char* k : kToolKeys)
        if (key == k) return true;
    return false;
}

// Units are powers of 1024, and the largest unit reached wins. 1023 gives "1023 B", 1536 gives
// "1.5 KB", and 1048575, one byte short of a megabyte, rounds to "1024.0 KB".
std::string format_bytes(uint64_t bytes) {
    char out[32];
    if (bytes >= (1ull << 30))
        std::snprintf(out, sizeof out, "%.2f GB", static_cast<double>(bytes) / (1ull << 30));
    else if (bytes >= (1ull << 20))
        std::snprintf(out, sizeof out, "%.1f MB", static_cast<double>(bytes) / (1ull << 20));
    else if (bytes < 1024)
        std::snprintf(out, sizeof out, "%llu B", static_cast<unsigned long long>(bytes));
    else
        std::snprintf(out, sizeof out, "%.1f KB", static_cast<double>(bytes) / 1024);
    return out;
}

// Shows the two or three largest units and cuts off the rest without rounding. 90061 seconds gives
// "1d 1h 1m", 3725 gives "1h 2m" and 59 gives "0m 59s". Each remainder is taken before the next
// division, so hours stay below 24 and minutes below 60 once a larger unit is shown.
std::string format_uptime(uint64_t s) {
    char out[48];
    if (s >= 86400)
        std::snprintf(out, sizeof out, "%llud %lluh %llum", static_cast<unsigned long long>(s / 86400),
                      static_cast<unsigned long long>(s % 86400 / 3600), static_cast<unsigned long long>(s % 3600 / 60));
    else if (s >= 3600)
        std::snprintf(out, sizeof out, "%lluh %llum", static_cast<unsigned long long>(s / 3600),
                      static_cast<unsigned long long>(s % 3600 / 60));
    else
        std::snprintf(out, sizeof out, "%llum %llus", static_cast<unsigned long long>(s / 60),
                      static_cast<unsigned long long>(s % 60));
    return out;
}

// Text after the number is ignored, so "12abc" gives 12, while "abc" and an empty string give 0.
// Callers that must tell a missing value from a real 0 have to look at the text itself.
int leading_int(const std::string& text) {
    // The leading decimal number, 0 without one; saturates rather than overflowing.
    const char* p = text.c_str();
    char* end = nullptr;
    const long v = std::strtol(p, &end, 10);
    // strtol leaves end at the start when it found no digits, which is the only sign that its 0 is
    // not a number from the text.
    if (end == p) return 0;
    // Where long has 64 bits, 3000000000 parses whole and is cut here to 2147483647. Where it has
    // 32 bits, strtol has already stopped at that limit.
    return static_cast<int>(std::clamp<long>(v, INT32_MIN, INT32_MAX));
}

namespace {

// Goes on the same line as the item drawn just before it, so it must be called right after the
// control it explains.
void help_marker(const char* text) {
    ImGui::SameLine();
    ImGui::TextDisabled("(?)");
    if (ImGui::IsItemHovered()) {
        ImGui::BeginTooltip();
        // The wrap position follows the font size, so the tooltip keeps about the same number of
        // characters per line at any scale.
        ImGui::PushTextWrapPos(ImGui::GetFontSize() * 30.0f);
        ImGui::TextUnformatted(text);
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
    }
}

// Returns true once there are rows to read. server_settings_loaded records that the request was
// sent, not that the reply came, so the first call sends and returns false, and later calls return
// false for as long as the list is empty. Setting the flag at once keeps the following frames from
// sending the request again.
bool ensure_settings(AppState& state, NetworkClient& net) {
    if (!state.server_settings_loaded) {
        net.send(MessageType::ServerSettingsRequest, BinaryWriter{});
        state.server_settings_loaded = true;
        return false;
    }
    return !state.server_settings.empty();
}

// A missing key and an empty value both come back as an empty string. Callers then read it as 0,
// or as "not true" for a switch.
std::string setting_value(const AppState& state, const char* key) {
    for (const auto& s : state.server_settings)
        if (s.key == key) return s.value;
    return {};
}

// Values travel as text whatever their kind: a switch as "true" or "false", a number in decimal
// digits.
void send_setting(AppState& state, NetworkClient& net, const char* key, const std::string& value) {
    ServerSettingUpdateRequest rq;
    rq.key = key;
    rq.value = value;
    send_change(state, net, MessageType::ServerSettingUpdateRequest, rq);
}

// Display data for one key of the generic list. It changes only the label and the kind of control;
// whether a row may be edited comes from the flags on the server's row.
struct KnownSetting {
    const char* key;
    const char* label;
    int control;  // 0 text, 1 masked, 2 checkbox, 3 integer
};
// A key that is not in this table still appears in the list, as a text field labelled with the key
// itself.
constexpr KnownSetting kKnown[] = {
    {"server_name", "Server Name", 0},
    {"server_password", "Registration Password", 1},
    {"require_approval", "Require Admin Approval", 2},
    {"max_users", "Max Users", 3},
    {"max_avatar_size_kb", "Max Avatar Size (KB)", 3},
    {"message_edit_window_sec", "Edit Window (sec, 0=unlimited)", 3},
    {"thread_expiry_hours", "Thread Expiry (hours, 0=never)", 3},
    {"max_threads_per_channel", "Max Threads Per Channel", 3},
    {"max_voice_bitrate_kbps", "Max Voice Bitrate (kbps)", 3},
    {"max_video_bitrate_kbps", "Max Video Bitrate (kbps)", 3},
    {"message_retention_days", "Delete messages after (days, 0=keep)", 3},
    {"tcp_port", "TCP Port", 3},
    {"udp_port", "UDP Port", 3},
    {"db_path", "Database Path", 0},
    {"tls_enabled", "TLS Enabled", 2},
    {"gif_auto_index", "Add posted GIFs to the GIF library", 2},
};

// The result points into the constant table, so it stays valid for the whole run; nullptr means
// the key has no entry.
const KnownSetting* known_setting(const std::string& key) {
    for (const auto& k : kKnown)
        if (key == k.key) return &k;
    return nullptr;
}

// Grows with the value: a setting longer than any fixed buffer is edited whole.
int grow_string(ImGuiInputTextCallbackData* data) {
    // ImGui raises this event when the text needs a different length. resize may move the string's
    // storage, so data->Buf must be pointed at the new address before returning, or ImGui would go
    // on writing to the old one.
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        auto* s = static_cast<std::string*>(data->UserData);
        s->resize(static_cast<size_t>(data->BufTextLen));
        data->Buf = s->data();
    }
    return 0;
}

// Edits a std::string in place. The string itself is the callback's user data, so it has to
// outlive the call, and the flags must not carry a callback of their own because grow_string takes
// that slot.
bool input_string(const char* id, std::string& value, ImGuiInputTextFlags flags) {
    if (value.capacity() < 16) value.reserve(16);
    // The size passed to ImGui includes the terminating zero, which capacity() does not count,
    // hence the added one. With the reserve above, the buffer is at least 17 bytes.
    return ImGui::InputText(id, value.data(), value.capacity() + 1, flags | ImGuiInputTextFlags_CallbackResize,
                            grow_string, &value);
}

// Serves both the user and the channel table. The channels flag adds "#" before names and gives id
// 0 its own meaning; a row with an empty name is shown as deleted, with its id.
void usage_table(const char* id, const char* title, const std::vector<StorageUsage>& rows, bool channels) {
    const float s = ui_scale();
    // EndTable may only be called when BeginTable returned true, so a table that is clipped away
    // leaves here.
    if (!ImGui::BeginTable(id, 3, ImGuiTableFlags_Borders | ImGuiTableFlags_RowBg)) return;
    ImGui::TableSetupColumn(title, ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("Size", ImGuiTableColumnFlags_WidthFixed, 90 * s);
    ImGui::TableSetupColumn("Files", ImGuiTableColumnFlags_WidthFixed, 50 * s);
    ImGui::TableHeadersRow();
    for (const auto& u : rows) {
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        // This test comes before the one for an empty name, so that the collective row with id 0
        // is not labelled as a deleted channel.
        if (channels && u.id == 0)
            ImGui::TextDisabled("DMs and soundboard");
        else if (u.name.empty())
            ImGui::TextDisabled("(deleted %llu)", static_cast<unsigned long long>(u.id));
        else
            ImGui::Text("%s%s", channels ? "#" : "", u.name.c_str());
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(format_bytes(u.bytes).c_str());
        ImGui::TableNextColumn();
        ImGui::Text("%u", u.files);
    }
    ImGui::EndTable();
}

// The text colour is changed only for the heading and restored before returning, so what follows
// keeps the normal colour.
void separator_text(const char* text) {
    ImGui::Spacing();
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    ImGui::SeparatorText(text);
    ImGui::PopStyleColor();
}

}  // namespace

// Draws one number setting with its own Save button. The server's value must already be in
// AppState, so callers check ensure_settings first; help may be null, which leaves out the marker.
// Values below 0 cannot be entered, and max is the upper limit.
void AdminPanel::int_setting(AppState& state, NetworkClient& net, const char* key, const char* label, const char* help,
                             int max) {
    const std::string server = setting_value(state, key);
    auto taken = int_taken_.find(key);
    // int_taken_ holds the server text that the edited number started from. While it matches, a
    // typed number survives from frame to frame; when the server's value changes, the new one
    // replaces it. With "10" taken and 30 typed, 30 stays until the server reports, say, "20", and
    // then the field shows 20.
    if (taken == int_taken_.end() || taken->second != server || int_values_.find(key) == int_values_.end()) {
        if (taken == int_taken_.end() || taken->second != server) {
            int_values_[key] = leading_int(server);
            int_taken_[key] = server;
        }
    }
    int& value = int_values_[key];
    // Every call uses the same widget names "##v" and "Save", so the key on the ID stack is what
    // keeps the settings apart.
    ImGui::PushID(key);
    const float x0 = ImGui::GetCursorPosX();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(label);
    ImGui::SameLine(x0 + 260 * ui_scale());
    ImGui::SetNextItemWidth(130 * ui_scale());
    ImGui::InputInt("##v", &value, 1, 100);
    // The clamp runs on each frame, so it covers typed numbers, the step buttons and the server's
    // own value. A stored "1000" with a limit of 720 appears as 720, and Save is then enabled
    // because the two differ.
    value = std::clamp(value, 0, max);
    ui::mark_for_tests((std::string("##int_") + key).c_str());
    ImGui::SameLine();
    const std::string text = std::to_string(value);
    // The comparison is between texts, so a setting that the server did not send, an empty string
    // here, differs from "0" and can be saved. The result is kept in a constant because
    // BeginDisabled and EndDisabled must agree even when the button is pressed between them.
    const bool same = text == server;
    if (same) ImGui::BeginDisabled();
    if (ImGui::Button("Save")) send_setting(state, net, key, text);
    if (same) ImGui::EndDisabled();
    ui::mark_for_tests((std::string("##save_") + key).c_str());
    if (help) help_marker(help);
    ImGui::PopID();
}

// Lists the rows in the order of state.server_settings. Typed text is kept in settings_edit_ by
// key, and a row is dirty while that text differs from the row's value. Nothing is sent until Save
// all is pressed.
void AdminPanel::render_server_settings(AppState& state, NetworkClient& net) {
    if (!filtered_header("Server Settings", 0, nullptr)) return;
    if (!state.server_settings_loaded) {
        net.send(MessageType::ServerSettingsRequest, BinaryWriter{});
        state.server_settings_loaded = true;
        ImGui::TextDisabled("Loading settings...");
        return;
    }
    if (ImGui::Button("Refresh##settings")) {
        state.server_settings_loaded = false;
        settings_edit_loaded_ = false;
    }
    if (!settings_edit_loaded_ && !state.server_settings.empty()) {
        settings_edit_.clear();
        for (const auto& row : state.server_settings) settings_edit_[row.key] = row.value;
        settings_edit_loaded_ = true;
    }
    // A read-only row is locked for everybody, the owner included; an owner-only row is locked for
    // all but the owner. The same test decides what is counted as changed and what is drawn
    // disabled, so a locked row is never sent.
    auto editable = [&](const AppState::ServerSetting& row) { return !row.read_only && (!row.owner_only || state.is_owner); };
    // Collected before the rows are drawn because the bar stands above them. The search filter
    // plays no part here, so a changed row that the filter hides is still counted, reset and
    // saved. The pointers refer to rows in state.server_settings and are meant for this frame
    // only.
    std::vector<const AppState::ServerSetting*> changed;
    for (const auto& row : state.server_settings) {
        if (is_tool_key(row.key) || !editable(row)) continue;
        auto it = settings_edit_.find(row.key);
        if (it != settings_edit_.end() && it->second != row.value) changed.push_back(&row);
    }
    const ImVec4 warning = ui::to_imvec4(state.theme.warning);
    if (!changed.empty()) {
        ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(warning.x * 0.25f, warning.y * 0.25f, warning.z * 0.25f, 1));
        // Room for one row of framed controls plus the window padding above and below it.
        ImGui::BeginChild("##settings_dirty", ImVec2(0, ImGui::GetFrameHeightWithSpacing() + ImGui::GetStyle().WindowPadding.y * 2), ImGuiChildFlags_Border);
        ImGui::AlignTextToFramePadding();
        ImGui::TextColored(warning, "%zu unsaved change%s", changed.size(), changed.size() == 1 ? "" : "s");
        ui::mark_for_tests("##settings_dirty_count");
        ImGui::SameLine();
        if (ImGui::Button("Reset##settings_reset"))
            for (const auto* row : changed) settings_edit_[row->key] = row->value;
        ImGui::SameLine();
        ImGui::PushStyleColor(ImGuiCol_Button, ui::to_imvec4(state.theme.accent_button));
        if (ImGui::Button("Save all##settings_save"))
            for (const auto* row : changed) send_setting(state, net, row->key.c_str(), settings_edit_[row->key]);
        ImGui::PopStyleColor();
        ui::mark_for_tests("##settings_save");
        ImGui::EndChild();
        ImGui::PopStyleColor();
    }
    ImGui::Separator();
    const float s = ui_scale();
    const float left = ImGui::GetWindowPos().x;
    for (const auto& row : state.server_settings) {
        if (is_tool_key(row.key)) continue;
        const KnownSetting* known = known_setting(row.key);
        const char* label = known ? known->label : row.key.c_str();
        // An unknown key is its own label, so this matches on the key alone; a known one is found
        // by key or by label.
        if (filter_[0] != 0 && !filter_matches(row.key.c_str()) && !filter_matches(label)) continue;
        ImGui::PushID(row.key.c_str());
        // A key that arrived after the edits were loaded starts from its own value.
        auto it = settings_edit_.find(row.key);
        if (it == settings_edit_.end()) it = settings_edit_.emplace(row.key, row.value).first;
        std::string& edit = it->second;
        const bool locked = !editable(row);
        if (locked) ImGui::BeginDisabled();
        const bool dirty = !locked && edit != row.value;
        ImGui::AlignTextToFramePadding();
        // The asterisk is drawn on every row, fully transparent when nothing changed, so the label
        // does not jump sideways when a row becomes dirty.
        ImGui::TextColored(dirty ? warning : ImVec4(0, 0, 0, 0), "*");
        ImGui::SameLine();
        const int control = known ? known->control : 0;
        const std::string id = "##" + row.key;
        if (control == 2) {
            // Both "true" and "1" count as on, but the text is rewritten only on a click. A stored
            // "1" therefore stays clean until touched; switched off and on again it becomes "true"
            // and counts as a change.
            bool on = edit == "true" || edit == "1";
            if (ImGui::Checkbox(label, &on)) edit = on ? "true" : "false";
        } else if (row.read_only) {
            ImGui::TextUnformatted(label);
            ImGui::SameLine();
            // The column is measured from the window's left edge and not from the end of the
            // label, so values line up whatever the length of the labels.
            ImGui::SetCursorScreenPos(ImVec2(left + 300 * s, ImGui::GetCursorScreenPos().y));
            ImGui::TextUnformatted(edit.c_str());
        } else {
            ImGui::AlignTextToFramePadding();
            ImGui::TextUnformatted(label);
            ImGui::SameLine();
            ImGui::SetCursorScreenPos(ImVec2(left + 300 * s, ImGui::GetCursorScreenPos().y));
            ImGui::SetNextItemWidth(240 * s);
            if (control == 3) {
                int v = leading_int(edit);
                // The text is replaced only when the number was changed. A value that is empty or
                // not a number shows as 0 without becoming "0" and marking the row as unsaved.
                if (ImGui::InputInt(id.c_str(), &v, 1, 100)) edit = std::to_string(v);
            } else {
                input_string(id.c_str(), edit, control == 1 ? ImGuiInputTextFlags_Password : 0);
            }
        }
        ui::mark_for_tests(("##setting_" + row.key).c_str());
        // A read-only text or number is already drawn as plain text, so only a checkbox needs the
        // note.
        if (row.read_only && control == 2) {
            ImGui::SameLine();
            ImGui::TextDisabled("(read-only)");
        } else if (row.owner_only && !state.is_owner) {
            ImGui::SameLine();
            ImGui::TextDisabled("(owner only)");
        }
        if (locked) ImGui::EndDisabled();
        ImGui::PopID();
    }
}

// The lockdown switch takes effect without a separate save: each button sends the new value at
// once. Which button is shown follows the value in AppState, so it changes only when that value
// does.
void AdminPanel::render_raid_protection(AppState& state, NetworkClient& net) {
    if (!filtered_header("Raid Protection", 0, "lockdown raid spam slow mode new accounts registration")) return;
    if (!ensure_settings(state, net)) {
        ImGui::TextDisabled("Loading...");
        return;
    }
    // Only the exact text "true" counts as on; a missing row reads as no lockdown.
    const bool on = setting_value(state, "lockdown") == "true";
    ImGui::TextWrapped(
        "A lockdown stops new registrations, sets a slow mode for everyone, and stops new accounts from posting, sending DMs or "
        "uploading. Moderators are not affected.");
    ImGui::Spacing();
    if (on) {
        ImGui::AlignTextToFramePadding();
        ImGui::TextColored(ui::to_imvec4(state.theme.error), "The server is in lockdown.");
        ui::mark_for_tests("##lockdown_on");
        ImGui::SameLine();
        if (ImGui::Button("End Lockdown")) send_setting(state, net, "lockdown", "false");
    } else {
        ImGui::AlignTextToFramePadding();
        ImGui::TextDisabled("No lockdown.");
        ImGui::SameLine();
        ImGui::PushStyleColor(ImGuiCol_Button, ui::to_imvec4(state.theme.danger_button));
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ui::to_imvec4(state.theme.danger_button_hovered));
        if (ImGui::Button("Start Lockdown")) send_setting(state, net, "lockdown", "true");
        ImGui::PopStyleColor(2);
    }
    // Placed after both branches, so one name serves whichever button was drawn.
    ui::mark_for_tests("##lockdown_button");
    ImGui::Spacing();
    // The limit of 21600 seconds is six hours, and the 720 hours below are 30 days.
    int_setting(state, net, "lockdown_slowmode_sec", "Slow mode (seconds)",
                "During a lockdown, members can post one message per this many seconds in each channel. A channel with a "
                "longer slow mode keeps it.",
                21600);
    int_setting(state, net, "lockdown_new_member_hours", "New accounts wait (hours)",
                "During a lockdown, accounts newer than this cannot post. 0 = no wait.", 720);
}

// Two permission levels share this section. The join gate and the role on join need Administrator,
// while the rules need Administrator or Manage Server, so someone with only the latter sees just
// the rules and causes no settings request here.
void AdminPanel::render_new_members(AppState& state, NetworkClient& net) {
    if (!filtered_header("New Members", 0, "join gate account age rules welcome auto role on join")) return;
    const uint64_t mask = state.my_permissions;
    const float s = ui_scale();
    if (mask & perm::kAdministrator) {
        if (!ensure_settings(state, net)) {
            ImGui::TextDisabled("Loading...");
        } else {
            separator_text("Join gate");
            int_setting(state, net, "min_account_age_min", "Minimum account age (minutes)",
                        "Accounts newer than this cannot post, send DMs, send friend requests or upload. Moderators are not "
                        "affected. 0 = off.",
                        43200);
            separator_text("Role on join");
            // Role 0 stands for no role, and an empty or missing setting also parses to 0.
            const uint32_t current = static_cast<uint32_t>(std::strtoul(setting_value(state, "auto_role_id").c_str(), nullptr, 10));
            // Stays "None" when the stored id matches no role in the list. The pointer may refer
            // to a name inside state.roles, so it is good for this frame only.
            const char* preview = "None";
            for (const auto& r : state.roles)
                if (r.role_id == current) preview = r.name.c_str();
            const float x0 = ImGui::GetCursorPosX();
            ImGui::AlignTextToFramePadding();
            ImGui::TextUnformatted("Give new accounts");
            ImGui::SameLine(x0 + 260 * s);
            ImGui::SetNextItemWidth(200 * s);
            if (ImGui::BeginCombo("##auto_role", preview)) {
                if (ImGui::Selectable("None", current == 0)) send_setting(state, net, "auto_role_id", "0");
                for (const auto& r : state.roles) {
                    // Ids below 3 are not offered, nor are roles with Administrator. The preview
                    // above has no such test, so a role already stored shows its name even if it
                    // could not be picked here.
                    if (r.role_id < 3 || (r.permissions & perm::kAdministrator)) continue;
                    // Role names may repeat, so the id keeps the entries apart for ImGui.
                    ImGui::PushID(static_cast<int>(r.role_id));
                    if (ImGui::Selectable(r.name.c_str(), r.role_id == current))
                        send_setting(state, net, "auto_role_id", std::to_string(r.role_id));
                    ui::mark_for_tests(("##auto_role_" + r.name).c_str());
                    ImGui::PopID();
                }
                ImGui::EndCombo();
            }
            ui::mark_for_tests("##auto_role");
            help_marker(
                "Each new account gets this role when it registers. Roles with the Administrator permission cannot be given "
                "automatically.");
        }
    }
    if (!(mask & (perm::kAdministrator | perm::kManageServer))) return;
    separator_text("Server rules");
    const std::string& server = state.member_gate.rules;
    // New rules from the server are taken over only while the editor holds no changes of its own.
    // With "A" taken and "A" in the editor, an incoming "B" replaces it; if the editor holds "A2",
    // the text stays and the section shows "Not saved."
    if (server != rules_taken_ && rules_edit_ == rules_taken_) {
        copy_cut_utf8(rules_buf_, sizeof rules_buf_, server);
        rules_taken_ = server;
    }
    // The editor's text, kept beside the buffer so that comparing it costs no copy.
    rules_edit_ = rules_buf_;
    ImGui::TextWrapped("When the server has rules, members must accept them before they can post. Leave this empty for no "
                       "rules screen.");
    if (ImGui::InputTextMultiline("##rules_edit", rules_buf_, sizeof rules_buf_, ImVec2(-1, 160 * s)))
        rules_edit_ = rules_buf_;
    ui::mark_for_tests("##rules_edit");
    ImGui::TextDisabled("%zu / %zu characters", std::strlen(rules_buf_), static_cast<size_t>(8000));
    const bool has_rules = !server.empty();
    // Offered only when rules already exist, since before that nobody has accepted anything that
    // could be asked for again.
    if (has_rules) ImGui::Checkbox("Everyone must accept the changed rules", &rules_reaccept_);
    const bool same = rules_edit_ == server;
    if (same) ImGui::BeginDisabled();
    // An empty editor is saved as an empty text, which is how the rules screen is removed; the
    // label says so before the click.
    if (ImGui::Button(rules_buf_[0] ? "Save Rules" : "Remove Rules")) {
        ServerRulesSet rq;
        rq.rules = rules_buf_;
        rq.require_reaccept = rules_reaccept_;
        send_change(state, net, MessageType::ServerRulesSet, rq);
        rules_taken_ = rules_buf_;
    }
    if (same) ImGui::EndDisabled();
    ui::mark_for_tests("##rules_save");
    if (has_rules) {
        ImGui::SameLine();
        if (ImGui::Button("Show as Members See It")) state.rules_dialog_open = true;
        ui::mark_for_tests("##rules_preview");
        ImGui::SameLine();
        ImGui::TextDisabled("Version %u", state.member_gate.rules_version);
        if (!same) {
            ImGui::SameLine();
            ImGui::TextColored(ui::to_imvec4(state.theme.warning), "Not saved.");
        }
    }
}

// Polls while the section is drawn and goes on showing the last figures while a new request is
// under way.
void AdminPanel::render_health(AppState& state, NetworkClient& net) {
    if (!filtered_header("Server Health", 0, "health uptime memory traffic bandwidth messages connections database")) return;
    const int64_t now = state.now();
    // Times are in milliseconds, and 0 means never asked. The wait counts from the last request
    // and not from its reply, so a lost reply delays the figures by about five seconds and does
    // not stop the polling.
    if (health_asked_at_ == 0 || now - health_asked_at_ > 5000) {
        net.send(MessageType::ServerHealthRequest, BinaryWriter{});
        health_asked_at_ = now;
    }
    // A time of 0 means that no reply has arrived yet, so the figures in server_health are not
    // shown.
    if (state.server_health_time == 0) {
        ImGui::TextDisabled("Loading...");
        return;
    }
    const ServerHealthResponse& h = state.server_health;
    // The values take what the labels leave and wrap in it, so a narrow pane cuts none.
    if (ImGui::BeginTable("##health", 2, ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_RowBg)) {
        ImGui::TableSetupColumn("##health_label", ImGuiTableColumnFlags_WidthFixed);
        ImGui::TableSetupColumn("##health_value", ImGuiTableColumnFlags_WidthStretch);
        auto row = [](const char* label, const std::string& value) {
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::TextDisabled("%s", label);
            ImGui::TableNextColumn();
            ImGui::TextWrapped("%s", value.c_str());
            ui::mark_for_tests((std::string("##health ") + label).c_str());
        };
        row("Uptime", format_uptime(h.uptime_seconds));
        // A size of 0 bytes means the server could not tell, so it is not shown as "0 B".
        row("Memory", h.memory_bytes == 0 ? std::string("unknown") : format_bytes(h.memory_bytes));
        row("Online", std::to_string(h.online_users) + " users, " + std::to_string(h.connections) + " connections");
        row("In voice", std::to_string(h.voice_users) + " users in " + std::to_string(h.voice_channels) + " channels");
        row("Messages", std::to_string(h.messages_last_minute) + " last minute, " + std::to_string(h.messages_last_hour) +
                            " last hour");
        row("Traffic (TCP)", format_bytes(h.bytes_in) + " in, " + format_bytes(h.bytes_out) + " out since start");
        row("Database", format_bytes(h.database_bytes));
        row("Media files", format_bytes(h.media_bytes));
        ImGui::EndTable();
    }
    // Whole seconds, cut off: 1999 ms shows as 1s. The clock is read again here, but the age
    // counts from server_health_time and not from the request.
    ImGui::TextDisabled("Updated %llds ago", static_cast<long long>((state.now() - state.server_health_time) / 1000));
}

// The first frame sends one request, and further ones come only from Refresh. The old figures stay
// on screen meanwhile, because storage_stats_loaded is not cleared here.
void AdminPanel::render_storage(AppState& state, NetworkClient& net) {
    if (!filtered_header("Storage", 0, "storage disk space files quota largest uploads media")) return;
    const float s = ui_scale();
    if (!storage_requested_) {
        net.send(MessageType::StorageStatsRequest, BinaryWriter{});
        storage_requested_ = true;
    }
    if (ImGui::Button("Refresh##storage")) net.send(MessageType::StorageStatsRequest, BinaryWriter{});
    if (!state.storage_stats_loaded) {
        ImGui::TextDisabled("Loading...");
        return;
    }
    const StorageStatsResponse& st = state.storage_stats;
    if (!st.warning.empty()) ImGui::TextColored(ui::to_imvec4(state.theme.error), "%s", st.warning.c_str());
    ImGui::Text("Files: %u, %s", st.file_count, format_bytes(st.total_bytes).c_str());
    // A total of 0 means the disk size is not known. Leaving out the bar also keeps the division
    // below from having a zero divisor.
    if (st.disk_total_bytes != 0) {
        const uint64_t total = st.disk_total_bytes;
        // The sizes are unsigned, so free space above the total would wrap to a huge number; min
        // turns that case into 0 used. The cast to double keeps the fraction: 5 free of 100 gives
        // 0.95, which is over the 0.9 limit and turns the bar to the error colour.
        const float used = static_cast<float>(static_cast<double>(total - std::min(st.disk_free_bytes, total)) / total);
        char overlay[96];
        std::snprintf(overlay, sizeof overlay, "%s free of %s", format_bytes(st.disk_free_bytes).c_str(),
                      format_bytes(total).c_str());
        const bool full = used > 0.9f;
        if (full) ImGui::PushStyleColor(ImGuiCol_PlotHistogram, ui::to_imvec4(state.theme.error));
        // Read after the push above, so it is the colour the bar will really have; the choice of
        // overlay colour depends on it.
        const ImVec4 fill = ImGui::GetStyleColorVec4(ImGuiCol_PlotHistogram);
        // Narrower where the pane is, so that its "Disk" keeps inside.
        const float bar = std::min(320 * s, ImGui::GetContentRegionAvail().x - ImGui::CalcTextSize("Disk").x - ImGui::GetStyle().ItemSpacing.x);
        // The bar is at most 320 units wide and never under 100, even if the pane is too narrow
        // for that. The empty overlay stops ImGui from writing its own percentage, which it does
        // when given none.
        ImGui::ProgressBar(used, ImVec2(std::max(bar, 100 * s), 0), "");
        if (full) ImGui::PopStyleColor();
        ui::mark_for_tests("##storage_bar");
        // The overlay is centred and drawn twice, clipped at the end of the fill: over the fill in
        // a colour that stands out from it, over the rest in the text colour. The text colour alone
        // over the default theme's yellow fill could not be read.
        const ImVec2 bmin = ImGui::GetItemRectMin(), bmax = ImGui::GetItemRectMax();
        const float border = ImGui::GetStyle().FrameBorderSize;
        // The fill runs inside the border, so the border is taken off both sides first. For a bar
        // from 100 to 420 with a border of 1 and half used, the end is 100 + 1 + 318 * 0.5 = 260.
        const float fill_end = bmin.x + border + (bmax.x - bmin.x - 2 * border) * used;
        const ImVec2 size = ImGui::CalcTextSize(overlay);
        // Whole pixels keep the letters sharp, and both draws use this same point, so the two
        // halves of a letter cut by the edge fit together.
        const ImVec2 at(std::floor((bmin.x + bmax.x - size.x) / 2), std::floor((bmin.y + bmax.y - size.y) / 2));
        // Green weighs most, as it looks brightest. A fill of (0.9, 0.7, 0) gives 0.69 and gets
        // dark text; (0.1, 0.2, 0.6) gives 0.21 and gets light text.
        const float luminance = 0.2126f * fill.x + 0.7152f * fill.y + 0.0722f * fill.z;
        const ImU32 on_fill = luminance > 0.45f ? IM_COL32(20, 20, 20, 255) : IM_COL32(250, 250, 250, 255);
        ImDrawList* dl = ImGui::GetWindowDrawList();
        // The last argument intersects with the clip area already in force, so the text cannot
        // spill out of a scrolled pane. Each push needs its pop before the next part is drawn.
        dl->PushClipRect(bmin, ImVec2(fill_end, bmax.y), true);
        dl->AddText(at, on_fill, overlay);
        dl->PopClipRect();
        dl->PushClipRect(ImVec2(fill_end, bmin.y), bmax, true);
        dl->AddText(at, ImGui::GetColorU32(ImGuiCol_Text), overlay);
        dl->PopClipRect();
        // Text added through the draw list does not move the layout cursor, so this still
        // continues from the bar.
        ImGui::SameLine();
        ImGui::TextDisabled("Disk");
        ui::mark_for_tests("##storage_disk");
    }
    // The permission is tested first, so others never cause a settings request from here. Until
    // the settings arrive the row is simply absent, and the rest of the section does not wait for
    // it.
    if ((state.my_permissions & perm::kAdministrator) && ensure_settings(state, net))
        int_setting(state, net, "user_storage_quota_mb", "Limit per user (MB)",
                    "How much a member can store in channels. Administrators have no limit. Encrypted files are not counted: "
                    "the server deletes them once delivered. 0 = no limit.",
                    10000000);
    separator_text("By user");
    usage_table("##storage_users", "User", st.by_user, false);
    separator_text("By channel");
    usage_table("##storage_channels", "Channel", st.by_channel, true);
    separator_text("Largest files");
    // Leaves without EndTable when the table is not visible. Anything added after the table would
    // be skipped as well.
    if (!ImGui::BeginTable("##storage_files", 5, ImGuiTableFlags_Borders | ImGuiTableFlags_RowBg)) return;
    ImGui::TableSetupColumn("File", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("Size", ImGuiTableColumnFlags_WidthFixed, 80 * s);
    ImGui::TableSetupColumn("By", ImGuiTableColumnFlags_WidthFixed, 90 * s);
    ImGui::TableSetupColumn("Date", ImGuiTableColumnFlags_WidthFixed, 80 * s);
    ImGui::TableSetupColumn("", ImGuiTableColumnFlags_WidthFixed, 60 * s);
    ImGui::TableHeadersRow();
    for (const auto& f : st.largest_files) {
        // ImGui takes an int here, so the upper half of the 64-bit id is folded into the lower. A
        // plain cast would give 1 and 0x100000001 the same value; folded, they become 1 and 0.
        ImGui::PushID(static_cast<int>(f.media_id ^ (f.media_id >> 32)));
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        if (f.encrypted) {
            ImGui::TextUnformatted("(encrypted)");
        } else {
            ImGui::TextUnformatted(f.file_name.c_str());
            if (ImGui::IsItemHovered() && !f.file_detail.empty()) ImGui::SetTooltip("%s", f.file_detail.c_str());
        }
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(format_bytes(f.size).c_str());
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(f.uploader_name.c_str());
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(ui::format_local_time(f.uploaded_at).substr(0, 10).c_str());
        ImGui::TableNextColumn();
        if (ImGui::SmallButton("Delete")) {
            // The id and label are copied at the click, so the question and the request name the
            // same file even if the list is replaced while the popup is open.
            delete_media_id_ = f.media_id;
            delete_media_label_ = f.encrypted ? "this encrypted file" : f.file_name;
            ImGui::OpenPopup("##confirm_media_delete");
        }
        // The popup is opened and begun under the same row ID, so only the row whose Delete was
        // pressed shows it. Moving either call outside PushID would break that match.
        if (ImGui::BeginPopup("##confirm_media_delete")) {
            ImGui::Text("Delete %s from the server?", delete_media_label_.c_str());
            ImGui::TextDisabled("Messages keep their text; the file shows as removed.");
            ImGui::PushStyleColor(ImGuiCol_Button, ui::to_imvec4(state.theme.danger_button));
            if (ImGui::Button("Delete File")) {
                StorageMediaDelete rq;
                rq.media_id = delete_media_id_;
                // Sends the stored id. The row itself stays in the table until state.storage_stats
                // changes.
                send_record(net, MessageType::StorageMediaDelete, rq);
                delete_media_id_ = 0;
                delete_media_label_.clear();
                ImGui::CloseCurrentPopup();
            }
            ImGui::PopStyleColor();
            ImGui::SameLine();
            // A click outside also closes the popup but leaves the stored id and label in place.
            // That does no harm to the next question, since the next Delete overwrites both before
            // opening it.
            if (ImGui::Button("Cancel")) {
                delete_media_id_ = 0;
                delete_media_label_.clear();
                ImGui::CloseCurrentPopup();
            }
            ImGui::EndPopup();
        }
        ImGui::PopID();
    }
    ImGui::EndTable();
    ui::mark_for_tests("##storage_done");
}

}  // namespace quarn::client
