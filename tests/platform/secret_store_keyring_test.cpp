// The protection key in a desktop keyring: each case runs the secret store in child processes
// on a private session bus with gnome-keyring unlocked by a test password.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/test_support.h"

namespace {

// Only the exit status matters here: `command -v` ends with 0 when the shell can resolve the name,
// and its output is thrown away.
bool have(const char* program) {
    int code = 0;
    jevtest::run_capture(std::string("command -v ") + program + " >/dev/null 2>&1", &code);
    return code == 0;
}

// One temporary profile per test. The key file and the keyring's data both live under `dir`, so
// they start out empty, carry over between run() calls on the same object, and never mix with
// those of the user running the tests.
struct KeyringSession {
    std::string dir;
    std::string probe = std::string(JEV_BINARY_DIR) + "/tests/secret_store_probe";

    KeyringSession() {
        dir = jevtest::make_temp_dir("keyring");
        // run() hands these four out as HOME, XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR,
        // so the names must match there. The runtime folder is then narrowed to its owner, as the
        // XDG base directory specification asks.
        for (const char* sub : {"home", "config", "data", "runtime"}) std::filesystem::create_directories(dir + "/" + sub);
        ::chmod((dir + "/runtime").c_str(), 0700);
    }
    // The keyring daemon outlives its bus by a moment and may still be writing under `dir`, so a
    // removal can meet a folder that is not empty yet: retry rather than throw from a destructor.
    ~KeyringSession() {
        // At most 100 tries 20 ms apart, about two seconds; after that the folder is left behind
        // and the test's result is unaffected.
        for (int i = 0; i < 100; ++i) {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
            if (!ec && !std::filesystem::exists(dir, ec)) return;
            ::usleep(20000);
        }
    }

    // Must stay in step with the XDG_CONFIG_HOME that run() sets, since the store derives its path
    // from that variable.
    std::string key_file() const { return dir + "/config/jev/secret.key"; }

    // Runs `body` (bash, with $PROBE) on a fresh private bus; with `keyring`, gnome-keyring runs
    // there unlocked first. No display: nothing may prompt. Returns the combined output.
    std::string run(const std::string& body, bool keyring = true) const {
        // The script goes through a file because the bodies contain both single and double quotes;
        // passed to `bash -c` they would need another layer of escaping.
        const std::string inner = dir + "/inner.sh";
        std::string script = "unset DISPLAY\nexport PROBE='" + probe + "'\n";
        if (keyring) script += "printf jevtest | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1\n";
        script += body + "\n";
        jevtest::write_file(inner, script);
        // The caller's bus address is removed so that nothing can reach the user's real session;
        // dbus-run-session then sets the address of the private bus for the script.
        const std::string env = "env -u DBUS_SESSION_BUS_ADDRESS HOME='" + dir + "/home' XDG_CONFIG_HOME='" + dir +
                                "/config' XDG_DATA_HOME='" + dir + "/data' XDG_RUNTIME_DIR='" + dir + "/runtime' ";
        // The timeout turns a hanging keyring call into a failed expectation after 60 seconds.
        // Stderr is merged in because some tests look for the store's log lines next to the echoed
        // results.
        return jevtest::run_capture(env + "timeout 60 dbus-run-session -- bash '" + inner + "' 2>&1");
    }
};

// A macro rather than a function: GTEST_SKIP returns from the function it stands in, so inside a
// helper it would leave only the helper and the test would go on.
#define SKIP_WITHOUT_KEYRING()                                                                              \
    if (!have("dbus-run-session") || !have("gnome-keyring-daemon") || !have("secret-tool"))                 \
    GTEST_SKIP() << "dbus-run-session, gnome-keyring-daemon or secret-tool missing (scripts/setup installs them)"

}  // namespace

// Every $PROBE call is a new process, so `unprotect` can only succeed with a key that `protect`
// stored outside its own memory. The missing key file at the end shows that the keyring is the
// place.
TEST(SecretStoreKeyring, KeyLivesInTheKeyringAndAnotherProcessReadsIt) {
    SKIP_WITHOUT_KEYRING();
    KeyringSession s;
    // Asked before the item exists (a fresh profile), the start-up line already names the keyring.
    const std::string out = s.run(
        "echo \"fresh: $($PROBE backend)\"\n"
        "blob=$($PROBE protect 'remembered login') || echo PROTECT-FAILED\n"
        "echo \"read: $($PROBE unprotect $blob)\"\n"
        "echo \"backend: $($PROBE backend)\"\n"
        "secret-tool search key protection 2>&1 | grep -E '^(label|attribute)'\n");
    EXPECT_EQ(out.find("PROTECT-FAILED"), std::string::npos) << out;
    EXPECT_NE(out.find("read: remembered login"), std::string::npos) << out;
    EXPECT_NE(out.find("fresh: desktop keyring (Secret Service)"), std::string::npos) << out;
    EXPECT_NE(out.find("backend: desktop keyring"), std::string::npos) << out;
    EXPECT_NE(out.find("label = jev: protection key for saved logins"), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists(s.key_file()));
}

