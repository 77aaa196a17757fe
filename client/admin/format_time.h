// Moments shown to the user in local date and time.
#pragma once

#include <cstdint>
#include <string>

namespace quarn::client::ui {

// Milliseconds since the Unix epoch as "YYYY-MM-DD HH:MM" in local time.
std::string format_local_time(int64_t ms);

}  // namespace quarn::client::ui
