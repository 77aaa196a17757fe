// The DM conversation: header with the call button, key-trust lines, call bars, its rows handed
// to the list engine (client/chat/virtual_list.h) and drawn, the typing line and the jump button.
#include "client/dm/dm_panel.h"

#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "client/app/test_hooks.h"
#include "client/av/voice_actions.h"
#include "client/chat/chat_effect.h"
#include "client/chat/markdown.h"
#include "client/chat/message_view_util.h"
#include "client/chat/shown_text.h"
#include "client/direct/direct_screens.h"
#include "client/dm/otr_pane.h"
#include "client/state/connection_codes.h"
#include "client/ui/avatars.h"
#include "client/ui/channel_sidebar.h"
#include "client/ui/flair.h"
#include "client/ui/glyph_coverage.h"
#include "client/ui/send_record.h"
#include "client/ui/text_fit.h"
#include "client/ui/ui_scale.h"
#include "client/ui/user_context_menu.h"
#include "client/ui/pane_fill.h"
#include "core/records_voice.h"
#include "core/utf8.h"

namespace quarn::client {

namespace {

// Row ids of DM messages in the shared row effects, apart from channel message ids.
constexpr uint64_t kDmRowBit = uint64_t{1} << 62;

// Hands back a reference, either into config.nicknames or to the name passed in, so the result
// must not outlive either of them; a temporary string as the name would leave it dangling. An
// entry with an empty nickname counts as no nickname.
const std::string& nickname_or(const ClientConfig& config, const std::string& name) {
    auto it = config.nicknames.find(name);
    return it != config.nicknames.end() && !it->second.empty() ? it->second : name;
}

// The search is a plain substring match on bytes. The check for an empty my_name matters: without
// it the needle would be a bare "@" and any at sign would light up the row while the own name is
// not known.
bool mentions(const std::string& content, const std::string& my_name) {
    if (content.find("@everyone") != std::string::npos) return true;
    return !my_name.empty() && content.find("@" + my_name) != std::string::npos;
}

}  // namespace

// Takes milliseconds since the epoch and gives local 24-hour time. The division drops the
// milliseconds: 90500 becomes 90 s, shown as "00:01" where local time is UTC. Both failure paths
// return a text of the same five characters, so the layout around it keeps its shape.
std::string format_dm_timestamp(int64_t ms) {
    const std::time_t t = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return "??:??";
    char buf[16];
    if (std::strftime(buf, sizeof buf, "%H:%M", &tm) == 0) return "??:??";
    return buf;
}

// Sizes are bytes, not characters, and limit decides whether to cut while keep decides where. The
// result can reach keep + 3 bytes, so keep has to be chosen with the dots in mind.
std::string dm_cut(const std::string& text, size_t limit, size_t keep) {
    if (text.size() <= limit) return text;
    // text[k] is the first byte dropped. If it is a UTF-8 continuation byte the cut would split a
    // character, so k walks back to that character's lead byte. With "héllo" (6 bytes), limit 4
    // and keep 2, text[2] is the second byte of é, k falls to 1 and the result is "h...". If keep
    // reaches the full size, text[k] is the terminator, which std::string allows to be read.
    size_t k = std::min(keep, text.size());
    while (k > 0 && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80) --k;
    return text.substr(0, k) + "...";
}

// Called once a frame while the panel shows. The order of the calls is the order on screen from
// top to bottom, with the list last because it takes the height that is left.
void DmPanel::render(AppState& state, NetworkClient& net, ClientConfig& config, VoiceClient& voice) {
    // The animation clock counts from the first frame drawn; render_list subtracts start_ticks
    // when it works out the time for moving pictures.
    if (!started) {
        start_ticks = SDL_GetTicks();
        started = true;
    }
    const uint64_t cid = state.current_dm_id;
    if (cid == 0) {
        ImGui::TextColored(col(state.theme.timestamp_text), "Select a conversation to start messaging");
        ui::mark_for_tests("Select a conversation to start messaging");
        return;
    }
    // Stays null when the conversation list does not hold the current id. The header then shows a
    // bare "@", the key lines are left out and the list draws without read receipts, so code that
    // takes conv must test it first.
    const DmConversationDescriptor* conv = nullptr;
    for (const DmConversationDescriptor& c : state.dm_conversations)
        if (c.conversation_id == cid) conv = &c;
    render_header(state, net, config, voice, conv);
    if (conv) render_key_trust(state, *conv);
    // The button in render_header just raises this flag. OpenPopup has to run at the same ID level
    // as BeginPopupModal below, or ImGui would not match the two names. Clearing the flag makes
    // one click open the popup once.
    if (start_call_requested) {
        ImGui::OpenPopup("Start call?");
        start_call_requested = false;
    }
    if (ImGui::BeginPopupModal("Start call?", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::TextUnformatted("Start a call in this conversation?");
        // The box shows the opposite of the setting. A tick is saved to the file at once, so it
        // holds even if the user then presses Cancel.
        bool dont_ask = !config.confirm_dm_calls;
        if (ImGui::Checkbox("Don't ask again", &dont_ask)) {
            config.confirm_dm_calls = !dont_ask;
            config.save_to_file();
        }
        ImGui::Separator();
        if (ImGui::Button("Call")) {
            ui::start_call(state, net, voice, cid);
            ImGui::CloseCurrentPopup();
        }
        ui::mark_for_tests("Start call?##call");
        ImGui::SameLine();
        if (ImGui::Button("Cancel")) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
    render_call_bars(state, net, config, voice);
    ImGui::Separator();
    render_list(state, net, config, conv);
}

// Builds the title from the other participants, then lays out the row from the right edge inwards,
// so that the title is the part that gets shortened.
void DmPanel::render_header(AppState& state, NetworkClient& net, ClientConfig& config, VoiceClient& voice,
                            const DmConversationDescriptor* conv) {
    std::string title = "@";
    if (conv) {
        bool first = true;
        for (size_t i = 0; i < conv->participant_names.size(); ++i) {
            const std::string& name = conv->participant_names[i];
            // Ids and names are parallel lists, but the id list may be shorter. A name without an
            // id is treated as if its id were 0. The name test beside it also drops the own entry
            // when the ids do not identify it.
            const bool me = i < conv->participant_ids.size() ? conv->participant_ids[i] == state.own_user_id
                                                              : state.own_user_id == 0;
            if (me || name == state.own_username) continue;
            if (!first) title += ", ";
            title += shown_name(nickname_or(config, name));
            first = false;
        }
    }
    // "Call" keeps the right edge and "Off the Record" stands before it; a long title gives way.
    const ImGuiStyle& style = ImGui::GetStyle();
    // Positions are relative to the window. With right 600, a "Call" width of 40, spacing 8 and an
    // "Off the Record" width of 100, call_x is 560 and otr_x is 452; a cursor at 8 then leaves the
    // title 452 - 8 - 8 = 436.
    const float right = ImGui::GetWindowContentRegionMax().x;
    const float call_w = ImGui::CalcTextSize("Call").x + 2 * style.FramePadding.x;
    const float otr_w = ui::otr_button_width(state);
    const float call_x = right - call_w;
    const float otr_x = call_x - style.ItemSpacing.x - otr_w;
    const float room = (otr_w > 0 ? otr_x : call_x) - style.ItemSpacing.x - ImGui::GetCursorPosX();
    // In a very narrow window room can be negative, so the title is given at least the width of
    // the dots.
    const std::string shown = fit_to_width(title, std::max(room, ImGui::CalcTextSize("...").x));
    ImGui::TextColored(col(state.theme.text), "%s", shown.c_str());
    if (shown != title && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", title.c_str());
    ui::mark_for_tests("##dm_title");
    // GetItemRectMax is in screen coordinates while SameLine counts from the window, hence the
    // subtraction of the window position. The max pushes a button to the right instead of over the
    // item before it when the row is too narrow.
    ui::render_otr_button(state, std::max(otr_x, ImGui::GetItemRectMax().x - ImGui::GetWindowPos().x + style.ItemSpacing.x));
    ImGui::SameLine(std::max(call_x, ImGui::GetItemRectMax().x - ImGui::GetWindowPos().x + style.ItemSpacing.x));
    const AppState::DmCallSession& call = state.dm_call;
    const bool here = call.state != dm_call::kIdle && call.conversation_id == state.current_dm_id;
    if (here) {
        // Drawn faded with the click result dropped, not through BeginDisabled, so the button does
        // nothing while this conversation already has a call, ringing or under way.
        ImGui::PushStyleVar(ImGuiStyleVar_Alpha, 0.4f);
        ImGui::SmallButton("Call");
        ImGui::PopStyleVar();
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("Already in a call here");
    } else {
        // When another call, a voice channel or a session token with any nonzero byte is present,
        // the confirmation popup is passed over and ui::start_call gets the click directly,
        // whatever confirm_dm_calls says.
        const bool busy = (call.state != dm_call::kIdle && call.conversation_id != state.current_dm_id) ||
                          state.voice_channel_id != 0 ||
                          std::any_of(state.voice_session_token.begin(), state.voice_session_token.end(),
                                      [](uint8_t b) { return b != 0; });
        if (ImGui::SmallButton("Call")) {
            if (config.confirm_dm_calls && !busy) start_call_requested = true;
            else ui::start_call(state, net, voice, state.current_dm_id);
        }
    }
    ui::mark_for_tests("Call##dm_header");
}

// Goes through the other participants that have a pinned key. A changed key is reported in groups
// as well; the quiet verified or not verified line appears just in one-to-one conversations with
// advanced security on.
void DmPanel::render_key_trust(AppState& state, const DmConversationDescriptor& conv) {
    if (!state.pin_dm_keys) return;
    for (size_t i = 0; i < conv.participant_ids.size(); ++i) {
        const uint32_t uid = conv.participant_ids[i];
        if (uid == state.own_user_id) continue;
        const DmKeyPins::Pin* pin = state.dm_key_pins.pin(uid);
        if (!pin) continue;
        // The name list can be shorter than the id list; the number then stands in for the name.
        const std::string name = i < conv.participant_names.size() ? conv.participant_names[i] : std::to_string(uid);
        // In a group several participants can show buttons with the same labels. The user id on
        // the ID stack keeps their clicks apart.
        ImGui::PushID(static_cast<int>(uid));
        // Records whose number is wanted and raises the open flag; nothing is opened here.
        auto safety_button = [&] {
            if (ImGui::SmallButton("Safety number")) {
                state.safety_number_user = uid;
                state.safety_number_open = true;
            }
        };
        // A non-empty offered key means the server sent a key that is not the pinned one. The
        // pinned one stays in use until the user accepts, and a key the user had verified earns
        // the stronger, red warning.
        if (!pin->offered_key.empty()) {
            if (pin->verified)
                ImGui::TextColored(ImVec4(0.95f, 0.35f, 0.3f, 1),
                                   "The server sent a new encryption key for %s. You had verified the old key.",
                                   name.c_str());
            else
                ImGui::TextColored(ImVec4(1.0f, 0.6f, 0.2f, 1), "The server sent a new encryption key for %s.",
                                   name.c_str());
            ImGui::TextWrapped("Your client still encrypts to the old key, so %s may not be able to read new "
                               "messages. Accept the new key only if %s tells you (not in this DM) that they have "
                               "a new device.",
                               name.c_str(), name.c_str());
            // pin is not read again after this call, which may change the stored pins. Keep it so:
            // the code below works from uid and the copied name.
            if (ImGui::SmallButton("Accept new key")) state.accept_dm_key_change(uid);
            ImGui::SameLine();
            safety_button();
            ImGui::Separator();
        } else if (!conv.is_group && state.advanced_security_on) {
            if (pin->verified) ImGui::TextColored(ImVec4(0.45f, 0.65f, 1.0f, 1), "Key verified");
            else ImGui::TextDisabled("Key not verified");
            ImGui::SameLine();
            safety_button();
        }
        ImGui::PopID();
    }
}

// At most one bar is drawn, for the call that belongs to the conversation on screen. A call in
// another conversation, or none, leaves the space to the list.
void DmPanel::render_call_bars(AppState& state, NetworkClient& net, ClientConfig& config, VoiceClient& voice) {
    const float s = ui_scale();
    const Theme& th = state.theme;
    const uint64_t cid = state.current_dm_id;
    const AppState::DmCallSession& call = state.dm_call;
    // Puts the next item on the same line, n pixels in from the right edge of the content.
    auto at = [](float n) { ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - n); };
    const ImVec4 child = ImGui::GetStyle().Colors[ImGuiCol_ChildBg];
    // Blends from the child background towards a colour by the share f and makes the result
    // opaque. A background channel of 0.10 and a colour channel of 0.50 with f 0.12 give 0.10 +
    // 0.40 * 0.12 = 0.148.
    auto toward = [&](const Color4& c, float f) {
        return ImVec4(child.x + (c.r - child.x) * f, child.y + (c.g - child.y) * f, child.z + (c.b - child.z) * f, 1);
    };
    if (call.conversation_id != cid || call.state == dm_call::kIdle) return;
    // The call that rings here is answered here: the ring dialog stays away from its conversation.
    // (A second call waiting behind one under way always rings in the dialog.)
    if (call.state == dm_call::kRinging && !call.outgoing) {
        ImGui::PushStyleColor(ImGuiCol_ChildBg, col(ui::tint(th.success, 0.18f)));
        ImGui::BeginChild("##incoming_call", ImVec2(0, 50 * s), ImGuiChildFlags_Border);
        ui::mark_for_tests("##incoming_call");
        ImGui::TextColored(col(th.success), "%s is calling...", call.caller_name.c_str());
        at(140);
        ImGui::PushStyleColor(ImGuiCol_Button, col(th.accent_button));
        if (ImGui::Button("Accept", ImVec2(60 * s, 0))) ui::accept_call(state, net, voice, false);
        ui::mark_for_tests("Accept##incoming_call");
        ImGui::PopStyleColor();
        if (ImGui::IsItemHovered()) {
            const std::string cost = ui::accept_cost(state, false);
            if (!cost.empty()) ImGui::SetTooltip("%s", cost.c_str());
        }
        ImGui::SameLine();
        ImGui::PushStyleColor(ImGuiCol_Button, col(th.danger_button));
        if (ImGui::Button("Decline", ImVec2(60 * s, 0))) ui::decline_call(state, net, false);
        ui::mark_for_tests("Decline##incoming_call");
        ImGui::PopStyleColor();
        ImGui::EndChild();
        ImGui::PopStyleColor();
    } else if (call.state == dm_call::kInProgress) {
        // One row when everything fits, else the tag and the controls wrap to rows of their own,
        // the bar growing to hold them instead of scrolling.
        const ImGuiStyle& st = ImGui::GetStyle();
        // The child's height must be given before its content is drawn, so the row count comes
        // from the frame before and a change of wrapping settles one frame later. Two rows with a
        // frame height of 20 and spacing 4 need 44; with a window padding of 8 above and below,
        // the bar is 60 high at scale 1 instead of 36.
        const float rows_h = call_rows_ * ImGui::GetFrameHeight() + (call_rows_ - 1) * st.ItemSpacing.y;
        ImGui::PushStyleColor(ImGuiCol_ChildBg, toward(th.success, 0.12f));
        ImGui::BeginChild("##active_call", ImVec2(0, std::max(36 * s, rows_h + 2 * st.WindowPadding.y)), ImGuiChildFlags_Border,
                          ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
        // Counted from the time of the offer on the steady clock, so changes to the system time do
        // not disturb it, and never shown below zero. 125 seconds read "2:05"; minutes run on past
        // the hour, so 3700 seconds read "61:40".
        const auto since = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - call.offered_at).count();
        const long secs = static_cast<long>(std::max<int64_t>(0, since));
        ImGui::AlignTextToFramePadding();
        ImGui::TextColored(col(th.success), "In call  %ld:%02ld", secs / 60, secs % 60);
        ImGui::SameLine();
        ImGui::TextColored(ImVec4(0.6f, 0.6f, 0.6f, 1), "(%zu participants)", call.participant_ids.size());
        int rows = 1;
        ImGui::SameLine();
        // The tag's width is known only after drawing, so the test uses the width from the last
        // frame. SameLine comes first because the space available has to be read at the spot where
        // the tag would stand.
        if (call_tag_w_ > ImGui::GetContentRegionAvail().x) {
            ImGui::NewLine();
            ++rows;
        }
        // The group makes the whole tag one item, so that GetItemRectSize gives its full width for
        // the next frame. The controls below are measured in the same way.
        ImGui::BeginGroup();
        ui::render_direct_call_tag(state);
        ImGui::EndGroup();
        call_tag_w_ = ImGui::GetItemRectSize().x;
        const float right = ImGui::GetWindowContentRegionMax().x - call_controls_w_;
        ImGui::SameLine();
        if (call_controls_w_ > ImGui::GetContentRegionAvail().x) {
            ImGui::NewLine();
            ++rows;
            // Keeps the controls flush right on their own row. If they are wider than the bar,
            // right falls left of the cursor and the max starts them at the normal left edge.
            ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), right));
        } else {
            ImGui::SameLine(right);
        }
        ImGui::BeginGroup();
        ui::render_dm_call_controls(state, net, config, voice);
        ImGui::EndGroup();
        call_controls_w_ = ImGui::GetItemRectSize().x;
        ui::mark_for_tests("dm call controls");
        // Stored after the row has been laid out; the next frame takes the bar's height from it.
        call_rows_ = rows;
        ImGui::EndChild();
        ui::mark_for_tests("##active_call");
        ImGui::PopStyleColor();
    } else if (call.state == dm_call::kRinging && call.outgoing) {
        ImGui::PushStyleColor(ImGuiCol_ChildBg, toward(th.info, 0.15f));
        ImGui::BeginChild("##calling_bar", ImVec2(0, 36 * s), ImGuiChildFlags_Border);
        ImGui::TextColored(col(th.info), "Calling...");
        at(70);
        ImGui::PushStyleColor(ImGuiCol_Button, col(th.danger_button));
        // Sends the end record and nothing more. state.dm_call is not touched here, so the bar
        // remains until the call state changes elsewhere.
        if (ImGui::SmallButton("Cancel")) ui::send_record(net, MessageType::DmCallEnd, DmCallEnd{call.call_id});
        ImGui::PopStyleColor();
        ImGui::EndChild();
        ImGui::PopStyleColor();
    }
}

