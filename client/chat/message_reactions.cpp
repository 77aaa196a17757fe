// Reaction chips under a message and the reaction picker.
#include <imgui.h>

#include <cstdio>
#include <functional>

#include "client/app/test_hooks.h"
#include "client/chat/message_panel.h"
#include "client/chat/message_view_util.h"
#include "client/ui/emoji_glyphs.h"
#include "client/ui/emoji_picker.h"
#include "client/ui/imgui_compat.h"
#include "client/ui/send_record.h"
#include "client/ui/ui_scale.h"
#include "core/message_type.h"

namespace quarn::client {

namespace {

// The message id goes into the request and is also the last argument of send_awaited, for adding
// and removing alike.
void send_reaction(AppState& state, NetworkClient& net, bool remove, uint64_t message, const std::string& emoji) {
    if (remove) ui::send_awaited(state, net, MessageType::ReactionRemove, ReactionRemove{message, emoji}, message);
    else ui::send_awaited(state, net, MessageType::ReactionAdd, ReactionAdd{message, emoji}, message);
}

// Null for an id outside the built-in list; the chip tooltip then falls back to other names.
const char* builtin_label(const std::string& id) {
    for (int i = 0; i < kReactionEmojiCount; ++i)
        if (id == reaction_emojis()[i].id) return reaction_emojis()[i].label;
    return nullptr;
}

ImTextureID tex(uint64_t t) { return reinterpret_cast<ImTextureID>(static_cast<intptr_t>(t)); }

}  // namespace

// Draws the chips, then the picker popup if this message is its target. Only the targeted row
// reaches the popup code. Without a loaded atlas, or in an encrypted current channel, neither part
// is drawn.
void MessagePanel::render_message_reactions(AppState& state, NetworkClient& net, ClientConfig& config,
                                            const TextMessageBroadcast& m) {
    if (!state.emoji_atlas.loaded()) return;
    if (const ChannelDescriptor* ch = state.find_channel(state.current_channel_id); ch && ch->is_encrypted) return;
    const float s = ui_scale();
    const Theme& th = state.theme;
    for (size_t i = 0; i < m.reactions.size(); ++i) {
        const ReactionInfo& r = m.reactions[i];
        // The atlas is asked first and the whole emoji set only when it has no texture. An entry
        // of -1 beside a valid texture means "drawn from the atlas"; when both lookups fail the
        // chip is left out.
        const uint64_t t = state.emoji_atlas.get_texture(r.emoji);
        // An emoji of the whole set travels as its characters.
        const int32_t entry = t ? -1 : ui::emoji_entry_of(r.emoji);
        if (t == 0 && entry < 0) continue;
        if (i > 0) ImGui::SameLine(0, 4);
        bool mine = false;
        for (uint32_t u : r.user_ids) mine = mine || u == state.own_user_id;
        const Color4& base = mine ? th.header : th.frame_bg;
        ImGui::PushStyleColor(ImGuiCol_Button, col(base));
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(base.r + 0.1f, base.g + 0.1f, base.b + 0.1f, 0.8f));
        ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 10);
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(4 * s, 2 * s));
        // The chips share the label "##rxn", so the index is what keeps their ImGui ids apart.
        ImGui::PushID(static_cast<int>(i));
        char label[16];
        std::snprintf(label, sizeof label, "%u", unsigned{r.count});
        const float f = 16 * s;
        const ImVec2 ts = ImGui::CalcTextSize(label);
        // At scale 1 with a 7 by 13 pixel count, the height is 16 + 4 = 20 and the width 16 + 7 +
        // 12 = 35: margins of 4 at both ends and a gap of 4 between picture and count.
        const float h = std::max(ts.y, f) + 4;
        const ImVec2 p = ImGui::GetCursorScreenPos();
        // A click toggles: it removes the user's own reaction or adds the same emoji.
        if (ImGui::Button("##rxn", ImVec2(f + ts.x + 12, h))) send_reaction(state, net, mine, m.message_id, r.emoji);
        ui::mark_for_tests(("##rxn_" + std::to_string(m.message_id) + "_" + r.emoji).c_str());
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const ImVec2 img(p.x + 4, p.y + (h - f) / 2);
        if (t) dl->AddImage(tex(t), img, ImVec2(img.x + f, img.y + f));
        else ui::draw_emoji(dl, img, f, entry);
        dl->AddText(ImVec2(img.x + f + 4, p.y + (h - ts.y) / 2), ImGui::GetColorU32(col(mine ? th.link_text : th.text)),
                    label);
        // Mixes emoji and message, so that the same emoji under two messages has its count
        // followed separately.
        const uint64_t key = std::hash<std::string>{}(r.emoji) ^ (m.message_id << 20);
        pops_.observe(key, r.count, config.animated_reactions && !config.reduce_motion, ImGui::GetItemRectMin(),
                      ImGui::GetItemRectMax(), state);
        // Still refers to the button, since draw list calls create no items.
        if (ImGui::IsItemHovered()) {
            const char* name = builtin_label(r.emoji);
            std::string tip = name ? std::string(name)
                              : entry >= 0 ? std::string(ui::emoji_set()->entries()[static_cast<size_t>(entry)].name)
                                           : r.emoji;
            tip += ": ";
            // Lists at most ten users; one who is not found online appears as "user#" and the id.
            for (size_t k = 0; k < r.user_ids.size() && k < 10; ++k) {
                if (k) tip += ", ";
                const UserInfo* u = state.find_online_user(r.user_ids[k]);
                tip += u ? u->username : "user#" + std::to_string(r.user_ids[k]);
            }
            ImGui::SetTooltip("%s", tip.c_str());
        }
        ImGui::PopID();
        ImGui::PopStyleVar(2);
        ImGui::PopStyleColor(2);
    }

    if (picker_target == 0 || picker_target != m.message_id) return;
    // OpenPopup must run once per request, so the flag is cleared at once. The search box is reset
    // further down, where it is drawn.
    if (picker_open_request) {
        ImGui::OpenPopup("EmojiPicker");
        picker_open_request = false;
        picker_open_search = true;
    }
    // False once the popup has been closed, for example by a click outside it; dropping the target
    // ends the picker for this row.
    if (!ImGui::BeginPopup("EmojiPicker")) {
        picker_target = 0;
        return;
    }
    const float b = 28 * s;
    const std::string quick = config.quick_react_emoji.empty() ? "thumbs_up" : config.quick_react_emoji;
    ImGui::TextUnformatted("Reactions");
    ImGui::Separator();
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
    bool chosen = false;
    // The loop ends at the first pick, so one click sends one reaction.
    for (int i = 0; i < kReactionEmojiCount && !chosen; ++i) {
        const ReactionEmoji& e = reaction_emojis()[i];
        const uint64_t t = state.emoji_atlas.get_texture(e.id);
        if (t == 0) continue;
        // Eight to a line: indexes 0 and 8 each begin a new one.
        if (i % 8 != 0) ImGui::SameLine(0, 4);
        ImGui::PushID(i);
        if (ImGui::ImageButton("##img", tex(t), ImVec2(b, b))) {
            send_reaction(state, net, false, picker_target, e.id);
            chosen = true;
        }
        ui::mark_for_tests((std::string("##emoji_") + e.id).c_str());
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("%s%s", e.label, quick == e.id ? "  (quick reaction)" : "  [right-click: set quick]");
        // Belongs to the image button just drawn, so no other item may come between them. The
        // pushed index keeps the repeated popup name unique.
        if (ImGui::BeginPopupContextItem("##set_quick")) {
            if (ImGui::MenuItem("Set as quick reaction")) {
                // Changes and saves the setting only; no reaction is sent and the picker stays
                // open.
                config.quick_react_emoji = e.id;
                config.save_to_file();
            }
            ImGui::EndPopup();
        }
        ImGui::PopID();
    }
    const std::vector<std::string> custom = state.emoji_atlas.get_custom_ids();
    if (!custom.empty() && !chosen) {
        ImGui::Separator();
        ImGui::TextUnformatted("Server Emojis");
        for (size_t i = 0; i < custom.size() && !chosen; ++i) {
            if (i % 8 != 0) ImGui::SameLine(0, 4);
            // Starts at 1000 to stay clear of the built-in grid's indexes, because both grids use
            // the label "##img" in one popup.
            ImGui::PushID(static_cast<int>(1000 + i));
            if (ImGui::ImageButton("##img", tex(state.emoji_atlas.get_texture(custom[i])), ImVec2(b, b))) {
                send_reaction(state, net, false, picker_target, custom[i]);
                chosen = true;
            }
            if (ImGui::IsItemHovered()) {
                const std::string& id = custom[i];
                // "custom:wave" shows as "wave"; an id without that prefix shows whole.
                ImGui::SetTooltip("%s", id.size() > 6 && id.compare(0, 7, "custom:") == 0 ? id.c_str() + 7 : id.c_str());
            }
            ImGui::PopID();
        }
    }
    ImGui::PopStyleColor();
    // The whole set, searched by name and keyword; a reaction from it is its characters.
    if (ui::emoji_set() && !chosen) {
        ImGui::Separator();
        // Runs on the first frame after opening, before the input is drawn: the old search text
        // goes and the focus request applies to the item that follows.
        if (picker_open_search) {
            picker_search[0] = 0;
            ui::focus_next_item();
            picker_open_search = false;
        }
        ImGui::SetNextItemWidth(8 * (b + 4));
        ImGui::InputTextWithHint("##reaction_search", "Search emoji...", picker_search, sizeof picker_search);
        ui::mark_for_tests("##reaction_search");
        // A negative result means that nothing was picked in this frame.
        const int32_t picked = ui::emoji_set_grid("##reaction_all", picker_search, 8, b - 6, 200 * s);
        if (picked >= 0) {
            send_reaction(state, net, false, picker_target, ui::emoji_set()->entries()[static_cast<size_t>(picked)].text);
            chosen = true;
        }
    }
    // All three grids end here. CloseCurrentPopup has to be called before EndPopup, while the
    // popup is still the current window.
    if (chosen) {
        picker_target = 0;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

}  // namespace quarn::client
