/*
 * Shows a modal dialog for choosing a monitor or window to share. open takes a snapshot of both
 * lists and clears the last choice; render, called every frame, draws the dialog and returns true
 * in the one frame where Share is pressed with something selected. The caller then reads the
 * choice from target. The selection is kept as indexes into the snapshots, with at most one of the
 * two set, so whatever replaces a list must also reset its index.
 */
#include "client/av/screen_share_picker.h"

#include <imgui.h>

#include <cstdio>

#include "client/app/test_hooks.h"
#include "client/chat/text_tokens.h"
#include "client/ui/ui_scale.h"

namespace quarn::client {

void ScreenSharePicker::open() {
    monitors_ = platform::enumerate_monitors();
    windows_ = platform::enumerate_windows();
    // Cleared here, so a cancelled dialog leaves a default target and not the one from an earlier
    // share.
    target = CaptureTarget{};
    selected_monitor_ = -1;
    selected_window_ = -1;
    open_ = true;
    // OpenPopup has to be called inside an ImGui frame and in the same ID scope as
    // BeginPopupModal, so the request waits for the next render.
    open_requested_ = true;
}

// position counts from 1, as in "Display 1  (1920x1080)  [Primary]". A result longer than the
// buffer is cut by snprintf.
std::string ScreenSharePicker::monitor_label(int position, const MonitorInfo& m) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "Display %d  (%dx%d)%s", position, m.width, m.height, m.primary ? "  [Primary]" : "");
    return buf;
}

std::string ScreenSharePicker::window_label(const WindowInfo& w, bool* shortened) {
    // The limit is in bytes, not characters, so a title in a multi-byte script reaches it with
    // fewer than 60 characters. The flag lets the caller offer the full title when the label lacks
    // it.
    const bool cut = w.title.size() > 60;
    if (shortened) *shortened = cut;
    const std::string title = ui::cut_bytes(w.title, 60, 57);
    return title + "  (" + std::to_string(w.width) + "x" + std::to_string(w.height) + ")";
}