// The conversation's rows as the list engine walks them. A row not yet confirmed has no id: it is
// laid out wherever it lies and keeps no height.
struct DmPanel::DmRows : MessageRows<AppState::DmDisplayMessage> {
    // These references point at the panel, the state and locals of render_list, so a DmRows object
    // lives for one render_list call and must not be kept.
    DmPanel& panel;
    AppState& state;
    NetworkClient& net;
    ClientConfig& config;
    const DmConversationDescriptor* conv;
    Pass& pass;

    // Prefers the height measured when the row was last drawn at this width and font size. Zero
    // means there is none, and the estimate stands in until the row has been on screen.
    float height(size_t i, bool start) {
        const AppState::DmDisplayMessage& m = rows[i];
        const float h = m.message_id ? state.dm_ui_height(m.message_id, pass.width, pass.font_size) : 0.0f;
        return h > 0 ? h : panel.estimate_height(state, m, start, pass);
    }
    bool always_drawn(size_t i) const { return rows[i].message_id == 0; }
    void draw(size_t i, bool start, bool end) { panel.draw_row(state, net, config, rows[i], start, end, conv, pass); }
    // Feeds the real height back, so the next call of height() for this row no longer needs the
    // guess. An unconfirmed row has no id to store it under.
    void drawn(size_t i, float h) {
        if (rows[i].message_id != 0) state.set_dm_ui_height(rows[i], pass.width, pass.font_size, h);
    }
    // avatar_bottom is a screen position left by the last group start drawn. Once rows are skipped
    // it no longer fits, and without the reset a later group end would add empty space for another
    // group's avatar.
    void stepped_over() { pass.avatar_bottom = 0; }
};

