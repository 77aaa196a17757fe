/*
 * Draws the decoration of chat rows and the settings that choose it: group cards, highlights,
 * slide-in, row effects, reaction pops and avatars. Choices live in ClientConfig, while running
 * animations live in SlideIn, ReactionPops and the live-effect maps of AppState, which are pruned
 * as the rows are drawn. Shapes go straight to the window's draw list, which paints in call order,
 * so a background has to be added before the content it lies behind. SlideIn and ReactionPops need
 * a sync to the shown channel before they are asked about its rows or chips.
 */
#include "client/ui/row_visuals.h"

#include <SDL.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cctype>
#include <cmath>

#include "client/app/client_config.h"
#include "client/state/app_state.h"
#include "client/state/presence_codes.h"
#include "client/ui/avatars.h"
#include "client/ui/badges.h"
#include "client/ui/flair.h"
#include "client/ui/imgui_compat.h"
#include "client/ui/ui_scale.h"

namespace quarn::client::ui {

// Compact layout leaves both sizes at 0. In cozy layout a size of 40 at scale 1.5 gives an avatar
// of 60 and an indent of 82.5; the extra 15 covers the 5 that draw_row_avatar insets the picture
// and leaves a gap of 10.
ChatRowStyle chat_row_style(const ClientConfig& config) {
    ChatRowStyle style;
    style.cozy = config.chat_layout == 1;
    if (style.cozy) {
        style.avatar_size = config.cozy_avatar_size * ui_scale();
        style.text_indent = style.avatar_size + 15.0f * ui_scale();
    }
    return style;
}

// Overwrites the fields listed here and leaves others, such as the avatar size and reduce_motion,
// as the user set them.
void apply_chat_preset(ClientConfig& c, ChatPreset preset) {
    const int p = static_cast<int>(preset);
    c.chat_layout = p == 0 ? 0 : 1;
    // The preset's number is stored directly as the voice reaction, whose values 0, 1 and 2 are
    // No, Pulse and Bounce in the settings. Renumbering ChatPreset would change this setting too.
    c.voice_avatar_react = p;
    c.message_group_cards = p != 0;
    c.message_slide_in = p == 2;
    c.animated_reactions = p == 2;
    c.word_effects = true;
    c.word_triggers = p == 2;
    c.message_effects = p == 2;
    c.show_avatar_rings = true;
    c.show_name_styles = p != 0;
    c.show_profile_accents = p != 0;
    c.flair_motion = p == 2 ? 2 : 1;
    c.avatar_presence_dots = true;
    c.avatar_speaking_glow = true;
}

// The widgets edit the config in place. The preset buttons come first, so the controls below them
// already show the new values in the same frame.
void render_chat_style_settings(ClientConfig& c) {
    const float s = ui_scale();
    // Looks at the item drawn last, so a call has to follow its widget before another item is
    // added.
    const auto tip = [](const char* text) {
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text);
    };
    ImGui::TextDisabled("Only changes how chat looks on this screen.");
    if (ImGui::Button("Classic##chatpreset")) apply_chat_preset(c, ChatPreset::Classic);
    tip("[time] name text on one line, no extras");
    ImGui::SameLine();
    if (ImGui::Button("Cozy##chatpreset")) apply_chat_preset(c, ChatPreset::Cozy);
    tip("Avatars and soft cards, no motion");
    ImGui::SameLine();
    if (ImGui::Button("Everything##chatpreset")) apply_chat_preset(c, ChatPreset::Everything);
    tip("Cozy, with slide-in and reaction pops");

    ImGui::TextUnformatted("Layout");
    ImGui::SameLine();
    ImGui::RadioButton("Compact##chatlayout", &c.chat_layout, 0);
    ImGui::SameLine();
    ImGui::RadioButton("Cozy (avatars)##chatlayout", &c.chat_layout, 1);
    // Read once after the layout buttons, so that BeginDisabled and EndDisabled below act on the
    // same answer and stay paired.
    const bool cozy = c.chat_layout == 1;
    if (!cozy) ImGui::BeginDisabled();
    ImGui::SetNextItemWidth(180 * s);
    ImGui::SliderFloat("Avatar size##cozyav", &c.cozy_avatar_size, 24, 64, "%.0f px");
    ImGui::Checkbox("Presence dot on avatars##avdot", &c.avatar_presence_dots);
    ImGui::Checkbox("Glow on avatars of people talking in voice##avglow", &c.avatar_speaking_glow);
    if (!cozy) ImGui::EndDisabled();

