// The "Profile flair" group: a live preview over a local copy of the own flair record, the
// controls that edit it, the banner upload, and "Save flair", the one thing that sends it.
#include <imgui.h>

#include <algorithm>
#include <cstdio>

#include "client/app/test_hooks.h"
#include "client/settings/settings_window.h"
#include "client/ui/avatars.h"
#include "client/ui/flair.h"
#include "client/ui/imgui_compat.h"
#include "client/ui/ui_scale.h"
#include "core/reaction_ids.h"
#include "core/records_profile.h"

namespace quarn::client {

namespace {

// The position in this list is the value stored in ring_style, so reordering it changes what
// existing records mean. The combo's count of 10 and the clamp to 9 must follow any change in
// length; the same holds for kNameStyles and name_style.
constexpr const char* kRingStyles[] = {"None", "Solid", "Gradient (turns)", "Pulse", "Sparkle", "Neon", "Orbit", "Double", "Ember", "Rainbow"};
constexpr const char* kNameStyles[] = {"Default", "Colour", "Gradient", "Glow", "Rainbow", "Shimmer", "Wave", "Outline", "Shadow", "Glitch"};

// The numbers are positions in kRingStyles: None (0) and Rainbow (9) offer no colour at all, while
// Solid (1) and Neon (5) offer the first colour but not the second.
bool ring_offers_colour1(int style) { return style != 0 && style != 9; }
bool ring_offers_colour2(int style) { return style == 2 || style == 3 || style == 4 || style == 6 || style == 7 || style == 8; }
bool name_offers_colour1(int style) { return style != 0 && style != 4; }
bool name_offers_colour2(int style) { return style == 2 || style == 3 || style == 5 || style == 7 || style == 8 || style == 9; }

// A colour button over a packed colour; an unset (0) colour shows its default.
bool flair_colour_field(const char* id, uint32_t& packed, const ImVec4& fallback) {
    // The fallback is for display: packed is written back just when the user changes the colour,
    // so an untouched field stays 0 and keeps meaning "unset".
    ImVec4 c = packed != 0 ? ui::flair_color(packed) : fallback;
    ImGui::SameLine();
    const bool changed = ImGui::ColorEdit4(id, &c.x, ImGuiColorEditFlags_NoInputs | ImGuiColorEditFlags_NoLabel | ImGuiColorEditFlags_AlphaBar);
    ui::mark_for_tests(id);
    if (changed) packed = ui::flair_pack(c);
    return changed;
}

// Lays out one cell of an eight-wide grid. An emoji without a texture returns before count is
// raised, so it leaves no gap; counts 0, 8, 16 and so on skip SameLine and thereby start a new
// row.
void emoji_grid_button(AppState& state, const std::string& id, const char* tip, int& count, std::string& value) {
    const uint64_t tex = state.emoji_atlas.get_texture(id);
    if (tex == 0) return;
    const float s = ui_scale();
    if (count % 8 != 0) ImGui::SameLine(0, 4 * s);
    ++count;
    // All the buttons share the label "##img", so the emoji id on the ID stack is what tells them
    // apart.
    ImGui::PushID(id.c_str());
    if (ImGui::ImageButton("##img", ui::gl_texture_id(tex), ImVec2(22 * s, 22 * s))) {
        value = id;
        ImGui::CloseCurrentPopup();
    }
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tip);
    ImGui::PopID();
}

}  // namespace

// Gives a name a stable colour: a times-31 hash picks the hue, the background picks saturation and
// brightness. For "ab" the hash is 97 * 31 + 98 = 3105, 3105 % 360 is 225, and the hue is 0.625.
ImVec4 flair_default_colour(const std::string& own_name, const ImVec4& window_bg) {
    uint32_t h = 0;
    // Going through signed char gives bytes above 127 the same value whether or not the platform's
    // plain char is signed, so a non-ASCII name gets the same hue everywhere.
    for (char c : own_name) h = h * 31u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
    const float hue = static_cast<float>(h % 360u) / 360.0f;
    // Weighted brightness of the background; above one half counts as light and gets a darker,
    // more saturated colour so that the name stays readable.
    const bool light = 0.2126f * window_bg.x + 0.7152f * window_bg.y + 0.0722f * window_bg.z > 0.5f;
    ImVec4 out(0, 0, 0, 1);
    ImGui::ColorConvertHSVtoRGB(hue, light ? 0.8f : 0.6f, light ? 0.58f : 0.9f, out.x, out.y, out.z);
    return out;
}

