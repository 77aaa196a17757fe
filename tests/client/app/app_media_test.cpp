// Uploads and downloads of the real App against the fixture server's media module: metadata
// stripped before anything leaves, previews, sealed DM uploads, chunking, sealed downloads
// acknowledged once, and the upload table's time-out.
#include <gtest/gtest.h>
#include <stb_image.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <openssl/evp.h>

#include "client/media/image_preview.h"
#include "client/media/upload.h"
#include "core/binary_io.h"
#include "core/crypto.h"
#include "core/records_text.h"
#include "core/records_users.h"
#include "tests/client/app/window_test.h"
#include "tests/support/test_support.h"
#include "client/state/connection_codes.h"

using jevtest::AppHarness;
using jevtest::ChatServer;
using quarn::BinaryWriter;
using quarn::MessageType;
namespace conn = quarn::client::conn;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kGeneral = 1;
// The sealed upload's record on the server must carry this same number as its conversation.
constexpr uint64_t kOneToOne = 5001;

// Converted to unsigned bytes so that files can be compared directly with the vectors the client's
// functions return.
std::vector<uint8_t> bytes_of(const std::string& path) {
    const std::string s = jevtest::read_file(path);
    return {s.begin(), s.end()};
}

// stderr is folded into the result and the exit code is dropped, so callers judge by text alone: a
// word echoed after && shows that the whole chain succeeded, and an empty result shows that a tool
// had nothing to report.
std::string sh(const std::string& cmd) {
    int code = 0;
    return jevtest::run_capture(cmd + " 2>&1", &code);
}

class AppMedia : public testing::Test {
protected:
    // The order matters: the certificate must exist before the server loads it, and the port is
    // known only once the server runs. A skip or failed assertion here keeps the test body from
    // running, but TearDown still runs.
    void SetUp() override {
        h = std::make_unique<AppHarness>("app_media");
        dir = h->dir;
        media = dir + "/served";
        if (!jevtest::make_server_key(dir, "server")) GTEST_SKIP() << "needs /usr/bin/openssl";
        std::string why;
        if (!h->start(why)) GTEST_SKIP() << why;
        ASSERT_TRUE(server.start(dir, dir + "/server.crt", dir + "/server.key", 0,
                                 {"--user", "demo:demo-pass", "--demo", "--quiet", "--media-dir", media}));
        h->log_in(server.port, "demo", "demo-pass", false);
        ASSERT_TRUE(h->pump_until([&] { return st().connection_state == conn::kLoggedIn; }, 20000));
        jevtest::publish_dm_key(*h);
        auto& s = st();
        for (MessageType t : {MessageType::FriendListRequest, MessageType::DmConversationListRequest, MessageType::ChannelListRequest})
            h->app->net->send(t, BinaryWriter{});
        // Requests are answered asynchronously, so the tests start only when the lists they rely
        // on have reached the state. Without this wait, setting a current channel or DM could
        // point at an entry not yet loaded.
        ASSERT_TRUE(h->pump_until([&] { return s.channels.size() > 1 && s.dm_conversations.size() == 2 && !s.friends.empty(); }, 20000));
    }
    // The server goes first, then the App, and the directory last, since both work in it. dir is a
    // copy of the harness's string and stays valid after h is reset; media lies below it and goes
    // with it.
    void TearDown() override {
        server.kill();
        h.reset();
        fs::remove_all(dir);
    }
    quarn::client::AppState& st() { return h->app->state; }
    // The server's record of the upload of that name, once its result went out.
    bool uploaded(const std::string& name, std::string& id) {
        // The folder may not exist while a test is still polling. With an error code the iterator
        // then equals the end iterator instead of throwing, and the answer is simply false.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(media + "/up", ec)) {
            if (e.path().extension() != ".json") continue;
            // The quotes are part of the search text, so photo.jpg does not match a record named
            // SPOILER_dm_photo.jpg.
            if (jevtest::read_file(e.path().string()).find("\"name\": \"" + name + "\"") == std::string::npos) continue;
            // The file stem is the media id, shared by the .json, .bin and .preview files of one
            // upload.
            id = e.path().stem().string();
            return true;
        }
        return false;
    }
    std::string up(const std::string& id, const std::string& ext) { return media + "/up/" + id + ext; }

    std::unique_ptr<AppHarness> h;
    std::string dir, media;
    ChatServer server;
};

}  // namespace

