// The pure rules of upload preparation: names, types, limits, metadata removal and previews.
#include <gtest/gtest.h>
#include <stb_image.h>
#include <stb_image_write.h>

#include "client/app/network_client.h"
#include "client/media/image_preview.h"
#include "client/media/upload.h"
#include "client/state/app_state.h"
#include "media_test_util.h"
#include "tests/support/test_support.h"

using namespace quarn::client;

// Checks the upload helpers without a server: name, type and size rules, early refusals, JPEG
// segment removal and preview encoding. The first two tests use literals and hand-built bytes. The
// preview test makes its large JPEG with ffmpeg and its transparent PNG in memory, then reads the
// size back from the encoded result with stb_image. Refused uploads are judged by the returned
// text and by uploads_preparing.
TEST(UploadRules, NamesTypesAndLimits) {
    const std::pair<const char*, const char*> mimes[] = {
        {"a.JPG", "image/jpeg"}, {"b.WebM", "video/webm"}, {"c.tar.gz", "application/octet-stream"},
        {"noext", "application/octet-stream"}, {"dot.", "application/octet-stream"}, {".png", "image/png"},
        {"v.opus", "audio/opus"}, {"t.ts", "video/mp2t"},
    };
    for (auto [name, mime] : mimes) EXPECT_EQ(detect_mime(name), mime) << name;
    EXPECT_EQ(upload_name("/x/cat.png", true), "SPOILER_cat.png");
    EXPECT_EQ(upload_name("/x/SPOILER_cat.png", true), "SPOILER_cat.png");
    // The prefix match is case-sensitive: an exact SPOILER_ is not doubled, but a lower-case one
    // still gets the prefix.
    EXPECT_EQ(upload_name("/x/spoiler_cat.png", true), "SPOILER_spoiler_cat.png");
    EXPECT_EQ(upload_name("/x/cat.png", false), "cat.png");

    AppState s;
    uint32_t mb = 0;
    // Zero means the default of 100 MB, 100 * 1024 * 1024 = 104857600 bytes, not "no uploads".
    s.max_upload_size = 0;
    EXPECT_EQ(max_upload_bytes(s, &mb), 104857600u);
    EXPECT_EQ(mb, 100u);
    s.max_upload_size = 8192;  // sizes go as u32: the limit stays under 4 GiB with the seal
    EXPECT_EQ(max_upload_bytes(s, nullptr), 0xFFFFFFFFull - 28);
    NetworkClient net;  // never connected: the entry points only queue
    NetworkClient* no_net = &net;
    s.max_upload_size = 25;
    // 25 MB is 26214400 bytes, so this buffer is one byte over the limit.
    EXPECT_EQ(start_channel_upload_memory("x", "y", std::vector<uint8_t>(26214401), s, *no_net), "File too large (max 25MB)");
    EXPECT_FALSE(start_channel_upload_memory("x", "y", {}, s, *no_net).empty()) << "nothing to send is refused";
    s.channels.push_back({});
    // The entry must carry the current channel id for its encrypted flag to apply; no key is
    // stored for it, so the upload is refused rather than sent in the clear.
    s.channels.back().channel_id = s.current_channel_id;
    s.channels.back().is_encrypted = true;
    EXPECT_EQ(start_channel_upload_memory("x", "y", {1}, s, *no_net), "Cannot encrypt: missing channel key");
    EXPECT_EQ(start_dm_upload_memory("x", "y", {1}, s, *no_net), "Cannot encrypt: missing key");
    // A refused start must leave the count of running preparations untouched.
    EXPECT_EQ(s.uploads_preparing, 0);
}

