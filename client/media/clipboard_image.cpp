/*
 * Reads a picture from the X clipboard by running xclip and returns it as an RGBA PNG. Each read
 * takes two runs: the first lists the targets on offer, the second fetches image/png or, failing
 * that, image/bmp, and the bytes are then decoded and encoded again. The free functions do this
 * while the caller waits. ClipboardImageRead does the same in steps: start() launches the first
 * run, and poll() must then be called repeatedly until it returns true. An empty result stands for
 * both no picture and a failure.
 */
#include "client/media/clipboard_image.h"

#include <poll.h>
#include <signal.h>
#include <stb_image_write.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <string>

#include "client/media/image_decoder.h"
#include "platform/process_posix.h"

namespace quarn::client {

namespace {

// Applies to one xclip run, so a read that lists the targets and then fetches a picture can use it
// twice.
constexpr int kTimeoutMs = 1500;
constexpr size_t kMaxClipboardBytes = 268435456;

// xclip writing one target of the clipboard to the child's standard output.
bool spawn_xclip(const std::string& target, platform::Child& child) {
    platform::ChildIo io;
    io.in = platform::ChildStream::Null;
    io.out = platform::ChildStream::Pipe;
    io.err = platform::ChildStream::Null;
    platform::SpawnError err;
    return platform::spawn_child("xclip", {"-selection", "clipboard", "-t", target, "-o"}, io, child, err);
}

// Standard output of xclip reading one target of the clipboard; empty on failure or time-out.
std::vector<uint8_t> xclip_out(const std::string& target) {
    platform::Child child;
    std::vector<uint8_t> out;
    if (!spawn_xclip(target, child)) return out;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
    bool ok = true;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            ok = false;
            break;
        }
        pollfd p{child.stdout_fd, POLLIN, 0};
        // A quiet pipe or an interrupted wait goes back to the top, where the deadline is checked
        // again.
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        uint8_t buf[65536];
        const ssize_t n = ::read(child.stdout_fd, buf, sizeof buf);
        if (n <= 0) break;
        if (out.size() + static_cast<size_t>(n) > kMaxClipboardBytes) {
            ok = false;
            break;
        }
        out.insert(out.end(), buf, buf + n);
    }
    ::close(child.stdout_fd);
    // The kill comes before the wait below, which would otherwise block on an xclip whose
    // clipboard owner never answers.
    if (!ok) ::kill(child.pid, SIGKILL);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    // Output cut short by the deadline, the size limit or a failed xclip is dropped whole, so
    // callers never see part of a picture.
    if (!ok || !WIFEXITED(status) || WEXITSTATUS(status) != 0) out.clear();
    return out;
}

// Matches a whole line only. With "image/pngx\nimage/png\n", the hit at 0 is refused because 'x'
// follows it, and the search resumes at 9 and accepts the hit at 11.
bool offers(const std::string& targets, const char* name) {
    size_t at = 0;
    while ((at = targets.find(name, at)) != std::string::npos) {
        const size_t end = at + std::strlen(name);
        if ((at == 0 || targets[at - 1] == '\n') && (end == targets.size() || targets[end] == '\n' || targets[end] == '\r'))
            return true;
        at = end;
    }
    return false;
}

