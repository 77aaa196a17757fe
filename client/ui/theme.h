// The interface colours: a display name, 62 named colours and two corner radii. Panels read
// the colours by field name from the copy in AppState; apply() writes the ones Dear ImGui
// draws with into its style.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quarn::client {

struct Color4 {
    float r = 0, g = 0, b = 0, a = 1;
    bool operator==(const Color4&) const = default;
};

struct Theme {
    std::string name = "Dark";

    Color4 window_bg{0.18f, 0.19f, 0.21f, 1};
    Color4 child_bg{0.2f, 0.21f, 0.23f, 1};
    Color4 popup_bg{0.15f, 0.16f, 0.17f, 0.95f};
    Color4 border{0.12f, 0.13f, 0.14f, 1};
    Color4 separator{0.28f, 0.28f, 0.3f, 1};
    Color4 frame_bg{0.25f, 0.26f, 0.28f, 1};
    Color4 frame_bg_hovered{0.3f, 0.31f, 0.33f, 1};
    Color4 frame_bg_active{0.35f, 0.36f, 0.38f, 1};
    Color4 title_bg{0.12f, 0.13f, 0.14f, 1};
    Color4 title_bg_active{0.15f, 0.16f, 0.17f, 1};
    Color4 header{0.28f, 0.3f, 0.35f, 1};
    Color4 header_hovered{0.33f, 0.35f, 0.4f, 1};
    Color4 header_active{0.38f, 0.4f, 0.45f, 1};
    Color4 button{0.35f, 0.4f, 0.61f, 1};
    Color4 button_hovered{0.4f, 0.45f, 0.68f, 1};
    Color4 button_active{0.45f, 0.5f, 0.75f, 1};
    Color4 text{0.9f, 0.91f, 0.92f, 1};
    Color4 text_disabled{0.5f, 0.51f, 0.52f, 1};
    Color4 tab{0.2f, 0.21f, 0.23f, 1};
    Color4 tab_hovered{0.35f, 0.4f, 0.61f, 1};
    Color4 tab_active{0.28f, 0.32f, 0.5f, 1};
    Color4 scrollbar_bg{0.15f, 0.16f, 0.17f, 1};
    Color4 scrollbar_grab{0.35f, 0.36f, 0.38f, 1};
    Color4 danger_button{0.7f, 0.2f, 0.2f, 1};
    Color4 danger_button_hovered{0.8f, 0.3f, 0.3f, 1};
    Color4 danger_button_active{0.9f, 0.1f, 0.1f, 1};
    Color4 check_mark{0.45f, 0.55f, 0.85f, 1};
    Color4 slider_grab{0.4f, 0.45f, 0.68f, 1};
    Color4 username_text{0.7f, 0.7f, 1, 1};
    Color4 timestamp_text{0.5f, 0.5f, 0.5f, 1};
    Color4 section_label{0.6f, 0.6f, 0.6f, 1};
    Color4 muted_text{0.45f, 0.45f, 0.45f, 1};
    Color4 link_text{0.4f, 0.6f, 0.9f, 1};
    Color4 success{0.4f, 0.8f, 0.4f, 1};
    Color4 warning{1, 0.85f, 0.3f, 1};
    Color4 error{1, 0.4f, 0.4f, 1};
    Color4 info{0.6f, 0.8f, 1, 1};
    Color4 encrypted{0.3f, 0.9f, 0.3f, 0.8f};
    Color4 accent_button{0.2f, 0.6f, 0.3f, 1};
    Color4 accent_button_hovered{0.3f, 0.7f, 0.4f, 1};
    Color4 badge_unread{0.8f, 0.8f, 0.88f, 1};
    Color4 badge_mention{0.85f, 0.15f, 0.15f, 1};
    Color4 transmitting{0.3f, 0.85f, 0.4f, 1};
    Color4 presence_online{0.2f, 0.9f, 0.3f, 1};
    Color4 presence_idle{0.95f, 0.6f, 0.1f, 1};
    Color4 presence_dnd{0.9f, 0.2f, 0.2f, 1};
    Color4 presence_lurking{0.6f, 0.3f, 0.9f, 1};
    Color4 presence_offline{0.4f, 0.4f, 0.4f, 1};
    Color4 whisper_accent{0.6f, 0.4f, 1, 1};
    Color4 embed_bg{0.14f, 0.15f, 0.18f, 1};
    Color4 input_bar_bg{0.15f, 0.18f, 0.25f, 1};
    Color4 media_bg{0.18f, 0.19f, 0.22f, 1};
    Color4 pinned_label{0.9f, 0.7f, 0.2f, 1};
    Color4 player_bg{0.16f, 0.16f, 0.18f, 0.86f};
    Color4 player_btn{0, 0, 0, 0};
    Color4 player_btn_hovered{1, 1, 1, 0.2f};
    Color4 player_btn_active{1, 1, 1, 0.3f};
    Color4 player_btn_text{1, 1, 1, 0.9f};
    Color4 player_seek_bg{0.3f, 0.3f, 0.3f, 0.6f};
    Color4 player_seek_grab{1, 1, 1, 0.8f};
    Color4 player_time_text{1, 1, 1, 0.8f};
    Color4 player_inactive_text{0.8f, 0.8f, 0.8f, 0.9f};

    float window_rounding = 4;
    float frame_rounding = 3;

    struct ColorField {
        const char* name;  // nullptr ends the table
        Color4 Theme::*member;
    };

    // Twelve base colours from which from_palette derives every field.
    struct Palette {
        std::string name;
        Color4 bg, surface, raised, border, text, text_muted, accent, accent2, success, warning, danger, info;
        float rounding = 4;
    };

    struct Preset {
        const char* key;
        const char* display_name;
        Theme (*factory)();  // nullptr for the seeded generators
    };

    // The 62 fields in file order, then an entry whose name is nullptr.
    static const ColorField* color_fields();
    static int color_field_count();

    static Theme dark_default();
    static Theme lichen_default();
    static Theme light_default();
    static Theme frost_default();
    static Theme paper_default();
    static Theme dusk_default();
    static Theme olive_default();
    static Theme pink_default();
    static Theme from_palette(const Palette& p);
    static Theme random_theme(uint32_t seed);
    static Theme tumult_theme(uint32_t seed);
    static const std::vector<Preset>& presets();
    // "random[:seed]", "tumult[:seed]" or a preset key; false (out untouched) when it names nothing.
    static bool from_preset(const std::string& key, Theme& out);

    // Writes the colours that have a Dear ImGui counterpart, and the radii, into the current style.
    void apply() const;
    // Exact, case-sensitive field names; false for anything else, "name" included.
    bool set_color(const std::string& key, const Color4& c);
    bool save_to_file(const std::string& path) const;
    // Starts from the Dark theme; false (theme unchanged) only when the file cannot be opened
    // or is refused (not a regular file, or beyond kThemeFileMax), which a log line says.
    bool load_from_file(const std::string& path);
    static constexpr size_t kThemeFileMax = 1024 * 1024;
};

// Keeps a copy of the custom theme file in themes_dir under a dated name (local time of `now`,
// Unix seconds) and returns that file name; empty when nothing was kept.
std::string keep_custom_theme(const std::string& custom_path, const std::string& themes_dir, int64_t now);

}  // namespace quarn::client
