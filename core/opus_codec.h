// Owners of one libopus encoder or decoder state, with the settings voice traffic uses.
#pragma once

#include <cstdint>

struct OpusEncoder;
struct OpusDecoder;

namespace quarn {

class OpusEncoderWrapper {
public:
    static constexpr int kApplicationVoip = 2048;
    static constexpr int kApplicationAudio = 2049;

    OpusEncoderWrapper() = default;
    ~OpusEncoderWrapper();
    OpusEncoderWrapper(OpusEncoderWrapper&& other) noexcept;
    OpusEncoderWrapper& operator=(OpusEncoderWrapper&& other) noexcept;
    OpusEncoderWrapper(const OpusEncoderWrapper&) = delete;
    OpusEncoderWrapper& operator=(const OpusEncoderWrapper&) = delete;

    // Replaces any state; 48000 bit/s, and for VoIP also voice signal, DTX, in-band FEC and
    // 10 % expected loss. False, and empty, when libopus refuses the values.
    bool init(int sample_rate, int channels, int application);
    // Packet length, a negative libopus error, or -1 without a state.
    int encode(const int16_t* pcm, int frame_size, uint8_t* packet, int max_bytes);
    void set_bitrate(int bits_per_second);
    // 0 (cheapest) to 10; libopus keeps its default until this is called.
    void set_complexity(int complexity);
    void destroy();

private:
    OpusEncoder* enc = nullptr;
};

class OpusDecoderWrapper {
public:
    OpusDecoderWrapper() = default;
    ~OpusDecoderWrapper();
    OpusDecoderWrapper(OpusDecoderWrapper&& other) noexcept;
    OpusDecoderWrapper& operator=(OpusDecoderWrapper&& other) noexcept;
    OpusDecoderWrapper(const OpusDecoderWrapper&) = delete;
    OpusDecoderWrapper& operator=(const OpusDecoderWrapper&) = delete;

    bool init(int sample_rate, int channels);
    // Samples per channel, a negative libopus error, or -1 without a state.
    int decode(const uint8_t* packet, int length, int16_t* pcm, int frame_size);
    // Conceals one lost frame of frame_size samples per channel.
    int decode_plc(int16_t* pcm, int frame_size);
    // Rebuilds the frame before `packet` from its redundancy data; -1 for an empty packet.
    int decode_fec(const uint8_t* packet, int length, int16_t* pcm, int frame_size);
    void destroy();

private:
    OpusDecoder* dec = nullptr;
};

}  // namespace quarn
