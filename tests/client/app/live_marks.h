// The labels reported by the frames the main thread builds while the real loop runs, each with
// the Dear ImGui frame number it was first reported in, read by the test's own thread.
#pragma once

#include <imgui.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "client/app/test_hooks.h"

namespace jevtest {

struct LiveMarks {
    LiveMarks() {
        hooks.on_item_info = [](void* u, uint32_t, const char* label, int32_t, const char*) {
            auto* m = static_cast<LiveMarks*>(u);
            std::lock_guard<std::mutex> lock(m->mutex);
            m->frame_of.emplace(label, ImGui::GetFrameCount());
        };
        hooks.user_data = this;
    }
    // The first label starting with `prefix` and not in `before`, with its frame; "" if none.
    std::pair<std::string, int> fresh(const std::string& prefix, const std::set<std::string>& before) {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& [label, frame] : frame_of)
            if (label.rfind(prefix, 0) == 0 && !before.count(label)) return {label, frame};
        return {"", 0};
    }
    std::set<std::string> labels() {
        std::lock_guard<std::mutex> lock(mutex);
        std::set<std::string> out;
        for (const auto& [label, frame] : frame_of) out.insert(label);
        return out;
    }
    JevTestHooks hooks;
    std::mutex mutex;
    std::map<std::string, int> frame_of;
};

}  // namespace jevtest
