// The media cache against a real cache folder and real textures: the download road, storing
// and sealed files, the disk index after a restart, trimming, and the budgets.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "client/app/network_client.h"
#include "client/media/image_decoder.h"
#include "client/media/media_cache.h"
#include "core/crypto.h"
#include "media_test_util.h"
#include "tests/support/test_support.h"

using namespace quarn;
using namespace quarn::client;
namespace fs = std::filesystem;

namespace {

// Frames queued on an unconnected client, counted by their bytes (every media request and
// cancel frame has the same size).
struct Sent {
    // Never connected, so whatever send() queues stays in unsent_bytes and can be counted later.
    NetworkClient net;
    // Size in bytes of one queued frame, measured in the constructor rather than written down, so
    // a change of the frame layout does not break the counts.
    int64_t unit = 0;
    // Queues one real request to learn the frame size. That frame stays in the queue for good,
    // which is why frames() subtracts one.
    Sent() {
        BinaryWriter w;
        serialize(w, MediaDownloadRequest{1});
        net.send(MessageType::MediaDownloadRequest, w);
        unit = net.unsent_bytes.load();
    }
    // Frames queued since construction. With two requests sent the queue holds 3 * unit, giving 3
    // - 1 = 2. The division only works while each counted frame has the size of the measured one;
    // a message of another size would make the result meaningless.
    int64_t frames() const { return net.unsent_bytes.load() / unit - 1; }
};

// Time that moves only when a test changes t, so limits can be checked to the millisecond without
// sleeping.
struct Clock {
    int64_t t = 1'000'000;
    // The function captures this, not a copy of t, so later changes of t are seen by the cache.
    // The Clock must therefore stay at the same address for as long as the function is called.
    std::function<int64_t()> fn() {
        return [this] { return t; };
    }
};

// Plays the server's opening message. The name is built from the id ("f9" for 9), and the disk
// test finds it again in the .meta file.
void start(MediaCache& c, uint64_t id, uint32_t size, const std::string& mime = "image/png", bool sealed = false) {
    c.handle_download_start(MediaDownloadStart{id, size, mime, "f" + std::to_string(id), sealed});
}

// Plays a whole download in one go: start, chunks of at most 65536 bytes, completion. 300000 bytes
// make five chunks, the last with 37856 bytes; empty input sends no chunk. The id must have been
// asked for first, as a start for an unknown id is ignored. Decoding and storing go on afterwards,
// so callers wait with settle().
void deliver(MediaCache& c, uint64_t id, const std::vector<uint8_t>& bytes, const std::string& mime, bool sealed) {
    start(c, id, static_cast<uint32_t>(bytes.size()), mime, sealed);
    for (size_t off = 0; off < bytes.size(); off += 65536) {
        const size_t n = std::min<size_t>(65536, bytes.size() - off);
        c.handle_download_chunk(MediaDownloadChunk{id, static_cast<uint32_t>(off), {bytes.begin() + off, bytes.begin() + off + n}});
    }
    c.handle_download_complete(MediaDownloadComplete{id});
}

std::string text_of(const std::string& path) { return jevtest::read_file(path); }

// Permission bits alone, without the file type. The struct starts zeroed, so a path that cannot be
// read gives 0 and fails the comparison with 0600 or 0700.
mode_t mode_of(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 0777;
}

}  // namespace

// ---------------------------------------------------------------------------
// The download road without disk or textures

TEST(MediaCacheRoad, StartsChunksAndCompletionsFollowTheDeclaredSizes) {
    Sent s;
    MediaCache c;
    start(c, 40, 10);
    EXPECT_EQ(c.get(40), nullptr) << "never asked for";
    // One byte over 1 GiB. Unlike the start for 40, this leaves a failed entry although 43 was not
    // asked for either.
    start(c, 43, 1073741825u);
    EXPECT_EQ(c.get_state(43), MediaState::Failed);
    EXPECT_EQ(c.get(43)->error, "File too large");

    c.request_download(44, s.net);
    EXPECT_EQ(s.frames(), 1);
    c.request_download(44, s.net);
    EXPECT_EQ(s.frames(), 1) << "an id already requested is not asked again";
    // Exactly 1 GiB is still accepted, which fixes the limit from both sides.
    start(c, 44, 1073741824u);
    EXPECT_EQ(c.get_state(44), MediaState::Downloading);
    // The declared size alone must not allocate a gigabyte: the reservation stops at kMaxReserve,
    // however much was announced.
    EXPECT_EQ(c.get(44)->data.capacity(), MediaCache::kMaxReserve);

    c.request_download(41, s.net);
    start(c, 41, 5);
    c.handle_download_chunk(MediaDownloadChunk{41, 0, {1, 2, 3}});
    c.handle_download_chunk(MediaDownloadChunk{41, 3, {4, 5}});
    EXPECT_EQ(c.get(41)->received, 5u) << "a chunk that exactly fills the size is accepted";
    // One byte past the declared 5, placed where the data ends, so only the size check can refuse
    // it.
    c.handle_download_chunk(MediaDownloadChunk{41, 5, {6}});
    EXPECT_EQ(c.get(41)->error, "Server sent more data than declared");
    EXPECT_EQ(c.get(41)->data.size(), 5u) << "a failed entry keeps its bytes";
    c.handle_download_chunk(MediaDownloadChunk{41, 5, {6}});
    EXPECT_EQ(c.get(41)->data.size(), 5u) << "chunks for an entry not downloading change nothing";

    // The count of 3 is made up of the requests for 44 and 41 and this second one for 41; the
    // refused repeat for 44 added nothing.
    c.want_download(41, s.net);
    EXPECT_EQ(s.frames(), 3) << "a failed id is asked again";
}

