// The open DM conversation, the saved-messages view and the DM thread beside them. One file per
// part of the view: dm_panel.cpp (header, call bars and the list), dm_attachments.cpp,
// dm_reactions.cpp, dm_threads.cpp and dm_saved.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "client/app/client_config.h"
#include "client/app/network_client.h"
#include "client/av/voice_client.h"
#include "client/chat/attachment_widgets.h"
#include "client/chat/virtual_list.h"
#include "client/dm/dm_history.h"
#include "client/state/app_state.h"
#include "client/ui/message_actions.h"
#include "client/ui/row_visuals.h"

namespace quarn::client {

// Local hours and minutes of a time in ms; "??:??" when the time cannot be converted.
std::string format_dm_timestamp(int64_t ms);
// At most `limit` bytes of `text`: longer ones are cut to `keep` bytes plus "...", never inside
// a UTF-8 character.
std::string dm_cut(const std::string& text, size_t limit, size_t keep);

class DmPanel {
public:
    void render(AppState& state, NetworkClient& net, ClientConfig& config, VoiceClient& voice);
    void render_saved_messages(AppState& state, DmHistory& history);
    // To the right of the DM area, on the same line; the window leaves it 310 pixels.
    void render_thread_panel(AppState& state, NetworkClient& net, DmHistory& history);
    // The actions the hover bar and the context menu of a numbered row offer.
    std::vector<ui::MessageAction> build_actions(AppState& state, ClientConfig& config, NetworkClient& net,
                                                 const AppState::DmDisplayMessage& m);

    ui::SlideIn slide_in;
    ui::ReactionPops reaction_pops;
    uint64_t shown_conversation = 0;
    std::unordered_map<uint64_t, float> media_widths;
    uint32_t start_ticks = 0;
    bool started = false;
    ui::InlineAudioState audio_state;
    uint64_t picker_message_id = 0;
    uint64_t picker_conversation_id = 0;
    bool picker_open_requested = false;
    // The picker's search of the whole emoji set; cleared and focused as it opens.
    char picker_search[64] = {};
    bool picker_focus_search = false;
    char note_input[4096] = {};
    bool start_call_requested = false;
    // The conversation whose thread list was last asked for, and the reply being typed in the
    // thread panel.
    uint64_t last_thread_list_conv = 0;
    char thread_input[2048] = {};
    // The thread whose field last took the caret; a thread that opens, or a post just sent, gives
    // the field the caret again so the next words land in it.
    uint64_t thread_input_focused = 0;
    bool thread_input_refocus = false;

private:
    // Set while the frame lays out rows that are about to scroll away (a just-opened conversation
    // or a pending jump to the bottom): nothing they show is downloaded.
    bool hold_downloads_ = false;
    int64_t shown_front_ = 0;  // time of the oldest row held in the previous frame
    // Each row's height with the gap before its group, so that the rows near the view are found
    // in log n and the rest stepped over as blocks, and the row held still.
    VirtualList list_;
    // The active call bar's parts as wide as last drawn, and the rows they then took.
    float call_tag_w_ = 0, call_controls_w_ = 160;
    int call_rows_ = 1;

    void draw_send_state(AppState& state, const AppState::DmDisplayMessage& m);

    // What one frame of the list knows while walking its rows.
    struct Pass {
        int32_t anim_time = 0;
        float width = 0, font_size = 0, spacing = 0, line = 0, time_width = 0, media_h = 0;
        ui::ChatRowStyle style;
        uint64_t last_own_id = 0;
        float avatar_bottom = 0;
    };
    struct DmRows;
    void render_header(AppState& state, NetworkClient& net, ClientConfig& config, VoiceClient& voice,
                       const DmConversationDescriptor* conv);
    void render_key_trust(AppState& state, const DmConversationDescriptor& conv);
    void render_call_bars(AppState& state, NetworkClient& net, ClientConfig& config, VoiceClient& voice);
    void render_list(AppState& state, NetworkClient& net, ClientConfig& config, const DmConversationDescriptor* conv);
    float estimate_height(AppState& state, const AppState::DmDisplayMessage& m, bool group_start, const Pass& pass);
    void draw_row(AppState& state, NetworkClient& net, ClientConfig& config, const AppState::DmDisplayMessage& m,
                  bool group_start, bool group_end, const DmConversationDescriptor* conv, Pass& pass);
    void render_jump_overlay(AppState& state, ImVec2 child_max, float scroll_y, float scroll_max);

    void render_attachments(AppState& state, NetworkClient& net, ClientConfig& config,
                            const AppState::DmDisplayMessage& m, int32_t anim_time);
    void render_ready_media(AppState& state, NetworkClient& net, uint64_t id, const std::string& name,
                            int32_t anim_time, float W);
    void render_reactions(AppState& state, NetworkClient& net, ClientConfig& config,
                          const AppState::DmDisplayMessage& m);
    void render_picker(AppState& state, NetworkClient& net, const AppState::DmDisplayMessage& m);
    void render_thread_button(AppState& state, NetworkClient& net, const AppState::DmDisplayMessage& m);
    void render_thread_dialog(AppState& state, NetworkClient& net);
    void request_thread_list(AppState& state, NetworkClient& net);
};

}  // namespace quarn::client
