// The key-lock requests over real key files: unlocking with an older password, and new keys.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "client/app/app.h"
#include "client/e2e/key_store.h"
#include "core/crypto.h"
#include "tests/client/app/folder_app_test.h"
#include "tests/support/test_support.h"
#include "client/state/connection_codes.h"

using namespace quarn;
using namespace quarn::client;
namespace conn = quarn::client::conn;

namespace {

// Calls the app's key-lock and housekeeping handlers directly and checks their effect on the
// model, the toasts and the key files in the account folder. A test writes a key file with lock(),
// places a request in app->state, runs the handler once and reads the outcome. Two passwords take
// part: key_store_password is the session's current one, key_lock_password the one typed to open
// an older file.
class KeyLock : public jevtest::FolderAppTest {
protected:
    KeyLock() : FolderAppTest("key_lock", 7770) {}

    void SetUp() override {
        FolderAppTest::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it is checked here
        // before app is used.
        if (HasFatalFailure()) return;
        app->state.key_store_password = "current";
    }
    // A key file under `password`, marked locked in the model as the session start would.
    crypto::X25519KeyPair lock(const std::string& base, const std::string& password, bool signing) {
        // Both kinds of pair travel in the same struct; the flag picks the generator here and the
        // matching locked mark below.
        const crypto::X25519KeyPair pair = signing ? crypto::generate_ed25519_keypair() : crypto::generate_x25519_keypair();
        // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(KeyStore::save(account + "/" + base, pair, password));
        (signing ? app->state.signing_key_locked : app->state.dm_key_locked) = true;
        return pair;
    }
    // With no toast this gives an empty string, so a comparison fails normally instead of calling
    // back() on an empty list.
    std::string last_toast() const { return app->state.toasts.empty() ? std::string() : app->state.toasts.back().text; }
};

TEST_F(KeyLock, UnlockOpensBothKeysAndProtectsThemWithTheCurrentPassword) {
    const auto dm = lock("dm", "older", false);
    const auto signing = lock("signing", "older", true);
    app->state.key_lock_password = "older";
    app->handle_key_lock_requests();
    EXPECT_FALSE(app->state.dm_key_locked);
    EXPECT_FALSE(app->state.signing_key_locked);
    EXPECT_EQ(app->state.own_dm_public_key, dm.public_key);
    EXPECT_EQ(app->state.own_signing_secret_key, signing.private_key);
    EXPECT_TRUE(app->state.key_lock_password.empty());
    EXPECT_EQ(last_toast(), "Keys unlocked and protected with your current password");
    // Reads the file back under the current password, which shows it was rewritten and not just
    // opened in memory. Comparing the public key rules out a fresh pair from the generator.
    const auto again = KeyStore::load(account + "/dm", "current", crypto::generate_x25519_keypair);
    EXPECT_EQ(again.status, KeyStore::LoadStatus::Loaded);
    EXPECT_EQ(again.pair.public_key, dm.public_key);
}

// Each key is tried on its own: "second" opens the signing key and leaves the DM key locked, so a
// partial success is kept and not undone.
TEST_F(KeyLock, APasswordThatOpensOnlyOneKeyReportsTheOther) {
    lock("dm", "first", false);
    lock("signing", "second", true);
    app->state.key_lock_password = "second";
    app->handle_key_lock_requests();
    EXPECT_TRUE(app->state.dm_key_locked);
    EXPECT_FALSE(app->state.signing_key_locked);
    EXPECT_EQ(last_toast(), "Unlocked one key; the other needs a different password");
}

TEST_F(KeyLock, AWrongPasswordOrNothingLockedFailsAndWipesTheText) {
    lock("dm", "first", false);
    // The first pass has a locked key and a wrong password, the second has nothing marked locked.
    // Both must give the same error, wipe the typed text and raise no toast.
    for (bool locked : {true, false}) {
        app->state.dm_key_locked = locked;
        app->state.key_lock_password = "wrong";
        app->handle_key_lock_requests();
        EXPECT_EQ(app->state.key_lock_error, "That password does not open the key file.");
        EXPECT_TRUE(app->state.key_lock_password.empty());
        EXPECT_TRUE(app->state.toasts.empty());
    }
}

TEST_F(KeyLock, ReplaceMakesNewKeysAndForgetsDerivedOnes) {
    const auto old = lock("dm", "older", false);
    // A conversation key derived from the old pair would no longer fit the new one, so the replace
    // has to drop it; the bytes are only filler.
    app->state.dm_conversation_keys[5] = std::vector<uint8_t>(32, 1);
    app->state.key_lock_replace_requested = true;
    app->handle_key_lock_requests();
    EXPECT_FALSE(app->state.key_lock_replace_requested);
    EXPECT_FALSE(app->state.dm_key_locked);
    EXPECT_EQ(app->state.own_dm_public_key.size(), 32u);
    EXPECT_NE(app->state.own_dm_public_key, old.public_key);
    EXPECT_TRUE(app->state.dm_conversation_keys.empty());
    EXPECT_EQ(last_toast(), "New keys made. Friends will see that your key changed.");

    // Nothing locked: a replace changes no key and still reports success.
    const auto kept = app->state.own_dm_public_key;
    // The handler cleared the flag in the first round, so the request has to be raised again.
    app->state.key_lock_replace_requested = true;
    app->handle_key_lock_requests();
    EXPECT_EQ(app->state.own_dm_public_key, kept);
    EXPECT_EQ(last_toast(), "New keys made. Friends will see that your key changed.");
}

// Housekeeping: the books go to disk more than 10 s after the last save, the signing key loads once.
TEST_F(KeyLock, HousekeepingSavesChangedBooksAfterTenSecondsAndLoadsTheSigningKeyOnce) {
    int64_t now = 1'000'000;
    // The clock reads the local variable by reference, so adding to now moves the app's time
    // without waiting.
    app->clock = [&] { return now; };
    app->key_books_saved_ms = now;
    app->state.dm_key_pins.open(account + "/dm_keys.txt");
    // The first sight of a key for user 5 records a pin, which leaves the book changed but not yet
    // on disk.
    app->state.dm_key_pins.check(5, std::vector<uint8_t>(32, 7), now);
    ASSERT_TRUE(app->state.dm_key_pins.dirty());
    // Exactly 10000 ms after the last save is still too early; the one millisecond added below
    // makes it 10001, and the book is written.
    now += 10000;
    app->update_session_housekeeping();
    EXPECT_FALSE(std::filesystem::exists(account + "/dm_keys.txt"));
    now += 1;
    app->update_session_housekeeping();
    EXPECT_TRUE(std::filesystem::exists(account + "/dm_keys.txt"));
    EXPECT_FALSE(app->state.dm_key_pins.dirty());
    // The save time moves to 1,010,001, so the next interval counts from this save.
    EXPECT_EQ(app->key_books_saved_ms, now);

    // The option and the logged-in state are both set before the housekeeping call that is
    // expected to load the signing key.
    app->config.sign_messages = true;
    app->state.connection_state = conn::kLoggedIn;
    app->update_session_housekeeping();
    ASSERT_EQ(app->state.own_signing_public_key.size(), 32u);
    EXPECT_EQ(std::filesystem::file_size(account + "/signing.key"), 112u);
    const auto first = app->state.own_signing_public_key;
    // Emptying the field makes a second load visible: if housekeeping loaded the key again, it
    // would be filled once more.
    app->state.own_signing_public_key.clear();
    app->update_session_housekeeping();
    EXPECT_TRUE(app->state.own_signing_public_key.empty()) << "loaded once per session";
    // The file holds the same key the session was given, stored under the current password, so a
    // later session can open it again.
    EXPECT_EQ(KeyStore::load(account + "/signing", "current", crypto::generate_ed25519_keypair).pair.public_key, first);
}

}  // namespace
