// The rectangles that ui::mark_for_tests reports, by label, each with the frame (as the test
// counts the frames it steps) in which it was last reported.
#pragma once

#include <SDL.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "client/app/test_hooks.h"
#include "tests/support/test_support.h"

namespace jevtest {

class ItemMarks {
public:
    ItemMarks() {
        hooks_.on_item_add = [](void* u, uint32_t, const JevTestRect& r) { static_cast<ItemMarks*>(u)->last_ = r; };
        hooks_.on_item_info = [](void* u, uint32_t, const char* label, int32_t, const char*) {
            auto* m = static_cast<ItemMarks*>(u);
            m->by_label[label] = {m->frame, m->last_};
        };
        hooks_.user_data = this;
    }
    ItemMarks(const ItemMarks&) = delete;
    ItemMarks& operator=(const ItemMarks&) = delete;

    void install() { jev_set_test_hooks(&hooks_); }
    void uninstall() { jev_set_test_hooks(nullptr); }
    // The rectangle a label was reported with on the last frame, if it was.
    std::optional<JevTestRect> seen(const std::string& label) const {
        const auto it = by_label.find(label);
        if (it == by_label.end() || it->second.first != frame) return std::nullopt;
        return it->second.second;
    }
    // The label that starts with `prefix` drawn on the last frame, if any.
    std::optional<std::string> seen_prefix(const std::string& prefix) const {
        for (const auto& [label, at] : by_label)
            if (at.first == frame && label.rfind(prefix, 0) == 0) return label;
        return std::nullopt;
    }
    size_t count_seen(const std::string& prefix) const {
        size_t n = 0;
        for (const auto& [label, at] : by_label) n += at.first == frame && label.rfind(prefix, 0) == 0;
        return n;
    }

    uint64_t frame = 0;
    std::map<std::string, std::pair<uint64_t, JevTestRect>> by_label;

private:
    JevTestHooks hooks_;
    JevTestRect last_{};
};

// Calls `step` until `done` holds or `ms` pass, 5 ms apart; true when it held.
// `ms` is the deadline on an idle machine; a loaded one gets longer (load_tolerant_ms).
inline bool step_until(const std::function<void()>& step, const std::function<bool()>& done, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(load_tolerant_ms(ms));
    while (std::chrono::steady_clock::now() < end) {
        step();
        if (done()) return true;
        SDL_Delay(5);
    }
    return done();
}

// JEV_KEEP_SCREENSHOTS=folder keeps a copy of a saved frame there, as `name`, for a look.
inline void keep_copy(const std::string& path, const std::string& name) {
    if (const char* keep = std::getenv("JEV_KEEP_SCREENSHOTS"))
        std::filesystem::copy_file(path, std::string(keep) + "/" + name, std::filesystem::copy_options::overwrite_existing);
}

}  // namespace jevtest