TEST(MediaCacheRoad, KeysAreNeededTakenAndNotAcceptedForPlainFiles) {
    Sent s;
    MediaCache c;
    for (uint64_t id : {50, 51, 52}) c.request_download(id, s.net);
    // Announced as sealed with no key set. The error is there as soon as the completion is
    // handled, without any pumping.
    start(c, 50, 1, "text/plain", true);
    c.handle_download_chunk(MediaDownloadChunk{50, 0, {9}});
    c.handle_download_complete(MediaDownloadComplete{50});
    EXPECT_EQ(c.get(50)->error, "No decryption key available");

    // A key was handed over for a sealed attachment, yet the server calls the file plain.
    c.set_decryption_key(51, std::vector<uint8_t>(32, 7));
    // The mismatch must fail instead of passing the plain bytes on as if they had been sealed. The
    // key is dropped as well, so it does not linger for an id that is finished.
    start(c, 51, 1, "text/plain", false);
    c.handle_download_chunk(MediaDownloadChunk{51, 0, {9}});
    c.handle_download_complete(MediaDownloadComplete{51});
    EXPECT_EQ(c.get(51)->error, "Decryption failed");
    EXPECT_EQ(c.keys.count(51), 0u);

    c.set_decryption_key(52, std::vector<uint8_t>(32, 7));
    start(c, 52, 1, "text/plain", true);
    c.handle_download_chunk(MediaDownloadChunk{52, 0, {9}});
    c.handle_download_complete(MediaDownloadComplete{52});
    // One byte cannot be a valid sealed file, but that is found out later. Here the state shows
    // only that the work was handed on, and the key has already left the map by then.
    EXPECT_EQ(c.get_state(52), MediaState::Processing);
    EXPECT_EQ(c.keys.count(52), 0u) << "the key is consumed";
}

TEST(MediaCacheRoad, TimeOutsAndCancellingOfUnwantedDownloads) {
    Sent s;
    Clock clock;
    MediaCache c;
    // Set before the first request, so that all times recorded below start from 1,000,000.
    c.clock = clock.fn();
    c.request_download(1, s.net);  // explicit: never cancelled
    c.want_download(2, s.net);     // wanted once: cancelled
    c.want_download(3, s.net);     // three quarters arrived: kept
    c.want_download(4, s.net);     // never started: times out
    start(c, 1, 100);
    start(c, 2, 100);
    start(c, 3, 100);
    // 75 of 100 bytes, the share at which an unwanted download is allowed to finish.
    c.handle_download_chunk(MediaDownloadChunk{3, 0, std::vector<uint8_t>(75)});
    EXPECT_EQ(s.frames(), 4);

    clock.t += 1499;
    c.cancel_unwanted(s.net);
    EXPECT_EQ(s.frames(), 4) << "within the grace time";
    // Now 1500 ms after the requests, the grace time is over. The cancels for 2 and 4 are frames
    // too, so the count goes from 4 to 6.
    clock.t += 1;
    c.cancel_unwanted(s.net);
    EXPECT_EQ(s.frames(), 6) << "ids 2 and 4 cancelled";
    EXPECT_EQ(c.get(2), nullptr);
    EXPECT_EQ(c.get_state(3), MediaState::Downloading);
    EXPECT_EQ(c.get_state(1), MediaState::Downloading);
    c.want_download(4, s.net);  // asked again after its cancel
    EXPECT_EQ(s.frames(), 7);

    // Brings the clock to 1,030,000, exactly 30000 ms after ids 1 and 3 began. The limit has to be
    // passed, not just reached, so one more millisecond decides it.
    clock.t += 30000 - 1500;
    c.check_timeouts();
    EXPECT_EQ(c.get_state(1), MediaState::Downloading) << "30000 ms is not yet over";
    clock.t += 1;
    c.check_timeouts();
    EXPECT_EQ(c.get(1)->error, "Download timed out");
    EXPECT_EQ(c.get(3)->error, "Download timed out");
    EXPECT_EQ(c.get(3)->data.size(), 75u);
    // Id 4 was asked again at 1,001,500, so its own wait passes 30000 ms only at 1,031,501, the
    // time reached here. A cancelled and repeated request gets a fresh time-out.
    clock.t += 1500;
    c.check_timeouts();
    EXPECT_EQ(c.get(4)->error, "Download timed out") << "a start that never came";
    c.want_download(4, s.net);
    EXPECT_EQ(s.frames(), 8) << "and it can be asked again";
}

