/*
 * Keeps one pinned key per user in a map, mirrors that map in a text file, and turns two keys into
 * a number people can compare. open fills the map, while check, accept_offered and set_verified
 * change it in memory and raise the dirty flag, so a change reaches the disk only at the next
 * save. check can only note a different key as an offer, and accept_offered is what turns the
 * offer into the pin. When open clears the path, later saves do nothing and still report success.
 */
#include "client/e2e/dm_key_pins.h"

#include <algorithm>
#include <cstdio>

#include "client/e2e/key_book_text.h"
#include "core/crypto.h"
#include "core/crypto_labels.h"
#include "platform/file_replace.h"

namespace quarn::client {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string to_hex(const std::vector<uint8_t>& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 15]);
    }
    return out;
}

std::vector<uint8_t> from_hex(std::string_view text) {
    // An even length also guarantees that text[i + 1] exists in the loop below.
    if (text.size() % 2 != 0) return {};
    std::vector<uint8_t> out;
    out.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        const int hi = hex_value(text[i]), lo = hex_value(text[i + 1]);
        if (hi < 0 || lo < 0) return {};
        out.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    return out;
}

std::string dm_safety_number(const std::vector<uint8_t>& key_a, const std::vector<uint8_t>& key_b) {
    if (key_a.size() != 32 || key_b.size() != 32) return {};
    // Both sides must hash the same bytes, so the smaller key goes first whoever calls. Equal keys
    // count as ordered.
    const bool a_first = std::lexicographical_compare(key_a.begin(), key_a.end(), key_b.begin(), key_b.end()) ||
                         key_a == key_b;
    const std::vector<uint8_t>& first = a_first ? key_a : key_b;
    const std::vector<uint8_t>& second = a_first ? key_b : key_a;
    std::vector<uint8_t> input(crypto::labels::kSafetyNumber.begin(), crypto::labels::kSafetyNumber.end());
    input.insert(input.end(), first.begin(), first.end());
    input.insert(input.end(), second.begin(), second.end());
    const std::vector<uint8_t> h1 = crypto::sha256(input.data(), input.size());
    if (h1.size() != 32) return {};
    // One digest has 32 bytes but the twelve groups need 60, so the digest is hashed again to give
    // 64.
    const std::vector<uint8_t> h2 = crypto::sha256(h1.data(), h1.size());
    if (h2.size() != 32) return {};
    std::vector<uint8_t> all = h1;
    all.insert(all.end(), h2.begin(), h2.end());
    std::string out;
    // Group i reads bytes 5i to 5i+4 as one big-endian number, so the last group ends at byte 59
    // and four bytes stay unused. Bytes 00 00 01 86 a1 make 100001, which modulo 100000 is 1 and
    // prints as 00001. The padding keeps the result at 71 characters, a length safety_number_lines
    // tests for.
    for (int i = 0; i < 12; ++i) {
        uint64_t v = 0;
        for (int j = 0; j < 5; ++j) v = (v << 8) | all[size_t(5 * i + j)];
        char group[8];
        std::snprintf(group, sizeof group, "%05u", static_cast<unsigned>(v % 100000));
        if (i) out.push_back(' ');
        out += group;
    }
    return out;
}

