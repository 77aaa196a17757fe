// The peer-facing text and wire parsers of rtc: descriptions, candidate lines, ICE server
// URLs and data-channel open messages. The first byte picks the parser.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "rtc/description.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    using namespace quarn::rtc;
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    try {
        switch (data[0] % 5) {
        case 0: {
            auto d = parse_description(text, Description::Type::Offer);
            // What we accept must survive our own round trip.
            parse_description(format_description(d), Description::Type::Offer);
            break;
        }
        case 1: parse_description(text, Description::Type::Answer); break;
        case 2: {
            auto c = parse_candidate(text);
            parse_candidate(format_candidate(c));
            break;
        }
        case 3: IceServer{text}; break;
        case 4: parse_dcep_open(data + 1, size - 1); break;
        }
    } catch (const std::invalid_argument&) {
    }
    return 0;
}
