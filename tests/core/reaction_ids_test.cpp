/*
 * Checks that the built-in reaction table matches its sprite sheet cell by cell, and that the id
 * check accepts exact built-in ids and "custom:" names of 1 to 32 ASCII letters, digits or
 * underscores.
 */
#include "core/reaction_ids.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace quarn;

namespace {

TEST(ReactionIds, TableCellsFollowReadingOrder) {
    std::set<std::string> ids;
    for (size_t i = 0; i < REACTION_EMOJIS.size(); ++i) {
        const ReactionEmoji& e = REACTION_EMOJIS[i];
        // The cell follows from the index alone, so inserting an entry moves the cells of all
        // entries after it.
        EXPECT_EQ(e.column, i % kReactionSheetColumns) << e.id;
        EXPECT_EQ(e.row, i / kReactionSheetColumns) << e.id;
        EXPECT_TRUE(ids.insert(e.id).second) << "duplicate id " << e.id;
        EXPECT_GT(std::string(e.label).size(), 0u);
    }
    EXPECT_STREQ(REACTION_EMOJIS.front().id, "thumbs_up");
    EXPECT_STREQ(REACTION_EMOJIS.front().label, "Thumbs Up");
    EXPECT_STREQ(REACTION_EMOJIS[15].label, "100");
    EXPECT_STREQ(REACTION_EMOJIS.back().id, "sunglasses");
}

TEST(ReactionIds, AcceptsBuiltInAndWellFormedCustomIds) {
    // The longest name allowed: 7 bytes of prefix and 32 of name make 39.
    const std::string name32(32, 'a');
    // The row with a zero byte gives its length, 10, because a plain literal would end at that
    // byte and become the accepted "custom:a".
    const std::pair<std::string, bool> cases[] = {
        {"thumbs_up", true},
        {"sunglasses", true},
        {"x_mark", true},
        {"Thumbs_Up", false},
        {"SUNGLASSES", false},
        {"thumbs_up ", false},
        {"", false},
        {"custom:", false},
        {"custom:a", true},
        {"custom:Party_Parrot_2", true},
        {"custom:" + name32, true},          // 39 bytes
        {"custom:" + name32 + "a", false},   // 40 bytes
        {"custom:a-b", false},
        {"custom:a b", false},
        {"custom:a.b", false},
        {"custom:caf\xC3\xA9", false},
        {"Custom:abc", false},
        {"custom:abc\n", false},
        {std::string("custom:a\0b", 10), false},
        {"emoji:abcdefg", false},
    };
    for (const auto& [id, ok] : cases) EXPECT_EQ(is_flair_emoji_id(id), ok) << '"' << id << '"';
}

}  // namespace
