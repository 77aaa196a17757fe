/*
 * Builds the computed themes: fixed palettes and seeded random ones are expanded into a full
 * Theme, and from_preset picks one by key. Fixed presets and random_theme fill a Palette and hand
 * it to from_palette; tumult_theme starts from a random theme and then replaces much of it.
 * readable_on is the common tool that keeps text and fills apart in luminance. The seeded
 * generators read one number stream in a set order, so the order of their statements decides what
 * a seed looks like. Within a theme, colours used as a contrast reference have to be assigned
 * before the colours measured against them.
 */
#include "client/ui/theme_presets.h"

#include <cmath>
#include <cstdlib>
#include <random>

namespace quarn::client {

float luminance(const Color4& c) {
    // Undoes the sRGB transfer curve, linear near black and a power above it, because the weights
    // below apply to linear light. They add up to 1, so white gives 1 and black 0.
    auto lin = [](float v) { return v <= 0.03928f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f); };
    return 0.2126f * lin(c.r) + 0.7152f * lin(c.g) + 0.0722f * lin(c.b);
}

float contrast_ratio(const Color4& a, const Color4& b) {
    const float la = luminance(a), lb = luminance(b);
    // The 0.05 keeps the divisor above zero for black: white against black gives 1.05 / 0.05 = 21,
    // equal colours give 1. The order of the arguments does not matter.
    return la > lb ? (la + 0.05f) / (lb + 0.05f) : (lb + 0.05f) / (la + 0.05f);
}

Color4 readable_on(Color4 c, const Color4& ref, float ratio) {
    // The direction depends on `ref` alone, not on which side of it `c` starts. A dark `c` on a
    // dark `ref` therefore spends its first steps passing the luminance of `ref` before it gains
    // contrast.
    const float target = luminance(ref) <= 0.4f ? 1.0f : 0.0f;
    // Each step covers 8 % of the distance still left, so a black channel goes 0, 0.08, 0.1536 and
    // never leaves the range 0 to 1. After 20 steps about 19 % of the distance remains (0.92^20),
    // so the result can still be short of `ratio`; callers get the closest colour reached.
    for (int i = 0; i < 20; ++i) {
        if (contrast_ratio(c, ref) >= ratio) break;
        c.r += (target - c.r) * 0.08f;
        c.g += (target - c.g) * 0.08f;
        c.b += (target - c.b) * 0.08f;
    }
    return c;
}

Color4 text_on(const Color4& c, const Color4& bg) {
    constexpr float kTextContrast = 4.5f;
    // Same limit as in readable_on, so a background that passes this test makes readable_on move
    // the text toward black. With a different value here, text on some backgrounds would be
    // lightened instead.
    constexpr float kLightBackground = 0.4f;
    return luminance(bg) > kLightBackground ? readable_on(c, bg, kTextContrast) : c;
}

Color4 hsl(float h, float s, float l) {
    h = std::fmod(h, 360.0f);
    // fmod keeps the sign of its first operand: -30 stays -30 and becomes 330 here, 480 has
    // already become 120.
    if (h < 0) h += 360.0f;
    // C is the spread between the largest and smallest channel, X the middle one, and m lifts all
    // three to the wanted lightness. For h 135, s 0.5, l 0.58: C = 0.42, X = 0.105, m = 0.37,
    // which gives 0.37, 0.79, 0.475.
    const float C = s * (1 - std::fabs(2 * l - 1));
    const float X = C * (1 - std::fabs(std::fmod(h / 60.0f, 2.0f) - 1));
    const float m = l - C / 2;
    float r, g, b;
    if (h < 60) r = C, g = X, b = 0;
    else if (h < 120) r = X, g = C, b = 0;
    else if (h < 180) r = 0, g = C, b = X;
    else if (h < 240) r = 0, g = X, b = C;
    else if (h < 300) r = X, g = 0, b = C;
    else r = C, g = 0, b = X;
    return {r + m, g + m, b + m, 1};
}

namespace {

constexpr Color4 kWhite{1, 1, 1, 1};
constexpr Color4 kBlack{0, 0, 0, 1};

// Linear blend, `a` at t = 0 and `b` at t = 1. The result is opaque whatever the inputs, so
// with_alpha has to be applied after it, not before.
Color4 mix(const Color4& a, const Color4& b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, 1};
}

