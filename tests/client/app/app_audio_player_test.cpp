// The inline audio player in the real window, playing into a private PulseAudio null sink: an
// audio attachment of a channel plays (the sink's monitor hears its tone), pauses, resumes and
// seeks; one of a DM starts on its own when asked to play.
#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <future>
#include <cstring>

#include "client/ui/ui_manager.h"
#include "core/records_channels.h"
#include "tests/client/app/window_test.h"
#include "tests/support/pulse_server.h"

using quarn::MessageType;

namespace {

constexpr uint64_t kTone = 7001;
constexpr int kRate = 48000;

// A 16-bit stereo WAV of `seconds` of a sine at `hz`.
std::vector<uint8_t> wav(double hz, int seconds) {
    const uint32_t frames = static_cast<uint32_t>(kRate * seconds), data = frames * 4;
    std::vector<uint8_t> out;
    auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i))); };
    auto u16 = [&](uint16_t v) { out.push_back(static_cast<uint8_t>(v)), out.push_back(static_cast<uint8_t>(v >> 8)); };
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    u32(36 + data);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    u32(16), u16(1), u16(2), u32(kRate), u32(kRate * 4), u16(4), u16(16);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    u32(data);
    for (uint32_t i = 0; i < frames; ++i) {
        const int16_t s = static_cast<int16_t>(12000 * std::sin(2 * M_PI * hz * i / kRate));
        u16(static_cast<uint16_t>(s)), u16(static_cast<uint16_t>(s));
    }
    return out;
}

class AudioPlayer : public jevtest::LoggedWindowTest {
protected:
    AudioPlayer() : LoggedWindowTest("app_audio_player") {}
    void before_start() override {
        if (!jevtest::PulseServer::installed()) return;
        pulse = std::make_unique<jevtest::PulseServer>(h->dir);
        setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
    }
    void TearDown() override {
        LoggedWindowTest::TearDown();
        pulse.reset();
        unsetenv("SDL_AUDIODRIVER");
    }
    quarn::AttachmentInfo tone_attachment() const {
        quarn::AttachmentInfo a;
        a.media_id = kTone;
        a.file_name = "tone.wav";
        a.mime_type = "audio/wav";
        return a;
    }
    // What the sink plays for about `ms`, as interleaved stereo.
    std::vector<int16_t> record(int ms) {
        const std::string raw = h->dir + "/heard.raw";
        std::remove(raw.c_str());
        auto done = std::async(std::launch::async, [&] {
            return std::system(("timeout " + std::to_string(ms / 1000.0) +
                                " parecord --raw --format=s16le --rate=48000 --channels=2 -d jevtest.monitor > '" + raw + "'")
                                   .c_str());
        });
        while (done.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) frames(1);
        const std::string bytes = jevtest::read_file(raw);
        std::vector<int16_t> out(bytes.size() / 2);
        std::memcpy(out.data(), bytes.data(), out.size() * 2);
        return out;
    }
    std::string time_label(const std::string& key) const {
        const std::string prefix = "audio_time_" + key + ":";
        for (const auto& [label, frame] : seen.frame_of)
            if (frame == ImGui::GetFrameCount() && label.rfind(prefix, 0) == 0) return label.substr(prefix.size());
        return "";
    }
    std::unique_ptr<jevtest::PulseServer> pulse;
};

}  // namespace

