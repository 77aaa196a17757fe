/*
 * Folds user names to a comparable spelling and finds other known users whose names fold the same
 * way. name_skeleton decodes the UTF-8 by hand, folds each character through the tables into an
 * intermediate string, then merges letter pairs in a second pass. LookalikeIndex uses that result
 * as its key both when filing and when searching, and its lookup is also what empties and refills
 * the index through the caller's fill.
 */
#include "client/ui/lookalike.h"

#include <iterator>

namespace quarn::client {

namespace {

// U+00C0 to U+00FF.
const char* const kLatin1[64] = {
    "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i", "i",  // C0-CF
    "d", "n", "o", "o", "o", "o", "o", "x", "o", "u", "u", "u", "u", "y", "p", "ss",   // D0-DF
    "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i", "i",  // E0-EF
    "d", "n", "o", "o", "o", "o", "o", "",  "o", "u", "u", "u", "u", "y", "p", "y",   // F0-FF
};

// U+0100 to U+017F as runs of consecutive code points.
struct Run {
    int count;
    const char* text;
};
// The counts must add up to 128, because a position is found by summing them from U+0100. U+0142
// reaches the run of ten that starts at U+0139, lies below U+0143 and so becomes "l".
const Run kLatinExtA[22] = {
    {6, "a"}, {8, "c"}, {4, "d"},  {10, "e"}, {8, "g"}, {4, "h"},  {10, "i"}, {2, "ij"}, {2, "j"}, {3, "k"}, {10, "l"},
    {9, "n"}, {6, "o"}, {2, "oe"}, {6, "r"},  {8, "s"}, {6, "t"},  {12, "u"}, {2, "w"},  {3, "y"}, {6, "z"}, {1, "s"},
};

struct Mapped {
    uint32_t cp;
    char letter;
};
const Mapped kGreekCyrillic[] = {
    {0x0391, 'a'}, {0x03B1, 'a'}, {0x0410, 'a'}, {0x0430, 'a'}, {0x0392, 'b'}, {0x0412, 'b'}, {0x0432, 'b'},
    {0x0421, 'c'}, {0x0441, 'c'}, {0x0501, 'd'}, {0x0395, 'e'}, {0x0415, 'e'}, {0x0435, 'e'}, {0x0397, 'h'},
    {0x041D, 'h'}, {0x043D, 'h'}, {0x0399, 'i'}, {0x03B9, 'i'}, {0x0406, 'i'}, {0x0456, 'i'}, {0x0408, 'j'},
    {0x0458, 'j'}, {0x039A, 'k'}, {0x03BA, 'k'}, {0x041A, 'k'}, {0x043A, 'k'}, {0x04CF, 'l'}, {0x039C, 'm'},
    {0x041C, 'm'}, {0x043C, 'm'}, {0x039D, 'n'}, {0x039F, 'o'}, {0x03BF, 'o'}, {0x041E, 'o'}, {0x043E, 'o'},
    {0x03A1, 'p'}, {0x03C1, 'p'}, {0x0420, 'p'}, {0x0440, 'p'}, {0x0491, 'r'}, {0x0405, 's'}, {0x0455, 's'},
    {0x03A4, 't'}, {0x03C4, 't'}, {0x0422, 't'}, {0x0442, 't'}, {0x03C5, 'u'}, {0x03BD, 'v'}, {0x03A7, 'x'},
    {0x03C7, 'x'}, {0x0425, 'x'}, {0x0445, 'x'}, {0x03A5, 'y'}, {0x0423, 'y'}, {0x0443, 'y'}, {0x0396, 'z'},
};

bool dropped(uint32_t cp) {
    return cp == 0xFEFF || cp == 0x00AD || (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x0300 && cp <= 0x036F);
}

// ASCII that is neither mapped nor kept, such as spaces, dots and underscores, adds nothing, so
// "a_b" and "ab" fold alike.
void fold_ascii(unsigned char c, std::string& out) {
    switch (c) {
    case '!': case '1': case '|': out += 'l'; return;
    case '$': case '5': out += 's'; return;
    case '0': out += 'o'; return;
    case '3': out += 'e'; return;
    case '7': out += 't'; return;
    case '@': out += 'a'; return;
    default: break;
    }
    if (c >= 'A' && c <= 'Z') out += static_cast<char>(c - 'A' + 'a');
    else if ((c >= 'a' && c <= 'z') || c == '2' || c == '4' || c == '6' || c == '8' || c == '9') out += static_cast<char>(c);
}

void fold_code_point(uint32_t cp, const std::string& bytes, std::string& out) {
    // Plain ASCII never gets this far, only an overlong sequence does: C1 81 decodes to 0x41 and
    // folds to "a" just as a plain A would.
    if (cp < 0x80) return fold_ascii(static_cast<unsigned char>(cp), out);
    if (cp >= 0xC0 && cp <= 0xFF) {
        out += kLatin1[cp - 0xC0];
        return;
    }
    if (cp >= 0x100 && cp <= 0x17F) {
        uint32_t at = 0x100;
        for (const Run& r : kLatinExtA) {
            if (cp < at + uint32_t(r.count)) {
                out += r.text;
                return;
            }
            at += uint32_t(r.count);
        }
    }
    for (const Mapped& m : kGreekCyrillic) {
        if (m.cp == cp) {
            out += m.letter;
            return;
        }
    }
    if (dropped(cp)) return;
    // A character in none of the tables keeps its bytes and so matches only itself.
    out += bytes;
}

}  // namespace

std::string name_skeleton(const std::string& name) {
    std::string mid;
    mid.reserve(name.size());
    const size_t n = name.size();
    size_t i = 0;
    while (i < n) {
        const auto lead = static_cast<unsigned char>(name[i]);
        if (lead < 0x80) {
            fold_ascii(lead, mid);
            ++i;
            continue;
        }
        int follow;
        uint32_t cp;
        if (lead >= 0xF0) follow = 3, cp = lead & 0x07;
        else if (lead >= 0xE0) follow = 2, cp = lead & 0x0F;
        else if (lead >= 0xC0) follow = 1, cp = lead & 0x1F;
        else {
            mid += static_cast<char>(lead);  // a stray continuation byte
            ++i;
            continue;
        }
        size_t j = i + 1;
        int got = 0;
        // C3 A9 gives 3 << 6 | 0x29 = 0xE9. The loop stops at the first byte that is not a
        // continuation, which the outer loop then reads afresh.
        while (got < follow && j < n && (static_cast<unsigned char>(name[j]) & 0xC0) == 0x80) {
            cp = cp << 6 | (static_cast<unsigned char>(name[j]) & 0x3F);
            ++j;
            ++got;
        }
        if (got < follow) {
            mid.append(name, i, j - i);  // broken sequence: copied as it is
            i = j;
            continue;
        }
        fold_code_point(cp, name.substr(i, j - i), mid);
        i = j;
    }

    std::string out;
    out.reserve(mid.size());
    // Pairs are merged after the first pass so that letters from other scripts, or on either side
    // of a dropped character, count too: "Mode-rn" becomes "modern", then "modem". Turning i into
    // l here lets I, l, 1, ! and | all meet.
    for (size_t k = 0; k < mid.size(); ++k) {
        const char c = mid[k];
        if (k + 1 < mid.size() && ((c == 'r' && mid[k + 1] == 'n') || (c == 'v' && mid[k + 1] == 'v'))) {
            out += c == 'r' ? 'm' : 'w';
            ++k;
        } else {
            out += c == 'i' ? 'l' : c;
        }
    }
    return out;
}

void LookalikeIndex::add(uint32_t user_id, const std::string& name) {
    auto& list = by_skeleton_[name_skeleton(name)];
    // A repeated id keeps the name it was first filed with.
    for (const Entry& e : list)
        if (e.user_id == user_id) return;
    list.push_back({user_id, name});
}

std::string LookalikeIndex::lookup(uint32_t user_id, const std::string& name, size_t online_count, size_t friend_count,
                                   int64_t now_ms, const std::function<void(LookalikeIndex&)>& fill) {
    if (name.empty()) return {};
    // A change that leaves both counts equal, such as a rename, shows only after more than 5000
    // ms. Without a fill the index stays empty but still counts as built.
    if (!built_ || online_count != online_count_ || friend_count != friend_count_ || now_ms - built_ms_ > 5000) {
        by_skeleton_.clear();
        if (fill) fill(*this);
        built_ = true;
        built_ms_ = now_ms;
        online_count_ = online_count;
        friend_count_ = friend_count;
    }
    const auto it = by_skeleton_.find(name_skeleton(name));
    if (it == by_skeleton_.end()) return {};
    // The user's own entry is skipped, and the first other user filed wins.
    for (const Entry& e : it->second)
        if (e.user_id != user_id) return e.name;
    return {};
}

}  // namespace quarn::client
