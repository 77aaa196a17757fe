// The open thread beside the channel: its header, the virtual list of its replies with their
// actions and reactions, an inline editor for one's own reply, and the reply composer.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "client/app/client_config.h"
#include "client/app/network_client.h"
#include "client/chat/virtual_list.h"
#include "client/state/app_state.h"
#include "client/ui/composer_field.h"
#include "client/ui/message_actions.h"
#include "client/ui/row_visuals.h"

namespace quarn::client {

class ThreadPanel {
public:
    static constexpr size_t kBufferSize = ui::kComposerBufferSize;

    void render(AppState& state, NetworkClient& net, ClientConfig& config);
    void render_header(AppState& state, NetworkClient& net);
    void render_messages(AppState& state, NetworkClient& net, ClientConfig& config);
    void render_input(AppState& state, NetworkClient& net);
    void send_message(AppState& state, NetworkClient& net);
    // Gives a refused or unanswered reply's text back to the empty field.
    void take_ended_requests(AppState& state);
    void clear_reply();
    std::vector<ui::MessageAction> build_actions(AppState& state, NetworkClient& net, ClientConfig& config,
                                                 const ThreadMessageBroadcast& m);
    // Rows laid out in the last frame (the rest were passed over as spacers).
    int rows_drawn_last_frame() const { return rows_drawn_last_; }
    // True once after the thread shown last was closed: the caret goes back to the channel's
    // composer then.
    bool closed_since_shown(const AppState& state);

    char buffer[kBufferSize] = {};
    ui::ComposerField field;
    float input_height = 55;
    int64_t last_typing_sent = 0;
    uint64_t previous_length = 0;
    ui::SlideIn slide_in;
    ui::ReactionPops pops;
    uint64_t shown_thread = 0;
    bool scroll_to_bottom = false;
    uint64_t reply_id = 0;
    std::string reply_author, reply_excerpt;
    bool editing = false;
    uint64_t edit_id = 0;
    char edit_buffer[kBufferSize] = {};

private:
    float estimate_height(AppState& state, const ThreadMessageBroadcast& m, bool group, float width, float font_size,
                          float time_width);
    void render_reactions(AppState& state, NetworkClient& net, ClientConfig& config, const ThreadMessageBroadcast& m);
    void render_editor(AppState& state, NetworkClient& net, uint64_t thread_id);

    // The replies' heights, where each lies in the list they were taken for, and the row held
    // still.
    VirtualList list_;
    // The thread whose composer was given the caret when it opened; 0: none open.
    uint64_t focused_thread_ = 0;
    int rows_drawn_last_ = 0;
    // The height of the lines above the rows in the last frame: an older page landing moves the
    // view in the frame it lands.
    float top_lines_h_ = 0;
    bool top_loading_ = false, top_complete_ = false;
};

}  // namespace quarn::client