Color4 with_alpha(Color4 c, float a) {
    c.a = a;
    return c;
}

constexpr Color4 hex(uint32_t rgb) {
    return {float(rgb >> 16 & 0xFF) / 255.0f, float(rgb >> 8 & 0xFF) / 255.0f, float(rgb & 0xFF) / 255.0f, 1};
}

// The twelve colours are all plain 0xRRGGBB integers in the order of Palette's fields; two swapped
// arguments still compile and only show on screen.
Theme::Palette palette(const char* name, uint32_t bg, uint32_t surface, uint32_t raised, uint32_t border, uint32_t text,
                       uint32_t text_muted, uint32_t accent, uint32_t accent2, uint32_t success, uint32_t warning,
                       uint32_t danger, uint32_t info, float rounding) {
    return {name, hex(bg), hex(surface), hex(raised), hex(border), hex(text), hex(text_muted), hex(accent),
            hex(accent2), hex(success), hex(warning), hex(danger), hex(info), rounding};
}

// The standard library's canonical float from one 32-bit draw: x / 2^32, kept below 1.
struct Draws {
    std::mt19937 gen;
    explicit Draws(uint32_t seed) : gen(seed) {}
    // Each call advances the generator, so adding, dropping or moving one changes the values drawn
    // after it and with them the look of existing seeds. The callers draw at most once per
    // initialiser or call argument list, since C++ leaves the order in which arguments are
    // evaluated open.
    float u() { return std::generate_canonical<float, 24>(gen); }
};

// `prefix` is the length of the preset name: in "random:42" the colon is at 6 and the digits start
// at 7. Without a colon, or with nothing after it, the seed is 1; text that is not a number reads
// as 0, and values beyond 32 bits become 0xFFFFFFFF.
bool parse_seed(const std::string& key, size_t prefix, uint32_t& seed) {
    if (key.size() > prefix + 1 && key[prefix] == ':') {
        const unsigned long v = std::strtoul(key.c_str() + prefix + 1, nullptr, 10);
        seed = v > 0xFFFFFFFFul ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
    } else {
        seed = 1;
    }
    return true;
}

}  // namespace

