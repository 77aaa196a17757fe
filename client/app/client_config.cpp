#include "client/app/client_config.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <unordered_map>
#include <variant>

#include "client/app/connection_info.h"
#include "client/app/saved_credentials.h"
#include "client/app/version.h"
#include "core/crypto.h"
#include "core/log.h"
#include "platform/file_read.h"
#include "platform/file_replace.h"

namespace quarn::client {

std::string ServerHistoryEntry::address() const { return host + ":" + std::to_string(port); }

std::string ServerHistoryEntry::display() const {
    return name.empty() ? address() : name + " (" + address() + ")";
}

std::vector<std::string> split_words(const std::string& text) {
    std::vector<std::string> out;
    std::string word;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == ',') {
            if (!word.empty()) out.push_back(std::move(word));
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) out.push_back(std::move(word));
    return out;
}

namespace {

// ---------------------------------------------------------------------------
// Value text

std::string format_float(float v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6);
    return std::string(buf, r.ptr);
}

// Leading blanks allowed, anything after the number ignored, no number gives 0; the decimal
// point is "." whatever the locale.
float lenient_float(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    if (i < text.size() && text[i] == '+') ++i;
    double v = 0;
    const auto r = std::from_chars(text.data() + i, text.data() + text.size(), v, std::chars_format::general);
    if (r.ec != std::errc() || !std::isfinite(v)) return 0.0f;
    if (std::fabs(v) > std::numeric_limits<float>::max()) return v < 0 ? std::numeric_limits<float>::lowest() : std::numeric_limits<float>::max();
    return static_cast<float>(v);
}

