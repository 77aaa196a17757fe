/*
 * Loads an emoji pack and finds its emoji in text. The pack is a header line, one tab-separated
 * line per entry, an END line and then the pictures; bytes_ views it in a file mapping or in
 * owned_. parse() gives each usable entry one glyph character and fills the lookup tables. match()
 * recognises the longest emoji at the start of a text, and display() and collect() walk a whole
 * text with it. A new load, a failed load or the destructor runs release(), which ends the views
 * into the pack.
 */
#include "client/ui/emoji_set.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "core/utf8.h"

namespace quarn::client::ui {

namespace {

constexpr uint32_t kVs15 = 0xFE0E, kVs16 = 0xFE0F, kZwj = 0x200D;
// Sequences and text-default characters are drawn as characters of the private use area, from
// here up; the atlas's tables grow with the highest character, so they stay in the BMP.
constexpr uint32_t kFirstPrivate = 0xE000, kLastPrivate = 0xF8FF;

// The BMP characters shown as emoji without U+FE0F (Unicode's Emoji_Presentation).
bool bmp_emoji_presentation(uint32_t cp) {
    // Pairs include both ends; a single character is written as a range of itself.
    static constexpr uint32_t kRanges[][2] = {
        {0x231A, 0x231B}, {0x23E9, 0x23EC}, {0x23F0, 0x23F0}, {0x23F3, 0x23F3}, {0x25FD, 0x25FE},
        {0x2614, 0x2615}, {0x2648, 0x2653}, {0x267F, 0x267F}, {0x2693, 0x2693}, {0x26A1, 0x26A1},
        {0x26AA, 0x26AB}, {0x26BD, 0x26BE}, {0x26C4, 0x26C5}, {0x26CE, 0x26CE}, {0x26D4, 0x26D4},
        {0x26EA, 0x26EA}, {0x26F2, 0x26F3}, {0x26F5, 0x26F5}, {0x26FA, 0x26FA}, {0x26FD, 0x26FD},
        {0x2705, 0x2705}, {0x270A, 0x270B}, {0x2728, 0x2728}, {0x274C, 0x274C}, {0x274E, 0x274E},
        {0x2753, 0x2755}, {0x2757, 0x2757}, {0x2795, 0x2797}, {0x27B0, 0x27B0}, {0x27BF, 0x27BF},
        {0x2B1B, 0x2B1C}, {0x2B50, 0x2B50}, {0x2B55, 0x2B55},
    };
    for (const auto& r : kRanges)
        if (cp >= r[0] && cp <= r[1]) return true;
    return false;
}

// Empty fields count: a trailing tab adds one, and an empty line gives one empty field. The
// results are views into the line's memory and are filled in even when the count is wrong.
bool split_tabs(std::string_view line, std::vector<std::string_view>& out, size_t want) {
    out.clear();
    size_t start = 0;
    while (true) {
        const size_t tab = line.find('\t', start);
        out.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
        if (tab == std::string_view::npos) break;
        start = tab + 1;
    }
    return out.size() == want;
}

// Reads dash-separated hex, so "1F468-200D-1F469" gives three code points. An empty part, stray
// characters, a surrogate or a value past 0x10FFFF refuses the whole field.
bool parse_code_points(const std::string& hex, std::u32string& out) {
    out.clear();
    size_t start = 0;
    // The bound includes the end so that a trailing dash leads to an empty part, which is refused.
    while (start <= hex.size()) {
        const size_t dash = hex.find('-', start);
        const std::string part = hex.substr(start, dash == std::string::npos ? std::string::npos : dash - start);
        if (part.empty() || part.size() > 6) return false;
        char* end = nullptr;
        const unsigned long v = std::strtoul(part.c_str(), &end, 16);
        if (*end != 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
        out.push_back(static_cast<char32_t>(v));
        if (dash == std::string::npos) break;
        start = dash + 1;
    }
    return !out.empty();
}

bool parse_size(std::string_view text, size_t& out) {
    if (text.empty() || text.size() > 12) return false;
    // strtoull() needs a terminating null, which a view into the pack does not have.
    const std::string s(text);
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(s.c_str(), &end, 10);
    if (*end != 0 || errno != 0) return false;
    out = static_cast<size_t>(v);
    return true;
}

// Only A to Z change, so the bytes of UTF-8 characters pass through whole and the locale plays no
// part.
std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Runs of other ASCII characters become one underscore, with none at either end: "Flag: South
// Korea" gives "flag_south_korea".
std::string make_shortcode(std::string_view name) {
    std::string out;
    for (const char c : lower_ascii(name)) {
        const bool word = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (static_cast<unsigned char>(c) >= 0x80);
        if (word) out.push_back(c);
        else if (!out.empty() && out.back() != '_') out.push_back('_');
    }
    while (!out.empty() && out.back() == '_') out.pop_back();
    return out;
}

// Does a word of `hay` (words split at anything but letters and digits) begin with `needle`?
bool word_prefix(std::string_view hay, std::string_view needle) {
    for (size_t at = hay.find(needle); at != std::string_view::npos; at = hay.find(needle, at + 1)) {
        if (at == 0) return true;
        const unsigned char before = static_cast<unsigned char>(hay[at - 1]);
        const bool letter = (before >= 'a' && before <= 'z') || (before >= '0' && before <= '9') || before >= 0x80;
        if (!letter) return true;
    }
    return false;
}

// The code point at `p`; a stray byte reads as itself with length 1 so that scans move on.
uint32_t read_cp(const unsigned char* p, const unsigned char* end, size_t& len) {
    if (*p < 0x80) {
        len = 1;
        return *p;
    }
    const uint32_t cp = utf8_code_point(p, static_cast<size_t>(end - p), len);
    // The value returned for an undecodable byte lies above every code point, so the range tests
    // in match() reject it.
    if (len == 0) {
        len = 1;
        return 0xFFFFFFFFu;
    }
    return cp;
}

}  // namespace

bool emoji_joiner(uint32_t cp) { return cp == kZwj || cp == kVs15 || cp == kVs16 || cp == 0x20E3; }

EmojiSet::~EmojiSet() { release(); }

// The tables and the view go before the memory they came from. starts_ keeps its old bits, which
// is harmless because match() checks entries_ first.
void EmojiSet::release() {
    entries_.clear();
    sequences_.clear();
    by_glyph_.clear();
    by_shortcode_.clear();
    bytes_ = {};
    owned_.clear();
    if (map_) munmap(map_, map_size_);
    map_ = nullptr;
    map_size_ = 0;
}

// The old pack is dropped first, so a failed load leaves the set empty. An empty file is not
// mapped and ends as "cannot read".
bool EmojiSet::load_file(const std::string& path, std::string* error) {
    release();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = "cannot open " + path;
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) == 0 && st.st_size > 0) {
        void* m = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        // The mapping stays valid after the descriptor is closed, so only map_ and map_size_ have
        // to be kept for release().
        if (m != MAP_FAILED) map_ = m, map_size_ = static_cast<size_t>(st.st_size);
    }
    ::close(fd);
    if (!map_) {
        if (error) *error = "cannot read " + path;
        return false;
    }
    bytes_ = std::string_view(static_cast<const char*>(map_), map_size_);
    return parse(error);
}

