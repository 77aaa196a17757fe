// Bans, IP bans, the audit log and the connection log.
#include <imgui.h>

#include <cstdio>
#include <ctime>

#include "client/admin/admin_panel.h"
#include "client/app/test_hooks.h"
#include "client/ui/badges.h"
#include "client/ui/ui_scale.h"
#include "core/paths.h"

namespace quarn::client {

namespace {

// Draws the user and IP bans, the audit and connection logs, and the forms for broadcasts, the
// message of the day and ownership transfer. Each section returns early when its header is not
// shown, so a closed section sends nothing. The lists share one cycle: a flag in state leads to a
// single request, and the rows are drawn from whatever state holds. Changes go out through
// send_change without touching those rows. What the user types or picks lives in fields on the
// panel between frames.
struct Duration {
    const char* label;
    uint64_t seconds;
};
// Zero seconds stands for a ban without end, the others are plain lengths, such as 7 * 86400 =
// 604800 for a week. "Permanent" has to stay first, because an index out of range falls back to
// entry 0 and the user ban form resets to it.
constexpr Duration kDurations[] = {
    {"Permanent", 0}, {"1 Hour", 3600}, {"24 Hours", 86400}, {"7 Days", 604800}, {"30 Days", 2592000}};
constexpr int kDurationCount = static_cast<int>(sizeof kDurations / sizeof kDurations[0]);

// The label is what the combo shows and the key is what goes into the request, so a label can be
// reworded freely but a key cannot.
struct AuditFilter {
    const char* label;
    const char* key;
};
// "All" must stay at index 0, which send_audit_request treats as no particular action. The other
// entries are sent by key, so their order affects the combo alone.
constexpr AuditFilter AUDIT_FILTERS[] = {
    {"All", ""},
    {"Role Create", "role_create"},
    {"Role Update", "role_update"},
    {"Role Delete", "role_delete"},
    {"Role Assign", "role_assign"},
    {"Role Unassign", "role_unassign"},
    {"User Kick", "user_kick"},
    {"User Ban", "user_ban"},
    {"User Unban", "user_unban"},
    {"User Mute", "user_mute"},
    {"User Unmute", "user_unmute"},
    {"User Move", "user_move"},
    {"Channel Create", "channel_create"},
    {"Channel Delete", "channel_delete"},
    {"Channel Update", "channel_update"},
    {"Message Delete", "message_delete"},
    {"Message Pin", "message_pin"},
    {"Message Unpin", "message_unpin"},
    {"Emoji Upload", "emoji_upload"},
    {"Emoji Delete", "emoji_delete"},
    {"Soundboard Upload", "soundboard_upload"},
    {"Soundboard Delete", "soundboard_delete"},
    {"Soundboard Update", "soundboard_update"},
    {"Whitelist Update", "whitelist_update"},
    {"Server Broadcast", "server_broadcast"},
    {"User Timeout", "user_timeout"},
    {"AutoMod Hit", "automod_hit"},
    {"Message Report", "message_report"},
    {"Webhook Create", "webhook_create"},
    {"Webhook Delete", "webhook_delete"},
};
constexpr int kAuditFilterCount = static_cast<int>(sizeof AUDIT_FILTERS / sizeof AUDIT_FILTERS[0]);
// Adding or removing an entry stops the build until this number is changed as well.
static_assert(kAuditFilterCount == 30);

// ImGui::Combo wants a plain array of label pointers, while the table holds pairs. The array is
// filled on the first call, with a null first slot as the sign that this is still to be done. The
// pointers lead to string literals, so they stay valid.
const char* const* filter_labels() {
    static const char* labels[kAuditFilterCount] = {};
    if (!labels[0])
        for (int i = 0; i < kAuditFilterCount; ++i) labels[i] = AUDIT_FILTERS[i].label;
    return labels;
}

// The duration choices as a combo whose entries a test can find as `mark` + label.
void duration_combo(const char* id, int& index, const std::string& mark) {
    // An index out of range is shown as entry 0 and is not corrected here. The forms apply the
    // same fallback when they send, so an index of 9 both reads "Permanent" and sends 0 seconds.
    const int shown = index >= 0 && index < kDurationCount ? index : 0;
    // The result is kept so that the combo itself can be marked before its entries are drawn.
    // EndCombo is allowed only when this returned true, hence the early return.
    const bool open = ImGui::BeginCombo(id, kDurations[shown].label);
    ui::mark_for_tests(mark.c_str());
    if (!open) return;
    for (int i = 0; i < kDurationCount; ++i) {
        if (ImGui::Selectable(kDurations[i].label, i == index)) index = i;
        ui::mark_for_tests((mark + "_" + kDurations[i].label).c_str());
    }
    ImGui::EndCombo();
}

// A before value of 0 asks from the newest entry, any other value is the id to continue from.
// filter is an index into AUDIT_FILTERS and is checked against its size before use: 7, for
// example, sends "user_ban".
void send_audit_request(AppState& state, NetworkClient& net, uint64_t before, int filter) {
    AuditLogRequest rq;
    rq.limit = 50;
    rq.before_id = before;
    rq.action = filter > 0 && filter < kAuditFilterCount ? AUDIT_FILTERS[filter].key : "";
    send_record(net, MessageType::AuditLogRequest, rq);
    // While this is set, render_audit_log draws "Loading..." in place of the rows and holds back
    // its automatic request.
    state.audit_log_loading = true;
}

const ImVec4 kGrey(0.5f, 0.5f, 0.5f, 1.0f);

}  // namespace

// Turns an age in milliseconds into its largest whole unit, cutting off the rest: 59999 gives "59s
// ago", 90000 "1m ago", 86399999 "23h ago" and 86400000 "1d ago". Days are tested before hours, so
// hours are what remains. A timestamp ahead of the local clock ends up in the first branch, where
// -5000 gives "-5s ago".
std::string audit_age_label(long long d) {
    // Large enough for any long long: the longest case is the most negative value in seconds, 17
    // characters before the suffix.
    char out[32];
    if (d < 60000)
        std::snprintf(out, sizeof out, "%llds ago", d / 1000);
    else if (d < 3600000)
        std::snprintf(out, sizeof out, "%lldm ago", d / 60000);
    else if (d > 86399999)
        std::snprintf(out, sizeof out, "%lldd ago", d / 86400000);
    else
        std::snprintf(out, sizeof out, "%lldh ago", d / 3600000);
    return out;
}

void AdminPanel::render_bans(AppState& state, NetworkClient& net) {
    if (!filtered_header("Bans", 0, "ban unban reason duration")) return;
    // Lowered in the same step as the request, so that waiting for the answer does not send
    // another one on each frame.
    if (state.bans_stale) {
        net.send(MessageType::BanListRequest, BinaryWriter{});
        state.bans_stale = false;
    }
    if (ImGui::Button("Refresh Ban List")) net.send(MessageType::BanListRequest, BinaryWriter{});
    ImGui::Spacing();
    ImGui::TextUnformatted("Ban a user:");
    ImGui::SameLine();
    // The picker fills the id and the name together. An id of 0 means that nobody is chosen.
    user_picker("##ban_user", state, true, ban_user_id_, ban_user_name_);
    ImGui::SetNextItemWidth(300 * ui_scale());
    ImGui::InputText("Reason##ban", ban_reason_, sizeof ban_reason_);
    ui::mark_for_tests("##ban_reason");
    ImGui::SetNextItemWidth(160 * ui_scale());
    duration_combo("Duration##ban", ban_duration_, "##ban_duration");
    ImGui::Checkbox("Also ban IP", &also_ban_ip_);
    ui::mark_for_tests("##also_ban_ip");
    // Taken once, before the button. The click handler sets ban_user_id_ back to 0, so testing the
    // field again further down would call EndDisabled without a matching BeginDisabled.
    const bool none = ban_user_id_ == 0;
    if (none) ImGui::BeginDisabled();
    if (ImGui::Button("Ban User")) {
        UserBanRequest rq;
        rq.user_id = ban_user_id_;
        rq.reason = ban_reason_;
        // The same fallback as in duration_combo, so the length sent is the one on display. Index
        // 2 sends 86400.
        rq.duration_seconds = kDurations[ban_duration_ >= 0 && ban_duration_ < kDurationCount ? ban_duration_ : 0].seconds;
        rq.ban_ip = also_ban_ip_;
        send_change(state, net, MessageType::UserBanRequest, rq);
        // The form is emptied after the request has been filled from it and sent. also_ban_ip_ is
        // not reset and keeps its setting for the next ban.
        ban_user_id_ = 0;
        ban_user_name_.clear();
        ban_reason_[0] = 0;
        ban_duration_ = 0;
    }
    ui::mark_for_tests("##ban_user_button");
    if (none) ImGui::EndDisabled();
    ImGui::Spacing();
    ImGui::Separator();
    if (state.bans.empty()) {
        ImGui::TextColored(kGrey, "No active bans");
        return;
    }
    // One line per ban, clipped: a server can hold thousands.
    ImGuiListClipper clip;
    clip.Begin(static_cast<int>(state.bans.size()));
    while (clip.Step())
        for (int i = clip.DisplayStart; i < clip.DisplayEnd; ++i) {
            const auto& b = state.bans[i];
            // Every row has a button labelled "Unban", and the user id is what makes them
            // different items to ImGui.
            ImGui::PushID(static_cast<int>(b.user_id));
            ImGui::TextColored(ImVec4(1.0f, 0.5f, 0.5f, 1.0f), "%s", b.username.c_str());
            ImGui::SameLine();
            ImGui::TextColored(kGrey, "- %s", b.reason.empty() ? "No reason" : b.reason.c_str());
            ImGui::SameLine();
            ImGui::TextColored(kGrey, "(by %s)", b.banned_by.c_str());
            ImGui::SameLine();
            if (ImGui::SmallButton("Unban")) {
                UserUnbanRequest rq;
                rq.user_id = b.user_id;
                // The line stays in the list until state.bans itself changes.
                send_change(state, net, MessageType::UserUnbanRequest, rq);
            }
            ui::mark_for_tests(("##unban_" + b.username).c_str());
            ImGui::PopID();
        }
}

void AdminPanel::render_ip_bans(AppState& state, NetworkClient& net) {
    if (!filtered_header("IP Bans", 0, "ip ban unban address")) return;
    if (state.ip_bans_stale) {
        net.send(MessageType::IpBanListRequest, BinaryWriter{});
        state.ip_bans_stale = false;
    }
    ImGui::SetNextItemWidth(220 * ui_scale());
    ImGui::InputText("IP Address", ip_address_, sizeof ip_address_);
    ui::mark_for_tests("##ip_address");
    ImGui::SetNextItemWidth(300 * ui_scale());
    ImGui::InputText("Reason##ip", ip_reason_, sizeof ip_reason_);
    ui::mark_for_tests("##ip_reason");
    ImGui::SetNextItemWidth(160 * ui_scale());
    duration_combo("Duration##ip", ip_duration_, "##ip_duration");
    // The button has to come first in the condition. With the text test in front, the button would
    // not be drawn at all while the address field is empty.
    if (ImGui::Button("Ban IP") && ip_address_[0] != 0) {
        IpBanRequest rq;
        rq.ip = ip_address_;
        rq.reason = ip_reason_;
        rq.duration_seconds = kDurations[ip_duration_ >= 0 && ip_duration_ < kDurationCount ? ip_duration_ : 0].seconds;
        send_change(state, net, MessageType::IpBanRequest, rq);
        // The address and reason are emptied, while the chosen duration stays for the next
        // address, unlike in the form for user bans.
        ip_address_[0] = 0;
        ip_reason_[0] = 0;
    }
    ui::mark_for_tests("##ban_ip_button");
    ImGui::Separator();
    // Sets the flag only. The request follows at the top of this method on the next frame.
    if (ImGui::Button("Refresh##ip_bans")) state.ip_bans_stale = true;
    ImGui::BeginChild("##ip_ban_list", ImVec2(0, 200 * ui_scale()), ImGuiChildFlags_Border);
    if (state.ip_bans.empty()) {
        ImGui::TextDisabled("No IP bans");
    } else {
        ImGuiListClipper clip;
        clip.Begin(static_cast<int>(state.ip_bans.size()));
        while (clip.Step())
            for (int i = clip.DisplayStart; i < clip.DisplayEnd; ++i) {
                const auto& b = state.ip_bans[i];
                // These entries are identified by text, so the position in the list serves as the
                // id that separates their buttons.
                ImGui::PushID(i);
                ImGui::TextUnformatted(b.ip.c_str());
                // A fixed offset, so the reasons line up in a column whatever the length of the
                // address.
                ImGui::SameLine(200);
                if (!b.reason.empty()) {
                    ImGui::TextDisabled("(%s)", b.reason.c_str());
                    ImGui::SameLine();
                }
                ImGui::TextDisabled("by %s", b.banned_by.c_str());
                // Zero means the ban has no end, and such a row gets no marker.
                if (b.expires_at > 0) {
                    ImGui::SameLine();
                    ImGui::TextDisabled("[expires]");
                }
                ImGui::SameLine();
                if (ImGui::SmallButton("Unban")) {
                    IpUnbanRequest rq;
                    rq.ip = b.ip;
                    send_change(state, net, MessageType::IpUnbanRequest, rq);
                }
                ImGui::PopID();
            }
    }
    // EndChild belongs to every BeginChild, whatever that call returned, so it stays outside the
    // branches.
    ImGui::EndChild();
}

void AdminPanel::render_audit_log(AppState& state, NetworkClient& net) {
    if (!filtered_header("Audit Log", 0, "audit log action history")) return;
    // The first load happens by itself. audit_log_loading, which the call raises, stops it from
    // being repeated on each frame while the answer is pending.
    if (state.audit_log_wanted && !state.audit_log_loading) send_audit_request(state, net, 0, 0);
    if (ImGui::Button("Refresh##audit")) send_audit_request(state, net, 0, audit_filter_);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(200 * ui_scale());
    // Combo returns true on the frame the choice changes. The new filter then starts from the
    // newest entry again, because a position reached under the old filter means nothing in the new
    // list.
    if (ImGui::Combo("Filter##audit", &audit_filter_, filter_labels(), kAuditFilterCount))
        send_audit_request(state, net, 0, audit_filter_);
    ui::mark_for_tests("##audit_filter");
    ImGui::Spacing();
    // The old rows are hidden while a request is running. Returning here is fine for ImGui because
    // the child window has not been opened yet.
    if (state.audit_log_loading) {
        ImGui::TextColored(ImVec4(0.7f, 0.7f, 0.7f, 1.0f), "Loading...");
        return;
    }
    if (state.audit_log.empty()) {
        ImGui::TextColored(kGrey, "No audit log entries.");
        return;
    }
    // Read once per frame, so that all rows measure their age from the same moment.
    const int64_t now = now_ms();
    ImGui::BeginChild("##audit_log_list", ImVec2(0, 300 * ui_scale()), ImGuiChildFlags_Border);
    ImGuiListClipper clip;
    clip.Begin(static_cast<int>(state.audit_log.size()));
    while (clip.Step())
        for (int i = clip.DisplayStart; i < clip.DisplayEnd; ++i) {
            const auto& e = state.audit_log[i];
            ImGui::PushID(static_cast<int>(e.entry_id));
            // Pads short ages to eight characters to keep the next field steady. A longer label is
            // not cut.
            ImGui::TextColored(kGrey, "%-8s", audit_age_label(now - e.timestamp).c_str());
            ImGui::SameLine();
            ImGui::TextColored(ui::to_imvec4(state.theme.info), "%s", e.actor_name.c_str());
            ImGui::SameLine();
            ImGui::TextUnformatted(e.action.c_str());
            if (!e.target_name.empty()) {
                ImGui::SameLine();
                ImGui::TextColored(ui::to_imvec4(state.theme.warning), "%s", e.target_name.c_str());
            }
            if (!e.details.empty()) {
                ImGui::SameLine();
                ImGui::TextColored(kGrey, "(%s)", e.details.c_str());
            }
            ImGui::PopID();
        }
    // 50 is the limit set in send_audit_request, and the two must change together. Fewer rows mean
    // that not even one page was filled, so there is nothing older to fetch. The size test also
    // guarantees that back() has an entry to return. The button continues from the id of the last
    // row, which relies on the list running from newest to oldest. It sits inside the child
    // window, so it scrolls with the rows.
    if (state.audit_log.size() >= 50) {
        if (ImGui::Button("Load More##audit"))
            send_audit_request(state, net, state.audit_log.back().entry_id, audit_filter_);
        ui::mark_for_tests("##audit_more");
    }
    ImGui::EndChild();
}

void AdminPanel::render_connection_log(AppState& state, NetworkClient& net) {
    if (!filtered_header("Connection Log", 0, "connection log login logout ip")) return;
    ImGui::TextDisabled("Entries older than 12 hours are automatically deleted");
    // Asks for up to 200 entries from the newest on. There is no paging here, so this is also the
    // most one request can show.
    if (state.connection_log_stale) {
        ConnectionLogRequest rq;
        rq.limit = 200;
        rq.before_id = 0;
        send_record(net, MessageType::ConnectionLogRequest, rq);
        state.connection_log_stale = false;
    }
    if (ImGui::Button("Refresh##conn_log")) state.connection_log_stale = true;
    ImGui::BeginChild("##connection_log_list", ImVec2(0, 300 * ui_scale()), ImGuiChildFlags_Border);
    if (state.connection_log.empty()) {
        ImGui::TextDisabled("No connection log entries");
    } else {
        // The old columns API moves on only through NextColumn. Each row must call it exactly four
        // times, even for an empty cell, or every later value lands under the wrong heading.
        ImGui::Columns(4, "conn_log_cols", true);
        for (const char* h : {"Time", "Action", "Username", "IP"}) {
            ImGui::TextUnformatted(h);
            ImGui::NextColumn();
        }
        ImGui::Separator();
        ImGuiListClipper clip;
        clip.Begin(static_cast<int>(state.connection_log.size()));
        while (clip.Step())
            for (int i = clip.DisplayStart; i < clip.DisplayEnd; ++i) {
                const auto& e = state.connection_log[i];
                // Starts out empty, so the cell stays blank if the conversion below fails. The
                // time needs 9 bytes including the terminator.
                char when[16] = "";
                // Timestamps are in milliseconds and time_t counts seconds, so 1500 becomes 1.
                const time_t t = static_cast<time_t>(e.timestamp / 1000);
                struct tm tmv {};
                if (localtime_r(&t, &tmv)) std::strftime(when, sizeof when, "%H:%M:%S", &tmv);
                ImGui::TextUnformatted(when);
                ImGui::NextColumn();
                // The known actions get a colour and a fixed word. Any other action is shown as it
                // was received, so a new kind still appears in the log.
                if (e.action == "login")
                    ImGui::TextColored(ui::to_imvec4(state.theme.success), "Login");
                else if (e.action == "logout")
                    ImGui::TextColored(ImVec4(0.6f, 0.6f, 0.6f, 1.0f), "Logout");
                else if (e.action == "failed_login")
                    ImGui::TextColored(ImVec4(0.9f, 0.3f, 0.3f, 1.0f), "Failed");
                else
                    ImGui::TextUnformatted(e.action.c_str());
                ImGui::NextColumn();
                ImGui::TextUnformatted(e.username.c_str());
                ImGui::NextColumn();
                ImGui::TextUnformatted(e.ip.c_str());
                ImGui::NextColumn();
            }
        // Back to one column before the child window ends, so the column layout does not outlast
        // the table.
        ImGui::Columns(1);
    }
    ImGui::EndChild();
}

// ---------------------------------------------------------------------------
// Broadcast, message of the day and ownership transfer

void AdminPanel::render_broadcast(AppState& state, NetworkClient& net) {
    if (!filtered_header("Server Broadcast", 0, "broadcast announcement message")) return;
    ImGui::TextUnformatted("Send a notice to all connected users:");
    ImGui::SetNextItemWidth(-1);
    // With this flag the call returns true when Enter is pressed, not on each edit. The text
    // itself is kept in broadcast_, where both buttons read it.
    const bool enter = ImGui::InputText("##broadcast_input", broadcast_, sizeof broadcast_,
                                        ImGuiInputTextFlags_EnterReturnsTrue);
    ui::mark_for_tests("##broadcast_input");
    const bool send_now = ImGui::Button("Send Now##broadcast");
    ui::mark_for_tests("##broadcast_send");
    // Both results are stored first, so the field and the button are drawn on every frame and
    // either one can send. Empty text is ignored.
    if ((send_now || enter) && broadcast_[0] != 0) {
        ServerBroadcastRequest rq;
        rq.text = broadcast_;
        // Zero means send now. The schedule popup fills the same field with a point in time.
        rq.send_at = 0;
        send_change(state, net, MessageType::ServerBroadcastRequest, rq);
        broadcast_[0] = 0;
    }
    ImGui::SameLine();
    // The button is tested first so that it is drawn even without text. The popup opens only when
    // there is something to send.
    if (ImGui::Button("Schedule##broadcast") && broadcast_[0] != 0) ImGui::OpenPopup("##broadcast_schedule");
    ui::mark_for_tests("##broadcast_schedule_button");
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Schedule broadcast for later");
    if (ImGui::BeginPopup("##broadcast_schedule")) {
        static const struct {
            const char* label;
            int minutes;
        } presets[] = {{"In 5 minutes", 5},  {"In 15 minutes", 15}, {"In 30 minutes", 30},  {"In 1 hour", 60},
                       {"In 2 hours", 120},  {"In 4 hours", 240},   {"In 12 hours", 720},   {"In 24 hours", 1440}};
        ImGui::TextUnformatted("Schedule Broadcast");
        ImGui::Separator();
        for (const auto& p : presets) {
            if (ImGui::Selectable(p.label)) {
                ServerBroadcastRequest rq;
                // The text is read when a delay is picked, not when the popup was opened, and
                // broadcast_ is emptied only after that.
                rq.text = broadcast_;
                // An absolute time in milliseconds, based on the clock of this machine. "In 2
                // hours" adds 120 * 60000 = 7200000. The cast to int64_t makes the multiplication
                // 64 bits wide.
                rq.send_at = static_cast<uint64_t>(now_ms() + static_cast<int64_t>(p.minutes) * 60000);
                send_change(state, net, MessageType::ServerBroadcastRequest, rq);
                broadcast_[0] = 0;
                ImGui::CloseCurrentPopup();
            }
            ui::mark_for_tests(p.label);
        }
        ImGui::EndPopup();
    }
}

void AdminPanel::render_motd(AppState& state, NetworkClient& net) {
    if (!filtered_header("Message of the Day", 0, "motd message of the day")) return;
    // motd_loaded_ belongs to the panel and marks that the editor has been filled once.
    // state.motd_loaded is a different flag and signals newly arrived text.
    if (!motd_loaded_) {
        copy_cut_utf8(motd_, sizeof motd_, state.motd);
        motd_loaded_ = true;
    }
    // New text replaces whatever is in the editor, unsent edits included. The flag is lowered at
    // once, because otherwise the copy would run on each frame and undo every keystroke.
    if (state.motd_loaded) {
        copy_cut_utf8(motd_, sizeof motd_, state.motd);
        state.motd_loaded = false;
    }
    ImGui::InputTextMultiline("##motd_editor", motd_, sizeof motd_, ImVec2(-1, 100));
    ui::mark_for_tests("##motd_editor");
    if (ImGui::Button("Update MOTD")) {
        MotdSetRequest rq;
        rq.motd = motd_;
        // The editor keeps its text after sending, unlike the broadcast field, so it can be edited
        // further.
        send_change(state, net, MessageType::MotdSetRequest, rq);
    }
    ui::mark_for_tests("##motd_update");
    ImGui::SameLine();
    if (ImGui::Button("Clear MOTD")) {
        // Empties the editor to match the request, which is sent with its default contents and
        // without a confirm dialog.
        motd_[0] = 0;
        send_change(state, net, MessageType::MotdSetRequest, MotdSetRequest{});
    }
}

void AdminPanel::render_ownership_transfer(AppState& state, NetworkClient& net) {
    if (!filtered_header("Ownership Transfer", 0, "owner transfer")) return;
    const float s = ui_scale();
    ImVec4 border = ui::to_imvec4(state.theme.error);
    border.w = 0.8f;
    ImGui::PushStyleColor(ImGuiCol_Border, border);
    // 1.86 has no auto-sizing child: the height is what the content took last frame.
    const float height = danger_zone_height_ > 0 ? danger_zone_height_ : ImGui::GetFrameHeightWithSpacing() * 5;
    ImGui::BeginChild("##danger_zone", ImVec2(0, height), ImGuiChildFlags_Border);
    // The starting point for measuring the content. danger_zone_height_ is worked out from it at
    // the end.
    const float start = ImGui::GetCursorPosY();
    ImGui::TextColored(ui::to_imvec4(state.theme.error), "Danger zone");
    ImGui::TextWrapped("Transfer server ownership to another user. This action is immediate and cannot be undone.");
    ImGui::Spacing();
    // The own account may be in the online list and does not count. Without anyone else online,
    // neither the picker nor the confirm dialog is drawn.
    bool others = false;
    for (const auto& u : state.online_users)
        if (u.user_id != state.own_user_id) others = true;
    if (!others) {
        ImGui::TextDisabled("No other users online to transfer to.");
    } else {
        user_picker("Transfer to", state, true, transfer_user_id_, transfer_user_name_);
        if (transfer_user_id_ != 0) {
            ImGui::PushStyleColor(ImGuiCol_Button, ui::to_imvec4(state.theme.danger_button_hovered));
            if (ImGui::Button("Transfer Ownership")) {
                // The modal is given this flag as its open state, so it must be true before the
                // popup is drawn. A false value would close it straight away.
                transfer_confirm_open_ = true;
                ImGui::OpenPopup("Confirm Transfer");
            }
            ImGui::PopStyleColor();
            ui::mark_for_tests("##transfer_button");
        }
        // Must be called on each frame while the dialog is open, so it stands outside the button's
        // handler. It uses the same id scope as OpenPopup, or the name would not match.
        if (ImGui::BeginPopupModal("Confirm Transfer", &transfer_confirm_open_, ImGuiWindowFlags_AlwaysAutoResize)) {
            ImGui::Text("Are you sure you want to transfer ownership to %s (id %u)?", transfer_user_name_.c_str(),
                        transfer_user_id_);
            ImGui::TextUnformatted("You will lose owner privileges immediately.");
            ImGui::Spacing();
            if (ImGui::Button("Yes, Transfer", ImVec2(140 * s, 0))) {
                OwnershipTransferRequest rq;
                rq.user_id = transfer_user_id_;
                send_change(state, net, MessageType::OwnershipTransferRequest, rq);
                // The choice is cleared after the request has taken the id from it. With the id at
                // 0 the transfer button disappears, so a second transfer needs a new pick.
                transfer_user_id_ = 0;
                transfer_user_name_.clear();
                transfer_confirm_open_ = false;
                ImGui::CloseCurrentPopup();
            }
            ui::mark_for_tests("##transfer_yes");
            ImGui::SameLine();
            if (ImGui::Button("Cancel", ImVec2(140 * s, 0))) {
                // Cancel closes the dialog but keeps the chosen user, so the button stays
                // available.
                transfer_confirm_open_ = false;
                ImGui::CloseCurrentPopup();
            }
            ImGui::EndPopup();
        }
    }
    // Content height plus the padding above and below: from 8 to 158 with a padding of 8 gives 150
    // + 16 = 166 for the next frame. When picking a user adds the button, the box therefore fits
    // one frame later. This has to run before EndChild, while the cursor still belongs to the
    // child window.
    danger_zone_height_ = ImGui::GetCursorPosY() - start + ImGui::GetStyle().WindowPadding.y * 2;
    ImGui::EndChild();
    ImGui::PopStyleColor();
}

}  // namespace quarn::client
