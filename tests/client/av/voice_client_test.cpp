// The voice engine against a UDP peer on loopback that plays the server: registration, the
// capture path (gates, keys, the direct sender), and the receive path (routing, source check,
// keys, late frames, concealment, restarts, the queue bounds, volume and pan). SDL's disk driver
// supplies the microphone from a file and writes the speakers to one, so samples are exact.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "client/av/media_packet.h"
#include "client/av/voice_client.h"
#include "core/opus_codec.h"
#include "core/udp_socket.h"
#include "tests/support/test_support.h"

using namespace quarn;
using namespace quarn::client;

namespace {

bool wait_for(const std::function<bool()>& done, int timeout_ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

SessionToken token_of(uint8_t b) {
    SessionToken t{};
    t.fill(b);
    return t;
}

// As a voice: the pitch wavers by 5 % five times a second and the loudness swells from half to
// full four times a second. Opus's voice detection takes a steady tone for background after about
// a second and sends it as DTX silence.
std::vector<int16_t> tone(int samples, double hz, double amplitude) {
    std::vector<int16_t> s(static_cast<size_t>(samples));
    double phase = 0;
    for (int i = 0; i < samples; ++i) {
        phase += 2 * M_PI * hz * (1 + 0.05 * std::sin(2 * M_PI * 5 * i / 48000.0)) / 48000.0;
        const double swell = 0.75 + 0.25 * std::sin(2 * M_PI * 4 * i / 48000.0);
        s[i] = static_cast<int16_t>(std::sin(phase) * swell * amplitude * 32767);
    }
    return s;
}

class VoiceClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = jevtest::make_temp_dir("voice_client");
        in_path_ = dir_ + "/mic.raw";
        out_path_ = dir_ + "/speakers.raw";
        set_microphone({});
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILEIN", in_path_.c_str(), 1);
        setenv("SDL_DISKAUDIOFILE", out_path_.c_str(), 1);
        ASSERT_TRUE(server_.bind(0));
        key_.assign(32, 0x11);
        prev_.assign(32, 0x22);
        for (int i = 0; i < 40; ++i) {
            auto s = tone(960, 440, 0.5);
            frames_.emplace_back(4000);
            frames_.back().resize(static_cast<size_t>(enc_init().encode(s.data(), 960, frames_.back().data(), 4000)));
        }
    }
    void TearDown() override {
        voice_.stop();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }

    // The microphone gives sound, silence, sound; what the peer receives of each.
    void silence_then_sound(double noise_rms);

    OpusEncoderWrapper& enc_init() {
        if (!enc_ready_) {
            enc_.init(48000, 1, OpusEncoderWrapper::kApplicationVoip);
            enc_ready_ = true;
        }
        return enc_;
    }

    void set_microphone(const std::vector<int16_t>& samples) {
        std::ofstream f(in_path_, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
    }

    // Starts against the loopback peer and takes its registration.
    void start_with_server() {
        uint8_t stale[2048];
        while (server_.recv(stale, sizeof stale, 0) > 0) {
        }
        ASSERT_TRUE(voice_.start("127.0.0.1", server_.get_bound_port(), token_of(1), 7, "", ""));
        uint8_t buf[2048];
        ASSERT_EQ(server_.recv(buf, sizeof buf, 5000), 28);
        std::vector<uint8_t> reg(buf, buf + 28);
        EXPECT_EQ(reg, make_registration_datagram(token_of(1), 7));
    }

    std::vector<uint8_t> voice_datagram(const SessionToken& from, uint32_t seq, const std::vector<uint8_t>& key,
                                        uint8_t flags = kMediaFlagVoice) {
        VoicePacketHeader h;
        h.session_token = from;
        h.channel_id = 7;
        h.sequence = seq;
        h.flags = flags;
        const auto& opus = frames_[seq % frames_.size()];
        std::vector<uint8_t> d(2048);
        d.resize(seal_media_datagram(key.data(), key.size(), h, opus.data(), opus.size(), d.data(), d.size()));
        return d;
    }

    void send(const std::vector<uint8_t>& d) { server_.send(d.data(), static_cast<int>(d.size()), "127.0.0.1", voice_.local_port()); }

    void set_keys(const std::vector<uint8_t>& k, const std::vector<uint8_t>& p) {
        std::lock_guard<std::mutex> lk(voice_.key_mutex);
        voice_.key = k;
        voice_.prev_key = p;
    }

    // Sequences the peer received, until `quiet_ms` pass without one.
    std::vector<uint32_t> server_sequences(int quiet_ms) {
        std::vector<uint32_t> seqs;
        uint8_t buf[2048];
        while (seqs.size() < 2000) {
            const int n = server_.recv(buf, sizeof buf, quiet_ms);
            if (n <= 0) return seqs;
            VoicePacketHeader h;
            if (read_media_header(buf, static_cast<size_t>(n), h)) seqs.push_back(h.sequence);
        }
        return seqs;
    }

    std::string dir_, in_path_, out_path_;
    UDPSocket server_;
    VoiceClient voice_;
    std::vector<uint8_t> key_, prev_;
    OpusEncoderWrapper enc_;
    bool enc_ready_ = false;
    std::vector<std::vector<uint8_t>> frames_;
};

}  // namespace

