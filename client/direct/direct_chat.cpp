// The chat with one Direct contact: header with state, call bar and contact menu, the lines,
// the file-transfer cards and the composer; and the dialog of an incoming Direct call.
#include <imgui.h>

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <ctime>

#include "client/app/test_hooks.h"
#include "client/av/voice_actions.h"
#include "client/direct/direct_screens.h"
#include "client/p2p/p2p_files.h"
#include "client/state/interface_codes.h"
#include "client/ui/row_visuals.h"
#include "client/ui/pane_fill.h"
#include "client/ui/imgui_compat.h"
#include "client/ui/ui_scale.h"
#include "core/paths.h"

namespace quarn::client::ui {

namespace {

// ImGui edits this buffer in place over many frames, so it must outlive the call. It holds 63
// bytes and a terminator, and is filled when the contact menu opens.
char g_nick[64];
char g_input[4096];
// Together with the line count below, the chat that was last scrolled to its end; `lines` compares
// both to decide whether to scroll again.
std::string g_last_chat;
size_t g_last_lines = 0;

// A negative alpha, the default, keeps the colour's own; `badge` passes 0.18 for its faint
// background.
ImVec4 v4(const Color4& c, float alpha = -1) { return ImVec4(c.r, c.g, c.b, alpha < 0 ? c.a : alpha); }

std::string shown(const AppState::DirectRow& r) { return r.nickname.empty() ? r.name : r.nickname; }

// The text is drawn unformatted, so a percent sign in a contact's name is shown as it is.
void colored(const Color4& c, const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, v4(c));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

// A word on a tinted rounded rectangle of its own colour.
void badge(const Color4& c, const char* text) {
    const float s = ui_scale();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const ImVec2 size = ImGui::CalcTextSize(text);
    // Drawn before the text so that it lies behind it. The rectangle reaches 4 units past the text
    // on each side, but ImGui's layout counts only the text, so callers leave a gap around a
    // badge.
    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(p.x - 4 * s, p.y - 1 * s),
                                              ImVec2(p.x + size.x + 4 * s, p.y + size.y + 1 * s),
                                              ImGui::GetColorU32(v4(c, 0.18f)), 3 * s);
    colored(c, text);
}

// Draws the controls that fit the call state and whether the call is with this contact. Buttons
// only set request fields in `state`; nothing is started or ended here. A call with someone else
// falls through to the last branch, which offers no controls.
void call_bar(AppState& state, const ClientConfig& config, const AppState::DirectRow& row, const std::string& name) {
    const Theme& th = state.theme;
    const bool this_peer = state.direct_call_peer == row.fingerprint;
    if (state.direct_call_state == direct_call::kIdle) {
        ImGui::BeginDisabled(!row.online);
        if (ImGui::SmallButton("Call##direct_call")) state.direct_call_request = row.fingerprint;
        ImGui::EndDisabled();
        mark_for_tests("Call##direct_call");
        // ImGui reports a disabled item as not hovered unless asked with this flag; without it the
        // "is offline" tooltip would never show.
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
            if (row.online) ImGui::SetTooltip("A voice call straight to %s, no server", name.c_str());
            else ImGui::SetTooltip("%s is offline", name.c_str());
        }
    } else if (state.direct_call_state == direct_call::kCalling && this_peer) {
        // Steps through 0 to 3 twice a second, and the text starts that many characters before the
        // end of "...": at 1.6 seconds 3.2 becomes 3 and all three dots show, while 0 shows none.
        const int dots = static_cast<int>(ImGui::GetTime() * 2) % 4;
        ImGui::PushStyleColor(ImGuiCol_Text, v4(th.info));
        ImGui::Text("Calling%s", &"..."[3 - dots]);
        ImGui::PopStyleColor();
        ImGui::SameLine();
        // Giving up an unanswered call sets the same flag as hanging up a running one.
        if (ImGui::SmallButton("Cancel##direct_call_cancel")) state.direct_call_hang_up = true;
        mark_for_tests("Cancel##direct_call_cancel");
    } else if (state.direct_call_state == direct_call::kInCall && this_peer) {
        // Whole seconds since the call began: 125000 ms make 125, shown as "2:05".
        const long secs = static_cast<long>((now_ms() - state.direct_call_since) / 1000);
        ImGui::PushStyleColor(ImGuiCol_Text, v4(th.success));
        ImGui::Text("In call %ld:%02ld", secs / 60, secs % 60);
        ImGui::PopStyleColor();
        mark_for_tests("direct_in_call");
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Straight to %s: no server at all.", name.c_str());
        ImGui::SameLine();
        render_talk_state(state, config, state.direct_call_muted, state.direct_call_talking);
        if (ImGui::SmallButton(state.direct_call_muted ? "Unmute##direct_mute" : "Mute##direct_mute"))
            state.direct_call_toggle_mute = true;
        // The mark keeps one name although the button's label changes with the mute state.
        mark_for_tests("Mute##direct_mute");
        ImGui::SameLine();
        ImGui::PushStyleColor(ImGuiCol_Button, v4(th.danger_button));
        if (ImGui::SmallButton("Hang Up##direct_hangup")) state.direct_call_hang_up = true;
        ImGui::PopStyleColor();
        mark_for_tests("Hang Up##direct_hangup");
    } else if (state.direct_call_state == direct_call::kRinging && this_peer) {
        // Answered in the ringing dialog; the bar says whose call it is.
        const int dots = static_cast<int>(ImGui::GetTime() * 2) % 4;
        ImGui::PushStyleColor(ImGuiCol_Text, v4(th.info));
        ImGui::Text("Ringing%s", &"..."[3 - dots]);
        ImGui::PopStyleColor();
        mark_for_tests("direct_ringing");
    } else {
        ImGui::TextDisabled("In another call");
        mark_for_tests("direct_other_call");
    }
}

