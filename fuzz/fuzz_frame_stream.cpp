// The raw server byte stream: arbitrary bytes cut into arbitrary chunks, fed to FrameReader the
// way the network thread does it (feed a chunk, then take every complete frame). Whatever the
// chunking, the frames taken must be the same as from the whole stream at once, and an
// oversized announcement ends the stream.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/frame_reader.h"
#include "fuzz/fuzz_seeds.h"

using quarn::Frame;
using quarn::FrameReader;

namespace {

// Frames until NeedMore or Oversized; false once oversized.
bool drain(FrameReader& r, std::vector<Frame>& out) {
    while (true) {
        Frame f;
        const FrameReader::Result got = r.next(f);
        if (got == FrameReader::Result::NeedMore) return true;
        if (got == FrameReader::Result::Oversized) return false;
        out.push_back(std::move(f));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The first byte of a seed is the chunking seed.
    int i = 0;
    for (const auto& stream : fuzzseed::session_streams()) {
        std::vector<uint8_t> seed = {static_cast<uint8_t>(7 + i)};
        seed.insert(seed.end(), stream.begin(), stream.end());
        fuzzseed::write("session" + std::to_string(i++), seed);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    uint32_t chunking = data[0] * 2654435761u + 1;
    ++data;
    --size;

    FrameReader whole;
    whole.feed(data, size);
    std::vector<Frame> expected;
    const bool whole_ok = drain(whole, expected);

    FrameReader reader;
    std::vector<Frame> got;
    bool ok = true;
    size_t pos = 0;
    while (pos < size && ok) {
        chunking = chunking * 1103515245u + 12345u;
        const size_t n = std::min<size_t>(size - pos, 1 + (chunking >> 16) % 1500);
        reader.feed(data + pos, n);
        pos += n;
        ok = drain(reader, got);
    }
    if (ok != whole_ok || got.size() != expected.size()) std::abort();
    for (size_t i = 0; i < got.size(); ++i)
        if (got[i].type_word != expected[i].type_word || got[i].payload != expected[i].payload) std::abort();
    if (ok && reader.buffered() != whole.buffered()) std::abort();
    return 0;
}
