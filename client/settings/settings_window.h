// The settings window: a column of pages with a search over every group, the chosen page (or
// every matching group) beside it, and a Close footer. Pages edit ClientConfig directly; the
// window writes the settings file once a second at most, and only when its text changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <imgui.h>

#include "client/av/audio_device.h"
#include "client/media/media_disk_usage.h"
#include "client/app/client_config.h"
#include "client/app/network_client.h"
#include "client/state/app_state.h"
#include "client/state/settings_codes.h"
#include "client/ui/theme.h"
#include "core/paths.h"

namespace quarn::client {

inline constexpr int kSettingsPageCount = settings_page::kPageCount;
inline constexpr const auto& kPageTitles = settings_page::kTitles;
inline constexpr int kPageSection[kSettingsPageCount] = {0, 0, 0, 0, 1, 1, 1, 2, 2, 2};

// Whether a settings page is listed: the account page needs a session, the soundboard page
// also the right to manage sounds.
bool settings_page_visible(int page, const AppState& state);
// The step index of the media cache slider for a size in MB.
int media_cache_step_index(int mb);
// "256 MB", "1.0 GB", "900 KB".
std::string cache_size_text(uint64_t bytes);
// Quiet-hours slider text for minutes after midnight.
std::string quiet_time_text(int minutes);
// "None", "Mouse Middle", or SDL's scancode name ("?" when it has none).
std::string format_hotkey(int code);
// "None", or "Ctrl + Shift + K".
std::string format_keybind(int code);
// The strength meter of a new password: 0 too short, 1 weak, 2 fair, 3 good, 4 strong.
struct PasswordChangeStrength {
    int level = 0;
    const char* label = "Too short";
    float fill = 0;
};
PasswordChangeStrength password_change_strength(const char* password);

// "ABCD EFGH IJ": a setup key in groups of four.
std::string group_setup_key(const std::string& secret);

// Copies `text` into a fixed buffer of `size` bytes, cut at a character boundary so the
// buffer never ends in half a UTF-8 sequence.
void copy_utf8_bounded(char* buf, size_t size, const std::string& text);
// Writes the theme beside `path` and renames it over, so a crash never leaves half a file.
bool save_theme_atomically(const Theme& theme, const std::string& path);
// The name a theme file is listed under: the "name" value of its first ten lines, else `fallback`.
std::string theme_file_display_name(const std::string& path, const std::string& fallback);
// The seed of a generated theme from two clock readings in ms, in decimal.
std::string theme_seed(int64_t t1, int64_t t2);
// The file name the Export dialog proposes for a theme name, inside `folder`.
std::string theme_export_path(const std::string& folder, const std::string& theme_name);

// Checks a chosen image file: readable, not empty, within `max_kb` KB and decodable. True
// with the file's bytes as they are; each refusal raises its error toast.
bool check_image_file(AppState& state, const std::string& path, const std::string& what, unsigned max_kb,
                      std::vector<uint8_t>& out);
// Asks for an image file ("avatar", "banner" name it in the title and messages) beside the frame
// loop; once chosen, polled from the view, it is checked and `out` gets its bytes.
void start_image_dialog(FileDialogTask& dialog, const std::string& what, unsigned max_kb);
bool chosen_image_file(AppState& state, FileDialogTask& dialog, const std::string& what, unsigned max_kb,
                       std::vector<uint8_t>& out);
// One round button over the avatar tile: icon 0 replace, 1 remove; true on the frame it is clicked.
bool avatar_overlay_button(ImVec2 centre, float radius, int icon, const char* tooltip);
// A button showing the chosen emoji and a picker popup; writes the id, or "" for none.
void flair_emoji_picker(AppState& state, const char* id, std::string& value);
// The name's own colour, the default of unset flair colours.
ImVec4 flair_default_colour(const std::string& own_name, const ImVec4& window_bg);
// The texture range that shows a banner cropped to 3:1 around its centre.
void banner_crop(int width, int height, ImVec2& uv0, ImVec2& uv1);

// An auto-sized modal kept centred on the main viewport while its content makes it grow.
struct CentredModal {
    ImVec2 last_size{0, 0};
    bool resized = false;
    // Before BeginPopupModal: the width on first show, and the centre (again after a resize).
    void place(float width);
    // Inside the modal, right after it began.
    void track();
};

class SettingsWindow {
public:
    ~SettingsWindow();
    void render(bool& open, ClientConfig& config, AppState& state, NetworkClient& net, Theme& theme);

    void render_page(int page, ClientConfig& config, AppState& state, NetworkClient& net, Theme& theme, bool signed_in);
    bool begin_page(int page);
    bool group(const char* title, const char* keywords);
    bool filter_matches(const char* text) const;
    void render_footer(bool& open, ClientConfig& config, AppState& state, bool signed_in);
    void autosave(const ClientConfig& config, const Theme& theme);

    // Pages.
    void page_voice(ClientConfig& config, AppState& state, NetworkClient& net, bool signed_in);
    void page_notifications(ClientConfig& config, AppState& state);
    void render_auto_dnd_settings(ClientConfig& config, AppState& state);
    void page_appearance(ClientConfig& config, AppState& state, Theme& theme);
    void page_chat(ClientConfig& config, AppState& state);
    void render_media_cache_settings(ClientConfig& config, AppState& state);
    void page_account(ClientConfig& config, AppState& state, NetworkClient& net);
    void page_privacy(ClientConfig& config, AppState& state, NetworkClient& net, bool signed_in);
    void page_shortcuts(ClientConfig& config, AppState& state);
    void page_soundboard(ClientConfig& config, AppState& state, NetworkClient& net);
    void page_system(ClientConfig& config, AppState& state);
    void page_about(ClientConfig& config, AppState& state);