int lenient_i32(const std::string& text) {
    const int64_t v = lenient_int(text);
    return static_cast<int>(std::clamp<int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

uint64_t lenient_u64(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    uint64_t v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const uint64_t digit = uint64_t(text[i] - '0');
        if (v > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::numeric_limits<uint64_t>::max();
        v = v * 10 + digit;
    }
    return v;
}

// The first `limit` bytes, backed off so that no UTF-8 sequence is cut in two.
std::string keep_first(const std::string& text, size_t limit) {
    if (text.size() <= limit) return text;
    size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return text.substr(0, n);
}

// ---------------------------------------------------------------------------
// The key table, in file order

enum class Special { Rendezvous, DirectSecret, RecentEmojis, SavedPassword, SavedPasswordHash };

using Member = std::variant<std::string ClientConfig::*, uint16_t ClientConfig::*, int ClientConfig::*,
                            float ClientConfig::*, bool ClientConfig::*, std::set<uint64_t> ClientConfig::*, Special>;

struct Field {
    const char* key;
    Member member;
    bool clamped = false;
    double lo = 0, hi = 0;
    size_t limit = 0;         // text: bytes kept on load; 0 = all
    bool skip_empty = false;  // text: line only when non-empty
};

Field clamp(const char* key, Member m, double lo, double hi) { return Field{key, m, true, lo, hi}; }
Field text(const char* key, std::string ClientConfig::*m, size_t limit = 0, bool skip_empty = false) {
    return Field{key, m, false, 0, 0, limit, skip_empty};
}

using C = ClientConfig;

const std::vector<Field>& fields() {
    static const std::vector<Field> table = {
        text("server_host", &C::server_host),
        {"server_port", &C::server_port},
        text("username", &C::username),
        text("input_device", &C::input_device),
        text("output_device", &C::output_device),
        {"window_width", &C::window_width},
        {"window_height", &C::window_height},
        {"friend_color_r", &C::friend_color_r},
        {"friend_color_g", &C::friend_color_g},
        {"friend_color_b", &C::friend_color_b},

        {"voice_mode", &C::voice_mode},
        {"ptt_key", &C::ptt_key},
        {"whisper_key", &C::whisper_key},
        {"mute_toggle_key", &C::mute_toggle_key},
        {"deafen_toggle_key", &C::deafen_toggle_key},
        {"noise_gate_threshold", &C::noise_gate_threshold},
        {"noise_suppression", &C::noise_suppression},
        clamp("vad_threshold", &C::vad_threshold, 0, 1),
        clamp("voice_bitrate", &C::voice_bitrate, 8, 512),
        {"transmit_volume", &C::transmit_volume},
        {"receive_volume", &C::receive_volume},

        {"voice_effects_enabled", &C::voice_effects_enabled},
        clamp("fx_pitch_semitones", &C::fx_pitch_semitones, -24, 24),
        clamp("fx_reverb_room", &C::fx_reverb_room, 0, 1),
        clamp("fx_reverb_damping", &C::fx_reverb_damping, 0, 1),
        clamp("fx_reverb_wet", &C::fx_reverb_wet, 0, 1),
        {"fx_robot_enabled", &C::fx_robot_enabled},
        clamp("fx_robot_hz", &C::fx_robot_hz, 5, 2000),
        {"fx_telephone_enabled", &C::fx_telephone_enabled},
        clamp("fx_distortion_drive", &C::fx_distortion_drive, 0, 1),
        clamp("fx_bitcrush_bits", &C::fx_bitcrush_bits, 2, 16),
        clamp("fx_bitcrush_rate_div", &C::fx_bitcrush_rate_div, 1, 32),

        {"media_scale", &C::media_scale},
        clamp("max_image_megapixels", &C::max_image_megapixels, 8, 64),
        clamp("font_scale", &C::font_scale, 0.5, 3.0),
        text("custom_font_path", &C::custom_font_path, 0, true),
        clamp("gif_speed", &C::gif_speed, 1.0, 3.0),
        {"gif_animate", &C::gif_animate},
        clamp("media_cache_mb", &C::media_cache_mb, 256, 51200),

        clamp("message_group_spacing", &C::message_group_spacing, 0, 32),
        {"jump_to_first_unread", &C::jump_to_first_unread},
        clamp("chat_layout", &C::chat_layout, 0, 1),
        clamp("cozy_avatar_size", &C::cozy_avatar_size, 24, 64),
        {"avatar_presence_dots", &C::avatar_presence_dots},
        {"avatar_speaking_glow", &C::avatar_speaking_glow},
        clamp("voice_avatar_react", &C::voice_avatar_react, 0, 2),
        {"voice_level_meters", &C::voice_level_meters},
        {"message_group_cards", &C::message_group_cards},
        {"message_slide_in", &C::message_slide_in},
        {"animated_reactions", &C::animated_reactions},
        {"word_effects", &C::word_effects},
        {"word_triggers", &C::word_triggers},
        {"message_effects", &C::message_effects},
        {"show_avatar_rings", &C::show_avatar_rings},
        {"show_name_styles", &C::show_name_styles},
        {"show_profile_accents", &C::show_profile_accents},
        clamp("flair_motion", &C::flair_motion, 0, 2),

        {"notification_sounds", &C::notification_sounds},
        clamp("notification_volume", &C::notification_volume, 0, 1),
        {"flash_taskbar", &C::flash_taskbar},
        {"balloon_notifications", &C::balloon_notifications},
        {"notify_channel_messages", &C::notify_channel_messages},
        {"notify_mentions", &C::notify_mentions},

        {"auto_dnd_fullscreen", &C::auto_dnd_fullscreen},
        {"auto_dnd_screen_share", &C::auto_dnd_screen_share},
        text("auto_dnd_apps", &C::auto_dnd_apps, 1024),
        {"auto_dnd_quiet_hours", &C::auto_dnd_quiet_hours},
        clamp("auto_dnd_quiet_start", &C::auto_dnd_quiet_start, 0, 1439),
        clamp("auto_dnd_quiet_end", &C::auto_dnd_quiet_end, 0, 1439),
        {"auto_dnd_show_status", &C::auto_dnd_show_status},
        {"auto_dnd_allow_mentions", &C::auto_dnd_allow_mentions},
        {"auto_dnd_allow_dms", &C::auto_dnd_allow_dms},
        {"auto_dnd_allow_calls", &C::auto_dnd_allow_calls},

        clamp("p2p_mode", &C::p2p_mode, 0, 1),
        text("p2p_download_dir", &C::p2p_download_dir, 1024),
        {"direct_enabled", &C::direct_enabled},
        {"direct_rendezvous", Special::Rendezvous},
        {"direct_use_servers", &C::direct_use_servers},
        text("direct_stun", &C::direct_stun, 512),
        text("direct_name", &C::direct_name, 64),
        {"direct_secret_encrypted", Special::DirectSecret},

        {"notify_dms", &C::notify_dms},
        {"send_typing_indicators", &C::send_typing_indicators},
        {"sign_messages", &C::sign_messages},
        clamp("image_autoload", &C::image_autoload, 0, 2),
        {"safe_image_formats", &C::safe_image_formats},
        {"show_signature_badges", &C::show_signature_badges},
        {"advanced_security", &C::advanced_security},
        {"adv_pin_dm_keys", &C::adv_pin_dm_keys},
        {"adv_warn_unsigned", &C::adv_warn_unsigned},
        {"adv_lookalike_names", &C::adv_lookalike_names},
        {"adv_login_alerts", &C::adv_login_alerts},
        {"confirm_dm_calls", &C::confirm_dm_calls},
        {"friends_split_online", &C::friends_split_online},

        text("quick_react_emoji", &C::quick_react_emoji, 0, true),
        {"muted_channels", &C::muted_channels},
        {"mention_only_channels", &C::mention_only_channels},
        {"pinned_channels", &C::pinned_channels},
        {"muted_dms", &C::muted_dms},
        {"recent_emojis", Special::RecentEmojis},

        {"reduce_motion", &C::reduce_motion},
        {"seen_welcome_toast", &C::seen_welcome_toast},
        {"retro_voice_style", &C::retro_voice_style},
        clamp("screensaver_timeout", &C::screensaver_timeout, 0, 60),
        {"allow_plaintext", &C::allow_plaintext},
        {"minimize_to_tray", &C::minimize_to_tray},
        clamp("stream_width", &C::stream_width, 640, 3840),
        clamp("stream_height", &C::stream_height, 480, 2160),
        clamp("stream_fps", &C::stream_fps, 5, 120),
        clamp("stream_bitrate_kbps", &C::stream_bitrate_kbps, 500, 15000),

        text("theme_preset", &C::theme_preset),
        {"use_server_theme", &C::use_server_theme},
        {"sidebar_width", &C::sidebar_width},
        {"userlist_width", &C::userlist_width},
        {"thread_pane_width", &C::thread_pane_width},

        {"key_quick_switcher", &C::key_quick_switcher},
        {"key_prev_channel", &C::key_prev_channel},
        {"key_next_channel", &C::key_next_channel},
        {"key_prev_unread", &C::key_prev_unread},
        {"key_next_unread", &C::key_next_unread},
        {"key_settings", &C::key_settings},
        {"key_toggle_sidebar", &C::key_toggle_sidebar},
        {"key_toggle_userlist", &C::key_toggle_userlist},
        {"key_fullscreen", &C::key_fullscreen},
        {"key_search", &C::key_search},
        {"show_sidebar", &C::show_sidebar},
        {"show_userlist", &C::show_userlist},

        {"remember_password", &C::remember_password},
        {"saved_password_encrypted", Special::SavedPassword},
        {"saved_password_hash", Special::SavedPasswordHash},  // read only, for older files
    };
    return table;
}

// ---------------------------------------------------------------------------
// Writing

struct Writer {
    std::string out;
    void line(const std::string& key, const std::string& value) {
        out += key;
        out += '=';
        out += value;
        out += '\n';
    }
};

std::string join_ids(const std::set<uint64_t>& ids) {
    std::string s;
    for (uint64_t id : ids) {
        if (!s.empty()) s += ',';
        s += std::to_string(id);
    }
    return s;
}

void write_field(Writer& w, const ClientConfig& c, const Field& f) {
    std::visit(
        [&](auto m) {
            using M = decltype(m);
            if constexpr (std::is_same_v<M, std::string C::*>) {
                if (std::string v = one_line(c.*m); !f.skip_empty || !v.empty()) w.line(f.key, v);
            } else if constexpr (std::is_same_v<M, uint16_t C::*> || std::is_same_v<M, int C::*>) {
                w.line(f.key, std::to_string(c.*m));
            } else if constexpr (std::is_same_v<M, float C::*>) {
                w.line(f.key, format_float(c.*m));
            } else if constexpr (std::is_same_v<M, bool C::*>) {
                w.line(f.key, c.*m ? "1" : "0");
            } else if constexpr (std::is_same_v<M, std::set<uint64_t> C::*>) {
                if (!(c.*m).empty()) w.line(f.key, join_ids(c.*m));
            } else {
                switch (m) {
                case Special::Rendezvous: {
                    std::string v;
                    for (const auto& r : c.direct_rendezvous) {
                        // An address of control characters alone would read back as nothing, and
                        // one that starts with "-" once they are dropped as a disabled one.
                        const std::string url = one_line(r.url);
                        if (url.empty() || (r.enabled && url[0] == '-')) continue;
                        if (!v.empty()) v += ' ';
                        if (!r.enabled) v += '-';
                        v += url;
                    }
                    w.line(f.key, v);
                    break;
                }
                case Special::DirectSecret:
                    if (!c.direct_secret.empty()) {
                        if (std::string p = encrypt_credential(c.direct_secret); !p.empty()) w.line(f.key, p);
                    } else if (!c.direct_secret_locked.empty()) {
                        w.line(f.key, one_line(c.direct_secret_locked));
                    }
                    break;
                case Special::RecentEmojis:
                    if (!c.recent_emojis.empty()) {
                        std::string v;
                        bool first = true;
                        for (const auto& e : c.recent_emojis) {
                            const std::string emoji = one_line(e);
                            if (emoji.empty() || emoji.find(',') != std::string::npos) continue;
                            if (!first) v += ',';
                            v += emoji;
                            first = false;
                        }
                        if (!v.empty()) w.line(f.key, v);
                    }
                    break;
                case Special::SavedPassword:
                    if (c.remember_password && !c.saved_password_hash.empty())
                        if (std::string p = encrypt_credential(c.saved_password_hash); !p.empty()) w.line(f.key, p);
                    break;
                case Special::SavedPasswordHash:
                    break;  // never written: the clear form is read only to upgrade old files
                }
            }
        },
        f.member);
}

// Map entries in key order, so that the same settings always give the same text.
template <class Map>
std::vector<std::pair<std::string, typename Map::const_pointer>> sorted(const Map& m) {
    // Keyed as written: control characters dropped. Keys that become empty or the same as
    // another's would not read back as they were; of equal ones the last in order is kept, as
    // a reader keeps the later line.
    std::vector<typename Map::const_pointer> raw;
    for (const auto& e : m) raw.push_back(&e);
    std::sort(raw.begin(), raw.end(), [](auto a, auto b) { return a->first < b->first; });
    std::map<std::string, typename Map::const_pointer> kept;
    for (auto e : raw)
        if (std::string key = one_line(e->first); !key.empty()) kept[key] = e;
    std::vector<std::pair<std::string, typename Map::const_pointer>> out(kept.begin(), kept.end());
    return out;
}

// ---------------------------------------------------------------------------
// Reading

void read_field(ClientConfig& c, const Field& f, const std::string& value) {
    std::visit(
        [&](auto m) {
            using M = decltype(m);
            if constexpr (std::is_same_v<M, std::string C::*>) {
                c.*m = f.limit ? keep_first(value, f.limit) : value;
            } else if constexpr (std::is_same_v<M, uint16_t C::*>) {
                // A number that does not fit (or port 0) keeps the default rather than wrapping.
                const int64_t v = lenient_int(value);
                if (v >= 1 && v <= 65535) c.*m = static_cast<uint16_t>(v);
            } else if constexpr (std::is_same_v<M, int C::*>) {
                const int64_t wide = lenient_int(value);
                if (!f.clamped && (wide < std::numeric_limits<int>::min() || wide > std::numeric_limits<int>::max())) return;
                int v = lenient_i32(value);
                if (f.clamped) v = std::clamp(v, int(f.lo), int(f.hi));
                c.*m = v;
            } else if constexpr (std::is_same_v<M, float C::*>) {
                float v = lenient_float(value);
                if (f.clamped) v = std::clamp(v, float(f.lo), float(f.hi));
                c.*m = v;
            } else if constexpr (std::is_same_v<M, bool C::*>) {
                c.*m = lenient_int(value) != 0;
            } else if constexpr (std::is_same_v<M, std::set<uint64_t> C::*>) {
                auto& set = c.*m;
                set.clear();
                size_t start = 0;
                while (true) {
                    const size_t comma = value.find(',', start);
                    const uint64_t id = lenient_u64(value.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
                    if (id != 0) set.insert(id);
                    if (comma == std::string::npos) break;
                    start = comma + 1;
                }
            } else {
                switch (m) {
                case Special::Rendezvous:
                    c.direct_rendezvous.clear();
                    for (const std::string& word : split_words(keep_first(value, 4096))) {
                        ClientConfig::Rendezvous r;
                        r.enabled = word[0] != '-';
                        r.url = r.enabled ? word : word.substr(1);
                        if (!r.url.empty() && r.url.size() <= 512 && c.direct_rendezvous.size() <= 15)
                            c.direct_rendezvous.push_back(std::move(r));
                    }
                    break;
                case Special::DirectSecret:
                    c.direct_secret = decrypt_credential(value);
                    c.direct_secret_locked = c.direct_secret.empty() ? value : std::string();
                    break;
                case Special::RecentEmojis: {
                    c.recent_emojis.clear();
                    std::stringstream in(value);
                    std::string piece;
                    while (std::getline(in, piece, ','))
                        if (!piece.empty()) c.recent_emojis.push_back(piece);
                    break;
                }
                case Special::SavedPassword:
                    c.saved_password_hash = decrypt_credential(value);
                    break;
                case Special::SavedPasswordHash:
                    if (c.saved_password_hash.empty()) c.saved_password_hash = value;
                    break;
                }
            }
        },
        f.member);
}

const std::unordered_map<std::string, const Field*>& field_index() {
    static const auto index = [] {
        std::unordered_map<std::string, const Field*> m;
        for (const Field& f : fields()) m.emplace(f.key, &f);
        return m;
    }();
    return index;
}

bool starts_with(const std::string& s, const char* prefix, std::string& rest) {
    const size_t n = std::char_traits<char>::length(prefix);
    if (s.compare(0, n, prefix) != 0) return false;
    rest = s.substr(n);
    return true;
}

// Attributes of history entries, applied by index once every host line has been read.
struct HistoryAttributes {
    std::map<int, std::string> name, fp, user, device;
    std::map<int, int64_t> last;
    std::map<int, bool> fav;
    std::map<int, int> favorder;
};

}  // namespace

// ---------------------------------------------------------------------------

std::string ClientConfig::path() const { return settings_path.empty() ? "jev_settings.ini" : settings_path; }

std::string ClientConfig::to_string() const {
    Writer w;
    for (const Field& f : fields()) write_field(w, *this, f);
    for (const auto& [key, e] : sorted(user_volume)) w.line("uservol_" + key, format_float(e->second));
    for (const auto& [key, e] : sorted(user_sound_volume)) w.line("usersndvol_" + key, format_float(e->second));
    w.line("spatial_enabled", spatial_enabled ? "1" : "0");
    for (const auto& [key, e] : sorted(user_position))
        w.line("userpos_" + key, format_float(e->second.first) + "," + format_float(e->second.second));
    for (const auto& [key, e] : sorted(nicknames))
        if (const std::string nick = one_line(e->second); !nick.empty()) w.line("nickname_" + key, nick);
    for (const auto& [key, e] : sorted(stream_audio))
        w.line("stream_audio_" + key, std::string(e->second.muted ? "1" : "0") + "," + format_float(e->second.volume));
    w.line("server_history_count", std::to_string(server_history.size()));
    for (size_t i = 0; i < server_history.size(); ++i) {
        const ServerHistoryEntry& h = server_history[i];
        const std::string n = std::to_string(i);
        w.line("server_history_" + n, one_line(h.host) + ":" + std::to_string(h.port));
        // Text that is empty once cleaned would read back as no line at all.
        auto text_line = [&](const char* key, const std::string& value) {
            if (std::string v = one_line(value); !v.empty()) w.line(key + n, v);
        };
        text_line("server_history_name_", h.name);
        text_line("server_history_fp_", h.fingerprint);
        if (h.last > 0) w.line("server_history_last_" + n, std::to_string(h.last));
        if (h.fav) w.line("server_history_fav_" + n, "1");
        if (h.favorder != 0) w.line("server_history_favorder_" + n, std::to_string(h.favorder));
        text_line("server_history_user_", h.user);
        if (!h.device.empty())
            if (std::string p = encrypt_credential(h.device); !p.empty()) w.line("server_history_device_" + n, p);
    }
    return w.out;
}

int ClientConfig::load_from_string(const std::string& text) {
    HistoryAttributes attr;
    int recognised = 0;
    // Host lines in file order; attributes name them by that order, dropped ones included.
    std::vector<int> history_order;
    int history_lines = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);

        if (auto it = field_index().find(key); it != field_index().end()) {
            read_field(*this, *it->second, value);
            ++recognised;
            continue;
        }
        if (key == "spatial_enabled") {
            spatial_enabled = lenient_int(value) != 0;
            ++recognised;
            continue;
        }
        if (key == "server_history_count") {
            const int64_t n = lenient_int(value);
            if (n >= 1 && n <= 20) server_history.reserve(static_cast<size_t>(n));
            ++recognised;
            continue;
        }
        std::string rest;
        for (const char* prefix : {"uservol_", "usersndvol_", "userpos_", "nickname_", "stream_audio_", "server_history_"})
            if (key.rfind(prefix, 0) == 0) {
                ++recognised;
                break;
            }
        auto index = [&] { return static_cast<int>(std::clamp<int64_t>(lenient_int(rest), -1, std::numeric_limits<int>::max())); };
        if (starts_with(key, "uservol_", rest)) {
            if (!rest.empty()) user_volume[rest] = lenient_float(value);
        } else if (starts_with(key, "usersndvol_", rest)) {
            if (!rest.empty()) user_sound_volume[rest] = lenient_float(value);
        } else if (starts_with(key, "userpos_", rest)) {
            const size_t comma = value.find(',');
            if (!rest.empty() && comma != std::string::npos)
                user_position[rest] = {std::clamp(lenient_float(value.substr(0, comma)), -1.0f, 1.0f),
                                       std::clamp(lenient_float(value.substr(comma + 1)), -1.0f, 1.0f)};
        } else if (starts_with(key, "nickname_", rest)) {
            if (!rest.empty() && !value.empty()) nicknames[rest] = value;
        } else if (starts_with(key, "stream_audio_", rest)) {
            if (rest.empty()) continue;
            StreamAudioPref pref;
            if (const size_t comma = value.find(','); comma != std::string::npos) {
                pref.muted = lenient_int(value.substr(0, comma)) != 0;
                pref.volume = std::clamp(lenient_float(value.substr(comma + 1)), 0.0f, 1.0f);
            }
            stream_audio[rest] = pref;
        } else if (starts_with(key, "server_history_name_", rest)) {
            if (!value.empty()) attr.name[index()] = value;
        } else if (starts_with(key, "server_history_fp_", rest)) {
            if (!value.empty()) attr.fp[index()] = upper_ascii(value);
        } else if (starts_with(key, "server_history_last_", rest)) {
            attr.last[index()] = lenient_int(value);
        } else if (starts_with(key, "server_history_user_", rest)) {
            if (!value.empty()) attr.user[index()] = value;
        } else if (starts_with(key, "server_history_device_", rest)) {
            if (value.empty()) continue;
            // A token that an older writer stored in the clear is taken as it stands.
            std::string token = decrypt_credential(value);
            attr.device[index()] = token.empty() ? value : token;
        } else if (starts_with(key, "server_history_favorder_", rest)) {
            attr.favorder[index()] = lenient_i32(value);
        } else if (starts_with(key, "server_history_fav_", rest)) {
            attr.fav[index()] = lenient_int(value) != 0;
        } else if (starts_with(key, "server_history_", rest)) {
            if (value.empty()) continue;
            const int order = history_lines++;
            ServerHistoryEntry e;
            int64_t port = e.port;
            if (const size_t colon = value.rfind(':'); colon != std::string::npos) {
                e.host = value.substr(0, colon);
                port = lenient_int(value.substr(colon + 1));
            } else {
                e.host = value;
            }
            // Control characters are dropped as the writer drops them, so an entry reads the
            // same after a save. One that names no host or no usable port could never be
            // connected to.
            e.host = one_line(e.host);
            if (e.host.empty() || port < 1 || port > 65535) continue;
            e.port = static_cast<uint16_t>(port);
            server_history.push_back(std::move(e));
            history_order.push_back(order);
        }
    }

    auto apply = [&](const auto& values, auto field) {
        for (const auto& [i, v] : values)
            for (size_t k = 0; k < history_order.size(); ++k)
                if (history_order[k] == i) server_history[k].*field = v;
    };
    apply(attr.name, &ServerHistoryEntry::name);
    apply(attr.fp, &ServerHistoryEntry::fingerprint);
    apply(attr.last, &ServerHistoryEntry::last);
    apply(attr.fav, &ServerHistoryEntry::fav);
    apply(attr.favorder, &ServerHistoryEntry::favorder);
    apply(attr.user, &ServerHistoryEntry::user);
    apply(attr.device, &ServerHistoryEntry::device);
    return recognised;
}

