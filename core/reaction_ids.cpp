#include "core/reaction_ids.h"

namespace quarn {

const std::array<ReactionEmoji, 32> REACTION_EMOJIS = {{
    {"thumbs_up", "Thumbs Up", 0, 0},
    {"thumbs_down", "Thumbs Down", 1, 0},
    {"heart", "Heart", 2, 0},
    {"laugh", "Laughing", 3, 0},
    {"joy", "Tears of Joy", 4, 0},
    {"smile", "Smile", 5, 0},
    {"wink", "Wink", 6, 0},
    {"thinking", "Thinking", 7, 0},
    {"sad", "Sad", 0, 1},
    {"cry", "Crying", 1, 1},
    {"angry", "Angry", 2, 1},
    {"scream", "Scream", 3, 1},
    {"surprised", "Surprised", 4, 1},
    {"eyes", "Eyes", 5, 1},
    {"fire", "Fire", 6, 1},
    {"hundred", "100", 7, 1},
    {"clap", "Clap", 0, 2},
    {"pray", "Pray", 1, 2},
    {"wave", "Wave", 2, 2},
    {"ok_hand", "OK Hand", 3, 2},
    {"muscle", "Muscle", 4, 2},
    {"star", "Star", 5, 2},
    {"sparkles", "Sparkles", 6, 2},
    {"party", "Party Popper", 7, 2},
    {"check", "Check Mark", 0, 3},
    {"x_mark", "Cross Mark", 1, 3},
    {"skull", "Skull", 2, 3},
    {"rocket", "Rocket", 3, 3},
    {"brain", "Brain", 4, 3},
    {"crown", "Crown", 5, 3},
    {"poop", "Poop", 6, 3},
    {"sunglasses", "Sunglasses", 7, 3},
}};

bool is_flair_emoji_id(std::string_view id) {
    for (const ReactionEmoji& e : REACTION_EMOJIS)
        if (id == e.id) return true;

    constexpr std::string_view prefix = "custom:";
    if (id.size() < prefix.size() + 1 || id.size() > prefix.size() + 32) return false;
    if (id.substr(0, prefix.size()) != prefix) return false;
    for (char c : id.substr(prefix.size())) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

}  // namespace quarn