// Guesses how high draw_row will make a row that has not been measured yet, so that the list can
// place rows far off screen without drawing them. The guess need not be exact, since the measured
// height replaces it.
float DmPanel::estimate_height(AppState& state, const AppState::DmDisplayMessage& m, bool group_start,
                               const Pass& pass) {
    const uint64_t id = m.message_id;
    if (const float cached = id ? state.dm_est_height(id, pass.width, pass.font_size) : 0; cached > 0) return cached;
    // A row not yet confirmed has no kept reading: its text is read for the guess, not stored.
    ui::ParsedChatText unconfirmed;
    if (id == 0) unconfirmed = ui::parse_chat_effect(m.content);
    const std::string& text = id ? state.dm_derived_for(m).effect.text : unconfirmed.text;
    // The first row of a group shares its line with the sender's name, for which 90 scaled pixels
    // are taken off. With width 600, time width 50 and scale 1, a group start wraps at 460 and a
    // following row at 550. The floor of 50 keeps a tiny window from giving a zero or negative
    // wrap width.
    const float wrap = std::max(50.0f, pass.width - pass.time_width - (group_start ? 90 * ui_scale() : 0));
    float h = ImGui::CalcTextSize(text.c_str(), text.c_str() + text.size(), false, wrap).y + pass.spacing;
    // The extras mirror what draw_row adds around the text. Two text lines of 20, spacing 4, a
    // quoted reply of 20 and reactions at 1.4 * 20 = 28 make 92; an audio attachment at scale 1
    // brings it to 162. A new kind of content in draw_row needs its share here too.
    if (m.reply_to_id != 0 && !m.reply_author.empty()) h += pass.line;
    if (!m.reactions.empty()) h += 1.4f * pass.line;
    for (const AttachmentInfo& a : m.attachments) {
        const std::string& t = a.mime_type;
        if (t.size() >= 6 && (t.rfind("image/", 0) == 0 || t.rfind("video/", 0) == 0)) h += pass.media_h;
        else if (t.size() >= 6 && t.rfind("audio/", 0) == 0) h += 70 * ui_scale();
        else h += 58 * ui_scale();
    }
    state.set_dm_est_height(m, pass.width, pass.font_size, h);
    return h;
}

