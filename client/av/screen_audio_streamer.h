// The sound of a shared screen or window: captured on a worker thread, encoded with Opus
// (48 kHz stereo, 20 ms, 128 kb/s), sealed as media datagrams with flags 4 and sent to the
// server's voice port, or to a packet sink for a stream over a peer link. Silent blocks are
// not sent. The worker lives from the first start until the streamer is destroyed.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <netinet/in.h>

#include "core/binary_io.h"
#include "core/opus_codec.h"
#include "platform/pulse_capture.h"

namespace quarn::client {

class ScreenAudioStreamer {
public:
    ScreenAudioStreamer();
    ~ScreenAudioStreamer();
    ScreenAudioStreamer(const ScreenAudioStreamer&) = delete;
    ScreenAudioStreamer& operator=(const ScreenAudioStreamer&) = delete;

    // Always true; capture trouble shows later, in the worker, which retries every 3 s.
    bool start(uint64_t socket, const sockaddr_in& server, const SessionToken& token, uint32_t channel_id,
               platform::WindowHandle window);
    void stop();

    std::atomic<bool> active{false};
    std::function<bool(const uint8_t*, int)> packet_sink;
    std::mutex key_mutex;
    std::vector<uint8_t> key;

    // Counts since start, for the logs and the tests.
    std::atomic<uint32_t> blocks_sent{0};
    std::atomic<uint32_t> blocks_silent{0};

    // How captures are made; tests put a source of their own here.
    std::function<std::unique_ptr<platform::ScreenAudioCapture>()> make_capture = platform::ScreenAudioCapture::create;

private:
    void worker_thread_func();
    void send_block(const int16_t* pcm);

    std::atomic<bool> quit_{false};
    std::thread worker_;
    // Written by start before `active` is set, read by the worker only while it is set.
    std::mutex start_mutex_;
    int socket_ = -1;
    sockaddr_in server_{};
    SessionToken token_{};
    uint32_t channel_id_ = 0;
    uint32_t sequence_ = 0;
    platform::WindowHandle window_ = 0;
    std::unique_ptr<platform::ScreenAudioCapture> capture_;
    OpusEncoderWrapper encoder_;
    bool encoder_ready_ = false;
};

}  // namespace quarn::client
