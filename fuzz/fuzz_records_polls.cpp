// Decodes every scheduled-message and poll record from arbitrary bytes and checks the round trip.
#include "core/records_polls.h"
#include "fuzz/record_round_trip.h"

using namespace quarn;
using fuzzrec::round_trip;

// A new record needs its own entry here to be reached, since nothing registers itself.
static const fuzzrec::RoundTrip kChecks[] = {
    round_trip<ScheduledMessageDescriptor>, round_trip<PollOption>, round_trip<ScheduledMessageCreate>,
    round_trip<ScheduledMessageCreated>, round_trip<ScheduledMessageListResponse>, round_trip<ScheduledMessageDelete>,
    round_trip<ScheduledMessageDeleted>, round_trip<ScheduledMessageFired>, round_trip<PollCreate>,
    round_trip<PollCreateResponse>, round_trip<PollVote>, round_trip<PollVoteBroadcast>, round_trip<PollClose>,
    round_trip<PollCloseBroadcast>,
};

// The input goes to run whole, selector and length handling included, and its result becomes the
// result libFuzzer sees.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzzrec::run(kChecks, data, size); }
