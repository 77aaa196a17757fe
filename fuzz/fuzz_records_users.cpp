// The first byte picks a user, friend, key or block record; the rest is its payload. A record
// that decodes must encode to bytes that decode again to the same encoding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/records_users.h"
#include "fuzz/record_round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    using namespace quarn;
    fuzzrec::pick<UserInfo, FriendInfo, UserListResponse, UserStatusUpdate, FriendRequestSend, FriendRequestReceived,
         FriendRequestAccept, FriendRequestDecline, FriendRemove, FriendListResponse, FriendStatusUpdate,
         FriendRequestResult, PublicKeyUpload, PublicKeyUploadAck, PublicKeyRequest, PublicKeyResponse,
         UserBlockAdd, UserBlockRemove, UserBlockList>(data[0], data + 1, size - 1);
    return 0;
}
