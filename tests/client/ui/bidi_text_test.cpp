/*
 * Checks how right-to-left text is prepared for drawing from left to right. The tests go from the
 * cheap question of whether a string needs reordering, through ordering a line and wrapping to a
 * width, to the runs that tie drawn pieces back to byte offsets in the typed text. Each test is a
 * table of cases, with input in typed order and the expected result beside it. Cases with stray or
 * cut UTF-8 bytes run through the tables, because such input must give a defined result too.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "client/ui/bidi_text.h"

using quarn::client::ui::needs_bidi;
using quarn::client::ui::visual_line;
using quarn::client::ui::visual_lines_wrapped;
using quarn::client::ui::visual_runs;

namespace {

// Hebrew words as typed (logical order) and as drawn (left to right).
const std::string kShalom = "\u05E9\u05DC\u05D5\u05DD", kShalomDrawn = "\u05DD\u05D5\u05DC\u05E9";
// The drawn form is the same letters written in reverse, spelled out by hand so that the expected
// values don't depend on the code under test.
const std::string kOlam = "\u05E2\u05D5\u05DC\u05DD", kOlamDrawn = "\u05DD\u05DC\u05D5\u05E2";
const std::string kIvrit = "\u05E2\u05D1\u05E8\u05D9\u05EA", kIvritDrawn = "\u05EA\u05D9\u05E8\u05D1\u05E2";

// One unit per code point, so that widths can be counted by eye.
float code_points(std::string_view s) {
    float n = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so the 8 bytes of kShalom
    // measure 4. A thumbs-up with a skin tone is two code points and measures 2, though it is
    // drawn as one sign.
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

}  // namespace

// Text that needs no reordering should be told apart without false alarms, so the negative cases
// include other scripts, emoji and code points just outside the right-to-left ranges. The positive
// cases include invisible direction controls, which matter even between Latin letters.
TEST(BidiText, NeedsBidiOnlyForRightToLeftAndControls) {
    struct Case {
        std::string text;
        bool needs;
    } cases[] = {
        {"", false},
        {"plain ASCII, 123 (brackets)", false},
        {"\u0395\u03BB \u041A\u0438 \u20AC \u00F1 \u2192", false},      // Greek, Cyrillic, symbols
        {"\u4E2D\u6587 \u65E5\u672C\u8A9E \uD55C\uAD6D\uC5B4", false},  // CJK
        {"smile \U0001F600 \U0001F44D\U0001F3FD \U0001F1EB\U0001F1F7", false},
        {"\u058F \u0900 \uFEFF", false},  // the neighbours of the ranges, and a BOM
        {"abc\xFF\xD7", false},           // stray bytes, one a cut lead at the end
        {kShalom, true},
        {"x \u0627", true},                 // Arabic
        {"a longer run of ASCII before it \u05D0", true},
        {"\u0710", true},                   // Syriac
        {"\u0780", true},                   // Thaana
        {"\u07CA", true},                   // NKo
        {"\uFEFB", true},                   // Arabic presentation form
        {"\uFB1D", true},                   // Hebrew presentation form
        {"a\u200Fb", true},                 // RLM
        {"a\u202Bb\u202C", true},           // embedding
        {"a\u2067b\u2069", true},           // isolate
        {"\U0001E900", true},               // Adlam
    };
    for (const auto& c : cases) EXPECT_EQ(needs_bidi(c.text), c.needs) << c.text;
}

// Expected strings are in drawing order, so the first character is the leftmost. In a
// right-to-left paragraph the words swap sides while numbers and English words keep their inner
// order. Controls vanish from the result, and an undecodable byte becomes U+FFFD: the cut sequence
// E2 82 gives two of them.
TEST(BidiText, VisualLineFollowsTheBidiAlgorithm) {
    struct Case {
        const char* what;
        std::string logical;
        std::string drawn;
    } cases[] = {
        {"left-to-right unchanged", "Hello, world! 123 \U0001F600 \u4E2D\u6587", "Hello, world! 123 \U0001F600 \u4E2D\u6587"},
        {"left-to-right with stray bytes unchanged", "a\xFF" "b", "a\xFF" "b"},
        {"empty", "", ""},
        {"Hebrew word alone", kIvrit, kIvritDrawn},
        {"Hebrew run reversed in place", "abc " + kIvrit + " def", "abc " + kIvritDrawn + " def"},
        {"RTL paragraph with a number and an English word",
         "\u05DE\u05E1\u05E4\u05E8 123 \u05D5 English \u05DB\u05D0\u05DF",
         "\u05DF\u05D0\u05DB English \u05D5 123 \u05E8\u05E4\u05E1\u05DE"},
        {"numbers keep their separators and order", "\u05DE\u05D7\u05D9\u05E8 12.50 \u05D5-3,000",
         "3,000-\u05D5 12.50 \u05E8\u05D9\u05D7\u05DE"},
        {"first strong character sets the direction", "1 + 2 = 3 \u05E9", "\u05E9 3 = 2 + 1"},
        // alef lam ain reh beh yeh teh-marbuta: isolated alef, initial lam, medial ain, final
        // reh, initial beh, medial yeh, final teh marbuta; drawn from the last to the first.
        {"Arabic shaped", "\u0627\u0644\u0639\u0631\u0628\u064A\u0629",
         "\uFE94\uFEF4\uFE91\uFEAE\uFECC\uFEDF\uFE8D"},
        {"lam alef ligature", "\u0644\u0627", "\uFEFB"},
        {"brackets mirrored", "\u05D0[\u05D1]\u05D2", "\u05D2[\u05D1]\u05D0"},
        {"brackets mirrored beside LTR text", kShalom + " (" + kOlam + ") 123 abc",
         "abc 123 (" + kOlamDrawn + ") " + kShalomDrawn},
        {"a bracket pair takes one direction", kShalom + " abc (def) " + kOlam,
         kOlamDrawn + " abc (def) " + kShalomDrawn},
        {"marks stay after their letter", "\u05E9\u05B8\u05C1\u05DC\u05D5\u05B9\u05DD",
         "\u05DD\u05D5\u05B9\u05DC\u05E9\u05B8\u05C1"},
        {"emoji sequences keep their order", kShalom + " \U0001F468\u200D\U0001F469\u200D\U0001F467 \U0001F44D\U0001F3FD",
         "\U0001F44D\U0001F3FD \U0001F468\u200D\U0001F469\u200D\U0001F467 " + kShalomDrawn},
        {"direction controls dropped", "a\u200Eb\u202B\u05D0\u05D1\u202C", "ab\u05D1\u05D0"},
        {"stray byte replaced, rest kept", kShalom + " \xFF abc", "abc \uFFFD " + kShalomDrawn},
        {"cut sequence replaced byte by byte", "\u05D0\xE2\x82\u05D1", "\u05D1\uFFFD\uFFFD\u05D0"},
        {"cut lead at the end", "\u05D0\xD7", "\uFFFD\u05D0"},
        {"each line ordered on its own", kShalom + " abc\nabc " + kOlam + "\n\nplain",
         "abc " + kShalomDrawn + "\nabc " + kOlamDrawn + "\n\nplain"},
    };
    for (const auto& c : cases) EXPECT_EQ(visual_line(c.logical), c.drawn) << c.what;
}

// Lines are broken in typed order first and reordered afterwards. In the first case 4 + 1 + 4
// fills the width of 9 exactly, "one two" takes 7 and can't fit another word, and "34" would bring
// the third line's 7 to 10. The space at a break is not drawn on either line.
TEST(BidiText, WrapsInLogicalOrderThenOrdersEachLine) {
    struct Case {
        const char* what;
        std::string logical;
        float width;
        std::vector<std::string> drawn;
    } cases[] = {
        // Ordering the whole line first would put the last words on the first line.
        {"RTL paragraph", kShalom + " " + kOlam + " one two " + kShalom + " 12 34", 9,
         {kOlamDrawn + " " + kShalomDrawn, "one two", "12 " + kShalomDrawn, "34"}},
        {"Hebrew run cut across lines", "abc " + kShalom + " " + kOlam + " def", 8,
         {"abc " + kShalomDrawn, kOlamDrawn + " def"}},
        {"long word cut between characters, not inside an emoji", "abcde \U0001F44D\U0001F3FDh", 2,
         {"ab", "cd", "e", "\U0001F44D\U0001F3FD", "h"}},
        {"fits whole", "abc " + kShalom, 20, {"abc " + kShalomDrawn}},
        {"line breaks kept", "abc\n\n" + kShalom, 20, {"abc", "", kShalomDrawn}},
        {"empty", "", 20, {""}},
    };
    // The measuring function is passed in, so widths here are code points and not pixels. That is
    // why the emoji of width 2 just fits a line of 2, and the "h" after it goes to the next.
    for (const auto& c : cases) EXPECT_EQ(visual_lines_wrapped(c.logical, c.width, code_points), c.drawn) << c.what;
}

// Runs are listed from left to right as drawn, but the bytes inside a run stay in typed order,
// with a flag telling that it is read from the right. Plain left-to-right text gives no runs at
// all.
TEST(BidiText, RunsOfALineComeInVisualOrder) {
    struct Case {
        const char* what;
        std::string logical;
        std::string runs;  // each run's bytes, "<" for one read right to left
    } cases[] = {
        {"left-to-right only", "abc def", ""},
        {"RTL paragraph, English at its end goes left", kShalom + " " + kOlam + " abc",
         "abc|<" + kShalom + " " + kOlam + " "},
        {"LTR paragraph, Hebrew in the middle", "abc " + kShalom + " " + kOlam + " def",
         "abc |<" + kShalom + " " + kOlam + "| def"},
        {"numbers in an RTL paragraph are their own run", kShalom + " 12 " + kOlam,
         "< " + kOlam + "|12|<" + kShalom + " "},
        {"stray byte keeps the offsets", kShalom + "\xFF abc", "abc|<" + kShalom + "\xFF "},
    };
    for (const auto& c : cases) {
        std::string got;
        // begin and end are byte offsets into the typed string, so cutting it there must give
        // whole pieces. In the last case the stray byte counts as 1: 8 bytes of Hebrew, the byte
        // and a space make a run of 10. Counting it as the 3 bytes of U+FFFD would shift
        // everything after it.
        for (const auto& r : visual_runs(c.logical))
            got += (got.empty() ? "" : "|") + std::string(r.rtl ? "<" : "") + c.logical.substr(r.begin, r.end - r.begin);
        EXPECT_EQ(got, c.runs) << c.what;
    }
}
