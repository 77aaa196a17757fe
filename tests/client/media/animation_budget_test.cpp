// The one budget over every animation's decoded frames, against the real media cache, real
// textures and GIFs made by ffmpeg: what is over it is dropped least recently drawn first and
// comes back when drawn again, frames follow the size they are drawn at, and a dropped
// animation still shows its first frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "client/app/network_client.h"
#include "client/media/image_decoder.h"
#include "client/media/media_cache.h"
#include "media_test_util.h"
#include "tests/support/test_support.h"

using namespace quarn;
using namespace quarn::client;

namespace {

constexpr uint64_t kBudget = TextureManager::kAnimationFrameBudget;

void deliver(MediaCache& c, uint64_t id, const std::vector<uint8_t>& bytes) {
    c.handle_download_start(MediaDownloadStart{id, static_cast<uint32_t>(bytes.size()), "image/gif", "a.gif", false});
    for (size_t off = 0; off < bytes.size(); off += 65536) {
        const size_t n = std::min<size_t>(65536, bytes.size() - off);
        c.handle_download_chunk(MediaDownloadChunk{id, static_cast<uint32_t>(off), {bytes.begin() + off, bytes.begin() + off + n}});
    }
    c.handle_download_complete(MediaDownloadComplete{id});
}

// A GIF of `frames` frames of side x side pixels, a moving test picture.
std::vector<uint8_t> make_gif(const std::string& dir, int side, int frames) {
    const std::string path = dir + "/" + std::to_string(side) + "x" + std::to_string(frames) + ".gif";
    if (!mediatest::ffmpeg("-f lavfi -i testsrc=size=" + std::to_string(side) + "x" + std::to_string(side) +
                           ":rate=25 -frames:v " + std::to_string(frames) + " " + path))
        return {};
    return mediatest::file_bytes(path);
}

class AnimationBudget : public mediatest::GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        if (IsSkipped()) return;
        dir = jevtest::make_temp_dir("anim-budget");
        cache = std::make_unique<MediaCache>();
        cache->set_texture_manager(&textures);
        cache->set_cache_dir(dir + "/media_cache");
        cache->set_server_scope("host:1");
    }
    void TearDown() override {
        cache.reset();
        GlTest::TearDown();
    }
    const AnimatedTexture& anim(uint64_t id) { return cache->entries.at(id).anim; }
    // One interface frame: the given pictures drawn (at `side` pixels; 0: size not known), then
    // the pump; the budget holds after every frame.
    void frame(const std::vector<uint64_t>& drawn, int32_t side = 0) {
        cache->process_pending();
        for (uint64_t id : drawn)
            if (cache->get_state(id) == MediaState::Ready) anim(id).texture_at(150, side);
        textures.pump_animations();
        max_seen = std::max(max_seen, textures.animation_bytes());
    }
    // Decoding a hundred MiB of frames takes a while under the sanitizers: waited for up to 2 min.
    bool frames_until(const std::vector<uint64_t>& drawn, const std::function<bool()>& done, int32_t side = 0) {
        return mediatest::pump_until([&] { frame(drawn, side); }, done, 120);
    }
    std::string dir;
    std::unique_ptr<MediaCache> cache;
    NetworkClient net;  // unconnected: the requests queue
    uint64_t max_seen = 0;
};

