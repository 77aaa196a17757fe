// Pasting a picture from the X11 CLIPBOARD selection as a PNG to upload (read through xclip,
// with a short time-out). Main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quarn::client {

// The clipboard offers image/png or image/bmp.
bool clipboard_has_image();
// The clipboard's picture as one RGBA PNG file; empty when there is none or it is unusable.
std::vector<uint8_t> clipboard_get_image_png();
// A packed device-independent bitmap (header and rows, no file header) as an RGBA PNG; empty
// with a log line when its header is unsupported or the data is short.
std::vector<uint8_t> dib_to_png(const uint8_t* dib, size_t size);

// The same check and read beside the frame loop: started once, then polled each frame. The
// window goes on answering the clipboard's requests meanwhile, as it must when it holds the
// clipboard itself: xclip asks the owner, and an owner that waits for xclip answers nobody.
class ClipboardImageRead {
public:
    ClipboardImageRead() = default;
    ~ClipboardImageRead();
    ClipboardImageRead(const ClipboardImageRead&) = delete;
    ClipboardImageRead& operator=(const ClipboardImageRead&) = delete;

    // False when a read is already under way or xclip cannot be started.
    bool start();
    bool running() const { return pid_ != 0; }
    // Never blocks. True once, when the read has ended: `png` holds the picture as an RGBA PNG,
    // empty when the clipboard offers none, its owner went away or did not answer in time.
    bool poll(std::vector<uint8_t>& png);
    // Ends a read still under way; its child is reaped.
    void cancel();

private:
    bool spawn(const std::string& target);
    int pid_ = 0;
    int fd_ = -1;
    bool reading_picture_ = false;
    bool bmp_ = false;
    bool failed_ = false;
    int64_t deadline_ms_ = 0;
    std::vector<uint8_t> out_;
};

}  // namespace quarn::client
