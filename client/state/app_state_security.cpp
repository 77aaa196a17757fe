// Two-factor set-up and management, remembered devices, password change and login activity.
#include "client/state/app_state.h"

namespace quarn::client {

namespace {

// Takes the text by value, so a caller can pass a literal or move in an error string; the toast is
// stamped with the time it is made.
void add_toast(AppState& s, std::string text, std::array<float, 3> color) {
    s.toasts.push_back(Toast{std::move(text), s.now(), color});
}

constexpr std::array<float, 3> kDone{0.2f, 0.8f, 0.3f};
constexpr std::array<float, 3> kFailed{1.0f, 0.4f, 0.4f};

}  // namespace

// Only prepares the wizard: totp_enabled stays as it was until the server confirms a code. The
// error of an earlier try is cleared before the ready flag goes up.
void AppState::on_totp_setup_response(BinaryReader& r) {
    TotpSetupResponse m;
    if (!deserialize(r, m)) return;
    totp_setup_secret = std::move(m.secret);
    totp_setup_uri = std::move(m.uri);
    totp_setup_error.clear();
    totp_setup_ready = true;
}

// A refusal leaves the secret and the URI in place, so another code can be tried against the same
// set-up. Success wipes both, since nothing needs them once 2FA is on.
void AppState::on_totp_confirm_response(BinaryReader& r) {
    TotpConfirmResponse m;
    if (!deserialize(r, m)) return;
    if (!m.success) {
        totp_setup_error = std::move(m.error);  // the wizard stays on the code step
        return;
    }
    totp_setup_ready = false;
    totp_enabled = true;
    totp_setup_secret.clear();
    totp_setup_uri.clear();
    totp_setup_error.clear();
    totp_recovery_codes = std::move(m.recovery_codes);
    // Counted from the member, because m.recovery_codes has just been moved from.
    recovery_codes_remaining = int32_t(totp_recovery_codes.size());
    toast_ok("2FA is on");
}

// A refusal changes nothing but the error text, which shares its field with the set-up wizard.
// Success also drops the remembered devices and this client's own token, which stand in for a code
// that is no longer asked for.
void AppState::on_totp_disable_response(BinaryReader& r) {
    TotpDisableResponse m;
    if (!deserialize(r, m)) return;
    if (!m.success) {
        totp_setup_error = std::move(m.error);
        return;
    }
    totp_enabled = false;
    // -1 means "no count known", the same value on_user_settings_bulk_response gives when the
    // server sends none.
    recovery_codes_remaining = -1;
    trusted_devices.clear();
    trusted_device_token.clear();
    add_toast(*this, "2FA disabled", {0.8f, 0.6f, 0.2f});
}

// New codes replace the whole earlier set. On a refusal the old codes and their count stay, and an
// error without text is shown as "Failed" so that the field is never left empty.
void AppState::on_totp_recovery_codes(BinaryReader& r) {
    TotpRecoveryCodes m;
    if (!deserialize(r, m)) return;
    if (!m.success) {
        recovery_codes_error = m.error.empty() ? "Failed" : std::move(m.error);
        return;
    }
    totp_recovery_codes = std::move(m.recovery_codes);
    recovery_codes_remaining = int32_t(totp_recovery_codes.size());
    recovery_codes_error.clear();
}

void AppState::on_trusted_devices_response(BinaryReader& r) {
    TrustedDevicesResponse m;
    if (!deserialize(r, m)) return;
    trusted_devices = std::move(m.devices);
    // Tells an empty list that has arrived from one that has not.
    trusted_devices_loaded = true;
}

// The result concerns another user's account, so the own 2FA state is not touched here.
void AppState::on_totp_admin_reset_response(BinaryReader& r) {
    TotpAdminResetResponse m;
    if (!deserialize(r, m)) return;
    if (m.success)
        add_toast(*this, "2FA reset for user", kDone);
    else
        add_toast(*this, std::move(m.error), kFailed);
}

void AppState::on_password_change_response(BinaryReader& r) {
    PasswordChangeResponse m;
    if (!deserialize(r, m)) return;
    // Set for both outcomes, so whoever waits for the answer stops waiting on a refusal too.
    password_change_answered = true;
    password_changed = m.success;
    password_change_error = m.success ? std::string() : std::move(m.error);
    if (m.success)
        // new_password_hash stays: the shell re-saves the key files and saved login under it.
        add_toast(*this, "Password changed successfully", kDone);
    else
        new_password_hash.clear();
}

void AppState::on_account_activity_response(BinaryReader& r) {
    AccountActivityResponse m;
    if (!deserialize(r, m)) return;
    // Read before the flag is set below. Only the first answer can raise the alert; a later
    // refresh just replaces the data, even if alerts were off the first time.
    const bool first = !account_activity_loaded;
    account_activity = std::move(m);
    account_activity_loaded = true;
    if (first && login_alerts_on && account_activity.failed_attempts != 0)
        add_toast(*this,
                  std::to_string(account_activity.failed_attempts) +
                      " wrong password attempt(s) on your account since your last login. If this was not you, "
                      "change your password.",
                  {1.0f, 0.6f, 0.2f});
}

}  // namespace quarn::client
