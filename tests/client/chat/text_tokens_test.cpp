// Message text cut into blocks, inline styles and rich tokens, as tables of the edge cases.
#include <gtest/gtest.h>

#include "client/chat/text_tokens.h"

using namespace quarn::client::ui;

namespace {

std::string kinds(const std::vector<MdBlock>& blocks) {
    std::string out;
    for (const MdBlock& b : blocks) out += std::string(b.kind == MdBlock::Code ? "C" : b.kind == MdBlock::Quote ? "Q" : "L") + "[" + b.text + "]";
    return out;
}

std::string spans(const std::string& line) {
    static const char* names[] = {"plain", "lit", "b", "i", "code", "s", "spoil", "u", "fx"};
    std::string out;
    for (const InlineSpan& s : tokenize_inline(line))
        out += std::string(names[static_cast<int>(s.kind)]) + "(" + line.substr(s.begin, s.end - s.begin) + ")";
    return out;
}

std::string rich(const std::string& text, bool refs = true) {
    const auto has = [](const std::string& id) { return id == "smile" || id == "custom:cat"; };
    static const char* names[] = {"t", "@", "#", "emoji", "link", "ref"};
    std::string out;
    for (const RichToken& t : tokenize_rich(text, refs, has)) {
        out += std::string(names[static_cast<int>(t.kind)]) + "(" + text.substr(t.begin, t.end - t.begin);
        if (t.kind == RichKind::Emoji) out += "=" + t.name;
        if (t.kind == RichKind::Link && t.message) out += "=" + std::to_string(t.channel) + "/" + std::to_string(t.message);
        if (t.kind == RichKind::PostRef) out += "=" + std::to_string(t.message);
        out += ")";
    }
    return out;
}

}  // namespace

TEST(MarkdownBlocks, FencesQuotesAndEmptyLines) {
    const struct {
        const char* text;
        const char* want;
    } cases[] = {
        {"a\n\nb", "L[a]L[b]"},                               // no gap for the empty line
        {"```\ncode", "C[code]"},                             // an unclosed fence still draws
        {"```\n```", ""},                                     // an empty fence draws nothing
        {"```cpp\nx\ny\n```\nafter", "C[x\ny]L[after]"},      // the language name is ignored
        {"> quoted **not bold**", "Q[quoted **not bold**]"},  // quotes get no inline markup
        {"> ", "Q[]"},
        {">no space", "L[>no space]"},
    };
    for (const auto& c : cases) EXPECT_EQ(kinds(split_markdown_blocks(c.text)), c.want) << c.text;
}

TEST(MarkdownInline, MarkersPairOnOneLineAndTheEarliestWins) {
    const struct {
        const char* line;
        const char* want;
    } cases[] = {
        {"plain", "plain(plain)"},
        {"a **b** c", "plain(a )b(b)plain( c)"},
        {"** open", "lit(**)plain( open)"},                      // unclosed: literal, rest still read
        {"x **** y", "plain(x )lit(**)lit(**)plain( y)"},        // empty content is literal
        {"*it* and **b**", "i(it)plain( and )b(b)"},
        {"*it **b**", "i(it )plain(*b)lit(**)"},  // italic ends at the first star of "**"
        {"`a*b*` c", "code(a*b*)plain( c)"},
        {"~~gone~~ {wave}hi{/wave}", "s(gone)plain( )fx(hi)"},
        {"{wave}~~x~~{/wave}", "fx(~~x~~)"},                     // the earlier start wins
        {"||secret|| __under__", "spoil(secret)plain( )u(under)"},
        {"{wave}{/wave} {big}B{/big}", "plain({wave}{/wave} )fx(B)"},
    };
    for (const auto& c : cases) EXPECT_EQ(spans(c.line), c.want) << c.line;
}

TEST(RichTokens, MentionsEmojiLinksAndPostReferences) {
    const struct {
        const char* text;
        bool refs;
        const char* want;
    } cases[] = {
        {"mail a@b.c now", true, "t(mail a)@(@b)t(.c now)"},  // the token stops before "."
        {"@everyone, hi", true, "@(@everyone)t(, hi)"},
        {"see #dev!", true, "t(see )#(#dev)t(!)"},
        {"a :smile: b", true, "t(a )emoji(:smile:=smile)t( b)"},
        {"a :nope: b", true, "t(a :nope: b)"},                 // no picture: plain
        {"a :sm ile: b", true, "t(a :sm ile: b)"},             // a space in the name: plain
        {"x :custom:cat: y", true, "t(x )emoji(:custom:cat:=custom:cat)t( y)"},
        {"go quarn://h:1/c/12/m/345 now", true, "t(go )link(quarn://h:1/c/12/m/345=12/345)t( now)"},
        {"quarn://h/c/1", true, "link(quarn://h/c/1)"},
        {"re >>42 ok", true, "t(re )ref(>>42=42)t( ok)"},
        {"re >>42 ok", false, "t(re >>42 ok)"},                // no message: plain text
        {">>0 and >>12a", true, "t(>>0 and >>12a)"},
    };
    for (const auto& c : cases) EXPECT_EQ(rich(c.text, c.refs), c.want) << c.text;
}

