#include <gtest/gtest.h>

#include "client/ui/lookalike.h"

using quarn::client::LookalikeIndex;
using quarn::client::name_skeleton;

TEST(NameSkeleton, FoldsLookAlikes) {
    struct Case {
        const char* name;
        const char* skeleton;
    } cases[] = {
        {"Admin", "admln"},
        {"ADMIN", "admln"},
        {"\xD0\x90" "dmin", "admln"},  // Cyrillic A
        {"4dmin", "4dmln"},
        {"Barney", "bamey"},
        {"vvolf", "wolf"},
        {"Zo\xC3\xAB", "zoe"},
        {"Zoe\xCC\x88", "zoe"},        // combining diaeresis
        {" .,-_ ", ""},
        {"!1|l", "llll"},
        {"$5@037", "ssaoet"},
        {"\xC4\xB3", "lj"},            // U+0133 ij
        {"\xC3\x9F\xC3\xB7\xC3\x97", "ssx"},
        {"a\xE2\x80\x8B" "b\xEF\xBB\xBF", "ab"},  // zero-width space, BOM
        {"\xCF\x81\xCE\xBF\xCE\xBD", "pov"},      // Greek rho omicron nu
        {"\xE2\x82\xAC", "\xE2\x82\xAC"},          // other code points are kept
        {"a\xE2\x82", "a\xE2\x82"},                // cut short: kept as it is
        {"\xE2" "A", "\xE2" "a"},                  // missing continuation: resume at the A
        {"\x80x", "\x80x"},                        // stray continuation byte
        {"\xC1\x81", "a"},                         // over-long form of 'A'
        {"\xC5\xBF", "s"},                         // U+017F, the last run
    };
    for (const auto& c : cases) EXPECT_EQ(name_skeleton(c.name), c.skeleton) << c.name;
}

TEST(LookalikeIndex, FindsOtherUsersOnly) {
    LookalikeIndex index;
    int rebuilds = 0;
    auto fill = [&](LookalikeIndex& ix) {
        ++rebuilds;
        ix.add(1, "Admin");
        ix.add(2, "Bob");
        ix.add(1, "ADMIN");  // the same user under the same skeleton: stored once
        ix.add(3, "...");
        ix.add(4, "!!!");
        ix.add(5, "---");
    };
    EXPECT_EQ(index.lookup(9, "\xD0\x90" "dmin", 2, 1, 1000, fill), "Admin");
    EXPECT_EQ(index.lookup(1, "Admin", 2, 1, 1000, fill), "");  // never oneself
    EXPECT_EQ(index.lookup(2, "Bob", 2, 1, 1000, fill), "");
    EXPECT_EQ(index.lookup(3, "...", 2, 1, 1000, fill), "---");  // empty skeletons match each other
    EXPECT_EQ(index.lookup(9, "", 2, 1, 1000, fill), "");
    EXPECT_EQ(rebuilds, 1);
    index.lookup(9, "x", 2, 1, 6000, fill);
    EXPECT_EQ(rebuilds, 1);
    index.lookup(9, "x", 2, 1, 6001, fill);
    EXPECT_EQ(rebuilds, 2);
    index.lookup(9, "x", 3, 1, 6001, fill);
    EXPECT_EQ(rebuilds, 3);
}
