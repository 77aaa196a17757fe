// The soundboard's WAV decoding (sox-made files and hand-made edge cases), the players' mixing
// and queueing ahead, the notification cues, the voice message recorder (its file read by soxi)
// and the effects preview. SDL's disk driver stands in for the sound card.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "client/av/notification_player.h"
#include "client/av/soundboard_player.h"
#include "client/av/voice_effects.h"
#include "client/av/voice_effects_tuner.h"
#include "client/av/voice_message_recorder.h"
#include "tests/support/test_support.h"

using namespace quarn::client;

namespace {

std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// A RIFF file from raw chunks.
std::vector<uint8_t> riff(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& chunks) {
    // The body starts with the form type because the RIFF size counts it. With a 16-byte format
    // chunk first, the data id lands at byte 36, its size at 40 and its samples at 44, offsets the
    // edge cases below rely on.
    std::vector<uint8_t> body = {'W', 'A', 'V', 'E'};
    for (const auto& [id, data] : chunks) {
        body.insert(body.end(), id.begin(), id.end());
        const uint32_t n = static_cast<uint32_t>(data.size());
        for (int i = 0; i < 4; ++i) body.push_back(static_cast<uint8_t>(n >> (8 * i)));
        body.insert(body.end(), data.begin(), data.end());
        // Chunks start on even offsets, so an odd one gets a padding byte that its own size leaves
        // out. A 3-byte chunk says 3 but takes 4, and a reader that moves on by the stated size
        // alone would look for the next id a byte early.
        if (n & 1) body.push_back(0);
    }
    std::vector<uint8_t> out = {'R', 'I', 'F', 'F'};
    const uint32_t n = static_cast<uint32_t>(body.size());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Builds the 16-byte format chunk. Only the low bytes of format, channels and bits are written, so
// each has to stay below 256. The byte rate and block align stay zero, so files made with this
// parse only if the reader works out its frame size from channels and bits.
std::vector<uint8_t> fmt(uint16_t format, uint16_t channels, uint32_t rate, uint16_t bits) {
    std::vector<uint8_t> f(16, 0);
    f[0] = static_cast<uint8_t>(format);
    f[2] = static_cast<uint8_t>(channels);
    std::memcpy(f.data() + 4, &rate, 4);
    f[14] = static_cast<uint8_t>(bits);
    return f;
}

// Copies the samples in the host's byte order, which matches WAV only on a little-endian machine.
std::vector<uint8_t> pcm16(const std::vector<int16_t>& s) {
    std::vector<uint8_t> d(s.size() * 2);
    std::memcpy(d.data(), s.data(), d.size());
    return d;
}

// Gives each test a directory of its own: what is written to in.raw is what the microphone hears,
// and what the players send to the sound card ends up in out.raw.
class AudioFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = jevtest::make_temp_dir("voice_players");
        // The capture file has to exist before a device opens it, so a test without input of its
        // own still gets an empty one.
        set_input({});
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILEIN", (dir_ + "/in.raw").c_str(), 1);
        setenv("SDL_DISKAUDIOFILE", (dir_ + "/out.raw").c_str(), 1);
    }
    void TearDown() override { SDL_QuitSubSystem(SDL_INIT_AUDIO); }
    // Replaces the whole microphone input with raw 16-bit samples. Call it before the capture
    // device opens, since the driver opens the file then.
    void set_input(const std::vector<int16_t>& s) {
        std::ofstream f(dir_ + "/in.raw", std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(s.data()), static_cast<std::streamsize>(s.size() * 2));
    }
    std::vector<int16_t> output() {
        const std::string b = jevtest::read_file(dir_ + "/out.raw");
        // Halving the size rounds down, so a trailing odd byte is dropped and the copy stays
        // within the vector.
        std::vector<int16_t> s(b.size() / 2);
        std::memcpy(s.data(), b.data(), s.size() * 2);
        return s;
    }
    std::string dir_;
};

}  // namespace

