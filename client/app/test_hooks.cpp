#include "client/app/test_hooks.h"

#include <imgui.h>
#include <imgui_internal.h>

namespace {
JevTestHooks* g_hooks = nullptr;
}

void jev_set_test_hooks(JevTestHooks* hooks) { g_hooks = hooks; }
JevTestHooks* jev_test_hooks() { return g_hooks; }

// The hook functions with the signatures 1.86 declares for its test engine. Debian's library is
// built without it, so only our own calls reach them.
void ImGuiTestEngineHook_ItemAdd(ImGuiContext*, const ImRect& bb, ImGuiID id) {
    if (!g_hooks || !g_hooks->on_item_add) return;
    g_hooks->on_item_add(g_hooks->user_data, id, JevTestRect{bb.Min.x, bb.Min.y, bb.Max.x, bb.Max.y});
}

void ImGuiTestEngineHook_ItemInfo(ImGuiContext* ctx, ImGuiID id, const char* label, ImGuiItemStatusFlags flags) {
    if (!g_hooks || !g_hooks->on_item_info) return;
    const ImGuiWindow* window = ctx ? ctx->CurrentWindow : nullptr;
    if (window && window->ID == id) return;  // a window is not its own item
    g_hooks->on_item_info(g_hooks->user_data, id, label ? label : "", flags, window ? window->Name : "");
}

void ImGuiTestEngineHook_Log(ImGuiContext*, const char*, ...) {}

const char* ImGuiTestEngine_FindItemDebugLabel(ImGuiContext*, ImGuiID) { return nullptr; }

namespace quarn::client::ui {

void mark_for_tests(const char* label) {
    if (!g_hooks) return;
    ImGuiContext* ctx = ImGui::GetCurrentContext();
    if (!ctx) return;
    const ImGuiID id = ctx->LastItemData.ID;
    ImGuiTestEngineHook_ItemAdd(ctx, ctx->LastItemData.Rect, id);
    ImGuiTestEngineHook_ItemInfo(ctx, id, label, ctx->LastItemData.StatusFlags);
}

}  // namespace quarn::client::ui
