// Voice, call and soundboard records.
#include "core/records_voice.h"
#include "fuzz/record_round_trip.h"

using namespace quarn;
using fuzzrec::round_trip;

// Call and soundboard records share this table with the voice ones, so one target and one corpus
// serve all three groups. An entry needs a type that round_trip can be instantiated for; a
// mismatch fails at compile time.
static const fuzzrec::RoundTrip kRecords[] = {
    round_trip<VoiceJoinRequest>,
    round_trip<VoiceJoinResponse>,
    round_trip<VoiceLeave>,
    round_trip<VoiceStateUpdate>,
    round_trip<VoiceUserList>,
    round_trip<VoiceInvite>,
    round_trip<VoiceInviteReceived>,
    round_trip<VoiceWhisperSet>,
    round_trip<VoiceWhisperState>,
    round_trip<VoiceChannelKeyDistribute>,
    round_trip<DmCallStart>,
    round_trip<DmCallOffer>,
    round_trip<DmCallAccept>,
    round_trip<DmCallDecline>,
    round_trip<DmCallEnd>,
    round_trip<DmCallState>,
    round_trip<SoundboardEntry>,
    round_trip<SoundboardUpload>,
    round_trip<SoundboardUploadResponse>,
    round_trip<SoundboardListResponse>,
    round_trip<SoundboardPlay>,
    round_trip<SoundboardDelete>,
    round_trip<SoundboardDeleteResponse>,
    round_trip<SoundboardUpdate>,
};

// The table and the untouched input go straight to run, which also has to deal with a length of
// zero.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzzrec::run(kRecords, data, size); }
