// Chat effects: typed commands ("/confetti", "/snow 30"), whole-message markers of messages that
// arrive live, phrase triggers ("happy birthday"), and the particles of confetti and fireworks.
// These only start effects; the window's overlays animate and end them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quarn {

struct BuiltinCommand {
    std::string_view name, description, argument_hint;
};
inline constexpr BuiltinCommand BUILTIN_COMMANDS[] = {
    {"confetti", "Celebrate with confetti", ""}, {"celebrate", "Celebrate with confetti", ""},
    {"fireworks", "Fireworks!", ""},              {"dvd", "Bouncing DVD logo", ""},
    {"matrix", "Matrix rain", "[seconds]"},       {"snow", "Let it snow", "[seconds]"},
    {"disco", "Disco lights", "[seconds]"},
};

}  // namespace quarn

namespace quarn::client {
class AppState;
}

namespace quarn::client::ui {

// Row keys: channel messages by id, thread replies with bit 63 set, DMs with bit 62 set.
inline constexpr uint64_t kThreadRowBit = uint64_t{1} << 63;
inline constexpr uint64_t kDmRowBit = uint64_t{1} << 62;
// The particle list never holds more than this; the oldest make room.
inline constexpr size_t kMaxParticles = 3000;

// True when the whole text is an effect command and its effect started (the text is not sent).
bool run_effect_command(const std::string& text, AppState& state);
void on_live_message(AppState& state, uint64_t row_key, const std::string& content);
// Starts the effects of the messages the model queued in live_messages, in order, and empties it.
void start_live_effects(AppState& state);
bool run_word_trigger(AppState& state, const std::string& text);
void spawn_confetti(AppState& state);
void spawn_fireworks(AppState& state);
// Whether `phrase` occurs in `text` with no letter or digit on either side.
bool contains_whole_words(const std::string& text, const std::string& phrase);

}  // namespace quarn::client::ui
