#include "client/av/voice_panel.h"

#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "client/app/test_hooks.h"
#include "client/av/voice_actions.h"
#include "client/settings/settings_window.h"
#include "client/state/connection_codes.h"
#include "client/state/voice_codes.h"
#include "client/ui/avatars.h"
#include "client/ui/badges.h"
#include "client/ui/click_guard.h"
#include "client/ui/send_record.h"
#include "client/ui/text_fit.h"
#include "client/ui/ui_scale.h"
#include "client/ui/user_context_menu.h"
#include "client/ui/voice_draw.h"
#include "core/records_profile.h"
#include "core/records_video.h"
#include "core/records_voice.h"

namespace quarn::client {

std::string voice_elapsed_text(int64_t s) {
    char buf[32];
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, " %dh %dm", int(s / 3600), int((s % 3600) / 60));
    else if (s < 60)
        std::snprintf(buf, sizeof buf, " %ds", int(s));
    else
        std::snprintf(buf, sizeof buf, " %dm %ds", int((s % 3600) / 60), int(s % 60));
    return buf;
}

namespace ui {

bool draw_voice_avatar(ImDrawList* dl, AppState& state, uint32_t user_id, const std::string& name, ImVec2 c, float r,
                       ImU32 disc, ImU32 letter_colour) {
    const auto tex = state.avatar_textures.find(user_id);
    if (tex != state.avatar_textures.end() && tex->second != 0) {
        dl->AddImageRounded(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(tex->second)), ImVec2(c.x - r, c.y - r),
                            ImVec2(c.x + r, c.y + r), ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE, r);
        return true;
    }
    dl->AddCircleFilled(c, r, disc);
    if (!name.empty()) {
        const char letter[2] = {static_cast<char>(std::toupper(static_cast<unsigned char>(name[0]))), 0};
        const ImVec2 ts = ImGui::CalcTextSize(letter);
        dl->AddText(ImVec2(c.x - ts.x / 2, c.y - ts.y / 2), letter_colour, letter);
    }
    return false;
}

void help_marker(const char* text) {
    ImGui::TextDisabled("(?)");
    if (!ImGui::IsItemHovered()) return;
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(280);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

}  // namespace ui

namespace {

using ui::send_record;

// A button in the theme's danger or accent colours.
bool coloured_button(const char* label, const ImVec2& size, const Color4& normal, const Color4& hovered,
                     const Color4& active) {
    ImGui::PushStyleColor(ImGuiCol_Button, ui::to_imvec4(normal));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ui::to_imvec4(hovered));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ui::to_imvec4(active));
    const bool pressed = ui::settled_button(label, size);
    ImGui::PopStyleColor(3);
    ui::mark_for_tests(label);
    return pressed;
}

enum IconKind { kMic = 0, kMicOff = 1, kHeadphones = 2, kHeadphonesOff = 3, kLeave = 4 };

void draw_glyph(ImDrawList* dl, ImVec2 c, float u, IconKind kind, ImU32 col) {
    const auto strike = [&] {
        dl->AddLine(ImVec2(c.x - 0.45f * u, c.y - 0.45f * u), ImVec2(c.x + 0.45f * u, c.y + 0.45f * u), col, 0.1f * u);
    };
    switch (kind) {
    case kMic:
    case kMicOff: {
        // Capsule body, the holding arc below it and the stand.
        dl->AddRectFilled(ImVec2(c.x - 0.16f * u, c.y - 0.5f * u), ImVec2(c.x + 0.16f * u, c.y + 0.12f * u), col,
                          0.16f * u);
        dl->PathArcTo(ImVec2(c.x, c.y - 0.05f * u), 0.3f * u, 0.0f, 3.14159f, 12);
        dl->PathStroke(col, 0, 0.07f * u);
        dl->AddLine(ImVec2(c.x, c.y + 0.25f * u), ImVec2(c.x, c.y + 0.45f * u), col, 0.07f * u);
        dl->AddLine(ImVec2(c.x - 0.18f * u, c.y + 0.45f * u), ImVec2(c.x + 0.18f * u, c.y + 0.45f * u), col, 0.07f * u);
        if (kind == kMicOff) strike();
        break;
    }
    case kHeadphones:
    case kHeadphonesOff:
        dl->PathArcTo(ImVec2(c.x, c.y + 0.05f * u), 0.4f * u, 3.14159f, 2 * 3.14159f, 16);
        dl->PathStroke(col, 0, 0.1f * u);
        dl->AddRectFilled(ImVec2(c.x - 0.48f * u, c.y), ImVec2(c.x - 0.26f * u, c.y + 0.42f * u), col, 0.06f * u);
        dl->AddRectFilled(ImVec2(c.x + 0.26f * u, c.y), ImVec2(c.x + 0.48f * u, c.y + 0.42f * u), col, 0.06f * u);
        if (kind == kHeadphonesOff) strike();
        break;
    case kLeave: {
        const ImVec2 a(c.x - 0.195f * u, c.y - 0.195f * u), b(c.x + 0.195f * u, c.y + 0.195f * u);
        dl->AddLine(a, b, col, 0.2f * u);
        dl->AddCircleFilled(a, 0.14f * u, col);
        dl->AddCircleFilled(b, 0.14f * u, col);
        break;
    }
    }
}

bool icon_button(const char* id, IconKind kind, float size, bool danger, const Theme& theme, const char* tip) {
    const ImVec2 p = ImGui::GetCursorScreenPos();
    // These buttons appear where the user just clicked to join: a double click's second press
    // is not theirs.
    const bool pressed = ui::settled_invisible_button(id, ImVec2(size, size));
    ui::mark_for_tests(id);
    const bool hovered = ImGui::IsItemHovered(), held = ImGui::IsItemActive();
    ImU32 fill;
    if (danger)
        fill = ImGui::GetColorU32(ui::to_imvec4(held ? theme.danger_button_active
                                                    : hovered ? theme.danger_button_hovered
                                                              : theme.danger_button));
    else
        fill = ImGui::GetColorU32(held ? ImGuiCol_ButtonActive : hovered ? ImGuiCol_ButtonHovered : ImGuiCol_Button);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(p, ImVec2(p.x + size, p.y + size), fill, ImGui::GetStyle().FrameRounding);
    draw_glyph(dl, ImVec2(p.x + size / 2, p.y + size / 2), 0.55f * size, kind, ImGui::GetColorU32(ImGuiCol_Text));
    ui::item_tooltip(tip);
    return pressed;
}

