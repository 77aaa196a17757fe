// The new-channel wizard the sidebar's "+" buttons open: choose a kind, then name it, optionally
// as an end-to-end encrypted channel whose key goes to chosen friends and to the creator.
#pragma once

#include <cstdint>
#include <vector>

#include "client/app/network_client.h"
#include "client/state/app_state.h"

namespace quarn::client::ui {

class ChannelCreateWizard {
public:
    // Starts on the voice kind when `voice`, else on the text kind.
    void open(bool voice);
    void render(AppState& state, NetworkClient& net);
    // The creation request as it would be sent now; for an encrypted channel with friends chosen
    // it makes the channel key and keeps it as the state's pending key.
    ChannelCreateRequest build_request(AppState& state) const;

    bool open_requested = false;
    int step = 0;  // 0 kind, 1 details
    bool focus_name = false;
    uint8_t kind = 0;
    char name[33] = {};
    bool encrypted = false;
    std::vector<uint32_t> selected;
};

}  // namespace quarn::client::ui