TEST_F(AudioPlayer, ChannelAudioPlaysIntoTheSinkPausesResumesAndSeeks) {
    if (!pulse) GTEST_SKIP() << "needs pulseaudio and sox (scripts/setup installs them)";
    ASSERT_TRUE(pulse->ok()) << "the sound server did not come up";
    ASSERT_NO_FATAL_FAILURE(sign_in());
    quarn::ChannelListResponse list;
    quarn::ChannelDescriptor c;
    c.channel_id = 1;
    c.name = "general";
    list.channels = {c};
    quarn::BinaryWriter w;
    quarn::serialize(w, list);
    state().handle_message(MessageType::ChannelListResponse, w.data(), w.size());
    quarn::TextMessageBroadcast m;
    m.message_id = 3;
    m.channel_id = 1;
    m.sender_id = 99;
    m.sender_name = "zed";
    m.content = "listen";
    m.timestamp = 1700000000000;
    m.attachments = {tone_attachment()};
    state().channel_messages[1].push_back(m);
    state().current_channel_id = 1;
    state().history_loaded.insert(1);
    state().history_complete.insert(1);
    // Long enough that it is still playing when the pause comes on a loaded machine, where the
    // recording below alone took longer than a 9 s tone.
    state().media_cache.inject_upload(kTone, "audio/wav", "tone.wav", wav(440, 40));
    const std::string key = std::to_string(kTone);
    ASSERT_TRUE(h->pump_until([&] { return shown_now(">##audio_pp_" + key); }, 10000)) << "no player drawn";
    keep("audio_idle.png");

    click(">##audio_pp_" + key);
    ASSERT_TRUE(h->pump_until([&] { return shown_now("||##audio_pp_" + key); }, 5000)) << "it does not play";
    EXPECT_TRUE(shown_now("##aseek_" + key));
    EXPECT_TRUE(shown_now("##avol_" + key));
    EXPECT_NE(time_label(key).find("/0:40"), std::string::npos) << "time label: " << time_label(key);
    const std::vector<int16_t> heard = record(3000);
    ASSERT_GT(heard.size(), static_cast<size_t>(kRate / 2)) << "nothing recorded from the sink";
    EXPECT_NEAR(jevtest::dominant_hz(heard, kRate), 440, 10) << "the sink does not play the tone";
    keep("audio_playing.png");

    click("||##audio_pp_" + key);
    ASSERT_TRUE(h->pump_until([&] { return shown_now(">##audio_pp_" + key); }, 5000)) << "it does not pause";
    EXPECT_TRUE(shown_now("##aseek_" + key)) << "a paused player keeps its slider";
    const std::string paused_at = time_label(key);
    h->pump_for(700);
    EXPECT_EQ(time_label(key), paused_at) << "the position moves while paused";

    // A click near the slider's end seeks there once it is let go.
    const JevTestRect r = seen.by_label["##aseek_" + key];
    mouse = ImVec2(r.min_x + 0.92f * (r.max_x - r.min_x), (r.min_y + r.max_y) / 2);
    frames(2);
    left_down = true;
    frames(1);
    left_down = false;
    frames(3);
    mouse = ImVec2(-1000, -1000);
    click(">##audio_pp_" + key);
    EXPECT_TRUE(h->pump_until([&] { return shown_now("||##audio_pp_" + key); }, 5000)) << "it does not resume";
    // Played on from where it was paused, it could not be past 0:36 this soon. A slow frame may
    // step over a second of the label, so any later second counts, and so does the end.
    const auto near_the_end = [&] {
        const std::string l = time_label(key);
        for (const char* second : {"0:36/", "0:37/", "0:38/", "0:39/", "0:40/"})
            if (l.rfind(second, 0) == 0) return true;
        return l.empty() && shown_now(">##audio_pp_" + key);
    };
    EXPECT_TRUE(h->pump_until(near_the_end, 3000)) << time_label(key);
    // Near the end it runs out and the player goes back to its idle bar.
    EXPECT_TRUE(h->pump_until([&] { return shown_now(">##audio_pp_" + key) && time_label(key).empty(); }, 12000));
}

TEST_F(AudioPlayer, ADmAudioAskedToPlayStartsWhenItsPlayerIsDrawn) {
    if (!pulse) GTEST_SKIP() << "needs pulseaudio and sox (scripts/setup installs them)";
    ASSERT_TRUE(pulse->ok()) << "the sound server did not come up";
    ASSERT_NO_FATAL_FAILURE(sign_in());
    quarn::DmConversationDescriptor c;
    c.conversation_id = 77;
    c.participant_ids = {state().own_user_id, 900};
    c.participant_names = {state().own_username, "bob"};
    state().dm_conversations = {c};
    quarn::client::AppState::DmDisplayMessage m;
    m.message_id = 4;
    m.conversation_id = 77;
    m.sender_id = 900;
    m.sender_name = "bob";
    m.content = "";
    m.timestamp = 1700000000000;
    m.attachments = {tone_attachment()};
    state().dm_messages[77] = {m};
    state().dm_history_complete.insert(77);
    state().dm_area_open = true;
    state().friends_view_open = false;
    state().current_dm_id = 77;
    state().media_cache.inject_upload(kTone, "audio/wav", "tone.wav", wav(660, 9));
    const std::string key = "dm_" + std::to_string(kTone);
    ASSERT_TRUE(h->pump_until([&] { return shown_now(">##audio_pp_" + key); }, 10000)) << "no player drawn";
    state().autoplay_media_id = kTone;
    ASSERT_TRUE(h->pump_until([&] { return shown_now("||##audio_pp_" + key); }, 5000)) << "auto-play did not start";
    EXPECT_EQ(state().autoplay_media_id, 0u);
    const std::vector<int16_t> heard = record(3000);
    ASSERT_GT(heard.size(), static_cast<size_t>(kRate / 2));
    EXPECT_NEAR(jevtest::dominant_hz(heard, kRate), 660, 10);
}
