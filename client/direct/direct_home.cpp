// The way into Direct mode from the login screen, its full-window home page, and the "DIRECT"
// section with the contact list and the add-contact popup.
#include <imgui.h>

#include <cstring>

#include "client/app/test_hooks.h"
#include "client/direct/direct_screens.h"
#include "client/direct/rendezvous_list.h"
#include "client/state/interface_codes.h"
#include "client/ui/row_visuals.h"
#include "client/ui/ui_scale.h"

namespace quarn::client::ui {

const char* const kDirectExplanation =
    "Direct connects you straight to your contacts, with no Jev server.\nA contact you connect to sees your IP address.";

namespace {

ImVec4 v4(const Color4& c) { return ImVec4(c.r, c.g, c.b, c.a); }
const ImVec4 kGrey(0.5f, 0.5f, 0.5f, 0.8f);

void colored(const Color4& c, const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, v4(c));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

std::string shown(const AppState::DirectRow& r) { return r.nickname.empty() ? r.name : r.nickname; }

// Only files a request: nothing is drawn or selected here, and a request still pending from
// earlier is replaced whole, so none of its other fields leak into this one.
void open_chat(AppState& state, const std::string& fingerprint) {
    AppState::NavigationRequest nav;
    nav.kind = nav_kind::kDirect;
    nav.text = fingerprint;
    state.nav_request = nav;
}

// The name field fills from the setting each frame; edits go straight back into it.
void name_field(ClientConfig& config, const char* id, const char* hint, float width, bool save_on_leave) {
    // Holds 63 bytes and a terminator. A longer name is shown cut, but the setting keeps its full
    // text until the user edits, when the cut, edited text replaces it.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s", config.direct_name.c_str());
    ImGui::SetNextItemWidth(width);
    if (ImGui::InputTextWithHint(id, hint, buf, sizeof buf)) config.direct_name = buf;
    // True for one frame, when the field loses focus after a change, so the config file is written
    // once per edit and not at each keystroke.
    if (save_on_leave && ImGui::IsItemDeactivatedAfterEdit()) config.save_to_file();
}

// Called on each draw of the section once Direct is on, and returns at once while the popup is
// closed. The caller owns `paste`, because a half-typed code has to outlive the frame. EndPopup is
// reached only after BeginPopupModal returned true, as ImGui requires.
void add_popup(AppState& state, char* paste, size_t paste_size) {
    const float s = ui_scale();
    ImGui::SetNextWindowSize(ImVec2(480 * s, 0));
    if (!ImGui::BeginPopupModal("Add a Direct contact##direct_add", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    const Theme& th = state.theme;
    colored(th.info, "Your contact code");
    ImGui::TextWrapped(
        "Send it to a friend over something you trust (in person, a call, a DM). They paste it in their Jev; you "
        "paste theirs here.");
    char mine[256];
    std::snprintf(mine, sizeof mine, "%s", state.direct_code.c_str());
    ImGui::SetNextItemWidth(360 * s);
    ImGui::InputText("##direct_my_code", mine, sizeof mine, ImGuiInputTextFlags_ReadOnly);
    ImGui::SameLine();
    if (ImGui::Button("Copy##direct_copy")) {
        ImGui::SetClipboardText(state.direct_code.c_str());
        state.toast_ok("Your contact code is copied");
    }
    ImGui::Spacing();
    ImGui::Separator();
    colored(th.info, "Their contact code");
    ImGui::SetNextItemWidth(360 * s);
    ImGui::InputTextWithHint("##direct_paste", "jev1-...", paste, paste_size);
    mark_for_tests("##direct_paste");
    ImGui::SameLine();
    // Only an empty field blocks the button; a code of the wrong form still gets through to the
    // request. BeginDisabled and EndDisabled run as a pair whatever the condition, or ImGui's
    // stack would be left unbalanced.
    ImGui::BeginDisabled(paste[0] == 0);
    if (ImGui::Button("Add##direct_add_go")) {
        state.direct_add_request = paste;
        ImGui::CloseCurrentPopup();
    }
    mark_for_tests("Add##direct_add_go");
    ImGui::EndDisabled();
    ImGui::Spacing();
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextDisabled("Then compare the check number in their chat to be sure it's them.");
    ImGui::PopTextWrapPos();
    if (ImGui::Button("Close##direct_add_close") || ImGui::IsKeyPressed(ImGuiKey_Escape)) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

void contact_row(AppState& state, const ClientConfig& config, const AppState::DirectRow& row) {
    const float s = ui_scale();
    const Theme& th = state.theme;
    // The fingerprint scopes the ImGui id, so two contacts with the same shown name and unread
    // count still give separate rows.
    ImGui::PushID(row.fingerprint.c_str());
    const bool selected =
        row.fingerprint == state.selected_direct_key && (state.home_view || state.direct_home);
    std::string label = shown(row);
    // Looks up with find, so drawing adds no entry to the map. A count of 3 turns "Anna" into
    // "Anna  (3)"; a missing or zero count adds nothing.
    if (auto it = state.direct_unread.find(row.fingerprint); it != state.direct_unread.end() && it->second > 0)
        label += "  (" + std::to_string(it->second) + ")";
    const ImU32 dot = ImGui::GetColorU32(row.online ? v4(th.success) : kGrey);
    bool clicked = false;
    // Layout 1 draws a taller row with an avatar; other values draw a plain line. In both, the
    // leading spaces in the label leave room for what is painted over the row afterwards.
    if (config.chat_layout != 1) {
        clicked = ImGui::Selectable(("    " + label + "##direct_row").c_str(), selected);
        const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
        ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(a.x + 8 * s, (a.y + b.y) * 0.5f), 4 * s, dot);
    } else {
        clicked = ImGui::Selectable(("        " + label + "##direct_row").c_str(), selected, 0, ImVec2(0, 24 * s));
        const ImVec2 a = ImGui::GetItemRectMin();
        ChatRowStyle style = chat_row_style(config);
        style.avatar_size = 20 * s;
        draw_row_avatar(state, config, style, 0, shown(row), ImVec2(a.x + 2 * s, a.y + 2 * s));
        // The avatar covers 2 to 22 units from the row's corner, so a centre at 19 puts the dot on
        // its lower right. The 4.5 disc in the window colour goes first; the 3.5 dot over it
        // leaves a rim 1 unit wide that sets it off from the picture.
        const ImVec2 c(a.x + 19 * s, a.y + 19 * s);
        ImDrawList* dl = ImGui::GetWindowDrawList();
        dl->AddCircleFilled(c, 4.5f * s, ImGui::GetColorU32(ImGuiCol_WindowBg));
        dl->AddCircleFilled(c, 3.5f * s, dot);
    }
    mark_for_tests(("direct_row:" + shown(row)).c_str());
    if (clicked) open_chat(state, row.fingerprint);
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s\n%s%s", row.online ? "Online" : "Offline",
                          row.verified ? "Verified" : "Not verified yet (compare the check number)",
                          row.waiting > 0 ? "\nMessages waiting to be delivered" : "");
    ImGui::PopID();
}

}  // namespace

void render_direct_login_offer(AppState& state, ClientConfig& config) {
    const ImGuiStyle& st = ImGui::GetStyle();
    const char* label = "Use Direct (friends with no server)";
    // Width of the whole line, measured before drawing so it can be centred: with 16 for "or", 8
    // spacing, 240 for the label and 4 padding a side, w is 272, and in a window 600 wide the line
    // starts at 164.
    const float w = ImGui::CalcTextSize("or").x + st.ItemSpacing.x + ImGui::CalcTextSize(label).x + 2 * st.FramePadding.x;
    ImGui::SetCursorPosX((ImGui::GetWindowWidth() - w) * 0.5f);
    ImGui::AlignTextToFramePadding();
    ImGui::TextDisabled("or");
    ImGui::SameLine();
    if (ImGui::Button("Use Direct (friends with no server)##direct_home_go")) {
        config.direct_enabled = true;
        config.save_to_file();
        state.direct_home = true;
    }
    mark_for_tests("Use Direct##direct_home_go");
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", kDirectExplanation);
}

// The side pane holds the name, the section and the buttons, the main pane the chosen chat or an
// introduction. Begin and BeginChild are closed by their End calls whatever they returned, as
// ImGui demands for these, unlike popups.
void render_direct_home(AppState& state, ClientConfig& config) {
    const float s = ui_scale();
    const Theme& th = state.theme;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->WorkPos);
    ImGui::SetNextWindowSize(vp->WorkSize);
    ImGui::Begin("##DirectHome", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                     ImGuiWindowFlags_NoBringToFrontOnFocus);
    ImGui::BeginChild("##DirectHomeSide", ImVec2(270 * s, 0), ImGuiChildFlags_Border);
    colored(th.success, "Jev Direct");
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextDisabled("No server: just you and your contacts");
    ImGui::PopTextWrapPos();
    ImGui::Spacing();
    ImGui::TextDisabled("Your name (contacts see it)");
    name_field(config, "##direct_home_name", "Your name", -1, true);
    ImGui::Separator();
    // Height kept free for the two full-width buttons below the list. With a frame of 22 and
    // spacing of 4 that is 52, so 400 left gives a list of 348 that scrolls by itself.
    const float buttons = 2 * (ImGui::GetFrameHeight() + ImGui::GetStyle().ItemSpacing.y);
    ImGui::BeginChild("##DirectHomeList", ImVec2(0, ImGui::GetContentRegionAvail().y - buttons), ImGuiChildFlags_None);
    render_direct_section(state, config);
    ImGui::EndChild();
    // OpenPopup and BeginPopup have to run in the same window and id scope, since ImGui derives
    // the popup's id from them; here that is the side pane, outside the list child.
    if (ImGui::Button("Rendezvous...##direct_home_rdv", ImVec2(-1, 0))) ImGui::OpenPopup("Rendezvous##direct_home_rdv_pop");
    mark_for_tests("Rendezvous...##direct_home_rdv");
    // SetNextWindowPos acts on the next window begun, so it is set only while the popup is open.
    // The 0.5 pivot centres the popup on that point, and Appearing applies it as the popup opens.
    if (ImGui::IsPopupOpen("Rendezvous##direct_home_rdv_pop"))
        ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f),
                                ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    if (ImGui::BeginPopup("Rendezvous##direct_home_rdv_pop")) {
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 420 * s);
        render_rendezvous_list(state, config);
        ImGui::PopTextWrapPos();
        ImGui::EndPopup();
    }
    if (ImGui::Button("Sign in to a server##direct_home_back", ImVec2(-1, 0))) state.direct_home = false;
    mark_for_tests("Sign in to a server##direct_home_back");
    ImGui::EndChild();

    ImGui::SameLine();
    ImGui::BeginChild("##DirectHomeMain", ImVec2(0, 0), ImGuiChildFlags_Border);
    bool shown_chat = false;
    // The key may name a contact that is no longer in the rows. Then no row matches, shown_chat
    // stays false and the introduction is drawn, though the key itself is kept.
    if (!state.selected_direct_key.empty()) {
        for (const auto& r : state.direct_rows) {
            if (r.fingerprint != state.selected_direct_key) continue;
            render_direct_chat(state, config);
            shown_chat = true;
            break;
        }
    }
    if (!shown_chat) {
        ImGui::Spacing();
        colored(th.info, "Talk to friends with no server at all");
        ImGui::Spacing();
        ImGui::TextWrapped(
            "Press + by DIRECT and swap contact codes with a friend (send yours over something you trust). Once "
            "you're both online you can chat, call and send files of any size, straight between your computers.");
        ImGui::Spacing();
        ImGui::PushTextWrapPos(0.0f);
        if (state.direct_running) ImGui::TextDisabled("Rendezvous: %s", state.direct_status.c_str());
        else if (!state.direct_error.empty()) ImGui::TextDisabled("%s", state.direct_error.c_str());
        else ImGui::TextDisabled("starting...");
        ImGui::PopTextWrapPos();
        mark_for_tests("##direct_home_status");
    }
    ImGui::EndChild();
    ImGui::End();
}