Theme Theme::from_palette(const Palette& P) {
    // Light or dark is worked out from the background's luminance, not passed in. 0xE9ECF1 of
    // "Light" comes to about 0.84 and takes the light branch of the choices below.
    const bool dark = luminance(P.bg) <= 0.4f;
    const Color4 T = dark ? kWhite : kBlack;
    auto pick = [dark](float d, float l) { return dark ? d : l; };
    auto RO = readable_on;
    Theme t;
    t.name = P.name;
    t.window_bg = P.bg;
    t.child_bg = t.title_bg_active = t.tab = t.scrollbar_bg = P.surface;
    t.popup_bg = with_alpha(mix(P.surface, T, 0.02f), 0.98f);
    t.border = t.separator = P.border;
    t.frame_bg = t.input_bar_bg = P.raised;
    t.frame_bg_hovered = mix(P.raised, P.accent, 0.14f);
    t.frame_bg_active = mix(P.raised, P.accent, 0.26f);
    t.title_bg = mix(P.bg, kBlack, pick(0.25f, 0.04f));
    // Here the fill is moved and the text is the reference: light text pushes the fill toward
    // black, dark text toward white. P.text itself stays as the palette gives it.
    t.header = RO(mix(P.surface, P.accent, pick(0.24f, 0.16f)), P.text, 4.5f);
    t.header_hovered = RO(mix(P.surface, P.accent, pick(0.34f, 0.26f)), P.text, 4.5f);
    t.header_active = t.tab_active = RO(mix(P.surface, P.accent, pick(0.44f, 0.36f)), P.text, 4.5f);
    t.button = RO(dark ? mix(P.accent, kBlack, 0.15f) : mix(P.accent, kWhite, 0.7f), P.text, 4.5f);
    t.button_hovered = t.tab_hovered = RO(dark ? mix(P.accent, kWhite, 0.08f) : mix(P.accent, kWhite, 0.58f), P.text, 4.5f);
    t.button_active = RO(dark ? mix(P.accent, kBlack, 0.28f) : mix(P.accent, kWhite, 0.46f), P.text, 4.5f);
    t.text = P.text;
    t.text_disabled = t.presence_offline = P.text_muted;
    t.scrollbar_grab = mix(P.raised, P.text_muted, 0.45f);
    t.danger_button = RO(dark ? mix(P.danger, kBlack, 0.2f) : mix(P.danger, kWhite, 0.62f), P.text, 4.5f);
    t.danger_button_hovered = RO(dark ? P.danger : mix(P.danger, kWhite, 0.5f), P.text, 4.5f);
    t.danger_button_active = RO(dark ? mix(P.danger, kBlack, 0.35f) : mix(P.danger, kWhite, 0.4f), P.text, 4.5f);
    t.check_mark = RO(P.accent, P.raised, 3);
    t.slider_grab = t.player_seek_grab = P.accent2;
    // From here most foreground colours are measured against P.surface, which is also child_bg.
    // The ratios are WCAG's 4.5 for normal text and 3 for large text and graphics.
    t.username_text = RO(P.accent2, P.surface, 4.5f);
    t.timestamp_text = RO(P.text_muted, P.surface, 3);
    t.section_label = RO(mix(P.text_muted, P.text, 0.25f), P.surface, 3);
    t.muted_text = mix(P.text_muted, P.surface, 0.3f);
    t.link_text = RO(P.accent, P.surface, 4.5f);
    t.success = t.transmitting = RO(P.success, P.surface, 3);
    t.warning = t.pinned_label = RO(P.warning, P.surface, 3);
    t.error = RO(P.danger, P.surface, 3);
    t.info = RO(P.info, P.surface, 3);
    // Takes the success colour after its contrast push, so it has to follow that assignment.
    t.encrypted = with_alpha(t.success, 0.85f);
    t.accent_button = RO(dark ? mix(P.success, kBlack, 0.35f) : mix(P.success, kWhite, 0.62f), P.text, 4.5f);
    t.accent_button_hovered = RO(dark ? mix(P.success, kBlack, 0.2f) : mix(P.success, kWhite, 0.5f), P.text, 4.5f);
    t.badge_unread = RO(P.accent, P.surface, 3);
    // Measured against white instead of the surface, so a pale danger colour is darkened.
    t.badge_mention = RO(P.danger, kWhite, 3);
    t.presence_online = P.success;
    t.presence_idle = P.warning;
    t.presence_dnd = P.danger;
    t.presence_lurking = mix(P.info, P.danger, 0.45f);
    t.whisper_accent = RO(mix(P.accent2, P.info, 0.5f), P.surface, 3);
    t.embed_bg = mix(P.surface, kBlack, pick(0.2f, 0.035f));
    t.media_bg = mix(P.surface, T, 0.04f);
    // Dark in light themes too, because the player colours below are white or near white overlays
    // for both.
    t.player_bg = dark ? with_alpha(mix(P.bg, kBlack, 0.35f), 0.9f) : Color4{0.16f, 0.16f, 0.18f, 0.9f};
    t.player_btn = {0, 0, 0, 0};
    t.player_btn_hovered = {1, 1, 1, 0.2f};
    t.player_btn_active = {1, 1, 1, 0.3f};
    t.player_btn_text = {1, 1, 1, 0.9f};
    t.player_seek_bg = {0.4f, 0.4f, 0.42f, 0.6f};
    t.player_time_text = {1, 1, 1, 0.85f};
    t.player_inactive_text = {0.9f, 0.9f, 0.92f, 0.9f};
    t.window_rounding = P.rounding;
    // One less than the window's radius but not negative: 5 gives 4, and 0 stays 0.
    t.frame_rounding = P.rounding - 1 < 0 ? 0 : P.rounding - 1;
    return t;
}

