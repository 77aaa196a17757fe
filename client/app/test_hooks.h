// Item notifications for a test harness: which widget, with which label, stands where.
#pragma once

#include <cstdint>

struct JevTestRect {
    float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
};

struct JevTestHooks {
    void (*on_item_add)(void* user_data, uint32_t id, const JevTestRect& rect) = nullptr;
    void (*on_item_info)(void* user_data, uint32_t id, const char* label, int32_t flags, const char* window) = nullptr;
    void* user_data = nullptr;
};

// Sees the shown part of every labelled item's label (buttons, selectables, menus, tabs): the
// window notes the glyphs they need there. Null stops it.
void jev_set_label_observer(void (*observer)(const char* begin, const char* end));

// Registers the table (null unregisters). The table must outlive its registration.
void jev_set_test_hooks(JevTestHooks* hooks);
JevTestHooks* jev_test_hooks();

namespace quarn::client::ui {
// Gives the last item a label the tests find it by, with the rectangle the library reported it
// with; one pointer test when no hooks are registered.
void mark_for_tests(const char* label);
// The same for a region that is no item of its own (a message row).
void mark_rect_for_tests(uint32_t id, float min_x, float min_y, float max_x, float max_y, const char* label);
}  // namespace quarn::client::ui
