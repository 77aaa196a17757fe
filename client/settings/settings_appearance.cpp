// The appearance page: themes, the user's theme files and the colour editor.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "client/app/test_hooks.h"
#include "client/admin/admin_panel.h"
#include "client/settings/settings_window.h"
#include "client/state/presence_codes.h"
#include "client/ui/row_visuals.h"
#include "core/paths.h"
#include "platform/file_read.h"
#include "core/records_profile.h"
#include "core/records_users.h"
#include "core/utf8.h"

namespace quarn::client {

namespace fs = std::filesystem;

// Cuts between characters, never inside one, and ends with a NUL. With a size of 4, "abé" (4
// bytes) becomes "ab", since the two bytes of the last letter would leave no room for the NUL. A
// size of 0 leaves the buffer untouched, which also keeps size - 1 from wrapping around.
void copy_utf8_bounded(char* buf, size_t size, const std::string& text) {
    if (size == 0) return;
    size_t n = 0;
    while (n < text.size()) {
        const size_t len = utf8_char_length(reinterpret_cast<const unsigned char*>(text.data() + n), text.size() - n);
        const size_t step = len == 0 ? 1 : len;  // a stray byte is copied alone
        if (n + step > size - 1) break;
        n += step;
    }
    std::memcpy(buf, text.data(), n);
    buf[n] = '\0';
}

// Writes the theme beside its target and then renames it. The rename replaces the old file in one
// step, so a reader never meets a half-written theme. When the write itself fails, the file at
// path stays as it was.
bool save_theme_atomically(const Theme& theme, const std::string& path) {
    const std::string tmp = path + ".tmp";
    if (!theme.save_to_file(tmp)) {
        std::error_code ec;
        fs::remove(tmp, ec);
        return false;
    }
    std::error_code ec;
    fs::rename(tmp, path, ec);
    if (ec) fs::remove(tmp, ec);
    return !ec;
}

// Searches the text rather than parsing JSON: the line "name": "Dusk" gives Dusk. Key and value
// must share a line, and the value ends at the next quote, so an escaped quote cuts it short. The
// fallback is returned when no such line turns up in the first ten, or when the file cannot be
// opened.
std::string theme_file_display_name(const std::string& path, const std::string& fallback) {
    std::ifstream in(path);
    std::string line;
    // Only the head is read: a theme file names itself near the top, and a big file costs nothing.
    for (int n = 0; n < 10 && std::getline(in, line); ++n) {
        const size_t key = line.find("\"name\"");
        if (key == std::string::npos) continue;
        // Steps over the key, which is six characters with its quotes. The colon test below skips
        // lines where the same text is a value and not a key.
        size_t i = key + 6;
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size() || line[i] != ':') continue;
        const size_t open = line.find('"', i + 1);
        if (open == std::string::npos) continue;
        const size_t close = line.find('"', open + 1);
        if (close == std::string::npos) continue;
        return line.substr(open + 1, close - open - 1);
    }
    return fallback;
}

// Mixes two times into a decimal seed of at most nine digits. With t1 = 1000 and t2 = 262144, the
// shift gives 2, and 2 xor 1000 is 1002, so the seed is "1002". The casts to unsigned keep the
// shift and the cut to 32 bits well defined.
std::string theme_seed(int64_t t1, int64_t t2) {
    const uint32_t mixed = static_cast<uint32_t>((static_cast<uint64_t>(t2) >> 17) ^ static_cast<uint64_t>(t1));
    return std::to_string(mixed % 1000000000u);
}

// Separators and colons in the name become underscores, so it stays one file name inside the
// folder: "a/b:c" in "themes" gives "themes/a_b_c.json".
std::string theme_export_path(const std::string& folder, const std::string& theme_name) {
    std::string file = theme_name.empty() ? "MyTheme" : theme_name;
    for (char& c : file)
        if (c == '/' || c == ':' || c == '\\') c = '_';
    return folder + "/" + file + ".json";
}

// With no theme_dir set, this path and the folder below are relative to the working directory.
std::string SettingsWindow::theme_file_path() const { return theme_dir.empty() ? "jev_theme.json" : theme_dir + "/jev_theme.json"; }
std::string SettingsWindow::themes_folder() const { return theme_dir.empty() ? "themes" : theme_dir + "/themes"; }

