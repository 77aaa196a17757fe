// Moments shown to the user in local date and time.
#pragma once

#include <cstdint>
#include <string>

namespace quarn::client::ui {

// Milliseconds since the Unix epoch as "YYYY-MM-DD HH:MM" in local time; "never" for 0.
std::string format_local_time(long long ms);

}  // namespace quarn::client::ui
