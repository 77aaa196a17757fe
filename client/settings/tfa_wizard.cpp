// The two-factor wizard: set up with a QR code of the server's otpauth link, turn off, and
// make new recovery codes. The server keeps the secret; secrets and codes are wiped here.
#include <SDL.h>
#include <imgui.h>
#include <openssl/crypto.h>
#include <qrcodegen/qrcodegen.hpp>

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

namespace {
// OPENSSL_cleanse is not optimised away as a plain memset may be. It has to come before clear(),
// which only sets the length and would leave the bytes in the buffer.
void wipe(std::string& s) {
    if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
    s.clear();
}

// The dots step three times a second and start over after four steps: at 0.7 s the index is 2,
// giving "..", and at 1.5 s it is 4 % 4 = 0, giving none.
void waiting_line(const char* caption) {
    static const char* const kDots[] = {"", ".", "..", "..."};
    ImGui::Text("%s%s", caption, kDots[static_cast<int>(ImGui::GetTime() * 3) % 4]);
}
}  // namespace

// The space goes before characters 4, 8 and so on, never at the end: eight characters give one
// space, ten give two. For display only; the copy button hands out the key without spaces.
std::string group_setup_key(const std::string& secret) {
    std::string out;
    for (size_t i = 0; i < secret.size(); ++i) {
        if (i > 0 && i % 4 == 0) out += ' ';
        out += secret[i];
    }
    return out;
}

// The link is wiped along with the secret because it carries the same key. Clearing the ready flag
// keeps an old answer from passing for the reply to the next request.
void SettingsWindow::forget_tfa_setup(AppState& state) {
    wipe(state.totp_setup_secret);
    wipe(state.totp_setup_uri);
    state.totp_setup_ready = false;
}

// Zeroed buffers also read as empty text, so the input fields come up blank. Mode and step are
// left to the caller.
void SettingsWindow::clear_tfa_wizard() {
    OPENSSL_cleanse(tfa_password, sizeof tfa_password);
    OPENSSL_cleanse(tfa_code, sizeof tfa_code);
    wipe(tfa_last_code);
}

// Only sets the state; the popup itself opens on the next render_tfa_wizard().
void SettingsWindow::open_tfa_wizard(AppState& state, int mode) {
    clear_tfa_wizard();
    tfa_waiting = false;
    tfa_saved = false;
    tfa_mode = mode;
    tfa_step = 0;
    tfa_first_frame = true;
    state.totp_setup_error.clear();
    state.recovery_codes_error.clear();
    // In mode 3 a list that is not empty brings up the code sheet at once, so codes left from an
    // earlier run must go first.
    for (std::string& c : state.totp_recovery_codes) wipe(c);
    state.totp_recovery_codes.clear();
}

