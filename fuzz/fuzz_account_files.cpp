// The per-account files on hostile bytes: the four key books (open, change, save, reopen), the
// password-protected key file reader, and the sealed Direct files (contacts, identity, chat
// histories) sealed here under a known secret, so that their contents reach the readers. The
// first byte picks the file, the rest is its bytes (for the Direct files, the plaintext).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "client/direct/contact_book.h"
#include "client/direct/direct_chats.h"
#include "client/direct/direct_files.h"
#include "client/direct/direct_identity.h"
#include "client/e2e/channel_member_log.h"
#include "client/e2e/dm_key_pins.h"
#include "client/e2e/key_store.h"
#include "client/e2e/server_key_log.h"
#include "client/e2e/signing_key_book.h"
#include "core/binary_io.h"
#include "core/crypto.h"
#include "core/crypto_labels.h"
#include "fuzz/fuzz_seeds.h"

using namespace quarn;
using namespace quarn::client;

namespace {

// Set once by LLVMFuzzerInitialize, before anything builds a path. Every input reuses the same
// file names below it.
std::string scratch;
const std::vector<uint8_t> kSecret(32, 0x5C);
const std::vector<uint8_t> kKey(32, 7);
// Serves both as the chat file's name and as its associated data, so the two have to stay the same
// string.
const std::string kChatPeer = "0123456789abcdef0123456789abcdef";

// The Direct files' layouts: magic, file name, key label and associated data.
constexpr uint32_t kContactsMagic = 0x4A434231, kIdentityMagic = 0x4A494431, kChatMagic = 0x4A434831;

std::string path(const char* name) { return scratch + "/" + name; }

void write_bytes(const std::string& p, const uint8_t* data, size_t size) {
    // Opening with "wb" truncates, so nothing of a longer earlier input survives in the file.
    // Failing to open it is a failure of the harness and not a finding about the input, hence the
    // abort.
    FILE* f = std::fopen(p.c_str(), "wb");
    if (!f) std::abort();
    // An empty input still leaves an empty file behind, which the readers then have to handle.
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
}

std::vector<uint8_t> read_bytes(const std::string& p) { return direct_files::read_file(p); }

// ---------------------------------------------------------------- key books

template <class Book, class Change>
void book(const uint8_t* data, size_t size, Change change) {
    const std::string p = path("book");
    write_bytes(p, data, size);
    for (int round = 0; round < 2; ++round) {
        // The second round reads what the book itself wrote.
        Book b;
        // The outcome of open is not looked at: whatever state arbitrary bytes leave the book in,
        // the change and the save have to cope with it.
        b.open(p);
        change(b);
        b.save();
    }
    // Reads the file left by the second round, so what is saved after a reopen gets parsed as
    // well.
    Book last;
    last.open(p);
}

void key_books(uint8_t which, const uint8_t* data, size_t size) {
    // The changes use fixed arguments, so a run depends on the input bytes alone and a finding can
    // be replayed. The case numbers equal the mode bytes 0 to 3.
    switch (which) {
        case 0: book<ServerKeyLog>(data, size, [](ServerKeyLog& b) { b.note("h", 1, "FP", 5); }); break;
        case 1: book<ChannelMemberLog>(data, size, [](ChannelMemberLog& b) { b.note(3, {{4, "x"}}, 5); }); break;
        case 2: book<DmKeyPins>(data, size, [](DmKeyPins& b) { b.check(4, kKey, 5); }); break;
        case 3:
            book<SigningKeyBook>(data, size, [](SigningKeyBook& b) {
                b.note_good(4, "x", kKey, 1, 2, 3, 4);
                b.note_problem(5, "y", SigningKeyBook::EventKind::BadSignature, kKey, 6, 7, 8);
            });
            break;
    }
}

// ---------------------------------------------------------------- key file

void key_file(const uint8_t* data, size_t size) {
    const std::string p = path("k.key");
    write_bytes(p, data, size);
    crypto::X25519KeyPair pair;
    bool needs_resave = false;
    // The result is not checked, since arbitrary bytes may well be refused. The password has to
    // match the one given to the sealing script in write_seeds, or that seed would not get past
    // the password.
    read_key_file(p, "pw", pair, needs_resave);
}

// ---------------------------------------------------------------- sealed Direct files

void sealed(uint32_t magic, const std::vector<uint8_t>& key, const uint8_t* data, size_t size, std::string_view aad,
            const std::string& p) {
    // Mutated bytes would practically never carry a valid seal, so the input is sealed here as
    // plaintext. Magic, key and associated data have to be those the loader uses; otherwise the
    // run would only exercise the refusal.
    const std::vector<uint8_t> file = direct_files::seal_file(magic, key, std::vector<uint8_t>(data, data + size), aad);
    if (file.empty()) std::abort();
    // The chat file lies one folder deeper than the other two, so the parent is made from the
    // path; folders that already exist are no error.
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    write_bytes(p, file.data(), file.size());
}

// Builds the key label for contacts and identity as prefix plus word. The bare word is also their
// associated data, while the chat file has a label of its own.
std::string label(std::string_view word) { return std::string(crypto::labels::kDirectFilePrefix) + std::string(word); }

void direct_file(uint8_t which, const uint8_t* data, size_t size) {
    const std::string folder = path("direct");
    switch (which) {
        case 0: {
            sealed(kContactsMagic, direct_files::file_key(kSecret, label(crypto::labels::kDirectContactsWord)), data,
                   size, crypto::labels::kDirectContactsWord, folder + "/contacts.dat");
            ContactBook b;
            // The input may be refused, but a book that loads with contacts must save, load again
            // and hold the same number: two contacts in, two contacts back. A failure of any of
            // these aborts, which the fuzzer records as a crash.
            if (b.load(folder, kSecret) && !b.contacts.empty()) {
                if (!b.save()) std::abort();
                ContactBook again;
                if (!again.load(folder, kSecret) || again.contacts.size() != b.contacts.size()) std::abort();
            }
            break;
        }
        case 1: {
            sealed(kIdentityMagic, direct_files::file_key(kSecret, label(crypto::labels::kDirectIdentityWord)), data,
                   size, crypto::labels::kDirectIdentityWord, folder + "/identity.key");
            DirectIdentity id;
            // The fingerprint is taken only from an identity that loaded, so it is computed over
            // keys that came from the input.
            if (DirectIdentity::load(folder, kSecret, &id) == DirectIdentity::kLoaded) id.fingerprint();
            break;
        }
        case 2: {
            sealed(kChatMagic, direct_files::file_key(kSecret, crypto::labels::kDirectChatFile), data, size, kChatPeer,
                   folder + "/chats/" + kChatPeer + ".dat");
            ContactBook none;
            // The contact book is empty and the links are default-constructed, so the history is
            // read for a peer who is not among the contacts.
            DirectChats chats(none, DirectChatLinks{}, folder, kSecret);
            chats.load(kChatPeer);
            // Called whether or not the load accepted the file, so the history is also asked for
            // after a refusal.
            chats.history(kChatPeer);
            break;
        }
    }
}

// ---------------------------------------------------------------- seeds

void seed_file(const std::string& name, uint8_t mode, const std::vector<uint8_t>& bytes) {
    // Mirrors LLVMFuzzerTestOneInput, which strips this byte again. A wrong mode would hand the
    // seed to another reader.
    std::vector<uint8_t> s = {mode};
    s.insert(s.end(), bytes.begin(), bytes.end());
    fuzzseed::write(name, s);
}

void write_seeds() {
    // Without a seed folder nothing is generated, so an ordinary fuzzing run skips the script call
    // below.
    if (!fuzzseed::folder()) return;
    // Each book as the book itself writes it.
    const uint8_t none = 0;
    for (uint8_t which = 0; which < 4; ++which) {
        std::filesystem::remove(path("book"));
        // Size 0 makes the book start from an empty file; `none` only supplies a valid pointer.
        // The seed is then what the book's own save wrote.
        key_books(which, &none, 0);
        seed_file("book" + std::to_string(which), which, read_bytes(path("book")));
    }
    // A key file sealed by the reference script, and a legacy plain one.
    const auto pair = crypto::generate_x25519_keypair();
    const std::string k = path("ref.key");
    const std::string cmd = "/usr/bin/python3 '" + fuzzseed::fixture_path("key_file_ref.py") + "' seal '" + k +
                            "' pw " + crypto::bytes_to_hex(pair.private_key.data(), pair.private_key.size()) + " " +
                            crypto::bytes_to_hex(pair.public_key.data(), pair.public_key.size()) + " >/dev/null 2>&1";
    // If the script cannot run, only this seed is lost and the rest are still written.
    if (std::system(cmd.c_str()) == 0) seed_file("keyfile", 4, read_bytes(k));
    // The plain layout is the raw private key followed by the raw public key, 32 bytes each for
    // X25519.
    std::vector<uint8_t> legacy = pair.private_key;
    legacy.insert(legacy.end(), pair.public_key.begin(), pair.public_key.end());
    seed_file("keyfile-legacy", 4, legacy);
    // Direct plaintexts as the writers lay them out.
    BinaryWriter contacts;
    // The order and types of these writes have to follow the contacts reader. If the layout
    // changes there, this seed stops reaching the later fields.
    contacts.write_u32(1);
    contacts.write_u32(1);
    contacts.write_bytes(kKey);
    contacts.write_bytes(kKey);
    for (const char* s : {"name", "nick", "met"}) contacts.write_string(s);
    contacts.write_bool(true);
    contacts.write_u64(1700000000000);
    contacts.write_u32(0);
    contacts.write_string("");
    contacts.write_bytes({});
    seed_file("contacts", 5, contacts.buffer);
    BinaryWriter identity;
    for (int i = 0; i < 4; ++i) identity.write_bytes(kKey);
    seed_file("identity", 6, identity.buffer);
    BinaryWriter chat;
    // The 2 matches the two entries written below. They differ in id, in the first flag and by one
    // in the time, so the seed holds both flag values.
    chat.write_u32(2);
    for (int i = 0; i < 2; ++i) {
        chat.write_string("id" + std::to_string(i));
        chat.write_bool(i == 0);
        chat.write_string("hello");
        chat.write_u64(1700000000000 + i);
        chat.write_bool(true);
    }
    seed_file("chat", 7, chat.buffer);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char tmpl[] = "/tmp/jev-fuzz-account-XXXXXX";
    // mkdtemp writes the final name into its argument, so the template has to be a writable array.
    if (!mkdtemp(tmpl)) std::abort();
    scratch = tmpl;
    // The handler is registered after `scratch` was constructed, so it runs before that string is
    // destroyed at exit.
    std::atexit([] { std::filesystem::remove_all(scratch); });
    write_seeds();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // Modes 0 to 3 are the key books, 4 the key file and 5 to 7 the Direct files. A first byte of
    // 14 gives mode 6, which becomes case 1 in direct_file, the identity.
    const uint8_t mode = data[0] % 8;
    ++data;
    --size;
    if (mode < 4) key_books(mode, data, size);
    else if (mode == 4) key_file(data, size);
    else direct_file(static_cast<uint8_t>(mode - 5), data, size);
    return 0;
}