TEST(MediaCacheRoad, ScopeNamesAndWaitingForTheServerFolder) {
    // The folder name is "s_" and the first 16 hex digits of the SHA-256 of the scope. Changing
    // this rule would make the cache look in other folders and miss the files already stored.
    EXPECT_EQ(media_cache_scope_name("abc"), "s_ba7816bf8f01cfea");
    EXPECT_EQ(media_cache_scope_name(""), "s_e3b0c44298fc1c14");
    Sent s;
    MediaCache c;
    const std::string base = jevtest::make_temp_dir("mc-scope") + "/media_cache";
    c.set_cache_dir(base);
    // The folder is set but set_server_scope() was not called. The request is neither sent nor
    // recorded in requested, so the id does not count as asked.
    c.request_download(5, s.net);
    EXPECT_EQ(s.frames(), 0) << "no server folder yet";
    EXPECT_TRUE(c.requested.empty());
    EXPECT_TRUE(c.take_pending_acks().empty());
}

// ---------------------------------------------------------------------------
// Pure budget choice

TEST(TextureBudgetPick, ReleasesByIdleTimeAndTotal) {
    // In order: the total in bytes, the idle time in ms below which a texture stays, and the idle
    // time at which it goes whatever the total.
    const TextureBudget b{1000, 5000, 600000};
    const int64_t now = 1'000'000;
    struct Case {
        const char* what;
        // Each use is an id, its bytes, when it was last drawn, and whether it may be released.
        std::vector<TextureUse> uses;
        std::vector<uint64_t> expected;
    } cases[] = {
        {"nothing", {}, {}},
        {"undrawn 4999 ms is kept even far over", {{1, 5000, now - 4999, true}}, {}},
        {"undrawn 600000 ms goes even under the total", {{1, 10, now - 600000, true}}, {1}},
        {"over the total: oldest first until within",
         {{1, 600, now - 9000, true}, {2, 600, now - 7000, true}, {3, 600, now - 8000, true}},
         {1, 3}},
        {"within the total nothing idle < max goes", {{1, 600, now - 9000, true}}, {}},
        {"not releasable counts but never goes",
         {{1, 900, now - 900000, false}, {2, 200, now - 6000, true}},
         {2}},
    };
    // In the third case 1800 bytes stand against 1000: id 1 (idle 9000 ms) goes and leaves 1200,
    // then id 3 (8000 ms) leaves 600, and id 2 stays. In the last case id 1 is long past the
    // maximum idle time but not releasable; its 900 bytes still count, so id 2 has to go to bring
    // 1100 down to 900.
    for (const Case& c : cases) EXPECT_EQ(pick_textures_to_release(c.uses, now, b), c.expected) << c.what;
}

TEST(MediaCacheLimits, FileBytesAreEvictedLeastRecentlyUsedFirst) {
    MediaCache c;
    // Writes entries straight into the map, so the limit can be tested without downloads, folder
    // or textures.
    auto add = [&](uint64_t id, size_t bytes, int32_t state) {
        CachedMedia& e = c.entries[id];
        e.id = id;
        e.state = state;
        e.data.assign(bytes, 1);
        e.data.shrink_to_fit();
    };
    add(1, 100 << 20, MediaState::Ready);
    add(2, 100 << 20, MediaState::Ready);
    // 100 + 100 + 56 MiB is exactly the 256 MiB limit.
    add(3, 56 << 20, MediaState::Downloading);
    c.get(1);  // 2 is now the oldest use
    c.enforce_memory_cache_limit();
    // The checks read entries directly because get() counts as a use and would change the order
    // that is being tested.
    EXPECT_FALSE(c.entries[2].data.empty()) << "exactly 256 MiB evicts nothing";
    // A single byte over the limit. Evicting id 2 alone brings the total far below it, so id 1
    // must survive.
    add(4, 1, MediaState::Ready);
    c.get(4);
    c.enforce_memory_cache_limit();
    EXPECT_TRUE(c.entries[2].data.empty());
    EXPECT_FALSE(c.entries[1].data.empty());
    EXPECT_FALSE(c.entries[3].data.empty()) << "a download in progress is never evicted";
    // Eviction drops the bytes only; the entry remains and still counts as ready.
    EXPECT_EQ(c.entries[2].state, MediaState::Ready);
}

// ---------------------------------------------------------------------------
// Real folder and textures

