// Decodes every text-message record from arbitrary bytes and checks the round trip.
#include "core/records_text.h"
#include "fuzz/record_round_trip.h"

using namespace quarn;
using fuzzrec::round_trip;

// Each entry is a separate instance of the round_trip template, reduced to one common function
// pointer type so that unrelated records can share a table. Parts such as EmbedField and
// ReactionInfo have entries of their own, so their decoders also get the input bytes directly. A
// record left out of this list is not decoded directly by this target.
static const fuzzrec::RoundTrip kChecks[] = {
    round_trip<MessageSignature>, round_trip<EmbedField>, round_trip<MessageEmbed>, round_trip<AttachmentInfo>,
    round_trip<ReactionInfo>, round_trip<PostRef>, round_trip<TextMessageSend>, round_trip<TextMessageBroadcast>,
    round_trip<TextMessageHistoryRequest>, round_trip<TextMessageHistoryResponse>, round_trip<TypingIndicator>,
    round_trip<TypingBroadcast>, round_trip<MessagePinRequest>, round_trip<MessagePinBroadcast>,
    round_trip<PinnedMessagesRequest>, round_trip<PinnedMessagesResponse>, round_trip<MessageSearchRequest>,
    round_trip<MessageSearchResponse>, round_trip<ChannelMarkRead>, round_trip<ChannelReadMarkerEntry>,
    round_trip<ChannelReadMarkersSync>, round_trip<ChannelReadMarkerUpdated>, round_trip<ChannelBacklogSinceRequest>,
    round_trip<ChannelBacklogSinceResponse>, round_trip<ChannelEventsSinceRequest>, round_trip<MessageEditEvent>,
    round_trip<MessageDeleteEvent>, round_trip<ReactionEvent>, round_trip<ChannelEventsSinceResponse>,
    round_trip<MessageDeleteRequest>, round_trip<MessageDeleteBroadcast>, round_trip<MessageEditRequest>,
    round_trip<MessageEditBroadcast>, round_trip<ReactionAdd>, round_trip<ReactionRemove>, round_trip<ReactionBroadcast>,
    round_trip<MessagePeekRequest>, round_trip<MessagePeekResponse>,
};

// Input of any length, zero included, is passed on unchanged; the choice of entry is left to run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzzrec::run(kChecks, data, size); }
