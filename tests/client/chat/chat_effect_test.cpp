// The styling syntax of message texts.
#include <gtest/gtest.h>

#include "client/chat/chat_effect.h"

using namespace quarn::client::ui;

TEST(ChatEffect, PrefixesColoursAndMarkers) {
    struct Case {
        const char* text;
        uint32_t kind;
        const char* rest;
        uint32_t effect;
    } cases[] = {
        {"red:", 0, "red:", 0},
        {"red:x", 2, "x", 0},
        {"RED:x", 2, "x", 0},
        {"rainbow:hi", 17, "hi", 0},
        {"ff8800:x", 18, "x", 0},
        {"ff8800:", 0, "ff8800:", 0},
        {"ff88g0:x", 0, "ff88g0:x", 0},
        {"{fx:confetti}  two", 0, " two", 1},
        {"{fx:Confetti} no", 0, "{fx:Confetti} no", 0},
        {"{fx:snow", 0, "{fx:snow", 0},
        {"{fx:glow}", 0, "", 6},
        {"red:{fx:slam} hit", 2, "hit", 4},
        {"{fx:shake}red:{fx:snow} x", 2, "{fx:snow} x", 5},
        {"plain text", 0, "plain text", 0},
    };
    for (const Case& c : cases) {
        const ParsedChatText p = parse_chat_effect(c.text);
        EXPECT_EQ(p.kind, c.kind) << c.text;
        EXPECT_EQ(p.text, c.rest) << c.text;
        EXPECT_EQ(p.effect, c.effect) << c.text;
    }
    const ParsedChatText custom = parse_chat_effect("FF0080:x");
    EXPECT_FLOAT_EQ(custom.color.r, 1.0f);
    EXPECT_FLOAT_EQ(custom.color.g, 0.0f);
    EXPECT_FLOAT_EQ(custom.color.b, 128.0f / 255.0f);
    EXPECT_FLOAT_EQ(parse_chat_effect("red:x").color.g, 1.0f);
    EXPECT_STREQ(message_effect_name(MessageEffect(0)), "");
    EXPECT_STREQ(message_effect_name(MessageEffect(7)), "");
    EXPECT_STREQ(message_effect_name(MessageEffectFireworks), "fireworks");
}

TEST(ChatEffect, WordEffectsLoseOnlyTheirOuterMarkers) {
    EXPECT_EQ(strip_word_effects("a {wave}hi{/wave} b"), "a hi b");
    EXPECT_EQ(strip_word_effects("{wave}{/wave} {big}x{/big}"), "{wave}{/wave} x");
    EXPECT_EQ(strip_word_effects("{wave}x{big}y{/big}{/wave}"), "x{big}y{/big}");
    EXPECT_EQ(strip_word_effects("{pulse}open"), "{pulse}open");
}
