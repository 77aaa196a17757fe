// Least forms of the shared chat-row visuals (row effects, highlights, group cards, entrance,
// reaction pops, styled names) with their final names, until the people-visuals work lands
// them in row_visuals; then this file goes.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>

namespace quarn::client {
class AppState;
}

namespace quarn::client::ui {

// (x offset, glow strength) of the row's live effect; expired entries are removed.
std::pair<float, float> row_effect(AppState& state, uint64_t row_key);
void draw_row_highlight(const AppState& state, float top, float bottom, float strength);
void draw_group_card(const AppState& state, float top, float bottom, bool first, bool last);

class SlideIn {
public:
    void sync(uint64_t view_id, uint64_t newest_id);
    float progress(uint64_t view_id, uint64_t row_id);

private:
    uint64_t view_ = 0, baseline_ = 0;
    std::unordered_map<uint64_t, int64_t> seen_;
};
void slide_in_begin(float p);
void slide_in_end(float p);

class ReactionPops {
public:
    void observe(uint64_t key, uint32_t count, bool animate, ImVec2 min, ImVec2 max, AppState& state);

private:
    struct Entry {
        uint32_t count = 0;
        int64_t rose_at = 0;
    };
    std::unordered_map<uint64_t, Entry> entries_;
};

void styled_name(const AppState& state, uint32_t user_id, const std::string& name, ImVec4 colour);

}  // namespace quarn::client::ui
