/*
 * Runs the two-step dialog that creates a channel and waits for the server's answer. open() resets
 * the fields and raises a flag; the next render() opens the popup, shows the kind cards, then the
 * details step. Create calls build_request(), which for an encrypted channel wraps a fresh key for
 * each recipient and leaves the plain key in AppState, then sends the request and notes the time.
 * render() also watches that time, so it has to run every frame, even while the popup is closed.
 */
#include "client/chat/channel_create_wizard.h"

#include <imgui.h>

#include <algorithm>
#include <cstring>

#include "client/app/test_hooks.h"
#include "client/chat/channel_edit_dialog.h"
#include "client/state/channel_codes.h"
#include "client/state/friend_codes.h"
#include "client/ui/imgui_compat.h"
#include "client/ui/ui_scale.h"
#include "core/crypto.h"
#include "core/crypto_aad.h"
#include "core/message_type.h"

namespace quarn::client::ui {

namespace {

// The label doubles as the card's widget id ("##kind_" + label), so labels must differ from each
// other.
struct Kind {
    uint8_t kind;
    const char* label;
    const char* description;
};
// Cards appear in this order, and the first row is also what kind_row() falls back to.
constexpr Kind kKinds[] = {
    {chan::kText, "Text", "Messages, files, threads. The usual channel."},
    {chan::kVoice, "Voice", "Talk. Join to speak; no text."},
    {chan::kVoiceText, "Voice + text", "Talk and chat in one place. Opening it shows the text; join voice when you want."},
    {chan::kAnnouncements, "Announcements", "Only people who manage channels post; everyone reads."},
    {chan::kForum, "Forum", "Every post is its own thread, with a title. Good for questions and ideas."},
    {chan::kMedia, "Media", "Each message needs a picture, video or file."},
    {chan::kSpoiler, "Spoiler", "Text that is hidden until each reader chooses to show it."},
};

const Kind& kind_row(uint8_t kind) {
    for (const Kind& k : kKinds)
        if (k.kind == kind) return k;
    return kKinds[0];
}

ImVec4 col(const Color4& c) { return ImVec4(c.r, c.g, c.b, c.a); }

// Voice and forum channels never get the encryption checkbox, and a tick carried over from another
// kind is dropped for them.
bool can_encrypt(uint8_t kind) { return kind != chan::kVoice && kind != chan::kForum; }

// A creation the server has not answered by then is given up, with a toast.
constexpr int64_t kCreateAnswerMs = 10000;

// Friends a key can be shared with: accepted, with a known key.
bool keyed_friend(const FriendInfo& f) { return f.friend_state == friendship::kFriends && f.public_key.size() == 32; }

// Why no key can be shared now, or empty.
const char* no_wrap_reason(const AppState& state) {
    // The lock is tested before the sizes, so a locked key gets the message that tells the user
    // what to do.
    if (state.dm_key_locked) return "Your DM key is locked: unlock it to create an encrypted channel.";
    if (state.own_dm_secret_key.size() != 32 || state.own_dm_public_key.size() != 32)
        return "Your DM key is not ready yet, so no channel key can be shared.";
    return nullptr;
}

}  // namespace

// Only sets state: ImGui wants OpenPopup at the same id-stack level as BeginPopupModal, so
// render() does the opening.
void ChannelCreateWizard::open(bool voice) {
    open_requested = true;
    step = 0;
    focus_name = false;
    kind = voice ? chan::kVoice : chan::kText;
    std::memset(name, 0, sizeof name);
    encrypted = false;
    selected.clear();
}

// Const for the wizard but not for the state: each call that wraps keys draws a new one and
// overwrites pending_channel_key. member_ids[i] belongs to wrapped_keys[i], which is why add()
// pushes to both or to neither. With two friends ticked, one of them no longer a friend, both
// lists hold two entries: the remaining friend and the creator.
ChannelCreateRequest ChannelCreateWizard::build_request(AppState& state) const {
    ChannelCreateRequest r;
    r.name = name;
    r.channel_type = kind;
    r.is_encrypted = encrypted;
    if (!encrypted || selected.empty() || no_wrap_reason(state)) return r;
    std::vector<uint8_t> key(32);
    crypto::random_bytes(key.data(), key.size());
    const auto add = [&](uint32_t id, const std::vector<uint8_t>& public_key) {
        std::vector<uint8_t> wrapped = crypto::encrypt_group_key_for_recipient(key, state.own_dm_secret_key, public_key);
        if (wrapped.empty()) return;  // an unusable key gets no entry rather than an empty one
        r.member_ids.push_back(id);
        r.wrapped_keys.push_back(std::move(wrapped));
    };
    // Ticks are stored as ids, so each is looked up again here: a friend who was removed or lost
    // their key since the tick is passed over.
    for (const uint32_t id : selected) {
        const auto f = std::find_if(state.friends.begin(), state.friends.end(),
                                    [id](const FriendInfo& x) { return x.user_id == id; });
        if (f != state.friends.end() && keyed_friend(*f)) add(id, f->public_key);
    }
    // The creator's own wrap: the key comes back with the channel list after the next login.
    add(state.own_user_id, state.own_dm_public_key);
    // Keeps the unwrapped key until the server answers; render() clears it when the wait runs out.
    state.pending_channel_key = key;
    return r;
}

void ChannelCreateWizard::render(AppState& state, NetworkClient& net) {
    // Sits ahead of the popup code because the popup is already closed while the answer is
    // awaited. Zero means nothing is pending. A request sent at 50000 is given up at the first
    // frame with now() at 60000 or later.
    if (state.channel_create_sent_at != 0) {
        const int64_t due = state.channel_create_sent_at + kCreateAnswerMs;
        if (state.now() >= due) {
            state.channel_create_sent_at = 0;
            // A late answer must not hand this key to another channel.
            state.pending_channel_key.clear();
            state.toast_error("No answer from the server about the new channel. Try again.");
        } else {
            // Asks for a frame at the deadline, so the timeout does not depend on user input to
            // trigger a redraw.
            state.want_frame_at(due);
        }
    }
    const float s = ui_scale();
    const Theme& th = state.theme;
    if (open_requested) {
        // ImGui takes the id from "###" onwards, so this string and the one given to
        // BeginPopupModal must keep the same ending.
        ImGui::OpenPopup("New channel###channel_wizard");
        open_requested = false;
    }
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Appearing,
                            ImVec2(0.5f, 0.5f));
    // A height of 0 lets ImGui fit the window to its content.
    ImGui::SetNextWindowSize(ImVec2(460 * s, 0), ImGuiCond_Appearing);
    if (!ImGui::BeginPopupModal("New channel###channel_wizard", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    bool close = false;
    const ImVec2 button(110 * s, 0);
    if (step == 0) {
        ImGui::TextUnformatted("What kind of channel?");
        const float w = 440 * s, pad = 8 * s, wrap = w - 16 * s;
        // Each card is an unlabelled Selectable with its border and text painted over it through
        // the draw list, which does not move the layout cursor. That is why the height is worked
        // out first and the position is read before the Selectable advances it. At scale 1, with a
        // 13 px line and a one-line description of 13 px, h is 8 + 13 + 4 + 13 + 8 = 46.
        for (const Kind& k : kKinds) {
            const float line = ImGui::GetTextLineHeight();
            const float desc_h = ImGui::CalcTextSize(k.description, nullptr, false, wrap).y;
            const float h = pad + line + 4 * s + desc_h + pad;
            const ImVec2 at = ImGui::GetCursorScreenPos();
            const std::string id = std::string("##kind_") + k.label;
            // Without DontClosePopups a click on a card would close the wizard. AllowDoubleClick
            // makes the second click report too, so one click picks the kind and a double click
            // also moves on.
            if (ImGui::Selectable(id.c_str(), false, ImGuiSelectableFlags_DontClosePopups | ImGuiSelectableFlags_AllowDoubleClick,
                                  ImVec2(w, h))) {
                kind = k.kind;
                if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
                    step = 1;
                    focus_name = true;
                }
            }
            mark_for_tests(id.c_str());
            ImDrawList* dl = ImGui::GetWindowDrawList();
            const ImU32 border = ImGui::GetColorU32(k.kind == kind ? ImGuiCol_ButtonActive : ImGuiCol_Border);
            dl->AddRect(at, ImVec2(at.x + w, at.y + h), border, 4 * s, 0, 1);
            dl->AddText(ImVec2(at.x + pad, at.y + pad), ImGui::GetColorU32(ImGuiCol_Text), k.label);
            dl->AddText(ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(at.x + pad, at.y + pad + line + 4 * s),
                        ImGui::GetColorU32(ImGuiCol_TextDisabled), k.description, nullptr, wrap);
        }
        if (ImGui::Button("Next##chw_next", button)) {
            step = 1;
            focus_name = true;
        }
        mark_for_tests("Next##chw_next");
        ImGui::SameLine();
        close = ImGui::Button("Cancel##chw_cancel", button);
    } else {
        const Kind& k = kind_row(kind);
        ImGui::TextColored(col(th.section_label), "%s", k.label);
        ImGui::SameLine();
        ImGui::TextDisabled("- %s", k.description);
        ImGui::TextUnformatted("Name");
        // Focus is requested once per entry into this step; repeating it each frame would pull the
        // keyboard back to the name field.
        if (focus_name) {
            ui::focus_next_item();
            focus_name = false;
        }
        ImGui::SetNextItemWidth(300 * s);
        const bool enter = ImGui::InputText("##chw_name", name, sizeof name, ImGuiInputTextFlags_EnterReturnsTrue);
        mark_for_tests("##chw_name");
        const bool valid = valid_channel_name(name);
        // An empty name shows no error, yet it is still invalid and keeps Create disabled.
        if (name[0] != 0 && !valid) ImGui::TextColored(col(th.error), "Letters, numbers, spaces, - and _ only (up to 32)");
        // Covers ticking encryption on a text channel, going back and choosing Voice: the tick
        // must not travel into the request.
        if (!can_encrypt(kind)) encrypted = false;
        if (can_encrypt(kind)) {
            const char* reason = no_wrap_reason(state);
            // A disabled checkbox would keep its tick, so it is cleared when the DM key becomes
            // unavailable while the dialog is open.
            if (reason) encrypted = false;
            ImGui::BeginDisabled(reason != nullptr);
            ImGui::Checkbox("End-to-end encrypted##chw_e2e", &encrypted);
            ImGui::EndDisabled();
            mark_for_tests("##chw_e2e");
            if (reason) ImGui::TextDisabled("%s", reason);
        }
        if (encrypted) {
            ImGui::TextDisabled("No history on the server. Only these friends get the key:");
            ImGui::BeginChild("##chw_members", ImVec2(300 * s, 120 * s), ImGuiChildFlags_Border);
            bool any = false;
            for (const FriendInfo& f : state.friends) {
                if (!keyed_friend(f)) continue;
                any = true;
                // The id comes from the user, not the label, so two friends with equal names would
                // still be separate checkboxes.
                ImGui::PushID(static_cast<int>(f.user_id));
                // `on` is rebuilt from `selected` every frame; the vector is the only record of
                // the ticks.
                bool on = std::find(selected.begin(), selected.end(), f.user_id) != selected.end();
                if (ImGui::Checkbox(f.username.c_str(), &on)) {
                    if (on) selected.push_back(f.user_id);
                    else selected.erase(std::remove(selected.begin(), selected.end(), f.user_id), selected.end());
                }
                mark_for_tests(("##chw_friend_" + f.username).c_str());
                ImGui::PopID();
            }
            if (!any) ImGui::TextDisabled("No friends with keys yet");
            ImGui::EndChild();
        }
        // The rest of this step is still drawn in this frame; the cards return in the next one.
        // Name and ticks are kept.
        if (ImGui::Button("< Back##chw_back", button)) step = 0;
        ImGui::SameLine();
        ImGui::BeginDisabled(!valid);
        const bool create = ImGui::Button("Create##chw_create", button);
        ImGui::EndDisabled();
        mark_for_tests("Create##chw_create");
        ImGui::SameLine();
        close = ImGui::Button("Cancel##chw_cancel2", button);
        // Enter in the name field bypasses the disabled button, so validity is checked again here.
        if ((create || enter) && valid) {
            // Building comes before sending so that the pending key is in place before any answer
            // can arrive.
            const ChannelCreateRequest r = build_request(state);
            BinaryWriter w;
            serialize(w, r);
            net.send(MessageType::ChannelCreateRequest, w);
            state.channel_create_sent_at = state.now();
            state.channels_stale = true;
            close = true;
        }
    }
    // Comes after the send, so clearing the ticks cannot take recipients out of the request.
    if (close || ImGui::IsKeyPressed(ImGuiKey_Escape, false)) {
        selected.clear();
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

}  // namespace quarn::client::ui
