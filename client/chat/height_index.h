// Running sums of a list's row heights (a Fenwick tree), so that a virtual list finds the rows
// near the view and steps over the rest as blocks: a change, a prefix sum and a search cost
// log n, whatever the length of the list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quarn::client {

// What the channel, thread and DM lists share. Rows this far above or below the view are laid
// out, so that a row coming into view has been measured.
constexpr float kListOverscan = 300.0f;
// The longest pause between two messages of one sender that keeps them in one group.
constexpr int64_t kGroupGapMs = 299999;
// The space drawn between groups: the setting in unscaled pixels, none when it is 0.
inline float group_spacing(float setting, float scale) { return setting > 0 ? setting * scale : 0.0f; }

class HeightIndex {
public:
    // What the heights were taken for; a list that differs in any field is rebuilt.
    struct Key {
        uint64_t list = 0;  // the channel or thread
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
    // Rows [first, last) that may reach the band [from_y, to_y] (measured from row 0's top), with
    // a row of slack either side, so that a per-row test still decides at the edges.
    struct Span {
        size_t first = 0, last = 0;
    };
    Span rows_near(double from_y, double to_y) const;

private:
    Key key_;
    bool built_ = false;
    std::vector<float> values_;
    std::vector<double> tree_;
};

// Moves the cursor down by `advance` pixels the way a run of spacers would, each followed by
// the item spacing.
void skip_rows(double advance, float spacing);
// Scrolls the current window so that content y lies at `ratio` of the view.
void scroll_to(float content_y, float ratio);
// Moves the current window's view by `dy` in this frame rather than the next, as if the window
// had begun there: called before anything below the cursor is laid out. Returns the whole pixels
// moved. A page that lands above the row the user reads is then never drawn in the place the
// row had, for one frame, before the view follows.
float shift_scroll_now(float dy);
// Keeps the row the user reads still while rows above it change height. `id` and `y` are the
// anchor row and its top as last placed; `seen` is its top this frame (< 0: not seen); the first
// visible row of this frame becomes the anchor once the view no longer has to follow.
void hold_scroll_anchor(uint64_t& id, float& y, float seen, uint64_t first_visible_id, float first_visible_top);

}  // namespace quarn::client
