/*
 * Turns typed commands, live messages and phrases into chat effects. A typed command goes straight
 * to run_effect_command, while start_live_effects drains the queue of arrived messages and passes
 * each to on_live_message, which starts the marked effect or falls back to run_word_trigger. An
 * effect starts in one of two ways: a start time, for some with a duration, is written into
 * AppState, or a spawn function adds particles to its shared list. Times come from state.now(), so
 * whatever draws the effects must measure against the same clock.
 */
#include "client/chat/live_effects.h"

#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <random>

#include "client/chat/chat_effect.h"
#include "client/state/app_state.h"

namespace quarn::client::ui {

namespace {

uint32_t rnd() {
    static std::mt19937 gen(std::random_device{}());
    return gen();
}

// The main viewport's size; 1 x 1 while there is none (minimised, or before the first frame).
void viewport(int& w, int& h) {
    // Never below 1, because spawn_confetti takes a random number modulo the width and zero would
    // be a division by zero.
    w = h = 1;
    if (!ImGui::GetCurrentContext()) return;
    const ImVec2 s = ImGui::GetMainViewport()->Size;
    w = std::max(1, static_cast<int>(s.x));
    h = std::max(1, static_cast<int>(s.y));
}

// New particles go to the back, so the front holds the oldest: 2950 plus 150 makes 3100, and the
// first 100 are dropped.
void add_particles(AppState& state, std::vector<AppState::EffectParticle>& fresh) {
    std::vector<AppState::EffectParticle>& list = state.effect_particles;
    list.insert(list.end(), fresh.begin(), fresh.end());
    if (list.size() > kMaxParticles) list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() - kMaxParticles));
    state.animating = true;
}

// "/name" alone, or "/name N" with N >= 1 as atoi reads it: the seconds; 0 the bare command; -1 no match.
int command_seconds(const std::string& text, const char* name) {
    const std::string bare = std::string("/") + name;
    if (text == bare) return 0;
    // Something must follow the space, so "/snow " fails on length, and "/snowfall" fails because
    // the character after the name is not a space.
    if (text.size() <= bare.size() + 1 || text.compare(0, bare.size(), bare) != 0 || text[bare.size()] != ' ') return -1;
    // atoi stops at the first non-digit: "/snow 12abc" gives 12, while "/snow abc" gives 0 and
    // counts as no match.
    const int v = std::atoi(text.c_str() + bare.size() + 1);
    return v >= 1 ? v : -1;
}

}  // namespace

bool run_effect_command(const std::string& text, AppState& state) {
    const int64_t now = state.now();
    if (text == "/confetti" || text == "/celebrate") {
        spawn_confetti(state);
        return true;
    }
    if (text == "/fireworks") {
        spawn_fireworks(state);
        return true;
    }
    // A number is accepted here but not used; only the start time is set.
    if (command_seconds(text, "dvd") >= 0) {
        state.dvd_effect_started_at = now;
        return true;
    }
    // The references point into AppState, so the loop below writes the matching effect's own
    // fields.
    struct Timed {
        const char* name;
        int64_t& start;
        uint32_t& duration;
        uint32_t fallback;
    } timed[] = {{"matrix", state.matrix_effect_started_at, state.matrix_effect_duration_ms, 5000},
                 {"snow", state.snow_effect_started_at, state.snow_effect_duration_ms, 8000},
                 {"disco", state.disco_effect_started_at, state.disco_effect_duration_ms, 4000}};
    for (Timed& t : timed) {
        const int secs = command_seconds(text, t.name);
        if (secs < 0) continue;
        t.start = now;
        // A bare command takes the fallback. Capping at 600 seconds before multiplying keeps the
        // product well inside 32 bits: "/snow 30" gives 30000 ms, "/snow 9999" gives 600000.
        t.duration = secs == 0 ? t.fallback : static_cast<uint32_t>(std::min(secs, 600)) * 1000u;
        state.animating = true;
        return true;
    }
    return false;
}

void on_live_message(AppState& state, uint64_t row_key, const std::string& content) {
    const ParsedChatText parsed = parse_chat_effect(content);
    // Switching message effects off still leaves the phrases active, since run_word_trigger has
    // its own setting; reduced motion stops both.
    if (parsed.effect == MessageEffectNone || !state.message_effects || state.reduce_motion) {
        run_word_trigger(state, parsed.text);
        return;
    }
    const int64_t now = state.now();
    switch (parsed.effect) {
    case MessageEffectConfetti: spawn_confetti(state); break;
    case MessageEffectFireworks: spawn_fireworks(state); break;
    case MessageEffectSnow:
        state.snow_effect_started_at = now;
        state.snow_effect_duration_ms = 5000;
        break;
    default:
        // The remaining effects belong to one message row. Start time and kind sit in two maps
        // under the same key and must be written together.
        state.live_effects[row_key] = now;
        state.live_effect_kinds[row_key] = static_cast<uint8_t>(parsed.effect);
        break;
    }
    state.animating = true;
}

void start_live_effects(AppState& state) {
    if (state.live_messages.empty()) return;
    std::vector<AppState::LiveMessage> arrived;
    // The swap empties the queue before any effect runs, so a message added during the loop cannot
    // disturb the iteration and waits for the next call.
    arrived.swap(state.live_messages);
    for (const AppState::LiveMessage& m : arrived) on_live_message(state, m.row_key, m.content);
}

