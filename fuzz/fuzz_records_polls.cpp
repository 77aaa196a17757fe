// Decodes every scheduled-message and poll record from arbitrary bytes and checks the round trip.
#include "core/records_polls.h"
#include "fuzz/record_roundtrip.h"

using namespace quarn;
using fuzzrec::roundtrip;

static const fuzzrec::Check kChecks[] = {
    roundtrip<ScheduledMessageDescriptor>, roundtrip<PollOption>, roundtrip<ScheduledMessageCreate>,
    roundtrip<ScheduledMessageCreated>, roundtrip<ScheduledMessageListResponse>, roundtrip<ScheduledMessageDelete>,
    roundtrip<ScheduledMessageDeleted>, roundtrip<ScheduledMessageFired>, roundtrip<PollCreate>,
    roundtrip<PollCreateResponse>, roundtrip<PollVote>, roundtrip<PollVoteBroadcast>, roundtrip<PollClose>,
    roundtrip<PollCloseBroadcast>,
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzzrec::dispatch(kChecks, data, size); }
