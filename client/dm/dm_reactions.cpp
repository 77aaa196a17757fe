// Reaction chips under a DM row, the "DmEmojiPicker" popup and the row's action list.
#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "client/app/test_hooks.h"
#include "client/chat/chat_effect.h"
#include "client/chat/message_view_util.h"
#include "client/dm/dm_panel.h"
#include "client/ui/emoji_atlas.h"
#include "client/ui/emoji_glyphs.h"
#include "client/ui/emoji_picker.h"
#include "client/ui/imgui_compat.h"
#include "client/ui/send_record.h"
#include "client/ui/ui_scale.h"

namespace quarn::client {

namespace {

// ImGui wants its own handle type, so the atlas's 64-bit number is carried over bit for bit.
// Callers test the number for 0 before they draw with it.
ImTextureID tex(uint64_t t) { return reinterpret_cast<ImTextureID>(static_cast<intptr_t>(t)); }

// Linear search of the built-in reactions. It gives nullptr for a custom emoji or one of the whole
// set, so each caller needs a fallback text of its own.
const char* builtin_name(const std::string& id) {
    for (int i = 0; i < kReactionEmojiCount; ++i)
        if (id == reaction_emojis()[i].id) return reaction_emojis()[i].label;
    return nullptr;
}

// Only sends the request. The row's own reaction list is not touched here, so the chip keeps its
// count and colour until m.reactions is updated elsewhere.
void add_reaction(NetworkClient& net, uint64_t conversation, uint64_t message, const std::string& emoji) {
    ui::send_record(net, MessageType::DmReactionAdd, DmReactionAdd{conversation, message, emoji});
}

}  // namespace

// Draws one chip per reaction from left to right. A chip is an empty button with picture and count
// painted over it, and a click adds or removes the own reaction depending on whether the own id is
// among its users.
void DmPanel::render_reactions(AppState& state, NetworkClient& net, ClientConfig& config,
                               const AppState::DmDisplayMessage& m) {
    const float s = ui_scale();
    const Theme& th = state.theme;
    for (size_t i = 0; i < m.reactions.size(); ++i) {
        const ReactionInfo& r = m.reactions[i];
        const uint64_t t = state.emoji_atlas.get_texture(r.emoji);
        // An emoji of the whole set travels as its characters.
        const int32_t entry = t ? -1 : ui::emoji_entry_of(r.emoji);
        // With neither an atlas texture nor an entry in the set there is no picture, so the chip
        // is left out. The test stands before the style pushes below, which a later `continue`
        // would leave unpopped.
        if (t == 0 && entry < 0) continue;
        if (i > 0) ImGui::SameLine(0, 4);
        const bool mine = std::find(r.user_ids.begin(), r.user_ids.end(), state.own_user_id) != r.user_ids.end();
        const Color4& base = mine ? th.header : th.frame_bg;
        ImGui::PushStyleColor(ImGuiCol_Button, col(base));
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(base.r + 0.1f, base.g + 0.1f, base.b + 0.1f, 0.8f));
        ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 10);
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(4 * s, 2 * s));
        char count[16];
        std::snprintf(count, sizeof count, "%u", unsigned{r.count});
        const ImVec2 ts = ImGui::CalcTextSize(count);
        // The label is nothing but an id. The count stays out of it, as a change of count would
        // otherwise give the button a new id, and message id plus emoji tell apart the chips of
        // all rows.
        const std::string label = "##dm_rxn_" + std::to_string(m.message_id) + "_" + r.emoji;
        // The 28 pixels are 4 of margin, 16 of picture, 4 of gap and 4 of right margin. A count 7
        // wide and 13 high gives a chip of 35 by 20: picture from x 4 to 20 and 2 down, text from
        // x 24 to 31.
        if (ImGui::Button(label.c_str(), ImVec2(ts.x + 28, std::max(ts.y, 16.0f) + 4))) {
            if (mine)
                ui::send_record(net, MessageType::DmReactionRemove, DmReactionRemove{m.conversation_id, m.message_id, r.emoji});
            else
                add_reaction(net, m.conversation_id, m.message_id, r.emoji);
        }
        ui::mark_for_tests(label.c_str());
        // Draw-list calls add no item to the layout, so the picture and count land inside the
        // button's rectangle without moving the next chip.
        const ImVec2 lo = ImGui::GetItemRectMin(), hi = ImGui::GetItemRectMax();
        const float bh = hi.y - lo.y;
        ImDrawList* dl = ImGui::GetWindowDrawList();
        if (t) dl->AddImage(tex(t), ImVec2(lo.x + 4, lo.y + (bh - 16) / 2), ImVec2(lo.x + 20, lo.y + (bh - 16) / 2 + 16));
        else ui::draw_emoji(dl, ImVec2(lo.x + 4, lo.y + (bh - 16) / 2), 16, entry);
        dl->AddText(ImVec2(lo.x + 24, lo.y + (bh - ts.y) / 2), ImGui::GetColorU32(col(mine ? th.link_text : th.text)),
                    count);
        // The same emoji under two messages has one hash, so the shifted message id keeps their
        // animations apart: ids 5 and 6 mix in 5242880 and 6291456.
        const uint64_t key = std::hash<std::string>{}(r.emoji) ^ (m.message_id << 20);
        // Called for each drawn chip even when animation is off; the settings go in as a flag, so
        // the counts are still passed on.
        reaction_pops.observe(key, r.count, config.animated_reactions && !config.reduce_motion, lo, hi, state);
        if (ImGui::IsItemHovered()) {
            const char* name = builtin_name(r.emoji);
            // Name for the tooltip: the built-in label first, then the set's name, and last the
            // raw id, which is what a custom emoji shows.
            std::string tip = name ? std::string(name)
                              : entry >= 0 ? std::string(ui::emoji_set()->entries()[static_cast<size_t>(entry)].name)
                                           : r.emoji;
            tip += ": ";
            // At most ten users are listed, though the chip's count covers them all. Someone not
            // found among the online users appears by number, such as "user#42".
            for (size_t k = 0; k < r.user_ids.size() && k < 10; ++k) {
                if (k) tip += ", ";
                const UserInfo* u = state.find_online_user(r.user_ids[k]);
                tip += u ? u->username : "user#" + std::to_string(r.user_ids[k]);
            }
            ImGui::SetTooltip("%s", tip.c_str());
        }
        ImGui::PopStyleVar(2);
        ImGui::PopStyleColor(2);
    }
}

