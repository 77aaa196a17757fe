// Outside text on one line (toasts, window titles): printable, without direction controls, cut.
#include <gtest/gtest.h>

#include <string>

#include "core/utf8.h"

using quarn::printable_line;
using quarn::window_title;

namespace {

// The code points of `text`, or an empty list when it is not valid UTF-8.
std::u32string code_points(const std::string& text) {
    std::u32string out;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t i = 0; i < text.size();) {
        size_t len = 0;
        const char32_t cp = quarn::utf8_code_point(p + i, text.size() - i, len);
        if (len == 0) return {};
        out += cp;
        i += len;
    }
    return out;
}

}  // namespace

TEST(PrintableLine, Table) {
    const struct {
        std::string in;
        std::string out;
        size_t max_chars = 100;
    } cases[] = {
        {"plain", "plain"},
        {"\x1b[2J\tTab\r\n", " [2J Tab  "},
        {"a\xc2\x85" "b\xe2\x80\xa8" "c\xe2\x80\xa9" "d", "a b c d"},  // NEL, line and paragraph separators
        {"\xe2\x80\xaegpj.exe", "gpj.exe"},                            // right-to-left override
        {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x80\x8e\xe2\x80\x8f"
         "\xd8\x9c\xe2\x81\xa6\xe2\x81\xa9x",
         "x"},  // the other direction controls
        {"\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d", "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d"},  // Hebrew letters stay
        {"bad \xff", "bad \xEF\xBF\xBD"},
        {"cut \xe2\x80", "cut "},
        {"abcdef", "abcd...", 4},
        {"abcd", "abcd", 4},
    };
    for (const auto& c : cases) EXPECT_EQ(printable_line(c.in, c.max_chars), c.out) << c.in;
}

TEST(WindowTitle, AHostileNameLosesControlsAndIsCut) {
    std::string name = "Evil\x1b]0;pwned\x07\tServer\xe2\x80\xae" "exe.txt";
    name += std::string(3000, 'n');
    const std::string title = window_title("Jev - ", name);
    EXPECT_EQ(title.rfind("Jev - Evil ]0;pwned  Server", 0), 0u) << title;
    const std::u32string cps = code_points(title);
    ASSERT_FALSE(cps.empty()) << "the title is valid UTF-8";
    for (const char32_t cp : cps) {
        EXPECT_FALSE(cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F)) << "control U+" << std::hex << uint32_t(cp);
        EXPECT_NE(cp, char32_t(0x202E));
    }
    EXPECT_LE(cps.size(), 6 + quarn::kWindowTitleChars + 3);
    EXPECT_EQ(title.substr(title.size() - 3), "...");

    const std::string stream = window_title("Stream: ", "\xe2\x80\xaemallory\t\x1b" + std::string(3000, 'm'));
    EXPECT_EQ(stream.rfind("Stream: mallory  mmm", 0), 0u) << stream;
    EXPECT_LE(stream.size(), 8 + quarn::kWindowTitleChars + 3);
    EXPECT_EQ(window_title("Stream: ", "alice"), "Stream: alice");
}

// A user's name as drawn: what would break or control its line goes, everything else stays.
TEST(ShownName, LineBreakingCharactersAreLeftOut) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"alice", "alice"},
        {"a\xc2\x85" "b\xe2\x80\xa8" "c\xe2\x80\xa9" "d", "abcd"},  // NEL, line and paragraph separators
        {"\xe2\x80\xa8\xe2\x80\xa9\xc2\x85", ""},
        {"two\nlines\r\tand\x1b[2J\x7f", "twolinesand[2J"},
        {"c1\xc2\x80\xc2\x9f", "c1"},
        {"\xc2\xa0nbsp \xc2\xa9", "\xc2\xa0nbsp \xc2\xa9"},      // U+00A0 and U+00A9 are no controls
        {"\xe2\x80\xa7\xe2\x80\xaa", "\xe2\x80\xa7\xe2\x80\xaa"},  // U+2027 and U+202A stay
        {"\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d", "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d"},
        {"bad \xff\xe2\x80", "bad \xff\xe2\x80"},  // malformed bytes are the drawing's to show
    };
    for (const auto& c : cases) EXPECT_EQ(quarn::shown_name(c.in), c.out) << c.in;
}
