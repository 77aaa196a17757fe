/*
 * Runs the secret store inside the test process, with the key file as the only home for its key.
 * Each test first points XDG_CONFIG_HOME at a new temporary folder and so starts without a key; it
 * then protects data or plants a bad key file and checks what the store accepts. The environment
 * is process-wide and stays set after a test, so that first step must not be skipped.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/secret_store.h"
#include "tests/support/test_support.h"

using namespace quarn::platform;

namespace {

// The key file alone: a desktop keyring the test's user may have stays out of these cases.
std::string use_fresh_config_home() {
    const std::string dir = jevtest::make_temp_dir("xdg");
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
    return dir;
}

std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

mode_t mode_of(const std::string& path) {
    struct stat st{};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

}  // namespace

TEST(SecretStore, CreatesAPrivateKeyOnFirstUseAndRoundTrips) {
    // The "nested" folder does not exist, so the store has to create the parents too.
    const std::string home = use_fresh_config_home() + "/nested";
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    // 40 bytes is above the 28-byte minimum (12 + 16), so the refusal is not about length.
    EXPECT_FALSE(unprotect_data(std::vector<uint8_t>(40, 1)));  // no key yet, and none is made
    EXPECT_FALSE(std::filesystem::exists(secret_key_path()));

    for (size_t n : {0u, 1u, 15u, 16u, 17u, 1000u}) {
        std::vector<uint8_t> plain(n);
        for (size_t i = 0; i < n; ++i) plain[i] = static_cast<uint8_t>(i * 7);
        auto blob = protect_data(plain);
        ASSERT_TRUE(blob);
        EXPECT_EQ(blob->size(), 12 + n + 16);
        EXPECT_EQ(unprotect_data(*blob), plain);
    }
    EXPECT_EQ(secret_key_path(), home + "/jev/secret.key");
    EXPECT_EQ(mode_of(home + "/jev"), 0700u);
    EXPECT_EQ(mode_of(secret_key_path()), 0600u);
    EXPECT_EQ(std::filesystem::file_size(secret_key_path()), 32u);
    // Two blobs of one secret differ (fresh nonce each time).
    EXPECT_NE(protect_data(bytes("same")), protect_data(bytes("same")));
}

TEST(SecretStore, DamagedBlobOrOtherKeyFails) {
    use_fresh_config_home();
    auto blob = protect_data(bytes("device token"));
    ASSERT_TRUE(blob);
    // One flipped bit in each part: the leading 12 bytes, the data, and the closing 16 bytes.
    for (size_t i : {size_t(0), size_t(12), blob->size() - 1}) {
        auto bad = *blob;
        bad[i] ^= 1;
        EXPECT_FALSE(unprotect_data(bad)) << i;
    }
    // One byte short of the 28 that even an empty secret takes.
    EXPECT_FALSE(unprotect_data(std::vector<uint8_t>(blob->begin(), blob->begin() + 27)));
    use_fresh_config_home();
    EXPECT_FALSE(unprotect_data(*blob));
}

// A replacement key would make every blob saved under the old one unreadable, so protecting must
// fail instead.
TEST(SecretStore, UnreadableOrDamagedKeyFileIsNeverReplaced) {
    const std::string home = use_fresh_config_home();
    std::filesystem::create_directories(home + "/jev");
    std::ofstream(secret_key_path()) << "short";
    EXPECT_FALSE(protect_data(bytes("x")));
    EXPECT_EQ(std::filesystem::file_size(secret_key_path()), 5u);

    std::filesystem::remove(secret_key_path());
    // A folder cannot be read as a file even by root, whom file modes would not stop.
    std::filesystem::create_directory(secret_key_path());  // exists, cannot be read as a file
    EXPECT_FALSE(protect_data(bytes("x")));
    EXPECT_TRUE(std::filesystem::is_directory(secret_key_path()));
}
