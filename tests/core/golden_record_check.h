// Checks a record codec against reference encodings. Encodings write every field and are
// injective, so equal encodings of two records mean equal fields.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/binary_io.h"
#include "tests/support/test_support.h"

namespace jevtest {

template <class T>
std::vector<uint8_t> encode(const T& v) {
    quarn::BinaryWriter w;
    serialize(w, v);
    return w.buffer;
}

class GoldenSamples {
public:
    explicit GoldenSamples(const std::string& script) : samples_(reference_samples(script)) {}

    const std::vector<uint8_t>& bytes(const std::string& name) {
        used_.insert(name);
        static const std::vector<uint8_t> none;
        auto it = samples_.find(name);
        if (it == samples_.end()) {
            ADD_FAILURE() << "no reference sample " << name;
            return none;
        }
        return it->second;
    }

    // The writer gives the reference bytes and the reader gets the record back from them.
    template <class T>
    void expect_round_trip(const std::string& name, const T& expected) {
        const auto& ref = bytes(name);
        EXPECT_EQ(to_hex(encode(expected)), to_hex(ref)) << name << ": writer differs from the reference";
        expect_decodes(name, expected);
    }

    // Decoding the reference bytes succeeds and yields `expected` (tail fields at their defaults).
    template <class T>
    void expect_decodes(const std::string& name, const T& expected) {
        const auto& ref = bytes(name);
        quarn::BinaryReader r(ref);
        T got{};
        ASSERT_TRUE(deserialize(r, got)) << name << ": decode failed";
        EXPECT_FALSE(r.failed) << name;
        EXPECT_EQ(to_hex(encode(got)), to_hex(encode(expected))) << name << ": decoded fields differ";
    }

    // Every sample the script printed was looked at.
    void expect_all_used() const {
        for (const auto& [name, _] : samples_)
            EXPECT_TRUE(used_.count(name)) << "reference sample " << name << " is not checked";
    }

private:
    std::map<std::string, std::vector<uint8_t>> samples_;
    std::set<std::string> used_;
};

// One cut of an optional-tail record: every prefix length from `from` up to the next
// stage decodes to `ok`, and when ok to `expected`.
template <class T>
struct TailStage {
    size_t from;
    bool ok;
    T expected;
};

// Decodes every prefix of `full` from the first stage on and checks the stage it falls in.
template <class T>
void expect_tail_cuts(const std::string& name, const std::vector<uint8_t>& full, const std::vector<TailStage<T>>& stages) {
    ASSERT_FALSE(stages.empty());
    for (size_t len = stages.front().from; len < full.size(); ++len) {
        const TailStage<T>* st = &stages.front();
        for (const auto& s : stages)
            if (s.from <= len) st = &s;
        quarn::BinaryReader r(full.data(), len);
        T got{};
        const bool ok = deserialize(r, got);
        ASSERT_EQ(ok, st->ok) << name << " cut at " << len << " of " << full.size();
        if (ok) {
            EXPECT_EQ(to_hex(encode(got)), to_hex(encode(st->expected))) << name << " cut at " << len;
        }
    }
}

// Every proper prefix of `required` (the record up to its optional tail) fails.
template <class T>
void expect_cuts_fail(const std::string& name, const std::vector<uint8_t>& required) {
    for (size_t len = 0; len < required.size(); ++len) {
        quarn::BinaryReader r(required.data(), len);
        T got{};
        EXPECT_FALSE(deserialize(r, got)) << name << " cut at " << len;
    }
}

}  // namespace jevtest