// Right-aligns an item group of width w on the current line, or starts a new line for it.
void align_right(float w, float margin) {
    const float remaining = ImGui::GetContentRegionAvail().x;
    if (remaining < w + 2) {
        ImGui::NewLine();
    } else if (remaining > w + margin) {
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + remaining - w - margin);
    }
}

void send_own_state(AppState& state, NetworkClient& net, bool muted, bool deafened) {
    VoiceStateUpdate u;
    u.user_id = state.own_user_id;
    u.channel_id = state.voice_channel_id;
    u.muted = muted;
    u.deafened = deafened;
    send_record(net, MessageType::VoiceStateUpdate, u);
}

// "M" or "H" struck through, in the error colour.
void struck_mark(const char* letter, const Theme& theme) {
    ImGui::SameLine(0, 4);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImGui::TextColored(ui::to_imvec4(theme.error), "%s", letter);
    ui::mark_for_tests((std::string("mark ") + letter).c_str());
    const float w = ImGui::CalcTextSize(letter).x, y = p.y + ImGui::GetTextLineHeight() / 2;
    ImGui::GetWindowDrawList()->AddLine(ImVec2(p.x, y), ImVec2(p.x + w, y), IM_COL32(230, 100, 100, 255), 1.5f);
}

// The panel's vertical measures in the current style.
struct Measures {
    float line, frame, gap, s;
};

Measures measures() {
    return {ImGui::GetTextLineHeight(), ImGui::GetFrameHeight(), ImGui::GetStyle().ItemSpacing.y, ui_scale()};
}

// The current channel's participants, the own row first and the others in list order. The own
// row is there before the server's list names the user (a join still unanswered), so its
// controls are.
std::vector<AppState::VoiceUser> channel_users(const AppState& state) {
    std::vector<AppState::VoiceUser> users{AppState::VoiceUser{state.own_user_id, state.own_username}};
    if (const auto it = state.voice_users.find(state.voice_channel_id); it != state.voice_users.end())
        for (const AppState::VoiceUser& u : it->second) {
            if (u.user_id == state.own_user_id) users.front() = u;
            else users.push_back(u);
        }
    return users;
}

// How the own row is laid out at a width: with its level wave or without (the microphone's
// meter below shows the same), its buttons beside the name or on a line of their own. Decided
// with room for every mark, so that muting or deafening does not change it.
using OwnRow = VoicePanel::OwnRowLayout;

float own_buttons_width(const Measures& m) { return 3 * m.line * 1.4f + 2 * ImGui::GetStyle().ItemSpacing.x; }

OwnRow own_row_layout(const AppState& state, const ClientConfig& config, const Measures& m, float row_width, bool compact) {
    const ImGuiStyle& st = ImGui::GetStyle();
    // Avatar, the live-stream dot, every mark, the buttons after a gap.
    float before = 24 * m.s + 4 + st.ItemSpacing.x;
    if (state.video_streams.count(state.own_user_id)) before += 10 * m.s + st.ItemSpacing.x;
    const float marks = 3 * 4 + ImGui::CalcTextSize("M").x + ImGui::CalcTextSize("H").x + ImGui::CalcTextSize("W").x;
    const float buttons = st.ItemSpacing.x + own_buttons_width(m) + 2 + 1;
    const float wave = 6 * m.s + 44 * m.s;
    const float name = ImGui::CalcTextSize((state.own_username + " (you)").c_str()).x;
    const float room = row_width - before - marks - buttons;
    // The compact panel keeps the buttons beside a name cut to a letter, and no wave.
    if (config.voice_level_meters && !compact && room - wave >= name) return {true, false};
    const float least = std::min(name, ImGui::CalcTextSize(compact ? "W..." : "W... (you)").x);
    if (room >= least) return {false, false};
    // The buttons go below; the wave stays beside the name only where the name keeps a letter.
    return {config.voice_level_meters && !compact && room + buttons - wave >= least, true};
}

float compact_button_height(const Measures& m) { return m.line + 2; }

// Whether the compact panel's level bar and its "TRANSMITTING" share a line: where the bar keeps
// a readable length beside the word.
bool bar_beside_word(float width) {
    return width - ImGui::CalcTextSize("TRANSMITTING").x - ImGui::GetStyle().ItemSpacing.x >= 60 * ui_scale();
}

// The push-to-talk line, in the words of a call's bar, so that one rule reads the same everywhere.
std::string ptt_hint(const ClientConfig& config) { return "Hold " + format_hotkey(config.ptt_key) + " to talk"; }

// A participant's row: the avatar disc or a line of text, and the own row's buttons beside or
// below the name.
float row_height(const Measures& m, bool self, const OwnRow& own) {
    const float first = std::max(24 * m.s, m.line);
    if (!self) return first;
    return own.buttons_below ? first + m.gap + m.line * 1.4f : std::max(first, m.line * 1.4f);
}

const char* const kWhisperTip = "Tip: right-click a user to set a whisper target";

bool whisper_tip_shown(const AppState& state, const ClientConfig& config) {
    if (config.voice_mode != talk::kPushToTalk || !state.whisper_targets.empty() || config.whisper_key == 0) return false;
    if (const auto it = state.voice_users.find(state.voice_channel_id); it != state.voice_users.end())
        for (const auto& u : it->second)
            if (u.user_id != state.own_user_id) return true;
    return false;
}

