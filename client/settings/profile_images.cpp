// The own avatar and banner: the shared image picker with its checks, the avatar tile of the
// Account page with its round overlay buttons, and the uploads they start.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "client/app/test_hooks.h"
#include "client/media/image_decoder.h"
#include "client/settings/settings_window.h"
#include "client/ui/avatars.h"
#include "client/ui/ui_scale.h"
#include "core/paths.h"
#include "core/records_profile.h"
#include "platform/file_read.h"

namespace quarn::client {

// Accepts a picked file in three steps: a capped read, a check for an empty file, and a trial
// decode. Each failure shows its own toast and returns false with out untouched, so out is
// replaced only when the image may be sent. The limit counts 1024 bytes per KB: max_kb 512 allows
// 524288 bytes.
bool check_image_file(AppState& state, const std::string& path, const std::string& what, unsigned max_kb,
                      std::vector<uint8_t>& out) {
    const size_t limit = static_cast<size_t>(max_kb) * 1024;
    std::string bytes;
    const platform::ReadResult read = platform::read_file_capped(path, limit, bytes);
    if (read == platform::ReadResult::TooLarge) {
        std::error_code ec;
        const uintmax_t size = std::filesystem::file_size(path, ec);
        // The capped read gives no usable size here, so the size is asked of the file system. If
        // that fails too, the message falls back to one KB over the limit, such as 513 for a limit
        // of 512.
        state.toast_error("That image is " + std::to_string(ec ? limit / 1024 + 1 : size / 1024) + " KB; a " + what +
                          " can be at most " + std::to_string(max_kb) + " KB");
        return false;
    }
    if (read != platform::ReadResult::Ok) {
        state.toast_error("Could not open that file");
        return false;
    }
    if (bytes.empty()) {
        state.toast_error("That file is empty");
        return false;
    }
    int w = 0, h = 0, channels = 0;
    // The decode only proves that the bytes are an image the client can read. The pixels and the
    // dimensions are not used afterwards, which is why the buffer is freed as soon as the decode
    // has succeeded.
    uint8_t* pixels = load_image_from_memory(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int>(bytes.size()), &w, &h,
                                             &channels, 4);
    if (!pixels) {
        state.toast_error("Unsupported image (use PNG, JPEG, GIF or BMP)");
        return false;
    }
    std::free(pixels);
    out.assign(bytes.begin(), bytes.end());  // sent as it is, not re-encoded
    return true;
}

void start_image_dialog(FileDialogTask& dialog, const std::string& what, unsigned max_kb) {
    const std::string title = "Select " + what + " image (max " + std::to_string(max_kb) + "KB)";
    dialog.start_open("Image Files", "*.png;*.jpg;*.jpeg;*.bmp;*.gif", title);
}

// Meant to be called every frame while a dialog may be open. False covers "nothing chosen yet", an
// empty path and a file that failed the checks; the caller need not tell them apart, because
// check_image_file has already shown its toast.
bool chosen_image_file(AppState& state, FileDialogTask& dialog, const std::string& what, unsigned max_kb,
                       std::vector<uint8_t>& out) {
    std::string path;
    if (!dialog.poll(path) || path.empty()) return false;
    return check_image_file(state, path, what, max_kb, out);
}

namespace {

// Sends a new avatar, or a removal when image is empty; both use the same message. The pending
// flag set here makes the tile show its busy overlay, and avatar_upload_is_removal picks the word
// on it.
void send_avatar(AppState& state, NetworkClient& net, std::vector<uint8_t> image) {
    // Must be read before the move below, which leaves image without its contents.
    const bool removing = image.empty();
    BinaryWriter w;
    serialize(w, UserAvatarUpload{std::move(image)});
    net.send(MessageType::UserAvatarUpload, w);
    state.avatar_upload_pending = true;
    state.avatar_upload_is_removal = removing;
    state.avatar_upload_started_at = now_ms();
}

}  // namespace


// Draws one round button by hand and returns true in the frame the left button goes down inside
// it. It is no ImGui item, so the hit test is its own: the squared distance to the centre against
// the squared radius. Icon 1 is a cross that turns red under the mouse; other values draw the
// circular arrow.
bool avatar_overlay_button(ImVec2 centre, float radius, int icon, const char* tooltip) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 m = ImGui::GetIO().MousePos;
    const float dx = m.x - centre.x, dy = m.y - centre.y;
    // The invisible tile button beneath becomes the active item on the same press. Without this
    // flag the window would then no longer count as hovered, and the click would be lost.
    const bool hovered = ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) && dx * dx + dy * dy <= radius * radius;
    const ImU32 fill = !hovered ? IM_COL32(20, 20, 24, 200) : icon == 1 ? IM_COL32(200, 60, 60, 240) : IM_COL32(255, 255, 255, 70);
    dl->AddCircleFilled(centre, radius, fill, 24);
    dl->AddCircle(centre, radius, IM_COL32(255, 255, 255, 150), 24, 1.5f);
    const ImU32 glyph = IM_COL32(255, 255, 255, 235);
    const float lw = std::max(1.5f, 0.11f * radius), g = 0.45f * radius;
    if (icon == 1) {
        dl->AddLine(ImVec2(centre.x - 0.75f * g, centre.y - 0.75f * g), ImVec2(centre.x + 0.75f * g, centre.y + 0.75f * g), glyph, lw);
        dl->AddLine(ImVec2(centre.x - 0.75f * g, centre.y + 0.75f * g), ImVec2(centre.x + 0.75f * g, centre.y - 0.75f * g), glyph, lw);
    } else {
        // The arc runs from -1.9 to 3.6 radians, 5.5 of a full turn's 6.28, which leaves a gap.
        // The triangle below is placed at the same 3.6, so the two values must change together.
        dl->PathArcTo(centre, g, -1.9f, 3.6f, 20);
        dl->PathStroke(glyph, 0, lw);
        const ImVec2 e(centre.x + g * std::cos(3.6f), centre.y + g * std::sin(3.6f));
        const float a = 0.65f * g;
        dl->AddTriangleFilled(ImVec2(e.x - 0.55f * a, e.y - 0.15f * a), ImVec2(e.x + 0.55f * a, e.y - 0.15f * a), ImVec2(e.x, e.y + 0.75f * a),
                              glyph);
    }
    if (!hovered) return false;
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ImGui::SetTooltip("%s", tooltip);
    return ImGui::IsMouseClicked(ImGuiMouseButton_Left);
}

