// The window-wide layers drawn around the panes: the server-key warning, voice invitations, the
// banners (the reconnect banner among them) and loading strip at the top, modals opened by
// requests in AppState, the screen-share flow, the drop overlay, toasts, the chat effects and the splash.
#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "client/admin/admin_panel.h"
#include "client/app/test_hooks.h"
#include "client/app/version.h"
#include "client/av/video_streamer.h"
#include "client/av/voice_actions.h"
#include "client/e2e/security_windows.h"
#include "client/state/connection_codes.h"
#include "client/ui/imgui_compat.h"
#include "client/ui/message_actions.h"
#include "client/ui/send_record.h"
#include "client/ui/text_fit.h"
#include "client/ui/ui_manager.h"
#include "client/ui/ui_scale.h"
#include "client/ui/user_dialogs.h"
#include "core/paths.h"
#include "core/records_threads.h"
#include "core/records_video.h"

namespace quarn::client {

namespace {

// render_reconnect_banner shows one of these at a time, alone or after the cause of the lost
// connection. It picks by the array's size, so the rotation follows when a line is added or taken
// out. Long lines are fine: the banner cuts what does not fit and shows the whole in a tooltip.
const char* const kFunnyLoadingMessages[] = {
    "Connecting... because staring at a blank screen felt too productive.",
    "Reconnecting. We also miss us when we're gone.",
    "Loading... this is the part where you question your life choices.",
    "Connecting... please pretend this is intentional.",
    "Reconnecting... we dropped the ball, but gracefully.",
    "Loading... great things take time. This isn't one of them.",
    "Connecting... powered by hope and questionable code.",
    "Reconnecting... have you tried turning your expectations off and on again?",
    "Loading... we promise it's doing something. Probably.",
    "HELP IM STUCK IN A LOADING SCREEN FACTORY",
    "One in three apps have connectivity problems.",
    "Connecting... we hired a snail to carry your data. It's slow but reliable.",
    "Reconnecting... we sent a carrier pigeon to the server. It should be there any day now.",
    "More like SLOADING, am I right?",
    "Patience is a virtue and this software is free.",
    "[INSERT LOADING SCREEN TEXT HERE]",
    "If you have network connectivity issues exceeding three hours, contact your IT helpdesk.",
    "Hopefully this thing loads.",
    "lmao this is taking forever",
    "Message left intentionally blank",
    "Wow this is really taking a while, huh",
    "If this is still loading, you should just give up and go outside or something?",
    "For real maybe touch some grass.",
};
// Pins the count, so adding or removing a line fails the build until the number here is changed
// with it.
static_assert(std::size(kFunnyLoadingMessages) == 23);

// Tick count at which the reconnect banner was first drawn, with 0 for not yet. It is set once and
// never cleared, so a later reconnection carries on the same rotation of messages instead of
// starting it over.
uint32_t s_recon_epoch = 0;
// Room for 100 bytes and the terminating zero. It lives outside the method because the input field
// edits it in place over many frames; both buttons of the dialog empty it.
char thread_title_buf[101] = {};
// A copy, because the request in AppState is cleared in the frame that opens the dialog while the
// answer comes many frames later.
AppState::NewThreadRequest thread_create_for;  // what the open dialog creates
bool thread_temporary = false;

// Fade of a timed effect: 1 until its last second, then down to 0.
float effect_fade(int64_t t, int64_t duration) {
    // With a duration of 5000, t = 3000 leaves 2000 and gives 1, and t = 4500 leaves 500 and gives
    // 0.5. Past the end the remainder is negative and is held at 0, so a caller can turn the
    // result into an alpha without a check.
    const int64_t left = duration - t;
    return left >= 1000 ? 1.0f : std::max(0.0f, static_cast<float>(left) / 1000.0f);
}

}  // namespace

// ---------------------------------------------------------------------------
// Before the signed-out branch

void UIManager::render_fingerprint_modal(AppState& state, ClientConfig& config) {
    // The pinned fingerprint doubles as the flag that a decision is pending. While it is set the
    // popup is requested on every call, so it stays up until one of the two buttons clears the
    // string.
    if (state.fingerprint_change_pinned.empty()) return;
    const float s = ui_scale();
    ImGui::OpenPopup("Server Fingerprint Changed");
    if (!ImGui::BeginPopupModal("Server Fingerprint Changed", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    ImGui::TextColored(ImVec4(1, 0.4f, 0.4f, 1), "WARNING: This server's identity has changed.");
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 480 * s);
    ImGui::TextWrapped(
        "The fingerprint for %s:%u differs from the one you trusted previously. This could mean the server was "
        "reinstalled, OR it could mean someone is impersonating it (a man-in-the-middle attack).",
        config.server_host.c_str(), static_cast<unsigned>(config.server_port));
    ImGui::PopTextWrapPos();
    ImGui::Text("Previously trusted: %s", state.fingerprint_change_pinned.c_str());
    ImGui::Text("Now seen:           %s", state.fingerprint_change_offered.c_str());
    ImGui::TextUnformatted("If you didn't expect this, disconnect now and verify with the server admin.");
    // The dialog can also appear while logged in, where this statement would not hold, so it is
    // limited to the other states.
    if (state.connection_state != conn::kLoggedIn) ImGui::TextDisabled("Nothing was sent to the server. Trusting lets you log in again.");
    if (ImGui::Button("Trust new fingerprint", ImVec2(200 * s, 0))) {
        // The new fingerprint goes into the first history entry with the same host and port; host
        // alone would mix up two servers on one machine. If no entry matches, none is added. The
        // stored name is replaced only by a non-empty one, so a server that has not given its name
        // yet does not wipe it.
        for (ServerHistoryEntry& e : config.server_history) {
            if (e.host == config.server_host && e.port == config.server_port) {
                e.fingerprint = state.fingerprint_change_offered;
                if (!state.server_name.empty()) e.name = state.server_name;
                break;
            }
        }
        // Cleared only after the loop, which still reads the offered value. Emptying the pinned
        // one is what keeps the popup from being requested again on the next call.
        state.fingerprint_change_pinned.clear();
        state.fingerprint_change_offered.clear();
        ImGui::CloseCurrentPopup();
    }
    ui::mark_for_tests("Trust new fingerprint");
    ImGui::SameLine();
    if (ImGui::Button("Disconnect", ImVec2(120 * s, 0))) {
        state.fingerprint_change_pinned.clear();
        state.fingerprint_change_offered.clear();
        // Only a request: the connection is not closed here, in the middle of drawing the dialog.
        state.disconnect_requested = true;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// One popup per pending invitation, in order. Dear ImGui keeps one modal per level, so the
// first is shown; once answered the next takes its place in the same pass.
void UIManager::render_voice_invites(AppState& state, NetworkClient& net, VoiceClient& voice) {
    const float s = ui_scale();
    size_t i = 0;
    while (i < state.voice_invites.size()) {
        // Copied rather than referenced: joining a channel is handed the whole state, and the
        // entry is erased further down, so a reference into the vector could dangle.
        const VoiceInviteReceived invite = state.voice_invites[i];
        // The part after ## is not displayed but belongs to the popup's identity, so invitations
        // from different users are different popups under the same title.
        const std::string id = "Voice Invite##" + std::to_string(invite.from_user_id);
        if (!ImGui::IsPopupOpen(id.c_str())) ImGui::OpenPopup(id.c_str());
        // EndPopup must be called only after a successful begin, so this exit skips it. Later
        // invitations wait as well, since the loop goes on only after an answer.
        if (!ImGui::BeginPopupModal(id.c_str(), nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
        ImGui::Text("%s invited you to voice channel \"%s\"", invite.from_username.c_str(), invite.channel_name.c_str());
        if (state.voice_invites_dropped > 0) {
            // Picks the grammar: a count of 1 reads "1 more invitation was dropped", 3 reads "3
            // more invitations were dropped".
            const bool one = state.voice_invites_dropped == 1;
            ImGui::TextDisabled("%zu more invitation%s dropped", state.voice_invites_dropped, one ? " was" : "s were");
            ui::mark_for_tests("##invites_dropped");
        }
        const bool accept = ImGui::Button("Accept", ImVec2(120 * s, 0));
        ui::mark_for_tests("Accept");
        ImGui::SameLine();
        const bool decline = ImGui::Button("Decline", ImVec2(120 * s, 0));
        ui::mark_for_tests("Decline");
        if (accept || decline) {
            if (accept) ui::join_voice_channel(state, net, voice, invite.channel_id);
            // The index is not advanced: after the erase the next invitation sits at the same
            // position, and the continue below opens it at once. The popup of the answered one has
            // to be closed and ended before that, or the next would be opened inside it.
            state.voice_invites.erase(state.voice_invites.begin() + static_cast<std::ptrdiff_t>(i));
            // The dropped count belongs to the current run of invitations and starts again from
            // zero once all of them are answered.
            if (state.voice_invites.empty()) state.voice_invites_dropped = 0;
            ImGui::CloseCurrentPopup();
            ImGui::EndPopup();
            continue;
        }
        ImGui::EndPopup();
        return;
    }
}

// ---------------------------------------------------------------------------
// Top of the main window

void UIManager::render_plaintext_banner(AppState& state) {
    // The dismissal is kept in the window object, not in AppState, and nothing in this method
    // takes it back.
    if (banner_dismissed || !state.connection_plaintext) return;
    const float s = ui_scale();
    const Color4& e = state.theme.error;
    // The theme's error colour darkened to 70 percent, so that the white text stands out. This
    // colour stays pushed until after EndChild, apart from the three button colours, which are
    // popped inside the child.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(e.r * 0.7f, e.g * 0.7f, e.b * 0.7f, 0.9f));
    ImGui::BeginChild("##PlaintextWarn", ImVec2(0, 24 * s), ImGuiChildFlags_None, ImGuiWindowFlags_NoScrollbar);
    const char* text = "WARNING: Connection is NOT encrypted";
    const float w = ImGui::GetWindowWidth();
    ImGui::SetCursorPos(ImVec2((w - ImGui::CalcTextSize(text).x) * 0.5f, 3));
    ImGui::TextColored(ImVec4(1, 1, 1, 1), "%s", text);
    const ImGuiStyle& style = ImGui::GetStyle();
    // The close button's width is worked out before it is drawn, so that it can be placed from the
    // right edge. A letter 7 wide with padding 4 gives 15, and the button starts 19 from the edge;
    // the 16 is the least distance for very small fonts.
    const float bw = ImGui::CalcTextSize("x").x + style.FramePadding.x * 2;
    ImGui::SetCursorPos(ImVec2(w - std::max(16.0f, bw + 4), 2));
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(1, 1, 1, 0.2f));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(1, 1, 1, 0.3f));
    if (ImGui::SmallButton("x##banner")) banner_dismissed = true;
    ui::mark_for_tests("x##banner");
    ImGui::PopStyleColor(3);
    ImGui::EndChild();
    ui::mark_for_tests("##PlaintextWarn");
    ImGui::PopStyleColor();
}

// Shows progress between login and the first usable channel. Each call first looks for a reason to
// finish: nothing to load, the open channel's history present, or more than 20 seconds gone. Any
// of them sets loading_done, after which the method returns at its first line.
void UIManager::render_loading_strip(AppState& state) {
    if (state.connection_state != conn::kLoggedIn || loading_done) return;
    const uint32_t now = SDL_GetTicks();
    const bool have_channels = !state.channels.empty();
    // A server with no channels, or an open channel it does not list, has no history to wait for.
    const bool nothing_to_load = state.channel_list_received && !state.find_channel(state.current_channel_id);
    if (nothing_to_load || (have_channels && state.history_loaded.count(state.current_channel_id))) {
        // Zero means that the clock has not started, so a tick count of exactly 0 is stored as 1.
        // The start is noted even when loading ends on the first call.
        if (loading_started_ms == 0) loading_started_ms = now ? now : 1;
        loading_done = true;
        return;
    }
    if (loading_started_ms == 0) loading_started_ms = now ? now : 1;
    // Gives up after 20 seconds, so that a reply that never comes does not leave the strip up for
    // good. The unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFF00 to
    // 0x100 it gives 512.
    if (now - loading_started_ms > 20000) {
        loading_done = true;
        return;
    }
    // Keeps frames coming while the strip is up; an idle window would not draw, and the timeout
    // above is checked only when this method runs.
    state.animating = true;
    const float s = ui_scale();
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // The pivot of 0.5 puts the window's middle, not its left edge, at the given x, so it stays
    // centred whatever width the text gives it.
    ImGui::SetNextWindowPos(ImVec2(vp->WorkPos.x + vp->WorkSize.x * 0.5f, vp->WorkPos.y + 4 * s), ImGuiCond_Always, ImVec2(0.5f, 0));
    ImGui::SetNextWindowBgAlpha(0.9f);
    ImGui::Begin("##loading_strip", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_AlwaysAutoResize |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing);
    ImGui::TextDisabled("Loading %s%s", state.server_name.empty() ? "the server" : state.server_name.c_str(),
                        have_channels ? ": messages" : ": channels");
    ui::mark_for_tests(have_channels ? "loading: messages" : "loading: channels");
    ImGui::SameLine();
    // The bar shows the stage, not a measured share: 0.4 while the channel list is awaited, 0.75
    // while the open channel's messages are.
    ImGui::ProgressBar(have_channels ? 0.75f : 0.4f, ImVec2(160 * s, 6 * s), "");
    ImGui::End();
}

// ---------------------------------------------------------------------------
// After the main window

void UIManager::render_thread_create(AppState& state, NetworkClient& net) {
    const char* id = "Create Thread##thread_create";
    // The request is consumed in one frame: it opens the popup, is copied and is cleared. Left
    // set, it would open the dialog again right after Create or Cancel. The popup is opened and
    // begun with the same id at the same level, as Dear ImGui requires.
    if (state.thread_create) {
        ImGui::OpenPopup(id);
        thread_create_for = *state.thread_create;
        state.thread_create.reset();
    }
    if (!ImGui::BeginPopupModal(id, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    const float s = ui_scale();
    ImGui::TextUnformatted("Thread Title (max 100 chars):");
    ImGui::SetNextItemWidth(350);
    ImGui::InputText("##thread_title", thread_title_buf, sizeof thread_title_buf);
    ui::mark_for_tests("##thread_title");
    ImGui::Checkbox("Temporary", &thread_temporary);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Temporary threads purge all messages when they expire");
    // The length is in bytes, so a letter outside ASCII counts for more than one. The buffer
    // already stops input at 100, which leaves an empty title as the case that disables Create.
    const size_t len = std::strlen(thread_title_buf);
    ImGui::BeginDisabled(len < 1 || len > 100);
    const bool create = ImGui::Button("Create", ImVec2(120 * s, 0));
    ImGui::EndDisabled();
    ui::mark_for_tests("Create##thread");
    ImGui::SameLine();
    const bool cancel = ImGui::Button("Cancel", ImVec2(120 * s, 0));
    // The request is filled from the dialog's variables before the block below resets them. The
    // channel and parent message come from the saved copy, so changing channels while the dialog
    // is open does not move the thread.
    if (create) {
        ThreadCreateRequest req;
        req.channel_id = thread_create_for.channel_id;
        req.parent_message_id = thread_create_for.message_id;
        req.name = thread_title_buf;
        req.is_temporary = thread_temporary;
        ui::send_awaited(state, net, MessageType::ThreadCreateRequest, req, req.channel_id);
    }
    // Both ways out leave the fields empty, so the next thread does not begin with the last one's
    // title or its temporary mark.
    if (create || cancel) {
        thread_title_buf[0] = 0;
        thread_temporary = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// While the lost session is retried the window stays as it was, readable, scrollable and typed
// into; one strip at its top says so and offers the retry and the way out.
void UIManager::render_reconnect_banner(AppState& state) {
    if (!state.reconnecting) return;
    const float s = ui_scale();
    const ImGuiStyle& style = ImGui::GetStyle();
    const Color4& tone = state.theme.warning;
    char line[96];
    std::snprintf(line, sizeof line, "Reconnecting...   Attempt %d / %d", static_cast<int>(state.reconnect_attempts),
                  static_cast<int>(AppState::kMaxReconnectAttempts));
    // Stays empty unless a retry is being waited for, and the emptiness is tested below to leave
    // the text out of both measuring and drawing. Milliseconds are rounded up: 2400 shows as 3s
    // and 1 as 1s, so a wait still running never reads 0s.
    char retry[48] = "";
    if (state.reconnect_delay_ms > 0 && state.connection_state == conn::kReconnectWait)
        std::snprintf(retry, sizeof retry, "Retrying in %ds...", static_cast<int>((state.reconnect_delay_ms + 999) / 1000));
    // One row where the status, a little of the cause and the buttons fit; else the cause and the
    // buttons take a second row, so that nothing runs past the strip's edge.
    const float w = ImGui::GetContentRegionAvail().x, pad = 8 * s, gap = 16 * s, lead = pad + 36 * s;
    const float bw = 100 * s, buttons = 2 * bw + style.ItemSpacing.x;
    const float status_w = ImGui::CalcTextSize(line).x + (retry[0] ? gap + ImGui::CalcTextSize(retry).x : 0);
    // The 80 units are the least width worth giving to the cause. At scale 1, with a status 200
    // wide and item spacing 8, the sum is 44 + 200 + 16 + 80 + 16 + 208 + 8 = 572, so a strip 572
    // wide or more gets one row.
    const bool one_row = lead + status_w + gap + 80 * s + gap + buttons + pad <= w;
    const float row_h = ImGui::GetFrameHeight() + 6 * s;
    const float height = one_row ? row_h : 2 * row_h;
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(tone.r * 0.45f, tone.g * 0.45f, tone.b * 0.45f, 0.95f));
    ImGui::BeginChild("##ReconnectBanner", ImVec2(0, height), ImGuiChildFlags_None,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    const float text_y = (row_h - ImGui::GetTextLineHeight()) * 0.5f;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 wp = ImGui::GetWindowPos();
    const uint32_t ticks = SDL_GetTicks();
    // Runs from 0 to 1 every 600 ms, and each dot is lit for a third of that. At tick 900 the
    // phase is 0.5, which times 3 truncates to 1, so the middle dot is lit.
    const double phase = std::fmod(ticks / 600.0, 1.0);
    for (int k = 0; k < 3; ++k) {
        const bool lit = static_cast<int>(phase * 3) % 3 == k;
        dl->AddCircleFilled(ImVec2(wp.x + pad + 4 * s + 11.2f * s * k, wp.y + row_h * 0.5f), 3.5f * s,
                            IM_COL32(255, 255, 255, lit ? 220 : 77));
    }
    // Without continuous frames the dots would stand still and the messages would not change.
    state.animating = true;
    ImGui::SetCursorPos(ImVec2(lead, text_y));
    const float status_room = w - lead - pad;
    ImGui::TextColored(ImVec4(1, 1, 1, 1), "%s", ui::ellipsized(line, status_room).c_str());
    ui::mark_for_tests("Reconnecting...");
    if (retry[0]) {
        // Measured against the full status line. The countdown is shown whole or not at all, where
        // the status itself is shortened with an ellipsis.
        const float after = ImGui::CalcTextSize(line).x + gap;
        if (after + ImGui::CalcTextSize(retry).x <= status_room) {
            ImGui::SameLine(0, gap);
            ImGui::TextColored(ImVec4(0.75f, 0.85f, 1, 1), "%s", retry);
            ui::mark_for_tests("##reconnect_retry_in");
        }
    }
    // The buttons keep the right end; what is said of the cause takes the room between.
    const float right = w - pad - buttons;
    // In the one-row layout the cause follows on the status line and the buttons share that row.
    // Otherwise both drop by one row height, and the cause starts at the left padding, since there
    // are no dots beside it.
    const float row_y = one_row ? 0 : row_h;
    if (one_row) {
        ImGui::SameLine(0, gap);
    } else {
        ImGui::SetCursorPos(ImVec2(pad, row_y + text_y));
    }
    if (s_recon_epoch == 0) s_recon_epoch = ticks;
    // Moves to the next message every 4 seconds, and the starting one depends on when the banner
    // first appeared. With an epoch of 50000 and ticks at 59000 it is 2 + 50 = 52, which modulo 23
    // gives message 6.
    const uint32_t index = ((ticks - s_recon_epoch) / 4000 + s_recon_epoch / 1000) % std::size(kFunnyLoadingMessages);
    const std::string said = state.reconnect_text.empty() ? std::string(kFunnyLoadingMessages[index])
                                                          : state.reconnect_text + ". " + kFunnyLoadingMessages[index];
    // What is left between the cursor and the buttons. In a very narrow strip it can be negative;
    // unless more than an ellipsis fits, the text is left out.
    const float room = right - gap - ImGui::GetCursorPosX();
    if (room > ImGui::CalcTextSize("...").x) {
        ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.9f, 0.88f, 0.82f, 1));
        const std::string shown = ui::ellipsized(said, room);
        ImGui::TextUnformatted(shown.c_str());
        ImGui::PopStyleColor();
        ui::mark_for_tests("##reconnect_cause");
        // Cut, it is whole in a tooltip, wrapped so that it keeps inside a small window; also
        // while the composer being typed into is the active item.
        if (shown != said && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem)) {
            ImGui::BeginTooltip();
            ImGui::PushTextWrapPos(ImGui::GetFontSize() * 32);
            ImGui::TextUnformatted(said.c_str());
            ImGui::PopTextWrapPos();
            ui::mark_for_tests(("tooltip " + said).c_str());
            ImGui::EndTooltip();
        }
    }
    // In a strip narrower than the buttons the computed left edge would be negative; they then
    // start at the padding and run off the right side, which keeps Retry Now reachable first.
    ImGui::SetCursorPos(ImVec2(std::max(right, pad), row_y + (row_h - ImGui::GetFrameHeight()) * 0.5f));
    // Both buttons only leave a flag in AppState, so the connection does not change while the
    // banner is still being drawn.
    if (ImGui::Button("Retry Now", ImVec2(bw, 0))) state.reconnect_pending = true;
    ui::mark_for_tests("Retry Now");
    ImGui::SameLine();
    if (ImGui::Button("Disconnect##reconnect", ImVec2(bw, 0))) state.disconnect_requested = true;
    ui::mark_for_tests("Disconnect##reconnect");
    ImGui::EndChild();
    ui::mark_for_tests("##ReconnectBanner");
    ImGui::PopStyleColor();
}

// Takes a share from the request to its start. The request flag opens the picker; a finished
// choice is stored in AppState and then goes one of two ways, to the direct call or to the server.
// Closing the picker without a choice withdraws the request.
void UIManager::render_screen_share(AppState& state, NetworkClient& net, ClientConfig& config) {
    // The flag stays set while the picker is open, hence the test that keeps it from being opened
    // again on each frame.
    if (state.screen_share_requested && !screen_share_picker.is_open()) screen_share_picker.open();
    if (screen_share_picker.is_open() && screen_share_picker.render()) {
        state.screen_share_target = screen_share_picker.target;
        state.screen_share_target_kind = screen_share_picker.target.kind;
        state.screen_share_target_index = static_cast<int32_t>(screen_share_picker.target.output_index);
        state.screen_share_requested = false;
        // The direct path is taken only in a call with no voice channel joined; when both are
        // active, the voice channel gets the stream. This branch sets flags and sends nothing
        // itself.
        if (state.dm_call.state == dm_call::kInProgress && state.voice_channel_id == 0) {
            state.dm_call_screen_share_requested = true;
            state.p2p_share_request = true;
        } else {
            // The encoder is probed before the request is built, because the server is told the
            // codec. The same value is kept in AppState, so that the announced codec and the
            // recorded one agree.
            state.screen_share_encoder = VideoStreamer::probe_best_encoder();
            state.video_codec = static_cast<uint8_t>(state.screen_share_encoder);
            VideoStreamStartRequest req;
            req.channel_id = state.voice_channel_id;
            // The casts keep only the low bits, so the configured size must stay within 65535 and
            // the frame rate within 255.
            req.width = static_cast<uint16_t>(config.stream_width);
            req.height = static_cast<uint16_t>(config.stream_height);
            req.fps = static_cast<uint8_t>(config.stream_fps);
            req.has_audio = true;
            req.codec = static_cast<uint8_t>(state.screen_share_encoder);
            BinaryWriter w;
            serialize(w, req);
            net.send(MessageType::VideoStreamStartRequest, w);
        }
    }
    // Runs after the picker has been drawn, so it sees a picker cancelled in this very frame. With
    // the flag left set, the next frame would open the picker again.
    if (!screen_share_picker.is_open()) state.screen_share_requested = false;
}

void UIManager::render_drop_overlay(AppState& state) {
    if (!state.drag_active) return;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // The foreground list is painted over every window and takes no input, so the overlay dims the
    // whole viewport without being a window itself.
    ImDrawList* fg = ImGui::GetForegroundDrawList();
    fg->AddRectFilled(vp->Pos, ImVec2(vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y), IM_COL32(0, 0, 0, 128));
    const char* text = "Drop file to upload";
    const ImVec2 ts = ImGui::CalcTextSize(text);
    fg->AddText(ImVec2(vp->Pos.x + (vp->Size.x - ts.x) * 0.5f, vp->Pos.y + (vp->Size.y - ts.y) * 0.5f), IM_COL32(255, 255, 255, 230), text);
}

void UIManager::render_dialogs(AppState& state, NetworkClient& net, ClientConfig& config) {
    // The calls here are unconditional: whether a dialog has anything to show is decided inside
    // each function.
    ui::render_report_dialog(state, net);
    ui::render_signing_keys_window(state, net);
    ui::render_rules_dialog(state, net);
    ui::render_mod_notes_window(state, net);
    ui::render_profile_window(state, net, config);
    ui::render_moderate_dialog(state, net);
    ui::render_nickname_dialog(state, config);
    ui::render_custom_status_dialog(state, net);
    ui::render_warning_dialog(state);
    ui::render_confirm_dialog(state, state.theme);
    ui::render_key_lock_dialog(state);
}

void UIManager::render_toasts(AppState& state) {
    // A toast's time on screen starts at the first frame that draws it: one made in a frame that
    // took longer than its life (a busy machine) would otherwise go before anybody saw it.
    static int64_t last_drawn_at = 0;
    const int64_t now = now_ms();
    // The time of the previous call is taken and replaced before the early return, so it stays
    // current while there are no toasts. Otherwise the first toast after a quiet spell would be
    // compared with a long past frame.
    const int64_t previous = last_drawn_at;
    last_drawn_at = now;
    if (state.toasts.empty()) return;
    const auto lifetime = [](const Toast& t) { return toast_lifetime_ms(t); };
    std::vector<Toast> kept;
    for (Toast& t : state.toasts) {
        // Newer than the previous call means not drawn yet. With calls at 1000 and 9000 and a
        // toast made at 1200, its start moves to 9000 and its age is 0; with a life of 5000 it
        // would otherwise be dropped unseen.
        if (t.created_at > previous) t.created_at = now;
        if (now - t.created_at <= lifetime(t)) kept.push_back(std::move(t));
    }
    state.toasts = std::move(kept);
    const float s = ui_scale();
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImDrawList* dl = ImGui::GetForegroundDrawList();
    // The wrapping width of the text. The 20 are the padding of 10 on each side, added back to the
    // sizes below, so a toast is at most about 320 units wide at scale 1.
    const float ww = 320 * s - 20;
    const size_t n = state.toasts.size();
    // At most three are drawn, the newest first: they are at the back of the vector, so entry i is
    // n - 1 - i, and with five toasts it is 4, 3 and 2. Older ones stay in the list with their
    // time running and appear if a newer one goes first.
    size_t shown = std::min<size_t>(n, 3);
    std::vector<ImVec2> sizes;
    float stack_w = 0, stack_h = 0;
    for (size_t i = 0; i < shown; ++i) {
        const ImVec2 ts = ImGui::CalcTextSize(state.toasts[n - 1 - i].text.c_str(), nullptr, false, ww);
        sizes.emplace_back(ts.x + 20, ts.y + 20);
        stack_w = std::max(stack_w, ts.x + 20);
        // A gap of 4 goes between toasts but not before the first: heights of 36 and 50 make a
        // stack of 90. height_of and the drawing loop use the same gap and must change together
        // with this.
        stack_h += ts.y + 20 + (i ? 4 : 0);
    }
    float right = vp->Pos.x + vp->Size.x - 8;
    float bottom = vp->Pos.y + vp->Size.y - 72 * s;
    // Toasts stay on top of everything but keep out of an open modal's way: above it, below it or
    // beside it, wherever the stack fits; where only some fit, the newest of them; over it only
    // when it leaves no room at all.
    constexpr float kModalGap = 8;
    const auto height_of = [&](size_t k) {
        float h = 0;
        for (size_t i = 0; i < k; ++i) h += sizes[i].y + (i ? 4 : 0);
        return h;
    };
    // How many of the newest toasts fit into a given height. A negative room, as when a modal
    // touches the window's edge, gives 0.
    const auto fitting = [&](float room) {
        size_t k = 0;
        while (k < shown && height_of(k + 1) <= room) ++k;
        return k;
    };
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    // Searched from the topmost popup down; the first visible modal settles the matter and ends
    // the loop. Plain popups and hidden windows are passed over. The stack is internal to Dear
    // ImGui, which is why the internal header is included.
    for (int p = g.OpenPopupStack.Size - 1; p >= 0; --p) {
        const ImGuiWindow* m = g.OpenPopupStack[p].Window;
        if (!m || !(m->Flags & ImGuiWindowFlags_Modal) || !(m->Active || m->WasActive) || m->Hidden) continue;
        const ImRect box(m->Pos, ImVec2(m->Pos.x + m->Size.x, m->Pos.y + m->Size.y));
        // The modal leaves the usual corner free, so the toasts stay there.
        if (!box.Overlaps(ImRect(right - stack_w, bottom - stack_h, right, bottom))) break;
        // Both rooms keep the gap to the modal and to the window's edge. In a viewport 800 high
        // with a modal from 200 to 600, each is 200 - 16 = 184, and a stack of 90 goes above with
        // its bottom at 192.
        const size_t above = fitting(box.Min.y - kModalGap - (vp->Pos.y + kModalGap));
        const size_t under = fitting(vp->Pos.y + vp->Size.y - kModalGap - (box.Max.y + kModalGap));
        if (above == shown) {
            bottom = box.Min.y - kModalGap;
        } else if (under == shown) {
            // The toasts are drawn upwards from the bottom line, so below the modal that line is
            // the stack's full height further down.
            bottom = box.Max.y + kModalGap + stack_h;
        } else if (box.Min.x - kModalGap - stack_w >= vp->Pos.x + kModalGap) {
            // Beside means to the left: the stack keeps its height on screen and only its right
            // edge moves.
            right = box.Min.x - kModalGap;
        } else if (above > 0 || under > 0) {
            // The count has to be reduced before the next line, which places the bottom by the
            // height of the toasts that remain. If not even one fits, nothing is changed and the
            // toasts lie over the modal.
            shown = std::max(above, under);
            bottom = above >= under ? box.Min.y - kModalGap : box.Max.y + kModalGap + height_of(shown);
        }
        break;
    }
    float below = 0;
    for (size_t i = 0; i < shown; ++i) {
        const Toast& t = state.toasts[n - 1 - i];
        const float bw = sizes[i].x, bh = sizes[i].y;
        const float left = right - bw;
        // The newest toast sits on the bottom line, and each older one goes above the heights and
        // gaps added up so far.
        const float top = bottom - bh - below;
        below += bh + 4;
        const int64_t age = now - t.created_at, life = lifetime(t);
        // Opaque until the last kToastFadeMs of its life, then linear down to 0. The filter at the
        // top has removed everything older than its life, so the result does not go negative.
        const float a = age <= life - kToastFadeMs ? 1.0f : static_cast<float>(life - age) / kToastFadeMs;
        const auto c = [&](float v) { return static_cast<int>(v * 255); };
        dl->AddRectFilled(ImVec2(left, top), ImVec2(left + bw, top + bh), IM_COL32(30, 31, 34, static_cast<int>(180 * a)), 6);
        dl->AddRect(ImVec2(left, top), ImVec2(left + bw, top + bh),
                    IM_COL32(c(t.color[0]), c(t.color[1]), c(t.color[2]), static_cast<int>(100 * a)), 6, 0, 1);
        // Uses the same wrapping width as the measuring above; with another one the text would
        // break differently and no longer match its box.
        dl->AddText(ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(left + 10, top + 10),
                    IM_COL32(c(t.color[0]), c(t.color[1]), c(t.color[2]), static_cast<int>(255 * a)), t.text.c_str(), nullptr, ww);
        // Shapes on a draw list are not Dear ImGui items, so there is no last item to mark and the
        // rectangle is passed explicitly. The number counts from the newest toast.
        if (jev_test_hooks()) {
            const std::string mark = "##toast " + std::to_string(i);
            ui::mark_rect_for_tests(ImHashStr(mark.c_str()), left, top, left + bw, top + bh, mark.c_str());
        }
    }
}

// Confetti, character rain, snowfall and the colour flash, on the foreground layer.
void UIManager::render_effects(AppState& state) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const ImVec2 o = vp->Pos, size = vp->Size;
    ImDrawList* fg = ImGui::GetForegroundDrawList();
    const int64_t now = now_ms();

    if (!state.effect_particles.empty()) {
        std::vector<AppState::EffectParticle>& ps = state.effect_particles;
        // Removed before being moved: anything older than 4 seconds or more than 50 below the
        // window. The age limit matches the fade below, which reaches 0 at the same moment.
        ps.erase(std::remove_if(ps.begin(), ps.end(),
                                [&](const AppState::EffectParticle& p) { return now - p.spawned_at > 4000 || p.y > size.y + 50; }),
                 ps.end());
        for (AppState::EffectParticle& p : ps) {
            // Each drawn frame counts as a sixtieth of a second. Adding 4.666667 to the speed per
            // frame makes 280 per second at 60 frames, and a speed of 60 moves a particle by one
            // pixel per frame.
            p.vy += 4.666667f;
            p.vx *= 0.995f;
            p.x += p.vx / 60;
            p.y += p.vy / 60;
            p.angle += p.spin / 60;
            const int64_t age = now - p.spawned_at;
            // Opaque for 3 seconds, then fading for one: an age of 3500 gives 0.5.
            const float a = age <= 3000 ? 1.0f : 1.0f - static_cast<float>(age - 3000) / 1000.0f;
            // The top byte, the alpha, is replaced by the fade, so an alpha given in the
            // particle's own colour has no effect.
            const ImU32 col = (p.color & 0x00FFFFFFu) | (static_cast<ImU32>(255 * std::max(0.0f, a)) << 24);
            const ImVec2 c(o.x + p.x, o.y + p.y);
            const float cs = std::cos(p.angle), sn = std::sin(p.angle), hw = p.width / 2, hh = p.height / 2;
            // Turns an offset from the particle's centre by its angle. The corners are passed in
            // order around the rectangle, as a filled quad needs.
            const auto corner = [&](float dx, float dy) { return ImVec2(c.x + dx * cs - dy * sn, c.y + dx * sn + dy * cs); };
            fg->AddQuadFilled(corner(-hw, -hh), corner(hw, -hh), corner(hw, hh), corner(-hw, hh), col);
        }
        state.animating = true;
    }

    // A start time of 0 means that the effect is off. The rain, the snow and the colour flash each
    // put it back to 0 once their duration has passed.
    if (state.matrix_effect_started_at != 0) {
        const int64_t t = now - state.matrix_effect_started_at;
        if (t > static_cast<int64_t>(state.matrix_effect_duration_ms)) {
            state.matrix_effect_started_at = 0;
        } else {
            const float f = effect_fade(t, state.matrix_effect_duration_ms);
            const int columns = static_cast<int>(size.x / 14);
            const double ts = static_cast<double>(t) / 1000.0;
            for (int k = 0; k < columns; ++k) {
                // Nothing is stored per column: speed, starting offset and characters all derive
                // from the column number, so a column behaves the same in each frame. The
                // multiplication scatters neighbouring numbers so that the columns do not fall in
                // step.
                uint32_t h = static_cast<uint32_t>(k) * 0x9E3779B1u;
                // Speeds are 80 to 279 pixels per second and offsets 0 to 999. Column 0 has speed
                // 80 and offset 0, so after 2 seconds its head is at 160 and its first character,
                // 100 higher, at y = 60.
                const double head = std::fmod((h % 200 + 80) * ts + (h / 256) % 1000, size.y + 200.0);
                for (int l = 0; l < 14; ++l) {
                    const float y = static_cast<float>(head - 100 - 16 * l);
                    if (y >= -16 && y <= size.y) {
                        // The remainder of 90 plus 33 keeps to the codes 33 to 122, which are all
                        // printable. The time term changes the characters six times a second.
                        const char ch[2] = {static_cast<char>((h + static_cast<uint32_t>(6 * ts + l)) % 90 + 33), 0};
                        // The leading character is brightest, and the trail thins out upwards: at
                        // l = 7 it has half the strength of the trail's start.
                        const ImU32 col = l == 0 ? IM_COL32(200, 240, 200, static_cast<int>(255 * f))
                                                 : IM_COL32(30, 110, 30, static_cast<int>(255 * 0.85f * f * (1 - l / 14.0f)));
                        fg->AddText(ImVec2(o.x + 14.0f * k, o.y + y), col, ch);
                    }
                    // Advanced for characters outside the window too, so what a position shows
                    // does not depend on how much of the trail is visible. Speed and offset were
                    // taken from the value before the loop.
                    h += 17;
                }
            }
            state.animating = true;
        }
    }

    if (state.snow_effect_started_at != 0) {
        const int64_t t = now - state.snow_effect_started_at;
        if (t > static_cast<int64_t>(state.snow_effect_duration_ms)) {
            state.snow_effect_started_at = 0;
        } else {
            // At least 1, since the width is a divisor below and a window without width would
            // divide by zero.
            const int w = std::max(1, static_cast<int>(size.x));
            // Four new flakes per frame, thinned to one in the last second. Flakes already in the
            // air outlive the effect, because they are ordinary particles.
            const int n = static_cast<int64_t>(state.snow_effect_duration_ms) - t < 1000 ? 1 : 4;
            for (int i = 0; i < n; ++i) {
                AppState::EffectParticle p;
                p.x = static_cast<float>(std::rand() % w);
                // Starts 10 to 49 pixels above the top edge, so the flakes drift into view instead
                // of popping up.
                p.y = static_cast<float>(-10 - std::rand() % 40);
                p.vx = static_cast<float>(std::rand() % 40 - 20);
                p.vy = static_cast<float>(std::rand() % 40 + 30);
                p.width = p.height = static_cast<float>(std::rand() % 4 + 3);
                p.color = IM_COL32(240, 245, 255, 230);
                p.spawned_at = now;
                // Appended after the particle loop has finished, as growing the vector inside it
                // would invalidate its iteration. A new flake is therefore first drawn in the next
                // frame.
                state.effect_particles.push_back(p);
            }
            state.animating = true;
        }
    }

    if (state.disco_effect_started_at != 0) {
        const int64_t t = now - state.disco_effect_started_at;
        if (t > static_cast<int64_t>(state.disco_effect_duration_ms)) {
            state.disco_effect_started_at = 0;
        } else {
            const float fade = effect_fade(t, state.disco_effect_duration_ms);
            // One and a half turns of the colour wheel per second, each split into six segments.
            // At t = 500 the turn is at 0.75, so p is 4.5: segment 4 with q = 0.5, which gives red
            // 127, green 0 and blue 255.
            const double ph = 1.5 * static_cast<double>(t) / 1000.0;
            const float p = static_cast<float>((ph - std::floor(ph)) * 6);
            // Capped at 5 because rounding to float can bring p to exactly 6.
            const int seg = std::min(5, static_cast<int>(p));
            const float q = p - static_cast<float>(seg);
            const auto b = [](float v) { return static_cast<int>(255 * v); };
            int r = 0, g = 0, bl = 0;
            switch (seg) {
            case 0: r = 255, g = b(q), bl = 0; break;
            case 1: r = b(1 - q), g = 255, bl = 0; break;
            case 2: r = 0, g = 255, bl = b(q); break;
            case 3: r = 0, g = b(1 - q), bl = 255; break;
            case 4: r = b(q), g = 0, bl = 255; break;
            default: r = 255, g = 0, bl = b(1 - q); break;
            }
            // The alpha is at most 60 of 255, so the window stays readable under the tint.
            fg->AddRectFilled(o, ImVec2(o.x + size.x, o.y + size.y), IM_COL32(r, g, bl, static_cast<int>(60 * fade)));
            state.animating = true;
        }
    }
}

void UIManager::render_splash(AppState& state, const Theme& theme) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    char version[32];
    std::snprintf(version, sizeof version, "v%s", kClientVersion);
    ImDrawList* fg = ImGui::GetForegroundDrawList();
    // Once the splash is over, this method only draws the faint version text in the lower right
    // corner.
    if (splash_done) {
        const ImVec2 ts = ImGui::CalcTextSize(version);
        fg->AddText(ImVec2(vp->Pos.x + vp->Size.x - ts.x - 6, vp->Pos.y + vp->Size.y - ts.y - 6), IM_COL32(140, 140, 150, 110), version);
        return;
    }
    const uint32_t now = SDL_GetTicks();
    // The clock starts at the first frame drawn rather than at program start, so slow loading does
    // not use up the splash.
    if (splash_started_ms == 0) splash_started_ms = now ? now : 1;
    const uint32_t e = now - splash_started_ms;
    // A click, one of three keys or any active item, such as a field being typed into, ends the
    // splash early. Checking the time here as well keeps e below 1200 for everything that follows.
    if (ImGui::IsAnyItemActive() || ImGui::IsMouseClicked(0) || ImGui::IsMouseClicked(1) ||
        ImGui::IsKeyPressed(ImGuiKey_Escape) || ImGui::IsKeyPressed(ImGuiKey_Space) || ImGui::IsKeyPressed(ImGuiKey_Enter) ||
        e >= 1200) {
        splash_done = true;
        return;
    }
    // An idle window draws nothing by itself: the hold asks for the frame its fade starts at,
    // and the fade draws on until the splash is done.
    if (e < 800)
        state.want_frame_at(now_ms() + (800 - e));
    else
        state.animating = true;
    // Held for 800 ms, then faded over 400: at e = 1000 it is 0.5. Background, logo and both texts
    // use the same value and vanish together.
    const float A = e <= 800 ? 1.0f : 1.0f - static_cast<float>(e - 800) / 400.0f;
    const float s = ui_scale();
    ImGui::SetNextWindowPos(vp->Pos);
    ImGui::SetNextWindowSize(vp->Size);
    ImGui::SetNextWindowBgAlpha(0);
    // An empty, fully transparent window; what is seen of the splash goes to the foreground list.
    // It takes no input, so clicks reach the windows beneath it.
    ImGui::Begin("##splash_overlay", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoSavedSettings | kNoFocusWhileModal);
    ImGui::End();
    const ImVec2 c(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f);
    // Covers the viewport in the theme's background colour, and as its alpha falls the panes show
    // through.
    fg->AddRectFilled(vp->Pos, ImVec2(vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y),
                      IM_COL32(static_cast<int>(theme.window_bg.r * 255), static_cast<int>(theme.window_bg.g * 255),
                               static_cast<int>(theme.window_bg.b * 255), static_cast<int>(255 * A)));
    // Skipped when no logo was loaded, leaving just the text. At scale 1 the tile is 160 square
    // and runs from 110 above the centre to 50 below it, which leaves 10 before the first line of
    // text.
    if (logo_texture) {
        const float h = 80 * s;
        draw_logo_tile(fg, logo_texture, ImVec2(c.x - h, c.y - 30 - h), ImVec2(c.x + h, c.y - 30 + h), theme.button, A);
    }
    const ImVec2 tj = ImGui::CalcTextSize("Jev");
    fg->AddText(ImVec2(c.x - tj.x / 2, c.y + 60), IM_COL32(220, 200, 140, static_cast<int>(255 * A)), "Jev");
    const ImVec2 tv = ImGui::CalcTextSize(version);
    fg->AddText(ImVec2(c.x - tv.x / 2, c.y + 80), IM_COL32(140, 140, 150, static_cast<int>(255 * A)), version);
}

}  // namespace quarn::client
