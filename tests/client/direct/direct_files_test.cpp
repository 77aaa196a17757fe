// The sealed Direct files on real disk: reference files open, our files open in the
// reference, and a wrong secret or a damaged file is reported, never silently replaced.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "client/direct/contact_book.h"
#include "client/direct/contact_codes.h"
#include "client/direct/direct_chats.h"
#include "client/direct/direct_identity.h"
#include "client/direct/rendezvous_frames.h"
#include "client/direct/sealed_message.h"
#include "core/binary_io.h"
#include "core/crypto.h"
#include "core/crypto_labels.h"
#include "tests/client/direct/direct_test_util.h"

using namespace quarn::client;
using directtest::Bytes;
using directtest::sample;
namespace fs = std::filesystem;
namespace L = quarn::crypto::labels;

namespace {

// Creates the parent folders and replaces any earlier file. The stream closes within the
// statement, so a load right after it sees every byte.
void put(const std::string& path, const Bytes& b) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A file that can't be opened gives empty bytes, the same as an empty file.
Bytes get(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

class DirectFiles : public ::testing::Test {
protected:
    // The inner folder is not created here, so the code under test has to make it and set its
    // mode. TearDown removes the parent and with it everything inside.
    void SetUp() override { dir = jevtest::make_temp_dir("direct-files") + "/direct"; }
    void TearDown() override { fs::remove_all(fs::path(dir).parent_path()); }
    std::string dir;
    const Bytes& secret = sample("secret");
};

}  // namespace

TEST_F(DirectFiles, FreshIdentitySavesSealedAndPrivate) {
    DirectIdentity target;
    // A missing file has its own result, apart from damage and a wrong secret, so a caller can
    // tell a first start from a file it must not replace.
    EXPECT_EQ(DirectIdentity::load(dir, secret, &target), DirectIdentity::kNoFile);
    const DirectIdentity id = DirectIdentity::generate();
    ASSERT_EQ(id.sign_pub.size(), 32u);
    ASSERT_TRUE(id.save(dir, secret));
    const Bytes file = get(dir + "/identity.key");
    // The size is 4 bytes of magic, 12 of nonce, 16 of tag and four 32-byte keys with a 4-byte
    // length each: 4 + 28 + 4 * 36 = 176.
    ASSERT_EQ(file.size(), 176u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "1DIJ");
    struct stat st {};
    ASSERT_EQ(stat((dir + "/identity.key").c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: owner only, for the file and
    // for its folder.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Saving must leave nothing else in the folder, such as a temporary file.
    for (const auto& e : fs::directory_iterator(dir)) EXPECT_EQ(e.path().filename(), "identity.key");

    ASSERT_EQ(DirectIdentity::load(dir, secret, &target), DirectIdentity::kLoaded);
    EXPECT_EQ(target.sign_priv, id.sign_priv);
    EXPECT_EQ(target.dh_pub, id.dh_pub);
    EXPECT_EQ(target.fingerprint(), id.fingerprint());

    DirectIdentity empty;
    // Neither an identity without keys nor an empty secret may produce a file.
    EXPECT_FALSE(empty.save(dir, secret));
    EXPECT_FALSE(id.save(dir, {}));
}

TEST_F(DirectFiles, ReferenceIdentityOpensAndWrongSecretOrDamageIsReported) {
    put(dir + "/identity.key", sample("identity_file"));
    DirectIdentity id;
    ASSERT_EQ(DirectIdentity::load(dir, secret, &id), DirectIdentity::kLoaded);
    EXPECT_EQ(id.sign_priv, sample("a_sign_priv"));
    EXPECT_EQ(id.fingerprint(), directtest::text("a_fingerprint"));

    Bytes other = secret;
    other[0] ^= 1;
    DirectIdentity untouched;
    EXPECT_EQ(DirectIdentity::load(dir, other, &untouched), DirectIdentity::kWrongSecret);
    // A failed load leaves the target as it was, with no half-read keys in it.
    EXPECT_TRUE(untouched.sign_pub.empty());

    struct Case {
        Bytes bytes;
        int result;
    };
    Bytes flipped = sample("identity_file");
    // Byte 40 lies behind the magic and nonce (4 + 12 = 16), so this changes sealed data.
    flipped[40] ^= 0x10;
    Bytes wrong_magic = sample("identity_file");
    wrong_magic[3] = 'K';
    // The two iterators must belong to the same vector, so this relies on sample() returning a
    // reference to one stored object on each call.
    const Bytes magic(sample("identity_file").begin(), sample("identity_file").begin() + 4);
    Bytes magic_plus = magic;
    // 31 bytes is the magic plus 27, one short of the 28 that nonce and tag need.
    magic_plus.resize(31, 0);
    // The magic decides the result. Without the full four right bytes the file is damaged; with
    // them, whatever fails to open counts as a wrong secret, because AES-GCM can't tell a wrong
    // key from altered or missing bytes.
    const Case cases[] = {
        {{}, DirectIdentity::kDamaged},
        {Bytes(magic.begin(), magic.begin() + 3), DirectIdentity::kDamaged},
        {wrong_magic, DirectIdentity::kDamaged},
        {magic, DirectIdentity::kWrongSecret},
        {magic_plus, DirectIdentity::kWrongSecret},
        {flipped, DirectIdentity::kWrongSecret},
        {Bytes(sample("identity_file").begin(), sample("identity_file").end() - 1), DirectIdentity::kWrongSecret},
    };
    for (const Case& c : cases) {
        put(dir + "/identity.key", c.bytes);
        EXPECT_EQ(DirectIdentity::load(dir, secret, &untouched), c.result) << c.bytes.size();
        // A failed load must not touch the file, which may still open with the right secret.
        EXPECT_EQ(get(dir + "/identity.key"), c.bytes);
    }
    EXPECT_TRUE(untouched.sign_pub.empty());
}

TEST_F(DirectFiles, ShortPublicKeyInsideTheSealIsDamagedButPrivateKeysMayBeAnyLength) {
    DirectIdentity id = directtest::identity("a");
    id.sign_priv.resize(5);
    ASSERT_TRUE(id.save(dir, secret));
    DirectIdentity back;
    ASSERT_EQ(DirectIdentity::load(dir, secret, &back), DirectIdentity::kLoaded);
    EXPECT_EQ(back.sign_priv.size(), 5u);
    // A 31-byte signing key can only come from a foreign writer: seal one by hand.
    quarn::BinaryWriter w;
    // The order is fixed: signing private and public key, then the DH private and public key.
    w.write_bytes(id.sign_priv);
    w.write_bytes(Bytes(31, 1));
    w.write_bytes(id.dh_priv);
    w.write_bytes(id.dh_pub);
    // The identity word goes into both the key label and the encryption. Both must match what load
    // uses, or the result would be a wrong secret and the length check would never be reached.
    const Bytes key = quarn::crypto::derive_aes_key(secret, std::string(L::kDirectFilePrefix) + std::string(L::kDirectIdentityWord));
    Bytes file = {'1', 'D', 'I', 'J'};
    const Bytes sealed = quarn::crypto::aes256gcm_encrypt(key, w.buffer, L::kDirectIdentityWord);
    file.insert(file.end(), sealed.begin(), sealed.end());
    put(dir + "/identity.key", file);
    // The seal opens this time, so the damage is found in the contents.
    EXPECT_EQ(DirectIdentity::load(dir, secret, &back), DirectIdentity::kDamaged);
}

TEST_F(DirectFiles, FileOfUnknownPresenceIsNeverTakenForAMissingOne) {
    // A link that loops makes the file system unable to say whether the file exists.
    fs::create_directories(dir);
    // Each link points at its own name, so following it ends in an error and not in "not found".
    fs::create_symlink("identity.key", dir + "/identity.key");
    fs::create_symlink("contacts.dat", dir + "/contacts.dat");
    DirectIdentity id;
    EXPECT_EQ(DirectIdentity::load(dir, secret, &id), DirectIdentity::kDamaged);
    ContactBook book;
    EXPECT_FALSE(book.load(dir, secret));
    // is_symlink looks at the link itself without following it, so this shows that load did not
    // replace it.
    EXPECT_TRUE(fs::is_symlink(dir + "/identity.key"));
}

TEST_F(DirectFiles, OurFilesAndBlobsOpenInTheReference) {
    const DirectIdentity a = directtest::identity("a");
    const DirectIdentity b = directtest::identity("b");
    ASSERT_TRUE(a.save(dir, secret));
    ContactBook book;
    ASSERT_TRUE(book.load(dir, secret));
    DirectContact c = directtest::contact_of(b, "Bob");
    c.met = "contact code";
    c.added_ms = 42;
    book.add(c);
    ASSERT_TRUE(book.save());
    const std::string fpb = b.fingerprint();
    {
        // Clearing writes a chat file even though there was none, which gives the reference one to
        // open. Its plaintext is a bare count of zero, four zero bytes. The empty callbacks are
        // enough because nothing is pumped.
        DirectChats chats(book, DirectChatLinks{}, dir, secret);
        chats.clear_history(fpb);
    }
    const Bytes key = direct_pair_secret(a, c);
    // A fixed day number, so the mailbox does not depend on the date of the run.
    const quarn::rendezvous::MailboxId mb = quarn::rendezvous::mailbox_id(key, 19700);
    // The mailbox and the sender's fingerprint go into the seal, so the reference is given both
    // along with the key.
    const Bytes blob = seal_direct_message(key, mb, a.fingerprint(), DirectMessageKind::Here, here_payload("Al"));
    put(dir + "/blob", blob);

    const auto out = jevtest::reference_samples(
        "direct_ref.py", "open " + dir + " " + jevtest::to_hex(secret) + " " + fpb + " " + jevtest::to_hex(key) + " " +
                             quarn::rendezvous::to_hex(mb) + " " + a.fingerprint() + " " + dir + "/blob");
    quarn::BinaryWriter id;
    for (const Bytes* k : {&a.sign_priv, &a.sign_pub, &a.dh_priv, &a.dh_pub}) id.write_bytes(*k);
    EXPECT_EQ(out.at("identity_plain"), id.buffer);
    quarn::BinaryWriter cw;
    // The first number is the format version, the second the count of contacts. The fields must
    // follow in exactly this order, with the empty nickname between the name and the way they met.
    cw.write_u32(1);
    cw.write_u32(1);
    cw.write_bytes(b.sign_pub);
    cw.write_bytes(b.dh_pub);
    cw.write_string("Bob");
    cw.write_string("");
    cw.write_string("contact code");
    cw.write_bool(false);
    cw.write_u64(42);
    cw.write_u32(0);
    cw.write_string("");
    cw.write_bytes(Bytes{});
    EXPECT_EQ(out.at("contacts_plain"), cw.buffer);
    EXPECT_EQ(out.at("chat_plain"), Bytes(4, 0));
    // One byte for the kind, then the payload for "Al": its length 2, low byte first, and the two
    // letters.
    EXPECT_EQ(out.at("message_plain"), (Bytes{1, 2, 0, 'A', 'l'}));
}

TEST_F(DirectFiles, ReferenceContactsLoadAndRoundTrip) {
    put(dir + "/contacts.dat", sample("contacts_file"));
    ContactBook book;
    ASSERT_TRUE(book.load(dir, secret));
    ASSERT_EQ(book.contacts.size(), 2u);
    const DirectContact& bob = book.contacts[0];
    EXPECT_EQ(bob.name, "Bob");
    EXPECT_EQ(bob.nickname, "bobby");
    EXPECT_EQ(bob.met, "contact code");
    EXPECT_TRUE(bob.verified);
    EXPECT_EQ(bob.added_ms, 1700000000123u);
    // The reserved fields have to survive loading and saving unchanged.
    EXPECT_EQ(bob.reserved_u32, 7u);
    EXPECT_EQ(bob.reserved_text, "r");
    EXPECT_EQ(bob.reserved_bytes, (Bytes{1, 2}));
    ASSERT_TRUE(book.save());
    ContactBook again;
    ASSERT_TRUE(again.load(dir, secret));
    ASSERT_EQ(again.contacts.size(), 2u);
    EXPECT_EQ(again.contacts[0].reserved_bytes, bob.reserved_bytes);

    Bytes other = secret;
    other[5] ^= 1;
    // A failed load also drops the two contacts loaded before, so the book never shows entries
    // from an earlier load as if they came from this file. The folder stays set.
    EXPECT_FALSE(again.load(dir, other));
    EXPECT_TRUE(again.contacts.empty());
    EXPECT_EQ(again.dir, dir);
}

TEST_F(DirectFiles, ContactsFileRules) {
    ContactBook never;
    // A book that was never loaded has no folder or secret to save with, so it refuses.
    EXPECT_FALSE(never.save());
    ContactBook book;
    ASSERT_TRUE(book.load(dir, secret));
    ASSERT_TRUE(book.save());
    // An empty book is 4 bytes of magic, 28 of nonce and tag, and 8 for version and count.
    EXPECT_EQ(get(dir + "/contacts.dat").size(), 40u);

    // Hand-sealed plaintexts: count above the cap, a third entry with a 31-byte key.
    auto seal_plain = [&](const Bytes& plain) {
        const Bytes key = quarn::crypto::derive_aes_key(secret, std::string(L::kDirectFilePrefix) + std::string(L::kDirectContactsWord));
        Bytes file = {'1', 'B', 'C', 'J'};
        const Bytes s = quarn::crypto::aes256gcm_encrypt(key, plain, L::kDirectContactsWord);
        file.insert(file.end(), s.begin(), s.end());
        put(dir + "/contacts.dat", file);
    };
    // Writes one contact with empty or zero values behind the keys, in the order the loader reads
    // them.
    auto entry = [](quarn::BinaryWriter& w, const Bytes& sign, const Bytes& dh) {
        w.write_bytes(sign);
        w.write_bytes(dh);
        for (int i = 0; i < 3; ++i) w.write_string("");
        w.write_bool(false);
        w.write_u64(0);
        w.write_u32(0);
        w.write_string("");
        w.write_bytes(Bytes{});
    };
    quarn::BinaryWriter too_many;
    too_many.write_u32(1);
    too_many.write_u32(100001);
    seal_plain(too_many.buffer);
    EXPECT_FALSE(book.load(dir, secret));
    quarn::BinaryWriter third_bad;
    third_bad.write_u32(1);
    third_bad.write_u32(3);
    entry(third_bad, Bytes(32, 1), Bytes(32, 2));
    entry(third_bad, Bytes(32, 3), Bytes(32, 4));
    // The two good entries before this one must not stay behind: a book loads whole or not at all.
    entry(third_bad, Bytes(32, 5), Bytes(31, 6));
    seal_plain(third_bad.buffer);
    EXPECT_FALSE(book.load(dir, secret));
    EXPECT_TRUE(book.contacts.empty());
    quarn::BinaryWriter version2;
    // With no entries to go wrong, the version is all that sets this apart from an empty book that
    // loads.
    version2.write_u32(2);
    version2.write_u32(0);
    seal_plain(version2.buffer);
    EXPECT_FALSE(book.load(dir, secret));
    // Two entries with one fingerprint both load; the first is the one found.
    quarn::BinaryWriter dup;
    dup.write_u32(1);
    dup.write_u32(2);
    entry(dup, Bytes(32, 1), Bytes(32, 2));
    entry(dup, Bytes(32, 1), Bytes(32, 2));
    seal_plain(dup.buffer);
    ASSERT_TRUE(book.load(dir, secret));
    EXPECT_EQ(book.contacts.size(), 2u);
    // Comparing addresses tells the two equal entries apart, which comparing their fields could
    // not.
    EXPECT_EQ(book.find(DirectIdentity::fingerprint_of(Bytes(32, 1), Bytes(32, 2))), &book.contacts[0]);
    // A damaged file on disk is left as it was.
    const Bytes before = get(dir + "/contacts.dat");
    // Losing the last three bytes breaks the tag, so the seal no longer opens.
    Bytes cut(before.begin(), before.end() - 3);
    put(dir + "/contacts.dat", cut);
    EXPECT_FALSE(book.load(dir, secret));
    EXPECT_EQ(get(dir + "/contacts.dat"), cut);
}

TEST_F(DirectFiles, ReservedBytesCapAndMerging) {
    ContactBook book;
    ASSERT_TRUE(book.load(dir, secret));
    DirectContact a = directtest::contact_of(directtest::identity("a"), "A");
    // One byte above the limit of 262144. The save still succeeds, and the contact comes back
    // without these bytes, while b, exactly at the limit, keeps its own.
    a.reserved_bytes.assign(262145, 1);
    DirectContact b = directtest::contact_of(directtest::identity("b"), "B");
    b.reserved_bytes.assign(262144, 2);
    book.add(a);
    book.add(b);
    ASSERT_TRUE(book.save());
    ContactBook back;
    ASSERT_TRUE(back.load(dir, secret));
    EXPECT_TRUE(back.contacts[0].reserved_bytes.empty());
    EXPECT_EQ(back.contacts[1].reserved_bytes.size(), 262144u);

    const std::string fpa = directtest::identity("a").fingerprint();
    back.find(fpa)->nickname = "nick";
    back.find(fpa)->verified = true;
    // Adding a known fingerprint updates the entry in place. The nickname and the verified mark
    // survive, while the name and the time come from the new entry, even when the name is empty.
    DirectContact again = directtest::contact_of(directtest::identity("a"), "");
    again.added_ms = 9;
    DirectContact& merged = back.add(again);
    EXPECT_EQ(&merged, &back.contacts[0]);
    EXPECT_EQ(merged.nickname, "nick");
    EXPECT_TRUE(merged.verified);
    EXPECT_EQ(merged.name, "");
    EXPECT_EQ(merged.added_ms, 9u);
    back.add(back.contacts[0]);  // adding an entry to itself keeps it whole
    EXPECT_EQ(back.contacts[0].nickname, "nick");
    EXPECT_EQ(back.contacts.size(), 2u);

    // Removal needs the whole fingerprint: an unknown one and a 31-character prefix of b's both
    // leave the book alone.
    EXPECT_FALSE(back.remove(std::string(32, '0')));
    EXPECT_FALSE(back.remove(directtest::text("b_fingerprint").substr(0, 31)));
    // Removing the first entry moves B to index 0, so the merged reference above must not be used
    // to reach A after this.
    ASSERT_TRUE(back.remove(fpa));
    ASSERT_EQ(back.contacts.size(), 1u);
    EXPECT_EQ(back.contacts[0].name, "B");
}
