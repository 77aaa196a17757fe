// The signed-out panel: server address, log in, create an account, the second factor, import
// of connection files and invites, and the progress of the attempt. It keeps interface state
// only; submit() hands over to the connection state machine through AppState.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "client/app/client_config.h"
#include "client/app/connection_info.h"
#include "client/app/network_client.h"
#include "client/state/app_state.h"
#include "core/paths.h"
#include "client/ui/theme.h"

namespace quarn::client {

// "host" or "host:port" as typed in the address field; nothing for an invalid or empty text.
std::optional<std::pair<std::string, uint16_t>> parse_server_address(const std::string& text);
// 1-32 bytes of ASCII letters, digits, '_' and '-'.
bool is_valid_username(const std::string& name);
// The problem to show under a non-empty user name field, or empty.
std::string username_problem(const std::string& name);

struct PasswordStrength {
    int level = 0;        // 0 none or too short, 1 weak ... 4 strong
    float fill = 0;       // bar fill 0..1
    std::string label;    // empty for an empty password
    int colour = 0;       // 0 error, 1 warning, 2 success
};
PasswordStrength rate_password(const std::string& password);

// Where the signed-out screen puts its three parts in a window `left`..`right` wide around `centre`:
// the logo, the login window (centred at `login_x`) and the Servers panel beside it. Where the
// window is too narrow for them side by side, the group moves off the centre, then the logo goes,
// then the panel narrows.
struct LoginPlacement {
    float login_x = 0;
    bool logo = true;
};
LoginPlacement place_login_screen(float left, float right, float centre, float scale, bool panel);

class LoginWindow {
public:
    void render(AppState& state, NetworkClient& net, ClientConfig& config, bool& settings_open);
    void apply_server(const std::string& host, uint16_t port);
    // The user chose another server than the one shown (typed or picked from the list): a
    // connection file's key and the previous server's error and key warning go.
    void choose_server(const std::string& host, uint16_t port);
    void apply_connection_info(const ConnectionInfo& info);
    void show_import_confirm(const ConnectionInfo& info);
    void apply_server_username(const ClientConfig& config);
    void submit(AppState::PendingAuth::Kind kind, AppState& state, NetworkClient& net, ClientConfig& config);
    void submit_two_factor(uint32_t code, const std::string& recovery_code, AppState& state, NetworkClient& net);
    // "Use this server" in the "Connect to Server?" popup.
    void use_import(AppState& state, ClientConfig& config);
    // "Import .jev": the file dialog runs beside the frame loop; its file is read when it ends.
    void start_import();
    bool import_dialog_open() const { return import_dialog.running(); }

    // The login window's centre, set by the main window each frame (place_login_screen); 0 is the
    // window's middle.
    float centre_x = 0;
    char username[64] = {};
    char password[64] = {};
    char server_password[64] = {};
    char totp_code[7] = {};
    char recovery_code[24] = {};
    bool recovery_mode = false;
    bool trust_device = false;
    bool focus_code_field = false;
    // The field that gets the caret on the next draw of the form.
    enum class Focus { Stay, Username, Password };
    Focus focus_field = Focus::Stay;
    // Settings lies over the form: the caret waits for it to close.
    bool settings_over = false;
    bool two_factor_shown = false;
    std::string last_totp_sent;
    char host[256] = "127.0.0.1";
    int32_t port = 7770;
    bool initialised = false;
    bool remember_me = false;
    bool using_saved_credential = false;
    bool import_popup_requested = false;
    ConnectionInfo pending_import;
    bool age_confirmed = false;
    bool editing_server = false;
    // The user chose another address: the previous one's error and key warning go.
    bool address_changed = false;
    char server_edit[300] = {};
    bool register_mode = false;
    char password_again[64] = {};
    int32_t progress_step = 0;
    int32_t last_frame = -1;
    int32_t last_connection_state = conn::kLoggedOut;
    double progress_step_started = 0;
    // The expected-fingerprint override for the server being joined, from "Connect to Server?".
    std::string fingerprint_override;
    // How "Cancel" ends the attempt; set by the App so that a stuck attempt is not waited for.
    std::function<void()> drop_connection;
    FileDialogTask import_dialog;

private:
    void disconnect(NetworkClient& net);
    const Theme* theme = nullptr;  // this frame's colours: the copy in AppState
    void render_server_header(AppState& state, const ClientConfig& config, bool locked);
    void render_login_form(AppState& state, NetworkClient& net, ClientConfig& config, bool locked);
    void render_register_form(AppState& state, NetworkClient& net, ClientConfig& config, bool locked);
    bool render_username_field(AppState& state);
    void render_two_factor(AppState& state, NetworkClient& net);
    void render_import_popup(AppState& state, ClientConfig& config);
    void render_import_dialog_wait(AppState& state);
};

}  // namespace quarn::client