bool EmojiSet::load(std::string bytes, std::string* error) {
    release();
    // The view is taken after the move, because moving a short string can change where its bytes
    // lie.
    owned_ = std::move(bytes);
    bytes_ = owned_;
    return parse(error);
}

// Works in two passes: the first reads every line, the second links and indexes the entries, since
// a base may be named before its own line comes. Any failure goes through fail(), which empties
// the set, so no half-read pack remains.
bool EmojiSet::parse(std::string* error) {
    const auto fail = [&](const std::string& why) {
        if (error) *error = why;
        release();
        return false;
    };
    entries_.clear();
    sequences_.clear();
    by_glyph_.clear();
    by_shortcode_.clear();
    // One bit per code point, set for those that begin a sequence; match() uses it to turn away
    // ordinary characters cheaply.
    starts_.assign(0x110000 / 64, 0);
    longest_ = 0;
    size_t pos = bytes_.find('\n');
    if (pos == std::string::npos) return fail("no header line");
    unsigned version = 0, px = 0;
    size_t count = 0;
    if (std::sscanf(std::string(bytes_.substr(0, pos)).c_str(), "JEVEMOJI %u %u %zu", &version, &px, &count) != 3 || version != 1)
        return fail("not an emoji pack of version 1");
    // The private range has 0xF8FF - 0xE000 + 1 = 6400 places. An entry uses at most one, so this
    // limit keeps next_private inside the range.
    if (px == 0 || px > 512 || count > kLastPrivate - kFirstPrivate + 1) return fail("implausible header");
    picture_size_ = static_cast<int>(px);
    struct Raw {
        std::u32string cps;
        std::string_view base;
    };
    std::vector<Raw> raw;
    std::vector<std::string_view> fields;
    std::unordered_map<std::string_view, int32_t> by_hex;
    ++pos;
    for (size_t i = 0; i < count; ++i) {
        const size_t nl = bytes_.find('\n', pos);
        if (nl == std::string::npos) return fail("cut short at entry " + std::to_string(i));
        const std::string_view line = bytes_.substr(pos, nl - pos);
        pos = nl + 1;
        if (!split_tabs(line, fields, 9)) return fail("entry " + std::to_string(i) + " has the wrong fields");
        Raw r;
        EmojiEntry e;
        if (!parse_code_points(std::string(fields[0]), r.cps)) return fail("entry " + std::to_string(i) + " has bad code points");
        e.text = std::string(fields[1]);
        e.group = fields[2];
        e.name = fields[4];
        e.keywords = fields[5];
        r.base = fields[6];
        if (!parse_size(fields[7], e.png_offset) || !parse_size(fields[8], e.png_size))
            return fail("entry " + std::to_string(i) + " has a bad picture place");
        e.shortcode = make_shortcode(e.name);
        // With repeated code points the first entry keeps the place, and bases resolve to it.
        by_hex.emplace(fields[0], static_cast<int32_t>(entries_.size()));
        entries_.push_back(std::move(e));
        raw.push_back(std::move(r));
    }
    if (bytes_.compare(pos, 4, "END\n") != 0) return fail("no END line");
    blob_ = pos + 4;
    const size_t blob_size = bytes_.size() - blob_;
    uint32_t next_private = kFirstPrivate;
    for (size_t i = 0; i < entries_.size(); ++i) {
        EmojiEntry& e = entries_[i];
        // The offset is tested first so that the subtraction cannot wrap. With 100 bytes of
        // pictures, offset 90 and size 20, 20 > 10 refuses the entry.
        if (e.png_offset > blob_size || e.png_size > blob_size - e.png_offset)
            return fail("entry " + std::to_string(i) + " points past the pictures");
        // A base emoji names itself as its own base.
        if (auto it = raw[i].base.empty() ? by_hex.end() : by_hex.find(raw[i].base);
            it != by_hex.end() && it->second != static_cast<int32_t>(i))
            e.skin_tone_of = it->second;
        // Keys leave out U+FE0F, as match() does when it reads text, so a sequence is found with
        // or without it.
        std::u32string key;
        for (const char32_t c : raw[i].cps)
            if (c != kVs16) key.push_back(c);
        // An entry of nothing but U+FE0F stays in entries_ to keep the indexes in step, but gets
        // no glyph and no lookup.
        if (key.empty()) continue;
        const uint32_t first = key[0];
        const bool lone = key.size() == 1;
        const bool regional = first >= 0x1F1E6 && first <= 0x1F1FF;
        const bool presentation = (first >= 0x1F000 && e.group != "extras-unicode") || regional ||
                                  bmp_emoji_presentation(first);
        // U+1F600 keeps its own code point as its glyph, while U+2764 and every sequence of
        // several characters take the next private one.
        if (lone && presentation) e.glyph = first;
        else e.glyph = next_private++;
        if (e.text.empty()) {
            for (const char32_t c : raw[i].cps) utf8_append(e.text, c);
            // Without U+FE0F at its end, match() would not take a lone text-default character for
            // an emoji.
            if (lone && !presentation) utf8_append(e.text, kVs16);
        }
        // The first entry with a key wins; a repeated one stays in entries_ but is left out of the
        // lookups.
        if (!sequences_.emplace(key, static_cast<int32_t>(i)).second) continue;
        // U+1F603 sets bit 3 of word 2008: 0x1F603 >> 6 is 2008 and 0x1F603 & 63 is 3.
        starts_[first >> 6] |= uint64_t{1} << (first & 63);
        longest_ = std::max(longest_, key.size());
        by_glyph_.emplace(e.glyph, static_cast<int32_t>(i));
        by_shortcode_.emplace(e.shortcode, static_cast<int32_t>(i));
    }
    return true;
}

