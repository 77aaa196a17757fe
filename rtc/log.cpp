/*
 * Keeps one process-wide threshold in an atomic and writes formatted lines to standard error. The
 * RTC_LOG macros ask log_enabled first, so a suppressed line's arguments are not evaluated.
 * log_line itself does no filtering.
 */
#include "rtc/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace quarn::rtc {

namespace {
std::atomic<int> g_level{static_cast<int>(LogLevel::Warning)};

const char* level_name(LogLevel level) {
    switch (level) {
    case LogLevel::Fatal: return "fatal";
    case LogLevel::Error: return "error";
    case LogLevel::Warning: return "warning";
    case LogLevel::Info: return "info";
    case LogLevel::Debug: return "debug";
    case LogLevel::Verbose: return "verbose";
    default: return "";
    }
}
}  // namespace

void InitLogger(LogLevel level) { g_level.store(static_cast<int>(level)); }

// The match is exact and case-sensitive: null, "INFO" and "error" all give Warning.
LogLevel log_level_from_text(const char* value) {
    if (value && std::strcmp(value, "debug") == 0) return LogLevel::Debug;
    if (value && std::strcmp(value, "info") == 0) return LogLevel::Info;
    return LogLevel::Warning;
}

bool log_enabled(LogLevel level) {
    // Relaxed order is enough because the level guards no other data.
    return level != LogLevel::None && static_cast<int>(level) <= g_level.load(std::memory_order_relaxed);
}

void log_line(LogLevel level, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    // Text beyond 1023 characters is cut; the last byte holds the terminator.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // One write per line so that lines of several threads do not interleave.
    std::fprintf(stderr, "[rtc] %s: %s\n", level_name(level), text);
}

}  // namespace quarn::rtc
