// What moderation shows every member: the lockdown banner, the rules, warnings, and the
// moderators' notes window.
#include <imgui.h>

#include <cstdio>
#include <ctime>

#include "client/admin/admin_panel.h"
#include "client/app/test_hooks.h"
#include "client/state/permission_codes.h"
#include "client/ui/badges.h"
#include "client/ui/ui_scale.h"

namespace quarn::client::ui {

void render_lockdown_banner(AppState& state) {
    if (!state.member_gate.lockdown) return;
    char text[160];
    std::snprintf(text, sizeof text, "Lockdown: slow mode %u s for everyone. New accounts cannot register or post.",
                  state.member_gate.lockdown_slow_mode_seconds);
    const Color4& e = state.theme.error;
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(e.r * 0.55f, e.g * 0.55f, e.b * 0.55f, 0.9f));
    ImGui::BeginChild("##LockdownBanner", ImVec2(0, 20 * ui_scale()), ImGuiChildFlags_None,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    const float w = ImGui::CalcTextSize(text).x;
    const float x = (ImGui::GetContentRegionAvail().x - w) * 0.5f;
    ImGui::SetCursorPos(ImVec2(x > 0 ? x : 0, 2));
    ImGui::TextColored(ImVec4(1, 1, 1, 1), "%s", text);
    ui::mark_for_tests("##LockdownBanner");
    ImGui::EndChild();
    ImGui::PopStyleColor();
}

void render_rules_dialog(AppState& state, NetworkClient& net) {
    MemberGateState& gate = state.member_gate;
    if (gate.rules.empty()) {
        state.rules_dialog_open = false;
        return;
    }
    if (!gate.rules_accepted && gate.rules_version != state.rules_dismissed_version) state.rules_dialog_open = true;
    if (!state.rules_dialog_open) return;
    const float s = ui_scale();
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(560 * s, 480 * s), ImGuiCond_Appearing);
    const std::string title = (state.server_name.empty() ? std::string("Server") : state.server_name) + " Rules###server_rules";
    bool open = true;
    auto not_now = [&] {
        state.rules_dialog_open = false;
        state.rules_dismissed_version = gate.rules_version;
    };
    if (ImGui::Begin(title.c_str(), &open, ImGuiWindowFlags_NoCollapse)) {
        if (!gate.rules_accepted) {
            ImGui::TextWrapped("Read the rules of this server. You can post after you accept them.");
            ImGui::Spacing();
        }
        ImGui::PushStyleColor(ImGuiCol_ChildBg, to_imvec4(state.theme.child_bg));
        const float h = -(ImGui::GetFrameHeightWithSpacing() + ImGui::GetStyle().ItemSpacing.y);
        ImGui::BeginChild("##rules_text", ImVec2(0, h), ImGuiChildFlags_Border);
        ImGui::TextWrapped("%s", gate.rules.c_str());
        ImGui::EndChild();
        ImGui::PopStyleColor();
        if (gate.rules_accepted) {
            ImGui::TextColored(to_imvec4(state.theme.success), "You accepted these rules.");
            ImGui::SameLine();
            if (ImGui::Button("Close")) state.rules_dialog_open = false;
        } else {
            if (ImGui::Button("I Accept")) {
                ServerRulesAccept rq;
                rq.rules_version = gate.rules_version;
                send_record(net, MessageType::ServerRulesAccept, rq);
                state.rules_dialog_open = false;
                state.rules_dismissed_version = gate.rules_version;
            }
            ui::mark_for_tests("##rules_accept");
            ImGui::SameLine();
            if (ImGui::Button("Not Now")) not_now();
            ui::mark_for_tests("##rules_not_now");
        }
    }
    ImGui::End();
    if (!open) not_now();
}

void render_warning_dialog(AppState& state) {
    if (state.warnings.empty()) return;
    const float s = ui_scale();
    const UserWarningNotify& w = state.warnings.front();
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(440 * s, 0), ImGuiCond_Appearing);
    if (ImGui::Begin("Warning from the moderators###user_warning", nullptr,
                     ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoCollapse)) {
        ImGui::TextColored(to_imvec4(state.theme.warning), "The moderators of this server sent you a warning.");
        ImGui::Spacing();
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 420 * s);
        ImGui::TextUnformatted(w.text.c_str());
        ImGui::PopTextWrapPos();
        ImGui::Spacing();
        ImGui::TextDisabled("%s", format_local_time(w.issued_at).c_str());
        ImGui::Spacing();
        const bool ok = ImGui::Button("I Understand");
        ui::mark_for_tests("##warning_ok");
        if (ok) state.warnings.erase(state.warnings.begin());
    }
    ImGui::End();
}

