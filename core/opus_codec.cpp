/*
 * Wraps a libopus encoder and decoder so that each object owns at most one native state, held as a
 * pointer that is null while empty. A successful init fills the pointer, moves hand it over, and
 * destroy frees it. Encode and decode calls return -1 while it is null, and the encoder setters do
 * nothing.
 */
#include "core/opus_codec.h"

#include <opus.h>

#include <utility>

namespace quarn {

// ---------------------------------------------------------------- encoder

OpusEncoderWrapper::~OpusEncoderWrapper() { destroy(); }

// The source is left null, so its destructor does not free the state that has moved here.
OpusEncoderWrapper::OpusEncoderWrapper(OpusEncoderWrapper&& other) noexcept : enc(std::exchange(other.enc, nullptr)) {}

OpusEncoderWrapper& OpusEncoderWrapper::operator=(OpusEncoderWrapper&& other) noexcept {
    // Without this test a self-move would free the state and lose it.
    if (this != &other) {
        destroy();
        enc = std::exchange(other.enc, nullptr);
    }
    return *this;
}

// The old state goes first and the member is set only after success, so a failed call leaves the
// object empty rather than with its former encoder.
bool OpusEncoderWrapper::init(int sample_rate, int channels, int application) {
    destroy();
    int err = OPUS_OK;
    OpusEncoder* e = opus_encoder_create(sample_rate, channels, application, &err);
    if (err != OPUS_OK || !e) {
        if (e) opus_encoder_destroy(e);
        return false;
    }
    enc = e;
    // Every init returns to this rate, so a caller wanting another must call set_bitrate
    // afterwards.
    opus_encoder_ctl(enc, OPUS_SET_BITRATE(48000));
    if (application == OPUS_APPLICATION_VOIP) {
        opus_encoder_ctl(enc, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
        opus_encoder_ctl(enc, OPUS_SET_DTX(1));
        opus_encoder_ctl(enc, OPUS_SET_INBAND_FEC(1));
        // libopus weighs the expected loss when deciding whether to spend bits on in-band FEC; at
        // 0 percent the FEC switch alone would add no redundancy.
        opus_encoder_ctl(enc, OPUS_SET_PACKET_LOSS_PERC(10));
    }
    return true;
}

// frame_size counts samples per channel: 20 ms at 48 kHz is 960, also for stereo, where pcm then
// holds 1920 values.
int OpusEncoderWrapper::encode(const int16_t* pcm, int frame_size, uint8_t* packet, int max_bytes) {
    if (!enc) return -1;
    return opus_encode(enc, pcm, frame_size, packet, max_bytes);
}

void OpusEncoderWrapper::set_bitrate(int bits_per_second) {
    if (enc) opus_encoder_ctl(enc, OPUS_SET_BITRATE(bits_per_second));
}

void OpusEncoderWrapper::set_complexity(int complexity) {
    // Clamped to the range libopus accepts: -3 becomes 0 and 14 becomes 10.
    if (enc) opus_encoder_ctl(enc, OPUS_SET_COMPLEXITY(complexity < 0 ? 0 : complexity > 10 ? 10 : complexity));
}

// Resetting the pointer makes repeated calls harmless, which init and the destructor rely on.
void OpusEncoderWrapper::destroy() {
    if (enc) opus_encoder_destroy(enc);
    enc = nullptr;
}

// ---------------------------------------------------------------- decoder

OpusDecoderWrapper::~OpusDecoderWrapper() { destroy(); }

OpusDecoderWrapper::OpusDecoderWrapper(OpusDecoderWrapper&& other) noexcept : dec(std::exchange(other.dec, nullptr)) {}

OpusDecoderWrapper& OpusDecoderWrapper::operator=(OpusDecoderWrapper&& other) noexcept {
    if (this != &other) {
        destroy();
        dec = std::exchange(other.dec, nullptr);
    }
    return *this;
}

bool OpusDecoderWrapper::init(int sample_rate, int channels) {
    destroy();
    int err = OPUS_OK;
    OpusDecoder* d = opus_decoder_create(sample_rate, channels, &err);
    if (err != OPUS_OK || !d) {
        if (d) opus_decoder_destroy(d);
        return false;
    }
    dec = d;
    return true;
}

int OpusDecoderWrapper::decode(const uint8_t* packet, int length, int16_t* pcm, int frame_size) {
    if (!dec) return -1;
    return opus_decode(dec, packet, length, pcm, frame_size, 0);
}

// A null packet tells libopus to extrapolate from its decoder state, so frame_size must match the
// length of the missing audio.
int OpusDecoderWrapper::decode_plc(int16_t* pcm, int frame_size) {
    if (!dec) return -1;
    return opus_decode(dec, nullptr, 0, pcm, frame_size, 0);
}

// Call this with the packet that follows the gap, before decoding that same packet normally. The
// guard matters because libopus would treat an empty packet as a loss and conceal it instead.
int OpusDecoderWrapper::decode_fec(const uint8_t* packet, int length, int16_t* pcm, int frame_size) {
    if (!dec || !packet || length <= 0) return -1;
    return opus_decode(dec, packet, length, pcm, frame_size, 1);
}

void OpusDecoderWrapper::destroy() {
    if (dec) opus_decoder_destroy(dec);
    dec = nullptr;
}

}  // namespace quarn

// The header repeats these values to avoid including opus.h. init passes them to libopus
// unchanged, so a mismatch must stop the build.
static_assert(quarn::OpusEncoderWrapper::kApplicationVoip == OPUS_APPLICATION_VOIP);
static_assert(quarn::OpusEncoderWrapper::kApplicationAudio == OPUS_APPLICATION_AUDIO);
