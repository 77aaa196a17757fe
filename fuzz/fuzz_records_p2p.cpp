// Peer signalling, relay credential and rendezvous frame records.
#include "core/records_p2p.h"
#include "fuzz/record_round_trip.h"

using namespace quarn;
using fuzzrec::round_trip;

// A record is exercised by this target only through its entry here.
static const fuzzrec::RoundTrip kRecords[] = {
    round_trip<P2pConfig>,
    round_trip<P2pSignal>,
    round_trip<P2pTurnRequest>,
    round_trip<P2pTurnCredentials>,
    round_trip<RendezvousFrame>,
};

// There is no length check here, so run also receives empty input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzzrec::run(kRecords, data, size); }
