/*
 * Decodes one video stream on its own thread and draws it in an SDL window from the caller's
 * thread. Compressed frames wait in a ring; decode_loop() takes all that are there, decodes them
 * in order, scales only the newest picture into back_pixels and swaps it with front_pixels, from
 * which render() or update() fills the texture. ring_mutex guards the ring and frame_mutex the
 * finished picture. init_for_udp() or start() must come first; stopping joins the thread before
 * the codec is freed and destroys the SDL objects last.
 */
#include "player/video_receiver.h"

#include "core/log.h"
#include "core/utf8.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdio>
#include <memory>

namespace quarn::player {

namespace {

const char* codec_name(VideoCodec c) { return c == VideoCodec::H264 ? "H.264" : "VP8"; }

void say(const char* line) {
    std::fputs(line, stdout);
    std::fflush(stdout);
}

}  // namespace

VideoReceiver::VideoReceiver() = default;

// If the stopping work has not been done yet, stop() does it here, since the decode thread must
// not outlive the object. The sound parts are closed in any case, because stopping skips them
// while sound_enabled is false.
VideoReceiver::~VideoReceiver() {
    std::printf("[VideoReceiver] Destructor called for uid=%u, cleanup_done=%d\n", user_id, cleanup_done.load() ? 1 : 0);
    std::fflush(stdout);
    if (!cleanup_done.load()) {
        say("[VideoReceiver] Destructor calling stop()\n");
        stop();
    }
    std::printf("[VideoReceiver] Destructor complete for uid=%u\n", user_id);
    std::fflush(stdout);
    sound_decoder.destroy();
    sound_device.close();
}

// ---------------------------------------------------------------- set-up

bool VideoReceiver::init_for_udp(int w, int h, VideoCodec c) {
    // An ended stream is no longer running but still holds its thread, codec and window.
    if (running.load() || (!cleanup_done.load() && (decode_thread.joinable() || window))) {
        stop_decode_and_codecs();
        destroy_sdl_resources();
        say("[VideoReceiver] Stop complete\n");
    }
    user_id = 0;
    width = w;
    height = h;
    stream_ended = false;
    {
        std::lock_guard<std::mutex> lock(partial_mutex);
        last_completed_frame = 0;
        numbering_known = false;
        older_run = 0;
    }
    // Fit into half the display, keeping the aspect ratio, but never below 320 x 240.
    int win_w = w, win_h = h;
    SDL_DisplayMode mode;
    // For 1280 x 720 on a 1920 x 1080 display, half is 960 x 540, scale is min(540 / 720, 960 /
    // 1280) = 0.75 and the window becomes 960 x 540. If the display cannot be queried, the
    // picture's own size is the starting point.
    if (SDL_GetCurrentDisplayMode(0, &mode) == 0 && w > 0 && h > 0) {
        const int half_w = mode.w / 2, half_h = mode.h / 2;
        if (half_w < w || half_h < h) {
            const double scale = std::min(double(half_h) / h, double(half_w) / w);
            win_w = static_cast<int>(w * scale);
            win_h = static_cast<int>(h * scale);
        }
    }
    win_w = std::max(win_w, 320);
    win_h = std::max(win_h, 240);
    if (!set_up("Video Stream", win_w, win_h, c)) return false;
    std::printf("[VideoReceiver] Standalone initialized (%dx%d)\n", width, height);
    std::fflush(stdout);
    // Set before the thread starts, because decode_loop() returns at once when it finds running
    // false.
    running = true;
    decode_thread = std::thread(&VideoReceiver::decode_loop, this);
    return true;
}

// Same course as init_for_udp(), but for a named user and beside another window: this one opens at
// the full picture size, and with a parent given the focus goes back to it.
bool VideoReceiver::start(uint32_t uid, const std::string& name, int w, int h, SDL_Window* parent, VideoCodec c) {
    // An ended stream is no longer running but still holds its thread, codec and window.
    if (running.load() || (!cleanup_done.load() && (decode_thread.joinable() || window))) {
        stop_decode_and_codecs();
        destroy_sdl_resources();
        say("[VideoReceiver] Stop complete\n");
    }
    user_id = uid;
    width = w;
    height = h;
    stream_ended = false;
    {
        std::lock_guard<std::mutex> lock(partial_mutex);
        last_completed_frame = 0;
        numbering_known = false;
        older_run = 0;
    }
    const std::string title = quarn::window_title("Stream: ", name);  // the name comes from the server
    cleanup_done = false;
    if (!set_up(title.c_str(), w, h, c)) return false;
    if (parent) {
        SDL_RaiseWindow(parent);
        SDL_SetWindowInputFocus(parent);
    }
    std::printf("[VideoReceiver] Started: watching %s (%dx%d)\n", quarn::log::printable(name).c_str(), width, height);
    std::fflush(stdout);
    running = true;
    decode_thread = std::thread(&VideoReceiver::decode_loop, this);
    return true;
}

// Builds window, renderer, texture and decoder in that order. A failure destroys what was built
// before it, newest first, and nulls the pointers, so render() and a later stop() find nothing
// half made. width and height must be set before the call, as the texture, the decoder and the
// pixel buffers take their size from them.
bool VideoReceiver::set_up(const char* title, int win_w, int win_h, VideoCodec c) {
    cleanup_done = false;
    // Hidden until all is set up: the accelerated renderer replaces the window with one of its
    // own kind, and a failed set-up should show none, so no window flashes up and goes.
    window = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, win_w, win_h,
                              SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
    if (!window) {
        std::fprintf(stderr, "[VideoReceiver] Failed to create window: %s\n", SDL_GetError());
        return false;
    }
    window_id = SDL_GetWindowID(window);
    renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED);
    if (!renderer) renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    if (!renderer) {
        std::fprintf(stderr, "[VideoReceiver] Failed to create renderer: %s\n", SDL_GetError());
        SDL_DestroyWindow(window);
        window = nullptr;
        return false;
    }
    // ARGB8888 names a 32-bit value; on a little-endian machine its bytes lie in memory as B, G,
    // R, A, the order of the BGRA pictures that sws_scale() writes.
    texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, width, height);
    if (!texture) {
        std::fprintf(stderr, "[VideoReceiver] Failed to create texture: %s\n", SDL_GetError());
        SDL_DestroyRenderer(renderer);
        SDL_DestroyWindow(window);
        renderer = nullptr;
        window = nullptr;
        return false;
    }
    if (!open_decoder(c)) {
        SDL_DestroyTexture(texture);
        SDL_DestroyRenderer(renderer);
        SDL_DestroyWindow(window);
        texture = nullptr;
        renderer = nullptr;
        window = nullptr;
        return false;
    }
    // Both buffers need the same size, since the decode thread swaps them: 1280 x 720 takes
    // 3686400 bytes each. The cast stands first so that the product is not formed in int.
    const size_t bytes = static_cast<size_t>(width) * height * 4;
    front_pixels.assign(bytes, 0);
    back_pixels.assign(bytes, 0);
    SDL_ShowWindow(window);
    return true;
}

