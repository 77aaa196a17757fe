// Voice messages in the composer: the recording row, the preview row with its playback, and the
// upload of the finished WAV file.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "client/app/test_hooks.h"
#include "client/chat/input_bar.h"
#include "client/media/upload.h"
#include "client/ui/imgui_compat.h"
#include "client/ui/ui_scale.h"

namespace quarn::client {

namespace {

// Samples per second, used to turn sample counts into seconds. It must match the rate the preview
// device is opened with.
constexpr uint64_t kRate = 48000;
constexpr uint64_t kBlock = 4800;  // about 100 ms queued at a time
constexpr uint32_t kQueuedEnough = 9599;

ImVec4 col(const Color4& c) { return ImVec4(c.r, c.g, c.b, c.a); }

// The first value is in samples and the second in seconds: 3120000 samples and 120 print "1:05 /
// 2:00".
void time_pair(uint64_t a_samples, uint64_t b_seconds) {
    const int a = static_cast<int>(a_samples / kRate), b = static_cast<int>(b_seconds);
    ImGui::Text("%d:%02d / %d:%02d", a / 60, a % 60, b / 60, b % 60);
}

}  // namespace

// Playback ends first because it reads from the recorder's own samples. Hiding the preview lets
// the recording row take its place.
void InputBar::start_voice_recording() {
    voice_preview_stop_playback();
    voice_preview_shown = false;
    recorder.start();
}

// Only opens the device and sets the flag; voice_preview_poll supplies the samples on later
// frames. If opening fails, preview_playing stays false and Play can be tried again.
void InputBar::voice_preview_start_playback() {
    if (preview_playing || recorder.samples.empty()) return;
    // A preview that had reached the end starts over; otherwise it resumes where it was paused.
    if (preview_pos >= recorder.samples.size()) preview_pos = 0;
    if (!preview_device.open(AudioDevice::Playback, 48000, 1, 960, nullptr)) {
        std::fprintf(stderr, "[VoiceMsg] Failed to open playback device for preview\n");
        return;
    }
    preview_device.pause(false);
    preview_playing = true;
}

// Leaves preview_pos alone, which is what lets the Pause button use it and Play continue from the
// same place.
void InputBar::voice_preview_stop_playback() {
    if (!preview_playing) return;
    preview_playing = false;
    preview_device.close();
}

// Feeds the device at most one block per call, so it has to run every frame while the preview
// plays. preview_pos counts samples handed over and so runs ahead of what is heard.
void InputBar::voice_preview_poll() {
    if (!preview_playing) return;
    const uint64_t total = recorder.samples.size();
    if (total == 0 || preview_pos >= total) {
        preview_playing = false;
        preview_device.close();
        return;
    }
    // Enough sound is still waiting; queuing more each frame would send the position far ahead of
    // the playback.
    if (preview_device.get_queued_size() > kQueuedEnough) return;
    // The last block is cut to what is left: 10000 samples go out as 4800, 4800 and 400. The check
    // above guarantees preview_pos < total, so the unsigned subtraction cannot wrap.
    const uint64_t n = std::min(total - preview_pos, kBlock);
    preview_device.write_samples(recorder.samples.data() + preview_pos, static_cast<int>(n));
    preview_pos += n;
}

// True when a voice row was drawn in place of the composer.
bool InputBar::render_voice_rows(AppState& state, NetworkClient& net) {
    // Read before poll(), which can end the recording itself; comparing the flag before and after
    // is how that is noticed.
    const bool was_recording = recorder.recording;
    recorder.poll();
    if (was_recording && !recorder.recording && !recorder.wav.empty()) {
        // The two-minute limit ended the recording: offer it as "Stop" would.
        voice_preview_shown = true;
        preview_pos = 0;
        preview_playing = false;
    }
    const float s = ui_scale();
    if (recorder.recording) {
        state.animating = true;
        // One pulse per second. The sine maps to 0..1 and then to an alpha between 0.6 and 1.0, so
        // the label dims but never vanishes.
        const double phase = static_cast<double>(state.now() % 1000) / 1000.0;
        const float alpha = static_cast<float>(0.6 + 0.4 * (0.5 + 0.5 * std::sin(6.2832 * phase)));
        ImGui::AlignTextToFramePadding();
        ImGui::TextColored(ImVec4(1.0f, 0.2f, 0.2f, alpha), "  REC");
        ImGui::SameLine();
        time_pair(recorder.samples.size(), 120);
        ImGui::SameLine();
        const float bar = ImGui::GetContentRegionAvail().x - 160;
        // Room for the buttons was set aside above; in a narrow window the bar is left out so that
        // the buttons still fit.
        if (bar > 40) {
            ImGui::PushStyleColor(ImGuiCol_PlotHistogram, ImVec4(0.9f, 0.2f, 0.2f, 0.8f));
            const float elapsed = static_cast<float>(recorder.samples.size() / kRate);
            ImGui::ProgressBar(std::min(1.0f, elapsed / 120.0f), ImVec2(bar, 0), "");
            ImGui::PopStyleColor();
            ImGui::SameLine();
        }
        const bool cancel = ImGui::Button("Cancel##rec", ImVec2(70 * s, 0));
        ui::mark_for_tests("Cancel##rec");
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Discard recording (Esc)");
        ImGui::SameLine();
        ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.8f, 0.1f, 0.1f, 1.0f));
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.9f, 0.2f, 0.2f, 1.0f));
        const bool stop = ImGui::Button("Stop##rec", ImVec2(70 * s, 0));
        ImGui::PopStyleColor(2);
        ui::mark_for_tests("Stop##rec");
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Stop recording and preview");
        // Cancel and Escape are tested first and win over Stop in the same frame. The false
        // argument ignores key repeat, so holding Escape acts once.
        if (cancel || ImGui::IsKeyPressed(ImGuiKey_Escape, false)) {
            recorder.cancel();
            voice_preview_shown = false;
        } else if (stop) {
            recorder.stop();
            // Without WAV data there is nothing to preview, and the composer returns on the next
            // frame.
            if (!recorder.wav.empty()) {
                voice_preview_shown = true;
                preview_pos = 0;
                preview_playing = false;
            }
        }
        return true;
    }
    if (!voice_preview_shown || recorder.wav.empty()) return false;

    // Runs before the row is drawn, so the button already reads Play in the frame in which
    // playback ends.
    voice_preview_poll();
    if (preview_playing) state.animating = true;
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(col(state.theme.info), "  Voice Message Preview");
    ImGui::SameLine();
    if (preview_playing) {
        if (ImGui::Button("Pause##prev", ImVec2(50 * s, 0))) voice_preview_stop_playback();
    } else if (ImGui::Button("Play##prev", ImVec2(50 * s, 0))) {
        voice_preview_start_playback();
    }
    ui::mark_for_tests("Play##prev");
    ImGui::SameLine();
    const uint64_t total = recorder.samples.size();
    time_pair(std::min<uint64_t>(preview_pos, total), total / kRate);
    ImGui::SameLine();
    const float bar = ImGui::GetContentRegionAvail().x - 250;
    if (bar > 40) {
        ImGui::PushStyleColor(ImGuiCol_PlotHistogram, ImVec4(0.3f, 0.5f, 1.0f, 0.8f));
        const float f = total == 0 ? 0.0f : static_cast<float>(static_cast<double>(preview_pos) / static_cast<double>(total));
        ImGui::ProgressBar(std::min(1.0f, f), ImVec2(bar, 0), "");
        ImGui::PopStyleColor();
        ui::mark_for_tests("##voice_seek");
        // A progress bar takes no input of its own, so the click is tested against the last item's
        // rectangle; no other widget may come between the two.
        if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) {
            const float left = ImGui::GetItemRectMin().x, width = ImGui::GetItemRectSize().x;
            // With the bar starting at x = 100 and 400 wide, a click at 200 gives 0.25, which is
            // sample 120000 of 480000. The minimum width of 1 avoids a division by zero.
            const float t = std::clamp((ImGui::GetIO().MousePos.x - left) / std::max(1.0f, width), 0.0f, 1.0f);
            // While playing, the next poll continues from here, after the samples already queued.
            preview_pos = static_cast<uint64_t>(t * static_cast<double>(total));
        }
        ImGui::SameLine();
    }
    const bool again = ImGui::Button("Re-record##prev", ImVec2(80 * s, 0));
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Discard and record again");
    ImGui::SameLine();
    const bool discard = ImGui::Button("Discard##prev", ImVec2(65 * s, 0));
    ui::mark_for_tests("Discard##prev");
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Discard recording (Esc)");
    ImGui::SameLine();
    ImGui::PushStyleColor(ImGuiCol_Button, col(state.theme.accent_button));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, col(state.theme.accent_button_hovered));
    const bool send = ImGui::Button("Send##prev", ImVec2(60 * s, 0));
    ImGui::PopStyleColor(2);
    ui::mark_for_tests("Send##prev");
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Send voice message");
    // At most one action runs per frame. Each path stops playback before it touches the recording
    // or leaves the row.
    if (again) {
        start_voice_recording();
    } else if (discard || ImGui::IsKeyPressed(ImGuiKey_Escape, false)) {
        voice_preview_stop_playback();
        voice_preview_shown = false;
        recorder.cancel();
    } else if (send) {
        voice_preview_stop_playback();
        voice_preview_shown = false;
        // The upload gets a copy it can own, and the recorder keeps its WAV.
        std::vector<uint8_t> bytes = recorder.wav;
        const std::string refused =
            start_channel_upload_memory("voice_message.wav", "audio/wav", std::move(bytes), state, net);
        // An empty string means the upload began; otherwise the string is the reason shown to the
        // user.
        set_status(state, refused.empty() ? "Uploading voice message..." : refused);
        status_names_upload = refused.empty();
    }
    return true;
}

}  // namespace quarn::client