// The entry must come from this set, where parse() has checked its range; the view ends with the
// next load or release.
std::string_view EmojiSet::png(const EmojiEntry& e) const {
    return bytes_.substr(blob_ + e.png_offset, e.png_size);
}

EmojiSet::Match EmojiSet::match(std::string_view text) const {
    Match none;
    if (text.empty() || entries_.empty()) return none;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    size_t len = 0;
    const uint32_t first = read_cp(p, end, len);
    if (first >= 0x110000 || !((starts_[first >> 6] >> (first & 63)) & 1)) return none;
    // The code points of the longest candidate, FE0F left out, with where each ends.
    char32_t cps[16];
    size_t ends[16];
    bool vs16_after[16];
    size_t n = 0;
    const auto* q = p;
    const size_t limit = std::min<size_t>(longest_, 16);
    while (q < end && n < limit) {
        const uint32_t cp = read_cp(q, end, len);
        if (cp >= 0x110000) break;
        // U+FE0F adds no element but moves the end of the one before it. For U+2764 followed by
        // U+FE0F, ends[0] goes from 3 to 6 bytes.
        if (cp == kVs16) {
            if (n == 0) break;
            q += len;
            ends[n - 1] = static_cast<size_t>(q - p);
            vs16_after[n - 1] = true;
            continue;
        }
        cps[n] = static_cast<char32_t>(cp);
        q += len;
        ends[n] = static_cast<size_t>(q - p);
        vs16_after[n] = false;
        ++n;
    }
    // Longest first, so that a thumb with a skin tone is taken whole and not as the plain thumb
    // with a tone left over.
    for (size_t k = n; k >= 1; --k) {
        const auto it = sequences_.find(std::u32string_view(cps, k));
        if (it == sequences_.end()) continue;
        const EmojiEntry& e = entries_[static_cast<size_t>(it->second)];
        // A text-default character alone is an emoji only when asked to be.
        if (k == 1 && e.glyph >= kFirstPrivate && e.glyph <= kLastPrivate && !vs16_after[0]) return none;
        return {it->second, ends[k - 1]};
    }
    return none;
}

