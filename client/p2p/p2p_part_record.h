// A partial file of a peer transfer is resumed only for the peer and the offer it was started
// for, as the record kept beside it says: "<partial>.from" holding this text.
#pragma once

#include <cstdint>
#include <string>

namespace quarn::client {

std::string p2p_part_record_path(const std::string& part_path);
std::string p2p_part_record(uint32_t peer, const std::string& name, uint64_t size);

}  // namespace quarn::client
