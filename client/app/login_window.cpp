/*
 * Draws the login window and turns what the user fills in into a connection attempt. render runs
 * once a frame: it takes in invites, works out from the connection state how far an attempt has
 * got, and then draws the server header, one of the login, registration or second-factor forms,
 * and the import popup. The forms call submit, which connects, updates the config and leaves the
 * credentials in state.pending_auth. Caret moves are asked for through focus_field and carried out
 * by a later field when nothing covers it. The rules for addresses, names, passwords and placement
 * at the top use no window state.
 */
#include "client/app/login_window.h"

#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "client/app/app.h"
#include "client/app/test_hooks.h"
#include "client/direct/direct_screens.h"
#include "client/state/connection_codes.h"
#include "client/ui/dialog_keys.h"
#include "client/ui/imgui_compat.h"
#include "client/ui/ui_manager.h"
#include "core/crypto.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/records_auth.h"

namespace quarn::client {

namespace {

ImVec4 col(const Color4& c) { return ImVec4(c.r, c.g, c.b, c.a); }

// Cuts what does not fit: with a cap of 8, a text of 10 bytes leaves its first 7 and the
// terminator. The cap must be at least 1, since cap - 1 is unsigned and would wrap at 0.
void copy_into(char* dst, size_t cap, const std::string& src) {
    const size_t n = src.size() < cap - 1 ? src.size() : cap - 1;
    std::memcpy(dst, src.data(), n);
    dst[n] = 0;
}

// The form's caret moves only while the form takes input and no popup (a key warning) is over it.
bool caret_may_move(const AppState& state) {
    return state.connection_state == conn::kLoggedOut && !ImGui::IsPopupOpen(nullptr, ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
}

// This text is the key by which servers are told apart here: it is compared with
// ServerHistoryEntry::address(), so both must be written alike.
std::string address_of(const char* host, int port) { return std::string(host) + ":" + std::to_string(port); }

// The result points into config.server_history and holds until that list is changed, as submit
// does; null when the address has no entry.
const ServerHistoryEntry* history_entry(const ClientConfig& config, const std::string& address) {
    for (const ServerHistoryEntry& e : config.server_history)
        if (e.address() == address) return &e;
    return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Pure rules

namespace {

// A host name or IPv4 address (letters, digits, '-' and '.', as resolvers take them), or an IPv6
// address in brackets.
bool is_server_host(const std::string& host) {
    if (host.empty() || host.size() > 253) return false;
    if (host.front() == '[') {
        if (host.size() < 4 || host.back() != ']') return false;
        for (size_t i = 1; i + 1 < host.size(); ++i) {
            const char c = host[i];
            if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
        }
        return host.find(':') != std::string::npos;
    }
    if (host.front() == '-' || host.front() == '.') return false;
    for (char c : host)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') return false;
    return true;
}

}  // namespace

// Gives the host and port, or nothing when either is malformed. An IPv6 address keeps its brackets
// in the result.
std::optional<std::pair<std::string, uint16_t>> parse_server_address(const std::string& text) {
    if (text.empty()) return std::nullopt;
    // The last colon parts host from port, so "[::1]:80" gives "[::1]" and 80. A text that both
    // starts and ends with a bracket has colons but no port, and takes the default port. A bare
    // "::1" is split into ":" and "1" and refused, as ":" is no host.
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || (text.front() == '[' && text.back() == ']')) {
        if (!is_server_host(text)) return std::nullopt;
        return std::make_pair(text, static_cast<uint16_t>(7770));
    }
    const std::string host = text.substr(0, colon), port_text = text.substr(colon + 1);
    if (!is_server_host(host) || port_text.empty() || port_text.size() > 5) return std::nullopt;
    for (char c : port_text)
        if (c < '0' || c > '9') return std::nullopt;
    // At most five digits get here, so stoi can neither throw nor overflow; "99999" is still
    // turned away by the range check, and so is "0".
    const int port = std::stoi(port_text);
    if (port < 1 || port > 65535) return std::nullopt;
    return std::make_pair(host, static_cast<uint16_t>(port));
}

// The ranges are written out instead of using isalnum, so the locale has no say, and the bytes of
// a UTF-8 letter outside ASCII are refused.
bool is_valid_username(const std::string& name) {
    if (name.empty() || name.size() > 32) return false;
    for (unsigned char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return false;
    return true;
}

// The text to show under the field, empty when there is nothing to complain about. An empty name
// gets no message although is_valid_username refuses it: the user has not typed yet.
std::string username_problem(const std::string& name) {
    if (name.empty()) return {};
    if (name.size() > 32) return "Username must be 1-32 characters";
    if (!is_valid_username(name)) return "Only letters, numbers, _ and - allowed";
    return {};
}

// Rates by length and by how many of four kinds of character occur: lower case, upper case, digits
// and the rest. Length is counted in bytes, so a letter outside ASCII counts more than once and
// belongs to the rest.
PasswordStrength rate_password(const std::string& pw) {
    PasswordStrength r;
    if (pw.empty()) return r;
    if (pw.size() < 8) {
        // Only the sliver of a bar and the label are set: level stays at its default, and the
        // registration form asks for a level of at least 1.
        r.fill = 0.05f;
        r.label = "Too short (at least 8)";
        return r;
    }
    bool lower = false, upper = false, digit = false, other = false;
    for (unsigned char c : pw) {
        if (c >= 'a' && c <= 'z') lower = true;
        else if (c >= 'A' && c <= 'Z') upper = true;
        else if (c >= '0' && c <= '9') digit = true;
        else other = true;
    }
    const int classes = lower + upper + digit + other;
    int result;  // 1 weak, 2 fair, 3 good, 4 strong
    // Below 12 bytes the kinds alone decide, and 3 is the ceiling: eight lower-case letters give
    // 1, "Passw0rd" with three kinds gives 3.
    if (pw.size() < 12) {
        result = classes <= 1 ? 1 : classes == 2 ? 2 : 3;
    } else {
        // Length adds one point from 12 bytes and two from 16. Twelve lower-case letters score 1 +
        // 1 = 2, fair; sixteen score 3, good. Strong takes a score of 5: all four kinds at 12
        // bytes, or three kinds at 16.
        const int score = classes + (pw.size() < 16 ? 1 : 2);
        result = score <= 2 ? 2 : score <= 4 ? 3 : 4;
    }
    static const char* labels[] = {"", "Weak", "Fair", "Good", "Strong"};
    static const float fills[] = {0, 0.25f, 0.5f, 0.75f, 1.0f};
    r.level = result;
    r.fill = fills[result];
    r.label = labels[result];
    // An index for the form's colours: 0 is drawn as an error, 1 as a warning and 2 as a success,
    // so good and strong share one colour.
    r.colour = result == 1 ? 0 : result == 2 ? 1 : 2;
    return r;
}

// Tries three layouts from roomiest to tightest: with the logo, without it, and then a fixed
// place. With scale 1, left 0 and the panel shown, the first needs a right edge of at least 896: 8
// + 376 on the left and 512 + 8 on the right.
LoginPlacement place_login_screen(float left, float right, float centre, float scale, bool panel) {
    // Reaches from the login window's centre: its half width, the logo's left edge, the panel's
    // right edge at its full width (the panel's own sizes are not scaled).
    const float half = 200 * scale, logo_reach = 376 * scale, panel_reach = half + 12 + 300, margin = 8;
    // Moves the centre as little as needed to keep both reaches inside the margins. It leaves x
    // alone when it fails, so the next layout starts clean. For a width of 900 and centre 450, the
    // range with the logo is 384 to 380 and fails; without it the range is 208 to 380, and x
    // becomes 380.
    const auto fit = [&](float reach_left, float reach_right, float& x) {
        const float lo = left + margin + reach_left, hi = right - margin - reach_right;
        if (lo > hi) return false;
        x = std::clamp(centre, lo, hi);
        return true;
    };
    LoginPlacement p;
    const float reach_right = panel ? panel_reach : half;
    if (fit(logo_reach, reach_right, p.login_x)) return p;
    p.logo = false;
    if (fit(half, reach_right, p.login_x)) return p;
    // The login window whole at the left; the panel narrows into what is left.
    p.login_x = panel ? left + margin + half : centre;
    return p;
}

// ---------------------------------------------------------------------------
// Small entry points

void LoginWindow::disconnect(NetworkClient& net) {
    // A drop_connection callback, when set, takes the place of the plain disconnect, so code in
    // this class that ends a session goes through here.
    if (drop_connection) drop_connection();
    else net.disconnect();
}

// Sets the target and nothing else: the pinned key override and the messages about the former
// server stay. Callers that need those dropped use choose_server.
void LoginWindow::apply_server(const std::string& h, uint16_t p) {
    copy_into(host, sizeof host, h);
    port = p;
}

void LoginWindow::choose_server(const std::string& h, uint16_t p) {
    // The header calls this on each frame in which the typed address parses. Without this return
    // the override from an invite would be wiped at once, though the server had not changed.
    if (address_of(h.c_str(), p) == address_of(host, port)) return;
    apply_server(h, p);
    fingerprint_override.clear();
    // There is no AppState at hand here, so the flag leaves it to the next render while logged out
    // to clear the old server's messages.
    address_changed = true;
}

void LoginWindow::apply_connection_info(const ConnectionInfo& info) { apply_server(info.host, info.port); }

// Nothing is applied yet: the invite waits in pending_import until the user agrees in the popup. A
// second invite replaces the first.
void LoginWindow::show_import_confirm(const ConnectionInfo& info) {
    pending_import = info;
    import_popup_requested = true;
}

// Fills in the name last used on the current server. Without one in the history, the name already
// in the field stays.
void LoginWindow::apply_server_username(const ClientConfig& config) {
    const std::string address = address_of(host, port);
    for (const ServerHistoryEntry& e : config.server_history) {
        if (e.address() == address && !e.user.empty()) {
            copy_into(username, sizeof username, e.user);
            return;
        }
    }
}

// ---------------------------------------------------------------------------
// Drawing

void LoginWindow::render(AppState& state, NetworkClient& net, ClientConfig& config, bool& settings_open) {
    settings_over = settings_open;
    // An error or a changed-key warning concerns the server it came from. Left standing, a
    // non-empty fingerprint_change_pinned would also keep both forms' buttons disabled for the new
    // server.
    if (address_changed && state.connection_state == conn::kLoggedOut) {
        address_changed = false;
        state.auth_error.clear();
        state.fingerprint_change_pinned.clear();
        state.fingerprint_change_offered.clear();
    }
    theme = &state.theme;
    const int frame = ImGui::GetFrameCount();
    // A gap in the frame numbers means the window was not drawn for a while, for example 100 and
    // then 102. It then opens again on the login form with the address editor closed.
    if (last_frame >= 0 && frame > last_frame + 1) {
        register_mode = false;
        editing_server = false;
    }
    last_frame = frame;
    // Filled from the config once; doing it on later frames would overwrite what the user types.
    // The name remembered for this server comes after config.username and so wins over it.
    if (!initialised) {
        copy_into(host, sizeof host, config.server_host);
        port = config.server_port;
        if (!config.username.empty()) copy_into(username, sizeof username, config.username);
        apply_server_username(config);
        password[0] = 0;
        server_password[0] = 0;
        if (config.remember_password && !config.saved_password_hash.empty()) {
            remember_me = true;
            using_saved_credential = true;
            // The eight asterisks only show that a password is saved. While the field holds
            // exactly these, submit sends the saved hash instead of hashing the text.
            copy_into(password, sizeof password, "********");
        }
        // A filled form signs in with Enter: the caret waits in the field still to be typed in.
        focus_field = username[0] == 0 ? Focus::Username : Focus::Password;
        initialised = true;
    }
    // A connection asked for from elsewhere is taken out of the state, so it is handled once, and
    // goes through the same confirmation as an imported invite.
    if (state.pending_connect) {
        ConnectionInfo info;
        info.server_name = state.pending_connect->name;
        info.host = state.pending_connect->host;
        info.port = state.pending_connect->port;
        info.fingerprint = state.pending_connect->fingerprint;
        state.pending_connect.reset();
        show_import_confirm(info);
    }

    const float s = ui_scale();
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // A centre_x that is not positive means that no place was given, and the window goes to the
    // middle of the viewport.
    const float x = centre_x > 0 ? centre_x : vp->Pos.x + vp->Size.x * 0.5f;
    ImGui::SetNextWindowPos(ImVec2(x, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(400 * s, 440 * s), ImGuiCond_Always);
    ImGui::Begin("Login", nullptr,
                 ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse | kNoFocusWhileModal);

    const int cs = state.connection_state;
    const bool connected = net.connected;
    const bool hello = !state.server_salt.empty();
    // Step 0 means no attempt is running. The range test relies on the states from kConnecting to
    // kRegistrationSent being consecutive. A non-empty server_salt counts as the greeting having
    // arrived, which is why submit clears it before a new connection.
    int step = 0;
    const char* status = nullptr;
    if (cs >= conn::kConnecting && cs <= conn::kRegistrationSent) {
        // The TLS handshake runs after the TCP connection stands and before `connected`.
        if (!connected && !net.tcp_connected) step = 1, status = "Connecting to the server";
        else if (!connected) step = 2, status = "Securing the connection";
        // The secure connection stands: what is awaited now is the server's.
        else if (!hello) step = 2, status = "Waiting for the server's greeting";
        else step = 3, status = cs == conn::kRegistrationSent ? "Creating your account" : "Checking your password";
    }
    const bool busy = step != 0;
    // The second factor also locks the server's Change button, since the code being typed belongs
    // to this server's challenge.
    const bool locked = busy || cs == conn::kSecondFactor;
    // A refused attempt (a wrong password, an unreachable server) leaves the caret where the
    // password is typed again.
    const bool checking = last_connection_state >= conn::kConnecting && last_connection_state <= conn::kRegistrationSent;
    if (checking && cs == conn::kLoggedOut && !state.auth_error.empty())
        focus_field = register_mode || username[0] == 0 ? Focus::Username : Focus::Password;
    last_connection_state = cs;

    render_server_header(state, config, locked);

    if (cs == conn::kSecondFactor) {
        ImGui::Text("Logging in as %s", username);
        render_two_factor(state, net);
    } else {
        // The forms may change the connection state through submit, so Begin and End both go by
        // the value taken before; otherwise the pair could come apart within a frame.
        if (locked) ImGui::BeginDisabled();
        if (register_mode) render_register_form(state, net, config, locked);
        else render_login_form(state, net, config, locked);
        if (locked) ImGui::EndDisabled();
        // The second-factor form was up and its state has ended. If that led back to logged out
        // with the connection still open, the half-finished login is dropped; clearing the flag
        // makes this happen once.
        if (two_factor_shown) {
            if (cs == conn::kLoggedOut && net.connected) disconnect(net);
            two_factor_shown = false;
        }
    }

    if (busy) {
        ImGui::Spacing();
        ImGui::Text("%s...", status);
        ui::mark_for_tests((std::string("##login_status ") + status).c_str());
        // Asks for further frames, as the bar moves without any input.
        state.animating = true;
        const double t = ImGui::GetTime();
        float f = 0;
        if (step == progress_step) {
            // Creeps towards 85% of the step without reaching it: 0.425 after one second, 0.6375
            // after three. In step 2 after one second the bar stands at (1 + 0.425) / 3 = 0.475. A
            // new step starts at 0 on its first frame.
            f = static_cast<float>(0.85 * (1.0 - 1.0 / (t - progress_step_started + 1.0)));
        } else {
            progress_step = step;
            progress_step_started = t;
        }
        ImGui::ProgressBar((static_cast<float>(step) - 1 + f) / 3.0f, ImVec2(-1, 6 * s), "");
        if (ImGui::SmallButton("Cancel##login_cancel")) {
            // The pending credentials are emptied too, so that they do not outlive the attempt.
            // The text in auth_error is drawn just below on this same frame, and on the next one
            // it brings the caret back to the form.
            state.connection_state = conn::kLoggedOut;
            state.auth_error = "Cancelled";
            state.pending_auth = {};
            disconnect(net);
        }
    } else {
        // No running step has number 0, so the next attempt starts its clock afresh even if it
        // begins at the step where the last one ended.
        progress_step = 0;
    }

    if (!state.auth_error.empty()) {
        ImGui::Spacing();
        ImGui::PushStyleColor(ImGuiCol_Text, col(theme->error));
        ImGui::TextWrapped("%s", state.auth_error.c_str());
        ImGui::PopStyleColor();
    }

    const ImGuiStyle& style = ImGui::GetStyle();
    // The bottom row is placed from the window's lower edge, not after the form, so it stays put
    // when messages make the form longer.
    const float y = ImGui::GetWindowHeight() - ImGui::GetFrameHeightWithSpacing() - style.WindowPadding.y;
    if (state.connection_state == conn::kLoggedOut) {
        ImGui::SetCursorPosY(y - 1.6f * ImGui::GetFrameHeightWithSpacing());
        ui::render_direct_login_offer(state, config);
    }
    ImGui::SetCursorPosY(y);
    if (ImGui::SmallButton("Settings")) settings_open = !settings_open;
    ui::mark_for_tests("Settings");
    const float w_import = ImGui::CalcTextSize("Import .jev").x + style.FramePadding.x * 2;
    const float w_paste = ImGui::CalcTextSize("Paste invite").x + style.FramePadding.x * 2;
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - (w_import + w_paste + style.ItemSpacing.x));
    if (ImGui::SmallButton("Import .jev")) start_import();
    ui::mark_for_tests("Import .jev");
    render_import_dialog_wait(state);
    ImGui::SameLine();
    if (ImGui::SmallButton("Paste invite")) {
        char* clip = SDL_GetClipboardText();
        // SDL hands over a buffer that the caller must free, so the text is copied first. The size
        // is checked before parsing: a large clipboard is not worth reading through.
        const std::string text = clip ? clip : "";
        if (clip) SDL_free(clip);
        if (text.empty()) state.toast_error("The clipboard is empty");
        else if (text.size() > kInviteTextMax) state.toast_error("The clipboard has no invite");
        else if (auto info = parse_connection_string(text)) show_import_confirm(*info);
        else state.toast_error("The clipboard has no invite");
    }
    ui::mark_for_tests("Paste invite");
    // Drawn after the import buttons, so an invite accepted on this frame opens its popup at once.
    render_import_popup(state, config);
    ImGui::End();
}

void LoginWindow::render_server_header(AppState&, const ClientConfig& config, bool locked) {
    ImGui::TextDisabled("Server");
    const std::string address = address_of(host, port);
    const ServerHistoryEntry* e = history_entry(config, address);
    if (e && !e->name.empty()) {
        ImGui::TextUnformatted(e->name.c_str());
        ImGui::SameLine();
        ImGui::TextDisabled("%s", address.c_str());
    } else {
        ImGui::TextUnformatted(address.c_str());
    }
    const char* label = editing_server ? "Done##server_edit" : "Change##server_edit";
    // Measured without the "##" part, which is not shown, so that the button ends at the right
    // edge.
    const float tw = ImGui::CalcTextSize(editing_server ? "Done" : "Change").x;
    ImGui::SameLine(ImGui::GetContentRegionMax().x - tw - 2 * ImGui::GetStyle().FramePadding.x);
    if (locked) ImGui::BeginDisabled();
    const bool toggled = ImGui::SmallButton(label);
    if (locked) ImGui::EndDisabled();
    if (toggled) {
        editing_server = !editing_server;
        if (editing_server) {
            copy_into(server_edit, sizeof server_edit, address);
        } else {
            // Done closes the editor without applying anything: an address that parsed was already
            // chosen while it was typed.
            ImGui::Separator();
            ImGui::Spacing();
            return;
        }
    }
    if (editing_server) {
        ImGui::SetNextItemWidth(-1);
        const bool enter = ImGui::InputTextWithHint("##server_address", "host:port", server_edit, sizeof server_edit,
                                                    ImGuiInputTextFlags_EnterReturnsTrue);
        ui::mark_for_tests("##server_address");
        const std::string text = server_edit;
        const auto parsed = parse_server_address(text);
        if (text.empty() || parsed) {
            ImGui::TextDisabled("Or pick a server in the list on the right.");
        } else {
            ImGui::TextColored(ImVec4(1, 0.4f, 0.4f, 1), "Write it as host or host:port");
        }
        // The target follows the typing, and a text that does not parse leaves the last good one
        // in place. Enter also brings in the name remembered for the server and closes the editor.
        if (parsed) {
            choose_server(parsed->first, parsed->second);
            if (enter) {
                apply_server(parsed->first, parsed->second);
                apply_server_username(config);
                editing_server = false;
            }
        }
    }
    ImGui::Separator();
    ImGui::Spacing();
}

// Shared by both forms. Returns whether the name may be sent, which is false for an empty name
// even though no problem is shown.
bool LoginWindow::render_username_field(AppState& state) {
    ImGui::TextUnformatted("Username");
    ImGui::SetNextItemWidth(-1);
    // The request waits in focus_field while a popup or the settings cover the form, and is used
    // up once carried out. Otherwise the caret would be pulled back here on each frame.
    if (focus_field == Focus::Username && caret_may_move(state) && !settings_over) {
        ui::focus_next_item();
        focus_field = Focus::Stay;
    }
    if (ImGui::InputText("##username", username, sizeof username)) state.auth_error.clear();
    ui::mark_for_tests("##username");
    const std::string problem = username_problem(username);
    if (!problem.empty()) ImGui::TextColored(col(theme->error), "%s", problem.c_str());
    return is_valid_username(username);
}

void LoginWindow::render_login_form(AppState& state, NetworkClient& net, ClientConfig& config, bool locked) {
    const float s = ui_scale();
    const bool name_ok = render_username_field(state);
    ImGui::TextUnformatted("Password");
    ImGui::SetNextItemWidth(-1);
    if (focus_field == Focus::Password && caret_may_move(state) && !settings_over) {
        ui::focus_next_item();
        focus_field = Focus::Stay;
    }
    // With EnterReturnsTrue the result tells of Enter and not of typing. Edits are therefore read
    // from IsItemEdited below, which speaks of the last item drawn: no widget may come between the
    // two.
    bool enter = ImGui::InputText("##password", password, sizeof password,
                                  ImGuiInputTextFlags_Password | ImGuiInputTextFlags_EnterReturnsTrue);
    ui::mark_for_tests("##password");
    // Enter with no field taking it (the form was filled, then clicked beside) signs in too.
    enter = enter || (ImGui::IsWindowFocused() && !ImGui::IsAnyItemActive() && caret_may_move(state) &&
                      (ImGui::IsKeyPressed(ImGuiKey_Enter, false) || ImGui::IsKeyPressed(ImGuiKey_KeypadEnter, false)));
    if (ImGui::IsItemEdited()) state.auth_error.clear();
    // The first change to the asterisks ends the use of the saved hash, and typing them again does
    // not bring it back: from then on the text itself is hashed.
    if (using_saved_credential && std::strcmp(password, "********") != 0) using_saved_credential = false;
    // The call stands on the left of || so that it runs on each frame, even when Enter was already
    // seen. The ID must be the one the checkbox below gets from its label.
    enter = ui::enter_passes_over(ImGui::GetID("Remember me")) || enter;
    ImGui::Checkbox("Remember me", &remember_me);
    if (state.server_password_required) {
        ImGui::TextUnformatted("Server password");
        ImGui::SetNextItemWidth(-1);
        ImGui::InputText("##server_password", server_password, sizeof server_password, ImGuiInputTextFlags_Password);
    }
    ImGui::Spacing();
    // Nothing goes out while a changed server key waits for the user's decision.
    const bool can = state.connection_state == conn::kLoggedOut && name_ok && (password[0] != 0 || using_saved_credential) &&
                     state.fingerprint_change_pinned.empty();
    if (!can) ImGui::BeginDisabled();
    ImGui::PushStyleColor(ImGuiCol_Button, col(theme->accent_button));
    const bool pressed = ImGui::Button("Log in##login_go", ImVec2(-1, 34 * s));
    ImGui::PopStyleColor();
    ui::mark_for_tests("Log in##login_go");
    if (!can) ImGui::EndDisabled();
    // A disabled button cannot be pressed, but Enter comes by other ways, so the same condition is
    // asked again here.
    if (can && (pressed || enter)) submit(AppState::PendingAuth::Kind::Login, state, net, config);
    if (!locked) {
        ImGui::Spacing();
        ImGui::TextDisabled("No account on this server?");
        ImGui::SameLine();
        const bool to_register = ImGui::SmallButton("Create one##to_register");
        ui::mark_for_tests("Create one##to_register");
        if (to_register) {
            register_mode = true;
            // The new account's form starts where the user types next.
            focus_field = username[0] == 0 ? Focus::Username : Focus::Password;
            state.auth_error.clear();
            // The field may hold the asterisks of a saved password, which must not become the new
            // account's password.
            password[0] = 0;
            password_again[0] = 0;
            using_saved_credential = false;
        }
    }
}

void LoginWindow::render_register_form(AppState& state, NetworkClient& net, ClientConfig& config, bool locked) {
    const float s = ui_scale();
    ImGui::TextUnformatted("Create an account");
    const bool name_ok = render_username_field(state);
    ImGui::TextUnformatted("Password");
    ImGui::SetNextItemWidth(-1);
    if (focus_field == Focus::Password && caret_may_move(state) && !settings_over) {
        ui::focus_next_item();
        focus_field = Focus::Stay;
    }
    if (ImGui::InputText("##password", password, sizeof password, ImGuiInputTextFlags_Password)) state.auth_error.clear();
    const PasswordStrength st = rate_password(password);
    if (!st.label.empty()) {
        // A password that is too short has level 0 and is drawn as an error whatever its colour
        // index says.
        const Color4& c = st.level == 0 || st.colour == 0 ? theme->error : st.colour == 1 ? theme->warning : theme->success;
        ImVec4 bar = col(c);
        if (st.colour == 1) bar.w = 1.0f;
        ImGui::PushStyleColor(ImGuiCol_PlotHistogram, bar);
        ImGui::ProgressBar(st.fill, ImVec2(-1, 4 * s), "");
        ImGui::PopStyleColor();
        ImGui::TextDisabled("%s", st.label.c_str());
    }
    ImGui::TextUnformatted("Password again");
    ImGui::SetNextItemWidth(-1);
    const bool enter = ImGui::InputText("##password_again", password_again, sizeof password_again,
                                        ImGuiInputTextFlags_Password | ImGuiInputTextFlags_EnterReturnsTrue);
    // No complaint while the second field is still empty; the button stays disabled all the same,
    // because the two texts must be equal.
    if (password_again[0] && std::strcmp(password_again, password) != 0)
        ImGui::TextColored(col(theme->error), "The passwords are not the same");
    if (state.server_password_required) {
        ImGui::TextUnformatted("Server password");
        ImGui::SetNextItemWidth(-1);
        ImGui::InputText("##server_password", server_password, sizeof server_password, ImGuiInputTextFlags_Password);
    }
    // Asked before the checkbox is drawn and kept apart from the field's own Enter; either of them
    // submits below.
    const bool enter_on_box = ui::enter_passes_over(ImGui::GetID("I am 13 or older##age_confirm"));
    ImGui::Checkbox("I am 13 or older##age_confirm", &age_confirmed);
    ui::mark_for_tests("I am 13 or older##age_confirm");
    ImGui::Spacing();
    // Any rating from weak upwards is accepted here. Length is the hard limit: under 8 bytes the
    // level does not reach 1.
    const bool can = state.connection_state == conn::kLoggedOut && name_ok && st.level >= 1 && std::strcmp(password, password_again) == 0 &&
                     age_confirmed && state.fingerprint_change_pinned.empty();
    if (!can) ImGui::BeginDisabled();
    ImGui::PushStyleColor(ImGuiCol_Button, col(theme->accent_button));
    const bool pressed = ImGui::Button("Create account##register_go", ImVec2(-1, 34 * s));
    ImGui::PopStyleColor();
    if (!can) ImGui::EndDisabled();
    if (can && (pressed || enter || enter_on_box)) submit(AppState::PendingAuth::Kind::Register, state, net, config);
    if (!locked) {
        ImGui::Spacing();
        const bool to_login = ImGui::SmallButton("< Back to log in##to_login");
        ui::mark_for_tests("< Back to log in##to_login");
        if (to_login) {
            register_mode = false;
            focus_field = username[0] == 0 ? Focus::Username : Focus::Password;
            state.auth_error.clear();
        }
    }
}

void LoginWindow::render_two_factor(AppState& state, NetworkClient& net) {
    const float s = ui_scale();
    // The first frame of a challenge. Forgetting the last code sent lets the first full code of
    // this login go out by itself. The flag also tells render later that this form was left.
    if (!two_factor_shown) {
        focus_code_field = true;
        recovery_mode = false;
        last_totp_sent.clear();
        two_factor_shown = true;
    }
    ImGui::Spacing();
    if (!recovery_mode) {
        ImGui::TextUnformatted("Enter the 6-digit code from your authenticator app:");
        if (focus_code_field) {
            ui::focus_next_item();
            focus_code_field = false;
        }
        ImGui::SetNextItemWidth(160 * s);
        const bool enter = ImGui::InputTextWithHint("##totp_code", "123456", totp_code, sizeof totp_code,
                                                    ImGuiInputTextFlags_CharsDecimal | ImGuiInputTextFlags_EnterReturnsTrue);
        ui::mark_for_tests("##totp_code");
        ImGui::SameLine();
        const bool six = std::strlen(totp_code) == 6;
        if (!six) ImGui::BeginDisabled();
        const bool verify = ImGui::Button("Verify##totp_go", ImVec2(80 * s, 0));
        if (!six) ImGui::EndDisabled();
        // Six characters are sent without a click. If the same code is typed again after a
        // refusal, it waits for Verify or Enter, so one wrong code is not repeated unasked.
        if (six && (last_totp_sent != totp_code || verify || enter)) {
            last_totp_sent = totp_code;
            const uint32_t code = static_cast<uint32_t>(std::stoul(totp_code));
            totp_code[0] = 0;
            submit_two_factor(code, "", state, net);
        }
    } else {
        ImGui::TextUnformatted("Enter one of your recovery codes:");
        if (focus_code_field) {
            ui::focus_next_item();
            focus_code_field = false;
        }
        ImGui::SetNextItemWidth(160 * s);
        const bool enter = ImGui::InputTextWithHint("##recovery_code", "xxxxx-xxxxx", recovery_code, sizeof recovery_code,
                                                    ImGuiInputTextFlags_EnterReturnsTrue);
        ImGui::SameLine();
        const bool any = recovery_code[0] != 0;
        if (!any) ImGui::BeginDisabled();
        const bool use = ImGui::Button("Use code##recovery_go", ImVec2(80 * s, 0));
        if (!any) ImGui::EndDisabled();
        if (any && (use || enter)) {
            // Copied before the field is emptied, as the message is built from it afterwards. The
            // numeric code is 0 when a recovery code is sent.
            const std::string code = recovery_code;
            recovery_code[0] = 0;
            submit_two_factor(0, code, state, net);
        }
        ImGui::TextDisabled("Each recovery code works once.");
    }
    ImGui::Checkbox("Trust this device for 30 days##trust_device", &trust_device);
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("Logins from this computer then need only the password.\nYou can remove it in Settings > Account.");
    const char* toggle = recovery_mode ? "Use the authenticator code##use_totp" : "Lost your phone? Use a recovery code##use_recovery";
    if (ImGui::SmallButton(toggle)) {
        recovery_mode = !recovery_mode;
        focus_code_field = true;
        state.auth_error.clear();
    }
    ImGui::SameLine();
    if (ImGui::SmallButton("Cancel##2fa")) {
        // The connection is closed here and the flag cleared, so render does not find a left-over
        // form on the next frame and disconnect again.
        state.connection_state = conn::kLoggedOut;
        state.auth_error.clear();
        disconnect(net);
        totp_code[0] = 0;
        recovery_code[0] = 0;
        two_factor_shown = false;
    }
}

void LoginWindow::render_import_popup(AppState& state, ClientConfig& config) {
    const float s = ui_scale();
    // The popup is opened here and not where the invite arrives: Dear ImGui ties a popup's ID to
    // the window being drawn, so OpenPopup and BeginPopupModal must be called in the same one. The
    // flag makes it open once per invite.
    if (import_popup_requested) {
        ImGui::OpenPopup("Connect to Server?");
        import_popup_requested = false;
        // The host comes from the invite, so it is made printable before it goes into the log.
        log::write(log::Level::Info, "Login", "Connect to Server? %s:%u", log::printable(pending_import.host).c_str(),
                   static_cast<unsigned>(pending_import.port));
    }
    // Kept at the middle: a window made smaller while it is open would leave it off the edge.
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    if (!ImGui::BeginPopupModal("Connect to Server?", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    const ui::DialogKeys keys = ui::dialog_keys();
    ImGui::Spacing();
    const ConnectionInfo& p = pending_import;
    if (!p.server_name.empty()) {
        ImGui::TextUnformatted("Server:");
        ImGui::SameLine();
        ImGui::TextColored(ImVec4(0.5f, 0.8f, 1.0f, 1.0f), "%s", p.server_name.c_str());
    }
    ImGui::TextUnformatted("Address:");
    ImGui::SameLine();
    ImGui::Text("%s:%u", p.host.c_str(), static_cast<unsigned>(p.port));
    if (!p.fingerprint.empty()) {
        ImGui::TextUnformatted("Fingerprint:");
        ImGui::SameLine();
        ImGui::TextColored(ImVec4(0.9f, 0.8f, 0.3f, 1.0f), "%s", p.fingerprint.c_str());
    }
    if (!p.description.empty()) {
        ImGui::TextUnformatted("Description:");
        ImGui::SameLine();
        ImGui::TextWrapped("%s", p.description.c_str());
    }
    if (!p.created_at.empty()) {
        ImGui::TextUnformatted("Created:");
        ImGui::SameLine();
        ImGui::TextColored(ImVec4(0.6f, 0.6f, 0.6f, 1.0f), "%s", p.created_at.c_str());
    }
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
    // The button stands before || so that it is drawn even on the frame where the key accepts; the
    // Cancel button below follows the same order.
    const bool use = ImGui::Button("Use this server", ImVec2(140 * s, 0)) || keys.accept;
    ImGui::SetItemDefaultFocus();
    ui::mark_for_tests("Use this server");
    ImGui::SameLine();
    const bool cancel = ImGui::Button("Cancel", ImVec2(120 * s, 0)) || keys.cancel;
    ui::mark_for_tests("Cancel##import_confirm");
    if (use) use_import(state, config);
    if (use || cancel) {
        // Back in the form, the caret waits where the user types next.
        focus_field = username[0] == 0 ? Focus::Username : Focus::Password;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// Makes the confirmed invite the form's target. It does not connect: that still takes the login or
// registration button.
void LoginWindow::use_import(AppState& state, ClientConfig& config) {
    // apply_server and not choose_server: the latter would raise address_changed, and the next
    // render would clear the key warning set further down.
    apply_server(pending_import.host, pending_import.port);
    apply_server_username(config);
    editing_server = false;
    // An invite must not quietly replace a key this server was already trusted with: the
    // changed-identity warning asks first, and nothing connects until the user trusts it.
    const std::string stored = config.pinned_fingerprint(pending_import.host, pending_import.port, "");
    // Hex digits may come in either case, so the invite's are raised before comparing: the same
    // key in lower case is no change. The warning needs two well-formed fingerprints; with none
    // stored yet, the invite's goes into the override below.
    const std::string offered = upper_ascii(pending_import.fingerprint);
    if (crypto::is_tls_key_fingerprint(stored) && crypto::is_tls_key_fingerprint(offered) && stored != offered) {
        config.server_host = pending_import.host;
        config.server_port = pending_import.port;
        // The offered key must not slip in as an override while the question is open. The
        // non-empty pinned field keeps both forms from submitting until it is cleared.
        fingerprint_override.clear();
        state.fingerprint_change_pinned = stored;
        state.fingerprint_change_offered = offered;
        return;
    }
    // May be empty when the invite carries no fingerprint; this also drops an override left by an
    // earlier invite.
    fingerprint_override = pending_import.fingerprint;
}

// ---------------------------------------------------------------------------
// Submission

void LoginWindow::submit(AppState::PendingAuth::Kind kind, AppState& state, NetworkClient& net, ClientConfig& config) {
    state.auth_error.clear();
    state.connection_state = conn::kConnecting;
    const std::string expected = config.pinned_fingerprint(host, static_cast<uint16_t>(port), fingerprint_override);
    // The connection left open by a failed attempt serves only the same server and pin: a login
    // typed for another address must never reach the previous one.
    if (net.connected && !net.is_for(host, static_cast<uint16_t>(port), expected)) net.disconnect();
    if (!net.connected) {
        // A salt belongs to one connection. Left over from the last one, it would make render
        // report that the greeting had come.
        state.server_salt.clear();
        // The setting may have been changed in this run: the attempt follows it as it stands now.
        net.allow_plaintext = config.allow_plaintext;
        if (!net.connect(host, static_cast<uint16_t>(port), expected)) {
            // The config and the history are still untouched here, so a server that could not be
            // reached is not recorded.
            state.auth_error = "Could not reach the server";
            state.connection_state = conn::kLoggedOut;
            return;
        }
    }
    const bool is_login = kind == AppState::PendingAuth::Kind::Login;
    state.connection_state = is_login ? conn::kLoginSent : conn::kRegistrationSent;
    state.auth_sent_at = std::chrono::steady_clock::now();
    // Taken as a copy before the lines below rewrite or clear config.saved_password_hash. A
    // registration hashes the typed text in any case.
    const std::string secret = (is_login && using_saved_credential) ? config.saved_password_hash : crypto::sha256_hex(password);
    config.server_host = host;
    config.server_port = static_cast<uint16_t>(port);
    config.username = username;
    if (remember_me) {
        config.remember_password = true;
        config.saved_password_hash = secret;
    } else {
        config.remember_password = false;
        config.saved_password_hash.clear();
    }
    ServerHistoryEntry entry;
    entry.host = host;
    entry.port = static_cast<uint16_t>(port);
    entry.last = now_ms() / 1000;
    entry.user = username;
    const std::string address = entry.address();
    // What the history knows about this server is carried over before the old entry is dropped.
    // The device value is kept only for the same user name, so another account does not inherit
    // it.
    for (const ServerHistoryEntry& e : config.server_history) {
        if (e.address() != address) continue;
        entry.name = e.name;
        entry.fingerprint = e.fingerprint;
        entry.fav = e.fav;
        entry.favorder = e.favorder;
        if (e.user == entry.user) entry.device = e.device;
        break;
    }
    // The server just used goes to the front and its former entry is left out, so an address is
    // not listed twice. The others keep their order, and the oldest falls off: 20 others and this
    // one make 21, cut to 20.
    std::vector<ServerHistoryEntry> kept{entry};
    // The entries are moved out, so config.server_history must not be read again until it is
    // replaced below.
    for (ServerHistoryEntry& e : config.server_history)
        if (e.address() != address) kept.push_back(std::move(e));
    if (kept.size() > 20) kept.resize(20);
    config.server_history = std::move(kept);
    state.key_store_password = secret;
    AppState::PendingAuth pa;
    pa.kind = kind;
    pa.username = username;
    pa.password_hash = secret;
    pa.server_password = server_password;
    pa.send_password_hash = false;
    state.pending_auth = pa;
    // A typed password that is not to be remembered is wiped from both fields now that its hash is
    // taken. After a refusal it has to be typed again, which is where render puts the caret.
    if (!using_saved_credential && !remember_me) {
        std::memset(password, 0, sizeof password);
        std::memset(password_again, 0, sizeof password_again);
    }
}

void LoginWindow::start_import() {
    static const std::vector<std::pair<std::string, std::string>> filters = {
        {"Jev Connection Files (*.jev)", "*.jev"},
        {"All Files (*.*)", "*"},
    };
    // The answer is not awaited here: render_import_dialog_wait polls for it on each frame.
    import_dialog.start_open(filters, "Import Connection File");
}

// While the dialog is open the window goes on drawing (and the session on running) behind a
// modal that takes the input, as the dialog would if it were ours.
void LoginWindow::render_import_dialog_wait(AppState& state) {
    std::string path;
    // A finished dialog with an empty path means that no file was picked, and nothing is said
    // about it.
    if (import_dialog.poll(path)) {
        if (!path.empty()) {
            if (auto info = parse_connection_file(path)) show_import_confirm(*info);
            else state.toast_error("That file is not a Jev connection file");
        }
        return;
    }
    // Both tests are needed. Once the dialog has ended the modal is still open, and the code must
    // go on to CloseCurrentPopup or the window would stay blocked.
    if (!import_dialog.running() && !ImGui::IsPopupOpen("Choose a connection file")) return;
    if (import_dialog.running() && !ImGui::IsPopupOpen("Choose a connection file")) ImGui::OpenPopup("Choose a connection file");
    const ImVec2 centre = ImGui::GetMainViewport()->GetCenter();
    ImGui::SetNextWindowPos(centre, ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    if (ImGui::BeginPopupModal("Choose a connection file", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::TextUnformatted("Pick the .jev file in the file dialog.");
        ui::mark_for_tests("Cancel##import_dialog");
        if (ImGui::Button("Cancel##import_dialog")) import_dialog.cancel();
        if (!import_dialog.running()) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
    state.animating = true;  // keep polling the dialog while it is open
}

// Sends either kind of code with the challenge the server gave. The connection state is left as it
// is, so the form stays up until an answer changes it.
void LoginWindow::submit_two_factor(uint32_t code, const std::string& recovery, AppState& state, NetworkClient& net) {
    Auth2faVerify v;
    // Bounded by the smaller of the two sizes, so neither array is overrun if they differ.
    std::memcpy(v.challenge.data(), state.two_factor_challenge.challenge.data(),
                std::min(v.challenge.size(), state.two_factor_challenge.challenge.size()));
    v.code = code;
    v.recovery_code = recovery;
    v.trust_device = trust_device;
    BinaryWriter w;
    serialize(w, v);
    net.send(MessageType::Auth2faVerify, w);
    state.auth_error.clear();
    // The field was emptied on sending; the caret returns to it in case another code is needed.
    focus_code_field = true;
}

}  // namespace quarn::client