Theme Theme::light_default() {
    return from_palette(palette("Light", 0xE9ECF1, 0xFAFBFC, 0xEDF0F4, 0xD3D8E0, 0x1D2229, 0x6A7380, 0x3D63DD, 0x6A45C9,
                                0x1F9D55, 0xC98A00, 0xD64545, 0x2F7FD8, 5));
}
Theme Theme::frost_default() {
    return from_palette(palette("Frost", 0x2B303B, 0x323845, 0x3B4252, 0x252A33, 0xE5E9F0, 0x8C96A8, 0x5E81AC, 0x88C0D0,
                                0xA3BE8C, 0xEBCB8B, 0xBF616A, 0x81A1C1, 4));
}
Theme Theme::paper_default() {
    return from_palette(palette("Paper", 0xEDE6D8, 0xFBF8F1, 0xF1EBDF, 0xDCD1BD, 0x2B2620, 0x857A69, 0xB5523B, 0x2F6F6A,
                                0x4E8A3E, 0xC2841A, 0xB73A2E, 0x3D6EA8, 3));
}
Theme Theme::dusk_default() {
    return from_palette(palette("Dusk", 0x16131F, 0x1E1A2B, 0x2A2439, 0x120F19, 0xECE6F5, 0x8C84A3, 0xD99543, 0xF08BA8,
                                0x6CC28A, 0xEDBE5C, 0xE5606B, 0x8FA2F2, 6));
}
Theme Theme::olive_default() {
    Theme t = from_palette(palette("Classic Olive", 0x3E4637, 0x46523F, 0x3E4637, 0x292E23, 0xEEF2EA, 0xA0AA95, 0x958831,
                                   0xB3D27A, 0x9DC85A, 0xD8C25A, 0xC8503C, 0x8DB4D8, 0));
    // Set after from_palette, so these exact colours replace the derived ones and skip its
    // contrast push. tab_hovered is not among them and keeps the derived value.
    t.header = t.button = hex(0x5A6A50);
    t.header_hovered = t.button_hovered = hex(0x5F6F55);
    t.header_active = t.button_active = t.tab_active = hex(0x958831);
    return t;
}
Theme Theme::pink_default() {
    return from_palette(palette("Pink Bow", 0xFFE4EE, 0xFFFFFF, 0xFFF0F5, 0xF6BED3, 0x4A2734, 0xA87A8B, 0xFF5C8A, 0xE0102F,
                                0x3FA66B, 0xE8961C, 0xE0102F, 0x5D7FE0, 9));
}

Theme Theme::random_theme(uint32_t seed) {
    Draws d(seed);
    const float H = 360 * d.u();
    // About three seeds in ten are light. from_palette judges the background again and agrees: at
    // lightness 0.88 and saturation up to 0.35 no channel falls below 0.83, at 0.10 none rises
    // above 0.14.
    const bool light = d.u() < 0.3f;
    const float c = 0.1f + 0.25f * d.u();
    Palette p;
    p.name = "Random";
    if (light) {
        p.bg = hsl(H, c, 0.88f);
        p.surface = hsl(H, 0.6f * c, 0.97f);
        p.raised = hsl(H, c, 0.92f);
        p.border = hsl(H, c, 0.80f);
        p.text = hsl(H, 0.25f, 0.13f);
        p.text_muted = hsl(H, 0.12f, 0.45f);
    } else {
        p.bg = hsl(H, c, 0.10f);
        p.surface = hsl(H, c, 0.14f);
        p.raised = hsl(H, c, 0.19f);
        p.border = hsl(H, c, 0.07f);
        p.text = hsl(H, 0.20f, 0.92f);
        p.text_muted = hsl(H, 0.12f, 0.58f);
    }
    // 150 to 210 degrees from the base hue, so roughly its complement. The sum may pass 360, which
    // hsl wraps: H = 300 with a draw of 0.5 gives 480, that is 120.
    const float A = H + 150 + 60 * d.u();
    const float s = 0.55f + 0.3f * d.u();
    p.accent = hsl(A, s, light ? 0.48f : 0.55f);
    p.accent2 = hsl(A + 40 + 60 * d.u(), 0.65f, light ? 0.42f : 0.68f);
    // The status hues are fixed and only their lightness follows the theme, so green, amber, red
    // and blue keep their meaning for every seed.
    p.success = hsl(135, 0.5f, light ? 0.38f : 0.58f);
    p.warning = hsl(40, 0.8f, light ? 0.45f : 0.62f);
    p.danger = hsl(355, 0.65f, light ? 0.5f : 0.62f);
    p.info = hsl(215, 0.65f, light ? 0.5f : 0.7f);
    // Gives 0, 3, 6 or 9, as the draw stays below 1.
    p.rounding = 3 * std::floor(4 * d.u());
    return from_palette(p);
}

