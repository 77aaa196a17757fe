// Noise suppression for captured voice: 480-sample frames (10 ms at 48 kHz) cleaned in place,
// each giving the probability that it holds speech. One small interface so that the engine
// underneath (webrtc-audio-processing here) can change without touching the voice client.
#pragma once

namespace quarn::client {

struct NoiseSuppressor;

constexpr int kNoiseSuppressorFrame = 480;

// Null when the engine cannot be set up.
NoiseSuppressor* noise_suppressor_create();
// Samples are floats on the 16-bit scale (-32768..32767), cleaned in place; returns the voice
// probability 0..1 of the frame.
float noise_suppressor_process(NoiseSuppressor* ns, float* frame);
void noise_suppressor_destroy(NoiseSuppressor* ns);

}  // namespace quarn::client
