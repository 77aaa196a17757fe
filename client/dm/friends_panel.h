// The friends page: friends and pending requests in the model's sections, a search field, the
// "Add friend" modal, and the row actions (answer or cancel a request, open the DM).
#pragma once

#include "client/app/client_config.h"
#include "client/app/network_client.h"
#include "client/dm/friends_list_model.h"
#include "client/state/app_state.h"

namespace quarn::client {

class FriendsPanel {
public:
    void render(AppState& state, NetworkClient& net, ClientConfig& config);
    void render_row(const FriendRow& row, AppState& state, NetworkClient& net, ClientConfig& config);
    void render_add_friend_modal(AppState& state, NetworkClient& net);
    // Navigates to the friend's conversation, or asks the server to create it and opens it then.
    void open_dm(const FriendRow& row, AppState& state, NetworkClient& net);

    char search[64] = {};
    bool show_add_friend = false;
    char add_name[64] = {};
    char add_note[144] = {};

private:
    bool focus_name_ = false;
    // The dialog stays open while its request waits; a refusal or time-out is shown in it.
    bool add_waiting_ = false;
    std::string add_error_;
};

}  // namespace quarn::client