    ImGui::TextUnformatted("Avatars move with the voice");
    tip("While someone talks in your voice channel, their avatar grows\n(Pulse) or hops (Bounce) with how loud they are: in the voice\npanel, the spatial view, and chat (Cozy layout).");
    ImGui::SameLine();
    ImGui::RadioButton("No##voicereact", &c.voice_avatar_react, 0);
    ImGui::SameLine();
    ImGui::RadioButton("Pulse##voicereact", &c.voice_avatar_react, 1);
    ImGui::SameLine();
    ImGui::RadioButton("Bounce##voicereact", &c.voice_avatar_react, 2);

    ImGui::Checkbox("Soft card behind each group of messages##gcards", &c.message_group_cards);
    ImGui::Checkbox("New messages fade and slide in##slidein", &c.message_slide_in);
    ImGui::Checkbox("Reactions pop when added##rpop", &c.animated_reactions);
    ImGui::Checkbox("Animate word effects in messages##wordfx", &c.word_effects);
    tip("Type {wave}hello{/wave} to send one. Also {shake}, {bounce},\n{pulse}, {rainbow} and {big}. Off: you see plain text.");
    ImGui::Checkbox("Play message effects others send##msgfx", &c.message_effects);
    tip("A message sent with an effect (right-click the message box >\nSend With Effect) plays it once when it arrives in the chat\nyou have open: confetti, fireworks, snow, or slam / shake /\nglow on its row. Off: you see the message only.");
    ImGui::Checkbox("Word triggers (\"happy birthday\", \"gg\"...)##wordtrig", &c.word_triggers);
    tip("A message with one of these words, in the chat you have open,\nstarts a short screen effect: happy birthday, congrats, gg\n(confetti), happy new year (fireworks), let it snow (snow).");

    ImGui::TextUnformatted("Profile flair from others");
    ImGui::Checkbox("Avatar rings##flairring", &c.show_avatar_rings);
    ImGui::SameLine();
    ImGui::Checkbox("Name styles##flairname", &c.show_name_styles);
    ImGui::SameLine();
    ImGui::Checkbox("Profile accents##flairaccent", &c.show_profile_accents);
    ImGui::TextUnformatted("Flair moves");
    ImGui::SameLine();
    ImGui::RadioButton("Never##flairmotion", &c.flair_motion, 0);
    ImGui::SameLine();
    ImGui::RadioButton("On hover##flairmotion", &c.flair_motion, 1);
    ImGui::SameLine();
    ImGui::RadioButton("Always##flairmotion", &c.flair_motion, 2);

    ImGui::TextDisabled("Your own flair: My Account > Profile flair.");
    if (c.reduce_motion) ImGui::TextDisabled("Reduce motion is on: slide-in, pops, word motion, triggers and glow pulses are off.");
}

namespace {

ImU32 colour_u32(const Color4& c, float alpha) { return ImGui::ColorConvertFloat4ToU32(ImVec4(c.r, c.g, c.b, alpha)); }

// The rows' horizontal extent: from just left of the content region to its right edge.
void row_extent(float& x0, float& x1) {
    const float wx = ImGui::GetWindowPos().x;
    x0 = wx + ImGui::GetWindowContentRegionMin().x - 6 * ui_scale();
    x1 = wx + ImGui::GetWindowContentRegionMax().x;
}

}  // namespace