// The order matters: the scroll state is read, the index synced, the anchor followed, the rows
// walked and the view settled. Each step uses what the one before left in frame or in the index.
void DmPanel::render_list(AppState& state, NetworkClient& net, ClientConfig& config,
                          const DmConversationDescriptor* conv) {
    const uint64_t cid = state.current_dm_id;
    char child_id[48];
    // The conversation id in the child's name gives every conversation its own ImGui scroll
    // position.
    std::snprintf(child_id, sizeof child_id, "##dm_msg_scroll_%llu", static_cast<unsigned long long>(cid));
    ui::begin_child_on_own_colour(child_id);
    const bool switched = cid != shown_conversation;
    // A new conversation starts at the bottom with no unread count and no anchor; an anchor from
    // the old one would refer to a row that is not in this list.
    if (switched) {
        shown_conversation = cid;
        list_.reset_anchor();
        state.dm_new_below = 0;
        state.dm_scroll_to_bottom = true;
    }
    // Read before any row is submitted, so the maximum reflects the content of the last frame.
    float Y = ImGui::GetScrollY(), M = ImGui::GetScrollMaxY();
    bool stick = false, ask_older = false;
    if (sits_at_bottom()) {
        state.dm_at_bottom = true;
        state.dm_new_below = 0;
        stick = true;
        // At the bottom and near the top at once means the history is barely longer than the view.
        // M > 0 leaves out a list that does not scroll.
        ask_older = M > 0 && Y < kAskOlderWithin;
    } else {
        state.dm_at_bottom = false;
        ask_older = Y < kAskOlderWithin;
    }
    // Not while the view is about to go to the bottom (its first frames sit at the top), nor in
    // the frame a page arrived: the anchor moves the view down only in the next one.
    auto held = state.dm_messages.find(cid);
    // The oldest timestamp held, or 0 for no rows. If it changes without a switch of conversation,
    // the start of the list changed, which is taken as a page having arrived.
    const int64_t front = held == state.dm_messages.end() || held->second.empty() ? 0 : held->second.front().timestamp;
    const bool page_arrived = !switched && front != shown_front_;
    shown_front_ = front;
    if (ask_older && !page_arrived && !state.dm_scroll_to_bottom && !state.dm_history_complete.count(cid) &&
        !state.dm_history_wanted)
        state.dm_history_wanted = true;
    const bool complete = state.dm_history_complete.count(cid) != 0;
    auto draw_beginning = [&] {
        if (!complete) return;
        ImGui::TextColored(ImVec4(0.4f, 0.4f, 0.4f, 1), "--- Beginning of conversation ---");
        ui::mark_for_tests("--- Beginning of conversation ---");
    };
    if (held == state.dm_messages.end() || held->second.empty()) {
        draw_beginning();
        // Wrapped: a narrow conversation (a small window, or beside its thread) cut it at the edge.
        ImGui::PushStyleColor(ImGuiCol_Text, col(state.theme.timestamp_text));
        ImGui::TextWrapped("No messages yet. Say something!");
        ImGui::PopStyleColor();
        ui::mark_for_tests("No messages yet. Say something!");
        // BeginChild needs its EndChild on this early way out too. dm_scroll_to_bottom is left set
        // after a switch, so the first rows to arrive are still shown from the bottom.
        ImGui::EndChild();
        return;
    }
    const std::deque<AppState::DmDisplayMessage>& rows = held->second;

    Pass pass;
    // Elapsed milliseconds scaled by the chosen speed: 2000 ms at 0.5 gives 1000.
    pass.anim_time = static_cast<int32_t>(static_cast<float>(SDL_GetTicks() - start_ticks) * config.gif_speed);
    // Searches from the newest row back. If the newest own message is unconfirmed its id is 0, and
    // no row shows the "Seen" line until it is confirmed.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        if (it->sender_id == state.own_user_id) {
            pass.last_own_id = it->message_id;
            break;
        }
    pass.style = ui::chat_row_style(config);
    pass.width = ImGui::GetContentRegionAvail().x - pass.style.text_indent;
    pass.font_size = ImGui::GetFontSize();
    slide_in.sync(cid, rows.back().message_id);
    reaction_pops.sync(cid);
    pass.spacing = ImGui::GetStyle().ItemSpacing.y;
    // Copied before the walk because the flag itself may be cleared at the end of this method; the
    // steps between must all see the same answer.
    const bool pending = state.dm_scroll_to_bottom;
    // Set during a pending jump to the bottom, in the frame of the switch or while the list
    // scrolls. A short list that fits the view has M at 0 and stops holding after the switch
    // frame.
    hold_downloads_ = pending && (switched || M > 0);
    pass.line = ImGui::GetTextLineHeightWithSpacing();
    // A sample text gives one fixed width for the time column, so it does not vary from row to
    // row.
    pass.time_width = ImGui::CalcTextSize("[12:34] ").x;
    // The height reserved for a picture or video in estimates: a window 1280 wide at media scale
    // 0.5 gives 1280 * 0.5 * 0.75 = 480.
    pass.media_h = static_cast<float>(config.window_width) * config.media_scale * 0.75f;
    DmRows list{{rows, list_.index()}, *this, state, net, config, conv, pass};
    VirtualList::Frame frame;
    frame.gap = group_spacing(config.message_group_spacing, ui_scale());
    frame.spacing = pass.spacing;
    frame.placed = pending;
    frame.target = state.dm_scroll_target_message_id;
    // A group gap brings one item spacing with it: gap 6 and spacing 4 make 10, while no gap stays
    // 0.
    const float group_gap = frame.gap > 0 ? frame.gap + pass.spacing : 0;
    // The key holds what the row positions depend on. A page in front changes the count and the
    // first timestamp, a new message the count and the last one, and a resize or zoom the width or
    // font size.
    list_.sync(list, frame,
               {cid, rows.size(), static_cast<uint64_t>(rows.front().timestamp),
                static_cast<uint64_t>(rows.back().timestamp), pass.width, pass.font_size, group_gap},
               true);
    // The rows start below the beginning line, not drawn yet.
    frame.base = ImGui::GetCursorPosY() + (complete ? pass.line : 0);
    // A page that came above the row the user reads moves the view in this frame, before anything
    // is placed, so that the rows of the page are never drawn where that row was.
    if (!pending && !stick) {
        // Y and M move together, which keeps the distance to the bottom: 100 of 900 moved by 300
        // becomes 400 of 1200, still 800 away.
        const float moved = list_.follow_anchor(list, frame);
        Y += moved;
        M += moved;
    }
    // The visible band in content coordinates, taken after the anchor correction so that the walk
    // draws the rows that will be seen.
    frame.top = Y;
    frame.bottom = ImGui::GetWindowHeight() + Y;
    draw_beginning();
    list_.walk(list, frame);
    // The walk may change the target in frame, so the result is written back for the next frame.
    state.dm_scroll_target_message_id = frame.target;

    // Drawn inside the child and before settle, so the typing line is part of the content whose
    // bottom the view goes to.
    if (auto typing = state.dm_typing.find(cid); typing != state.dm_typing.end() && !typing->second.empty()) {
        std::vector<std::string> names;
        for (const AppState::TypingUser& t : typing->second) names.push_back(nickname_or(config, t.username));
        draw_typing_line(names, "##dm_typing");
    }

    // The jump to the bottom waits while a target message is still set, so the two do not pull the
    // view in different directions. The flag stays up for later frames until settle reports that
    // it is done.
    if (list_.settle(list, frame, state.dm_scroll_to_bottom && frame.target == 0, stick)) state.dm_scroll_to_bottom = false;
    // Has to be read before EndChild; afterwards these calls describe the parent window.
    const ImVec2 child_max(ImGui::GetWindowPos().x + ImGui::GetWindowSize().x,
                           ImGui::GetWindowPos().y + ImGui::GetWindowSize().y);
    ImGui::EndChild();
    ui::mark_for_tests("##dm_message_scroll");
    render_jump_overlay(state, child_max, Y, M);
    render_thread_dialog(state, net);
    request_thread_list(state, net);
}

