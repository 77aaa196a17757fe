// The "Voice Effects" window: the outgoing voice's effect settings, presets and a preview that
// plays the microphone through the chain back to the user's own speakers.
#include <imgui.h>

#include <chrono>
#include <iterator>

#include "client/app/test_hooks.h"
#include "client/av/voice_actions.h"
#include "client/av/voice_effects.h"
#include "client/av/voice_effects_tuner.h"
#include "client/ui/ui_scale.h"
#include "client/ui/voice_draw.h"

namespace quarn::client {

namespace {

// A complete set of effect values: apply writes every field but the label, so nothing of the
// former preset remains. The table below fills the fields by position, so a new or moved field
// means changing every row.
struct Preset {
    const char* label;
    bool enabled;
    float pitch, room, damping, wet;
    bool robot;
    float robot_hz;
    bool telephone;
    float drive;
    int bits, rate_div;
};

// An effect that a preset does not use stands at its neutral value: pitch 0, wet 0, drive 0, 16
// bits, rate divider 1. Helium's 7 semitones up are a frequency ratio of 2^(7/12), about 1.5;
// Deep's 7 down are about 0.67.
constexpr Preset kPresets[] = {
    {"Off", false, 0, 0.5f, 0.5f, 0, false, 80, false, 0, 16, 1},
    {"Helium", true, 7, 0.4f, 0.5f, 0.05f, false, 80, false, 0, 16, 1},
    {"Deep", true, -7, 0.5f, 0.6f, 0.1f, false, 80, false, 0, 16, 1},
    {"Telephone", true, 0, 0.5f, 0.5f, 0, false, 80, true, 0.1f, 12, 1},
    {"Robot", true, 0, 0.5f, 0.5f, 0, true, 60, false, 0.05f, 16, 1},
    {"Cathedral", true, 0, 0.95f, 0.3f, 0.7f, false, 80, false, 0, 16, 1},
    {"Lo-Fi", true, 0, 0.5f, 0.5f, 0, false, 80, false, 0.3f, 8, 2},
};

// Changes the config only. The window passes the values on to the chain later in the same frame.
void apply(const Preset& p, ClientConfig& c) {
    c.voice_effects_enabled = p.enabled;
    c.fx_pitch_semitones = p.pitch;
    c.fx_reverb_room = p.room;
    c.fx_reverb_damping = p.damping;
    c.fx_reverb_wet = p.wet;
    c.fx_robot_enabled = p.robot;
    c.fx_robot_hz = p.robot_hz;
    c.fx_telephone_enabled = p.telephone;
    c.fx_distortion_drive = p.drive;
    c.fx_bitcrush_bits = p.bits;
    c.fx_bitcrush_rate_div = p.rate_div;
}

// Beside the preview button, wrapped at the window's edge rather than cut off there.
void preview_hint() {
    ImGui::SameLine();
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    ImGui::TextWrapped("mic loops back to your speakers (use headphones)");
    ImGui::PopStyleColor();
}

}  // namespace

// The config is the master copy: widgets and presets edit it, and the chain is then set from it.
// Without a chain or a tuner nothing is drawn.
void render_voice_effects_window(AppState& state, ClientConfig& config, VoiceEffectChain* chain, VoiceEffectsTuner* tuner) {
    // Saved one second after the last change, so a dragged slider writes the file once.
    static bool dirty = false;
    static std::chrono::steady_clock::time_point last_change{};
    if (!state.voice_effects_window_open || !chain || !tuner) return;
    const float s = ui_scale();
    ImGui::SetNextWindowSize(ImVec2(440 * s, 580 * s), ImGuiCond_FirstUseEver);
    bool open = true;
    // Closing stops the preview and saves what is still unsaved.
    const auto finish = [&] {
        // ImGui wants End after every Begin, also one that returned false for a collapsed window,
        // so both ways out go through finish. An unsaved change is written on closing without
        // waiting out the second.
        ImGui::End();
        if (open) return;
        state.voice_effects_window_open = false;
        if (tuner->running.load()) tuner->stop();
        if (dirty) {
            config.save_to_file();
            dirty = false;
        }
    };
    if (!ImGui::Begin("Voice Effects", &open)) {
        finish();
        return;
    }
    ui::mark_for_tests("Voice Effects");
    bool changed = ImGui::Checkbox("Enable voice effects", &config.voice_effects_enabled);
    ui::mark_for_tests("Enable voice effects");
    ImGui::SameLine();
    ui::help_marker("When enabled, the chain is applied to your outgoing mic audio before it is sent. The Preview "
                    "button below lets you hear the effects locally without joining a voice channel. Wear "
                    "headphones during preview to avoid mic feedback.");
    // Asked anew each frame, so the button shown follows the tuner's real state. The preview runs
    // through the same chain that is set below, so moving a slider is heard while it plays.
    if (!tuner->running.load()) {
        if (ImGui::Button("Preview", ImVec2(120 * s, 0))) tuner->start(chain, config.input_device, config.output_device);
        ui::mark_for_tests("Preview##fx");
        preview_hint();
    } else {
        ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(180 / 255.0f, 60 / 255.0f, 60 / 255.0f, 1));
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(220 / 255.0f, 80 / 255.0f, 80 / 255.0f, 1));
        if (ImGui::Button("Stop Preview", ImVec2(120 * s, 0))) tuner->stop();
        ImGui::PopStyleColor(2);
        ui::mark_for_tests("Stop Preview##fx");
        preview_hint();
        state.animating = true;
        // A width of -1 fills the line, and the empty text replaces the percentage ImGui would
        // write on the bar.
        ImGui::ProgressBar(tuner->level.load(), ImVec2(-1, 6), "");
    }
    ImGui::Separator();
    ImGui::TextUnformatted("Pitch");
    // The |= always evaluates its right side. With || a widget after the first change would be
    // skipped and vanish for that frame.
    changed |= ImGui::SliderFloat("##pitch", &config.fx_pitch_semitones, -12, 12, "%.1f semitones");
    ui::mark_for_tests("##pitch");
    // A double click resets the pitch; changed is set by hand because this edit does not come from
    // the slider.
    if (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(0)) {
        config.fx_pitch_semitones = 0;
        changed = true;
    }
    ImGui::Spacing();
    ImGui::TextUnformatted("Reverb");
    changed |= ImGui::SliderFloat("Room##rev", &config.fx_reverb_room, 0, 1, "%.2f");
    changed |= ImGui::SliderFloat("Damping##rev", &config.fx_reverb_damping, 0, 1, "%.2f");
    changed |= ImGui::SliderFloat("Wet##rev", &config.fx_reverb_wet, 0, 1, "%.2f");
    ImGui::Spacing();
    changed |= ImGui::Checkbox("Robot", &config.fx_robot_enabled);
    ImGui::SameLine();
    changed |= ImGui::SliderFloat("Hz##robot", &config.fx_robot_hz, 30, 500, "%.0f Hz");
    changed |= ImGui::Checkbox("Telephone (300-3400 Hz bandpass)", &config.fx_telephone_enabled);
    ImGui::Spacing();
    ImGui::TextUnformatted("Distortion");
    changed |= ImGui::SliderFloat("Drive##dist", &config.fx_distortion_drive, 0, 1, "%.2f");
    ImGui::Spacing();
    ImGui::TextUnformatted("Bitcrush");
    changed |= ImGui::SliderInt("Bits##bc", &config.fx_bitcrush_bits, 4, 16, "%d");
    changed |= ImGui::SliderInt("Rate \xc3\xb7##bc", &config.fx_bitcrush_rate_div, 1, 16, "%d");
    ImGui::Separator();
    ImGui::TextUnformatted("Presets");
    for (size_t i = 0; i < std::size(kPresets); ++i) {
        // Four buttons to a line: indices 0 and 4 start one, so the seven presets stand as four
        // and three.
        if (i % 4) ImGui::SameLine();
        if (ImGui::Button(kPresets[i].label, ImVec2(85 * s, 0))) {
            apply(kPresets[i], config);
            changed = true;
        }
        ui::mark_for_tests((std::string("preset ") + kPresets[i].label).c_str());
    }
    // Stands after all widgets and presets, so an edit reaches the chain in the same frame. The
    // values are set every frame, changed or not, so a config altered elsewhere gets through as
    // well.
    chain->enabled.store(config.voice_effects_enabled);
    chain->semitones.store(config.fx_pitch_semitones);
    chain->set_reverb(config.fx_reverb_room, config.fx_reverb_damping, config.fx_reverb_wet);
    chain->set_robot(config.fx_robot_enabled, config.fx_robot_hz);
    chain->set_telephone(config.fx_telephone_enabled);
    chain->drive.store(config.fx_distortion_drive);
    chain->set_bitcrush(config.fx_bitcrush_bits, config.fx_bitcrush_rate_div);
    const auto now = std::chrono::steady_clock::now();
    if (changed) {
        last_change = now;
        dirty = true;
    }
    // Each change moves last_change, so the second starts at the end of a drag: a slider dragged
    // from 0 to 3 s is saved in the first frame from 4 s on. The steady clock is not disturbed
    // when the system time is set.
    if (dirty && now - last_change > std::chrono::nanoseconds(999999999)) {
        config.save_to_file();
        dirty = false;
    }
    // Comes last so that a change made in the closing frame is already marked dirty and gets
    // saved.
    finish();
}

}  // namespace quarn::client
