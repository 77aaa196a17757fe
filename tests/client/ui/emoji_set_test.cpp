// The emoji pack as the client reads it: sequences found whole in text (joiners, skin tones,
// flags, keycaps), text-default characters only with their selector, the display form the atlas
// draws, search by name and keyword, broken packs refused, and pictures scaled without dark
// fringes. The real pack (made by scripts/setup and copied beside the tests) where it matters.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "client/ui/emoji_glyphs.h"
#include "client/ui/emoji_set.h"
#include "core/paths.h"
#include "core/utf8.h"

using quarn::client::ui::EmojiSet;

namespace {

std::string pack_path() { return quarn::get_resources_dir() + "/assets/emoji.pack"; }

const EmojiSet& real_set() {
    static EmojiSet set;
    static bool tried = false;
    if (!tried) {
        tried = true;
        std::string error;
        set.load_file(pack_path(), &error);
    }
    return set;
}

// Index of an entry by its text, or -1.
int32_t entry_of(const EmojiSet& s, const std::string& text) {
    const EmojiSet::Match m = s.match(text);
    return m.length == text.size() ? m.index : -1;
}

std::string line(const std::string& hex, const std::string& text, const std::string& group, const std::string& name,
                 const std::string& base, size_t off, size_t size) {
    return hex + "\t" + text + "\t" + group + "\tsub\t" + name + "\tkw\t" + base + "\t" + std::to_string(off) + "\t" +
           std::to_string(size) + "\n";
}

}  // namespace

