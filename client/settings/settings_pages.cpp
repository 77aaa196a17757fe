// The voice, notifications, chat, shortcuts, system and about pages of the settings window.
#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "client/app/test_hooks.h"
#include "client/app/version.h"
#include "client/direct/direct_screens.h"
#include "client/media/attachment_files.h"
#include "client/media/media_disk_usage.h"
#include "client/state/voice_codes.h"
#include "client/ui/ui_scale.h"
#include "core/records_p2p.h"
#include "client/settings/settings_window.h"
#include "client/ui/imgui_compat.h"
#include "client/ui/text_fit.h"
#include "core/binary_io.h"
#include "core/paths.h"
#include "core/records_profile.h"

namespace quarn::client {

namespace {

const ImVec4 kGrey{0.5f, 0.5f, 0.5f, 1};
const ImVec4 kGrey6{0.6f, 0.6f, 0.6f, 1};

// Acts on the last submitted widget, so the call has to come right after the widget it describes.
// The text goes through "%s", so a percent sign in a tip is shown as it stands.
void tooltip(const char* text) {
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text);
}

// The stored value is a fraction and the slider works in percent: 0.75 is shown as 75, and a
// max_percent of 200 lets the fraction reach 2.0. The value is written back only when the slider
// reports a change, so drawing it leaves the setting bit for bit the same.
bool percent_slider(const char* label, float& value, float max_percent) {
    float v = value * 100.0f;
    if (!ui::slider_value_beside(label, &v, 0.0f, max_percent, "%.0f%%")) return false;
    value = v / 100.0f;
    return true;
}

// A combo whose box and rows the test hooks see by their labels.
bool marked_combo(const char* label, int* current, const char* const items[], int count) {
    bool changed = false;
    // An index outside the list gives an empty box instead of reading past items. The result is
    // kept in a variable because the box has to be marked whether or not its list is open.
    const bool open = ImGui::BeginCombo(label, *current >= 0 && *current < count ? items[*current] : "");
    ui::mark_for_tests(label);
    if (open) {
        for (int i = 0; i < count; ++i) {
            if (ImGui::Selectable(items[i], i == *current)) {
                // Set on any click on a row, also on the row that is already chosen, so a true
                // result means "picked", not "different from before".
                changed = true;
                *current = i;
            }
            ui::mark_for_tests(items[i]);
        }
        // ImGui wants EndCombo only after a BeginCombo that returned true.
        ImGui::EndCombo();
    }
    return changed;
}

// Must stay in ascending order with eight entries: media_cache_step_index takes the first step
// that is large enough, and both its loop and the cache slider use the fixed index range 0 to 7.
constexpr int kCacheStepsMb[] = {256, 512, 1024, 2048, 5120, 10240, 20480, 51200};

}  // namespace

// Units are powers of 1024. Exactly 1073741824 bytes gives "1.0 GB", one byte less gives "1024
// MB", and anything under 1048576 is shown in KB, so an empty cache reads "0 KB".
std::string cache_size_text(uint64_t n) {
    char buf[32];
    if (n > 1073741823ull) std::snprintf(buf, sizeof buf, "%.1f GB", static_cast<double>(n) / 1073741824.0);
    else if (n < 1048576ull) std::snprintf(buf, sizeof buf, "%.0f KB", static_cast<double>(n) / 1024.0);
    else std::snprintf(buf, sizeof buf, "%.0f MB", static_cast<double>(n) / 1048576.0);
    return buf;
}

// Rounds up to the next step: 300 gives index 1 (512 MB). Zero and negative sizes give index 0,
// and sizes above 51200 stay at the last index, so the result can be used on kCacheStepsMb without
// a check.
int media_cache_step_index(int mb) {
    for (int i = 0; i < 8; ++i)
        if (kCacheStepsMb[i] >= mb) return i;
    return 7;
}

// Rounds down to the half hour: 1350 minutes is half hour 45, so 45 / 2 = 22 and the odd rest
// gives 30, "22:30"; 1345 gives "22:00". There is no wrap at midnight, so callers pass less than
// 1440.
std::string quiet_time_text(int minutes) {
    const int k = minutes / 30;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d", k / 2, (k % 2) * 30);
    return buf;
}

// One int holds either kind of binding: 0 is unbound, 1001 to 1005 are mouse buttons (1000 plus
// the SDL button number), and other values are SDL scancodes. Scancodes stay below 512, so the two
// ranges cannot meet.
std::string format_hotkey(int code) {
    static const char* const kMouse[] = {"", "Mouse Left", "Mouse Middle", "Mouse Right", "Mouse 4", "Mouse 5"};
    if (code == 0) return "None";
    if (code >= 1001 && code <= 1005) return kMouse[code - 1000];
    const char* name = SDL_GetScancodeName(static_cast<SDL_Scancode>(code));
    // SDL returns an empty name for a scancode it has no name for; the question mark keeps such a
    // binding visible on its button.
    return name && *name ? name : "?";
}

// Shortcuts pack the scancode in the low 16 bits and the modifiers in three bits above them.
// 0x1000E is Ctrl (0x10000) plus scancode 14, shown as "Ctrl + K". This format differs from the
// voice keys, which format_hotkey reads and which carry mouse codes but no modifiers.
std::string format_keybind(int code) {
    if (code == 0) return "None";
    std::string out;
    if (code & 0x10000) out += "Ctrl + ";
    if (code & 0x20000) out += "Shift + ";
    if (code & 0x40000) out += "Alt + ";
    const char* name = SDL_GetScancodeName(static_cast<SDL_Scancode>(code & 0xFFFF));
    out += name && *name ? name : "?";
    return out;
}

// ---------------------------------------------------------------------------
// Voice & Video

void SettingsWindow::refresh_devices() {
    // Both lists are replaced together, and names held in the settings are left alone. A saved
    // device that is no longer listed therefore stays selected by name.
    input_devices = AudioDevice::list_devices(AudioDevice::Capture);
    output_devices = AudioDevice::list_devices(AudioDevice::Playback);
}

// Also serves as a restart: the running test is closed first, so the device is not opened twice.
// If opening fails, mic_test_active stays false and the page goes on showing the start button.
bool SettingsWindow::start_mic_test(const std::string& device) {
    stop_mic_test();
    // Old levels are cleared before opening, so a new test does not begin with the bar and peak of
    // the last one.
    mic_level = mic_smoothed = mic_peak = 0;
    mic_peak_hold = 0;
    // An empty name is the "System Default" choice and is passed on as null. 960 samples at 48000
    // Hz are 20 ms, the same size as the buffer that update_mic_level reads into.
    if (!mic.open(AudioDevice::Capture, 48000, 1, 960, device.empty() ? nullptr : device.c_str())) return false;
    mic_test_active = true;
    return true;
}

void SettingsWindow::stop_mic_test() {
    // Makes the call harmless when no test runs, which start_mic_test relies on: it stops first
    // without asking whether there is anything to stop.
    if (!mic_test_active) return;
    mic.close();
    mic_test_active = false;
    mic_level = mic_smoothed = mic_peak = 0;
}

