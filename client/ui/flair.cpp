/*
 * Turns a user's flair into draw calls on the current window's draw list: rings and a decoration
 * around avatars, and names in several styles with an optional badge. A name goes from the flair
 * lookup through its colours and their legibility to either one plain text item or a reserved
 * rectangle that is painted over. Motion is a pure function of ImGui's clock, so no animation
 * state is kept here; a time of 0 gives the still picture. Code that moves something also sets the
 * animating flag on the shared state. These functions need a current ImGui window, because they
 * read its background, cursor and hover state.
 */
#include "client/ui/flair.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "client/state/app_state.h"
#include "client/ui/glyph_coverage.h"
#include "client/ui/imgui_compat.h"
#include "client/ui/theme_presets.h"
#include "client/ui/ui_scale.h"
#include "core/utf8.h"

namespace quarn::client::ui {

namespace {

constexpr float kTwoPi = 6.28318530718f;

// Drawing takes the model read-only; the animating flag and the flair request queue are the
// frame's side channels, and no AppState is ever a const object.
AppState& frame_side(const AppState& state) { return const_cast<AppState&>(state); }

// Alpha is blended along with the colour, and t is not clamped, so callers keep it within 0 to 1.
ImVec4 mix(const ImVec4& a, const ImVec4& b, float t) {
    return ImVec4(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t);
}
ImVec4 with_alpha(ImVec4 c, float a) {
    c.w = a;
    return c;
}
ImU32 u32(const ImVec4& c) { return ImGui::ColorConvertFloat4ToU32(c); }
ImVec4 hsv(float h, float s, float v) {
    ImVec4 c(0, 0, 0, 1);
    ImGui::ColorConvertHSVtoRGB(h, s, v, c.x, c.y, c.z);
    return c;
}
// Fractional part that also works below zero: 1.25 gives 0.25 and -0.25 gives 0.75, so a phase or
// hue wraps around.
float wrap01(float x) { return x - std::floor(x); }

// Angles are in radians and grow clockwise on screen, as y points down. PathStroke also clears the
// path, so the next arc starts afresh; flag 0 leaves the ends open.
void arc(ImDrawList* dl, ImVec2 c, float r, float a0, float a1, int segments, const ImVec4& colour, float w) {
    dl->PathArcTo(c, r, a0, a1, segments);
    dl->PathStroke(u32(colour), 0, w);
}

}  // namespace

// Red sits in the top byte and alpha in the lowest: 0xFF8000FF gives 1, 0.502, 0, 1.
ImVec4 flair_color(uint32_t packed) {
    return ImVec4(static_cast<float>(packed >> 24 & 0xFF) / 255.0f, static_cast<float>(packed >> 16 & 0xFF) / 255.0f,
                  static_cast<float>(packed >> 8 & 0xFF) / 255.0f, static_cast<float>(packed & 0xFF) / 255.0f);
}

// Adding 0.5 before the cast rounds to the nearest byte, so 0.5 becomes 128 and a colour from
// flair_color packs back to the same value. Clamping first keeps an out-of-range channel from
// spilling into its neighbour.
uint32_t flair_pack(const ImVec4& c) {
    const auto byte = [](float v) { return static_cast<uint32_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
    return byte(c.x) << 24 | byte(c.y) << 16 | byte(c.z) << 8 | byte(c.w);
}

// The background has to be the one really behind the text. A popup is tested first because it has
// its own colour, and a child window whose background is fully transparent counts as showing the
// window colour. The background's alpha is then taken as 1, so a translucent window is judged by
// its plain colour.
ImVec4 legible_text(const ImVec4& c) {
    const ImGuiWindow* w = ImGui::GetCurrentWindowRead();
    ImGuiCol slot = ImGuiCol_WindowBg;
    if (w && (w->Flags & ImGuiWindowFlags_Popup)) slot = ImGuiCol_PopupBg;
    else if (w && (w->Flags & ImGuiWindowFlags_ChildWindow) && ImGui::GetStyleColorVec4(ImGuiCol_ChildBg).w > 0)
        slot = ImGuiCol_ChildBg;
    const ImVec4 bg = ImGui::GetStyleColorVec4(slot);
    const Color4 out = text_on(Color4{c.x, c.y, c.z, c.w}, Color4{bg.x, bg.y, bg.z, 1});
    return ImVec4(out.r, out.g, out.b, out.a);
}

// Reduced motion wins over the flair setting. Setting 2 moves at all times, 1 moves under the
// mouse, and other values stay still.
bool flair_animates(const AppState& state, ImVec2 min, ImVec2 max) {
    if (state.reduce_motion || state.flair_motion == 0) return false;
    if (state.flair_motion == 2) return true;
    if (state.flair_motion != 1) return false;
    // The rectangle test alone would also pass while another window covers this spot, so the
    // window must be hovered too. The last argument turns off clipping of the rectangle to the
    // visible region.
    return ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByPopup) && ImGui::IsMouseHoveringRect(min, max, false);
}

// The whole packed value is tested, not its alpha, so a colour with alpha 0 but some red, green or
// blue still counts as set.
void ring_colours(const UserFlair& flair, ImVec4& c1, ImVec4& c2) {
    c1 = flair.ring_color ? flair_color(flair.ring_color) : ImVec4(1, 1, 1, 1);
    c2 = flair.ring_color2 ? flair_color(flair.ring_color2) : c1;
}

void name_colours(const UserFlair& flair, const ImVec4& base, ImVec4& a, ImVec4& b) {
    a = flair.name_color ? flair_color(flair.name_color) : base;
    b = flair.name_color2 ? flair_color(flair.name_color2) : a;
}

void draw_avatar_ring(const AppState& state, const UserFlair& flair, ImVec2 c, float radius, bool animate) {
    const int style = flair.ring_style;
    if (style < 1 || style > 9) return;
    const float s = ui_scale();
    ImVec4 c1, c2;
    ring_colours(flair, c1, c2);
    const float rho = radius + 2.5f * s;
    const float w = std::max(2.5f * s, 1.5f);
    const float thin = std::max(0.6f * w, 1.0f);
    // Solid and Double do not move.
    const bool moves = style != 1 && style != 7;
    // A still ring keeps time 0, and the formulas below then give a fixed pose.
    float tau = 0;
    if (animate && moves) {
        frame_side(state).animating = true;
        tau = static_cast<float>(ImGui::GetTime());
    }
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const auto circle = [&](float r, const ImVec4& col, float thickness) { dl->AddCircle(c, r, u32(col), 0, thickness); };
    // A draw list circle has a single colour, so a ring of changing colour is built from 48 arcs
    // of 7.5 degrees. Each runs 0.02 radians into the next to hide the seams.
    const auto ring48 = [&](const auto& colour_of) {
        for (int i = 0; i < 48; ++i)
            arc(dl, c, rho, kTwoPi * i / 48, kTwoPi * (i + 1) / 48 + 0.02f, 4, colour_of(i), w);
    };
    switch (style) {
    case 1:
        circle(rho, c1, w);
        break;
    case 2:
        // The cosine completes one period around the ring, so the blend closes without a jump: at
        // time 0, arc 0 is the first colour and arc 24 the second. A turn takes about 3.1 seconds.
        ring48([&](int i) { return mix(c1, c2, 0.5f + 0.5f * std::cos(kTwoPi * i / 48 - 2 * tau)); });
        break;
    case 3: {
        circle(rho, c1, w);
        // The outer ring fades as it grows: p = 0 puts it 2 units out at 70% alpha, p = 1 puts it
        // 4 units out at 15%.
        const float p = 0.5f + 0.5f * std::sin(3 * tau);
        circle(rho + 2 * s + 2 * s * p, with_alpha(c2, (0.15f + 0.55f * (1 - p)) * c2.w), w);
        break;
    }
    case 4:
        circle(rho, with_alpha(c1, 0.85f * c1.w), thin);
        for (int k = 0; k < 4; ++k) {
            // Four sparkles stand a quarter turn apart and circle together. Their size factor
            // swings between 0.2 and 1.0, out of step with each other, and never turns negative.
            const float angle = 1.5708f * k + 1.2f * tau;
            const ImVec2 p(c.x + std::cos(angle) * rho, c.y + std::sin(angle) * rho);
            const float a = 2.6f * s * (0.4f * std::sin(2.0f * k + 7 * tau) + 0.6f);
            const float b = 1.6f * a;
            dl->AddLine(ImVec2(p.x - b, p.y), ImVec2(p.x + b, p.y), u32(c2), 1.2f);
            dl->AddLine(ImVec2(p.x, p.y - b), ImVec2(p.x, p.y + b), u32(c2), 1.2f);
            dl->AddCircleFilled(p, 0.6f * a, u32(c2));
        }
        break;
    case 5: {
        // The product of a fast and a slow sine gives an uneven flicker between 0.7 and 1.0.
        const float f = animate ? 0.85f + 0.15f * std::sin(23 * tau) * std::sin(3.1f * tau) : 1.0f;
        // The halo is three translucent strokes on the same radius, from widest to narrowest.
        // Their overlap makes it denser towards the core, which is drawn last.
        for (int n = 3; n >= 1; --n) circle(rho, with_alpha(c1, 0.12f * f * c1.w), 2 * s * n + w);
        ImVec4 core = mix(c1, ImVec4(1, 1, 1, 1), 0.5f);
        core.w = (c1.w + (1 - c1.w) * 0.5f) * f;
        circle(rho, core, std::max(0.7f * w, 1.0f));
        break;
    }
    case 6:
        for (int i = 0; i < 12; ++i) {
            // Twelve dashes start 30 degrees apart and span 16.5 degrees each, leaving gaps of
            // 13.5 degrees.
            const float a0 = 0.5235988f * i + 0.8f * tau;
            arc(dl, c, rho, a0, a0 + 0.28797933f, 6, i % 2 == 0 ? c1 : c2, w);
        }
        break;
    case 7:
        circle(rho - 0.5f * s, c1, thin);
        circle(rho + 2.5f * s, c2, thin);
        break;
    case 8:
        ring48([&](int i) {
            ImVec4 col = mix(c2, c1, 0.5f + 0.5f * std::sin(kTwoPi * i / 48));
            col.w *= 0.75f + 0.25f * std::sin(1.7f * i + 9 * tau);
            return col;
        });
        for (int j = 0; j < 7; ++j) {
            // Seven sparks share one cycle of about 1.7 seconds, offset by roughly a seventh each.
            // Over its cycle a spark rises 12 units from the lower part of the ring, shrinks and
            // fades to nothing, so its jump back to the start is not seen as a moving dot.
            const float q = wrap01(0.143f * j + 0.6f * tau);
            const float angle = 0.33f * j + 0.4f;
            const ImVec2 p(c.x + std::cos(angle) * rho, c.y + std::sin(angle) * rho - 12 * s * q);
            ImVec4 col = mix(c1, c2, q);
            col.w *= 1 - q;
            dl->AddCircleFilled(p, 1.6f * s * (1 - q) + 0.5f, u32(col));
        }
        break;
    case 9:
        ring48([&](int i) { return hsv(wrap01(i / 48.0f + 0.15f * tau), 0.7f, 1.0f); });
        break;
    default:
        break;
    }
}

void draw_avatar_deco(const AppState& state, const UserFlair& flair, ImVec2 c, float radius) {
    if (flair.decoration.empty()) return;
    const uint64_t texture = state.emoji_atlas.get_texture(flair.decoration);
    if (texture == 0) return;
    // With radius 20 at scale 1 the picture is 16 wide and centred 14.4 right of and above the
    // avatar's centre, which is about on its rim.
    const float a = std::max(0.8f * radius, 12.0f * ui_scale());
    const ImVec2 p(c.x + 0.72f * radius - a / 2, c.y - 0.72f * radius - a / 2);
    ImGui::GetWindowDrawList()->AddImage(gl_texture_id(texture), p, ImVec2(p.x + a, p.y + a));
}

void draw_avatar_flair(const AppState& state, const UserFlair& flair, ImVec2 centre, float radius, bool animate) {
    if (flair.ring_style != 0) draw_avatar_ring(state, flair, centre, radius, animate);
    if (!flair.decoration.empty()) draw_avatar_deco(state, flair, centre, radius);
}

ImVec4 name_glyph_colour(int style, int i, int n, float tau, bool moving, const ImVec4& a, const ImVec4& b) {
    switch (style) {
    case 2: {
        // The first glyph gets a and the last gets b; a single glyph would divide by zero, so it
        // takes a.
        float k = n < 2 ? 0.0f : static_cast<float>(i) / static_cast<float>(n - 1);
        if (moving) k = 0.5f + 0.5f * std::sin(3.14159f * k + 2 * tau);
        return mix(a, b, k);
    }
    case 4:
        return hsv(wrap01(0.08f * i + 0.35f * tau), 0.65f, 1.0f);
    case 5: {
        // The highlight travels from 3 glyphs before the name to 3 after it in 2.5 seconds. It
        // reaches 2.5 glyphs to each side, so it enters and leaves unseen. When still, it is
        // parked at -10, where t is 0 for every glyph.
        const float u = moving ? (n + 6) * wrap01(tau / 2.5f) - 3 : -10.0f;
        const float t = std::max(0.0f, 1 - std::fabs(i - u) / 2.5f);
        return mix(a, mix(b, ImVec4(1, 1, 1, 1), 0.5f), t);
    }
    default:
        return a;
    }
}

void styled_name_with(const AppState& state, const UserFlair* flair, const std::string& given, ImVec4 base, bool preview) {
    // The glyphs are noted for the shown form of the name, since that is the text drawn and
    // measured below.
    const std::string name = shown_name(given);
    note_glyphs(name);
    if (!flair) {
        ImGui::TextColored(base, "%s", name.c_str());
        return;
    }
    // A badge whose texture comes back as 0 is treated like no badge, so no space is held for it.
    const uint64_t badge = flair->badge.empty() ? 0 : state.emoji_atlas.get_texture(flair->badge);
    const int style = flair->name_style;
    ImVec4 a, b;
    name_colours(*flair, base, a, b);
    // The user's own colours are picked on any theme; on a light one they must still read.
    a = legible_text(a);
    if (style < 2 && badge == 0) {
        ImGui::TextColored(style == 0 ? base : a, "%s", name.c_str());
        return;
    }
    const float s = ui_scale();
    ImFont* font = ImGui::GetFont();
    const float fs = ImGui::GetFontSize();
    const char* begin = name.c_str();
    const char* end = begin + name.size();
    const ImVec2 size = ImGui::CalcTextSize(begin, end);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    // Draw list calls do not move the cursor, so the item is laid out here with room for the
    // badge. Glow, outline and wave offsets may reach slightly outside this size.
    ImGui::Dummy(ImVec2(size.x + (badge ? fs + 4 * s : 0.0f), size.y));
    // Default, Colour, Outline and Shadow have no motion.
    const bool still_style = style < 2 || style == 7 || style == 8 || style > 9;
    // A preview skips the motion setting and the hover test, but reduced motion still stops it.
    const bool moving = !still_style && !state.reduce_motion &&
                        (preview || flair_animates(state, p, ImVec2(p.x + size.x, p.y + size.y)));
    if (moving) frame_side(state).animating = true;
    const float tau = moving ? static_cast<float>(ImGui::GetTime()) : 0.0f;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (badge) {
        const ImVec2 q(p.x + size.x + 4 * s, p.y + (size.y - fs) / 2);
        dl->AddImage(gl_texture_id(badge), q, ImVec2(q.x + fs, q.y + fs));
    }
    const auto text_at = [&](float x, float y, const ImVec4& col) { dl->AddText(font, fs, ImVec2(x, y), u32(col), begin, end); };
    const float l = std::max(s, 1.0f);
    switch (style) {
    // Reached only with a badge, since a plain name without one has already returned.
    case 0:
        text_at(p.x, p.y, base);
        break;
    case 2:
    case 4:
    case 5:
    case 6: {
        // The gradient and the shimmer need the glyph count before the first glyph is drawn. A
        // decode length of 0 still advances one byte, so the loop ends on malformed text, and the
        // drawing loop below steps the same way.
        int n = 0;
        for (const char* c = begin; c < end;) {
            unsigned int cp = 0;
            const int len = ImTextCharFromUtf8(&cp, c, end);
            c += len > 0 ? len : 1;
            ++n;
        }
        float x = p.x;
        int i = 0;
        const float amp = std::max(1.5f * s, 1.0f);
        for (const char* c = begin; c < end; ++i) {
            unsigned int cp = 0;
            const int len = std::max(ImTextCharFromUtf8(&cp, c, end), 1);
            // Blended colours are checked for legibility glyph by glyph, as a mix of a and b may
            // read worse than a itself.
            const ImVec4 col = style == 6 ? a : legible_text(name_glyph_colour(style, i, n, tau, moving, a, b));
            const float dy = style == 6 ? std::sin(4 * tau - 0.6f * i) * amp : 0.0f;
            dl->AddText(font, fs, ImVec2(x, p.y + dy), u32(col), c, c + len);
            x += font->CalcTextSizeA(fs, FLT_MAX, 0, c, c + len).x;
            c += len;
        }
        break;
    }
    case 3: {
        // Strength swings between 0.07 and 0.35 when moving and rests at 0.28 otherwise.
        const float g = moving ? (0.6f + 0.4f * std::sin(3 * tau)) * 0.35f : 0.28f;
        const ImVec4 glow = with_alpha(b, g * b.w);
        text_at(p.x - l, p.y, glow);
        text_at(p.x + l, p.y, glow);
        text_at(p.x, p.y - l, glow);
        text_at(p.x, p.y + l, glow);
        text_at(p.x, p.y, a);
        break;
    }
    case 7:
        // Eight copies around the centre form the outline; the name goes on top last, or they
        // would cover it.
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy)
                if (dx != 0 || dy != 0) text_at(p.x + dx * l, p.y + dy * l, b);
        text_at(p.x, p.y, a);
        break;
    case 8: {
        const float q = std::max(1.5f * s, 1.0f);
        text_at(p.x + q, p.y + q, with_alpha(b, 0.9f * b.w));
        text_at(p.x, p.y, a);
        break;
    }
    case 9: {
        float e = std::max(0.75f * s, 0.75f), j = 0;
        // The burst lasts a quarter second out of every three; between bursts just the small fixed
        // colour split shows.
        if (moving && std::fmod(tau, 3.0f) < 0.25f) {
            e = 2 * s;
            j = std::sin(90 * tau) * 1.5f * s;
        }
        text_at(p.x - e + j, p.y, with_alpha(b, 0.65f * b.w));
        text_at(p.x + e - j, p.y, with_alpha(b, 0.3f * b.w));
        text_at(p.x + j / 2, p.y, a);
        break;
    }
    default:  // 1 with a badge, and unknown styles
        text_at(p.x, p.y, a);
        break;
    }
}

void styled_name(const AppState& state, uint32_t user_id, const std::string& name, ImVec4 base_colour) {
    const UserFlair* flair = nullptr;
    if (state.show_name_styles || user_id == state.own_user_id) flair = frame_side(state).flair_for(user_id);
    styled_name_with(state, flair, name, base_colour, false);
}

}  // namespace quarn::client::ui