TEST(EmojiSet, SequencesAreFoundWholeAndTextDefaultCharactersNeedTheirSelector) {
    const EmojiSet& s = real_set();
    if (!s.loaded()) GTEST_SKIP() << "no emoji pack at " << pack_path() << " (scripts/setup makes it)";
    ASSERT_GT(s.entries().size(), 3000u);
    const struct {
        const char* text;
        const char* name;
    } whole[] = {
        {"\xF0\x9F\x98\x80", "grinning face"},
        {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", "thumbs up: medium skin tone"},
        {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", "family: man, woman, girl"},
        {"\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7", "flag: France"},
        {"\xE2\x9D\xA4\xEF\xB8\x8F", "red heart"},       // U+2764 U+FE0F
        {"#\xEF\xB8\x8F\xE2\x83\xA3", "keycap: #"},      // # U+FE0F U+20E3
        {"#\xE2\x83\xA3", "keycap: #"},                  // the same without the selector
        {"\xE2\x9C\x85", "check mark button"},           // U+2705, emoji by default
    };
    for (const auto& k : whole) {
        const int32_t i = entry_of(s, k.text);
        ASSERT_GE(i, 0) << k.name;
        EXPECT_EQ(s.entries()[static_cast<size_t>(i)].name, k.name);
        // One character on screen, the picture of the whole sequence.
        const std::string shown = s.display(k.text);
        size_t len = 0;
        const char32_t cp = quarn::utf8_code_point(reinterpret_cast<const unsigned char*>(shown.data()), shown.size(), len);
        EXPECT_EQ(len, shown.size()) << k.name << " is not one character";
        const int32_t drawn = s.by_glyph(static_cast<uint32_t>(cp));
        EXPECT_EQ(drawn, i) << k.name << " is not one glyph";
    }
    // Text by default: a lone heart, "#" and the copyright sign stay text.
    for (const char* text : {"\xE2\x9D\xA4", "#", "\xC2\xA9", "-"}) {
        EXPECT_LT(s.match(text).index, 0) << text;
        EXPECT_EQ(s.display(text), text);
    }
    // The skin tone is part of the emoji, and the text around it is kept.
    const std::string mixed = "ok \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD done \xE2\x9D\xA4 x";
    const std::string shown = s.display(mixed);
    EXPECT_EQ(shown.substr(0, 3), "ok ");
    EXPECT_EQ(shown.substr(shown.size() - 11), " done \xE2\x9D\xA4 x");
    EXPECT_EQ(shown.size(), 3 + 3 + 11u) << "the thumb and its tone are one private-use character";
    // An unknown joined pair falls apart into its emoji; the joiner draws nothing.
    const std::string pair = "\xF0\x9F\x98\x80\xE2\x80\x8D\xF0\x9F\x98\x80";
    EXPECT_EQ(s.display(pair), "\xF0\x9F\x98\x80\xF0\x9F\x98\x80");
    std::vector<int32_t> found;
    s.collect(pair, found);
    EXPECT_EQ(found.size(), 2u);
    // Plain Latin and stray bytes pass through untouched.
    for (const std::string& text : {std::string("plain text"), std::string("\xFF\xFE bad \xE2\x82"), std::string()})
        EXPECT_EQ(s.display(text), text);
}

TEST(EmojiSet, SearchFindsByNameBeforeKeywordAndLeavesOutSkinTones) {
    const EmojiSet& s = real_set();
    if (!s.loaded()) GTEST_SKIP() << "no emoji pack";
    const auto names = [&](const std::vector<int32_t>& found) {
        std::vector<std::string> out;
        for (const int32_t i : found) out.emplace_back(s.entries()[static_cast<size_t>(i)].name);
        return out;
    };
    const std::vector<std::string> thumbs = names(s.search("thumbs", 10));
    ASSERT_GE(thumbs.size(), 2u);
    EXPECT_EQ(thumbs[0], "thumbs up");
    EXPECT_EQ(thumbs[1], "thumbs down");
    for (const std::string& n : thumbs) EXPECT_EQ(n.find("skin tone"), std::string::npos) << n;
    // "grin" begins a word of a name; "cheery" only a keyword of the grinning face.
    const std::vector<int32_t> grin = s.search("GRIN", 50);
    ASSERT_FALSE(grin.empty());
    EXPECT_NE(s.entries()[static_cast<size_t>(grin[0])].name.find("grin"), std::string::npos);
    const std::vector<std::string> cheery = names(s.search("cheery", 50));
    EXPECT_NE(std::find(cheery.begin(), cheery.end(), "grinning face"), cheery.end());
    // Words in any order, shortcode spelling, the limit, and nothing for nonsense.
    EXPECT_EQ(names(s.search("france flag", 5)).front(), "flag: France");
    EXPECT_EQ(names(s.search(":flag_france", 5)).front(), "flag: France");
    EXPECT_EQ(s.search("", 7).size(), 7u);
    EXPECT_TRUE(s.search("zzqqxx", 5).empty());
    EXPECT_GE(s.by_shortcode("grinning_face"), 0);
    EXPECT_LT(s.by_shortcode("no_such_emoji"), 0);
}

TEST(EmojiSet, BrokenPacksAreRefusedWithTheReason) {
    const std::string blob = "PNG1PNG2";
    const std::string good = "JEVEMOJI 1 64 2\n" + line("1F600", "\xF0\x9F\x98\x80", "smileys", "grinning face", "", 0, 4) +
                             line("1F44D-1F3FD", "", "people", "thumbs up: medium skin tone", "1F600", 4, 4) + "END\n" + blob;
    EmojiSet s;
    std::string error;
    ASSERT_TRUE(s.load(good, &error)) << error;
    EXPECT_EQ(s.picture_size(), 64);
    EXPECT_EQ(s.png(s.entries()[1]), "PNG2");
    EXPECT_EQ(s.entries()[1].skin_tone_of, 0);
    EXPECT_EQ(s.entries()[1].text, "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD") << "made from the code points when empty";
    const struct {
        std::string bytes;
        const char* why;
    } bad[] = {
        {"", "no header line"},
        {"JEVEMOJI 2 64 1\n", "not an emoji pack"},
        {"JEVEMOJI 1 64 3\n" + good.substr(16), "entry 2 has the wrong fields"},
        {"JEVEMOJI 1 64 1\n" + line("1F600", "x", "g", "n", "", 0, 99) + "END\nPNG", "points past"},
        {"JEVEMOJI 1 64 1\n" + line("110000", "x", "g", "n", "", 0, 1) + "END\nP", "bad code points"},
        {"JEVEMOJI 1 64 1\n" + line("D800", "x", "g", "n", "", 0, 1) + "END\nP", "bad code points"},
        {"JEVEMOJI 1 64 1\n1F600\tonly three\tfields\nEND\n", "wrong fields"},
        {"JEVEMOJI 1 64 1\n" + line("1F600", "x", "g", "n", "", 0, 1), "no END"},
    };
    for (const auto& k : bad) {
        EmojiSet b;
        std::string why;
        EXPECT_FALSE(b.load(k.bytes, &why)) << k.why;
        EXPECT_NE(why.find(k.why), std::string::npos) << "said: " << why;
        EXPECT_FALSE(b.loaded());
        EXPECT_EQ(b.display("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");
    }
    EmojiSet missing;
    EXPECT_FALSE(missing.load_file("/nonexistent/emoji.pack", &error));
    EXPECT_NE(error.find("cannot open"), std::string::npos);
}

TEST(EmojiSet, ScalingWeightsColourByCoverage) {
    // Half opaque red, half clear black: the halved picture is red at half alpha, not dark red.
    const uint8_t src[2 * 2 * 4] = {255, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 255, 0, 0, 0, 0};
    const std::vector<uint8_t> one = quarn::client::ui::scale_rgba(src, 2, 2, 1);
    ASSERT_EQ(one.size(), 4u);
    EXPECT_EQ(one[0], 255);
    EXPECT_EQ(one[1], 0);
    EXPECT_NEAR(one[3], 128, 1);
    // Scaling 3 to 2 keeps a fully opaque picture fully opaque.
    std::vector<uint8_t> solid(3 * 3 * 4, 200);
    for (size_t i = 3; i < solid.size(); i += 4) solid[i] = 255;
    for (const uint8_t v : quarn::client::ui::scale_rgba(solid.data(), 3, 3, 2)) EXPECT_GE(v, 200);
    EXPECT_EQ(quarn::client::ui::scale_rgba(nullptr, 0, 0, 3).size(), 36u);
}
