// The saved servers: the "Server Browser##modal" popup of the signed-in window and the side
// panel beside the login window, with live status from the prober, favourites first.
#pragma once

#include <string>
#include <vector>

#include "client/app/client_config.h"
#include "client/state/app_state.h"

namespace quarn::client {

// Entry indices in display order: favourites first by their order, then the most recently used.
std::vector<int> build_sorted_indices(const std::vector<ServerHistoryEntry>& entries);
// "Never", "Just now", "42s ago", "3m ago", "5h ago", "2d ago"; `now` in Unix seconds.
std::string time_ago(long long seconds, long long now);
std::string time_ago(long long seconds);
// The second line of a row: "Last: ..." and the detail, cut to 60 characters.
std::string server_row_detail(const ServerHistoryEntry& e, long long now);
// The row's name in `width` pixels: "name (host:port)", the name cut first, then the address alone.
std::string server_row_name(const ServerHistoryEntry& e, float width);
// Moves favourite `from` to the place of favourite `to`; false when the drop is ignored.
bool reorder_favourites(std::vector<ServerHistoryEntry>& entries, int from, int to);

class ServerBrowserPanel {
public:
    void render(AppState& state, ClientConfig& config, bool open);
    void render_side_panel(AppState& state, ClientConfig& config, float x, float y, float height);
    void render_server_list(AppState& state, ClientConfig& config, bool modal);
    void render_add_server_form(ClientConfig& config);
    void render_edit_form(ClientConfig& config);
    // Removes the first entry with this address, keeping the selection and edit form right.
    void remove_entry(ClientConfig& config, const std::string& address);
    void toggle_favourite(ClientConfig& config, int index, bool new_order);

    int selected_index = -1;  // server-history entry picked in the list
    int applied_index = -2;   // the selection last applied to the login window
    bool add_open = false;
    char add_host[256] = {};
    int add_port = 7770;
    int context_index = -1;
    bool edit_open = false;
    int edit_index = -1;
    char edit_host[256] = {};
    int edit_port = 7770;
    char edit_name[128] = {};
};

}  // namespace quarn::client