// Called once per drawn frame while the test runs. It goes from raw samples to mic_level, then to
// mic_smoothed, which the bar shows, then to mic_peak, the white line. The smoothing and decay
// factors apply per call, so how fast the meter moves depends on the frame rate.
void SettingsWindow::update_mic_level() {
    short buf[960];
    const int n = mic.read_samples(buf, 960);
    // Frames can come faster than audio. With no new samples the level fades by a tenth per call
    // instead of dropping to zero, and the division by n below is never reached with n at 0.
    if (n >= 1) {
        double sum = 0;
        for (int i = 0; i < n; ++i) {
            // Dividing by 32768 maps the 16-bit range to -1 up to just under 1.
            const double x = buf[i] / 32768.0;
            sum += x * x;
        }
        // The root mean square is tripled, because speech at normal loudness would hardly move the
        // bar otherwise, and capped at 1. An RMS of 0.1 fills 30 percent of the bar; from one
        // third upwards it is full.
        mic_level = static_cast<float>(std::min(1.0, 3.0 * std::sqrt(sum / n)));
    } else {
        mic_level *= 0.9f;
    }
    // Seven tenths of the old value are kept on each call. A jump from 0 to 1 shows as 0.3, then
    // 0.51, then 0.657, which takes out the flicker.
    mic_smoothed = 0.7f * mic_smoothed + 0.3f * mic_level;
    if (mic_smoothed > mic_peak) {
        mic_peak = mic_smoothed;
        // The hold counts calls since the last new peak. The line stands still for 30 calls and
        // then sinks 5 percent per call until the level passes it again and restarts the count.
        mic_peak_hold = 0;
    } else if (++mic_peak_hold > 30) {
        mic_peak *= 0.95f;
    }
}

// Draws one row for a voice key. A click on the button starts a capture, and later frames poll the
// keyboard and mouse until something is pressed. The row being captured is known by the address of
// its setting, so code must refer to a field that stays in place between frames, not to a local
// copy.
void SettingsWindow::render_keybind(const char* label, int& code) {
    ImGui::Text("%s:", label);
    ImGui::SameLine(160);
    const float w = 200 * ui_scale();
    if (capturing_voice_key && capture_target == &code) {
        ImGui::Button("Press key or mouse button...##bind", ImVec2(w, 0));
        int n = 0;
        const Uint8* keys = SDL_GetKeyboardState(&n);
        // Scancodes 0 to 3 stand for no key; the letters begin at 4. The loop reads what is held
        // down now, so with several keys down the lowest scancode wins. Ctrl, Shift and Alt count
        // as keys here, unlike in the shortcut rows.
        for (int sc = 4; sc < std::min(n, 512); ++sc) {
            if (!keys[sc]) continue;
            // Escape ends the capture and leaves the old binding, so it cannot itself be bound
            // here.
            if (sc != SDL_SCANCODE_ESCAPE) code = sc;
            capturing_voice_key = false;
            capture_target = nullptr;
            break;
        }
        // The mouse is looked at only if no key has just ended the capture, so one frame cannot
        // bind twice.
        if (capturing_voice_key) {
            const Uint32 b = SDL_GetMouseState(nullptr, nullptr);
            // Left and right are left out of the capture: the left button is the one that starts
            // it. The codes are 1000 plus the SDL button number, as format_hotkey expects, for
            // example 1004 for X1.
            const int got = (b & SDL_BUTTON(SDL_BUTTON_MIDDLE)) ? 1002 : (b & SDL_BUTTON(SDL_BUTTON_X1)) ? 1004 : (b & SDL_BUTTON(SDL_BUTTON_X2)) ? 1005 : 0;
            if (got) {
                code = got;
                capturing_voice_key = false;
                capture_target = nullptr;
            }
        }
    } else {
        // The part after ## is not shown but belongs to the ImGui ID. Without the label in it, two
        // unbound rows would both be "None" and share one ID.
        const std::string text = format_hotkey(code) + "##bind_" + label;
        if (ImGui::Button(text.c_str(), ImVec2(w, 0))) {
            // Voice keys and shortcuts share capture_target, so starting one kind of capture has
            // to end the other.
            capturing_shortcut = false;
            capturing_voice_key = true;
            capture_target = &code;
        }
    }
    if (code != 0) {
        ImGui::SameLine();
        const std::string x = std::string("X##clear_") + label;
        // Zero is the unbound value in both key formats; the button is not drawn when there is
        // nothing to clear.
        if (ImGui::SmallButton(x.c_str())) code = 0;
    }
}