// Has to be called each frame, since ImGui draws a popup only while it is submitted. What the user
// picks is left in `state` as a request that carries the fingerprint.
void contact_menu(AppState& state, const AppState::DirectRow& row, const std::string& name) {
    const float s = ui_scale();
    if (!ImGui::BeginPopup("##direct_contact_menu")) return;
    ImGui::TextDisabled("Met: %s", row.met.empty() ? "?" : row.met.c_str());
    ImGui::Separator();
    ImGui::TextUnformatted("Check number");
    ImGui::SameLine();
    colored(state.theme.info, row.check_number.c_str());
    ImGui::TextDisabled("Read it to %s (a call, in person). The same on both screens:\nnobody changed the codes on the way.",
                        name.c_str());
    // The test of `verified` comes first, so for a verified contact the button is not drawn at
    // all.
    if (!row.verified && ImGui::Button("It matches##direct_verify")) {
        state.direct_verify_request = row.fingerprint;
        ImGui::CloseCurrentPopup();
    }
    ImGui::Separator();
    ImGui::SetNextItemWidth(200 * s);
    ImGui::InputTextWithHint("##direct_nick", "Nickname (only you see it)", g_nick, sizeof g_nick);
    ImGui::SameLine();
    if (ImGui::Button("Save##direct_nick_save")) {
        // An empty field is sent as an empty nickname; a row without a nickname appears under the
        // contact's own name, see `shown`.
        state.direct_nickname_request = AppState::DirectNickname{row.fingerprint, g_nick};
        ImGui::CloseCurrentPopup();
    }
    ImGui::Separator();
    if (ImGui::Selectable("Remove contact##direct_remove")) {
        AppState* st = &state;
        // The confirmation runs in a later frame, when `row` may no longer exist, so the
        // fingerprint is copied. `state` is kept as a pointer and must outlive the question.
        const std::string fp = row.fingerprint;
        state.ask_confirm("Remove " + name + " from your Direct contacts?",
                          "Your chat history with them stays on this computer.", "Remove",
                          [st, fp] { st->direct_remove_request = fp; });
    }
    ImGui::EndPopup();
}