class MediaCacheDisk : public mediatest::GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        // A skip in the base SetUp returns from that function alone, so without this check the
        // code below would run in a skipped test.
        if (IsSkipped()) return;
        base = jevtest::make_temp_dir("mc-disk") + "/media_cache";
        open_cache();
    }
    // Also serves as the restart in these tests: the new cache replaces the old one and knows only
    // what lies in the folder. The scope is set last, since it picks the server's folder beneath
    // the base set before it.
    void open_cache() {
        cache = std::make_unique<MediaCache>();
        cache->set_texture_manager(&textures);
        cache->set_cache_dir(base);
        cache->set_server_scope("host:1234");
    }
    void TearDown() override {
        // The cache holds a pointer to the fixture's texture manager, so it has to go before the
        // base class tears down.
        cache.reset();
        GlTest::TearDown();
    }
    // Runs process_pending() on this thread until the id is no longer in progress. Failed ends the
    // wait as well, so a true result does not mean success and callers check the state themselves.
    bool settle(uint64_t id) {
        return mediatest::pump_until([&] { cache->process_pending(); },
                                     [&] {
                                         const int32_t st = cache->get_state(id);
                                         // NotLoaded counts as unfinished while the cache is busy.
                                         // Straight after open_cache() the folder may still be
                                         // being read, and stopping then would report an id as
                                         // missing too early.
                                         return st != MediaState::Processing && st != MediaState::Downloading &&
                                                !(st == MediaState::NotLoaded && cache->busy());
                                     });
    }
    // Must use the same scope string as open_cache(), or the tests would look into another
    // server's folder.
    std::string dir() const { return base + "/" + media_cache_scope_name("host:1234"); }
    std::string base;
    std::unique_ptr<MediaCache> cache;
    // Belongs to the fixture and not to the cache, so the frame count carries on across
    // open_cache() and can show that a restart asked for nothing.
    Sent sent;
};

TEST_F(MediaCacheDisk, DownloadIsStoredDecodedAndFoundAgainAfterARestart) {
    const std::vector<uint8_t> png = mediatest::png_bytes(3, 2, 200, 10, 20);
    cache->want_download(9, sent.net);
    deliver(*cache, 9, png, "image/png", false);
    ASSERT_TRUE(settle(9));
    CachedMedia* e = cache->get(9);
    ASSERT_EQ(e->state, MediaState::Ready) << e->error;
    EXPECT_EQ(e->width, 3);
    EXPECT_EQ(e->texture_bytes, 3u * 2 * 4);
    // Reads the pixels back from the texture, checking the upload as well as the decoding. Indexes
    // 0 and 2 are red and blue, so swapped channels would show.
    const std::vector<uint8_t> px = read_back(e->texture, 3, 2);
    EXPECT_EQ(px[0], 200);
    EXPECT_EQ(px[2], 20);
    EXPECT_EQ(mediatest::file_bytes(dir() + "/9.bin"), png);
    // The description has three lines: type, name and size, each ended by a newline. The index
    // reads this back after a restart.
    EXPECT_EQ(text_of(dir() + "/9.meta"), "image/png\nf9\n" + std::to_string(png.size()) + "\n");
    EXPECT_EQ(mode_of(dir()), 0700u);
    EXPECT_EQ(mode_of(base), 0700u);
    EXPECT_EQ(mode_of(dir() + "/9.bin"), 0600u);
    EXPECT_EQ(mode_of(dir() + "/9.meta"), 0600u);
    EXPECT_TRUE(cache->take_pending_acks().empty()) << "plain downloads are not acknowledged";
    EXPECT_EQ(cache->get_raw_file_data(9), png) << "the bytes of a decoded image come from disk";

    open_cache();
    // The index of the folder reaches the entries through process_pending(), so the id turns
    // OnDisk only after some pumping.
    ASSERT_TRUE(mediatest::pump_until([&] { cache->process_pending(); }, [&] { return cache->get_state(9) == MediaState::OnDisk; }));
    const int64_t before = sent.frames();
    cache->want_download(9, sent.net);
    ASSERT_TRUE(settle(9));
    EXPECT_EQ(cache->get_state(9), MediaState::Ready);
    EXPECT_EQ(cache->get(9)->total_size, png.size());
    EXPECT_EQ(sent.frames(), before) << "loaded from disk without asking the server";
}