void append(void* context, void* data, int size) {
    if (size <= 0) return;
    auto* v = static_cast<std::vector<uint8_t>*>(context);
    v->insert(v->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

// Rows must be packed with no padding, since the stride passed is w * 4.
std::vector<uint8_t> encode_png(const uint8_t* rgba, int w, int h) {
    std::vector<uint8_t> out;
    if (!stbi_write_png_to_func(append, &out, w, h, 4, rgba, w * 4)) {
        std::fprintf(stderr, "[Clipboard] PNG encode failed\n");
        out.clear();
    }
    return out;
}

// The top byte is widened to unsigned first, because shifting a value of 128 or more by 24 would
// overflow an int.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

std::vector<uint8_t> decode_failed() {
    std::fprintf(stderr, "[Clipboard] Failed to decode image from clipboard\n");
    return {};
}

int64_t steady_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// What the clipboard gave for image/png or image/bmp, as one RGBA PNG file.
std::vector<uint8_t> picture_to_png(const std::vector<uint8_t>& data, bool bmp) {
    if (bmp) {
        // The 14 bytes are the BMP file header; dib_to_png expects the info header that follows
        // it.
        if (data.size() < 14 || data[0] != 'B' || data[1] != 'M') return decode_failed();
        return dib_to_png(data.data() + 14, data.size() - 14);
    }
    int w = 0, h = 0, n = 0;
    // The cast to int cannot overflow, as xclip output is capped at kMaxClipboardBytes.
    uint8_t* px = data.empty() ? nullptr : load_image_from_memory(data.data(), static_cast<int>(data.size()), &w, &h, &n, 4);
    if (!px) return decode_failed();
    std::vector<uint8_t> out = encode_png(px, w, h);
    std::free(px);
    return out;
}

}  // namespace

std::vector<uint8_t> dib_to_png(const uint8_t* d, size_t size) {
    if (!d || size < 40) return decode_failed();
    const uint32_t header = le32(d);
    const int32_t width = static_cast<int32_t>(le32(d + 4));
    const int32_t height = static_cast<int32_t>(le32(d + 8));
    const uint16_t bpp = static_cast<uint16_t>(d[14] | d[15] << 8);
    const uint32_t compression = le32(d + 16);
    // A negative height is valid and means the rows are stored top first. These bounds also keep
    // the size arithmetic below well within 64 bits.
    if (header < 40 || width < 1 || width > 32768 || height == 0 || height < -32768 || height > 32768) return decode_failed();
    if (compression != 0 && compression != 3) return decode_failed();
    if (bpp != 24 && bpp != 32) return decode_failed();
    // A 40-byte header with compression 3 is followed by three 4-byte colour masks, so pixels
    // start at 40 + 12 = 52. Longer headers hold the masks themselves.
    const uint64_t offset = header == 40 && compression == 3 ? 52 : header;
    const uint64_t rows = static_cast<uint64_t>(height < 0 ? -static_cast<int64_t>(height) : height);
    // Rows are padded to a multiple of 4 bytes: width 3 at 24 bits is 72 bits, and (72 + 31) / 32
    // * 4 gives 12 bytes for 9 bytes of colour.
    const uint64_t row_bytes = (static_cast<uint64_t>(width) * bpp + 31) / 32 * 4;
    // The pixel budget holds before the buffer is made.
    if (static_cast<int64_t>(width) * static_cast<int64_t>(rows) > max_image_pixels()) {
        std::fprintf(stderr, "[Image] Rejected %dx%d image (over pixel budget; see Settings > Chat & Media)\n", width,
                     static_cast<int>(rows));
        return {};
    }
    // Every row must lie inside the input, since the copy loop below does no checks of its own.
    if (offset >= size || size < row_bytes * rows + offset) return decode_failed();
    std::vector<uint8_t> rgba;
    try {
        rgba.assign(static_cast<size_t>(width) * rows * 4, 0);
    } catch (const std::bad_alloc&) {
        return decode_failed();
    }
    const size_t step = bpp / 8;
    for (uint64_t i = 0; i < rows; ++i) {
        // A positive height means bottom row first: with 3 rows, output row 0 comes from stored
        // row 2.
        const uint64_t src_row = height > 0 ? rows - 1 - i : i;
        const uint8_t* s = d + offset + src_row * row_bytes;
        uint8_t* o = rgba.data() + i * static_cast<uint64_t>(width) * 4;
        for (int32_t x = 0; x < width; ++x, s += step, o += 4) {
            // Pixels are stored blue, green, red, so the first and third bytes swap.
            o[0] = s[2];
            o[1] = s[1];
            o[2] = s[0];
            o[3] = bpp == 32 ? s[3] : 255;
        }
    }
    return encode_png(rgba.data(), width, static_cast<int>(rows));
}

// Looks only at the targets on offer, so a later fetch or decode can still fail.
bool clipboard_has_image() {
    const std::vector<uint8_t> t = xclip_out("TARGETS");
    const std::string targets(t.begin(), t.end());
    return offers(targets, "image/png") || offers(targets, "image/bmp");
}

std::vector<uint8_t> clipboard_get_image_png() {
    const std::vector<uint8_t> t = xclip_out("TARGETS");
    const std::string targets(t.begin(), t.end());
    if (offers(targets, "image/png")) return picture_to_png(xclip_out("image/png"), false);
    if (offers(targets, "image/bmp")) return picture_to_png(xclip_out("image/bmp"), true);
    return {};
}

// ---------------------------------------------------------------------------
// Beside the frame loop

ClipboardImageRead::~ClipboardImageRead() { cancel(); }

bool ClipboardImageRead::spawn(const std::string& target) {
    platform::Child child;
    if (!spawn_xclip(target, child)) return false;
    ::fcntl(child.stdout_fd, F_SETFL, ::fcntl(child.stdout_fd, F_GETFL) | O_NONBLOCK);
    pid_ = child.pid;
    fd_ = child.stdout_fd;
    out_.clear();
    failed_ = false;
    // Each run gets a fresh deadline, including the second one started from poll().
    deadline_ms_ = steady_ms() + kTimeoutMs;
    return true;
}

bool ClipboardImageRead::start() {
    if (running()) return false;
    reading_picture_ = false;
    return spawn("TARGETS");
}

// True means the read is over, with png empty if it gave no picture. False means it is still
// going, or that none was running.
bool ClipboardImageRead::poll(std::vector<uint8_t>& png) {
    if (!running()) return false;
    uint8_t buf[65536];
    while (fd_ >= 0) {
        const long n = platform::read_some(fd_, buf, sizeof buf);
        if (n > 0 && out_.size() + static_cast<size_t>(n) <= kMaxClipboardBytes) {
            out_.insert(out_.end(), buf, buf + n);
            continue;
        }
        if (n > 0) failed_ = true;
        // An empty pipe stays open for the next call; end of output or another error closes it.
        if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) platform::close_fd(fd_);
        break;
    }
    int code = -1;
    bool ended = false;
    // The exit status is asked for only once the output has ended, so nothing still in the pipe is
    // lost.
    if (!failed_ && fd_ < 0) ended = platform::poll_child(pid_, &code) != platform::ChildState::Running;
    if (!ended && !failed_ && steady_ms() < deadline_ms_) return false;
    if (!ended) {
        // An owner that never answers, or more than a picture's worth of bytes.
        failed_ = true;
        platform::kill_child(pid_);
        platform::reap_child(pid_);
    }
    platform::close_fd(fd_);
    pid_ = 0;
    // Taken out before the second spawn() below, which clears out_ for its own run.
    std::vector<uint8_t> out = std::move(out_);
    out_.clear();
    png.clear();
    if (failed_ || code != 0) return true;
    if (!reading_picture_) {
        const std::string targets(out.begin(), out.end());
        bmp_ = !offers(targets, "image/png");
        if (!offers(targets, "image/png") && !offers(targets, "image/bmp")) return true;
        reading_picture_ = true;
        // A successful spawn returns false, so the caller keeps polling for the picture itself.
        return !spawn(bmp_ ? "image/bmp" : "image/png");
    }
    png = picture_to_png(out, bmp_);
    return true;
}

// Killing first keeps the reap from waiting on a stuck xclip. Does nothing when no read is
// running, so the destructor can call it regardless.
void ClipboardImageRead::cancel() {
    if (!running()) return;
    platform::kill_child(pid_);
    platform::reap_child(pid_);
    platform::close_fd(fd_);
    pid_ = 0;
    out_.clear();
}

}  // namespace quarn::client
