// The account directory, the migration of older flat files and the password-protected key files,
// checked against an independent reader and writer of the file layout.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "client/e2e/key_store.h"
#include "tests/support/test_support.h"

using quarn::client::KeyStore;
using quarn::client::safe_component;
namespace crypto = quarn::crypto;
namespace fs = std::filesystem;

namespace {

// Exercises the key store on real files in temporary folders: how names become paths, how a key
// pair is saved, loaded, unlocked and replaced, and how older files are moved in. The tests take a
// stem such as dir/dm, act on it through KeyStore, then check both the returned status or pair and
// what is left on disk. A file set aside is recognised by ".locked-" in its name, which is how the
// tests tell a replaced key from an untouched one. A Python script reads and writes the same
// layout as a second opinion.
std::vector<std::string> locked_copies(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().find(".locked-") != std::string::npos) out.push_back(e.path().string());
    return out;
}

// Runs the test body inside its own working directory, as the account paths are relative.
struct InTempDir {
    std::string dir;
    fs::path old;
    // The old working directory is taken in the initialiser list, before the body changes it;
    // reading it later would make the destructor return to the temporary folder.
    explicit InTempDir(const std::string& tag) : dir(jevtest::make_temp_dir(tag)), old(fs::current_path()) {
        fs::current_path(dir);
    }
    ~InTempDir() { fs::current_path(old); }
};

// 64 characters, the length of a SHA-256 hash in hex, which is the form the key lock dialog hands
// over.
const std::string kPassword = std::string(64, 'a');

}  // namespace

TEST(KeyStoreNames, SafeComponentAndStems) {
    // Leading dots are dropped and each slash becomes an underscore, while dots further in stay:
    // "..ann/../x" loses its first two dots and ends as "ann_.._x".
    EXPECT_EQ(safe_component("..ann/../x"), "ann_.._x");
    // The accented letter is two bytes in UTF-8 and each byte is replaced by itself, hence two
    // underscores.
    EXPECT_EQ(safe_component("Zo\xc3\xab"), "Zo__");
    EXPECT_EQ(safe_component(std::string(70, 'q')), std::string(64, 'q'));
    // A name of dots alone leaves nothing, so callers must expect an empty result.
    EXPECT_EQ(safe_component("..."), "");
    EXPECT_EQ(safe_component("a b:c\\d@e"), "a_b_c_d_e");
    EXPECT_EQ(KeyStore::local_stem("Ann Lee", "chat.example", 7770), "Ann_Lee@chat.example_7770");
    // An empty user name falls back to "user", whereas "/" on the next line still yields "_" and
    // needs no fallback.
    EXPECT_EQ(KeyStore::local_stem("", "h", 1), "user@h_1");
    EXPECT_EQ(KeyStore::local_stem("/", "h", 0), "_@h_0");
    EXPECT_EQ(KeyStore::legacy_stem("ann"), "ann");
    // A name with a character that would have to be replaced gives an empty legacy stem instead of
    // an altered one, and so does a leading dot.
    EXPECT_EQ(KeyStore::legacy_stem("ann lee"), "");
    EXPECT_EQ(KeyStore::legacy_stem(".ann"), "");
    EXPECT_EQ(KeyStore::key_file_path("accounts/x/dm"), "accounts/x/dm.key");
}

