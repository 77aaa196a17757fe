// Off-screen frames for a test harness: the interface drawn into a framebuffer of a chosen
// size, saved as PNG or streamed as raw RGBA at 60 frames per second into a command.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quarn {
class Subprocess;
}

namespace quarn::client {

class TestFrames {
public:
    TestFrames();
    ~TestFrames();
    TestFrames(const TestFrames&) = delete;
    TestFrames& operator=(const TestFrames&) = delete;

    // Directs the following drawing into the target (made or remade for this size).
    bool begin(int width, int height);
    // Back to the window's framebuffer.
    void end();
    // The target into `pixels`, bottom row first.
    bool read_pixels();
    // Upright PNG of the target.
    bool save_png(const std::string& path);
    // The command line is split at blanks and started without a shell; it receives raw frames
    // on its standard input.
    bool start_recording(const std::string& command);
    void stop_recording();
    void record();

    uint32_t framebuffer = 0;
    uint32_t texture = 0;
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;
    std::unique_ptr<Subprocess> pipe;
    uint64_t record_start_ms = 0;
    uint64_t frames_written = 0;
};

}  // namespace quarn::client
