// The voice panel, its soundboard popup and the voice-effects and spatial-audio windows in the
// real App under Xvfb, in a voice channel of the fixture with a second client (app_driver):
// what their controls send, read back from the fixture's record, and screenshots.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "client/av/voice_actions.h"
#include "client/av/voice_effects.h"
#include "client/ui/soundboard_panel.h"
#include "client/ui/ui_manager.h"
#include "core/binary_io.h"
#include "core/paths.h"
#include "core/records_media.h"
#include "core/records_voice.h"
#include "tests/client/app/app_harness.h"
#include "tests/client/app/driver_process.h"
#include "tests/client/app/window_driver.h"
#include "tests/support/test_support.h"
#include "client/state/connection_codes.h"
#include "client/state/voice_codes.h"

using jevtest::ChatServer;
using jevtest::Frame;
using quarn::MessageType;
namespace talk = quarn::client::talk;
namespace conn = quarn::client::conn;
namespace ui = quarn::client::ui;

namespace {

template <typename Record>
std::vector<Record> sent(const ChatServer& server, MessageType type) {
    return jevtest::sent_records<Record>(server, type);
}

TEST(SoundSearch, CaseIgnoredEmptyShowsAll) {
    EXPECT_TRUE(quarn::client::sound_matches("Doorbell", "BELL"));
    EXPECT_TRUE(quarn::client::sound_matches("Doorbell", ""));
    EXPECT_FALSE(quarn::client::sound_matches("Air Horn", "bell"));
}

TEST(SoundButtonLabel, TwoBytesNeverHalfACharacter) {
    const struct {
        std::string name, label;
    } cases[] = {
        {"Doorbell", "Do"},
        {"a", "a"},
        {"", ""},
        {"a\xC3\xA9", "a"},                     // the second character would be cut
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9"},          // a two-byte character fits
        {"\xF0\x9F\x94\x94 bell", "\xF0\x9F\x94\x94"},  // a longer first character is shown whole
    };
    for (const auto& c : cases) EXPECT_EQ(quarn::client::sound_button_label(c.name), c.label) << c.name;
}

TEST(VoiceTimer, Texts) {
    EXPECT_EQ(quarn::client::voice_elapsed_text(59), " 59s");
    EXPECT_EQ(quarn::client::voice_elapsed_text(61), " 1m 1s");
    EXPECT_EQ(quarn::client::voice_elapsed_text(3725), " 1h 2m");
}

TEST(VoicePanels, InAChannelWithAnotherClient) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    auto h = std::make_unique<jevtest::AppHarness>("app_voice_panels");
    const std::string dir = h->dir;
    ASSERT_TRUE(jevtest::make_server_key(dir, "server"));
    jevtest::write_file(dir + "/mic.raw", "");
    jevtest::use_disk_audio(dir + "/mic.raw", dir + "/speakers.raw");
    std::string why;
    if (!h->start(why)) GTEST_SKIP() << why;
    auto& state = h->app->state;
    auto& config = h->app->config;
    config.notification_sounds = false;
    config.voice_mode = talk::kToggle;
    ChatServer server;
    std::vector<std::string> args = {"--voice", "--user", "bob:pass-b", "--user", "ann:pass-a"};
    for (int i = 1; i <= 10; ++i) args.insert(args.end(), {"--sound", "Clip " + std::to_string(i)});
    args.insert(args.end(), {"--sound", "Doorbell"});
    ASSERT_TRUE(server.start(dir, dir + "/server.crt", dir + "/server.key", 0, args));
    {
        jevtest::WindowDriver drive(*h);
        h->log_in(server.port, "bob", "pass-b", false);
        ASSERT_TRUE(drive.step_until([&] { return state.connection_state == conn::kLoggedIn && h->app->ui->splash_done; }));
        ui::join_voice_channel(state, *h->app->net, h->app->voice, 5);
        ASSERT_TRUE(drive.step_until([&] { return h->app->voice.running.load(); }));
        std::filesystem::create_directories(dir + "/ann");
        jevtest::Driver ann(dir + "/ann", dir + "/mic.raw", dir + "/ann_out.raw");
        ASSERT_EQ(ann.cmd("login " + std::to_string(server.port) + " ann pass-a"), "ok");
        ASSERT_EQ(ann.cmd("set notification_sounds=0"), "ok");
        ASSERT_EQ(ann.cmd("join 5"), "ok");
        ASSERT_TRUE(drive.visible("voice user ann", 20000));
        EXPECT_TRUE(drive.visible("voice user bob"));
        drive.screenshot(dir, "voice_panel.png");

        // Mute, then deafen: each a VoiceStateUpdate with both flags as they now are. Ann's
        // client sends its own, at times late, so only this client's are looked at.
        const auto own_updates = [&] {
            std::vector<quarn::VoiceStateUpdate> out;
            for (const auto& u : sent<quarn::VoiceStateUpdate>(server, MessageType::VoiceStateUpdate))
                if (u.user_id == state.own_user_id) out.push_back(u);
            return out;
        };
        const size_t before = own_updates().size();
        ASSERT_TRUE(drive.click("##voice_mic"));
        ASSERT_TRUE(drive.visible("mark M"));
        ASSERT_TRUE(drive.click("##voice_headphones"));
        ASSERT_TRUE(drive.visible("mark H"));
        ASSERT_TRUE(drive.step_until([&] { return own_updates().size() >= before + 2; }));
        auto updates = own_updates();
        EXPECT_TRUE(updates[updates.size() - 2].muted && !updates[updates.size() - 2].deafened);
        EXPECT_TRUE(updates.back().muted && updates.back().deafened);
        EXPECT_EQ(updates.back().channel_id, 5u);
        drive.screenshot(dir, "voice_panel_muted.png");

        // The soundboard: eleven sounds bring the search, which finds "Doorbell" by "BELL".
        ASSERT_TRUE(drive.click("Soundboard"));
        ASSERT_TRUE(drive.visible("##sb_search"));
        EXPECT_TRUE(drive.visible("sound Clip 3"));
        ASSERT_TRUE(drive.click("##sb_search"));
        drive.type("BELL");
        ASSERT_TRUE(drive.step_until([&] { return !drive.seen("sound Clip 3") && drive.seen("sound Doorbell"); }));
        drive.screenshot(dir, "soundboard.png");
        ASSERT_TRUE(drive.click("sound Doorbell"));
        ASSERT_TRUE(drive.step_until([&] { return !sent<quarn::SoundboardPlay>(server, MessageType::SoundboardPlay).empty(); }));
        const auto play = sent<quarn::SoundboardPlay>(server, MessageType::SoundboardPlay).front();
        EXPECT_EQ(play.sound_id, 11u);
        EXPECT_EQ(play.user_id, 0u) << "the server fills in the sender";

        // Upload, for a user who may manage the soundboard: one byte over 10 MiB is refused,
        // exactly 10 MiB is announced with the file's name and type.
        state.my_permissions = 0x2000;
        ASSERT_TRUE(drive.click("+ Upload Sound"));
        std::string chosen;
        quarn::set_file_dialog_override([&](const quarn::FileDialogCall&) { return chosen; });
        const auto sized = [&](const std::string& name, size_t n) {
            chosen = dir + "/" + name;
            std::ofstream(chosen, std::ios::binary).write(std::string(n, 'x').data(), static_cast<std::streamsize>(n));
        };
        sized("big.wav", 10485761);
        ASSERT_TRUE(drive.click("Choose Audio File...##sb_panel"));
        ASSERT_TRUE(drive.step_until([&] { return state.soundboard_upload_status == "File too large (max 10MB)"; }));
        sized("Air Horn.MP3", 10485760);
        ASSERT_TRUE(drive.click("Choose Audio File...##sb_panel"));
        ASSERT_TRUE(drive.step_until([&] { return !sent<quarn::MediaUploadStart>(server, MessageType::MediaUploadStart).empty(); }));
        quarn::set_file_dialog_override(nullptr);
        const auto starts = sent<quarn::MediaUploadStart>(server, MessageType::MediaUploadStart);
        ASSERT_EQ(starts.size(), 1u);
        EXPECT_EQ(starts[0].file_name, "Air Horn.MP3");
        EXPECT_EQ(starts[0].size, 10485760u);
        EXPECT_EQ(starts[0].mime_type, "audio/mpeg");
        ASSERT_EQ(state.pending_soundboard_uploads.size(), 1u);
        EXPECT_EQ(state.pending_soundboard_uploads[0].name, "big") << "the empty name field took the first chosen file's stem";
        drive.screenshot(dir, "soundboard_upload.png");
        ASSERT_TRUE(drive.click("##Center"));  // a click outside closes the popup
        EXPECT_TRUE(drive.step_until([&] { return !drive.seen("SoundboardPopup"); }));

        // Voice effects: a preset sets every value, and the settings are saved a second later.
        state.voice_effects_window_open = true;
        ASSERT_TRUE(drive.click("preset Lo-Fi"));
        EXPECT_TRUE(config.voice_effects_enabled);
        EXPECT_FLOAT_EQ(config.fx_distortion_drive, 0.3f);
        EXPECT_EQ(config.fx_bitcrush_bits, 8);
        EXPECT_EQ(config.fx_bitcrush_rate_div, 2);
        EXPECT_TRUE(h->app->voice.get_effects()->enabled.load());
        ASSERT_TRUE(drive.step_until([&] {
            return jevtest::read_file(dir + "/" + config.path()).find("fx_bitcrush_bits=8") != std::string::npos;
        }));
        drive.screenshot(dir, "voice_effects.png");
        ASSERT_TRUE(drive.click("preset Off"));
        EXPECT_FALSE(config.voice_effects_enabled);
        EXPECT_EQ(config.fx_bitcrush_bits, 16);
        state.voice_effects_window_open = false;

        // Spatial audio: ann, seen for the first time, is placed above the centre.
        state.spatial_audio_window_open = true;
        ASSERT_TRUE(drive.visible("##spatial_canvas"));
        ASSERT_TRUE(config.user_position.count("ann"));
        EXPECT_EQ(config.user_position["ann"], std::make_pair(0.0f, -0.4f));
        EXPECT_FALSE(config.user_position.count("bob")) << "the user is the centre";
        drive.screenshot(dir, "spatial_audio.png");
        // Dragged beyond the pad's top-left corner, ann stops exactly at its corner.
        const JevTestRect pad = drive.seen("##spatial_canvas").value();
        const float half = (pad.max_x - pad.min_x) / 2;
        const ImVec2 centre((pad.min_x + pad.max_x) / 2, (pad.min_y + pad.max_y) / 2);
        drive.drag(ImVec2(centre.x, centre.y - 0.4f * half), ImVec2(pad.min_x - 50, pad.min_y - 50));
        EXPECT_EQ(config.user_position["ann"], std::make_pair(-1.0f, -1.0f));
        EXPECT_NE(jevtest::read_file(dir + "/" + config.path()).find("userpos_ann=-1"), std::string::npos);
        // Reset forgets every place; ann is back above the centre in the same frame.
        ASSERT_TRUE(drive.click("Reset positions"));
        EXPECT_EQ(config.user_position["ann"], std::make_pair(0.0f, -0.4f));
        state.spatial_audio_window_open = false;

        // Leave at once: VoiceLeave, the voice stops and the panel goes.
        ASSERT_TRUE(drive.click("##voice_leave"));
        ASSERT_TRUE(drive.step_until([&] { return !sent<quarn::VoiceLeave>(server, MessageType::VoiceLeave).empty(); }));
        EXPECT_FALSE(h->app->voice.running.load());
        EXPECT_TRUE(drive.step_until([&] { return !drive.seen("voice user bob"); }));
    }
    server.kill();
    h.reset();
    unsetenv("SDL_AUDIODRIVER");
    if (!testing::Test::HasFailure()) std::filesystem::remove_all(dir);
}

}  // namespace
