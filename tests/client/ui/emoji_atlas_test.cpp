// The emoji atlas cutting real sprite sheets into real textures (hidden window, GL 3.3 core).
#include <gtest/gtest.h>
#include <SDL.h>
#include <SDL_opengl.h>
#include <stb_image.h>
#include <stb_image_write.h>

#include <algorithm>

#include <cstdlib>
#include <vector>

#include "client/media/texture_manager.h"
#include "client/ui/emoji_atlas.h"
#include "core/paths.h"
#include "tests/support/test_support.h"

using quarn::client::EmojiAtlas;
using quarn::client::TextureManager;

namespace {

// Gives each test a current OpenGL context and an empty texture manager. The atlases are locals of
// the tests and get the manager passed in, so the textures they create are still there for
// TearDown to destroy.
class GlContext : public testing::Test {
protected:
    void SetUp() override {
        const char* d = std::getenv("DISPLAY");
        // A skip in SetUp keeps the test body from running, but TearDown still runs, which is why
        // it checks the window and context for null.
        if (!d || !*d) GTEST_SKIP() << "needs an X display (run the tests under xvfb-run)";
        if (SDL_Init(SDL_INIT_VIDEO) != 0) GTEST_SKIP() << "SDL video: " << SDL_GetError();
        // SDL reads these attributes when it creates the window and context, so they must be set
        // first.
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        window_ = SDL_CreateWindow("atlas", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (window_) context_ = SDL_GL_CreateContext(window_);
        // A failed window also ends here, since context_ then stays null.
        if (!context_) GTEST_SKIP() << "no OpenGL 3.3 core context: " << SDL_GetError();
    }
    void TearDown() override {
        // Deleting textures needs the context they live in, so they go first, then the context,
        // its window and SDL itself.
        textures.destroy_all();
        if (context_) SDL_GL_DeleteContext(context_);
        if (window_) SDL_DestroyWindow(window_);
        SDL_Quit();
    }
    // Asks the driver for the width of mip level 0, so the real texture is measured and not a
    // stored number. The texture stays bound afterwards.
    static int width_of(uint64_t tex) {
        GLint w = 0;
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(tex));
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
        return w;
    }
    TextureManager textures;
    SDL_Window* window_ = nullptr;
    SDL_GLContext context_ = nullptr;
};

}  // namespace

TEST_F(GlContext, BuiltInSheetGivesAllThirtyTwoEmoji) {
    EmojiAtlas atlas;
    ASSERT_TRUE(atlas.load(quarn::get_resources_dir() + "/assets/emoji_reactions.png", textures));
    EXPECT_TRUE(atlas.loaded());
    for (int i = 0; i < quarn::client::kReactionEmojiCount; ++i)
        EXPECT_NE(atlas.get_texture(quarn::client::reaction_emojis()[i].id), 0u) << i;
    // One texture per emoji and no more: the sheet itself leaves none behind. An unknown id gives
    // 0, which stands for no texture.
    EXPECT_EQ(textures.count(), 32u);
    EXPECT_EQ(atlas.get_texture("unknown"), 0u);
}

// Eight columns of a 1000-pixel sheet are 125 pixels each, and four rows of 500 are also 125. The
// size comes from the sheet and is not fixed.
TEST_F(GlContext, CellsAreAnEighthByAQuarterOfTheSheet) {
    const std::string path = jevtest::make_temp_dir("atlas") + "/sheet.png";
    std::vector<uint8_t> px(1000 * 500 * 4, 200);
    ASSERT_NE(stbi_write_png(path.c_str(), 1000, 500, 4, px.data(), 1000 * 4), 0);
    EmojiAtlas atlas;
    ASSERT_TRUE(atlas.load(path, textures));
    EXPECT_EQ(width_of(atlas.get_texture("thumbs_up")), 125);
    EXPECT_EQ(width_of(atlas.get_texture("sunglasses")), 125);
}

TEST_F(GlContext, MissingSheetLeavesEveryLookupEmpty) {
    EmojiAtlas atlas;
    EXPECT_FALSE(atlas.load("/nonexistent/emoji.png", textures));
    EXPECT_EQ(atlas.get_texture("fire"), 0u);
    EXPECT_EQ(textures.count(), 0u);
}