// Draws the popup only for the row that picker_message_id names. A row without a number has id 0,
// which is also the value for "no picker", so without the first test it would match while the
// picker is idle.
void DmPanel::render_picker(AppState& state, NetworkClient& net, const AppState::DmDisplayMessage& m) {
    if (m.message_id == 0 || m.message_id != picker_message_id) return;
    // ImGui derives a popup's id from the id stack, so OpenPopup and BeginPopup must both run
    // under this same pushed id. That is why the row action only raises picker_open_requested and
    // leaves the opening to this method.
    ImGui::PushID(static_cast<int>(static_cast<uint32_t>(m.message_id)));
    if (picker_open_requested) {
        ImGui::OpenPopup("DmEmojiPicker");
        picker_open_requested = false;
        picker_search[0] = 0;
        picker_focus_search = true;
    }
    // Also reached when the user dismissed the popup, by a click beside it for example. Forgetting
    // the message ends the picker, and the pushed id has to be popped on this way out too.
    if (!ImGui::BeginPopup("DmEmojiPicker")) {
        picker_message_id = 0;
        ImGui::PopID();
        return;
    }
    ui::mark_for_tests("DmEmojiPicker");
    ImGui::TextUnformatted("Reactions");
    ImGui::Separator();
    // The ids are used before picker_message_id is zeroed. The zero also tells the rest of this
    // frame that a choice was made.
    auto pick = [&](const std::string& id) {
        add_reaction(net, picker_conversation_id, picker_message_id, id);
        picker_message_id = 0;
        ImGui::CloseCurrentPopup();
    };
    for (int i = 0; i < kReactionEmojiCount; ++i) {
        const ReactionEmoji& e = reaction_emojis()[i];
        const uint64_t t = state.emoji_atlas.get_texture(e.id);
        // Eight to a line: items 1 to 7 follow item 0, and item 8 starts a new line.
        if (i % 8 != 0) ImGui::SameLine(0, 4);
        if (t == 0) continue;
        // The buttons share the label "##img", so the index is what gives each one an id.
        ImGui::PushID(i);
        if (ImGui::ImageButton("##img", tex(t), ImVec2(28, 28), ImVec2(0, 0), ImVec2(1, 1), ImVec4(0, 0, 0, 0),
                               ImVec4(1, 1, 1, 1)))
            pick(e.id);
        ui::mark_for_tests((std::string("##dm_emoji_") + e.id).c_str());
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", e.label);
        ImGui::PopID();
    }
    const std::vector<std::string> custom = state.emoji_atlas.get_custom_ids();
    if (!custom.empty()) {
        ImGui::Separator();
        ImGui::TextUnformatted("Server Emojis");
        for (size_t i = 0; i < custom.size(); ++i) {
            const uint64_t t = state.emoji_atlas.get_texture(custom[i]);
            if (i % 8 != 0) ImGui::SameLine(0, 4);
            if (t == 0) continue;
            // Offset by 1000 so that custom emoji do not get the ids of the built-in buttons,
            // which are pushed from 0 in the same popup.
            ImGui::PushID(static_cast<int>(1000 + i));
            if (ImGui::ImageButton("##img", tex(t), ImVec2(28, 28), ImVec2(0, 0), ImVec2(1, 1), ImVec4(0, 0, 0, 0),
                                   ImVec4(1, 1, 1, 1)))
                pick(custom[i]);
            // The tooltip drops the id's first 7 characters: of an id with 11, the last 4 appear
            // between the colons. An id of 7 or fewer shows "::", and the length test keeps the
            // pointer inside the string.
            if (ImGui::IsItemHovered())
                ImGui::SetTooltip(":%s:", custom[i].size() > 7 ? custom[i].c_str() + 7 : "");
            ImGui::PopID();
        }
    }
    // The whole set, searched by name and keyword; a reaction from it is its characters.
    if (ui::emoji_set() && picker_message_id != 0) {
        ImGui::Separator();
        if (picker_focus_search) {
            ui::focus_next_item();
            picker_focus_search = false;
        }
        ImGui::SetNextItemWidth(8 * 32);
        ImGui::InputTextWithHint("##dm_reaction_search", "Search emoji...", picker_search, sizeof picker_search);
        ui::mark_for_tests("##dm_reaction_search");
        const int32_t picked = ui::emoji_set_grid("##dm_reaction_all", picker_search, 8, 22, 200 * ui_scale());
        if (picked >= 0) pick(ui::emoji_set()->entries()[static_cast<size_t>(picked)].text);
    }
    ImGui::EndPopup();
    ImGui::PopID();
}

