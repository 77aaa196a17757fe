// Decodes every thread record from arbitrary bytes and checks the round trip.
#include "core/records_threads.h"
#include "fuzz/record_round_trip.h"

using namespace quarn;
using fuzzrec::round_trip;

// Requests, responses and broadcasts are listed alike, so decoders for both directions of the
// traffic are fed arbitrary bytes. A new thread record must be added here by hand to be covered.
static const fuzzrec::RoundTrip kChecks[] = {
    round_trip<ThreadDescriptor>, round_trip<ThreadMessageBroadcast>, round_trip<ThreadCreateRequest>,
    round_trip<ThreadCreateResponse>, round_trip<ThreadListRequest>, round_trip<ThreadListResponse>,
    round_trip<ThreadDeleteRequest>, round_trip<ThreadDeleteBroadcast>, round_trip<ThreadArchiveBroadcast>,
    round_trip<ThreadSubscribeRequest>, round_trip<ThreadMuteUpdate>, round_trip<ThreadMessageSend>,
    round_trip<ThreadMessageHistoryRequest>, round_trip<ThreadMessageHistoryResponse>,
    round_trip<ThreadMessageEditRequest>, round_trip<ThreadMessageEditBroadcast>,
    round_trip<ThreadMessageDeleteRequest>, round_trip<ThreadMessageDeleteBroadcast>, round_trip<ThreadTypingStart>,
    round_trip<ThreadTypingBroadcast>, round_trip<ThreadArchiveRequest>,
};

// Nothing is kept between calls here, and the return value is whatever run gives back.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzzrec::run(kChecks, data, size); }
