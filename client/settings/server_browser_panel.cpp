/*
 * Shows the saved servers in a modal window and in a side panel, and edits, sorts and removes
 * them. Both views draw the same list routine; its modal flag adds the ways to switch servers.
 * Rows appear in a sorted order of indices while the vector keeps its own, so the selected, edited
 * and right-clicked indices are vector positions, not row numbers. Changes to entries are saved to
 * the config at once. A switch is only requested here, through AppState, and questions go through
 * ask_confirm, whose callbacks run later and therefore hold copies of the host, port or address
 * they need.
 */
#include "client/settings/server_browser_panel.h"

#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "client/app/connection_info.h"
#include "client/app/test_hooks.h"
#include "client/direct/rendezvous_list.h"
#include "client/state/connection_codes.h"
#include "client/ui/channel_sidebar.h"
#include "client/settings/settings_window.h"
#include "client/ui/shared_dialogs.h"
#include "client/ui/text_fit.h"
#include "client/ui/ui_manager.h"
#include "client/ui/ui_scale.h"

namespace quarn::client {

// Returns vector positions in display order and leaves the entries where they are. Favourites come
// first by ascending favorder, the others by latest use. With A (last 500), B (favourite 2), C
// (favourite 1) and D (last 900) the result is 2, 1, 3, 0: C, B, D, A.
std::vector<int> build_sorted_indices(const std::vector<ServerHistoryEntry>& entries) {
    std::vector<int> order(entries.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
    std::sort(order.begin(), order.end(), [&](int ia, int ib) {
        const ServerHistoryEntry& a = entries[static_cast<size_t>(ia)];
        const ServerHistoryEntry& b = entries[static_cast<size_t>(ib)];
        if (a.fav != b.fav) return a.fav;
        if (a.fav && a.favorder != b.favorder) return a.favorder < b.favorder;
        // Also decides between favourites that share a favorder. Entries equal here too have no
        // fixed order between them.
        return a.last > b.last;
    });
    return order;
}

// Whole units, rounded down: 59 gives "59s ago", 3599 gives "59m ago", 90000 gives "1d ago". Zero
// or less means never used, as in an entry fresh from the add form, and a time ahead of now reads
// "Just now".
std::string time_ago(long long t, long long now) {
    if (t <= 0) return "Never";
    const long long d = now - t;
    if (d < 0) return "Just now";
    if (d <= 59) return std::to_string(d) + "s ago";
    if (d <= 3599) return std::to_string(d / 60) + "m ago";
    if (d <= 86399) return std::to_string(d / 3600) + "h ago";
    return std::to_string(d / 86400) + "d ago";
}

std::string time_ago(long long t) { return time_ago(t, static_cast<long long>(std::time(nullptr))); }

namespace {

// The row's second line; the server of the live session says so instead of when it was last used.
std::string row_detail(const ServerHistoryEntry& e, long long now, bool connected) {
    std::string text = connected ? std::string("Connected") : "Last: " + time_ago(e.last, now);
    if (!e.detail.empty()) text += "  |  " + e.detail;
    // Counted in bytes, not characters. The buffer holds at most 57 bytes and the terminator, so
    // with the three dots the result is again no longer than 60, and the bounded copy takes care
    // of the cut in UTF-8 text.
    if (text.size() > 60) {
        char cut[58];
        copy_utf8_bounded(cut, sizeof cut, text);
        text = std::string(cut) + "...";
    }
    return text;
}

}  // namespace

std::string server_row_detail(const ServerHistoryEntry& e, long long now) { return row_detail(e, now, false); }

// Two servers of one name differ by their address, so a long name is cut before the address is.
std::string server_row_name(const ServerHistoryEntry& e, float width) {
    const std::string whole = e.display();
    if (ImGui::CalcTextSize(whole.c_str()).x <= width || e.name.empty()) return fit_to_width(whole, width);
    const std::string address = " (" + e.address() + ")";
    // The address is measured first and the name gets the rest: of a width of 200 with an address
    // of 120, the name has 80. When not even one wide letter and the dots fit there, the name is
    // dropped and the address stands alone.
    const float name_room = width - ImGui::CalcTextSize(address.c_str()).x;
    if (name_room < ImGui::CalcTextSize("M...").x) return fit_to_width(e.address(), width);
    return fit_to_width(e.name, name_room) + address;
}

// Moves one favourite to the place of another and shifts those between by one. With A1 B2 C3 D4, A
// dropped on C gives B1 C2 A3 D4, and D dropped on B gives A1 D2 B3 C4. Only favorder changes;
// positions in the vector stay. An index out of range, the same entry twice or a non-favourite
// returns false and changes nothing.
bool reorder_favourites(std::vector<ServerHistoryEntry>& entries, int from, int to) {
    const int n = static_cast<int>(entries.size());
    if (from < 0 || from >= n || to < 0 || to >= n || from == to) return false;
    ServerHistoryEntry& s = entries[static_cast<size_t>(from)];
    const ServerHistoryEntry& t = entries[static_cast<size_t>(to)];
    if (!s.fav || !t.fav) return false;
    // Copied before the loop, because the loop also renumbers the target.
    const int os = s.favorder, ot = t.favorder;
    for (ServerHistoryEntry& e : entries) {
        if (!e.fav || &e == &s) continue;
        if (os < ot && e.favorder > os && e.favorder <= ot) --e.favorder;
        else if (os >= ot && e.favorder >= ot && e.favorder < os) ++e.favorder;
    }
    s.favorder = ot;
    return true;
}

// Flips the favourite flag and saves. With new_order a new favourite goes to the end, so beside 1,
// 2 and 5 it gets 6, and one that is dropped goes back to 0. Without it favorder keeps its number.
// The index is not checked here; the caller must pass a valid one.
void ServerBrowserPanel::toggle_favourite(ClientConfig& config, int index, bool new_order) {
    ServerHistoryEntry& e = config.server_history[static_cast<size_t>(index)];
    e.fav = !e.fav;
    if (new_order) {
        int top = 0;
        for (const ServerHistoryEntry& o : config.server_history)
            if (o.fav && &o != &e) top = std::max(top, o.favorder);
        e.favorder = e.fav ? top + 1 : 0;
    }
    config.save_to_file();
}

// Takes an address because the confirmation that calls it may come frames after the click, when an
// index could mean another entry. An address no longer in the list does nothing.
void ServerBrowserPanel::remove_entry(ClientConfig& config, const std::string& address) {
    auto& list = config.server_history;
    auto it = std::find_if(list.begin(), list.end(), [&](const ServerHistoryEntry& e) { return e.address() == address; });
    if (it == list.end()) return;
    const int removed = static_cast<int>(it - list.begin());
    list.erase(it);
    // Keeps the stored indices on the same servers after the erase. With entry 2 removed, an index
    // of 2 becomes -1, 4 becomes 3 and 1 stays. If the entry being edited is the one removed, its
    // form closes.
    const auto adjust = [&](int& index) {
        if (index == removed) index = -1;
        else if (index > removed) --index;
    };
    adjust(selected_index);
    adjust(edit_index);
    if (edit_index < 0) edit_open = false;
    config.save_to_file();
}

void ServerBrowserPanel::render(AppState& state, ClientConfig& config, bool open) {
    if (!open) return;
    const float s = ui_scale();
    ImGui::SetNextWindowSize(ImVec2(480 * s, 420 * s), ImGuiCond_FirstUseEver);
    if (!ImGui::BeginPopupModal("Server Browser##modal", &state.server_browser_open, ImGuiWindowFlags_NoScrollbar)) {
        // Brings the flag in line with ImGui when the popup is not showing, for instance after its
        // close button was used. EndPopup must not be called on this path.
        state.server_browser_open = false;
        return;
    }
    render_server_list(state, config, true);
    // Drawn inside the modal, since ImGui keeps input from windows outside an open modal and the
    // rows' questions could not be answered there.
    ui::render_confirm_dialog(state, state.theme);
    // A switch clears the flag from within the list or a confirmation. ImGui keeps its own record
    // of open popups, so the popup has to be closed here as well, before EndPopup.
    if (!state.server_browser_open) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

// Stays hidden while there are no saved servers, unless the add form is open.
void ServerBrowserPanel::render_side_panel(AppState& state, ClientConfig& config, float x, float y, float height) {
    if (config.server_history.empty() && !add_open) return;
    ImGui::SetNextWindowPos(ImVec2(x + 12, y), ImGuiCond_Always, ImVec2(0, 0));
    // In a narrow window the panel narrows to stay on screen, down to a width rows still read in.
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // What is left to the right of the panel's start, less a margin of 8. With a work area from 0
    // to 800 and x at 500 that is 280, and the panel is 280 wide; more than 300 is cut to 300, and
    // less than 160 is raised to 160.
    const float room = vp->WorkPos.x + vp->WorkSize.x - (x + 12) - 8;
    ImGui::SetNextWindowSize(ImVec2(std::clamp(room, 160.0f, 300.0f), height));
    ImGui::Begin("Servers##side_panel", nullptr,
                 ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                     // Kept at the back: made while a modal is open, it would otherwise stand above the dimming.
                     ImGuiWindowFlags_NoBringToFrontOnFocus | kNoFocusWhileModal);
    if (ImGui::BeginTabBar("##side_tabs")) {
        if (ImGui::BeginTabItem("Servers##side_servers")) {
            render_server_list(state, config, false);
            ImGui::EndTabItem();
        }
        if (ImGui::BeginTabItem("Rendezvous##side_rdv")) {
            if (!config.direct_enabled) {
                ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyle().Colors[ImGuiCol_TextDisabled]);
                ImGui::TextWrapped("Direct is off (Settings > Privacy > Direct, or \"Use Direct\" below the login).");
                ImGui::PopStyleColor();
                ImGui::Spacing();
            }
            ui::render_rendezvous_list(state, config);
            ImGui::EndTabItem();
        }
        ImGui::EndTabBar();
    }
    ImGui::End();
}

// Host and port stay in the panel's fields between frames, and an entry is made only on Add. The
// form then resets and closes, even if the address was already saved and nothing was added.
void ServerBrowserPanel::render_add_server_form(ClientConfig& config) {
    ImGui::Indent();
    ImGui::TextUnformatted("Host:");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(140);
    ImGui::InputText("##add_host", add_host, sizeof add_host);
    ImGui::SameLine();
    ImGui::TextUnformatted("Port:");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(60);
    ImGui::InputInt("##add_port", &add_port, 0, 0);
    ImGui::SameLine();
    // The port is narrowed to 16 bits on Add, where 65536 would wrap to 0, so the button is
    // disabled outside 1 to 65535. The result is kept in ok so that BeginDisabled and EndDisabled
    // stay paired.
    const bool ok = add_host[0] != '\0' && add_port >= 1 && add_port <= 65535;
    if (!ok) ImGui::BeginDisabled();
    const bool add = ImGui::Button("Add");
    if (!ok) ImGui::EndDisabled();
    if (add) {
        ServerHistoryEntry e;
        e.host = add_host;
        e.port = static_cast<uint16_t>(add_port);
        // Makes the row read "Last: Never" and sorts it below the used servers that are not
        // favourites.
        e.last = 0;
        const std::string address = e.address();
        auto& list = config.server_history;
        if (std::none_of(list.begin(), list.end(), [&](const ServerHistoryEntry& o) { return o.address() == address; })) {
            list.push_back(e);
            config.save_to_file();
        }
        add_host[0] = '\0';
        add_port = 7770;
        add_open = false;
    }
    ImGui::Unindent();
}

// Works on copies of the fields, filled when Edit is chosen in the row's menu. The entry changes
// only on Save, so Cancel has nothing to undo.
void ServerBrowserPanel::render_edit_form(ClientConfig& config) {
    // Ends the edit when its index no longer points into the list, before Save could use it to
    // reach an entry.
    if (edit_index < 0 || edit_index >= static_cast<int>(config.server_history.size())) {
        edit_open = false;
        edit_index = -1;
        return;
    }
    ImGui::Indent();
    ImGui::TextColored(ImVec4(0.5f, 0.7f, 1.0f, 1.0f), "Edit Server");
    ImGui::TextUnformatted("Host:");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(140);
    ImGui::InputText("##edit_host", edit_host, sizeof edit_host);
    ImGui::SameLine();
    ImGui::TextUnformatted("Port:");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(60);
    ImGui::InputInt("##edit_port", &edit_port, 0, 0);
    ImGui::TextUnformatted("Name:");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(200);
    ImGui::InputText("##edit_name", edit_name, sizeof edit_name);
    // The name may be empty; only host and port are required.
    const bool ok = edit_host[0] != '\0' && edit_port >= 1 && edit_port <= 65535;
    if (!ok) ImGui::BeginDisabled();
    const bool save = ImGui::Button("Save");
    if (!ok) ImGui::EndDisabled();
    if (save) {
        ServerHistoryEntry& e = config.server_history[static_cast<size_t>(edit_index)];
        e.host = edit_host;
        e.port = static_cast<uint16_t>(edit_port);
        e.name = edit_name;
        config.save_to_file();
        edit_open = false;
    }
    ImGui::SameLine();
    if (ImGui::Button("Cancel##edit")) edit_open = false;
    ImGui::Unindent();
}

// Draws the buttons, the open form and the rows, then the row menu and, in the modal, the switch
// button. The forms come before the return for an empty list, or the first server could not be
// added.
void ServerBrowserPanel::render_server_list(AppState& state, ClientConfig& config, bool modal) {
    const float s = ui_scale();
    auto& list = config.server_history;
    const int n = static_cast<int>(list.size());
    const bool add = ImGui::Button("Add Server");
    ui::mark_for_tests("Add Server##servers");
    if (add) {
        // The add and edit forms exclude each other: opening this one closes the other, and Edit
        // in the row menu does the reverse.
        add_open = !add_open;
        edit_open = false;
    }
    ImGui::SameLine();
    if (ImGui::Button("Refresh")) state.server_probe_requested = true;
    if (list.empty()) ImGui::TextDisabled("No servers saved. Click 'Add Server' to add one.");
    if (add_open) render_add_server_form(config);
    if (edit_open) render_edit_form(config);
    if (list.empty()) return;
    if (selected_index >= n) selected_index = -1;
    const bool logged_in = state.connection_state == conn::kLoggedIn;
    // Compares with the configured server only, so it means "connected" just together with
    // logged_in.
    const auto is_current = [&](const ServerHistoryEntry& e) { return e.host == config.server_host && e.port == config.server_port; };
    const auto switch_to = [&](const ServerHistoryEntry& e) {
        AppState* st = &state;
        // Host and port are copied, because the entry may be changed or removed before the
        // question is answered. Without a session this runs at once; otherwise it becomes the
        // answer to the confirmation.
        const auto go = [st, host = e.host, port = e.port] {
            st->switch_request = AppState::ServerSwitchRequest{host, port};
            st->server_browser_open = false;
        };
        if (!logged_in) return go();
        // Switching ends the live session: the user says so first.
        const std::string name = e.name.empty() ? e.address() : e.name + " (" + e.address() + ")";
        std::string message = "You leave the server you are signed in to and connect to " + name + ".";
        if (state.voice_channel_id != 0) message += " Your voice call ends too.";
        state.ask_confirm("Switch to " + (e.name.empty() ? e.address() : e.name) + "?", std::move(message), "Switch",
                          go);
    };

    ImGui::Separator();
    const float avail = ImGui::GetContentRegionAvail().y;
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 2 * s));
    // The modal keeps 40 free below the list for the switch button. An available height of 300
    // gives a list of 260, and 60 gives the minimum of 50.
    ImGui::BeginChild("##server_list", ImVec2(0, std::max(50.0f, modal ? avail - 40 : avail)), ImGuiChildFlags_Border);
    const float h = ImGui::GetTextLineHeight();
    const float spacing = ImGui::GetStyle().ItemSpacing.y;
    const float row_h = 2 * h + spacing;
    const long long now = static_cast<long long>(std::time(nullptr));
    // Sorted once before the loop. A star click or a drop inside the loop changes flags and
    // numbers but moves no entry, so the remaining indices stay valid and the new order shows in
    // the next frame.
    const std::vector<int> order = build_sorted_indices(list);
    // The popup is opened after the loop: ImGui derives its id from the id stack, and under this
    // row's PushID it would not match the BeginPopup below.
    bool open_ctx = false;
    for (size_t r = 0; r < order.size(); ++r) {
        const int i = order[r];
        ServerHistoryEntry& e = list[static_cast<size_t>(i)];
        ImGui::PushID(i);
        const ImVec2 start = ImGui::GetCursorPos();
        const std::string sel = "##sel" + std::to_string(i);
        // Covers both lines of the row. AllowOverlap lets the star, drawn over it later, take its
        // own clicks.
        if (ImGui::Selectable(sel.c_str(), selected_index == i, ImGuiSelectableFlags_AllowDoubleClick | ImGuiSelectableFlags_AllowOverlap,
                              ImVec2(0, row_h))) {
            selected_index = i;
            // A double click switches only in the modal and with a live session. Otherwise a click
            // just selects the row.
            if (modal && logged_in && ImGui::IsMouseDoubleClicked(0)) switch_to(e);
        }
        ui::mark_for_tests(("server row " + e.address()).c_str());
        if (e.fav) {
            if (ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceAllowNullID)) {
                // The payload is the position in the vector, not the row number, as
                // reorder_favourites expects. That function also refuses an index that has gone
                // out of range.
                const int payload = i;
                ImGui::SetDragDropPayload("FAV_SERVER", &payload, sizeof payload);
                ImGui::TextUnformatted(e.display().c_str());
                ImGui::EndDragDropSource();
            }
            if (ImGui::BeginDragDropTarget()) {
                if (const ImGuiPayload* p = ImGui::AcceptDragDropPayload("FAV_SERVER"); p && p->DataSize == sizeof(int)) {
                    int from = 0;
                    std::memcpy(&from, p->Data, sizeof from);
                    if (reorder_favourites(list, from, i)) config.save_to_file();
                }
                ImGui::EndDragDropTarget();
            }
        }
        if (ImGui::IsItemClicked(ImGuiMouseButton_Right)) {
            context_index = i;
            open_ctx = true;
        }
        // Content over the selectable.
        ImGui::SetCursorPos(ImVec2(start.x + 4, start.y));
        const ImVec2 p = ImGui::GetCursorScreenPos();
        // Indexed by status: grey for 0, green for 1, red for 2 and yellow for 3. Anything above 3
        // falls back to grey instead of reading past the table.
        static const ImVec4 kDot[] = {{0.5f, 0.5f, 0.5f, 1}, {0.3f, 0.9f, 0.3f, 1}, {0.9f, 0.3f, 0.3f, 1}, {0.7f, 0.7f, 0.3f, 1}};
        ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(p.x + 7, p.y + h / 2), 5, ImGui::GetColorU32(kDot[e.status <= 3 ? e.status : 0]));
        // Drawing through the draw list takes up no layout space, so this reserves the dot's 16
        // for the star that follows.
        ImGui::Dummy(ImVec2(16, h));
        ui::mark_for_tests(("server dot " + e.address()).c_str());
        ImGui::SameLine();
        ImGui::TextColored(e.fav ? ImVec4(1, 0.85f, 0, 1) : ImVec4(0.4f, 0.4f, 0.4f, 1), "%s", e.fav ? "*" : " ");
        if (ImGui::IsItemClicked()) toggle_favourite(config, i, true);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Toggle favorite");
        ImGui::SameLine();
        // The count stands beside a name that fits whole with it; otherwise it starts the second
        // line, so that a name is never cut to a letter to make room for it.
        char count[48] = "";
        // Status 1 with 12 users reads "12/50 online" under a limit of 50, and "12 online" when
        // the limit is 0. The two leading spaces set the count off from the name; the second line
        // skips them with count + 2.
        if (e.status == 1 && e.user_limit > 0) std::snprintf(count, sizeof count, "  %u/%u online", e.users_online, e.user_limit);
        else if (e.status == 1) std::snprintf(count, sizeof count, "  %u online", e.users_online);
        else if (e.status == 3) std::snprintf(count, sizeof count, "  probing...");
        const float line_room = ImGui::GetContentRegionAvail().x - 4;
        const float count_w = count[0] ? ImGui::CalcTextSize(count).x + ImGui::GetStyle().ItemSpacing.x : 0;
        // With 250 of room and a count of 90, a name of 150 has the count beside it. A name of 170
        // does not fit in the 160 left, so the count moves down and the name gets the full 250.
        const bool count_beside = count[0] && line_room - count_w >= ImGui::CalcTextSize(e.display().c_str()).x;
        const float room = count_beside ? line_room - count_w : line_room;
        // In a very narrow list the room can fall below zero; the width asked for is at least that
        // of the dots.
        const std::string name = server_row_name(e, std::max(room, ImGui::CalcTextSize("...").x));
        ImGui::TextUnformatted(name.c_str());
        ui::mark_for_tests(("server name " + e.address()).c_str());
        ui::mark_for_tests(("server text " + name).c_str());
        if (name != e.display() && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", e.display().c_str());
        const ImVec4 grey(0.5f, 0.5f, 0.5f, 1);
        if (count_beside) {
            ImGui::SameLine();
            ImGui::TextColored(e.status == 1 ? ImVec4(0.6f, 0.6f, 0.6f, 1) : grey, "%s", count);
            ui::mark_for_tests(("server count " + e.address()).c_str());
        }
        ImGui::SetCursorPosX(start.x + 4);
        ImGui::PushStyleColor(ImGuiCol_Text, grey);
        if (count[0] && !count_beside) {
            ui::text_ellipsis(count + 2, ImGui::GetContentRegionAvail().x - 4);
            ui::mark_for_tests(("server count " + e.address()).c_str());
            ImGui::SameLine();
        }
        const std::string detail = row_detail(e, now, logged_in && is_current(e));
        ui::text_ellipsis(detail, ImGui::GetContentRegionAvail().x - 4);
        ui::mark_for_tests(("server detail " + e.address()).c_str());
        if (jev_test_hooks()) ui::mark_for_tests(("server line " + detail).c_str());
        ImGui::PopStyleColor();
        // Sets the next row by the fixed row height rather than by what was drawn, so that rows
        // stay evenly spaced whatever the text over the selectable did to the cursor.
        ImGui::SetCursorPos(ImVec2(start.x, start.y + row_h + spacing));
        if (r + 1 < order.size()) ImGui::Separator();
        ImGui::PopID();
    }
    if (open_ctx) ImGui::OpenPopup("##server_ctx");
    if (ImGui::BeginPopup("##server_ctx")) {
        // The menu stays open over several frames, in which the list may shrink, so the index is
        // checked on each of them.
        if (context_index >= 0 && context_index < static_cast<int>(list.size())) {
            ServerHistoryEntry& e = list[static_cast<size_t>(context_index)];
            if (modal && logged_in) {
                if (ImGui::MenuItem("Switch to this server", nullptr, false, !is_current(e))) switch_to(e);
                ImGui::Separator();
            }
            if (ImGui::MenuItem("Edit")) {
                edit_open = true;
                add_open = false;
                edit_index = context_index;
                copy_utf8_bounded(edit_host, sizeof edit_host, e.host);
                edit_port = e.port;
                copy_utf8_bounded(edit_name, sizeof edit_name, e.name);
            }
            if (ImGui::MenuItem("Copy Address")) SDL_SetClipboardText(e.address().c_str());
            if (ImGui::MenuItem("Copy Invite Link")) {
                ConnectionInfo info;
                info.host = e.host;
                info.port = e.port;
                info.server_name = e.name;
                SDL_SetClipboardText(make_connection_string(info).c_str());
            }
            ImGui::Separator();
            // Unlike the star, this keeps favorder, so a server taken off and put back from the
            // menu returns to its former number.
            if (ImGui::MenuItem(e.fav ? "Unfavorite" : "Favorite")) toggle_favourite(config, context_index, false);
            ImGui::Separator();
            if (ImGui::MenuItem("Remove...")) {
                // The callback gets a copy of the address and looks the entry up again when the
                // user agrees. The panel and the config are held by pointer and must outlive the
                // question.
                const std::string address = e.address();
                ServerBrowserPanel* self = this;
                ClientConfig* cfg = &config;
                state.ask_confirm("Remove " + (e.name.empty() ? address : e.name) + " from your servers?",
                                  "Only the saved entry is removed. You can add it again later.", "Remove",
                                  [self, cfg, address] { self->remove_entry(*cfg, address); });
            }
        }
        ImGui::EndPopup();
    }
    ImGui::EndChild();
    ImGui::PopStyleVar();
    // The selection can be -1, when no row was chosen or the chosen one was removed; then there is
    // no button. The button uses the same switch_to as the double click and the menu, so a live
    // session is asked about here too.
    if (modal && selected_index >= 0 && selected_index < static_cast<int>(list.size())) {
        const ServerHistoryEntry& e = list[static_cast<size_t>(selected_index)];
        if (logged_in && is_current(e)) {
            ImGui::TextDisabled("Currently connected");
        } else {
            const bool go = ImGui::Button("Switch Server", ImVec2(140 * s, 30 * s));
            ui::mark_for_tests("Switch Server");
            if (go) switch_to(e);
        }
    }
}

}  // namespace quarn::client
