// The first byte picks a profile, avatar, banner, flair or user-setting record; the rest is its payload. A record
// that decodes must encode to bytes that decode again to the same encoding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/records_profile.h"
#include "fuzz/record_round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    using namespace quarn;
    fuzzrec::pick<UserFlair, UserAvatarUpload, UserAvatarUploadResponse, UserAvatarBroadcast, UserAvatarRequest,
         UserAvatarResponse, UserBioUpdate, UserBioUpdateResponse, UserSettingUpdate, UserSettingResponse,
         UserSettingEntry, UserSettingsBulkResponse, UserFlairSetResponse, UserFlairRequest, UserFlairList>(data[0], data + 1, size - 1);
    return 0;
}