TEST_F(AppMedia, GpsTaggedJpegLeavesWithoutMetadataToAChannelAndADm) {
    const std::string photo = dir + "/photo.jpg";
    // "made" is printed only if both ffmpeg and exiftool succeed, so a missing tool stops the test
    // here.
    ASSERT_NE(sh("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=3000x2000 -frames:v 1 -q:v 2 " + photo +
                 " && exiftool -q -overwrite_original -GPSLatitude=48.85 -GPSLatitudeRef=N -GPSLongitude=2.35 "
                 "-GPSLongitudeRef=E -IPTC:Keywords=secret " + photo + " && echo made").find("made"),
              std::string::npos);
    // Proves that the tag really is in the input; otherwise its absence after the upload would
    // show nothing.
    ASSERT_NE(sh("exiftool -GPSLatitude " + photo).find("48"), std::string::npos);
    const std::vector<uint8_t> input = bytes_of(photo);
    const std::vector<uint8_t> stripped = quarn::strip_jpeg_exif_buffer(input);
    // Strictly smaller means that something was removed, so the later comparison with the served
    // bytes can tell a stripped file from an untouched one.
    ASSERT_LT(stripped.size(), input.size());

    auto& s = st();
    s.current_channel_id = kGeneral;
    // An empty string means the upload was accepted; a refusal comes back as its error text.
    ASSERT_EQ(quarn::client::start_channel_upload(photo, s, *h->app->net, false), "");
    std::string id;
    ASSERT_TRUE(h->pump_until([&] { return uploaded("photo.jpg", id) && s.pending_uploads.empty() && s.uploads_preparing == 0; }, 30000));
    EXPECT_EQ(bytes_of(up(id, ".bin")), stripped);
    // A second check that does not depend on the client's own stripping function: exiftool prints
    // nothing when none of these groups is present.
    EXPECT_EQ(sh("exiftool -GPS:all -EXIF:all -IPTC:all " + up(id, ".bin")), "");
    const std::string meta = jevtest::read_file(up(id, ".json"));
    EXPECT_NE(meta.find("\"preview_mime\": \"image/jpeg\""), std::string::npos) << meta;
    const std::vector<uint8_t> preview = bytes_of(up(id, ".preview"));
    int w = 0, hgt = 0, comp = 0;
    ASSERT_TRUE(stbi_info_from_memory(preview.data(), static_cast<int>(preview.size()), &w, &hgt, &comp));
    // The longer side shrinks from 3000 to 1024, and the other follows with its fraction dropped:
    // 2000 * 1024 / 3000 = 682.67, so 682.
    EXPECT_EQ(w, 1024);
    EXPECT_EQ(hgt, 682);
    EXPECT_EQ(quarn::strip_jpeg_exif_buffer(preview), preview) << "the preview carries no metadata segments";
    // The own copy is in the cache at once, and the message names the file.
    const uint64_t media_id = std::stoull(id);
    EXPECT_TRUE(h->pump_until([&] { return s.media_cache.get_state(media_id) == quarn::client::MediaState::Ready; }, 20000));
    bool posted = false;
    // Looks through the frames for a text message whose content is the file name and whose only
    // attachment is the uploaded id; both must hold in the same message.
    for (const jevtest::Frame& f : server.frames()) {
        if (f.type != static_cast<uint16_t>(MessageType::TextMessageSend)) continue;
        quarn::BinaryReader r(f.payload.data(), f.payload.size());
        quarn::TextMessageSend m;
        if (quarn::deserialize(r, m) && m.content == "photo.jpg" && m.attachment_ids == std::vector<uint64_t>{media_id})
            posted = true;
    }
    EXPECT_TRUE(posted);

    // The conversation is chosen first because the key lookup receives nothing but the state.
    s.current_dm_id = kOneToOne;
    const std::vector<uint8_t> key = quarn::client::get_dm_aes_key(s);
    ASSERT_EQ(key.size(), 32u);
    const std::string dm_photo = dir + "/dm_photo.jpg";
    // A copy under another name lets uploaded() tell this record from that of the channel upload.
    fs::copy_file(photo, dm_photo);
    ASSERT_EQ(quarn::client::start_dm_upload(dm_photo, s, *h->app->net, true), "");
    std::string dm_id;
    // The last argument, true, puts SPOILER_ in front of the name the server sees.
    ASSERT_TRUE(h->pump_until([&] { return uploaded("SPOILER_dm_photo.jpg", dm_id); }, 30000));
    // Unlike the channel upload, whose entry leaves the table, this one stays there marked done.
    ASSERT_TRUE(h->pump_until([&] { return s.pending_uploads.size() == 1 && s.pending_uploads.begin()->second.done; }, 20000))
        << "a DM upload waits for the DM composer";
    const std::string dm_meta = jevtest::read_file(up(dm_id, ".json"));
    EXPECT_NE(dm_meta.find("\"encrypted\": true"), std::string::npos);
    EXPECT_NE(dm_meta.find("\"conversation\": 5001"), std::string::npos);
    EXPECT_NE(dm_meta.find("\"preview\": 0"), std::string::npos) << "no preview leaves for a sealed upload";
    // Opening the served bytes gives the stripped picture, not the original, so the metadata was
    // removed before sealing.
    EXPECT_EQ(quarn::crypto::aes256gcm_decrypt(key, bytes_of(up(dm_id, ".bin")), ""), stripped);
}

