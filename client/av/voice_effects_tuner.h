// The local voice-effects preview the main window holds for the effects window. A stand-in
// until the voice effects land.
#pragma once

namespace quarn::client {

class VoiceEffectsTuner {};

}  // namespace quarn::client
