/*
 * Draws the small marks of the interface straight into ImGui draw lists: count badges, unread
 * dots, voice meters and icons. Sizes follow the text line height or ui_scale(), and the width and
 * room helpers share their arithmetic with the drawing, so reserved space matches what is painted.
 * The item_ and icon_at_ helpers and tab_icon read the rectangle of the last ImGui item, so they
 * must be called right after it. Code that shows live sound levels sets state.animating while
 * there is something to move.
 */
#include "client/ui/badges.h"

#include <algorithm>
#include <cmath>

#include "client/app/client_config.h"
#include "client/av/voice_meter.h"
#include "client/state/app_state.h"
#include "client/ui/text_fit.h"
#include "client/ui/theme_presets.h"
#include "client/ui/ui_scale.h"

namespace quarn::client::ui {

namespace {

// The colour's own alpha is ignored; callers that want it pass it as the second argument.
ImU32 packed(const Color4& c, float alpha) { return ImGui::ColorConvertFloat4ToU32(ImVec4(c.r, c.g, c.b, alpha)); }

ImVec4 mix(const ImVec4& a, const Color4& b, float t) {
    return ImVec4(a.x + (b.r - a.x) * t, a.y + (b.g - a.y) * t, a.z + (b.b - a.z) * t, 1.0f);
}

}  // namespace

// ---------------------------------------------------------------------------
// Count badges and unread dots

std::string count_badge_text(uint32_t count) { return count >= 100 ? std::string("99+") : std::to_string(count); }

// Never narrower than a line is high, so a single narrow digit sits in a full circle, since the
// badge's corner radius is half its height.
float count_badge_width(uint32_t count) {
    const std::string text = count_badge_text(count);
    return std::max(ImGui::GetTextLineHeight(), ImGui::CalcTextSize(text.c_str()).x + 10.0f * ui_scale());
}

std::string count_badge_room(uint32_t count) {
    const float blank = std::max(ImGui::CalcTextSize(" ").x, 1.0f);
    // Rounds up so the spaces cover the badge and its 6-unit margin: a badge of 20 at scale 1 with
    // spaces 4 wide needs 26 / 4 = 6.5, so 7 spaces.
    const int n = static_cast<int>(std::ceil((count_badge_width(count) + 6.0f * ui_scale()) / blank));
    return std::string(static_cast<size_t>(std::max(n, 0)), ' ');
}

// The badge is anchored at its right edge and grows leftwards, so longer counts do not shift that
// edge.
void draw_count_badge(ImDrawList* dl, const Theme& theme, float right, float centre_y, uint32_t count, bool muted) {
    const float h = ImGui::GetTextLineHeight();
    const float w = count_badge_width(count);
    const ImVec2 a(right - w, centre_y - h / 2), b(right, centre_y + h / 2);
    ImU32 fill, text;
    if (muted) {
        // Puts 45% of the timestamp colour over the child background, so a muted badge stays
        // opaque but fainter than a mention.
        fill = ImGui::ColorConvertFloat4ToU32(mix(ImGui::GetStyleColorVec4(ImGuiCol_ChildBg), theme.timestamp_text, 0.45f));
        text = packed(theme.text, theme.text.a);
    } else {
        fill = packed(theme.badge_mention, theme.badge_mention.a);
        text = IM_COL32_WHITE;
    }
    dl->AddRectFilled(a, b, fill, h / 2);
    const std::string label = count_badge_text(count);
    const ImVec2 ts = ImGui::CalcTextSize(label.c_str());
    dl->AddText(ImVec2(a.x + (w - ts.x) / 2, a.y + (h - ts.y) / 2), text, label.c_str());
}

void draw_unread_dot(ImDrawList* dl, const Theme& theme, float right, float centre_y) {
    const ImVec4 bg = ImGui::GetStyleColorVec4(ImGuiCol_ChildBg);
    Color4 colour = theme.badge_unread;
    colour.a = 1;
    // A dot the background swallows would say nothing.
    if (contrast_ratio(colour, Color4{bg.x, bg.y, bg.z, 1}) < 2.0f) colour = Color4{theme.text.r, theme.text.g, theme.text.b, 1};
    const float r = 3.5f * ui_scale();
    // `right` is the dot's outer edge, so the centre lies one radius to its left: 100 with r = 3.5
    // gives 96.5.
    dl->AddCircleFilled(ImVec2(right - r, centre_y), r, packed(colour, 1.0f), 12);
}

void item_count_badge(const Theme& theme, uint32_t count, bool muted) {
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    draw_count_badge(ImGui::GetWindowDrawList(), theme, b.x - 6.0f * ui_scale(), (a.y + b.y) / 2, count, muted);
}

void item_unread_dot(const Theme& theme) {
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    draw_unread_dot(ImGui::GetWindowDrawList(), theme, b.x - 10.0f * ui_scale(), (a.y + b.y) / 2);
}

// ---------------------------------------------------------------------------
// Voice level and the avatar's reaction to it

float voice_level(const AppState& state, uint32_t user_id) {
    // A user without an entry counts as silent.
    const auto it = state.voice_levels.find(user_id);
    return it == state.voice_levels.end() ? 0.0f : it->second;
}

// Packs the reaction into a vector: x is a size factor, y a vertical offset, z the raw level, and
// w stays 0. For size 40 and level 0.5, mode 1 gives x = 1.08, while mode 2 gives x = 1.02 and y =
// -2.4, which is upwards in screen coordinates.
ImVec4 voice_react(AppState& state, const ClientConfig& config, uint32_t user_id, float size) {
    const float level = voice_level(state, user_id);
    ImVec4 out(1, 0, level, 0);
    if (level < 0.01f) return out;
    // Set before the reduced-motion return, because the level in z still changes even when x and y
    // stay neutral.
    state.animating = true;
    if (state.reduce_motion) return out;
    if (config.voice_avatar_react == 1) {
        out.x = 1 + 0.16f * level;
    } else if (config.voice_avatar_react == 2) {
        out.x = 1 + 0.04f * level;
        out.y = -0.12f * size * level;
    }
    return out;
}

// ---------------------------------------------------------------------------
// Waveform and microphone meter

void draw_voice_wave(ImDrawList* dl, ImVec2 min, ImVec2 max, const VoiceMeter& meter, ImU32 colour) {
    const float width = max.x - min.x, height = max.y - min.y;
    if (width <= 0 || height <= 0) return;
    const float s = ui_scale();
    const float f = std::max(3 * s, 2.0f);
    // Whole bars only, and at most 64, the length of the history ring that the index below wraps
    // around.
    const int n = std::min(static_cast<int>(std::floor(width / f)), 64);
    const float bar = std::max(f - std::max(s, 1.0f), 1.0f);
    const float mid = (min.y + max.y) / 2;
    for (int i = 0; i < n; ++i) {
        // Reads the n slots before history_pos, oldest first. With position 5 and n = 10, the bars
        // run from slot 59 round to slot 4; adding 128 keeps the sum positive even at position 0
        // with n = 64.
        const float sample = meter.history[(meter.history_pos % 64 - n + i + 128) % 64];
        // Silence still draws a line one pixel high.
        const float half = std::max(sample * height / 2, 0.5f);
        // Bars are placed from the right edge, so width left over by the rounding stays on the
        // left.
        const float x = max.x - static_cast<float>(n - i) * f;
        dl->AddRectFilled(ImVec2(x, mid - half), ImVec2(x + bar, mid + half), colour);
    }
}

void render_mic_meter(AppState& state, float width) {
    const float s = ui_scale();
    const float e = std::max(6 * s, 4.0f);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(width, e));
    // Read while the Dummy is still the last item; the tooltip is decided from this at the end.
    const bool hovered = ImGui::IsItemHovered();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(p, ImVec2(p.x + width, p.y + e), ImGui::GetColorU32(ImGuiCol_FrameBg), e / 2);
    const float level = std::clamp(state.mic_level, 0.0f, 1.0f);
    // Green ends at 75% of the width and yellow at 90%. At width 200 and level 0.8 the fill
    // reaches 160: green to 150, yellow for the last 10, no red.
    const float u = level * width, v = 0.75f * width, r = 0.9f * width;
    // The green part rounds its right corners only while it is the end of the fill; once yellow
    // follows, that side is square so the two meet flush.
    if (u > 0)
        dl->AddRectFilled(p, ImVec2(p.x + std::min(u, v), p.y + e), packed(state.theme.success, 1.0f), e / 2,
                          u <= v ? ImDrawFlags_RoundCornersAll : ImDrawFlags_RoundCornersLeft);
    if (u > v)
        dl->AddRectFilled(ImVec2(p.x + v, p.y), ImVec2(p.x + std::min(r, u), p.y + e), IM_COL32(230, 190, 60, 255));
    if (u > r)
        dl->AddRectFilled(ImVec2(p.x + r, p.y), ImVec2(p.x + u, p.y + e), packed(state.theme.error, 1.0f), e / 2,
                          ImDrawFlags_RoundCornersRight);
    if (level > 0.01f) state.animating = true;
    if (hovered)
        ImGui::SetTooltip("Your mic level (also while you are not sending).\nTalking normally should stay in the green.");
}