// Sixteen 100-frame GIFs of 160x160 (9.7 MiB of frames each, 155 MiB together) drawn at once
// through the cache: the total stays within the budget the whole time, every picture shows at
// least its first frame, and those dropped come back once they are drawn again while the
// others are not.
TEST_F(AnimationBudget, ManyGifsStayWithinTheBudgetAndDroppedOnesComeBackWhenDrawn) {
    constexpr int kCount = 16, kSide = 160, kFrames = 100;
    constexpr uint64_t kEach = uint64_t{kSide} * kSide * 4 * (kFrames - 1);
    static_assert(kEach * kCount > 3 * kBudget / 2, "the pictures together must be well over the budget");
    const std::vector<uint8_t> gif = make_gif(dir, kSide, kFrames);
    ASSERT_FALSE(gif.empty());
    std::vector<uint64_t> all;
    for (uint64_t id = 1; id <= kCount; ++id) {
        all.push_back(id);
        cache->request_download(id, net);
        deliver(*cache, id, gif);
    }
    ASSERT_TRUE(frames_until(all, [&] {
        for (uint64_t id : all)
            if (cache->get_state(id) != MediaState::Ready) return false;
        return !cache->busy();
    }));
    for (int i = 0; i < 5; ++i) frame(all);
    EXPECT_LE(max_seen, kBudget);
    EXPECT_GT(textures.animation_bytes(), kBudget / 2) << "as many as fit keep their frames";
    std::vector<uint64_t> dropped, held;
    for (uint64_t id : all) {
        const AnimatedTexture& a = anim(id);
        ASSERT_NE(a.first(), 0u) << "a picture without frames still shows its first";
        EXPECT_EQ(cache->entries.at(id).texture, a.first());
        if (a.shared->resident()) {
            EXPECT_NE(a.texture_at(150), a.first()) << "one that fits animates";
            held.push_back(id);
        } else {
            EXPECT_EQ(a.texture_at(150), a.first()) << "a dropped one shows its first frame";
            dropped.push_back(id);
        }
    }
    ASSERT_GE(dropped.size(), 2u);
    EXPECT_EQ(held.size() * kEach, textures.animation_bytes());

    // Only the dropped ones are on screen now: they get their frames back, the others give way.
    const std::vector<uint64_t> back(dropped.begin(), dropped.begin() + 2);
    const uint64_t still = anim(back[0]).first();
    ASSERT_TRUE(frames_until(back, [&] {
        return anim(back[0]).shared->resident() && anim(back[1]).shared->resident() && textures.animation_decodes_pending() == 0;
    }));
    EXPECT_LE(max_seen, kBudget);
    for (uint64_t id : back) {
        const AnimatedTexture& a = anim(id);
        EXPECT_EQ(a.shared->frames.size(), static_cast<size_t>(kFrames));
        const uint64_t later = a.texture_at(a.total_ms / 2);
        EXPECT_NE(later, a.first()) << "animating again";
        EXPECT_TRUE(textures.owns(later));
        EXPECT_NE(read_back(later, kSide, kSide), read_back(a.first(), kSide, kSide));
    }
    EXPECT_EQ(anim(back[0]).first(), still) << "the first frame keeps its name through the reload";
    EXPECT_TRUE(textures.owns(still));

    // Dropping pictures takes their textures: what the manager holds matches the budget's count.
    size_t frame_textures = 0;
    for (uint64_t id : all) frame_textures += std::max<size_t>(anim(id).shared->frames.size(), 1);
    EXPECT_EQ(textures.count(), frame_textures);
    cache->clear_memory();
    EXPECT_EQ(textures.count(), 0u);
    EXPECT_EQ(textures.animation_bytes(), 0u);
}

// Frames are decoded again at the size drawn (rounded up to a step): smaller after a while at a
// small size, larger as soon as drawn larger, never above the picture's own size; one that can
// never fit at its drawn size stays its first frame.
TEST_F(AnimationBudget, FramesFollowTheSizeTheyAreDrawnAt) {
    const std::vector<uint8_t> gif = make_gif(dir, 200, 40);
    ASSERT_FALSE(gif.empty());
    cache->request_download(5, net);
    deliver(*cache, 5, gif);
    ASSERT_TRUE(frames_until({5}, [&] { return cache->get_state(5) == MediaState::Ready && !cache->busy(); }));
    ASSERT_EQ(anim(5).shared->width, 200);
    EXPECT_EQ(cache->entries.at(5).width, 200);

    struct Step {
        int32_t drawn;
        int32_t held;
    } steps[] = {{40, 48}, {150, 160}, {600, 200}, {20, 32}};
    for (const Step& s : steps) {
        ASSERT_TRUE(frames_until({5}, [&] {
            const AnimationFrames& f = *anim(5).shared;
            return f.resident() && f.decode_id == 0 && f.width == s.held;
        }, s.drawn)) << "drawn at " << s.drawn << ", held at " << anim(5).shared->width;
        EXPECT_EQ(anim(5).shared->height, s.held);
        EXPECT_EQ(cache->entries.at(5).width, 200) << "laid out at the picture's own size";
        EXPECT_EQ(textures.animation_bytes(), uint64_t{4} * s.held * s.held * 39);
    }

    // 400 frames of 256x256 are 100 MiB at their size: only the first frame is made, until it
    // is drawn small enough to fit.
    const std::vector<uint8_t> big = make_gif(dir, 256, 400);
    ASSERT_FALSE(big.empty());
    cache->request_download(6, net);
    deliver(*cache, 6, big);
    ASSERT_TRUE(frames_until({5}, [&] { return cache->get_state(6) == MediaState::Ready && !cache->busy(); }, 20));
    EXPECT_FALSE(anim(6).shared->resident());
    EXPECT_NE(anim(6).first(), 0u);
    for (int i = 0; i < 5; ++i) frame({6});
    EXPECT_FALSE(anim(6).shared->resident()) << "never made at a size that cannot fit";
    ASSERT_TRUE(frames_until({6}, [&] { return anim(6).shared->resident() && anim(6).shared->decode_id == 0; }, 48));
    EXPECT_EQ(anim(6).shared->width, 48);
    EXPECT_LE(max_seen, kBudget);
}

}  // namespace