// Finds the centred 3:1 part of an image as texture coordinates. At 1200x300 the ratio is 4, so x
// runs from 0.125 to 0.875; at 600x400 it is 1.5, so y runs from 0.25 to 0.75. Exactly 3:1, or a
// size that is not positive, gives the whole image.
void banner_crop(int width, int height, ImVec2& uv0, ImVec2& uv1) {
    uv0 = ImVec2(0, 0);
    uv1 = ImVec2(1, 1);
    if (width <= 0 || height <= 0) return;
    const float a = static_cast<float>(width) / static_cast<float>(height);
    if (a > 3) {
        uv0.x = (1 - 3 / a) / 2;
        uv1.x = 1 - uv0.x;
    } else {
        uv0.y = (1 - a / 3) / 2;
        uv1.y = 1 - uv0.y;
    }
}

void flair_emoji_picker(AppState& state, const char* id, std::string& value) {
    const float s = ui_scale();
    ImGui::PushID(id);
    // A chosen emoji whose texture is not available gives 0 here too, so the button then reads
    // "None" although value is still set.
    const uint64_t tex = value.empty() ? 0 : state.emoji_atlas.get_texture(value);
    bool open = false;
    if (tex != 0) {
        ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
        open = ImGui::ImageButton("##img", ui::gl_texture_id(tex), ImVec2(18 * s, 18 * s));
        ImGui::PopStyleColor();
    } else {
        // The id starts with "##" at both call sites, so ImGui hides it and shows just "None".
        open = ImGui::Button((std::string("None") + id).c_str());
    }
    ui::mark_for_tests(id);
    if (open) ImGui::OpenPopup("##emoji_pick");
    if (ImGui::BeginPopup("##emoji_pick")) {
        if (ImGui::Selectable("None##emoji_none")) value.clear();
        int count = 0;
        for (const quarn::ReactionEmoji& e : REACTION_EMOJIS) emoji_grid_button(state, e.id, e.label, count, value);
        const std::vector<std::string> custom = state.emoji_atlas.get_custom_ids();
        if (!custom.empty()) {
            ImGui::Separator();
            ImGui::TextDisabled("Server emoji");
            // The separator starts a new row, so the server emoji count their columns from zero
            // again.
            int n = 0;
            // Ids that is_flair_emoji_id refuses are not offered. The tooltip leaves out the first
            // seven characters of a longer id.
            for (const std::string& c : custom)
                if (is_flair_emoji_id(c)) emoji_grid_button(state, c, c.size() > 7 ? c.c_str() + 7 : c.c_str(), n, value);
        }
        ImGui::EndPopup();
    }
    ImGui::PopID();
}

