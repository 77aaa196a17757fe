#include "core/post_refs.h"

#include <algorithm>
#include <limits>

namespace quarn {

namespace {

constexpr size_t kMaxPostDigits = 19;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A reference may not be glued to a word, another ">" or an underscore on either side.
bool joins_reference(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '>' || c == '_';
}

}  // namespace

bool match_post_ref(const std::string& text, size_t pos, uint64_t& value, size_t& length) {
    if (pos >= text.size() || text.size() - pos <= 2) return false;
    if (text[pos] != '>' || text[pos + 1] != '>') return false;
    if (pos > 0 && joins_reference(text[pos - 1])) return false;

    const size_t first = pos + 2;
    size_t end = first;
    while (end < text.size() && is_digit(text[end])) ++end;
    const size_t digits = end - first;
    if (digits < 1 || digits > kMaxPostDigits) return false;
    if (end < text.size() && joins_reference(text[end])) return false;

    // 19 digits cannot overflow 64 bits; the signed limit is the real bound.
    uint64_t n = 0;
    for (size_t i = first; i < end; ++i) n = n * 10 + static_cast<uint64_t>(text[i] - '0');
    if (n == 0 || n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;

    value = n;
    length = 2 + digits;
    return true;
}

std::vector<uint64_t> parse_post_refs(const std::string& text) {
    std::vector<uint64_t> found;
    bool in_fence = false;
    size_t line_start = 0;
    while (line_start <= text.size() && found.size() < kMaxPostRefs) {
        size_t line_end = text.find('\n', line_start);
        if (line_end == std::string::npos) line_end = text.size();

        if (line_end - line_start >= 3 && text.compare(line_start, 3, "```") == 0) {
            in_fence = !in_fence;
        } else if (!in_fence) {
            bool in_code = false;
            size_t i = line_start;
            while (i < line_end && found.size() < kMaxPostRefs) {
                if (text[i] == '`') {
                    in_code = !in_code;
                    ++i;
                    continue;
                }
                uint64_t value = 0;
                size_t length = 0;
                if (!in_code && match_post_ref(text, i, value, length)) {
                    if (std::find(found.begin(), found.end(), value) == found.end()) found.push_back(value);
                    i += length;
                } else {
                    ++i;
                }
            }
        }
        if (line_end == text.size()) break;
        line_start = line_end + 1;
    }
    return found;
}

int post_number_repeats(uint64_t number) {
    if (number < 10) return 1;
    const uint64_t last = number % 10;
    int run = 1;
    number /= 10;
    while (number > 0 && number % 10 == last) {
        ++run;
        number /= 10;
    }
    return run;
}

const char* post_number_get_name(int run) {
    static const char* const names[] = {"dubs", "trips", "quads", "quints", "sexts", "septs", "octs", "nons"};
    if (run == 0 || run == 1) return nullptr;
    if (run >= 2 && run <= 9) return names[run - 2];
    return "decs";  // 10 or more, and negative runs
}

}  // namespace quarn
