// The styling syntax inside message texts: a whole-message effect marker ("{fx:confetti}"),
// a colour or animation prefix ("red:", "ff8800:") and inline word effects ("{wave}hi{/wave}").
// Texts travel as typed; every view reads the styling through these functions.
#pragma once

#include <cstdint>
#include <string>

namespace quarn::client::ui {

// 0 none; 1-17 in the order of the prefix table; 18 a custom colour.
enum ChatEffect : uint32_t { ChatEffectNone = 0, ChatEffectCustomColor = 18 };

enum MessageEffect : uint32_t {
    MessageEffectNone = 0,
    MessageEffectConfetti = 1,
    MessageEffectFireworks = 2,
    MessageEffectSnow = 3,
    MessageEffectSlam = 4,
    MessageEffectShake = 5,
    MessageEffectGlow = 6,
};

struct ChatColor {
    float r = 1.0f, g = 1.0f, b = 1.0f, a = 1.0f;
};

struct ParsedChatText {
    ChatEffect kind = ChatEffectNone;
    std::string text;  // without prefix and marker
    ChatColor color;   // meaningful only for ChatEffectCustomColor
    MessageEffect effect = MessageEffectNone;
};

ParsedChatText parse_chat_effect(const std::string& text);
// The text without a leading effect marker; `effect` is written only when a marker is found.
std::string strip_message_effect(const std::string& text, MessageEffect& effect);
const char* message_effect_name(MessageEffect e);
// A word effect at or after `from`: its kind (index into the word-effect names) and the offsets
// of its opening marker, first content byte and closing marker.
bool find_word_fx(const std::string& text, uint64_t from, int& kind, uint64_t& open, uint64_t& content_begin,
                  uint64_t& close);
// "wave", "shake", "bounce", "pulse", "rainbow", "big" for 0 to 5; "" otherwise.
const char* word_fx_name(int kind);
// The text with the markers of every top-level word effect removed, their content kept.
std::string strip_word_effects(const std::string& text);
std::string strip_word_effects(std::string&& text);
// What a notification shows of a message: its text without prefix, marker and word-effect markers,
// cut to `max_bytes`, read in one pass without a copy of the whole text.
std::string chat_preview(const std::string& text, size_t max_bytes);
// The same written over `out`, whose storage is reused.
void chat_preview_into(const std::string& text, size_t max_bytes, std::string& out);

}  // namespace quarn::client::ui