// The streams of others, in the order of their streamers' ids so rows keep their places.
std::vector<uint32_t> others_streams(const AppState& state) {
    std::vector<uint32_t> ids;
    for (const auto& [id, stream] : state.video_streams)
        if (id != state.own_user_id) ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Two buttons side by side at half the width each, or where half would cut a label, one above
// the other at the full width; the buttons' width either way.
bool pair_side_by_side(const char* a, const char* b, float width) {
    const ImGuiStyle& st = ImGui::GetStyle();
    const float half = (width - st.ItemSpacing.x) / 2;
    return half >= std::max(ImGui::CalcTextSize(a, nullptr, true).x, ImGui::CalcTextSize(b, nullptr, true).x) + 2 * st.FramePadding.x;
}

float pair_width(bool side_by_side, float width) {
    return side_by_side ? (width - ImGui::GetStyle().ItemSpacing.x) / 2 : width;
}

// The rows two buttons take.
int pair_rows(const char* a, const char* b, float width) { return pair_side_by_side(a, b, width) ? 1 : 2; }

const char* const kShare[2] = {"Share Screen", "Soundboard"};
const char* const kSharing[2] = {"Stop Sharing", "Hide Preview"};
const char* const kFoot[2] = {"Settings", "Disconnect"};
const char* const kLost[2] = {"Rejoin##voice_lost", "Dismiss##voice_lost"};

const char* fx_label(const ClientConfig& config) { return config.voice_effects_enabled ? "FX*" : "FX"; }
const char* spatial_label(const ClientConfig& config) { return config.spatial_enabled ? "Spatial*" : "Spatial"; }

float header_buttons_width(const ClientConfig& config) {
    const ImGuiStyle& st = ImGui::GetStyle();
    return ImGui::CalcTextSize(fx_label(config)).x + ImGui::CalcTextSize(spatial_label(config)).x + 4 * st.FramePadding.x +
           st.ItemSpacing.x;
}

// Whether the header keeps the channel's name (a few letters at least), the longest timer and
// the two buttons on one line; when not, the buttons take a line of their own. Decided on the
// longest timer, so the header does not break when the minutes grow. The compact panel lets the
// name go down to its "...".
bool header_on_one_line(const ClientConfig& config, float width, bool compact) {
    const float need = ImGui::CalcTextSize(compact ? "Voice: ..." : "Voice: Abc...").x + ImGui::CalcTextSize(" 59m 59s").x +
                       ImGui::GetStyle().ItemSpacing.x + header_buttons_width(config) + 2 + 4;
    return width >= need;
}

// The width `timer` takes with its digits at their widest, so that what stands beside it
// holds still while the seconds change.
float widest_timer_width(const std::string& timer) {
    float digit = 0;
    for (const char d : std::string("0123456789")) digit = std::max(digit, ImGui::CalcTextSize(&d, &d + 1).x);
    float w = ImGui::CalcTextSize(timer.c_str()).x;
    for (const char& c : timer)
        if (c >= '0' && c <= '9') w += digit - ImGui::CalcTextSize(&c, &c + 1).x;
    return w;
}

std::string lost_text(const AppState& state) {
    const ChannelDescriptor* channel = state.find_channel(state.voice_lost_channel_id);
    return (channel ? channel->name : std::string("The voice channel")) + " was left when the connection to the server was lost.";
}

}  // namespace

float VoicePanel::height(const AppState& state, const VoiceClient& voice, const ClientConfig& config, float width,
                         float room) {
    (void)voice;
    const Measures m = measures();
    // Each item is followed by the item spacing; the last one's is not the panel's.
    float y = 0;
    const auto item = [&](float h) { y += h + m.gap; };
    if (state.voice_channel_id == 0) {
        others_height_ = 0;
        compact_ = false;
        if (state.voice_lost_channel_id == 0 || state.dm_call.state != dm_call::kIdle) return height_ = 0;
        item(0);       // separator
        item(m.line);  // "Voice disconnected"
        item(ImGui::CalcTextSize(lost_text(state).c_str(), nullptr, false, width).y);
        for (int i = pair_rows(kLost[0], kLost[1], width); i > 0; --i) item(m.frame);
        return height_ = std::ceil(y - m.gap);
    }
    // The whole panel first; where it does not fit `room`, the compact one, which folds the
    // microphone's meter (the talk mode's bar shows the same level) and the whisper tip, and keeps
    // a single participant's row besides the own. Decided on what speech and the mute leave alone.
    for (const bool compact : {false, true}) {
        y = 0;
        compact_ = compact;
        item(0);  // separator
        item(m.line);
        if (!header_on_one_line(config, width, compact)) item(m.line);
        if (config.voice_level_meters && !compact) {
            item(0);  // spacing
            item(std::max(6 * m.s, 4.0f));
        }
        if (state.auto_dnd_active) item(m.line);
        if (state.voice_today_sessions > 0) item(m.line);
        // The talk mode: its lines, the level bar and the line under it.
        if (config.voice_mode == talk::kPushToTalk) {
            if (!state.whisper_targets.empty())
                item(40);
            else if (whisper_tip_shown(state, config) && !compact)
                item(ImGui::CalcTextSize(kWhisperTip, nullptr, false, width).y);
            item(config.ptt_key == 0 ? m.line : ImGui::CalcTextSize(ptt_hint(config).c_str(), nullptr, false, width).y);
        } else if (config.voice_mode == talk::kVoiceActivity) {
            item(m.line);
        }
        if (compact && bar_beside_word(width)) {
            item(m.line);
        } else {
            item(6);
            item(m.line);
        }
        // The compact panel's buttons are a line high and its separators have no spacing above.
        const float button = compact ? compact_button_height(m) : m.frame;
        if (!compact) item(0);  // spacing
        item(0);  // separator
        for (int i = pair_rows(state.video_streaming ? kSharing[0] : kShare[0], state.video_streaming ? kSharing[1] : kShare[1], width);
             i > 0; --i)
            item(button);
        if (state.video_streaming) item(button);
        if (const std::vector<uint32_t> ids = others_streams(state); !ids.empty()) {
            item(0);  // spacing
            item(m.line);
            for (uint32_t id : ids) {
                item(m.frame);
                const auto it = state.video_streams.find(id);
                if (state.watched_streams.count(id) && it->second.has_audio) item(m.frame);
            }
        }
        if (!compact) item(0);  // spacing
        item(0);  // separator
        for (int i = pair_rows(kFoot[0], kFoot[1], width); i > 0; --i) item(button);
        // The others, between the header and the own row: as high as their rows up to the limit,
        // and less where the sidebar has not the room; the own row below them stands outside that
        // list, so its buttons neither scroll nor move when others come and go.
        const std::vector<AppState::VoiceUser> users = channel_users(state);
        const float limit = std::max(ImGui::GetMainViewport()->Size.y * 0.25f, 28 * 4.5f * m.s);
        own_row_ = own_row_layout(state, config, m, width, compact);
        item(row_height(m, true, own_row_));
        float rows = 0, first = 0;
        for (const AppState::VoiceUser& u : users) {
            if (u.user_id == state.own_user_id) continue;
            const float h = row_height(m, false, own_row_);
            rows += h + (rows > 0 ? m.gap : 0);
            if (first == 0) first = h;
        }
        float shown = std::min(rows, limit);
        if (compact) shown = std::clamp(room - y - m.gap, std::min(rows, first), shown);
        others_fit_ = shown >= rows;
        others_height_ = rows == 0 ? 0 : others_fit_ ? std::ceil(rows) : std::floor(shown);
        if (others_height_ > 0) item(others_height_);
        height_ = std::ceil(y - m.gap);
        if (compact || height_ <= room) return height_;
    }
    return height_;
    return height_;
}

