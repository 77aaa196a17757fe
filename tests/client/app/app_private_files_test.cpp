// A signed-in session with voice and a watched stream, run as jev_client runs (its output
// appended to the log file) under a permissive umask: every file and folder the client made is
// the user's alone, and a streamer's name from the server cannot forge a line of the log.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/app/log_file.h"
#include "client/av/voice_actions.h"
#include "core/binary_io.h"
#include "core/records_video.h"
#include "client/ui/ui_manager.h"
#include "tests/client/app/app_harness.h"
#include "tests/client/app/driver_process.h"
#include "tests/client/app/window_driver.h"
#include "tests/support/test_support.h"
#include "client/state/connection_codes.h"
namespace conn = quarn::client::conn;

namespace fs = std::filesystem;

namespace {

// Environment variables set for one test and put back after it.
class ScopedEnv {
public:
    void set(const char* name, const std::string& value) {
        const char* old = std::getenv(name);
        saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) setenv(it->first.c_str(), it->second->c_str(), 1);
            else unsetenv(it->first.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Standard output and error sent elsewhere and brought back.
class SavedStreams {
public:
    SavedStreams() : out_(::dup(1)), err_(::dup(2)) {}
    void restore() {
        if (out_ < 0) return;
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(out_, 1);
        ::dup2(err_, 2);
        ::close(out_);
        ::close(err_);
        out_ = err_ = -1;
    }
    ~SavedStreams() { restore(); }

private:
    int out_, err_;
};

}  // namespace

TEST(PrivateFiles, EverythingASignedInSessionWithVoiceMadeIsTheUsersAlone) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    const std::string peer = jevtest::make_temp_dir("private_files_server");
    if (!jevtest::make_server_key(peer, "server")) GTEST_SKIP() << "needs /usr/bin/openssl to make the server key";
    jevtest::write_file(peer + "/mic.raw", "");
    ScopedEnv env;
    env.set("SDL_AUDIODRIVER", "disk");
    env.set("SDL_DISKAUDIOFILEIN", peer + "/mic.raw");
    env.set("SDL_DISKAUDIOFILE", peer + "/speakers.raw");
    jevtest::ChatServer server;
    ASSERT_TRUE(server.start(peer, peer + "/server.crt", peer + "/server.key", 0,
                             {"--voice", "--user", "ann:pass-ann", "--user", "bob:pass-bob"}));

    auto h = std::make_unique<jevtest::AppHarness>("private_files");
    const std::string home = h->dir;
    // The per-user folders of the desktop lie inside the client's folder, so that the walk
    // below sees everything the client made.
    ::mkdir((home + "/tmp").c_str(), 0700);
    env.set("XDG_CONFIG_HOME", home + "/config");
    env.set("TMPDIR", home + "/tmp");
    const mode_t old_umask = ::umask(022);
    {
        SavedStreams streams;
        ASSERT_EQ(::chdir(home.c_str()), 0);
        quarn::client::rotate_log_at_start();
        quarn::client::redirect_output_to_log();
        std::string why;
        if (!h->start(why)) {
            streams.restore();
            ::umask(old_umask);
            GTEST_SKIP() << why;
        }
        h->app->config.notification_sounds = false;
        bool signed_in = false, joined = false, watched = false;
        {
            // Ends before the harness it drives.
            jevtest::WindowDriver drive(*h);
            h->log_in(server.port, "ann", "pass-ann", true);
            signed_in = drive.step_until([&] { return h->app->state.connection_state == conn::kLoggedIn && h->app->ui->splash_done; });
            if (signed_in) {
                auto& s = h->app->state;
                quarn::client::ui::join_voice_channel(s, *h->app->net, h->app->voice, 5);
                joined = drive.step_until([&] { return h->app->voice.running.load(); });
                s.voice_session_start = std::chrono::system_clock::now() - std::chrono::seconds(60);
                quarn::client::ui::leave_channel_voice(s, *h->app->net, h->app->voice);
                // A stream whose streamer's name carries a line of its own.
                quarn::VideoStreamStarted started;
                started.channel_id = 5;
                started.user_id = 2;
                started.username = "bob\n[00:00:00.000] [ERROR] [App] forged";
                started.session_token.fill(0x42);
                started.width = 320;
                started.height = 240;
                quarn::BinaryWriter w;
                quarn::serialize(w, started);
                s.handle_message(quarn::MessageType::VideoStreamStarted, w.data(), w.size());
                quarn::VideoWatchResponse answer;
                answer.success = true;
                answer.user_id = 2;
                answer.session_token = started.session_token;
                answer.width = 320;
                answer.height = 240;
                quarn::BinaryWriter a;
                quarn::serialize(a, answer);
                s.handle_message(quarn::MessageType::VideoWatchResponse, a.data(), a.size());
                watched = drive.step_until([&] {
                    std::lock_guard<std::mutex> lock(h->app->viewers_mutex);
                    return h->app->viewers.count(2) != 0;
                });
                // The viewer writes its own start line into the same log.
                drive.step_until([&] { return jevtest::read_file(home + "/jev_client.log").find("[VideoPlayer] Starting") != std::string::npos; }, 10000);
                h->app->stop_watching(2);
                drive.step_until([] { return false; }, 300);
            }
        }
        h.reset();
        streams.restore();
        ASSERT_TRUE(signed_in) << "no sign-in";
        ASSERT_TRUE(joined) << "no voice";
        EXPECT_TRUE(watched) << "no viewer";
    }
    ::umask(old_umask);

    EXPECT_TRUE(fs::is_regular_file(home + "/jev_client.log"));
    const std::string log = jevtest::read_file(home + "/jev_client.log");
    EXPECT_NE(log.find("bob\\n[00:00:00.000]"), std::string::npos) << "the name is logged, escaped";
    EXPECT_EQ(log.find("\n[00:00:00.000] [ERROR] [App] forged"), std::string::npos);
    EXPECT_TRUE(fs::is_regular_file(home + "/voice_sessions.log")) << "beside the other per-user files";
    size_t seen = 0;
    for (auto it = fs::recursive_directory_iterator(home); it != fs::recursive_directory_iterator(); ++it) {
        struct stat st {};
        ASSERT_EQ(::lstat(it->path().c_str(), &st), 0) << it->path();
        ++seen;
        const unsigned mode = st.st_mode & 0777;
        if (S_ISDIR(st.st_mode)) EXPECT_EQ(mode, 0700u) << it->path();
        else EXPECT_EQ(mode & 077, 0u) << it->path() << " is " << std::oct << mode;
    }
    EXPECT_GE(seen, 5u);
    server.kill();
    if (!HasFailure()) {
        fs::remove_all(home);
        fs::remove_all(peer);
    }
}