// Lays out name, badge, status, Call button and contact menu. It measures first, then draws the
// name's row up to the menu button, and only then the parts that need lines of their own: the
// status if it did not fit, and below it the bar of an active call.
void header(AppState& state, const ClientConfig& config, const AppState::DirectRow& row, const std::string& name) {
    const float s = ui_scale();
    const Theme& th = state.theme;
    // The status and the badge keep the width of their longest forms, so that what follows them
    // holds still under the pointer as the contact comes online and the link opens.
    static constexpr const char* kLongestStatus = "online, connected";
    static constexpr const char* kLongestBadge = "not verified";
    const char* status = row.online && row.connected ? kLongestStatus : row.online ? "online" : "offline";
    const char* verified = row.verified ? "verified" : kLongestBadge;
    const float pad = ImGui::GetStyle().FramePadding.x;
    // Never less than the button's own width from the edge, so that it is not cut off.
    const float menu_w = ImGui::CalcTextSize("Contact...").x + 2 * pad;
    // Left edge of the menu button. At scale 1 and a right edge of 600, a button 60 wide starts at
    // 530, and one 74 wide at 526.
    const float menu_x = ImGui::GetWindowContentRegionMax().x - std::max(70 * s, menu_w);
    const bool idle = state.direct_call_state == direct_call::kIdle;
    // The sum of the gaps and widths that `status_line` lays out, from the gap before the dot to
    // the badge. A spacing changed there must be changed here too, or the fit is misjudged.
    const float status_w = 12 * s + 10 * s + 2 * s + ImGui::CalcTextSize(kLongestStatus).x + 12 * s +
                           ImGui::CalcTextSize(kLongestBadge).x;
    // Zero during a call, because the call bar then takes no room on this row.
    const float call_w = idle ? 18 * s + ImGui::CalcTextSize("Call").x + 2 * pad : 0;
    // Where the status does not fit beside the name and the Call button, it takes a line of its
    // own under them; judged by the longest forms, so the layout does not change as it does.
    const bool status_beside = ImGui::GetCursorPosX() + ImGui::CalcTextSize(name.c_str()).x + 10 * s +
                                   ImGui::CalcTextSize("DIRECT").x + status_w + call_w + 8 * s <=
                               menu_x;
    // Kept as a lambda because it is drawn at one of two places: beside the name, or after the
    // menu button on the next line.
    const auto status_line = [&] {
        const ImVec2 p = ImGui::GetCursorScreenPos();
        ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(p.x + 4 * s, p.y + ImGui::GetTextLineHeight() * 0.5f), 3.5f * s,
                                                    ImGui::GetColorU32(v4(row.online ? th.presence_online : th.presence_offline)));
        // The circle goes straight to the draw list and takes no room in the layout, so this blank
        // item reserves its 10 units.
        ImGui::Dummy(ImVec2(10 * s, ImGui::GetTextLineHeight()));
        ImGui::SameLine(0, 2 * s);
        ImGui::TextDisabled("%s", status);
        if (jev_test_hooks()) mark_for_tests((std::string("direct_status ") + status).c_str());
        // The gap grows by what the current status lacks: if the longest form is 110 wide and
        // "offline" 45, it is 65 wider than usual, and the badge starts at the same x.
        ImGui::SameLine(0, 12 * s + ImGui::CalcTextSize(kLongestStatus).x - ImGui::CalcTextSize(status).x);
        badge(row.verified ? th.info : th.warning, verified);
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("Check number: %s\nIt should be the same on %s's screen.", row.check_number.c_str(), name.c_str());
    };
    colored(th.text, name.c_str());
    ImGui::SameLine(0, 10 * s);
    badge(th.success, "DIRECT");
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("Straight to %s over a direct connection, end-to-end encrypted.\nNo Jev server sees it; it's "
                          "saved only on your computers.",
                          name.c_str());
    if (status_beside) {
        ImGui::SameLine(0, 12 * s);
        status_line();
    }
    // A call, once it rings or runs, has a line of its own under the header: its controls would
    // run into the contact menu, or past the pane, beside the name.
    if (idle) {
        // The same compensation for the badge, so that the Call button does not move when "not
        // verified" turns into "verified".
        ImGui::SameLine(0, status_beside ? 18 * s + ImGui::CalcTextSize(kLongestBadge).x - ImGui::CalcTextSize(verified).x
                                         : 18 * s);
        call_bar(state, config, row, name);
    }
    // An offset given to SameLine counts from the window's left side, so the button's place does
    // not depend on what was drawn before it.
    ImGui::SameLine(menu_x);
    if (ImGui::SmallButton("Contact...##direct_menu")) {
        ImGui::OpenPopup("##direct_contact_menu");
        // Filled only at the click that opens the menu; doing it each frame would overwrite what
        // the user types. A nickname longer than the buffer is cut and still terminated.
        std::snprintf(g_nick, sizeof g_nick, "%s", row.nickname.c_str());
    }
    mark_for_tests("Contact...##direct_menu");
    contact_menu(state, row, name);
    if (!status_beside) status_line();
    if (!idle) call_bar(state, config, row, name);
}