TEST_F(MediaCacheDisk, SealedDownloadOpensOnceAndAFlippedTagFails) {
    const std::vector<uint8_t> key(32, 0x42);
    const std::vector<uint8_t> plain = {'h', 'e', 'l', 'l', 'o'};
    std::vector<uint8_t> sealed = crypto::aes256gcm_encrypt(key, plain, "");
    std::vector<uint8_t> flipped = sealed;
    flipped.back() ^= 1;
    // Id 21 is intact and 22 has one bit of its last byte changed, which the authentication must
    // catch. Id 23 is cut to 27 bytes, one short of a 12-byte nonce and a 16-byte tag. Id 24 is
    // properly sealed but holds nothing, and an empty result counts as a failure too.
    struct Case {
        uint64_t id;
        std::vector<uint8_t> bytes;
        int32_t state;
    } cases[] = {{21, sealed, MediaState::Ready},
                 {22, flipped, MediaState::Failed},
                 {23, std::vector<uint8_t>(sealed.begin(), sealed.begin() + 27), MediaState::Failed},
                 {24, crypto::aes256gcm_encrypt(key, std::vector<uint8_t>{}, ""), MediaState::Failed}};
    // All four are delivered before any is waited for, so a failure must not disturb the others
    // while they are in progress.
    for (const Case& c : cases) {
        // The key has to be there before the completion is handled, which is when it is looked up.
        cache->set_decryption_key(c.id, key);
        cache->request_download(c.id, sent.net);
        deliver(*cache, c.id, c.bytes, "application/zip", true);
    }
    for (const Case& c : cases) {
        ASSERT_TRUE(settle(c.id));
        EXPECT_EQ(cache->get_state(c.id), c.state) << c.id;
        if (c.state == MediaState::Failed) {
            EXPECT_EQ(cache->get(c.id)->error, "Decryption failed");
            // Nothing may be stored under the final name unless it was opened successfully.
            EXPECT_FALSE(fs::exists(dir() + "/" + std::to_string(c.id) + ".bin"));
        }
    }
    EXPECT_TRUE(cache->get(21)->is_file);
    EXPECT_EQ(mediatest::file_bytes(dir() + "/21.bin"), plain);
    // Only the sealed file that opened is acknowledged; the three failures are not. Taking the
    // list empties it, as the next line checks.
    EXPECT_EQ(cache->take_pending_acks(), std::vector<uint64_t>{21});
    EXPECT_TRUE(cache->take_pending_acks().empty());
}

TEST_F(MediaCacheDisk, AnimatedGifKeepsItsFramesAndDelays) {
    const std::string tmp = jevtest::make_temp_dir("mc-gif");
    // Three frames of 10 cs each.
    ASSERT_TRUE(mediatest::ffmpeg("-f lavfi -i testsrc=size=16x8:rate=10 -frames:v 3 " + tmp + "/a.gif"));
    const std::vector<uint8_t> gif = mediatest::file_bytes(tmp + "/a.gif");
    cache->request_download(30, sent.net);
    deliver(*cache, 30, gif, "image/gif", false);
    cache->request_download(31, sent.net);
    deliver(*cache, 31, gif, "image/GIF", false);  // not exactly image/gif: decoded still
    ASSERT_TRUE(settle(30) && settle(31));
    CachedMedia* e = cache->get(30);
    ASSERT_EQ(e->state, MediaState::Ready);
    EXPECT_TRUE(e->animated);
    EXPECT_EQ(e->anim.frame_count, 3);
    EXPECT_EQ(e->anim.delays_ms, (std::vector<int32_t>{100, 100, 100}));
    // The entry's texture is the animation's first frame and not an extra one, so it must not be
    // destroyed twice.
    EXPECT_EQ(e->texture, e->anim.first());
    EXPECT_EQ(e->texture_bytes, 16u * 8 * 4) << "the first frame; the others are under the frame budget";
    EXPECT_FALSE(cache->get(31)->animated);

    // By now id 30 has three frame textures and id 31 a single one; all of them must go, not just
    // the one each entry points to.
    cache->clear_memory();
    EXPECT_EQ(textures.count(), 0u) << "clearing destroys every frame";
}

TEST_F(MediaCacheDisk, KindsFailuresAndTheDecodeQueue) {
    // A type without a slash, such as "img", is treated as a plain file and not as an image. Id 64
    // has an image type, so its bytes reach the decoder and fail there, and neither flag is set.
    struct Case {
        uint64_t id;
        const char* mime;
        std::vector<uint8_t> bytes;
        int32_t state;
        bool is_file, is_audio;
    } cases[] = {
        {61, "text/plain", {1, 2}, MediaState::Ready, true, false},
        {62, "img", {1, 2}, MediaState::Ready, true, false},
        {63, "audio/ogg", {1, 2}, MediaState::Ready, false, true},
        {64, "image/png", {1, 2, 3}, MediaState::Failed, false, false},  // not an image at all
    };
    for (const Case& c : cases) {
        cache->request_download(c.id, sent.net);
        deliver(*cache, c.id, c.bytes, c.mime, false);
    }
    for (const Case& c : cases) {
        ASSERT_TRUE(settle(c.id));
        const CachedMedia* e = cache->get(c.id);
        EXPECT_EQ(e->state, c.state) << c.mime;
        EXPECT_EQ(e->is_file, c.is_file) << c.mime;
        EXPECT_EQ(e->is_audio, c.is_audio) << c.mime;
    }
    EXPECT_EQ(cache->get(63)->data.size(), 2u) << "audio keeps its bytes for the player";
}