bool ScreenSharePicker::render() {
    if (!open_) return false;
    const float s = ui_scale();
    if (open_requested_) {
        ImGui::OpenPopup("Select Screen Source");
        open_requested_ = false;
    }
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // The pivot of 0.5 puts the dialog's centre, not its corner, on the centre of the viewport.
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Appearing,
                            ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(500 * s, 400 * s), ImGuiCond_Appearing);
    bool shared = false;
    // Passing open_ gives the dialog a close button that clears it; the reset at the end of render
    // then runs as it does for Cancel.
    if (ImGui::BeginPopupModal("Select Screen Source", &open_, ImGuiWindowFlags_NoResize)) {
        // -1 takes the full width, and the negative height leaves 36 scaled pixels below the list
        // for the button row.
        const ImVec2 list_size(-1, -36 * s);
        const ImVec4 grey(0.7f, 0.7f, 0.7f, 1.0f);
        if (ImGui::BeginTabBar("##SourceTabs")) {
            // The result is kept so that the mark for tests is placed right after the tab itself,
            // whether or not it is selected.
            const bool monitors_tab = ImGui::BeginTabItem("Monitors");
            ui::mark_for_tests("Monitors tab");
            if (monitors_tab) {
                if (monitors_.empty()) {
                    ImGui::TextColored(grey, "No monitors detected");
                } else if (ImGui::BeginChild("##MonitorList", list_size, ImGuiChildFlags_Border)) {
                    for (size_t i = 0; i < monitors_.size(); ++i) {
                        const std::string label = monitor_label(static_cast<int>(i) + 1, monitors_[i]);
                        // Two entries can have the same label, so the index keeps their ImGui ids
                        // apart.
                        ImGui::PushID(static_cast<int>(i));
                        if (ImGui::Selectable(label.c_str(), selected_monitor_ == static_cast<int>(i), 0,
                                              ImVec2(0, 32 * s))) {
                            selected_monitor_ = static_cast<int>(i);
                            // Choosing in one tab clears the other, which keeps the selection to a
                            // single source.
                            selected_window_ = -1;
                        }
                        ui::mark_for_tests(label.c_str());
                        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", monitors_[i].name.c_str());
                        ImGui::PopID();
                    }
                    ImGui::EndChild();
                } else {
                    // EndChild is required even when BeginChild returns false, unlike EndTabItem
                    // and EndPopup, which go with a true result.
                    ImGui::EndChild();
                }
                ImGui::EndTabItem();
            }
            const bool windows_tab = ImGui::BeginTabItem("Windows");
            ui::mark_for_tests("Windows tab");
            if (windows_tab) {
                const float refresh_w = ImGui::CalcTextSize("Refresh").x + ImGui::GetStyle().FramePadding.x * 2;
                // Right-aligned: the button is as wide as its text plus the frame padding on both
                // sides.
                ImGui::SetCursorPosX(ImGui::GetContentRegionMax().x - refresh_w);
                if (ImGui::SmallButton("Refresh")) {
                    windows_ = platform::enumerate_windows();
                    // The old index could point at a different window in the new list. A chosen
                    // monitor stays chosen.
                    selected_window_ = -1;
                }
                ui::mark_for_tests("Refresh");
                if (windows_.empty()) {
                    ImGui::TextColored(grey, "No capturable windows found");
                } else if (ImGui::BeginChild("##WindowList", list_size, ImGuiChildFlags_Border)) {
                    ImGuiListClipper clipper;
                    // The clipper works out the visible rows from this height, so it has to match
                    // the Selectable's 24 scaled pixels plus the spacing; otherwise scrolling
                    // would show the wrong rows.
                    clipper.Begin(static_cast<int>(windows_.size()), 24 * s + ImGui::GetStyle().ItemSpacing.y);
                    while (clipper.Step()) {
                        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
                            bool shortened = false;
                            const std::string label = window_label(windows_[i], &shortened);
                            ImGui::PushID(i);
                            if (ImGui::Selectable(label.c_str(), selected_window_ == i, 0, ImVec2(0, 24 * s))) {
                                selected_window_ = i;
                                selected_monitor_ = -1;
                            }
                            ui::mark_for_tests(label.c_str());
                            if (shortened && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", windows_[i].title.c_str());
                            ImGui::PopID();
                        }
                    }
                    ImGui::EndChild();
                } else {
                    ImGui::EndChild();
                }
                ImGui::EndTabItem();
            }
            ImGui::EndTabBar();
        }
        // Fixed before the button is drawn, so that the pops below match the pushes: one style
        // variable without a selection, two colours with one.
        const bool any = selected_monitor_ >= 0 || selected_window_ >= 0;
        if (!any) ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * 0.5f);
        else {
            ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.2f, 0.5f, 0.8f, 1.0f));
            ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.3f, 0.6f, 0.9f, 1.0f));
        }
        const bool pressed = ImGui::Button("Share", ImVec2(80 * s, 0));
        ui::mark_for_tests("Share");
        if (!any) ImGui::PopStyleVar();
        else ImGui::PopStyleColor(2);
        // The dimmed button still takes clicks, so the selection has to be tested as well.
        if (pressed && any) {
            target = CaptureTarget{};
            if (selected_monitor_ >= 0) {
                const MonitorInfo& m = monitors_[static_cast<size_t>(selected_monitor_)];
                // Kind 1 is a monitor, described by its adapter, output and name; kind 2 is a
                // window, described by its handle and title. Resetting target first leaves the
                // fields of the other kind at their defaults.
                target.kind = 1;
                target.adapter_index = m.adapter_index;
                target.output_index = m.output_index;
                target.monitor_name = m.name;
                target.width = m.width;
                target.height = m.height;
            } else {
                const WindowInfo& w = windows_[static_cast<size_t>(selected_window_)];
                target.kind = 2;
                target.window = w.window;
                target.window_title = w.title;
                target.width = w.width;
                target.height = w.height;
            }
            shared = true;
            open_ = false;
            ImGui::CloseCurrentPopup();
        }
        ImGui::SameLine();
        if (ImGui::Button("Cancel", ImVec2(80 * s, 0))) {
            open_ = false;
            ImGui::CloseCurrentPopup();
        }
        ui::mark_for_tests("Cancel");
        ImGui::EndPopup();
    } else {
        // ImGui no longer has the popup open, so open_ follows it and later calls return at once.
        open_ = false;
    }
    // Every way of closing ends here. target is left alone, since the caller reads it after a true
    // result.
    if (!open_) {
        selected_monitor_ = -1;
        selected_window_ = -1;
    }
    return shared;
}

}  // namespace quarn::client
