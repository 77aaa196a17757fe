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
#include "client/ui/avatars.h"
#include "client/ui/badges.h"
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
    const bool pressed = ImGui::Button(label, size);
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
    const bool pressed = ImGui::InvisibleButton(id, ImVec2(size, size));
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

}  // namespace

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
    const ImVec2 panel_top = ImGui::GetCursorScreenPos();
    const bool muted_at_start = voice.muted.load();
    render_header(state, config, theme);
    render_participants(state, net, voice, config, theme);
    const float s = ui_scale();
    if (config.voice_level_meters) {
        ImGui::Spacing();
        ui::render_mic_meter(state, ImGui::GetContentRegionAvail().x);
    }
    ui::render_auto_dnd_tag(state);
    if (state.voice_today_sessions > 0)
        ImGui::TextColored(ui::to_imvec4(theme.timestamp_text, 0.7f), "Session: %dh %dm", state.voice_today_minutes / 60,
                           state.voice_today_minutes % 60);
    render_talk_mode(state, voice, config, theme, muted_at_start);

    ImGui::Spacing();
    ImGui::Separator();
    const float half = (ImGui::GetContentRegionAvail().x - ImGui::GetStyle().ItemSpacing.x) / 2;
    bool open_soundboard = false;
    ImVec2 soundboard_at;
    if (!state.video_streaming) {
        if (ImGui::Button("Share Screen", ImVec2(half, 0))) state.screen_share_requested = true;
        ui::mark_for_tests("Share Screen");
        ImGui::SameLine();
        open_soundboard = ImGui::Button("Soundboard", ImVec2(half, 0));
        soundboard_at = ImGui::GetItemRectMin();
        ui::mark_for_tests("Soundboard");
    } else {
        if (coloured_button("Stop Sharing", ImVec2(half, 0), theme.danger_button, theme.danger_button_hovered,
                            theme.danger_button_active)) {
            send_record(net, MessageType::VideoStreamStop, VideoStreamStop{state.voice_channel_id});
            state.video_streaming = false;
        }
        ImGui::SameLine();
        const char* preview = state.preview_running ? "Hide Preview" : "Show Preview";
        if (ImGui::Button(preview, ImVec2(half, 0))) state.preview_toggle_requested = true;
        ui::mark_for_tests(preview);
        if (state.video_streaming) {
            open_soundboard = ImGui::Button("Soundboard", ImVec2(-1, 0));
            soundboard_at = ImGui::GetItemRectMin();
            ui::mark_for_tests("Soundboard");
        }
    }
    render_streams(state, net, theme, half);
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

    ImGui::Spacing();
    ImGui::Separator();
    if (ImGui::Button("Settings", ImVec2(half, 0))) settings_open = !settings_open;
    ui::mark_for_tests("Settings##voice");
    ImGui::SameLine();
    if (coloured_button("Disconnect", ImVec2(half, 0), theme.danger_button, theme.danger_button_hovered,
                        theme.danger_button_active))
        state.ask_disconnect();

    if (config.retro_voice_style) {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const ImVec2 wp = ImGui::GetWindowPos(), ws = ImGui::GetWindowSize();
        (void)panel_top;
        for (float y = wp.y; y < wp.y + ws.y; y += 3) dl->AddLine(ImVec2(wp.x, y), ImVec2(wp.x + ws.x, y), IM_COL32(0, 0, 0, 25));
    }
}

// The voice a lost connection ended, in the panel's place: said, and one click from coming back
// once the session is up again.
void VoicePanel::render_voice_lost(AppState& state, NetworkClient& net, VoiceClient& voice, const Theme& theme) {
    if (state.voice_lost_channel_id == 0 || state.dm_call.state != 0) return;
    ImGui::Separator();
    ImGui::TextColored(ui::to_imvec4(theme.warning), "Voice disconnected");
    ui::mark_for_tests("Voice disconnected");
    const ChannelDescriptor* channel = state.find_channel(state.voice_lost_channel_id);
    ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(theme.timestamp_text));
    ImGui::TextWrapped("%s was left when the connection to the server was lost.",
                       channel ? channel->name.c_str() : "The voice channel");
    ImGui::PopStyleColor();
    const float half = (ImGui::GetContentRegionAvail().x - ImGui::GetStyle().ItemSpacing.x) / 2;
    const bool connected = state.connection_state == 5;
    ImGui::BeginDisabled(!connected);
    if (coloured_button("Rejoin##voice_lost", ImVec2(half, 0), theme.accent_button, theme.accent_button_hovered,
                        theme.accent_button_hovered))
        ui::join_voice_channel(state, net, voice, state.voice_lost_channel_id);
    ImGui::EndDisabled();
    if (!connected) ui::item_tooltip("Waiting for the connection to the server");
    ImGui::SameLine();
    if (ImGui::Button("Dismiss##voice_lost", ImVec2(half, 0))) state.voice_lost_channel_id = 0;
    ui::mark_for_tests("Dismiss##voice_lost");
}

