/*
 * Makes media for the tests at run time, as a one-colour PNG encoded in memory or as whatever an
 * ffmpeg command line writes, and reads files back as bytes.
 */
#include "media_test_util.h"

#include <stb_image_write.h>

#include <fstream>

#include "tests/support/test_support.h"

namespace mediatest {

std::vector<uint8_t> png_bytes(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        px[i] = r;
        px[i + 1] = g;
        px[i + 2] = b;
        px[i + 3] = 255;
    }
    std::vector<uint8_t> out;
    stbi_write_png_to_func(
        [](void* ctx, void* data, int size) {
            auto* v = static_cast<std::vector<uint8_t>*>(ctx);
            // Appends, so the result is whole however many pieces the encoder hands over.
            v->insert(v->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
        },
        &out, w, h, 4, px.data(), w * 4);
    return out;
}

bool ffmpeg(const std::string& args) {
    // Starts as a failure: ffmpeg counts as run only when a zero exit code replaces this.
    int code = -1;
    jevtest::run_capture("ffmpeg -nostdin -hide_banner -loglevel error -y " + args + " 2>&1", &code);
    return code == 0;
}

std::vector<uint8_t> file_bytes(const std::string& path) {
    const std::string s = jevtest::read_file(path);
    return std::vector<uint8_t>(s.begin(), s.end());
}

}  // namespace mediatest