void VoicePanel::render(AppState& state, NetworkClient& net, VoiceClient& voice, ClientConfig& config,
                        SoundboardPlayer& soundboard, bool& settings_open, const Theme& theme) {
    if (state.voice_channel_id == 0) {
        render_voice_lost(state, net, voice, theme);
        return;
    }
    // Soundboard housekeeping: the list when it is stale, then the files it names.
    if (state.soundboard_stale) {
        net.send(MessageType::SoundboardListRequest, BinaryWriter{});
        state.soundboard_stale = false;
    }
    if (state.soundboard_prefetch) {
        for (const SoundboardEntry& e : state.soundboard)
            if (e.media_id != 0 && state.media_cache.get_raw_file_data(e.media_id).empty())
                state.media_cache.request_download(e.media_id, net);
        state.soundboard_prefetch = false;
    }
    const bool muted_at_start = voice.muted.load();
    render_header(state, config, theme);
    render_participants(state, net, voice, config, theme);
    const float s = ui_scale();
    if (config.voice_level_meters && !compact_) {
        ImGui::Spacing();
        ui::render_mic_meter(state, ImGui::GetContentRegionAvail().x);
    }
    ui::render_auto_dnd_tag(state);
    if (state.voice_today_sessions > 0) {
        // One line whatever the sidebar's width: the panel's height is measured before it is drawn.
        char line[64];
        std::snprintf(line, sizeof line, "Session: %dh %dm", state.voice_today_minutes / 60, state.voice_today_minutes % 60);
        ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(theme.timestamp_text, 0.7f));
        ui::text_ellipsis(line);
        ImGui::PopStyleColor();
        ui::mark_for_tests("##voice_session");
    }
    render_talk_mode(state, voice, config, theme, muted_at_start);

    if (compact_) ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(ImGui::GetStyle().FramePadding.x, 1));
    if (!compact_) ImGui::Spacing();
    ImGui::Separator();
    const float width = ImGui::GetContentRegionAvail().x;
    bool open_soundboard = false;
    ImVec2 soundboard_at;
    if (!state.video_streaming) {
        const bool side = pair_side_by_side(kShare[0], kShare[1], width);
        const ImVec2 size(pair_width(side, width), 0);
        if (ui::settled_button("Share Screen", size)) state.screen_share_requested = true;
        ui::mark_for_tests("Share Screen");
        if (side) ImGui::SameLine();
        open_soundboard = ui::settled_button("Soundboard", size);
        soundboard_at = ImGui::GetItemRectMin();
        ui::mark_for_tests("Soundboard");
    } else {
        const bool side = pair_side_by_side(kSharing[0], kSharing[1], width);
        const ImVec2 size(pair_width(side, width), 0);
        if (coloured_button("Stop Sharing", size, theme.danger_button, theme.danger_button_hovered, theme.danger_button_active)) {
            send_record(net, MessageType::VideoStreamStop, VideoStreamStop{state.voice_channel_id});
            state.video_streaming = false;
        }
        if (side) ImGui::SameLine();
        const char* preview = state.preview_running ? "Hide Preview" : "Show Preview";
        if (ui::settled_button(preview, size)) state.preview_toggle_requested = true;
        ui::mark_for_tests(preview);
        if (state.video_streaming) {
            open_soundboard = ui::settled_button("Soundboard", ImVec2(-1, 0));
            soundboard_at = ImGui::GetItemRectMin();
            ui::mark_for_tests("Soundboard");
        }
    }
    if (compact_) ImGui::PopStyleVar();
    render_streams(state, net, theme);
    if (open_soundboard) {
        // Above the button, growing upwards, so the sidebar's foot does not cut it off.
        ImGui::SetNextWindowPos(soundboard_at, ImGuiCond_Always, ImVec2(0, 1));
        ImGui::OpenPopup("SoundboardPopup");
    }
    // Popups fit their content in this ImGui; the size is set each frame instead.
    ImGui::SetNextWindowSize(ImVec2(420 * s, 500 * s), ImGuiCond_Always);
    if (ImGui::BeginPopup("SoundboardPopup")) {
        ui::mark_for_tests("SoundboardPopup");
        soundboard_panel_.render(state, net);
        ImGui::EndPopup();
    }
    play_soundboard(state, net, config, soundboard);

    if (!compact_) ImGui::Spacing();
    ImGui::Separator();
    const bool side = pair_side_by_side(kFoot[0], kFoot[1], width);
    const ImVec2 size(pair_width(side, width), 0);
    if (compact_) ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(ImGui::GetStyle().FramePadding.x, 1));
    if (ui::settled_button("Settings", size)) settings_open = !settings_open;
    ui::mark_for_tests("Settings##voice");
    if (side) ImGui::SameLine();
    if (coloured_button("Disconnect", size, theme.danger_button, theme.danger_button_hovered, theme.danger_button_active))
        state.ask_disconnect();
    if (compact_) ImGui::PopStyleVar();

    // Where the content ended, for the tests to hold against the height the panel was given.
    const ImVec2 end = ImGui::GetCursorScreenPos();
    ui::mark_rect_for_tests(ImGui::GetID("##voice_panel_end"), end.x, end.y - ImGui::GetStyle().ItemSpacing.y, end.x,
                            end.y - ImGui::GetStyle().ItemSpacing.y, "voice panel end");

    if (config.retro_voice_style) {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const ImVec2 wp = ImGui::GetWindowPos(), ws = ImGui::GetWindowSize();
        for (float y = wp.y; y < wp.y + ws.y; y += 3) dl->AddLine(ImVec2(wp.x, y), ImVec2(wp.x + ws.x, y), IM_COL32(0, 0, 0, 25));
    }
}