// Backgrounds come first, then the content on top. The indents and the slide-in begun here are
// undone at the end in reverse order, so a new early return would leave the rows below shifted.
void DmPanel::draw_row(AppState& state, NetworkClient& net, ClientConfig& config, const AppState::DmDisplayMessage& m,
                       bool group_start, bool group_end, const DmConversationDescriptor* conv, Pass& pass) {
    const float s = ui_scale();
    const uint64_t id = m.message_id;
    const ImVec2 screen = ImGui::GetCursorScreenPos();
    // The height from an earlier frame, or 0. The card and the highlight lie behind the content
    // and need a height before it is drawn, so a row new to the screen gets them once it has been
    // measured.
    const float measured = id ? state.dm_ui_height(id, pass.width, pass.font_size) : 0;
    // Measured heights include the spacing below the row, so inside a group one card piece ends
    // where the next begins. A lone row at y 100, measured 44, with spacing 4 and scale 1, gets a
    // card from 97 to 143.
    if (config.message_group_cards && id && measured > 0)
        ui::draw_group_card(state, group_start ? screen.y - 3 * s : screen.y,
                            screen.y + measured + (group_end ? 3 * s - pass.spacing : 0), group_start, group_end);
    float progress = 1;
    if (config.message_slide_in && !config.reduce_motion) {
        progress = slide_in.progress(state.current_dm_id, id);
        if (progress < 1) state.animating = true;
    }
    ui::slide_in_begin(progress);
    // The x part is a sideways shift and the y part the strength of the highlight. The shift is
    // kept in effect so that the Unindent at the end takes back exactly the same amount.
    const ImVec2 effect = ui::row_effect(state, id | kDmRowBit);
    if (effect.y > 0 && measured > 0) ui::draw_row_highlight(state, screen.y, screen.y + measured - pass.spacing, effect.y);
    if (effect.x > 0) ImGui::Indent(effect.x);
    if (pass.style.cozy) ImGui::Indent(pass.style.text_indent);

    // Submitted before the text so that it lies behind it. The height is two lines whatever the
    // length of the message.
    if (mentions(m.content, state.own_username)) {
        const ImVec2 p = ImGui::GetCursorScreenPos();
        ImGui::GetWindowDrawList()->AddRectFilled(
            p, ImVec2(p.x + ImGui::GetContentRegionAvail().x, p.y + 2 * pass.line),
            ImGui::GetColorU32(col(state.theme.warning, 0.16f)));
    }
    if (m.reply_to_id != 0 && !m.reply_author.empty()) {
        // A row not yet confirmed has no id and no derived preview: it is kept by its time.
        const std::string& preview = id ? state.dm_derived_for(m).reply_preview : m.reply_excerpt;
        // A confirmed row whose derived preview is empty also takes the second form, with the raw
        // excerpt and the timestamp as its key.
        const ui::RefText& t =
            id && !preview.empty()
                ? ui::ref_text(ui::text_key('q', state.current_dm_id, id), 0, m.reply_author, preview, false)
                : ui::ref_text(ui::text_key('Q', state.current_dm_id, static_cast<uint64_t>(m.timestamp)), 0,
                               m.reply_author, m.reply_excerpt, true);
        ImGui::BeginGroup();
        ImGui::TextColored(ImVec4(0.4f, 0.4f, 0.5f, 1), "  |");
        ImGui::SameLine();
        ImGui::TextColored(ImVec4(0.5f, 0.6f, 0.8f, 1), "%s", t.who_shown.c_str());
        if (!t.quoted_shown.empty()) {
            ImGui::SameLine();
            ui::note_glyphs(t.quoted_shaped);
            ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.4f, 0.4f, 0.4f, 1));
            ImGui::TextUnformatted(t.quoted_shown.data(), t.quoted_shown.data() + t.quoted_shown.size());
            ImGui::PopStyleColor();
        }
        ImGui::EndGroup();
        if (jev_test_hooks()) ui::mark_for_tests(t.label.c_str());
        if (t.cut && ImGui::IsItemHovered()) ui::item_tooltip(t.whole.c_str());
    }
    const std::string time = format_dm_timestamp(m.timestamp);
    ImGui::PushID(static_cast<int>(static_cast<uint32_t>(id)));
    ImGui::BeginGroup();
    // Name, avatar and time appear on the first row of a group. Later rows show their time as a
    // tooltip instead.
    if (group_start) {
        if (pass.style.cozy) {
            const ImVec2 c = ImGui::GetCursorScreenPos();
            ui::draw_row_avatar(state, config, pass.style, m.sender_id, m.sender_name,
                                ImVec2(c.x - pass.style.text_indent, c.y));
            // Remembered across rows: a short group can end above its avatar's lower edge, and its
            // last row then fills up the difference.
            pass.avatar_bottom = c.y + pass.style.avatar_size;
        } else {
            ImGui::TextColored(col(state.theme.timestamp_text), "[%s]", time.c_str());
            ImGui::SameLine();
        }
        const std::string& nick = nickname_or(config, m.sender_name);
        const ImVec4 name_col = ui::name_colour(m.sender_name, ui::light_window_background());
        if (nick != m.sender_name) {
            ui::styled_name(state, m.sender_id, nick, name_col);
            ImGui::SameLine(0, 4);
            ImGui::TextColored(ImVec4(0.45f, 0.45f, 0.45f, 1), "(%s)", shown_name(m.sender_name).c_str());
        } else {
            ui::styled_name(state, m.sender_id, m.sender_name, name_col);
        }
        ui::render_avatar_tooltip(m.sender_id, m.sender_name, state, net);
        char menu[32];
        std::snprintf(menu, sizeof menu, "##ctx_dm_%u", m.sender_id);
        render_user_context_menu(menu, m.sender_id, m.sender_name, state, net, config, false);
        if (pass.style.cozy) {
            ImGui::SameLine(0, 8 * s);
            ImGui::TextColored(col(state.theme.timestamp_text, 0.8f), "%s", time.c_str());
        } else {
            ImGui::SameLine();
        }
    }
    // A confirmed row draws its kept reading; only an unconfirmed one reads its text again.
    ui::ParsedChatText pending;
    if (id == 0) pending = ui::parse_chat_effect(m.content);
    const ui::ParsedChatText& parsed = id ? state.dm_derived_for(m).effect : pending;
    if (ui::render_direct_card(state, config, m.content, m.sender_id == state.own_user_id, m.sender_name)) {
        // A shared Direct contact: its card stands for the text.
    } else {
        ui::render_message_text(ui::text_key('d', state.current_dm_id, id), parsed.text, state, nullptr, parsed.kind,
                                config.reduce_motion, parsed.color);
    }
    ImGui::EndGroup();
    if (jev_test_hooks()) {
        char row_label[40];
        std::snprintf(row_label, sizeof row_label, "##dmrow_%llu", static_cast<unsigned long long>(id));
        ui::mark_for_tests(row_label);
    }
    // Tests the group just closed, so it must stay ahead of the send state and anything else that
    // submits an item.
    if (!group_start && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", time.c_str());
    if (id == 0) draw_send_state(state, m);
    if (id != 0) {
        const std::string popup = "dm_msg_ctx";
        ui::render_message_actions(popup.c_str(), [&] { return build_actions(state, config, net, m); });
    }
    ImGui::PopID();

    render_attachments(state, net, config, m, pass.anim_time);
    render_reactions(state, net, config, m);
    render_picker(state, net, m);
    render_thread_button(state, net, m);

    // conv may be null, and then there is no "Seen" line, since the readers' names come from it.
    if (id != 0 && id == pass.last_own_id && m.sender_id == state.own_user_id && conv) {
        std::vector<std::string> readers;
        if (auto rs = state.dm_read_positions.find(state.current_dm_id); rs != state.dm_read_positions.end())
            for (const auto& [user, last] : rs->second) {
                // A read position at or past this id means the message was read: for id 103, a
                // position of 105 counts and one of 100 does not. The own position is left out.
                if (user == state.own_user_id || last < id) continue;
                for (size_t k = 0; k < conv->participant_ids.size(); ++k)
                    if (conv->participant_ids[k] == user && k < conv->participant_names.size())
                        readers.push_back(conv->participant_names[k]);
            }
        if (!readers.empty()) {
            std::string line = "Seen";
            if (conv->is_group) {
                line = "Seen by ";
                for (size_t k = 0; k < readers.size(); ++k) line += (k ? ", " : "") + readers[k];
            }
            ImGui::TextColored(col(state.theme.timestamp_text, 0.8f), "%s", line.c_str());
            ui::mark_for_tests("##dm_seen");
            ui::mark_for_tests(("dm_seen:" + line).c_str());
        }
    }
    if (group_end && pass.avatar_bottom > 0) {
        // The spacing is taken off because ImGui adds it after the Dummy. With the avatar ending
        // at 140, the cursor at 120 and spacing 4, the filler is 16 high and the next item starts
        // at 140.
        const float gap = pass.avatar_bottom - ImGui::GetCursorScreenPos().y - pass.spacing;
        if (gap > 0.5f) ImGui::Dummy(ImVec2(0, gap));
        pass.avatar_bottom = 0;
    }
    if (pass.style.cozy) ImGui::Unindent(pass.style.text_indent);
    if (effect.x > 0) ImGui::Unindent(effect.x);
    ui::slide_in_end(progress);
}

