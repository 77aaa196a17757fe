// Small pieces the sidebar's lists and menus share.
#pragma once

#include <cstdint>

namespace quarn::client::ui {

// A menu item that reports itself to the test hooks.
bool menu_item(const char* label, const char* shortcut = nullptr, bool selected = false, bool enabled = true);

// One bit of the effective permission mask.
constexpr uint64_t bit(int n) { return uint64_t(1) << n; }

}  // namespace quarn::client::ui
