// The four key books refuse a file far too large (or not a regular file) with a log line, and
// a change made afterwards never saves over it; a missing book is simply empty.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>

#include "client/e2e/channel_member_log.h"
#include "client/e2e/dm_key_pins.h"
#include "client/e2e/key_book_text.h"
#include "client/e2e/server_key_log.h"
#include "client/e2e/signing_key_book.h"
#include "core/log.h"
#include "tests/support/test_support.h"

using namespace quarn::client;
namespace fs = std::filesystem;

namespace {

// Opens the book at the path, changes it and saves; whether the save wrote.
struct Book {
    const char* name;
    // The result of save() is dropped here, so the test judges each book by what lies on disk
    // afterwards.
    std::function<void(const std::string&)> open_change_save;
};

// DmKeyPins passes keys of other lengths through without pinning them, so 32 bytes are needed for
// its change to leave something to save.
const std::vector<uint8_t> kKey(32, 7);

std::vector<Book> books() {
    return {
        {"server key log",
         [](const std::string& p) {
             ServerKeyLog b;
             b.open(p);
             b.note("h", 1, "FP", 5);
             b.save();
         }},
        {"channel member log",
         [](const std::string& p) {
             ChannelMemberLog b;
             b.open(p);
             b.note(3, {{4, "x"}}, 5);
             b.save();
         }},
        {"DM key pins",
         [](const std::string& p) {
             DmKeyPins b;
             b.open(p);
             b.check(4, kKey, 5);
             b.save();
         }},
        {"signing key book",
         [](const std::string& p) {
             SigningKeyBook b;
             b.open(p);
             b.note_good(4, "x", kKey, 1, 2, 3, 4);
             b.save();
         }},
    };
}

}  // namespace

TEST(KeyBookLimits, RefusedBooksAreLeftAsTheyAreAndMissingOnesAreWritten) {
    const std::string dir = jevtest::make_temp_dir("key-book-limits");
    const std::string log_path = dir + "/client.log";
    quarn::log::init(log_path, quarn::log::Level::Info);
    const std::string big = dir + "/big", zero = dir + "/zero", fresh = dir + "/fresh";
    // One byte past the limit, the smallest size that has to be refused.
    const std::string text = std::string(book_text::kMaxBookBytes + 1, '\n');
    jevtest::write_file(big, text);
    // Reads from /dev/zero never reach an end, so a book that read the link to its end would hang
    // instead of failing a check.
    ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
    for (const Book& book : books()) {
        book.open_change_save(big);
        EXPECT_EQ(fs::file_size(big), text.size()) << book.name << ": saved over";
        book.open_change_save(zero);
        // A save that put a new file in place of the path would leave a regular file here instead
        // of the link.
        EXPECT_TRUE(fs::is_symlink(zero)) << book.name << ": saved over";
        // Removed on each round, since the file written by the previous book would otherwise make
        // the exists check pass without a save.
        fs::remove(fresh);
        book.open_change_save(fresh);
        EXPECT_TRUE(fs::exists(fresh)) << book.name << ": a missing book is written";
        EXPECT_NE(jevtest::read_file(fresh), "") << book.name;
    }
    // The log is shut down before its file is read, so the searches below do not depend on lines
    // still waiting to be written.
    quarn::log::shutdown();
    const std::string logged = jevtest::read_file(log_path);
    EXPECT_NE(logged.find("Key book " + dir + "/big refused (too large); it is left as it is"), std::string::npos)
        << logged.substr(0, 2000);
    EXPECT_NE(logged.find("Key book " + dir + "/zero refused (not a regular file)"), std::string::npos);
    fs::remove_all(dir);
}