Theme Theme::tumult_theme(uint32_t seed) {
    // The changed seed gives this function a stream of its own; with the plain seed it would
    // repeat the draws random_theme makes.
    Draws d(seed ^ 0x6A657621u);  // "jev!"
    const bool light = d.u() < 0.3f;
    // Supplies the fields not assigned below, such as the presence colours. Its light or dark
    // choice comes from the other stream and may differ from `light` here.
    Theme t = random_theme(seed);
    t.name = "Tumult";
    auto RO = readable_on;
    auto pick = [light](float dark_v, float light_v) { return light ? light_v : dark_v; };

    {
        const float h = 360 * d.u();
        t.text = hsl(h, pick(0.25f, 0.30f), pick(0.93f, 0.10f));
    }
    t.text_disabled = mix(t.text, light ? kWhite : kBlack, 0.45f);

    // Backgrounds, three draws each, held to 7:1 against t.text, which must be set by now. `lo`
    // and `hi` bound the lightness of a dark theme only: B(0.06, 0.14) with uL = 0.5 gives 0.10
    // when dark, 0.885 when light.
    auto B = [&](float lo, float hi) {
        const float uL = d.u(), uS = d.u(), uH = d.u();
        const float l = light ? 0.82f + 0.13f * uL : lo + (hi - lo) * uL;
        return RO(hsl(360 * uH, 0.25f + 0.45f * uS, l), t.text, 7);
    };
    t.window_bg = B(0.06f, 0.14f);
    t.child_bg = B(0.08f, 0.17f);
    t.popup_bg = with_alpha(B(0.06f, 0.14f), 0.97f);
    t.title_bg = B(0.05f, 0.12f);
    t.title_bg_active = B(0.08f, 0.16f);
    t.scrollbar_bg = B(0.06f, 0.14f);
    t.embed_bg = B(0.05f, 0.13f);
    t.media_bg = B(0.08f, 0.16f);
    t.input_bar_bg = B(0.10f, 0.20f);

    // Widget fills, two draws each. Saturation runs from s0 up to s0 + sr and the lightness is
    // fixed per widget state, while the hue is drawn afresh, so a hovered button may have quite
    // another hue than a resting one.
    auto W = [&](float s0, float sr, float l_dark, float l_light) {
        const float uS = d.u(), uH = d.u();
        return RO(hsl(360 * uH, s0 + sr * uS, pick(l_dark, l_light)), t.text, 4.5f);
    };
    t.frame_bg = W(0.30f, 0.65f, 0.20f, 0.85f);
    t.frame_bg_hovered = W(0.30f, 0.65f, 0.26f, 0.80f);
    t.frame_bg_active = W(0.30f, 0.65f, 0.32f, 0.75f);
    t.button = W(0.45f, 0.50f, 0.32f, 0.78f);
    t.button_hovered = W(0.45f, 0.50f, 0.38f, 0.72f);
    t.button_active = W(0.45f, 0.50f, 0.26f, 0.66f);
    t.header = W(0.35f, 0.60f, 0.28f, 0.80f);
    t.header_hovered = W(0.35f, 0.60f, 0.34f, 0.74f);
    t.header_active = W(0.35f, 0.60f, 0.40f, 0.68f);
    t.tab = W(0.25f, 0.70f, 0.18f, 0.88f);
    t.tab_hovered = W(0.45f, 0.50f, 0.36f, 0.74f);
    t.tab_active = W(0.45f, 0.50f, 0.30f, 0.70f);

    {
        // A band of 15 degrees either side of red, so danger stays recognisable; values past 360
        // wrap in hsl.
        const float h1 = 345 + 30 * d.u();
        t.danger_button = RO(hsl(h1, 0.75f, pick(0.35f, 0.75f)), t.text, 4.5f);
        const float h2 = 345 + 30 * d.u();
        t.danger_button_hovered = RO(hsl(h2, 0.80f, pick(0.42f, 0.68f)), t.text, 4.5f);
    }
    t.accent_button = W(0.50f, 0.45f, 0.30f, 0.78f);
    t.accent_button_hovered = W(0.50f, 0.45f, 0.36f, 0.72f);
    t.badge_unread = W(0.50f, 0.45f, 0.34f, 0.74f);
    t.badge_mention = RO(hsl(355, 0.8f, 0.5f), kWhite, 3);

    {
        float uL = d.u(), uS = d.u(), uH = d.u();
        t.border = hsl(360 * uH, 0.3f + 0.6f * uS, pick(0.20f, 0.40f) + 0.35f * uL);
        uL = d.u(), uS = d.u(), uH = d.u();
        t.separator = hsl(360 * uH, 0.3f + 0.6f * uS, pick(0.25f, 0.45f) + 0.3f * uL);
    }

    // Coloured text on panes, two draws each. It reads t.child_bg, so it can only be used once
    // that holds its final value.
    auto X = [&](float ratio) {
        const float uS = d.u(), uH = d.u();
        return RO(hsl(360 * uH, 0.55f + 0.45f * uS, pick(0.65f, 0.40f)), t.child_bg, ratio);
    };
    t.username_text = X(4.5f);
    t.link_text = X(4.5f);
    t.section_label = X(3);
    t.timestamp_text = X(3);
    t.muted_text = mix(t.timestamp_text, t.child_bg, 0.3f);
    t.pinned_label = X(3);
    t.whisper_accent = X(3);

    {
        const float h = 360 * d.u();
        t.check_mark = RO(hsl(h, 0.9f, 0.55f), t.frame_bg, 3);
    }
    {
        const float h = 360 * d.u();
        t.slider_grab = hsl(h, 0.85f, 0.6f);
    }
    {
        const float uS = d.u(), uH = d.u();
        t.scrollbar_grab = hsl(360 * uH, 0.4f + 0.5f * uS, pick(0.45f, 0.55f));
    }
    t.player_seek_grab = t.slider_grab;

    // random_theme fitted these four to its own surface; child_bg has been replaced since, so they
    // are fitted again. encrypted and transmitting copy the result and have to come after it.
    t.success = RO(t.success, t.child_bg, 3);
    t.warning = RO(t.warning, t.child_bg, 3);
    t.error = RO(t.error, t.child_bg, 3);
    t.info = RO(t.info, t.child_bg, 3);
    t.encrypted = with_alpha(t.success, 0.85f);
    t.transmitting = t.success;
    // Already fitted to the text colour above; this second push makes it stand out from the pane,
    // and being last it has the final say.
    t.badge_unread = RO(t.badge_unread, t.child_bg, 3);

    // Whole radii from 0 to 13 for windows and 0 to 11 for frames, drawn independently, so frames
    // can be rounder than their window.
    t.window_rounding = std::floor(14 * d.u());
    t.frame_rounding = std::floor(12 * d.u());
    return t;
}