// Fills the background of one row. Rows of a run are drawn separately, so only the first gets
// round top corners and only the last round bottom ones; the rows between have square edges and
// join into one card. The fill is opaque and would cover text drawn earlier.
void draw_group_card(const AppState& state, float y0, float y1, bool first, bool last) {
    float x0, x1;
    row_extent(x0, x1);
    const ImVec4 bg = ImGui::GetStyleColorVec4(ImGuiCol_ChildBg);
    const Color4& t = state.theme.text;
    const float k = 0.045f;
    // Moves the background 4.5% of the way to the text colour, which lightens a dark theme and
    // darkens a light one. A background of 0.1 with text at 0.9 gives 0.136.
    const ImVec4 colour(bg.x + (t.r - bg.x) * k, bg.y + (t.g - bg.y) * k, bg.z + (t.b - bg.z) * k, 1);
    const ImDrawFlags corners = first && last ? ImDrawFlags_RoundCornersAll
                                : first       ? ImDrawFlags_RoundCornersTop
                                : last        ? ImDrawFlags_RoundCornersBottom
                                              : ImDrawFlags_RoundCornersNone;
    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(x0, y0), ImVec2(x1, y1), ImGui::ColorConvertFloat4ToU32(colour),
                                              (first || last) ? 6 * ui_scale() : 0.0f, corners);
}

// Tints the row with the accent colour. Even at strength 1 the fill is only 35% opaque, so what
// lies below shows through.
void draw_row_highlight(const AppState& state, float y0, float y1, float strength) {
    float x0, x1;
    row_extent(x0, x1);
    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(x0, y0), ImVec2(x1, y1),
                                              colour_u32(state.theme.accent_button, strength * 0.35f), 6 * ui_scale());
}

// ---------------------------------------------------------------------------
// Slide-in of new rows

uint32_t SlideIn::now() const { return clock ? clock() : SDL_GetTicks(); }

// Takes the newest message at the time of opening as the baseline; rows up to it do not slide.
// While the baseline is still 0 each call takes it anew, so a history that arrives after the
// channel was opened does not slide in as a whole.
void SlideIn::sync(uint64_t channel, uint64_t newest) {
    if (channel == channel_id && baseline != 0) return;
    channel_id = channel;
    baseline = newest;
    first_seen.clear();
}

// The clock of a row starts the first time it is asked about, not when the message was sent. Rows
// of another channel, id 0 and rows at or below the baseline are in place at once.
float SlideIn::progress(uint64_t channel, uint64_t id) {
    if (channel != channel_id || id == 0 || id <= baseline) return 1.0f;
    const uint32_t t = now();
    const auto [it, fresh] = first_seen.try_emplace(id, t);
    // Unsigned subtraction stays right when the millisecond counter wraps past its maximum.
    const uint32_t elapsed = t - it->second;
    if (elapsed <= 259) return static_cast<float>(elapsed) / 260.0f;
    // A finished row is covered by the raised baseline from now on, so its entry can go without
    // the slide starting over.
    baseline = std::max(baseline, id);
    first_seen.erase(it);
    return 1.0f;
}

namespace {
// Cubic ease-out: at p = 0.5 the remaining share is 0.125, so the indent is 1.75 scaled pixels.
// The added 0.01 keeps the value off 0, which ImGui's Indent and Unindent take as a request for
// the default spacing.
float slide_indent(float p) {
    const float a = 1 - std::pow(1 - p, 3.0f);
    return 14 * ui_scale() * (1 - a) + 0.01f;
}
}  // namespace

// Pair with slide_in_end, passing the same p: the indent is worked out again there and has to
// cancel this one, and both must agree on whether anything was pushed. The opacity starts at 15%
// and multiplies the style's own alpha.
void slide_in_begin(float p) {
    if (p >= 1) return;
    const float a = 1 - std::pow(1 - p, 3.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_Alpha, (0.85f * a + 0.15f) * ImGui::GetStyle().Alpha);
    ImGui::Indent(slide_indent(p));
}

void slide_in_end(float p) {
    if (p >= 1) return;
    ImGui::Unindent(slide_indent(p));
    ImGui::PopStyleVar();
}

// ---------------------------------------------------------------------------
// Live row effects

