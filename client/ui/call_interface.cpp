// The ring dialog, the call strip above the main area, the in-call controls and the tag that
// says whether the call's voice travels over a direct peer link.
#include "client/ui/call_interface.h"

#include <imgui.h>

#include <chrono>
#include <cstdio>

#include "client/app/test_hooks.h"
#include "client/av/voice_actions.h"
#include "client/settings/settings_window.h"
#include "client/state/voice_codes.h"
#include "client/ui/badges.h"
#include "client/ui/ui_scale.h"

namespace quarn::client::ui {

// Draws the call controls anew on each frame from AppState and turns presses into calls on the
// network and voice clients or into request fields on the state. The main call slot, `dm_call`, is
// split by phase: an incoming ring goes to the modal dialog, an outgoing ring or a running call to
// the strip, and both stay away while that call's conversation is in view. A second slot,
// `incoming_dm_call`, gets the dialog when the first has no ring to show. In a running call the
// strip nests the link tag and then the controls, which start with the talk state, all on one row.
std::string call_elapsed_text(int64_t seconds) {
    // Without the clamp the remainder would be negative as well: -5 would print as "0:-5".
    if (seconds < 0) seconds = 0;
    char buf[16];
    // Minutes are not carried into hours: 3725 seconds gives "62:05".
    std::snprintf(buf, sizeof buf, "%d:%02d", static_cast<int>(seconds / 60), static_cast<int>(seconds % 60));
    return buf;
}

// Steps every half second and repeats after two: at 1.6 s the index is 3, so "...". `seconds` must
// not be negative, or the index would be too.
const char* ringing_dots(double seconds) {
    static const char* const kDots[] = {"", ".", "..", "..."};
    return kDots[static_cast<int>(seconds * 2) % 4];
}

namespace {

// Only the resting colour is replaced; hovered and held keep the current style. The colour is
// popped before returning, so callers can act on the press at once.
bool coloured_small_button(const char* label, const ImVec4& colour) {
    ImGui::PushStyleColor(ImGuiCol_Button, colour);
    const bool pressed = ImGui::SmallButton(label);
    ImGui::PopStyleColor();
    mark_for_tests(label);
    return pressed;
}

bool marked_small_button(const char* label) {
    const bool pressed = ImGui::SmallButton(label);
    mark_for_tests(label);
    return pressed;
}

// Applies to the item drawn last, so call it before drawing another. Disabled items count too,
// which lets a greyed-out button explain itself. The "%s" keeps a percent sign in a user's name
// from being read as a format.
void tooltip(const char* text) {
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", text);
}

// Linear mix per channel: from 0.2 towards 0.6 with `f` 0.14 gives 0.256. Alpha is forced to 1, so
// the result is opaque even over a translucent style colour.
ImVec4 towards(const ImVec4& from, const Color4& to, float f) {
    return ImVec4(from.x + (to.r - from.x) * f, from.y + (to.g - from.y) * f, from.z + (to.b - from.z) * f, 1.0f);
}

// Dear ImGui shows the part before "##" and hashes the whole string as the ID, so the open test,
// OpenPopup and BeginPopupModal must share this exact text.
constexpr const char* kRingDialog = "Incoming call##dm_ring";

}  // namespace

// Must run on frames without a ring too, since that is how a dialog whose call stopped ringing
// gets closed. If both slots ring, `dm_call` is shown first and the other follows once it no
// longer qualifies.
void render_incoming_call_dialog(AppState& state, NetworkClient& net, VoiceClient& voice) {
    const AppState::DmCallSession* shown = nullptr;
    bool second = false;
    const AppState::DmCallSession& call = state.dm_call;
    // A conversation id of 0 cannot count as being in view, so such a ring still gets the dialog.
    if (call.state == dm_call::kRinging && !call.outgoing && !(call.conversation_id != 0 && viewing_call_conversation(state))) {
        shown = &call;
    } else if (state.incoming_dm_call.state == dm_call::kRinging) {
        shown = &state.incoming_dm_call;
        second = true;
    }
    const bool open = ImGui::IsPopupOpen(kRingDialog);
    if (!shown) {
        // CloseCurrentPopup works only between Begin and End of the popup, so the dialog is begun
        // once more just to close it.
        if (open && ImGui::BeginPopupModal(kRingDialog, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
            ImGui::CloseCurrentPopup();
            ImGui::EndPopup();
        }
        return;
    }
    if (!open) {
        // Centred only on the frame that opens it. Positioning it on every frame would stop the
        // user from dragging it away.
        ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
        ImGui::OpenPopup(kRingDialog);
    }
    if (!ImGui::BeginPopupModal(kRingDialog, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    mark_for_tests(kRingDialog);
    state.animating = true;
    const Theme& theme = state.theme;
    // Copies: the buttons below may empty or move the slot.
    const std::string caller = shown->caller_name;
    const std::string label = peer_label(state, *shown);
    const uint64_t conversation = shown->conversation_id;
    ImGui::TextColored(to_imvec4(theme.success), "%s is calling%s", caller.c_str(), ringing_dots(ImGui::GetTime()));
    // A label other than the caller's own name is taken to mean a group call.
    if (label != caller) {
        ImGui::TextDisabled("Group call: %s", label.c_str());
        mark_for_tests("Group call");
    }
    const std::string cost = accept_cost(state, second);
    if (!cost.empty()) {
        ImGui::TextColored(to_imvec4(theme.warning), "%s", cost.c_str());
        mark_for_tests(("cost: " + cost).c_str());
    }
    ImGui::Spacing();
    const float s = ui_scale();
    ImGui::PushStyleColor(ImGuiCol_Button, to_imvec4(theme.accent_button));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, to_imvec4(theme.accent_button_hovered));
    const bool accept = ImGui::Button("Accept", ImVec2(110 * s, 0));
    ImGui::PopStyleColor(2);
    mark_for_tests("Accept##dm_ring");
    ImGui::SameLine();
    ImGui::PushStyleColor(ImGuiCol_Button, to_imvec4(theme.danger_button));
    const bool decline = ImGui::Button("Decline", ImVec2(110 * s, 0));
    ImGui::PopStyleColor();
    mark_for_tests("Decline##dm_ring");
    bool open_conversation = false;
    // Offered for the main slot only; a ring in the second slot can just be accepted or declined.
    if (!second) {
        ImGui::SameLine();
        open_conversation = ImGui::Button("Open conversation", ImVec2(150 * s, 0));
        mark_for_tests("Open conversation##dm_ring");
    }
    if (accept) {
        accept_call(state, net, voice, second);
    } else if (decline) {
        decline_call(state, net, second);
    } else if (open_conversation) {
        state.navigate_dm(conversation, 0);
    }
    // Opening the conversation leaves the call ringing; the test at the top then keeps the dialog
    // from coming back while that conversation is in view.
    if (accept || decline || open_conversation) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

// `call` refers to the live slot, which ending the call may change. The buttons that end it are
// therefore drawn last, and nothing here reads `call` after them.
void render_call_strip(AppState& state, NetworkClient& net, ClientConfig& config, VoiceClient& voice) {
    const AppState::DmCallSession& call = state.dm_call;
    const bool active = call.state == dm_call::kInProgress, calling = call.state == dm_call::kRinging && call.outgoing;
    if (!active && !calling) return;
    if (call.conversation_id != 0 && viewing_call_conversation(state)) return;
    const Theme& theme = state.theme;
    const float s = ui_scale();
    const ImVec4 bg = towards(ImGui::GetStyleColorVec4(ImGuiCol_ChildBg), active ? theme.success : theme.info,
                              active ? 0.14f : 0.15f);
    // Pushed before BeginChild, which paints the background with it. The strip is one frame high
    // plus 8 scaled pixels, 4 above the content and 4 below.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, bg);
    ImGui::BeginChild("##dm_call_strip", ImVec2(0, ImGui::GetFrameHeight() + 8 * s), ImGuiChildFlags_None,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    mark_for_tests("##dm_call_strip");
    ImGui::SetCursorPos(ImVec2(8 * s, 4 * s));
    ImGui::AlignTextToFramePadding();
    const std::string label = peer_label(state, call);
    if (active) {
        // The steady clock does not follow changes to the system time, so the timer cannot jump
        // with them.
        const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - call.offered_at).count();
        const std::string timer = call_elapsed_text(elapsed);
        ImGui::TextColored(to_imvec4(theme.success), "In call with %s  %s", label.c_str(), timer.c_str());
        mark_for_tests(("In call with " + label).c_str());
        ImGui::SameLine();
        render_direct_call_tag(state);
    } else {
        ImGui::TextColored(ImVec4(0.5f, 0.7f, 1.0f, 1.0f), "Calling %s%s", label.c_str(), ringing_dots(ImGui::GetTime()));
        mark_for_tests(("Calling " + label).c_str());
        state.animating = true;
    }
    ImGui::SameLine(0, 16 * s);
    if (marked_small_button("Open##dm_call_strip")) state.navigate_dm(call.conversation_id, 0);
    tooltip("Go to the conversation");
    ImGui::SameLine(0, 16 * s);
    if (active) {
        render_dm_call_controls(state, net, config, voice);
    } else if (coloured_small_button("Cancel##dm_call_strip", to_imvec4(theme.danger_button))) {
        send_end(state, net);
    }
    ImGui::EndChild();
    ImGui::PopStyleColor();
}

// The first match wins: actual talking hides the key hint, and push-to-talk with key 0 reports the
// missing key instead of naming one to hold.
void render_talk_state(const AppState& state, const ClientConfig& config, bool muted, bool talking) {
    // Muted, the mute button says it all: the key would open nothing.
    if (muted || config.voice_mode == talk::kToggle) return;
    const Theme& theme = state.theme;
    if (talking) {
        ImGui::TextColored(to_imvec4(theme.success), "Talking");
        mark_for_tests("talk state Talking");
    } else if (config.voice_mode == talk::kPushToTalk && config.ptt_key == 0) {
        ImGui::TextColored(ImVec4(0.9f, 0.6f, 0.2f, 1.0f), "No PTT key");
        mark_for_tests("talk state No PTT key");
    } else if (config.voice_mode == talk::kPushToTalk) {
        const std::string hint = "Hold " + format_hotkey(config.ptt_key) + " to talk";
        ImGui::TextColored(to_imvec4(theme.timestamp_text), "%s", hint.c_str());
        mark_for_tests(("talk state " + hint).c_str());
    } else {
        ImGui::TextColored(to_imvec4(theme.timestamp_text), "VAD");
        mark_for_tests("talk state VAD");
        tooltip("Voice activity: your microphone sends while you speak");
    }
    // Keeps the caller's next button on this row. The early return above draws nothing and so
    // leaves the cursor alone.
    ImGui::SameLine();
}

// Mute and deafen are read from the voice client on each frame, not kept here, so a change made
// elsewhere shows up on the next one.
void render_dm_call_controls(AppState& state, NetworkClient& net, ClientConfig& config, VoiceClient& voice) {
    const Theme& theme = state.theme;
    render_talk_state(state, config, voice.muted.load(), voice.sends_voice());
    if (voice.muted.load()) {
        if (coloured_small_button("Unmute##call", to_imvec4(theme.danger_button))) voice.set_muted(false);
    } else if (marked_small_button("Mute##call")) {
        voice.set_muted(true);
    }
    ImGui::SameLine();
    if (voice.deafened.load()) {
        if (coloured_small_button("Undeafen##call", to_imvec4(theme.danger_button))) voice.set_deafened(false);
    } else if (marked_small_button("Deafen##call")) {
        voice.set_deafened(true);
    }
    ImGui::SameLine();
    if (coloured_small_button("Hang Up", ImVec4(0.8f, 0.15f, 0.15f, 1.0f))) send_end(state, net);
}

// The number of other participants picks the layout: up to one gets the pair wording with screen
// sharing, more get a count of direct links. Peer streams are listed after either.
void render_direct_call_tag(AppState& state) {
    const Theme& theme = state.theme;
    const uint64_t others = state.p2p_call_others;
    const char* off_reason = "Direct connections are off (in your Privacy settings, or on this server).";
    if (others <= 1) {
        if (state.p2p_call_direct) {
            ImGui::TextColored(to_imvec4(theme.success), "%s", state.p2p_call_relay ? "Direct (relay)" : "Direct");
            tooltip(state.p2p_call_relay ? "Your voice goes over a direct connection through the server's relay.\n"
                                           "It stays end-to-end encrypted."
                                         : "Your voice goes straight to the other person, not through the server.\n"
                                           "It is end-to-end encrypted.");
            ImGui::SameLine();
            if (state.p2p_sharing) {
                // The sharing buttons only raise a request on the state; nothing is started or
                // stopped here.
                if (marked_small_button("Stop Sharing##p2pshare")) state.p2p_share_stop_request = true;
            } else if (marked_small_button("Share Screen##p2pshare")) {
                state.screen_share_requested = true;
            }
        } else if (state.dm_call.state == dm_call::kInProgress && state.dm_call.participant_ids.size() == 2) {
            uint32_t other = 0;
            for (uint32_t id : state.dm_call.participant_ids)
                if (id != state.own_user_id) other = id;
            std::string reason;
            const auto status = state.p2p_status.find(other);
            // The first cause that holds is the one shown, so a failed link is mentioned only when
            // direct connections are active and the other person is a friend.
            if (!state.p2p_active)
                reason = off_reason;
            else if (!state.is_friend(other))
                reason = "Direct connections are only with friends.";
            else if (status != state.p2p_status.end() && status->second.failed)
                reason = "A direct connection could not be made (they may have direct connections off,\n"
                         "or a strict firewall or NAT is in the way).";
            else
                reason = "Waiting for a direct connection...";
            ImGui::TextDisabled("Through server");
            mark_for_tests("Through server");
            tooltip(("Your voice goes through the server.\n" + reason).c_str());
            ImGui::SameLine();
            // The greyed-out button has an ID of its own and stays hoverable for the tooltip
            // below, which says why sharing is unavailable.
            ImGui::BeginDisabled();
            ImGui::SmallButton("Share Screen##p2pshare_off");
            mark_for_tests("Share Screen##p2pshare_off");
            ImGui::EndDisabled();
            tooltip(("Screen sharing in a call needs a direct connection.\n" + reason).c_str());
        }
    } else if (state.p2p_call_direct_count == 0) {
        // `others` leaves out the user, so 4 others make five people. The size limit is tested
        // first and is the reason given even when direct connections are off.
        const char* reason = others > 4                ? "Direct group calls are for up to five people."
                             : state.p2p_active ? "Direct needs the others to be your friends, with direct connections on."
                                                : off_reason;
        ImGui::TextDisabled("Through server");
        mark_for_tests("Through server");
        tooltip((std::string("Your voice goes through the server.\n") + reason).c_str());
    } else {
        const int direct = static_cast<int>(state.p2p_call_direct_count), all = static_cast<int>(others);
        // With 2 of 3 others linked this reads "Partly direct (2 of 3)", and the tooltip adds how
        // the remaining ones are reached.
        if (state.p2p_call_direct)
            ImGui::TextColored(to_imvec4(theme.success), "Direct (%d)", all);
        else
            ImGui::TextColored(to_imvec4(theme.warning), "Partly direct (%d of %d)", direct, all);
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("Your voice goes straight to %d %s, end-to-end encrypted:\nabout %u kbps of your upload (one "
                              "copy each).%s",
                              direct, direct == 1 ? "person" : "people", state.p2p_call_upload_kbps,
                              state.p2p_call_direct ? ""
                                                    : "\nThe others get it through the server: direct needs each of them\n"
                                                      "to be your friend, with direct connections on.");
    }
    for (const auto& [id, stream] : state.video_streams) {
        if (!stream.over_peer_link) continue;
        ImGui::SameLine();
        // The button labels are the same for every stream, so the stream id keeps their IDs apart.
        ImGui::PushID(static_cast<int>(id));
        if (state.watched_streams.count(id)) {
            // Only the id is stored, so neither the stream map being iterated nor the watched set
            // changes during the loop.
            if (marked_small_button("Stop Watching##p2pwatch")) state.stop_watching_request = id;
        } else if (marked_small_button("Watch##p2pwatch")) {
            state.p2p_watch_request = id;
        }
        tooltip((stream.username + " is sharing their screen").c_str());
        ImGui::PopID();
    }
}

}  // namespace quarn::client::ui
