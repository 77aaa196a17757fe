#include "client/app/test_hooks.h"

#include <imgui.h>
#include <imgui_internal.h>

namespace {
JevTestHooks* g_hooks = nullptr;
void (*g_label_observer)(const char* begin, const char* end) = nullptr;

void enable_item_hooks() {
    if (ImGuiContext* ctx = ImGui::GetCurrentContext())
        ctx->TestEngineHookItems = g_hooks != nullptr || g_label_observer != nullptr;
}
}  // namespace

void jev_set_label_observer(void (*observer)(const char* begin, const char* end)) {
    g_label_observer = observer;
    enable_item_hooks();
}

void jev_set_test_hooks(JevTestHooks* hooks) {
    g_hooks = hooks;
    enable_item_hooks();
}
JevTestHooks* jev_test_hooks() { return g_hooks; }

// The library's test-engine hooks. Every item it adds passes through here while hooks are
// registered; the tests find items by the labels the views give them (mark_for_tests), not by the
// widgets' own labels, which repeat from row to row, so the library's labels are not passed on.
// `bb` is the item's navigation rectangle (a slider's frame alone); the whole item, its label
// too, is what a test points at.
void ImGuiTestEngineHook_ItemAdd(ImGuiContext*, ImGuiID id, const ImRect& bb, const ImGuiLastItemData* item) {
    if (!g_hooks || !g_hooks->on_item_add) return;
    const ImRect& r = item ? item->Rect : bb;
    g_hooks->on_item_add(g_hooks->user_data, id, JevTestRect{r.Min.x, r.Min.y, r.Max.x, r.Max.y});
}

void ImGuiTestEngineHook_ItemInfo(ImGuiContext*, ImGuiID, const char* label, ImGuiItemStatusFlags) {
    if (g_label_observer && label) g_label_observer(label, ImGui::FindRenderedTextEnd(label));
}

void ImGuiTestEngineHook_Log(ImGuiContext*, const char*, ...) {}

const char* ImGuiTestEngine_FindItemDebugLabel(ImGuiContext*, ImGuiID) { return nullptr; }

namespace quarn::client::ui {

namespace {
void report(uint32_t id, const ImRect& r, const char* label, int32_t flags) {
    ImGuiContext* ctx = ImGui::GetCurrentContext();
    const ImGuiWindow* window = ctx ? ctx->CurrentWindow : nullptr;
    if (g_hooks->on_item_add) g_hooks->on_item_add(g_hooks->user_data, id, JevTestRect{r.Min.x, r.Min.y, r.Max.x, r.Max.y});
    if (g_hooks->on_item_info)
        g_hooks->on_item_info(g_hooks->user_data, id, label ? label : "", flags, window ? window->Name : "");
}
}  // namespace

void mark_rect_for_tests(uint32_t id, float min_x, float min_y, float max_x, float max_y, const char* label) {
    if (g_hooks) report(id, ImRect(min_x, min_y, max_x, max_y), label, 0);
}

void mark_for_tests(const char* label) {
    if (!g_hooks) return;
    ImGuiContext* ctx = ImGui::GetCurrentContext();
    if (!ctx) return;
    enable_item_hooks();
    // Items without an id (text, images) are not reported by the library, so the rectangle is
    // the last item's as the window keeps it.
    const ImGuiLastItemData& last = ctx->LastItemData;
    report(last.ID, last.Rect, label, last.StatusFlags);
}

}  // namespace quarn::client::ui
