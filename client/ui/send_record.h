// One protocol record serialized and queued on the connection.
#pragma once

#include "client/app/network_client.h"
#include "core/binary_io.h"

namespace quarn::client::ui {

template <typename Record>
void send_record(NetworkClient& net, MessageType type, const Record& record) {
    BinaryWriter w;
    serialize(w, record);
    net.send(type, w);
}

}  // namespace quarn::client::ui
