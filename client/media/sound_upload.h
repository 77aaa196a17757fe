// Starting the upload of a soundboard sound from a chosen file: the file is read whole (1 byte
// to 10 MiB), announced with MediaUploadStart and left to the upload pump, which names the sound
// once the media is stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "client/app/network_client.h"
#include "client/state/app_state.h"

namespace quarn::client {

constexpr size_t kSoundUploadMax = 10485760;

// `name` (a NUL-terminated field of `name_size` bytes) becomes the file's stem when empty.
// Returns the pending upload's key, or 0 when the file is refused (the status text says why).
uint64_t start_sound_upload(AppState& state, NetworkClient& net, const std::string& path, char* name, size_t name_size,
                            const std::string& emoji);

}  // namespace quarn::client