TEST_F(AudioFiles, ParseWavOfSoxFiles) {
    struct Case {
        const char* sox_args;  // after "sox -n"
        bool ok;
        size_t samples;
    };
    // The expected counts are mono samples after conversion to 48 kHz: half a second at 22050 Hz
    // is 11025 stereo frames and comes out as 24000 samples. Float and 24-bit files are refused.
    const Case cases[] = {
        {"-r 44100 -c 2 -b 8 -e unsigned-integer f.wav synth 1 sine 440", true, 48000},
        {"-r 48000 -c 1 -b 16 -e signed-integer f.wav synth 0.5 sine 440", true, 24000},
        {"-r 22050 -c 2 -b 16 -e signed-integer f.wav synth 0.5 sine 440", true, 24000},
        {"-r 48000 -c 1 -b 16 -e signed-integer f.wav synth 12 sine 440", true, 480000},  // cut to 10 s
        {"-r 48000 -c 1 -b 32 -e floating-point f.wav synth 0.5 sine 440", false, 0},
        {"-r 48000 -c 1 -b 24 -e signed-integer f.wav synth 0.5 sine 440", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sox_args);
        int rc = 0;
        jevtest::run_capture("cd " + dir_ + " && sox -n " + c.sox_args + " 2>&1", &rc);
        ASSERT_EQ(rc, 0);
        SoundboardPlayer::CachedSound s;
        ASSERT_EQ(parse_wav(bytes_of(jevtest::read_file(dir_ + "/f.wav")), s), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(s.samples.size(), c.samples);
        EXPECT_EQ(s.sample_rate, 48000);
        int peak = 0;
        for (int16_t v : s.samples) peak = std::max(peak, std::abs(int(v)));
        // A converter that lost half the level would peak near 16384, so this bound catches a
        // wrong downmix or 8-bit scaling that the sample count would not show.
        EXPECT_GT(peak, 20000);
    }
}

TEST_F(AudioFiles, ParseWavEdgeCases) {
    SoundboardPlayer::CachedSound s;
    // An empty data chunk is a valid clip of no length, not an error.
    ASSERT_TRUE(parse_wav(riff({{"fmt ", fmt(1, 1, 48000, 16)}, {"data", {}}}), s));
    EXPECT_TRUE(s.samples.empty());
    // Stereo is averaged and rounded toward zero: (1000 - 1001) / 2 gives 0, not -1, and (400 +
    // 600) / 2 gives 500. The same result object is reused throughout, so each successful parse
    // must replace the earlier samples.
    ASSERT_TRUE(parse_wav(riff({{"fmt ", fmt(1, 2, 48000, 16)}, {"data", pcm16({1000, -1001, 400, 600})}}), s));
    EXPECT_EQ(s.samples, (std::vector<int16_t>{0, 500}));
    // 8-bit WAV is unsigned with its middle at 128: (255 - 128) * 256 = 32512 and (0 - 128) * 256
    // = -32768.
    ASSERT_TRUE(parse_wav(riff({{"fmt ", fmt(1, 1, 48000, 8)}, {"data", {128, 255, 0}}}), s));
    EXPECT_EQ(s.samples, (std::vector<int16_t>{0, 32512, -32768}));
    // A data chunk before the format is skipped; an odd chunk is padded.
    ASSERT_TRUE(parse_wav(riff({{"data", {1, 2, 3}}, {"fmt ", fmt(1, 1, 48000, 16)}, {"data", pcm16({7})}}), s));
    EXPECT_EQ(s.samples, (std::vector<int16_t>{7}));
    ASSERT_TRUE(parse_wav(riff({{"fmt ", fmt(1, 1, 44100, 16)}, {"data", pcm16(std::vector<int16_t>(44100, 5))}}), s));
    EXPECT_EQ(s.samples.size(), 48000u);
    // This file is 64 bytes long, so it is refused for having no data chunk, not for being short.
    EXPECT_FALSE(parse_wav(riff({{"fmt ", fmt(1, 1, 48000, 16)}, {"LIST", std::vector<uint8_t>(20)}}), s));
    EXPECT_FALSE(parse_wav(riff({{"fmt ", fmt(1, 0, 48000, 16)}, {"data", pcm16({1})}}), s));
    auto bad = riff({{"fmt ", fmt(1, 1, 48000, 16)}, {"data", pcm16({1})}});
    // Byte 8 is the W of WAVE, after the RIFF id and the size.
    bad[8] = 'X';
    EXPECT_FALSE(parse_wav(bad, s));
    EXPECT_FALSE(parse_wav(std::vector<uint8_t>(43, 0), s));
    // A data chunk that claims more than the file holds takes what is there.
    auto longer = riff({{"fmt ", fmt(1, 1, 48000, 16)}, {"data", pcm16({3, 4})}});
    // Byte 40 is the low byte of the data size, which now claims 255 bytes where 4 follow.
    longer[40] = 0xFF;
    ASSERT_TRUE(parse_wav(longer, s));
    EXPECT_EQ(s.samples, (std::vector<int16_t>{3, 4}));
}

TEST_F(AudioFiles, SoundboardMixesQueuesAheadAndSaturates) {
    SoundboardPlayer sb;
    ASSERT_TRUE(sb.load_sound(1, VoiceMessageRecorder::build_wav(std::vector<int16_t>(48000, 30000))));
    ASSERT_TRUE(sb.load_sound(2, riff({{"fmt ", fmt(1, 1, 48000, 16)}, {"data", {}}})));
    // At 45 characters the text is longer than a plain 44-byte WAV header, so its length alone
    // does not rule it out.
    EXPECT_FALSE(sb.load_sound(2, bytes_of("not a wav file at all, not at all, not at all")));
    EXPECT_TRUE(sb.has_sound(2)) << "a failed load keeps the older clip";
    sb.play(2, 1.0f);
    // An id that was never loaded adds nothing, so the one active entry is the empty clip.
    sb.play(99, 1.0f);
    ASSERT_EQ(sb.active.size(), 1u);
    sb.update();
    EXPECT_TRUE(sb.active.empty()) << "an empty clip ends at once";
    // While paused the device consumes nothing, so the size read below is exactly what the update
    // queued. Both plays come before that update and so start on the same sample.
    sb.device.pause(true);
    sb.play(1, 0.8f);
    sb.play(1, 0.8f);
    sb.update();
    // 9600 bytes are 4800 mono 16-bit samples, which last 100 ms at 48 kHz.
    EXPECT_GE(sb.device.get_queued_size(), 9600u) << "one update queues about 100 ms";
    EXPECT_TRUE(sb.playing());
    sb.device.pause(false);
    for (int i = 0; i < 500 && sb.playing(); ++i) {
        sb.update();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(sb.playing());
    EXPECT_FALSE(sb.device_open) << "played out, the device closes: its sound thread stops";
    EXPECT_FALSE(sb.device.is_open());
    const auto out = output();
    // Each clip adds 30000 * 0.8 = 24000, together 48000, which must clamp to 32767; wrapping
    // would give -17536. The exact count shows that the clips overlap for their whole second and
    // that closing the device cut nothing off.
    EXPECT_EQ(std::count(out.begin(), out.end(), int16_t{32767}), 48000);
}

TEST_F(AudioFiles, NotificationCues) {
    struct Case {
        NotificationPlayer::Sound sound;
        size_t samples;
    };
    // The lengths are 220 ms and 1.3 s at 48 kHz. A value that names no cue yields no samples.
    for (const Case& c : {Case{NotificationPlayer::Message, 10560}, Case{NotificationPlayer::CallRing, 62400},
                          Case{static_cast<NotificationPlayer::Sound>(7), 0}})
        EXPECT_EQ(NotificationPlayer::generate(c.sound).size(), c.samples) << c.sound;
    const auto msg = NotificationPlayer::generate(NotificationPlayer::Message);
    EXPECT_EQ(msg[0], 0);
    // 800 Hz at sample 30: the sine times 30/240 of the fade.
    EXPECT_EQ(msg[30], static_cast<int16_t>(std::sin(30 / 48000.0 * 2 * M_PI * 800) * 0.5 * 30 / 240 * 32767));
    // The first tone is 3840 samples long and fades over 240 at both ends, so its last sample, one
    // step from the end, is scaled by 1/240.
    EXPECT_EQ(msg[3839], static_cast<int16_t>(std::sin(3839 / 48000.0 * 2 * M_PI * 800) * 0.5 * 1 / 240.0 * 32767));
    for (size_t i = 3840; i < 3840 + 2880; ++i) ASSERT_EQ(msg[i], 0) << i;

    NotificationPlayer np;
    np.play(static_cast<NotificationPlayer::Sound>(7), 1.0f);
    EXPECT_FALSE(np.playing());
    np.play(NotificationPlayer::CallRing, 1.0f);
    np.device.pause(true);
    np.update();
    EXPECT_GE(np.device.get_queued_size(), 9600u);
    // Clearing the active list alone would leave the 100 ms already queued to ring on, so the
    // queue has to go too.
    np.stop_all();
    EXPECT_EQ(np.device.get_queued_size(), 0u) << "a ring stops at once";
    EXPECT_FALSE(np.playing());
    EXPECT_FALSE(np.device.is_open());
    // A cue played out: the device stays open while the sound server plays the end, then
    // closes; the next cue opens it again.
    for (int round = 0; round < 2; ++round) {
        np.play(NotificationPlayer::Message, 1.0f);
        EXPECT_TRUE(np.device.is_open());
        const auto start = std::chrono::steady_clock::now();
        // Holds the last moment at which there was still sound to hand over. The wait is measured
        // from there, so the cue's own length does not count towards the 250 ms.
        auto last_sound = start;
        while (np.playing() && std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
            np.update();
            if (!np.active.empty() || np.device.get_queued_size() > 0) last_sound = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_FALSE(np.playing());
        EXPECT_FALSE(np.device.is_open());
        EXPECT_GE(std::chrono::steady_clock::now() - last_sound, std::chrono::milliseconds(250))
            << "closed only once its queue had been empty for a while";
    }
}

TEST_F(AudioFiles, VoiceMessageRecorderMakesAWavSoxiReads) {
    std::vector<int16_t> tone(48000 * 2);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(std::sin(i * 0.05) * 10000);
    set_input(tone);
    VoiceMessageRecorder r;
    ASSERT_TRUE(r.start());
    // Stopping with no samples leaves the WAV empty instead of making a bare header, and the
    // recorder can start again afterwards.
    r.stop();  // nothing captured yet
    EXPECT_TRUE(r.wav.empty());
    ASSERT_TRUE(r.start());
    EXPECT_FALSE(r.start()) << "already recording";
    // poll() collects what was captured and returns the seconds recorded so far. The loop gives up
    // after about three seconds if no sound arrives.
    for (int i = 0; i < 300 && r.poll() < 1.0f; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    r.stop();
    ASSERT_GE(r.samples.size(), 48000u);
    EXPECT_EQ(r.wav.size(), 44 + r.samples.size() * 2);
    jevtest::write_file(dir_ + "/msg.wav", std::string(r.wav.begin(), r.wav.end()));
    int rc = 0;
    std::string info;
    // Each option prints one line, so the joined text reads rate, channels, bits, sample count, in
    // this order.
    for (const char* opt : {"-r", "-c", "-b", "-s"}) {
        info += jevtest::run_capture(std::string("soxi ") + opt + " " + dir_ + "/msg.wav", &rc);
        ASSERT_EQ(rc, 0);
    }
    EXPECT_EQ(info, "48000\n1\n16\n" + std::to_string(r.samples.size()) + "\n");
    SoundboardPlayer::CachedSound back;
    ASSERT_TRUE(parse_wav(r.wav, back));
    EXPECT_EQ(back.samples, r.samples);

    // The two-minute limit: the next poll stops once.
    ASSERT_TRUE(r.start());
    // Fills in two minutes of samples instead of waiting for them, so the next poll finds the
    // limit reached, builds the WAV and returns 0.
    r.samples.assign(120 * 48000, 1);
    EXPECT_EQ(r.poll(), 0.0f);
    EXPECT_FALSE(r.recording);
    // Two minutes take 120 * 96000 bytes after the 44-byte header. Sound captured in the meantime
    // may add to that, hence no exact size.
    EXPECT_GE(r.wav.size(), 44u + 120 * 96000);
    const size_t size = r.wav.size();
    // A stop after the automatic one must leave the finished message as it is.
    r.stop();
    EXPECT_EQ(r.wav.size(), size);
    ASSERT_TRUE(r.start());
    r.cancel();
    EXPECT_TRUE(r.wav.empty());
}

TEST_F(AudioFiles, EffectsPreviewAppliesEffectsThatAreOff) {
    std::vector<int16_t> tone(48000 * 5);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(std::sin(i * 0.05) * 12000);
    set_input(tone);
    VoiceEffectChain fx;
    // Four bits leave 16 levels, 65536 / 16 = 4096 apart, which makes the effect easy to recognise
    // in the output.
    fx.set_bitcrush(4, 1);  // effects stay off for outgoing voice
    VoiceEffectsTuner t;
    EXPECT_FALSE(t.start(nullptr, "", ""));
    ASSERT_TRUE(t.start(&fx, "", ""));
    // Starting a preview that already runs succeeds, unlike a second start of the recorder.
    EXPECT_TRUE(t.start(&fx, "", ""));
    // The preview's thread may be slow to start on a loaded machine; once it plays, half a
    // second of it is heard. The meter is one frame's level, and a frame read while the late
    // capture catches up can be empty, so the loudest of the half second counts.
    for (int i = 0; i < 500 && t.level.load() <= 0.3f; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    float loudest = 0;
    for (int i = 0; i < 50; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        loudest = std::max(loudest, t.level.load());
    }
    EXPECT_GT(loudest, 0.3f);
    t.stop();
    EXPECT_EQ(t.level.load(), 0.0f);
    // The preview applies the effects without switching them on in the caller's chain, which would
    // change the outgoing voice.
    EXPECT_FALSE(fx.enabled);
    const auto out = output();
    int voiced = 0;
    for (int16_t v : out) {
        // Crushed samples are multiples of 4096; 32767 is allowed because the top step, 32768,
        // does not fit in 16 bits. Untouched tone would soon fail this.
        ASSERT_TRUE(v % 4096 == 0 || v == 32767) << v;
        voiced += v != 0;
    }
    // Silence passes the check above as well, since 0 is a multiple of 4096, so enough non-zero
    // samples must have been played for it to mean anything.
    EXPECT_GT(voiced, 4800);
}
