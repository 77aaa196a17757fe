// Effect commands, live markers and phrase triggers on an injected clock.
#include <gtest/gtest.h>

#include "client/chat/live_effects.h"
#include "client/state/app_state.h"

using namespace quarn::client;

namespace {

// Drives the effect code against an AppState whose clock the test moves by hand, so start times
// and waiting periods can be compared exactly. Effects are started by typed commands, by markers
// in live messages and by trigger phrases, and all of them leave their results in the state: start
// times, durations, particles and per-row effect kinds. Incoming messages take two steps:
// add_message queues them, and start_live_effects later empties the queue and starts their
// effects.
struct Clocked {
    // The lambda reads t at each call, so changing t moves the time at once. It holds this
    // object's address, so a copied Clocked would still read the original's t.
    Clocked() { s.clock = [this] { return t; }; }
    AppState s;
    // Nonzero, so a start time of 0 can stand for an effect that has not started.
    int64_t t = 1'000'000'000;
};

}  // namespace

TEST(EffectCommands, WholeTextOnlyWithArgumentsReadAsAtoiDoes) {
    const struct {
        const char* text;
        bool ok;
        // Pointers to members let one loop check a different field per row; duration is null where
        // there is none to compare.
        int64_t AppState::*start;
        uint32_t AppState::*duration;
        uint32_t want_ms;
    } cases[] = {
        {"/snow", true, &AppState::snow_effect_started_at, &AppState::snow_effect_duration_ms, 8000},
        {"/snow 30", true, &AppState::snow_effect_started_at, &AppState::snow_effect_duration_ms, 30000},
        {"/snow 12abc", true, &AppState::snow_effect_started_at, &AppState::snow_effect_duration_ms, 12000},
        {"/snow 9999", true, &AppState::snow_effect_started_at, &AppState::snow_effect_duration_ms, 600000},
        {"/snow 0", false, &AppState::snow_effect_started_at, nullptr, 0},
        {"/snow -3", false, &AppState::snow_effect_started_at, nullptr, 0},
        {"/snow word", false, &AppState::snow_effect_started_at, nullptr, 0},
        {"/snow ", false, &AppState::snow_effect_started_at, nullptr, 0},
        {"/Snow", false, &AppState::snow_effect_started_at, nullptr, 0},
        {" /snow", false, &AppState::snow_effect_started_at, nullptr, 0},
        {"/snow  ", false, &AppState::snow_effect_started_at, nullptr, 0},
        {"/matrix", true, &AppState::matrix_effect_started_at, &AppState::matrix_effect_duration_ms, 5000},
        {"/disco 2", true, &AppState::disco_effect_started_at, &AppState::disco_effect_duration_ms, 2000},
        {"/dvd", true, &AppState::dvd_effect_started_at, nullptr, 0},
        {"/dvd 7", true, &AppState::dvd_effect_started_at, nullptr, 0},
        {"/dvd 0", false, &AppState::dvd_effect_started_at, nullptr, 0},
    };
    for (const auto& c : cases) {
        // A fresh state per row, so a start time left by an earlier command cannot hide a wrong
        // refusal.
        Clocked k;
        EXPECT_EQ(ui::run_effect_command(c.text, k.s), c.ok) << c.text;
        // A refused command must also leave the start time untouched, not just return false.
        EXPECT_EQ(k.s.*c.start, c.ok ? k.t : 0) << c.text;
        if (c.duration && c.ok) {
            EXPECT_EQ(k.s.*c.duration, c.want_ms) << c.text;
        }
    }
    Clocked k;
    k.s.reduce_motion = true;
    EXPECT_TRUE(ui::run_effect_command("/confetti", k.s)) << "typed commands run despite reduced motion";
    EXPECT_EQ(k.s.effect_particles.size(), 150u);
    EXPECT_TRUE(ui::run_effect_command("/fireworks", k.s));
    // Fireworks add 120 particles to the 150 of confetti instead of replacing them.
    EXPECT_EQ(k.s.effect_particles.size(), 270u);
}

TEST(EffectParticles, TheListIsCappedOldestFirst) {
    Clocked k;
    for (int i = 0; i < 25; ++i) {
        // Each burst gets its own time stamp, which later shows which bursts survived.
        k.t += 1;
        ui::spawn_confetti(k.s);
    }
    ASSERT_EQ(k.s.effect_particles.size(), ui::kMaxParticles);
    // 25 bursts make 3750 particles and 3000 are kept, so the first five bursts are gone and the
    // sixth, stamped 19 ms before the last, is at the front.
    EXPECT_EQ(k.s.effect_particles.front().spawned_at, k.t - 19) << "the newest 20 bursts of 150 are kept";
    EXPECT_EQ(k.s.effect_particles.back().spawned_at, k.t);
}