void DmKeyPins::open(const std::string& path) {
    path_ = path;
    dirty_ = false;
    pins_.clear();
    if (path.empty()) return;
    std::string text;
    const book_text::BookFile got = book_text::read_book(path, text);
    if (got == book_text::BookFile::Refused) path_.clear();  // so that it is never saved over
    // A missing file ends here too, but keeps its path, so the first save can create it.
    if (got != book_text::BookFile::Read) return;
    for (std::string_view line : book_text::split_lines(text)) {
        const auto w = book_text::split_words(line);
        // A line with another tag, too few words or a bad number is skipped without giving up the
        // rest of the file. Words after the seventh are ignored.
        if (w.size() < 7 || w[0] != "P") continue;
        uint64_t user = 0, verified = 0, pinned_at = 0, offered_at = 0;
        if (!book_text::parse_number(w[1], user) || !book_text::parse_number(w[2], verified) ||
            !book_text::parse_number(w[3], pinned_at) || !book_text::parse_number(w[6], offered_at))
            continue;
        Pin p;
        p.key = from_hex(w[4]);
        if (p.key.size() != 32) continue;
        p.pinned_at = static_cast<int64_t>(pinned_at);
        p.verified = verified != 0;
        // The dash holds the place of an absent offer, so the line keeps its seven words. An offer
        // that does not decode to 32 bytes is dropped while its pin stays.
        if (w[5] != "-") {
            std::vector<uint8_t> offered = from_hex(w[5]);
            if (offered.size() == 32) {
                p.offered_key = std::move(offered);
                p.offered_at = static_cast<int64_t>(offered_at);
            }
        }
        // With two lines for the same user, the later one wins.
        pins_[static_cast<uint32_t>(user)] = std::move(p);
    }
}

bool DmKeyPins::save() {
    if (!dirty_ || path_.empty()) return true;
    std::string out;
    for (const auto& [user, p] : pins_) {
        char head[96];
        std::snprintf(head, sizeof head, "P %u %d %lld ", user, p.verified ? 1 : 0, static_cast<long long>(p.pinned_at));
        out += head;
        out += to_hex(p.key);
        out += ' ';
        out += p.offered_key.empty() ? std::string("-") : to_hex(p.offered_key);
        out += ' ';
        out += std::to_string(p.offered_key.empty() ? 0 : p.offered_at);
        out += '\n';
    }
    // The flag falls only after a successful write, so a failed save is tried again by the next
    // call.
    if (!platform::replace_file(path_, out)) return false;
    dirty_ = false;
    return true;
}

std::vector<uint8_t> DmKeyPins::check(uint32_t user_id, const std::vector<uint8_t>& key, int64_t now_ms) {
    // A key of any other length is handed back as it came and becomes neither a pin nor an offer.
    if (key.size() != 32) return key;
    auto it = pins_.find(user_id);
    if (it == pins_.end()) {
        Pin& p = pins_[user_id];
        p.key = key;
        p.pinned_at = now_ms;
        dirty_ = true;
        return key;
    }
    Pin& p = it->second;
    if (key == p.key) {
        if (!p.offered_key.empty()) {
            p.offered_key.clear();
            p.offered_at = 0;
            dirty_ = true;
        }
        return p.key;
    }
    // Repeating the same offer changes nothing, so offered_at keeps the time it was first seen and
    // no new write is caused. With A pinned, B at 1000 is recorded, B at 5000 leaves 1000 in
    // place, and C at 6000 replaces B.
    if (key != p.offered_key) {
        p.offered_key = key;
        p.offered_at = now_ms;
        dirty_ = true;
    }
    return p.key;
}

bool DmKeyPins::accept_offered(uint32_t user_id, int64_t now_ms) {
    auto it = pins_.find(user_id);
    if (it == pins_.end() || it->second.offered_key.empty()) return false;
    Pin& p = it->second;
    p.key = std::move(p.offered_key);
    // A moved-from vector has no guaranteed content, and emptiness is what says that nothing is
    // offered, hence the explicit clear.
    p.offered_key.clear();
    p.offered_at = 0;
    p.pinned_at = now_ms;
    // The user compared numbers made with the old key, so that confirmation does not carry over.
    p.verified = false;
    dirty_ = true;
    return true;
}

void DmKeyPins::set_verified(uint32_t user_id, bool verified) {
    auto it = pins_.find(user_id);
    // An unchanged value returns early, so it does not mark the book for writing.
    if (it == pins_.end() || it->second.verified == verified) return;
    it->second.verified = verified;
    dirty_ = true;
}

const DmKeyPins::Pin* DmKeyPins::pin(uint32_t user_id) const {
    auto it = pins_.find(user_id);
    return it == pins_.end() ? nullptr : &it->second;
}

}  // namespace quarn::client
