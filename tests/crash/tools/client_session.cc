// A whole client session for the crash and soak tests: the App as jev_client runs it, in the
// working directory given, signed in to the fixture server, doing what a user does until it is
// killed (crash) or its minutes are over (soak).
//
//   jev_client_session crash DIR PORT SEED
//   jev_client_session soak DIR PORT MINUTES
//
// The App's own output goes to DIR/jev_client.log, as with jev_client. What the caller needs to
// know is written as lines on standard output with write(2), so that a line printed before a
// SIGKILL is never lost in a buffer:
//   ready MS SAVED_LOGIN PRELOADED   signed in, the stored history in the model and on screen;
//                                    MS counted from the start of the process
//   try voice_bitrate N              a settings save begins
//   saved voice_bitrate N            ... and save_to_file said it was stored
//   remembered                       a save holding the remembered login succeeded
//   sent CONVERSATION TEXT           a DM went out (the server's DmAck records say what was stored)
//   draft CHANNEL TEXT               the composer holds this draft (kept on disk at a clean quit)
//   media-scope SCOPE                the media cache's server scope, given once signed in
//   cached ID                        a download is in the model and both its cache files exist
//   media-clear                      this server's cache files are being removed
//   direct-on FINGERPRINT CODE       Direct mode runs and its relay is connected (crash, with
//                                    JEV_CRASH_DIRECT="RELAY_URL CONTACT_CODE" set)
//   contact-added                    the contact of that code was added and the book saved
//   quitting / quit-done             a clean shutdown begins / has ended
//   sample {json}                    soak: one minute's figures
//   end SIGNED_IN                    soak: the minutes are over (1: signed in again by then)
//   failed WHY                       the session could not go on (exit status 2)
#include <SDL.h>
#include <dirent.h>
#include <malloc.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "client/app/app.h"
#include "client/app/log_file.h"
#include "client/app/login_window.h"
#include "client/direct/contact_codes.h"
#include "client/e2e/key_store.h"
#include "client/ui/ui_manager.h"
#include "core/binary_io.h"
#include "core/crypto.h"
#include "core/crypto_aad.h"
#include "core/paths.h"
#include "core/records_dm.h"
#include "client/state/connection_codes.h"
namespace conn = quarn::client::conn;

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator keeps its own count; malloc's figures would not see it.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

using quarn::BinaryWriter;
using quarn::MessageType;
using quarn::client::App;

namespace {

const auto kStart = std::chrono::steady_clock::now();
int g_out = 1;

int64_t ms_since_start() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - kStart).count();
}

void say(const char* format, ...) {
    char line[4096];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(line, sizeof line - 1, format, ap);
    va_end(ap);
    if (n < 0) return;
    if (n > static_cast<int>(sizeof line) - 2) n = static_cast<int>(sizeof line) - 2;
    line[n++] = '\n';
    for (int done = 0; done < n;) {
        const ssize_t w = ::write(g_out, line + done, static_cast<size_t>(n - done));
        if (w <= 0) return;
        done += static_cast<int>(w);
    }
}

int64_t thread_cpu_us() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000000LL + ts.tv_nsec / 1000;
}

[[noreturn]] void fail(const char* why) {
    say("failed %s", why);
    std::_Exit(2);
}

constexpr const char* kUser = "alice";
constexpr const char* kPassword = "secret";
constexpr uint64_t kOneToOne = 5001;
// The files the crash test has the fixture serve: ids kFirstMedia onwards.
constexpr uint64_t kFirstMedia = 71001;
constexpr int kMediaFiles = 8;

// Rows of a conversation in the history file before the App opens it.
int stored_messages(const std::string& db_path, uint64_t conversation) {
    sqlite3* db = nullptr;
    int count = 0;
    if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM dm_messages WHERE conversation_id = ?", -1, &st, nullptr) ==
            SQLITE_OK) {
            sqlite3_bind_int64(st, 1, static_cast<sqlite3_int64>(conversation));
            if (sqlite3_step(st) == SQLITE_ROW) count = sqlite3_column_int(st, 0);
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return count;
}

