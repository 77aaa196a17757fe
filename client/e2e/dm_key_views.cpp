// The pinned DM keys: the "DM keys" tab of the Security window and the "Safety number" dialog.
#include <imgui.h>

#include <algorithm>

#include "client/app/test_hooks.h"
#include "client/e2e/security_windows.h"
#include "core/crypto.h"

namespace quarn::client::ui {

namespace {

const ImVec4 kOrange(1.0f, 0.6f, 0.2f, 1.0f);
const ImVec4 kBlue(0.45f, 0.65f, 1.0f, 1.0f);
const ImVec4 kRed(0.95f, 0.35f, 0.30f, 1.0f);

}  // namespace

std::string safety_number_lines(const std::string& number) {
    std::string lines = number;
    // Twelve groups of five digits and eleven spaces make 71 characters. Each group with its space
    // takes six, so the spaces after the fourth and eighth groups sit at 23 and 47, and replacing
    // them gives three lines of four groups. Text of another length is returned unchanged.
    if (lines.size() == 71) lines[23] = lines[47] = '\n';
    return lines;
}

// Draws the pins as a sorted table. The buttons in a row change no pin themselves: one hands over
// to the safety number dialog, the other leads to a confirmation.
void render_dm_keys(AppState& state) {
    ImGui::TextWrapped(
        "DMs are encrypted to keys that the server hands out. Your client keeps the first key it sees for each user. If "
        "the server later sends a different key, your client does not use it until you accept it.");
    if (!state.pin_dm_keys) {
        ImGui::TextColored(kOrange, "Key pins are off (Settings > Privacy & Safety > DM keys).");
        mark_for_tests("dm_pins_off");
    }
    ImGui::Separator();
    const auto& pins = state.dm_key_pins.pins();
    if (pins.empty()) {
        ImGui::TextDisabled("No DM keys pinned yet.");
        return;
    }
    struct Row {
        std::string label;
        uint32_t id;
    };
    std::vector<Row> rows;
    rows.reserve(pins.size());
    // The map has no useful order, so the rows are copied out and sorted by label. The id travels
    // along to find the pin again.
    for (const auto& [id, pin] : pins) rows.push_back({user_label(state, id), id});
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.label < b.label; });

    // Zero means that no accept button was pressed. The click is only remembered here and handled
    // after EndTable, outside the table and the row's ID scope.
    uint32_t accept = 0;
    if (ImGui::BeginTable("##dm_pins", 5,
                          ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_ScrollY)) {
        ImGui::TableSetupScrollFreeze(0, 1);
        ImGui::TableSetupColumn("User", ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn("Key");
        ImGui::TableSetupColumn("Pinned");
        ImGui::TableSetupColumn("State");
        ImGui::TableSetupColumn("");
        ImGui::TableHeadersRow();
        ImGuiListClipper clipper;
        clipper.Begin(static_cast<int>(rows.size()));
        // The clipper steps through the visible rows only, so long books stay cheap to draw and
        // rows scrolled out of view get no test marks.
        while (clipper.Step()) {
            for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
                const Row& row = rows[static_cast<size_t>(i)];
                // The rows were built from this same map earlier in the call, so at finds each id.
                const DmKeyPins::Pin& pin = pins.at(row.id);
                const std::string n = std::to_string(row.id);
                // The button labels are the same in each row, and the pushed id keeps their ImGui
                // IDs apart.
                ImGui::PushID(static_cast<int>(row.id));
                ImGui::TableNextRow();
                ImGui::TableNextColumn();
                ImGui::TextUnformatted(row.label.c_str());
                mark_for_tests(("dm_pin_user_" + n).c_str());
                ImGui::TableNextColumn();
                ImGui::TextUnformatted(crypto::signing_key_fingerprint(pin.key).substr(0, 19).c_str());
                ImGui::TableNextColumn();
                ImGui::TextUnformatted(format_when(pin.pinned_at).c_str());
                ImGui::TableNextColumn();
                // A waiting offer is shown before the verified state. It is red when the user had
                // verified the old key and orange otherwise.
                if (!pin.offered_key.empty()) {
                    ImGui::TextColored(pin.verified ? kRed : kOrange, "Key changed %s", format_when(pin.offered_at).c_str());
                    mark_for_tests(("dm_pin_changed_" + n).c_str());
                } else if (pin.verified) {
                    ImGui::TextColored(kBlue, "Verified");
                } else {
                    ImGui::TextDisabled("Not verified");
                }
                ImGui::TableNextColumn();
                if (ImGui::SmallButton("Safety number")) {
                    // The dialog is requested through the state instead of opened here, because
                    // ImGui popup IDs depend on the ID stack and this button sits inside a table
                    // row.
                    state.safety_number_user = row.id;
                    state.safety_number_open = true;
                }
                mark_for_tests(("dm_pin_safety_" + n).c_str());
                if (!pin.offered_key.empty()) {
                    ImGui::SameLine();
                    if (ImGui::SmallButton("Accept new key")) accept = row.id;
                    mark_for_tests(("dm_pin_accept_" + n).c_str());
                }
                ImGui::PopID();
            }
        }
        ImGui::EndTable();
    }
    if (accept == 0) return;
    const DmKeyPins::Pin* pin = state.dm_key_pins.pin(accept);
    const std::string label = user_label(state, accept);
    std::string message = pin && pin->verified ? "You had verified their old key. " : "";
    message +=
        "A new key is normal after a reinstall or a new device, but it is also what an attacker in the middle would "
        "show. Compare the safety number with " +
        label + " outside Jev (in person or on a call) before you accept.";
    // The callback runs after this function has returned, so it captures the state's address and
    // the id by value, not the pin pointer or the label. The state must outlive the question.
    AppState* s = &state;
    state.ask_confirm("Accept " + label + "'s new DM key?", message, "Accept new key",
                      [s, accept] { s->accept_dm_key_change(accept); }, "");
}

