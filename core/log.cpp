/*
 * Formats each message into one escaped, time-stamped line and sends it to standard error and,
 * once a log file is open, into that file. Filtering and formatting run on the calling thread's
 * stack without the lock; the mutex then covers output, size accounting and rotation. Before a
 * line would push the file past the size limit, the file is renamed to ".1" and a new one is
 * opened. Without an open file, lines still reach standard error.
 */
#include "core/log.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

#include "core/utf8.h"
#include "platform/user_files.h"

namespace quarn::log {

namespace {

// The level is atomic because write() reads it before taking the mutex; the other fields are
// touched only with the mutex held.
struct State {
    std::atomic<int32_t> level{static_cast<int32_t>(Level::Info)};
    std::string filepath;
    std::FILE* file = nullptr;
    uint64_t bytes_written = 0;
    // Standard output or error already point into the log file (the program's entry sent them
    // there): lines then go through standard error only, and a rotation moves those streams
    // to the new file too, so nothing is written twice or into ".1".
    bool stdout_is_file = false;
    bool stderr_is_file = false;
    std::mutex mutex;
};

// Never destroyed, so that code running during static destruction may still log.
State& g() {
    static State* s = new State;
    return *s;
}

const char* level_name(int32_t level) {
    switch (level) {
        case 0: return "ERROR";
        case 1: return "WARN ";
        case 2: return "INFO ";
        case 3: return "DEBUG";
        default: return "?????";
    }
}

// Gives local time such as "09:05:07.042". Both parts come from one clock reading, so the
// milliseconds belong to the second shown. localtime_r matters because write() calls this outside
// the lock.
void time_stamp(char (&out)[32]) {
    auto now = std::chrono::system_clock::now();
    std::time_t secs = std::chrono::system_clock::to_time_t(now);
    int ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm tm{};
    localtime_r(&secs, &tm);
    std::snprintf(out, sizeof out, "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
}

// The logger's own trouble goes to standard error in its usual shape; callers never see it.
void report_to_stderr(const char* what, const std::string& path, int err) {
    // Prints directly instead of calling write(): the callers already hold the mutex, which is not
    // recursive, so write() would deadlock.
    char ts[32];
    time_stamp(ts);
    std::fprintf(stderr, "[%s] [ERROR] [Log] %s %s: %s\n", ts, what, path.c_str(), std::strerror(err));
}

void close_file(State& s) {
    if (s.file) std::fclose(s.file);
    s.file = nullptr;
}

// Device and inode together identify a file whatever path or descriptor it was opened through. A
// descriptor that cannot be examined counts as different.
bool same_file(int fd_a, int fd_b) {
    struct stat a{}, b{};
    if (fstat(fd_a, &a) != 0 || fstat(fd_b, &b) != 0) return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void note_redirected_streams(State& s) {
    s.stdout_is_file = s.file && same_file(fileno(stdout), fileno(s.file));
    s.stderr_is_file = s.file && same_file(fileno(stderr), fileno(s.file));
}

void follow_rotation(State& s) {
    if (!s.file) return;
    if (s.stdout_is_file) {
        // Flushed before the switch, so text still in the stream's buffer lands in the old file;
        // dup2 then keeps the descriptor number and changes only its target.
        std::fflush(stdout);
        dup2(fileno(s.file), fileno(stdout));
    }
    if (s.stderr_is_file) {
        std::fflush(stderr);
        dup2(fileno(s.file), fileno(stderr));
    }
}

// Everything written into the file, whoever wrote it.
uint64_t file_size(State& s) {
    struct stat st{};
    // The real size includes output that other code printed through redirected streams, which the
    // counter misses; the counter is the fallback.
    if (s.file && fstat(fileno(s.file), &st) == 0) return static_cast<uint64_t>(st.st_size);
    return s.bytes_written;
}

// Call with the mutex held. The oldest file goes first, then ".1" becomes ".2" and the current
// file becomes ".1", so no rename overwrites a file still wanted. File system errors are ignored,
// as logging must carry on.
void rotate(State& s) {
    close_file(s);
    std::error_code ec;
    const std::string one = s.filepath + ".1", two = s.filepath + ".2";
    std::filesystem::remove(two, ec);
    if (std::filesystem::exists(one, ec)) std::filesystem::rename(one, two, ec);
    if (std::filesystem::exists(s.filepath, ec)) std::filesystem::rename(s.filepath, one, ec);
    s.file = platform::open_private_file(s.filepath, true);
    if (!s.file) report_to_stderr("Cannot reopen log file", s.filepath, errno);
    s.bytes_written = 0;
    follow_rotation(s);
}

}  // namespace

// May be called again to switch files. The level is stored before the open, so it applies to
// standard error output even when the open fails.
void init(const std::string& path, Level level) {
    State& s = g();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.level.store(static_cast<int32_t>(level));
    s.filepath = path;
    close_file(s);
    s.file = platform::open_private_file(path, false);
    s.bytes_written = 0;
    if (!s.file) {
        report_to_stderr("Cannot open log file", path, errno);
        return;
    }
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    // Starting from the existing size makes text already in the file count towards the rotation
    // limit.
    if (!ec) s.bytes_written = size;
    note_redirected_streams(s);
    char ts[32];
    time_stamp(ts);
    std::fprintf(s.file, "[%s] [INFO ] [Log] Logging initialized (level=%s)\n", ts,
                 level_name(static_cast<int32_t>(level)));
    std::fflush(s.file);
}

namespace {

// Appends the escaped form of `text` to `out` while it fits in `room` bytes; an escape or a
// character is never cut in two.
void append_printable(std::string& out, std::string_view text, size_t room) {
    // Unsigned, so that bytes from 0x80 up do not compare as negative and pass for control
    // characters.
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    char esc[8];
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = p[i];
        std::string_view piece;
        size_t used = 1;
        if (c == '\n') piece = "\\n";
        else if (c == '\r') piece = "\\r";
        else if (c == '\t') piece = "\\t";
        else if (c < 0x20 || c == 0x7F) {
            std::snprintf(esc, sizeof esc, "\\x%02X", c);
            piece = esc;
        } else if (c < 0x80) {
            piece = std::string_view(text.data() + i, 1);
        } else if (const size_t n = utf8_char_length(p + i, text.size() - i)) {
            piece = std::string_view(text.data() + i, n);
            used = n;
        } else {
            // An invalid byte is escaped alone and decoding resumes at the next byte, so one bad
            // byte does not swallow valid text after it.
            std::snprintf(esc, sizeof esc, "\\x%02X", c);
            piece = esc;
        }
        // Stops at the first piece that does not fit. With room 3, "a", newline, "b" gives a\n as
        // three characters, and the "b" is dropped.
        if (out.size() + piece.size() > room) return;
        out.append(piece);
        i += used;
    }
}

}  // namespace

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_printable(out, text, std::string::npos);
    return out;
}

void write(Level level, const char* tag, const char* format, ...) {
    State& s = g();
    const int32_t lv = static_cast<int32_t>(level);
    // Lower numbers are more severe: a threshold of 2 drops level 3 here, before any formatting
    // cost.
    if (s.level.load() < lv) return;

    char raw[1024];
    raw[0] = 0;
    if (format) {
        va_list ap;
        va_start(ap, format);
        std::vsnprintf(raw, sizeof raw, format, ap);
        va_end(ap);
    }
    std::string_view text(raw);
    // The line format adds its own newline, so a single trailing one is removed; left in, it would
    // show up as a literal \n.
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    std::string message;
    append_printable(message, text, sizeof raw - 1);
    char ts[32];
    time_stamp(ts);
    char line[1280];
    int n = std::snprintf(line, sizeof line, "[%s] [%s] [%s] %s\n", ts, level_name(lv), tag ? tag : "", message.c_str());
    if (n < 0) return;
    // snprintf returns the length the full text would need, which can exceed the buffer; the clamp
    // to 1279 keeps fwrite inside it.
    size_t len = static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;

    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.file && s.stderr_is_file) {
        // Measured afresh each time, since redirected output can grow the file between calls.
        if (len + file_size(s) > kRotateBytes && !s.filepath.empty()) rotate(s);
        std::fwrite(line, 1, len, stderr);
        std::fflush(stderr);
        s.bytes_written = file_size(s);
        return;
    }
    std::fwrite(line, 1, len, stderr);
    if (!s.file) return;
    if (len + s.bytes_written > kRotateBytes && !s.filepath.empty()) {
        rotate(s);
        // The line has already gone to standard error, so a failed reopen only loses the file
        // copy.
        if (!s.file) return;
    }
    std::fwrite(line, 1, len, s.file);
    std::fflush(s.file);
    s.bytes_written += len;
}

void set_level(Level level) {
    State& s = g();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.level.store(static_cast<int32_t>(level));
}

// Later writes still reach standard error, and init() can open a file again. A second call finds
// no file and does nothing.
void shutdown() {
    State& s = g();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.file) return;
    char ts[32];
    time_stamp(ts);
    std::fprintf(s.file, "[%s] [INFO ] [Log] Shutdown\n", ts);
    std::fflush(s.file);
    close_file(s);
}

}  // namespace quarn::log
