// What an opaque window or pane hides is not drawn. llvmpipe shades every fragment of every layer,
// so a window over the main window, or a pane over its window's background, would otherwise pay
// for the pixels beneath it again. Each cover noted while a frame is built says: this rectangle is
// filled opaque from this point of this draw list on; everything drawn before that point (earlier
// lists, and the list's own earlier elements) is clipped around it when the frame is drawn.
#pragma once

#include <imgui.h>

namespace quarn::client::ui {

// Right after Begin of a window that fills its whole rectangle (title bar and background) with
// opaque colours; nothing is noted when they are not opaque.
void cover_below_window();

// BeginChild for a pane whose ChildBg is opaque: what lies under its rectangle is not drawn.
bool begin_opaque_child(const char* id, const ImVec2& size = ImVec2(0, 0), ImGuiChildFlags child_flags = 0,
                        ImGuiWindowFlags flags = 0);

// Before the frame's draw data is rendered: splits the commands drawn under a cover into the
// parts of their clip rectangles around it. Forgets this frame's covers.
void leave_out_covered(ImDrawData* data);

}  // namespace quarn::client::ui
