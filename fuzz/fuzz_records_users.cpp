// The first byte picks a user, friend, key or block record; the rest is its payload. A record
// that decodes must encode to bytes that decode again to the same encoding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/records_users.h"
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
    pick<UserInfo, FriendInfo, UserListResponse, UserStatusUpdate, FriendRequestSend, FriendRequestReceived,
         FriendRequestAccept, FriendRequestDecline, FriendRemove, FriendListResponse, FriendStatusUpdate,
         FriendRequestResult, PublicKeyUpload, PublicKeyUploadAck, PublicKeyRequest, PublicKeyResponse,
         UserBlockAdd, UserBlockRemove, UserBlockList>(data[0], data + 1, size - 1);
    return 0;
}
