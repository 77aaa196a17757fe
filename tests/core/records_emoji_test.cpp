#include "core/records_emoji.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/core/record_samples.h"

using namespace quarn;
using namespace jevtest;

namespace {

const Samples& samples() {
    static const Samples s = reference_samples("ref_records_emoji.py");
    return s;
}

const std::string kMax(65535, 'e');

std::vector<uint8_t> png() {
    std::vector<uint8_t> v = bytes_of(std::string("\x89PNG\r\n\x1a\n", 8));
    const std::vector<uint8_t> body = seq(24);
    v.insert(v.end(), body.begin(), body.end());
    return v;
}

std::vector<uint8_t> reversed(std::vector<uint8_t> v) {
    std::reverse(v.begin(), v.end());
    return v;
}

TEST(EmojiRecords, CustomEmojiRecordsMatchReference) {
    const Samples& s = samples();
    expect_sample(s, "emoji_upload", CustomEmojiUpload{"party_parrot", png()});
    expect_sample(s, "emoji_upload_response", CustomEmojiUploadResponse{true, "first", "second"});
    expect_sample(s, "emoji_upload_response_nine", CustomEmojiUploadResponse{true, "", ""}, Check::DecodeOnly);
    expect_sample(s, "emoji_delete", CustomEmojiDelete{"party_parrot"});
    expect_sample(s, "emoji_descriptor", CustomEmojiDescriptor{"blob", "by admin", 0xCAFEBABE, png()});
    expect_sample(s, "emoji_descriptor_max", CustomEmojiDescriptor{kMax, kMax, 1, {}}, Check::NoPrefixes);
    expect_sample(s, "emoji_list", CustomEmojiListResponse{{{"a", "", 1, {0x01}}, {"b_2", "x", 2, png()}}});
    expect_sample(s, "emoji_list_empty", CustomEmojiListResponse{});
}

TEST(EmojiRecords, GifLibraryRecordsMatchReference) {
    const Samples& s = samples();
    expect_sample(s, "gif_entry", GifLibraryEntry{0x0102030405060708, "dance", "happy cat", 0x11223344, 0x5566, 0x7788});
    expect_sample(s, "gif_entry_max", GifLibraryEntry{1, kMax, kMax, 2, 3, 4}, Check::NoPrefixes);
    expect_sample(s, "gif_search", GifLibrarySearchRequest{"cat", 60});
    expect_sample(s, "gif_search_all", GifLibrarySearchRequest{"", 0xFFFF});
    // can_manage follows the list, also an empty one, so a bare zero count fails.
    expect_sample(s, "gif_list", GifLibraryListResponse{{{10, "one", "", 0, 0, 0}, {20, "two", "a b", 1, 2, 3}}, true});
    expect_sample(s, "gif_list_empty", GifLibraryListResponse{{}, false});
    expect_sample(s, "gif_tag", GifLibraryTagRequest{0x99, "new tags"});
    expect_sample(s, "gif_remove", GifLibraryRemoveRequest{0xAA});
    expect_sample(s, "gif_updated", GifLibraryUpdatedBroadcast{0x5A});
}

TEST(EmojiRecords, StatusIconAndBannerRecordsMatchReference) {
    const Samples& s = samples();
    expect_sample(s, "status", ServerStatusResponse{"Friends", "AB12-CD34", 17, 50, 3, "detail"});
    expect_sample(s, "status_unlimited", ServerStatusResponse{});
    expect_sample(s, "status_max", ServerStatusResponse{kMax, kMax, 1, 2, 3, kMax}, Check::NoPrefixes);

    expect_sample(s, "icon_upload", ServerIconUpload{png()});
    expect_sample(s, "icon_upload_response", ServerIconUploadResponse{true, ""});
    expect_sample(s, "icon_upload_response_seven", ServerIconUploadResponse{true, ""}, Check::DecodeOnly);
    expect_sample(s, "icon_broadcast", ServerIconBroadcast{reversed(png())});
    expect_sample(s, "icon_broadcast_empty", ServerIconBroadcast{});
    expect_sample(s, "banner_upload", ServerBannerUpload{seq(100)});
    expect_sample(s, "banner_upload_response", ServerBannerUploadResponse{false, "too large"});
    expect_sample(s, "banner_broadcast", ServerBannerBroadcast{seq(40, 50)});
    expect_sample(s, "role_icon_upload", RoleIconUpload{0xDEADBEEF, png()});
    expect_sample(s, "role_icon_upload_response", RoleIconUploadResponse{false, "no such role"});
}

TEST(EmojiRecords, ListCountsAboveBytesLeftFailBeforeAnyElement) {
    {
        BinaryWriter w;
        w.write_u16(3);
        w.write_u16(0);
        expect_count_refused<CustomEmojiListResponse>(w.buffer, 2, &CustomEmojiListResponse::emojis, true);
    }
    {
        BinaryWriter w;
        w.write_u16(2);
        w.write_u8(1);
        expect_count_refused<GifLibraryListResponse>(w.buffer, 2, &GifLibraryListResponse::entries, true);
    }
}

}  // namespace
