// The library's log on standard error, filtered by the level set with InitLogger.
#pragma once

#include "rtc/rtc.h"

namespace quarn::rtc {

bool log_enabled(LogLevel level);
void log_line(LogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace quarn::rtc

#define RTC_LOG(level, ...)                                                  \
    do {                                                                     \
        if (::quarn::rtc::log_enabled(level)) ::quarn::rtc::log_line(level, __VA_ARGS__); \
    } while (0)
#define RTC_WARN(...) RTC_LOG(::quarn::rtc::LogLevel::Warning, __VA_ARGS__)
#define RTC_INFO(...) RTC_LOG(::quarn::rtc::LogLevel::Info, __VA_ARGS__)
#define RTC_DEBUG(...) RTC_LOG(::quarn::rtc::LogLevel::Debug, __VA_ARGS__)
