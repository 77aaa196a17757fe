// Decodes every channel record from arbitrary bytes and checks the round trip.
#include "core/records_channels.h"
#include "fuzz/record_roundtrip.h"

using namespace quarn;
using fuzzrec::roundtrip;

static const fuzzrec::Check kChecks[] = {
    roundtrip<ChannelDescriptor>, roundtrip<ChannelListResponse>, roundtrip<ChannelCreateRequest>,
    roundtrip<ChannelCreateResponse>, roundtrip<ChannelDeleteRequest>, roundtrip<ChannelDeleteResponse>,
    roundtrip<ChannelJoin>, roundtrip<ChannelLeave>, roundtrip<ChannelUserEvent>,
    roundtrip<EncryptedChannelAddMember>, roundtrip<EncryptedChannelAddMemberResponse>,
    roundtrip<ChannelRemoveUserRequest>, roundtrip<ChannelRemoveUserResponse>, roundtrip<ChannelPurgeRequest>,
    roundtrip<ChannelPurgeResponse>,
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzzrec::dispatch(kChecks, data, size); }
