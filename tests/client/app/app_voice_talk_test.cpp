// What the microphone sends against what the screen says, in the real App under an Xvfb of the
// test's own (the push-to-talk key is held with xdotool, and a held key is every window's on a
// shared display): deafen and mute in a voice room, push-to-talk in a voice room and in a DM
// call's bar, each checked at the fixture's relay; and a double-click on a voice room, whose
// second click lands on the panel that the first opened under the pointer.
#include <gtest/gtest.h>

#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/av/voice_actions.h"
#include "client/ui/ui_manager.h"
#include "core/records_voice.h"
#include "tests/client/app/app_harness.h"
#include "tests/client/app/driver_process.h"
#include "tests/client/app/window_driver.h"
#include "tests/support/test_support.h"
#include "tests/support/xvfb_server.h"
#include "client/state/connection_codes.h"
#include "client/state/voice_codes.h"

using jevtest::ChatServer;
using quarn::MessageType;
namespace talk = quarn::client::talk;
namespace conn = quarn::client::conn;
namespace ui = quarn::client::ui;
namespace dm_call = quarn::client::dm_call;

namespace {

constexpr uint32_t kRoom = 5;            // a voice channel of the fixture's --voice world
constexpr uint32_t kLounge = 8;          // a voice room of the demo world
constexpr uint64_t kConversation = 77;   // the call world's conversation

class VoiceTalk : public testing::Test {
protected:
    void SetUp() override {
        if (access("/usr/bin/xdotool", X_OK) != 0) GTEST_SKIP() << "needs /usr/bin/xdotool";
        xvfb = std::make_unique<jevtest::XvfbServer>();
        if (xvfb->display().empty()) GTEST_SKIP() << "needs /usr/bin/Xvfb";
        h = std::make_unique<jevtest::AppHarness>("app_voice_talk");
        dir = h->dir;
        ASSERT_TRUE(jevtest::make_server_key(dir, "server"));
        jevtest::write_tone(dir + "/mic.raw", 120);
        jevtest::write_file(dir + "/quiet.raw", "");
        jevtest::use_disk_audio(dir + "/mic.raw", dir + "/speakers.raw");
        std::string why;
        if (!h->start(why)) GTEST_SKIP() << why;
        h->app->config.notification_sounds = false;
        h->app->voice_log_dir = dir;
        drive = std::make_unique<jevtest::WindowDriver>(*h);
    }
    void TearDown() override {
        if (held) key(false);
        drive.reset();
        server.kill();
        h.reset();
        unsetenv("SDL_AUDIODRIVER");
        if (!HasFailure() && !dir.empty()) std::filesystem::remove_all(dir);
        xvfb.reset();
    }
    void sign_in(const std::string& user, std::vector<std::string> args) {
        args.insert(args.end(), {"--voice-record", dir + "/relay.txt"});
        ASSERT_TRUE(server.start(dir, dir + "/server.crt", dir + "/server.key", 0, args));
        h->log_in(server.port, user, "pass-" + user, false);
        ASSERT_TRUE(drive->step_until([&] { return state().connection_state == conn::kLoggedIn && h->app->ui->splash_done; }));
    }
    void join_room() {
        ui::join_voice_channel(state(), *h->app->net, voice(), kRoom);
        ASSERT_TRUE(drive->step_until([&] { return voice().running.load(); }));
        token = hex(state().voice_session_token);
    }
    // The push-to-talk key (right Ctrl, the default) held or let go on the display.
    void key(bool down) {
        int rc = 0;
        jevtest::run_capture(std::string("/usr/bin/xdotool ") + (down ? "keydown" : "keyup") + " Control_R", &rc);
        ASSERT_EQ(rc, 0);
        held = down;
        ASSERT_TRUE(drive->step_until([&] { return h->app->ptt_held == down; }));
    }
    static std::string hex(const quarn::SessionToken& t) { return jevtest::to_hex(std::vector<uint8_t>(t.begin(), t.end())); }
    // Voice datagrams of the own session that reached the fixture's relay.
    size_t relayed() const {
        std::ifstream f(dir + "/relay.txt");
        size_t n = 0;
        for (std::string line; std::getline(f, line);) n += line.compare(0, token.size() + 1, token + " ") == 0;
        return n;
    }
    // The microphone sends: `frames` more reach the relay.
    bool sends(size_t frames = 25) {
        const size_t r0 = relayed();
        return drive->step_until([&] { return relayed() >= r0 + frames; });
    }
    // The microphone sends nothing: `cycles` capture cycles drop their frames meanwhile, and
    // the relay has what was sent before and no more.
    ::testing::AssertionResult silent(int cycles = 25) {
        auto& t = voice().totals;
        const uint64_t first = t.muted.load();
        if (!drive->step_until([&] { return t.muted.load() > first; }))
            return ::testing::AssertionFailure() << "the microphone's frames were never dropped; sent " << t.sent.load();
        const uint64_t sent = t.sent.load(), m0 = t.muted.load();
        if (!drive->step_until([&] { return t.muted.load() >= m0 + cycles || t.sent.load() != sent; }) || t.sent.load() != sent)
            return ::testing::AssertionFailure() << (t.sent.load() - sent) << " frames sent while the screen said none";
        if (!drive->step_until([&] { return relayed() == sent; }))
            return ::testing::AssertionFailure() << "the relay has " << relayed() << " of the " << sent << " frames sent";
        return ::testing::AssertionSuccess();
    }
    // The VoiceStateUpdates of the own user the fixture received, and the last of them once
    // there are more than `after`.
    std::vector<quarn::VoiceStateUpdate> own_updates() const {
        std::vector<quarn::VoiceStateUpdate> out;
        for (const auto& u : jevtest::sent_records<quarn::VoiceStateUpdate>(server, MessageType::VoiceStateUpdate))
            if (u.user_id == h->app->state.own_user_id) out.push_back(u);
        return out;
    }
    ::testing::AssertionResult server_hears(size_t after, bool muted, bool deafened) {
        if (!drive->step_until([&] { return own_updates().size() > after; }))
            return ::testing::AssertionFailure() << "no VoiceStateUpdate";
        const auto u = own_updates().back();
        if (u.muted != muted || u.deafened != deafened)
            return ::testing::AssertionFailure() << "the server heard muted=" << u.muted << " deafened=" << u.deafened;
        return ::testing::AssertionSuccess();
    }
    quarn::client::AppState& state() { return h->app->state; }
    quarn::client::VoiceClient& voice() { return h->app->voice; }

