/*
 * Reads a decimal id digit by digit, so a sign, a space or an empty run gives 0.
 */
#include "client/p2p/p2p_ctl.h"

#include <limits>

namespace quarn::client {

uint64_t otr_conv(const std::string& text, size_t pos, std::string* rest) {
    if (pos > text.size()) return 0;
    size_t end = text.find(':', pos);
    const bool colon = end != std::string::npos;
    if (!colon) end = text.size();
    if (end == pos) return 0;
    uint64_t v = 0;
    for (size_t i = pos; i < end; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return 0;
        const uint64_t d = uint64_t(c - '0');
        // Tested before multiplying so nothing wraps; once v is the maximum, later digits land
        // here again and keep it.
        if (v > (std::numeric_limits<uint64_t>::max() - d) / 10)
            v = std::numeric_limits<uint64_t>::max();
        else
            v = v * 10 + d;
    }
    if (rest) {
        if (!colon) return 0;
        *rest = text.substr(end + 1);
    }
    return v;
}

}  // namespace quarn::client