class Session {
public:
    Session(const std::string& dir, int port) : dir_(dir), port_(port) {}

    void start() {
        const std::string account = quarn::client::KeyStore::account_dir(kUser, "127.0.0.1", static_cast<uint16_t>(port_));
        expected_preload_ = std::min(stored_messages(account + "/dm_history.db", kOneToOne), 100);
        app.test_mode = true;
        std::vector<std::string> words = {"jev_client"};
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        if (!app.init(static_cast<int>(words.size()), argv.data())) fail("init");
        start_direct();
        // Signing on, so that the session makes and keeps its signing key beside the DM key.
        app.config.sign_messages = true;
        auto& lw = app.ui->login_window;
        app.step();  // the first draw fills the form from the settings, the saved login too
        const bool saved = lw.using_saved_credential;
        lw.apply_server("127.0.0.1", static_cast<uint16_t>(port_));
        if (!saved) {
            std::snprintf(lw.username, sizeof lw.username, "%s", kUser);
            std::snprintf(lw.password, sizeof lw.password, "%s", kPassword);
        }
        lw.remember_me = true;
        // The client itself ends every attempt (signed in, refused, lost or timed out), so this
        // waits for that however long a loaded machine takes. A time-out is tried again, as a
        // user would; anything else ends the session.
        for (int attempt = 1;; ++attempt) {
            lw.submit(quarn::client::AppState::PendingAuth::Login, app.state, *app.net, app.config);
            pump_until([&] { return app.state.connection_state == conn::kLoggedIn || app.state.connection_state == conn::kLoggedOut; });
            if (app.state.connection_state == conn::kLoggedIn) break;
            const std::string why = "sign-in: " + app.state.auth_error;
            if (attempt == 3 || app.state.auth_error.find("timed out") == std::string::npos) fail(why.c_str());
            std::fprintf(stderr, "[Session] %s; again\n", why.c_str());
        }
        // History on screen: the stored messages back in the model (the session's start loads
        // them at once) and the conversation drawn.
        pump_until([&] { return app.session_started || app.state.connection_state != conn::kLoggedIn; });
        if (preloaded() < expected_preload_) {
            const std::string why = "history: " + std::to_string(preloaded()) + " of " + std::to_string(expected_preload_) +
                                    " stored messages loaded" + (app.session_started ? "" : " (signed out before the session began)");
            fail(why.c_str());
        }
        app.state.friends_view_open = false;
        app.state.current_dm_id = kOneToOne;
        app.step();
        say("ready %lld %d %d", static_cast<long long>(ms_since_start()), saved ? 1 : 0, preloaded());
        say("media-scope %s", app.state.media_cache.server_scope().c_str());
    }

    // Downloads of the fixture's served files (--media-dir) into the per-server disk cache.
    void download(uint64_t id) {
        auto& cache = app.state.media_cache;
        if (clearing_) return;
        // A file indexed from an earlier run is read back from the folder, anything else is asked for.
        const int32_t state = cache.get_state(id);
        if (state == quarn::client::MediaState::NotLoaded || state == quarn::client::MediaState::OnDisk)
            cache.request_download(id, *app.net);
        downloading_.push_back(id);
    }

    // Removing the files while a store job is running could take a file written after the
    // line: the next download waits until the removal is done.
    void clear_media() {
        say("media-clear");
        app.state.media_cache.clear_disk_cache(false);
        downloading_.clear();
        clearing_ = true;
    }

    void note_media() {
        auto& cache = app.state.media_cache;
        if (clearing_ && !cache.busy()) clearing_ = false;
        for (size_t i = 0; i < downloading_.size();) {
            const uint64_t id = downloading_[i];
            const int32_t state = cache.get_state(id);
            const std::string bin = cache.get_disk_path(id);
            if (state == quarn::client::MediaState::Ready && !bin.empty() &&
                ::access((bin.substr(0, bin.size() - 4) + ".meta").c_str(), F_OK) == 0) {
                say("cached %llu", static_cast<unsigned long long>(id));
            } else if (state != quarn::client::MediaState::Failed) {
                ++i;
                continue;
            }
            downloading_.erase(downloading_.begin() + static_cast<long>(i));
        }
    }

