// The right-hand pane: the member list grouped by role, with the Pins, Threads and Search tabs
// on a server, or the profile cards of the open DM conversation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/app/client_config.h"
#include "client/app/network_client.h"
#include "client/state/app_state.h"

namespace quarn::client {

class UserList {
public:
    void render(AppState& state, NetworkClient& net, ClientConfig& config);

    uint32_t pins_channel_id = 0;
    bool pins_answered = false;  // the list of pins_channel_id has come since it was asked for
    char pins_filter[128] = {};
    char search_query[256] = {};
    bool search_all_channels = false;
    bool focus_search = false;

    // Members by best role, highest position first; role_id 0 is the trailing ONLINE group.
    struct Group {
        uint32_t role_id = 0;
        uint32_t position = 0;
        std::string header;  // "MODERATOR - 3"
        std::vector<uint32_t> members;  // indices into the user list
    };
    // Rebuilt only when the user list, role list or role table was replaced.
    const std::vector<Group>& groups(const AppState& state);

private:
    void render_members(AppState& state, NetworkClient& net, ClientConfig& config);
    void render_member(const UserInfo& user, AppState& state, NetworkClient& net, ClientConfig& config);
    void render_pins(AppState& state, NetworkClient& net);
    void render_threads(AppState& state);
    void render_search(AppState& state, NetworkClient& net);
    void render_dm_info(AppState& state, NetworkClient& net, ClientConfig& config);

    struct Row {
        int32_t group = 0;
        int32_t user = -1;  // index into the user list; -1 for the group's header
    };
    uint64_t cached_generation_ = 0;
    std::vector<Group> groups_;
    std::vector<Row> rows_;
    // The thread list's rows: an index into the channel's threads, or -1 for the archived header.
    std::vector<int32_t> thread_rows_;
    // The member whose menu is open, drawn even while its row is scrolled away.
    uint32_t menu_user_id_ = 0;
    std::string menu_user_name_;
    bool menu_drawn_ = false;
};

// The role a user is grouped under: among the user's roles (role 1 skipped) the one with the
// greatest position, the first found on a tie; 0 for none.
uint32_t best_role_of(const AppState& state, uint32_t user_id, uint32_t* position = nullptr);

// `text` whole when it has at most `max_bytes` bytes, else its first max_bytes - 3 and "...".
std::string cut_text(const std::string& text, size_t max_bytes);

}  // namespace quarn::client