TEST_F(AppMedia, ChunksOfAtMost64KiBAndTheCompletionAfterTheLast) {
    auto& s = st();
    s.current_channel_id = kGeneral;
    // 65537 is one byte more than a full chunk of 65536, the smallest size that forces a second
    // one.
    ASSERT_EQ(quarn::client::start_channel_upload_memory("blob.bin", "application/octet-stream",
                                                         std::vector<uint8_t>(65537, 0x33), s, *h->app->net),
              "");
    std::string id;
    ASSERT_TRUE(h->pump_until([&] { return uploaded("blob.bin", id) && s.pending_uploads.empty(); }, 30000));
    const std::string meta = jevtest::read_file(up(id, ".json"));
    // Each pair is an offset and a length: a full chunk at 0, then the single remaining byte at
    // 65536.
    EXPECT_NE(meta.find("\"first_chunks\": [[0, 65536], [65536, 1]]"), std::string::npos) << meta;
    EXPECT_NE(meta.find("\"got\": 65537"), std::string::npos);

    // Refusals come back at once.
    EXPECT_EQ(quarn::client::start_channel_upload(dir + "/nothing.here", s, *h->app->net, false), "Failed to open file");
    // The limit counts in MiB: 1 allows 1,048,576 bytes, and the buffer below is one byte larger.
    s.max_upload_size = 1;
    EXPECT_EQ(quarn::client::start_channel_upload_memory("b", "x", std::vector<uint8_t>(1048577), s, *h->app->net),
              "File too large (max 1MB)");
    // A refused upload must not stay counted as being prepared.
    EXPECT_EQ(s.uploads_preparing, 0);
}

TEST_F(AppMedia, BackPressureAndUnansweredUploads) {
    auto& s = st();
    // Both entries are put into the table by hand, so one update can be checked without any
    // exchange with the server. This one is acknowledged and recently active, with 1000 bytes
    // ready to go.
    quarn::client::PendingUpload& waiting = s.pending_uploads[1];
    waiting.acked = true;
    waiting.upload_id = 77777;
    waiting.file_name = "held.bin";
    waiting.data.assign(1000, 1);
    waiting.last_activity_ms = quarn::now_ms();
    quarn::client::PendingUpload& silent = s.pending_uploads[2];
    silent.file_name = "never.bin";
    silent.complete_sent = true;
    silent.acked = true;
    // Last active 121 seconds ago with everything sent, so the next update must find it timed out.
    silent.last_activity_ms = quarn::now_ms() - 121000;
    // Added and later subtracted rather than assigned, so bytes the connection really has waiting
    // stay counted.
    h->app->net->unsent_bytes += 2000000;
    h->app->update_media_and_uploads();
    h->app->net->unsent_bytes -= 2000000;
    EXPECT_EQ(s.pending_uploads.at(1).bytes_sent, 0u) << "no chunk while over 1,048,575 bytes wait";
    EXPECT_EQ(s.pending_uploads.count(2), 0u) << "an upload the server never answers ends";
    // With the counter back down the same entry moves on: 1000 bytes fit in one chunk, so a single
    // update sends the data and the completion.
    h->app->update_media_and_uploads();
    EXPECT_EQ(s.pending_uploads.at(1).bytes_sent, 1000u);
    EXPECT_TRUE(s.pending_uploads.at(1).complete_sent) << "the completion goes in the frame of the last chunk";
    // The upload id was made up, so the entry is dropped before teardown.
    s.pending_uploads.clear();
}