// The atlas takes over a texture given to set_custom: replacing or clearing it destroys it through
// the manager. Setting the same handle again must be recognised, or the texture still in use would
// be destroyed.
TEST_F(GlContext, CustomEmojiReplaceRemoveAndNeverShadowBuiltIns) {
    EmojiAtlas atlas;
    ASSERT_TRUE(atlas.load(quarn::get_resources_dir() + "/assets/emoji_reactions.png", textures));
    const uint8_t pixel[4] = {1, 2, 3, 255};
    const uint64_t a = textures.create(pixel, 1, 1);
    atlas.set_custom("party_parrot", a, textures);
    atlas.set_custom("party_parrot", a, textures);  // the same texture again destroys nothing
    EXPECT_TRUE(textures.owns(a));
    const uint64_t b = textures.create(pixel, 1, 1);
    atlas.set_custom("party_parrot", b, textures);
    EXPECT_FALSE(textures.owns(a)) << "a replaced texture is destroyed";
    EXPECT_EQ(atlas.get_texture("party_parrot"), b);
    const uint64_t builtin_fire = atlas.get_texture("fire");
    // The custom "fire" is stored all the same, it just loses the lookup to the built-in one. That
    // is why two custom ids are counted below, and why clearing takes the textures from 34 back to
    // 32.
    atlas.set_custom("fire", textures.create(pixel, 1, 1), textures);
    EXPECT_EQ(atlas.get_texture("fire"), builtin_fire) << "a custom name never shadows a built-in id";
    const size_t before = textures.count();
    atlas.remove_custom("never_added", textures);
    EXPECT_EQ(textures.count(), before);
    // 9 is the length of the text without its terminator. Bytes that do not decode add neither an
    // id nor a texture.
    atlas.add_custom("broken", reinterpret_cast<const uint8_t*>("not a png"), 9, textures);
    EXPECT_EQ(atlas.get_texture("broken"), 0u);
    EXPECT_EQ(atlas.get_custom_ids().size(), 2u);
    atlas.clear_custom(textures);
    EXPECT_TRUE(atlas.get_custom_ids().empty());
    EXPECT_EQ(textures.count(), 32u);
}

// The sheet the client loads: every cell drawn and none a copy of another, so a user can tell the
// reactions apart (Laughing and Smile differ least, in their eyes: about 1.6 % of a cell).
TEST(EmojiSheet, CellsAreDrawnAndDistinct) {
    // Works on the decoded file alone, so it needs no display or OpenGL context.
    const std::string path = quarn::get_resources_dir() + "/assets/emoji_reactions.png";
    int w = 0, h = 0, n = 0;
    // The last argument forces four channels whatever the file holds, so index 3 is alpha in each
    // pixel.
    unsigned char* px = stbi_load(path.c_str(), &w, &h, &n, 4);
    ASSERT_NE(px, nullptr) << path;
    // Without exact division the cell sizes would be rounded down and the cells would drift off
    // the drawn grid.
    ASSERT_EQ(w % 8, 0);
    ASSERT_EQ(h % 4, 0);
    const int cw = w / 8, ch = h / 4;
    // Cells are numbered row by row: cell 9 is row 1, column 1, so its first pixel is ch * w + cw
    // pixels into the sheet, times 4 bytes.
    const auto at = [&](int cell, int x, int y) { return px + ((static_cast<size_t>(cell / 8) * ch + y) * w + (cell % 8) * cw + x) * 4; };
    for (int c = 0; c < quarn::client::kReactionEmojiCount; ++c) {
        // Counts pixels more than half opaque. A 100 x 100 cell must have more than 1000 and fewer
        // than 9500 of them, which catches both a blank cell and one with its background filled
        // in.
        int opaque = 0;
        for (int y = 0; y < ch; ++y)
            for (int x = 0; x < cw; ++x) opaque += at(c, x, y)[3] > 128;
        EXPECT_GT(opaque, cw * ch / 10) << quarn::client::reaction_emojis()[c].id << " is (nearly) empty";
        EXPECT_LT(opaque, cw * ch * 95 / 100) << quarn::client::reaction_emojis()[c].id << " fills its cell";
    }
    // Starting b at a + 1 compares each pair once, 32 * 31 / 2 = 496 pairs.
    for (int a = 0; a < 32; ++a)
        for (int b = a + 1; b < 32; ++b) {
            int differ = 0;
            for (int y = 0; y < ch; ++y)
                for (int x = 0; x < cw; ++x) {
                    const unsigned char *p = at(a, x, y), *q = at(b, x, y);
                    int d = 0;
                    // A pixel counts by its largest channel difference, so a change in alpha alone
                    // is enough. A difference of 64 is still ignored, 65 counts.
                    for (int k = 0; k < 4; ++k) d = std::max(d, std::abs(p[k] - q[k]));
                    differ += d > 64;
                }
            // More than 1 % of the cell must differ, over 100 pixels in a 100 x 100 cell; a limit
            // above the closest pair's 1.6 % would fail the present sheet.
            EXPECT_GT(differ, cw * ch / 100) << quarn::client::reaction_emojis()[a].id << " and "
                                             << quarn::client::reaction_emojis()[b].id << " look alike";
        }
    stbi_image_free(px);
}
