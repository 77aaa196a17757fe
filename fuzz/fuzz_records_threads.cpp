// Decodes every thread record from arbitrary bytes and checks the round trip.
#include "core/records_threads.h"
#include "fuzz/record_roundtrip.h"

using namespace quarn;
using fuzzrec::roundtrip;

static const fuzzrec::Check kChecks[] = {
    roundtrip<ThreadDescriptor>, roundtrip<ThreadMessageBroadcast>, roundtrip<ThreadCreateRequest>,
    roundtrip<ThreadCreateResponse>, roundtrip<ThreadListRequest>, roundtrip<ThreadListResponse>,
    roundtrip<ThreadDeleteRequest>, roundtrip<ThreadDeleteBroadcast>, roundtrip<ThreadArchiveBroadcast>,
    roundtrip<ThreadSubscribeRequest>, roundtrip<ThreadMuteUpdate>, roundtrip<ThreadMessageSend>,
    roundtrip<ThreadMessageHistoryRequest>, roundtrip<ThreadMessageHistoryResponse>,
    roundtrip<ThreadMessageEditRequest>, roundtrip<ThreadMessageEditBroadcast>,
    roundtrip<ThreadMessageDeleteRequest>, roundtrip<ThreadMessageDeleteBroadcast>, roundtrip<ThreadTypingStart>,
    roundtrip<ThreadTypingBroadcast>, roundtrip<ThreadArchiveRequest>,
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzzrec::dispatch(kChecks, data, size); }
