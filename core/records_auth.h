// Records of who the user is and how the session stands: greeting, heartbeat and notices,
// login and registration, the second factor, two-factor management, recovery codes and
// remembered devices, password change, account activity and encrypted-channel members.
// No record carries a password in clear: logins send the derived credential.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/binary_io.h"

namespace quarn {

// ---------------------------------------------------------------------------
// Greeting, heartbeat and server notices

struct ServerHello {
    uint8_t aux_u8 = 0;
    std::string server_identity;  // salt of every login credential
};
void serialize(BinaryWriter& w, const ServerHello& v);
bool deserialize(BinaryReader& r, ServerHello& v);

struct HeartbeatPing {
    int64_t client_time = 0;
};
void serialize(BinaryWriter& w, const HeartbeatPing& v);
bool deserialize(BinaryReader& r, HeartbeatPing& v);

// Dispatched on its type alone; the codec keeps both sides complete.
struct HeartbeatPong {
    int64_t aux_1 = 0;
    int64_t aux_2 = 0;
};
void serialize(BinaryWriter& w, const HeartbeatPong& v);
bool deserialize(BinaryReader& r, HeartbeatPong& v);

struct VersionMismatch {
    uint8_t server_version = 0;
    uint8_t client_version = 0;
    std::string message;
};
void serialize(BinaryWriter& w, const VersionMismatch& v);
bool deserialize(BinaryReader& r, VersionMismatch& v);

struct ServerNotice {
    std::string text;
};
void serialize(BinaryWriter& w, const ServerNotice& v);
bool deserialize(BinaryReader& r, ServerNotice& v);

// ---------------------------------------------------------------------------
// Login and registration

struct AuthLoginRequest {
    std::string username;
    std::string credential;  // 64 hex characters
    std::string password_hash;  // only on the retry the server asked for; else empty
    std::string device_token;
};
void serialize(BinaryWriter& w, const AuthLoginRequest& v);
bool deserialize(BinaryReader& r, AuthLoginRequest& v);

struct AuthLoginResponse {
    bool success = false;
    std::array<uint8_t, 16> session_token{};
    uint32_t user_id = 0;
    std::string username;
    std::string error;
    std::string server_name;
    std::string server_fingerprint;
    uint32_t info_value = 0;
    bool send_password_hash = false;
};
void serialize(BinaryWriter& w, const AuthLoginResponse& v);
bool deserialize(BinaryReader& r, AuthLoginResponse& v);

struct AuthRegisterRequest {
    std::string username;
    std::string credential;
    std::string server_password;  // optional tail
};
void serialize(BinaryWriter& w, const AuthRegisterRequest& v);
// A server_password that does not fit is left empty and the decode still succeeds.
bool deserialize(BinaryReader& r, AuthRegisterRequest& v);

struct AuthRegisterResponse {
    bool success = false;
    std::string error;
    bool server_password_required = false;  // optional tail
};
void serialize(BinaryWriter& w, const AuthRegisterResponse& v);
bool deserialize(BinaryReader& r, AuthRegisterResponse& v);

// ---------------------------------------------------------------------------
// Second factor at login

struct Auth2faRequired {
    std::array<uint8_t, 16> challenge{};
};
void serialize(BinaryWriter& w, const Auth2faRequired& v);
bool deserialize(BinaryReader& r, Auth2faRequired& v);

struct Auth2faVerify {
    std::array<uint8_t, 16> challenge{};
    uint32_t code = 0;  // 0 when a recovery code is sent
    std::string recovery_code;  // "xxxxx-xxxxx", empty when a code is sent
    bool trust_device = false;
};
void serialize(BinaryWriter& w, const Auth2faVerify& v);
bool deserialize(BinaryReader& r, Auth2faVerify& v);

struct Auth2faResult {
    bool success = false;
    std::array<uint8_t, 16> session_token{};
    uint32_t user_id = 0;
    std::string username;
    std::string error;
    std::string server_name;
    std::string server_fingerprint;
    uint32_t info_value = 0;
    std::string device_token;
    bool device_trusted = false;
    uint32_t recovery_codes_left = 0xFFFFFFFFu;  // signed on use: -1 = no recovery code used
    uint32_t aux_u32 = 0xFFFFFFFFu;
    uint32_t restart_login = 0;  // non-zero on failure: back to logged out
};
void serialize(BinaryWriter& w, const Auth2faResult& v);
bool deserialize(BinaryReader& r, Auth2faResult& v);

// ---------------------------------------------------------------------------
// Two-factor set-up and management

constexpr uint32_t kMaxRecoveryCodes = 32;

// The recovery-code list of TotpConfirmResponse and TotpRecoveryCodes: u32 count, at most 32.
bool read_codes(BinaryReader& r, std::vector<std::string>& codes);

struct TotpSetupResponse {
    std::string secret;  // base32
    std::string uri;  // otpauth://
};
void serialize(BinaryWriter& w, const TotpSetupResponse& v);
bool deserialize(BinaryReader& r, TotpSetupResponse& v);

struct TotpConfirm {
    uint32_t code = 0;
};
void serialize(BinaryWriter& w, const TotpConfirm& v);
bool deserialize(BinaryReader& r, TotpConfirm& v);

struct TotpConfirmResponse {
    bool success = false;
    std::string error;
    std::vector<std::string> recovery_codes;
};
void serialize(BinaryWriter& w, const TotpConfirmResponse& v);
bool deserialize(BinaryReader& r, TotpConfirmResponse& v);

struct TotpDisable {
    uint32_t code = 0;
    std::string credential;
};
void serialize(BinaryWriter& w, const TotpDisable& v);
bool deserialize(BinaryReader& r, TotpDisable& v);

struct TotpDisableResponse {
    bool success = false;
    std::string error;
};
void serialize(BinaryWriter& w, const TotpDisableResponse& v);
bool deserialize(BinaryReader& r, TotpDisableResponse& v);

struct TotpAdminResetResponse {
    bool success = false;
    std::string error;
};
void serialize(BinaryWriter& w, const TotpAdminResetResponse& v);
bool deserialize(BinaryReader& r, TotpAdminResetResponse& v);

struct PasswordChangeResponse {
    bool success = false;
    std::string error;
};
void serialize(BinaryWriter& w, const PasswordChangeResponse& v);
bool deserialize(BinaryReader& r, PasswordChangeResponse& v);

struct TotpAdminReset {
    uint32_t user_id = 0;
};
void serialize(BinaryWriter& w, const TotpAdminReset& v);
bool deserialize(BinaryReader& r, TotpAdminReset& v);

struct TotpRecoveryRegenerate {
    uint32_t code = 0;
};
void serialize(BinaryWriter& w, const TotpRecoveryRegenerate& v);
bool deserialize(BinaryReader& r, TotpRecoveryRegenerate& v);

// The new codes replace all earlier ones.
struct TotpRecoveryCodes {
    bool success = false;
    std::string error;
    std::vector<std::string> recovery_codes;
};
void serialize(BinaryWriter& w, const TotpRecoveryCodes& v);
bool deserialize(BinaryReader& r, TotpRecoveryCodes& v);

// Both flags travel in one byte: bit 0 remembered, bit 1 is_current.
struct TrustedDeviceInfo {
    uint64_t device_id = 0;
    std::string place;
    int64_t aux_time_1 = 0;
    int64_t aux_time_2 = 0;
    int64_t trusted_until = 0;
    bool remembered = false;
    bool is_current = false;
};
void serialize(BinaryWriter& w, const TrustedDeviceInfo& v);
bool deserialize(BinaryReader& r, TrustedDeviceInfo& v);

constexpr uint32_t kMaxTrustedDevices = 1000;

struct TrustedDevicesResponse {
    std::vector<TrustedDeviceInfo> devices;  // u32 count
};
void serialize(BinaryWriter& w, const TrustedDevicesResponse& v);
bool deserialize(BinaryReader& r, TrustedDevicesResponse& v);

struct TrustedDeviceRevoke {
    uint64_t device_id = 0;  // 0 = all devices
};
void serialize(BinaryWriter& w, const TrustedDeviceRevoke& v);
bool deserialize(BinaryReader& r, TrustedDeviceRevoke& v);

// ---------------------------------------------------------------------------
// Password change

struct PasswordChangeRequest {
    std::string current_credential;
    std::string new_credential;
    uint32_t code = 0;  // 0 when two-factor login is off
};
void serialize(BinaryWriter& w, const PasswordChangeRequest& v);
bool deserialize(BinaryReader& r, PasswordChangeRequest& v);

// ---------------------------------------------------------------------------
// Account activity and session

struct LoginRecord {
    int64_t at = 0;
    std::string address;
    bool success = false;
};
void serialize(BinaryWriter& w, const LoginRecord& v);
bool deserialize(BinaryReader& r, LoginRecord& v);

struct AccountActivityResponse {
    int64_t last_login_at = 0;  // below 1 = unknown
    std::string last_login_address;
    uint32_t failed_attempts = 0;
    int64_t last_failed_at = 0;
    bool history_enabled = false;
    std::vector<LoginRecord> logins;
};
void serialize(BinaryWriter& w, const AccountActivityResponse& v);
bool deserialize(BinaryReader& r, AccountActivityResponse& v);

struct LoginHistorySet {
    bool enabled = false;
};
void serialize(BinaryWriter& w, const LoginHistorySet& v);
bool deserialize(BinaryReader& r, LoginHistorySet& v);

struct SessionReplaced {
    int64_t aux_i64 = 0;
    std::string address;
};
void serialize(BinaryWriter& w, const SessionReplaced& v);
bool deserialize(BinaryReader& r, SessionReplaced& v);

// ---------------------------------------------------------------------------
// Encrypted-channel members

struct EncChannelMembersRequest {
    uint32_t channel_id = 0;
};
void serialize(BinaryWriter& w, const EncChannelMembersRequest& v);
bool deserialize(BinaryReader& r, EncChannelMembersRequest& v);

struct EncChannelMember {
    uint32_t user_id = 0;
    std::string username;
    uint32_t granted_by_id = 0;
    std::string granted_by_name;
    int64_t granted_at = 0;
};
void serialize(BinaryWriter& w, const EncChannelMember& v);
bool deserialize(BinaryReader& r, EncChannelMember& v);

struct EncChannelMembersResponse {
    uint32_t channel_id = 0;
    std::vector<EncChannelMember> members;
};
void serialize(BinaryWriter& w, const EncChannelMembersResponse& v);
bool deserialize(BinaryReader& r, EncChannelMembersResponse& v);

// ---------------------------------------------------------------------------
// Records this client neither sends nor reads

struct ServerCapabilities {
    uint32_t aux_u32 = 0;
    std::string aux_text;
};
void serialize(BinaryWriter& w, const ServerCapabilities& v);
bool deserialize(BinaryReader& r, ServerCapabilities& v);

struct PushDeviceRegister {
    std::string aux_text_1;
    std::string aux_text_2;
    std::string aux_text_3;
    std::string aux_text_4;
};
void serialize(BinaryWriter& w, const PushDeviceRegister& v);
bool deserialize(BinaryReader& r, PushDeviceRegister& v);

struct PushDeviceRegisterAck {
    bool aux_bool = false;
    std::string aux_text;
};
void serialize(BinaryWriter& w, const PushDeviceRegisterAck& v);
bool deserialize(BinaryReader& r, PushDeviceRegisterAck& v);

struct PushDeviceUnregister {
    std::string aux_text;
};
void serialize(BinaryWriter& w, const PushDeviceUnregister& v);
bool deserialize(BinaryReader& r, PushDeviceUnregister& v);

}  // namespace quarn
