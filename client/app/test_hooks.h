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

// Registers the table (null unregisters). The table must outlive its registration.
void jev_set_test_hooks(JevTestHooks* hooks);
JevTestHooks* jev_test_hooks();

namespace quarn::client::ui {
// Reports the last item to the registered hooks (what the library would do with its test
// engine compiled in); one pointer test when none are registered.
void mark_for_tests(const char* label);
}  // namespace quarn::client::ui