// A quick filter, not a proof: 0xE2 is the lead byte of U+2000, and much other text passes too.
// U+00A9 is C2 A9 and fails alone, but with U+FE0F its EF byte lets it through.
bool EmojiSet::may_hold_emoji(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0xE2) return true;
    return false;
}

// Each emoji becomes its one glyph character, so byte offsets into the result do not fit the
// source. A flag of two regional indicators shrinks from 8 bytes to 3.
std::string EmojiSet::display(std::string_view text) const {
    if (entries_.empty() || !may_hold_emoji(text)) return std::string(text);
    std::string out;
    out.reserve(text.size());
    const auto* base = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = base + text.size();
    const auto* p = base;
    while (p < end) {
        const Match m = match(std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p)));
        if (m.index >= 0) {
            utf8_append(out, entries_[static_cast<size_t>(m.index)].glyph);
            p += m.length;
            continue;
        }
        size_t len = 0;
        const uint32_t cp = read_cp(p, end, len);
        // Left-over selectors and joiners outside a match are dropped, while U+20E3 is kept.
        // Undecodable bytes are copied as they are.
        if (cp != kVs16 && cp != kVs15 && cp != kZwj) out.append(reinterpret_cast<const char*>(p), len);
        p += len;
    }
    return out;
}

// Steps through the text just as display() does, so it reports the same emoji. Indexes are
// appended, repeats included; clearing `out` is up to the caller.
void EmojiSet::collect(std::string_view text, std::vector<int32_t>& out) const {
    if (entries_.empty() || !may_hold_emoji(text)) return;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const Match m = match(std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p)));
        if (m.index >= 0) {
            out.push_back(m.index);
            p += m.length;
            continue;
        }
        size_t len = 0;
        read_cp(p, end, len);
        p += len;
    }
}

