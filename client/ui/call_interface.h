// Texts of the call interface that follow the clock, kept apart so they can be checked alone.
#pragma once

#include <cstdint>
#include <string>

namespace quarn::client::ui {

// "m:ss" with minutes not wrapped at 60.
std::string call_elapsed_text(int64_t seconds);
// 0 to 3 dots, one more every half second.
const char* ringing_dots(double seconds);

}  // namespace quarn::client::ui
