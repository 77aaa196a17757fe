// Drives the real App's window as a user would: finds items by their test marks, clicks them
// with injected mouse input, types characters, and saves frames. Header-only so any window test
// of this folder can use it with an AppHarness.
#pragma once

#include <SDL.h>
#include <imgui.h>

#include <functional>
#include <optional>
#include <string>

#include "client/app/test_hooks.h"
#include "tests/client/app/app_harness.h"
#include "tests/client/app/item_marks.h"

namespace jevtest {

class WindowDriver {
public:
    explicit WindowDriver(AppHarness& h) : h_(h) {
        marks_.install();
        h_.app->test_input_hook = [this] {
            ImGuiIO& io = ImGui::GetIO();
            if (frame_seconds > 0) io.DeltaTime = frame_seconds;
            // Queued after the backend's own events, so these win.
            io.AddMousePosEvent(mouse_.x, mouse_.y);
            io.AddMouseButtonEvent(ImGuiMouseButton_Left, left_);
            io.AddMouseButtonEvent(ImGuiMouseButton_Right, right_);
            if (wheel_ != 0) io.AddMouseWheelEvent(0, wheel_);
            wheel_ = 0;
            if (!typed_.empty()) {
                io.AddInputCharactersUTF8(typed_.c_str());
                typed_.clear();
            }
        };
    }
    ~WindowDriver() {
        marks_.uninstall();
        if (h_.app) h_.app->test_input_hook = nullptr;
    }
    WindowDriver(const WindowDriver&) = delete;
    WindowDriver& operator=(const WindowDriver&) = delete;

    void step() {
        ++marks_.frame;
        h_.app->step();
    }
    // When set, the time each frame advances Dear ImGui's clock by, whatever a frame takes on a
    // loaded machine: for the views' own waits (a search typed against its pause).
    float frame_seconds = 0;
    bool step_until(const std::function<bool()>& done, int ms = 20000) {
        return jevtest::step_until([this] { step(); }, done, ms);
    }
    // The rectangle a label was reported with on the last frame, if it was.
    std::optional<JevTestRect> seen(const std::string& label) const { return marks_.seen(label); }
    // The label that starts with `prefix` drawn on the last frame, if any.
    std::optional<std::string> seen_prefix(const std::string& prefix) const { return marks_.seen_prefix(prefix); }
    bool visible(const std::string& label, int ms = 5000) {
        return step_until([&] { return seen(label).has_value(); }, ms);
    }
    // False when the item is not drawn within five seconds. A list that is still filling moves its
    // rows: the press waits for the item to hold still a few frames, and a release that no longer
    // lands on it (nothing was clicked then) is pressed again where it went.
    bool click(const std::string& label) {
        if (!visible(label)) return false;
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!settled(label)) return false;
            const auto r = seen(label);
            mouse_ = ImVec2((r->min_x + r->max_x) / 2, (r->min_y + r->max_y) / 2);
            step();
            left_ = true;
            step();
            left_ = false;
            step();
            const auto after = seen(label);
            // An item that opened something may be reported again with an empty rectangle.
            const bool moved = after && after->max_x > after->min_x && after->max_y > after->min_y &&
                               (mouse_.x < after->min_x || mouse_.x >= after->max_x || mouse_.y < after->min_y ||
                                mouse_.y >= after->max_y);
            mouse_ = ImVec2(2, 2);
            step();
            if (!moved) return true;
        }
        return false;
    }
    // A right click on the middle of a label's rectangle (for its context menu).
    bool right_click(const std::string& label) {
        if (!visible(label) || !settled(label)) return false;
        const auto r = seen(label);
        mouse_ = ImVec2((r->min_x + r->max_x) / 2, (r->min_y + r->max_y) / 2);
        step();
        right_ = true;
        step();
        right_ = false;
        step();
        return true;
    }
    // Rests the mouse on the middle of a label's rectangle (for what shows only while hovered).
    bool hover(const std::string& label) {
        if (!visible(label) || !settled(label)) return false;
        const auto r = seen(label);
        mouse_ = ImVec2((r->min_x + r->max_x) / 2, (r->min_y + r->max_y) / 2);
        step();
        step();
        return true;
    }
    // Rests the mouse at a point for a frame.
    void move_to(ImVec2 at) {
        mouse_ = at;
        step();
    }
    // The left button goes down (or up) where the mouse rests, for a frame.
    void left_button(bool down) {
        left_ = down;
        step();
    }
    // A key pressed and released through SDL's queue, as the keyboard would.
    void press(SDL_Scancode sc) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.state = SDL_PRESSED;
        e.key.keysym.scancode = sc;
        e.key.keysym.sym = SDL_GetKeyFromScancode(sc);
        SDL_PushEvent(&e);
        e.type = SDL_KEYUP;
        e.key.state = SDL_RELEASED;
        SDL_PushEvent(&e);
        for (int i = 0; i < 4; ++i) step();
    }
    // Presses at `from`, moves to `to` over a few frames and releases there.
    void drag(ImVec2 from, ImVec2 to) {
        mouse_ = from;
        step();
        left_ = true;
        step();
        for (int i = 1; i <= 4; ++i) {
            mouse_ = ImVec2(from.x + (to.x - from.x) * i / 4, from.y + (to.y - from.y) * i / 4);
            step();
        }
        left_ = false;
        step();
        mouse_ = ImVec2(2, 2);
        step();
    }
    // Turns the wheel over a point (negative scrolls down), one notch a frame.
    void scroll_at(float x, float y, int notches) {
        mouse_ = ImVec2(x, y);
        for (int i = 0; i < (notches < 0 ? -notches : notches); ++i) {
            wheel_ = notches < 0 ? -1.0f : 1.0f;
            step();
        }
        step();
    }
    // Characters for the focused field, delivered on the next frame.
    void type(const std::string& text) {
        typed_ = text;
        step();
        step();
    }
    // Saves the next frame as a PNG in `dir`; JEV_KEEP_SCREENSHOTS=folder keeps a copy for a look.
    std::string screenshot(const std::string& dir, const std::string& name) {
        const std::string path = dir + "/" + name;
        h_.app->test_frame_path = path;
        step();
        keep_copy(path, name);
        return path;
    }

private:
    // The item drawn at one place for three frames running (at most two seconds).
    bool settled(const std::string& label) {
        std::optional<JevTestRect> last;
        int same = 0;
        return step_until(
            [&] {
                const auto r = seen(label);
                if (r && last && r->min_x == last->min_x && r->min_y == last->min_y && r->max_x == last->max_x &&
                    r->max_y == last->max_y)
                    ++same;
                else
                    same = 0;
                last = r;
                return r && same >= 2;
            },
            2000) ||
               seen(label).has_value();
    }

    AppHarness& h_;
    ItemMarks marks_;
    ImVec2 mouse_{2, 2};
    bool left_ = false;
    bool right_ = false;
    float wheel_ = 0;
    std::string typed_;
};

}  // namespace jevtest