// A start of 0 means not too loud. Otherwise the level must have lasted at least 400 ms, so short
// peaks do not count.
bool mic_too_loud(const AppState& state) { return state.mic_too_loud_since != 0 && state.now() - state.mic_too_loud_since > 399; }

// ---------------------------------------------------------------------------
// Automatic do-not-disturb tag

void render_auto_dnd_tag(AppState& state) {
    if (!state.auto_dnd_active) return;
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(state.theme.warning, 1.0f));
    const bool clicked = ImGui::SmallButton("Auto DND##auto_dnd_tag");
    // Popped before the tooltip, which would otherwise inherit the warning text colour.
    ImGui::PopStyleColor(2);
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip(
            "Do Not Disturb is on: %s.\nClick to pause it for an hour.\nSettings > Notifications > Automatic Do Not Disturb.",
            state.auto_dnd_reason.c_str());
    if (clicked) {
        // Stores the end of the pause as an absolute time, 3,600,000 ms from now, not as a
        // duration.
        state.auto_dnd_pause_request = state.now() + 3600000;
        state.toast_ok("Automatic Do Not Disturb paused for an hour");
    }
}

// ---------------------------------------------------------------------------
// Icons, drawn in units of half their size around the centre

void draw_icon(ImDrawList* dl, ImVec2 c, float size, Icon icon, ImU32 colour) {
    const float h = size / 2;
    const float t = std::max(0.11f * size, 1.0f);
    // Maps icon units to pixels, with y downwards: for size 20 centred on (50, 50), P(-1, -1) is
    // (40, 40).
    const auto P = [&](float x, float y) { return ImVec2(c.x + x * h, c.y + y * h); };
    // Angles are in radians and run clockwise on screen, so kPi to 2 * kPi is the upper half of a
    // circle.
    const auto arc = [&](float cx, float cy, float r, float a0, float a1, int segments, float thickness) {
        dl->PathArcTo(P(cx, cy), r * h, a0, a1, segments);
        dl->PathStroke(colour, 0, thickness);
    };
    constexpr float kPi = 3.14159265f;
    switch (icon) {
    case Icon::Hash:
        dl->AddLine(P(-0.1f, -1), P(-0.6f, 1), colour, t);
        dl->AddLine(P(0.55f, -1), P(0.05f, 1), colour, t);
        dl->AddLine(P(-1, -0.35f), P(1, -0.35f), colour, t);
        dl->AddLine(P(-1, 0.35f), P(1, 0.35f), colour, t);
        break;
    case Icon::Lock:
        dl->AddRectFilled(P(-0.8f, -0.1f), P(0.8f, 1), colour, 0.12f * size);
        arc(0, -0.15f, 0.5f, kPi, 2 * kPi, 10, t);
        // These short lines carry the shackle's ends down into the body, whose top is at -0.1.
        dl->AddLine(P(-0.5f, -0.15f), P(-0.5f, -0.05f), colour, t);
        dl->AddLine(P(0.5f, -0.15f), P(0.5f, -0.05f), colour, t);
        break;
    case Icon::Megaphone:
        dl->AddQuadFilled(P(-0.55f, -0.3f), P(0.85f, -0.85f), P(0.85f, 0.85f), P(-0.55f, 0.3f), colour);
        dl->AddRectFilled(P(-1, -0.3f), P(-0.55f, 0.3f), colour);
        dl->AddLine(P(-0.3f, 0.3f), P(-0.1f, 1), colour, t);
        break;
    case Icon::Forum:
        dl->AddRect(P(-0.2f, -1), P(1, 0.15f), colour, 0.12f * size, 0, t);
        dl->AddRectFilled(P(-1, -0.45f), P(0.45f, 0.6f), colour, 0.12f * size);
        // The triangle's top is raised by one pixel so that it overlaps the bubble and leaves no
        // seam.
        dl->AddTriangleFilled(ImVec2(P(-0.8f, 0.6f).x, P(0, 0.6f).y - 1), ImVec2(P(-0.35f, 0.6f).x, P(0, 0.6f).y - 1),
                              P(-0.85f, 1), colour);
        break;
    case Icon::Image:
        dl->AddRect(P(-1, -0.8f), P(1, 0.8f), colour, 0.1f * size, 0, t);
        dl->AddTriangleFilled(P(-0.7f, 0.55f), P(-0.1f, -0.15f), P(0.5f, 0.55f), colour);
        dl->AddCircleFilled(P(0.45f, -0.3f), 0.18f * h, colour);
        break;
    case Icon::EyeOff:
        // Two shallow arcs with centres below and above form the lids; they meet near x = -0.92
        // and 0.92.
        arc(0, 0.9f, 1.25f, -2.4f, -0.74f, 12, t);
        arc(0, -0.9f, 1.25f, 0.74f, 2.4f, 12, t);
        dl->AddCircleFilled(c, 0.28f * h, colour);
        dl->AddLine(P(-0.85f, 0.85f), P(0.85f, -0.85f), colour, t);
        break;
    case Icon::Speaker:
        dl->AddRectFilled(P(-1, -0.3f), P(-0.55f, 0.3f), colour);
        dl->AddQuadFilled(P(-0.6f, -0.3f), P(-0.05f, -0.8f), P(-0.05f, 0.8f), P(-0.6f, 0.3f), colour);
        arc(-0.05f, 0, 0.45f, -0.8f, 0.8f, 8, t);
        arc(-0.05f, 0, 0.85f, -0.8f, 0.8f, 8, t);
        break;
    case Icon::ChevronDown: {
        const ImVec2 pts[3] = {P(-0.7f, -0.3f), P(0, 0.4f), P(0.7f, -0.3f)};
        dl->AddPolyline(pts, 3, colour, 0, 1.2f * t);
        break;
    }
    case Icon::Bubble:
        dl->AddRectFilled(P(-1, -0.8f), P(1, 0.45f), colour, 0.25f * size);
        dl->AddTriangleFilled(P(-0.6f, 0.4f), P(-0.05f, 0.4f), P(-0.75f, 1), colour);
        break;
    case Icon::Shield: {
        // The points must keep going round a convex outline, as the convex fill requires.
        const ImVec2 pts[6] = {P(0, -1), P(0.85f, -0.65f), P(0.75f, 0.25f), P(0, 1), P(-0.75f, 0.25f), P(-0.85f, -0.65f)};
        dl->AddConvexPolyFilled(pts, 6, colour);
        break;
    }
    case Icon::People:
        // Two heads and shoulders, the one behind offset up and to the right.
        dl->AddCircleFilled(P(0.35f, -0.55f), 0.3f * h, colour);
        arc(0.35f, 0.55f, 0.6f, kPi, 2 * kPi, 10, t);
        dl->AddCircleFilled(P(-0.3f, -0.3f), 0.36f * h, colour);
        // Filling the half circle closes it along its flat lower side, which makes solid
        // shoulders; the person behind is only stroked there, so the two stay distinct.
        dl->PathArcTo(P(-0.3f, 1), 0.7f * h, kPi, 2 * kPi, 12);
        dl->PathFillConvex(colour);
        break;
    case Icon::Pin:
        // A push pin leaning right: the head, its collar and the needle.
        dl->AddQuadFilled(P(0.05f, -1), P(0.95f, -0.1f), P(0.45f, 0.1f), P(-0.15f, -0.5f), colour);
        dl->AddLine(P(-0.55f, -0.3f), P(0.25f, 0.5f), colour, 1.5f * t);
        dl->AddLine(P(-0.05f, 0.2f), P(-0.9f, 1), colour, t);
        break;
    case Icon::Magnifier:
        dl->AddCircle(P(-0.2f, -0.2f), 0.6f * h, colour, 16, 1.3f * t);
        // The handle starts just outside the ring, whose edge on this diagonal is at about 0.22.
        dl->AddLine(P(0.25f, 0.25f), P(0.95f, 0.95f), colour, 1.8f * t);
        break;
    case Icon::Gear:
        // A ring with eight teeth.
        dl->AddCircle(c, 0.5f * h, colour, 16, 1.8f * t);
        for (int i = 0; i < 8; ++i) {
            // Teeth are 45 degrees apart and start at 0.55, inside the thick ring, so no gap
            // shows.
            const float a = static_cast<float>(i) * kPi / 4;
            dl->AddLine(P(0.55f * std::cos(a), 0.55f * std::sin(a)), P(0.95f * std::cos(a), 0.95f * std::sin(a)), colour, 2.2f * t);
        }
        break;
    default:
        break;
    }
}

