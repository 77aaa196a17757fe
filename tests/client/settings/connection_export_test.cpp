// "Export .jev file...": the file written through the dialog layer, in UTC whatever the zone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "client/settings/connection_export.h"
#include "core/paths.h"
#include "tests/support/test_support.h"

namespace {

// The export's dialog runs beside the frame loop; its choice is taken where the loop polls it.
void finish_dialogs() {
    std::vector<std::string> failures;
    // The callers check toasts right after this, so one poll has to pick up the finished choice.
    quarn::FileDialogTask::poll_all(failures);
}

TEST(ConnectionExport, WritesTheServerInUtcAndSaysSo) {
    const std::string dir = jevtest::make_temp_dir("conn_export");
    const char* old_tz = std::getenv("TZ");
    // Copied because the pointer from getenv() may not survive the setenv() below.
    const std::string saved_tz = old_tz ? old_tz : "";
    // New York is four or five hours behind UTC, so a local hour could not pass for the right one.
    setenv("TZ", "America/New_York", 1);
    tzset();
    quarn::FileDialogCall seen;
    std::string answer = dir + "/ours.jev";
    // Captures answer by reference: changing the string later steers the next export without a new
    // override.
    quarn::set_file_dialog_override([&](const quarn::FileDialogCall& c) {
        seen = c;
        return answer;
    });
    quarn::client::AppState state;
    quarn::client::ClientConfig config;
    config.server_host = "chat.example";
    config.server_port = 7443;
    const std::time_t before = std::time(nullptr);
    quarn::client::export_connection_file(state, config);
    finish_dialogs();
    EXPECT_TRUE(seen.save);
    EXPECT_EQ(seen.title, "Export Connection File");
    EXPECT_EQ(seen.default_name, "server.jev");
    const std::string text = jevtest::read_file(answer);
    EXPECT_EQ(text.find("server_name="), std::string::npos) << "no name is known yet";
    EXPECT_NE(text.find("host=chat.example\nport=7443\n"), std::string::npos) << text;
    const size_t at = text.find("created_at=");
    ASSERT_NE(at, std::string::npos);
    // "created_at=" is 11 characters long. The stamp is 20, with the hour and its colon at 11 to
    // 13 and the Z last.
    const std::string stamp = text.substr(at + 11, 20);
    EXPECT_EQ(stamp.back(), 'Z');
    std::tm utc{};
    gmtime_r(&before, &utc);
    char want[8];
    std::strftime(want, sizeof want, "%H:", &utc);
    EXPECT_EQ(stamp.substr(11, 3), want) << "the hour is UTC's: " << stamp;
    ASSERT_FALSE(state.toasts.empty());
    EXPECT_EQ(state.toasts.back().text, "Connection file exported!");

    // The folder does not exist, so the write fails after a file was chosen.
    answer = dir + "/missing/folder/x.jev";
    quarn::client::export_connection_file(state, config);
    finish_dialogs();
    EXPECT_EQ(state.toasts.back().text, "Failed to export file");
    answer.clear();  // cancelled: no toast
    // Earlier toasts may still be listed, so only the count can show that none was added.
    const size_t toasts = state.toasts.size();
    quarn::client::export_connection_file(state, config);
    finish_dialogs();
    EXPECT_EQ(state.toasts.size(), toasts);

    // The override refers to locals of this test and must be gone before they are.
    quarn::set_file_dialog_override(nullptr);
    // An unset TZ is not the same as an empty one, so the old pointer decides, not the saved text.
    if (old_tz) setenv("TZ", saved_tz.c_str(), 1);
    else unsetenv("TZ");
    tzset();
    std::filesystem::remove_all(dir);
}

}  // namespace