ImVec2 row_effect(AppState& state, uint64_t id) {
    // Rows without a running effect leave here, with no offset and no glow.
    const auto it = state.live_effects.find(id);
    if (it == state.live_effects.end()) return ImVec2(0, 0);
    const auto kind_it = state.live_effect_kinds.find(id);
    const int kind = kind_it == state.live_effect_kinds.end() ? 0 : kind_it->second;
    // Kind 6 runs for 1600 ms, kind 4 for 900 and the others for 700.
    const int64_t duration = kind == 6 ? 1600 : kind == 4 ? 900 : 700;
    const int64_t elapsed = state.now() - it->second;
    // Reduced motion ends the effect rather than pausing it, so switching it off later does not
    // resume a half-played one. Both maps are cleared together.
    if (elapsed >= duration || state.reduce_motion) {
        state.live_effects.erase(it);
        if (kind_it != state.live_effect_kinds.end()) state.live_effect_kinds.erase(kind_it);
        return ImVec2(0, 0);
    }
    // A start time ahead of the clock counts as 0, so t stays from 0 up to just below 1.
    const float t = static_cast<float>(std::max<int64_t>(elapsed, 0)) / static_cast<float>(duration);
    const float f = 1 - t;
    const float s = ui_scale();
    state.animating = true;
    switch (kind) {
    case 5:
        // Sideways only, no glow. The sine is lifted to 0 to 2, so the row swings between its
        // place and 8 scaled pixels to the right, and the swing shrinks to nothing as f falls.
        return ImVec2((std::sin(70 * t) + 1) * 4 * s * f, 0);
    case 6:
        // Glow only: it rises from 0 to its peak at half time and falls back.
        return ImVec2(0, std::sin(3.14159f * t));
    case 4:
        // Both at once: hops to the right of less than 12 scaled pixels that fade with the square
        // of f, and a glow that starts at 0.7 and fades evenly.
        return ImVec2(12 * s * f * f * std::fabs(std::sin(28 * t)), 0.7f * f);
    default:
        return ImVec2(0, 0);
    }
}

// ---------------------------------------------------------------------------
// Reaction pops

uint32_t ReactionPops::now() const { return clock ? clock() : SDL_GetTicks(); }

void ReactionPops::sync(uint64_t channel) {
    if (channel == channel_id) return;
    channel_id = channel;
    entries.clear();
}

// Call once per frame for each chip drawn, with its screen rectangle. It compares the count with
// the last one seen and draws the pop over the chip.
void ReactionPops::observe(uint64_t key, uint32_t count, bool animate, ImVec2 a, ImVec2 b, AppState& state) {
    // A chip seen for the first time only records its count, so reactions already there when the
    // channel opens do not pop.
    const auto [it, fresh] = entries.try_emplace(key, Entry{count, 0});
    Entry& e = it->second;
    // Going from 2 to 3 starts a pop or restarts a running one; a falling count only updates the
    // entry. The start is kept at 1 or more because 0 means that no pop is running.
    if (!fresh && e.count < count) e.pop_start = std::max<uint32_t>(now(), 1);
    e.count = count;
    if (!animate || e.pop_start == 0) return;
    const uint32_t elapsed = now() - e.pop_start;
    if (elapsed >= 450) {
        e.pop_start = 0;
        return;
    }
    const float s = ui_scale();
    // g is the share of time left and u the eased growth. At 225 ms g is 0.5 and u is 0.875, so
    // the ring stands 8.75 scaled pixels outside the chip.
    const float g = 1 - static_cast<float>(elapsed) / 450.0f;
    const float u = 1 - g * g * g;
    const Color4& c = state.theme.accent_button;
    const float h = (b.y - a.y) / 2;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(a, b, colour_u32(c, 0.45f * g), h);
    const float v = 10 * s * u;
    // The corner radius grows with the outset, which keeps the ring parallel to the chip's round
    // ends.
    dl->AddRect(ImVec2(a.x - v, a.y - v), ImVec2(b.x + v, b.y + v), colour_u32(c, 0.8f * g), v + h, 0, 1.5f * s);
    const ImVec2 mid((a.x + b.x) / 2, (a.y + b.y) / 2);
    const float hw = (b.x - a.x) / 2;
    for (int i = 0; i < 6; ++i) {
        // Six dots 60 degrees apart, turned by 0.4 radians, fly out on an ellipse that starts at
        // the chip's half width and half height.
        const float angle = 1.0472f * i + 0.4f;
        const ImVec2 p(mid.x + std::cos(angle) * (hw + 14 * s * u), mid.y + std::sin(angle) * (10 * s * u + h));
        dl->AddCircleFilled(p, 2 * s * g + 0.5f, colour_u32(c, g));
    }
    state.animating = true;
}

