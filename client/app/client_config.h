// The persisted settings ("jev_settings.ini") and the command line on top of them.
//
// One key=value per line, keys in the order of the members below. Panels change members
// directly and call save_to_file; the protected secrets are written only through
// encrypt_credential (saved_credentials.h), never in the clear.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quarn::client {

// One remembered server.
struct ServerHistoryEntry {
    std::string host;
    uint16_t port = 7770;
    std::string name;
    std::string fingerprint;
    int64_t last = 0;       // Unix seconds of the last use; 0 or less = never
    bool fav = false;
    int favorder = 0;
    std::string user;       // user name last used there
    std::string device;     // trusted-device login token; stored only protected
    // Live status from the server prober; never saved.
    uint8_t status = 0;     // 0 unknown, 1 online, 2 offline, 3 probing
    uint32_t users_online = 0;
    uint32_t user_limit = 0;
    std::string detail;

    std::string address() const;  // "host:port"
    std::string display() const;  // "name (host:port)" or the address
};

inline constexpr const char* kDefaultRendezvousUrl = "wss://rendezvous.jev.chat/ws";
inline constexpr const char* kDefaultStunServer = "stun:stun.jev.chat:3478";

struct ClientConfig {
    struct Rendezvous {
        std::string url;
        bool enabled = true;
        bool operator==(const Rendezvous&) const = default;
    };
    struct StreamAudioPref {
        bool muted = false;
        float volume = 1.0f;
        bool operator==(const StreamAudioPref&) const = default;
    };

    // ---- never written to the file
    std::string settings_path;  // empty: "jev_settings.ini" in the working directory
    std::string media_cache_dir = "media_cache";
    bool link_connect_pending = false;
    std::string link_server_name;
    std::string link_fingerprint;
    std::string direct_secret;        // saved as direct_secret_encrypted
    // A stored Direct secret that cannot be unprotected here: written back as it was, so the
    // files sealed under it are not orphaned by a new one.
    std::string direct_secret_locked;
    std::string saved_password_hash;  // saved as saved_password_encrypted

    // ---- connection, account and window
    std::string server_host = "127.0.0.1";
    uint16_t server_port = 7770;
    std::string username;
    std::string input_device;
    std::string output_device;
    int window_width = 1280;
    int window_height = 720;
    float friend_color_r = 0.3f;
    float friend_color_g = 0.85f;
    float friend_color_b = 0.4f;

    // ---- voice
    int voice_mode = 1;  // 0 toggle, 1 push-to-talk, 2 voice activity
    int ptt_key = 228;
    int whisper_key = 230;
    int mute_toggle_key = 0;
    int deafen_toggle_key = 0;
    float noise_gate_threshold = 0.0f;
    bool noise_suppression = false;
    float vad_threshold = 0.5f;
    int voice_bitrate = 64;
    float transmit_volume = 1.0f;
    float receive_volume = 1.0f;

    // ---- voice effects
    bool voice_effects_enabled = false;
    float fx_pitch_semitones = 0.0f;
    float fx_reverb_room = 0.5f;
    float fx_reverb_damping = 0.5f;
    float fx_reverb_wet = 0.0f;
    bool fx_robot_enabled = false;
    float fx_robot_hz = 80.0f;
    bool fx_telephone_enabled = false;
    float fx_distortion_drive = 0.0f;
    int fx_bitcrush_bits = 16;
    int fx_bitcrush_rate_div = 1;

    // ---- media and text
    float media_scale = 0.15f;
    int max_image_megapixels = 50;
    float font_scale = 1.0f;
    std::string custom_font_path;
    float gif_speed = 1.0f;
    bool gif_animate = true;
    int media_cache_mb = 1024;

    // ---- chat appearance
    float message_group_spacing = 8.0f;
    bool jump_to_first_unread = true;
    int chat_layout = 0;
    float cozy_avatar_size = 36.0f;
    bool avatar_presence_dots = true;
    bool avatar_speaking_glow = true;
    int voice_avatar_react = 0;
    bool voice_level_meters = true;
    bool message_group_cards = false;
    bool message_slide_in = false;
    bool animated_reactions = false;
    bool word_effects = true;
    bool word_triggers = false;
    bool message_effects = false;
    bool show_avatar_rings = true;
    bool show_name_styles = false;
    bool show_profile_accents = false;
    int flair_motion = 1;

    // ---- notifications
    bool notification_sounds = true;
    float notification_volume = 0.5f;
    bool flash_taskbar = true;
    bool balloon_notifications = true;
    bool notify_channel_messages = true;
    bool notify_mentions = true;

    // ---- automatic do-not-disturb
    bool auto_dnd_fullscreen = true;
    bool auto_dnd_screen_share = true;
    std::string auto_dnd_apps;
    bool auto_dnd_quiet_hours = false;
    int auto_dnd_quiet_start = 1380;
    int auto_dnd_quiet_end = 420;
    bool auto_dnd_show_status = false;
    bool auto_dnd_allow_mentions = false;
    bool auto_dnd_allow_dms = false;
    bool auto_dnd_allow_calls = true;

