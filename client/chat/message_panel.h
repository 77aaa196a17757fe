// The channel's conversation in the middle of the main window: header, the virtual list of
// messages with their rows, attachments, badges, actions, reactions and polls, the typing line,
// private notes, the jump-to-latest button and the panel's dialogs. The panel keeps interface
// state only; the channel's data is read from AppState every frame.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "client/app/client_config.h"
#include "client/app/network_client.h"
#include "client/chat/attachment_widgets.h"
#include "client/chat/virtual_list.h"
#include "client/chat/media_adapter.h"
#include "client/state/app_state.h"
#include "client/ui/flair.h"
#include "client/ui/message_actions.h"
#include "client/ui/row_visuals.h"

namespace quarn::client {

// "%Y-%m-%d %H:%M:%S" in local time; "" for 0 or a time that cannot be formed.
std::string format_full_timestamp(int64_t ms);

class MessagePanel {
public:
    struct ThumbTex {
        uint64_t texture = 0;
        int32_t width = 0, height = 0;
    };

    struct RowPass {
        uint32_t anim_ms = 0;
        uint32_t prev_sender = 0;
        int64_t prev_time = 0;
        float content_width = 0;
        float font_size = 0;
        float item_spacing = 0;
        std::function<float(const TextMessageBroadcast&, bool)> estimate;
        ui::ChatRowStyle row_style;
        const TextMessageBroadcast* next = nullptr;
        float avatar_bottom = 0;
        // The row's index in the channel.
        size_t index = 0;
    };

    void render(AppState& state, NetworkClient& net, ClientConfig& config);
    void render_header(AppState& state, NetworkClient& net);
    void render_dialogs(AppState& state, NetworkClient& net);

    void render_signature_badge(AppState& state, const TextMessageBroadcast& m, bool hovered);
    std::vector<ui::MessageAction> build_message_actions(AppState& state, NetworkClient& net, ClientConfig& config,
                                                         const TextMessageBroadcast& m);
    void render_message_reactions(AppState& state, NetworkClient& net, ClientConfig& config,
                                  const TextMessageBroadcast& m);
    void render_message_poll(AppState& state, NetworkClient& net, const TextMessageBroadcast& m);
    void render_message_attachments(AppState& state, NetworkClient& net, ClientConfig& config,
                                    const TextMessageBroadcast& m, RowPass& pass);
    void render_message_link_previews(AppState& state, NetworkClient& net, const TextMessageBroadcast& m,
                                      const AppState::MessageDerived& derived);
    void render_message_embeds(AppState& state, const TextMessageBroadcast& m);

    // Rows laid out in the last frame (the rest were passed over as spacers).
    int rows_drawn_last_frame() const { return rows_drawn_last_; }

    // Forward dialog state (the action fills it).
    struct ForwardState {
        bool open_request = false;
        uint64_t message_id = 0;
        uint32_t channel_id = 0;
        std::string author;
        std::string text;
        std::vector<uint64_t> media_ids;
        bool had_attachments = false;
        bool silent = false;
        char filter[64] = {};
        uint32_t target = 0;
    } forward;
    // Full-screen viewer: the media shown (0 closed), its fallback and the opened-this-frame flag.
    uint64_t viewer_media = 0, viewer_fallback = 0;
    bool viewer_opened = false;
    // Reaction picker target and its open request.
    uint64_t picker_target = 0;
    bool picker_open_request = false;
    // The reaction picker's search of the whole emoji set; cleared and focused as it opens.
    char picker_search[64] = {};
    bool picker_open_search = false;

private:
    // One row of the list, measured against its neighbours; height estimate of Part's formula.
    float estimate_height(AppState& state, const TextMessageBroadcast& m, bool continuation, float width,
                          float font_size, float ts_width, float spacing, float line);
    void draw_row_body(AppState& state, NetworkClient& net, ClientConfig& config, const TextMessageBroadcast& m,
                       RowPass& pass, bool group_start);
    struct ChannelRows;
    // Where the view goes after the walk, the divider's dismissal and the jump button; `marked`:
    // the channel has an unread mark.
    void scroll_and_overlay(AppState& state, const ChannelRows& rows, const VirtualList::Frame& frame, bool at_bottom,
                            bool marked);
    // Page Up / Page Down / Home / End on the list; called before its child window begins.
    void scroll_keys(AppState& state, uint32_t channel);
    void render_forward_dialog(AppState& state, NetworkClient& net);
    void render_viewer(AppState& state, NetworkClient& net);
    // A ready picture or video of an attachment; `media_id` is the attachment's own id, `id`
    // the one shown (its preview while the full one is not here).
    void render_picture(AppState& state, NetworkClient& net, ClientConfig& config, uint64_t media_id, uint64_t id,
                        const MediaEntry& e, const RowPass& pass, float default_width);
    void render_video(AppState& state, NetworkClient& net, const AttachmentInfo& a, uint64_t id, const MediaEntry& e,
                      float default_width);
    void render_video_thumbnail(AppState& state, NetworkClient& net, const AttachmentInfo& a, uint64_t id,
                                float default_width);
    // Tooltip and drag resize (when `resizable`) and the context menu of the picture just drawn.
    void media_interactions(AppState& state, NetworkClient& net, uint64_t id, float shown_width, float avail,
                            bool resizable, uint64_t view_id, uint64_t fallback_id);

    uint32_t anim_start_ = 0;
    bool started_ = false;
    uint32_t shown_channel_ = 0;
    // The list's scroll and height as its last frame began, for the keys that turn it a page.
    float view_scroll_ = 0, view_height_ = 0;
    ui::SlideIn slide_in_;
    ui::ReactionPops pops_;
    std::unordered_map<uint64_t, float> image_widths_;
    std::unordered_set<uint64_t> hovered_anims_;
    std::unordered_map<uint64_t, ThumbTex> thumbs_;
    float video_seek_ = 0;
    bool video_held_ = false;
    float video_volume_ = 1.0f;
    ui::InlineAudioState audio_;
    // Dear ImGui 1.86 has no child that fits its content: each poll box takes its last height.
    std::unordered_map<uint64_t, float> poll_heights_;

    // The virtual list: the rows' heights and the row held still, kept across frames.
    VirtualList list_;
    int rows_drawn_last_ = 0;
};

}  // namespace quarn::client