// A hash with multiplier 31 that wraps at 32 bits, then reduced to degrees: "ab" gives 97 * 31 +
// 98 = 3105, hue 225. The cast through signed char gives a name with bytes above 127 the same hue
// whether the platform's char is signed or not.
uint32_t initials_hue(const std::string& name) {
    uint32_t h = 0;
    for (const char c : name) h = h * 31u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
    return h % 360u;
}

namespace {

// Searches the voice channels for the user; the first entry found decides. Someone in no voice
// channel is not speaking.
bool is_speaking(const AppState& state, uint32_t user_id) {
    for (const auto& [channel, users] : state.voice_users)
        for (const AppState::VoiceUser& u : users)
            if (u.user_id == user_id) return u.speaking;
    return false;
}

ImU32 packed(const Color4& c, float alpha) { return ImGui::ColorConvertFloat4ToU32(ImVec4(c.r, c.g, c.b, alpha)); }

}  // namespace

// Draws in layers, from the speaking rings through the picture or initials and the flair to the
// presence dot. As a side effect it queues a request for a picture not held yet. A user id of 0
// gets no rings, flair, dot or request.
void draw_row_avatar(AppState& state, const ClientConfig& config, const ChatRowStyle& style, uint32_t user_id,
                     const std::string& name, ImVec2 pos) {
    const float s = ui_scale();
    const float d = style.avatar_size;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 box(pos.x + 5 * s, pos.y + 3 * s);
    // x scales the avatar and y shifts it vertically. The centre comes from the unscaled size, so
    // the avatar grows around its middle; the parts below use c and D and move along with it.
    const ImVec4 react = voice_react(state, config, user_id, d);
    const float D = react.x * d;
    const ImVec2 c(box.x + d / 2, box.y + d / 2 + react.y);
    const Theme& theme = state.theme;

    if (config.avatar_speaking_glow && user_id != 0 && is_speaking(state, user_id)) {
        // Steady: the glow changes when speaking does, not every frame.
        dl->AddCircle(c, D / 2 + 2.5f * s, packed(theme.transmitting, 0.95f), 0, 2 * s);
        dl->AddCircle(c, D / 2 + 5 * s, packed(theme.transmitting, 0.45f), 0, 2 * s);
    }

    const auto tex = state.avatar_textures.find(user_id);
    uint64_t texture = tex != state.avatar_textures.end() ? tex->second : 0;
    if (texture != 0 && config.gif_animate) {
        // A frame of 0 leaves the still picture in use.
        if (const uint64_t frame = avatar_frame_at(state, user_id, static_cast<int64_t>(ImGui::GetTime() * 1000.0), static_cast<int32_t>(d))) {
            texture = frame;
            state.animating = true;
        }
    }
    // An entry holding texture 0 counts as present: initials are drawn and nothing is requested.
    // Otherwise a picture is asked for unless the user is online and known to have none. The queue
    // is searched first because this runs again each frame while the request waits.
    if (tex == state.avatar_textures.end() && user_id != 0 && !state.avatar_requested.count(user_id)) {
        const UserInfo* user = state.find_online_user(user_id);
        const bool known_without = user && user->online && !user->has_avatar;
        if (!known_without && std::find(state.avatar_request_queue.begin(), state.avatar_request_queue.end(), user_id) ==
                                  state.avatar_request_queue.end())
            state.avatar_request_queue.push_back(user_id);
    }
    if (texture != 0) {
        dl->AddImageRounded(gl_texture_id(texture), ImVec2(c.x - D / 2, c.y - D / 2), ImVec2(c.x + D / 2, c.y + D / 2),
                            ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE, D / 2);
    } else {
        const float hue = static_cast<float>(initials_hue(name)) / 360.0f;
        const ImVec4 wb = ImGui::GetStyleColorVec4(ImGuiCol_WindowBg);
        // Weighted brightness of the window background. On a light one the disc gets a stronger,
        // darker colour, and either way it is mixed 55% into the child background.
        const bool light = 0.2126f * wb.x + 0.7152f * wb.y + 0.0722f * wb.z > 0.5f;
        float r, g, b;
        ImGui::ColorConvertHSVtoRGB(hue, light ? 0.8f : 0.6f, light ? 0.58f : 0.9f, r, g, b);
        const ImVec4 cb = ImGui::GetStyleColorVec4(ImGuiCol_ChildBg);
        const ImVec4 disc(cb.x + (r - cb.x) * 0.55f, cb.y + (g - cb.y) * 0.55f, cb.z + (b - cb.z) * 0.55f, 1);
        dl->AddCircleFilled(c, D / 2, ImGui::ColorConvertFloat4ToU32(disc));
        // toupper needs a value in the range of unsigned char; a negative char would be undefined
        // behaviour. An empty name shows "?".
        const char letter[2] = {name.empty() ? '?' : static_cast<char>(std::toupper(static_cast<unsigned char>(name[0]))), 0};
        const ImVec2 ts = ImGui::CalcTextSize(letter);
        dl->AddText(ImVec2(c.x - ts.x / 2, c.y - ts.y / 2), ImGui::GetColorU32(ImGuiCol_Text), letter);
    }

    // The user's own flair is drawn even with avatar rings switched off.
    if (user_id != 0 && (state.show_avatar_rings || user_id == state.own_user_id)) {
        if (const UserFlair* flair = state.flair_for(user_id)) {
            const bool moves = flair_animates(state, ImVec2(c.x - D / 2, c.y - D / 2), ImVec2(c.x + D / 2, c.y + D / 2));
            draw_avatar_flair(state, *flair, c, D / 2, moves);
        }
    }

    if (config.avatar_presence_dots && user_id != 0) {
        // The dot's radius is 14% of the avatar but at least 3.5 scaled pixels, to stay visible on
        // small ones. For D = 40 at scale 1 it is 5.6, centred 15.52 right of and below the
        // middle.
        const float r = std::max(0.14f * D, 3.5f * s);
        const ImVec2 p(c.x + D / 2 - 0.8f * r, c.y + D / 2 - 0.8f * r);
        const UserInfo* user = state.find_online_user(user_id);
        // Without an online record only the user counts as online, with their own status. For
        // others the presence value then does not matter, since offline is tested first.
        const bool online = user ? user->online : user_id == state.own_user_id;
        const uint8_t presence = user ? user->status : state.own_status;
        const Color4& colour = !online            ? theme.presence_offline
                               : presence == pres::kIdle ? theme.presence_idle
                               : presence == pres::kDoNotDisturb ? theme.presence_dnd
                               : presence == pres::kLurking ? theme.presence_lurking
                                               : theme.presence_online;
        // A slightly larger disc in the window colour sets the dot off from the picture.
        dl->AddCircleFilled(p, r + 2 * s, ImGui::GetColorU32(ImGuiCol_WindowBg));
        dl->AddCircleFilled(p, r, packed(colour, 1.0f));
    }
}

void list_avatar(AppState& state, const ClientConfig& config, uint32_t user_id, const std::string& name, float size) {
    const float s = ui_scale();
    ChatRowStyle style;
    style.cozy = true;
    style.avatar_size = size;
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // The row avatar's box starts 5 s right of its anchor; this one starts 3 s in.
    draw_row_avatar(state, config, style, user_id, name, ImVec2(at.x - 2 * s, at.y));
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // Lowers the line's text baseline so that a name placed beside the avatar with SameLine is
    // centred on it: size 32 at scale 1 with a text height of 14 gives 12. It has to be set before
    // the Dummy, which ends the line and saves the offset for SameLine.
    window->DC.CurrLineTextBaseOffset =
        std::max(window->DC.CurrLineTextBaseOffset, (size + 6 * s - ImGui::GetTextLineHeight()) / 2);
    // The avatar is only painted, so this item reserves its space in the layout.
    ImGui::Dummy(ImVec2(size + 6 * s, size + 6 * s));
}

}  // namespace quarn::client::ui
