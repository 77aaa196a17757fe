// Decodes every channel record from arbitrary bytes and checks the round trip.
#include "core/records_channels.h"
#include "fuzz/record_round_trip.h"

using namespace quarn;
using fuzzrec::round_trip;

// Each entry is a separate instance of round_trip behind the common type fuzzrec::RoundTrip. A new
// channel record is checked here only once it has an entry.
static const fuzzrec::RoundTrip kChecks[] = {
    round_trip<ChannelDescriptor>, round_trip<ChannelListResponse>, round_trip<ChannelCreateRequest>,
    round_trip<ChannelCreateResponse>, round_trip<ChannelDeleteRequest>, round_trip<ChannelDeleteResponse>,
    round_trip<ChannelJoin>, round_trip<ChannelLeave>, round_trip<ChannelUserEvent>,
    round_trip<EncryptedChannelAddMember>, round_trip<EncryptedChannelAddMemberResponse>,
    round_trip<ChannelRemoveUserRequest>, round_trip<ChannelRemoveUserResponse>, round_trip<ChannelPurgeRequest>,
    round_trip<ChannelPurgeResponse>,
};

// The input goes on whole, without a size test, so fuzzrec::run also receives empty input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzzrec::run(kChecks, data, size); }
