// Count badges, unread dots, the voice-level avatar reaction, the automatic do-not-disturb tag
// and the small vector icons that the lists draw.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <string>

#include "client/ui/theme.h"

namespace quarn::client {
class AppState;
struct ClientConfig;
struct VoiceMeter;
}  // namespace quarn::client

namespace quarn::client::ui {

enum class Icon : int { Hash = 0, Lock, Megaphone, Forum, Image, EyeOff, Speaker, ChevronDown, Bubble, Shield, People, Pin, Magnifier, Gear, Count };

// "0" to "99", "99+" from 100 on.
std::string count_badge_text(uint32_t count);
float count_badge_width(uint32_t count);
// Blanks as wide as the badge (plus a gap), to keep its room inside a label.
std::string count_badge_room(uint32_t count);
void draw_count_badge(ImDrawList* dl, const Theme& theme, float right, float centre_y, uint32_t count, bool muted);
void draw_unread_dot(ImDrawList* dl, const Theme& theme, float right, float centre_y);
// At the right end of the last item.
void item_count_badge(const Theme& theme, uint32_t count, bool muted);
void item_unread_dot(const Theme& theme);

float voice_level(const AppState& state, uint32_t user_id);
// x: scale factor, y: vertical offset in pixels, z: the voice level.
ImVec4 voice_react(AppState& state, const ClientConfig& config, uint32_t user_id, float size);

// Bars of the meter's newest levels, oldest left, right-aligned in [min, max].
void draw_voice_wave(ImDrawList* dl, ImVec2 min, ImVec2 max, const VoiceMeter& meter, ImU32 colour);
// The own microphone level as a green, yellow and red bar `width` wide.
void render_mic_meter(AppState& state, float width);
// Whether the microphone has been too loud long enough to warn of it, and the warning.
bool mic_too_loud(const AppState& state);
inline constexpr const char* kMicTooLoudText = "Too loud: lower your mic volume";

void render_auto_dnd_tag(AppState& state);

void draw_icon(ImDrawList* dl, ImVec2 centre, float size, Icon icon, ImU32 colour);
void icon_at_item_start(Icon icon, ImU32 colour);

// A tab shown by its icon alone: its label is `tab_icon_room()` (blanks as wide as the icon), and
// after BeginTabItem `tab_icon` draws the icon over it, at the label's start or in the tab's
// middle, with the tab's word in a tooltip.
enum class TabIconPlace { kLabelStart, kCentre };
std::string tab_icon_room();
void tab_icon(Icon icon, const char* word, TabIconPlace place);

inline ImVec4 to_imvec4(const Color4& c, float alpha) { return ImVec4(c.r, c.g, c.b, alpha); }
inline ImVec4 to_imvec4(const Color4& c) { return ImVec4(c.r, c.g, c.b, c.a); }

}  // namespace quarn::client::ui
