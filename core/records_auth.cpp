#include "core/records_auth.h"

namespace quarn {

// ---------------------------------------------------------------------------
// Greeting, heartbeat and server notices

void serialize(BinaryWriter& w, const ServerHello& v) {
    w.write_u8(v.aux_u8);
    w.write_string(v.server_identity);
}

bool deserialize(BinaryReader& r, ServerHello& v) {
    if (!read_elem(r, v.aux_u8)) return false;
    return read_elem(r, v.server_identity);
}

void serialize(BinaryWriter& w, const HeartbeatPing& v) { w.write_i64(v.client_time); }

bool deserialize(BinaryReader& r, HeartbeatPing& v) { return read_elem(r, v.client_time); }

void serialize(BinaryWriter& w, const HeartbeatPong& v) {
    w.write_i64(v.aux_1);
    w.write_i64(v.aux_2);
}

bool deserialize(BinaryReader& r, HeartbeatPong& v) {
    if (!read_elem(r, v.aux_1)) return false;
    return read_elem(r, v.aux_2);
}

void serialize(BinaryWriter& w, const VersionMismatch& v) {
    w.write_u8(v.server_version);
    w.write_u8(v.client_version);
    w.write_string(v.message);
}

bool deserialize(BinaryReader& r, VersionMismatch& v) {
    if (!read_elem(r, v.server_version)) return false;
    if (!read_elem(r, v.client_version)) return false;
    return read_elem(r, v.message);
}

void serialize(BinaryWriter& w, const ServerNotice& v) { w.write_string(v.text); }

bool deserialize(BinaryReader& r, ServerNotice& v) { return read_elem(r, v.text); }

// ---------------------------------------------------------------------------
// Login and registration

void serialize(BinaryWriter& w, const AuthLoginRequest& v) {
    w.write_string(v.username);
    w.write_string(v.credential);
    w.write_string(v.password_hash);
    w.write_string(v.device_token);
}

bool deserialize(BinaryReader& r, AuthLoginRequest& v) {
    if (!read_elem(r, v.username)) return false;
    if (!read_elem(r, v.credential)) return false;
    if (!read_elem(r, v.password_hash)) return false;
    return read_elem(r, v.device_token);
}

void serialize(BinaryWriter& w, const AuthLoginResponse& v) {
    w.write_bool(v.success);
    write_elem(w, v.session_token);
    w.write_u32(v.user_id);
    w.write_string(v.username);
    w.write_string(v.error);
    w.write_string(v.server_name);
    w.write_string(v.server_fingerprint);
    w.write_u32(v.info_value);
    w.write_bool(v.send_password_hash);
}

bool deserialize(BinaryReader& r, AuthLoginResponse& v) {
    if (!read_elem(r, v.success)) return false;
    if (!read_elem(r, v.session_token)) return false;
    if (!read_elem(r, v.user_id)) return false;
    if (!read_elem(r, v.username)) return false;
    if (!read_elem(r, v.error)) return false;
    if (!read_elem(r, v.server_name)) return false;
    if (!read_elem(r, v.server_fingerprint)) return false;
    if (!read_elem(r, v.info_value)) return false;
    return read_elem(r, v.send_password_hash);
}

void serialize(BinaryWriter& w, const AuthRegisterRequest& v) {
    w.write_string(v.username);
    w.write_string(v.credential);
    w.write_string(v.server_password);
}

bool deserialize(BinaryReader& r, AuthRegisterRequest& v) {
    if (!read_elem(r, v.username)) return false;
    if (!read_elem(r, v.credential)) return false;
    if (r.at_end()) return true;
    // A third string that does not fit reads as empty; the request still stands.
    read_elem(r, v.server_password);
    return true;
}

void serialize(BinaryWriter& w, const AuthRegisterResponse& v) {
    w.write_bool(v.success);
    w.write_string(v.error);
    w.write_bool(v.server_password_required);
}

bool deserialize(BinaryReader& r, AuthRegisterResponse& v) {
    if (!read_elem(r, v.success)) return false;
    if (!read_elem(r, v.error)) return false;
    if (r.at_end()) return true;
    return read_elem(r, v.server_password_required);
}

// ---------------------------------------------------------------------------
// Second factor at login

void serialize(BinaryWriter& w, const Auth2faRequired& v) { write_elem(w, v.challenge); }

bool deserialize(BinaryReader& r, Auth2faRequired& v) { return read_elem(r, v.challenge); }

void serialize(BinaryWriter& w, const Auth2faVerify& v) {
    write_elem(w, v.challenge);
    w.write_u32(v.code);
    w.write_string(v.recovery_code);
    w.write_bool(v.trust_device);
}

bool deserialize(BinaryReader& r, Auth2faVerify& v) {
    if (!read_elem(r, v.challenge)) return false;
    if (!read_elem(r, v.code)) return false;
    if (!read_elem(r, v.recovery_code)) return false;
    return read_elem(r, v.trust_device);
}

void serialize(BinaryWriter& w, const Auth2faResult& v) {
    w.write_bool(v.success);
    write_elem(w, v.session_token);
    w.write_u32(v.user_id);
    w.write_string(v.username);
    w.write_string(v.error);
    w.write_string(v.server_name);
    w.write_string(v.server_fingerprint);
    w.write_u32(v.info_value);
    w.write_string(v.device_token);
    w.write_bool(v.device_trusted);
    w.write_u32(v.recovery_codes_left);
    w.write_u32(v.aux_u32);
    w.write_u32(v.restart_login);
}

bool deserialize(BinaryReader& r, Auth2faResult& v) {
    if (!read_elem(r, v.success)) return false;
    if (!read_elem(r, v.session_token)) return false;
    if (!read_elem(r, v.user_id)) return false;
    if (!read_elem(r, v.username)) return false;
    if (!read_elem(r, v.error)) return false;
    if (!read_elem(r, v.server_name)) return false;
    if (!read_elem(r, v.server_fingerprint)) return false;
    if (!read_elem(r, v.info_value)) return false;
    if (!read_elem(r, v.device_token)) return false;
    if (!read_elem(r, v.device_trusted)) return false;
    if (!read_elem(r, v.recovery_codes_left)) return false;
    if (!read_elem(r, v.aux_u32)) return false;
    return read_elem(r, v.restart_login);
}

// ---------------------------------------------------------------------------
// Two-factor set-up and management

bool read_codes(BinaryReader& r, std::vector<std::string>& codes) {
    return read_list(r, codes, list32(kMaxRecoveryCodes));
}

void serialize(BinaryWriter& w, const TotpSetupResponse& v) {
    w.write_string(v.secret);
    w.write_string(v.uri);
}

bool deserialize(BinaryReader& r, TotpSetupResponse& v) {
    if (!read_elem(r, v.secret)) return false;
    return read_elem(r, v.uri);
}

void serialize(BinaryWriter& w, const TotpConfirm& v) { w.write_u32(v.code); }

bool deserialize(BinaryReader& r, TotpConfirm& v) { return read_elem(r, v.code); }

void serialize(BinaryWriter& w, const TotpConfirmResponse& v) {
    w.write_bool(v.success);
    w.write_string(v.error);
    write_list(w, v.recovery_codes, list32(kMaxRecoveryCodes));
}

bool deserialize(BinaryReader& r, TotpConfirmResponse& v) {
    if (!read_elem(r, v.success)) return false;
    if (!read_elem(r, v.error)) return false;
    return read_codes(r, v.recovery_codes);
}

void serialize(BinaryWriter& w, const TotpDisable& v) {
    w.write_u32(v.code);
    w.write_string(v.credential);
}

bool deserialize(BinaryReader& r, TotpDisable& v) {
    if (!read_elem(r, v.code)) return false;
    return read_elem(r, v.credential);
}

void serialize(BinaryWriter& w, const TotpDisableResponse& v) {
    w.write_bool(v.success);
    w.write_string(v.error);
}

bool deserialize(BinaryReader& r, TotpDisableResponse& v) {
    if (!read_elem(r, v.success)) return false;
    return read_elem(r, v.error);
}

void serialize(BinaryWriter& w, const TotpAdminResetResponse& v) {
    w.write_bool(v.success);
    w.write_string(v.error);
}

bool deserialize(BinaryReader& r, TotpAdminResetResponse& v) {
    if (!read_elem(r, v.success)) return false;
    return read_elem(r, v.error);
}

void serialize(BinaryWriter& w, const PasswordChangeResponse& v) {
    w.write_bool(v.success);
    w.write_string(v.error);
}

bool deserialize(BinaryReader& r, PasswordChangeResponse& v) {
    if (!read_elem(r, v.success)) return false;
    return read_elem(r, v.error);
}

void serialize(BinaryWriter& w, const TotpAdminReset& v) { w.write_u32(v.user_id); }

bool deserialize(BinaryReader& r, TotpAdminReset& v) { return read_elem(r, v.user_id); }

void serialize(BinaryWriter& w, const TotpRecoveryRegenerate& v) { w.write_u32(v.code); }

bool deserialize(BinaryReader& r, TotpRecoveryRegenerate& v) { return read_elem(r, v.code); }

void serialize(BinaryWriter& w, const TotpRecoveryCodes& v) {
    w.write_bool(v.success);
    w.write_string(v.error);
    write_list(w, v.recovery_codes, list32(kMaxRecoveryCodes));
}

bool deserialize(BinaryReader& r, TotpRecoveryCodes& v) {
    if (!read_elem(r, v.success)) return false;
    if (!read_elem(r, v.error)) return false;
    return read_codes(r, v.recovery_codes);
}

void serialize(BinaryWriter& w, const TrustedDeviceInfo& v) {
    w.write_u64(v.device_id);
    w.write_string(v.place);
    w.write_i64(v.aux_time_1);
    w.write_i64(v.aux_time_2);
    w.write_i64(v.trusted_until);
    w.write_u8(static_cast<uint8_t>((v.remembered ? 0x01 : 0) | (v.is_current ? 0x02 : 0)));
}

bool deserialize(BinaryReader& r, TrustedDeviceInfo& v) {
    if (!read_elem(r, v.device_id)) return false;
    if (!read_elem(r, v.place)) return false;
    if (!read_elem(r, v.aux_time_1)) return false;
    if (!read_elem(r, v.aux_time_2)) return false;
    if (!read_elem(r, v.trusted_until)) return false;
    uint8_t flags = 0;
    if (!read_elem(r, flags)) return false;
    v.remembered = (flags & 0x01) != 0;
    v.is_current = (flags & 0x02) != 0;
    return true;
}

void serialize(BinaryWriter& w, const TrustedDevicesResponse& v) {
    write_list(w, v.devices, list32(kMaxTrustedDevices));
}

bool deserialize(BinaryReader& r, TrustedDevicesResponse& v) {
    return read_list(r, v.devices, list32(kMaxTrustedDevices));
}

void serialize(BinaryWriter& w, const TrustedDeviceRevoke& v) { w.write_u64(v.device_id); }

bool deserialize(BinaryReader& r, TrustedDeviceRevoke& v) { return read_elem(r, v.device_id); }

// ---------------------------------------------------------------------------
// Password change

void serialize(BinaryWriter& w, const PasswordChangeRequest& v) {
    w.write_string(v.current_credential);
    w.write_string(v.new_credential);
    w.write_u32(v.code);
}

bool deserialize(BinaryReader& r, PasswordChangeRequest& v) {
    if (!read_elem(r, v.current_credential)) return false;
    if (!read_elem(r, v.new_credential)) return false;
    return read_elem(r, v.code);
}

// ---------------------------------------------------------------------------
// Account activity and session

void serialize(BinaryWriter& w, const LoginRecord& v) {
    w.write_i64(v.at);
    w.write_string(v.address);
    w.write_bool(v.success);
}

bool deserialize(BinaryReader& r, LoginRecord& v) {
    if (!read_elem(r, v.at)) return false;
    if (!read_elem(r, v.address)) return false;
    return read_elem(r, v.success);
}

void serialize(BinaryWriter& w, const AccountActivityResponse& v) {
    w.write_i64(v.last_login_at);
    w.write_string(v.last_login_address);
    w.write_u32(v.failed_attempts);
    w.write_i64(v.last_failed_at);
    w.write_bool(v.history_enabled);
    write_list(w, v.logins);
}

bool deserialize(BinaryReader& r, AccountActivityResponse& v) {
    if (!read_elem(r, v.last_login_at)) return false;
    if (!read_elem(r, v.last_login_address)) return false;
    if (!read_elem(r, v.failed_attempts)) return false;
    if (!read_elem(r, v.last_failed_at)) return false;
    if (!read_elem(r, v.history_enabled)) return false;
    return read_list(r, v.logins);
}

void serialize(BinaryWriter& w, const LoginHistorySet& v) { w.write_bool(v.enabled); }

bool deserialize(BinaryReader& r, LoginHistorySet& v) { return read_elem(r, v.enabled); }

void serialize(BinaryWriter& w, const SessionReplaced& v) {
    w.write_i64(v.aux_i64);
    w.write_string(v.address);
}

bool deserialize(BinaryReader& r, SessionReplaced& v) {
    if (!read_elem(r, v.aux_i64)) return false;
    return read_elem(r, v.address);
}

// ---------------------------------------------------------------------------
// Encrypted-channel members

void serialize(BinaryWriter& w, const EncChannelMembersRequest& v) { w.write_u32(v.channel_id); }

bool deserialize(BinaryReader& r, EncChannelMembersRequest& v) { return read_elem(r, v.channel_id); }

void serialize(BinaryWriter& w, const EncChannelMember& v) {
    w.write_u32(v.user_id);
    w.write_string(v.username);
    w.write_u32(v.granted_by_id);
    w.write_string(v.granted_by_name);
    w.write_i64(v.granted_at);
}

bool deserialize(BinaryReader& r, EncChannelMember& v) {
    if (!read_elem(r, v.user_id)) return false;
    if (!read_elem(r, v.username)) return false;
    if (!read_elem(r, v.granted_by_id)) return false;
    if (!read_elem(r, v.granted_by_name)) return false;
    return read_elem(r, v.granted_at);
}

void serialize(BinaryWriter& w, const EncChannelMembersResponse& v) {
    w.write_u32(v.channel_id);
    write_list(w, v.members);
}

bool deserialize(BinaryReader& r, EncChannelMembersResponse& v) {
    if (!read_elem(r, v.channel_id)) return false;
    return read_list(r, v.members);
}

// ---------------------------------------------------------------------------
// Records this client neither sends nor reads

void serialize(BinaryWriter& w, const ServerCapabilities& v) {
    w.write_u32(v.aux_u32);
    w.write_string(v.aux_text);
}

bool deserialize(BinaryReader& r, ServerCapabilities& v) {
    if (!read_elem(r, v.aux_u32)) return false;
    return read_elem(r, v.aux_text);
}

void serialize(BinaryWriter& w, const PushDeviceRegister& v) {
    w.write_string(v.aux_text_1);
    w.write_string(v.aux_text_2);
    w.write_string(v.aux_text_3);
    w.write_string(v.aux_text_4);
}

bool deserialize(BinaryReader& r, PushDeviceRegister& v) {
    if (!read_elem(r, v.aux_text_1)) return false;
    if (!read_elem(r, v.aux_text_2)) return false;
    if (!read_elem(r, v.aux_text_3)) return false;
    return read_elem(r, v.aux_text_4);
}

void serialize(BinaryWriter& w, const PushDeviceRegisterAck& v) {
    w.write_bool(v.aux_bool);
    w.write_string(v.aux_text);
}

bool deserialize(BinaryReader& r, PushDeviceRegisterAck& v) {
    if (!read_elem(r, v.aux_bool)) return false;
    return read_elem(r, v.aux_text);
}

void serialize(BinaryWriter& w, const PushDeviceUnregister& v) { w.write_string(v.aux_text); }

bool deserialize(BinaryReader& r, PushDeviceUnregister& v) { return read_elem(r, v.aux_text); }

}  // namespace quarn
