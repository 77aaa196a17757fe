// Shared machinery of the record tests: golden samples from a reference script, checked
// field by field and byte by byte, and every cut of an optional-tail record.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/binary_io.h"
#include "tests/support/test_support.h"

namespace recordtest {

using Bytes = std::vector<uint8_t>;

inline Bytes ramp(unsigned start, size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(start + i);
    return b;
}

template <class T>
Bytes enc(const T& v) {
    quarn::BinaryWriter w;
    serialize(w, v);
    return w.buffer;
}

template <class T>
std::optional<T> dec(const Bytes& b) {
    quarn::BinaryReader r(b);
    T v{};
    if (!deserialize(r, v)) return std::nullopt;
    return v;
}

// Decodes and writes again. Every writer writes every field, so two records encode to the
// same bytes exactly when all their fields are equal: this compares whole records.
using Recode = std::function<std::optional<Bytes>(const Bytes&)>;

template <class T>
Recode recoder() {
    return [](const Bytes& b) -> std::optional<Bytes> {
        auto v = dec<T>(b);
        if (!v) return std::nullopt;
        return enc(*v);
    };
}

// Where two byte strings first differ; keeps failure output readable for 64 KiB strings.
inline ::testing::AssertionResult same_bytes(const Bytes& want, const Bytes& got) {
    if (want == got) return ::testing::AssertionSuccess();
    size_t i = 0;
    while (i < want.size() && i < got.size() && want[i] == got[i]) ++i;
    auto around = [i](const Bytes& b) {
        size_t from = i < 8 ? 0 : i - 8;
        size_t to = std::min(b.size(), i + 8);
        return jevtest::to_hex(Bytes(b.begin() + from, b.begin() + to));
    };
    return ::testing::AssertionFailure() << "sizes " << want.size() << " vs " << got.size() << ", first difference at "
                                         << i << ": want ..." << around(want) << "... got ..." << around(got) << "...";
}

struct Golden {
    std::string name;  // sample name, "<Record>.<variant>"
    Bytes expected;    // encoding of the C++ record built with the script's values
    Recode recode;
};

template <class T>
Golden golden(std::string name, const T& v) {
    return {std::move(name), enc(v), recoder<T>()};
}

// Each sample equals the expected record's encoding, decodes, and decodes to that record;
// and the script printed no record sample that the table forgets.
inline void check_golden(const std::map<std::string, Bytes>& samples, const std::vector<Golden>& table) {
    std::set<std::string> seen;
    for (const auto& g : table) {
        SCOPED_TRACE(g.name);
        seen.insert(g.name);
        auto it = samples.find(g.name);
        ASSERT_NE(it, samples.end()) << "no sample " << g.name;
        EXPECT_TRUE(same_bytes(it->second, g.expected)) << "writer";
        auto back = g.recode(it->second);
        ASSERT_TRUE(back.has_value()) << "decode failed";
        EXPECT_TRUE(same_bytes(g.expected, *back)) << "decoded fields";
    }
    for (const auto& [name, bytes] : samples)
        if (name.rfind("trunc.", 0) != 0) {
            EXPECT_TRUE(seen.count(name)) << "sample without a check: " << name;
        }
}

// Every "trunc.<Record>.<n>.ok|fail" sample: the record's full sample cut to n bytes decodes
// (or fails) as the reference decoder says, with the same fields.
inline void check_truncations(const std::map<std::string, Bytes>& samples, const std::map<std::string, Recode>& recs) {
    std::map<std::string, int> cuts;
    for (const auto& [name, want] : samples) {
        if (name.rfind("trunc.", 0) != 0) continue;
        const size_t a = name.find('.', 6), b = name.rfind('.');
        const std::string rec = name.substr(6, a - 6);
        const size_t n = std::stoul(name.substr(a + 1, b - a - 1));
        const bool ok = name.substr(b + 1) == "ok";
        auto r = recs.find(rec);
        ASSERT_NE(r, recs.end()) << "no decoder for " << rec;
        const Bytes& full = samples.at(rec + ".full");
        ASSERT_LT(n, full.size());
        SCOPED_TRACE(rec + " cut to " + std::to_string(n) + " of " + std::to_string(full.size()) + " bytes");
        auto got = r->second(Bytes(full.begin(), full.begin() + n));
        EXPECT_EQ(got.has_value(), ok);
        if (ok && got) {
            EXPECT_TRUE(same_bytes(want, *got));
        }
        ++cuts[rec];
    }
    for (const auto& [rec, fn] : recs) EXPECT_EQ(cuts[rec], static_cast<int>(samples.at(rec + ".full").size())) << rec;
}

// Every proper prefix of a record with no optional part anywhere fails.
inline void check_prefixes_fail(const std::map<std::string, Bytes>& samples, const std::map<std::string, Recode>& recs) {
    for (const auto& [rec, fn] : recs) {
        const Bytes& full = samples.at(rec + ".full");
        for (size_t n = 0; n < full.size(); ++n)
            EXPECT_FALSE(fn(Bytes(full.begin(), full.begin() + n)).has_value()) << rec << " cut to " << n;
    }
}

}  // namespace recordtest
