#include "client/ui/text_fit.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "client/app/test_hooks.h"

namespace quarn::client::ui {

void item_tooltip(const char* text) {
    if (!ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
    ImGui::BeginTooltip();
    ImGui::TextUnformatted(text);
    mark_for_tests((std::string("tooltip ") + text).c_str());
    ImGui::EndTooltip();
}

std::string ellipsized(const std::string& text, float width) {
    if (ImGui::CalcTextSize(text.c_str(), text.c_str() + text.size()).x <= width) return text;
    const float room = width - ImGui::CalcTextSize("...").x;
    size_t end = 0;
    for (size_t i = 0; i < text.size();) {
        size_t next = i + 1;
        while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
        if (ImGui::CalcTextSize(text.c_str(), text.c_str() + next).x > room) break;
        end = i = next;
    }
    return text.substr(0, end) + "...";
}

bool text_ellipsis(const std::string& text, float width) {
    if (width <= 0) width = ImGui::GetContentRegionAvail().x;
    const std::string shown = ellipsized(text, width);
    ImGui::TextUnformatted(shown.c_str());
    const bool cut = shown.size() != text.size() || shown != text;
    if (cut) item_tooltip(text.c_str());
    return cut;
}

bool slider_value_beside(const char* label, float* value, float min, float max, const char* format) {
    const char* shown_end = ImGui::FindRenderedTextEnd(label);
    const std::string id = std::string("##") + label;
    // The slider gives up width so that its value and label keep to the line, as a long label
    // ("Notification Volume") ran past the window's edge at the default item width.
    const float gap = ImGui::GetStyle().ItemInnerSpacing.x;
    char widest[64];
    ImFormatString(widest, sizeof widest, format, max);
    float beside = gap + ImGui::CalcTextSize(widest).x;
    if (shown_end != label) beside += gap + ImGui::CalcTextSize(label, shown_end).x;
    const float room = ImGui::GetContentRegionAvail().x - beside;
    ImGui::SetNextItemWidth(std::max(ImGui::GetFontSize() * 4, std::min(ImGui::CalcItemWidth(), room)));
    const bool changed = ImGui::SliderFloat(id.c_str(), value, min, max, "");
    mark_for_tests(label);
    ImGui::SameLine(0, ImGui::GetStyle().ItemInnerSpacing.x);
    ImGui::Text(format, *value);
    if (shown_end != label) {
        ImGui::SameLine(0, ImGui::GetStyle().ItemInnerSpacing.x);
        ImGui::TextUnformatted(label, shown_end);
        mark_for_tests((std::string("label ") + label).c_str());
    }
    return changed;
}

}  // namespace quarn::client::ui