bool VideoReceiver::open_decoder(VideoCodec c) {
    codec = c;
    decoder = avcodec_find_decoder(c == VideoCodec::H264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_VP8);
    if (!decoder) {
        std::fprintf(stderr, "[VideoReceiver] %s decoder not found\n", codec_name(c));
        return false;
    }
    codec_context = avcodec_alloc_context3(decoder);
    if (!codec_context) {
        std::fprintf(stderr, "[VideoReceiver] Failed to allocate codec context\n");
        return false;
    }
    codec_context->width = width;
    codec_context->height = height;
    // A stream claiming a huge picture is refused by the decoder rather than given hundreds of
    // megabytes: no sender streams beyond 4096 x 4096.
    codec_context->max_pixels = kMaxDecodedPixels;
    codec_context->thread_count = 2;
    // Slice threads add no frame of delay: each packet yields its picture at once.
    codec_context->thread_type = FF_THREAD_SLICE;
    if (avcodec_open2(codec_context, decoder, nullptr) < 0) {
        std::fprintf(stderr, "[VideoReceiver] Failed to open %s decoder\n", codec_name(c));
        avcodec_free_context(&codec_context);
        return false;
    }
    // The decoder writes into decoded_picture, while latest_picture keeps the newest good one
    // until it is scaled.
    decoded_picture = av_frame_alloc();
    latest_picture = av_frame_alloc();
    packet = av_packet_alloc();
    if (!decoded_picture || !latest_picture || !packet) {
        std::fprintf(stderr, "[VideoReceiver] Failed to allocate frame/packet\n");
        free_codec();
        return false;
    }
    decode_error_count = 0;
    return true;
}

