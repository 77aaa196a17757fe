// When a capture device last handed its sound over, for a reader that wants to read each of the
// device's pieces as soon as it comes.
#pragma once

#include <cstdint>

#include "client/av/audio_device.h"

namespace quarn::client {

// The audio_clock_ns() of the capture callback that last filled dev's ring; 0 while the device
// is closed, is not a capture device or has handed over nothing since it opened.
int64_t last_capture_ns(const AudioDevice& dev);

}  // namespace quarn::client
