// The built-in emoji: their ids, labels and cells in the 8 x 4 sprite sheet, and which
// ids may decorate a flair.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace quarn {

struct ReactionEmoji {
    const char* id;
    const char* label;
    uint8_t column;
    uint8_t row;
};

constexpr int kReactionSheetColumns = 8;
constexpr int kReactionSheetRows = 4;

// In picker order; each entry's cell is its position in reading order.
extern const std::array<ReactionEmoji, 32> REACTION_EMOJIS;

// A built-in id, or "custom:" followed by 1 to 32 ASCII letters, digits or "_".
bool is_flair_emoji_id(std::string_view id);

}  // namespace quarn
