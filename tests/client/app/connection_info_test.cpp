#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "client/app/client_config.h"
#include "client/app/connection_info.h"
#include "tests/support/test_support.h"

using namespace quarn::client;

namespace {

constexpr const char* kFp = "ABCD-EF01-2345-6789-ABCD-EF01-2345-6789";
constexpr const char* kFpLower = "abcd-ef01-2345-6789-abcd-ef01-2345-6789";

// Puts the program name in front, as argv has it. The vector holds bare pointers, so the strings
// must live until the call returns; a temporary whose c_str() is passed in the call itself lasts
// that long.
LoadedConfig run(std::vector<const char*> args, const std::string& settings) {
    args.insert(args.begin(), "jev_client");
    return load_client_config(static_cast<int>(args.size()), args.data(), settings);
}

}  // namespace

// A port that is 0, too large or no number falls back to 7770, while " +42x" reads as 42. The last
// colon separates the port, so the unbracketed fe80::1 becomes host "fe80:" and port 1; brackets
// keep such an address whole. The name runs from the first slash after the address to the "?", and
// the fingerprint ends at "&".
TEST(ConnectionLink, ParsesTheGrammar) {
    struct Case {
        const char* text;
        // When false, the fields after it are not compared.
        bool ok;
        const char* host;
        uint16_t port;
        const char* name;
        // A link's fingerprint is upper-cased but not checked for length: "abc" is expected back
        // as "ABC".
        const char* fp;
    } cases[] = {
        {"  quarn://10.0.0.5 \r\n", true, "10.0.0.5", 7770, "", ""},
        {"10.0.0.5:8000", true, "10.0.0.5", 8000, "", ""},
        {"quarn://h:0", true, "h", 7770, "", ""},
        {"quarn://h:70000", true, "h", 7770, "", ""},
        {"quarn://h:abc", true, "h", 7770, "", ""},
        {"quarn://h: +42x", true, "h", 42, "", ""},
        {"quarn://:7000", false, "", 0, "", ""},
        {"quarn://?fp=AB", false, "", 0, "", ""},
        {"quarn://", true, "quarn", 7770, "/", ""},  // too short to carry the scheme: kept as text
        {"   ", false, "", 0, "", ""},
        {"quarn://10.0.0.5:7000/Team/Room?fp=AB&x=1", true, "10.0.0.5", 7000, "Team/Room", "AB"},
        {"quarn://h:1/?fp=" , true, "h", 1, "", ""},
        {"quarn://h:1/?x=1&fp=abc", true, "h", 1, "", "ABC"},
        {"quarn://[fe80::1]:7000", true, "[fe80::1]", 7000, "", ""},
        {"quarn://fe80::1", true, "fe80:", 1, "", ""},
        {"QUARN://h:5", true, "QUARN", 7770, "/h:5", ""},  // the scheme is matched exactly
    };
    for (const auto& c : cases) {
        auto info = parse_connection_string(c.text);
        // Must stop the test on a mismatch, since info is dereferenced below.
        ASSERT_EQ(info.has_value(), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(info->host, c.host) << c.text;
        EXPECT_EQ(info->port, c.port) << c.text;
        EXPECT_EQ(info->server_name, c.name) << c.text;
        EXPECT_EQ(info->fingerprint, c.fp) << c.text;
    }
}

TEST(ConnectionLink, InviteLinkNamesRoundTripAndCannotAddParts) {
    ConnectionInfo info;
    info.host = "chat.example";
    info.port = 9000;
    info.server_name = "Our Place";
    info.fingerprint = kFp;
    EXPECT_EQ(make_connection_string(info), std::string("quarn://chat.example:9000/Our%20Place?fp=") + kFp);
    // Each name holds something with a meaning in a link. "Why?fp=X" would replace the fingerprint
    // if its "?" were not encoded, and "%41" would come back as "A" if the percent sign itself
    // were not.
    for (const char* name : {"Our Place", "Why?fp=X", "a/b#c", "100% fun", "%41", "tab\there", "Café ☕"}) {
        info.server_name = name;
        const std::string link = make_connection_string(info);
        auto back = parse_connection_string(link);
        ASSERT_TRUE(back) << link;
        EXPECT_EQ(back->server_name, name) << link;
        EXPECT_EQ(back->fingerprint, kFp) << link;
        EXPECT_EQ(back->host, "chat.example");
        EXPECT_EQ(back->port, 9000);
    }
    // Links made before names were encoded read as they did.
    for (const auto& [link, name] : std::vector<std::pair<std::string, std::string>>{
             {"quarn://h:1/Our Place", "Our Place"}, {"quarn://h:1/100%", "100%"}, {"quarn://h:1/5%zz", "5%zz"}})
        EXPECT_EQ(parse_connection_string(link)->server_name, name) << link;
}

TEST(ConnectionFile, WritesAndReadsTheFormat) {
    const std::string dir = jevtest::make_temp_dir("jevfile");
    const std::string path = dir + "/server.jev";
    ConnectionInfo info;
    // The line break is dropped when writing, so "host=evil" stays part of the name and the real
    // host line is the one that counts.
    info.server_name = "Home\nhost=evil";
    info.host = "10.1.2.3";
    info.port = 7443;
    info.fingerprint = kFp;
    // Set to a fixed time so that the whole file can be compared as text below.
    info.created_at = "2025-03-02T14:05:00Z";
    ASSERT_TRUE(write_connection_file(path, info));
    EXPECT_EQ(jevtest::read_file(path), std::string("# Jev Server Connection\nserver_name=Homehost=evil\nhost=10.1.2.3\nport=7443\n"
                                           "fingerprint=") + kFp + "\ncreated_at=2025-03-02T14:05:00Z\n");
    auto back = parse_connection_file(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->host, "10.1.2.3");
    EXPECT_EQ(back->port, 7443);
    EXPECT_EQ(back->description, "");

    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before the parser opens it.
    std::ofstream(path, std::ios::binary) << "host=\n";
    EXPECT_FALSE(parse_connection_file(path));
    // One file for several rules: CR before the line feed is dropped, the later of two host lines
    // wins, a line without "=" is skipped, a missing port gives 7770 and the fingerprint is
    // normalised.
    std::ofstream(path, std::ios::binary) << "# c\r\nhost=a\r\nhost=b\r\nfingerprint=" << kFpLower << "\r\nodd\r\n";
    back = parse_connection_file(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->host, "b");
    EXPECT_EQ(back->port, 7770);
    EXPECT_EQ(back->fingerprint, kFp);
    EXPECT_FALSE(parse_connection_file(dir + "/missing.jev"));
    EXPECT_FALSE(write_connection_file(dir + "/no/such/dir.jev", info));
    std::filesystem::remove_all(dir);
}

TEST(PinnedFingerprint, ExplicitWinsThenFirstMatchingHistoryEntry) {
    ClientConfig c;
    ServerHistoryEntry a, b, other;
    a.host = b.host = "h";
    a.port = b.port = 7770;
    a.fingerprint = kFpLower;
    b.fingerprint = "1111-2222-3333-4444-5555-6666-7777-8888";
    other.host = "h";
    other.port = 7771;
    // The entry for the same host on port 7771 comes first, so a lookup that ignored the port
    // would stop there and find no fingerprint.
    c.server_history = {other, a, b};
    // An explicit text that is no fingerprint is passed over and the history decides: entry a
    // matches and its value comes back upper-cased.
    EXPECT_EQ(c.pinned_fingerprint("h", 7770, "not a fingerprint"), kFp);
    EXPECT_EQ(c.pinned_fingerprint("h", 7770, b.fingerprint), b.fingerprint);
    EXPECT_EQ(c.pinned_fingerprint("h", 7770, kFpLower), kFp);
    // Host names are compared exactly, so "H" does not find the entries for "h".
    EXPECT_EQ(c.pinned_fingerprint("H", 7770, ""), "");
    EXPECT_EQ(c.pinned_fingerprint("h", 7771, ""), "");  // entry without a fingerprint
    // Index 1 is entry a. It still matches host and port, so the search ends there with an empty
    // result although entry b holds a usable fingerprint.
    c.server_history[1].fingerprint = "short";
    EXPECT_EQ(c.pinned_fingerprint("h", 7770, ""), "");  // later entries are not consulted
}

TEST(CommandLine, HelpGivesTheUsageTextAndAnExit) {
    // Help stands between other options and still leads to an exit request.
    LoadedConfig r = run({"--port", "1", "-h", "--host", "x"}, "/nonexistent/settings.ini");
    EXPECT_TRUE(r.exit_requested);
    EXPECT_EQ(r.usage,
              "Jev Client v1.5.0\n"
              "Usage: jev_client [options] [quarn://...]\n"
              "  --host <address>      Server address (default: 127.0.0.1)\n"
              "  --port <port>         Server port (default: 7770)\n"
              "  --connect <file.jev>  Load connection details from file\n"
              "  quarn://host:port[/name][?fp=<fingerprint>]  Connect via URL scheme\n");
    EXPECT_TRUE(run({"--help"}, "/nonexistent").exit_requested);
    // Options must match as a whole: "-help" is neither "-h" nor "--help".
    EXPECT_FALSE(run({"-help", "--hostx"}, "/nonexistent").exit_requested);
}

TEST(CommandLine, LaterArgumentsOverrideTheFile) {
    const std::string dir = jevtest::make_temp_dir("cmdline");
    const std::string settings = dir + "/jev_settings.ini";
    std::ofstream(settings) << "server_host=fromfile\nserver_port=1234\n";

    // The link comes last and carries both host and port, so it replaces the 8000 and "h" given
    // before it as well as the file's values.
    LoadedConfig r = run({"--port", "8000", "--host", "h", "quarn://x:9000"}, settings);
    EXPECT_FALSE(r.exit_requested);
    EXPECT_EQ(r.config.server_host, "x");
    EXPECT_EQ(r.config.server_port, 9000);
    EXPECT_TRUE(r.config.link_connect_pending);

    // Neither argument has an effect: the connection file is missing and "--port" has no value
    // after it. The settings file's address stays and no connection is started.
    r = run({"--connect", (dir + "/missing.jev").c_str(), "--port"}, settings);
    EXPECT_EQ(r.config.server_host, "fromfile");
    EXPECT_EQ(r.config.server_port, 1234);
    EXPECT_FALSE(r.config.link_connect_pending);

    r = run({"--port", " -1x"}, settings);
    EXPECT_EQ(r.config.server_port, 1234);  // not a port: the file's stays

    r = run({std::string("quarn://y:1/Name?fp=").append(kFpLower).c_str()}, settings);
    EXPECT_EQ(r.config.link_server_name, "Name");
    EXPECT_EQ(r.config.link_fingerprint, kFp);

    // A connection file keeps its key and name like a link does.
    ConnectionInfo info;
    info.host = "filehost";
    info.port = 4242;
    info.server_name = "From File";
    info.fingerprint = kFp;
    ASSERT_TRUE(write_connection_file(dir + "/s.jev", info));
    r = run({"--connect", (dir + "/s.jev").c_str()}, settings);
    EXPECT_EQ(r.config.server_host, "filehost");
    EXPECT_EQ(r.config.server_port, 4242);
    EXPECT_EQ(r.config.link_server_name, "From File");
    EXPECT_EQ(r.config.link_fingerprint, kFp);
    EXPECT_TRUE(r.config.link_connect_pending);
    std::filesystem::remove_all(dir);
}

// A file manager passes the file alone, as a path or a file:// URI; both load it as --connect does.
TEST(CommandLine, AConnectionFileGivenAloneLoadsLikeConnect) {
    const std::string dir = jevtest::make_temp_dir("cmdline file");
    const std::string settings = dir + "/jev_settings.ini";
    ConnectionInfo info;
    info.host = "filehost";
    info.port = 4243;
    info.fingerprint = kFp;
    // The blank and the percent sign in the name must be escaped in a URI, and a plain path must
    // be used without any decoding.
    const std::string file = dir + "/My Server%.jev";
    ASSERT_TRUE(write_connection_file(file, info));
    std::string escaped = "file://";
    for (char ch : file) escaped += ch == ' ' ? std::string("%20") : ch == '%' ? std::string("%25") : std::string(1, ch);
    for (const std::string& arg : {file, escaped, "file://localhost" + escaped.substr(7)}) {
        LoadedConfig r = run({arg.c_str()}, settings);
        EXPECT_EQ(r.config.server_host, "filehost") << arg;
        EXPECT_EQ(r.config.server_port, 4243) << arg;
        EXPECT_EQ(r.config.link_fingerprint, kFp) << arg;
        EXPECT_TRUE(r.config.link_connect_pending) << arg;
    }
    // Not a connection file: ignored, as any other stray argument; a missing one is reported.
    for (const char* arg : {"-x.jev", "file://otherhost/s.jev", "file:///s%00.jev", "notes.txt", ".jev"})
        EXPECT_EQ(connection_file_argument(arg), "") << arg;
    LoadedConfig r = run({(dir + "/missing.jev").c_str()}, settings);
    EXPECT_TRUE(r.connect_file_failed);
    EXPECT_FALSE(r.config.link_connect_pending);
    std::filesystem::remove_all(dir);
}

// Bad optional parts are cleaned, while a bad host or an overlong field refuses the whole file. A
// fingerprint that is not valid becomes empty; a name loses its control bytes but keeps the
// printable rest, so "[31m" stays. A control byte in the host is not removed but refuses the file.
// A host of 255 bytes passes and one of 256 does not.
TEST(ConnectionFile, AHalfValidFileIsCleanedOrRefusedBeforeAnyoneSeesIt) {
    const std::string dir = jevtest::make_temp_dir("jevfile");
    const std::string path = dir + "/half.jev";
    const struct {
        std::string text;
        bool accepted;
        // Looked at only for accepted files.
        std::string name, fingerprint;
    } cases[] = {
        {"host=h\nfingerprint=NOT-HEX\n", true, "", ""},
        {"host=h\nfingerprint=" + std::string(kFp) + "\n", true, "", kFp},
        {"host=h\nserver_name=\x1b[31mRed\x1b[0m\x07 Room\n", true, "[31mRed[0m Room", ""},
        {"host=" + std::string(1 << 20, 'h') + "\n", false, "", ""},
        {"host=" + std::string(255, 'h') + "\n", true, "", ""},
        {"host=" + std::string(256, 'h') + "\n", false, "", ""},
        {"host=h\nserver_name=" + std::string(256, 'n') + "\n", false, "", ""},
        {"host=h\x1b]0;title\x07\n", false, "", ""},
    };
    for (const auto& c : cases) {
        jevtest::write_file(path, c.text);
        const auto info = parse_connection_file(path);
        // Cut to 60 characters, as one case is over a megabyte long and would flood the failure
        // message.
        EXPECT_EQ(info.has_value(), c.accepted) << c.text.substr(0, 60);
        if (!info) continue;
        EXPECT_EQ(info->server_name, c.name);
        EXPECT_EQ(info->fingerprint, c.fingerprint);
    }
    std::filesystem::remove_all(dir);
}
