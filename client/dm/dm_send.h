// One own direct message sealed and sent to the server: from the composer, and again from
// "Resend" on a message the server never confirmed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/app/network_client.h"
#include "client/dm/dm_history.h"
#include "client/state/app_state.h"

namespace quarn::client {

struct DmOutgoing {
    uint64_t conversation_id = 0;
    std::string plaintext;
    uint64_t reply_to_id = 0;
    std::vector<uint64_t> media_ids;
};

enum class DmSealResult : uint8_t { Sent, NoKey, EncryptionFailed };

// Seals with the open conversation's key, notes the seal as this device's and sends `DmSend`.
DmSealResult seal_and_send_dm(AppState& state, NetworkClient& net, DmHistory& history, const DmOutgoing& out);

// Sends again every own message the user asked to resend; each one shows as sending again.
void resend_dms(AppState& state, NetworkClient& net, DmHistory& history);

}  // namespace quarn::client