TEST_F(VoiceClientTest, StartWithoutHostSendsNoRegistrationAndRestartBeginsAtZero) {
    ASSERT_TRUE(voice_.start("", 0, token_of(1), 7, "", ""));
    EXPECT_TRUE(voice_.direct_only);
    EXPECT_NE(voice_.local_port(), 0);
    uint8_t buf[64];
    EXPECT_EQ(server_.recv(buf, sizeof buf, 200), 0);
    ASSERT_TRUE(wait_for([&] { return voice_.next_sequence.load() > 0; }));
    // Muted, the capture thread numbers no frame, so the counter shows where the restart began
    // however long the checks below take.
    voice_.muted = true;
    start_with_server();  // start while running stops first
    EXPECT_FALSE(voice_.direct_only);
    EXPECT_EQ(voice_.next_sequence.load(), 0u);
    EXPECT_FALSE(voice_.start("no.such.host.invalid", 1, token_of(1), 7, "", ""));
    EXPECT_FALSE(voice_.running);
}

TEST_F(VoiceClientTest, InjectionQueueKeepsTheNewest256OfTheRightSize) {
    voice_.running = true;  // the queue alone, without the threads that drain it
    std::vector<uint8_t> d(28);
    voice_.inject_packet(d.data(), 27);
    std::vector<uint8_t> big(2049);
    voice_.inject_packet(big.data(), big.size());
    EXPECT_EQ(voice_.injected_count, 0u);
    for (int i = 0; i < 257; ++i) {
        d[0] = static_cast<uint8_t>(i);
        voice_.inject_packet(d.data(), d.size());
    }
    EXPECT_EQ(voice_.injected_count, 257u);
    uint8_t out[2048];
    ASSERT_EQ(voice_.take_injected(out, sizeof out), 28);
    EXPECT_EQ(out[0], 1) << "the first one was pushed out";
    int left = 1;
    while (voice_.take_injected(out, 10) == 10) ++left;
    EXPECT_EQ(left, 256);
    voice_.running = false;
}

TEST_F(VoiceClientTest, CaptureSendsNumberedSealedFramesAndGatesSilence) {
    auto mic = tone(48000, 300, 0.3);  // one second of tone, then the file ends: silence
    set_microphone(mic);
    set_keys(key_, {});
    voice_.gate_threshold = 0.01f;
    start_with_server();
    std::vector<uint32_t> seqs;
    std::vector<int16_t> heard;
    uint8_t buf[2048], plain[4096];
    OpusDecoderWrapper dec;
    ASSERT_TRUE(dec.init(48000, 1));
    for (;;) {
        const int n = server_.recv(buf, sizeof buf, 1500);
        if (n <= 0) break;
        VoicePacketHeader h;
        ASSERT_TRUE(read_media_header(buf, static_cast<size_t>(n), h));
        EXPECT_EQ(h.session_token, token_of(1));
        EXPECT_EQ(h.channel_id, 7u);
        EXPECT_EQ(h.sealed_length + 28, n);
        const int len = open_media_datagram(key_.data(), 32, buf, static_cast<size_t>(n), plain, sizeof plain);
        ASSERT_GT(len, 0);
        int16_t pcm[960];
        EXPECT_EQ(dec.decode(plain, len, pcm, 960), 960);
        heard.insert(heard.end(), pcm, pcm + 960);
        seqs.push_back(h.sequence);
    }
    ASSERT_GE(seqs.size(), 45u);
    EXPECT_LE(seqs.size(), 53u);
    for (size_t i = 0; i < seqs.size(); ++i) EXPECT_EQ(seqs[i], i) << "gated frames use no number";
    EXPECT_GT(voice_.totals.gated, 0u);
    EXPECT_FALSE(voice_.speaking);
    // What the peer decodes is the microphone's tone, a few ms later.
    double best = 0;
    for (size_t lag = 0; lag < 2000; ++lag) {
        double dot = 0, e1 = 0, e2 = 0;
        for (size_t i = 0; i < 24000; ++i) {
            dot += double(mic[i]) * heard[i + lag];
            e1 += double(mic[i]) * mic[i];
            e2 += double(heard[i + lag]) * heard[i + lag];
        }
        best = std::max(best, dot / std::sqrt(e1 * e2));
    }
    EXPECT_GT(best, 0.9);
}