// Draws the scrolling messages, either grouped under an avatar (cozy) or one row each with the
// time in front. `cards` is the number of transfer cards that will follow, so that room is left
// for them.
void lines(AppState& state, const ClientConfig& config, const AppState::DirectRow& row, const std::string& name,
           size_t cards) {
    const Theme& th = state.theme;
    ImGui::Separator();
    // One row per card and two for the composer, its label and its input line: with 3 cards and
    // rows of 24, 120 stay free. A composer with more rows needs a larger constant. ImGui takes
    // the negative height below as space to leave at the bottom.
    const float below = static_cast<float>(cards + 2) * ImGui::GetFrameHeightWithSpacing();
    ui::begin_child_on_own_colour("##direct_lines", ImVec2(0, -below));
    if (state.direct_lines.empty())
        ImGui::TextDisabled("Say hello. Messages go straight to %s and wait here while they're offline.", name.c_str());
    const ChatRowStyle style = chat_row_style(config);
    const std::string own = state.own_username.empty() ? "You" : state.own_username;
    // A group must be at least this tall, or the avatar of a short one would run into the next
    // group.
    const float min_group = 4 * ui_scale() + style.avatar_size;
    // Negative means that no group has started yet, so there is nothing to pad.
    float header_y = -1;
    const AppState::DirectLine* prev = nullptr;
    for (const auto& l : state.direct_lines) {
        char when[8] = "";
        const std::time_t secs = static_cast<std::time_t>(l.time_ms / 1000);
        std::tm tm{};
        // If the conversion fails, `when` stays the empty string it was set to and the line is
        // drawn without a time.
        if (localtime_r(&secs, &tm)) std::strftime(when, sizeof when, "%H:%M", &tm);
        const Color4& who_colour = l.mine ? th.success : th.info;
        const std::string& who = l.mine ? own : name;
        if (style.cozy) {
            // A new group starts at the first line, when the sender changes, or after a pause of
            // more than five minutes. The pause is measured from the previous line, not from the
            // group's start, so messages four minutes apart stay together however long they go on.
            const bool head = !prev || prev->mine != l.mine || l.time_ms - prev->time_ms > 300000;
            if (head) {
                if (header_y >= 0) {
                    const float moved = ImGui::GetCursorPosY() - header_y;
                    // Fills a short group up: at scale 1 with an avatar of 32 the minimum is 36,
                    // so a group 30 tall gets 6 more.
                    if (moved < min_group) ImGui::Dummy(ImVec2(0, min_group - moved));
                }
                ImGui::Dummy(ImVec2(0, 4 * ui_scale()));
                header_y = ImGui::GetCursorPosY();
                draw_row_avatar(state, config, style, l.mine ? state.own_user_id : 0, who, ImGui::GetCursorScreenPos());
                // Each cozy line, head or not, indents once, and the single Unindent at the end of
                // the loop body undoes it; a branch without its Indent would shift all later
                // lines.
                ImGui::Indent(style.text_indent);
                colored(who_colour, who.c_str());
                ImGui::SameLine();
                colored(th.timestamp_text, when);
            } else {
                ImGui::Indent(style.text_indent);
            }
            // The message is passed as an argument and not as the format, since it may contain
            // percent signs.
            ImGui::TextWrapped("%s", l.text.c_str());
        } else {
            ImGui::PushStyleColor(ImGuiCol_Text, v4(th.timestamp_text));
            ImGui::Text("[%s]", when);
            ImGui::PopStyleColor();
            ImGui::SameLine();
            colored(who_colour, who.c_str());
            ImGui::SameLine();
            ImGui::TextWrapped("%s", l.text.c_str());
        }
        if (l.mine && !l.delivered) {
            ImGui::SameLine();
            ImGui::TextDisabled("(waiting)");
            mark_for_tests("direct_waiting");
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("It goes when %s is online", name.c_str());
        }
        if (style.cozy) ImGui::Unindent(style.text_indent);
        prev = &l;
    }
    // The last group has no following head to pad it, so it is filled up here; otherwise its
    // avatar could reach below the scrollable content.
    if (style.cozy && header_y >= 0) {
        const float moved = ImGui::GetCursorPosY() - header_y;
        if (moved < min_group) ImGui::Dummy(ImVec2(0, min_group - moved));
    }
    // Scrolls to the end only when another chat is opened or the number of lines changes. Doing it
    // each frame would pull the user back down while they read older messages. It must run before
    // EndChild, because it acts on the current window.
    if (row.fingerprint != g_last_chat || state.direct_lines.size() != g_last_lines) {
        ImGui::SetScrollHereY(1.0f);
        g_last_chat = row.fingerprint;
        g_last_lines = state.direct_lines.size();
    }
    ImGui::EndChild();
}

