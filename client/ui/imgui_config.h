// Build switches of our own Dear ImGui library, seen by the library and by every file that
// includes imgui.h (IMGUI_USER_CONFIG names this file for both).
#pragma once

// Characters above U+FFFF (emoji, the supplementary CJK planes) stay whole in text and input.
#define IMGUI_USE_WCHAR32
// One draw list may hold more than 65,536 vertices: a long message must not abort the window.
#define ImDrawIdx unsigned int
// FreeType is built in for fonts stb_truetype cannot read (colour glyphs); stb_truetype stays
// the atlas builder the window uses, whose coverage the pixel tests are measured against.
#define IMGUI_ENABLE_FREETYPE
#define IMGUI_ENABLE_STB_TRUETYPE
// The item hooks that the window tests find widgets by.
#define IMGUI_ENABLE_TEST_ENGINE
// Only the current key API: an old key call fails to build instead of testing a wrong key. The
// other obsolete functions stay: without them a window whose content was placed with
// SetCursorPos no longer reaches down to that place, and lists lost their last row's spacing.
#define IMGUI_DISABLE_OBSOLETE_KEYIO