TEST_F(MediaCacheDisk, IndexAndLegacyFilesFollowTheFolderRules) {
    // Files lying directly in the base folder instead of a server's folder. Only names made of
    // digits with .bin or .meta are removed; the other three must survive.
    std::ofstream(base + "/12.bin") << "x";
    std::ofstream(base + "/12.meta") << "x";
    std::ofstream(base + "/x12.bin") << "x";
    std::ofstream(base + "/12.txt") << "x";
    std::ofstream(base + "/.bin") << "x";
    // Writes a description by hand, with or without its .bin, to build folders that the cache
    // itself would not write.
    auto meta = [&](const std::string& stem, const std::string& text, bool bin) {
        std::ofstream(dir() + "/" + stem + ".meta") << text;
        if (bin) std::ofstream(dir() + "/" + stem + ".bin") << "data";
    };
    // The description says 1234 while the .bin holds 4 bytes. The entry reports 1234, so the size
    // comes from the description and not from the file.
    meta("5", "image/png\nphoto.png\n1234\n", true);
    meta("6", "text/plain\na.txt\n4\n", true);
    meta("7", "audio/ogg\na.ogg\n4\n", true);
    meta("8", "img\nx\n4\n", true);
    // From here on each one breaks one rule: id 0, a name that is not a number, an empty type, and
    // a description without its .bin.
    meta("0", "image/png\nzero\n4\n", true);
    meta("abc", "image/png\nabc\n4\n", true);
    meta("10", "\nempty mime\n4\n", true);
    meta("11", "image/png\nno bin\n4\n", false);
    open_cache();
    // Checked before any pumping, so the removal happens within open_cache() itself.
    EXPECT_FALSE(fs::exists(base + "/12.bin"));
    EXPECT_FALSE(fs::exists(base + "/12.meta"));
    EXPECT_TRUE(fs::exists(base + "/x12.bin") && fs::exists(base + "/12.txt") && fs::exists(base + "/.bin"));
    ASSERT_TRUE(mediatest::pump_until([&] { cache->process_pending(); }, [&] { return cache->get_state(5) == MediaState::OnDisk; }));
    // Waits for the rest of the work as well; otherwise the null results below could simply mean
    // that the index was not ready.
    ASSERT_TRUE(mediatest::pump_until([&] { cache->process_pending(); }, [&] { return !cache->busy(); }));
    const CachedMedia* e = cache->get(5);
    EXPECT_EQ(e->name, "photo.png");
    EXPECT_EQ(e->total_size, 1234u);
    EXPECT_FALSE(e->is_file || e->is_audio);
    EXPECT_TRUE(cache->get(6)->is_file);
    EXPECT_TRUE(cache->get(7)->is_audio);
    EXPECT_TRUE(cache->get(8)->is_file);
    for (uint64_t none : {0, 10, 11}) EXPECT_EQ(cache->get(none), nullptr) << none;
    EXPECT_EQ(cache->get_disk_path(11), "");
    EXPECT_EQ(cache->get_disk_path(5), dir() + "/5.bin");
}

// A process killed inside a store leaves only its temporary: never indexed nor read as the
// file, and removed by the next store into the folder, which puts the file in whole.
TEST_F(MediaCacheDisk, AStoreKilledMidWayLeavesNoFileTakenForDataAndItsTemporaryGoes) {
    // Gives a process id that really belonged to a process and no longer does. The child leaves
    // through _exit so that it runs none of the exit handlers copied from the test program, and
    // waitpid clears it away before its number is used.
    const pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ASSERT_GT(ended, 0);
    ::waitpid(ended, nullptr, 0);
    // The final name, then ".tmp-", the process id and a random-looking tail. The id is that of
    // the ended child, so the leftover belongs to no running process.
    const std::string left = dir() + "/9.bin.tmp-" + std::to_string(ended) + "-AbC123";
    std::ofstream(left) << "half";
    open_cache();
    ASSERT_TRUE(mediatest::pump_until([&] { cache->process_pending(); }, [&] { return !cache->busy(); }));
    EXPECT_EQ(cache->get(9), nullptr);
    EXPECT_TRUE(cache->get_raw_file_data(9).empty());
    EXPECT_EQ(cache->get_disk_path(9), "");

    const std::vector<uint8_t> bytes(300000, 0x5a);
    cache->want_download(9, sent.net);
    // Storing this file is what triggers the clean-up; opening the cache and reading the index
    // above did not need to remove the leftover.
    deliver(*cache, 9, bytes, "application/zip", false);
    ASSERT_TRUE(settle(9));
    EXPECT_FALSE(fs::exists(left));
    EXPECT_EQ(mediatest::file_bytes(dir() + "/9.bin"), bytes);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir()), {}), 2) << "only 9.bin and 9.meta";
}

