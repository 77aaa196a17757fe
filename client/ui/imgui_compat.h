// The few bridges that our Dear ImGui build (1.90) still lacks.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>

namespace quarn::client::ui {

// ImTextureID is void* in 1.90; our textures are GL names.
inline ImTextureID gl_texture_id(uint64_t texture) {
    return reinterpret_cast<ImTextureID>(static_cast<intptr_t>(texture));
}

// 1.90.1's SetKeyboardFocusHere only lands on an item of the focus scope that last had the
// keyboard navigation; a field in another scope (another child window) was never focused.
inline void focus_next_item(int offset = 0) {
    GImGui->NavFocusScopeId = GImGui->CurrentFocusScopeId;
    ImGui::SetKeyboardFocusHere(offset);
}

// The SDL2 backend of 1.90 has no switch for the global mouse state: it reads it while the window
// has the focus, which our test mode can live with.
inline void set_use_global_mouse_state(bool) {}

}  // namespace quarn::client::ui
