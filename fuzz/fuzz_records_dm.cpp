// The first byte picks a direct-message or DM-thread record; the rest is its payload. A record
// that decodes must encode to bytes that decode again to the same encoding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/records_dm.h"

namespace {

template <class T>
void round_trip(const uint8_t* data, size_t size) {
    quarn::BinaryReader r(data, size);
    T v{};
    if (!deserialize(r, v)) return;
    quarn::BinaryWriter w;
    serialize(w, v);
    quarn::BinaryReader again(w.buffer);
    T back{};
    if (!deserialize(again, back) || again.failed) std::abort();
    quarn::BinaryWriter w2;
    serialize(w2, back);
    if (w2.buffer != w.buffer) std::abort();
}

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
