// The first byte picks a theme, settings, report, webhook, storage or health record, the
// rest is its payload. A payload that decodes must encode to bytes that decode again to
// the same encoding.
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "core/records_server.h"
#include "fuzz/record_round_trip.h"

namespace {

using fuzzrec::round_trip;

using namespace quarn;

// Covers the bare usage list, which has its own reader and writer functions instead of a record
// type. StorageUsage as a single record has a separate entry in the table.
void usage_round_trip(const uint8_t* data, size_t size) {
    BinaryReader r(data, size);
    std::vector<StorageUsage> v;
    // Most random payloads may be refused; only a list that was read in full goes on to be
    // written.
    if (!read_storage_usage(r, v)) return;
    BinaryWriter w;
    write_storage_usage(w, v);
    BinaryReader again(w.buffer);
    std::vector<StorageUsage> v2;
    // The reader must accept what write_storage_usage made from a list it accepted before,
    // otherwise the trap reports the input.
    if (!read_storage_usage(again, v2)) __builtin_trap();
}

using RoundTrip = void (*)(const uint8_t*, size_t);
// Entries are chosen by position, so adding one changes the modulus and remaps existing corpus
// inputs.
constexpr RoundTrip kRecords[] = {
    &round_trip<StorageStatsRequest>,
    &round_trip<ServerHealthRequest>,
    &round_trip<WebhookListRequest>,
    &round_trip<ThemeColorEntry>,
    &round_trip<ServerThemeMessage>,
    &round_trip<ServerSettingEntry>,
    &round_trip<ServerSettingsResponse>,
    &round_trip<ServerSettingUpdateRequest>,
    &round_trip<ServerSettingUpdateResponse>,
    &round_trip<OwnershipTransferRequest>,
    &round_trip<ReportMessageRequest>,
    &round_trip<ReportListRequest>,
    &round_trip<ReportEntry>,
    &round_trip<ReportListResponse>,
    &round_trip<ReportResolveRequest>,
    &round_trip<ReportCountNotify>,
    &round_trip<WebhookInfo>,
    &round_trip<WebhookCreateRequest>,
    &round_trip<WebhookCreateResponse>,
    &round_trip<WebhookListResponse>,
    &round_trip<WebhookDeleteRequest>,
    &round_trip<StorageUsage>,
    &usage_round_trip,
    &round_trip<StorageFile>,
    &round_trip<StorageStatsResponse>,
    &round_trip<StorageMediaDelete>,
    &round_trip<ServerHealthResponse>,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // With 27 entries, byte 49 gives 22 and runs usage_round_trip. The size check above must come
    // first, because it guards both data[0] and size - 1.
    kRecords[data[0] % std::size(kRecords)](data + 1, size - 1);
    return 0;
}
