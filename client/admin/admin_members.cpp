// The Members page: the server's accounts page by page, the member menu, and the approval queue.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "client/admin/admin_panel.h"
#include "client/app/test_hooks.h"
#include "client/dm/friends_list_model.h"
#include "client/state/permission_codes.h"
#include "client/ui/badges.h"
#include "client/ui/row_visuals.h"
#include "client/ui/user_dialogs.h"
#include "client/ui/ui_scale.h"
#include "core/paths.h"

namespace quarn::client {

namespace {

// Draws one page of the account table with a menu of actions per row, and a separate list of
// sign-ups waiting for a decision. The search box, filter and paging buttons change fields on the
// panel, request_members turns those fields into a query, and the table is drawn from the rows
// held in state. Actions go out as requests and leave the rows as they are. Where a row should
// change, the handler sets member_refresh_at_ and a later frame fetches the page again. Those
// triggers are read near the top of render_members, so one set further down takes effect on a
// following frame.
constexpr uint32_t kMemberPage = 50;
// The position of a label is the value sent as rq.filter, so choosing "Banned" sends 3. Inserting
// or reordering entries changes what the existing choices ask for.
const char* const kFilters[] = {"Everyone", "Online", "Offline", "Banned", "Pending approval", "Disabled"};

}  // namespace

// Builds the query from the panel's current fields, so callers set the text, filter or offset
// first and then call this or raise one of the two triggers.
void AdminPanel::request_members(NetworkClient& net) {
    AdminMemberListRequest rq;
    rq.query = member_query_;
    rq.filter = static_cast<uint8_t>(member_filter_);
    rq.offset = member_offset_;
    rq.limit = kMemberPage;
    send_record(net, MessageType::AdminMemberListRequest, rq);
    // Both triggers are cleared because this request already carries the current text and filter.
    // If member_reload_ stayed true, a request would go out on every frame.
    member_reload_ = false;
    member_refresh_at_ = 0;
}

void AdminPanel::render_members(AppState& state, NetworkClient& net, const ClientConfig& config) {
    // While the section is not shown, the triggers below are not looked at either, so a pending
    // refresh waits until the section is drawn again.
    if (!filtered_header("Members", ImGuiTreeNodeFlags_DefaultOpen,
                         "members users kick mute ban unban disable 2fa offline pending"))
        return;
    const float s = ui_scale();
    // Seconds on ImGui's own clock, the one member_refresh_at_ is set from. It is not comparable
    // with now_wall, which holds wall-clock milliseconds for the "Last seen" labels.
    const double now = ImGui::GetTime();
    ImGui::SetNextItemWidth(220 * s);
    if (ImGui::InputTextWithHint("##mem_q", "Find a member", member_query_, sizeof member_query_)) {
        // New text means a new result list. An offset of 100 kept from the old list could lie past
        // the end of a search that finds 12 members.
        member_offset_ = 0;
        // Each edit moves the deadline forward, so four letters typed 0.1 seconds apart cause one
        // request, about 0.3 seconds after the last of them.
        member_refresh_at_ = now + 0.3;
    }
    ui::mark_for_tests("##mem_q");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(160 * s);
    if (ImGui::Combo("##mem_filter", &member_filter_, kFilters, IM_ARRAYSIZE(kFilters))) {
        member_offset_ = 0;
        // Picking a filter is a single step, so there is no delay: the check below sees the flag
        // in this same frame.
        member_reload_ = true;
    }
    ui::mark_for_tests("##mem_filter");
    ImGui::SameLine();
    const bool refresh = ImGui::SmallButton("Refresh##mem");
    ui::mark_for_tests("##mem_refresh");
    // One chain, so a frame sends at most one request from here. Clicking Refresh while the typing
    // delay is still running sends the new text at once and drops the delayed request.
    if (refresh) {
        member_reload_ = true;
        request_members(net);
    } else if (member_reload_) {
        request_members(net);
    } else if (member_refresh_at_ > 0 && now >= member_refresh_at_) {
        request_members(net);
    }
    // The deadline is compared only when a frame is drawn. The flag is therefore raised for as
    // long as a refresh is pending, as without new frames it would wait for the next input.
    if (member_refresh_at_ > 0) state.animating = true;

    // This return comes after the request logic, so a page can be asked for while there is nothing
    // to draw yet.
    if (!state.admin_members_loaded) {
        ImGui::TextDisabled("Loading...");
        return;
    }
    const uint64_t mask = state.my_permissions;
    // Approve and Deny need this bit itself. The other restricted menu entries accept it as an
    // alternative to a narrower permission.
    const bool admin = (mask & perm::kAdministrator) != 0;
    const int64_t now_wall = now_ms();
    const ImVec4 ts = ui::to_imvec4(state.theme.timestamp_text);
    const ImGuiTableFlags flags = ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_RowBg;
    if (ImGui::BeginTable("##members_table", 6, flags)) {
        // The stretch weights add up to 8.0, so Member takes about a quarter of the width left
        // over by the fixed menu column.
        ImGui::TableSetupColumn("Member", ImGuiTableColumnFlags_WidthStretch, 2.0f);
        ImGui::TableSetupColumn("Status", ImGuiTableColumnFlags_WidthStretch, 1.6f);
        ImGui::TableSetupColumn("Joined", ImGuiTableColumnFlags_WidthStretch, 1.4f);
        ImGui::TableSetupColumn("Last seen", ImGuiTableColumnFlags_WidthStretch, 1.4f);
        ImGui::TableSetupColumn("Roles", ImGuiTableColumnFlags_WidthStretch, 1.6f);
        ImGui::TableSetupColumn("", ImGuiTableColumnFlags_WidthFixed, 36 * s);
        ImGui::TableHeadersRow();
        for (const auto& m : state.admin_members) {
            // The rows repeat the same button and popup labels. Scoping them by user id keeps
            // their ImGui ids apart and ties an open menu to the account, even if the row moves.
            ImGui::PushID(static_cast<int>(m.user_id));
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            if (config.chat_layout == 1) {
                ui::list_avatar(state, config, m.user_id, m.username, 18 * s);
            } else {
                const ImVec2 p = ImGui::GetCursorScreenPos();
                const float line = ImGui::GetTextLineHeight();
                ImGui::GetWindowDrawList()->AddCircleFilled(
                    ImVec2(p.x + 4 * s, p.y + line * 0.5f), 4 * s,
                    ImGui::ColorConvertFloat4ToU32(
                        ui::to_imvec4(m.online ? state.theme.presence_online : state.theme.presence_offline)));
                // Shapes on the draw list take no room in the layout. The dummy reserves 10 scaled
                // pixels for the 8 pixel dot, so that SameLine puts the name beside it and not on
                // top of it.
                ImGui::Dummy(ImVec2(10 * s, line));
            }
            ImGui::SameLine(0, 6 * s);
            ImGui::TextUnformatted(m.username.c_str());
            ui::mark_for_tests(("##adm_member_" + m.username).c_str());

            ImGui::TableNextColumn();
            // The order of the tests is the order of precedence, as one status is shown per row. A
            // banned account that is also disabled or online reads as banned.
            if (m.banned) {
                if (m.banned_until != 0)
                    ImGui::TextColored(ImVec4(0.95f, 0.4f, 0.4f, 1.0f), "Banned until %s",
                                       ui::format_local_time(m.banned_until).c_str());
                else
                    ImGui::TextColored(ImVec4(0.95f, 0.4f, 0.4f, 1.0f), "Banned");
                // IsItemHovered looks at the last item drawn, here whichever of the two ban texts
                // was used, so nothing may be drawn in between.
                if (!m.ban_reason.empty() && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", m.ban_reason.c_str());
            } else if (m.pending_approval) {
                ImGui::TextColored(ui::to_imvec4(state.theme.warning), "Pending approval");
            } else if (m.disabled) {
                ImGui::TextColored(ts, "Disabled");
            } else if (m.online) {
                ImGui::TextUnformatted("Online");
            } else {
                ImGui::TextColored(ts, "Offline");
            }

            ImGui::TableNextColumn();
            const std::string joined = ui::format_local_time(m.joined_at);
            // The cell shows the first ten characters and the tooltip the whole string. substr
            // from position 0 also copes with a shorter string.
            ImGui::TextColored(ts, "%s", joined.substr(0, 10).c_str());
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", joined.c_str());

            ImGui::TableNextColumn();
            // Being online wins over any stored time, and a value below 1 counts as no visit. The
            // tooltip is tested separately, so "now" can still show the stored time.
            if (m.online)
                ImGui::TextColored(ts, "now");
            else if (m.last_seen < 1)
                ImGui::TextColored(ts, "never");
            else
                ImGui::TextColored(ts, "%s", friend_time_label(m.last_seen, now_wall).c_str());
            if (m.last_seen > 0 && ImGui::IsItemHovered())
                ImGui::SetTooltip("%s", ui::format_local_time(m.last_seen).c_str());

            ImGui::TableNextColumn();
            // Tracks whether a role has been drawn, not whether one has been looked at. With role
            // ids 1, 4 and 7, where 4 is not in state.roles, 7 is still the first one drawn and
            // gets no SameLine.
            bool first = true;
            for (const auto& entry : state.user_roles) {
                if (entry.user_id != m.user_id) continue;
                for (uint32_t rid : entry.role_ids) {
                    // Role 1 is left out of the column for everyone.
                    if (rid == 1) continue;
                    for (const auto& role : state.roles) {
                        if (role.role_id != rid) continue;
                        if (!first) ImGui::SameLine();
                        first = false;
                        ImGui::TextColored(ui::role_text_colour(role.color), "%s", role.name.c_str());
                    }
                }
            }

            ImGui::TableNextColumn();
            if (ImGui::SmallButton("...##mem_more")) ImGui::OpenPopup("##mem_menu");
            ui::mark_for_tests(("##mem_more_" + m.username).c_str());
            // EndPopup may be called only when BeginPopup returned true, so it sits inside this
            // block. The popup name must be resolved under the same pushed id as in the OpenPopup
            // call above.
            if (ImGui::BeginPopup("##mem_menu")) {
                if (ImGui::MenuItem("View profile")) {
                    // Only records whose profile is wanted. Notes and Moderate work the same way:
                    // they fill fields in state and send nothing from here.
                    state.profile_user_id = m.user_id;
                    state.profile_username = m.username;
                }
                ui::mark_for_tests("View profile");
                // This stands before the test for the own account, so moderators can open the
                // notes on themselves too.
                if (mask & (perm::kAdministrator | perm::kKickUsers)) {
                    if (ImGui::MenuItem("Notes...")) state.mod_notes_user_id = m.user_id;
                    ui::mark_for_tests("Notes...");
                }
                // The confirm callbacks run on a later frame, when admin_members may have been
                // replaced and m would refer to a row that is gone. Hence the copies of id and
                // name.
                const uint32_t id = m.user_id;
                const std::string name = m.username;
                // The callbacks keep these as plain pointers, so the connection and the panel must
                // outlive any open confirm dialog.
                NetworkClient* n = &net;
                AdminPanel* panel = this;
                if (m.pending_approval && admin) {
                    ImGui::Separator();
                    if (ImGui::MenuItem("Approve")) {
                        UserApproveRequest rq;
                        rq.user_id = id;
                        send_record(net, MessageType::UserApproveRequest, rq);
                        // The row keeps its old status until fresh data arrives, so the page is
                        // fetched again half a second later.
                        member_refresh_at_ = ImGui::GetTime() + 0.5;
                    }
                    ui::mark_for_tests("Approve");
                    if (ImGui::MenuItem("Deny...")) {
                        state.ask_confirm("Deny " + name + "?", "Their account is removed.", "Deny", [n, id, panel] {
                            UserDenyRequest rq;
                            rq.user_id = id;
                            send_record(*n, MessageType::UserDenyRequest, rq);
                            // Reads the clock when the dialog is confirmed. A deadline worked out
                            // at the menu click would have passed already if the dialog stayed
                            // open for ten seconds.
                            panel->member_refresh_at_ = ImGui::GetTime() + 0.5;
                        });
                    }
                    ui::mark_for_tests("Deny...");
                }
                // Moderation, account status and 2FA entries are not offered for the own account.
                if (m.user_id != state.own_user_id) {
                    ImGui::Separator();
                    if (mask & (perm::kAdministrator | perm::kKickUsers | perm::kBanUsers | perm::kMuteUsers)) {
                        if (ImGui::MenuItem("Moderate...")) {
                            state.moderate_request.user_id = id;
                            state.moderate_request.username = name;
                            // Preselects the strongest action the permissions allow. Somebody who
                            // holds kMuteUsers alone starts with Timeout.
                            state.moderate_request.action = (mask & (perm::kAdministrator | perm::kBanUsers)) ? AppState::ModerateRequest::Ban
                                                                                   : AppState::ModerateRequest::Timeout;
                        }
                        ui::mark_for_tests("Moderate...");
                        if (m.banned && (mask & (perm::kAdministrator | perm::kBanUsers))) {
                            if (ImGui::MenuItem("Unban")) {
                                UserUnbanRequest rq;
                                rq.user_id = id;
                                send_change(state, net, MessageType::UserUnbanRequest, rq);
                                member_refresh_at_ = ImGui::GetTime() + 0.5;
                            }
                            ui::mark_for_tests("Unban");
                        }
                    }
                    if (mask & (perm::kAdministrator | perm::kManageUserStatus)) {
                        // One message serves both directions, with the flag telling them apart.
                        // Enabling is sent straight away, while disabling asks first.
                        if (m.disabled) {
                            if (ImGui::MenuItem("Enable account")) {
                                UserAccountDisableRequest rq;
                                rq.user_id = id;
                                rq.disabled = false;
                                send_record(net, MessageType::UserAccountDisableRequest, rq);
                                member_refresh_at_ = ImGui::GetTime() + 0.5;
                            }
                            ui::mark_for_tests("Enable account");
                        } else {
                            if (ImGui::MenuItem("Disable account...")) {
                                state.ask_confirm("Disable " + name + "'s account?",
                                                  "They are logged out and cannot log in until the account is enabled again.",
                                                  "Disable account", [n, id, panel] {
                                                      UserAccountDisableRequest rq;
                                                      rq.user_id = id;
                                                      rq.disabled = true;
                                                      send_record(*n, MessageType::UserAccountDisableRequest, rq);
                                                      panel->member_refresh_at_ = ImGui::GetTime() + 0.5;
                                                  });
                            }
                            ui::mark_for_tests("Disable account...");
                        }
                        // No refresh is scheduled after this one, because no column of the table
                        // depends on two-factor authentication.
                        if (ImGui::MenuItem("Reset 2FA...")) {
                            state.ask_confirm("Turn off two-factor authentication for " + name + "?",
                                              "Do this only after you have confirmed who they are, for example when they lost "
                                              "their authenticator. Their account is then protected by the password alone.",
                                              "Reset 2FA", [n, id] {
                                                  TotpAdminReset rq;
                                                  rq.user_id = id;
                                                  send_record(*n, MessageType::TotpAdminReset, rq);
                                              });
                        }
                        ui::mark_for_tests("Reset 2FA...");
                    }
                }
                ImGui::EndPopup();
            }
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    const uint32_t count = static_cast<uint32_t>(state.admin_members.size());
    // The footer counts from the offset that came with the loaded rows, since member_offset_ may
    // already point at a page still on its way. Offset 50 with 23 rows of 73 gives "51-73 of 73",
    // and an empty page starts at 0.
    const uint32_t first = count == 0 ? 0 : state.admin_member_offset + 1;
    const uint32_t last = state.admin_member_offset + count;
    ImGui::TextColored(ts, "%u-%u of %u", first, last, state.admin_member_total);
    ui::mark_for_tests("##mem_footer");
    if (state.admin_member_offset != 0) {
        ImGui::SameLine();
        if (ImGui::SmallButton("< Previous")) {
            // The comparison keeps the unsigned subtraction from wrapping. Offset 120 goes back to
            // 70, while 50 and 30 both go to 0.
            member_offset_ = state.admin_member_offset > kMemberPage ? state.admin_member_offset - kMemberPage : 0;
            member_reload_ = true;
        }
        ui::mark_for_tests("##mem_prev");
    }
    if (last < state.admin_member_total) {
        ImGui::SameLine();
        if (ImGui::SmallButton("Next >")) {
            // Continues after the last row actually received, so a page shorter than kMemberPage
            // leaves no gap.
            member_offset_ = last;
            member_reload_ = true;
        }
        ui::mark_for_tests("##mem_next");
    }
}

void AdminPanel::render_pending_approvals(AppState& state, NetworkClient& net) {
    if (!filtered_header("Pending Approvals", 0, "approval approve deny pending require")) return;
    if (state.pending_users_stale) {
        // The message has no body. The flag is lowered as soon as it is sent, otherwise each frame
        // until the answer would send another one.
        net.send(MessageType::PendingUsersRequest, BinaryWriter{});
        state.pending_users_stale = false;
    }
    if (!state.approval_required) {
        ImGui::TextDisabled("Approval queue is disabled.");
        ImGui::TextDisabled("Turn on 'require_approval' on the Server settings page.");
        return;
    }
    if (state.pending_users.empty()) {
        ImGui::TextDisabled("No pending users.");
    } else {
        ImGui::Text("%zu user(s) pending approval:", state.pending_users.size());
        ImGui::Separator();
        // Only the visible rows are built. The clipper works out positions from one row height, so
        // every entry must stay one line high.
        ImGuiListClipper clip;
        clip.Begin(static_cast<int>(state.pending_users.size()));
        while (clip.Step())
            for (int i = clip.DisplayStart; i < clip.DisplayEnd; ++i) {
                const auto& u = state.pending_users[static_cast<size_t>(i)];
                ImGui::PushID(static_cast<int>(u.user_id));
                // Measured before anything is drawn on the row, while the full width is still
                // available. With 600 pixels the buttons start at 460, which leaves 140 for the
                // pair.
                const float right = ImGui::GetContentRegionAvail().x - 140;
                ImGui::TextUnformatted(u.username.c_str());
                ImGui::SameLine();
                ImGui::TextDisabled("(id: %u)", u.user_id);
                ImGui::SameLine(right);
                ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.2f, 0.7f, 0.3f, 1.0f));
                if (ImGui::Button("Approve")) {
                    UserApproveRequest rq;
                    rq.user_id = u.user_id;
                    send_record(net, MessageType::UserApproveRequest, rq);
                }
                ImGui::PopStyleColor();
                ui::mark_for_tests(("##approve_" + u.username).c_str());
                ImGui::SameLine();
                ImGui::PushStyleColor(ImGuiCol_Button, ui::to_imvec4(state.theme.danger_button_hovered));
                if (ImGui::Button("Deny")) {
                    // u refers into pending_users, which may have changed by the time the dialog
                    // is answered, so the callback keeps its own copy of the id.
                    const uint32_t id = u.user_id;
                    NetworkClient* n = &net;
                    state.ask_confirm("Deny " + u.username + "?", "Their registration is removed and they are disconnected.",
                                      "Deny", [n, id] {
                                          UserDenyRequest rq;
                                          rq.user_id = id;
                                          send_record(*n, MessageType::UserDenyRequest, rq);
                                      });
                }
                ImGui::PopStyleColor();
                ui::mark_for_tests(("##deny_" + u.username).c_str());
                ImGui::PopID();
            }
        ImGui::Spacing();
    }
    // Raises the flag only. The request goes out at the top of this method on the next frame.
    if (ImGui::Button("Refresh##pending")) state.pending_users_stale = true;
}

}  // namespace quarn::client
