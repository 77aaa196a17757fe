// The styling syntax of message texts.
#include <gtest/gtest.h>

#include "client/chat/chat_effect.h"

using namespace quarn::client::ui;

// Checks the three steps that turn marked-up message text into what is shown. parse_chat_effect
// takes a colour prefix and an effect marker off the front, strip_word_effects then removes paired
// word markers from the rest, and chat_preview must equal both steps followed by a cut to a byte
// cap. Each table row pairs an input with its expected result, and a failing row prints its input.
// Malformed markup is expected back as literal text.
TEST(ChatEffect, PrefixesColoursAndMarkers) {
    struct Case {
        const char* text;
        // 0 means no colour was taken, which includes a prefix with nothing after it: "red:" stays
        // whole.
        uint32_t kind;
        const char* rest;
        // At most one marker is consumed, before or after the colour: "{fx:shake}red:{fx:snow} x"
        // gives effect 5 and kind 2, and the second marker stays in the text. One following space
        // goes with the marker, so two spaces leave one.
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
    // A named colour is told by kind alone: green is 1 here even for red, so color must not be
    // read as the named colour.
    EXPECT_FLOAT_EQ(parse_chat_effect("red:x").color.g, 1.0f);
    EXPECT_STREQ(message_effect_name(MessageEffect(0)), "");
    EXPECT_STREQ(message_effect_name(MessageEffect(7)), "");
    EXPECT_STREQ(message_effect_name(MessageEffectFireworks), "fireworks");
}

TEST(ChatEffect, WordEffectsLoseOnlyTheirOuterMarkers) {
    EXPECT_EQ(strip_word_effects("a {wave}hi{/wave} b"), "a hi b");
    // An empty pair has nothing to style and stays literal.
    EXPECT_EQ(strip_word_effects("{wave}{/wave} {big}x{/big}"), "{wave}{/wave} x");
    EXPECT_EQ(strip_word_effects("{wave}x{big}y{/big}{/wave}"), "x{big}y{/big}");
    EXPECT_EQ(strip_word_effects("{pulse}open"), "{pulse}open");
}

// The inbox preview: what the full parse and strip show, cut to the cap, with effects across the cut.
TEST(ChatEffect, PreviewIsTheStrippedTextCutToTheCap) {
    // Lengths sit around the cap of 100. Removed markers do not count towards it, so 95 letters
    // leave room for five from inside {wave}, while the literal brace of an empty pair takes the
    // 100th byte.
    const std::string a95(95, 'a'), a99(99, 'a'), a100(100, 'a'), b100(100, 'b');
    struct Case {
        std::string text;
        std::string preview;
    } cases[] = {
        {"", ""},
        {"plain text", "plain text"},
        {"red:hello {wave}hi{/wave}", "hello hi"},
        {"{fx:confetti} {big}x{/big} y", "x y"},
        {"red:{fx:slam} {shake}hit{/shake}", "hit"},
        {"{fx:snow}red:x", "x"},
        {"ff8800:{pulse}open", "{pulse}open"},
        {"{wave}x{big}y{/big}{/wave}", "x{big}y{/big}"},
        {"{wave}{/wave} {big}x{/big}", "{wave}{/wave} x"},
        {"{fx:Confetti} {wave}w{/wave}", "{fx:Confetti} w"},
        {"red:", "red:"},
        {std::string(150, 'a'), a100},
        {a95 + "{wave}bcdefghij{/wave}", a95 + "bcdef"},
        {a100 + "{wave}b{/wave}", a100},
        {"{big}" + b100 + "{/big}tail", b100},
        {a99 + "{wave}{/wave}", a99 + "{"},
        {"rainbow:" + a100 + "z", a100},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(chat_preview(c.text, 100), c.preview) << c.text;
        std::string whole = strip_word_effects(parse_chat_effect(c.text).text);
        // A plain byte cut is a valid reference only because these rows are ASCII.
        if (whole.size() > 100) whole.resize(100);
        EXPECT_EQ(chat_preview(c.text, 100), whole) << c.text;
    }
}

// The cap falls before a character it would split, also inside a word effect; text that fits is untouched.
TEST(ChatEffect, PreviewNeverEndsInsideACharacter) {
    // A three-byte character after 97 letters ends exactly at 100 and stays; after 98 it would
    // reach 101 and is dropped whole.
    const std::string a97(97, 'a'), a98(98, 'a'), a99(99, 'a');
    struct Case {
        std::string text;
        std::string preview;
    } cases[] = {
        {a99 + "\xc3\xa9", a99},
        {a98 + "\xc3\xa9", a98 + "\xc3\xa9"},
        {a98 + "\xe2\x82\xac", a98},
        {a97 + "\xe2\x82\xac", a97 + "\xe2\x82\xac"},
        {a97 + "\xf0\x9f\x98\x80", a97},
        {a98 + "{wave}\xf0\x9f\x98\x80{/wave}", a98},
        {"red:" + a99 + "\xc3\xa9z", a99},
        {a99 + "\x80\x80", a99 + "\x80"},  // stray continuation bytes are cut as bytes
    };
    for (const Case& c : cases) EXPECT_EQ(chat_preview(c.text, 100), c.preview) << c.text;
}