// Draws one row for each transfer with this contact. The peer test must stay the same as the one
// `render_direct_chat` counts with, or the room reserved under the messages will not match.
void transfer_cards(AppState& state, const AppState::DirectRow& row) {
    const float s = ui_scale();
    const Theme& th = state.theme;
    using K = AppState::P2pFileAction;
    for (const P2pFiles::View& v : state.direct_transfers) {
        if (v.peer != row.peer_id) continue;
        // Actions are queued in a separate list, so the transfers are not changed while the loop
        // walks over them.
        const auto act = [&](K::Kind kind, const std::string& path) {
            K a;
            a.kind = kind;
            a.id = v.id;
            a.path = path;
            state.direct_file_actions.push_back(a);
        };
        // Several cards use the same button labels; the transfer's id keeps their ImGui ids apart,
        // so that a click reaches the right card.
        ImGui::PushID(static_cast<int>(v.id));
        switch (v.phase) {
        case P2pFiles::Offered:
            ImGui::PushStyleColor(ImGuiCol_Text, v4(th.info));
            ImGui::Text("%s wants to send you %s (%s)", shown(row).c_str(), v.name.c_str(),
                        direct_size_text(v.size).c_str());
            ImGui::PopStyleColor();
            ImGui::SameLine();
            if (ImGui::SmallButton("Accept##dfacc")) act(K::Accept, "");
            mark_for_tests("Accept##dfacc");
            ImGui::SameLine();
            if (ImGui::SmallButton("Decline##dfdec")) act(K::Decline, "");
            break;
        case P2pFiles::Done:
            ImGui::PushStyleColor(ImGuiCol_Text, v4(th.success));
            ImGui::Text(v.incoming ? "Saved %s" : "Sent %s", v.name.c_str());
            ImGui::PopStyleColor();
            if (v.incoming) {
                ImGui::SameLine();
                if (ImGui::SmallButton("Show in folder##dfrev")) act(K::Reveal, v.path);
                mark_for_tests("Show in folder##dfrev");
            }
            ImGui::SameLine();
            if (ImGui::SmallButton("x##dfdis")) act(K::Dismiss, "");
            break;
        case P2pFiles::Failed:
        case P2pFiles::Cancelled:
            ImGui::PushStyleColor(ImGuiCol_Text, v4(th.error));
            // Without an error text of its own, the card names the phase instead.
            ImGui::Text("%s: %s", v.name.c_str(), v.error.empty() ? p2p_phase_text(v.phase) : v.error.c_str());
            ImGui::PopStyleColor();
            // Only a send that failed can be repeated, not a cancelled one or an incoming file.
            // The retry is queued as a new send of the same path to the same peer, followed by the
            // dismissal of the old card.
            if (!v.incoming && v.phase == P2pFiles::Failed) {
                ImGui::SameLine();
                if (ImGui::SmallButton("Try again##dfretry")) {
                    K send;
                    send.users = {v.peer};
                    send.path = v.path;
                    state.direct_file_actions.push_back(send);
                    act(K::Dismiss, "");
                }
            }
            ImGui::SameLine();
            if (ImGui::SmallButton("x##dfdis")) act(K::Dismiss, "");
            break;
        case P2pFiles::Declined:
            ImGui::PushStyleColor(ImGuiCol_Text, v4(th.error));
            ImGui::Text("%s: %s declined", v.name.c_str(), shown(row).c_str());
            ImGui::PopStyleColor();
            ImGui::SameLine();
            if (ImGui::SmallButton("x##dfdis")) act(K::Dismiss, "");
            break;
        // The phases not listed above, among them Sending and Receiving. Those two show percent
        // and speed, the others the name of their phase.
        default: {
            ImGui::TextDisabled("%s", v.name.c_str());
            ImGui::SameLine();
            char label[64];
            if (v.phase == P2pFiles::Sending || v.phase == P2pFiles::Receiving)
                std::snprintf(label, sizeof label, "%.0f%%  %s/s", v.size ? 100.0 * double(v.done) / double(v.size) : 0.0,
                              direct_size_text(static_cast<uint64_t>(v.rate)).c_str());
            else
                std::snprintf(label, sizeof label, "%s", p2p_phase_text(v.phase));
            // An empty file has size 0, so both the label and the bar avoid the division and show
            // 0. With 3 MB of 4 MB done at 2097152 bytes a second, the bar stands at 0.75 and
            // reads "75%  2.0 MB/s".
            ImGui::ProgressBar(v.size ? float(double(v.done) / double(v.size)) : 0.0f, ImVec2(220 * s, 0), label);
            ImGui::SameLine();
            if (ImGui::SmallButton("Cancel##dfcan")) act(K::Cancel, "");
            break;
        }
        }
        ImGui::PopID();
    }
}