TEST(KeyStoreNames, AccountDirIsCreatedPrivate) {
    InTempDir t("keystore-dir");
    EXPECT_EQ(KeyStore::account_dir("ann", "", 7770), "accounts/ann@_7770");
    struct stat st{};
    ASSERT_EQ(::stat("accounts/ann@_7770", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask keeps only the permission bits, so the file type bits in st_mode do not disturb the
    // comparison.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A hostile host name stays inside the accounts folder.
    const std::string dir = KeyStore::account_dir("../../etc", "../x", 1);
    // "../../etc" becomes "_.._etc" and "../x" becomes "_x"; with no slash left, the whole name is
    // a single folder under accounts.
    EXPECT_EQ(dir, "accounts/_.._etc@_x_1");
    EXPECT_TRUE(fs::is_directory(dir));
}

TEST(KeyStoreFile, SavedFileOpensInReferenceAndReferenceFileLoads) {
    const std::string dir = jevtest::make_temp_dir("keystore-ref");
    const std::string stem = dir + "/dm";
    const crypto::X25519KeyPair pair = crypto::generate_x25519_keypair();
    ASSERT_TRUE(KeyStore::save(stem, pair, kPassword));
    struct stat st{};
    ASSERT_EQ(::stat((stem + ".key").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 112);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto ref = jevtest::reference_samples("key_file_ref.py", "open " + stem + ".key " + kPassword);
    EXPECT_EQ(ref["private"], pair.private_key);
    EXPECT_EQ(ref["public"], pair.public_key);

    // The pair type is shared by both key kinds, so an Ed25519 signing pair travels in an
    // X25519KeyPair here.
    const crypto::X25519KeyPair other = crypto::generate_ed25519_keypair();
    jevtest::reference_samples("key_file_ref.py", "seal " + dir + "/signing.key " + kPassword + " " +
                                                      jevtest::to_hex(other.private_key) + " " +
                                                      jevtest::to_hex(other.public_key));
    // The generator returns an empty pair, so a load that failed to open the reference file could
    // not pass by making a new key.
    const auto loaded = KeyStore::load(dir + "/signing", kPassword, [] { return crypto::X25519KeyPair{}; });
    EXPECT_EQ(loaded.status, KeyStore::LoadStatus::Loaded);
    EXPECT_EQ(loaded.pair.private_key, other.private_key);
    EXPECT_EQ(loaded.pair.public_key, other.public_key);
}

TEST(KeyStoreFile, TwoSavesDifferAndBothOpen) {
    const std::string dir = jevtest::make_temp_dir("keystore-twice");
    const crypto::X25519KeyPair pair = crypto::generate_x25519_keypair();
    ASSERT_TRUE(KeyStore::save(dir + "/a", pair, kPassword));
    ASSERT_TRUE(KeyStore::save(dir + "/b", pair, kPassword));
    // The same pair under the same password must still give different bytes, so the files do not
    // reveal that they hold the same key.
    EXPECT_NE(jevtest::read_file(dir + "/a.key"), jevtest::read_file(dir + "/b.key"));
    for (const char* s : {"/a", "/b"}) {
        crypto::X25519KeyPair got;
        // Starts as true so that the false expected below must have been written by read_key_file.
        bool resave = true;
        EXPECT_EQ(quarn::client::read_key_file(dir + s + ".key", kPassword, got, resave),
                  quarn::client::KeyFileState::Opened);
        EXPECT_FALSE(resave);
        EXPECT_EQ(got.private_key, pair.private_key);
    }
    // A pair without key bytes is refused before anything reaches the disk.
    EXPECT_FALSE(KeyStore::save(dir + "/c", crypto::X25519KeyPair{}, kPassword));
    EXPECT_FALSE(fs::exists(dir + "/c.key"));
}

TEST(KeyStoreLoad, MissingFileGeneratesWrongPasswordLocksAndLeavesFile) {
    const std::string dir = jevtest::make_temp_dir("keystore-lock");
    const auto made = KeyStore::load(dir + "/dm", kPassword, crypto::generate_x25519_keypair);
    ASSERT_EQ(made.status, KeyStore::LoadStatus::Generated);
    ASSERT_EQ(made.pair.public_key.size(), 32u);
    const std::string before = jevtest::read_file(dir + "/dm.key");

    const auto again = KeyStore::load(dir + "/dm", kPassword, crypto::generate_x25519_keypair);
    EXPECT_EQ(again.status, KeyStore::LoadStatus::Loaded);
    EXPECT_EQ(again.pair.private_key, made.pair.private_key);

    // The password has the usual length but the wrong content. The file is intact, so the result
    // is Locked with an empty pair: the generator's key is not used and the file stays byte for
    // byte as it was.
    const auto locked = KeyStore::load(dir + "/dm", std::string(64, 'b'), crypto::generate_x25519_keypair);
    EXPECT_EQ(locked.status, KeyStore::LoadStatus::Locked);
    EXPECT_TRUE(locked.pair.private_key.empty());
    EXPECT_TRUE(locked.pair.public_key.empty());
    EXPECT_EQ(jevtest::read_file(dir + "/dm.key"), before);
    EXPECT_TRUE(locked_copies(dir).empty());
}

TEST(KeyStoreLoad, DamagedFilesAreMovedAsideAndReplaced) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    // Exactly the size of a real key file, so only the leading bytes can give it away. The next
    // case is the reverse: the right four-byte start plus 109 zeros makes 113, one byte too long.
    std::string bad_magic(112, 'x');
    const std::vector<Case> cases = {
        {"bad magic", bad_magic}, {"113 bytes", "QK01" + std::string(109, 0)}, {"empty", ""}, {"truncated", "QK01abc"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = jevtest::make_temp_dir("keystore-damaged");
        jevtest::write_file(dir + "/dm.key", c.bytes);
        const auto r = KeyStore::load(dir + "/dm", kPassword, crypto::generate_x25519_keypair);
        EXPECT_EQ(r.status, KeyStore::LoadStatus::Generated);
        const auto aside = locked_copies(dir);
        ASSERT_EQ(aside.size(), 1u);
        // The damaged bytes are kept unchanged in the copy, even when there are none, while a
        // full-size new file takes the original name.
        EXPECT_EQ(jevtest::read_file(aside[0]), c.bytes);
        EXPECT_EQ(fs::file_size(dir + "/dm.key"), 112u);
    }
}

TEST(KeyStoreLoad, KeyFileThatCannotBeReadIsNeverReplaced) {
    // A folder in the key file's place opens but cannot be read, whoever runs the test.
    const std::string dir = jevtest::make_temp_dir("keystore-unreadable");
    fs::create_directory(dir + "/dm.key");
    const auto r = KeyStore::load(dir + "/dm", kPassword, crypto::generate_x25519_keypair);
    // A read error says nothing about the content, so it must not be treated like damage: no new
    // key, no copy set aside, and unlock refuses as well.
    EXPECT_EQ(r.status, KeyStore::LoadStatus::Failed);
    EXPECT_TRUE(r.pair.private_key.empty());
    EXPECT_TRUE(fs::is_directory(dir + "/dm.key"));
    EXPECT_TRUE(locked_copies(dir).empty());
    crypto::X25519KeyPair held;
    EXPECT_FALSE(KeyStore::unlock(dir + "/dm", kPassword, kPassword, held));
}

TEST(KeyStoreLoad, EmptyPasswordAndLegacyPlainFilesAreResealed) {
    const std::string dir = jevtest::make_temp_dir("keystore-legacy");
    const crypto::X25519KeyPair pair = crypto::generate_x25519_keypair();
    // Saved under an empty password, yet the load below is given kPassword and succeeds. That the
    // reference then opens the file with kPassword proves it was sealed again on disk.
    ASSERT_TRUE(KeyStore::save(dir + "/open", pair, ""));
    auto r = KeyStore::load(dir + "/open", kPassword, crypto::generate_x25519_keypair);
    EXPECT_EQ(r.status, KeyStore::LoadStatus::Loaded);
    EXPECT_EQ(r.pair.private_key, pair.private_key);
    auto ref = jevtest::reference_samples("key_file_ref.py", "open " + dir + "/open.key " + kPassword);
    EXPECT_EQ(ref["private"], pair.private_key);

    // The older plain layout is the private key followed by the public key, 32 bytes each and 64
    // in total, with no header.
    std::string plain(pair.private_key.begin(), pair.private_key.end());
    plain.append(pair.public_key.begin(), pair.public_key.end());
    jevtest::write_file(dir + "/plain.key", plain);
    r = KeyStore::load(dir + "/plain", kPassword, crypto::generate_x25519_keypair);
    EXPECT_EQ(r.status, KeyStore::LoadStatus::Loaded);
    EXPECT_EQ(r.pair.public_key, pair.public_key);
    EXPECT_EQ(fs::file_size(dir + "/plain.key"), 112u);
    // Searches the whole resealed file for the first 32 bytes of the plain one, the private key,
    // which must no longer appear in the clear.
    EXPECT_EQ(jevtest::read_file(dir + "/plain.key").find(plain.substr(0, 32)), std::string::npos);
    ref = jevtest::reference_samples("key_file_ref.py", "open " + dir + "/plain.key " + kPassword);
    EXPECT_EQ(ref["public"], pair.public_key);
}

TEST(KeyStoreLoad, FailingGeneratorGivesFailed) {
    const std::string dir = jevtest::make_temp_dir("keystore-genfail");
    // No file exists, so load turns to the generator; its empty pair must end in Failed without
    // leaving a file that later loads would trip over.
    const auto r = KeyStore::load(dir + "/dm", kPassword, [] { return crypto::X25519KeyPair{}; });
    EXPECT_EQ(r.status, KeyStore::LoadStatus::Failed);
    EXPECT_FALSE(fs::exists(dir + "/dm.key"));
}

TEST(KeyStoreUnlock, OldPasswordReprotectsWrongOneChangesNothing) {
    const std::string dir = jevtest::make_temp_dir("keystore-unlock");
    const crypto::X25519KeyPair pair = crypto::generate_x25519_keypair();
    const std::string old_pw(64, 'o'), new_pw(64, 'n');
    ASSERT_TRUE(KeyStore::save(dir + "/dm", pair, old_pw));
    const std::string before = jevtest::read_file(dir + "/dm.key");

    crypto::X25519KeyPair held;
    // A recognisable value, so the check after the failed unlock shows that the caller's pair was
    // not touched.
    held.public_key = {1, 2, 3};
    EXPECT_FALSE(KeyStore::unlock(dir + "/dm", std::string(64, 'w'), new_pw, held));
    EXPECT_EQ(held.public_key, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(jevtest::read_file(dir + "/dm.key"), before);

    // The first password opens the file and the second one seals it again. The key stays the same,
    // so nothing is set aside.
    EXPECT_TRUE(KeyStore::unlock(dir + "/dm", old_pw, new_pw, held));
    EXPECT_EQ(held.private_key, pair.private_key);
    EXPECT_EQ(KeyStore::load(dir + "/dm", new_pw, crypto::generate_x25519_keypair).status,
              KeyStore::LoadStatus::Loaded);
    EXPECT_TRUE(locked_copies(dir).empty());
}

TEST(KeyStoreReplace, MovesOldFileAsideEvenWhenGeneratorFails) {
    const std::string dir = jevtest::make_temp_dir("keystore-replace");
    const crypto::X25519KeyPair pair = crypto::generate_x25519_keypair();
    ASSERT_TRUE(KeyStore::save(dir + "/dm", pair, "old"));
    crypto::X25519KeyPair held;
    // The old file is moved away before the generator runs, so a failure leaves no dm.key at all,
    // but the old key survives in the copy.
    EXPECT_FALSE(KeyStore::replace(dir + "/dm", kPassword, [] { return crypto::X25519KeyPair{}; }, held));
    EXPECT_TRUE(held.public_key.empty());
    EXPECT_EQ(locked_copies(dir).size(), 1u);
    EXPECT_FALSE(fs::exists(dir + "/dm.key"));

    // A second attempt works with no file in place, and the load at the end confirms that the pair
    // handed back is the one on disk.
    EXPECT_TRUE(KeyStore::replace(dir + "/dm", kPassword, crypto::generate_x25519_keypair, held));
    EXPECT_EQ(held.public_key.size(), 32u);
    EXPECT_NE(held.public_key, pair.public_key);
    EXPECT_EQ(KeyStore::load(dir + "/dm", kPassword, crypto::generate_x25519_keypair).pair.public_key,
              held.public_key);
}

TEST(KeyStoreMigration, MovesFlatFilesAndNeverOverwrites) {
    InTempDir t("keystore-migrate");
    // Gives "ann@h_7". The files below cover three situations: a flat and a legacy file competing
    // for dm.key, a legacy history with no flat rival, and a target already present in the account
    // folder.
    const std::string stem = KeyStore::local_stem("ann", "h", 7);
    jevtest::write_file(stem + ".key", "flat-dm");
    jevtest::write_file(stem + "_dm_keys.txt", "flat-pins");
    jevtest::write_file("ann.key", "legacy-dm");
    jevtest::write_file("ann_dm_history.db", "legacy-db");
    fs::create_directories("accounts/ann@h_7");
    jevtest::write_file("accounts/ann@h_7/signing_keys.txt", "inside");
    jevtest::write_file(stem + "_signing_keys.txt", "flat-book");

    KeyStore::move_into_account_dir("ann", "h", 7);
    const std::string dir = "accounts/ann@h_7";
    EXPECT_EQ(jevtest::read_file(dir + "/dm.key"), "flat-dm");
    EXPECT_EQ(jevtest::read_file(dir + "/dm_keys.txt"), "flat-pins");
    EXPECT_EQ(jevtest::read_file(dir + "/dm_history.db"), "legacy-db");
    EXPECT_EQ(jevtest::read_file(dir + "/signing_keys.txt"), "inside");
    // The flat file won, so the legacy one stays where it was; likewise the flat signing book
    // stays because its target existed. Losing files are left, not deleted.
    EXPECT_TRUE(fs::exists("ann.key"));
    EXPECT_TRUE(fs::exists(stem + "_signing_keys.txt"));
    EXPECT_FALSE(fs::exists(stem + ".key"));

    // An empty or missing source is a quiet no-op and must not create the target.
    KeyStore::migrate_file("", dir + "/x");
    KeyStore::migrate_file("missing", dir + "/x");
    EXPECT_FALSE(fs::exists(dir + "/x"));
}