// Animations decoded from bytes (avatars, icons, emoji) keep no copy of those bytes in memory:
// they go to an unnamed file in the cache folder, one for equal pictures, and frames the
// budget drops are decoded again from it; the file goes with the last animation.
TEST_F(AnimationBudget, DroppedAnimationsComeBackFromTheirSpooledBytes) {
    constexpr int kCount = 12, kSide = 160, kFrames = 100;
    static_assert(uint64_t{kSide} * kSide * 4 * (kFrames - 1) * kCount > kBudget, "over the budget together");
    const std::vector<uint8_t> gif = make_gif(dir, kSide, kFrames);
    ASSERT_FALSE(gif.empty());
    const int open_before = SpooledFile::live_count();
    auto decode = [&](uint64_t id, const std::string& spool_dir) {
        AsyncImageDecoder::Request r;
        r.id = id;
        r.bytes = gif;
        r.animated = true;
        r.keep_source = true;
        r.spool_dir = spool_dir;
        return AsyncImageDecoder::run(std::move(r));
    };
    std::vector<AnimatedTexture> anims;
    for (int i = 0; i < kCount; ++i) {
        AsyncImageDecoder::Result r = decode(static_cast<uint64_t>(i + 1), cache->cache_dir());
        ASSERT_TRUE(r.ok) << r.error;
        ASSERT_NE(r.spooled, nullptr);
        EXPECT_EQ(r.shared_bytes, nullptr) << "no copy in memory";
        anims.push_back(textures.create_animated(r.pixels.get(), r.width, r.height, r.delays_ms.data(), r.frame_count,
                                                 AnimationSource{{}, nullptr, 4096, std::move(r.spooled)}, r.source_width,
                                                 r.source_height));
    }
    EXPECT_EQ(SpooledFile::live_count(), open_before + 1) << "equal pictures keep one file";
    for (const auto& entry : std::filesystem::recursive_directory_iterator(cache->cache_dir()))
        EXPECT_FALSE(entry.is_regular_file()) << "unnamed: " << entry.path();
    EXPECT_LE(textures.animation_bytes(), kBudget);
    AnimatedTexture& first = anims.front();
    ASSERT_FALSE(first.shared->resident()) << "the least recently made gave way";
    ASSERT_TRUE(mediatest::pump_until([&] {
        first.texture_at(150, kSide);
        textures.pump_animations();
        max_seen = std::max(max_seen, textures.animation_bytes());
    }, [&] { return first.shared->resident() && textures.animation_decodes_pending() == 0; }, 120));
    EXPECT_FALSE(first.shared->failed);
    EXPECT_EQ(first.shared->frames.size(), static_cast<size_t>(kFrames));
    EXPECT_NE(first.texture_at(first.total_ms / 2), first.first()) << "animating again";
    EXPECT_LE(max_seen, kBudget);

    // Where no file can be made the bytes stay in memory, and still serve.
    AsyncImageDecoder::Result kept = decode(99, "");
    ASSERT_TRUE(kept.ok);
    EXPECT_EQ(kept.spooled, nullptr);
    ASSERT_NE(kept.shared_bytes, nullptr);
    EXPECT_EQ(*kept.shared_bytes, gif);

    for (AnimatedTexture& a : anims) textures.destroy(a);
    EXPECT_EQ(SpooledFile::live_count(), open_before) << "the file goes with the last animation";
}
