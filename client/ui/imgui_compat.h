// The few bridges between the Dear ImGui calls our panels are written with and Debian's 1.86.
#pragma once

#include <SDL.h>
#include <imgui.h>

#include <cstdint>

namespace quarn::client::ui {

// Named keys go through the key map in 1.86; passing ImGuiKey_* to IsKeyPressed tests the wrong key.
inline bool named_key_pressed(ImGuiKey key, bool repeat = true) {
    return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), repeat);
}

// Letter and other keys by SDL scancode, which is what the SDL backend indexes KeysDown with.
inline bool scancode_pressed(SDL_Scancode sc, bool repeat = false) {
    return ImGui::IsKeyPressed(static_cast<int>(sc), repeat);
}

// ImTextureID is void* in 1.86.
inline ImTextureID gl_texture_id(uint64_t texture) {
    return reinterpret_cast<ImTextureID>(static_cast<intptr_t>(texture));
}

// No ImGuiChildFlags: a bordered child is BeginChild's bool argument.
inline bool begin_bordered_child(const char* id, const ImVec2& size) { return ImGui::BeginChild(id, size, true); }

// No SeparatorText in 1.86.
inline void separator_text(const char* text) {
    ImGui::TextUnformatted(text);
    ImGui::Separator();
}

// No ImGui_ImplSDL2_SetUseGlobalMouseState in 1.86's SDL backend: the backend always reads the
// global mouse state while a mouse button is held, which our test mode can live with.
inline void set_use_global_mouse_state(bool) {}

}  // namespace quarn::client::ui