TEST_F(MediaCacheDisk, ALoweredLimitRemovesTheOldestFilesFirst) {
    // Four 1000-byte files written a second apart, plus their 10-byte descriptions.
    const auto now = fs::file_time_type::clock::now();
    for (int i = 0; i < 4; ++i) {
        const std::string stem = dir() + "/" + std::to_string(100 + i);
        std::ofstream(stem + ".bin") << std::string(1000, 'a');
        std::ofstream(stem + ".meta") << "text/plai\n";
        // Ages run from 10 s for 100 down to 7 s for 103, so the order of removal does not depend
        // on how fast the loop ran. Only the .bin gets a set time.
        fs::last_write_time(stem + ".bin", now - std::chrono::seconds(10 - i));
    }
    // Each pair weighs 1010 bytes, so four make exactly 4040.
    MediaCache::trim_disk_cache(base, 4040);
    EXPECT_TRUE(fs::exists(dir() + "/100.bin")) << "exactly at the limit nothing goes";
    cache->set_disk_cache_limit(cache->disk_limit + 1);
    // Removing 100 leaves 3030, still too much; removing 101 leaves 2020, which fits under 2021.
    // Each .bin takes its .meta along.
    cache->set_disk_cache_limit(2021);  // lowered: a pass starts at once
    ASSERT_TRUE(mediatest::pump_until([&] { cache->process_pending(); }, [&] { return !cache->busy(); }));
    EXPECT_FALSE(fs::exists(dir() + "/100.bin") || fs::exists(dir() + "/100.meta"));
    EXPECT_FALSE(fs::exists(dir() + "/101.bin"));
    EXPECT_TRUE(fs::exists(dir() + "/102.bin") && fs::exists(dir() + "/103.bin"));

    cache->refresh_disk_usage();
    ASSERT_TRUE(mediatest::pump_until([&] { cache->process_pending(); }, [&] { return cache->disk_usage_known; }));
    // Two pairs of 1010 bytes are left, so descriptions count towards the usage too.
    EXPECT_EQ(cache->disk_usage.scope_bytes, 2020u);
    EXPECT_EQ(cache->disk_usage.server_count, 1u);
    cache->clear_disk_cache(true);
    ASSERT_TRUE(mediatest::pump_until([&] { cache->process_pending(); }, [&] { return cache->disk_usage_known; }));
    EXPECT_EQ(cache->disk_usage.total_bytes, 0u);
    EXPECT_EQ(cache->disk_usage.server_count, 0u);
    // The current server's folder still exists after clearing, ready for the next store, though
    // being empty it is not counted as a server.
    EXPECT_TRUE(fs::is_directory(dir()));
}

TEST_F(MediaCacheDisk, ReleasedTexturesComeBackFromDisk) {
    Clock clock;
    // Installed before the download so that the texture's last use is recorded in this clock's
    // time.
    cache->clock = clock.fn();
    cache->request_download(70, sent.net);
    deliver(*cache, 70, mediatest::png_bytes(4, 4, 1, 2, 3), "image/png", false);
    ASSERT_TRUE(settle(70));
    ASSERT_EQ(cache->get_state(70), MediaState::Ready);
    // Exactly the longest idle time. One 4x4 picture takes 64 bytes, so it is released for its age
    // and not for the total.
    clock.t += 600000;
    cache->enforce_texture_budget(clock.t);
    EXPECT_EQ(cache->get_state(70), MediaState::OnDisk);
    EXPECT_EQ(textures.count(), 0u);
    // If the id stayed in requested it would pass for already asked for, and the picture could not
    // be fetched again.
    EXPECT_EQ(cache->requested.count(70), 0u);
    cache->want_download(70, sent.net);
    ASSERT_TRUE(settle(70));
    EXPECT_EQ(cache->get_state(70), MediaState::Ready);
}

