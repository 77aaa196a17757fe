// The client installed as a desktop program: the layout of a scratch DESTDIR, the desktop's own
// validators, the installed client started through its link and through xdg-open with a scratch
// home whose settings point at the installed entry, and the Debian package with lintian. Every
// install comes from the built tree; nothing is rebuilt.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "tests/client/app/app_harness.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace {

const std::string kAppId = "org.jev.Client";
const std::string kPrefix = "/usr/local";

bool have(const std::string& program) {
    int code = 0;
    jevtest::run_capture("command -v " + program + " >/dev/null 2>&1", &code);
    return code == 0;
}

std::string sh_quote(const std::string& s) { return "'" + s + "'"; }

// One install into a scratch DESTDIR for the whole binary.
const std::string& installed_root() {
    static const std::string root = [] {
        const std::string destdir = jevtest::make_temp_dir("install");
        int code = 0;
        const std::string out = jevtest::run_capture("DESTDIR=" + sh_quote(destdir) + " cmake --install " +
                                                     sh_quote(JEV_BINARY_DIR) + " --prefix " + kPrefix + " 2>&1", &code);
        EXPECT_EQ(code, 0) << out;
        return destdir + kPrefix;
    }();
    return root;
}

// Waits until the file holds `text` `times` times; false at the deadline.
bool wait_for_text(const std::string& path, const std::string& text, int times = 1, int idle_ms = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(jevtest::load_tolerant_ms(idle_ms));
    for (;;) {
        const std::string s = jevtest::read_file(path);
        int found = 0;
        for (size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + 1)) ++found;
        if (found >= times) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string desktop_key(const std::string& entry, const std::string& key) {
    std::istringstream in(entry);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return {};
}

// A scratch desktop session: home, XDG folders that see the installed tree, the installed bin on
// PATH, a private runtime folder. The client runs in `dir`, so its log lands there.
struct ScratchDesktop {
    std::string dir = jevtest::make_temp_dir("desktop");
    std::string root = installed_root();

    ScratchDesktop() {
        for (const char* sub : {"home", "config", "data", "cache", "run"}) fs::create_directories(dir + "/" + sub);
        ::chmod((dir + "/run").c_str(), 0700);
        const std::string desktop_file = kAppId + ".desktop";
        jevtest::write_file(dir + "/config/mimeapps.list", "[Default Applications]\nx-scheme-handler/quarn=" + desktop_file +
                                                               "\napplication/x-jev-connection=" + desktop_file + "\n");
        // The installed file type in a database of the scratch home's own, as a package's trigger
        // would make it under /usr; the installed tree stays as installed.
        fs::create_directories(dir + "/data/mime/packages");
        fs::copy_file(root + "/share/mime/packages/" + kAppId + ".xml", dir + "/data/mime/packages/" + kAppId + ".xml");
        jevtest::run_capture("update-mime-database " + sh_quote(dir + "/data/mime") + " 2>&1");
    }
    ~ScratchDesktop() { stop_clients(); }

    std::string env() const {
        const char* path = std::getenv("PATH");
        // No session bus: nothing of the real desktop is reached, and GLib starts none.
        return "env DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent HOME=" + sh_quote(dir + "/home") + " XDG_CONFIG_HOME=" + sh_quote(dir + "/config") + " XDG_DATA_HOME=" +
               sh_quote(dir + "/data") + " XDG_CACHE_HOME=" + sh_quote(dir + "/cache") + " XDG_RUNTIME_DIR=" + sh_quote(dir + "/run") +
               " XDG_DATA_DIRS=" + sh_quote(root + "/share:/usr/share") + " XDG_CONFIG_DIRS=" + sh_quote(dir + "/config") +
               " XDG_CURRENT_DESKTOP=GNOME PATH=" + sh_quote(root + "/bin:" + (path ? path : "/usr/bin:/bin")) + " ";
    }
    // Runs a command in `dir` under the scratch session; the client it starts outlives it.
    std::string run(const std::string& command, int* code = nullptr) const {
        return jevtest::run_capture("cd " + sh_quote(dir) + " && " + env() + command + " 2>&1", code);
    }
    std::string log() const { return dir + "/jev_client.log"; }
    // The installed clients running in `dir`: the ones this test started, however they started.
    void stop_clients() const {
        const std::string exe = fs::weakly_canonical(root + "/lib/jev/jev_client").string();
        const std::string cwd = fs::weakly_canonical(dir).string();
        for (const auto& e : fs::directory_iterator("/proc")) {
            const std::string pid = e.path().filename().string();
            if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
            std::error_code ec;
            if (fs::read_symlink(e.path() / "exe", ec) == exe && fs::read_symlink(e.path() / "cwd", ec) == cwd)
                ::kill(std::stoi(pid), SIGTERM);
        }
    }
};

#define SKIP_WITHOUT_DISPLAY()                                   \
    if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY")) \
    GTEST_SKIP() << "needs an X display (run the tests under xvfb-run)"

}  // namespace