// The decode thread uses these without a lock, so it must have been joined, or not yet started,
// before this call. The libav free functions accept null and null the pointer they are given;
// sws_freeContext() takes its pointer by value, hence the assignment after it. A repeated call
// therefore does nothing.
void VideoReceiver::free_codec() {
    if (scaler) sws_freeContext(scaler);
    scaler = nullptr;
    av_packet_free(&packet);
    av_frame_free(&decoded_picture);
    av_frame_free(&latest_picture);
    avcodec_free_context(&codec_context);
}

// ---------------------------------------------------------------- decode thread

void VideoReceiver::decode_loop() {
    std::vector<std::vector<uint8_t>> batch;
    std::vector<Clock::time_point> batch_completed;
    const char* name = codec_name(codec);
    while (true) {
        {
            std::unique_lock<std::mutex> lock(ring_mutex);
            // Wakes for work or for the end. At the end the thread returns even with frames still
            // in the ring.
            ring_cv.wait(lock, [&] { return ring_count > 0 || !running.load(); });
            if (!running.load()) return;
            batch.clear();
            batch_completed.clear();
            // Empties the ring under the lock but decodes after releasing it, so the ring is not
            // blocked while the decoder works. Moving the vectors avoids copying the frames, and
            // clear() brings the moved-from slot to a known empty state.
            while (ring_count > 0) {
                batch.push_back(std::move(ring[ring_head]));
                batch_completed.push_back(ring_completed[ring_head]);
                ring[ring_head].clear();
                ring_head = (ring_head + 1) % kRingSize;
                --ring_count;
            }
        }
        bool got_picture = false;
        uint64_t pictures = 0;
        Clock::time_point picture_completed{};
        // Frames are decoded one after the other even though just the last picture is shown,
        // because later frames are predicted from earlier ones.
        for (size_t i = 0; i < batch.size() && running.load(); ++i) {
            std::vector<uint8_t>& frame = batch[i];
            // An empty packet would tell libavcodec that the stream is over, and it would then
            // refuse further frames.
            if (frame.empty()) continue;
            packet->data = frame.data();
            packet->size = static_cast<int>(frame.size());
            int r = avcodec_send_packet(codec_context, packet);
            packet->data = nullptr;
            packet->size = 0;
            bool failed = false;
            if (r < 0) {
                failed = true;
                if (++decode_error_count <= 5)
                    std::fprintf(stderr, "[VideoReceiver] %s send_packet error: %d (frame %zu bytes)\n", name, r,
                                 frame.size());
            } else {
                // A packet may yield no picture yet (EAGAIN) or several: take them all.
                while (true) {
                    r = avcodec_receive_frame(codec_context, decoded_picture);
                    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
                    if (r < 0) {
                        failed = true;
                        if (++decode_error_count <= 5)
                            std::fprintf(stderr, "[VideoReceiver] %s receive_frame error: %d\n", name, r);
                        break;
                    }
                    decode_error_count = 0;
                    // av_frame_move_ref() overwrites its target without releasing it, so the older
                    // picture is released first; otherwise its buffers would leak.
                    av_frame_unref(latest_picture);
                    av_frame_move_ref(latest_picture, decoded_picture);
                    got_picture = true;
                    ++pictures;
                    picture_completed = batch_completed[i];
                }
            }
            // The first failure of a run asks for a keyframe: the count is then 1, and following
            // failures make it 2, 3 and so on until a picture succeeds. This prevents a request
            // for every broken frame.
            if (failed && decode_error_count == 1) keyframe_request = true;
        }
        if (pictures > 1) frames_superseded += pictures - 1;
        if (!running.load() || !got_picture || !latest_picture->data[0]) continue;
        // Reuses the scaler while size and format stay the same and builds a new one when the
        // stream changes them. The target is fixed at width x height, so the buffers and the
        // texture fit whatever size is decoded.
        scaler = sws_getCachedContext(scaler, latest_picture->width, latest_picture->height,
                                      static_cast<AVPixelFormat>(latest_picture->format), width, height,
                                      AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!scaler) continue;
        uint8_t* dst[4] = {back_pixels.data(), nullptr, nullptr, nullptr};
        int dst_stride[4] = {width * 4, 0, 0, 0};
        sws_scale(scaler, latest_picture->data, latest_picture->linesize, 0, latest_picture->height, dst, dst_stride);
        back_completed = picture_completed;
        if (!running.load()) continue;
        // The scaling is done by now, so frame_mutex is held just for the swap and drawing hardly
        // waits. If new_frame is still set, the picture in front was never uploaded and counts as
        // superseded.
        std::lock_guard<std::mutex> lock(frame_mutex);
        if (new_frame.load()) frames_superseded += 1;
        front_pixels.swap(back_pixels);
        std::swap(front_completed, back_completed);
        new_frame = true;
    }
}