// A message link opens its channel only when the channel part is a channel id; one that is no id
// (too large, zero, not digits) is refused when clicked instead of opening a channel that never loads.
TEST(RichTokens, MessageLinksNameAChannelIdOrNoChannel) {
    const struct {
        const char* link;
        uint32_t channel;
        uint64_t message;
        bool names_no_channel;
    } cases[] = {
        {"quarn://h:1/c/12/m/345", 12, 345, false},
        {"quarn://h/c/4294967295/m/18446744073709551615", 4294967295u, 18446744073709551615ull, false},
        {"quarn://h:1/c/99999999999999999999/m/5", 0, 0, true},  // past 64 bits
        {"quarn://h:1/c/4294967296/m/5", 0, 0, true},            // past 32 bits
        {"quarn://h:1/c/18446744073709551617/m/5", 0, 0, true},  // wraps to 1 in 64 bits
        {"quarn://h:1/c/0/m/5", 0, 0, true},
        {"quarn://h:1/c/abc/m/5", 0, 0, true},
        {"quarn://h:1/c/12x/m/5", 0, 0, true},
        {"quarn://h:1/c/-1/m/5", 0, 0, true},
        {"quarn://h:1/c//m/5", 0, 0, true},
        {"quarn://h:1/c/", 0, 0, true},
        {"quarn://h:1/c/12", 0, 0, false},                        // a channel alone: a plain link
        {"quarn://h:1/c/12/m/0", 0, 0, false},
        {"quarn://h:1/c/12/m/99999999999999999999", 0, 0, false},
        {"quarn://h:1/Server%20name?fp=AB", 0, 0, false},          // an invite
        {"quarn://c/Name", 0, 0, false},
        {"quarn://h:1/x/c/12/m/3", 0, 0, false},
    };
    for (const auto& c : cases) {
        const LinkTarget t = link_target(c.link);
        EXPECT_EQ(t.channel, c.channel) << c.link;
        EXPECT_EQ(t.message, c.message) << c.link;
        EXPECT_EQ(t.names_no_channel, c.names_no_channel) << c.link;
        // The token of the link in a message carries the same.
        const std::vector<RichToken> tokens = tokenize_rich(std::string("see ") + c.link, true, {});
        ASSERT_EQ(tokens.size(), 2u) << c.link;
        EXPECT_EQ(tokens[1].kind, RichKind::Link);
        EXPECT_EQ(tokens[1].channel, c.channel) << c.link;
        EXPECT_EQ(tokens[1].message, c.message) << c.link;
        EXPECT_EQ(tokens[1].names_no_channel, c.names_no_channel) << c.link;
    }

    // The server a link names: the port after the last ':', the default when none is written,
    // 0 when what is written is no port.
    const struct {
        const char* link;
        const char* host;
        uint16_t port;
    } servers[] = {
        {"quarn://chat.example:7001/c/1/m/2", "chat.example", 7001},
        {"quarn://Chat.Example/c/1/m/2", "Chat.Example", kDefaultServerPort},
        {"quarn://10.0.0.5:65535/c/1/m/2", "10.0.0.5", 65535},
        {"quarn://::1:7770/c/1/m/2", "::1", 7770},  // as the client's own "Copy Link" writes it
        {"quarn://[::1]:7001/c/1/m/2", "::1", 7001},
        {"quarn://[::1]/c/1/m/2", "::1", kDefaultServerPort},
        {"quarn://[::1]x/c/1/m/2", "::1", 0},
        {"quarn://[::1/c/1/m/2", "[::1", 0},
        {"quarn://h:/c/1/m/2", "h", 0},
        {"quarn://h:0/c/1/m/2", "h", 0},
        {"quarn://h:65536/c/1/m/2", "h", 0},
        {"quarn://h:7770x/c/1/m/2", "h", 0},
        {"quarn://h:+7770/c/1/m/2", "h", 0},
        {"quarn:///c/1/m/2", "", kDefaultServerPort},
        {"quarn://h:1/c/x/m/2", "h", 1},  // names no channel, still of a server
    };
    for (const auto& c : servers) {
        const LinkTarget t = link_target(c.link);
        EXPECT_EQ(t.host, c.host) << c.link;
        EXPECT_EQ(t.port, c.port) << c.link;
        const std::vector<RichToken> tokens = tokenize_rich(c.link, true, {});
        ASSERT_EQ(tokens.size(), 1u) << c.link;
        EXPECT_EQ(tokens[0].host, c.host) << c.link;
        EXPECT_EQ(tokens[0].port, c.port) << c.link;
    }
}

TEST(TextCuts, BytesNotCharacters) {
    EXPECT_EQ(shorten_excerpt(std::string(80, 'a')), std::string(80, 'a'));
    EXPECT_EQ(shorten_excerpt(std::string(81, 'a')), std::string(77, 'a') + "...");
    EXPECT_EQ(shorten_excerpt("a\nb"), "a b");
    EXPECT_EQ(cut_bytes(std::string(121, 'x'), 120, 117), std::string(117, 'x') + "...");
    EXPECT_EQ(cut_bytes(std::string(120, 'x'), 120, 117), std::string(120, 'x'));
}

TEST(TextCuts, NeverInsideACharacter) {
    const std::string a96(96, 'a');
    const std::string tail(20, 'z');
    struct Case {
        std::string text, want;
    } cases[] = {
        {a96 + "\xC3\xA9" + tail, a96 + "..."},                    // two-byte character across the cut
        {a96 + "b\xC3\xA9" + tail, a96 + "b..."},                  // ends just before it
        {"a\xF0\x9F\x98\x80" + a96 + tail, "a\xF0\x9F\x98\x80" + std::string(92, 'a') + "..."},
        {std::string(95, 'a') + "\xF0\x9F\x98\x80" + tail, std::string(95, 'a') + "..."},  // four bytes
        {std::string(94, 'a') + "\xE2\x82\xAC" + tail, std::string(94, 'a') + "\xE2\x82\xAC..."},
        {std::string(120, '\x80'), std::string(94, '\x80') + "..."},  // stray bytes: at most three given back
    };
    for (const auto& c : cases) EXPECT_EQ(cut_bytes(c.text, 100, 97), c.want) << c.text;
}