void VoicePanel::render_header(AppState& state, ClientConfig& config, const Theme& theme) {
    ImGui::Separator();
    const ChannelDescriptor* channel = state.find_channel(state.voice_channel_id);
    ImGui::TextColored(ui::to_imvec4(theme.success), "Voice: %s", channel ? channel->name.c_str() : "");
    if (state.voice_session_start != std::chrono::system_clock::time_point{}) {
        const int64_t secs = std::max<int64_t>(
            0, std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now() - state.voice_session_start)
                   .count());
        ImGui::SameLine(0, 0);
        const std::string t = voice_elapsed_text(secs);
        ImGui::TextColored(ui::to_imvec4(theme.timestamp_text), "%s", t.c_str());
        ui::mark_for_tests(("voice timer" + t).c_str());
    }
    ImGui::SameLine();
    const char* fx = config.voice_effects_enabled ? "FX*" : "FX";
    const char* spatial = config.spatial_enabled ? "Spatial*" : "Spatial";
    const ImGuiStyle& st = ImGui::GetStyle();
    align_right(ImGui::CalcTextSize(fx).x + ImGui::CalcTextSize(spatial).x + 4 * st.FramePadding.x + st.ItemSpacing.x, 4);
    if (ImGui::SmallButton(fx)) state.voice_effects_window_open = !state.voice_effects_window_open;
    ui::mark_for_tests("FX##voice");
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Voice effects: pitch, reverb, robot, telephone, etc.");
    ImGui::SameLine();
    if (ImGui::SmallButton(spatial)) state.spatial_audio_window_open = !state.spatial_audio_window_open;
    ui::mark_for_tests("Spatial##voice");
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Spatial audio: position voice participants in 2D");
}

