// The first byte picks a direct-message or DM-thread record; the rest is its payload. A record
// that decodes must encode to bytes that decode again to the same encoding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/records_dm.h"
#include "fuzz/record_round_trip.h"

namespace {

using fuzzrec::round_trip;

template <class... T>
void pick(uint8_t which, const uint8_t* data, size_t size) {
    using Fn = void (*)(const uint8_t*, size_t);
    static constexpr Fn table[] = {&round_trip<T>...};
    table[which % sizeof...(T)](data, size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    using namespace quarn;
    pick<DmConversationDescriptor, DmDeliver, DmThreadDescriptor, DmThreadMessageBroadcast, DmConversationCreate,
         DmConversationCreated, DmConversationListResponse, DmSend, DmAck, DmHistorySync, DmReadReceipt,
         DmReadReceiptSync, DmConversationPin, DmReactionAdd, DmReactionRemove, DmReactionBroadcast,
         DmThreadCreateRequest, DmThreadCreateResponse, DmThreadListRequest, DmThreadListResponse,
         DmThreadDeleteBroadcast, DmThreadMessageSend, DmThreadMessageHistoryRequest, DmThreadMessageHistoryResponse,
         DmThreadTypingBroadcast, DmThreadDeleteRequest, DmThreadTypingStart>(data[0], data + 1, size - 1);
    return 0;
}