bool ClientConfig::load_from_file() {
    std::string text;
    const platform::ReadResult got = platform::read_file_capped(path(), kSettingsFileMax, text);
    if (got == platform::ReadResult::Missing) return false;
    if (got != platform::ReadResult::Ok) {
        // Saving defaults over it would lose what it holds.
        settings_file_refused = true;
        std::fprintf(stderr, "[Config] Settings file %s refused (%s); it is left as it is\n", path().c_str(),
                     platform::read_result_text(got));
        return false;
    }
    if (load_from_string(text) == 0 && text.find_first_not_of(" \t\r\n") != std::string::npos) {
        // Nothing in it could be read: kept beside, so the defaults written next lose nothing.
        const std::string bad = path() + ".bad";
        const bool kept = platform::replace_file(bad, text, 0600);
        const int err = errno;
        if (kept)
            std::fprintf(stderr, "[Config] Settings file %s could not be read; kept as %s\n", path().c_str(), bad.c_str());
        else
            std::fprintf(stderr, "[Config] Settings file %s could not be read, nor kept as %s%s\n", path().c_str(), bad.c_str(),
                         err == ELOOP ? " (a symbolic link there is not followed)" : "");
        return false;
    }
    std::printf("[Config] Settings loaded from %s\n", path().c_str());
    return true;
}

