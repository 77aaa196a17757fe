// Process-wide leveled logger: one formatted line per call, to standard error and to one
// log file that is rotated at 10 MiB (path.1, path.2).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quarn::log {

enum class Level : int32_t { Error = 0, Warn = 1, Info = 2, Debug = 3 };

// Lines up to and including this size are counted against the file before it rotates.
constexpr uint64_t kRotateBytes = 10ull * 1024 * 1024;

// Sets the level and (re)opens `path` for appending. A file that cannot be opened leaves
// logging to standard error only.
void init(const std::string& path, Level level);
// Writes "[hh:mm:ss.mmm] [LEVEL] [tag] message\n" when `level` is not above the current level.
// The message is cut to 1023 bytes, the whole line to 1279. Control characters and bytes that
// are not UTF-8 in the message are written as escapes (see `printable`), so a text from outside
// can never start a line of its own; one trailing line break of the format is dropped.
void write(Level level, const char* tag, const char* format, ...) __attribute__((format(printf, 3, 4)));
void set_level(Level level);

// `text` with control characters written as \n, \r, \t or \xNN and each byte of a malformed
// UTF-8 sequence as \xNN; valid UTF-8 stays as it is. For outside texts printed to the
// standard streams, which end up in the log file too.
std::string printable(std::string_view text);
// Writes a last line to the file and closes it; later lines reach standard error only.
void shutdown();

}  // namespace quarn::log