// ---------------------------------------------------------------- drawing

void VideoReceiver::render() {
    if (!window || !renderer || !texture) return;
    // An ended stream is still drawn, from the last picture left in the texture.
    if (!running.load() && !stream_ended.load()) return;
    bool uploaded = false;
    Clock::time_point completed{};
    if (running.load()) {
        // The lock lasts through the upload, because the decode thread could otherwise swap
        // front_pixels away in the middle of it.
        std::lock_guard<std::mutex> lock(frame_mutex);
        if (new_frame.load()) {
            SDL_UpdateTexture(texture, nullptr, front_pixels.data(), width * 4);
            new_frame = false;
            uploaded = true;
            completed = front_completed;
        }
    }
    SDL_RenderClear(renderer);
    SDL_Rect src{crop_x, crop_y, crop_w, crop_h};
    const bool cropped = crop_enabled && crop_w > 0 && crop_h > 0;
    SDL_RenderCopy(renderer, texture, cropped ? &src : nullptr, nullptr);
    if (stream_ended.load()) draw_ended_overlay();
    if (overlay_callback) {
        int w = 0, h = 0;
        SDL_GetWindowSize(window, &w, &h);
        overlay_callback(renderer, w, h);
    }
    SDL_RenderPresent(renderer);
    if (log_timings && uploaded) {
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - completed).count();
        std::printf("[VideoReceiver] Timing: presented %lld us after last fragment (overwritten %llu, superseded %llu)\n",
                    static_cast<long long>(us), static_cast<unsigned long long>(frames_overwritten.load()),
                    static_cast<unsigned long long>(frames_superseded.load()));
    }
}

// Like render(), but without crop, overlay callback and timings. Both clear new_frame, so a
// picture is uploaded by whichever of them runs first.
void VideoReceiver::update() {
    if (!window || !renderer || !texture) {
        std::printf("[RECV UPDATE] uid=%u SKIPPED: null SDL (window=%p, renderer=%p, texture=%p)\n", user_id,
                    static_cast<void*>(window), static_cast<void*>(renderer), static_cast<void*>(texture));
        return;
    }
    if (!running.load() && !stream_ended.load()) return;
    if (running.load()) {
        std::lock_guard<std::mutex> lock(frame_mutex);
        if (new_frame.load()) {
            SDL_UpdateTexture(texture, nullptr, front_pixels.data(), width * 4);
            new_frame = false;
        }
    }
    SDL_RenderClear(renderer);
    SDL_RenderCopy(renderer, texture, nullptr, nullptr);
    if (stream_ended.load()) draw_ended_overlay();
    SDL_RenderPresent(renderer);
}

void VideoReceiver::draw_ended_overlay() {
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(renderer, &w, &h);
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 180);
    SDL_RenderFillRect(renderer, nullptr);
    SDL_SetRenderDrawColor(renderer, 255, 255, 255, 255);
    // In a 1280 x 720 output the box is 400 x 80 at (440, 320); the three rectangles, growing by
    // one pixel on each side, make its border three pixels thick.
    const int box = std::min(w - 100, 400);
    for (int i = 0; i < 3; ++i) {
        SDL_Rect r{(w - box) / 2 - i, (h - 80) / 2 - i, box + 2 * i, 80 + 2 * i};
        SDL_RenderDrawRect(renderer, &r);
    }
    SDL_SetRenderDrawColor(renderer, 200, 200, 200, 255);
    SDL_Rect square{(w - 24) / 2, (h - 24) / 2, 24, 24};
    SDL_RenderFillRect(renderer, &square);
}

// Stops decoding but keeps the thread handle, codec and window, so the last picture stays visible
// until stop() or a restart. stream_ended is set before running is cleared: render() draws if
// either is set, so it skips no turn in between.
void VideoReceiver::mark_stream_ended() {
    stream_ended = true;
    running = false;
    {
        // The empty lock closes a gap: the decode thread may have found running true and not yet
        // be asleep. It holds ring_mutex until it sleeps, so after this lock it either sees the
        // change or is waiting and gets the notification.
        std::lock_guard<std::mutex> lock(ring_mutex);
    }
    ring_cv.notify_all();
    say("[VideoReceiver] Stream marked as ended, decode thread signaled to stop\n");
}

