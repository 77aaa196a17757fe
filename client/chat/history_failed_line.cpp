/*
 * Draws the error words and a small retry button on one line, and reports the press to the caller,
 * which does the retrying.
 */
#include "client/chat/history_failed_line.h"

#include <imgui.h>

#include <algorithm>

#include "client/app/test_hooks.h"
#include "client/ui/text_fit.h"

namespace quarn::client {

bool history_failed_line(const Theme& theme, bool any_loaded, const char* mark, const char* button) {
    const ImGuiStyle& style = ImGui::GetStyle();
    // The button's width is worked out before it is drawn, from its label, padding and gap, so the
    // words know where to stop.
    const float button_w = ImGui::CalcTextSize("Try again").x + 2 * style.FramePadding.x + style.ItemSpacing.x;
    const Color4& e = theme.error;
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(e.r, e.g, e.b, e.a));
    ui::text_ellipsis(any_loaded ? "Could not load older messages" : "Could not load messages",
                      std::max(1.0f, ImGui::GetContentRegionAvail().x - button_w));
    ImGui::PopStyleColor();
    ui::mark_for_tests(mark);
    ImGui::SameLine();
    const bool pressed = ImGui::SmallButton(button);
    ui::mark_for_tests(button);
    return pressed;
}

}  // namespace quarn::client