// The voice a lost connection ended, in the panel's place: said, and one click from coming back
// once the session is up again.
void VoicePanel::render_voice_lost(AppState& state, NetworkClient& net, VoiceClient& voice, const Theme& theme) {
    if (state.voice_lost_channel_id == 0 || state.dm_call.state != dm_call::kIdle) return;
    ImGui::Separator();
    ImGui::TextColored(ui::to_imvec4(theme.warning), "Voice disconnected");
    ui::mark_for_tests("Voice disconnected");
    ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(theme.timestamp_text));
    ImGui::TextWrapped("%s", lost_text(state).c_str());
    ImGui::PopStyleColor();
    const float width = ImGui::GetContentRegionAvail().x;
    const bool side = pair_side_by_side(kLost[0], kLost[1], width);
    const ImVec2 size(pair_width(side, width), 0);
    const bool connected = state.connection_state == conn::kLoggedIn;
    ImGui::BeginDisabled(!connected);
    if (coloured_button(kLost[0], size, theme.accent_button, theme.accent_button_hovered, theme.accent_button_hovered))
        ui::join_voice_channel(state, net, voice, state.voice_lost_channel_id);
    ImGui::EndDisabled();
    if (!connected) ui::item_tooltip("Waiting for the connection to the server");
    if (side) ImGui::SameLine();
    if (ui::settled_button(kLost[1], size)) state.voice_lost_channel_id = 0;
    ui::mark_for_tests("Dismiss##voice_lost");
}

void VoicePanel::render_header(AppState& state, ClientConfig& config, const Theme& theme) {
    ImGui::Separator();
    const ChannelDescriptor* channel = state.find_channel(state.voice_channel_id);
    std::string timer;
    if (state.voice_session_start != std::chrono::system_clock::time_point{}) {
        const int64_t secs = std::max<int64_t>(
            0, std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now() - state.voice_session_start)
                   .count());
        timer = voice_elapsed_text(secs);
        // The text changes on the second (on the minute past an hour): a frame then, and none between.
        const int64_t start_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(state.voice_session_start.time_since_epoch()).count();
        const int64_t step = secs >= 3600 ? 60 : 1;
        state.want_frame_at(start_ms + (secs / step + 1) * step * 1000);
    }
    // The name gives way to the timer and the buttons, so that the header keeps its lines.
    const float width = ImGui::GetContentRegionAvail().x;
    const bool one_line = header_on_one_line(config, width, compact_);
    const ImGuiStyle& st = ImGui::GetStyle();
    const float buttons = header_buttons_width(config);
    const float timer_w = widest_timer_width(timer);
    float room = width - ImGui::CalcTextSize("Voice: ").x - timer_w;
    if (one_line) room -= st.ItemSpacing.x + buttons + 2 + 4;
    const std::string name = channel ? channel->name : std::string();
    const std::string voice_name = "Voice: " + name;
    if (!timer.empty() && ImGui::CalcTextSize("Voice:").x + timer_w > width) {
        // The narrowest sidebars: the timer alone, and what it is in its tooltip.
        const std::string bare = timer.substr(timer.find_first_not_of(' '));
        ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(theme.timestamp_text));
        ImGui::TextUnformatted(ui::ellipsized(bare, width).c_str());
        ImGui::PopStyleColor();
        ui::mark_for_tests(("voice timer" + timer).c_str());
        ui::item_tooltip(voice_name.c_str());
    } else {
        // Where not even the dots fit beside the timer, the name goes (whole in the tooltip) and
        // the line keeps inside the sidebar.
        const bool no_name = !name.empty() && room < ImGui::CalcTextSize("...").x;
        const std::string shown = no_name ? std::string() : ui::ellipsized(name, std::max(room, 0.0f));
        // Without a name the timer's own space follows the colon.
        if (shown.empty()) ImGui::TextColored(ui::to_imvec4(theme.success), "Voice:");
        else ImGui::TextColored(ui::to_imvec4(theme.success), "Voice: %s", shown.c_str());
        if (shown != name) ui::item_tooltip(name.c_str());
        if (!timer.empty()) {
            ImGui::SameLine(0, 0);
            ImGui::TextColored(ui::to_imvec4(theme.timestamp_text), "%s", timer.c_str());
            ui::mark_for_tests(("voice timer" + timer).c_str());
        }
    }
    if (one_line) ImGui::SameLine();
    align_right(buttons, 4);
    if (ui::settled_small_button(fx_label(config))) state.voice_effects_window_open = !state.voice_effects_window_open;
    ui::mark_for_tests("FX##voice");
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Voice effects: pitch, reverb, robot, telephone, etc.");
    ImGui::SameLine();
    if (ui::settled_small_button(spatial_label(config))) state.spatial_audio_window_open = !state.spatial_audio_window_open;
    ui::mark_for_tests("Spatial##voice");
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Spatial audio: position voice participants in 2D");
}

