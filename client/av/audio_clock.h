// The monotonic clock the audio threads pace themselves by, in nanoseconds, and a sleep to an
// absolute deadline that survives signals.
#pragma once

#include <time.h>

#include <cerrno>
#include <cstdint>

namespace quarn::client {

inline int64_t audio_clock_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

inline void sleep_until_ns(int64_t deadline) {
    const timespec ts{static_cast<time_t>(deadline / 1'000'000'000), static_cast<long>(deadline % 1'000'000'000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

}  // namespace quarn::client
