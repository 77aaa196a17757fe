#include "client/ui/theme.h"

#include <imgui.h>

#include <charconv>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "core/log.h"
#include "platform/file_read.h"

namespace quarn::client {

namespace {

#define F(field) {#field, &Theme::field}
const Theme::ColorField s_color_fields[] = {
    F(window_bg), F(child_bg), F(popup_bg), F(border), F(separator), F(frame_bg), F(frame_bg_hovered),
    F(frame_bg_active), F(title_bg), F(title_bg_active), F(header), F(header_hovered), F(header_active),
    F(button), F(button_hovered), F(button_active), F(text), F(text_disabled), F(tab), F(tab_hovered),
    F(tab_active), F(scrollbar_bg), F(scrollbar_grab), F(danger_button), F(danger_button_hovered),
    F(danger_button_active), F(check_mark), F(slider_grab), F(username_text), F(timestamp_text),
    F(section_label), F(muted_text), F(link_text), F(success), F(warning), F(error), F(info), F(encrypted),
    F(accent_button), F(accent_button_hovered), F(badge_unread), F(badge_mention), F(transmitting),
    F(presence_online), F(presence_idle), F(presence_dnd), F(presence_lurking), F(presence_offline),
    F(whisper_accent), F(embed_bg), F(input_bar_bg), F(media_bg), F(pinned_label), F(player_bg), F(player_btn),
    F(player_btn_hovered), F(player_btn_active), F(player_btn_text), F(player_seek_bg), F(player_seek_grab),
    F(player_time_text), F(player_inactive_text),
    {nullptr, nullptr},
};
#undef F
static_assert(sizeof s_color_fields / sizeof s_color_fields[0] == 63);

// Locale-free "%.3f".
std::string fixed3(float v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 3);
    return std::string(buf, r.ptr);
}

// One "%f" of scanf: leading white space, an optional sign, then a number.
bool scan_float(const std::string& s, size_t& i, float& out) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    if (i < s.size() && s[i] == '+') ++i;
    const auto r = std::from_chars(s.data() + i, s.data() + s.size(), out, std::chars_format::general);
    if (r.ec != std::errc()) return false;
    i = static_cast<size_t>(r.ptr - s.data());
    return true;
}

// "[%f, %f, %f, %f]" from the first "[": commas required, a blank matches any white space.
bool scan_color(const std::string& line, Color4& c) {
    size_t i = line.find('[');
    if (i == std::string::npos) return false;
    ++i;
    float* parts[4] = {&c.r, &c.g, &c.b, &c.a};
    for (int k = 0; k < 4; ++k) {
        if (k > 0) {
            if (i >= line.size() || line[i] != ',') return false;
            ++i;
        }
        if (!scan_float(line, i, *parts[k])) return false;
    }
    return true;
}

std::string without_line_breaks(const std::string& s) {
    std::string out;
    for (char c : s)
        if (c != '\n' && c != '\r') out += c;
    return out;
}

}  // namespace

const Theme::ColorField* Theme::color_fields() { return s_color_fields; }
int Theme::color_field_count() { return 62; }

Theme Theme::dark_default() { return Theme(); }

