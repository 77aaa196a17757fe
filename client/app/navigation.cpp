/*
 * Turns a pending request to open a view into changes of AppState, and tells the server when the
 * current text channel changes. apply_navigation() first closes the special views, then sets the
 * flags, ids and scroll targets for the requested kind. Channel and thread requests go through
 * switch_to_channel(), which sends the leave and join messages before any thread or post target is
 * set.
 */
#include "client/app/navigation.h"

#include "client/app/client_config.h"
#include "client/state/app_state.h"
#include "client/state/interface_codes.h"
#include "core/records_channels.h"

namespace quarn::client {

namespace {

void send_channel(const SendFn& send, MessageType type, uint32_t channel) {
    BinaryWriter w;
    if (type == MessageType::ChannelJoin) serialize(w, ChannelJoin{channel});
    else serialize(w, ChannelLeave{channel});
    send(type, w);
}

}  // namespace

void switch_to_channel(AppState& s, const ClientConfig& config, uint32_t channel, const SendFn& send) {
    // Choosing the current channel again sends nothing and leaves the scroll state alone.
    if (channel == s.current_channel_id) return;
    // Id 0 stands for no channel, so the first join has no leave before it.
    if (s.current_channel_id != 0) send_channel(send, MessageType::ChannelLeave, s.current_channel_id);
    s.current_channel_id = channel;
    s.scroll_target_message_id = 0;
    s.scroll_to_bottom = true;
    s.scroll_to_unread_channel = 0;
    auto unread = s.channel_unread.find(channel);
    // Read before clear_channel_unread() below, after which the count could no longer decide where
    // to scroll.
    const bool had_unread = unread != s.channel_unread.end() && unread->second != 0;
    auto marker = s.read_markers.find(channel);
    if (marker != s.read_markers.end() && marker->second != 0) {
        // The anchor is kept even when the view goes to the bottom; the jump also needs unread
        // posts and the setting. With marker 40 and 3 unread, the anchor is 40 and the jump is
        // asked for; with 0 unread the anchor is still 40, but the view goes to the bottom.
        s.first_unread_anchor[channel] = marker->second;
        if (had_unread && config.jump_to_first_unread) {
            s.scroll_to_unread_channel = channel;
            s.scroll_to_bottom = false;
        }
    } else {
        s.first_unread_anchor.erase(channel);
    }
    s.clear_channel_unread(channel);
    send_channel(send, MessageType::ChannelJoin, channel);
}

void apply_navigation(AppState& s, const ClientConfig& config, const SendFn& send) {
    if (!s.nav_request) return;
    const AppState::NavigationRequest req = *s.nav_request;
    // Taken off before the work starts, so the request runs once and one posted during the work is
    // not wiped.
    s.nav_request.reset();

    s.friends_view_open = false;
    s.saved_notes_view_open = false;
    s.admin_view_open = false;
    s.selected_direct_key.clear();
    // The home side (DMs, friends, saved messages, Direct chats) or a channel and the admin panel:
    // what tells the Direct list and its toasts whether a contact's chat is on screen.
    if (req.kind == nav_kind::kDm || req.kind == nav_kind::kFriends || req.kind == nav_kind::kSavedNotes || req.kind == nav_kind::kDirect) s.home_view = true;
    else if (req.kind == nav_kind::kChannel || req.kind == nav_kind::kThread || req.kind == nav_kind::kAdmin) s.home_view = false;

    switch (req.kind) {
    case nav_kind::kDm:
        s.dm_area_open = true;
        s.show_dms_tab_requested = true;
        s.current_dm_id = req.conversation_id;
        // With id 0 the DM area opens without a conversation, and last_dm_conversation_id keeps
        // its earlier value.
        if (req.conversation_id != 0) {
            s.last_dm_conversation_id = req.conversation_id;
            s.clear_dm_unread(req.conversation_id);
            if (req.message_id != 0) s.dm_scroll_target_message_id = req.message_id;
            else s.dm_scroll_to_bottom = true;
        }
        break;
    case nav_kind::kFriends:
        s.dm_area_open = true;
        s.friends_view_open = true;
        s.show_dms_tab_requested = true;
        s.current_dm_id = 0;
        break;
    case nav_kind::kSavedNotes:
        s.saved_notes_view_open = true;
        s.dm_area_open = true;
        s.show_dms_tab_requested = true;
        s.current_dm_id = 0;
        break;
    case nav_kind::kAdmin:
        s.admin_view_open = true;
        s.show_admin_tab_requested = true;
        s.dm_area_open = false;
        break;
    case nav_kind::kDirect:
        s.dm_area_open = true;
        s.show_dms_tab_requested = true;
        s.current_dm_id = 0;
        s.selected_direct_key = req.text;
        s.direct_unread.erase(req.text);
        break;
    case nav_kind::kChannel:
    case nav_kind::kThread:
        s.current_dm_id = 0;
        s.show_channels_tab_requested = true;
        s.dm_area_open = false;
        if (s.open_thread_id != 0) s.leave_thread();
        // Without a channel id the tab is shown and an open thread is left, but the current
        // channel stays joined.
        if (req.channel_id == 0) break;
        switch_to_channel(s, config, req.channel_id, send);
        // Needed for the channel that is already current: switch_to_channel() returns early there
        // and clears nothing.
        s.clear_channel_unread(req.channel_id);
        if (req.kind == nav_kind::kThread && req.thread_id != 0) {
            s.enter_thread(req.thread_id, req.channel_id);
            s.thread_scroll_target = req.message_id;
        } else if (req.message_id != 0) {
            // Comes after the switch, which resets the scroll target and would undo a jump made
            // earlier.
            s.jump_to_post(req.channel_id, req.message_id);
        }
        break;
    default:
        break;
    }
}

}  // namespace quarn::client
