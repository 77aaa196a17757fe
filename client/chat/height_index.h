// Running sums of a list's row heights (a Fenwick tree), so that a virtual list finds the rows
// near the view and steps over the rest as blocks: a change, a prefix sum and a search cost
// log n, whatever the length of the list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quarn::client {

class HeightIndex {
public:
    // What the heights were taken for; a list that differs in any field is rebuilt.
    struct Key {
        uint32_t channel = 0;
        size_t count = 0;
        uint64_t front = 0, back = 0;
        float width = 0, font_size = 0, group_spacing = 0;
        bool operator==(const Key&) const = default;
    };

    bool matches(const Key& key) const { return built_ && key_ == key; }
    void rebuild(const Key& key, const std::vector<float>& heights);
    void clear() { built_ = false; }
    size_t size() const { return values_.size(); }
    float get(size_t i) const { return values_[i]; }
    void set(size_t i, float height);
    // Sum of the heights of rows [0, i).
    double prefix(size_t i) const;
    // The first row whose end lies beyond y (prefix(i + 1) > y); size() when none does.
    size_t find(double y) const;

private:
    Key key_;
    bool built_ = false;
    std::vector<float> values_;
    std::vector<double> tree_;
};

}  // namespace quarn::client