// flair_edit is filled once per login and not refreshed from state.flairs afterwards, so unsaved
// edits survive a newer record arriving while the editor is in use.
void SettingsWindow::render_flair_editor(AppState& state, NetworkClient& net) {
    const float s = ui_scale();
    // The copy belongs to one login: a new session (another account, or signed out) drops it.
    if (flair_loaded && (state.session_token != flair_session || state.own_user_id != flair_owner)) {
        flair_loaded = false;
        flair_edit = UserFlair{};
    }
    if (!flair_loaded && state.own_user_id != 0) {
        // Three cases: a record is copied; an entry for which flair_for gives nothing starts the
        // editor from an empty record; with no entry at all the loading text stays and the next
        // frame looks again.
        if (const UserFlair* f = state.flair_for(state.own_user_id)) {
            flair_edit = *f;
            flair_loaded = true;
        } else if (state.flairs.count(state.own_user_id)) {
            flair_edit = UserFlair{};
            flair_loaded = true;
        }
        if (flair_loaded) {
            // Remembered so that the check at the top can tell when the copy belongs to another
            // login.
            flair_session = state.session_token;
            flair_owner = state.own_user_id;
        }
    }
    if (!flair_loaded) {
        ImGui::TextDisabled("Loading your flair...");
        return;
    }
    UserFlair& f = flair_edit;
    const ImVec4 def = flair_default_colour(state.own_username, ImGui::GetStyleColorVec4(ImGuiCol_WindowBg));
    const ImVec4 white(1, 1, 1, 1);
    const auto own = state.flairs.find(state.own_user_id);
    // The banner version comes from the shared state, not from the edited copy, because the banner
    // is uploaded on its own: Clear and unsaved edits leave it alone. 0 means there is no banner.
    const uint32_t banner_version = own == state.flairs.end() ? 0 : own->second.banner_version;

    // Preview.
    if (banner_version != 0) {
        const AppState::UserBanner* banner = state.banner_for(state.own_user_id, banner_version);
        if (banner && banner->height > 0) {
            const float w = std::min(360 * s, ImGui::GetContentRegionAvail().x);
            const ImVec2 p = ImGui::GetCursorScreenPos();
            ImVec2 uv0, uv1;
            banner_crop(banner->width, banner->height, uv0, uv1);
            const uint64_t tex = banner->anim.empty() ? banner->texture : banner->anim.texture_at(static_cast<int32_t>(ImGui::GetTime() * 1000), static_cast<int32_t>(w));
            ImGui::GetWindowDrawList()->AddImageRounded(ui::gl_texture_id(tex), p, ImVec2(p.x + w, p.y + w / 3), uv0, uv1, IM_COL32_WHITE, 6 * s);
            // Drawing through the draw list does not move the layout cursor, so Dummy reserves the
            // space. The height of w / 3 matches the 3:1 crop.
            ImGui::Dummy(ImVec2(w, w / 3));
            ui::mark_for_tests("##flair_banner_preview");
        } else {
            ImGui::TextDisabled("Loading your banner...");
        }
    }
    const float d = 48 * s;
    const ImVec2 area = ImGui::GetCursorScreenPos();
    // Reserves 8 units of margin at each side of the 48-unit avatar and 6 above and below, which
    // leaves room for flair drawn outside the disc.
    ImGui::Dummy(ImVec2(d + 16 * s, d + 12 * s));
    const ImVec2 centre(area.x + 8 * s + d / 2, area.y + 6 * s + d / 2);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const auto tex = state.avatar_textures.find(state.own_user_id);
    if (tex != state.avatar_textures.end() && tex->second != 0) {
        dl->AddImageRounded(ui::gl_texture_id(tex->second), ImVec2(centre.x - d / 2, centre.y - d / 2), ImVec2(centre.x + d / 2, centre.y + d / 2),
                            ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE, d / 2);
    } else {
        const ImVec4 bg = ImGui::GetStyleColorVec4(ImGuiCol_ChildBg);
        // Mixes 55% of the way from the background to the name's default colour: a channel going
        // from 0.2 to 1.0 ends at 0.64.
        const ImVec4 disc(bg.x + (def.x - bg.x) * 0.55f, bg.y + (def.y - bg.y) * 0.55f, bg.z + (def.z - bg.z) * 0.55f, 1);
        dl->AddCircleFilled(centre, d / 2, ImGui::ColorConvertFloat4ToU32(disc), 32);
    }
    ui::draw_avatar_flair(state, f, centre, d / 2, !state.reduce_motion);
    ImGui::SameLine();
    ImGui::BeginGroup();
    ImGui::Dummy(ImVec2(1, 10 * s));
    ui::styled_name_with(state, &f, state.own_username, def, true);
    ImGui::TextDisabled("This is how others see you, if they show flair.");
    ImGui::EndGroup();

    // Controls.
    int ring = std::min<int>(f.ring_style, 9);
    ImGui::SetNextItemWidth(170 * s);
    // ring is a clamped copy, written back just when the user picks an entry, so a stored style
    // above 9 shows as the last entry without being changed by the display.
    if (ImGui::Combo("##flair_ring", &ring, kRingStyles, 10)) f.ring_style = static_cast<uint8_t>(ring);
    ui::mark_for_tests("##flair_ring");
    ImGui::SameLine();
    ImGui::TextUnformatted("Avatar ring");
    if (ring_offers_colour1(f.ring_style)) flair_colour_field("##flair_rc1", f.ring_color, white);
    if (ring_offers_colour2(f.ring_style)) flair_colour_field("##flair_rc2", f.ring_color2, def);

    int name = std::min<int>(f.name_style, 9);
    ImGui::SetNextItemWidth(170 * s);
    if (ImGui::Combo("##flair_name", &name, kNameStyles, 10)) f.name_style = static_cast<uint8_t>(name);
    ui::mark_for_tests("##flair_name");
    ImGui::SameLine();
    ImGui::TextUnformatted("Name style");
    if (name_offers_colour1(f.name_style)) flair_colour_field("##flair_nc1", f.name_color, def);
    if (name_offers_colour2(f.name_style)) flair_colour_field("##flair_nc2", f.name_color2, white);

    flair_emoji_picker(state, "##flair_deco", f.decoration);
    ImGui::SameLine();
    ImGui::TextUnformatted("Avatar decoration");
    flair_emoji_picker(state, "##flair_badge", f.badge);
    ImGui::SameLine();
    ImGui::TextUnformatted("Name badge");

    bool accent = f.accent_color != 0;
    if (ImGui::Checkbox("Profile card accent##flair_acc", &accent)) {
        // A packed value of 0 is the "off" state, so ticking the box must store a real colour at
        // once. Unticking clears the second colour too, or a gradient would come back with the
        // next accent.
        f.accent_color = accent ? ui::flair_pack(def) : 0;
        if (!accent) f.accent_color2 = 0;
    }
    ui::mark_for_tests("Profile card accent##flair_acc");
    if (f.accent_color != 0) {
        // Fully transparent black would read as "no accent": it stays on as opaque black.
        if (flair_colour_field("##flair_ac", f.accent_color, def) && f.accent_color == 0) f.accent_color = 255;
        ImGui::SameLine();
        bool gradient = f.accent_color2 != 0;
        if (ImGui::Checkbox("Gradient##flair_acc2", &gradient)) f.accent_color2 = gradient ? 0xFFFFFFFFu : 0;
        ui::mark_for_tests("Gradient##flair_acc2");
        if (f.accent_color2 != 0 && flair_colour_field("##flair_ac2", f.accent_color2, white) && f.accent_color2 == 0) f.accent_color2 = 255;
    }

    // The banner limit is twice the avatar limit: 512 KB for avatars allows 1024 KB here.
    const unsigned banner_kb = 2 * state.max_avatar_size;
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Profile banner");
    ImGui::SameLine();
    ImGui::BeginDisabled(state.banner_upload_pending);
    // Upload and removal share this path: the avatar upload record goes out under the banner
    // message type, and an empty image asks for removal. The pending flag then disables the banner
    // buttons.
    const auto send_banner = [&](std::vector<uint8_t> image) {
        BinaryWriter w;
        serialize(w, UserAvatarUpload{std::move(image)});
        net.send(MessageType::UserBannerUpload, w);
        state.banner_upload_pending = true;
    };
    const bool upload = ImGui::SmallButton(banner_version != 0 ? "Replace...##banner_up" : "Upload...##banner_up");
    ui::mark_for_tests("##banner_up");
    if (upload) start_image_dialog(banner_dialog_, "banner", banner_kb);
    // Polled each frame, since the chosen file arrives in a later frame than the click that opened
    // the dialog.
    if (std::vector<uint8_t> bytes; chosen_image_file(state, banner_dialog_, "banner", banner_kb, bytes)) send_banner(std::move(bytes));
    if (banner_version != 0) {
        ImGui::SameLine();
        if (ImGui::SmallButton("Remove##banner_rm")) send_banner({});
        ui::mark_for_tests("Remove##banner_rm");
    }
    ImGui::EndDisabled();
    ImGui::TextDisabled("Top of your profile card. Wide images look best (3:1), up to %u KB.", banner_kb);

    ImGui::BeginDisabled(state.flair_save_pending);
    const bool save = ImGui::Button("Save flair##flair_save");
    ui::mark_for_tests("Save flair##flair_save");
    ImGui::EndDisabled();
    if (save) {
        // Sends the whole record, not just the changed fields.
        BinaryWriter w;
        serialize(w, f);
        net.send(MessageType::UserFlairSet, w);
        state.flair_save_pending = true;
    }
    ImGui::SameLine();
    // Resets the local copy alone; others keep seeing the old flair until it is saved.
    if (ImGui::Button("Clear##flair_clear")) f = UserFlair{};
    ui::mark_for_tests("Clear##flair_clear");
}

}  // namespace quarn::client