    // ---- peer-to-peer and Direct mode
    int p2p_mode = 0;
    std::string p2p_download_dir;
    bool direct_enabled = false;
    std::vector<Rendezvous> direct_rendezvous{Rendezvous{kDefaultRendezvousUrl, true}};
    bool direct_use_servers = true;
    std::string direct_stun = kDefaultStunServer;
    std::string direct_name;

    // ---- privacy, security and friends
    bool notify_dms = true;
    bool send_typing_indicators = true;
    bool sign_messages = false;
    int image_autoload = 0;
    bool safe_image_formats = false;
    bool show_signature_badges = false;
    bool advanced_security = false;
    bool adv_pin_dm_keys = true;
    bool adv_warn_unsigned = true;
    bool adv_lookalike_names = true;
    bool adv_login_alerts = true;
    bool confirm_dm_calls = true;
    bool friends_split_online = false;

    // ---- reactions, emoji and channel lists
    std::string quick_react_emoji;
    std::set<uint64_t> muted_channels;
    std::set<uint64_t> mention_only_channels;
    std::set<uint64_t> pinned_channels;
    std::set<uint64_t> muted_dms;
    std::vector<std::string> recent_emojis;

    // ---- display, tray and screen sharing
    bool reduce_motion = false;
    bool seen_welcome_toast = false;
    bool retro_voice_style = false;
    int screensaver_timeout = 0;
    bool allow_plaintext = false;
    bool minimize_to_tray = true;
    int stream_width = 1280;
    int stream_height = 720;
    int stream_fps = 15;
    int stream_bitrate_kbps = 1500;

    // ---- theme and panes
    std::string theme_preset = "lichen";
    bool use_server_theme = false;
    float sidebar_width = 240.0f;
    float userlist_width = 240.0f;
    float thread_pane_width = 380.0f;

    // ---- shortcuts and panels
    int key_quick_switcher = 65550;
    int key_prev_channel = 65618;
    int key_next_channel = 65617;
    int key_prev_unread = 196690;
    int key_next_unread = 196689;
    int key_settings = 65590;
    int key_toggle_sidebar = 65541;
    int key_toggle_userlist = 196620;
    int key_fullscreen = 68;
    int key_search = 196617;
    bool show_sidebar = true;
    bool show_userlist = true;

    // ---- saved login
    bool remember_password = false;

    // ---- per user, spatial audio, server history
    std::unordered_map<std::string, float> user_volume;
    std::unordered_map<std::string, float> user_sound_volume;
    bool spatial_enabled = false;
    std::unordered_map<std::string, std::pair<float, float>> user_position;
    std::unordered_map<std::string, std::string> nicknames;
    std::unordered_map<std::string, StreamAudioPref> stream_audio;
    std::vector<ServerHistoryEntry> server_history;

    // Reads the settings file over the current values; false when it cannot be opened. A file
    // that is not a regular file, cannot be read or is beyond kSettingsFileMax is refused with
    // a log line and never saved over afterwards; one in which no line names a setting is first
    // kept beside as "jev_settings.ini.bad".
    bool load_from_file();
    // Writes the file through a temporary file renamed over the old one; false on any error.
    bool save_to_file() const;
    static constexpr size_t kSettingsFileMax = 16 * 1024 * 1024;
    bool settings_file_refused = false;
    std::string to_string() const;
    // Reads settings text over the current values (what load_from_file does with the file's text);
    // returns how many lines named a setting.
    int load_from_string(const std::string& text);
    std::string path() const;

    std::vector<std::string> direct_rendezvous_on() const;
    std::vector<std::string> direct_stun_list() const;

    // The fingerprint to pin for a server: a well-formed explicit one, else the one remembered
    // for exactly this host and port, else empty. Always upper case.
    std::string pinned_fingerprint(const std::string& host, uint16_t port, const std::string& explicit_fp) const;
};

// Splits at blanks, tabs and commas, dropping empty pieces.
std::vector<std::string> split_words(const std::string& text);

// What the command line asked for. The entry point prints `usage` and exits with 0 when
// `exit_requested` is set, before any output is redirected into the log.
struct LoadedConfig {
    ClientConfig config;
    bool exit_requested = false;
    std::string usage;
    // A --connect file could not be used; the window says so too.
    bool connect_file_failed = false;
};

// The connection file an argument names without --connect, as a file manager passes it: a path
// ending in ".jev", or a local "file://" URI of one (decoded). Empty for anything else.
std::string connection_file_argument(const std::string& arg);

// Defaults, then the settings file (settings_path when given), then the arguments.
LoadedConfig load_client_config(int argc, const char* const* argv, const std::string& settings_path = "");

// The exact --help text.
std::string usage_text();

}  // namespace quarn::client
