/*
 * Edits one channel's settings in a modal popup and sends the server only what was changed. open()
 * copies the channel into edit buffers and keeps a second copy of the starting values; render()
 * compares the two to enable Save and to fill the request, using "no change" values for the rest.
 * The channel is looked up again by id each frame, so the popup closes itself once the channel is
 * gone. Deletion goes through the confirmation held in AppState, which is drawn from inside this
 * popup.
 */
#include "client/chat/channel_edit_dialog.h"

#include <imgui.h>

#include <cctype>
#include <cstring>

#include "client/app/test_hooks.h"
#include "client/state/channel_codes.h"
#include "client/state/permission_codes.h"
#include "client/ui/imgui_compat.h"
#include "client/ui/shared_dialogs.h"
#include "client/ui/ui_scale.h"
#include "core/message_type.h"

namespace quarn::client::ui {

namespace {

struct Slow {
    const char* label;
    uint32_t seconds;
};
// slow_index points into this table, and the loops in open() and render() use a literal 8, so they
// must change together with the number of rows.
constexpr Slow kSlow[] = {{"Off", 0},         {"5 seconds", 5},    {"10 seconds", 10},  {"30 seconds", 30},
                          {"1 minute", 60},   {"5 minutes", 300},  {"15 minutes", 900}, {"1 hour", 3600}};

const char* kind_label(uint8_t kind) {
    return chan::kind_label(kind);
}

// Cuts by bytes to size - 1 and always terminates; `size` must be at least 1, or the subtraction
// wraps around.
void copy_cut(char* dst, size_t size, const std::string& src) {
    const size_t n = std::min(src.size(), size - 1);
    std::memcpy(dst, src.data(), n);
    dst[n] = 0;
}

ImVec4 col(const Color4& c) { return ImVec4(c.r, c.g, c.b, c.a); }

}  // namespace

bool valid_channel_name(const std::string& name) {
    if (name.empty() || name.size() > 32) return false;
    for (const char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        // The cast matters because isalnum is undefined for negative char values, and the 0x80
        // test keeps locale-specific letters out. "dev-chat_2" passes; "dev.chat" and "café" do
        // not.
        if (!(u < 0x80 && (std::isalnum(u) || c == ' ' || c == '-' || c == '_'))) return false;
    }
    return true;
}

// When the id is unknown, open_requested stays as it was and the earlier values are kept.
void ChannelEditDialog::open(const AppState& state, uint32_t id) {
    const ChannelDescriptor* ch = state.find_channel(id);
    if (!ch) return;
    channel_id = id;
    copy_cut(name, sizeof name, ch->name);
    copy_cut(topic, sizeof topic, ch->topic);
    is_private = ch->is_private;
    // A delay that matches no row, say 45 seconds, is shown as "Off". As slow_at_open gets the
    // same index, saving other fields leaves that delay alone.
    slow_index = 0;
    for (int i = 0; i < 8; ++i)
        if (kSlow[i].seconds == ch->slow_mode_seconds) slow_index = i;
    // Taken from the buffers, not from the channel, so a topic cut to 256 bytes does not count as
    // an edit.
    name_at_open = name;
    topic_at_open = topic;
    private_at_open = is_private;
    slow_at_open = slow_index;
    open_requested = true;
}

void ChannelEditDialog::render(AppState& state, NetworkClient& net) {
    const float s = ui_scale();
    if (open_requested) {
        ImGui::OpenPopup("Edit channel###channel_edit");
        open_requested = false;
    }
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Appearing,
                            ImVec2(0.5f, 0.5f));
    if (!ImGui::BeginPopupModal("Edit channel###channel_edit", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    const ChannelDescriptor* ch = state.find_channel(channel_id);
    // EndPopup is still required on this early return, because BeginPopupModal returned true.
    if (!ch) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    const Theme& th = state.theme;
    ImGui::TextDisabled("%s channel", kind_label(ch->channel_type));
    ImGui::TextUnformatted("Name");
    ImGui::SetNextItemWidth(320 * s);
    ImGui::InputText("##che_name", name, sizeof name);
    ui::mark_for_tests("##che_name");
    const bool valid = valid_channel_name(name);
    if (!valid) ImGui::TextColored(col(th.error), "Letters, numbers, spaces, - and _ only (up to 32)");
    if (ch->channel_type != chan::kVoice) {
        ImGui::TextUnformatted("Topic");
        ImGui::SetNextItemWidth(320 * s);
        ImGui::InputTextWithHint("##che_topic", "What this channel is for", topic, sizeof topic);
        ui::mark_for_tests("##che_topic");
        ImGui::TextUnformatted("Slow mode");
        ImGui::SetNextItemWidth(160 * s);
        if (ImGui::BeginCombo("##che_slow", kSlow[slow_index].label)) {
            for (int i = 0; i < 8; ++i)
                if (ImGui::Selectable(kSlow[i].label, i == slow_index)) slow_index = i;
            ImGui::EndCombo();
        }
        ImGui::SameLine();
        ImGui::TextDisabled("between one person's messages");
    }
    ImGui::Checkbox("Private (only members can see it)##che_private", &is_private);
    ui::mark_for_tests("##che_private");
    ImGui::Spacing();
    ImGui::Separator();
    // Compares contents, so typing a change and then undoing it disables Save again.
    const bool changed =
        name_at_open != name || topic_at_open != topic || private_at_open != is_private || slow_at_open != slow_index;
    // A disabled button never reports a click, so `save` implies a valid name and at least one
    // change.
    ImGui::BeginDisabled(!valid || !changed);
    const bool save = ImGui::Button("Save##che_save", ImVec2(110 * s, 0));
    ImGui::EndDisabled();
    ui::mark_for_tests("##che_save");
    ImGui::SameLine();
    const bool cancel = ImGui::Button("Cancel##che_cancel", ImVec2(110 * s, 0));
    if (save) {
        ChannelUpdateRequest r;
        r.channel_id = channel_id;
        // Each field has a value for "unchanged": an empty string, 255 or 0xFFFFFFFF. The category
        // cannot be edited here and always carries it. Since an empty topic already means
        // unchanged, a topic the user has emptied goes out as the single byte 1. Turning only
        // privacy on gives an empty name and topic, is_private 1 and slow mode 0xFFFFFFFF.
        r.name = name_at_open != name ? std::string(name) : std::string();
        r.is_private = private_at_open != is_private ? (is_private ? 1 : 0) : 255;
        r.category_id = 0xFFFFFFFFu;
        r.topic = topic_at_open != topic ? (topic[0] ? std::string(topic) : std::string("\x01")) : std::string();
        r.slow_mode_seconds = slow_at_open != slow_index ? kSlow[slow_index].seconds : 0xFFFFFFFFu;
        BinaryWriter w;
        serialize(w, r);
        net.send(MessageType::ChannelUpdateRequest, w);
    }
    // Either permission bit is enough, but channels with ids up to 2 get no delete button.
    if ((state.my_permissions & (perm::kAdministrator | perm::kDeleteChannel)) && channel_id > 2) {
        ImGui::SameLine(0, 40 * s);
        ImGui::PushStyleColor(ImGuiCol_Button, col(th.danger_button));
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, col(th.danger_button_hovered));
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, col(th.danger_button_active));
        if (ImGui::Button("Delete...##che_delete")) {
            // The callback runs later, when channel_id may already belong to another channel, so
            // the id is copied. `state` and `net` are captured by reference and must outlive the
            // confirmation.
            const uint32_t id = channel_id;
            state.ask_confirm("Delete #" + ch->name + "?",
                              "The channel and all its messages are deleted for everyone. This cannot be undone.",
                              "Delete channel",
                              [&state, &net, id] {
                                  ChannelDeleteRequest d;
                                  d.channel_id = id;
                                  BinaryWriter w;
                                  serialize(w, d);
                                  net.send(MessageType::ChannelDeleteRequest, w);
                                  state.channels_stale = true;
                              },
                              ch->name);
        }
        ImGui::PopStyleColor(3);
        ui::mark_for_tests("##che_delete");
    }
    // state.confirm is read before the confirmation is drawn, so an Escape pressed while one is
    // pending does not close the editor as well.
    if (save || cancel || (!state.confirm && ImGui::IsKeyPressed(ImGuiKey_Escape, false))) ImGui::CloseCurrentPopup();
    // Must stay between BeginPopupModal and EndPopup: ImGui stacks a modal above another only when
    // it is submitted inside it.
    render_confirm_dialog(state, th);
    ImGui::EndPopup();
}

}  // namespace quarn::client::ui
