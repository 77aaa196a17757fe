// One protocol record serialized and queued on the connection.
#pragma once

#include <string>

#include "client/app/network_client.h"
#include "client/state/app_state.h"
#include "core/binary_io.h"

namespace quarn::client::ui {

template <typename Record>
void send_record(NetworkClient& net, MessageType type, const Record& record) {
    BinaryWriter w;
    serialize(w, record);
    net.send(type, w);
}

// A request the user waits on: sent, and its answer, refusal or time-out awaited. `key` is what
// the answer names (a channel, message, poll, scheduled message or thread); `text` what the
// user typed, kept until the request succeeds; `done` the notice its answer brings.
template <typename Record>
void send_awaited(AppState& state, NetworkClient& net, MessageType type, const Record& record, uint64_t key,
                  std::string text = {}, std::string done = {}) {
    ui::send_record(net, type, record);
    state.await_answer(type, key, std::move(text), std::move(done));
}

}  // namespace quarn::client::ui
