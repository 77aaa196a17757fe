// Video stream records.
#include "core/records_video.h"
#include "fuzz/record_round_trip.h"

using namespace quarn;
using fuzzrec::round_trip;

// Each name decays to a plain function pointer, which lets different record types sit in one
// array. A new video record is covered once it has an entry.
static const fuzzrec::RoundTrip kRecords[] = {
    round_trip<VideoStreamStartRequest>,
    round_trip<VideoStreamStartResponse>,
    round_trip<VideoStreamStop>,
    round_trip<VideoStreamStarted>,
    round_trip<VideoStreamStopped>,
    round_trip<VideoWatchRequest>,
    round_trip<VideoWatchResponse>,
    round_trip<VideoUnwatch>,
    round_trip<VideoKeyframeRequest>,
    round_trip<VideoQualityReport>,
};

// Empty input is not filtered before run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzzrec::run(kRecords, data, size); }