void VoicePanel::render_participants(AppState& state, NetworkClient& net, VoiceClient& voice, ClientConfig& config,
                                     const Theme& theme) {
    const float s = ui_scale();
    // A copy: the context menu may change the lists.
    const std::vector<AppState::VoiceUser> users = channel_users(state);
    const bool ptt = config.voice_mode == talk::kPushToTalk, vad = config.voice_mode == talk::kVoiceActivity;
    // The others' rows (self_row false) or the own one.
    const auto draw_rows = [&](bool self_row) {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const float line = ImGui::GetTextLineHeight();
        const ImGuiStyle& st = ImGui::GetStyle();
        const float b = line * 1.4f;
        const float buttons_w = own_buttons_width(measures());
        const OwnRow own = own_row_;
        // What stands after a name on its row; the name gives way to it, so the row keeps the
        // lines height() gave it.
        const auto marks_width = [&](bool self, bool muted, bool deafened, bool whispers) {
            float w = 0;
            if (muted) w += 4 + ImGui::CalcTextSize("M").x;
            if (deafened) w += 4 + ImGui::CalcTextSize("H").x;
            if (whispers) w += 4 + ImGui::CalcTextSize("W").x;
            if (self && !own.buttons_below) w += st.ItemSpacing.x + buttons_w + 2 + 1;
            return w;
        };
        const float wave_w = 6 * s + 44 * s;
        for (const AppState::VoiceUser& u : users) {
            const bool self = u.user_id == state.own_user_id;
            if (self != self_row) continue;
            ImGui::PushID(static_cast<int>(u.user_id));
            const float d = 24 * s;
            const ImVec4 react = ui::voice_react(state, config, u.user_id, d);
            const float r = react.x * d / 2;
            const ImVec2 cur = ImGui::GetCursorScreenPos();
            const ImVec2 c(cur.x + d / 2 + 2, cur.y + d / 2 + react.y);
            const auto ws = state.whisper_states.find(u.user_id);
            const bool whispers = ws != state.whisper_states.end() && !ws->second.empty();
            // A steady ring: it changes only when speaking starts or stops, so a room lets the window rest.
            if (u.speaking && !config.reduce_motion) {
                const float p = 0.7f * std::max(0.35f, react.z);
                const int rr = whispers ? 240 : 80, gg = whispers ? 200 : 220, bb = whispers ? 60 : 120;
                dl->AddCircle(c, r + 4, IM_COL32(rr, gg, bb, int(p * 120)), 0, 2.0f);
                dl->AddCircle(c, r + 7, IM_COL32(rr, gg, bb, int(p * 60)), 0, 1.5f);
            }
            const bool has_texture = ui::draw_voice_avatar(dl, state, u.user_id, u.username, c, r, IM_COL32(60, 70, 90, 255),
                                                           IM_COL32(200, 200, 200, 255));
            if (!has_texture) {
                for (const UserInfo& o : state.online_users)
                    if (o.user_id == u.user_id && o.has_avatar && !state.avatar_requested.count(u.user_id)) {
                        send_record(net, MessageType::UserAvatarRequest, UserAvatarRequest{u.user_id});
                        state.avatar_requested.insert(u.user_id);
                    }
            }
            const ImU32 outline = u.speaking ? (whispers ? IM_COL32(240, 200, 60, 255) : IM_COL32(80, 220, 120, 255))
                                             : IM_COL32(80, 80, 80, 255);
            dl->AddCircle(c, r, outline, 0, config.retro_voice_style ? 2.0f : 1.0f);
            ImGui::Dummy(ImVec2(d + 4, d));
            ImGui::SameLine();
            if (state.video_streams.count(u.user_id)) {
                const ImVec2 q = ImGui::GetCursorScreenPos();
                dl->AddCircleFilled(ImVec2(q.x + 4, q.y + line / 2), 4, IM_COL32(255, 50, 50, 255));
                ImGui::Dummy(ImVec2(10 * s, line));
                ImGui::SameLine();
            }
            const bool muted = self ? voice.muted.load() : u.muted;
            const bool deafened = self ? voice.deafened.load() : u.deafened;
            // Another's wave gives way where it would leave the name no room.
            float name_room = ImGui::GetContentRegionAvail().x - marks_width(self, muted, deafened, whispers);
            const bool wave = self ? own.wave
                                   : config.voice_level_meters &&
                                         name_room - wave_w >= ImGui::CalcTextSize(u.username.substr(0, 3).c_str()).x +
                                                                   ImGui::CalcTextSize("...").x;
            if (wave) name_room -= wave_w;
            if (self) {
                // Where not one letter of the name is left beside " (you)", the two are cut as one.
                const std::string whole = u.username + " (you)";
                const std::string name = ui::ellipsized(u.username, name_room - ImGui::CalcTextSize(" (you)").x);
                const std::string line = name.size() > 3 || name == u.username ? name + " (you)" : ui::ellipsized(whole, name_room);
                ImGui::TextUnformatted(line.c_str());
                if (line != whole) ui::item_tooltip(whole.c_str());
                ui::mark_for_tests(("voice user " + u.username).c_str());
                const std::string id = "##ctx_voice_self_" + std::to_string(u.user_id);
                render_user_context_menu(id.c_str(), u.user_id, u.username, state, net, config, true);
            } else {
                const auto nick = config.nicknames.find(u.username);
                const std::string& shown = nick != config.nicknames.end() && !nick->second.empty() ? nick->second : u.username;
                const auto vol = config.user_volume.find(u.username);
                std::string text = shown;
                if (vol != config.user_volume.end() && vol->second != 1.0f) {
                    char percent[24];
                    std::snprintf(percent, sizeof percent, " (%.0f%%)", vol->second * 100);
                    text += percent;
                }
                ImGui::TextUnformatted(ui::ellipsized(text, name_room).c_str());
                ui::mark_for_tests(("voice user " + u.username).c_str());
                ui::render_avatar_tooltip(u.user_id, u.username, state, net);
                const std::string id = "##ctx_voice_" + std::to_string(u.user_id);
                render_user_context_menu(id.c_str(), u.user_id, u.username, state, net, config, false);
            }
            if (wave) {
                ImGui::SameLine(0, 6 * s);
                const ImVec2 q = ImGui::GetCursorScreenPos();
                ImGui::Dummy(ImVec2(44 * s, line));
                if (const auto m = state.voice_meters.find(u.user_id); m != state.voice_meters.end()) {
                    const ImU32 col = whispers ? IM_COL32(240, 200, 60, 220)
                                               : ImGui::GetColorU32(ui::to_imvec4(theme.transmitting, 0.85f));
                    ui::draw_voice_wave(dl, ImVec2(q.x, q.y + 0.1f * line), ImVec2(q.x + 44 * s, q.y + 0.9f * line),
                                        m->second, col);
                }
            }
            if (muted) struck_mark("M", theme);
            if (deafened) struck_mark("H", theme);
            if (whispers) {
                ImGui::SameLine(0, 4);
                ImGui::TextColored(ui::to_imvec4(theme.whisper_accent), "W");
                if (ImGui::IsItemHovered()) ImGui::SetTooltip("Whispering");
            }
            if (self) {
                // Right-aligned, beside the name or on the line below as height() decided; never
                // wrapped here, which would change the row's height.
                if (!own.buttons_below) ImGui::SameLine();
                ImGui::SetCursorPosX(
                    std::max(ImGui::GetCursorPosX(), ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x - buttons_w - 2));
                const bool vm = voice.muted.load(), vd = voice.deafened.load();
                const char* unmute_tip = ptt ? "Unmute microphone (then PTT key opens mic)"
                                         : vad ? "Unmute microphone (lets VAD transmit)"
                                               : "Unmute microphone";
                if (icon_button("##voice_mic", vm ? kMicOff : kMic, b, vm, theme, vm ? unmute_tip : "Mute microphone")) {
                    voice.set_muted(!vm);
                    send_own_state(state, net, voice.muted.load(), voice.deafened.load());
                }
                ImGui::SameLine();
                if (icon_button("##voice_headphones", vd ? kHeadphonesOff : kHeadphones, b, vd, theme,
                                vd ? "Undeafen" : "Deafen")) {
                    voice.set_deafened(!vd);
                    send_own_state(state, net, voice.muted.load(), voice.deafened.load());
                }
                ImGui::SameLine();
                if (icon_button("##voice_leave", kLeave, b, true, theme, "Leave voice channel (instant, no confirmation)")) {
                    ui::leave_channel_voice(state, net, voice);
                    ImGui::PopID();
                    break;
                }
            }
            ImGui::PopID();
        }
    };
    // As high as height() made them: the others' rows up to the limit and the sidebar's room,
    // scrolling inside; then the own row, which stands still below them.
    if (others_height_ > 0) {
        // Whether the rows fit is known here, before Dear ImGui measures them a frame late: a
        // list that fits shows no bar, also in the frame after it grew shorter, and one that
        // does not has its bar from its first frame.
        if (others_fit_) ImGui::SetNextWindowScroll(ImVec2(0, 0));
        ImGui::BeginChild("##voice_users", ImVec2(0, others_height_), ImGuiChildFlags_None,
                          others_fit_ ? ImGuiWindowFlags_NoScrollbar : ImGuiWindowFlags_AlwaysVerticalScrollbar);
        draw_rows(false);
        ImGui::EndChild();
    }
    draw_rows(true);
}