TEST_F(AppMedia, SealedDownloadsOpenOnceAndSpoiledOnesFail) {
    fs::create_directories(media + "/serve");
    const std::string key_hex(64, 'a');
    const std::vector<uint8_t> key = jevtest::from_hex(key_hex);
    const std::string png = dir + "/p.png";
    ASSERT_NE(sh("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=40x30 -frames:v 1 " + png + " && echo ok").find("ok"),
              std::string::npos);
    // One served file with the state and error text its download must end in. 91 is sealed and
    // intact, 92 is altered, 93 is declared plain although the client holds a key for it, and 94
    // is plain with no key.
    struct Case {
        uint64_t id;
        std::string json;
        int32_t state;
        const char* error;
    } cases[] = {
        {91, "{\"name\": \"a.png\", \"mime\": \"image/png\", \"key\": \"" + key_hex + "\"}", quarn::client::MediaState::Ready, ""},
        {92, "{\"name\": \"b.png\", \"mime\": \"image/png\", \"key\": \"" + key_hex + "\", \"flip\": true}",
         quarn::client::MediaState::Failed, "Decryption failed"},
        {93, "{\"name\": \"c.png\", \"mime\": \"image/png\", \"key\": \"" + key_hex + "\", \"declare_plain\": true}",
         quarn::client::MediaState::Failed, "Decryption failed"},
        {94, "{\"name\": \"d.png\", \"mime\": \"image/png\"}", quarn::client::MediaState::Ready, ""},
    };
    auto& cache = st().media_cache;
    // Both served files and the key are in place before the request, so the answer cannot arrive
    // ahead of them.
    for (const Case& c : cases) {
        fs::copy_file(png, media + "/serve/" + std::to_string(c.id) + ".bin");
        jevtest::write_file(media + "/serve/" + std::to_string(c.id) + ".json", c.json);
        if (c.id != 94) cache.set_decryption_key(c.id, key);
        cache.request_download(c.id, *h->app->net);
    }
    ASSERT_TRUE(h->pump_until(
        [&] {
            for (const Case& c : cases)
                if (cache.get_state(c.id) != c.state) return false;
            return true;
        },
        20000));
    for (const Case& c : cases) EXPECT_EQ(cache.get(c.id)->error, c.error) << c.id;
    EXPECT_EQ(cache.get(91)->width, 40);
    EXPECT_TRUE(h->pump_until([&] { return fs::exists(media + "/acks.txt"); }, 10000));
    // Keeps pumping after the first acknowledgement so that a repeated one, or one for another
    // file, would still show up in acks.txt.
    h->pump_for(300);
    EXPECT_EQ(jevtest::read_file(media + "/acks.txt"), "91\n") << "only the opened sealed file is acknowledged, once";
}

namespace {

// Counts anonymous memory only, leaving out file-backed pages. The value is in kB: atoll starts
// after the 8 characters of "RssAnon:", skips the blanks and stops at the unit. Without such a
// line the result is 0.
int64_t rss_anon_kb() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("RssAnon:", 0) == 0) return std::atoll(line.c_str() + 8);
    return 0;
}