    std::unique_ptr<jevtest::XvfbServer> xvfb;
    std::unique_ptr<jevtest::AppHarness> h;
    std::unique_ptr<jevtest::WindowDriver> drive;
    std::string dir, token;
    ChatServer server;
    bool held = false;
};

// Deafened, nothing leaves the microphone and the server hears both flags; undeafening gives
// back the mute from before, and unmuting while deafened undeafens.
TEST_F(VoiceTalk, DeafenClosesTheMicrophoneAndUndeafenGivesBackTheMute) {
    h->app->config.voice_mode = talk::kToggle;
    sign_in("bob", {"--voice", "--user", "bob:pass-bob"});
    join_room();
    ASSERT_TRUE(sends());
    const struct {
        const char* name;
        bool muted_before;
        const char* undeafen_with;
    } cases[] = {
        {"open microphone", false, "##voice_headphones"},
        {"muted first", true, "##voice_headphones"},
        {"unmuted while deafened", false, "##voice_mic"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.muted_before) {
            const size_t n = own_updates().size();
            ASSERT_TRUE(drive->click("##voice_mic"));
            ASSERT_TRUE(server_hears(n, true, false));
            ASSERT_TRUE(silent());
        }
        size_t n = own_updates().size();
        ASSERT_TRUE(drive->click("##voice_headphones"));
        ASSERT_TRUE(server_hears(n, true, true));
        EXPECT_TRUE(drive->visible("mark H"));
        EXPECT_TRUE(drive->visible("mark M")) << "deafened, the microphone shows as muted";
        EXPECT_TRUE(silent());
        if (!c.muted_before) drive->screenshot(dir, "voice_deafened.png");
        n = own_updates().size();
        ASSERT_TRUE(drive->click(c.undeafen_with));
        const bool muted_after = c.muted_before && std::string(c.undeafen_with) == "##voice_headphones";
        ASSERT_TRUE(server_hears(n, muted_after, false));
        EXPECT_FALSE(voice().deafened.load());
        EXPECT_EQ(voice().muted.load(), muted_after);
        if (muted_after) {
            EXPECT_TRUE(silent());
            n = own_updates().size();
            ASSERT_TRUE(drive->click("##voice_mic"));
            ASSERT_TRUE(server_hears(n, false, false));
        }
        EXPECT_TRUE(sends());
    }
}

// In push-to-talk the microphone button is the user's own mute: open, it sends only while the
// key is held; muted or deafened, the key opens nothing. The server hears the user's mute,
// never the key's.
TEST_F(VoiceTalk, PushToTalkInAVoiceRoomSendsOnlyWhatTheButtonsAndTheKeyAllow) {
    ASSERT_EQ(h->app->config.voice_mode, talk::kPushToTalk);
    ASSERT_EQ(h->app->config.ptt_key, SDL_SCANCODE_RCTRL);
    sign_in("bob", {"--voice", "--user", "bob:pass-bob"});
    join_room();
    ASSERT_TRUE(drive->visible("talk mode"));
    // The panel names the key to hold in the words of a call's bar.
    const std::string hold = "talk state Hold Right Ctrl to talk";
    EXPECT_TRUE(drive->visible(hold));
    // In the smallest window the line wraps inside the panel, its right edge the leave button's.
    SDL_SetWindowSize(h->app->window, 640, 480);
    ASSERT_TRUE(drive->step_until([&] {
        const auto r = drive->seen(hold), leave = drive->seen("##voice_leave");
        return r && leave && r->max_y - r->min_y > 1.5f * ImGui::GetTextLineHeight();
    })) << "the line does not wrap in a narrow sidebar";
    EXPECT_LE(drive->seen(hold)->max_x, drive->seen("##voice_leave")->max_x + 1);
    ASSERT_TRUE(drive->seen("voice panel end") && drive->seen("##VoicePanel"));
    EXPECT_NEAR(drive->seen("voice panel end")->min_y, drive->seen("##VoicePanel")->max_y, 1.0)
        << "the panel is not as high as the wrapped line makes it";
    drive->screenshot(dir, "voice_ptt_narrow.png");
    SDL_SetWindowSize(h->app->window, 1280, 720);
    ASSERT_TRUE(drive->hover("##voice_mic"));
    EXPECT_TRUE(drive->visible("tooltip Mute microphone", 10000)) << "not muted: the key decides";
    EXPECT_FALSE(drive->seen("mark M"));
    EXPECT_TRUE(silent()) << "the key is not held";
    key(true);
    EXPECT_TRUE(sends());
    EXPECT_TRUE(drive->visible("TRANSMITTING"));
    drive->screenshot(dir, "voice_ptt_held.png");
    key(false);
    EXPECT_TRUE(silent());

    size_t n = own_updates().size();
    ASSERT_TRUE(drive->click("##voice_mic"));
    ASSERT_TRUE(server_hears(n, true, false));
    EXPECT_TRUE(drive->visible("mark M"));
    EXPECT_FALSE(drive->seen(hold)) << "muted, the key opens nothing and is not offered";
    ASSERT_TRUE(drive->hover("##voice_mic"));
    EXPECT_TRUE(drive->visible("tooltip Unmute microphone (then PTT key opens mic)", 10000));
    key(true);
    EXPECT_TRUE(silent()) << "muted, the key opens nothing";
    key(false);
    n = own_updates().size();
    ASSERT_TRUE(drive->click("##voice_mic"));
    ASSERT_TRUE(server_hears(n, false, false));
    EXPECT_TRUE(silent()) << "unmuted, still only the key opens the microphone";

    n = own_updates().size();
    ASSERT_TRUE(drive->click("##voice_headphones"));
    ASSERT_TRUE(server_hears(n, true, true));
    key(true);
    EXPECT_TRUE(silent()) << "deafened, the key opens nothing";
    key(false);
}

// A DM call through the server in push-to-talk: the bar names the key to hold as a label, says
// "Talking" while it sends, and shows nothing of the key while muted, when the key sends nothing.
TEST_F(VoiceTalk, TheCallBarNamesTheKeyToHoldAndSaysWhenItSends) {
    sign_in("bob", {"--voice", "--calls", "--call-conversation", std::to_string(kConversation), "--user", "bob:pass-bob",
                    "--user", "ann:pass-ann"});
    // The call world seals no conversation key for the call: one of the test's own.
    h->app->dm_call_key = [](uint64_t) { return std::vector<uint8_t>(32, 0x5A); };
    std::filesystem::create_directories(dir + "/ann");
    jevtest::Driver ann(dir + "/ann", dir + "/quiet.raw", dir + "/ann_out.raw");
    ASSERT_EQ(ann.cmd("login " + std::to_string(server.port) + " ann pass-ann"), "ok");
    ASSERT_EQ(ann.cmd("set notification_sounds=0"), "ok");
    ASSERT_EQ(ann.cmd("call " + std::to_string(kConversation)), "ok");
    ASSERT_TRUE(drive->visible("Accept##dm_ring", 20000));
    ASSERT_TRUE(drive->click("Accept##dm_ring"));
    ASSERT_TRUE(drive->step_until([&] { return state().dm_call.state == dm_call::kInProgress && voice().running.load(); }));
    token = hex(state().dm_call.session_token);
    const std::string hold = "talk state Hold Right Ctrl to talk";
    ASSERT_TRUE(drive->visible(hold));
    EXPECT_FALSE(drive->seen("PTT")) << "no button that does nothing";
    EXPECT_TRUE(drive->seen("Mute##call"));
    // A label, not a button: under the pointer, no item is hovered.
    ASSERT_TRUE(drive->hover(hold));
    EXPECT_EQ(ImGui::GetCurrentContext()->HoveredIdPreviousFrame, 0u) << "the talk state is an item";
    drive->screenshot(dir, "call_bar_ptt.png");
    EXPECT_TRUE(silent());

    key(true);
    EXPECT_TRUE(drive->visible("talk state Talking"));
    EXPECT_TRUE(sends());
    drive->screenshot(dir, "call_bar_talking.png");
    key(false);
    EXPECT_TRUE(drive->visible(hold));
    EXPECT_TRUE(silent());

    ASSERT_TRUE(drive->click("Mute##call"));
    ASSERT_TRUE(drive->visible("Unmute##call"));
    EXPECT_TRUE(drive->step_until([&] { return !drive->seen(hold) && !drive->seen("talk state Talking"); }));
    key(true);
    EXPECT_TRUE(silent()) << "muted, the key opens nothing";
    EXPECT_FALSE(drive->seen("talk state Talking"));
    key(false);
    drive->screenshot(dir, "call_bar_muted.png");
    EXPECT_EQ(ann.cmd("hangup"), "ok");
}

// An open microphone in a voice room, the real loop left alone: while the user speaks it builds
// frames at the meters' rate, not at the display's; once the tone has ended the microphone
// still sends its silence frames, yet nobody shows as speaking and the loop rests, with a frame
// for the session timer's second and little else.
// A 440 Hz tone whose loudness steps between two levels every 250 ms, both of them speech: the
// meters move all along and the speaking mark stays.
void write_varying_tone(const std::string& path, double seconds) {
    std::vector<int16_t> s(static_cast<size_t>(48000 * seconds));
    for (size_t i = 0; i < s.size(); ++i) {
        const double amplitude = (i / 12000) % 2 == 0 ? 0.3 : 0.05;
        s[i] = static_cast<int16_t>(amplitude * 32767 * std::sin(2 * 3.14159265358979 * 440 * static_cast<double>(i) / 48000));
    }
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(s.data()), static_cast<std::streamsize>(s.size() * 2));
}