// An own message the server has not confirmed: sending until its copy comes back, then not sent
// with a way to send it again.
void DmPanel::draw_send_state(AppState& state, const AppState::DmDisplayMessage& m) {
    const AppState::DmSendState send = state.dm_send_state(m);
    if (send == AppState::DmSendState::Confirmed) return;
    if (send == AppState::DmSendState::Sending) {
        ImGui::TextColored(col(state.theme.timestamp_text, 0.8f), "Sending...");
        ui::mark_for_tests("dm_send:Sending...");
        // Asks for a frame when the wait runs out, so that the line can change to "Not sent" even
        // if no input wakes the window.
        state.want_frame_at(m.send_started_ms + AppState::kDmConfirmTimeoutMs);
        return;
    }
    // Unconfirmed rows share the id 0, so draw_row's PushID does not separate them; the timestamp
    // keeps their Resend buttons apart.
    ImGui::PushID(static_cast<int>(static_cast<uint32_t>(m.timestamp)));
    ImGui::TextColored(col(state.theme.error), "Not sent");
    ui::mark_for_tests("dm_send:Not sent");
    ImGui::SameLine();
    const bool connected = state.connection_state == conn::kLoggedIn;
    ImGui::BeginDisabled(!connected);
    // Queues the request and sends nothing itself. Conversation and timestamp name the message
    // because it has no id yet.
    if (ImGui::SmallButton("Resend")) state.dm_resend_requests.push_back({m.conversation_id, m.timestamp});
    ImGui::EndDisabled();
    ui::mark_for_tests("Resend##dm_resend");
    // The flag lets the tooltip appear over the disabled button too, where it explains why
    // resending is not possible.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", connected ? "The server did not confirm this message. Send it again."
                                          : "The server is not connected. Resend once it is back.");
    ImGui::PopID();
}

// Runs after the list has been drawn, so a click takes effect in the next frame, when render_list
// finds the same flag that a switch of conversation sets.
void DmPanel::render_jump_overlay(AppState& state, ImVec2 child_max, float scroll_y, float scroll_max) {
    if (!wants_jump_overlay(scroll_max, scroll_y, state.dm_new_below)) return;
    if (draw_jump_overlay("##dm_jump_to_bottom_overlay", child_max, state.dm_new_below, state.theme)) {
        state.dm_scroll_to_bottom = true;
        state.dm_new_below = 0;
    }
}

}  // namespace quarn::client
