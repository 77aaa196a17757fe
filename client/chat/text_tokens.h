// Reading message text into pieces, apart from drawing them: the block level (lines, quotes,
// code fences), the inline styles of one line and the interactive tokens of a plain stretch.
// Pure functions; the renderer in markdown.cpp walks what they return.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::client::ui {

struct MdBlock {
    enum Kind { Line, Quote, Code } kind = Line;
    std::string text;  // the line, the quote's text after "> ", or the code joined by "\n"
};
// Empty lines outside a fence give no block; an unclosed fence still gives its code.
std::vector<MdBlock> split_markdown_blocks(const std::string& text);

enum class InlineKind { Plain, Literal, Bold, Italic, Code, Strike, Spoiler, Underline, WordFx };
struct InlineSpan {
    InlineKind kind = InlineKind::Plain;
    size_t begin = 0, end = 0;  // the drawn bytes of the line (the content, for styles)
    int fx = -1;  // word-effect kind for WordFx
};
// The items of one line in drawing order; an unclosed or empty marker is a Literal.
std::vector<InlineSpan> tokenize_inline(const std::string& line);

enum class RichKind { Text, Mention, Channel, Emoji, Link, PostRef };
struct RichToken {
    RichKind kind = RichKind::Text;
    size_t begin = 0, end = 0;
    std::string name;  // mention or channel name, emoji id ("custom:x" for server emoji)
    uint64_t channel = 0, message = 0;  // a link's target (both 0 when it is no message link); a post number
    bool names_no_channel = false;      // a link whose channel part is no channel id (see link_target)
    std::string host;                   // a link's server (see link_target)
    uint16_t port = 0;
};
// The port of a server link that names none.
constexpr uint16_t kDefaultServerPort = 7770;
// What a quarn:// link points at. A message link is quarn://host[:port]/c/<channel>/m/<message>:
// `channel` and `message` are set when both are numbers the protocol can carry (a channel id of
// 1 to 2^32-1, a message id of 1 to 2^64-1). A "/c/" part that is not such a channel id (no
// digits, other characters, zero, too large) names no channel: such a link is refused when
// clicked. Anything else (no path, another path, a bad message part) is a plain link.
// `host` and `port` name the server: the host as written (an IPv6 address without its
// brackets; the port is after the last ':', as in the server's own links), the port
// kDefaultServerPort when none is written and 0 when what is written is no port.
struct LinkTarget {
    uint32_t channel = 0;
    uint64_t message = 0;
    bool names_no_channel = false;
    std::string host;
    uint16_t port = 0;
};
LinkTarget link_target(std::string_view link);
// The plain stretch cut into text and tokens. `has_emoji` tells whether an id has a picture;
// post references are recognised only when `post_refs` is set.
std::vector<RichToken> tokenize_rich(const std::string& text, bool post_refs,
                                     const std::function<bool(const std::string&)>& has_emoji);

// A long message's drawn text is bounded: collapsed, it shows its head (at most this many bytes
// and line feeds) and a "Show more"; expanded, it is drawn in pieces of about kTextPieceBytes, and
// only the pieces in view are laid out.
constexpr size_t kCollapsedTextBytes = 6000;
constexpr size_t kCollapsedTextLines = 60;
constexpr size_t kTextPieceBytes = 4096;
// Where the collapsed head of `text` ends: text.size() when the whole text is within both
// bounds, else a cut at a line feed or a space near the bound, never inside a character.
size_t collapsed_text_end(const std::string& text, size_t max_bytes, size_t max_lines);
struct TextPiece {
    size_t begin = 0, end = 0;
    bool in_fence = false;  // begins inside a code fence opened by an earlier piece
};
// The text cut into pieces of at most `piece` bytes: after a line feed where one lies in the
// piece's second half, else after a space or at a character boundary.
std::vector<TextPiece> split_text_pieces(const std::string& text, size_t piece);

// The lines text[begin, end) takes at `per_line` bytes a line at most, counted without laying it
// out: its line feeds plus its bytes over the line's room. An estimate for long texts, which are
// measured when drawn.
float guess_text_lines(const std::string& text, size_t begin, size_t end, float per_line);

// The first `keep` bytes of a text at most, never ending inside a character.
std::string head_bytes(const std::string& text, size_t keep);
// A text longer than `limit` bytes cut to at most `keep` bytes, never inside a character, plus "...".
std::string cut_bytes(const std::string& text, size_t limit, size_t keep);
// A reply or quoted-post excerpt: line feeds as spaces, 80 bytes at most.
std::string shorten_excerpt(std::string text);

}  // namespace quarn::client::ui