    // Direct mode against the caller's relay, with one contact whose code it was handed; the
    // settings saves of the session keep these choices on disk.
    void start_direct() {
        const char* spec = std::getenv("JEV_CRASH_DIRECT");
        if (!spec || !*spec) return;
        const std::string text = spec;
        const size_t blank = text.find(' ');
        quarn::client::DirectContact contact;
        if (blank == std::string::npos || !quarn::client::parse_direct_contact_code(text.substr(blank + 1), &contact))
            fail("JEV_CRASH_DIRECT");
        contact_code_ = text.substr(blank + 1);
        contact_ = quarn::client::DirectIdentity::fingerprint_of(contact.sign_pub, contact.dh_pub);
        app.config.direct_enabled = true;
        app.config.direct_rendezvous = {{text.substr(0, blank), true}};
        app.config.direct_stun.clear();
        app.config.direct_use_servers = false;
        app.config.direct_name = "Alice";
        app.config.notification_sounds = false;
    }

    void note_direct() {
        const auto& st = app.state;
        if (!app.direct_mode || !st.direct_running) return;
        if (!direct_said_ && app.direct_mode->rendezvous_connected()) {
            direct_said_ = true;
            say("direct-on %s %s", st.direct_fingerprint.c_str(), st.direct_code.c_str());
        }
        if (adding_) {
            adding_ = false;
            bool saved = app.direct_mode->contacts.find(contact_) != nullptr;
            for (const auto& t : st.toasts) saved = saved && t.text.find("could not be saved") == std::string::npos;
            if (saved) say("contact-added");
        } else if (!added_ && !app.direct_mode->contacts.find(contact_)) {
            app.state.direct_add_request = contact_code_;
            adding_ = true;
        }
        added_ = added_ || adding_ || app.direct_mode->contacts.find(contact_);
    }

    bool direct_ready() const { return app.direct_mode && app.state.direct_running && app.direct_mode->contacts.find(contact_); }

    void send_direct(const std::string& text) {
        if (direct_ready()) app.state.direct_send_requests.push_back({contact_, text});
    }

    int preloaded() const {
        auto it = app.state.dm_messages.find(kOneToOne);
        return it == app.state.dm_messages.end() ? 0 : static_cast<int>(it->second.size());
    }

    void pump_until(const std::function<bool()>& done) {
        while (!done()) frame();
    }

    bool pump_until(const std::function<bool()>& done, int ms) {
        const int64_t end = ms_since_start() + ms;
        while (ms_since_start() < end) {
            frame();
            if (done()) return true;
        }
        return done();
    }

    // One turn of the loop as App::run takes it with the window in front: unless something
    // moves, wait for an event (a message from the network wakes it), then a frame.
    void frame() {
        if (!app.needs_animation()) SDL_WaitEventTimeout(nullptr, 50);
        // What App::step does, with the model's share (update) timed apart from drawing.
        if (!app.running) fail("the App stopped");
        const int64_t c0 = thread_cpu_us();
        const auto t0 = std::chrono::steady_clock::now();
        app.process_events();
        app.update();
        const auto t1 = std::chrono::steady_clock::now();
        app.state.animating = false;
        app.render();
        const auto t2 = std::chrono::steady_clock::now();
        update_us += std::chrono::duration_cast<std::chrono::microseconds>(t1 - t0).count();
        frame_us.push_back(std::chrono::duration_cast<std::chrono::microseconds>(t2 - t0).count());
        // The main thread's own work per frame, which a busy machine does not stretch.
        frame_cpu_us.push_back(thread_cpu_us() - c0);
        if (!downloading_.empty() || clearing_) note_media();
        if (!contact_.empty()) note_direct();
    }