bool ClientConfig::save_to_file() const {
    if (settings_file_refused) {
        std::fprintf(stderr, "[Config] Settings not saved: %s was refused when read\n", path().c_str());
        return false;
    }
    const bool saved = platform::replace_file(path(), to_string(), 0600);
    const int err = errno;
    if (!saved) {
        if (err == ELOOP)
            std::fprintf(stderr, "[Config] Settings not saved: %s is a symbolic link, which is not followed nor replaced\n",
                         path().c_str());
        else
            std::fprintf(stderr, "[Config] Failed to save settings to %s\n", path().c_str());
        return false;
    }
    std::printf("[Config] Settings saved to %s\n", path().c_str());
    return true;
}

std::vector<std::string> ClientConfig::direct_rendezvous_on() const {
    std::vector<std::string> out;
    for (const auto& r : direct_rendezvous)
        if (r.enabled && !r.url.empty()) out.push_back(r.url);
    return out;
}

std::vector<std::string> ClientConfig::direct_stun_list() const { return split_words(direct_stun); }

std::string ClientConfig::pinned_fingerprint(const std::string& host, uint16_t port, const std::string& explicit_fp) const {
    if (crypto::is_tls_key_fingerprint(explicit_fp)) return upper_ascii(explicit_fp);
    for (const ServerHistoryEntry& e : server_history) {
        if (e.host != host || e.port != port) continue;
        return crypto::is_tls_key_fingerprint(e.fingerprint) ? upper_ascii(e.fingerprint) : std::string();
    }
    return {};
}