void composer(AppState& state, const AppState::DirectRow& row, const std::string& name) {
    const float s = ui_scale();
    colored(state.theme.success, "[Direct: no server]");
    if (ImGui::Button("+##direct_file", ImVec2(30 * s, 0))) {
        // The callback can outlast `row`, so the peer id is copied into it. `state` is held by
        // reference and must live until the dialog is answered.
        open_file_dialog_then("All files", "*.*", {}, [&state, peer = row.peer_id](const std::string& path) {
            if (path.empty()) return;
            AppState::P2pFileAction a;
            a.users = {peer};
            a.path = path;
            state.direct_file_actions.push_back(a);
        });
    }
    mark_for_tests("+##direct_file");
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Send a file straight to %s (any size)", name.c_str());
    ImGui::SameLine();
    ImGui::SetNextItemWidth(-1);
    // With this flag the field returns true only on Enter, not on each edit.
    if (ImGui::InputTextWithHint("##direct_input", "Message (Enter to send)", g_input, sizeof g_input,
                                 ImGuiInputTextFlags_EnterReturnsTrue)) {
        std::string text = g_input;
        // Cuts whitespace only at the end, so "  hi  " is sent as "  hi". A message of nothing but
        // blanks becomes empty and is not sent, though the field is still cleared.
        while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\t' || text.back() == '\r'))
            text.pop_back();
        if (!text.empty()) state.direct_send_requests.push_back({state.selected_direct_key, text});
        g_input[0] = 0;
        // Enter ends editing in ImGui, so focus is requested again and the next message can be
        // typed without a click.
        ui::focus_next_item(-1);
    }
    mark_for_tests("##direct_input");
}

}  // namespace