    void change_setting(int n) {
        const int value = 8 + n % 505;
        app.config.voice_bitrate = value;
        say("try voice_bitrate %d", value);
        if (!app.config.save_to_file()) return;
        say("saved voice_bitrate %d", value);
        if (app.config.remember_password && !app.config.saved_password_hash.empty()) say("remembered");
    }

    bool send_dm(uint64_t conversation, const std::string& text) {
        auto key = app.state.dm_conversation_keys.find(conversation);
        if (key == app.state.dm_conversation_keys.end() || app.state.connection_state != conn::kLoggedIn) return false;
        quarn::DmSend m;
        m.conversation_id = conversation;
        m.ciphertext = quarn::crypto::aes256gcm_encrypt(
            key->second, std::vector<uint8_t>(text.begin(), text.end()),
            quarn::crypto::dm_message_aad(conversation, app.state.own_user_id));
        m.timestamp = quarn::now_ms();
        app.dm_history.note_sent_seal(conversation, m.ciphertext);
        BinaryWriter w;
        quarn::serialize(w, m);
        app.net->send(MessageType::DmSend, w);
        say("sent %llu %s", static_cast<unsigned long long>(conversation), text.c_str());
        return true;
    }

    void set_draft(uint32_t channel, const std::string& text) {
        app.state.drafts.set_channel(channel, text);
        say("draft %u %s", channel, text.c_str());
    }

    void quit() {
        say("quitting");
        app.shutdown();
        say("quit-done");
    }

    App app;
    std::vector<int64_t> frame_us, frame_cpu_us;
    int64_t update_us = 0;

private:
    std::string dir_;
    int port_;
    int expected_preload_ = 0;
    std::vector<uint64_t> downloading_;
    bool clearing_ = false;
    std::string contact_, contact_code_;
    bool direct_said_ = false, adding_ = false, added_ = false;
};

int crash(const std::string& dir, int port, unsigned seed) {
    Session s(dir, port);
    s.start();
    std::mt19937 rng(seed);
    // A save right after sign-in: from then on the settings file holds the remembered login.
    s.change_setting(static_cast<int>(rng() % 1000));
    int n = 0;
    for (;;) {
        const int64_t until = ms_since_start() + 20 + static_cast<int64_t>(rng() % 150);
        while (ms_since_start() < until) s.frame();
        ++n;
        switch (rng() % 9) {
            case 0:
            case 1: s.change_setting(static_cast<int>(rng() % 1000)); break;
            case 2:
            case 3: s.send_dm(rng() % 2 ? kOneToOne : kOneToOne + 1, "crash " + std::to_string(seed) + "-" + std::to_string(n)); break;
            case 4:
            case 5: s.set_draft(1 + rng() % 6, "draft " + std::to_string(seed) + "-" + std::to_string(n) + " =\\ end"); break;
            case 6:
                // A clean quit now and then, so that the shutdown's writes are killed too.
                if (rng() % 6 == 0) {
                    s.quit();
                    return 0;
                }
                break;
            case 7:
                if (rng() % 12 == 0) s.clear_media();
                else s.download(kFirstMedia + rng() % kMediaFiles);
                break;
            case 8: s.send_direct("direct " + std::to_string(seed) + "-" + std::to_string(n)); break;
            default: break;
        }
    }
}

int64_t status_field(const char* name) {
    std::ifstream in("/proc/self/status");
    const size_t len = std::strlen(name);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, len, name) == 0 && line.size() > len && line[len] == ':')
            return std::atoll(line.c_str() + len + 1);
    return -1;
}

int count_fds() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (const dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') ++n;
        ::closedir(d);
        --n;  // the listing's own descriptor
    }
    return n;
}

int64_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__)
    return static_cast<int64_t>(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 mi = mallinfo2();
    return static_cast<int64_t>(mi.uordblks + mi.hblkhd);
#endif
}