// The blob is made on a bus where run() starts no keyring, then read by a probe started directly
// with an unreachable bus address. Both get the same config folder, and that shared key file is
// what makes the second step work.
TEST(SecretStoreKeyring, WithoutABusOrServiceTheKeyFileIsUsed) {
    SKIP_WITHOUT_KEYRING();
    KeyringSession s;
    // A bus without a Secret Service, then no bus at all: both use (and share) the key file.
    std::string out = s.run("blob=$($PROBE protect token); echo \"blob: $blob\"; echo \"backend: $($PROBE backend)\"", false);
    EXPECT_NE(out.find("backend: key file"), std::string::npos) << out;
    EXPECT_TRUE(std::filesystem::exists(s.key_file())) << out;
    const size_t at = out.find("blob: ");
    ASSERT_NE(at, std::string::npos) << out;
    // Skips the 6 characters of "blob: " and stops before the newline. For "token" the blob is 12
    // + 5 + 16 = 33 bytes, so 66 hex digits; with `at` 0 the newline is at 72, and 72 - 0 - 6 =
    // 66.
    const std::string blob = out.substr(at + 6, out.find('\n', at) - at - 6);
    out = jevtest::run_capture("env DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent XDG_CONFIG_HOME='" + s.dir + "/config' '" +
                               s.probe + "' unprotect " + blob + " 2>&1");
    EXPECT_EQ(out, "token\n");
}

TEST(SecretStoreKeyring, AnExistingKeyFileWinsOverTheKeyring) {
    SKIP_WITHOUT_KEYRING();
    KeyringSession s;
    std::filesystem::create_directories(s.dir + "/config/jev");
    // 32 bytes is the size of a valid key file; another length would test the damaged-file case
    // instead.
    jevtest::write_file(s.key_file(), std::string(32, '\x5a'));
    // The file is deleted only after the blob is made. If the key had also been copied to the
    // keyring, the last `unprotect` would still succeed, so its failure shows that the file held
    // the only copy.
    const std::string out = s.run(
        "blob=$($PROBE protect kept)\n"
        "echo \"backend: $($PROBE backend)\"\n"
        "echo \"items: $(secret-tool search --all key protection 2>&1 | grep -c '^label')\"\n"
        "rm '" + s.key_file() + "'\n"
        "$PROBE unprotect $blob || echo UNREADABLE-WITHOUT-FILE\n");
    EXPECT_NE(out.find("backend: key file"), std::string::npos) << out;
    EXPECT_NE(out.find("items: 0"), std::string::npos) << out;
    EXPECT_NE(out.find("UNREADABLE-WITHOUT-FILE"), std::string::npos) << out;
}

TEST(SecretStoreKeyring, LockedKeyringFallsBackToTheFileWithALogLine) {
    SKIP_WITHOUT_KEYRING();
    KeyringSession s;
    // The collection is locked before the first probe runs, while it holds no protection key yet.
    // The last probe's stderr is dropped, so the log line expected below has to come from
    // `backend` or `protect`.
    const std::string out = s.run(
        "gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
        "--method org.freedesktop.Secret.Service.Lock \"[objectpath '/org/freedesktop/secrets/collection/login']\" >/dev/null\n"
        "echo \"locked: $($PROBE backend)\"\n"
        "blob=$($PROBE protect after-lock)\n"
        "echo \"read: $($PROBE unprotect $blob 2>/dev/null)\"\n");
    EXPECT_NE(out.find("[secret] The desktop keyring is locked, using the key file"), std::string::npos) << out;
    EXPECT_NE(out.find("locked: key file " + s.key_file()), std::string::npos) << out;
    EXPECT_NE(out.find("read: after-lock"), std::string::npos) << out;
    EXPECT_TRUE(std::filesystem::exists(s.key_file()));
}

// Unlike the locked but empty keyring above, an item already exists here, so the store must not
// fall back to a file: a second key could not read blobs made with the first. The item is planted
// under the store's schema and attributes, tried once unlocked with a 3-byte value, then once
// locked.
TEST(SecretStoreKeyring, DamagedOrLockedItemIsLeftAloneAndTheSaveFails) {
    SKIP_WITHOUT_KEYRING();
    KeyringSession s;
    const std::string out = s.run(
        "printf abc | secret-tool store --label='jev: protection key for saved logins' xdg:schema org.jev.ProtectionKey "
        "key protection\n"
        "$PROBE protect x >/dev/null || echo SAVE-FAILED\n"
        "echo \"value: $(secret-tool lookup xdg:schema org.jev.ProtectionKey key protection)\"\n"
        "gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
        "--method org.freedesktop.Secret.Service.Lock \"[objectpath '/org/freedesktop/secrets/collection/login']\" >/dev/null\n"
        "$PROBE protect y >/dev/null || echo LOCKED-SAVE-FAILED\n");
    EXPECT_NE(out.find("is damaged; leaving it as it is"), std::string::npos) << out;
    EXPECT_NE(out.find("SAVE-FAILED"), std::string::npos) << out;
    EXPECT_NE(out.find("value: abc"), std::string::npos) << out;
    EXPECT_NE(out.find("is locked; leaving it as it is"), std::string::npos) << out;
    EXPECT_NE(out.find("LOCKED-SAVE-FAILED"), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists(s.key_file()));
}