void VoicePanel::render_participants(AppState& state, NetworkClient& net, VoiceClient& voice, ClientConfig& config,
                                     const Theme& theme) {
    const float s = ui_scale();
    const float max_h = std::max(ImGui::GetMainViewport()->Size.y * 0.25f, 28 * 4.5f * s);
    // A copy: the context menu may change the lists. The own row is there before the server's
    // list names the user (a join still unanswered), so its controls and the leave button are.
    std::vector<AppState::VoiceUser> users;
    if (const auto it = state.voice_users.find(state.voice_channel_id); it != state.voice_users.end()) users = it->second;
    if (std::none_of(users.begin(), users.end(), [&](const AppState::VoiceUser& u) { return u.user_id == state.own_user_id; }))
        users.insert(users.begin(), AppState::VoiceUser{state.own_user_id, state.own_username});
    // As high as its rows, up to the limit (1.86 children do not size themselves to content).
    // The last frame's measured height, or one row per member before the first measurement;
    // the own row may wrap its buttons onto a second line in a narrow sidebar.
    const size_t rows = users.size();
    const float row_h = std::max(24 * s, ImGui::GetTextLineHeight()) + ImGui::GetStyle().ItemSpacing.y;
    if (rows != users_rows_) users_height_ = rows * row_h;
    users_rows_ = rows;
    ImGui::BeginChild("##voice_users", ImVec2(0, std::clamp(users_height_, 1.0f, max_h)), ImGuiChildFlags_None);
    const bool ptt = config.voice_mode == 1, vad = config.voice_mode == 2;
    {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const float line = ImGui::GetTextLineHeight();
        for (const AppState::VoiceUser& u : users) {
            ImGui::PushID(static_cast<int>(u.user_id));
            const bool self = u.user_id == state.own_user_id;
            const float d = 24 * s;
            const ImVec4 react = ui::voice_react(state, config, u.user_id, d);
            const float r = react.x * d / 2;
            const ImVec2 cur = ImGui::GetCursorScreenPos();
            const ImVec2 c(cur.x + d / 2 + 2, cur.y + d / 2 + react.y);
            const auto ws = state.whisper_states.find(u.user_id);
            const bool whispers = ws != state.whisper_states.end() && !ws->second.empty();
            if (u.speaking && !config.reduce_motion) {
                const float p = (0.3f * std::sin(SDL_GetTicks() * 0.004f) + 0.7f) * std::max(0.35f, react.z);
                const int rr = whispers ? 240 : 80, gg = whispers ? 200 : 220, bb = whispers ? 60 : 120;
                dl->AddCircle(c, r + 4, IM_COL32(rr, gg, bb, int(p * 120)), 0, 2.0f);
                dl->AddCircle(c, r + 7, IM_COL32(rr, gg, bb, int(p * 60)), 0, 1.5f);
                state.animating = true;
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
                ImGui::Dummy(ImVec2(10 * s, line * s));
                ImGui::SameLine();
            }
            if (self) {
                ImGui::Text("%s (you)", u.username.c_str());
                ui::mark_for_tests(("voice user " + u.username).c_str());
                const std::string id = "##ctx_voice_self_" + std::to_string(u.user_id);
                render_user_context_menu(id.c_str(), u.user_id, u.username, state, net, config, true);
            } else {
                const auto nick = config.nicknames.find(u.username);
                const std::string& shown = nick != config.nicknames.end() && !nick->second.empty() ? nick->second : u.username;
                const auto vol = config.user_volume.find(u.username);
                if (vol != config.user_volume.end() && vol->second != 1.0f)
                    ImGui::Text("%s (%.0f%%)", shown.c_str(), vol->second * 100);
                else
                    ImGui::Text("%s", shown.c_str());
                ui::mark_for_tests(("voice user " + u.username).c_str());
                ui::render_avatar_tooltip(u.user_id, u.username, state, net);
                const std::string id = "##ctx_voice_" + std::to_string(u.user_id);
                render_user_context_menu(id.c_str(), u.user_id, u.username, state, net, config, false);
            }
            if (config.voice_level_meters) {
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
            const bool muted = self ? voice.muted.load() : u.muted;
            const bool deafened = self ? voice.deafened.load() : u.deafened;
            if (muted) struck_mark("M", theme);
            if (deafened) struck_mark("H", theme);
            if (whispers) {
                ImGui::SameLine(0, 4);
                ImGui::TextColored(ui::to_imvec4(theme.whisper_accent), "W");
                if (ImGui::IsItemHovered()) ImGui::SetTooltip("Whispering");
            }
            if (self) {
                ImGui::SameLine();
                const float b = line * 1.4f;
                align_right(3 * b + 2 * ImGui::GetStyle().ItemSpacing.x, 2);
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
    }
    users_height_ = ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y;
    ImGui::EndChild();
}

void VoicePanel::render_talk_mode(AppState& state, VoiceClient& voice, ClientConfig& config, const Theme& theme,
                                  bool muted) {
    const auto level_bar = [&] {
        const float a = ImGui::GetContentRegionAvail().x;
        const ImVec2 p = ImGui::GetCursorScreenPos();
        ImDrawList* dl = ImGui::GetWindowDrawList();
        dl->AddRectFilled(p, ImVec2(p.x + a, p.y + 6), IM_COL32(40, 40, 40, 255), 2);
        const bool speaking = voice.speaking.load();
        const float fill = std::clamp(voice.level.load(), 0.0f, 1.0f) * a;
        if (fill > 1)
            dl->AddRectFilled(p, ImVec2(p.x + fill, p.y + 6),
                              speaking ? IM_COL32(60, 200, 80, 255) : IM_COL32(100, 100, 100, 255), 2);
        if (const float g = voice.gate_threshold.load(); g > 0) {
            const float x = p.x + std::min(1.0f, g * 3) * a;
            dl->AddLine(ImVec2(x, p.y), ImVec2(x, p.y + 6), IM_COL32(255, 200, 50, 200), 1.5f);
        }
        ImGui::Dummy(ImVec2(a, 6));
        if (speaking) {
            ImGui::TextColored(ui::to_imvec4(theme.transmitting), "TRANSMITTING");
            ui::mark_for_tests("TRANSMITTING");
        }
    };
    if (config.voice_mode == 1) {
        std::vector<uint32_t> others;
        if (const auto it = state.voice_users.find(state.voice_channel_id); it != state.voice_users.end())
            for (const auto& u : it->second)
                if (u.user_id != state.own_user_id) others.push_back(u.user_id);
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
            if (ImGui::SmallButton("Clear whisper targets")) state.whisper_targets.clear();
            ui::mark_for_tests("Clear whisper targets");
            ImGui::EndChild();
            ImGui::PopStyleColor();
        } else if (config.whisper_key != 0 && !others.empty()) {
            ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(theme.timestamp_text, 0.65f));
            ImGui::TextWrapped("Tip: right-click a user to set a whisper target");
            ImGui::PopStyleColor();
            ui::mark_for_tests("whisper tip");
        }
        if (config.ptt_key == 0) {
            ImGui::TextColored(ui::to_imvec4(theme.warning), "No PTT key bound! Set one in Settings.");
        } else {
            ImGui::TextColored(ui::to_imvec4(theme.timestamp_text, 0.7f), "PTT: %s",
                               SDL_GetScancodeName(static_cast<SDL_Scancode>(config.ptt_key)));
        }
        ui::mark_for_tests("talk mode");
        level_bar();
    } else if (config.voice_mode == 2) {
        ImGui::TextColored(ui::to_imvec4(theme.timestamp_text, 0.7f), "Voice Activity");
        ui::mark_for_tests("talk mode");
        if (!muted) level_bar();
    } else if (!muted) {
        level_bar();
    }
}

void VoicePanel::render_streams(AppState& state, NetworkClient& net, const Theme& theme, float) {
    if (state.video_streams.empty()) return;
    ImGui::Spacing();
    ImGui::TextColored(ui::to_imvec4(theme.info), "Live Streams:");
    // In the order of the streamers' ids, so rows keep their places from frame to frame.
    std::vector<uint32_t> ids;
    for (const auto& [id, s] : state.video_streams)
        if (id != state.own_user_id) ids.push_back(id);
    std::sort(ids.begin(), ids.end());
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
                if (ImGui::SmallButton(mute.c_str())) stream.muted = !stream.muted;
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
