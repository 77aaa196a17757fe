// The microphone test of the settings window in the real client, fed by SDL's disk audio
// driver: a loud recording fills the meter, a quiet one stays low, the meter falls to silence
// once the recording ends, and stopping closes the device. The meter takes one block a frame,
// so the recording runs until the meter has shown it, however slow the frames come, and is
// then cut short (the driver reads silence past its end).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "client/ui/ui_manager.h"
#include "tests/client/app/app_harness.h"
#include "tests/client/app/driver_process.h"

using jevtest::AppHarness;
using jevtest::UiDriver;

namespace {

TEST(MicrophoneTest, MeterFollowsTheRecordingAndStopCloses) {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    auto h = std::make_unique<AppHarness>("app_microphone");
    const std::string dir = h->dir;
    setenv("SDL_DISKAUDIOFILE", (dir + "/speakers.raw").c_str(), 1);
    std::string why;
    if (!h->start(why)) GTEST_SKIP() << why;
    auto& win = h->app->ui->settings_window;
    {
        UiDriver ui(*h);
        // Opened from the login window, as a user does, so that it lies over it.
        ui.frames(2);
        h->app->ui->settings_open = true;
        ui.frames(3);
        // 3 x RMS of the tone, clamped to 1: 0.5 gives 1.0, 0.04 about 0.085.
        struct Case {
            const char* name;
            double amplitude;
            float peak_min, peak_max;
        };
        for (const Case& c : {Case{"loud", 0.5, 0.9f, 1.0f}, Case{"quiet", 0.04, 0.05f, 0.12f}}) {
            const std::string file = dir + "/" + c.name + ".raw";
            jevtest::write_tone(file, 60, 0, c.amplitude);
            setenv("SDL_DISKAUDIOFILEIN", file.c_str(), 1);
            ASSERT_TRUE(h->pump_until([&] { return ui.shown("Start Mic Test"); }, 10000)) << c.name;
            ui.click("Start Mic Test");
            ASSERT_TRUE(win.mic_test_active) << c.name << ": the disk capture device did not open";
            ASSERT_TRUE(h->pump_until([&] { return win.mic_peak >= c.peak_min; }, 30000)) << c.name << " peak " << win.mic_peak;
            EXPECT_LE(win.mic_peak, c.peak_max) << c.name;
            if (std::string(c.name) == "loud") {
                h->app->test_frame_path = dir + "/meter.png";
                ui.frames(2);
                if (const char* keep = std::getenv("JEV_KEEP_SCREENSHOTS"))
                    std::filesystem::copy_file(dir + "/meter.png", std::string(keep) + "/mic_meter.png",
                                               std::filesystem::copy_options::overwrite_existing);
            }
            // After the recording the driver delivers silence: the meter falls to the floor.
            std::filesystem::resize_file(file, 0);
            EXPECT_TRUE(h->pump_until([&] { return win.mic_smoothed <= 0.0001f; }, 15000)) << c.name << " " << win.mic_smoothed;
            ASSERT_TRUE(ui.shown("Stop Mic Test"));
            ui.click("Stop Mic Test");
            EXPECT_FALSE(win.mic_test_active);
            EXPECT_EQ(win.mic_peak, 0.0f);
        }
    }
    h.reset();
    std::filesystem::remove_all(dir);
}

}  // namespace
