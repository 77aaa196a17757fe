// "Show in folder" against a session bus of the test's own: a stand-in file manager that owns
// org.freedesktop.FileManager1 and records ShowItems, the xdg-open fallback (a stand-in on PATH
// that logs its arguments) when nobody answers or there is no bus, and Save As through the
// dialog hook.
#include <dbus/dbus.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "client/media/attachment_files.h"
#include "core/paths.h"
#include "platform/file_manager.h"
#include "tests/support/private_bus.h"
#include "tests/support/test_support.h"

using namespace quarn::client;
namespace fs = std::filesystem;

namespace {


// The file manager's side, served on a thread of its own while the call under test blocks.
struct StandInFileManager {
    // A private connection, so this struct must both close it and drop its reference; null until
    // start() has connected and registered.
    DBusConnection* bus = nullptr;
    std::thread loop;
    std::atomic<bool> stop{false};
    // Guards calls and startup_ids, which the loop thread fills and the test reads.
    std::mutex m;
    std::vector<std::vector<std::string>> calls;  // the URIs of each ShowItems
    std::vector<std::string> startup_ids;

    // Connects, then registers the object path, and only then asks for the name, so whoever finds
    // the name owned also finds the handler. On false no thread runs, and the destructor still
    // releases a connection that got as far as registering.
    bool start(const std::string& address) {
        DBusError e;
        dbus_error_init(&e);
        bus = dbus_connection_open_private(address.c_str(), &e);
        if (bus && !dbus_bus_register(bus, &e)) {
            dbus_connection_close(bus);
            dbus_connection_unref(bus);
            bus = nullptr;
        }
        dbus_error_free(&e);
        if (!bus) return false;
        // Registering on a bus makes libdbus end the process when the connection drops; turned off
        // so that a bus going away cannot take the test run with it.
        dbus_connection_set_exit_on_disconnect(bus, FALSE);
        static const DBusObjectPathVTable table = {nullptr, on_call, nullptr, nullptr, nullptr, nullptr};
        dbus_connection_register_object_path(bus, "/org/freedesktop/FileManager1", &table, this);
        // Without queueing, a name that somebody else owns is an immediate failure instead of a
        // wait in line.
        if (dbus_bus_request_name(bus, "org.freedesktop.FileManager1", DBUS_NAME_FLAG_DO_NOT_QUEUE, nullptr) !=
            DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER)
            return false;
        loop = std::thread([this] {
            // Each pass blocks for at most about 10 ms, so stop is noticed soon; a disconnect ends
            // the loop as well.
            while (!stop && dbus_connection_read_write_dispatch(bus, 10)) {
            }
        });
        return true;
    }
    ~StandInFileManager() {
        stop = true;
        // The thread must be finished before the connection it dispatches on is closed.
        if (loop.joinable()) loop.join();
        if (bus) {
            dbus_connection_close(bus);
            dbus_connection_unref(bus);
        }
    }
    // Runs on the loop thread. Calls other than ShowItems are left to libdbus, while a ShowItems
    // gets a reply even when its arguments do not parse, so the caller is not left waiting for its
    // timeout.
    static DBusHandlerResult on_call(DBusConnection* c, DBusMessage* msg, void* data) {
        auto* self = static_cast<StandInFileManager*>(data);
        if (!dbus_message_is_method_call(msg, "org.freedesktop.FileManager1", "ShowItems"))
            return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
        char** uris = nullptr;
        int n = 0;
        const char* startup = nullptr;
        DBusError e;
        dbus_error_init(&e);
        if (dbus_message_get_args(msg, &e, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING, &uris, &n, DBUS_TYPE_STRING, &startup,
                                  DBUS_TYPE_INVALID)) {
            // Recorded before the reply is sent: a caller that has waited for the reply can rely
            // on the entry being there. The URI array is libdbus's allocation and is freed here,
            // but startup points into the message and is only copied.
            std::lock_guard<std::mutex> lock(self->m);
            self->calls.emplace_back(uris, uris + n);
            self->startup_ids.push_back(startup);
            dbus_free_string_array(uris);
        }
        dbus_error_free(&e);
        DBusMessage* reply = dbus_message_new_method_return(msg);
        dbus_connection_send(c, reply, nullptr);
        dbus_message_unref(reply);
        return DBUS_HANDLER_RESULT_HANDLED;
    }
};

class RevealInFolder : public testing::Test {
protected:
    void SetUp() override {
        if (std::system("command -v dbus-daemon >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "dbus-daemon missing (scripts/setup installs it)";
        dbus_threads_init_default();
        // Canonical, so that expected paths still match if the temporary folder is reached through
        // a symlink.
        dir = fs::canonical(jevtest::make_temp_dir("reveal")).string();
        fs::create_directories(dir + "/bin");
        fs::create_directories(dir + "/my files");
        // Saved before anything is changed; the new PATH below is built from the saved value.
        saved("PATH");
        saved("DBUS_SESSION_BUS_ADDRESS");
        saved("XDG_RUNTIME_DIR");
        setenv("PATH", (dir + "/bin:" + env_before["PATH"].second).c_str(), 1);
        const std::string p = dir + "/bin/xdg-open";
        // Writes one line per argument and appends, so the log's line count tells how much has
        // been opened over the whole test.
        std::ofstream(p) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << dir << "/opened.txt'\n";
        fs::permissions(p, fs::perms::owner_all);
        // No bus of the machine's is reachable from here on.
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        // The run folder is not created, so looking for a bus socket under it finds nothing.
        setenv("XDG_RUNTIME_DIR", (dir + "/run").c_str(), 1);
    }
    void TearDown() override {
        // A variable that was unset is removed again, not left as an empty string. After a skip
        // the map is empty and nothing is touched.
        for (const auto& [name, v] : env_before) {
            if (v.first) setenv(name.c_str(), v.second.c_str(), 1);
            else unsetenv(name.c_str());
        }
        if (!dir.empty()) fs::remove_all(dir);
    }
    void saved(const std::string& name) {
        const char* v = std::getenv(name.c_str());
        env_before[name] = {v != nullptr, v ? v : ""};
    }
    // What the stand-in xdg-open was given; it runs detached, so this waits for its line.
    std::string opened(size_t lines) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::string text;
        // Counts finished lines, so a file that exists but is still being written is read again.
        // After 10 s it returns what there is, and the caller's comparison shows the difference.
        do {
            text = jevtest::read_file(dir + "/opened.txt");
            if (static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (std::chrono::steady_clock::now() < end);
        return text;
    }
    std::string dir;
    std::map<std::string, std::pair<bool, std::string>> env_before;
};

}  // namespace

TEST(FileUri, PathBytesOutsideTheUnreservedSetAreEscaped) {
    // Escaping works on bytes: the two-byte é becomes %C3%A9, and a literal % becomes %25, while
    // slashes stay.
    const std::pair<const char*, const char*> cases[] = {
        {"/tmp/a.txt", "file:///tmp/a.txt"},
        {"/tmp/my file.txt", "file:///tmp/my%20file.txt"},
        {"/tmp/caf\xC3\xA9#1?x%y", "file:///tmp/caf%C3%A9%231%3Fx%25y"},
        {"/a-b_c~d/e.f", "file:///a-b_c~d/e.f"},
    };
    for (const auto& [path, uri] : cases) EXPECT_EQ(quarn::platform::file_uri(path), uri) << path;
}

TEST_F(RevealInFolder, TheFileManagerOnTheSessionBusSelectsTheFile) {
    jevtest::PrivateBus bus;
    ASSERT_FALSE(bus.address.empty()) << "dbus-daemon did not start";
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address.c_str(), 1);
    StandInFileManager fm;
    ASSERT_TRUE(fm.start(bus.address));
    const std::string file = dir + "/my files/caf\xC3\xA9 #1.txt";
    jevtest::write_file(file, "x");
    reveal_in_folder(file);
    // Declared after fm, so it is released before fm's destructor joins the loop thread.
    std::lock_guard<std::mutex> lock(fm.m);
    ASSERT_EQ(fm.calls.size(), 1u);
    // One URI, whose name part is caf%C3%A9%20%231.txt.
    EXPECT_EQ(fm.calls[0], std::vector<std::string>{quarn::platform::file_uri(file)});
    EXPECT_EQ(fm.startup_ids[0], "");
    EXPECT_FALSE(fs::exists(dir + "/opened.txt")) << "the folder was opened as well";
}

// The bus is looked up each time: a session whose bus was replaced asks the new one (libdbus's
// own look-up keeps the first address it found).
TEST_F(RevealInFolder, ABusThatReplacedAnEarlierOneIsTheOneAsked) {
    const std::string file = dir + "/my files/notes.txt";
    jevtest::write_file(file, "x");
    {
        jevtest::PrivateBus first;
        ASSERT_FALSE(first.address.empty()) << "dbus-daemon did not start";
        setenv("DBUS_SESSION_BUS_ADDRESS", first.address.c_str(), 1);
        // Nobody owns the file manager's name on this first bus, so the folder itself is opened;
        // that also makes the process use the first address before it changes.
        reveal_in_folder(file);
        EXPECT_EQ(opened(1), dir + "/my files\n");
    }
    jevtest::PrivateBus bus;
    ASSERT_FALSE(bus.address.empty()) << "dbus-daemon did not start";
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address.c_str(), 1);
    StandInFileManager fm;
    ASSERT_TRUE(fm.start(bus.address));
    reveal_in_folder(file);
    std::lock_guard<std::mutex> lock(fm.m);
    ASSERT_EQ(fm.calls.size(), 1u);
    EXPECT_EQ(fm.calls[0], std::vector<std::string>{quarn::platform::file_uri(file)});
}

TEST_F(RevealInFolder, WithoutAFileManagerOrWithoutABusTheFolderOpens) {
    const std::string file = dir + "/my files/report.pdf";
    jevtest::write_file(file, "x");
    {
        jevtest::PrivateBus bus;  // nobody owns the name and nothing can be started for it
        ASSERT_FALSE(bus.address.empty());
        setenv("DBUS_SESSION_BUS_ADDRESS", bus.address.c_str(), 1);
        reveal_in_folder(file);
        EXPECT_EQ(opened(1), dir + "/my files\n");
    }
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    reveal_in_folder(file);
    // The log still holds the line from the first half, so two lines are awaited; waiting for one
    // would return at once.
    EXPECT_EQ(opened(2), dir + "/my files\n" + dir + "/my files\n");
}

TEST(SaveAttachmentAs, WritesWhereTheDialogSaysWithTheCleanNameProposed) {
    const std::string dir = jevtest::make_temp_dir("save_as");
    std::vector<quarn::FileDialogCall> seen;
    std::string answer;
    // The hook holds references to seen and answer, so a case sets its reply by assigning answer,
    // and the hook has to be replaced before these locals go.
    quarn::set_file_dialog_override([&](const quarn::FileDialogCall& c) {
        seen.push_back(c);
        return answer;
    });
    const struct {
        std::string answer;
        std::vector<uint8_t> bytes;
        bool ok;
    } cases[] = {
        {dir + "/out.bin", {1, 2, 3}, true},
        {dir + "/empty.bin", {}, true},        // an empty file is still a file
        {"", {1}, false},                      // cancelled
        {dir + "/missing/x.bin", {1}, false},  // the folder is not there
    };
    for (const auto& c : cases) {
        answer = c.answer;
        // The dialog runs beside the frame loop: its answer is written once the loop polls it.
        EXPECT_TRUE(save_attachment_as("../evil\x01name?.txt", c.bytes)) << c.answer;
        std::vector<std::string> failures;
        // Bounded at 1000 rounds of 5 ms, about 5 s, so a dialog that never finishes fails the
        // check below instead of hanging. It also keeps answer unchanged until the current dialog
        // is done.
        for (int i = 0; i < 1000 && quarn::FileDialogTask::any_open(); ++i) {
            quarn::FileDialogTask::poll_all(failures);
            if (quarn::FileDialogTask::any_open()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_FALSE(quarn::FileDialogTask::any_open()) << c.answer;
        if (c.ok) {
            const std::string back = jevtest::read_file(c.answer);
            EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.end()), c.bytes);
        } else if (!c.answer.empty()) {
            EXPECT_FALSE(fs::exists(c.answer)) << c.answer;
        }
    }
    quarn::set_file_dialog_override({});
    // One call per case, the cancelled one included.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_TRUE(seen[0].save);
    // The leading ../, the control byte and the question mark are gone from the proposed name.
    EXPECT_EQ(seen[0].default_name, "evilname.txt");
    EXPECT_EQ(seen[0].title, "Save File As");
    fs::remove_all(dir);
}
