// The steady clock's time point, as the model's timers keep it.
#pragma once

#include <chrono>

namespace quarn::client {

using SteadyTime = std::chrono::steady_clock::time_point;

}  // namespace quarn::client
