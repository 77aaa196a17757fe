// Checks shared by the record tests: reference samples decoded field by field and
// re-encoded byte for byte, truncation at every cut, and list counts that must fail early.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/binary_io.h"
#include "tests/support/test_support.h"

namespace jevtest {

using Samples = std::map<std::string, std::vector<uint8_t>>;

// start, start + 1, ... (wrapping), n bytes.
inline std::vector<uint8_t> seq(size_t n, uint8_t start = 0) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(start + i);
    return v;
}

inline quarn::SessionToken token(uint8_t start) {
    quarn::SessionToken t{};
    for (size_t i = 0; i < t.size(); ++i) t[i] = static_cast<uint8_t>(start + i);
    return t;
}

inline std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

template <class T>
std::vector<uint8_t> encode(const T& v) {
    quarn::BinaryWriter w;
    serialize(w, v);
    return w.buffer;
}

// Decodes the first n bytes (all by default) into a default-constructed record.
template <class T>
bool decode(const std::vector<uint8_t>& bytes, T& out, size_t n = SIZE_MAX) {
    quarn::BinaryReader r(bytes.data(), n < bytes.size() ? n : bytes.size());
    out = T{};
    return deserialize(r, out);
}

inline std::string short_hex(const std::vector<uint8_t>& b) {
    return b.size() <= 256 ? to_hex(b) : std::to_string(b.size()) + " bytes";
}

enum class Check {
    Prefixes,    // full record without a tail: every shorter prefix must fail too
    NoPrefixes,  // full record whose cuts are checked elsewhere (tails, very long samples)
    DecodeOnly,  // a cut tail or a non-canonical byte: the writer would not produce it
};

template <class T>
void expect_sample(const Samples& samples, const std::string& name, const T& want, Check check = Check::Prefixes) {
    SCOPED_TRACE(name);
    auto it = samples.find(name);
    ASSERT_NE(it, samples.end()) << "the reference script has no sample " << name;
    const std::vector<uint8_t>& bytes = it->second;

    T got;
    ASSERT_TRUE(decode(bytes, got));
    EXPECT_TRUE(got == want) << "decoded fields differ; they re-encode as " << short_hex(encode(got));
    if (check == Check::DecodeOnly) return;

    const std::vector<uint8_t> again = encode(got);
    EXPECT_TRUE(again == bytes) << "re-encoded " << short_hex(again) << "\nreference  " << short_hex(bytes);

    std::vector<uint8_t> padded = bytes;
    padded.insert(padded.end(), {0xEE, 0xEE, 0xEE});
    T extra;
    EXPECT_TRUE(decode(padded, extra) && extra == want) << "bytes after the last field must be ignored";

    if (check != Check::Prefixes) return;
    for (size_t n = 0; n < bytes.size(); ++n) {
        T part;
        if (decode(bytes, part, n)) {
            ADD_FAILURE() << "a prefix of " << n << " of " << bytes.size() << " bytes decoded";
            break;
        }
    }
}

// Every cut of `full`: shorter than `required` must fail; otherwise want(bytes after the
// required part) gives the expected record, or nullopt when that cut must fail.
template <class T>
void expect_tail_cuts(const std::vector<uint8_t>& full, size_t required, const std::function<std::optional<T>(size_t)>& want) {
    ASSERT_LE(required, full.size());
    for (size_t n = 0; n <= full.size(); ++n) {
        SCOPED_TRACE("cut at " + std::to_string(n) + " of " + std::to_string(full.size()));
        T got;
        const bool ok = decode(full, got, n);
        if (n < required) {
            EXPECT_FALSE(ok);
            continue;
        }
        const std::optional<T> expected = want(n - required);
        if (!expected) {
            EXPECT_FALSE(ok);
            continue;
        }
        ASSERT_TRUE(ok);
        EXPECT_TRUE(got == *expected) << "decoded fields re-encode as " << short_hex(encode(got));
    }
}

// A list whose count must be refused as soon as it is read: the record fails, the list
// holds nothing, the reader stops right after the count, and `failed` is as given.
template <class T, class List>
void expect_count_refused(const std::vector<uint8_t>& payload, size_t count_end, List T::*list, bool sets_failed) {
    quarn::BinaryReader r(payload);
    T v;
    EXPECT_FALSE(deserialize(r, v));
    EXPECT_TRUE((v.*list).empty());
    EXPECT_EQ(r.pos, count_end);
    EXPECT_EQ(r.failed, sets_failed);
}

}  // namespace jevtest