void render_direct_section(AppState& state, ClientConfig& config) {
    static bool open_add = false;
    static char paste[512];
    const Theme& th = state.theme;
    colored(th.section_label, "DIRECT");
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", kDirectExplanation);
    if (!config.direct_enabled) {
        // In a narrow sidebar the button goes under the word rather than past the edge.
        const ImGuiStyle& style = ImGui::GetStyle();
        const float button = ImGui::CalcTextSize("Turn on").x + 2 * style.FramePadding.x + style.ItemSpacing.x;
        // GetWindowContentRegionMax is relative to the window while the item's edge is in screen
        // coordinates, hence the added window position. With the word ending at 70 and 80 needed,
        // a content edge at 150 keeps the button beside it; at 149 it goes below.
        if (ImGui::GetItemRectMax().x + button <= ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x) ImGui::SameLine();
        if (ImGui::SmallButton("Turn on##direct_on")) {
            config.direct_enabled = true;
            config.save_to_file();
        }
        mark_for_tests("Turn on##direct_on");
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s\nOff until you turn it on.", kDirectExplanation);
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextDisabled("Friends with no server");
        ImGui::PopTextWrapPos();
        mark_for_tests("##direct_off_hint");
        ImGui::Spacing();
        return;
    }
    ImGui::SameLine();
    if (ImGui::SmallButton("+##direct_add")) open_add = true;
    mark_for_tests("+##direct_add");
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Add a Direct contact (swap contact codes)");
    // Opening empties the field, so an earlier code is not offered again. The popup is opened
    // here, in the scope where add_popup begins it.
    if (open_add) {
        ImGui::OpenPopup("Add a Direct contact##direct_add");
        open_add = false;
        paste[0] = 0;
    }
    add_popup(state, paste, sizeof paste);

    // Ends the section before status and rows are drawn. The add popup was submitted above, so it
    // stays usable with an error showing.
    if (!state.direct_error.empty()) {
        ImGui::PushStyleColor(ImGuiCol_Text, v4(th.error));
        ImGui::TextWrapped("%s", state.direct_error.c_str());
        ImGui::PopStyleColor();
        mark_for_tests("##direct_error");
        return;
    }
    // Compares the whole text: "Connected (1 of 2)" differs, so a partly working set is still
    // reported. The contact rows follow in either case.
    if (state.direct_status != "Connected") {
        // Failures name the rendezvous tried: a long line wraps inside the sidebar.
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextDisabled("%s", state.direct_status.c_str());
        ImGui::PopTextWrapPos();
        mark_for_tests("##direct_status");
        if (ImGui::IsItemHovered()) {
            std::string tip = "Rendezvous:";
            for (const auto& r : state.direct_rendezvous_rows) tip += "\n" + r.name + ": " + r.status;
            ImGui::SetTooltip("%s", tip.c_str());
        }
    }
    if (state.direct_rows.empty()) {
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextDisabled("No contacts yet (+ adds one)");
        ImGui::PopTextWrapPos();
        mark_for_tests("##direct_no_contacts");
    }
    for (const auto& row : state.direct_rows) contact_row(state, config, row);
    ImGui::Spacing();
}

}  // namespace quarn::client::ui
