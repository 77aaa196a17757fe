// Records of who the user is and how the session stands: greeting, heartbeat and notices,
// login and registration, the second factor, two-factor management, recovery codes and
// remembered devices, password change, account activity and encrypted-channel members.
// No record carries a password in clear: logins send the derived credential.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/record_fields.h"

namespace quarn {

// ---------------------------------------------------------------------------
// Greeting, heartbeat and server notices

struct ServerHello {
    uint8_t aux_u8 = 0;
    // Has to be known before a login or registration can be filled in, because the credential is
    // derived with it. If the identity changes, the same password gives another credential and one
    // derived earlier no longer matches.
    std::string server_identity;  // salt of every login credential
};
auto fields(RecordOf<ServerHello> auto& v) { return field_list(v.aux_u8, v.server_identity); }

struct HeartbeatPing {
    int64_t client_time = 0;
};
auto fields(RecordOf<HeartbeatPing> auto& v) { return field_list(v.client_time); }

// Dispatched on its type alone; the codec keeps both sides complete.
struct HeartbeatPong {
    int64_t aux_1 = 0;
    int64_t aux_2 = 0;
};
auto fields(RecordOf<HeartbeatPong> auto& v) { return field_list(v.aux_1, v.aux_2); }

struct VersionMismatch {
    uint8_t server_version = 0;
    uint8_t client_version = 0;
    std::string message;
};
auto fields(RecordOf<VersionMismatch> auto& v) { return field_list(v.server_version, v.client_version, v.message); }

struct ServerNotice {
    std::string text;
};
auto fields(RecordOf<ServerNotice> auto& v) { return field_list(v.text); }

// ---------------------------------------------------------------------------
// Login and registration

struct AuthLoginRequest {
    std::string username;
    // The hex text of 32 bytes, derived from the password with ServerHello::server_identity as
    // salt.
    std::string credential;  // 64 hex characters
    // Filled only after an AuthLoginResponse has come back with send_password_hash set. When empty
    // it still takes its place on the wire, since device_token follows it.
    std::string password_hash;  // only on the retry the server asked for; else empty
    // The token an earlier Auth2faResult handed out for a remembered device.
    std::string device_token;
};
auto fields(RecordOf<AuthLoginRequest> auto& v) {
    return field_list(v.username, v.credential, v.password_hash, v.device_token);
}

struct AuthLoginResponse {
    bool success = false;
    std::array<uint8_t, 16> session_token{};
    uint32_t user_id = 0;
    std::string username;
    std::string error;
    std::string server_name;
    std::string server_fingerprint;
    uint32_t info_value = 0;
    // Asks for one more AuthLoginRequest, this time with password_hash filled in. Look at it
    // before showing error as the final outcome.
    bool send_password_hash = false;
};
auto fields(RecordOf<AuthLoginResponse> auto& v) {
    // None of the nine fields is optional, so a refusal carries the token, names and fingerprint
    // fields as well. Use those only after checking success.
    return field_list(v.success, v.session_token, v.user_id, v.username, v.error, v.server_name, v.server_fingerprint,
                      v.info_value, v.send_password_hash);
}

struct AuthRegisterRequest {
    std::string username;
    std::string credential;
    std::string server_password;  // optional tail
};
// Written by hand and not as a field list because of the last string: it is written each time, but
// the reader accepts a request without it. The two bodies have to keep the same order. Nothing can
// simply be added behind server_password, since the reader treats a failure there as the end of
// the request.
void serialize(BinaryWriter& w, const AuthRegisterRequest& v);
// A server_password that does not fit is left empty and the decode still succeeds.
bool deserialize(BinaryReader& r, AuthRegisterRequest& v);

struct AuthRegisterResponse {
    bool success = false;
    std::string error;
    // When set, the user has to be asked for the server password and the registration sent again
    // with it. A server that leaves the field out reads as false.
    bool server_password_required = false;  // optional tail
};
auto fields(RecordOf<AuthRegisterResponse> auto& v) {
    return field_list(v.success, v.error, tail(v.server_password_required));
}

// ---------------------------------------------------------------------------
// Second factor at login

struct Auth2faRequired {
    // Goes back unchanged in Auth2faVerify, which ties the code to the login that was begun.
    std::array<uint8_t, 16> challenge{};
};
auto fields(RecordOf<Auth2faRequired> auto& v) { return field_list(v.challenge); }

struct Auth2faVerify {
    std::array<uint8_t, 16> challenge{};
    // A number, so leading zeros are lost: a code typed as 004217 travels as 4217.
    uint32_t code = 0;  // 0 when a recovery code is sent
    std::string recovery_code;  // "xxxxx-xxxxx", empty when a code is sent
    // Asks for this device to be remembered; the outcome comes back as device_trusted and
    // device_token in Auth2faResult.
    bool trust_device = false;
};
auto fields(RecordOf<Auth2faVerify> auto& v) {
    return field_list(v.challenge, v.code, v.recovery_code, v.trust_device);
}

struct Auth2faResult {
    // From here to info_value the fields match AuthLoginResponse in type and order, since this
    // record completes a login that was halted for the second factor. Keep the two in step when
    // one of them changes.
    bool success = false;
    std::array<uint8_t, 16> session_token{};
    uint32_t user_id = 0;
    std::string username;
    std::string error;
    std::string server_name;
    std::string server_fingerprint;
    uint32_t info_value = 0;
    // Kept by the client and sent as AuthLoginRequest::device_token at later logins.
    std::string device_token;
    bool device_trusted = false;
    // Convert to signed before comparing, or the marker reads as more than four billion codes. 0
    // is a real count: the last recovery code has just been used.
    uint32_t recovery_codes_left = 0xFFFFFFFFu;  // signed on use: -1 = no recovery code used
    uint32_t aux_u32 = 0xFFFFFFFFu;
    // A flag in a full u32, so test for non-zero and not for 1.
    uint32_t restart_login = 0;  // non-zero on failure: back to logged out
};
auto fields(RecordOf<Auth2faResult> auto& v) {
    return field_list(v.success, v.session_token, v.user_id, v.username, v.error, v.server_name, v.server_fingerprint,
                      v.info_value, v.device_token, v.device_trusted, v.recovery_codes_left, v.aux_u32,
                      v.restart_login);
}

// ---------------------------------------------------------------------------
// Two-factor set-up and management

constexpr uint32_t kMaxRecoveryCodes = 32;
// The recovery-code list of TotpConfirmResponse and TotpRecoveryCodes: u32 count, at most 32.
constexpr ListRule kRecoveryCodes = list32(kMaxRecoveryCodes);

// Gives code that reads the bare list the same cap as the two records. On false the contents of
// codes are not to be used.
inline bool read_codes(BinaryReader& r, std::vector<std::string>& codes) { return read_list(r, codes, kRecoveryCodes); }

struct TotpSetupResponse {
    std::string secret;  // base32
    // An otpauth address contains the secret as a parameter, so it needs the same care as the
    // secret itself and does not belong in a log.
    std::string uri;  // otpauth://
};
auto fields(RecordOf<TotpSetupResponse> auto& v) { return field_list(v.secret, v.uri); }

struct TotpConfirm {
    // Shows that the authenticator has taken over the secret of TotpSetupResponse; the recovery
    // codes then come with TotpConfirmResponse.
    uint32_t code = 0;
};
auto fields(RecordOf<TotpConfirm> auto& v) { return field_list(v.code); }

struct TotpConfirmResponse {
    bool success = false;
    std::string error;
    std::vector<std::string> recovery_codes;
};
auto fields(RecordOf<TotpConfirmResponse> auto& v) {
    return field_list(v.success, v.error, with_rule(v.recovery_codes, kRecoveryCodes));
}

// Takes the credential as well as a code, unlike TotpConfirm and TotpRecoveryRegenerate, where the
// code is enough.
struct TotpDisable {
    uint32_t code = 0;
    std::string credential;
};
auto fields(RecordOf<TotpDisable> auto& v) { return field_list(v.code, v.credential); }

// This answer and the next two have the same two fields but are separate types, so overloads can
// tell them apart, which aliases of one struct would not allow.
struct TotpDisableResponse {
    bool success = false;
    std::string error;
};
auto fields(RecordOf<TotpDisableResponse> auto& v) { return field_list(v.success, v.error); }

struct TotpAdminResetResponse {
    bool success = false;
    std::string error;
};
auto fields(RecordOf<TotpAdminResetResponse> auto& v) { return field_list(v.success, v.error); }

struct PasswordChangeResponse {
    bool success = false;
    std::string error;
};
auto fields(RecordOf<PasswordChangeResponse> auto& v) { return field_list(v.success, v.error); }

struct TotpAdminReset {
    uint32_t user_id = 0;
};
auto fields(RecordOf<TotpAdminReset> auto& v) { return field_list(v.user_id); }

struct TotpRecoveryRegenerate {
    uint32_t code = 0;
};
auto fields(RecordOf<TotpRecoveryRegenerate> auto& v) { return field_list(v.code); }

// The new codes replace all earlier ones.
struct TotpRecoveryCodes {
    // Check this before discarding the codes held so far, since a refusal arrives in the same
    // record.
    bool success = false;
    std::string error;
    std::vector<std::string> recovery_codes;
};
auto fields(RecordOf<TotpRecoveryCodes> auto& v) {
    return field_list(v.success, v.error, with_rule(v.recovery_codes, kRecoveryCodes));
}

// Both flags travel in one byte: bit 0 remembered, bit 1 is_current.
struct TrustedDeviceInfo {
    // 0 cannot stand for a single device, because TrustedDeviceRevoke reads it as all of them.
    uint64_t device_id = 0;
    std::string place;
    int64_t aux_time_1 = 0;
    int64_t aux_time_2 = 0;
    int64_t trusted_until = 0;
    bool remembered = false;
    bool is_current = false;
};
auto fields(RecordOf<TrustedDeviceInfo> auto& v) {
    // The first argument is bit 0: a remembered device that is also the current one gives 1 + 2 =
    // 3, and a current one that is not remembered gives 2.
    return field_list(v.device_id, v.place, v.aux_time_1, v.aux_time_2, v.trusted_until,
                      flag_byte(v.remembered, v.is_current));
}

// Bounds the whole list and not a page, since TrustedDevicesResponse has neither offset nor total.
constexpr uint32_t kMaxTrustedDevices = 1000;

struct TrustedDevicesResponse {
    std::vector<TrustedDeviceInfo> devices;  // u32 count
};
auto fields(RecordOf<TrustedDevicesResponse> auto& v) {
    return field_list(with_rule(v.devices, list32(kMaxTrustedDevices)));
}

struct TrustedDeviceRevoke {
    // The default is the widest case: a request sent without setting the id revokes every device.
    uint64_t device_id = 0;  // 0 = all devices
};
auto fields(RecordOf<TrustedDeviceRevoke> auto& v) { return field_list(v.device_id); }

// ---------------------------------------------------------------------------
// Password change

struct PasswordChangeRequest {
    // Both credentials are derived with the server identity as salt, so the greeting must have
    // been read first.
    std::string current_credential;
    std::string new_credential;
    uint32_t code = 0;  // 0 when two-factor login is off
};
auto fields(RecordOf<PasswordChangeRequest> auto& v) {
    return field_list(v.current_credential, v.new_credential, v.code);
}

// ---------------------------------------------------------------------------
// Account activity and session

struct LoginRecord {
    int64_t at = 0;
    std::string address;
    bool success = false;
};
auto fields(RecordOf<LoginRecord> auto& v) { return field_list(v.at, v.address, v.success); }

struct AccountActivityResponse {
    // Signed, so compare with 1 and do not format the value as a date before that.
    int64_t last_login_at = 0;  // below 1 = unknown
    std::string last_login_address;
    uint32_t failed_attempts = 0;
    int64_t last_failed_at = 0;
    // Tells an empty login list with the history switched off from one that has no entries yet.
    bool history_enabled = false;
    std::vector<LoginRecord> logins;
};
auto fields(RecordOf<AccountActivityResponse> auto& v) {
    return field_list(v.last_login_at, v.last_login_address, v.failed_attempts, v.last_failed_at, v.history_enabled,
                      v.logins);
}

struct LoginHistorySet {
    bool enabled = false;
};
auto fields(RecordOf<LoginHistorySet> auto& v) { return field_list(v.enabled); }

struct SessionReplaced {
    int64_t aux_i64 = 0;
    std::string address;
};
auto fields(RecordOf<SessionReplaced> auto& v) { return field_list(v.aux_i64, v.address); }

// ---------------------------------------------------------------------------
// Encrypted-channel members

struct EncChannelMembersRequest {
    uint32_t channel_id = 0;
};
auto fields(RecordOf<EncChannelMembersRequest> auto& v) { return field_list(v.channel_id); }

struct EncChannelMember {
    uint32_t user_id = 0;
    std::string username;
    uint32_t granted_by_id = 0;
    // Sent beside the id, so the name can be shown even if the client does not know that user.
    std::string granted_by_name;
    int64_t granted_at = 0;
};
auto fields(RecordOf<EncChannelMember> auto& v) {
    return field_list(v.user_id, v.username, v.granted_by_id, v.granted_by_name, v.granted_at);
}

struct EncChannelMembersResponse {
    // Repeats the channel asked for, so an answer that arrives after the user has moved to another
    // channel can be recognised.
    uint32_t channel_id = 0;
    std::vector<EncChannelMember> members;
};
auto fields(RecordOf<EncChannelMembersResponse> auto& v) { return field_list(v.channel_id, v.members); }

// ---------------------------------------------------------------------------
// Records this client neither sends nor reads

struct ServerCapabilities {
    uint32_t aux_u32 = 0;
    std::string aux_text;
};
auto fields(RecordOf<ServerCapabilities> auto& v) { return field_list(v.aux_u32, v.aux_text); }

struct PushDeviceRegister {
    std::string aux_text_1;
    std::string aux_text_2;
    std::string aux_text_3;
    std::string aux_text_4;
};
auto fields(RecordOf<PushDeviceRegister> auto& v) {
    // The four strings share one type, so only their order keeps them apart; a swap would compile
    // and decode without an error.
    return field_list(v.aux_text_1, v.aux_text_2, v.aux_text_3, v.aux_text_4);
}

struct PushDeviceRegisterAck {
    bool aux_bool = false;
    std::string aux_text;
};
auto fields(RecordOf<PushDeviceRegisterAck> auto& v) { return field_list(v.aux_bool, v.aux_text); }

struct PushDeviceUnregister {
    std::string aux_text;
};
auto fields(RecordOf<PushDeviceUnregister> auto& v) { return field_list(v.aux_text); }

}  // namespace quarn
