// The first byte picks a direct-message or DM-thread record; the rest is its payload. A record
// that decodes must encode to bytes that decode again to the same encoding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/records_dm.h"
#include "fuzz/record_round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    using namespace quarn;
    fuzzrec::pick<DmConversationDescriptor, DmDeliver, DmThreadDescriptor, DmThreadMessageBroadcast, DmConversationCreate,
         DmConversationCreated, DmConversationListResponse, DmSend, DmAck, DmHistorySync, DmReadReceipt,
         DmReadReceiptSync, DmConversationPin, DmReactionAdd, DmReactionRemove, DmReactionBroadcast,
         DmThreadCreateRequest, DmThreadCreateResponse, DmThreadListRequest, DmThreadListResponse,
         DmThreadDeleteBroadcast, DmThreadMessageSend, DmThreadMessageHistoryRequest, DmThreadMessageHistoryResponse,
         DmThreadTypingBroadcast, DmThreadDeleteRequest, DmThreadTypingStart>(data[0], data + 1, size - 1);
    return 0;
}