// Draws the tile in one of two forms, picture with overlay buttons or an empty "Add avatar" field,
// each replaced by the busy overlay while an upload is pending. The dialog is polled first, on
// each call, since its answer comes in a later frame than the click that opened it.
void SettingsWindow::render_avatar_editor(AppState& state, NetworkClient& net) {
    if (std::vector<uint8_t> bytes; chosen_image_file(state, avatar_dialog_, "avatar", state.max_avatar_size, bytes))
        send_avatar(state, net, std::move(bytes));
    const float s = 128 * ui_scale();
    const float rounding = 0.08f * s, button_r = 0.15f * s;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (ImGui::GetContentRegionAvail().x - s) / 2));
    const ImVec2 a = ImGui::GetCursorScreenPos(), b(a.x + s, a.y + s);
    const ImVec2 mid((a.x + b.x) / 2, (a.y + b.y) / 2);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Looked up with find, so that drawing does not insert an entry for a user without a picture.
    // Texture 0 stands for no avatar.
    const auto it = state.avatar_textures.find(state.own_user_id);
    const uint32_t texture = it == state.avatar_textures.end() ? 0 : it->second;
    const auto busy_overlay = [&] {
        dl->AddRectFilled(a, b, IM_COL32(0, 0, 0, 150), rounding);
        const char* word = state.avatar_upload_is_removal ? "Removing" : "Uploading";
        const std::string full = std::string(word) + "...";
        // Centred by the width of the word with all three dots, while zero to three are shown. The
        // word therefore stays in place as the dots come and go.
        const ImVec2 size = ImGui::CalcTextSize(full.c_str());
        const int dots = static_cast<int>(ImGui::GetTime() * 3) % 4;
        const std::string shown = std::string(word) + std::string(static_cast<size_t>(dots), '.');
        dl->AddText(ImVec2(mid.x - size.x / 2, mid.y - size.y / 2), IM_COL32(255, 255, 255, 230), shown.c_str());
        state.animating = true;
    };
    if (texture != 0) {
        ui::draw_avatar_image(state, state.own_user_id, texture, s);
        // Back to the tile's corner, so that the invisible button covers the picture just drawn
        // instead of following it.
        ImGui::SetCursorScreenPos(a);
        ImGui::InvisibleButton("##avatar_tile", ImVec2(s, s));
        ui::mark_for_tests("##avatar_tile");
        if (state.avatar_upload_pending) {
            busy_overlay();
        } else if (ImGui::IsItemHovered() || ImGui::IsItemActive()) {
            dl->AddRectFilled(a, b, IM_COL32(0, 0, 0, 110), rounding);
            // At scale 1 the tile is 128 wide and button_r is 19.2, so the centres lie 29.44 above
            // the lower edge. They stand 1.25 radii to either side of the middle, 48 apart, which
            // leaves 9.6 between the circles.
            const float y = b.y - button_r - 0.08f * s;
            if (avatar_overlay_button(ImVec2(mid.x - 1.25f * button_r, y), button_r, 0, "Replace avatar")) start_image_dialog(avatar_dialog_, "avatar", state.max_avatar_size);
            if (avatar_overlay_button(ImVec2(mid.x + 1.25f * button_r, y), button_r, 1, "Remove avatar")) {
                // The answer comes after this function has returned, so the callback holds
                // pointers to the state and the client, not to locals. Both must outlive the
                // question. The empty vector it passes is what makes send_avatar a removal.
                AppState* st = &state;
                NetworkClient* n = &net;
                state.ask_confirm("Remove your avatar?", "Everyone sees the default picture again.", "Remove avatar",
                                  [st, n] { send_avatar(*st, *n, {}); });
            }
        }
    } else {
        const bool clicked = ImGui::InvisibleButton("##avatar_tile", ImVec2(s, s));
        ui::mark_for_tests("##avatar_tile");
        if (state.avatar_upload_pending) {
            busy_overlay();
        } else {
            const bool hovered = ImGui::IsItemHovered();
            dl->AddRectFilled(a, b, hovered ? IM_COL32(255, 255, 255, 18) : IM_COL32(0, 0, 0, 40), rounding);
            dl->AddRect(a, b, hovered ? IM_COL32(255, 255, 255, 160) : IM_COL32(255, 255, 255, 70), rounding, 0, 1.5f);
            const ImU32 ink = ImGui::GetColorU32(ImGuiCol_Text);
            const ImVec2 plus(mid.x, mid.y - 0.08f * s);
            const float half = 0.12f * s;
            dl->AddLine(ImVec2(plus.x - half, plus.y), ImVec2(plus.x + half, plus.y), ink, 2.5f);
            dl->AddLine(ImVec2(plus.x, plus.y - half), ImVec2(plus.x, plus.y + half), ink, 2.5f);
            const ImVec2 size = ImGui::CalcTextSize("Add avatar");
            dl->AddText(ImVec2(mid.x - size.x / 2, plus.y + 0.12f * s + 8 * ui_scale()), ink, "Add avatar");
            if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
            if (clicked) start_image_dialog(avatar_dialog_, "avatar", state.max_avatar_size);
        }
    }
    const std::string caption = "PNG, JPEG, GIF or BMP, up to " + std::to_string(state.max_avatar_size) + " KB";
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (ImGui::GetContentRegionAvail().x - ImGui::CalcTextSize(caption.c_str()).x) / 2));
    ImGui::TextDisabled("%s", caption.c_str());
}

}  // namespace quarn::client
