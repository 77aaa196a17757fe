// Reading usrsctp's notifications, apart so that tests can reach it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace quarn::rtc {

// The streams a stream-reset notification names; nothing when it is shorter than its header
// or its length field is (the list would be read from before its start). A length beyond
// the buffer is cut to the buffer.
std::optional<std::vector<uint16_t>> stream_reset_streams(const uint8_t* data, size_t size);

}  // namespace quarn::rtc