// ---------------------------------------------------------------- stopping

void VideoReceiver::stop_decode_and_codecs() {
    // The exchange lets one caller through per set-up; later or simultaneous calls return at once.
    // set_up() opens the way again by clearing cleanup_done.
    bool expected = false;
    if (!cleanup_done.compare_exchange_strong(expected, true)) return;
    running = false;
    std::printf("[VideoReceiver] Stopping decode thread and cleaning up codecs for user %llu\n",
                static_cast<unsigned long long>(user_id));
    std::fflush(stdout);
    if (decode_thread.joinable()) {
        say("[VideoReceiver] Signaling decode thread to stop\n");
        {
            std::lock_guard<std::mutex> lock(ring_mutex);
            ring_head = ring_tail = ring_count = 0;
        }
        ring_cv.notify_all();
        say("[VideoReceiver] Waiting for decode thread to join...\n");
        std::fflush(stderr);
        // A watchdog that only logs when join() takes longer than five seconds; join() itself goes
        // on waiting. The detached thread can outlive this object, so it shares ownership of the
        // flag and does not touch the receiver.
        auto joined = std::make_shared<std::atomic<bool>>(false);
        std::thread([joined] {
            std::this_thread::sleep_for(std::chrono::seconds(5));
            if (!joined->load()) {
                std::fprintf(stderr, "[VideoReceiver] ERROR: Decode thread join() blocked >5s!\n");
                std::fflush(stderr);
            }
        }).detach();
        decode_thread.join();
        *joined = true;
        say("[VideoReceiver] Decode thread joined successfully\n");
    }
    free_codec();
    front_pixels.clear();
    back_pixels.clear();
    if (sound_enabled) {
        sound_device.close();
        sound_decoder.destroy();
        sound_enabled = false;
        last_sound_sequence = 0;
    }
    {
        std::lock_guard<std::mutex> lock(partial_mutex);
        partial_frames.clear();
        partial_bytes = 0;
    }
    {
        std::lock_guard<std::mutex> lock(ring_mutex);
        for (auto& slot : ring) slot.clear();
        ring_head = ring_tail = ring_count = 0;
    }
    say("[VideoReceiver] Decode and codec cleanup complete\n");
}

// Texture, renderer and window go in the reverse order of their creation, since each belongs to
// the next. The nulled pointers leave a second call nothing to destroy and make render() return
// early.
void VideoReceiver::destroy_sdl_resources() {
    std::printf("[RECV SDL DESTROY] uid=%u, window_id=%u: START (window=%p, renderer=%p, texture=%p)\n", user_id,
                window_id, static_cast<void*>(window), static_cast<void*>(renderer), static_cast<void*>(texture));
    std::fflush(stdout);
    if (window) {
        std::printf("[RECV SDL DESTROY] uid=%u: Sleeping 10ms for event processing\n", user_id);
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (texture) {
        std::printf("[RECV SDL DESTROY] uid=%u: Destroying texture %p\n", user_id, static_cast<void*>(texture));
        std::fflush(stdout);
        SDL_DestroyTexture(texture);
        texture = nullptr;
        std::printf("[RECV SDL DESTROY] uid=%u: Texture destroyed\n", user_id);
        std::fflush(stdout);
    }
    if (renderer) {
        std::printf("[RECV SDL DESTROY] uid=%u: Destroying renderer %p\n", user_id, static_cast<void*>(renderer));
        std::fflush(stdout);
        SDL_DestroyRenderer(renderer);
        renderer = nullptr;
        std::printf("[RECV SDL DESTROY] uid=%u: Renderer destroyed\n", user_id);
        std::fflush(stdout);
    }
    if (window) {
        std::printf("[RECV SDL DESTROY] uid=%u: Destroying window %p (ID=%u)\n", user_id, static_cast<void*>(window),
                    window_id);
        std::fflush(stdout);
        SDL_DestroyWindow(window);
        window = nullptr;
        std::printf("[RECV SDL DESTROY] uid=%u: Window destroyed\n", user_id);
        std::fflush(stdout);
    }
    std::printf("[RECV SDL DESTROY] uid=%u: COMPLETE\n", user_id);
    std::fflush(stdout);
}

// May be called again: cleanup_done stops the first half and the null pointers the second.
// init_for_udp() or start() can follow.
void VideoReceiver::stop() {
    stop_decode_and_codecs();
    destroy_sdl_resources();
    say("[VideoReceiver] Stop complete\n");
}

}  // namespace quarn::player