// Rebuilds the list from the folder. The scanned flag is set even if the folder is missing, so the
// page does not go back to the disk on each frame. Code that adds a file to the folder has to call
// this again.
void SettingsWindow::scan_user_themes() {
    user_themes.clear();
    user_themes_scanned = true;
    std::error_code ec;
    // The error_code forms keep a missing or unreadable folder from throwing; the loop then just
    // ends. Each entry has its own error code below, so one bad file is skipped without ending the
    // scan.
    for (fs::directory_iterator it(themes_folder(), ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e2;
        // The extension must match exactly, so "a.JSON" is not listed.
        if (!it->is_regular_file(e2) || it->path().extension() != ".json") continue;
        const std::string path = it->path().string();
        user_themes.push_back({theme_file_display_name(path, it->path().stem().string()), path});
    }
    // Sorts by byte value, which puts capital letters before small ones.
    std::sort(user_themes.begin(), user_themes.end(), [](const UserTheme& a, const UserTheme& b) { return a.name < b.name; });
}

// Turns the current look into the custom theme. Coming from another preset, it first has the
// earlier custom theme kept and names it in a toast. Once the preset is "custom" it just sets the
// edited flag, so dragging a colour over many frames does not keep a copy or show a toast each
// time.
void SettingsWindow::become_custom(ClientConfig& config, AppState& state) {
    if (config.theme_preset == "custom") {
        custom_theme_edited = true;
        return;
    }
    // Has to run before the preset becomes "custom", because from then on the early return above
    // skips it. The time is passed in seconds.
    const std::string kept = keep_custom_theme(theme_file_path(), themes_folder(), now_ms() / 1000);
    if (!kept.empty()) {
        scan_user_themes();
        // Drops the last five characters, the length of ".json": "Old.json" is shown as "Old".
        const std::string shown = kept.size() >= 5 ? kept.substr(0, kept.size() - 5) : kept;
        state.toast_ok("Your previous custom theme is kept as \"" + shown + "\" in the theme list");
    }
    config.theme_preset = "custom";
    custom_theme_edited = true;
}

// Drawn anew each frame, with every section behind its own group() call. Edits go straight into
// config and theme; apply() hands the theme to the interface, and several branches also copy it to
// state.theme.
void SettingsWindow::page_appearance(ClientConfig& config, AppState& state, Theme& theme) {
    if (group("Theme", "theme preset dark light lichen frost paper dusk olive pink random import export server theme")) {
        if (!user_themes_scanned) scan_user_themes();
        const std::vector<Theme::Preset>& presets = Theme::presets();
        // Row order carries meaning: presets, then user themes, then the custom row. With 8
        // presets and 2 files, rows 0 to 7 are presets, 8 and 9 files, and 10 is custom. The
        // lookup of the current row and the handling of a choice both rely on these ranges.
        std::vector<std::string> items;
        for (const Theme::Preset& p : presets) items.push_back(p.display_name);
        for (const UserTheme& u : user_themes) items.push_back(u.name);
        items.push_back("Custom (jev_theme.json)");
        // Row 0 is what shows when the saved key matches nothing, for instance after a theme file
        // was deleted.
        int shown = 0;
        const std::string& key = config.theme_preset;
        if (key == "custom") {
            shown = static_cast<int>(items.size()) - 1;
        } else if (key.rfind("file:", 0) == 0) {
            for (size_t i = 0; i < user_themes.size(); ++i)
                if ("file:" + user_themes[i].path == key) shown = static_cast<int>(presets.size() + i);
        } else {
            // Cuts the seed off, so "random:1002" is matched as "random". A key without a colon
            // stays whole.
            const std::string base = key.substr(0, key.find(':'));
            for (size_t i = 0; i < presets.size(); ++i)
                if (base == presets[i].key) shown = static_cast<int>(i);
        }
        // Puts the seed into the preset key, as in "tumult:1002", so the saved setting identifies
        // this particular variant and not just its kind.
        const auto seeded = [&](const char* kind) {
            const int64_t t1 = now_ms(), t2 = now_ms();
            config.theme_preset = std::string(kind) + ":" + theme_seed(t1, t2);
            Theme::from_preset(config.theme_preset, theme);
            theme.apply();
        };
        int chosen = shown;
        // At most twenty rows at once; more themes scroll.
        if (ImGui::BeginCombo("Theme Preset", items[shown].c_str(), ImGuiComboFlags_HeightLarge)) {
            for (int i = 0; i < static_cast<int>(items.size()); ++i) {
                ImGui::PushID(i);
                if (ImGui::Selectable(items[i].c_str(), i == shown)) chosen = i;
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
        ui::mark_for_tests("Theme Preset");
        // Picking the row already shown does nothing, so it neither reloads a file nor rolls new
        // colours.
        if (chosen != shown) {
            const int np = static_cast<int>(presets.size());
            if (chosen < np) {
                const Theme::Preset& p = presets[chosen];
                // Presets with a factory have one fixed look. The others are generated and need a
                // fresh seed.
                if (p.factory) {
                    config.theme_preset = p.key;
                    Theme::from_preset(p.key, theme);
                } else {
                    seeded(p.key);
                }
            } else if (chosen == static_cast<int>(items.size()) - 1) {
                config.theme_preset = "custom";
                theme.load_from_file(theme_file_path());
            } else {
                const UserTheme& u = user_themes[chosen - np];
                // The setting changes only after the file has loaded, so an unreadable theme file
                // does not become the saved choice.
                if (theme.load_from_file(u.path)) config.theme_preset = "file:" + u.path;
            }
            theme.apply();
            state.theme = theme;
        }
        if (ImGui::SmallButton("Tumult##theme_tumult")) seeded("tumult");
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("Every part of the screen gets its own random colour and shape.\nText stays readable. Press again for another one.");
        // Read again because the combo or the button above may have changed the preset in this
        // same frame.
        const std::string base = config.theme_preset.substr(0, config.theme_preset.find(':'));
        if (base == "random" || base == "tumult") {
            ImGui::SameLine();
            if (ImGui::SmallButton("New colours##theme_reroll")) seeded(base.c_str());
        }
        const bool import = ImGui::SmallButton("Import...");
        ui::mark_for_tests("Import...##theme");
        if (import) {
            // The callback holds references to state, config and theme, so these and the window
            // must outlive the dialog. An empty path means nothing was chosen.
            open_file_dialog_then("Theme files", "*.json", "Import Theme", [this, &state, &config, &theme](const std::string& chosen) {
            if (!chosen.empty()) {
                std::error_code ec;
                fs::create_directories(themes_folder(), ec);
                const fs::path target = fs::path(themes_folder()) / fs::path(chosen).filename();
                // A file that already lies in the folder is loaded in place, never copied onto itself.
                const bool same = fs::equivalent(chosen, target, ec);
                bool ok = same || fs::copy_file(chosen, target, fs::copy_options::overwrite_existing, ec);
                // Loaded into a separate object, so a file that does not parse leaves the current
                // theme alone.
                Theme loaded;
                ok = ok && loaded.load_from_file(target.string());
                if (ok) {
                    theme = loaded;
                    // The key uses the same folder and file name that scan_user_themes() joins, so
                    // the preset list finds the imported file and shows its row as current.
                    config.theme_preset = "file:" + target.string();
                    theme.apply();
                    scan_user_themes();
                    state.toasts.push_back({"Imported theme: " + theme.name, now_ms(), {0.5f, 0.9f, 0.5f}});
                } else {
                    state.toasts.push_back({"Theme import failed", now_ms(), {1.0f, 0.4f, 0.4f}});
                }
            }
            });
        }
        ImGui::SameLine();
        if (ImGui::SmallButton("Export...")) {
            std::error_code ec;
            fs::create_directories(themes_folder(), ec);
            save_file_dialog_then("Theme files", "*.json", theme_export_path(themes_folder(), theme.name), "Export Theme", [this, &state, &theme](const std::string& path) {
                if (!path.empty() && save_theme_atomically(theme, path)) {
                    // The export may have landed in the themes folder, so the list is read again.
                    scan_user_themes();
                    state.toasts.push_back({"Exported theme: " + theme.name, now_ms(), {0.5f, 0.9f, 0.5f}});
                }
            });
        }
        ImGui::SameLine();
        ImGui::TextDisabled("(share *.json files from themes/)");
        if (!state.server_theme_name.empty()) {
            if (ImGui::Checkbox("Use Server Theme", &config.use_server_theme)) {
                if (config.use_server_theme) {
                    // Takes the name from the theme itself, or else the one the server announced,
                    // so the copied theme is not left unnamed.
                    const std::string name = state.server_theme.name.empty() ? state.server_theme_name : state.server_theme.name;
                    theme = state.server_theme;
                    theme.name = name;
                    // The copy counts as a custom theme from here on, so the user's earlier custom
                    // theme is kept first. Clearing the box later does not bring back the old
                    // colours; it applies the current theme again.
                    become_custom(config, state);
                }
                theme.apply();
            }
            ImGui::SameLine();
            ImGui::TextDisabled("(%s)", state.server_theme_name.c_str());
        }
    }
    if (group("Size and font", "ui scale zoom font size custom font")) {
        ImGui::TextUnformatted("UI Scale");
        bool changed = false;
        for (const auto& [text, value] : {std::pair{"100%", 1.0f}, std::pair{"125%", 1.25f}, std::pair{"150%", 1.5f}, std::pair{"175%", 1.75f},
                                          std::pair{"200%", 2.0f}}) {
            ImGui::SameLine();
            // The tolerance absorbs rounding and slider values close to a step: 1.255 still
            // highlights 125%. The flag is stored before the button is drawn because a click
            // changes font_scale, and push and pop must agree within the frame.
            const bool current = std::fabs(config.font_scale - value) <= 0.01f;
            if (current) ImGui::PushStyleColor(ImGuiCol_Button, IM_COL32(80, 130, 180, 255));
            if (ImGui::Button(text)) {
                config.font_scale = value;
                changed = true;
            }
            if (current) ImGui::PopStyleColor();
        }
        // The |= form calls the slider even when a button has already set changed. A plain || in
        // that order would skip drawing it for that frame.
        changed |= ImGui::SliderFloat("##scale_slider", &config.font_scale, 0.5f, 3.0f, "%.2fx");
        if (changed) {
            state.font_rebuild_requested = true;
            config.save_to_file();
        }
        ImGui::Spacing();
        ImGui::TextUnformatted("Custom Font");
        ImGui::Spacing();
        if (!config.custom_font_path.empty()) {
            // Shows the bare file name, cut at either kind of slash: "/fonts/a.ttf" becomes
            // "a.ttf". A path without a slash is shown whole.
            const size_t cut = config.custom_font_path.find_last_of("/\\");
            ImGui::TextWrapped("%s", config.custom_font_path.substr(cut == std::string::npos ? 0 : cut + 1).c_str());
        } else {
            ImGui::TextDisabled("Default (built-in)");
        }
        ImGui::SameLine();
        if (ImGui::SmallButton("Browse...")) {
            open_file_dialog_then("Font files", "*.ttf;*.otf", "Choose Font", [&state, &config](const std::string& chosen) {
                if (chosen.empty()) return;
                config.custom_font_path = chosen;
                state.font_rebuild_requested = true;
            });
        }
        if (!config.custom_font_path.empty()) {
            ImGui::SameLine();
            if (ImGui::SmallButton("Reset")) {
                config.custom_font_path.clear();
                state.font_rebuild_requested = true;
            }
        }
    }
    if (group("Chat style", "chat style cozy compact classic avatar layout card slide reaction animation preset"))
        ui::render_chat_style_settings(config);
    if (group("Chat effects", "reduce motion animation retro voice style scanlines")) {
        ImGui::Checkbox("Reduce motion (disable flash/glow/rainbow animations)", &config.reduce_motion);
        ImGui::Checkbox("Retro voice style (scanlines + chunky outlines)", &config.retro_voice_style);
    }
    if (group("Friend highlight color", "friend color highlight")) {
        // The widget needs three floats in a row while the settings are separate fields, so they
        // pass through an array. The preview reads the array and so shows the new colour in the
        // same frame.
        float rgb[3] = {config.friend_color_r, config.friend_color_g, config.friend_color_b};
        if (ImGui::ColorEdit3("##FriendColor", rgb, ImGuiColorEditFlags_NoInputs | ImGuiColorEditFlags_NoLabel)) {
            config.friend_color_r = rgb[0];
            config.friend_color_g = rgb[1];
            config.friend_color_b = rgb[2];
        }
        ImGui::SameLine();
        ImGui::TextColored(ImVec4(rgb[0], rgb[1], rgb[2], 1), "Preview");
    }
    if (group("Screensaver", "screensaver dvd idle timeout")) {
        ImGui::SliderInt("Timeout (minutes)##screensaver", &config.screensaver_timeout, 0, 60, "%d");
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Start DVD bouncing logo screensaver after this many minutes of inactivity.\n0 = disabled.");
        if (config.screensaver_timeout == 0) {
            ImGui::SameLine();
            ImGui::TextDisabled("Off");
        }
    }
    if (group("Theme colors", "color colour background text button frame header title tab rounding custom")) {
        // A pointer to member names a colour without tying it to one theme object, so the static
        // table below works for whichever theme is passed in. Text after ## in a label is not
        // displayed but does count towards the widget's ID.
        struct Field {
            const char* label;
            Color4 Theme::*member;
        };
        struct Node {
            const char* title;
            std::vector<Field> fields;
            // Whether a change in this section calls theme.apply(). Sections without it still pass
            // their colours on through the copy in state.theme.
            bool apply;
        };
        static const Node kNodes[] = {
            {"Background Colors", {{"Window##bg", &Theme::window_bg}, {"Child##bg", &Theme::child_bg}, {"Popup##bg", &Theme::popup_bg}}, true},
            {"Text Colors", {{"Text##clr", &Theme::text}, {"Text Disabled##clr", &Theme::text_disabled}}, true},
            {"Button Colors", {{"Button##clr", &Theme::button}, {"Button Hover##clr", &Theme::button_hovered}, {"Button Active##clr", &Theme::button_active}}, true},
            {"Frame Colors", {{"Frame##clr", &Theme::frame_bg}, {"Frame Hover##clr", &Theme::frame_bg_hovered}, {"Frame Active##clr", &Theme::frame_bg_active}}, true},
            {"Header Colors", {{"Header##clr", &Theme::header}, {"Header Hover##clr", &Theme::header_hovered}, {"Header Active##clr", &Theme::header_active}}, true},
            {"Title Bar", {{"Title##clr", &Theme::title_bg}, {"Title Active##clr", &Theme::title_bg_active}}, true},
            {"Tabs", {{"Tab##clr", &Theme::tab}, {"Tab Hover##clr", &Theme::tab_hovered}, {"Tab Active##clr", &Theme::tab_active}}, true},
            {"Danger Buttons", {{"Danger##clr", &Theme::danger_button}, {"Danger Hover##clr", &Theme::danger_button_hovered}, {"Danger Active##clr", &Theme::danger_button_active}}, true},
            {"Accent Buttons", {{"Accent##clr", &Theme::accent_button}, {"Accent Hover##clr", &Theme::accent_button_hovered}}, false},
            {"Semantic Text", {{"Username##clr", &Theme::username_text}, {"Timestamp##clr", &Theme::timestamp_text}, {"Section Label##clr", &Theme::section_label}, {"Muted##clr", &Theme::muted_text}, {"Link##clr", &Theme::link_text}}, false},
            {"Status Indicators", {{"Success##clr", &Theme::success}, {"Warning##clr", &Theme::warning}, {"Error##clr", &Theme::error}, {"Info##clr", &Theme::info}, {"Encrypted##clr", &Theme::encrypted}, {"Transmitting##clr", &Theme::transmitting}, {"Pinned Label##clr", &Theme::pinned_label}, {"Unread Badge##clr", &Theme::badge_unread}, {"Mention Badge##clr", &Theme::badge_mention}}, false},
            {"Containers", {{"Embed BG##clr", &Theme::embed_bg}, {"Input Bar BG##clr", &Theme::input_bar_bg}, {"Media BG##clr", &Theme::media_bg}}, false},
            {"Media Player", {{"Player BG##clr", &Theme::player_bg}, {"Play Button##clr", &Theme::player_btn}, {"Play Hover##clr", &Theme::player_btn_hovered}, {"Play Active##clr", &Theme::player_btn_active}, {"Play Icon##clr", &Theme::player_btn_text}, {"Seek Track##clr", &Theme::player_seek_bg}, {"Seek Thumb##clr", &Theme::player_seek_grab}, {"Time Text##clr", &Theme::player_time_text}, {"Inactive Text##clr", &Theme::player_inactive_text}}, false},
            {"Misc", {{"Border##clr", &Theme::border}, {"Separator##clr", &Theme::separator}, {"Scrollbar BG##clr", &Theme::scrollbar_bg}, {"Scrollbar Grab##clr", &Theme::scrollbar_grab}, {"Check Mark##clr", &Theme::check_mark}, {"Slider Grab##clr", &Theme::slider_grab}}, true},
        };
        for (const Node& node : kNodes) {
            const bool open = ImGui::TreeNode(node.title);
            ui::mark_for_tests(node.title);
            // TreePop() belongs only to a node that is open, so a closed one must leave here.
            if (!open) continue;
            bool changed = false;
            for (const Field& f : node.fields) {
                // ColorEdit4 writes four floats starting at r, so Color4 must keep its four
                // components next to each other in that order.
                changed |= ImGui::ColorEdit4(f.label, &(theme.*f.member).r);
                ui::mark_for_tests(f.label);
            }
            // Recognises the last section by its address, which works because the loop variable is
            // a reference into the table. A section added after "Misc" would take the rounding
            // sliders with it.
            if (&node == &kNodes[std::size(kNodes) - 1]) {
                changed |= ImGui::SliderFloat("Window Rounding", &theme.window_rounding, 0, 12, "%.3f");
                changed |= ImGui::SliderFloat("Frame Rounding", &theme.frame_rounding, 0, 12, "%.3f");
            }
            if (changed) {
                if (node.apply) theme.apply();
                state.theme = theme;
                become_custom(config, state);
            }
            ImGui::TreePop();
        }
    }
}

void SettingsWindow::page_account(ClientConfig&, AppState& state, NetworkClient& net) {
    if (group("Avatar", "avatar picture upload remove profile")) render_avatar_editor(state, net);
    if (group("Bio", "bio about me profile")) {
        // The text box is filled once, from the user's own entry in the online list. Filling it on
        // each frame would overwrite what is being typed. Until that entry appears, a loading line
        // stands in for the editor.
        if (!bio_loaded) {
            for (const UserInfo& u : state.online_users)
                if (u.user_id == state.own_user_id) {
                    copy_utf8_bounded(bio_buf, sizeof bio_buf, u.bio);
                    bio_loaded = true;
                }
        }
        if (!bio_loaded) {
            ImGui::TextDisabled("Loading your profile...");
        } else {
            ImGui::InputTextMultiline("##bio", bio_buf, sizeof bio_buf, ImVec2(-1, ImGui::GetTextLineHeight() * 4));
            // Counts bytes, not letters, so "é" adds 2.
            ImGui::TextColored(ImVec4(0.5f, 0.5f, 0.5f, 1), "%zu/256", std::strlen(bio_buf));
            ImGui::SameLine();
            if (ImGui::Button("Save Bio")) {
                BinaryWriter w;
                serialize(w, UserBioUpdate{bio_buf});
                net.send(MessageType::UserBioUpdate, w);
            }
        }
    }
    if (group("Profile flair", "flair ring avatar border name style gradient glow rainbow accent color profile"))
        render_flair_editor(state, net);
    if (group("Status", "presence online idle do not disturb invisible lurking custom status")) {
        static const std::pair<const char*, int> kClear[] = {{"Don't clear", 0}, {"30 minutes", 30}, {"1 hour", 60}, {"4 hours", 240}, {"Today", 1440}};
        // Presence and custom text travel in one message, so changing one sends the other again.
        // Callers must update state first, as the message is built from it.
        const auto send_status = [&] {
            BinaryWriter w;
            serialize(w, UserStatusUpdate{state.own_status, state.own_custom_status});
            net.send(MessageType::UserStatusUpdate, w);
        };
        // A status outside the known range is shown as online, which keeps the index within the
        // label table.
        int presence = state.own_status < pres::kPresenceCount ? state.own_status : int{pres::kOnline};
        if (ImGui::Combo("Presence##status", &presence, pres::kLabels, pres::kPresenceCount) && presence != state.own_status) {
            state.own_status = static_cast<uint8_t>(presence);
            send_status();
        }
        if (!custom_status_loaded) {
            copy_utf8_bounded(status_buf, sizeof status_buf, state.own_custom_status);
            custom_status_loaded = true;
        }
        ImGui::InputText("Custom Status##status_text", status_buf, sizeof status_buf);
        ui::mark_for_tests("Custom Status##status_text");
        ImGui::SameLine();
        const bool set = ImGui::Button("Set##status");
        ui::mark_for_tests("Set##status");
        if (set) {
            state.own_custom_status = status_buf;
            send_status();
            const int minutes = kClear[std::clamp(status_clear_choice, 0, 4)].second;
            // Uses the steady clock, so changing the system time does not move the expiry. "1
            // hour" sets it 60 minutes from now, and "Don't clear" stores the default time point.
            // The choice is read when Set is pressed; changing the combo alone sends nothing.
            state.custom_status_expires_at = minutes > 0 ? std::chrono::steady_clock::now() + std::chrono::minutes(minutes) : AppState::SteadyTime{};
        }
        ImGui::SetNextItemWidth(140);
        if (ImGui::BeginCombo("Clear after##status_clear", kClear[std::clamp(status_clear_choice, 0, 4)].first)) {
            for (int i = 0; i < 5; ++i)
                if (ImGui::Selectable(kClear[i].first, i == status_clear_choice)) status_clear_choice = i;
            ImGui::EndCombo();
        }
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Auto-clear your custom status after this duration.");
    }
    if (group("Two-factor authentication", "2fa totp authenticator code security")) {
        if (!state.totp_enabled) {
            ImGui::TextDisabled("Off. Add a second step at login: a code from an authenticator app.");
            const bool setup = ImGui::Button("Set up...");
            ui::mark_for_tests("Set up...##tfa");
            if (setup) open_tfa_wizard(state, 1);
        } else {
            const Theme& t = state.theme;
            ImGui::TextColored(ImVec4(t.success.r, t.success.g, t.success.b, 1), "On");
            ImGui::SameLine();
            ImGui::TextDisabled("A code from your authenticator app is needed at each login.");
            ImGui::Spacing();
            // A negative count means that no codes were ever made, which differs from 0, where
            // they are used up. From 0 to 3 the line turns to the warning colour.
            const int left = state.recovery_codes_remaining;
            if (left < 0) ImGui::TextUnformatted("Recovery codes: none made yet");
            else if (left <= 3) ImGui::TextColored(ImVec4(t.warning.r, t.warning.g, t.warning.b, 1), "Recovery codes: %d left", left);
            else ImGui::Text("Recovery codes: %d left", left);
            ImGui::SameLine();
            if (ImGui::SmallButton("New recovery codes...##tfa_new_codes")) open_tfa_wizard(state, 3);
            ImGui::Spacing();
            render_trusted_devices(state, net);
            ImGui::Spacing();
            const bool off = ImGui::Button("Turn off...##tfa_off");
            ui::mark_for_tests("Turn off...##tfa_off");
            if (off) open_tfa_wizard(state, 2);
        }
    }
    // Called outside the section above, so an open wizard goes on being drawn when that section is
    // not. The password wizard is handled the same way.
    render_tfa_wizard(state, net);
    if (group("Password", "password change security")) {
        ImGui::TextDisabled("Change the password you log in with.");
        const bool open = ImGui::Button("Change password...");
        ui::mark_for_tests("Change password...");
        if (open) open_password_wizard(state);
    }
    render_password_wizard(state, net);
}

void SettingsWindow::render_trusted_devices(AppState& state, NetworkClient& net) {
    ImGui::TextUnformatted("Devices that skip the code");
    if (!state.trusted_devices_loaded) {
        const int64_t now = now_ms();
        // This runs each frame while the list is missing, so requests are spaced out: after one at
        // 5000 ms the next goes out once the clock passes 15000. A new session token asks at once,
        // since the earlier request belonged to another session.
        if (state.session_token != devices_asked_token || now - devices_asked_ms > 10000) {
            devices_asked_ms = now;
            devices_asked_token = state.session_token;
            net.send(MessageType::TrustedDevicesRequest, BinaryWriter{});
        }
        ImGui::TextDisabled("Loading...");
        return;
    }
    if (state.trusted_devices.empty()) {
        ImGui::TextDisabled("None. Each login asks for a code.");
        return;
    }
    const auto revoke = [&](uint64_t id) {
        BinaryWriter w;
        serialize(w, TrustedDeviceRevoke{id});
        net.send(MessageType::TrustedDeviceRevoke, w);
    };
    for (const TrustedDeviceInfo& d : state.trusted_devices) {
        // Every row has a button labelled "Remove", so the ID scope is what tells them apart.
        // ImGui takes an int here, so the low 32 bits of the device number are used.
        ImGui::PushID(static_cast<int>(static_cast<uint32_t>(d.device_id)));
        ImGui::BulletText("%s%s", d.place.empty() ? "Unknown place" : d.place.c_str(), d.is_current ? " (this device)" : "");
        ImGui::SameLine();
        if (d.remembered) {
            // The stored time is in milliseconds and time_t counts seconds. localtime_r fills the
            // local struct instead of a buffer shared by the whole process.
            const std::time_t t = static_cast<std::time_t>(d.trusted_until / 1000);
            std::tm local{};
            localtime_r(&t, &local);
            char date[32];
            std::strftime(date, sizeof date, "%Y-%m-%d", &local);
            ImGui::TextDisabled("trusted until %s", date);
        } else {
            ImGui::TextDisabled("reconnects of one app run");
        }
        ImGui::SameLine();
        const bool remove = ImGui::SmallButton("Remove");
        ui::mark_for_tests(("Remove##dev_" + std::to_string(d.device_id)).c_str());
        if (remove) revoke(d.device_id);
        ImGui::PopID();
    }
    if (state.trusted_devices.size() > 1) {
        const bool all = ImGui::SmallButton("Remove all##dev_all");
        ui::mark_for_tests("Remove all##dev_all");
        // Device number 0 stands for all devices in the revoke message.
        if (all) revoke(0);
    }
}

// Has two states: the form, and an upload under way. The early returns decide whether the last
// status line is drawn as a result at the end.
void SettingsWindow::page_soundboard(ClientConfig&, AppState& state, NetworkClient& net) {
    if (!group("Upload a sound", "soundboard sound upload audio")) return;
    const ImVec4 grey(0.5f, 0.5f, 0.5f, 1);
    ImGui::TextColored(grey, "%zu sounds on server", state.soundboard.size());
    bool started = false;
    if (sb_uploading) {
        ImGui::TextColored(ImVec4(0.8f, 0.8f, 0.2f, 1), "%s", state.soundboard_upload_status.c_str());
        // The upload runs for as long as its key is in pending_uploads. When the entry is gone,
        // the fields are cleared for the next sound and the outcome is shown below.
        if (state.pending_uploads.count(sb_upload_id)) return;
        sb_name[0] = sb_emoji[0] = '\0';
        sb_uploading = false;
    } else {
        ImGui::InputText("Sound Name##sb_settings", sb_name, sizeof sb_name);
        ui::mark_for_tests("Sound Name##sb_settings");
        ImGui::InputText("Emoji ID (optional)##sb_emoji", sb_emoji, sizeof sb_emoji);
        ImGui::TextColored(grey, "e.g. \"smile\", \"fire\", or \"custom:myemoji\"");
        const bool choose = ImGui::Button("Choose Audio File...##sb_settings");
        ui::mark_for_tests("Choose Audio File...##sb_settings");
        if (choose) sound_dialog_.start_open("Audio Files", "*.wav;*.mp3;*.ogg;*.flac", "Select Sound File");
        // The dialog is polled on each frame, so the page goes on drawing while it is open.
        if (std::string path; sound_dialog_.poll(path)) started = upload_sound(state, net, path);
        ImGui::TextColored(grey, "WAV, MP3, OGG, FLAC. Max 10MB, 10s.");
    }
    // In the frame that starts an upload the status is already "Uploading...", which the test
    // below would colour red as a failure, so it is not drawn yet.
    if (state.soundboard_upload_status.empty() || started) return;
    // Success is recognised by a word in the message, so code that sets this status must keep
    // "successfully" in the text for a finished upload.
    const bool ok = state.soundboard_upload_status.find("successfully") != std::string::npos;
    ImGui::TextColored(ok ? ImVec4(0.4f, 1.0f, 0.4f, 1) : ImVec4(1.0f, 0.4f, 0.4f, 1), "%s", state.soundboard_upload_status.c_str());
}

// Returns true once an upload has started. An empty path, as from a cancelled dialog, leaves
// everything unchanged.
bool SettingsWindow::upload_sound(AppState& state, NetworkClient& net, const std::string& path) {
    if (path.empty()) return false;
    const std::string file_name = std::filesystem::path(path).filename().string();
    // An empty name is filled in from the file name. This writes to the input buffer itself, so
    // the user sees the name and it remains there if the file cannot be read.
    if (sb_name[0] == '\0') copy_utf8_bounded(sb_name, sizeof sb_name, emoji_name_from_path(file_name));
    std::string bytes;
    const platform::ReadResult read = platform::read_file_capped(path, kSoundUploadMax, bytes);
    if (read == platform::ReadResult::TooLarge || (read == platform::ReadResult::Ok && bytes.empty())) {
        state.soundboard_upload_status = "File too large (max 10MB)";
        return false;
    }
    if (read != platform::ReadResult::Ok) return false;
    MediaUploadStart start;
    start.file_name = file_name;
    start.size = static_cast<uint32_t>(bytes.size());
    start.mime_type = sound_mime_type(file_name);
    BinaryWriter w;
    serialize(w, start);
    net.send(MessageType::MediaUploadStart, w);
    sb_upload_id = state.next_upload_key++;
    // The entry has to exist before sb_uploading takes effect: the page treats a missing key as a
    // finished upload and would clear the form on the next frame.
    PendingUpload& up = state.pending_uploads[sb_upload_id];
    up.file_name = file_name;
    up.mime = start.mime_type;
    up.data.assign(bytes.begin(), bytes.end());
    // Links the upload key to the name and emoji typed in the form, which the start message above
    // does not carry.
    state.pending_soundboard_uploads.push_back({sb_upload_id, sb_name, sb_emoji});
    sb_uploading = true;
    state.soundboard_upload_status = "Uploading...";
    return true;
}

}  // namespace quarn::client