// Pixels of a frame from the test frames, top row first.
struct Shot {
    std::vector<uint8_t> px;
    int w = 0, h = 0;
    const uint8_t* at(int x, int y) const { return &px[(static_cast<size_t>(h - 1 - y) * w + x) * 4]; }
    bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < w && y < h; }
};

// Pixels of the speaking colour (the rings and the outline) in a rectangle.
int green_pixels(const Shot& s, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            if (!s.inside(x, y)) continue;
            const uint8_t* p = s.at(x, y);
            n += p[1] > 120 && p[1] > p[0] + 50 && p[1] > p[2] + 30;
        }
    return n;
}

// Pixels that differ between two shots of one size in a rectangle.
int differing(const Shot& a, const Shot& b, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (a.inside(x, y)) n += std::memcmp(a.at(x, y), b.at(x, y), 4) != 0;
    return n;
}

// The real loop in a room: while the user speaks the ring shows and the meter moves, drawn
// only where it changes; once the tone ends the ring goes, and the quiet room draws nothing but
// the session timer's second. What the window then shows, drawn in parts all along, is what a
// whole redraw shows.
TEST_F(VoiceTalk, AQuietRoomLetsTheWindowRest) {
    using Clock = std::chrono::steady_clock;
    auto& app = *h->app;
    app.config.voice_mode = 0;
    app.config.noise_gate_threshold = 0.0f;
    app.test_frames_in_part = true;
    write_varying_tone(dir + "/mic.raw", 8);  // then SDL's disk audio reads silence
    sign_in("bob", {"--voice", "--user", "bob:pass-bob"});
    join_room();
    SDL_ShowWindow(app.window);
    // Where the own row and the header stand once the panel holds still.
    std::optional<JevTestRect> row, header, last;
    int same = 0;
    ASSERT_TRUE(drive->step_until([&] {
        const auto r = drive->seen("voice user bob");
        same = r && last && std::memcmp(&*r, &*last, sizeof *r) == 0 ? same + 1 : 0;
        last = r;
        header = drive->seen("FX##voice");
        return same >= 3 && header;
    })) << "the own row in the voice panel";
    row = last;
    const float s = app.config.font_scale;
    // The avatar and its rings stand left of the name, the microphone's meter under the row.
    const int ring_x0 = static_cast<int>(row->min_x - 50 * s), ring_x1 = static_cast<int>(row->min_x - 1);
    const int ring_y0 = static_cast<int>(row->min_y - 14 * s), ring_y1 = static_cast<int>(row->max_y + 14 * s);
    const int wave_x0 = static_cast<int>(row->max_x), wave_x1 = static_cast<int>(row->max_x + 100 * s);
    const int wave_y0 = static_cast<int>(row->max_y + 8 * s), wave_y1 = static_cast<int>(row->max_y + 45 * s);

    std::atomic<int> built{0};
    std::atomic<bool> moving{true}, marked{false};
    // A shot of the frame last drawn, taken on the loop's thread; `whole` then draws that frame
    // again without the parts, into a PNG.
    std::atomic<int> want{0};  // 1: a shot, 2: a shot and a whole redraw after it, 3: a shot kept as a PNG
    std::atomic<bool> taken{false};
    Shot shot;
    app.test_frame_hook = [&] {
        ++built;
        moving = state().voice_moving;
        bool any = false;
        if (const auto it = state().voice_users.find(state().voice_channel_id); it != state().voice_users.end())
            for (const auto& u : it->second) any = any || u.speaking;
        marked = any;
        app.test_frames_in_part = true;
        const int w = want.exchange(0);
        if (w == 3) app.test_frames->save_png(dir + "/voice_room_speaking.png");
        if (w != 0 && app.test_frames->read_pixels()) {
            shot = {app.test_frames->pixels, app.test_frames->width, app.test_frames->height};
            if (w == 2) {
                app.test_frames_in_part = false;
                app.test_frame_path = dir + "/quiet_room_whole.png";
            }
            taken = true;
        }
    };
    const auto until = [](const std::function<bool()>& done, int ms) {
        const auto give_up = Clock::now() + std::chrono::milliseconds(jevtest::load_tolerant_ms(ms));
        while (!done()) {
            if (Clock::now() > give_up) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    };
    const auto take = [&](int what, Shot& into) {
        taken = false;
        want = what;
        app.request_frame();
        if (!until([&] { return taken.load(); }, 5000)) return false;
        into = shot;
        return true;
    };
    bool spoke = false, quiet = false, marked_quiet = false, shots = false, meter_moved = false;
    int built_speaking = 0, built_quiet = 0;
    uint64_t drawn_speaking = 0, in_part_speaking = 0, drawn_quiet = 0, in_part_quiet = 0, sent_quiet = 0;
    Shot speaking_a, speaking_b, quiet_parts, quiet_whole;
    h->run_loop_while([&] {
        spoke = until([&] { return voice().speaking.load() && marked.load(); }, 10000);
        if (!spoke) return;
        {
            const int b0 = built;
            const uint64_t d0 = app.frames_drawn, p0 = app.frames_drawn_in_part;
            if (!take(1, speaking_a)) return;
            for (int i = 0; i < 3; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(130));
                if (!take(i == 2 ? 3 : 1, speaking_b)) return;
                meter_moved = meter_moved || differing(speaking_a, speaking_b, wave_x0, wave_y0, wave_x1, wave_y1) > 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            built_speaking = built - b0;
            drawn_speaking = app.frames_drawn - d0;
            in_part_speaking = app.frames_drawn_in_part - p0;
        }
        // The meters fall and their waveforms run out after the tone.
        quiet = until([&] { return !voice().speaking.load() && !moving.load(); }, 20000);
        if (!quiet) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const int b0 = built;
        const uint64_t d0 = app.frames_drawn, p0 = app.frames_drawn_in_part, s0 = voice().totals.sent.load();
        const auto end = Clock::now() + std::chrono::seconds(3);
        while (Clock::now() < end) {
            marked_quiet = marked_quiet || marked.load();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        built_quiet = built - b0;
        drawn_quiet = app.frames_drawn - d0;
        in_part_quiet = app.frames_drawn_in_part - p0;
        sent_quiet = voice().totals.sent.load() - s0;
        shots = take(2, quiet_parts) && take(1, quiet_whole);
    });
    app.test_frame_hook = nullptr;
    for (const char* png : {"voice_room_speaking.png", "quiet_room_whole.png"})
        if (std::filesystem::exists(dir + "/" + png)) jevtest::keep_copy(dir + "/" + png, png);
    std::printf("speaking 1 s: %d frames built, %llu drawn (%llu in part); quiet 3 s: %d built, %llu drawn (%llu in part), "
                "%llu frames sent\n",
                built_speaking, static_cast<unsigned long long>(drawn_speaking),
                static_cast<unsigned long long>(in_part_speaking), built_quiet, static_cast<unsigned long long>(drawn_quiet),
                static_cast<unsigned long long>(in_part_quiet), static_cast<unsigned long long>(sent_quiet));
    ASSERT_TRUE(spoke) << "the tone never showed the user speaking";
    ASSERT_EQ(speaking_a.w, speaking_b.w);
    EXPECT_LE(built_speaking, 40) << "a speaking room is built at the meters' rate";
    EXPECT_LE(drawn_speaking, 35u) << "a speaking room is drawn at the meters' rate";
    EXPECT_GE(in_part_speaking + 2, drawn_speaking) << "the meters are drawn without the rest of the window";
    EXPECT_TRUE(meter_moved) << "the meter stood still";
    const int ring_speaking = green_pixels(speaking_b, ring_x0, ring_y0, ring_x1, ring_y1);
    ASSERT_TRUE(quiet) << "the user still speaks, or a meter still moves, after the tone";
    EXPECT_FALSE(marked_quiet) << "silence shown as speaking";
    EXPECT_LE(built_quiet, 12);
    EXPECT_LE(drawn_quiet, 6u);
    EXPECT_EQ(drawn_quiet, in_part_quiet) << "the quiet room drew the whole window";
    ASSERT_TRUE(shots);
    const int ring_quiet = green_pixels(quiet_parts, ring_x0, ring_y0, ring_x1, ring_y1);
    std::printf("speaking colour around the avatar: %d pixels speaking, %d quiet\n", ring_speaking, ring_quiet);
    EXPECT_GE(ring_speaking, ring_quiet + 40) << "no speaking ring shown while the user spoke";
    // The session timer's line may tick between the two shots; the rest must be the same.
    const int header_y0 = static_cast<int>(header->min_y - 3), header_y1 = static_cast<int>(header->max_y + 3);
    EXPECT_EQ(differing(quiet_parts, quiet_whole, 0, 0, quiet_parts.w, header_y0) +
                  differing(quiet_parts, quiet_whole, 0, header_y1, quiet_parts.w, quiet_parts.h),
              0)
        << "what was drawn in parts differs from the whole frame";
    EXPECT_EQ(green_pixels(quiet_whole, ring_x0, ring_y0, ring_x1, ring_y1), ring_quiet);
}

}  // namespace