// Once a picture is a texture, neither its file's bytes nor its decoded pixels stay in memory,
// whether it came from the server or from the disk copy: the heap grows by the textures alone
// (which a software GL driver keeps there) and not by a second or third copy. The pictures are
// noise, so that a kept file weighs about as much as its pixels.
TEST_F(MediaCacheDisk, DecodedPicturesKeepNoBytesOrPixelsBesideTheirTextures) {
    constexpr int kW = 480, kH = 320, kCount = 12;
    // 480 * 320 * 4 * 12 = 7,372,800 bytes. The limit of 1.2 times that leaves about 1.47 million
    // bytes of slack, while keeping each file as well would add more than 6.6 million.
    constexpr double kRgba = double{kW} * kH * 4 * kCount;
    // A fixed seed gives the same pictures on each run.
    std::mt19937 noise(7);
    std::vector<std::vector<uint8_t>> pngs;
    // One more than kCount: index 0 is for the warm-up picture, stored as id 100, and 1 to 12 are
    // the measured ones.
    for (int i = 0; i <= kCount; ++i) {
        std::vector<uint8_t> px(static_cast<size_t>(kW) * kH * 4);
        for (uint8_t& b : px) b = static_cast<uint8_t>(noise());
        std::vector<uint8_t> out;
        stbi_write_png_to_func(
            [](void* ctx, void* data, int size) {
                auto* v = static_cast<std::vector<uint8_t>*>(ctx);
                v->insert(v->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
            },
            &out, kW, kH, 4, px.data(), kW * 4);
        // Makes sure the noise did not compress. With small files, a kept copy would disappear in
        // the slack and the test would prove nothing.
        ASSERT_GT(out.size(), px.size() * 9 / 10);
        pngs.push_back(std::move(out));
    }
    // Heap bytes in use, including blocks that malloc maps separately. Large buffers such as
    // pixels often land there, so uordblks alone could miss them.
    const auto in_use = [] {
        const struct mallinfo2 m = mallinfo2();
        return static_cast<double>(m.uordblks + m.hblkhd);
    };
    const auto settled = [&](const char* road) {
        for (uint64_t id = 1; id <= kCount; ++id) {
            const CachedMedia* e = cache->get(id);
            ASSERT_NE(e, nullptr) << road;
            EXPECT_EQ(e->state, MediaState::Ready) << road << " " << e->error;
            // Capacity is checked too, because a cleared vector is empty yet still holds its
            // memory.
            EXPECT_TRUE(e->data.empty() && e->data.capacity() == 0) << road << ": file bytes kept for " << id;
        }
        EXPECT_EQ(cache->decoder()->pending(), 0u) << road;
        EXPECT_FALSE(cache->busy()) << road;
    };
    // The first picture brings up the decoder, the pool and the driver's own state; not counted.
    cache->want_download(100, sent.net);
    deliver(*cache, 100, pngs[0], "image/png", false);
    ASSERT_TRUE(settle(100));
    ASSERT_EQ(cache->get_state(100), MediaState::Ready);

    const double before = in_use();
    for (uint64_t id = 1; id <= kCount; ++id) {
        cache->want_download(id, sent.net);
        deliver(*cache, id, pngs[id], "image/png", false);
        // Each picture is finished before the next begins, so buffers of work in progress do not
        // add up.
        ASSERT_TRUE(settle(id));
    }
    settled("downloaded");
    EXPECT_LE(in_use() - before, 1.2 * kRgba) << "downloaded pictures hold more than their textures";

    // The old cache and its textures go, while the folder stays. Picture 100 is loaded first
    // again, and only then is the new baseline taken.
    open_cache();
    cache->want_download(100, sent.net);
    ASSERT_TRUE(settle(100));
    const double reopened = in_use();
    for (uint64_t id = 1; id <= kCount; ++id) {
        cache->want_download(id, sent.net);
        ASSERT_TRUE(settle(id));
    }
    settled("from disk");
    EXPECT_LE(in_use() - reopened, 1.2 * kRgba) << "pictures from disk hold more than their textures";
}

TEST_F(MediaCacheDisk, VideosGetThumbnailsAndPlayAgainAfterEviction) {
    const std::string tmp = jevtest::make_temp_dir("mc-video");
    ASSERT_TRUE(mediatest::ffmpeg("-f lavfi -i testsrc=size=48x32:rate=10:d=0.5 -c:v libx264 -pix_fmt yuv420p " + tmp + "/v.mp4"));
    const std::vector<uint8_t> mp4 = mediatest::file_bytes(tmp + "/v.mp4");
    cache->request_download(80, sent.net);
    deliver(*cache, 80, mp4, "video/mp4", false);
    ASSERT_TRUE(settle(80));
    CachedMedia* e = cache->get(80);
    ASSERT_EQ(e->state, MediaState::Ready);
    EXPECT_TRUE(e->is_video);
    EXPECT_EQ(e->thumb_width, 48);
    EXPECT_NE(e->thumb_texture, 0u);
    EXPECT_EQ(e->texture_bytes, 0u) << "videos are not in the texture budget";
    std::vector<uint8_t>().swap(e->data);  // what eviction does
    // The entry has no bytes now, so the player cannot start at once. It appears only after the
    // file has been read and process_pending() has picked it up, hence the wait.
    cache->play_video(80);
    ASSERT_TRUE(mediatest::pump_until([&] { cache->process_pending(); }, [&] { return cache->get_active_player() != nullptr; }))
        << "the bytes come back from the disk copy and play";
    EXPECT_EQ(cache->active_media_id, 80u);
    cache->stop_video();
    // Zero stands for no active video.
    EXPECT_EQ(cache->active_media_id, 0u);
}
