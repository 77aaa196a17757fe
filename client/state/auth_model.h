// The connection, the login road, the session and the account.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "client/state/connection_codes.h"
#include "client/state/steady_time.h"
#include "core/binary_io.h"
#include "core/records_auth.h"

namespace quarn::client {

struct ConnectionModel {
    struct PendingAuth {
        enum Kind : uint8_t { None = 0, Login = 1, Register = 2 };
        Kind kind = None;
        std::string username;
        std::string password_hash;  // SHA-256 hex of the typed password, never the password
        std::string server_password;
        bool send_password_hash = false;
    };

    struct ConnectRequest {
        std::string host;
        uint16_t port = 0;
        std::string name;
        std::string fingerprint;
    };

    struct ServerSwitchRequest {
        std::string host;
        uint16_t port = 0;
    };

    int32_t connection_state = conn::kLoggedOut;
    SteadyTime auth_sent_at{};
    Auth2faRequired two_factor_challenge;
    std::string totp_setup_secret;
    std::string totp_setup_uri;
    std::string totp_setup_error;
    bool totp_setup_ready = false;
    bool totp_enabled = false;
    std::vector<std::string> totp_recovery_codes;
    std::string recovery_codes_error;
    int32_t recovery_codes_remaining = -1;
    std::vector<TrustedDeviceInfo> trusted_devices;
    bool trusted_devices_loaded = false;
    std::string trusted_device_token;
    std::string new_device_token;
    std::string password_change_error;
    bool password_changed = false;
    uint32_t own_user_id = 0;
    SessionToken session_token{};
    std::string own_username;
    std::string key_store_password;
    std::string server_salt;
    PendingAuth pending_auth;
    PendingAuth last_sent_auth;
    std::string new_password_hash;
    std::string own_mention;  // "@" + own user name
    std::string server_name;
    std::string server_fingerprint;
    std::string tls_fingerprint;
    uint32_t login_info_value = 0;
    std::string auth_error;
    bool server_password_required = false;
    bool connection_plaintext = false;
    uint8_t own_status = 0;
    std::string own_custom_status;
    // A login that takes the same account up again after a lost link keeps the presence the user
    // chose, and the session code sends it again: a restarted server knows it no more.
    bool own_status_resend = false;
    // A fresh login shows the presence the server still holds for the account (its first user
    // list), so that the footer says what the others see.
    bool own_status_from_list = false;
    SteadyTime custom_status_expires_at{};
    AccountActivityResponse account_activity;
    bool account_activity_loaded = false;
    bool channel_scan_done = false;
    bool session_replaced = false;
    int64_t session_replaced_at = 0;
    std::string session_replaced_text;
    std::string server_host;
    uint16_t server_port = 0;
    std::string fingerprint_change_pinned;
    std::string fingerprint_change_offered;
    // A connection file's server, offered to the login window.
    std::optional<ConnectRequest> pending_connect;
    // A server that offers no TLS: the user is asked once per address before anything is sent.
    struct PlaintextPrompt {
        bool open = false;
        std::string host;
        uint16_t port = 0;
        uint8_t answer = 0;  // 1 connect without encryption, 2 cancel
    };
    PlaintextPrompt plaintext_prompt;
    static constexpr uint32_t kMaxReconnectAttempts = 20;
    uint32_t reconnect_attempts = 0;
    uint32_t reconnect_delay_ms = 0;
    bool reconnect_pending = false;
    std::string reconnect_text;
    // A lost session is being retried: waiting (state 6) or an attempt under way (states 1 to
    // 3), while the window keeps showing the session. Mirrored by the shell each frame.
    bool reconnecting = false;
    bool channels_stale = true;
    bool channel_list_received = false;  // a ChannelListResponse came in this session
    bool title_stale = false;
    bool disconnect_requested = false;
    std::optional<ServerSwitchRequest> switch_request;
    std::unordered_map<std::string, std::string> user_settings;
    bool user_settings_requested = false;

    // Copied in by the shell every frame: the connection is TLS and the server's key matched the
    // fingerprint pinned for this server. A login answer that asks for the password hash is
    // only honoured (after the user confirms) while this is set: the hash is password-equivalent
    // on every server that shares the password and also opens the local key files.
    bool connection_tls_pinned = false;
    // The server answered with a version mismatch; the shell closes the connection and clears it.
    bool version_mismatch = false;
    // Frames the connection state did not expect, and when the last line about them was logged.
    uint64_t ignored_messages = 0;
    int64_t ignored_logged_at = 0;
};

}  // namespace quarn::client