void VoicePanel::render_talk_mode(AppState& state, VoiceClient& voice, ClientConfig& config, const Theme& theme,
                                  bool muted) {
    // The bar and the line under it keep their room while muted and while nobody speaks, so
    // that nothing below them moves when speech or the mute comes and goes.
    const auto level_bar = [&](bool shown) {
        const float width = ImGui::GetContentRegionAvail().x, line = ImGui::GetTextLineHeight();
        const bool beside = compact_ && bar_beside_word(width);
        const float a = beside ? width - ImGui::CalcTextSize("TRANSMITTING").x - ImGui::GetStyle().ItemSpacing.x : width;
        const ImVec2 start = ImGui::GetCursorScreenPos();
        // Beside the word, the bar stands in the middle of its line.
        const ImVec2 p(start.x, beside ? start.y + std::floor((line - 6) / 2) : start.y);
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const bool speaking = shown && voice.speaking.load();
        const bool too_loud = config.voice_level_meters && ui::mic_too_loud(state);
        if (beside) {
            // One line whatever it shows: the warning in the bar's place, or the bar and the word.
            if (too_loud) {
                ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(theme.error, 1.0f));
                ui::text_ellipsis(ui::kMicTooLoudText);
                ImGui::PopStyleColor();
                return;
            }
            ImGui::Dummy(ImVec2(a, line));
            ImGui::SameLine();
            if (speaking) {
                ImGui::TextColored(ui::to_imvec4(theme.transmitting), "TRANSMITTING");
                ui::mark_for_tests("TRANSMITTING");
            } else {
                ImGui::Dummy(ImVec2(0, line));
            }
        }
        if (shown) {
            dl->AddRectFilled(p, ImVec2(p.x + a, p.y + 6), IM_COL32(40, 40, 40, 255), 2);
            const float fill = std::clamp(voice.level.load(), 0.0f, 1.0f) * a;
            if (fill > 1)
                dl->AddRectFilled(p, ImVec2(p.x + fill, p.y + 6),
                                  speaking ? IM_COL32(60, 200, 80, 255) : IM_COL32(100, 100, 100, 255), 2);
            if (const float g = voice.gate_threshold.load(); g > 0) {
                const float x = p.x + std::min(1.0f, g * 3) * a;
                dl->AddLine(ImVec2(x, p.y), ImVec2(x, p.y + 6), IM_COL32(255, 200, 50, 200), 1.5f);
            }
        }
        if (beside) return;
        ImGui::Dummy(ImVec2(a, 6));
        if (too_loud) {
            ImGui::TextColored(ui::to_imvec4(theme.error, 1.0f), "%s", ui::kMicTooLoudText);
        } else if (speaking) {
            ImGui::TextColored(ui::to_imvec4(theme.transmitting), "TRANSMITTING");
            ui::mark_for_tests("TRANSMITTING");
        } else {
            ImGui::Dummy(ImVec2(0, ImGui::GetTextLineHeight()));
        }
    };
    if (config.voice_mode == talk::kPushToTalk) {
        if (!state.whisper_targets.empty()) {
            const Color4& w = theme.whisper_accent;
            ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(w.r * 0.5f, w.g * 0.5f, w.b * 0.5f, 0.4f));
            ImGui::BeginChild("##whisper_banner", ImVec2(0, 40), ImGuiChildFlags_None);
            ImGui::TextColored(ui::to_imvec4(w), "Whispering to:");
            ui::mark_for_tests("Whispering to:");
            if (const auto it = state.voice_users.find(state.voice_channel_id); it != state.voice_users.end())
                for (const auto& u : it->second)
                    if (state.whisper_targets.count(u.user_id)) {
                        ImGui::SameLine();
                        ImGui::Text("%s", u.username.c_str());
                    }
            if (ui::settled_small_button("Clear whisper targets")) state.whisper_targets.clear();
            ui::mark_for_tests("Clear whisper targets");
            ImGui::EndChild();
            ImGui::PopStyleColor();
        } else if (whisper_tip_shown(state, config) && !compact_) {
            ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(theme.timestamp_text, 0.65f));
            ImGui::TextWrapped("%s", kWhisperTip);
            ImGui::PopStyleColor();
            ui::mark_for_tests("whisper tip");
        }
        if (config.ptt_key == 0) {
            ImGui::TextColored(ui::to_imvec4(theme.warning), "No PTT key bound! Set one in Settings.");
        } else if (const std::string hint = ptt_hint(config); muted) {
            // Muted or deafened, the key opens nothing: the line keeps its room and names no key.
            ImGui::Dummy(ImVec2(0, ImGui::CalcTextSize(hint.c_str(), nullptr, false, ImGui::GetContentRegionAvail().x).y));
        } else {
            // Wrapped, like the tip above it: a narrow sidebar keeps the key's whole name.
            ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(theme.timestamp_text, 0.7f));
            ImGui::TextWrapped("%s", hint.c_str());
            ImGui::PopStyleColor();
            ui::mark_for_tests(("talk state " + hint).c_str());
        }
        ui::mark_for_tests("talk mode");
        level_bar(true);
    } else if (config.voice_mode == talk::kVoiceActivity) {
        ImGui::TextColored(ui::to_imvec4(theme.timestamp_text, 0.7f), "Voice Activity");
        ui::mark_for_tests("talk mode");
        level_bar(!muted);
    } else {
        level_bar(!muted);
    }
}

