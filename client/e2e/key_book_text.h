// Reading the line-based key books: words split on white space, strict decimal numbers.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::client::book_text {

inline std::vector<std::string_view> split_words(std::string_view line) {
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\n' ||
                                   line[i] == '\v' || line[i] == '\f'))
            ++i;
        const size_t start = i;
        while (i < line.size() && !(line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\n' ||
                                    line[i] == '\v' || line[i] == '\f'))
            ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

// The whole word must be the number; no sign for unsigned values.
template <typename T>
bool parse_number(std::string_view word, T& out) {
    if (word.empty()) return false;
    if (word.front() == '+') return false;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), out);
    return ec == std::errc() && end == word.data() + word.size();
}

// Splits a whole file into lines; a carriage return before the line feed is dropped.
inline std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// Books hold a line per key or member: generous, but bounded.
constexpr size_t kMaxBookBytes = 64 * 1024 * 1024;

enum class BookFile { Read, Missing, Refused };
// A book's whole text. A book that cannot be read, is not a regular file or is beyond
// kMaxBookBytes is refused with a log line; its owner then never saves over it.
BookFile read_book(const std::string& path, std::string& out);

}  // namespace quarn::client::book_text