// ---------------------------------------------------------------------------
// Command line

std::string usage_text() {
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "Jev Client v%s\n"
                  "Usage: jev_client [options] [quarn://...]\n"
                  "  --host <address>      Server address (default: 127.0.0.1)\n"
                  "  --port <port>         Server port (default: %u)\n"
                  "  --connect <file.jev>  Load connection details from file\n"
                  "  quarn://host:port[/name][?fp=<fingerprint>]  Connect via URL scheme\n",
                  kClientVersion, 7770u);
    return buf;
}

std::string connection_file_argument(const std::string& arg) {
    constexpr std::string_view kExtension = ".jev";
    constexpr std::string_view kFileScheme = "file://";
    std::string path = arg;
    if (arg.rfind(kFileScheme, 0) == 0) {
        // Only a local file: "file:///path" or "file://localhost/path", percent-escapes decoded.
        std::string rest = arg.substr(kFileScheme.size());
        if (rest.rfind("localhost/", 0) == 0) rest.erase(0, std::string_view("localhost").size());
        if (rest.empty() || rest[0] != '/') return {};
        const auto hex = [](char ch) -> int {
            if (ch >= '0' && ch <= '9') return ch - '0';
            ch = static_cast<char>(ch | 0x20);
            return ch >= 'a' && ch <= 'f' ? ch - 'a' + 10 : -1;
        };
        path.clear();
        for (size_t i = 0; i < rest.size(); ++i) {
            const bool escape = rest[i] == '%' && i + 2 < rest.size() && hex(rest[i + 1]) >= 0 && hex(rest[i + 2]) >= 0;
            if (!escape) {
                path += rest[i];
                continue;
            }
            const char byte = static_cast<char>(hex(rest[i + 1]) * 16 + hex(rest[i + 2]));
            if (byte == '\0') return {};
            path += byte;
            i += 2;
        }
    } else if (arg.empty() || arg[0] == '-') {
        return {};
    }
    if (path.size() <= kExtension.size() || path.compare(path.size() - kExtension.size(), kExtension.size(), kExtension) != 0)
        return {};
    return path;
}

