// CRC32c (Castagnoli) for SCTP packets, with the CPU's CRC32 instruction where it has one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quarn::rtc {

// The SCTP checksum of a packet whose checksum field is zero (RFC 4960 appendix B),
// as the value to store in host byte order.
uint32_t crc32c(const uint8_t* data, size_t size);
uint32_t crc32c_portable(const uint8_t* data, size_t size);

}  // namespace quarn::rtc