void VoicePanel::render_streams(AppState& state, NetworkClient& net, const Theme& theme) {
    const std::vector<uint32_t> ids = others_streams(state);
    if (ids.empty()) return;
    ImGui::Spacing();
    ImGui::TextColored(ui::to_imvec4(theme.info), "Live Streams:");
    const float s = ui_scale();
    for (uint32_t id : ids) {
        AppState::VideoStream& stream = state.video_streams[id];
        ImGui::PushID(static_cast<int>(id));
        ImGui::Text("%s (%ux%u)", stream.username.c_str(), unsigned(stream.width), unsigned(stream.height));
        ImGui::SameLine();
        const std::string tag = "##" + std::to_string(id);
        if (!state.watched_streams.count(id)) {
            if (coloured_button(("Watch" + tag).c_str(), ImVec2(0, 0), theme.accent_button, theme.accent_button_hovered,
                                theme.accent_button_hovered))
                send_record(net, MessageType::VideoWatchRequest, VideoWatchRequest{id});
        } else {
            if (coloured_button(("Stop" + tag).c_str(), ImVec2(0, 0), theme.danger_button, theme.danger_button_hovered,
                                theme.danger_button_active))
                state.stop_watching_request = id;
            if (stream.has_audio) {
                ImGui::Indent(16);
                const std::string mute = (stream.muted ? "Unmute" : "Mute") + tag;
                if (ui::settled_small_button(mute.c_str())) stream.muted = !stream.muted;
                ui::mark_for_tests(mute.c_str());
                ImGui::SameLine();
                ImGui::SetNextItemWidth(100 * s);
                float percent = stream.volume * 100.0f;
                if (ui::slider_value_beside("##vol", &percent, 0.0f, 200.0f, "%.0f%%")) stream.volume = percent / 100.0f;
                ImGui::Unindent(16);
            }
        }
        ImGui::PopID();
    }
}

void VoicePanel::play_soundboard(AppState& state, NetworkClient& net, ClientConfig& config, SoundboardPlayer& player) {
    player.set_device_name(config.output_device);
    if (!state.soundboard_muted) {
        for (const auto& play : state.soundboard_play_queue) {
            // Named copies: clang does not let a lambda capture a structured binding.
            const auto sound_id = play.first;
            const auto user_id = play.second;
            float volume = state.soundboard_volume;
            if (user_id != 0)
                if (const auto v = state.soundboard_user_volumes.find(user_id); v != state.soundboard_user_volumes.end())
                    volume *= v->second;
            const auto e = std::find_if(state.soundboard.begin(), state.soundboard.end(),
                                        [&](const SoundboardEntry& x) { return x.sound_id == sound_id; });
            if (e == state.soundboard.end() || e->media_id == 0) continue;
            if (!player.has_sound(sound_id)) {
                const std::vector<uint8_t> bytes = state.media_cache.get_raw_file_data(e->media_id);
                if (bytes.empty()) {
                    state.media_cache.request_download(e->media_id, net);
                    continue;
                }
                player.load_sound(sound_id, bytes);
            }
            player.play(sound_id, volume);
        }
    }
    state.soundboard_play_queue.clear();
    player.update();
}

}  // namespace quarn::client
