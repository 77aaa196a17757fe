#include "core/records_media.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/core/record_samples.h"

using namespace quarn;
using namespace jevtest;

namespace {

const Samples& samples() {
    static const Samples s = reference_samples("ref_records_media.py");
    return s;
}

const std::string kMax(65535, 'm');

MediaUploadStart full_upload_start() {
    return {"clip.mp4", 0x01020304, "video/mp4", 0x0A0B0C0D, true, 0x1122334455667788};
}

template <class T>
T whitelist(uint8_t mode, std::vector<std::string> exts, uint32_t file_mb, uint32_t avatar_kb) {
    T v;
    v.mode = mode;
    v.extensions = std::move(exts);
    v.max_file_size_mb = file_mb;
    v.max_avatar_size_kb = avatar_kb;
    return v;
}

std::vector<std::string> numbered_extensions(size_t n) {
    std::vector<std::string> v;
    for (size_t i = 0; i < n; ++i) v.push_back(".e" + std::to_string(i));
    return v;
}

TEST(MediaRecords, UploadRecordsMatchReference) {
    const Samples& s = samples();
    expect_sample(s, "upload_start", full_upload_start(), Check::NoPrefixes);
    expect_sample(s, "upload_start_max", MediaUploadStart{kMax, 7, kMax, 9, false, 11}, Check::NoPrefixes);
    for (int extra = 0; extra < 8; ++extra) {
        MediaUploadStart old = full_upload_start();
        old.conversation_id = 0;
        expect_sample(s, "upload_start_tail_" + std::to_string(extra), old, Check::DecodeOnly);
    }
    expect_sample(s, "upload_ack", MediaUploadAck{true, 0x8877665544332211, ""});
    expect_sample(s, "upload_ack_refused", MediaUploadAck{false, 0, "quota exceeded"});
    expect_sample(s, "upload_chunk", MediaUploadChunk{0x0102030405060708, 65536, seq(256)});
    expect_sample(s, "upload_chunk_empty", MediaUploadChunk{1, 0, {}});
    expect_sample(s, "upload_complete",
                  MediaUploadComplete{0x0F0E0D0C0B0A0908, "n", bytes_of("\x89THUMB"), bytes_of("\xff\xd8PREVIEW"), "image/jpeg"});
    expect_sample(s, "upload_complete_empty", MediaUploadComplete{5, "", {}, {}, ""});
    expect_sample(s, "upload_result", MediaUploadResult{false, 0x0102, "virus found"});
}

TEST(MediaRecords, DownloadRecordsMatchReference) {
    const Samples& s = samples();
    expect_sample(s, "download_request", MediaDownloadRequest{0x1111222233334444});
    expect_sample(s, "download_start", MediaDownloadStart{0x5555666677778888, 0xFEDCBA98, "image/png", "cat.png", true});
    expect_sample(s, "download_start_max", MediaDownloadStart{1, 2, kMax, kMax, false}, Check::NoPrefixes);
    std::vector<uint8_t> reversed = seq(256);
    std::reverse(reversed.begin(), reversed.end());
    expect_sample(s, "download_chunk", MediaDownloadChunk{0x99, 0x12345678, reversed});
    expect_sample(s, "download_complete", MediaDownloadComplete{0xAAAABBBBCCCCDDDD});
    expect_sample(s, "download_error", MediaDownloadError{0x0A, "not found"});
    expect_sample(s, "download_ack", MediaDownloadAck{0x0B0B0B0B0B0B0B0B});
    expect_sample(s, "delivered_notify", MediaDeliveredNotify{0x0C0C0C0C0C0C0C0C});
    expect_sample(s, "download_cancel", MediaDownloadCancel{0x0D0D0D0D0D0D0D0D});
}

TEST(MediaRecords, WhitelistRecordsMatchReference) {
    const Samples& s = samples();
    expect_sample(s, "whitelist_get", whitelist<FileWhitelistGetResponse>(2, {".png", ".jpg", ".tar.gz"}, 250, 512));
    expect_sample(s, "whitelist_get_empty", whitelist<FileWhitelistGetResponse>(0, {}, 100, 256));
    expect_sample(s, "whitelist_get_1024", whitelist<FileWhitelistGetResponse>(2, numbered_extensions(1024), 1, 2),
                  Check::NoPrefixes);
    expect_sample(s, "whitelist_set", whitelist<FileWhitelistSetRequest>(1, {".txt"}, 0xFFFFFFFF, 0));
    expect_sample(s, "whitelist_set_response", FileWhitelistSetResponse{true, ""});
    expect_sample(s, "whitelist_set_response_two", FileWhitelistSetResponse{true, "ok"}, Check::DecodeOnly);
    expect_sample(s, "whitelist_set_response_refused", FileWhitelistSetResponse{false, "not allowed"});
}

TEST(MediaRecords, LinkPreviewRecordsMatchReference) {
    const Samples& s = samples();
    expect_sample(s, "preview_data", LinkPreviewData{"https://example.org/a", "Title", "Desc", "aux", "Example", seq(40)});
    expect_sample(s, "preview_data_empty", LinkPreviewData{});
    expect_sample(s, "preview_request", LinkPreviewRequest{0x0123456789ABCDEF, 0x42, "https://x.test/?q=1"});
    // Every prefix failing here includes cuts inside the nested preview's image.
    expect_sample(s, "preview_response",
                  LinkPreviewResponse{0x0123456789ABCDEF, 0x42,
                                      {"https://x.test/?q=1", "X", "about x", "", "x.test", bytes_of("\x89PNG")}, true});
    expect_sample(s, "preview_response_max", LinkPreviewResponse{3, 4, {kMax, kMax, kMax, kMax, kMax, {}}, false},
                  Check::NoPrefixes);
}

TEST(MediaRecords, UploadStartFromOlderSenderKeepsConversationZero) {
    const std::vector<uint8_t> full = encode(full_upload_start());
    expect_tail_cuts<MediaUploadStart>(full, full.size() - 8, [](size_t extra) -> std::optional<MediaUploadStart> {
        MediaUploadStart v = full_upload_start();
        if (extra < 8) v.conversation_id = 0;  // 1 to 7 stray bytes are left unread
        return v;
    });
}

template <class T>
void check_whitelist_counts() {
    struct Case {
        uint32_t count;
        int strings_after;  // ".x" strings that follow the count
        const char* why;
    };
    const Case cases[] = {
        {1025, 1025, "over the cap, even with room for every element"},
        {5, 1, "more than the 4 bytes left"},
        {1, 0, "nothing left at all"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        BinaryWriter w;
        w.write_u8(2);
        w.write_u32(c.count);
        for (int i = 0; i < c.strings_after; ++i) w.write_string(".x");
        // Both the cap and the count check mark the reader failed for these lists.
        expect_count_refused<T>(w.buffer, 5, &T::extensions, true);
    }
}

TEST(MediaRecords, WhitelistCountsAboveCapOrBytesLeftFailEarly) {
    check_whitelist_counts<FileWhitelistGetResponse>();
    check_whitelist_counts<FileWhitelistSetRequest>();
}

}  // namespace
