// The text key books: DM key pins with safety numbers, the signing key book, the channel member
// log and the server key log, on real files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "client/e2e/channel_member_log.h"
#include "client/e2e/dm_key_pins.h"
#include "client/e2e/server_key_log.h"
#include "client/e2e/signing_key_book.h"
#include "core/crypto.h"
#include "tests/support/test_support.h"

using namespace quarn::client;
namespace fs = std::filesystem;
using Kind = SigningKeyBook::EventKind;

namespace {

// Binary mode keeps CR bytes as they are. A file that cannot be opened gives an empty string, not
// an error.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream is destroyed at the end of the statement, so the text is flushed and closed
// before a book opens the path. Earlier contents are truncated.
void spit(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

unsigned mode_of(const std::string& path) {
    // Zeroed first, so a failed stat gives mode 0, which cannot match the 0600 the tests expect.
    struct stat st{};
    ::stat(path.c_str(), &st);
    return st.st_mode & 0777;
}

}  // namespace

// ---------------------------------------------------------------------------
// Hex and safety numbers

TEST(KeyBookHex, RoundTripsAndRejectsMalformedText) {
    EXPECT_EQ(from_hex("0A0b"), (std::vector<uint8_t>{0x0A, 0x0B}));
    // Decoding is all or nothing: an odd length or one bad digit gives an empty vector, never the
    // bytes before it. In "0g" the second digit spoils the only byte.
    EXPECT_TRUE(from_hex("abc").empty());
    EXPECT_TRUE(from_hex("zz").empty());
    EXPECT_TRUE(from_hex("0g").empty());
    EXPECT_EQ(to_hex({0x00, 0xFF}), "00ff");
    EXPECT_EQ(to_hex({}), "");
}

TEST(SafetyNumber, MatchesIndependentComputationAndIsSymmetric) {
    for (int i = 0; i < 3; ++i) {
        const auto a = quarn::crypto::generate_x25519_keypair().public_key;
        const auto b = quarn::crypto::generate_x25519_keypair().public_key;
        const std::string n = dm_safety_number(a, b);
        // Both sides of a conversation must read the same number, whichever key each of them
        // passes first.
        EXPECT_EQ(n, dm_safety_number(b, a));
        ASSERT_EQ(n.size(), 71u);
        // The script computes the number on its own from the two keys in hex, so a mistake in the
        // C++ code cannot hide by agreeing with itself.
        auto ref = jevtest::reference_samples("key_file_ref.py", "safety " + to_hex(a) + " " + to_hex(b));
        EXPECT_EQ(n, std::string(ref["number"].begin(), ref["number"].end()));
    }
    // One key of the wrong length, in either position, is enough to give an empty number.
    EXPECT_EQ(dm_safety_number(std::vector<uint8_t>(31, 1), std::vector<uint8_t>(32, 2)), "");
    EXPECT_EQ(dm_safety_number(std::vector<uint8_t>(32, 1), std::vector<uint8_t>(33, 2)), "");
}

// ---------------------------------------------------------------------------
// DM key pins

TEST(DmKeyPins, FirstKeyPinsDifferentKeyIsOfferedSameKeyDropsOffer) {
    DmKeyPins pins;
    const std::vector<uint8_t> a(32, 1), b(32, 2);
    // check() returns the key to use for the user. The first one seen becomes the pin and is
    // returned as it came.
    EXPECT_EQ(pins.check(5, a, 100), a);
    EXPECT_TRUE(pins.dirty());
    // A different key does not replace the pin: the old key is still returned, and the new one
    // waits as an offer stamped 200.
    EXPECT_EQ(pins.check(5, b, 200), a);
    EXPECT_EQ(pins.pin(5)->offered_key, b);
    EXPECT_EQ(pins.pin(5)->offered_at, 200);
    EXPECT_EQ(pins.check(5, b, 250), a);
    // Seeing the same offer again at 250 keeps the time it was first made.
    EXPECT_EQ(pins.pin(5)->offered_at, 200);
    EXPECT_EQ(pins.check(5, a, 300), a);
    EXPECT_TRUE(pins.pin(5)->offered_key.empty());
    // Nothing is left to accept: the pinned key seen at 300 dropped the offer for user 5, and user
    // 6 has no pin at all.
    EXPECT_FALSE(pins.accept_offered(5, 400));
    EXPECT_FALSE(pins.accept_offered(6, 400));
    // Marked verified before the offer is accepted, to show below that the mark belonged to the
    // old key and does not pass to the new one.
    pins.set_verified(5, true);
    pins.check(5, b, 500);
    EXPECT_TRUE(pins.accept_offered(5, 600));
    EXPECT_EQ(pins.pin(5)->key, b);
    // The pin takes the time of acceptance, 600, not the time of the offer, 500.
    EXPECT_EQ(pins.pin(5)->pinned_at, 600);
    EXPECT_FALSE(pins.pin(5)->verified);
    EXPECT_EQ(pins.check(5, b, 700), b);
    EXPECT_TRUE(pins.pin(5)->offered_key.empty());
}

TEST(DmKeyPins, WrongLengthKeysPassThroughUnpinned) {
    DmKeyPins pins;
    // Empty, one byte short and one byte long: the caller gets the same bytes back, and the book
    // neither stores them nor becomes dirty.
    for (size_t n : {0u, 31u, 33u}) {
        const std::vector<uint8_t> k(n, 7);
        EXPECT_EQ(pins.check(9, k, 1), k);
    }
    EXPECT_EQ(pins.pin(9), nullptr);
    EXPECT_FALSE(pins.dirty());
}

TEST(DmKeyPins, SavesAndReadsBackAndSkipsMalformedLines) {
    const std::string dir = jevtest::make_temp_dir("pins");
    const std::string path = dir + "/dm_keys.txt";
    DmKeyPins pins;
    pins.open(path);
    // Saving an unchanged book counts as success, though no file is made.
    EXPECT_TRUE(pins.save());
    EXPECT_FALSE(fs::exists(path));  // nothing changed, nothing written
    const std::vector<uint8_t> a(32, 0xA1), b(32, 0xB2), c(32, 0xC3);
    pins.check(1, a, 10);
    pins.check(2, b, 20);
    pins.check(2, c, 30);
    pins.set_verified(1, true);
    ASSERT_TRUE(pins.save());
    EXPECT_FALSE(pins.dirty());
    EXPECT_EQ(mode_of(path), 0600u);
    // The fields are user, verified mark, pin time, key, offered key and offer time. "-" and 0
    // stand for no offer, so the number of fields stays the same.
    EXPECT_NE(slurp(path).find("P 1 1 10 " + to_hex(a) + " - 0\n"), std::string::npos);

    DmKeyPins back;
    back.open(path);
    ASSERT_NE(back.pin(1), nullptr);
    EXPECT_TRUE(back.pin(1)->verified);
    EXPECT_EQ(back.pin(1)->key, a);
    EXPECT_EQ(back.pin(2)->offered_key, c);
    EXPECT_EQ(back.pin(2)->offered_at, 30);
    EXPECT_FALSE(back.dirty());

    const std::string k = to_hex(a);
    spit(path, "Q 3 0 1 " + k + " - 0\n" + "P 4 0 1 " + k.substr(0, 62) + " - 0\n" + "P 5 0 x " + k + " - 0\n\n" +
                   "P 6 0 1 " + k + " 0102030405 9\r\n" + "P 7 0 1 " + k + " - 0 trailing words\n" + "P 7 1 2 " +
                   to_hex(b) + " - 0\n");
    // Opening again replaces what the book held: pins 1 and 2 are gone, and the two counted below
    // are 6 and 7.
    back.open(path);
    EXPECT_EQ(back.pins().size(), 2u);
    ASSERT_NE(back.pin(6), nullptr);
    EXPECT_TRUE(back.pin(6)->offered_key.empty());
    EXPECT_EQ(back.pin(6)->offered_at, 0);
    EXPECT_EQ(back.pin(7)->key, b);  // the later line wins
}

TEST(DmKeyPins, FailedSaveKeepsOldFileAndStaysDirty) {
    const std::string dir = jevtest::make_temp_dir("pins-fail");
    DmKeyPins pins;
    // The parent folder does not exist, so the write has to fail. The book must stay dirty, or a
    // later save would take the change as already written.
    pins.open(dir + "/missing-folder/dm_keys.txt");
    pins.check(1, std::vector<uint8_t>(32, 1), 1);
    EXPECT_FALSE(pins.save());
    EXPECT_TRUE(pins.dirty());
}

// ---------------------------------------------------------------------------
// Signing key book

TEST(SigningKeyBook, TrustOnFirstUseAndCountingOnce) {
    SigningKeyBook book;
    const std::vector<uint8_t> k1(32, 1), k2(32, 2);
    const auto& first = book.note_good(7, "ann", k1, 100, 3, 1000, 900);
    EXPECT_TRUE(first.trusted);
    EXPECT_EQ(first.messages, 1u);
    // Showing message 100 again does not count it again, even at a later time.
    for (int i = 0; i < 5; ++i) book.note_good(7, "ann", k1, 100, 3, 2000, 900);
    EXPECT_EQ(book.find(7, k1)->messages, 1u);
    book.note_good(7, "ann", k1, 0, 3, 2000, 900);
    EXPECT_EQ(book.find(7, k1)->messages, 1u);
    // An id with the highest bit set. Compared as a signed number it would be negative and seem
    // older than 100; compared as unsigned it is newer and raises the count to 2, once.
    const uint64_t top = (1ull << 63) | 5;
    book.note_good(7, "ann", k1, top, 3, 2000, 900);
    book.note_good(7, "ann", k1, top, 3, 2000, 900);
    EXPECT_EQ(book.find(7, k1)->messages, 2u);

    // Only the first key of a user is trusted by itself. A later one is recorded but untrusted,
    // and leaves a NewKey event.
    const auto& second = book.note_good(7, "ann", k2, 200, 3, 3000, 950);
    EXPECT_FALSE(second.trusted);
    const auto* u = book.user(7);
    // Ten good messages left two events, since an event is made for a new key and not for each
    // message.
    ASSERT_EQ(u->events.size(), 2u);
    EXPECT_EQ(u->events[0].kind, Kind::FirstKey);
    EXPECT_EQ(u->events[1].kind, Kind::NewKey);
    EXPECT_EQ(u->name, "ann");
    EXPECT_TRUE(book.has_any(7));
    EXPECT_FALSE(book.has_any(8));

    book.note_problem(7, "ann", Kind::BadSignature, k1, 300, 3, 10);
    // The same problem on the same message counts once, although the time differs.
    book.note_problem(7, "ann", Kind::BadSignature, k1, 300, 3, 11);
    EXPECT_EQ(book.user(7)->bad_signatures, 1u);
    EXPECT_EQ(book.user(7)->events.size(), 3u);
}

TEST(SigningKeyBook, UnsignedWarningsAfterAUserWhoSigns) {
    SigningKeyBook book;
    const std::vector<uint8_t> k(32, 1);
    book.note_good(7, "ann", k, 1, 3, 10, 100);
    book.note_good(7, "ann", k, 2, 3, 10, 101);
    // Two signed messages are not enough to expect signatures from a user; the third one, noted
    // below, makes unsigned messages worth a warning.
    EXPECT_FALSE(book.note_unsigned(7, "ann", 50, 3, 500, 10));
    // Asking about an unknown user must not create a record for them.
    EXPECT_FALSE(book.note_unsigned(99, "x", 50, 3, 500, 10));
    EXPECT_EQ(book.user(99), nullptr);
    book.note_good(7, "ann", k, 3, 3, 10, 102);
    // The message time 50 lies before 102, the time of the newest signed message, so it may come
    // from before the user began to sign.
    EXPECT_FALSE(book.note_unsigned(7, "ann", 40, 3, 50, 10));  // older than the newest signed one
    // Five different messages, 60 to 64, get a warning each.
    for (uint64_t id = 60; id < 65; ++id) EXPECT_TRUE(book.note_unsigned(7, "ann", id, 3, 500, 10)) << id;
    // A message already warned about keeps its warning and does not use up another of the five.
    EXPECT_TRUE(book.note_unsigned(7, "ann", 60, 3, 500, 10));  // shown again
    // The sixth different message gets no warning. The book records StoppedSigning instead, and
    // does so once: the calls that follow add no event.
    EXPECT_FALSE(book.note_unsigned(7, "ann", 65, 3, 500, 10));
    EXPECT_EQ(book.user(7)->events.back().kind, Kind::StoppedSigning);
    const size_t events = book.user(7)->events.size();
    EXPECT_FALSE(book.note_unsigned(7, "ann", 66, 3, 500, 10));
    EXPECT_FALSE(book.note_unsigned(7, "ann", 65, 3, 500, 10));
    EXPECT_EQ(book.user(7)->events.size(), events);
    // A newly signed message starts the warnings over, so message 70, sent at 700 and thus after
    // 600, warns again.
    book.note_good(7, "ann", k, 4, 3, 10, 600);
    EXPECT_TRUE(book.note_unsigned(7, "ann", 70, 3, 700, 10));
}

TEST(SigningKeyBook, TrustAndVerifiedMarks) {
    SigningKeyBook book;
    const std::vector<uint8_t> k(32, 4);
    // Verifying a key the book has never seen creates its record and trusts it too, since a
    // verified key must also be trusted. The events come in that order.
    book.set_verified(3, k, true, 50);
    const auto* rec = book.find(3, k);
    ASSERT_NE(rec, nullptr);
    EXPECT_TRUE(rec->trusted);
    EXPECT_TRUE(rec->verified);
    ASSERT_EQ(book.user(3)->events.size(), 2u);
    EXPECT_EQ(book.user(3)->events[0].kind, Kind::KeyTrusted);
    EXPECT_EQ(book.user(3)->events[1].kind, Kind::KeyVerified);
    EXPECT_TRUE(book.has_verified(3));
    // Taking trust away also clears the verified mark, and both changes together leave one event.
    book.set_trusted(3, k, false, 60, 0, 0);
    EXPECT_FALSE(book.find(3, k)->trusted);
    EXPECT_FALSE(book.find(3, k)->verified);
    EXPECT_EQ(book.user(3)->events.size(), 3u);

    const std::vector<uint8_t> k2(32, 5);
    // The key is recorded, but it was not trusted before either, so nothing changed that would
    // deserve an event.
    book.set_trusted(4, k2, false, 70, 9, 1);
    EXPECT_FALSE(book.find(4, k2)->trusted);
    EXPECT_TRUE(book.user(4)->events.empty());
    // Keys of 31 and 33 bytes are ignored by both setters, which leaves the one key added above.
    book.set_trusted(4, std::vector<uint8_t>(31, 1), true, 70, 0, 0);
    book.set_verified(4, std::vector<uint8_t>(33, 1), true, 70);
    EXPECT_EQ(book.user(4)->keys.size(), 1u);

    // Ids run from 1 to 101. The list holds 100 events and drops the oldest, so the front one is
    // message 2.
    for (int i = 0; i < 101; ++i) book.note_problem(5, "", Kind::FarOffTime, k, uint64_t(i + 1), 0, i);
    EXPECT_EQ(book.user(5)->events.size(), 100u);
    EXPECT_EQ(book.user(5)->events.front().message_id, 2u);
}

TEST(SigningKeyBook, FileRoundTripAndOlderForms) {
    const std::string dir = jevtest::make_temp_dir("keybook");
    const std::string path = dir + "/signing_keys.txt";
    SigningKeyBook book;
    book.open(path);
    EXPECT_TRUE(book.save());
    EXPECT_FALSE(fs::exists(path));
    const std::vector<uint8_t> k1(32, 1), k2(32, 2);
    book.note_good(7, "Zo\xc3\xab", k1, 100, 3, 1000, 900);
    book.note_good(7, "Zo\xc3\xab", k2, 200, 4, 2000, 1900);
    book.set_verified(7, k1, true, 3000);
    // An event without a key and a user with an empty name and a negative time, next line, have to
    // survive the file as well.
    book.note_problem(7, "", Kind::BadFile, {}, 5, 6, 4000);
    book.note_good(8, "", k2, 1, 1, 1, -5);
    ASSERT_TRUE(book.save());
    EXPECT_EQ(mode_of(path), 0600u);
    // rfind from position 0 can match only at the start, so this checks that the header opens the
    // file.
    EXPECT_EQ(slurp(path).rfind("JEV-KEYBOOK 2\n", 0), 0u);

    // A failed ASSERT inside the lambda leaves the lambda only, and the test goes on after the
    // call.
    auto same = [&](const SigningKeyBook& x) {
        for (uint32_t id : {7u, 8u}) {
            const auto* a = book.user(id);
            const auto* b = x.user(id);
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(a->name, b->name);
            EXPECT_EQ(a->bad_files, b->bad_files);
            EXPECT_EQ(a->last_signed_at, b->last_signed_at);
            ASSERT_EQ(a->keys.size(), b->keys.size());
            for (size_t i = 0; i < a->keys.size(); ++i) {
                const auto &p = a->keys[i], &q = b->keys[i];
                EXPECT_EQ(p.key, q.key);
                EXPECT_EQ(p.trusted, q.trusted);
                EXPECT_EQ(p.verified, q.verified);
                EXPECT_EQ(p.first_seen, q.first_seen);
                EXPECT_EQ(p.first_message, q.first_message);
                EXPECT_EQ(p.first_channel, q.first_channel);
                EXPECT_EQ(p.last_seen, q.last_seen);
                EXPECT_EQ(p.messages, q.messages);
                EXPECT_EQ(p.last_message, q.last_message);
            }
            ASSERT_EQ(a->events.size(), b->events.size());
            for (size_t i = 0; i < a->events.size(); ++i) {
                EXPECT_EQ(a->events[i].kind, b->events[i].kind);
                EXPECT_EQ(a->events[i].at, b->events[i].at);
                EXPECT_EQ(a->events[i].message_id, b->events[i].message_id);
                EXPECT_EQ(a->events[i].channel_id, b->events[i].channel_id);
                EXPECT_EQ(a->events[i].key, b->events[i].key);
            }
        }
    };
    SigningKeyBook back;
    back.open(path);
    same(back);
    EXPECT_FALSE(back.dirty());

    // CR LF line ends and another header version read the same.
    std::string text = slurp(path);
    std::string crlf;
    for (char c : text) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    // Cuts up to the first CR, so the header text changes while its line end stays.
    crlf.replace(0, crlf.find('\r'), "JEV-KEYBOOK 9");
    spit(path, crlf);
    back.open(path);
    same(back);

    // A K line without the verified field; a one-key line of the older form; junk lines.
    spit(path, "K 3 1 " + to_hex(k1) + " 1 2 3 4 5 6\n" + "9 " + to_hex(k2) + " 77\n" + "X 1 2\n" +
                   "E 3 1 12 0 0 -\n" + "K 3 1 " + to_hex(std::vector<uint8_t>(31, 1)) + " 1 2 3 4 5 6\n");
    // The first K line has six numbers after the key and no verified field, which reads as not
    // verified. The short line gives user 9 a trusted key first seen at 77. The X line and the K
    // line with a 31-byte key are dropped.
    back.open(path);
    ASSERT_NE(back.find(3, k1), nullptr);
    EXPECT_FALSE(back.find(3, k1)->verified);
    EXPECT_TRUE(back.user(3)->events.empty());
    ASSERT_NE(back.find(9, k2), nullptr);
    EXPECT_TRUE(back.find(9, k2)->trusted);
    EXPECT_EQ(back.find(9, k2)->first_seen, 77);
    // Unlike the current form above, this file leaves the book dirty. Otherwise save() would find
    // nothing to do and the file would stay in its older form.
    EXPECT_TRUE(back.dirty());
    ASSERT_TRUE(back.save());
    EXPECT_NE(slurp(path).find("K 9 1 " + to_hex(k2) + " 77 0 0 0 0 0 0\n"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Channel member log

TEST(ChannelMemberLog, NewcomersLeaversAndReturns) {
    ChannelMemberLog log;
    // Even an empty list is a change, since the channel has now been noted.
    EXPECT_TRUE(log.note(3, {}, 5).empty());
    EXPECT_TRUE(log.dirty());
    // The first list of a channel is the baseline: nobody in it is reported as new, and the
    // repeated user 1 is stored once.
    EXPECT_TRUE(log.note(4, {{1, "a"}, {2, "b"}, {1, "a"}}, 10).empty());
    EXPECT_EQ(log.channel(4)->size(), 2u);
    EXPECT_FALSE(log.channel(4)->at(1).is_new);
    // Members are matched by id, so "renamed" is not a newcomer and the stored name stays "a".
    // Only user 5 is reported.
    EXPECT_EQ(log.note(4, {{1, "renamed"}, {2, "b"}, {5, "e"}}, 20), std::vector<std::string>{"e"});
    EXPECT_TRUE(log.channel(4)->at(5).is_new);
    EXPECT_EQ(log.channel(4)->at(1).name, "a");
    log.mark_seen(4);
    EXPECT_FALSE(log.channel(4)->at(5).is_new);
    // User 2 is absent from this list. The entry is kept and marked gone, not erased, so a return
    // can be recognised.
    EXPECT_TRUE(log.note(4, {{1, "a"}, {5, "e"}}, 30).empty());
    EXPECT_TRUE(log.channel(4)->at(2).gone);
    // A returning member is reported like a newcomer, under the name in the list. The entry gets a
    // new time and the new mark but keeps its first name "b".
    EXPECT_EQ(log.note(4, {{2, "b2"}, {1, "a"}, {5, "e"}}, 40), std::vector<std::string>{"b2"});
    const auto& back = log.channel(4)->at(2);
    EXPECT_TRUE(back.is_new);
    EXPECT_FALSE(back.gone);
    EXPECT_EQ(back.seen_at, 40);
    EXPECT_EQ(back.name, "b");
    EXPECT_EQ(log.channel(99), nullptr);
}

TEST(ChannelMemberLog, FileRoundTripAndLineRules) {
    const std::string dir = jevtest::make_temp_dir("members");
    const std::string path = dir + "/channel_members.txt";
    ChannelMemberLog log;
    log.open(path);
    // Channels and users are noted out of order on purpose; the file lists them by channel, then
    // by user.
    log.note(9, {{2, "b"}, {1, ""}}, 10);
    log.note(3, {{4, "d e"}}, 11);
    log.note(9, {{2, "b"}, {7, "g"}}, 12);
    ASSERT_TRUE(log.save());
    EXPECT_EQ(mode_of(path), 0600u);
    // The fields are channel, user, time seen, new mark, gone mark and name. Names are in hex so
    // that the space in "d e" cannot split a line, and "-" stands for an empty name. User 7 came
    // after the baseline, hence "12 1 0 67", where 67 is "g".
    EXPECT_EQ(slurp(path), "M 3 4 11 0 0 " + to_hex({'d', ' ', 'e'}) + "\nM 9 1 10 0 1 -\nM 9 2 10 0 0 62\nM 9 7 12 1 0 67\n");
    ChannelMemberLog back;
    back.open(path);
    EXPECT_EQ(back.channels().size(), 2u);
    EXPECT_TRUE(back.channel(9)->at(1).gone);
    EXPECT_TRUE(back.channel(9)->at(7).is_new);
    EXPECT_EQ(back.channel(3)->at(4).name, "d e");

    // The N line, the time x and the line without a name field are dropped. User 45 stays although
    // "abc" is not valid hex: the entry counts, only its name is lost.
    spit(path, "M 7 42 123 1 0 -\nN 7 43 1 0 0 -\nM 7 44 x 0 0 -\nM 7 45 1 0 0 abc\nM 7 46 1 0 0\n");
    back.open(path);
    ASSERT_NE(back.channel(7), nullptr);
    EXPECT_EQ(back.channel(7)->size(), 2u);
    EXPECT_TRUE(back.channel(7)->at(42).is_new);
    EXPECT_EQ(back.channel(7)->at(42).name, "");
    EXPECT_EQ(back.channel(7)->at(45).name, "");
}

// ---------------------------------------------------------------------------
// Server key log

TEST(ServerKeyLog, NotesCountsAndSeparatesIdentities) {
    ServerKeyLog log;
    const std::string fp = "ABCD-0123-4567-89AB-CDEF-0123-4567-89AB";
    log.note("h", 1, fp, 10);
    log.note("h", 1, fp, 20);
    log.note("h", 2, fp, 30);
    std::string lower = fp;
    for (char& c : lower) c = char(std::tolower(c));
    // Fingerprints are compared as exact text, so the lower-case form is an entry of its own.
    log.note("h", 1, lower, 5);
    // A host with a space, an empty fingerprint and an empty host are ignored. Fields in the file
    // are split at spaces, so such a line could not be read back.
    log.note("bad host", 1, fp, 40);
    log.note("h", 1, "", 40);
    log.note("", 1, fp, 40);
    ASSERT_EQ(log.entries().size(), 3u);
    EXPECT_EQ(log.entries()[0].count, 2u);
    EXPECT_EQ(log.entries()[0].first_seen, 10);
    EXPECT_EQ(log.entries()[0].last_seen, 20);
    const auto mine = log.for_server("h", 1);
    ASSERT_EQ(mine.size(), 2u);
    // The order follows the first time seen, not the order of the calls: 5 comes before 10.
    EXPECT_EQ(mine[0].fingerprint, lower);  // oldest first
    EXPECT_TRUE(log.for_server("other", 1).empty());
}

TEST(ServerKeyLog, FileRoundTripAndLineRules) {
    const std::string dir = jevtest::make_temp_dir("serverkeys");
    const std::string path = dir + "/server_keys.txt";
    ServerKeyLog log;
    log.open(path);
    EXPECT_TRUE(log.save());
    EXPECT_FALSE(fs::exists(path));
    log.note("a.example", 7770, "FP1", 100);
    log.note("b.example", 1, "FP2", -3);
    ASSERT_TRUE(log.save());
    // The fields are host, port, fingerprint, first seen, last seen and count.
    EXPECT_EQ(slurp(path), "S a.example 7770 FP1 100 100 1\nS b.example 1 FP2 -3 -3 1\n");
    EXPECT_EQ(mode_of(path), 0600u);
    ServerKeyLog back;
    back.open(path);
    ASSERT_EQ(back.entries().size(), 2u);
    EXPECT_EQ(back.entries()[1].first_seen, -3);

    // Dropped are port 70000, the tag SS, the line one field short and the time x. The line for
    // port 2 is kept despite its extra word.
    spit(path, "S h 70000 F 1 1 1\nSS h 1 F 1 1 1\nS h 1 F 1 1\nS h 2 F 1 2 3 extra\nS h 3 F x 1 1\n"
               "S h 4 F 18446744073709551615 1 4294967298\n");
    back.open(path);
    ASSERT_EQ(back.entries().size(), 2u);
    EXPECT_EQ(back.entries()[0].port, 2);
    EXPECT_EQ(back.entries()[0].count, 3u);
    // 18446744073709551615 is 2^64 - 1, which wraps to -1 as a signed 64-bit time. The count
    // 4294967298 is 2^32 + 2, and its low 32 bits give 2.
    EXPECT_EQ(back.entries()[1].first_seen, -1);
    EXPECT_EQ(back.entries()[1].count, 2u);
}

// A server's TLS reach and the user's consent to a plain connection live in the same file and
// survive a key noted at the next login; either key lines or a reach line mean "seen with TLS".
TEST(ServerKeyLog, ReachAndPlainConsentMarksRoundTrip) {
    const std::string dir = jevtest::make_temp_dir("serverkeymarks");
    const std::string path = dir + "/server_keys.txt";
    // S is a key line, P a consent to a plain connection and T a TLS reach. The last three lines
    // are dropped: port out of range, no time, unknown tag.
    spit(path, "S k 1 FP 5 5 1\nP p 2 7\nT t 3 8\nP bad 70000 1\nT short 4\nX x 5 1\n");
    ServerKeyLog log;
    log.open(path);
    EXPECT_TRUE(log.reached_over_tls("k", 1));
    EXPECT_TRUE(log.reached_over_tls("t", 3));
    EXPECT_FALSE(log.reached_over_tls("p", 2));
    EXPECT_FALSE(log.reached_over_tls("t", 4));
    EXPECT_TRUE(log.plaintext_allowed("p", 2));
    EXPECT_FALSE(log.plaintext_allowed("p", 3));
    // 70000 cut to 16 bits is 4464, so this shows that the line was refused and not stored under a
    // wrapped port.
    EXPECT_FALSE(log.plaintext_allowed("bad", 4464));
    // A key line proves TLS but gives no consent to a plain connection.
    EXPECT_FALSE(log.plaintext_allowed("k", 1));
    log.allow_plaintext("p", 2, 9);  // already there: nothing to write
    log.note_tls_reach("t", 3, 9);
    EXPECT_FALSE(log.dirty());
    // Reaching a server over TLS adds its own mark and leaves the earlier consent in place, as the
    // reopened book shows.
    log.note_tls_reach("p", 2, 10);
    // The space in the host makes this call do nothing, so no such line appears in the file below.
    log.allow_plaintext("a host", 2, 10);
    log.note("k", 1, "FP", 11);
    ASSERT_TRUE(log.save());
    // Key lines come first, then consents, then reaches. The marks keep their first times 7 and 8,
    // and the new reach follows the older one, while the key line has moved on to last seen 11 and
    // count 2.
    EXPECT_EQ(slurp(path), "S k 1 FP 5 11 2\nP p 2 7\nT t 3 8\nT p 2 10\n");
    ServerKeyLog back;
    back.open(path);
    EXPECT_TRUE(back.reached_over_tls("p", 2));
    EXPECT_TRUE(back.plaintext_allowed("p", 2));
}
