// The engine the channel view, the thread panel and the DM view share for their virtual lists:
// the running heights of the rows and where each row lies by id, the walk that lays out the rows
// near the view and steps over the rest as blocks, the typing line below the rows and the jump
// overlay in the list's corner. Each list keeps its own rows and draws them.
#pragma once

#include <imgui.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "client/chat/height_index.h"

namespace quarn::client {

struct Theme;

// A list's heights and the place of each row by id. For lists whose ids are not in order (a
// thread's older page goes before the replies that came live; a DM row waits unnumbered).
class RowIndex {
public:
    // Rebuilds when the key differs: height_of(i) is row i's height with the gap before it,
    // id_of(i) its id (0: a row no id finds). Returns whether it was rebuilt.
    template <typename IdOf, typename HeightOf>
    bool sync(const HeightIndex::Key& key, IdOf&& id_of, HeightOf&& height_of) {
        if (heights.matches(key)) return false;
        const size_t n = key.count;
        std::vector<float> hs(n);
        row_of_.clear();
        row_of_.reserve(n);
        for (size_t i = 0; i < n; ++i) {
            hs[i] = height_of(i);
            if (const uint64_t id = id_of(i); id != 0) row_of_[id] = i;
        }
        heights.rebuild(key, hs);
        return true;
    }
    // The row that holds `id` now, checked against the rows; n when none does.
    template <typename IdOf>
    size_t index_of(uint64_t id, size_t n, IdOf&& id_of) const {
        const auto it = row_of_.find(id);
        return it != row_of_.end() && it->second < n && id_of(it->second) == id ? it->second : n;
    }
    // A row drawn with an id the index was not built with (a DM row the server numbered since)
    // is found from then on.
    void note(size_t i, uint64_t id) {
        if (id != 0) row_of_[id] = i;
    }
    void clear() {
        heights.clear();
        row_of_.clear();
    }

    HeightIndex heights;

private:
    std::unordered_map<uint64_t, size_t> row_of_;
};

// Where the anchor row lay in the index at the end of the last frame. Rows that came or changed
// above it since (an older page, the divider going) move the view in this frame, before anything
// is placed, so that they are never drawn where the anchor row was.
struct IndexedAnchor {
    uint64_t id = 0;
    float top = 0;
    // The whole pixels the view moved now for the anchor row `anchor`, whose top the index puts
    // at `top_now`; none when it is not the row remembered or has not moved.
    float follow(uint64_t anchor, float top_now) const {
        if (anchor == 0 || anchor != id) return 0;
        const float d = top_now - top;
        return d > 0.5f || d < -0.5f ? shift_scroll_now(d) : 0.0f;
    }
    void remember(uint64_t anchor, float top_now) {
        id = anchor;
        top = top_now;
    }
    void forget() { id = 0; }
};

// Lays out rows [0, n): draw(i) for each row in `near` and for row `keep` wherever it lies (n:
// none), skip(a, b) for each run [a, b) between them, in order.
template <typename Skip, typename Draw>
void walk_rows(size_t n, HeightIndex::Span near, size_t keep, Skip&& skip, Draw&& draw) {
    HeightIndex::Span runs[2] = {near, {n, n}};
    if (keep < n && (keep < near.first || keep >= near.last)) {
        const HeightIndex::Span one{keep, keep + 1};
        runs[0] = keep < near.first ? one : near;
        runs[1] = keep < near.first ? near : one;
    }
    size_t at = 0;
    for (const HeightIndex::Span& r : runs) {
        if (r.first >= r.last) continue;
        if (at < r.first) skip(at, r.first);
        for (size_t i = r.first; i < r.last; ++i) draw(i);
        at = r.last;
    }
    if (at < n) skip(at, n);
}

// The line under the rows that says who is typing; `mark` names it for the tests.
void draw_typing_line(const std::vector<std::string>& names, const char* mark);

// The button in the list's bottom-right corner (`corner`, the list window's lower right) that
// counts the messages below the view or offers the way down. Returns whether it was pressed.
bool draw_jump_overlay(const char* window_name, ImVec2 corner, uint32_t unseen_below, const Theme& theme);

}  // namespace quarn::client