TEST_F(VoiceClientTest, FramesWithoutAKeyUseTheirNumberAndMutedFramesAreNotSent) {
    set_microphone(tone(48000 * 3, 300, 0.3));
    voice_.muted = true;
    set_keys(key_, {});
    start_with_server();
    // Some cycles pass muted, however slowly a busy machine runs them; none of them reached the
    // server (a datagram sent meanwhile would wait on its socket).
    ASSERT_TRUE(wait_for([&] { return voice_.totals.muted > 5; }));
    EXPECT_TRUE(server_sequences(100).empty());
    set_keys({}, {});
    voice_.muted = false;  // no key yet: numbered, not sent
    ASSERT_TRUE(wait_for([&] { return voice_.next_sequence.load() >= 5; }));
    EXPECT_TRUE(server_sequences(1).empty());
    set_keys(key_, {});
    uint8_t buf[2048];
    const int n = server_.recv(buf, sizeof buf, 3000);
    ASSERT_GT(n, 28);
    VoicePacketHeader h;
    ASSERT_TRUE(read_media_header(buf, static_cast<size_t>(n), h));
    EXPECT_GE(h.sequence, 5u);
}

TEST_F(VoiceClientTest, MicrophoneClosesWhileMutedAndOpensAgainOnUnmute) {
    set_microphone(tone(48000 * 3, 300, 0.3));
    voice_.muted = true;
    voice_.capture_idle_ms = 200;
    set_keys(key_, {});
    start_with_server();
    ASSERT_TRUE(wait_for([&] { return voice_.totals.capture_closes == 1; }));
    EXPECT_TRUE(server_sequences(1).empty());
    voice_.muted = false;
    OpusDecoderWrapper dec;
    ASSERT_TRUE(dec.init(48000, 1));
    std::vector<int16_t> heard;
    uint8_t buf[2048], plain[4096];
    for (uint32_t want = 0; want < 10; ++want) {
        const int n = server_.recv(buf, sizeof buf, 5000);
        ASSERT_GT(n, 28);
        VoicePacketHeader h;
        ASSERT_TRUE(read_media_header(buf, static_cast<size_t>(n), h));
        EXPECT_EQ(h.sequence, want);
        const int len = open_media_datagram(key_.data(), 32, buf, static_cast<size_t>(n), plain, sizeof plain);
        int16_t pcm[960];
        ASSERT_EQ(dec.decode(plain, len, pcm, 960), 960);
        heard.insert(heard.end(), pcm, pcm + 960);
    }
    EXPECT_EQ(voice_.totals.capture_reopens, 1u);
    // The microphone's tone (RMS 0.16), not frames padded while the device started.
    double sum = 0;
    for (int16_t v : heard) sum += (v / 32768.0) * (v / 32768.0);
    EXPECT_GT(std::sqrt(sum / heard.size()), 0.11);
    voice_.muted = true;
    ASSERT_TRUE(wait_for([&] { return voice_.totals.capture_closes == 2; }));
}

TEST_F(VoiceClientTest, DirectSenderLeavesTheServerEvery50thFrame) {
    struct Case {
        const char* host;
        std::set<uint32_t> server_sees;
    };
    // Sound throughout: in silence most numbers send nothing.
    set_microphone(tone(48000 * 8, 300, 0.3));
    for (const Case& c : {Case{"127.0.0.1", {0, 50, 100}}, Case{"", {}}}) {
        SCOPED_TRACE(c.host);
        std::atomic<int> took{0};
        voice_.set_direct_send([&](const uint8_t*, int len) {
            EXPECT_GT(len, 28);
            ++took;
            return true;
        });
        set_keys(key_, {});
        if (*c.host) start_with_server();
        else ASSERT_TRUE(voice_.start("", 0, token_of(1), 7, "", ""));
        ASSERT_TRUE(wait_for([&] { return took >= 120; }, 20000));
        voice_.stop();
        const auto seqs = server_sequences(200);
        std::set<uint32_t> s(seqs.begin(), seqs.end());
        EXPECT_EQ(s, c.server_sees);
        EXPECT_EQ(seqs.size(), s.size());
        EXPECT_EQ(voice_.direct_sent, static_cast<uint64_t>(took.load()));
        voice_.set_direct_send({});
    }
}

