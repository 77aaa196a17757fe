// The engine the channel view, the thread panel and the DM view share for their virtual lists:
// the running heights of the rows and where each row lies by id, which rows join their previous
// one, the walk that lays out the rows near the view and steps over the rest as blocks, the
// unread divider, the row to bring into view, the row the user reads held still, sticking to the
// bottom, the typing line below the rows and the jump overlay in the list's corner. Each list
// keeps its own rows and draws them.
#pragma once

#include <imgui.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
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
    // The same for a list that finds its rows itself (ids in order): no map is kept.
    template <typename HeightOf>
    bool sync_heights(const HeightIndex::Key& key, HeightOf&& height_of) {
        if (heights.matches(key)) return false;
        std::vector<float> hs(key.count);
        for (size_t i = 0; i < key.count; ++i) hs[i] = height_of(i);
        row_of_.clear();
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

// A row joins the one before it (one group, one name line) when the same sender wrote it within
// the group gap and it is not a row that stands alone (a reply, a forward, a webhook's post).
inline bool joins_previous(uint32_t prev_sender, int64_t prev_time, uint32_t sender, int64_t time, bool alone) {
    return sender == prev_sender && !alone && time - prev_time <= kGroupGapMs;
}

// A view this close to its end, or one its rows do not fill, sits at the bottom and stays there
// as rows come.
constexpr float kStickToBottom = 40.0f;
bool sits_at_bottom();
// A view scrolled this close to its top asks for the older page.
constexpr float kAskOlderWithin = 30.0f;
// The jump button shows once the view is this far above its end, or while messages came below.
constexpr float kJumpOverlayDistance = 100.0f;
inline bool wants_jump_overlay(float scroll_max, float scroll, uint32_t unseen_below) {
    return scroll_max - scroll > kJumpOverlayDistance || unseen_below != 0;
}

// The unread divider's line with "New" at its right; scrolls to it when asked.
void draw_unread_divider(bool& scroll_to_it);

// The part of a list's rows that reads its messages (`message_id`, `sender_id`, `timestamp`,
// `reply_to_id`), for the lists whose ids are not in order (a thread's replies, a DM's rows):
// they are found through the index's map. The list adds the height, the drawing and the rest.
template <typename Message>
struct MessageRows {
    const std::deque<Message>& rows;
    const RowIndex& index;

    size_t size() const { return rows.size(); }
    uint64_t id(size_t i) const { return rows[i].message_id; }
    uint32_t sender(size_t i) const { return rows[i].sender_id; }
    int64_t time(size_t i) const { return rows[i].timestamp; }
    bool alone(size_t i) const { return rows[i].reply_to_id != 0; }
    size_t find(uint64_t id) const {
        return index.index_of(id, rows.size(), [this](size_t i) { return rows[i].message_id; });
    }
};

// One list's virtual walk over its rows. `Rows` is what the list hands it for each frame:
//   size_t size() const;
//   uint64_t id(size_t i) const;           // 0: a row no id finds yet (a DM not numbered)
//   uint32_t sender(size_t i) const;
//   int64_t time(size_t i) const;          // ms
//   bool alone(size_t i) const;            // never joins the row before (a reply, a forward)
//   size_t find(uint64_t id) const;        // the row that holds `id` now; size() when none
//   float height(size_t i, bool start);    // as last drawn, else guessed; the gap left out
//   bool always_drawn(size_t i) const;     // laid out wherever it lies (a field being edited)
//   void draw(size_t i, bool start, bool end);  // start / end: the row begins / ends its group
//   void drawn(size_t i, float height);    // what the row took as just drawn
//   void stepped_over();                   // rows were passed over as a block
class VirtualList {
public:
    static constexpr size_t kNone = std::numeric_limits<size_t>::max();

    // One frame of the walk.
    struct Frame {
        // Set by the list before the walk.
        float base = 0;                // content y of the first row's top
        float top = 0, bottom = 0;     // the view's band in content y
        float gap = 0;                 // the space drawn between groups; 0: none
        float spacing = 0;             // the item spacing below each item
        size_t divider_at = kNone;     // the row the unread divider goes above
        bool scroll_to_divider = false;  // brings the divider into view; cleared once done
        uint64_t target = 0;           // the row to bring into view; 0 once done
        bool target_centred = true;    // the target's middle at the view's middle, else its top
        size_t keep = kNone;           // a row laid out wherever it lies
        bool placed = false;           // the view was put somewhere this frame: no row is held
        // What the walk found.
        bool divider_drawn = false;
        int rows_drawn = 0;
        float anchor_seen = -1;
        uint64_t first_visible_id = 0;
        float first_visible_top = 0;
    };

    template <typename Rows>
    bool starts_group(const Rows& r, size_t i) const {
        return i == 0 || !joins_previous(r.sender(i - 1), r.time(i - 1), r.sender(i), r.time(i), r.alone(i));
    }
    // The space above row i that sets its group apart, its spacing included.
    template <typename Rows>
    float lead(const Rows& r, const Frame& f, size_t i) const {
        return i > 0 && f.gap > 0 && starts_group(r, i) ? f.gap + f.spacing : 0.0f;
    }
    static float divider_height(const Frame& f) { return ImGui::GetTextLineHeight() + f.spacing; }
    // Row i's top in content y, below the gap and the divider above it.
    template <typename Rows>
    float row_top(const Rows& r, const Frame& f, size_t i) const {
        const bool below_divider = f.divider_at < r.size() && i >= f.divider_at;
        return f.base + static_cast<float>(index_.heights.prefix(i)) + lead(r, f, i) +
               (below_divider ? divider_height(f) : 0.0f);
    }

    // Takes the rows' heights again when `key` differs. `by_id`: rows are found through a map of
    // their ids (lists whose ids are not in order); else the list finds them itself.
    template <typename Rows>
    void sync(Rows& r, const Frame& f, const HeightIndex::Key& key, bool by_id) {
        auto height_of = [&](size_t i) { return lead(r, f, i) + r.height(i, starts_group(r, i)); };
        if (by_id) index_.sync(key, [&](size_t i) { return r.id(i); }, height_of);
        else index_.sync_heights(key, height_of);
    }

    // Rows that came or changed above the anchor since the last frame (an older page, the divider
    // going) move the view now, before anything is placed. Returns the pixels the view moved.
    template <typename Rows>
    float follow_anchor(const Rows& r, const Frame& f) {
        if (anchor_id_ == 0 || anchor_id_ != indexed_.id) return 0;
        const size_t a = r.find(anchor_id_);
        if (a >= r.size()) return 0;
        const float moved = indexed_.follow(anchor_id_, row_top(r, f, a));
        anchor_top_ += moved;
        return moved;
    }

    // Lays out the rows near the view and row f.keep, steps over the rest as blocks; the anchor,
    // the target and the divider are placed even where their rows are stepped over.
    template <typename Rows>
    void walk(Rows& r, Frame& f);

    // Where the view goes once the rows are laid out: to the bottom when asked (`to_bottom`;
    // returns true once done: a view its rows do not fill has no bottom yet) or while it sits
    // there, else it holds the row the user reads still.
    template <typename Rows>
    bool settle(const Rows& r, const Frame& f, bool to_bottom, bool at_bottom) {
        bool reached = false;
        if (to_bottom) {
            if (ImGui::GetScrollMaxY() > 0) {
                ImGui::SetScrollHereY(1.0f);
                reached = true;
            }
        } else if (at_bottom && !f.placed) {
            ImGui::SetScrollHereY(1.0f);
        }
        if (to_bottom || f.placed || at_bottom) anchor_id_ = 0;
        else hold_scroll_anchor(anchor_id_, anchor_top_, f.anchor_seen, f.first_visible_id, f.first_visible_top);
        const size_t a = anchor_id_ != 0 ? r.find(anchor_id_) : r.size();
        if (a < r.size()) indexed_.remember(anchor_id_, row_top(r, f, a));
        else indexed_.forget();
        return reached;
    }

    // Another channel, thread or conversation: no row is held.
    void reset_anchor() { anchor_id_ = 0; }
    // No rows to walk this frame.
    void forget_anchor() { indexed_.forget(); }
    void clear() {
        index_.clear();
        indexed_.forget();
    }
    RowIndex& index() { return index_; }
    const RowIndex& index() const { return index_; }

private:
    RowIndex index_;
    // The row the user reads and its top as last placed, and where the index put it then.
    uint64_t anchor_id_ = 0;
    float anchor_top_ = 0;
    IndexedAnchor indexed_;

    void set_height(size_t i, float h) {
        if (index_.heights.get(i) != h) index_.heights.set(i, h);
    }
};

template <typename Rows>
void VirtualList::walk(Rows& r, Frame& f) {
    const size_t n = r.size();
    HeightIndex& heights = index_.heights;
    const float divider_h = divider_height(f);
    const bool divider = f.divider_at < n;
    // The rows that may lie near the view, with a row of slack either side; the per-row test then
    // decides exactly as for every row.
    const HeightIndex::Span near = heights.rows_near(f.top - kListOverscan - f.base - (divider ? divider_h : 0) - 1,
                                                     f.bottom + kListOverscan - f.base + 1);
    auto skip = [&](size_t a, size_t b) {
        if (a >= b) return;
        if (anchor_id_ != 0)
            if (const size_t k = r.find(anchor_id_); k >= a && k < b) f.anchor_seen = row_top(r, f, k);
        if (f.target != 0)
            if (const size_t k = r.find(f.target); k >= a && k < b) {
                const float y = row_top(r, f, k);
                scroll_to(f.target_centred ? y + 0.5f * (heights.get(k) - lead(r, f, k)) : y, 0.5f);
                f.target = 0;
                f.placed = true;
            }
        double advance = heights.prefix(b) - heights.prefix(a);
        if (divider && f.divider_at >= a && f.divider_at < b && !f.divider_drawn) {
            advance += divider_h;
            f.divider_drawn = true;
            if (f.scroll_to_divider) {
                scroll_to(row_top(r, f, f.divider_at) - divider_h, 0.3f);
                f.scroll_to_divider = false;
                f.placed = true;
            }
        }
        skip_rows(advance, f.spacing);
        r.stepped_over();
    };
    auto draw = [&](size_t i) {
        const bool start = starts_group(r, i);
        const bool end = i + 1 == n || starts_group(r, i + 1);
        float lead_h = 0;
        if (start && i > 0 && f.gap > 0) {
            ImGui::Dummy(ImVec2(0, f.gap));
            lead_h = f.gap + f.spacing;
        }
        if (i == f.divider_at && !f.divider_drawn) {
            f.divider_drawn = true;
            const bool asked = f.scroll_to_divider;
            draw_unread_divider(f.scroll_to_divider);
            if (asked && !f.scroll_to_divider) f.placed = true;
        }
        const uint64_t id = r.id(i);
        // A row numbered since the index was built is found by its id from now on.
        if (id != 0 && r.find(id) != i) index_.note(i, id);
        const float y = ImGui::GetCursorPosY();
        if (id != 0 && id == anchor_id_) f.anchor_seen = y;
        const float h = r.height(i, start);
        if (!r.always_drawn(i) && (y + h < f.top - kListOverscan || y > f.bottom + kListOverscan)) {
            if (h - f.spacing > 0) ImGui::Dummy(ImVec2(0, h - f.spacing));
            if (id != 0 && id == f.target) {
                if (f.target_centred) ImGui::SetScrollHereY(0.5f);
                else scroll_to(y, 0.5f);
                f.target = 0;
                f.placed = true;
            }
            r.stepped_over();
            set_height(i, lead_h + h);
            return;
        }
        r.draw(i, start, end);
        ++f.rows_drawn;
        if (id != 0 && id == f.target) {
            ImGui::SetScrollHereY(0.5f);
            f.target = 0;
            f.placed = true;
        }
        const float drawn = ImGui::GetCursorPosY() - y;
        if (drawn > 0) {
            r.drawn(i, drawn);
            set_height(i, lead_h + drawn);
        }
        if (id != 0 && f.first_visible_id == 0 && y + drawn > f.top) {
            f.first_visible_id = id;
            f.first_visible_top = y;
        }
    };
    walk_rows(n, near, f.keep < n ? f.keep : n, skip, draw);
}

// The line under the rows that says who is typing; `mark` names it for the tests.
void draw_typing_line(const std::vector<std::string>& names, const char* mark);

// The button in the list's bottom-right corner (`corner`, the list window's lower right) that
// counts the messages below the view or offers the way down. Returns whether it was pressed.
bool draw_jump_overlay(const char* window_name, ImVec2 corner, uint32_t unseen_below, const Theme& theme);

}  // namespace quarn::client
