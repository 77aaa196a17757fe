// The left column of the signed-in window: server header, the Channels, DMs and Admin tabs,
// and the footer with the user's own name and presence.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <string>
#include <vector>

#include "client/app/client_config.h"
#include "client/app/network_client.h"
#include "client/av/voice_client.h"
#include "client/chat/channel_create_wizard.h"
#include "client/chat/channel_edit_dialog.h"
#include "client/state/app_state.h"

namespace quarn::client {

class ChannelSidebar {
public:
    void render(AppState& state, NetworkClient& net, ClientConfig& config, VoiceClient& voice, bool& settings_open);
    static bool can_see_admin(const AppState& state);
    // How high the sidebar's list pane would be to show the Channels tab's every row without
    // scrolling, from where the last frame began the list; half of `room` for the other tabs,
    // whose lists keep that share beside the voice panel.
    float list_wanted_height(const AppState& state, const ClientConfig& config, float room);

    void render_channels_tab(AppState& state, NetworkClient& net, ClientConfig& config, VoiceClient& voice);
    void render_dms_tab(AppState& state, NetworkClient& net, ClientConfig& config);
    void render_inbox(AppState& state, ImVec2 position);

    ui::ChannelCreateWizard create_wizard;
    ui::ChannelEditDialog edit_dialog;
    int32_t active_tab = 0;
    int32_t pending_tab = -1;
    bool open_new_conversation = false;
    std::vector<uint32_t> group_dm_selection;
    bool add_member_open = false;
    uint32_t add_member_channel = 0;
    uint32_t add_member_user = 0;

    // One line of a clipped list. The lists are flattened into these and rebuilt only when
    // their shape changes; names and counts are read live when a row is drawn.
    enum class RowKind : uint8_t {
        TextHeader,
        PinnedSeparator,
        TextChannel,
        ThreadHeader,
        Thread,
        ArchivedHeader,
        ArchivedThread,
        VoiceSpacer,
        VoiceHeader,
        VoiceChannel,
        VoiceUser,
    };
    struct Row {
        RowKind kind = RowKind::TextHeader;
        bool last = false;  // tree connector ends here
        bool nested = false;  // an archived row under an "Archived (n)" group
        uint32_t channel = 0;  // index into AppState::channels
        uint32_t item = 0;  // thread index in the channel's list, or voice user index
    };
    // The row whose context menu is open, so that the menu stays while its row is clipped.
    struct OpenMenu {
        RowKind kind = RowKind::TextHeader;
        uint32_t channel_id = 0;
        uint64_t item_id = 0;  // thread id, voice user id or DM conversation id
        bool dm = false;
        int frame_drawn = -1;
    };

    std::vector<Row> channel_rows;
    std::vector<uint32_t> dm_rows;  // indices into AppState::dm_conversations, pinned first
    OpenMenu open_menu;

private:
    void render_server_header(AppState& state, NetworkClient& net, ClientConfig& config);
    void render_tabs(AppState& state, NetworkClient& net, ClientConfig& config, VoiceClient& voice);
    void render_footer(AppState& state, NetworkClient& net, ClientConfig& config, bool& settings_open);
    void render_admin_tab(AppState& state);
    // Height of a tab's scrolled list: down to the footer when it is shown.
    float list_height(const AppState& state) const;

    // Channel list (channel_list.cpp)
    void rebuild_channel_rows(const AppState& state, const ClientConfig& config);
    uint64_t channel_shape(const AppState& state, const ClientConfig& config) const;
    void draw_channel_row(const Row& row, AppState& state, NetworkClient& net, ClientConfig& config, VoiceClient& voice,
                          float row_h);
    void draw_text_channel(const ChannelDescriptor& ch, AppState& state, NetworkClient& net, ClientConfig& config, float row_h);
    void draw_voice_channel(const ChannelDescriptor& ch, AppState& state, NetworkClient& net, ClientConfig& config,
                            VoiceClient& voice, float row_h);
    void draw_voice_user(const ChannelDescriptor& ch, const AppState::VoiceUser& user, AppState& state, NetworkClient& net,
                         ClientConfig& config, float row_h);
    void text_channel_menu(const ChannelDescriptor& ch, AppState& state, NetworkClient& net, ClientConfig& config,
                           bool from_item);
    void voice_channel_menu(const ChannelDescriptor& ch, AppState& state, NetworkClient& net, ClientConfig& config,
                            bool from_item);
    void notifications_menu(const ChannelDescriptor& ch, AppState& state, ClientConfig& config);
    void delete_channel_item(const ChannelDescriptor& ch, AppState& state, NetworkClient& net);
    void render_add_member_modal(AppState& state, NetworkClient& net);
    void render_clipped_menu(AppState& state, NetworkClient& net, ClientConfig& config);

    // Thread rows (sidebar_threads.cpp)
    void draw_thread_row(const Row& row, const ChannelDescriptor& ch, AppState& state, NetworkClient& net, float row_h);
    void thread_menu(const ThreadDescriptor& t, uint32_t channel_id, AppState& state, NetworkClient& net, bool from_item);
    void archived_thread_menu(const ThreadDescriptor& t, uint32_t channel_id, AppState& state, NetworkClient& net,
                              bool from_item);

    // DMs tab (sidebar_dms.cpp)
    void rebuild_dm_rows(const AppState& state);
    void draw_dm_row(const DmConversationDescriptor& dm, AppState& state, NetworkClient& net, ClientConfig& config, float row_h);
    void dm_menu(const DmConversationDescriptor& dm, AppState& state, NetworkClient& net, ClientConfig& config, bool from_item);
    void render_new_conversation_popup(AppState& state, NetworkClient& net);

    uint64_t channel_shape_ = 0;
    bool channel_rows_built_ = false;
    // Where the Channels tab's list began in the list pane on the last frame it was drawn.
    float channel_list_top_ = 0;
    uint64_t dm_shape_ = 0;
    bool dm_rows_built_ = false;
};

// The invite link of the server menu: "quarn://" host ":" port, then "/" name and "?fp=" fingerprint
// when known.
std::string sidebar_invite_link(const std::string& host, uint16_t port, const std::string& server_name,
                                const std::string& fingerprint);
// The sidebar's DMs count: friend requests waiting for the user's answer.
uint32_t pending_friend_requests(const AppState& state);
// The DM row's names: members other than the user, nicknames applied, "DM" when none remain.
std::string dm_display_names(const DmConversationDescriptor& dm, uint32_t own_id, const ClientConfig& config);
// "N thread(s)" or "N archived thread(s)".
std::string thread_header_text(size_t active, size_t archived);
// The inbox row's second line: line feeds as blanks, at most 70 bytes.
std::string inbox_preview(const std::string& text);
// The inbox row's kind: "Reply" to one's own message, "@" a mention, "Thread", "DM", and "#" any
// other message of a channel.
const char* inbox_tag(const AppState::Notification& n);
// `text` cut on a character boundary and ended with "..." so that it fits `width` pixels in the
// current font; unchanged when it fits.
std::string fit_to_width(const std::string& text, float width);

}  // namespace quarn::client