TEST(UploadRules, JpegMetadataSegmentsAreDroppedAndNothingElse) {
    using V = std::vector<uint8_t>;
    // A JPEG segment length counts its own two bytes: 0x0004 covers the length and 'J', 'F'.
    const V app0 = {0xFF, 0xE0, 0x00, 0x04, 'J', 'F'};
    const V app1 = {0xFF, 0xE1, 0x00, 0x05, 'E', 'x', 'i'};
    const V app13 = {0xFF, 0xED, 0x00, 0x03, 'P'};
    const V dqt = {0xFF, 0xDB, 0x00, 0x03, 0x01};
    // FF E1 within the scan data looks like an APP1 marker but is image data, so segment removal
    // has to stop at the scan header FF DA.
    const V scan = {0xFF, 0xDA, 0x00, 0x02, 0x11, 0xFF, 0xE1, 0x22, 0xFF, 0xD9};
    auto cat = [](std::initializer_list<V> parts) {
        V out = {0xFF, 0xD8};
        for (const V& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    // In the last two rows a segment claims 0x40 = 64 bytes where only three remain. It is kept as
    // it stands, even when it is an APP1, while a complete APP1 before it still goes.
    struct Case {
        const char* what;
        V in, out;
    } cases[] = {
        {"APP1 after APP0 and APP13 go", cat({app0, app1, app13, dqt, scan}), cat({app0, dqt, scan})},
        {"nothing to drop", cat({app0, dqt, scan}), cat({app0, dqt, scan})},
        {"three bytes", {0xFF, 0xD8, 0xFF}, {0xFF, 0xD8, 0xFF}},
        {"not a JPEG", {0x89, 'P', 'N', 'G', 1, 2}, {0x89, 'P', 'N', 'G', 1, 2}},
        {"length past the end keeps the rest", cat({app1, {0xFF, 0xE0, 0x00, 0x40, 1}}), cat({{0xFF, 0xE0, 0x00, 0x40, 1}})},
        {"length past the end, nothing dropped", cat({app0, {0xFF, 0xE1, 0x00, 0x40, 1}}), cat({app0, {0xFF, 0xE1, 0x00, 0x40, 1}})},
    };
    for (const Case& c : cases) EXPECT_EQ(quarn::strip_jpeg_exif_buffer(c.in), c.out) << c.what;
}

TEST(UploadRules, PreviewsBySizeAndTransparency) {
    const std::string tmp = jevtest::make_temp_dir("preview");
    ASSERT_TRUE(mediatest::ffmpeg("-f lavfi -i testsrc2=size=2000x1500 -frames:v 1 -q:v 2 " + tmp + "/big.jpg"));
    std::vector<uint8_t> out;
    std::string mime;
    const std::vector<uint8_t> big = mediatest::file_bytes(tmp + "/big.jpg");
    ASSERT_TRUE(make_image_preview(big, out, mime));
    EXPECT_EQ(mime, "image/jpeg");
    int w = 0, h = 0, c = 0;
    ASSERT_TRUE(stbi_info_from_memory(out.data(), static_cast<int>(out.size()), &w, &h, &c));
    // 2000x1500 scaled to a width of 1024 gives a height of 1500 * 1024 / 2000 = 768.
    EXPECT_EQ(w, 1024);
    EXPECT_EQ(h, 768);
    EXPECT_LE(out.size(), 262144u);

    // One pixel of alpha 249 makes a large image transparent: previewed as PNG at 1024.
    std::vector<uint8_t> px(2000u * 1500 * 4, 200);
    // The fill of 200 also set every alpha byte, so all are made opaque first; otherwise the
    // single pixel below would decide nothing.
    for (size_t i = 3; i < px.size(); i += 4) px[i] = 255;
    px[4 * 777 + 3] = 249;
    std::vector<uint8_t> alpha;
    stbi_write_png_to_func([](void* ctx, void* d, int n) {
        auto* v = static_cast<std::vector<uint8_t>*>(ctx);
        v->insert(v->end(), static_cast<uint8_t*>(d), static_cast<uint8_t*>(d) + n);
    }, &alpha, 2000, 1500, 4, px.data(), 2000 * 4);
    ASSERT_TRUE(make_image_preview(alpha, out, mime));
    EXPECT_EQ(mime, "image/png");
    ASSERT_TRUE(stbi_info_from_memory(out.data(), static_cast<int>(out.size()), &w, &h, &c));
    EXPECT_EQ(w, 1024);
    EXPECT_EQ(h, 768);
    px[4 * 777 + 3] = 250;
    // The write callback appends, so the earlier PNG must be cleared first.
    alpha.clear();
    stbi_write_png_to_func([](void* ctx, void* d, int n) {
        auto* v = static_cast<std::vector<uint8_t>*>(ctx);
        v->insert(v->end(), static_cast<uint8_t*>(d), static_cast<uint8_t*>(d) + n);
    }, &alpha, 2000, 1500, 4, px.data(), 2000 * 4);
    if (make_image_preview(alpha, out, mime)) {
        EXPECT_EQ(mime, "image/jpeg") << "alpha 250 counts as opaque";
    }
    const std::vector<uint8_t> small = mediatest::png_bytes(100, 100, 1, 2, 3);
    EXPECT_FALSE(make_image_preview(small, out, mime));
    // Both variables are reused from the earlier previews, so a refusal has to leave them empty
    // instead of holding an old result.
    EXPECT_TRUE(out.empty() && mime.empty());
}