Theme Theme::lichen_default() {
    Theme t;
    t.name = "Lichen";
    t.window_bg = {0.13f, 0.09f, 0.07f, 1};
    t.child_bg = {0.16f, 0.12f, 0.09f, 1};
    t.popup_bg = {0.11f, 0.07f, 0.06f, 0.95f};
    t.border = {0.25f, 0.17f, 0.12f, 1};
    t.separator = {0.3f, 0.21f, 0.15f, 1};
    t.frame_bg = {0.19f, 0.14f, 0.1f, 1};
    t.frame_bg_hovered = {0.24f, 0.17f, 0.13f, 1};
    t.frame_bg_active = {0.29f, 0.2f, 0.15f, 1};
    t.title_bg = {0.11f, 0.07f, 0.06f, 1};
    t.title_bg_active = {0.16f, 0.12f, 0.09f, 1};
    t.header = {0.29f, 0.2f, 0.14f, 1};
    t.header_hovered = {0.37f, 0.25f, 0.17f, 1};
    t.header_active = {0.47f, 0.3f, 0.2f, 1};
    t.button = {0.53f, 0.3f, 0.2f, 1};
    t.button_hovered = {0.67f, 0.47f, 0.37f, 1};
    t.button_active = {0.47f, 0.25f, 0.17f, 1};
    t.text = {0.9f, 0.84f, 0.77f, 1};
    t.text_disabled = {0.5f, 0.38f, 0.3f, 1};
    t.tab = {0.16f, 0.12f, 0.09f, 1};
    t.tab_hovered = {0.53f, 0.3f, 0.2f, 1};
    t.tab_active = {0.4f, 0.27f, 0.19f, 1};
    t.scrollbar_bg = {0.11f, 0.07f, 0.06f, 1};
    t.scrollbar_grab = {0.3f, 0.21f, 0.15f, 1};
    t.danger_button = {0.7f, 0.22f, 0.18f, 1};
    t.danger_button_hovered = {0.8f, 0.3f, 0.25f, 1};
    t.danger_button_active = {0.9f, 0.15f, 0.12f, 1};
    t.check_mark = {0.13f, 0.61f, 0.02f, 1};
    t.slider_grab = {0.88f, 0.47f, 0.26f, 1};
    t.username_text = {0.88f, 0.65f, 0.45f, 1};
    t.timestamp_text = {0.5f, 0.38f, 0.3f, 1};
    t.section_label = {0.55f, 0.4f, 0.3f, 1};
    t.muted_text = {0.4f, 0.3f, 0.22f, 1};
    t.link_text = {0.88f, 0.47f, 0.26f, 1};
    t.success = {0.13f, 0.61f, 0.02f, 1};
    t.warning = {0.88f, 0.72f, 0.26f, 1};
    t.error = {0.8f, 0.25f, 0.2f, 1};
    t.info = {0.6f, 0.5f, 0.8f, 1};
    t.encrypted = {0.13f, 0.61f, 0.02f, 0.8f};
    t.accent_button = {0.13f, 0.5f, 0.05f, 1};
    t.accent_button_hovered = {0.18f, 0.61f, 0.08f, 1};
    t.badge_unread = {0.88f, 0.72f, 0.26f, 1};
    t.badge_mention = {0.8f, 0.2f, 0.17f, 1};
    t.transmitting = {0.13f, 0.61f, 0.02f, 1};
    t.presence_online = {0.13f, 0.61f, 0.02f, 1};
    t.presence_idle = {0.88f, 0.72f, 0.26f, 1};
    t.presence_dnd = {0.8f, 0.25f, 0.2f, 1};
    t.presence_lurking = {0.65f, 0.4f, 0.85f, 1};
    t.presence_offline = {0.4f, 0.3f, 0.22f, 1};
    t.whisper_accent = {0.88f, 0.47f, 0.26f, 1};
    t.embed_bg = {0.11f, 0.07f, 0.06f, 1};
    t.input_bar_bg = {0.16f, 0.1f, 0.08f, 1};
    t.media_bg = {0.14f, 0.1f, 0.08f, 1};
    t.pinned_label = {0.88f, 0.72f, 0.26f, 1};
    t.player_bg = {0.11f, 0.07f, 0.06f, 0.9f};
    t.player_btn = {0, 0, 0, 0};
    t.player_btn_hovered = {0.9f, 0.84f, 0.77f, 0.2f};
    t.player_btn_active = {0.9f, 0.84f, 0.77f, 0.3f};
    t.player_btn_text = {0.9f, 0.84f, 0.77f, 0.9f};
    t.player_seek_bg = {0.25f, 0.17f, 0.12f, 0.7f};
    t.player_seek_grab = {0.88f, 0.47f, 0.26f, 1};
    t.player_time_text = {0.9f, 0.84f, 0.77f, 0.8f};
    t.player_inactive_text = {0.7f, 0.58f, 0.48f, 0.9f};
    t.window_rounding = 4;
    t.frame_rounding = 3;
    return t;
}

void Theme::apply() const {
    ImGuiStyle& style = ImGui::GetStyle();
    auto set = [&](ImGuiCol col, const Color4& c) { style.Colors[col] = ImVec4(c.r, c.g, c.b, c.a); };
    set(ImGuiCol_WindowBg, window_bg);
    set(ImGuiCol_ChildBg, child_bg);
    set(ImGuiCol_PopupBg, popup_bg);
    set(ImGuiCol_Border, border);
    set(ImGuiCol_Separator, separator);
    set(ImGuiCol_FrameBg, frame_bg);
    set(ImGuiCol_FrameBgHovered, frame_bg_hovered);
    set(ImGuiCol_FrameBgActive, frame_bg_active);
    set(ImGuiCol_TitleBg, title_bg);
    set(ImGuiCol_TitleBgActive, title_bg_active);
    set(ImGuiCol_Header, header);
    set(ImGuiCol_HeaderHovered, header_hovered);
    set(ImGuiCol_HeaderActive, header_active);
    set(ImGuiCol_Button, button);
    set(ImGuiCol_ButtonHovered, button_hovered);
    set(ImGuiCol_ButtonActive, button_active);
    set(ImGuiCol_Text, text);
    set(ImGuiCol_TextDisabled, text_disabled);
    set(ImGuiCol_Tab, tab);
    set(ImGuiCol_TabHovered, tab_hovered);
    set(ImGuiCol_TabActive, tab_active);  // the selected tab in Dear ImGui 1.86
    set(ImGuiCol_ScrollbarBg, scrollbar_bg);
    set(ImGuiCol_ScrollbarGrab, scrollbar_grab);
    set(ImGuiCol_CheckMark, check_mark);
    set(ImGuiCol_SliderGrab, slider_grab);
    // Tables take the theme's header and lines; the library's dark defaults are unreadable under a light text.
    set(ImGuiCol_TableHeaderBg, header);
    set(ImGuiCol_TableBorderStrong, border);
    set(ImGuiCol_TableBorderLight, separator);
    style.Colors[ImGuiCol_TableRowBgAlt] = ImVec4(text.r, text.g, text.b, 0.04f);
    // Behind a modal the screen darkens; the library's default grey would lighten a dark theme.
    style.Colors[ImGuiCol_ModalWindowDimBg] = ImVec4(0, 0, 0, 0.5f);
    style.WindowRounding = window_rounding;
    style.ChildRounding = frame_rounding;
    style.FrameRounding = frame_rounding;
    style.ScrollbarRounding = frame_rounding;
    style.GrabRounding = frame_rounding;
}