void icon_at_item_start(Icon icon, ImU32 colour) {
    const float lh = ImGui::GetTextLineHeight();
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    // Half the icon's width is 0.4 of a line, so its left edge lands one scaled pixel inside the
    // item.
    draw_icon(ImGui::GetWindowDrawList(), ImVec2(a.x + ui_scale() + 0.4f * lh, (a.y + b.y) / 2), 0.8f * lh, icon, colour);
}

namespace {
// Used for both the reserved room and the drawing, so the two cannot drift apart.
float tab_icon_size() { return 0.8f * ImGui::GetTextLineHeight(); }
}  // namespace

std::string tab_icon_room() {
    const float blank = std::max(ImGui::CalcTextSize(" ").x, 1.0f);
    // Rounds up to whole spaces: a line height of 16 gives an icon of 12.8, which needs 4 spaces
    // of width 4.
    return std::string(static_cast<size_t>(std::ceil(tab_icon_size() / blank)), ' ');
}

void tab_icon(Icon icon, const char* word, TabIconPlace place) {
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    const float size = tab_icon_size();
    // When not centred, the icon's left edge sits at the frame padding, where the label's leading
    // spaces begin.
    const float x = place == TabIconPlace::kCentre ? (a.x + b.x) / 2 : a.x + ImGui::GetStyle().FramePadding.x + size / 2;
    draw_icon(ImGui::GetWindowDrawList(), ImVec2(x, (a.y + b.y) / 2), size, icon, ImGui::GetColorU32(ImGuiCol_Text));
    // Drawing the icon adds no item, so the tab is still the last item here.
    item_tooltip(word);
}

}  // namespace quarn::client::ui
