// The first byte picks an administration record, the rest is its payload. A payload that
// decodes must encode to bytes that decode again to the same encoding.
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "core/records_admin.h"
#include "fuzz/record_round_trip.h"

namespace {

using fuzzrec::round_trip;

using namespace quarn;

using RoundTrip = void (*)(const uint8_t*, size_t);
// A record's position decides which first bytes select it: with 46 entries, bytes 1, 47 and 93 all
// pick RoleDescriptor. Inserting or reordering entries changes what saved inputs decode as, while
// appending leaves the low values alone. One byte can select at most 256 entries. The instances
// share one signature, so the table can hold plain function pointers.
constexpr RoundTrip kRecords[] = {
    &round_trip<ResultRecord>,
    &round_trip<RoleDescriptor>,
    &round_trip<MemberRoleInfo>,
    &round_trip<RoleListResponse>,
    &round_trip<RoleAssignRequest>,
    &round_trip<RoleCreateRequest>,
    &round_trip<RoleCreateResponse>,
    &round_trip<RoleUpdateRequest>,
    &round_trip<RoleDeleteRequest>,
    &round_trip<MyPermissions>,
    &round_trip<UserMoveRequest>,
    &round_trip<UserMuteRequest>,
    &round_trip<UserMuteBroadcast>,
    &round_trip<UserKickRequest>,
    &round_trip<ChannelUpdateRequest>,
    &round_trip<ChannelPermOverride>,
    &round_trip<ChannelPermOverrideListRequest>,
    &round_trip<ChannelPermOverrideListResponse>,
    &round_trip<ServerBroadcastRequest>,
    &round_trip<MotdGetResponse>,
    &round_trip<MotdSetRequest>,
    &round_trip<UserBanRequest>,
    &round_trip<UserUnbanRequest>,
    &round_trip<BanListEntry>,
    &round_trip<BanListResponse>,
    &round_trip<IpBanRequest>,
    &round_trip<IpUnbanRequest>,
    &round_trip<IpBanListEntry>,
    &round_trip<IpBanListResponse>,
    &round_trip<UserAccountDisableRequest>,
    &round_trip<UserApproveRequest>,
    &round_trip<UserDenyRequest>,
    &round_trip<PendingUserInfo>,
    &round_trip<PendingUsersResponse>,
    &round_trip<AuditLogRequest>,
    &round_trip<AuditLogEntry>,
    &round_trip<AuditLogResponse>,
    &round_trip<ConnectionLogRequest>,
    &round_trip<ConnectionLogEntry>,
    &round_trip<ConnectionLogResponse>,
    &round_trip<AdminMemberListRequest>,
    &round_trip<AdminMemberInfo>,
    &round_trip<AdminMemberListResponse>,
    &round_trip<UserMuteSet>,
    &round_trip<UserChannelMute>,
    &round_trip<UserMutesSync>,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The selector byte has to exist before it is read. An input of exactly one byte goes on, and
    // the chosen record is then decoded from an empty payload.
    if (size < 1) return 0;
    // The modulo takes the table's own size, so the index stays in range when entries are added or
    // removed.
    kRecords[data[0] % std::size(kRecords)](data + 1, size - 1);
    return 0;
}
