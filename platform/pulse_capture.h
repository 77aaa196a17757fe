// The sound a shared screen or window plays, recorded from PulseAudio. For a window, only the
// streams of its process (and the processes it started) are recorded, also ones that begin
// later; for a screen, every stream but our own process's, so that the call's voices are not
// sent back. When neither can be set up, the default sink's monitor (all sound) is used.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/x11_capture.h"

namespace quarn::platform {

// The format in which a sink delivers its sound.
struct CapturedFormat {
    int sample_rate = 48000;
    int channels = 2;
    int bits_per_sample = 32;
    bool is_float = true;
};

// Converts one captured packet of `source_frames` frames (null data is silence) to at most
// `frames_wanted` interleaved 16-bit frames of `target_channels` at `target_rate`, by picking
// samples: no filtering. Returns the frames written; the rest of a packet that does not fit
// is dropped. Allocates nothing.
int convert_captured_packet(const uint8_t* data, int source_frames, const CapturedFormat& source, int target_rate,
                            int target_channels, int16_t* out, int frames_wanted);

class ScreenAudioCapture {
public:
    virtual ~ScreenAudioCapture() = default;
    // `window` 0 records everything but this process.
    virtual bool init(WindowHandle window, int sample_rate, int channels) = 0;
    // Up to `frames` interleaved frames of what was captured since the last call; 0 when none.
    virtual int read_samples(int16_t* out, int frames) = 0;
    virtual void shutdown() = 0;
    virtual bool is_active() const = 0;

    static std::unique_ptr<ScreenAudioCapture> create();
};

enum class LoopbackMode { IncludeProcessTree, ExcludeProcessTree };

class PulseScreenAudioCapture : public ScreenAudioCapture {
public:
    PulseScreenAudioCapture();
    ~PulseScreenAudioCapture() override;
    bool init(WindowHandle window, int sample_rate, int channels) override;
    int read_samples(int16_t* out, int frames) override;
    void shutdown() override;
    bool is_active() const override;

    bool try_process_loopback(unsigned long pid, LoopbackMode mode);
    bool try_standard_loopback();

    struct State;

private:
    std::unique_ptr<State> state_;
};

// Whether process `pid` is `ancestor` or was started by it, directly or not (from /proc).
bool process_in_tree(unsigned long pid, unsigned long ancestor);

}  // namespace quarn::platform
