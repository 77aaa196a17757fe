// The composer's popup over the server's GIF library: a debounced search, a grid of square tiles
// that animate under the mouse, and tag editing and removal for those who manage the library.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>

#include "client/app/network_client.h"
#include "client/state/app_state.h"

namespace quarn::client {

class GifPicker {
public:
    static constexpr uint16_t kLimit = 60;
    static constexpr int64_t kDebounceMs = 200;

    // The media id of the GIF clicked this frame, else 0.
    uint64_t render(AppState& state, NetworkClient& net);
    void send_search(NetworkClient& net);

    bool open = false;
    bool open_request = false;
    char query[128] = {};
    std::string last_sent{"\x01"};  // no typed query equals it, so a search follows an opening
    int64_t last_edit = 0;          // 0: no search pending
    std::unordered_set<uint64_t> hovered;
    uint64_t tag_edit_id = 0;
    char tags[256] = {};
};

}  // namespace quarn::client