// Draws the voice and video page, with most controls writing straight into config as they are
// used. The entrance sound is the exception: it is a user setting kept through the server, so it
// needs net and is shown only when signed in.
void SettingsWindow::page_voice(ClientConfig& config, AppState& state, NetworkClient& net, bool signed_in) {
    const float s = ui_scale();
    if (group("Devices", "microphone speaker input output headset device refresh audio")) {
        // Fills the lists the first time the group is drawn, so the window need not query audio
        // devices before this page is seen.
        if (input_devices.empty() && output_devices.empty()) refresh_devices();
        const auto combo = [&](const char* id, std::string& setting, const std::vector<std::string>& names, bool restart) {
            // The box shows the saved name itself, not a match from the list, so an unplugged
            // device still appears as the current choice.
            if (!ImGui::BeginCombo(id, setting.empty() ? "System Default" : setting.c_str())) return;
            bool changed = false;
            if (ImGui::Selectable("System Default", setting.empty())) {
                setting.clear();
                changed = true;
            }
            for (const std::string& name : names) {
                // Two devices can have the same name. The address of the list entry gives each row
                // its own ID all the same.
                ImGui::PushID(&name);
                if (ImGui::Selectable(name.c_str(), name == setting)) {
                    setting = name;
                    changed = true;
                }
                ImGui::PopID();
            }
            ImGui::EndCombo();
            // A running mic test holds the old device open and has to be reopened to follow the
            // choice. The input combo asks for this; the output combo does not, as the test does
            // not use it.
            if (changed && restart && mic_test_active) start_mic_test(setting);
        };
        ImGui::TextUnformatted("Input (Microphone):");
        combo("##InputDevice", config.input_device, input_devices, true);
        ImGui::TextUnformatted("Output (Speakers):");
        combo("##OutputDevice", config.output_device, output_devices, false);
        if (ImGui::SmallButton("Refresh Devices")) refresh_devices();
    }
    if (group("Volume", "transmit receive mic speaker loud quiet audio")) {
        // The upper end of 200 percent stores 2.0, so both volumes can amplify as well as
        // attenuate.
        percent_slider("Transmit (Mic)##txvol", config.transmit_volume, 200);
        percent_slider("Receive (Speaker)##rxvol", config.receive_volume, 200);
    }
    if (group("Voice levels", "level meter waveform mic loud voice panel")) {
        ImGui::Checkbox("Live voice levels in the voice panel##voicemeters", &config.voice_level_meters);
        tooltip("A small waveform next to each person in your voice channel, and\na meter for your own mic that warns when it is too loud.");
        ImGui::TextDisabled("Avatars that move with the voice: Appearance > Chat style.");
    }
    if (group("Microphone test", "mic level meter test")) {
        if (!mic_test_active) {
            // The click is kept in a variable so that the button can be marked before the click is
            // acted on.
            const bool start = ImGui::Button("Start Mic Test", ImVec2(140 * s, 0));
            ui::mark_for_tests("Start Mic Test");
            if (start) start_mic_test(config.input_device);
        } else {
            update_mic_level();
            // The meter moves only if the page is drawn again, so the frame is flagged as
            // animating for as long as the test runs.
            state.animating = true;
            ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.7f, 0.2f, 0.2f, 1));
            ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.8f, 0.3f, 0.3f, 1));
            ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.9f, 0.1f, 0.1f, 1));
            const bool stop = ImGui::Button("Stop Mic Test", ImVec2(140 * s, 0));
            ui::mark_for_tests("Stop Mic Test");
            // Undoes exactly the three pushes above. It comes before the stop is handled, so the
            // red style does not reach the widgets that follow.
            ImGui::PopStyleColor(3);
            if (stop) stop_mic_test();
            ImGui::Spacing();
            ImDrawList* dl = ImGui::GetWindowDrawList();
            // The meter is painted through the draw list, which does not move the layout cursor.
            // This start position is kept for all parts of it, and the Dummy below reserves the
            // space.
            const ImVec2 p = ImGui::GetCursorScreenPos();
            const float W = ImGui::GetContentRegionAvail().x, H = 20;
            dl->AddRectFilled(p, ImVec2(p.x + W, p.y + H), IM_COL32(40, 40, 40, 255), 3);
            const float L = mic_smoothed;
            // A bar narrower than one pixel is skipped, which also covers silence.
            if (L * W > 1) {
                // Green below 0.6, a slide from green towards yellow up to 0.85, then red.
                ImU32 c = IM_COL32(60, 200, 80, 255);
                if (L >= 0.85f) c = IM_COL32(220, 50, 50, 255);
                else if (L >= 0.6f) {
                    // Spreads the 0.25 between the two limits over 0 to 1. At a level of 0.725, t
                    // is 0.5 and the colour is about (157, 190, 40).
                    const float t = (L - 0.6f) * 4;
                    c = IM_COL32(static_cast<int>(60 + 195 * t), static_cast<int>(200 - 20 * t), 40, 255);
                }
                dl->AddRectFilled(p, ImVec2(p.x + L * W, p.y + H), c, 3);
            }
            if (config.noise_gate_threshold > 0) {
                // The threshold is tripled just as the level is, so line and bar can be compared.
                // A gate of 0.1 sits at 30 percent of the width; anything from one third up is
                // held at the right edge.
                const float x = p.x + std::min(1.0f, 3 * config.noise_gate_threshold) * W;
                dl->AddLine(ImVec2(x, p.y), ImVec2(x, p.y + H), IM_COL32(255, 200, 50, 220), 2);
            }
            if (mic_peak > 0.01f) dl->AddLine(ImVec2(p.x + mic_peak * W, p.y), ImVec2(p.x + mic_peak * W, p.y + H), IM_COL32(255, 255, 255, 200), 2);
            dl->AddRect(p, ImVec2(p.x + W, p.y + H), IM_COL32(80, 80, 80, 255), 3, 0, 1);
            // Takes up the painted area in the layout; without it the text below would be drawn
            // over the meter. It is also the item that the test mark refers to.
            ImGui::Dummy(ImVec2(W, H));
            ui::mark_for_tests("##mic_meter");
            // A level of 0.5 reads as -6.0 dB. It is taken from the tripled level, so it describes
            // the bar and not the raw signal. The test in front keeps log10 away from zero.
            ImGui::Text("Level: %.1f dB", L > 0.0001f ? 20 * std::log10(L) : -60.0);
        }
    }
    if (group("Input mode and voice keys", "push to talk ptt voice activity vad toggle mute deafen whisper hotkey keybind")) {
        // A stored mode outside the range would index past the labels. The clamped copy is only
        // shown; config changes when a mode is picked.
        int mode = std::clamp<int>(config.voice_mode, talk::kToggle, talk::kVoiceActivity);
        if (marked_combo("Voice Mode", &mode, talk::kLabels, talk::kModeCount)) {
            config.voice_mode = mode;
            // Done at the moment of picking only, so noise suppression can still be turned off
            // afterwards in the Noise group without being forced back on.
            if (mode == talk::kVoiceActivity) config.noise_suppression = true;
        }
        ImGui::Spacing();
        // Reads the mode after the combo has written it, so the push-to-talk row appears or goes
        // in the same frame as the choice.
        if (config.voice_mode == talk::kPushToTalk) render_keybind("Push-to-Talk", config.ptt_key);
        render_keybind("Whisper (Hold)", config.whisper_key);
        if (config.voice_mode != talk::kPushToTalk) {
            // Puts the note on the whisper row drawn just before; a row added in between would get
            // the note instead.
            ImGui::SameLine();
            ImGui::TextColored(kGrey6, "(only used in PTT mode)");
        }
        render_keybind("Mute Toggle", config.mute_toggle_key);
        render_keybind("Deafen Toggle", config.deafen_toggle_key);
        // Built after the rows are drawn, so a key captured in this frame is already compared.
        // Push-to-talk takes part even when its row is hidden by the mode.
        const std::pair<const char*, int> keys[] = {{"Push-to-Talk", config.ptt_key},
                                                    {"Whisper", config.whisper_key},
                                                    {"Mute Toggle", config.mute_toggle_key},
                                                    {"Deafen Toggle", config.deafen_toggle_key}};
        // Compares each pair once and skips unbound keys, since two zeros are no conflict. Three
        // actions on one key give three lines, one for each pair.
        for (int i = 0; i < 4; ++i)
            for (int j = i + 1; j < 4; ++j)
                if (keys[i].second != 0 && keys[i].second == keys[j].second)
                    ImGui::TextColored(ImVec4(1.0f, 0.45f, 0.45f, 1), "Conflict: '%s' and '%s' share the same key", keys[i].first, keys[j].first);
    }
    if (group("Noise", "noise suppression rnnoise gate threshold vad sensitivity background")) {
        ImGui::Checkbox("Noise Suppression (RNNoise)", &config.noise_suppression);
        tooltip("AI-powered noise removal. Filters keyboard, fan, and background noise.");
        // The sensitivity matters only to voice activity, so the slider is hidden in other modes
        // while its value is kept.
        if (config.voice_mode == talk::kVoiceActivity) {
            ImGui::SliderFloat("VAD Sensitivity", &config.vad_threshold, 0, 1, "%.2f");
            tooltip("Lower = more sensitive (picks up quieter speech).\nHigher = less sensitive (requires louder speech).");
        }
        ImGui::SliderFloat("Threshold##noisegate", &config.noise_gate_threshold, 0, 0.5f, "%.3f");
        // The comparison with exact zero works because the slider's lower end is exactly 0, which
        // is also the value the mic meter reads as "no gate line".
        if (config.noise_gate_threshold == 0) {
            ImGui::SameLine();
            ImGui::TextDisabled("(disabled)");
        }
        // Shown only while the meter is drawn with its yellow line, which the text points to.
        if (mic_test_active && config.noise_gate_threshold > 0)
            ImGui::TextColored(kGrey6, "Gate: %.3f (yellow line on meter above)", config.noise_gate_threshold);
    }
    if (group("Voice quality", "bitrate kbps opus quality")) {
        static const char* const kItems[] = {"Low (16 kbps)", "Medium (48 kbps)", "High (64 kbps)", "Very High (96 kbps)", "Custom"};
        static const int kRates[] = {16, 48, 64, 96};
        // Index 4 is "Custom", the fallback when no preset fits. A stored rate of 48 shows
        // "Medium"; 50 shows "Custom" even though the flag was not set.
        int shown = 4;
        for (int i = 0; i < 4; ++i)
            if (config.voice_bitrate == kRates[i] && !voice_bitrate_custom) shown = i;
        int chosen = shown;
        // Picking "Custom" keeps it shown, with its slider, until a preset is picked again.
        if (marked_combo("Quality##voicequality", &chosen, kItems, 5)) {
            // The flag is needed because the rate alone cannot tell: on switching to Custom the
            // rate is still that of the old preset, and the box would jump back to it in the next
            // frame.
            voice_bitrate_custom = chosen == 4;
            if (chosen < 4) config.voice_bitrate = kRates[chosen];
        }
        // Tests chosen and not shown, so the slider appears in the same frame in which Custom is
        // picked.
        if (chosen == 4) {
            ImGui::SliderInt("Bitrate (kbps)##voicebitrate", &config.voice_bitrate, 8, 128, "%d");
            ui::mark_for_tests("Bitrate (kbps)##voicebitrate");
        }
        // The cap of the last accepted voice join; the engine sends at most that.
        if (state.voice_udp_port != 0 && config.voice_bitrate > 0 &&
            static_cast<uint32_t>(config.voice_bitrate) > state.voice_bitrate_limit) {
            // Only positive rates get here: the check in front of the unsigned cast stops a
            // negative one from turning into a huge number and raising this warning.
            ImGui::TextColored(ImVec4(1.0f, 0.7f, 0.3f, 1.0f), "Server limit: %u kbps (your setting will be capped)",
                               state.voice_bitrate_limit);
            ui::mark_for_tests("##voice_server_limit");
        }
    }
    if (signed_in && group("Entrance sound", "join soundboard entrance sound")) {
        // Zero stands for no sound. A missing setting gives it directly, and text that is not a
        // number gives it through strtoul.
        uint32_t current = 0;
        if (auto it = state.user_settings.find("entrance_sound_id"); it != state.user_settings.end())
            current = static_cast<uint32_t>(std::strtoul(it->second.c_str(), nullptr, 10));
        // Stays "None" when the stored id is not in the soundboard, for example when the list is
        // empty. The stored id is not touched by that.
        const char* preview = "None";
        for (const auto& e : state.soundboard)
            if (e.sound_id == current) preview = e.name.c_str();
        // The local copy is changed first, so the combo shows the choice at once without waiting
        // for the server. It then goes out as decimal text, the same form that is parsed above.
        const auto store = [&](uint32_t id) {
            const std::string value = std::to_string(id);
            state.user_settings["entrance_sound_id"] = value;
            BinaryWriter w;
            serialize(w, UserSettingUpdate{"entrance_sound_id", value});
            net.send(MessageType::UserSettingUpdate, w);
        };
        if (ImGui::BeginCombo("Entrance Sound##entrance_combo", preview)) {
            if (ImGui::Selectable("None", current == 0)) store(0);
            for (const auto& e : state.soundboard) {
                // Sounds may share a name, so the row's ID comes from the sound id.
                ImGui::PushID(static_cast<int>(e.sound_id));
                if (ImGui::Selectable(e.name.c_str(), e.sound_id == current)) store(e.sound_id);
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
        ImGui::SameLine();
        ImGui::TextDisabled("(?)");
        tooltip("Plays a soundboard sound when you join a voice channel");
    }
    if (group("Screen sharing", "video stream screen share resolution fps bitrate 720p 1080p")) {
        struct Preset {
            const char* text;
            int w, h, fps, kbps;
        };
        static const Preset kPresets[] = {{"720p 15fps (1.5 Mbps)", 1280, 720, 15, 1500},
                                          {"720p 30fps (3.0 Mbps)", 1280, 720, 30, 3000},
                                          {"1080p 30fps (4.5 Mbps)", 1920, 1080, 30, 4500},
                                          {"1080p 60fps (8.0 Mbps)", 1920, 1080, 60, 8000}};
        int shown = 4;
        // All four values must match for a preset to show: 1920x1080 at 30 fps with 5000 kbps is
        // "Custom". With stream_custom set the search is skipped, so custom values that happen to
        // equal a preset stay editable.
        for (int i = 0; i < 4 && !stream_custom; ++i) {
            const Preset& p = kPresets[i];
            if (config.stream_width == p.w && config.stream_height == p.h && config.stream_fps == p.fps && config.stream_bitrate_kbps == p.kbps) shown = i;
        }
        const char* items[] = {kPresets[0].text, kPresets[1].text, kPresets[2].text, kPresets[3].text, "Custom"};
        int chosen = shown;
        if (marked_combo("Quality##video", &chosen, items, 5)) stream_custom = chosen == 4;
        // Writes only when the choice differs from what was shown, so an untouched combo leaves
        // the config alone. All four values are set together, or the preset would not be
        // recognised in the next frame.
        if (chosen < 4 && chosen != shown) {
            const Preset& p = kPresets[chosen];
            config.stream_width = p.w, config.stream_height = p.h, config.stream_fps = p.fps, config.stream_bitrate_kbps = p.kbps;
            // Brings shown up to date so that the summary line replaces the custom fields in this
            // same frame.
            shown = chosen;
        }
        // Both are tested because either can be 4 alone: chosen is 4 in the frame where Custom is
        // picked while shown still holds the old preset.
        if (shown != 4 && chosen != 4) {
            ImGui::TextColored(kGrey, "%dx%d @ %d fps, %d kbps", config.stream_width, config.stream_height, config.stream_fps, config.stream_bitrate_kbps);
        } else {
            // A step of 0 removes the plus and minus buttons and leaves a plain number field.
            ImGui::InputInt("Width##stream", &config.stream_width, 0, 0);
            // Runs on each draw of the custom fields, so sizes typed in or loaded from the config
            // both end up within 640 to 3840 by 480 to 2160.
            config.stream_width = std::clamp(config.stream_width, 640, 3840);
            ImGui::InputInt("Height##stream", &config.stream_height, 0, 0);
            config.stream_height = std::clamp(config.stream_height, 480, 2160);
            ImGui::SliderInt("FPS##stream", &config.stream_fps, 5, 120);
            ImGui::SliderInt("Bitrate (kbps)##stream", &config.stream_bitrate_kbps, 500, 15000);
            ImGui::SameLine();
            ImGui::TextDisabled("(%.1f Mbps)", config.stream_bitrate_kbps / 1000.0);
        }
    }
}

// ---------------------------------------------------------------------------
// Notifications

void SettingsWindow::page_notifications(ClientConfig& config, AppState& state) {
    if (group("Snooze", "snooze pause notifications quiet")) {
        // The time is read once, so the check, the remaining time and a new snooze in this frame
        // all use the same moment.
        const int64_t now = now_ms();
        if (state.notifications_snoozed_until != 0 && state.notifications_snoozed_until > now) {
            const int64_t left = state.notifications_snoozed_until - now;
            // 5400000 ms left gives 1 hour, then 5400 seconds modulo 3600 is 1800, and 1800 / 60
            // is 30: "1h 30m". Part minutes are dropped, so the last minute reads "0h 0m".
            ImGui::TextColored(ImVec4(0.9f, 0.7f, 0.3f, 1), "Notifications snoozed (%dh %dm remaining)", static_cast<int>(left / 3600000),
                               static_cast<int>((left / 1000) % 3600 / 60));
            ImGui::SameLine();
            if (ImGui::SmallButton("Resume##snooze_resume")) state.notifications_snoozed_until = 0;
        } else {
            ImGui::TextUnformatted("Notifications:");
            ImGui::SameLine();
            if (ImGui::SmallButton("Snooze##snooze_btn")) ImGui::OpenPopup("##snooze_picker");
        }
        // Stands outside the branch above because an open popup has to be submitted in each frame.
        // OpenPopup and BeginPopup also need the same ID level to find each other.
        if (ImGui::BeginPopup("##snooze_picker")) {
            const std::pair<const char*, int> rows[] = {{"15 minutes", 15}, {"1 hour", 60}, {"4 hours", 240}, {"Until tomorrow (24h)", 1440}};
            for (const auto& [text, minutes] : rows)
                if (ImGui::Selectable(text)) {
                    // The end is stored as a time, not a duration, so nothing has to count down.
                    // "Until tomorrow" is therefore 24 hours from the click, not midnight.
                    state.notifications_snoozed_until = now + static_cast<int64_t>(minutes) * 60000;
                    ImGui::CloseCurrentPopup();
                }
            ImGui::EndPopup();
        }
        ImGui::Spacing();
    }
    if (group("Sounds", "notification sound volume")) {
        ImGui::Checkbox("Enable Notification Sounds", &config.notification_sounds);
        tooltip("Play sounds for DMs, calls, and voice events.");
        // Reads the checkbox after it is drawn, so the slider follows it at once. The limit here
        // is 100 percent, unlike the voice volumes.
        if (config.notification_sounds) percent_slider("Notification Volume", config.notification_volume, 100);
    }
    if (group("Alerts", "flash task bar taskbar attention balloon desktop notifications toast popup")) {
        ImGui::Checkbox("Flash the window in the task bar", &config.flash_taskbar);
        tooltip("Mark the window as asking for attention in the task bar when a notification arrives while it is not focused.");
        ImGui::Checkbox("Show Desktop Notifications", &config.balloon_notifications);
        tooltip("Show desktop notifications.");
    }
    if (group("Notify me about", "channel messages mentions direct messages dm do not disturb mute")) {
        ImGui::Checkbox("Channel Messages", &config.notify_channel_messages);
        tooltip("Play a sound when a message arrives in a non-active channel.");
        ImGui::Checkbox("@Mentions", &config.notify_mentions);
        tooltip("Play a sound, flash the window in the task bar and show a notification when you are @mentioned.");
        ImGui::Checkbox("Direct Messages", &config.notify_dms);
        tooltip("Play a sound, flash the window in the task bar and show a notification for incoming DMs.");
        ImGui::Spacing();
        ImGui::TextColored(kGrey, "Tip: Set status to Do Not Disturb to suppress all alerts.");
        ImGui::TextColored(kGrey, "Right-click a channel or DM to mute it individually.");
    }
    if (group("Automatic Do Not Disturb", "auto dnd do not disturb fullscreen game focus quiet hours screen share silence busy"))
        render_auto_dnd_settings(config, state);
}

// Shows the state of automatic Do Not Disturb and edits its rules. The rules go straight into
// config, but pausing is only asked for: this code reads auto_dnd_paused_until and writes
// auto_dnd_pause_request, where -1 means resume and any other value it writes is the end time of
// the pause.
void SettingsWindow::render_auto_dnd_settings(ClientConfig& config, AppState& state) {
    const float s = ui_scale();
    const int64_t now = now_ms();
    if (state.auto_dnd_paused_until != 0 && state.auto_dnd_paused_until > now) {
        // Whole minutes are rounded down and one is added, so the display does not reach 0 during
        // the pause: 90 seconds left gives m = 1 and "2 more minutes". The plural is tested on m,
        // as m = 0 is the case that prints 1.
        const int64_t m = (state.auto_dnd_paused_until - now) / 60000;
        ImGui::TextDisabled("Paused for %d more minute%s.", static_cast<int>(m + 1), m != 0 ? "s" : "");
        ImGui::SameLine();
        if (ImGui::SmallButton("Resume##autodnd_resume")) state.auto_dnd_pause_request = -1;
    } else {
        if (state.auto_dnd_active) {
            const Color4& w = state.theme.warning;
            ImGui::TextColored(ImVec4(w.r, w.g, w.b, 1), "On now: %s", state.auto_dnd_reason.c_str());
        } else {
            ImGui::TextDisabled("Off now.");
        }
        ImGui::SameLine();
        if (ImGui::SmallButton("Pause for 1 hour##autodnd_pause")) state.auto_dnd_pause_request = now + 3600000;
    }
    ImGui::TextUnformatted("Turn on while...");
    ImGui::Checkbox("a full-screen app is in front (games, videos, slides)##autodnd_fs", &config.auto_dnd_fullscreen);
    ImGui::Checkbox("I share my screen##autodnd_share", &config.auto_dnd_screen_share);
    ImGui::TextUnformatted("one of these apps is in front:");
    // ImGui edits a fixed char buffer, not the string in config. It is filled once; copying on
    // each frame would fight with the typing. A change made to the setting elsewhere shows up only
    // after the flag is cleared.
    if (!auto_dnd_apps_loaded) {
        copy_utf8_bounded(auto_dnd_apps_buf, sizeof auto_dnd_apps_buf, config.auto_dnd_apps);
        auto_dnd_apps_loaded = true;
    }
    ImGui::SetNextItemWidth(320 * s);
    if (ImGui::InputTextWithHint("##autodnd_apps", "steam, obs", auto_dnd_apps_buf, sizeof auto_dnd_apps_buf))
        config.auto_dnd_apps = auto_dnd_apps_buf;
    tooltip("Program names, separated by commas.\n`ps -e` or the system monitor shows the name of a running program.");
    ImGui::Checkbox("quiet hours, from##autodnd_quiet", &config.auto_dnd_quiet_hours);
    ui::mark_for_tests("quiet hours, from##autodnd_quiet");
    // Edits a time of day in half-hour steps, 0 to 47, so 23:30 is the latest. A stored 1345 is
    // shown as 22:00 but is rewritten only when the slider is moved.
    const auto time_slider = [&](const char* id, int& setting) {
        int k = setting / 30;
        ImGui::SetNextItemWidth(110 * s);
        // The time text is passed as the slider's format string. That works because it holds
        // digits and a colon and no percent sign. NoInput stops the slider from being turned into
        // a text field, where the raw step number would be edited.
        if (ImGui::SliderInt(id, &k, 0, 47, quiet_time_text(k * 30).c_str(), ImGuiSliderFlags_NoInput)) setting = k * 30;
        ui::mark_for_tests(id);
    };
    // This test and the one at EndDisabled must give the same answer or the calls would not pair
    // up. The checkbox is drawn before both, and nothing between them changes the setting.
    if (!config.auto_dnd_quiet_hours) ImGui::BeginDisabled();
    ImGui::SameLine();
    time_slider("##autodnd_qstart", config.auto_dnd_quiet_start);
    ImGui::SameLine();
    ImGui::TextUnformatted("to");
    ImGui::SameLine();
    time_slider("##autodnd_qend", config.auto_dnd_quiet_end);
    if (!config.auto_dnd_quiet_hours) ImGui::EndDisabled();
    ImGui::Spacing();
    ImGui::TextUnformatted("While it is on");
    // Both radio buttons are drawn from this copy, so a click on the first does not change how the
    // second is drawn in the same frame.
    int mode = config.auto_dnd_show_status ? 1 : 0;
    if (ImGui::RadioButton("Only silence Jev for me##autodnd_mode", mode == 0)) config.auto_dnd_show_status = false;
    if (ImGui::RadioButton("Also show Do Not Disturb to others##autodnd_mode", mode == 1)) config.auto_dnd_show_status = true;
    tooltip("Your status changes to Do Not Disturb and back afterwards.\nA status you pick yourself (Invisible, or DND) is left alone.");
    ImGui::TextUnformatted("Still let through:");
    ImGui::SameLine();
    ImGui::Checkbox("@Mentions##autodnd_m", &config.auto_dnd_allow_mentions);
    ImGui::SameLine();
    ImGui::Checkbox("DMs##autodnd_d", &config.auto_dnd_allow_dms);
    ImGui::SameLine();
    ImGui::Checkbox("Calls ringing##autodnd_c", &config.auto_dnd_allow_calls);
    ImGui::TextDisabled("It starts after 3 seconds and ends 8 seconds after, so Alt+Tab does not switch it.");
}

// ---------------------------------------------------------------------------
// Chat & Media

void SettingsWindow::page_chat(ClientConfig& config, AppState& state) {
    if (group("Messages", "unread jump spacing compact message")) {
        ImGui::Checkbox("Open channels at the first unread message##jumpunread", &config.jump_to_first_unread);
        tooltip("On: opening a channel with unread messages lands on the\nfirst one you haven't read, so you get context.\nOff: jumps straight to the newest message.");
        ImGui::SliderFloat("Message Spacing##groupgap", &config.message_group_spacing, 0, 24, "%.0f px");
        tooltip("Extra space inserted when a different person starts\ntalking. Consecutive messages from the same person\nstay tight together. 0 = compact.");
    }
    if (group("Friends list", "friends online offline split list")) {
        ImGui::Checkbox("Split friends into Online and Offline##friendsplit", &config.friends_split_online);
        tooltip("Off: one list, newest conversation first.\nOn: online friends first, then offline ones,\neach ordered by the newest conversation.");
    }
    if (group("Images and GIFs", "media size gif speed animate image megapixels photo")) {
        // The setting is a fraction of the window: 0.25 shows as 25. It is written back only on a
        // change, so drawing does not add rounding.
        float pct = config.media_scale * 100;
        if (ImGui::SliderFloat("Default Size##mediascale", &pct, 5, 50, "%.0f%% of window")) config.media_scale = pct / 100;
        ImGui::SliderFloat("GIF Speed##gifspeed", &config.gif_speed, 1.0f, 3.0f, "%.1fx");
        ImGui::Checkbox("Animate GIFs continuously##gifanimate", &config.gif_animate);
        tooltip("Off: inline GIFs stay still until you hover them (lighter on long chat scrollback).");
        ImGui::SliderInt("Largest image to show##maximgmp", &config.max_image_megapixels, 8, 64, "%d megapixels");
        tooltip("Images with more pixels than this are not shown (\"Failed to\nload media\"); you can still save them. A limit protects\nagainst images made to use up memory. Big photos are shown\nscaled down. 12 MP is a typical phone photo, 50 MP a large one.");
    }
    if (group("Media cache", "cache disk space storage clear downloaded files size")) render_media_cache_settings(config, state);
}

// Draws the cache limit, the measured use and the two clear buttons. The use is held in a shared
// record, disk_usage, which the helpers receive and whose done flag says whether the numbers can
// be shown yet.
void SettingsWindow::render_media_cache_settings(ClientConfig& config, AppState& state) {
    sync_disk_usage(state.media_cache, *disk_usage);
    // Measures on the first draw only; otherwise each frame would start the disk scan again.
    if (!disk_usage_requested) {
        refresh_disk_usage(state.media_cache, disk_usage);
        disk_usage_requested = true;
    }
    // A stored size between two steps shows as the next larger one: 3000 gives index 4, "5.0 GB".
    // The config keeps 3000 until the slider is moved.
    int index = media_cache_step_index(config.media_cache_mb);
    ImGui::SetNextItemWidth(220 * ui_scale());
    // The cast comes before the multiplication because the byte count needs 64 bits: 51200 MB is
    // 53687091200 bytes. The text holds no percent sign, so it can serve as the slider's format
    // below.
    const std::string text = cache_size_text(static_cast<uint64_t>(kCacheStepsMb[index]) * 1048576ull);
    if (ImGui::SliderInt("Disk space##media_cache_size", &index, 0, 7, text.c_str(), ImGuiSliderFlags_NoInput))
        config.media_cache_mb = kCacheStepsMb[index];
    ui::mark_for_tests("Disk space##media_cache_size");
    tooltip("Images, videos and files you have seen stay on disk up to this\nsize, for all servers together, so they open without a download.\nOver it, the files not used for the longest time go first.");
    const MediaDiskUsage& usage = *disk_usage;
    // Until the measurement is done the totals are not meaningful, so a placeholder is shown in
    // their place.
    if (usage.done)
        ImGui::TextDisabled("In use: %s (this server %s; %d server%s)", cache_size_text(usage.total_bytes).c_str(),
                            cache_size_text(usage.server_bytes).c_str(), usage.server_folders, usage.server_folders == 1 ? "" : "s");
    else
        ImGui::TextDisabled("Measuring...");
    if (ImGui::SmallButton("Clear this server##media_cache_clear")) {
        // The false limits the clearing to the current server; the confirmed button below passes
        // true for all of them.
        clear_disk_cache(state.media_cache, false, disk_usage);
        state.toast_ok("Cleared this server's media cache");
    }
    ImGui::SameLine();
    if (ImGui::SmallButton("Clear all##media_cache_clear_all")) {
        AppState* st = &state;
        // The confirm callback runs after this method has returned. It takes its own shared_ptr,
        // so the usage record lives as long as the callback does, and it does not capture this.
        // The state is held by plain pointer and must outlive the question.
        std::shared_ptr<MediaDiskUsage> out = disk_usage;
        state.ask_confirm("Clear the whole media cache?", "Files from every server are deleted from disk. They download again when you see them.",
                          "Clear all", [st, out] {
                              clear_disk_cache(st->media_cache, true, out);
                              st->toast_result(true, "Cleared the media cache", "", "");
                          });
    }
}

// ---------------------------------------------------------------------------
// Privacy & Safety

void SettingsWindow::page_privacy(ClientConfig& config, AppState& state, NetworkClient& net, bool signed_in) {
    const float s = ui_scale();
    if (group("Direct connections in DMs", "direct p2p peer to peer ip address relay connection files calls")) {
        ImGui::TextWrapped("Files, calls and screen share in DMs with friends can go straight to them instead of through the server: "
                           "faster, no size limit, and the server never stores them. They stay end-to-end encrypted either way. "
                           "Both of you must turn this on.");
        // The labels are long: each wraps beside its button, and a click on its text chooses it too.
        const auto choice = [&](const char* id, const char* label, int mode) {
            // The id holds only a hidden ## part, so the button draws no label of its own; ImGui
            // would not wrap one. The visible text is drawn as a separate item.
            if (ImGui::RadioButton(id, config.p2p_mode == mode)) config.p2p_mode = mode;
            ImGui::SameLine();
            ImGui::PushTextWrapPos(0);
            ImGui::TextUnformatted(label);
            ImGui::PopTextWrapPos();
            ui::mark_for_tests(label);
            // Refers to the label text, the last item drawn, and gives it the same effect as the
            // button.
            if (ImGui::IsItemClicked()) config.p2p_mode = mode;
        };
        choice("##p2pmode_off", "Off (through the server; your IP address stays hidden)", 0);
        choice("##p2pmode_on", "On, with friends (fastest; a friend you connect to sees your IP address)", 1);
        // A friend's offer is answered without a click: say so where the choice is made.
        static constexpr const char* kAnyFriend =
            "With this on, any friend can start a direct connection to you without you doing anything, and it shows "
            "them your IP addresses, also those on your local network.";
        ImGui::PushTextWrapPos(0);
        ImGui::TextDisabled("%s", kAnyFriend);
        ImGui::PopTextWrapPos();
        ui::mark_for_tests(kAnyFriend);
        // The folder field uses a buffer filled once, in the same way as the app list for Do Not
        // Disturb, so typing is not overwritten from config.
        if (!p2p_dir_loaded) {
            copy_utf8_bounded(p2p_dir_buf, sizeof p2p_dir_buf, config.p2p_download_dir);
            p2p_dir_loaded = true;
        }
        // The field is greyed out but still shown while direct connections are off. The mode is
        // not changed before the matching EndDisabled, so the pair stays balanced.
        if (config.p2p_mode == 0) ImGui::BeginDisabled();
        ImGui::TextUnformatted("Save files sent to you directly in");
        ImGui::SetNextItemWidth(320 * s);
        // The default folder is looked up once and kept, not asked for on each frame. It appears
        // only as a hint while the field is empty; config stays empty too.
        if (download_hint.empty()) download_hint = default_download_dir();
        if (ImGui::InputTextWithHint("##p2pdir", download_hint.c_str(), p2p_dir_buf, sizeof p2p_dir_buf)) config.p2p_download_dir = p2p_dir_buf;
        if (config.p2p_mode == 0) ImGui::EndDisabled();
        // Without a sign-in and a received config there is no server answer to describe, so no
        // line is shown.
        if (signed_in && state.p2p_config_received) {
            // The relay is checked first, so a server with both a relay and a STUN port is
            // described by the relay. A port of 0 means that it offers no help with connecting.
            const P2pConfig& c = state.p2p_config;
            if (c.enabled)
                ImGui::TextDisabled("This server: %s.", c.relay_available ? "helps connect, and relays when a direct way is blocked"
                                                        : c.stun_port != 0 ? "helps connect; no relay"
                                                                           : "no connection help (works on the same network)");
            else
                ImGui::TextDisabled("This server has direct connections turned off.");
        }
    }
    if (group("Direct (friends with no server)", "direct p2p rendezvous contact code serverless offline"))
        ui::render_direct_settings(state, config);
    if (group("Privacy", "typing indicator read receipts dm seen")) {
        ImGui::Checkbox("Send typing indicators", &config.send_typing_indicators);
        tooltip("When off, others won't see when you're composing or deleting messages.");
        if (signed_in) {
            // Receipts count as on unless the setting is exactly "0", so a missing entry or any
            // other text means on.
            bool on = true;
            if (auto it = state.user_settings.find("dm_read_receipts"); it != state.user_settings.end())
                on = !(it->second.size() == 1 && it->second == "0");
            if (ImGui::Checkbox("Send DM Read Receipts", &on)) {
                const std::string value = on ? "1" : "0";
                // Changed locally first, because the checkbox is read from this map on each frame
                // and would otherwise jump back until the server's copy came in.
                state.user_settings["dm_read_receipts"] = value;
                BinaryWriter w;
                serialize(w, UserSettingUpdate{"dm_read_receipts", value});
                net.send(MessageType::UserSettingUpdate, w);
            }
            ImGui::SameLine();
            ImGui::TextDisabled("(?)");
            tooltip("When disabled, other users won't see when you've read their DMs");
        }
    }
    if (group("Images from others", "image load automatic download decode format png jpeg gif safe")) {
        static const char* const kAutoload[] = {"Always", "From friends and in DMs", "Never (click to load)"};
        // Guards the index into the three labels against a stored value out of range; config
        // changes only on a pick.
        int mode = std::clamp(config.image_autoload, 0, 2);
        ImGui::SetNextItemWidth(220 * s);
        if (ImGui::Combo("Load images automatically", &mode, kAutoload, 3)) config.image_autoload = mode;
        tooltip("Images in chat, video previews and link preview images. An image\nthat does not load shows a cover; click it to load the image.\nYour own images always load.");
        ImGui::Checkbox("Only decode PNG, JPEG and GIF", &config.safe_image_formats);
        tooltip("The image decoder knows more formats (BMP, TGA, PSD, HDR, ...).\nIt picks one from the file's bytes, not its name, so a crafted\nfile can reach code that is less tested. With this on, other\nformats are not decoded (they show as failed to load).");
    }
    // The groups below are left out without a sign-in, while those above work for a client that is
    // not connected. A new group has to go on the right side of this line.
    if (!signed_in) return;
    if (group("Message signatures", "sign signature badge checksum key history")) {
        ImGui::Checkbox("Sign my messages", &config.sign_messages);
        tooltip("Your client signs your channel messages and their files with a key\nthat only this device has. Others who show signature badges can see\nthat the server did not change them.");
        ImGui::Checkbox("Show signature badges", &config.show_signature_badges);
        tooltip("Check signed messages. Red: the text or a file does not match.\nOrange: a new key for this user. Both always show. A good signature\nshows green on the first signed message from each user, and on other\nmessages when you point at them. Hover the dot for the details.");
        // The window is not opened here. The button leaves a number in the state as a request: 0
        // for the key history, 1 from the security tools button further down.
        if (ImGui::Button("Signing key history...")) state.security_window_request = 0;
        tooltip("The signing keys this client saw for each user, and what it saw:\nnew keys, bad signatures, file mismatches. Kept on this device only.");
    }
    if (group("DM keys", "pin dm key encryption friend")) {
        ImGui::Checkbox("Pin friends' DM keys", &config.adv_pin_dm_keys);
        tooltip("Keep the first DM key seen for each friend. If the server sends a\ndifferent key, it is not used until you accept it, and the DM warns you.");
    }
    if (group("Advanced security tools", "advanced security look-alike unsigned login alerts safety number")) {
        ImGui::Checkbox("Advanced security tools", &config.advanced_security);
        tooltip("Tools to check who you are talking to, for users who want them:\nDM key pins and safety numbers, more signature checks, look-alike\nname warnings, your sessions and logins, and key logs.");
        // Turning the tools off hides these options but does not clear them, so they come back as
        // they were.
        if (config.advanced_security) {
            ImGui::Indent();
            ImGui::Checkbox("Warn about unsigned messages from users who sign", &config.adv_warn_unsigned);
            ImGui::Checkbox("Warn about look-alike names", &config.adv_lookalike_names);
            ImGui::Checkbox("Alert me about new logins to my account", &config.adv_login_alerts);
            if (ImGui::Button("Open security tools...")) state.security_window_request = 1;
            ImGui::Unindent();
        }
    }
}

// ---------------------------------------------------------------------------
// Keyboard Shortcuts

void SettingsWindow::render_shortcut_keybind(const char* label, int& code) {
    ImGui::Text("%s:", label);
    ImGui::SameLine(200);
    const float w = 220 * ui_scale();
    // The same capture scheme as for the voice keys, with its own flag and the shared
    // capture_target. It reads the keyboard only and stores modifiers along with the key.
    if (capturing_shortcut && capture_target == &code) {
        ImGui::Button("Press shortcut...##sbind", ImVec2(w, 0));
        int n = 0;
        const Uint8* keys = SDL_GetKeyboardState(&n);
        for (int sc = 4; sc < std::min(n, 512); ++sc) {
            // 224 to 231 are the left and right Ctrl, Shift, Alt and GUI keys. They are skipped so
            // that holding Ctrl does not end the capture before the main key comes.
            if (!keys[sc] || (sc >= 224 && sc <= 231)) continue;
            // Escape cancels with or without modifiers and leaves the old shortcut in place.
            if (sc != SDL_SCANCODE_ESCAPE) {
                const SDL_Keymod mod = SDL_GetModState();
                // The modifiers are read when the main key is seen. Ctrl held with K (scancode 14)
                // gives 0x1000E, which format_keybind turns back into text. Left and right keys
                // are treated alike, and the GUI key is not recorded.
                code = sc | ((mod & KMOD_CTRL) ? 0x10000 : 0) | ((mod & KMOD_SHIFT) ? 0x20000 : 0) | ((mod & KMOD_ALT) ? 0x40000 : 0);
            }
            capturing_shortcut = false;
            capture_target = nullptr;
            break;
        }
    } else {
        const std::string text = format_keybind(code) + "##sbind_" + label;
        const bool pressed = ImGui::Button(text.c_str(), ImVec2(w, 0));
        // Marked by the hidden part of its label, because the visible part changes with the
        // binding.
        ui::mark_for_tests((std::string("##sbind_") + label).c_str());
        if (pressed) {
            // The two capture flags share one target, so the voice capture is ended before this
            // one begins.
            capturing_voice_key = false;
            capturing_shortcut = true;
            capture_target = &code;
        }
    }
    if (code != 0) {
        ImGui::SameLine();
        const std::string x = std::string("X##sclr_") + label;
        if (ImGui::SmallButton(x.c_str())) code = 0;
    }
}

// Each row edits its own field in config, and the address of that field tells the capture which
// row is waiting. The voice keys use another format and other rows, so this page only leads to
// them.
void SettingsWindow::page_shortcuts(ClientConfig& config, AppState&) {
    if (group("Navigation", "keybind hotkey shortcut quick switcher channel unread previous next")) {
        render_shortcut_keybind("Quick Switcher", config.key_quick_switcher);
        render_shortcut_keybind("Previous Channel", config.key_prev_channel);
        render_shortcut_keybind("Next Channel", config.key_next_channel);
        render_shortcut_keybind("Previous Unread", config.key_prev_unread);
        render_shortcut_keybind("Next Unread", config.key_next_unread);
    }
    if (group("Panels", "keybind hotkey shortcut settings sidebar user list fullscreen toggle")) {
        render_shortcut_keybind("Toggle Settings", config.key_settings);
        render_shortcut_keybind("Toggle Sidebar", config.key_toggle_sidebar);
        render_shortcut_keybind("Toggle User List", config.key_toggle_userlist);
        render_shortcut_keybind("Toggle Fullscreen", config.key_fullscreen);
    }
    if (group("Voice keys", "push to talk mute deafen whisper keybind hotkey")) {
        ImGui::TextDisabled("Push-to-talk, mute, deafen and whisper keys are on the Voice & Video page.");
        if (ImGui::SmallButton("Go to Voice & Video")) {
            // The page change takes effect through the member. The filter is emptied with it, so
            // that old search text does not carry over to the page being opened.
            page = settings_page::kVoice;
            filter[0] = '\0';
        }
    }
}

// ---------------------------------------------------------------------------
// System and About

void SettingsWindow::page_system(ClientConfig& config, AppState&) {
    if (group("Window", "window minimize tray")) {
        ImGui::Checkbox("Minimize to system tray", &config.minimize_to_tray);
        ImGui::PushTextWrapPos(0);
        ImGui::TextColored(kGrey, "When enabled, the minimize button hides to the system tray.\nClick the tray icon to restore, right-click to quit.");
        // The checkbox stays usable without a tray, since the setting belongs to the config; the
        // note tells the user why it has no effect on this desktop.
        if (!tray_available) {
            ImGui::TextColored(ImVec4(0.9f, 0.6f, 0.2f, 1),
                               "This needs a system tray, and this desktop has none: minimize keeps the window on the taskbar.");
            ui::mark_for_tests("needs a system tray");
        }
        ImGui::PopTextWrapPos();
    }
    if (group("Network", "network security plaintext tls unencrypted connection")) {
        ImGui::Checkbox("Allow plaintext (unencrypted) connections", &config.allow_plaintext);
        ui::mark_for_tests("Allow plaintext (unencrypted) connections");
        ImGui::TextColored(ImVec4(0.8f, 0.3f, 0.3f, 1), "When disabled, the client will refuse to connect without TLS.");
    }
}

namespace {
// The click game on the version line lives for the whole run.
struct AboutGame {
    // Times of the last three clicks, oldest first, with 0 for an empty slot.
    uint32_t clicks[3] = {};
    // Counts completed triple clicks, not single ones, and is not reset during the run.
    int streak = 0;
    // Tick at which the bounce began; 0 means that nothing is bouncing.
    uint32_t bounce_start = 0;
};
AboutGame g_about;
constexpr const char* kSourceAddress = "https://github.com/jev-chat/jev";
}  // namespace

void SettingsWindow::page_about(ClientConfig&, AppState&) {
    const uint32_t tick = SDL_GetTicks();
    if (g_about.bounce_start != 0) {
        // The unsigned subtraction stays right even when the millisecond counter wraps around to
        // 0.
        const uint32_t elapsed = tick - g_about.bounce_start;
        if (elapsed < 600) {
            const float x = elapsed / 600.0f;
            // One full sine swing that fades out over 600 ms. At 150 ms x is 0.25 and the line
            // sits 0.75 * 12 = 9 pixels higher; at 450 ms it is 3 pixels lower. Moving the cursor
            // shifts the rest of the page along with the line.
            ImGui::SetCursorPosY(ImGui::GetCursorPosY() - (1 - x) * std::sin(2 * 3.14159265f * x) * 12);
            ImGui::GetIO();  // keeps the frame moving while it bounces
        } else {
            g_about.bounce_start = 0;
        }
    }
    ImGui::TextColored(ImVec4(0.95f, 0.85f, 0.55f, 1), "Jev v%s", kClientVersion);
    // Tests the version text just drawn, so nothing may be placed between the two.
    if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) {
        g_about.clicks[0] = g_about.clicks[1];
        g_about.clicks[1] = g_about.clicks[2];
        g_about.clicks[2] = tick;
        // Compares the newest click with the one two before it: clicks at 1000, 1200 and 1500 span
        // 500 ms and count. The zero test keeps one or two clicks from passing while slots are
        // still empty.
        if (g_about.clicks[0] != 0 && tick - g_about.clicks[0] <= 599) {
            ++g_about.streak;
            g_about.bounce_start = tick;
            // Clearing the slots means that three new clicks are needed; otherwise a quick fourth
            // click would count as another triple.
            g_about.clicks[0] = g_about.clicks[1] = g_about.clicks[2] = 0;
        }
    }
    if (g_about.streak > 0) {
        static const char* const kTexts[] = {"(you found it)", "(persistent, eh?)", "(okay, you really like clicking)", "(stop it!)", "(seriously, stop)", "(I yield)"};
        ImGui::SameLine();
        // The first triple click picks entry 0. From the sixth on the index stays at 5, the last
        // text, so the streak can grow without reading past the list.
        ImGui::TextColored(ImVec4(0.7f, 0.55f, 0.85f, 1), "%s", kTexts[std::min(g_about.streak, 6) - 1]);
    }
    ImGui::Spacing();
    // Every line below wraps at the page's edge instead of running past it.
    ImGui::PushTextWrapPos(0);
    ImGui::TextWrapped("Jev is a self-hosted chat for small groups of friends: text, voice and video, end-to-end encrypted "
                       "channels and direct messages, role permissions and bot scripting, on a server you run yourself.");
    ImGui::Spacing();
    ImGui::TextColored(ImVec4(0.8f, 0.8f, 0.8f, 1), "For everyone who keeps their friends' conversations their own.");
    ui::mark_for_tests("For everyone who keeps their friends' conversations their own.");
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
    ImGui::Text("Protocol version: %u", static_cast<unsigned>(kProtocolVersion));
    // The date and time are those of compiling this source file, so a build that reuses its object
    // file keeps the older stamp.
    ImGui::Text("Build: %s %s", __DATE__, __TIME__);
    ImGui::Spacing();
    ImGui::TextColored(kGrey6, "Source:");
    ImGui::SameLine();
    ImGui::TextColored(ImVec4(0.5f, 0.7f, 1.0f, 1), "%s", kSourceAddress);
    // The address is copied to the clipboard and not opened in a browser. The click test and the
    // tooltip both refer to the address text, the last item drawn.
    if (ImGui::IsItemClicked()) SDL_SetClipboardText(kSourceAddress);
    tooltip("Click to copy");
    ImGui::Spacing();
    ImGui::TextColored(kGrey6, "Built with SDL2, Dear ImGui, OpenSSL, SQLite, FFmpeg, Opus, libsodium-free OpenSSL crypto and qrcodegen.");
    ui::mark_for_tests("Built with SDL2, Dear ImGui, OpenSSL, SQLite, FFmpeg, Opus, libsodium-free OpenSSL crypto and qrcodegen.");
    ImGui::TextColored(kGrey6, "Fonts: DejaVu Sans Mono (Bitstream Vera and public-domain terms) - see /usr/share/doc/fonts-dejavu-core/copyright");
    ui::mark_for_tests("Fonts: DejaVu Sans Mono (Bitstream Vera and public-domain terms) - see /usr/share/doc/fonts-dejavu-core/copyright");
    // The reaction sheet is OpenMoji artwork, whose licence asks for this credit.
    ImGui::TextColored(kGrey6, "Emojis: OpenMoji (https://openmoji.org/), CC BY-SA 4.0 - see assets/emoji_reactions_LICENSE.txt");
    ui::mark_for_tests("Emojis: OpenMoji (https://openmoji.org/), CC BY-SA 4.0 - see assets/emoji_reactions_LICENSE.txt");
    // Ends the wrapping begun before the description; ImGui expects each push to be popped within
    // the same window.
    ImGui::PopTextWrapPos();
    ImGui::Spacing();
}

}  // namespace quarn::client
