// The two-step password change: confirm the current password (and code), choose the new one.
// Only credentials derived from the passwords are sent; every buffer is wiped on close.
#include <imgui.h>
#include <openssl/crypto.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "client/app/test_hooks.h"
#include "client/settings/settings_window.h"
#include "client/ui/imgui_compat.h"
#include "client/ui/ui_scale.h"
#include "core/crypto.h"
#include "core/passwords.h"
#include "core/paths.h"
#include "core/records_auth.h"

namespace quarn::client {

// Scores one point per character class, plus one from 12 bytes and two from 16. "abcdefgh" scores
// 1 and is Weak; 12 bytes with three classes score 4, Good; 16 bytes with three classes score 5,
// Strong. Under 8 bytes nothing else counts. Bytes outside ASCII letters and digits fall into the
// fourth class.
PasswordChangeStrength password_change_strength(const char* password) {
    const size_t n = std::strlen(password);
    if (n < 8) return {0, "Too short", 0};
    bool lower = false, upper = false, digit = false, other = false;
    for (size_t i = 0; i < n; ++i) {
        const char c = password[i];
        if (c >= 'a' && c <= 'z') lower = true;
        else if (c >= 'A' && c <= 'Z') upper = true;
        else if (c >= '0' && c <= '9') digit = true;
        else other = true;
    }
    const int classes = lower + upper + digit + other;
    const int score = classes + (n >= 16 ? 2 : n >= 12 ? 1 : 0);
    if (score <= 1) return {1, "Weak", 0.25f};
    if (score == 2) return {2, "Fair", 0.5f};
    if (score <= 4) return {3, "Good", 0.75f};
    return {4, "Strong", 1.0f};
}

// OPENSSL_cleanse is used because a plain memset on buffers that are not read again may be
// optimised away. The zeroed buffers also read as empty strings, so the fields come up blank next
// time.
void SettingsWindow::clear_password_wizard() {
    OPENSSL_cleanse(pw_current, sizeof pw_current);
    OPENSSL_cleanse(pw_new, sizeof pw_new);
    OPENSSL_cleanse(pw_repeat, sizeof pw_repeat);
    OPENSSL_cleanse(pw_code, sizeof pw_code);
    pw_error.clear();
    pw_show = false;
}

// Sets the state alone; the popup itself is opened by render_password_wizard. Wiping first means
// nothing typed in an earlier run carries over.
void SettingsWindow::open_password_wizard(AppState& state) {
    clear_password_wizard();
    pw_open = true;
    pw_step = 0;
    pw_step_started = false;
    state.password_change_error.clear();
}

void SettingsWindow::render_password_wizard(AppState& state, NetworkClient& net) {
    if (!pw_open) return;
    const char* id = "Change password##pw_wizard";
    // Opened here because ImGui matches OpenPopup and BeginPopupModal by ID, and both must run in
    // the same ID scope.
    if (!ImGui::IsPopupOpen(id)) ImGui::OpenPopup(id);
    const float s = ui_scale();
    pw_modal.place(420 * s);
    bool keep = true;
    // While the request is under way (step 2) no close flag is passed, so the title bar has no
    // close button.
    const bool shown = ImGui::BeginPopupModal(id, pw_step == 2 ? nullptr : &keep, ImGuiWindowFlags_AlwaysAutoResize);
    // If ImGui has closed the popup, the wizard ends as well and its buffers are wiped. EndPopup
    // must not be called on this path.
    if (!shown) {
        clear_password_wizard();
        pw_open = false;
        return;
    }
    pw_modal.track();
    const Theme& t = state.theme;
    const ImVec4 err(t.error.r, t.error.g, t.error.b, 1), ok(t.success.r, t.success.g, t.success.b, 1), warn(t.warning.r, t.warning.g, t.warning.b, 1);
    const float field = 300 * s, button = 110 * s;
    const ImGuiInputTextFlags mask = pw_show ? 0 : ImGuiInputTextFlags_Password;
    bool close = false;
    // True for the first frame of a step, so the field takes the focus once and not on each frame,
    // which would pull it back from the code field.
    const bool first = !pw_step_started;
    pw_step_started = true;
    if (pw_step == 0) {
        ImGui::TextDisabled("Step 1 of 2");
        ImGui::TextUnformatted("Confirm it's you");
        ImGui::Spacing();
        if (first) ui::focus_next_item();
        ImGui::SetNextItemWidth(field);
        bool enter = ImGui::InputTextWithHint("##pw_current", "Current password", pw_current, sizeof pw_current, mask | ImGuiInputTextFlags_EnterReturnsTrue);
        ui::mark_for_tests("##pw_current");
        const bool need_code = state.totp_enabled;
        if (need_code) {
            ImGui::SetNextItemWidth(140 * s);
            // With |= the code field is submitted even when enter is already true; a
            // short-circuiting || would leave it out of that frame.
            enter |= ImGui::InputTextWithHint("##pw_totp", "6-digit 2FA code", pw_code, sizeof pw_code,
                                              ImGuiInputTextFlags_CharsDecimal | ImGuiInputTextFlags_EnterReturnsTrue);
            ui::mark_for_tests("##pw_totp");
        }
        ImGui::Checkbox("Show passwords", &pw_show);
        if (!pw_error.empty()) ImGui::TextColored(err, "%s", pw_error.c_str());
        ImGui::Spacing();
        if (ImGui::Button("Cancel", ImVec2(button, 0))) close = true;
        ImGui::SameLine();
        // Checks that the fields are filled in, not that they are right: the server judges both
        // after step 2. The code is required just when two-factor login is on.
        const bool can = pw_current[0] != '\0' && (!need_code || std::strlen(pw_code) == 6);
        if (!can) ImGui::BeginDisabled();
        const bool next = ImGui::Button("Next", ImVec2(button, 0));
        ui::mark_for_tests("Next##pw");
        if (!can) ImGui::EndDisabled();
        // can is tested again because Enter in a field gets past the disabled button.
        if (can && (next || enter)) {
            pw_step = 1;
            pw_step_started = false;
            pw_focus_new = true;
            pw_error.clear();
        }
    } else if (pw_step == 1) {
        ImGui::TextDisabled("Step 2 of 2");
        ImGui::TextUnformatted("Choose a new password");
        ImGui::Spacing();
        if (pw_focus_new) {
            ui::focus_next_item();
            pw_focus_new = false;
        }
        ImGui::SetNextItemWidth(field);
        ImGui::InputTextWithHint("##pw_new", "New password", pw_new, sizeof pw_new, mask);
        ui::mark_for_tests("##pw_new");
        ImGui::SetNextItemWidth(field);
        const bool enter = ImGui::InputTextWithHint("##pw_confirm", "Repeat new password", pw_repeat, sizeof pw_repeat,
                                                    mask | ImGuiInputTextFlags_EnterReturnsTrue);
        ui::mark_for_tests("##pw_confirm");
        ImGui::Checkbox("Show passwords", &pw_show);
        const PasswordChangeStrength st = password_change_strength(pw_new);
        const ImVec4 bar = st.level <= 1 ? err : st.level == 2 ? warn : ok;
        ImGui::PushStyleColor(ImGuiCol_PlotHistogram, bar);
        ImGui::ProgressBar(st.fill, ImVec2(300 * s, 6 * s), "");
        ImGui::PopStyleColor();
        ImGui::SameLine();
        ImGui::TextDisabled("%s", st.label);
        const size_t n = std::strlen(pw_new);
        const bool long_enough = n >= 8;
        // Requiring n > 0 keeps two empty fields from being ticked as a match.
        const bool match = n > 0 && std::strcmp(pw_new, pw_repeat) == 0;
        const auto requirement = [&](bool met, const char* text) {
            if (met) ImGui::TextColored(ok, "[x]");
            else ImGui::TextColored(ImVec4(0.6f, 0.6f, 0.6f, 1), "[ ]");
            ImGui::SameLine();
            ImGui::TextUnformatted(text);
        };
        requirement(long_enough, "At least 8 characters");
        requirement(match, "Both fields match");
        // Reported just for a password that is long enough, so the warning does not appear beside
        // an unmet length rule.
        const bool same = long_enough && std::strcmp(pw_new, pw_current) == 0;
        if (same) ImGui::TextColored(err, "The new password is the same as the current one");
        const bool allowed = long_enough && match && std::strcmp(pw_new, pw_current) != 0;
        if (ImGui::Button("Back", ImVec2(button, 0))) {
            pw_step = 0;
            pw_step_started = false;
        }
        ImGui::SameLine();
        if (!allowed) ImGui::BeginDisabled();
        const bool submit = ImGui::Button("Change password", ImVec2(160 * s, 0));
        ui::mark_for_tests("Change password##pw");
        if (!allowed) ImGui::EndDisabled();
        if (allowed && (submit || enter)) {
            // Each password is hashed first, and the credential is derived from that hash with the
            // server's salt and the user name; the request carries the derived values.
            std::string current_hash = crypto::sha256_hex(pw_current);
            std::string new_hash = crypto::sha256_hex(pw_new);
            PasswordChangeRequest req;
            req.current_credential = crypto::derive_login_credential(current_hash, state.server_salt, state.own_username);
            req.new_credential = crypto::derive_login_credential(new_hash, state.server_salt, state.own_username);
            // The code travels as a number, so leading zeros drop out: "004217" is sent as 4217. 0
            // stands for no code when two-factor login is off.
            req.code = state.totp_enabled ? static_cast<uint32_t>(std::strtoul(pw_code, nullptr, 10)) : 0;
            // Must be copied before new_hash is wiped below. A refusal or a timeout clears it
            // again.
            state.new_password_hash = new_hash;
            OPENSSL_cleanse(current_hash.data(), current_hash.size());
            OPENSSL_cleanse(new_hash.data(), new_hash.size());
            BinaryWriter w;
            serialize(w, req);
            net.send(MessageType::PasswordChangeRequest, w);
            // Wiped after serialize, which still needs the values.
            OPENSSL_cleanse(req.current_credential.data(), req.current_credential.size());
            OPENSSL_cleanse(req.new_credential.data(), req.new_credential.size());
            // Clears the outcome of an earlier attempt, which the waiting step would otherwise
            // take for the answer to this one.
            state.password_changed = false;
            state.password_change_answered = false;
            state.password_change_error.clear();
            // Starts the 30-second limit that the waiting step checks.
            pw_sent_ms = now_ms();
            pw_step = 2;
            pw_step_started = false;
        }
    } else {
        // Three steps a second, cycling through 0 to 3 dots: at 0.7 s the count is 2, at 1.4 s it
        // is back to 0. The precision in "%.*s" cuts the string to that length.
        const int dots = static_cast<int>(ImGui::GetTime() * 3) % 4;
        ImGui::Text("Changing your password%.*s", dots, "...");
        state.animating = true;
        if (state.password_change_answered && state.password_changed) {
            close = true;
        } else if (state.password_change_answered || now_ms() - pw_sent_ms > 30000) {
            // Any refusal, with or without a message, returns to the first step at once.
            pw_error = state.password_change_error.empty() ? (state.password_change_answered ? "The server refused the change." : "No answer from the server. Try again.")
                                                           : state.password_change_error;
            // pw_error already holds its text: the server's message if there is one, otherwise a
            // refusal or a timeout message. The first step shows it until Next is accepted.
            state.password_change_error.clear();
            state.password_change_answered = false;
            state.new_password_hash.clear();
            // The current password and the code must be typed again, while the new password stays
            // filled in for the second step.
            OPENSSL_cleanse(pw_current, sizeof pw_current);
            OPENSSL_cleanse(pw_code, sizeof pw_code);
            pw_step = 0;
            pw_step_started = false;
        }
    }
    if (!keep) close = true;
    // Cancel, the title bar button and success all end here, so each of them wipes the buffers.
    // EndPopup still has to follow, because BeginPopupModal returned true.
    if (close) {
        pw_open = false;
        clear_password_wizard();
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

}  // namespace quarn::client
