/*
 * Seals a direct message with AES-GCM, notes the ciphertext in the history and only then sends it.
 * seal_and_send_dm reports a missing key or a failed encryption through its result and leaves the
 * user's messages to the caller. resend_dms is such a caller: it finds the rows asked for, seals
 * their text anew and turns each result into a row state or a toast. The key comes from the open
 * conversation, so a caller must pass that conversation's id.
 */
#include "client/dm/dm_send.h"

#include <cstdio>

#include "client/media/upload.h"
#include "client/state/connection_codes.h"
#include "client/ui/send_record.h"
#include "core/crypto.h"
#include "core/crypto_aad.h"
#include "core/records_dm.h"

namespace quarn::client {

DmSealResult seal_and_send_dm(AppState& state, NetworkClient& net, DmHistory& history, const DmOutgoing& out) {
    const std::vector<uint8_t> key = get_dm_aes_key(state);
    if (key.empty()) return DmSealResult::NoKey;
    DmSend m;
    m.conversation_id = out.conversation_id;
    // Conversation and sender go in as additional data, which GCM authenticates: the ciphertext
    // opens only when the same two values are given again.
    m.ciphertext = crypto::aes256gcm_encrypt(key, reinterpret_cast<const uint8_t*>(out.plaintext.data()),
                                             out.plaintext.size(),
                                             crypto::dm_message_aad(out.conversation_id, state.own_user_id));
    if (m.ciphertext.empty()) return DmSealResult::EncryptionFailed;
    m.attachment_ids = out.media_ids;
    m.reply_to_id = out.reply_to_id;
    m.timestamp = state.now();
    // The server's copy in the user's name is taken only as one sealed here.
    history.note_sent_seal(out.conversation_id, m.ciphertext);
    ui::send_record(net, MessageType::DmSend, m);
    return DmSealResult::Sent;
}

void resend_dms(AppState& state, NetworkClient& net, DmHistory& history) {
    std::vector<AppState::DmResendRequest> requests;
    // The swap empties the list in the state before the walk, so each request gets one attempt,
    // whatever its outcome.
    requests.swap(state.dm_resend_requests);
    for (const AppState::DmResendRequest& r : requests) {
        auto rows = state.dm_messages.find(r.conversation_id);
        if (rows == state.dm_messages.end()) continue;
        for (AppState::DmDisplayMessage& m : rows->second) {
            // A request names its row by timestamp. Only a row still NotSent qualifies, and the
            // break after the switch keeps a second one of the same millisecond from going out
            // with it.
            if (m.timestamp != r.timestamp || state.dm_send_state(m) != AppState::DmSendState::NotSent) continue;
            if (state.connection_state != conn::kLoggedIn) {
                state.toast_result(false, "", "Not sent: the server is not connected. Try again once it is back.", "");
                break;
            }
            // The key is the open conversation's; a message of another one waits until it is open.
            if (r.conversation_id != state.current_dm_id) break;
            switch (seal_and_send_dm(state, net, history, {m.conversation_id, m.content, m.reply_to_id, m.send_media_ids})) {
            case DmSealResult::Sent:
                // Restarting the clock and clearing the failure turn the row back into one being
                // sent; after an error both stay as they were.
                m.send_started_ms = state.now();
                m.send_failed = false;
                break;
            case DmSealResult::NoKey:
                state.toast_result(false, "", "Not sent: the conversation's encryption key is not ready yet.", "");
                break;
            case DmSealResult::EncryptionFailed:
                std::fprintf(stderr, "[DM] Encryption failed\n");
                state.toast_result(false, "", "Not sent: the message could not be encrypted.", "");
                break;
            }
            break;
        }
    }
}

}  // namespace quarn::client