int64_t cpu_us(int who) {
    rusage ru{};
    ::getrusage(who, &ru);
    return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000000LL + ru.ru_utime.tv_usec + ru.ru_stime.tv_usec;
}

int soak(const std::string& dir, int port, double minutes) {
    Session s(dir, port);
    s.start();
    const int64_t sample_ms = std::max<int64_t>(5000, static_cast<int64_t>(std::min(60.0, minutes * 60 / 4) * 1000));
    const int64_t end = ms_since_start() + static_cast<int64_t>(minutes * 60000);
    int64_t next = ms_since_start() + sample_ms, cpu_before = cpu_us(RUSAGE_SELF), main_before = cpu_us(RUSAGE_THREAD);
    int n = 0, minute = 0;
    while (ms_since_start() < end) {
        s.frame();
        // The user's own part: a DM now and then, so both directions stay busy.
        if (++n % 500 == 0) s.send_dm(kOneToOne, "soak " + std::to_string(n));
        if (ms_since_start() < next) continue;
        next += sample_ms;
        ++minute;
        std::vector<int64_t>& f = s.frame_us;
        std::vector<int64_t>& fc = s.frame_cpu_us;
        std::sort(f.begin(), f.end());
        std::sort(fc.begin(), fc.end());
        const auto pick = [](const std::vector<int64_t>& v, double p) {
            return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<size_t>(p * v.size()))];
        };
        const auto pct = [&](double p) { return pick(f, p); };
        const int64_t cpu = cpu_us(RUSAGE_SELF), main_cpu = cpu_us(RUSAGE_THREAD);
        const auto& st = s.app.state;
        size_t messages = 0;
        for (const auto& [id, list] : st.channel_messages) messages += list.size();
        say("sample {\"n\":%d,\"t_ms\":%lld,\"rss_kb\":%lld,\"heap\":%lld,\"fds\":%d,\"threads\":%lld,"
            "\"frames\":%zu,\"frame_p50_us\":%lld,\"frame_p99_us\":%lld,\"frame_max_us\":%lld,\"cpu_us\":%lld,"
            "\"frame_cpu_p50_us\":%lld,\"frame_cpu_p99_us\":%lld,\"main_cpu_us\":%lld,\"update_us\":%lld,"
            "\"connected\":%d,\"model_messages\":%zu}",
            minute, static_cast<long long>(ms_since_start()), static_cast<long long>(status_field("VmRSS")),
            static_cast<long long>(heap_in_use()), count_fds(), static_cast<long long>(status_field("Threads")), f.size(),
            static_cast<long long>(pct(0.5)), static_cast<long long>(pct(0.99)),
            static_cast<long long>(f.empty() ? 0 : f.back()), static_cast<long long>(cpu - cpu_before),
            static_cast<long long>(pick(fc, 0.5)), static_cast<long long>(pick(fc, 0.99)),
            static_cast<long long>(main_cpu - main_before), static_cast<long long>(s.update_us),
            st.connection_state == conn::kLoggedIn ? 1 : 0, messages);
        cpu_before = cpu;
        main_before = main_cpu;
        s.update_us = 0;
        f.clear();
        fc.clear();
    }
    // A storm may have just dropped the link: the end is told once the session is back.
    say("end %d", s.pump_until([&] { return s.app.state.connection_state == conn::kLoggedIn; }, 60000) ? 1 : 0);
    s.quit();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s crash DIR PORT SEED | soak DIR PORT MINUTES\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1], dir = argv[2];
    const int port = std::atoi(argv[3]);
    if (::chdir(dir.c_str()) != 0) return 2;
    // The App's output goes to its log, as jev_client's does; these lines go to the caller.
    g_out = ::dup(1);
    quarn::client::redirect_output_to_log();
    if (mode == "crash") return crash(dir, port, static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10)));
    if (mode == "soak") return soak(dir, port, std::atof(argv[4]));
    return 2;
}
