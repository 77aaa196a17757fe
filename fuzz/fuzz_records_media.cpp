// Media transfer, file whitelist and link preview records.
#include "core/records_media.h"
#include "fuzz/record_round_trip.h"

using namespace quarn;
using fuzzrec::round_trip;

// Each step of a transfer is a separate entry and is decoded alone, with no upload or download
// state carried from one record to another.
static const fuzzrec::RoundTrip kRecords[] = {
    round_trip<MediaUploadStart>,
    round_trip<MediaUploadAck>,
    round_trip<MediaUploadChunk>,
    round_trip<MediaUploadComplete>,
    round_trip<MediaUploadResult>,
    round_trip<MediaDownloadRequest>,
    round_trip<MediaDownloadStart>,
    round_trip<MediaDownloadChunk>,
    round_trip<MediaDownloadComplete>,
    round_trip<MediaDownloadError>,
    round_trip<MediaDownloadAck>,
    round_trip<MediaDeliveredNotify>,
    round_trip<MediaDownloadCancel>,
    round_trip<FileWhitelistGetResponse>,
    round_trip<FileWhitelistSetRequest>,
    round_trip<FileWhitelistSetResponse>,
    round_trip<LinkPreviewData>,
    round_trip<LinkPreviewRequest>,
    round_trip<LinkPreviewResponse>,
};

// Hands over the table and the unaltered input, an empty one included, so this function makes no
// choice of record itself.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzzrec::run(kRecords, data, size); }
