// Test hook for the paint figures: while `counting`, each frame drawn leaves the fragments its
// drawing passed (an occlusion query around it) in `count`.
#pragma once

#include <cstdint>

namespace quarn::client {

struct FrameFragments {
    bool counting = false;
    uint64_t count = 0;
    bool draw_covered = false;  // also draw what opaque windows and panes hide, to compare
};
FrameFragments& frame_fragments();

}  // namespace quarn::client