// Uses 1024-based units, testing the large ones first: 1023 gives "1023 bytes", 1024 gives "1 KB"
// and 1572864 gives "1.5 MB".
std::string direct_size_text(uint64_t bytes) {
    char buf[32];
    if (bytes > 1073741823ull) std::snprintf(buf, sizeof buf, "%.1f GB", double(bytes) / 1073741824.0);
    else if (bytes > 1048575ull) std::snprintf(buf, sizeof buf, "%.1f MB", double(bytes) / 1048576.0);
    else if (bytes < 1024) std::snprintf(buf, sizeof buf, "%llu bytes", static_cast<unsigned long long>(bytes));
    else std::snprintf(buf, sizeof buf, "%.0f KB", double(bytes) / 1024.0);
    return buf;
}

// Draws the whole chat pane from top to bottom. The selected contact is looked up again each
// frame, so one removed while its chat is open leads to the short notice instead of a stale row.
void render_direct_chat(AppState& state, const ClientConfig& config) {
    const AppState::DirectRow* row = nullptr;
    for (const auto& r : state.direct_rows)
        if (r.fingerprint == state.selected_direct_key) row = &r;
    if (!row) {
        ImGui::TextDisabled("This contact is gone.");
        return;
    }
    const std::string name = shown(*row);
    header(state, config, *row, name);
    // Counted before anything is drawn below the header, because the message area has to know how
    // much room to leave for the cards.
    size_t cards = 0;
    for (const auto& v : state.direct_transfers)
        if (v.peer == row->peer_id) ++cards;
    lines(state, config, *row, name, cards);
    transfer_cards(state, *row);
    composer(state, *row, name);
}

// Must be called each frame, ringing or not: it opens the dialog when a call comes in and also
// closes it when the ringing ends without a click here.
void render_direct_call_dialog(AppState& state) {
    const float s = ui_scale();
    const char* id = "Direct call##direct_ring";
    if (state.direct_call_state == direct_call::kRinging && !ImGui::IsPopupOpen(id)) ImGui::OpenPopup(id);
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // The pivot of one half centres the dialog on the viewport. The position is set only as it
    // appears, so the user can move it afterwards.
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Appearing,
                            ImVec2(0.5f, 0.5f));
    if (!ImGui::BeginPopupModal(id, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    if (state.direct_call_state == direct_call::kRinging) {
        // Stays null if the caller is not among the rows; the dialog then uses a general wording,
        // and accepting does not open a chat.
        const AppState::DirectRow* row = nullptr;
        for (const auto& r : state.direct_rows)
            if (r.fingerprint == state.direct_call_peer) row = &r;
        ImGui::Text("%s is calling", row ? shown(*row).c_str() : "A Direct contact");
        colored(state.theme.success, "Direct: straight to you, no server");
        ImGui::Spacing();
        if (ImGui::Button("Accept##direct_ring_accept", ImVec2(110 * s, 0))) {
            state.direct_call_accept = true;
            if (row) {
                AppState::NavigationRequest nav;
                nav.kind = nav_kind::kDirect;
                nav.text = row->fingerprint;
                state.nav_request = nav;
            }
            ImGui::CloseCurrentPopup();
        }
        mark_for_tests("Accept##direct_ring_accept");
        ImGui::SameLine();
        if (ImGui::Button("Decline##direct_ring_decline", ImVec2(110 * s, 0))) {
            state.direct_call_decline = true;
            ImGui::CloseCurrentPopup();
        }
        mark_for_tests("Decline##direct_ring_decline");
        state.animating = true;
    } else {
        // The call stopped ringing while the dialog was open, so there is nothing left to answer.
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

}  // namespace quarn::client::ui
