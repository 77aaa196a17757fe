/*
 * Pins how ClientConfig turns settings text into a record and back, down to the exact text written
 * and the mode of the saved file. Tests that stay in memory pass text through loaded(), write it
 * out with to_string() and compare with literals or golden files from the fixture directory. Two
 * tests go to disk instead, with save_to_file() and load_from_file() in a temporary directory. A
 * protected value differs on each write, so where one occurs the tests compare its decrypted
 * value, the text's length or the absence of the plain text, not the raw line.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "client/app/client_config.h"
#include "client/app/saved_credentials.h"
#include "tests/support/test_support.h"

using quarn::client::ClientConfig;
using quarn::client::ServerHistoryEntry;

namespace {

// Loads the text over a default-constructed record, so a key the text does not name keeps its
// default and no test sees another's values.
ClientConfig loaded(const std::string& text) {
    ClientConfig c;
    c.load_from_string(text);
    return c;
}

std::string fixture(const std::string& name) { return jevtest::read_file(std::string(JEV_FIXTURES_DIR) + "/" + name); }

}  // namespace

// Changing a default, a key's name or the order in which settings are written changes this text,
// and the golden file has to change with it.
TEST(ClientConfigFile, DefaultRecordMatchesGoldenFile) {
    EXPECT_EQ(ClientConfig().to_string(), fixture("default_settings.ini"));
}

TEST(ClientConfigFile, HostileFileLoadsToExpectedRecord) {
    ClientConfig c = loaded(fixture("hostile_settings.ini"));
    EXPECT_EQ(c.server_host, "::1");
    EXPECT_EQ(c.server_port, 7770);  // does not fit 16 bits: the default stays
    EXPECT_EQ(c.username, "alice=bob");       // split at the first "="
    EXPECT_EQ(c.voice_bitrate, 8);            // the later, non-numeric value, clamped
    EXPECT_EQ(c.vad_threshold, 0.0f);
    EXPECT_EQ(c.fx_pitch_semitones, 24.0f);
    EXPECT_EQ(c.font_scale, 2.5f);
    EXPECT_EQ(c.window_width, 1500);
    EXPECT_EQ(c.friend_color_r, 0.0f);  // "," is no decimal point
    EXPECT_EQ(c.theme_preset, "dusk");  // CR before the line feed belongs to the line end
    // A std::set, so the order of the ids in the file does not matter here; recent_emojis below is
    // a vector and its order counts.
    EXPECT_EQ(c.muted_channels, (std::set<uint64_t>{12, 7}));
    EXPECT_EQ(c.recent_emojis, (std::vector<std::string>{":a:", ":b:"}));
    ASSERT_EQ(c.direct_rendezvous.size(), 3u);
    EXPECT_FALSE(c.direct_rendezvous[0].enabled);
    EXPECT_EQ(c.direct_rendezvous[0].url, "wss://a.example/x");
    // direct_rendezvous_on() leaves out the disabled first entry: three entries are stored and two
    // URLs come back, in stored order.
    EXPECT_EQ(c.direct_rendezvous_on(), (std::vector<std::string>{"wss://b.example/y", "wss://c.example/z"}));
    EXPECT_EQ(c.direct_name, std::string(64, 'n'));
    EXPECT_EQ(c.saved_password_hash, "legacyhash");

    // ASSERT rather than EXPECT, since the lines below index into the list and would read past its
    // end if entries were lost.
    ASSERT_EQ(c.server_history.size(), 3u);
    const ServerHistoryEntry& h0 = c.server_history[0];
    EXPECT_EQ(h0.host, "[fe80::1]");
    EXPECT_EQ(h0.port, 7000);
    EXPECT_EQ(h0.fingerprint, "ABCD-EF01-2345-6789-ABCD-EF01-2345-6789");  // normalised
    EXPECT_EQ(h0.last, 1700000000);
    EXPECT_EQ(h0.user, "second");
    EXPECT_EQ(c.server_history[1].host, ":");
    EXPECT_EQ(c.server_history[1].port, 1);
    EXPECT_EQ(c.server_history[1].name, "Local=Six");
    EXPECT_EQ(c.server_history[2].host, "plainhost");
    EXPECT_EQ(c.server_history[2].port, 7770);
    EXPECT_TRUE(c.server_history[2].fav);
    EXPECT_EQ(c.server_history[2].favorder, -3);
    EXPECT_EQ(c.server_history[2].device, "cleartoken");
    // A host of control characters only is dropped at once, not first at the next load.
    EXPECT_EQ(loaded(c.to_string()).server_history.size(), 3u);

    EXPECT_EQ(c.user_volume.at("a"), 0.0f);  // user "a", value "b=0.5"
    EXPECT_EQ(c.user_position.at("bob"), std::make_pair(1.0f, -0.25f));
    EXPECT_FALSE(c.user_position.count("nocomma"));
    EXPECT_TRUE(c.stream_audio.at("s1").muted);
    EXPECT_EQ(c.stream_audio.at("s1").volume, 1.0f);
    EXPECT_FALSE(c.stream_audio.at("s2").muted);
    EXPECT_FALSE(c.nicknames.count("x"));
    EXPECT_TRUE(c.spatial_enabled);
}

TEST(ClientConfigFile, HostileFileWritesBackToExpectedText) {
    std::string text = loaded(fixture("hostile_settings.ini")).to_string();
    // The protected device token differs on every write; check it apart.
    const std::string key = "server_history_device_2=";
    const size_t at = text.find(key);
    ASSERT_NE(at, std::string::npos);
    const size_t end = text.find('\n', at);
    // The value runs from just after the "=" to the line feed, hence the length end - at -
    // key.size().
    const std::string protected_token = text.substr(at + key.size(), end - at - key.size());
    EXPECT_EQ(quarn::client::decrypt_credential(protected_token), "cleartoken");
    EXPECT_EQ(text.find("cleartoken"), std::string::npos);
    // With the changing token swapped for a fixed word, the rest of the output can be compared as
    // a whole with the golden file.
    text.replace(at + key.size(), end - at - key.size(), "<protected>");
    EXPECT_EQ(text, fixture("hostile_settings_out.ini"));
}

// Out-of-range numbers are pulled to a limit (5000 gives 512, -4 gives 5), and trailing text after
// a number is ignored, as in "6x". Long text is cut by bytes but not inside a character: 63
// letters and a two-byte "é" make 65 bytes, and a cut at 64 would leave half of the "é", so the
// whole character goes and 63 letters remain.
TEST(ClientConfigFile, LoadRulesFromTheTables) {
    struct Case {
        std::string line;
        std::function<bool(const ClientConfig&)> check;
    } cases[] = {
        {"voice_bitrate=5000", [](auto& c) { return c.voice_bitrate == 512; }},
        {"stream_fps=-4", [](auto& c) { return c.stream_fps == 5; }},
        {"auto_dnd_quiet_end=99999999999999999999", [](auto& c) { return c.auto_dnd_quiet_end == 1439; }},
        {"fx_robot_hz=1e9", [](auto& c) { return c.fx_robot_hz == 2000.0f; }},
        {"gif_speed=nan", [](auto& c) { return c.gif_speed == 1.0f; }},  // no number: 0, clamped to 1
        {"notification_volume= .25", [](auto& c) { return c.notification_volume == 0.25f; }},
        {"gif_animate=0x1", [](auto& c) { return !c.gif_animate; }},
        {"show_userlist=-2", [](auto& c) { return c.show_userlist; }},
        {"muted_dms= 5, 6x,18446744073709551615", [](auto& c) {
             // The blank before 5 is skipped, "6x" counts as 6, and the largest 64-bit value is
             // kept as it is.
             return c.muted_dms == std::set<uint64_t>{5, 6, 18446744073709551615ull};
         }},
        {"auto_dnd_apps=" + std::string(2000, 'a'), [](auto& c) { return c.auto_dnd_apps.size() == 1024; }},
        {"direct_name=" + std::string(63, 'a') + "\xC3\xA9", [](auto& c) { return c.direct_name == std::string(63, 'a'); }},
    };
    for (const auto& tc : cases) EXPECT_TRUE(tc.check(loaded(tc.line + "\n"))) << tc.line;
}

TEST(ClientConfigFile, RendezvousListKeepsSixteenAcceptableWords) {
    std::string value;
    for (int i = 0; i < 20; ++i) value += (i == 3 ? "-" : "wss://r" + std::to_string(i) + ".example ");
    ClientConfig c = loaded("direct_rendezvous=" + value + "\n");
    ASSERT_EQ(c.direct_rendezvous.size(), 16u);
    EXPECT_EQ(c.direct_rendezvous[3].url, "wss://r4.example");  // "-" alone has an empty URL
    // An empty list is still written, as a key with nothing after its "=".
    EXPECT_EQ(loaded("direct_rendezvous=\n").to_string().find("direct_rendezvous=\n") != std::string::npos, true);
}

// Entries come from the numbered address lines alone: a count of 50 with 30 such lines gives 30
// entries, and a count of 3 with none gives an empty list. An attribute line for a number without
// an address, such as name_30 or name_-1, creates nothing.
TEST(ClientConfigFile, HistoryCountNeitherLimitsNorCreatesEntries) {
    std::string text = "server_history_count=50\n";
    for (int i = 0; i < 30; ++i) text += "server_history_" + std::to_string(i) + "=h" + std::to_string(i) + ":9000\n";
    text += "server_history_name_29=last\nserver_history_name_30=dropped\nserver_history_name_-1=dropped\n";
    ClientConfig c = loaded(text);
    ASSERT_EQ(c.server_history.size(), 30u);
    EXPECT_EQ(c.server_history[29].name, "last");
    EXPECT_EQ(c.server_history[29].port, 9000);
    EXPECT_TRUE(loaded("server_history_count=3\n").server_history.empty());
}

// A readable encrypted line wins over the plain saved_password_hash line whichever comes first, so
// the result must not depend on the order of lines in the file.
TEST(ClientConfigFile, SavedPasswordLinesInEitherOrder) {
    ClientConfig src;
    src.remember_password = true;
    src.saved_password_hash = "secret-hash";
    const std::string text = src.to_string();
    const size_t at = text.find("saved_password_encrypted=");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(text.find("secret-hash"), std::string::npos);
    // The + 1 takes the line feed along, so the line can be put in front of another one below.
    const std::string enc_line = text.substr(at, text.find('\n', at) - at + 1);

    EXPECT_EQ(loaded("saved_password_hash=old\n" + enc_line).saved_password_hash, "secret-hash");
    EXPECT_EQ(loaded(enc_line + "saved_password_hash=old\n").saved_password_hash, "secret-hash");
    // An encrypted value that yields no password: here it follows the plain line and the hash ends
    // up empty, while in the next case it comes first and the plain line after it still counts.
    // The two cases differ in value as well as in order.
    EXPECT_EQ(loaded("saved_password_hash=old\nsaved_password_encrypted=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n").saved_password_hash, "");
    EXPECT_EQ(loaded("saved_password_encrypted=garbage!\nsaved_password_hash=old\n").saved_password_hash, "old");

    src.remember_password = false;  // not remembered: never written
    // The search is for the common beginning of both keys, so neither the encrypted nor the plain
    // line may appear.
    EXPECT_EQ(src.to_string().find("saved_password"), std::string::npos);
}

TEST(ClientConfigFile, FilledRecordSurvivesRoundTrip) {
    ClientConfig c;
    c.username = "bob";
    c.custom_font_path = "/fonts/x.ttf";
    c.quick_react_emoji = ":+1:";
    // Floats are written with six significant digits, so this one comes back as 0.123457f, not as
    // the value set here. The tiny threshold below is written in exponent form, 1e-05, which the
    // loader must read too.
    c.vad_threshold = 0.123456789f;
    c.noise_gate_threshold = 0.00001f;
    c.pinned_channels = {3, 99};
    // The list is joined with commas, so ":b,c:" would come back as two items; it is left out when
    // writing, and two of the three emojis survive.
    c.recent_emojis = {":a:", ":b,c:", ":d:"};
    c.direct_rendezvous = {{"wss://x.example", false}, {"wss://y.example", true}};
    c.direct_secret = "direct-secret-value";
    c.user_volume["al ice"] = 1.5f;
    c.user_sound_volume["bob"] = 0.25f;
    c.user_position["carol"] = {0.5f, -1.0f};
    c.nicknames["dave"] = "D";
    c.stream_audio["s"] = {true, 0.5f};
    ServerHistoryEntry h;
    h.host = "chat.example";
    h.port = 443;
    h.name = "Example";
    h.fingerprint = "AAAA-BBBB-CCCC-DDDD-EEEE-FFFF-0000-1111";
    h.last = 12345;
    h.fav = true;
    h.favorder = 2;
    h.user = "bob";
    h.device = "device-token";
    ServerHistoryEntry second;
    second.host = "second";
    second.port = 1;
    c.server_history = {h, second};

    const std::string text = c.to_string();
    EXPECT_NE(text.find("noise_gate_threshold=1e-05\n"), std::string::npos);
    EXPECT_NE(text.find("recent_emojis=:a:,:d:\n"), std::string::npos);
    for (const char* secret : {"direct-secret-value", "device-token"}) EXPECT_EQ(text.find(secret), std::string::npos) << secret;

    ClientConfig back = loaded(text);
    // Only the lengths are compared: the protected values differ from one write to the next, but
    // their size does not.
    EXPECT_EQ(back.to_string().size(), text.size());
    EXPECT_EQ(back.vad_threshold, 0.123457f);
    EXPECT_EQ(back.direct_secret, c.direct_secret);
    EXPECT_EQ(back.direct_rendezvous, c.direct_rendezvous);
    EXPECT_EQ(back.pinned_channels, c.pinned_channels);
    EXPECT_EQ(back.recent_emojis, (std::vector<std::string>{":a:", ":d:"}));
    EXPECT_EQ(back.user_volume, c.user_volume);
    EXPECT_EQ(back.user_sound_volume, c.user_sound_volume);
    EXPECT_EQ(back.user_position, c.user_position);
    EXPECT_EQ(back.nicknames, c.nicknames);
    EXPECT_EQ(back.stream_audio, c.stream_audio);
    ASSERT_EQ(back.server_history.size(), 2u);
    const ServerHistoryEntry& b = back.server_history[0];
    // Compares nine fields at once; a field added to ServerHistoryEntry is not covered until it is
    // added to both ties.
    EXPECT_EQ(std::tie(b.host, b.port, b.name, b.fingerprint, b.last, b.fav, b.favorder, b.user, b.device),
              std::tie(h.host, h.port, h.name, h.fingerprint, h.last, h.fav, h.favorder, h.user, h.device));
    EXPECT_EQ(back.server_history[1].address(), "second:1");
}

TEST(ClientConfigFile, NoValueCanPlantALine) {
    ClientConfig c;
    // Line breaks are removed when writing, so the rest of the value stays on the username line.
    // The loader splits that line at the first "=", which gives back "eveallow_plaintext=1" as the
    // name and sets no other key.
    c.username = "eve\nallow_plaintext=1";
    // Here the break sits in the map key, which becomes part of the written key, so keys need the
    // same treatment as values.
    c.nicknames["x\r\nallow_plaintext"] = "1";
    ServerHistoryEntry h;
    h.host = "h\n";
    h.name = "name\nserver_history_1=evil:1";
    c.server_history = {h};
    ClientConfig back = loaded(c.to_string());
    EXPECT_FALSE(back.allow_plaintext);
    EXPECT_EQ(back.username, "eveallow_plaintext=1");
    EXPECT_EQ(back.server_history.size(), 1u);
    EXPECT_EQ(back.server_history[0].host, "h");
}

TEST(ClientConfigFile, SaveReplacesTheFileWholeAndReportsFailure) {
    const std::string dir = jevtest::make_temp_dir("settings");
    ClientConfig c;
    c.settings_path = dir + "/jev_settings.ini";
    // An older file is already in place, so the save has to replace its content and also end with
    // mode 0600, whatever mode the old file had.
    jevtest::write_file(c.settings_path, "username=old\n");
    c.username = "new";
    ASSERT_TRUE(c.save_to_file());
    // A direct comparison works because this record holds no protected value, whose text would
    // differ between the two writes.
    EXPECT_EQ(jevtest::read_file(c.settings_path), c.to_string());
    struct stat st{};
    ASSERT_EQ(stat(c.settings_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);  // no temporary left

    ClientConfig back;
    back.settings_path = c.settings_path;
    EXPECT_TRUE(back.load_from_file());
    EXPECT_EQ(back.username, "new");

    ClientConfig lost;
    // The parent directory does not exist and saving does not create it, so the save fails and
    // must say so on stderr with the full path.
    lost.settings_path = dir + "/missing/jev_settings.ini";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(lost.save_to_file());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Config] Failed to save settings to " + lost.settings_path + "\n");
    EXPECT_FALSE(lost.load_from_file());
    std::filesystem::remove_all(dir);
}

TEST(ClientConfigFile, NumbersThatDoNotFitKeepTheDefaultAndUnusableHistoryEntriesAreDropped) {
    const ClientConfig c = loaded(
        "server_port=99999999\nwindow_width=99999999999\nwindow_height=-3000000000\n"
        "server_history_0=127.0:7771\nserver_history_name_0=first\n"
        "server_history_1=:0\nserver_history_name_1=no host\n"
        "server_history_2=host.example:0\nserver_history_name_2=port zero\n"
        "server_history_3=host.example:70000\n"
        "server_history_4=good.example:7772\nserver_history_name_4=kept\nserver_history_fp_4=aaaa-bbbb-cccc-dddd-eeee-ffff-0000-1111\n");
    const ClientConfig defaults;
    // Compared with a fresh record, not with literals, so the test still holds if a default
    // changes.
    EXPECT_EQ(c.server_port, defaults.server_port);
    EXPECT_EQ(c.window_width, defaults.window_width);
    EXPECT_EQ(c.window_height, defaults.window_height);
    // Entries 1, 2 and 3 go for lack of a host, port 0 and a port beyond 65535. Entry 4 therefore
    // sits at index 1, yet its name and fingerprint are matched by the number in the file.
    ASSERT_EQ(c.server_history.size(), 2u);
    EXPECT_EQ(c.server_history[0].host, "127.0");
    EXPECT_EQ(c.server_history[0].port, 7771);
    EXPECT_EQ(c.server_history[0].name, "first");
    // Attributes still reach their own entry when earlier ones were dropped.
    EXPECT_EQ(c.server_history[1].host, "good.example");
    EXPECT_EQ(c.server_history[1].name, "kept");
    EXPECT_EQ(c.server_history[1].fingerprint, "AAAA-BBBB-CCCC-DDDD-EEEE-FFFF-0000-1111");

    // The first element stands for the program name, and the settings path does not exist, so the
    // port can come only from the default or the option.
    const char* argv[] = {"jev_client", "--port", "99999999"};
    testing::internal::CaptureStderr();
    EXPECT_EQ(quarn::client::load_client_config(3, argv, "/nonexistent/jev_settings.ini").config.server_port, defaults.server_port);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Ignoring --port"), std::string::npos);
}

// A file with content but no known key makes load_from_file() return false and leaves a copy with
// ".bad" added to its name. An empty or blank file has nothing to keep, and one known key is
// enough for a normal load.
TEST(ClientConfigFile, AFileWithNoReadableSettingIsKeptAsBadBeforeAnythingReplacesIt) {
    const std::string dir = jevtest::make_temp_dir("settings");
    const struct {
        std::string text;
        bool kept;
    } cases[] = {
        {std::string("\x7f" "ELF\x02\x01\x01\0\0garbage\xff\xfe", 18), true},
        {"no equals sign anywhere\nnor here\n", true},
        {"unknown_key=1\n", true},
        {"", false},
        {"\n\n  \n", false},
        {"garbage line\nusername=alice\n", false},  // one readable setting: an ordinary file
    };
    for (const auto& c : cases) {
        ClientConfig config;
        config.settings_path = dir + "/jev_settings.ini";
        // The cases share one path, so a copy left by an earlier case would make the check for an
        // unkept file fail.
        std::filesystem::remove(config.settings_path + ".bad");
        jevtest::write_file(config.settings_path, c.text);
        testing::internal::CaptureStderr();
        EXPECT_EQ(config.load_from_file(), !c.kept);
        // The text is dropped unchecked, but the capture must still end here: gtest allows one
        // stderr capture at a time, and the next round starts another.
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::filesystem::exists(config.settings_path + ".bad"), c.kept);
        if (!c.kept) continue;
        // The copy must match byte for byte. The first case gives its length of 18 explicitly,
        // since the zero bytes in it would otherwise end the string early.
        EXPECT_EQ(jevtest::read_file(config.settings_path + ".bad"), c.text);
        struct stat st{};
        ASSERT_EQ(stat((config.settings_path + ".bad").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}