// The actions run after this call returns, so they hold copies of the ids and texts and not the
// row `m`, which may be gone by then. State, net and the panel are held by reference or pointer
// and must outlive the list.
std::vector<ui::MessageAction> DmPanel::build_actions(AppState& state, ClientConfig& config, NetworkClient& net,
                                                      const AppState::DmDisplayMessage& m) {
    std::vector<ui::MessageAction> out;
    const uint64_t conv = m.conversation_id, id = m.message_id;
    // Both reaction entries are left out until the atlas has loaded.
    if (state.emoji_atlas.loaded()) {
        // An empty setting means "thumbs_up". A choice that is not built in has no label here, and
        // the entry then reads "React with Quick".
        const std::string quick = config.quick_react_emoji.empty() ? "thumbs_up" : config.quick_react_emoji;
        const char* name = builtin_name(quick);
        out.push_back({std::string("React with ") + (name ? name : "Quick"), 0, 1,
                       [&net, conv, id, quick] { add_reaction(net, conv, id, quick); },
                       state.emoji_atlas.get_texture(quick)});
        // Hands over to render_picker, which opens the popup when it next draws the row with this
        // id.
        out.push_back({"Add Reaction...", 0, 2, [this, conv, id] {
                           picker_message_id = id;
                           picker_conversation_id = conv;
                           picker_open_requested = true;
                       }});
    }
    // The excerpt is cut from the text parse_chat_effect returns, not from the raw content. 100
    // bytes stay whole; 150 become at most 97 plus "...".
    out.push_back({"Reply", 0, 3, [&state, id, author = m.sender_name, content = m.content] {
                       state.dm_reply_to_id = id;
                       state.dm_reply_author = author;
                       state.dm_reply_excerpt = dm_cut(ui::parse_chat_effect(content).text, 100, 97);
                       state.focus_composer = true;
                   }});
    // A non-zero parent is what makes render_thread_dialog open. The title is cleared so that the
    // one typed for an earlier thread does not come back.
    out.push_back({"Create Thread...", 0, 4, [&state, conv, id] {
                       state.new_dm_thread_parent = id;
                       state.new_dm_thread_conversation = conv;
                       state.dm_thread_title_input.fill(0);
                   }});
    out.push_back({"Copy Text", 2, 0, [content = m.content] { SDL_SetClipboardText(content.c_str()); }});
    // Own messages get no report entry. The request object in the state is reused, so channel_id
    // is set to 0 explicitly, or the channel of an earlier report could remain in it.
    if (m.sender_id != state.own_user_id)
        out.push_back({"Report Message...", 3, 0, [&state, conv, id, sender = m.sender_id,
                                                  preview = m.sender_name + ": " + ui::parse_chat_effect(m.content).text] {
                           AppState::MessageReportRequest& r = state.message_report;
                           r.message_id = id;
                           r.channel_id = 0;
                           r.conversation_id = conv;
                           r.author_id = sender;
                           r.preview = dm_cut(preview, 200, 197);
                           r.open = true;
                       }});
    return out;
}

}  // namespace quarn::client
