// Decodes every text-message record from arbitrary bytes and checks the round trip.
#include "core/records_text.h"
#include "fuzz/record_roundtrip.h"

using namespace quarn;
using fuzzrec::roundtrip;

static const fuzzrec::Check kChecks[] = {
    roundtrip<MessageSignature>, roundtrip<EmbedField>, roundtrip<MessageEmbed>, roundtrip<AttachmentInfo>,
    roundtrip<ReactionInfo>, roundtrip<PostRef>, roundtrip<TextMessageSend>, roundtrip<TextMessageBroadcast>,
    roundtrip<TextMessageHistoryRequest>, roundtrip<TextMessageHistoryResponse>, roundtrip<TypingIndicator>,
    roundtrip<TypingBroadcast>, roundtrip<MessagePinRequest>, roundtrip<MessagePinBroadcast>,
    roundtrip<PinnedMessagesRequest>, roundtrip<PinnedMessagesResponse>, roundtrip<MessageSearchRequest>,
    roundtrip<MessageSearchResponse>, roundtrip<ChannelMarkRead>, roundtrip<ChannelReadMarkerEntry>,
    roundtrip<ChannelReadMarkersSync>, roundtrip<ChannelReadMarkerUpdated>, roundtrip<ChannelBacklogSinceRequest>,
    roundtrip<ChannelBacklogSinceResponse>, roundtrip<ChannelEventsSinceRequest>, roundtrip<MessageEditEvent>,
    roundtrip<MessageDeleteEvent>, roundtrip<ReactionEvent>, roundtrip<ChannelEventsSinceResponse>,
    roundtrip<MessageDeleteRequest>, roundtrip<MessageDeleteBroadcast>, roundtrip<MessageEditRequest>,
    roundtrip<MessageEditBroadcast>, roundtrip<ReactionAdd>, roundtrip<ReactionRemove>, roundtrip<ReactionBroadcast>,
    roundtrip<MessagePeekRequest>, roundtrip<MessagePeekResponse>,
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzzrec::dispatch(kChecks, data, size); }