TEST_F(VoiceClientTest, LossLateFramesAndRestartsPerSpeaker) {
    voice_.muted = true;  // only the peer's frames matter here
    struct Case {
        std::vector<uint32_t> seqs;
        uint64_t concealed, decoded, late, restarts;
    };
    const Case cases[] = {
        {{10, 12}, 1, 2, 0, 0},       // one lost: rebuilt from the next frame's redundancy
        {{10, 15}, 3, 2, 0, 0},       // four lost: three concealed at most
        {{10, 2000}, 0, 2, 0, 0},     // a jump: nothing concealed
        {{10, 10, 9}, 0, 1, 2, 0},    // repeated and late
        {{5000, 4500}, 0, 1, 1, 0},   // a small step back stays late
        {{5000, 3, 4}, 0, 3, 0, 1},   // a sender starting over is heard at once
    };
    set_keys(key_, {});
    uint8_t token = 50;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.seqs));
        start_with_server();
        voice_.playback_device.pause(true);
        const SessionToken from = token_of(++token);
        for (uint32_t s : c.seqs) send(voice_datagram(from, s, key_));
        ASSERT_TRUE(wait_for([&] { return voice_.totals.decoded + voice_.totals.late >= c.decoded + c.late; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(voice_.totals.concealed, c.concealed);
        EXPECT_EQ(voice_.totals.decoded, c.decoded);
        EXPECT_EQ(voice_.totals.late, c.late);
        EXPECT_EQ(voice_.totals.restarts, c.restarts);
        EXPECT_EQ(voice_.receive_mix.queued_bytes(), (c.concealed + c.decoded) * 3840);
        EXPECT_EQ(voice_.get_speaking_session_tokens(10000).count(from), 1u);  // heard, however slow the machine
        voice_.stop();
        EXPECT_TRUE(voice_.get_speaking_session_tokens(300).empty());
        EXPECT_TRUE(voice_.get_remote_audio_levels().empty());
    }
}

TEST_F(VoiceClientTest, FullQueueDecodesWithoutPlayingUntilTheDevicePlaysAgain) {
    voice_.muted = true;  // only the peer's frames matter here
    set_keys(key_, {});
    start_with_server();
    voice_.playback_device.pause(true);
    // 200 ms fit: the frames after the tenth are decoded and not played.
    for (uint32_t s = 1; s <= 12; ++s) send(voice_datagram(token_of(9), s, key_));
    ASSERT_TRUE(wait_for([&] { return voice_.totals.received >= 12; }));
    ASSERT_TRUE(wait_for([&] { return voice_.totals.decoded + voice_.totals.full >= 12; }));
    EXPECT_EQ(voice_.totals.decoded, 10u);
    EXPECT_EQ(voice_.totals.full, 2u);
    EXPECT_EQ(voice_.receive_mix.queued_bytes(), 38400u);
    EXPECT_EQ(voice_.totals.max_queue, 38400u);
    voice_.playback_device.pause(false);
    ASSERT_TRUE(wait_for([&] { return voice_.receive_mix.queued_bytes() < 38400; }));
    send(voice_datagram(token_of(9), 13, key_));
    ASSERT_TRUE(wait_for([&] { return voice_.totals.decoded == 11; }));
    EXPECT_EQ(voice_.totals.full, 2u);
    voice_.stop();
    EXPECT_EQ(voice_.receive_mix.queued_bytes(), 0u);
}

TEST_F(VoiceClientTest, SpeakersCloseAfterAQuietSpellAndOpenForTheNextFrame) {
    voice_.muted = true;  // only the peer's frames matter here
    voice_.playback_idle_ms = 300;
    set_keys(key_, {});
    start_with_server();
    ASSERT_TRUE(wait_for([&] { return voice_.totals.playback_closes == 1; }));
    EXPECT_EQ(voice_.totals.playback_reopens, 0u);
    for (uint32_t s = 1; s <= 10; ++s) send(voice_datagram(token_of(9), s, key_));
    ASSERT_TRUE(wait_for([&] { return voice_.totals.decoded == 10; }));
    ASSERT_TRUE(wait_for([&] { return voice_.totals.playback_reopens == 1; }));
    ASSERT_TRUE(wait_for([&] { return voice_.receive_mix.queued_bytes() == 0; }));
    // Quiet again: closed again, and nothing left over for the next time.
    ASSERT_TRUE(wait_for([&] { return voice_.totals.playback_closes == 2; }));
    EXPECT_EQ(voice_.totals.full, 0u);
    // What the queue bridged: after the last frame (the sender stopped), and on a loaded
    // machine also wherever the device ran it dry between two frames.
    const VoiceReceiveMix::Snapshot mix = voice_.receive_mix.totals();
    voice_.stop();
    // The speakers' file starts again at each open: what the reopened device played is every
    // frame, in 10 ms device buffers, and the bridged ones, each bridge fading out within three
    // frames' time.
    const std::string out = jevtest::read_file(out_path_);
    const auto* smp = reinterpret_cast<const int16_t*>(out.data());
    const size_t chunk = 2 * VoiceClient::kPlaybackSamples;
    int sounding = 0;
    for (size_t f = 0; f + chunk <= out.size() / 2; f += chunk)
        sounding += std::any_of(smp + f, smp + f + chunk, [](int16_t v) { return v != 0; }) ? 1 : 0;
    EXPECT_GE(sounding, 10 * 960 / VoiceClient::kPlaybackSamples);
    EXPECT_GE(mix.stretched_frames, 1u) << "the end of the sound was not bridged";
    // A pull takes a whole buffer unless it finds the queue short (an underrun): no more
    // buffers sound than the frames and the bridges fill, and those that found it short.
    const auto filled = static_cast<int>((10 * 960 + mix.stretched_frames) / VoiceClient::kPlaybackSamples);
    EXPECT_LE(sounding, filled + static_cast<int>(mix.underruns) + 1);
}

TEST_F(VoiceClientTest, RoutingSourceCheckKeysAndDeafen) {
    voice_.muted = true;  // only the peer's frames matter here
    start_with_server();
    voice_.playback_device.pause(true);
    std::atomic<int> video{0}, screen{0};
    voice_.set_video_packet_callback([&](const uint8_t*, int) { ++video; });
    voice_.set_screen_audio_packet_callback([&](const uint8_t*, int) { ++screen; });
    // No key: voice is dropped, streams still pass.
    send(voice_datagram(token_of(3), 1, key_));
    for (uint8_t flags : {2, 6, 8}) send(voice_datagram(token_of(3), 2, key_, flags));
    send(voice_datagram(token_of(3), 3, key_, 4));
    ASSERT_TRUE(wait_for([&] { return video == 3 && screen == 1; }));
    EXPECT_EQ(voice_.totals.received, 0u);

    set_keys(key_, prev_);
    send(voice_datagram(token_of(3), 10, prev_));  // sealed before the rekey
    ASSERT_TRUE(wait_for([&] { return voice_.totals.decoded == 1; }));
    send(voice_datagram(token_of(1), 11, key_));          // our own token
    send(voice_datagram(token_of(3), 12, std::vector<uint8_t>(32, 0x33)));  // neither key
    // Another address: dropped even though it opens; the same bytes over a peer link play.
    UDPSocket stranger;
    ASSERT_TRUE(stranger.bind(0));
    const auto foreign = voice_datagram(token_of(4), 20, key_);
    stranger.send(foreign.data(), static_cast<int>(foreign.size()), "127.0.0.1", voice_.local_port());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(voice_.totals.received, 1u);
    voice_.inject_packet(foreign.data(), foreign.size());
    ASSERT_TRUE(wait_for([&] { return voice_.totals.decoded == 2; }));
    // A sealed length one byte past the datagram is refused; exactly at its end is accepted.
    auto d = voice_datagram(token_of(4), 21, key_);
    d[24] = static_cast<uint8_t>(d.size() - 27);
    d[25] = static_cast<uint8_t>((d.size() - 27) >> 8);
    send(d);
    send(voice_datagram(token_of(4), 22, key_));
    ASSERT_TRUE(wait_for([&] { return voice_.totals.decoded == 3; }));
    EXPECT_EQ(voice_.totals.received, 3u);

    voice_.deafened = true;
    send(voice_datagram(token_of(3), 30, key_, 2));
    send(voice_datagram(token_of(3), 31, key_));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(video, 3);
    EXPECT_EQ(voice_.totals.received, 3u);
    voice_.stop();
    EXPECT_FALSE(voice_.video_callback);
}

TEST_F(VoiceClientTest, VolumeAndPanPlaceEachSpeaker) {
    voice_.muted = true;  // only the peer's frames matter here
    start_with_server();
    set_keys(key_, {});
    const SessionToken left = token_of(20), right = token_of(21), centre = token_of(22);
    voice_.set_user_pans({{left, -1.0f}, {right, 3.0f}});  // clamped to +1
    voice_.set_user_volumes({{centre, 0.5f}});
    uint64_t dry = 0;
    for (const SessionToken& t : {left, right, centre}) {
        // All ten frames wait in the queue before the speakers take any: on a loaded machine the
        // device could otherwise run it dry between two frames, and each such gap is bridged.
        voice_.playback_device.pause(true);
        const uint64_t want = voice_.totals.decoded + 10;
        for (uint32_t s = 1; s <= 10; ++s) send(voice_datagram(t, s, key_));
        ASSERT_TRUE(wait_for([&] { return voice_.totals.decoded >= want; }));
        voice_.playback_device.pause(false);
        // Played out, the queue's bridge after the last frame too: its queue ran dry.
        ++dry;
        ASSERT_TRUE(wait_for([&] { return voice_.receive_mix.totals().underruns >= dry; }));
    }
    voice_.stop();
    const std::string out = jevtest::read_file(out_path_);
    const auto* s = reinterpret_cast<const int16_t*>(out.data());
    // Device buffers, each filled from one speaker's queue: ten frames make this many, and the
    // bridge after them (faded out within three frames' time) up to a few more.
    const size_t chunk = 2 * VoiceClient::kPlaybackSamples;
    const int per_speaker = 10 * 960 / VoiceClient::kPlaybackSamples;
    const int bridge = VoiceReceiveQueue::kMaxStretch / VoiceClient::kPlaybackSamples;
    int left_only = 0, right_only = 0, equal = 0;
    for (size_t f = 0; f + chunk <= out.size() / 2; f += chunk) {
        long long l = 0, r = 0;
        bool same = true;
        for (size_t i = f; i < f + chunk; i += 2) {
            l += std::abs(s[i]);
            r += std::abs(s[i + 1]);
            same = same && s[i] == s[i + 1];
        }
        if (l == 0 && r == 0) continue;
        if (r == 0) ++left_only;
        else if (l == 0) ++right_only;
        else if (same) ++equal;
    }
    for (int n : {left_only, right_only, equal}) {
        EXPECT_GE(n, per_speaker);
        EXPECT_LE(n, per_speaker + bridge);
    }
}

TEST_F(VoiceClientTest, VoiceActivityGateSendsSpeechNotSilenceOrSteadyNoise) {
    int rc = 0;
    jevtest::run_capture("espeak-ng -w " + dir_ + "/speech.wav 'Voice activity should let every word of this "
                         "sentence through while the quiet and the hum stay home.' && sox " + dir_ +
                         "/speech.wav -r 48000 -c 1 -b 16 -e signed-integer " + dir_ + "/speech.raw && sox -n -r 48000 "
                         "-c 1 -b 16 -e signed-integer " + dir_ + "/noise.raw synth 2 brownnoise vol 0.1 2>&1", &rc);
    ASSERT_EQ(rc, 0);
    const auto load = [](const std::string& path) {
        const std::string b = jevtest::read_file(path);
        std::vector<int16_t> s(b.size() / 2);
        std::memcpy(s.data(), b.data(), s.size() * 2);
        return s;
    };
    struct Case {
        const char* what;
        std::vector<int16_t> mic;
        double at_least, at_most;  // share of the input's frames sent
    };
    const Case cases[] = {
        {"silence", std::vector<int16_t>(48000, 0), 0.0, 0.0},
        {"steady noise", load(dir_ + "/noise.raw"), 0.0, 0.05},
        {"speech", load(dir_ + "/speech.raw"), 0.8, 1.05},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        set_microphone(c.mic);
        set_keys(key_, {});
        voice_.noise_suppression = true;
        voice_.vad_gate = true;
        start_with_server();
        ASSERT_NE(voice_.noise_suppressor, nullptr);
        const uint64_t frames = c.mic.size() / 960;
        // The file, then half a second of the silence that follows it.
        ASSERT_TRUE(wait_for([&] { return voice_.totals.cycles >= frames + 25; }, 30000));
        voice_.stop();
        const double share = static_cast<double>(voice_.totals.sent) / static_cast<double>(frames);
        std::printf("%s: %.2f of %llu frames sent\n", c.what, share, static_cast<unsigned long long>(frames));
        EXPECT_GE(share, c.at_least);
        EXPECT_LE(share, c.at_most);
    }
}

TEST_F(VoiceClientTest, SilenceGoesOutAsARareDtxFrameAndTheSoundAfterItWhole) {
    // Sound, four seconds of silence, then a second of sound starting at full level. The silence
    // is digital zero or a quiet room's noise at -60 dBFS; in the noise Opus sends its
    // comfort-noise refreshes, in digital zero the capture its own DTX frame twice a second.
    for (const double noise : {0.0, 0.001}) {
        SCOPED_TRACE(noise == 0 ? "digital zero" : "room noise");
        silence_then_sound(noise);
        if (HasFatalFailure()) return;
    }
}

void VoiceClientTest::silence_then_sound(double noise_rms) {
    constexpr int kFirst = 24000, kQuiet = 48000 * 4, kSecond = 48000;
    std::vector<int16_t> mic = tone(kFirst, 300, 0.3);
    uint32_t lcg = 1;
    for (int i = 0; i < kQuiet; ++i) {
        lcg = lcg * 1664525u + 1013904223u;
        const double u = static_cast<double>(lcg >> 8) / 16777216.0 * 2 - 1;  // uniform, RMS 1/sqrt(3)
        mic.push_back(static_cast<int16_t>(u * std::sqrt(3.0) * noise_rms * 32767));
    }
    const auto second = tone(kSecond, 300, 0.3);
    mic.insert(mic.end(), second.begin(), second.end());
    set_microphone(mic);
    set_keys(key_, {});
    voice_.muted = false;
    voice_.totals.reset();
    start_with_server();
    struct Frame {
        uint32_t seq;
        int bytes;
        double rms;
        uint64_t padded;   // the capture's padded frames when this one came
        uint64_t skipped;  // and its frames of digital zero not encoded
    };
    std::vector<Frame> got;
    std::vector<int16_t> heard;  // on the numbers' timeline, what was held back as silence
    uint8_t buf[2048], plain[4096];
    OpusDecoderWrapper dec;
    ASSERT_TRUE(dec.init(48000, 1));
    // Until a second into the silence after the second sound.
    constexpr uint32_t kUntil = (kFirst + kQuiet + kSecond) / 960 + 50;
    while (got.empty() || got.back().seq < kUntil) {
        const int n = server_.recv(buf, sizeof buf, 3000);
        ASSERT_GT(n, 28) << "nothing for 3 s after " << got.size() << " frames";
        VoicePacketHeader h;
        ASSERT_TRUE(read_media_header(buf, static_cast<size_t>(n), h));
        const int len = open_media_datagram(key_.data(), 32, buf, static_cast<size_t>(n), plain, sizeof plain);
        ASSERT_GT(len, 0);
        int16_t pcm[960];
        ASSERT_EQ(dec.decode(plain, len, pcm, 960), 960);
        double sum = 0;
        for (int16_t v : pcm) sum += (v / 32768.0) * (v / 32768.0);
        got.push_back({h.sequence, len, std::sqrt(sum / 960), voice_.totals.padded.load(), voice_.totals.zero_skipped.load()});
        heard.resize(static_cast<size_t>(h.sequence) * 960, 0);
        heard.insert(heard.end(), pcm, pcm + 960);
    }
    // Muted, the capture thread numbers no more frames.
    voice_.muted = true;
    const uint64_t muted = voice_.totals.muted;
    ASSERT_TRUE(wait_for([&] { return voice_.totals.muted >= muted + 2; }));
    const uint32_t numbered = voice_.next_sequence.load();
    voice_.stop();
    // What went out while the last frames were read.
    size_t after = 0;
    while (server_.recv(buf, sizeof buf, 100) > 0) ++after;
    // The silence: the longest stretch of numbers between two loud frames.
    size_t end_first = 0, start_second = 0, prev_loud = got.size();
    for (size_t i = 0; i < got.size(); ++i) {
        if (got[i].rms <= 0.05) continue;
        if (prev_loud != got.size() && got[i].seq - got[prev_loud].seq > got[start_second].seq - got[end_first].seq) {
            end_first = prev_loud;
            start_second = i;
        }
        prev_loud = i;
    }
    ++end_first;
    ASSERT_GT(start_second, 0u) << "no silence between two sounds";
    size_t end_second = start_second;
    for (size_t i = start_second; i < got.size(); ++i)
        if (got[i].rms > 0.05) end_second = i + 1;
    // A loaded machine can hold SDL's microphone thread up for a few frames: the capture pads
    // them with zeros, and Opus codes the room's noise that follows such a gap as sound for a
    // while. What needs unbroken input is judged only where no frame was padded: between two
    // received frames, the count read as each came, from a few frames before the first (the
    // count may run ahead of the receiving).
    auto padded_between = [&](size_t from, size_t to) {
        return got[std::min(to, got.size() - 1)].padded - got[from >= 5 ? from - 5 : 0].padded;
    };
    const uint64_t quiet_padded = padded_between(end_first - 1, start_second);
    if (quiet_padded > 0) std::printf("%llu frames padded in the quiet\n", static_cast<unsigned long long>(quiet_padded));
    const uint32_t quiet_from = got[end_first - 1].seq, quiet_to = got[start_second].seq;
    EXPECT_GE(quiet_to - quiet_from, static_cast<uint32_t>(kQuiet / 960 - 10));
    // In the silence: Opus's trailing frames (its hangover) and one DTX frame that says the
    // silence began; from there at most a frame per 400 ms, each alone (a frame followed by the
    // next number is sound to Opus, as the start of the second sound). A DTX frame goes out
    // only after two frames of sound (the silence begins again, and the count with it) or 25
    // numbers after the last frame that went out.
    constexpr int kDtxBytes = 2;
    constexpr uint32_t kHeartbeat = 25;
    size_t first_dtx = end_first;
    while (first_dtx < start_second && got[first_dtx].bytes > kDtxBytes) ++first_dtx;
    ASSERT_LT(first_dtx, start_second) << "no DTX frame in the silence";
    auto sound_at = [&](size_t i, uint32_t seq) { return got[i].seq == seq && got[i].bytes > kDtxBytes; };
    int alone = 0;
    uint32_t last = got[first_dtx].seq;
    for (size_t i = first_dtx + 1; i < start_second; ++i) {
        if (got[i].bytes <= kDtxBytes) {
            const bool after_sound = sound_at(i - 1, got[i].seq - 1) && sound_at(i - 2, got[i].seq - 2);
            EXPECT_TRUE(after_sound || got[i].seq - got[i - 1].seq >= kHeartbeat) << "DTX frame " << got[i].seq << " sent";
            if (after_sound) {
                last = got[i].seq;
                continue;
            }
        }
        if (got[i + 1].seq == got[i].seq + 1) continue;
        ++alone;
        EXPECT_GE(got[i].seq - last, 20u) << "at " << got[i].seq;
        last = got[i].seq;
    }
    EXPECT_LE(alone, static_cast<int>((quiet_to - got[first_dtx].seq) / 20));
    // Nothing but DTX frames was held back, and the second sound came whole: every number from
    // its first loud frame to its last, less what the capture cut as delay after a stall.
    EXPECT_EQ(got.size() + after + voice_.totals.dtx_held, numbered);
    if (quiet_padded == 0) {
        EXPECT_GT(voice_.totals.dtx_held, 100u);
    }
    // The quiet went through the encoder at its cheapest or, digital zero in DTX, not at all (a
    // room's noise only where the capture padded a frame); the sound after it still comes whole
    // (below).
    EXPECT_GT(voice_.totals.quiet_coded + voice_.totals.zero_skipped, 100u);
    const uint64_t quiet_skipped = got[start_second].skipped - got[end_first - 1].skipped;
    if (noise_rms == 0) {
        EXPECT_GT(quiet_skipped, 100u);
    } else {
        EXPECT_LE(quiet_skipped, quiet_padded);
    }
    EXPECT_EQ(voice_.totals.send_errors, 0u);
    for (size_t i = start_second + 1; i < end_second; ++i) EXPECT_EQ(got[i].seq, got[i - 1].seq + 1);
    const size_t cut_frames = std::min<size_t>(voice_.totals.capture_trimmed / 960, 10);
    EXPECT_GE(end_second - start_second, static_cast<size_t>(kSecond / 960 - 2) - cut_frames);
    // What the peer decodes from the second sound's start is that sound.
    const size_t at = static_cast<size_t>(got[start_second].seq) * 960;
    ASSERT_GE(at, 960u);
    double best = 0;
    for (size_t from = at - 960; from < at + 960; ++from) {
        double dot = 0, e1 = 0, e2 = 0;
        for (size_t i = 0; i < 9600 && from + i < heard.size(); ++i) {
            dot += double(second[i]) * heard[from + i];
            e1 += double(second[i]) * second[i];
            e2 += double(heard[from + i]) * heard[from + i];
        }
        if (e2 > 0) best = std::max(best, dot / std::sqrt(e1 * e2));
    }
    if (padded_between(start_second, start_second + 12) == 0) {
        EXPECT_GT(best, 0.9) << "the first 200 ms of the second sound";
    }
}
