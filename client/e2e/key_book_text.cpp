/*
 * Loads a key book up to the size cap and sorts the outcome into three cases, so that its owner
 * can tell a file that is not there from one it must leave alone.
 */
#include "client/e2e/key_book_text.h"

#include "core/log.h"
#include "platform/file_read.h"

namespace quarn::client::book_text {

BookFile read_book(const std::string& path, std::string& out) {
    const platform::ReadResult got = platform::read_file_capped(path, kMaxBookBytes, out);
    if (got == platform::ReadResult::Ok) return BookFile::Read;
    if (got == platform::ReadResult::Missing) return BookFile::Missing;
    log::write(log::Level::Warn, "Keys", "Key book %s refused (%s); it is left as it is", path.c_str(),
               platform::read_result_text(got));
    return BookFile::Refused;
}

}  // namespace quarn::client::book_text