int32_t EmojiSet::by_glyph(uint32_t glyph) const {
    const auto it = by_glyph_.find(glyph);
    return it == by_glyph_.end() ? -1 : it->second;
}

// Where several entries share a shortcode, the first one indexed is returned.
int32_t EmojiSet::by_shortcode(std::string_view shortcode) const {
    const auto it = by_shortcode_.find(std::string(shortcode));
    return it == by_shortcode_.end() ? -1 : it->second;
}

// Every word of the query must begin a word of the name or keywords. Entries matching by name
// alone come first, the rest after them, each group in pack order. With no words every entry
// passes, so an empty query lists them all.
std::vector<int32_t> EmojiSet::search(std::string_view query, size_t limit) const {
    std::vector<std::string> words;
    {
        const std::string q = lower_ascii(query);
        size_t i = 0;
        // Spaces, underscores, colons and commas separate words, so ":red_heart:" searches for
        // "red" and "heart".
        while (i < q.size()) {
            while (i < q.size() && (q[i] == ' ' || q[i] == '_' || q[i] == ':' || q[i] == ',')) ++i;
            size_t j = i;
            while (j < q.size() && q[j] != ' ' && q[j] != '_' && q[j] != ':' && q[j] != ',') ++j;
            if (j > i) words.push_back(q.substr(i, j - i));
            i = j;
        }
    }
    std::vector<int32_t> best, other;
    for (size_t i = 0; i < entries_.size(); ++i) {
        const EmojiEntry& e = entries_[i];
        // Skin tone variants and these two groups are kept out of results, though match() can
        // still find them in text.
        if (e.skin_tone_of >= 0 || e.group == "component" || e.group == "extras-unicode") continue;
        bool in_name = true, anywhere = true;
        const std::string name = lower_ascii(e.name);
        const std::string keywords = lower_ascii(e.keywords);
        for (const std::string& w : words) {
            const bool n = word_prefix(name, w);
            in_name = in_name && n;
            anywhere = anywhere && (n || word_prefix(keywords, w));
            // A word found in neither place has already made in_name false, so the entry joins no
            // list.
            if (!anywhere) break;
        }
        if (in_name) best.push_back(static_cast<int32_t>(i));
        else if (anywhere) other.push_back(static_cast<int32_t>(i));
        // Name matches alone fill the limit by now, and they come before anything in `other`.
        if (best.size() >= limit) break;
    }
    best.insert(best.end(), other.begin(), other.end());
    if (best.size() > limit) best.resize(limit);
    return best;
}

}  // namespace quarn::client::ui
