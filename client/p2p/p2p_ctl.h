// Small pieces of the "ctl" text protocol shared by its handlers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quarn::client {

// The conversation id at `pos`: one or more decimal digits up to the next ':' or the end.
// With `rest`, a ':' must follow and everything after it is the trailing text. 0 when invalid;
// a number past 64 bits reads as the largest value.
uint64_t otr_conv(const std::string& text, size_t pos, std::string* rest = nullptr);

}  // namespace quarn::client