LoadedConfig load_client_config(int argc, const char* const* argv, const std::string& settings_path) {
    LoadedConfig result;
    ClientConfig& c = result.config;
    c.settings_path = settings_path;
    c.load_from_file();
    // A link's server, or a file's: its key and name travel on, so the pin is not lost.
    const auto take = [&c](const ConnectionInfo& info) {
        c.server_host = info.host;
        c.server_port = info.port;
        if (!info.server_name.empty()) c.link_server_name = info.server_name;
        if (!info.fingerprint.empty()) c.link_fingerprint = info.fingerprint;
        c.link_connect_pending = true;
    };
    const auto load_connection_file = [&](const std::string& file) {
        if (auto info = parse_connection_file(file)) {
            take(*info);
            std::printf("[Config] Loaded connection file: %s:%u\n", info->host.c_str(), unsigned(info->port));
        } else {
            std::fprintf(stderr, "[Config] Failed to parse connection file: %s\n", log::printable(file).c_str());
            result.connect_file_failed = true;
        }
    };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i] ? argv[i] : "";
        const bool has_value = i + 1 < argc && argv[i + 1];
        if (arg == "--host" && has_value) {
            c.server_host = argv[++i];
        } else if (arg == "--port" && has_value) {
            const int64_t port = lenient_int(argv[++i]);
            if (port >= 1 && port <= 65535) c.server_port = static_cast<uint16_t>(port);
            else std::fprintf(stderr, "[Config] Ignoring --port %s: not a port number\n", log::printable(argv[i]).c_str());
        } else if (arg == "--connect" && has_value) {
            load_connection_file(argv[++i]);
        } else if (const std::string path = connection_file_argument(arg); !path.empty()) {
            load_connection_file(path);
        } else if (arg == "--help" || arg == "-h") {
            result.exit_requested = true;
            result.usage = usage_text();
            return result;
        } else if (arg.rfind("quarn://", 0) == 0) {
            if (auto info = parse_connection_string(arg)) {
                take(*info);
                std::printf("[Config] quarn:// URL connect: %s:%u\n", info->host.c_str(), unsigned(info->port));
            } else {
                std::fprintf(stderr, "[Config] Failed to parse quarn:// URL: %s\n", log::printable(arg).c_str());
            }
        }
    }
    return result;
}

}  // namespace quarn::client