bool Theme::set_color(const std::string& key, const Color4& c) {
    for (const ColorField* f = s_color_fields; f->name; ++f) {
        if (key == f->name) {
            this->*(f->member) = c;
            return true;
        }
    }
    return false;
}

bool Theme::save_to_file(const std::string& path) const {
    std::ofstream out(path, std::ios::trunc);
    if (!out) return false;
    // The name is written unescaped; a line break in it would break the file's lines.
    out << "{\n    \"name\": \"" << without_line_breaks(name) << "\",\n";
    for (int i = 0; i < color_field_count(); ++i) {
        const Color4& c = this->*(s_color_fields[i].member);
        out << "    \"" << s_color_fields[i].name << "\": [" << fixed3(c.r) << ", " << fixed3(c.g) << ", "
            << fixed3(c.b) << ", " << fixed3(c.a) << "]" << (i + 1 < color_field_count() ? "," : "") << "\n";
    }
    out << "}\n";
    out.flush();
    return static_cast<bool>(out);
}

bool Theme::load_from_file(const std::string& path) {
    std::string text;
    const platform::ReadResult got = platform::read_file_capped(path, kThemeFileMax, text);
    if (got != platform::ReadResult::Ok) {
        if (got != platform::ReadResult::Missing)
            std::fprintf(stderr, "[Theme] Theme file %s refused (%s); it is left as it is\n", path.c_str(),
                         platform::read_result_text(got));
        return false;
    }
    *this = dark_default();
    bool mention_set = false;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        const size_t q1 = line.find('"');
        if (q1 == std::string::npos) continue;
        const size_t q2 = line.find('"', q1 + 1);
        if (q2 == std::string::npos) continue;
        const std::string key = line.substr(q1 + 1, q2 - q1 - 1);
        if (key == "name") {
            const size_t colon = line.find(':');
            const size_t v1 = colon == std::string::npos ? colon : line.find('"', colon + 1);
            const size_t v2 = v1 == std::string::npos ? v1 : line.find('"', v1 + 1);
            name = v2 == std::string::npos ? std::string() : line.substr(v1 + 1, v2 - v1 - 1);
            continue;
        }
        Color4 c;
        if (!scan_color(line, c)) continue;
        if (set_color(key, c) && key == "badge_mention") mention_set = true;
    }
    // Files from before the mention badge had its own colour take the error colour.
    if (!mention_set) badge_mention = error;
    std::printf("[Theme] Loaded '%s' from %s\n", log::printable(name).c_str(), path.c_str());
    return true;
}

std::string keep_custom_theme(const std::string& custom_path, const std::string& themes_dir, int64_t now) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::exists(custom_path, ec)) return {};
    Theme t;
    const bool loaded = t.load_from_file(custom_path);
    const std::string base = loaded && !t.name.empty() ? t.name : "Custom";
    const std::time_t when = static_cast<std::time_t>(now);
    std::tm local{};
    localtime_r(&when, &local);
    char stamp[64];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H%M", &local);
    std::string file = base + " (saved " + stamp + ").json";
    for (char& c : file)
        if (std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos) c = '_';
    // Keeps the name to one file of the folder, whatever control characters the theme name held.
    for (char& c : file)
        if (static_cast<unsigned char>(c) < 0x20) c = '_';
    fs::create_directories(themes_dir, ec);
    const fs::path target = fs::path(themes_dir) / file;
    if (fs::exists(target, ec)) return file;
    if (!fs::copy_file(custom_path, target, fs::copy_options::none, ec) || ec) return {};
    return file;
}

}  // namespace quarn::client