// Called each frame; tfa_mode and tfa_step pick the one form to draw. A request sets tfa_waiting,
// which replaces the form by a waiting line, so a second one cannot be sent meanwhile. The outcome
// is read from AppState: totp_enabled, the error texts, the set-up key or the list of recovery
// codes. A change of step shows on the next frame.
void SettingsWindow::render_tfa_wizard(AppState& state, NetworkClient& net) {
    if (tfa_mode == 0) return;
    const char* id = "Two-factor authentication##tfa_wizard";
    // tfa_mode is what says the wizard is open; the popup follows it.
    if (!ImGui::IsPopupOpen(id)) ImGui::OpenPopup(id);
    const float s = ui_scale();
    tfa_modal.place(460 * s);
    const bool showing_codes = !state.totp_recovery_codes.empty() && ((tfa_mode == 1 && tfa_step == 3) || tfa_mode == 3);
    bool keep = true;
    // A null pointer takes away the close box, so the window cannot be shut that way while an
    // answer is due or while the new codes are on screen.
    const bool shown = ImGui::BeginPopupModal(id, tfa_waiting || showing_codes ? nullptr : &keep, ImGuiWindowFlags_AlwaysAutoResize);
    // The close box ends up here, as BeginPopupModal then returns false. The mode must go to 0, or
    // the next frame would open the popup again. EndPopup() belongs only to a true return.
    if (!shown) {
        // With 2FA still off the key was never confirmed, so it is of no further use.
        if (tfa_mode == 1 && !state.totp_enabled) forget_tfa_setup(state);
        tfa_mode = 0;
        clear_tfa_wizard();
        return;
    }
    tfa_modal.track();
    const Theme& t = state.theme;
    const ImVec4 err(t.error.r, t.error.g, t.error.b, 1), warn(t.warning.r, t.warning.g, t.warning.b, 1);
    const float button = 110 * s, action = 140 * s;
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 420 * s);
    bool close = false;
    const int64_t now = now_ms();
    // A request sent at 100000 ms counts as unanswered from 130001 ms on.
    const bool timed_out = tfa_waiting && now - tfa_sent_ms > 30000;
    // tfa_focus is a one-time request: it moves the cursor here when the field is next drawn and
    // is then cleared, so it does not hold the focus on later frames. The buffer has room for six
    // characters and the terminator.
    const auto code_field = [&](const char* field_id, bool focus) {
        if (focus || tfa_focus) {
            ui::focus_next_item();
            tfa_focus = false;
        }
        ImGui::SetNextItemWidth(140 * s);
        const bool enter = ImGui::InputTextWithHint(field_id, "6-digit code", tfa_code, sizeof tfa_code,
                                                    ImGuiInputTextFlags_CharsDecimal | ImGuiInputTextFlags_EnterReturnsTrue);
        ui::mark_for_tests(field_id);
        return enter;
    };
    // Shared by confirming the set-up and making new codes; turning off builds its own message.
    // tfa_last_code remembers what was sent, so the forms do not send the same code again by
    // themselves.
    const auto send_code = [&](MessageType type) {
        // The code travels as a number, so "012345" is sent as 12345. Base 10 is given because
        // base 0 would read that leading zero as octal and yield 5349.
        const uint32_t code = static_cast<uint32_t>(std::strtoul(tfa_code, nullptr, 10));
        BinaryWriter w;
        if (type == MessageType::TotpConfirm) serialize(w, TotpConfirm{code});
        else serialize(w, TotpRecoveryRegenerate{code});
        net.send(type, w);
        tfa_last_code = tfa_code;
        tfa_waiting = true;
        tfa_sent_ms = now;
    };
    const auto cancel_button = [&] {
        const bool pressed = ImGui::Button("Cancel", ImVec2(button, 0));
        ui::mark_for_tests("Cancel##tfa");
        return pressed;
    };
    // The sheet of fresh recovery codes; true once "Done" is pressed.
    const auto recovery_sheet = [&]() {
        ImGui::TextUnformatted("Save these recovery codes in a safe place, away from your phone. If you lose your authenticator app, "
                               "each code logs you in once. You see them only now.");
        ImGui::Spacing();
        ImFont* mono = state.mono_font;
        if (mono) ImGui::PushFont(mono);
        for (size_t i = 0; i < state.totp_recovery_codes.size(); ++i) {
            // Odd entries join the line before them, which makes two columns.
            if (i % 2 == 1) ImGui::SameLine(170 * s);
            ImGui::TextUnformatted(state.totp_recovery_codes[i].c_str());
        }
        if (mono) ImGui::PopFont();
        if (ImGui::SmallButton("Copy all##tfa_copy_codes")) {
            std::string all;
            for (const std::string& c : state.totp_recovery_codes) all += c + "\n";
            SDL_SetClipboardText(all.c_str());
            // SDL has its own copy by now, so the joined text can be wiped.
            wipe(all);
            state.toast_ok("Recovery codes copied");
        }
        ImGui::Spacing();
        ImGui::Checkbox("I saved these codes##tfa_saved", &tfa_saved);
        ui::mark_for_tests("I saved these codes##tfa_saved");
        // tfa_saved does not change between here and EndDisabled(), which keeps the pair balanced.
        if (!tfa_saved) ImGui::BeginDisabled();
        const bool done = ImGui::Button("Done##tfa_done", ImVec2(button, 0));
        ui::mark_for_tests("Done##tfa_done");
        if (!tfa_saved) ImGui::EndDisabled();
        if (!done || !tfa_saved) return false;
        // Each string is wiped before the list is cleared, as clearing alone would free the memory
        // with the codes still in it. The caller must close on true: with the list empty there is
        // no sheet left to show.
        for (std::string& c : state.totp_recovery_codes) wipe(c);
        state.totp_recovery_codes.clear();
        return true;
    };

    if (tfa_mode == 1 && tfa_step == 0) {
        ImGui::TextDisabled("Step 1 of 4");
        ImGui::TextUnformatted("You need an authenticator app on your phone or computer, for example Aegis, 2FAS, Google Authenticator "
                               "or a password manager. After setup, each login asks for the 6-digit code it shows.");
        if (!tfa_waiting) {
            if (!state.totp_setup_error.empty()) ImGui::TextColored(err, "%s", state.totp_setup_error.c_str());
            if (cancel_button()) close = true;
            ImGui::SameLine();
            const bool go = ImGui::Button("Continue", ImVec2(button, 0));
            ui::mark_for_tests("Continue##tfa");
            if (go) {
                state.totp_setup_error.clear();
                // Cleared before sending, or the flag of an earlier answer would be taken for this
                // one.
                state.totp_setup_ready = false;
                net.send(MessageType::TotpSetupRequest, BinaryWriter{});
                tfa_waiting = true;
                tfa_sent_ms = now;
            }
        } else {
            waiting_line("Asking the server for a setup key");
            // Tested before the timeout, so an answer that comes in late still counts if it is
            // there by this frame.
            if (state.totp_setup_ready) {
                tfa_waiting = false;
                if (!state.totp_setup_secret.empty()) {
                    tfa_step = 1;
                } else {
                    // An answer without a secret is a refusal, and the link field then carries the
                    // reason. It is moved to the error text, which the form shows on the next
                    // frame.
                    state.totp_setup_error = state.totp_setup_uri;
                    state.totp_setup_ready = false;
                }
            } else if (timed_out) {
                tfa_waiting = false;
                state.totp_setup_error = "No answer from the server. Try again.";
            }
        }
    } else if (tfa_mode == 1 && tfa_step == 1) {
        ImGui::TextDisabled("Step 2 of 4");
        ImGui::TextUnformatted("Scan this code with your authenticator app:");
        // encodeText throws when the text fits no QR size; the drawing is inside the block so that
        // it is skipped as a whole.
        try {
            const qrcodegen::QrCode qr = qrcodegen::QrCode::encodeText(state.totp_setup_uri.c_str(), qrcodegen::QrCode::Ecc::MEDIUM);
            const float m = 3 * s;
            const int n = qr.getSize();
            const ImVec2 p = ImGui::GetCursorScreenPos();
            ImDrawList* dl = ImGui::GetWindowDrawList();
            // Four empty modules on each side form the quiet zone scanners need. A code of 33
            // modules takes (33 + 8) * 3 = 123 pixels at scale 1.
            const float side = (n + 8) * m;
            // Black on white whatever the theme, since many scanners fail on light modules over a
            // dark ground.
            dl->AddRectFilled(p, ImVec2(p.x + side, p.y + side), IM_COL32(255, 255, 255, 255));
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < n; ++x)
                    if (qr.getModule(x, y)) {
                        const ImVec2 a(p.x + (x + 4) * m, p.y + (y + 4) * m);
                        dl->AddRectFilled(a, ImVec2(a.x + m, a.y + m), IM_COL32(0, 0, 0, 255));
                    }
            // Drawing through the draw list does not move the layout cursor, so this item reserves
            // the space and gives the test mark something to refer to.
            ImGui::Dummy(ImVec2(side, side));
            ui::mark_for_tests("##tfa_qr");
        } catch (const std::exception&) {
            // Too long for a QR code: the key and the link buttons remain.
        }
        ImGui::TextUnformatted("Cannot scan? In your app, add an account with \"Enter a setup key\" (time-based) and type or paste this key:");
        ImFont* mono = state.mono_font;
        if (mono) ImGui::PushFont(mono);
        ImGui::TextUnformatted(group_setup_key(state.totp_setup_secret).c_str());
        if (mono) ImGui::PopFont();
        if (ImGui::SmallButton("Copy key")) {
            SDL_SetClipboardText(state.totp_setup_secret.c_str());
            state.toast_ok("Setup key copied");
        }
        ImGui::SameLine();
        if (ImGui::SmallButton("Copy setup link")) {
            SDL_SetClipboardText(state.totp_setup_uri.c_str());
            state.toast_ok("Setup link copied");
        }
        // Refers to the last item drawn, so it must stay right behind the link button.
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("An otpauth:// link: some apps and password managers\nadd the account when you paste or open it.");
        ImGui::TextColored(warn, "Keep this key private: anyone who has it can make your codes.");
        if (cancel_button()) close = true;
        ImGui::SameLine();
        const bool next = ImGui::Button("Next", ImVec2(button, 0));
        ui::mark_for_tests("Next##tfa");
        if (next) {
            tfa_step = 2;
            tfa_focus = true;
        }
    } else if (tfa_mode == 1 && tfa_step == 2) {
        ImGui::TextDisabled("Step 3 of 4");
        ImGui::TextUnformatted("Enter the 6-digit code your app now shows for this account.");
        if (!tfa_waiting) {
            const bool enter = code_field("##tfa_confirm", false);
            if (!state.totp_setup_error.empty()) ImGui::TextColored(err, "%s", state.totp_setup_error.c_str());
            // The key stays in the state, so going back shows the same QR code without asking the
            // server again.
            if (ImGui::Button("Back", ImVec2(button, 0))) tfa_step = 1;
            ImGui::SameLine();
            const bool full = std::strlen(tfa_code) == 6;
            if (!full) ImGui::BeginDisabled();
            const bool press = ImGui::Button("Turn on 2FA", ImVec2(action, 0));
            if (!full) ImGui::EndDisabled();
            // A full field is sent without a key press, but only if it differs from the last code
            // sent. After "123456" was refused, typing it again waits for Enter or the button,
            // while "654321" goes out at once.
            if (full && (press || enter || tfa_last_code != tfa_code)) {
                state.totp_setup_error.clear();
                send_code(MessageType::TotpConfirm);
            }
        } else {
            waiting_line("Checking the code");
            // Success shows as the account's 2FA flag turning on. Without recovery codes to show,
            // the wizard is done.
            if (state.totp_enabled) {
                tfa_waiting = false;
                if (!state.totp_recovery_codes.empty()) tfa_step = 3;
                else close = true;
            } else if (!state.totp_setup_error.empty() || timed_out) {
                if (state.totp_setup_error.empty()) state.totp_setup_error = "No answer from the server. Try again.";
                // The field is emptied and focused for a fresh code; tfa_last_code keeps the
                // refused one.
                OPENSSL_cleanse(tfa_code, sizeof tfa_code);
                tfa_waiting = false;
                tfa_focus = true;
            }
        }
    } else if (tfa_mode == 1 && tfa_step == 3) {
        ImGui::TextDisabled("Step 4 of 4");
        // The empty test comes first, so the sheet is not drawn without codes.
        if (state.totp_recovery_codes.empty() || recovery_sheet()) close = true;
    } else if (tfa_mode == 2) {
        ImGui::TextUnformatted("Turning off two-factor authentication leaves your account protected by the password alone.");
        if (!tfa_waiting) {
            // Only on the first frame, or the cursor would be pulled out of the code field again
            // and again.
            if (tfa_first_frame) ui::focus_next_item();
            ImGui::SetNextItemWidth(300 * s);
            bool enter = ImGui::InputTextWithHint("##tfa_pw", "Password", tfa_password, sizeof tfa_password,
                                                  ImGuiInputTextFlags_Password | ImGuiInputTextFlags_EnterReturnsTrue);
            // The field is drawn by this call, so it must run each time: with || it would be
            // skipped, and vanish, on the frame Enter is pressed in the password field.
            enter |= code_field("##tfa_disable_code", false);
            if (!state.totp_setup_error.empty()) ImGui::TextColored(err, "%s", state.totp_setup_error.c_str());
            ImGui::Spacing();
            if (cancel_button()) close = true;
            ImGui::SameLine();
            const bool can = tfa_password[0] != '\0' && std::strlen(tfa_code) == 6;
            if (!can) ImGui::BeginDisabled();
            ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(t.danger_button.r, t.danger_button.g, t.danger_button.b, t.danger_button.a));
            const bool press = ImGui::Button("Turn off 2FA", ImVec2(action, 0));
            ImGui::PopStyleColor();
            if (!can) ImGui::EndDisabled();
            // Unlike the other two code forms, a full code does not send by itself here; Enter or
            // the button is needed.
            if (can && (press || enter)) {
                // The message carries a credential derived from the password's hash, the server's
                // salt and the user name, not the password itself. The hash, the credential and
                // the typed password are each wiped once they have been used.
                std::string hash = crypto::sha256_hex(tfa_password);
                TotpDisable req{static_cast<uint32_t>(std::strtoul(tfa_code, nullptr, 10)),
                                crypto::derive_login_credential(hash, state.server_salt, state.own_username)};
                wipe(hash);
                BinaryWriter w;
                serialize(w, req);
                net.send(MessageType::TotpDisable, w);
                wipe(req.credential);
                // Wiped before the answer is known, so after a refusal the password has to be
                // typed again.
                OPENSSL_cleanse(tfa_password, sizeof tfa_password);
                state.totp_setup_error.clear();
                tfa_waiting = true;
                tfa_sent_ms = now;
            }
        } else {
            waiting_line("Turning off 2FA");
            // Here success is the 2FA flag going off, the reverse of the set-up.
            if (!state.totp_enabled) {
                close = true;
            } else if (!state.totp_setup_error.empty() || timed_out) {
                if (state.totp_setup_error.empty()) state.totp_setup_error = "No answer from the server. Try again.";
                OPENSSL_cleanse(tfa_code, sizeof tfa_code);
                tfa_waiting = false;
            }
        }
    } else if (tfa_mode == 3) {
        // Comes before the waiting test because the filled list is itself the success signal: the
        // sheet takes over even though tfa_waiting is still set.
        if (!state.totp_recovery_codes.empty()) {
            if (recovery_sheet()) close = true;
        } else if (tfa_waiting) {
            waiting_line("Making new codes");
            if (!state.recovery_codes_error.empty() || timed_out) {
                if (state.recovery_codes_error.empty()) state.recovery_codes_error = "No answer from the server. Try again.";
                // As in the set-up, a refused code has to be replaced by a fresh one.
                OPENSSL_cleanse(tfa_code, sizeof tfa_code);
                tfa_waiting = false;
                tfa_focus = true;
            }
        } else {
            ImGui::TextUnformatted("New recovery codes replace the old ones: the old codes stop working. Enter a code from your "
                                   "authenticator app to continue.");
            const bool enter = code_field("##tfa_recovery_code", tfa_first_frame);
            if (!state.recovery_codes_error.empty()) ImGui::TextColored(err, "%s", state.recovery_codes_error.c_str());
            ImGui::Spacing();
            if (cancel_button()) close = true;
            ImGui::SameLine();
            const bool full = std::strlen(tfa_code) == 6;
            if (!full) ImGui::BeginDisabled();
            const bool press = ImGui::Button("Make new codes##tfa_regen", ImVec2(action, 0));
            if (!full) ImGui::EndDisabled();
            if (full && (press || enter || tfa_last_code != tfa_code)) {
                // An old message left here would end the wait on the next frame as if the new
                // request had failed.
                state.recovery_codes_error.clear();
                send_code(MessageType::TotpRecoveryRegenerate);
            }
        }
    }
    // Set on opening and cleared after one drawn frame, which is what limits the initial focus to
    // that frame.
    tfa_first_frame = false;
    ImGui::PopTextWrapPos();
    if (!keep) close = true;
    if (close) {
        // After a finished set-up totp_enabled is true and this is skipped; cancelling earlier
        // wipes the key.
        if (tfa_mode == 1 && !state.totp_enabled) forget_tfa_setup(state);
        tfa_waiting = false;
        tfa_mode = 0;
        clear_tfa_wizard();
        // Works on the popup being drawn, so it has to come before EndPopup().
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

}  // namespace quarn::client