bool contains_whole_words(const std::string& text, const std::string& phrase) {
    // A rejected hit moves on by one character. In "egg gg" the match at 1 fails because of the
    // "e" before it, and the one at 4 succeeds.
    for (size_t p = text.find(phrase); p != std::string::npos; p = text.find(phrase, p + 1)) {
        const bool before = p > 0 && std::isalnum(static_cast<unsigned char>(text[p - 1]));
        const size_t end = p + phrase.size();
        const bool after = end < text.size() && std::isalnum(static_cast<unsigned char>(text[end]));
        if (!before && !after) return true;
    }
    return false;
}

// Returns true only when a phrase started an effect. The text is lowercased first, so the phrases
// below must be written in lower case.
bool run_word_trigger(AppState& state, const std::string& text) {
    // Shared by all conversations, so a busy chat also holds back triggers in the others.
    static int64_t last = 0;
    if (!state.word_triggers || state.reduce_motion) return false;
    const int64_t now = state.now();
    if (now - last < 4000) return false;
    std::string t = strip_word_effects(text);
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    bool hit = true;
    // The first match wins: "happy new year and congrats" gives fireworks only.
    if (contains_whole_words(t, "happy new year")) {
        spawn_fireworks(state);
    } else if (contains_whole_words(t, "happy birthday") || contains_whole_words(t, "congrats") ||
               contains_whole_words(t, "congratulations") || contains_whole_words(t, "gg")) {
        spawn_confetti(state);
    } else if (contains_whole_words(t, "let it snow") || contains_whole_words(t, "merry christmas")) {
        state.snow_effect_started_at = now;
        state.snow_effect_duration_ms = 5000;
    } else {
        hit = false;
    }
    // Only a hit starts the four-second pause; ordinary messages do not delay the next trigger.
    if (hit) last = now;
    return hit;
}

void spawn_confetti(AppState& state) {
    static const uint32_t kColours[] = {IM_COL32(255, 60, 80, 255),  IM_COL32(60, 200, 255, 255), IM_COL32(255, 220, 40, 255),
                                        IM_COL32(80, 255, 120, 255), IM_COL32(220, 80, 255, 255), IM_COL32(255, 140, 40, 255),
                                        IM_COL32(40, 220, 220, 255), IM_COL32(255, 100, 200, 255)};
    int w = 1, h = 1;
    viewport(w, h);
    const int64_t now = state.now();
    std::vector<AppState::EffectParticle> fresh(150);
    for (AppState::EffectParticle& p : fresh) {
        // The cast to float comes before each subtraction, because rnd() is unsigned and 50 - 100
        // would wrap to a huge number.
        p.x = static_cast<float>(rnd() % static_cast<uint32_t>(w));
        // Pieces start 20 to 219 pixels above the top edge, so they drift in at different moments
        // instead of as one line.
        p.y = -20.0f - static_cast<float>(rnd() % 200);
        p.vx = static_cast<float>(rnd() % 200) - 100;
        p.vy = static_cast<float>(rnd() % 200) + 100;
        p.angle = static_cast<float>(rnd() % 360) * 3.14159f / 180;
        p.spin = (static_cast<float>(rnd() % 600) - 300) * 0.01f;
        p.width = static_cast<float>(rnd() % 6) + 4;
        p.height = static_cast<float>(rnd() % 10) + 6;
        // The modulus must equal the number of colours in the table.
        p.color = kColours[rnd() % 8];
        p.spawned_at = now;
    }
    add_particles(state, fresh);
}

void spawn_fireworks(AppState& state) {
    static const uint32_t kColours[] = {IM_COL32(255, 80, 80, 255),  IM_COL32(255, 200, 60, 255),  IM_COL32(80, 200, 255, 255),
                                        IM_COL32(255, 120, 255, 255), IM_COL32(120, 255, 80, 255), IM_COL32(255, 255, 120, 255)};
    int w = 1, h = 1;
    viewport(w, h);
    const int64_t now = state.now();
    std::vector<AppState::EffectParticle> fresh(120);
    for (AppState::EffectParticle& p : fresh) {
        // A random direction in tenths of a degree, turned into radians: 900 is 90 degrees, about
        // 1.571.
        const float a = static_cast<float>(rnd() % 3600) * 3.14159f / 1800;
        const float speed = static_cast<float>(rnd() % 400) + 150;
        // All sparks start within a 40-pixel square centred across the window and 40% down, then
        // fly apart at speeds from 150 to 549.
        p.x = static_cast<float>(rnd() % 40) - 20 + 0.5f * static_cast<float>(w);
        p.y = static_cast<float>(rnd() % 40) - 20 + 0.4f * static_cast<float>(h);
        p.vx = std::cos(a) * speed;
        p.vy = std::sin(a) * speed;
        p.angle = a;
        p.spin = (static_cast<float>(rnd() % 400) - 200) * 0.01f;
        p.width = static_cast<float>(rnd() % 4) + 3;
        p.height = static_cast<float>(rnd() % 4) + 3;
        p.color = kColours[rnd() % 6];
        p.spawned_at = now;
    }
    add_particles(state, fresh);
}

}  // namespace quarn::client::ui
