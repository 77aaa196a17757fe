// The composer's way of getting files into the channel: the attach dialog, the spoiler marker,
// pasting a clipboard picture, and the line that reports uploads.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "client/chat/input_bar.h"
#include "client/media/clipboard_image.h"
#include "client/media/upload.h"
#include "client/ui/imgui_compat.h"
#include "client/app/test_hooks.h"
#include "client/ui/text_fit.h"
#include "client/ui/ui_scale.h"

namespace quarn::client {

namespace {

constexpr const char* kMediaPatterns =
    "*.png;*.jpg;*.jpeg;*.gif;*.webp;*.webm;*.mp4;*.m4v;*.mkv;*.avi;*.mov;*.flv;*.wmv;*.ts;*.3gp;*.ogv";

}  // namespace

std::string upload_size_text(uint64_t bytes) {
    char out[32];
    if (bytes < 1024)
        std::snprintf(out, sizeof out, "%zu B", static_cast<size_t>(bytes));
    else if (bytes <= 1048575)
        std::snprintf(out, sizeof out, "%.1f KB", static_cast<double>(bytes) / 1024.0);
    else
        std::snprintf(out, sizeof out, "%.1f MB", static_cast<double>(bytes) / 1048576.0);
    return out;
}

const PendingUpload* shown_upload(const AppState& state) {
    // Oldest first: request keys and upload ids both grow with time.
    std::vector<const std::pair<const uint64_t, PendingUpload>*> order;
    for (const auto& e : state.pending_uploads)
        if (e.second.channel_id == state.current_channel_id && e.second.channel_id != 0 && !e.second.done)
            order.push_back(&e);
    std::sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->first < b->first; });
    const PendingUpload* shown = nullptr;
    for (const auto* e : order)
        if (!shown || e->second.bytes_sent < e->second.wire_size()) shown = &e->second;
    return shown;
}

// The dialog runs beside the frame loop, so the window keeps drawing while it is open.
void InputBar::open_file_dialog(AppState&, NetworkClient&) {
    attach_dialog.start_open("Media Files", kMediaPatterns, "Attach File");
}

void InputBar::attach_chosen(AppState& state, NetworkClient& net, const std::string& path) {
    if (path.empty()) return;
    const std::string refused = start_channel_upload(path, state, net, spoiler_next);
    if (!refused.empty()) {
        set_status(state, refused);
        return;
    }
    const size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    set_status(state, (spoiler_next ? "Uploading spoiler " : "Uploading ") + name);
    status_names_upload = true;
    spoiler_next = false;
}

void InputBar::render_attach_buttons(AppState& state, NetworkClient& net) {
    const float s = ui_scale();
    if (ImGui::Button("+", ImVec2(30 * s, 0))) open_file_dialog(state, net);
    ui::mark_for_tests("+##attach");
    ui::item_tooltip("Attach file (PNG, GIF, JPEG, MP4, WebM)");
    if (std::string path; attach_dialog.poll(path)) attach_chosen(state, net, path);
    if (!spoiler_next) return;
    ImGui::SameLine(0, 2);
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.45f, 0.28f, 0.55f, 1.0f));
    if (ImGui::Button("S##spoiler_upload", ImVec2(26 * s, 0))) spoiler_next = false;
    ImGui::PopStyleColor();
    ui::mark_for_tests("S##spoiler_upload");
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Next attachment will be a spoiler \xE2\x80\x94 click to cancel");
}

// The clipboard is read beside the frame loop: the window may hold it itself and must go on
// answering xclip's requests meanwhile.
void InputBar::paste_clipboard_image(AppState& state, NetworkClient&) {
    if (!ImGui::GetIO().KeyCtrl || !ImGui::IsKeyPressed(ImGuiKey_V, false)) return;
    if (!state.pending_uploads.empty() || state.uploads_preparing != 0 || clipboard_read.running()) return;
    clipboard_read.start();
}

void InputBar::finish_clipboard_image(AppState& state, NetworkClient& net) {
    std::vector<uint8_t> png;
    if (!clipboard_read.poll(png) || png.empty()) return;
    if (!state.pending_uploads.empty() || state.uploads_preparing != 0) return;
    const std::string refused = start_channel_upload_memory("clipboard_image.png", "image/png", std::move(png), state, net);
    set_status(state, refused.empty() ? "Uploading clipboard image..." : refused);
    status_names_upload = refused.empty();
}

void InputBar::check_awaited_edit(AppState& state) {
    if (awaited_edit.message == 0) return;
    const TextMessageBroadcast* m = state.find_channel_message(awaited_edit.channel, awaited_edit.message);
    if (m && m->content == awaited_edit.text) {
        awaited_edit = {};
        return;
    }
    if (!m) {
        awaited_edit = {};  // deleted meanwhile, or the history went away
        return;
    }
    if (state.now() - awaited_edit.sent_at < kEditAnswerMs) {
        state.animating = true;  // frames go on, so the check runs again without input
        return;
    }
    awaited_edit = {};
    set_status(state, "The server did not confirm the edit; the message keeps its old text.");
}

void InputBar::render_status(AppState& state) {
    check_awaited_edit(state);
    if (const PendingUpload* u = shown_upload(state)) {
        ImGui::TextColored(ImVec4(state.theme.info.r, state.theme.info.g, state.theme.info.b, state.theme.info.a),
                           "Uploading %s (%s / %s)", u->file_name.c_str(), upload_size_text(u->bytes_sent).c_str(),
                           upload_size_text(u->wire_size()).c_str());
        ui::mark_for_tests("##upload_line");
        return;
    }
    // A finished DM upload waits in the table for its message, so only the channels' ones count.
    bool running = state.uploads_preparing != 0 || !state.prepared_uploads.empty();
    for (const auto& [key, u] : state.pending_uploads) running = running || (u.channel_id != 0 && !u.done);
    // "Uploaded" is told by its toast; the line saying the upload starts must not outlive it.
    if (status_names_upload && !running) {
        status_text.clear();
        status_names_upload = false;
    }
    if (status_text.empty()) return;
    const Color4& c = state.theme.info;
    // Wrapped in a narrow pane: the line says why a text was not sent and must be read whole.
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(c.r, c.g, c.b, c.a));
    ImGui::TextWrapped("%s", status_text.c_str());
    ImGui::PopStyleColor();
    ui::mark_for_tests("##input_status");
    if (!running && state.now() - status_time > 3000) status_text.clear();
}

}  // namespace quarn::client
