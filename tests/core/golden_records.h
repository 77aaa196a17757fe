// Golden-byte checks of record codecs against a reference script's samples.
//
// Records compare by their encoding: the writer writes every field, so two records
// with equal encodings have equal fields.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/binary_io.h"
#include "tests/support/test_support.h"

namespace golden {

template <class T>
std::vector<uint8_t> encode(const T& v) {
    quarn::BinaryWriter w;
    serialize(w, v);
    return w.buffer;
}

// Decodes bytes as T; on success `out` is re-encoded.
template <class T>
bool decode_reencode(const std::vector<uint8_t>& bytes, std::vector<uint8_t>& out) {
    quarn::BinaryReader r(bytes);
    T v{};
    if (!deserialize(r, v)) return false;
    out = encode(v);
    return true;
}

// Whether the first n bytes decode as T.
template <class T>
bool decodes(const uint8_t* p, size_t n) {
    quarn::BinaryReader r(p, n);
    T v{};
    return deserialize(r, v);
}

struct Sample {
    std::string name;
    std::vector<uint8_t> expected;  // the intended record's encoding
    std::function<bool(const std::vector<uint8_t>&, std::vector<uint8_t>&)> decode;
    // The script's bytes are exactly what the writer must produce; false for cut or
    // loosely written payloads that decode to the record but are not its encoding.
    bool canonical = true;
};

template <class T>
Sample sample(std::string name, const T& v, bool canonical = true) {
    return Sample{std::move(name), encode(v), &decode_reencode<T>, canonical};
}

// A payload that must fail to decode, leaving the reader's failed flag as given.
struct Rejected {
    std::string name;
    std::function<bool(quarn::BinaryReader&)> decode;
    bool sets_failed = true;
};

template <class T>
Rejected rejected(std::string name, bool sets_failed = true) {
    return Rejected{std::move(name), [](quarn::BinaryReader& r) { T v{}; return deserialize(r, v); }, sets_failed};
}

// Every script sample must be named in one of the two tables, and every table entry
// must be in the script.
inline void check_all(const std::string& script, const std::vector<Sample>& good,
                      const std::vector<Rejected>& bad) {
    const auto ref = jevtest::reference_samples(script);
    ASSERT_FALSE(ref.empty());
    std::set<std::string> seen;
    for (const auto& s : good) {
        SCOPED_TRACE(s.name);
        seen.insert(s.name);
        auto it = ref.find(s.name);
        ASSERT_NE(it, ref.end()) << "missing from " << script;
        if (s.canonical) {
            EXPECT_EQ(jevtest::to_hex(s.expected), jevtest::to_hex(it->second)) << "writer differs";
        }
        std::vector<uint8_t> again;
        ASSERT_TRUE(s.decode(it->second, again)) << "decode failed";
        EXPECT_EQ(jevtest::to_hex(s.expected), jevtest::to_hex(again)) << "decoded fields differ";
    }
    for (const auto& b : bad) {
        SCOPED_TRACE(b.name);
        seen.insert(b.name);
        auto it = ref.find(b.name);
        ASSERT_NE(it, ref.end()) << "missing from " << script;
        quarn::BinaryReader r(it->second);
        EXPECT_FALSE(b.decode(r));
        EXPECT_EQ(b.sets_failed, r.failed);
    }
    for (const auto& [name, bytes] : ref) EXPECT_TRUE(seen.count(name)) << "sample not checked: " << name;
}

}  // namespace golden