const std::vector<Theme::Preset>& Theme::presets() {
    // Built on the first call and kept for the life of the program, so the returned reference and
    // pointers to its entries stay valid.
    static const std::vector<Preset> table = {
        {"lichen", "Lichen", &Theme::lichen_default}, {"dark", "Dark", &Theme::dark_default},
        {"light", "Light", &Theme::light_default},    {"frost", "Frost", &Theme::frost_default},
        {"paper", "Paper", &Theme::paper_default},    {"dusk", "Dusk", &Theme::dusk_default},
        {"olive", "Classic Olive", &Theme::olive_default}, {"pink", "Pink Bow", &Theme::pink_default},
        {"random", "Random", nullptr},                {"tumult", "Tumult", nullptr},
    };
    return table;
}

bool Theme::from_preset(const std::string& key, Theme& out) {
    uint32_t seed = 1;
    // rfind with position 0 can match only at the start, which makes this a prefix test; the 6
    // passed on is the length of the word. Both seeded names are handled before the table is
    // searched.
    if (key.rfind("tumult", 0) == 0) {
        parse_seed(key, 6, seed);
        out = tumult_theme(seed);
        return true;
    }
    if (key.rfind("random", 0) == 0) {
        parse_seed(key, 6, seed);
        out = random_theme(seed);
        return true;
    }
    for (const Preset& p : presets()) {
        // Entries without a factory are passed over, so a null pointer is never called; the other
        // keys must match exactly, case included.
        if (p.factory && key == p.key) {
            out = p.factory();
            return true;
        }
    }
    return false;
}

}  // namespace quarn::client