// SHA-256 of a sealed file (nonce, ciphertext, tag) opened in pieces; empty when the tag fails.
std::string open_sealed_sha(const std::string& path, const std::vector<uint8_t>& key) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const int64_t size = in.tellg();
    // 12 bytes of nonce and 16 of tag are the least a sealed file can hold; a failed open, where
    // tellg gives -1, ends here too.
    if (size < 28) return {};
    in.seekg(0);
    uint8_t nonce[12];
    in.read(reinterpret_cast<char*>(nonce), 12);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce);
    quarn::crypto::Sha256Stream sha;
    sha.reset();
    std::vector<uint8_t> buf(1 << 20), out(1 << 20);
    // Works through the ciphertext one MiB at a time, stopping short of the 16 tag bytes, so the
    // check never holds the whole file in memory.
    for (int64_t left = size - 28; left > 0;) {
        const int take = static_cast<int>(std::min<int64_t>(left, static_cast<int64_t>(buf.size())));
        in.read(reinterpret_cast<char*>(buf.data()), take);
        int len = 0;
        EVP_DecryptUpdate(ctx, out.data(), &len, buf.data(), take);
        sha.update(out.data(), static_cast<size_t>(len));
        left -= take;
    }
    uint8_t tag[16];
    in.read(reinterpret_cast<char*>(tag), 16);
    // The tag must be set before the final call, which succeeds only if it matches. The digest was
    // built from bytes not yet verified, so it is returned only then.
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag);
    int len = 0;
    const bool ok = EVP_DecryptFinal_ex(ctx, out.data(), &len) == 1;
    EVP_CIPHER_CTX_free(ctx);
    const std::vector<uint8_t> d = sha.final();
    return ok ? jevtest::to_hex(d) : std::string();
}

}  // namespace

TEST_F(AppMedia, LargeFilesStreamFromDiskToAChannelAndADm) {
    // 192 MiB of varied bytes: well past what the client may hold while it sends.
    const std::string big = dir + "/big.bin";
    {
        std::ofstream out(big, std::ios::binary);
        std::vector<uint8_t> block(1 << 20);
        for (int mb = 0; mb < 192; ++mb) {
            // The mb term shifts the pattern from block to block: block 0 starts with 0 and block
            // 1 with 7, so blocks that changed places would alter the digest.
            for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 131 + mb * 7);
            out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
        }
    }
    quarn::crypto::Sha256Stream whole;
    whole.reset();
    {
        std::ifstream in(big, std::ios::binary);
        std::vector<char> buf(1 << 20);
        // A short last read fails the stream but still leaves a count, which keeps the loop going
        // for that piece; the next round counts 0 and ends it.
        while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0)
            whole.update(buf.data(), static_cast<size_t>(in.gcount()));
    }
    const std::string expected = jevtest::to_hex(whole.final());

    auto& s = st();
    s.max_upload_size = 1024;
    s.current_channel_id = kGeneral;
    s.current_dm_id = kOneToOne;
    const std::vector<uint8_t> key = quarn::client::get_dm_aes_key(s);
    ASSERT_EQ(key.size(), 32u);
    // The baseline is taken after the file has been written and hashed, so the growth measured
    // belongs to the uploads.
    const int64_t before = rss_anon_kb();
    int64_t peak = before;
    ASSERT_EQ(quarn::client::start_channel_upload(big, s, *h->app->net, false), "");
    // The second name keeps the two records apart; both uploads then run side by side.
    fs::copy_file(big, dir + "/big_dm.bin");
    ASSERT_EQ(quarn::client::start_dm_upload(dir + "/big_dm.bin", s, *h->app->net, false), "");
    // The App's update alone, as fast as the connection takes the chunks.
    std::string id, dm_id;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    bool finished = false;
    for (int i = 0; !finished && std::chrono::steady_clock::now() < end; ++i) {
        h->app->update();
        // Reading /proc and listing the server's folder on each turn would slow the sending, so
        // both happen once in 64 turns.
        if (i % 64 == 0) {
            peak = std::max(peak, rss_anon_kb());
            finished = uploaded("big.bin", id) && uploaded("big_dm.bin", dm_id);
        }
        // Above 1,048,575 waiting bytes an update sends no chunk, so a short sleep replaces a busy
        // loop.
        if (h->app->net->unsent_bytes.load() > 0xFFFFF) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_TRUE(finished);
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer keeps freed blocks in quarantine
    // Both sides are in kB: growth must stay below 64 MiB while 384 MiB go out, which fails if
    // either file is loaded whole.
    EXPECT_LT(peak - before, 64 * 1024) << "RssAnon grew by " << (peak - before) / 1024 << " MiB";
#endif
    EXPECT_NE(jevtest::read_file(up(id, ".json")).find("\"sha256\": \"" + expected + "\""), std::string::npos);
    // Sealing adds only the nonce and the tag: 201,326,592 + 28 = 201,326,620 bytes.
    EXPECT_EQ(fs::file_size(up(dm_id, ".bin")), (192u << 20) + 28);
    EXPECT_EQ(open_sealed_sha(up(dm_id, ".bin"), key), expected);
}