TEST(LiveMessages, MarkersRowKeysAndPhraseTriggers) {
    Clocked k;
    k.s.message_effects = true;
    ui::on_live_message(k.s, 42, "{fx:slam} boom");
    // The extra bit keeps a thread reply's key apart from a channel message with the same id.
    ui::on_live_message(k.s, 42 | ui::kThreadRowBit, "{fx:glow} shine");
    ASSERT_EQ(k.s.live_effect_kinds.size(), 2u) << "a thread reply with the same id is another row";
    EXPECT_EQ(k.s.live_effect_kinds[42], static_cast<uint8_t>(ui::MessageEffectSlam));
    EXPECT_EQ(k.s.live_effect_kinds[42 | ui::kThreadRowBit], static_cast<uint8_t>(ui::MessageEffectGlow));
    ui::on_live_message(k.s, 43, "{fx:snow} brr");
    EXPECT_EQ(k.s.snow_effect_started_at, k.t);
    // A marker's snow runs 5 s, shorter than the 8 s of a bare /snow.
    EXPECT_EQ(k.s.snow_effect_duration_ms, 5000u);

    // Effects off, triggers on: the marker's text still fires its phrase.
    Clocked p;
    p.s.word_triggers = true;
    p.t += 100000;
    ui::on_live_message(p.s, 1, "{fx:confetti} congrats");
    EXPECT_EQ(p.s.effect_particles.size(), 150u);
    p.t += 3999;
    EXPECT_FALSE(ui::run_word_trigger(p.s, "gg")) << "within 4 s of the last trigger";
    // At exactly 4000 ms the wait is over, which also shows that the refused try one millisecond
    // earlier did not restart it.
    p.t += 1;
    EXPECT_TRUE(ui::run_word_trigger(p.s, "CONGRATULATIONS!"));
    // Moves past the wait, so the next refusal can only come from "egg" not holding "gg" as a
    // whole word.
    p.t += 5000;
    EXPECT_FALSE(ui::run_word_trigger(p.s, "egg"));
    p.s.reduce_motion = true;
    EXPECT_FALSE(ui::run_word_trigger(p.s, "gg")) << "reduced motion blocks phrases";
    ui::on_live_message(p.s, 9, "{fx:shake} x");
    EXPECT_TRUE(p.s.live_effect_kinds.empty());

    // In "ggg gg" the search must go on after a first hit that fails the boundary test. A
    // non-ASCII letter counts as a boundary, so "gg" right after an accented e still matches.
    const struct {
        const char* text;
        const char* phrase;
        bool hit;
    } words[] = {{"gg", "gg", true},          {"well, gg!", "gg", true}, {"egg", "gg", false},
                 {"ggg gg", "gg", true},      {"a\xC3\xA9gg", "gg", true}, {"happy birthdays", "happy birthday", false},
                 {"happy birthday!", "happy birthday", true}};
    for (const auto& w : words) EXPECT_EQ(ui::contains_whole_words(w.text, w.phrase), w.hit) << w.text;
}

TEST(LiveMessages, TheModelQueuesThemAndTheFrameStartsTheirEffectsInOrder) {
    Clocked k;
    k.s.message_effects = true;
    // Set before any message is added, because add_message compares each message's channel with
    // it.
    k.s.current_channel_id = 5;
    auto message = [](uint64_t id, uint32_t channel, const char* content) {
        quarn::TextMessageBroadcast m;
        m.message_id = id;
        m.channel_id = channel;
        m.sender_id = 2;
        m.content = content;
        m.timestamp = 1000 + static_cast<int64_t>(id);
        return m;
    };
    // The last argument marks history: 12 is left out for that and 13 for its channel, so 11 and
    // 14 remain.
    k.s.add_message(message(11, 5, "{fx:shake}hi"), false);
    k.s.add_message(message(12, 5, "{fx:glow}from history"), true);
    k.s.add_message(message(13, 6, "{fx:slam}another channel"), false);
    k.s.add_message(message(14, 5, "{fx:slam}again"), false);
    ASSERT_EQ(k.s.live_messages.size(), 2u) << "only live messages of the open channel are queued";
    EXPECT_EQ(k.s.live_messages[0].row_key, 11u);
    EXPECT_EQ(k.s.live_messages[1].row_key, 14u);
    EXPECT_TRUE(k.s.live_effects.empty()) << "the model starts no effect itself";

    ui::start_live_effects(k.s);
    EXPECT_TRUE(k.s.live_messages.empty());
    ASSERT_EQ(k.s.live_effects.size(), 2u);
    // The start time is the clock's at the moment the queue is emptied, not the message's own
    // timestamp.
    EXPECT_EQ(k.s.live_effects[11], k.t);
    EXPECT_EQ(k.s.live_effect_kinds[11], ui::MessageEffectShake);
    EXPECT_EQ(k.s.live_effect_kinds[14], ui::MessageEffectSlam);
    // The queue is empty by now, so a second call must add nothing.
    ui::start_live_effects(k.s);
    EXPECT_EQ(k.s.live_effects.size(), 2u) << "each queued message starts once";
}
