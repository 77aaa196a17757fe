// The soundboard page of the settings window in the real client against the fixture's
// administration world: the size limit, the name taken from the file, the MIME type by
// extension.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "client/ui/ui_manager.h"
#include "core/paths.h"
#include "core/records_media.h"
#include "tests/client/app/app_harness.h"
#include "client/state/connection_codes.h"

using jevtest::AppHarness;
using jevtest::ChatServer;
using jevtest::UiDriver;
namespace conn = quarn::client::conn;

namespace {

// Decodes the server's whole frame record anew at each call, so the result grows over the test and
// keeps the order of arrival. A frame of the right type that doesn't decode is left out and so
// isn't counted.
std::vector<quarn::MediaUploadStart> starts(const ChatServer& server) {
    std::vector<quarn::MediaUploadStart> out;
    for (const jevtest::Frame& f : server.frames()) {
        if (f.type != static_cast<uint16_t>(quarn::MessageType::MediaUploadStart)) continue;
        quarn::BinaryReader r(f.payload.data(), f.payload.size());
        quarn::MediaUploadStart m;
        if (quarn::deserialize(r, m)) out.push_back(m);
    }
    return out;
}

TEST(SettingsSoundboard, LimitNameAndTypeOfAnUpload) {
    auto h = std::make_unique<AppHarness>("app_settings_soundboard");
    // A copy, since the folder is removed after the harness that names it is gone.
    const std::string dir = h->dir;
    ASSERT_TRUE(jevtest::make_server_key(dir, "server"));
    ChatServer server;
    ASSERT_TRUE(server.start(dir, dir + "/server.crt", dir + "/server.key", 0,
                             {"--user", "demo:demo-pass", "--demo", "--quiet", "--admin"}));
    std::string why;
    if (!h->start(why)) GTEST_SKIP() << why;
    auto& state = h->app->state;
    std::string answer;
    // The callback holds a reference to `answer`: each case sets the path before its click, and
    // the override is cleared while the string still lives.
    quarn::set_file_dialog_override([&](const quarn::FileDialogCall&) { return answer; });
    {
        // The block ends the driver, which is built on the harness, before `h.reset()`.
        UiDriver ui(*h);
        h->log_in(server.port, "demo", "demo-pass", false);
        ASSERT_TRUE(h->pump_until([&] { return state.connection_state == conn::kLoggedIn; }, 15000)) << state.auth_error;
        h->app->ui->settings_open = true;
        ASSERT_TRUE(h->pump_until([&] { return ui.shown("Soundboard"); }, 15000)) << "no soundboard page for an administrator";
        ui.click("Soundboard");
        struct Case {
            const char* file;
            size_t size;
            bool accepted;
            const char* mime;
        };
        // The limit is inclusive: 10 * 1024 * 1024 = 10485760 bytes pass and one byte more is
        // refused. An empty file is refused with the same message. The upper-case extension still
        // gives audio/mpeg, and an unknown one falls back to application/octet-stream.
        const Case cases[] = {
            {"loud.wav", 10485761, false, nullptr},
            {"empty.wav", 0, false, nullptr},
            {"laugh.MP3", 10485760, true, "audio/mpeg"},
            {"clip.xyz", 3000, true, "application/octet-stream"},
        };
        // Accepted uploads so far, which is also the index of the next announcement.
        size_t sent = 0;
        for (const Case& c : cases) {
            answer = dir + "/" + c.file;
            // `resize_file` needs an existing file; it then extends it with zeros, so no content
            // has to be written.
            std::ofstream(answer, std::ios::binary).close();
            std::filesystem::resize_file(answer, c.size);
            ASSERT_TRUE(h->pump_until([&] { return ui.shown("Choose Audio File...##sb_settings"); }, 60000)) << c.file;
            ui.click("Choose Audio File...##sb_settings");
            // No wait here: the refusal must already show when the click returns.
            if (!c.accepted) {
                EXPECT_EQ(state.soundboard_upload_status, "File too large (max 10MB)") << c.file;
                EXPECT_EQ(starts(server).size(), sent) << c.file << " was announced";
                ui.frames(2);
                EXPECT_TRUE(ui.shown("Choose Audio File...##sb_settings"));
                // The empty name field took the refused file's stem; emptied for the next case.
                auto& name = h->app->ui->settings_window.sb_name;
                EXPECT_EQ(std::string(name), std::filesystem::path(c.file).stem().string());
                name[0] = '\0';
                continue;
            }
            ASSERT_TRUE(h->pump_until([&] { return starts(server).size() == sent + 1; }, 15000)) << c.file;
            // laugh.MP3 reads index 0 and leaves `sent` at 1; clip.xyz then waits for two
            // announcements and reads index 1.
            const quarn::MediaUploadStart start = starts(server)[sent++];
            EXPECT_EQ(start.file_name, c.file);
            EXPECT_EQ(start.size, c.size);
            // Refused cases have left through `continue`, so `c.mime` is never null here.
            EXPECT_EQ(start.mime_type, c.mime);
        }
    }
    quarn::set_file_dialog_override(nullptr);
    // Client first, then server, and the folder last, as it holds the server's key and
    // certificate.
    h.reset();
    server.kill();
    std::filesystem::remove_all(dir);
}

}  // namespace
