// Custom emoji, GIF library, status probe, icon and banner records.
#include "core/records_emoji.h"
#include "fuzz/record_round_trip.h"

using namespace quarn;
using fuzzrec::round_trip;

// The array takes its size from the list, so a new record needs one line and no count.
// CustomEmojiDescriptor and GifLibraryEntry have entries beside the list responses, so they are
// also decoded on their own.
static const fuzzrec::RoundTrip kRecords[] = {
    round_trip<CustomEmojiUpload>,
    round_trip<CustomEmojiUploadResponse>,
    round_trip<CustomEmojiDelete>,
    round_trip<CustomEmojiDescriptor>,
    round_trip<CustomEmojiListResponse>,
    round_trip<GifLibraryEntry>,
    round_trip<GifLibrarySearchRequest>,
    round_trip<GifLibraryListResponse>,
    round_trip<GifLibraryTagRequest>,
    round_trip<GifLibraryRemoveRequest>,
    round_trip<GifLibraryUpdatedBroadcast>,
    round_trip<ServerStatusResponse>,
    round_trip<ServerIconUpload>,
    round_trip<ServerIconUploadResponse>,
    round_trip<ServerIconBroadcast>,
    round_trip<ServerBannerUpload>,
    round_trip<ServerBannerUploadResponse>,
    round_trip<ServerBannerBroadcast>,
    round_trip<RoleIconUpload>,
    round_trip<RoleIconUploadResponse>,
};

// Neither strips a byte nor tests the size; fuzzrec::run gets the raw input and its result is
// returned to libFuzzer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzzrec::run(kRecords, data, size); }
