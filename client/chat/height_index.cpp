#include "client/chat/height_index.h"

namespace quarn::client {

void HeightIndex::rebuild(const Key& key, const std::vector<float>& heights) {
    key_ = key;
    built_ = true;
    values_ = heights;
    const size_t n = values_.size();
    tree_.assign(n + 1, 0.0);
    for (size_t i = 1; i <= n; ++i) {
        tree_[i] += values_[i - 1];
        const size_t parent = i + (i & (~i + 1));
        if (parent <= n) tree_[parent] += tree_[i];
    }
}

void HeightIndex::set(size_t i, float height) {
    if (i >= values_.size() || values_[i] == height) return;
    const double d = static_cast<double>(height) - values_[i];
    values_[i] = height;
    for (size_t k = i + 1; k < tree_.size(); k += k & (~k + 1)) tree_[k] += d;
}

double HeightIndex::prefix(size_t i) const {
    if (i > values_.size()) i = values_.size();
    double s = 0;
    for (size_t k = i; k > 0; k -= k & (~k + 1)) s += tree_[k];
    return s;
}

size_t HeightIndex::find(double y) const {
    const size_t n = values_.size();
    size_t pos = 0, step = 1;
    while (step * 2 <= n) step *= 2;
    double acc = 0;
    for (; step > 0; step /= 2)
        if (pos + step <= n && acc + tree_[pos + step] <= y) {
            pos += step;
            acc += tree_[pos];
        }
    return pos;
}

}  // namespace quarn::client
