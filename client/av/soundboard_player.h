// Plays soundboard clips. A least form until the voice engine lands.
#pragma once

namespace quarn::client {

class SoundboardPlayer {};

}  // namespace quarn::client