void render_mod_notes_window(AppState& state, NetworkClient& net) {
    static uint32_t requested_for = 0;
    static char text_buf[1001] = {};
    const uint32_t target = state.mod_notes_user_id;
    if (target == 0) {
        requested_for = 0;
        return;
    }
    ModNotesResponse& notes = state.mod_notes;
    if (target != requested_for) {
        requested_for = target;
        notes.error.clear();
        notes.username.clear();
        notes.notes.clear();
        notes.roles.clear();
        notes.user_id = 0;
        text_buf[0] = 0;
        ModNotesRequest rq;
        rq.user_id = target;
        send_record(net, MessageType::ModNotesRequest, rq);
    }
    const bool loaded = notes.user_id == target;
    const float s = ui_scale();
    const std::string title =
        "Moderation: " + (loaded && !notes.username.empty() ? notes.username : std::string("...")) + "###mod_notes";
    ImGui::SetNextWindowSize(ImVec2(540 * s, 500 * s), ImGuiCond_FirstUseEver);
    bool open = true;
    if (ImGui::Begin(title.c_str(), &open, ImGuiWindowFlags_NoCollapse)) {
        if (!loaded) {
            ImGui::TextUnformatted("Loading...");
        } else {
            if (!notes.error.empty()) ImGui::TextColored(to_imvec4(state.theme.error), "%s", notes.error.c_str());
            if (!notes.username.empty()) {
                ImGui::Text("Account created: %s", format_local_time(notes.account_created_at).c_str());
                int warnings = 0;
                for (const auto& n : notes.notes)
                    if (n.kind == 1) ++warnings;
                ImGui::SameLine(0, 20 * s);
                if (warnings > 0)
                    ImGui::TextColored(to_imvec4(state.theme.warning), "Warnings: %d", warnings);
                else
                    ImGui::TextDisabled("Warnings: 0");
                if (notes.roles.empty()) {
                    ImGui::TextDisabled("Roles: none");
                } else {
                    std::string roles;
                    for (const auto& held : notes.roles) {
                        if (!roles.empty()) roles += ", ";
                        std::string name;
                        for (const auto& r : state.roles)
                            if (r.role_id == held.role_id) name = r.name;
                        roles += name.empty() ? "role " + std::to_string(held.role_id) : name;
                        if (held.expires_at != 0) roles += " (until " + format_local_time(held.expires_at) + ")";
                    }
                    ImGui::TextWrapped("Roles: %s", roles.c_str());
                }
                ImGui::Separator();
                ImGui::TextUnformatted("Add");
                ImGui::InputTextMultiline("##mod_note_text", text_buf, sizeof text_buf, ImVec2(-1, 64 * s));
                ui::mark_for_tests("##mod_note_text");
                const bool empty = text_buf[0] == 0;
                auto add = [&](uint8_t kind) {
                    ModNoteAdd rq;
                    rq.user_id = target;
                    rq.kind = kind;
                    rq.text = text_buf;
                    send_record(net, MessageType::ModNoteAdd, rq);
                    text_buf[0] = 0;
                };
                if (empty) ImGui::BeginDisabled();
                if (ImGui::Button("Add Note")) add(0);
                if (empty) ImGui::EndDisabled();
                ui::mark_for_tests("##mod_note_add");
                if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("Only moderators see notes.");
                ImGui::SameLine();
                ImGui::PushStyleColor(ImGuiCol_Button, to_imvec4(state.theme.danger_button));
                if (empty) ImGui::BeginDisabled();
                if (ImGui::Button("Warn User")) add(1);
                if (empty) ImGui::EndDisabled();
                ImGui::PopStyleColor();
                ui::mark_for_tests("##mod_note_warn");
                if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
                    ImGui::SetTooltip("Sends this text to the user as a warning, and keeps it here.");
                ImGui::Separator();
                ImGui::TextUnformatted("History");
                ImGui::BeginChild("##mod_note_list", ImVec2(0, 0), ImGuiChildFlags_Border);
                if (notes.notes.empty()) {
                    ImGui::TextUnformatted("No notes or warnings.");
                } else {
                    const bool admin = (state.my_permissions & perm::kAdministrator) != 0;
                    for (const auto& n : notes.notes) {
                        ImGui::PushID(static_cast<int>(n.note_id));
                        if (n.kind == 1)
                            ImGui::TextColored(to_imvec4(state.theme.warning), "WARNING");
                        else
                            ImGui::TextColored(to_imvec4(state.theme.info), "NOTE");
                        ImGui::SameLine();
                        ImGui::TextDisabled("%s, %s", n.author_name.c_str(), format_local_time(n.created_at).c_str());
                        if (n.author_id == state.own_user_id || admin) {
                            ImGui::SameLine();
                            if (ImGui::SmallButton("Remove")) {
                                ModNoteDelete rq;
                                rq.user_id = target;
                                rq.note_id = n.note_id;
                                send_record(net, MessageType::ModNoteDelete, rq);
                            }
                            ui::mark_for_tests(("##mod_note_remove_" + std::to_string(n.note_id)).c_str());
                        }
                        ImGui::TextWrapped("%s", n.text.c_str());
                        ImGui::Separator();
                        ImGui::PopID();
                    }
                }
                ImGui::EndChild();
            }
        }
    }
    ImGui::End();
    if (!open) state.mod_notes_user_id = 0;
}

}  // namespace quarn::client::ui
