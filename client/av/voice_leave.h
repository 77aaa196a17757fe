// Leaving the voice channel the user is in (the call layer in voice_actions.h holds it).
#pragma once

#include "client/av/voice_actions.h"