// Shows the number for the user in safety_number_user. The open flag is used up in the first
// frame, and from then on ImGui keeps the popup open until it is closed.
void render_safety_number_dialog(AppState& state) {
    if (state.safety_number_open) {
        ImGui::OpenPopup("Safety number");
        state.safety_number_open = false;
    }
    if (!ImGui::BeginPopupModal("Safety number", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    const uint32_t user = state.safety_number_user;
    const std::string label = user_label(state, user);
    const DmKeyPins::Pin* pin = state.dm_key_pins.pin(user);
    // The pin has priority, and the friend list's key serves only a user without one. If neither
    // gives a key, partner stays empty, dm_safety_number returns an empty string and the dialog
    // says that there is no key yet. An own key that is not 32 bytes ends the same way.
    std::vector<uint8_t> partner;
    if (pin) {
        partner = pin->key;
    } else if (const FriendInfo* f = state.find_friend(user); f && f->public_key.size() == 32) {
        partner = f->public_key;
    }
    const std::string number = dm_safety_number(state.own_dm_public_key, partner);
    if (number.empty()) {
        ImGui::TextDisabled("No key for %s yet.", label.c_str());
        mark_for_tests(("safety_no_key:" + label).c_str());
    } else {
        ImGui::Text("Your safety number with %s:", label.c_str());
        ImGui::Spacing();
        ImGui::TextUnformatted(safety_number_lines(number).c_str());
        mark_for_tests(("safety_number:" + number).c_str());
        ImGui::Spacing();
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 380);
        ImGui::TextWrapped(
            "Compare this number with %s in person or by phone. If both of you see the same number, nobody between you "
            "changed a key, and only the two of you can read your DMs.",
            label.c_str());
        ImGui::PopTextWrapPos();
        // Only a pin can carry the verified mark, so a number made from the friend list's key has
        // no checkbox.
        if (pin) {
            bool verified = pin->verified;
            if (ImGui::Checkbox("The numbers match: mark as verified", &verified))
                state.dm_key_pins.set_verified(user, verified);
            mark_for_tests("safety_verified");
            // A pin pointer is promised only until the pins next change, and the checkbox may just
            // have changed one.
            pin = state.dm_key_pins.pin(user);
        }
        if (pin && !pin->offered_key.empty()) {
            ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 380);
            ImGui::PushStyleColor(ImGuiCol_Text, kOrange);
            ImGui::TextWrapped("The server sent a different key for %s. This number uses the old, pinned key.", label.c_str());
            ImGui::PopStyleColor();
            ImGui::PopTextWrapPos();
            ImGui::TextUnformatted("With the new key it would be:");
            // This cannot come out empty: offers are stored only at 32 bytes, and the own key's
            // length was proved by the number above.
            const std::string offered = dm_safety_number(state.own_dm_public_key, pin->offered_key);
            ImGui::TextDisabled("%s", safety_number_lines(offered).c_str());
            mark_for_tests(("safety_offered_number:" + offered).c_str());
        }
        // Copies the number as one line with spaces, without the line breaks used for display.
        if (ImGui::Button("Copy")) ImGui::SetClipboardText(number.c_str());
        mark_for_tests("safety_copy");
        ImGui::SameLine();
    }
    if (ImGui::Button("Close")) ImGui::CloseCurrentPopup();
    mark_for_tests("safety_close");
    ImGui::EndPopup();
}

}  // namespace quarn::client::ui