TEST(Install, LaysOutTheProgramsAssetsAndDesktopFiles) {
    const std::string root = installed_root();
    std::set<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (!e.is_directory() || e.is_symlink()) files.insert(e.path().lexically_relative(root).string());
    std::set<std::string> expected = {
        "bin/jev_client",
        "lib/jev/jev_client",
        "lib/jev/jev_video_player",
        "lib/jev/assets/emoji_reactions.png",
        "lib/jev/assets/emoji_reactions_LICENSE.txt",
        "lib/jev/assets/jev_32_32.png",
        "lib/jev/assets/jev_128_128.png",
        "lib/jev/assets/jev_logo_16_16.png",
        "share/applications/" + kAppId + ".desktop",
        "share/metainfo/" + kAppId + ".metainfo.xml",
        "share/mime/packages/" + kAppId + ".xml",
        "share/doc/jev/copyright",
        "share/doc/jev/changelog.gz",
        "share/man/man1/jev_client.1.gz",
        "share/lintian/overrides/jev",
    };
    for (int side : {16, 32, 48, 64, 128, 256}) {
        const std::string icon = "share/icons/hicolor/" + std::to_string(side) + "x" + std::to_string(side) + "/apps/" + kAppId + ".png";
        expected.insert(icon);
        // The PNG's own header says its size.
        const std::string png = jevtest::read_file(root + "/" + icon);
        ASSERT_GE(png.size(), 24u) << icon;
        const auto be32 = [&](size_t at) {
            return (static_cast<unsigned char>(png[at]) << 24) | (static_cast<unsigned char>(png[at + 1]) << 16) |
                   (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
        };
        EXPECT_EQ(be32(16), side) << icon;
        EXPECT_EQ(be32(20), side) << icon;
    }
    // Built where the build has them: the fonts copied from Debian's and the emoji pack.
    std::set<std::string> optional;
    for (const std::string& f : files)
        if (f.rfind("lib/jev/assets/fonts/", 0) == 0 || f.rfind("lib/jev/assets/emoji_pack", 0) == 0 || f == "lib/jev/assets/emoji.pack")
            optional.insert(f);
    std::set<std::string> got;
    std::set_difference(files.begin(), files.end(), optional.begin(), optional.end(), std::inserter(got, got.end()));
    EXPECT_EQ(got, expected);
    EXPECT_EQ(fs::read_symlink(root + "/bin/jev_client"), "../lib/jev/jev_client");
    EXPECT_EQ(::access((root + "/bin/jev_client").c_str(), X_OK), 0);
}

TEST(Install, TheDesktopsValidatorsAcceptTheEntryAndTheMetainfo) {
    if (!have("desktop-file-validate") || !have("appstreamcli"))
        GTEST_SKIP() << "desktop-file-validate or appstreamcli missing (scripts/setup installs desktop-file-utils and appstream)";
    const std::string root = installed_root();
    int code = 0;
    std::string out = jevtest::run_capture("desktop-file-validate " + sh_quote(root + "/share/applications/" + kAppId + ".desktop") + " 2>&1", &code);
    EXPECT_EQ(code, 0) << out;
    EXPECT_EQ(out, "");
    out = jevtest::run_capture("appstreamcli validate --no-net " + sh_quote(root + "/share/metainfo/" + kAppId + ".metainfo.xml") + " 2>&1", &code);
    EXPECT_EQ(code, 0) << out;
    // The file type parses and maps *.jev to it.
    ScratchDesktop desk;
    jevtest::write_file(desk.dir + "/server.jev", "# Jev Server Connection\nhost=127.0.0.1\nport=1\n");
    out = desk.run("gio info -a standard::content-type " + sh_quote(desk.dir + "/server.jev"));
    EXPECT_NE(out.find("application/x-jev-connection"), std::string::npos) << out;
}

TEST(Install, TheInstalledClientFindsItsAssetsAndItsWindowHasTheEntrysClass) {
    SKIP_WITHOUT_DISPLAY();
    if (!have("xdotool") || !have("xprop")) GTEST_SKIP() << "xdotool or xprop missing (scripts/setup installs them)";
    ScratchDesktop desk;
    desk.run("sh -c " + sh_quote("jev_client >/dev/null 2>&1 & echo $! > client.pid"));
    ASSERT_TRUE(wait_for_text(desk.log(), "[App] Initialized")) << jevtest::read_file(desk.log());
    const std::string log = jevtest::read_file(desk.log());
    const std::string assets = fs::canonical(desk.root).string() + "/lib/jev/assets/";
    EXPECT_NE(log.find("[EmojiAtlas] Loaded 32 builtin emojis from " + assets + "emoji_reactions.png"), std::string::npos) << log;
    EXPECT_EQ(log.find("Could not load"), std::string::npos) << log;
    const std::string pid = jevtest::read_file(desk.dir + "/client.pid");
    std::string windows;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(jevtest::load_tolerant_ms(5000));
    while (windows.empty() && std::chrono::steady_clock::now() < deadline) {
        windows = jevtest::run_capture("xdotool search --onlyvisible --pid " + pid.substr(0, pid.find('\n')) + " 2>/dev/null");
        if (windows.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_FALSE(windows.empty());
    const std::string window = windows.substr(0, windows.find('\n'));
    const std::string wm_class = jevtest::run_capture("xprop -id " + window + " WM_CLASS");
    const std::string entry_class = desktop_key(jevtest::read_file(desk.root + "/share/applications/" + kAppId + ".desktop"), "StartupWMClass");
    ASSERT_FALSE(entry_class.empty());
    EXPECT_NE(wm_class.find("\"" + entry_class + "\""), std::string::npos) << wm_class;
}

// A link from a browser and a file from a file manager, both through xdg-open: the first starts
// the client with "Connect to Server?", the second goes to that same client, which asks again.
TEST(Install, XdgOpenOfALinkThenOfAConnectionFileReachOneClient) {
    SKIP_WITHOUT_DISPLAY();
    if (!have("xdg-open") || !have("gio")) GTEST_SKIP() << "xdg-open or gio missing (scripts/setup installs xdg-utils)";
    ScratchDesktop desk;
    ASSERT_TRUE(jevtest::make_server_key(desk.dir, "server"));
    jevtest::ChatServer server;
    ASSERT_TRUE(server.start(desk.dir, desk.dir + "/server.crt", desk.dir + "/server.key", 0));
    const std::string port = std::to_string(server.port);
    int code = 0;
    std::string out = desk.run("xdg-open quarn://127.0.0.1:" + port, &code);
    EXPECT_EQ(code, 0) << out;
    ASSERT_TRUE(wait_for_text(desk.log(), "[Login] Connect to Server? 127.0.0.1:" + port)) << jevtest::read_file(desk.log());

    // The file under a name a URI must escape.
    const std::string file = desk.dir + "/My Server.jev";
    jevtest::write_file(file, "# Jev Server Connection\nserver_name=Second\nhost=127.0.0.2\nport=" + port + "\n");
    out = desk.run("xdg-open " + sh_quote(file), &code);
    EXPECT_EQ(code, 0) << out;
    ASSERT_TRUE(wait_for_text(desk.log(), "[Login] Connect to Server? 127.0.0.2:" + port)) << jevtest::read_file(desk.log());
    const std::string log = jevtest::read_file(desk.log());
    EXPECT_NE(log.find("A second start handed over the link to 127.0.0.2:" + port), std::string::npos) << log;
    // One client: one start-up in the log, one socket in the runtime folder.
    EXPECT_EQ(log.find("[App] Initialized"), log.rfind("[App] Initialized")) << log;
    size_t sockets = 0;
    for (const auto& e : fs::directory_iterator(desk.dir + "/run/jev")) {
        if (e.path().extension() != ".sock") continue;
        ++sockets;
        struct stat st{};
        ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    EXPECT_EQ(sockets, 1u);
    struct stat st{};
    ASSERT_EQ(::stat((desk.dir + "/run/jev").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Install, TheDebianPackageBuildsAndLintianFindsNoError) {
    if (!have("dpkg-deb") || !have("dpkg-shlibdeps") || !have("lintian") || !have("cpack"))
        GTEST_SKIP() << "dpkg-deb, dpkg-shlibdeps, lintian or cpack missing (scripts/setup installs dpkg-dev and lintian)";
    const std::string out_dir = jevtest::make_temp_dir("deb");
    int code = 0;
    std::string out = jevtest::run_capture("cd " + sh_quote(out_dir) + " && cpack --config " +
                                               sh_quote(std::string(JEV_BINARY_DIR) + "/CPackConfig.cmake") + " -B " + sh_quote(out_dir) + " 2>&1",
                                           &code);
    ASSERT_EQ(code, 0) << out;
    std::string deb;
    for (const auto& e : fs::directory_iterator(out_dir))
        if (e.path().extension() == ".deb") deb = e.path().string();
    ASSERT_FALSE(deb.empty()) << out;
    // What the programs link, found by dpkg-shlibdeps.
    const std::string depends = jevtest::run_capture("dpkg-deb -f " + sh_quote(deb) + " Depends");
    for (const char* lib : {"libsdl2-2.0-0", "libssl3", "libavcodec59", "libsqlite3-0", "libc6"})
        EXPECT_NE(depends.find(lib), std::string::npos) << lib << " in " << depends;
    const std::string contents = jevtest::run_capture("dpkg-deb -c " + sh_quote(deb));
    EXPECT_NE(contents.find("./usr/share/applications/" + kAppId + ".desktop"), std::string::npos) << contents;
    EXPECT_NE(contents.find("./usr/bin/jev_client -> ../lib/jev/jev_client"), std::string::npos) << contents;
    out = jevtest::run_capture("lintian --tag-display-limit 0 " + sh_quote(deb) + " 2>&1", &code);
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) EXPECT_NE(line.rfind("E: ", 0), 0u) << line;
    std::printf("lintian:\n%s", out.c_str());
}