    // A tray icon stands on this desktop: minimising to the tray needs one. Set by the app.
    bool tray_available = false;

    int page = settings_page::kVoice;  // the current page, a settings_page::Page
    int page_drawn = 0;
    bool group_shown = false;
    bool page_title_matched = false;
    bool page_matched[kSettingsPageCount] = {};
    std::string settings_snapshot;
    bool custom_theme_edited = false;
    bool was_open = false;
    int64_t last_autosave_ms = 0;
    char filter[128] = {};
    // Where "jev_theme.json" and "themes" live; empty: the working directory.
    std::string theme_dir;

    // Page members.
    bool disk_usage_requested = false;
    std::shared_ptr<MediaDiskUsage> disk_usage = std::make_shared<MediaDiskUsage>();
    bool bio_loaded = false;
    bool custom_status_loaded = false;
    char bio_buf[257] = {};
    char status_buf[129] = {};
    int status_clear_choice = 0;
    char auto_dnd_apps_buf[512] = {};
    bool auto_dnd_apps_loaded = false;
    char p2p_dir_buf[512] = {};
    bool p2p_dir_loaded = false;
    std::string download_hint;
    // One binding (voice key or shortcut) is captured at a time: the setting it points at.
    int* capture_target = nullptr;
    bool capturing_voice_key = false;
    bool capturing_shortcut = false;

    bool voice_bitrate_custom = false;  // "Custom" picked while the rate still equals a preset
    bool stream_custom = false;
    std::vector<std::string> input_devices, output_devices;
    void refresh_devices();
    bool start_mic_test(const std::string& device);
    void stop_mic_test();
    void update_mic_level();
    bool mic_test_active = false;
    AudioDevice mic;
    float mic_level = 0, mic_smoothed = 0, mic_peak = 0;
    int mic_peak_hold = 0;

    void render_keybind(const char* label, int& code);
    void render_shortcut_keybind(const char* label, int& code);

    struct UserTheme {
        std::string name, path;
    };
    std::vector<UserTheme> user_themes;
    bool user_themes_scanned = false;
    void scan_user_themes();
    void become_custom(ClientConfig& config, AppState& state);
    std::string theme_file_path() const;
    std::string themes_folder() const;

    // Password change wizard.
    void open_password_wizard(AppState& state);
    void clear_password_wizard();
    void render_password_wizard(AppState& state, NetworkClient& net);
    bool pw_open = false;
    int pw_step = 0;
    bool pw_show = false;
    bool pw_focus_new = false;
    bool pw_step_started = false;
    char pw_current[128] = {};
    char pw_new[128] = {};
    char pw_repeat[128] = {};
    char pw_code[7] = {};
    std::string pw_error;
    int64_t pw_sent_ms = 0;
    CentredModal pw_modal;

    // Two-factor wizard: mode 0 closed, 1 set up, 2 turn off, 3 new recovery codes.
    void open_tfa_wizard(AppState& state, int mode);
    void clear_tfa_wizard();
    void render_tfa_wizard(AppState& state, NetworkClient& net);
    // Forgets a set-up answer that was never confirmed.
    static void forget_tfa_setup(AppState& state);
    int tfa_mode = 0;
    int tfa_step = 0;
    bool tfa_waiting = false;
    int64_t tfa_sent_ms = 0;
    bool tfa_focus = false;
    char tfa_password[128] = {};
    char tfa_code[7] = {};
    std::string tfa_last_code;
    bool tfa_saved = false;
    bool tfa_first_frame = false;
    CentredModal tfa_modal;

    // Soundboard upload: the sound's name and emoji, and the upload this page started.
    static constexpr size_t kSoundUploadMax = 10485760;
    bool upload_sound(AppState& state, NetworkClient& net, const std::string& path);
    char sb_name[64] = {};
    char sb_emoji[64] = {};
    bool sb_uploading = false;
    FileDialogTask sound_dialog_;
    FileDialogTask avatar_dialog_;
    FileDialogTask banner_dialog_;
    uint64_t sb_upload_id = 0;

    // Trusted devices of the two-factor group: asked again at most every 10 s, and at once
    // after a new login.
    void render_trusted_devices(AppState& state, NetworkClient& net);
    int64_t devices_asked_ms = 0;
    SessionToken devices_asked_token{};

    // Profile images and flair.
    void render_avatar_editor(AppState& state, NetworkClient& net);
    void render_flair_editor(AppState& state, NetworkClient& net);
    UserFlair flair_edit;
    bool flair_loaded = false;
    // The login the copy was loaded for.
    SessionToken flair_session{};
    uint32_t flair_owner = 0;

private:
    void closing_work(const ClientConfig& config, const Theme& theme);
    // Keeps the window inside the main window: smaller and moved in where the main window is
    // too small for the place and size the user gave it, which come back when it grows again.
    void fit_to_main_window();
    float wanted_[4] = {60, 60, 0, 0};  // x, y, width, height; width 0 until first drawn
    bool placed_ = false;                // moved by the user; centred until then
    float fitted_[4] = {0, 0, 0, 0};    // what the last fit set
    int page_scrolled_ = -2;             // the page whose scroll position the page pane holds; -1 a search
};

}  // namespace quarn::client
