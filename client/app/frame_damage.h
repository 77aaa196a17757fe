// What a built frame changes against the last one drawn: nothing, one rectangle, or the whole
// window. A software renderer pays for every pixel it fills, so a frame in which only a meter or
// a timer moves is drawn and shown for that rectangle alone.
#pragma once

#include <cstdint>
#include <vector>

#include "imgui.h"

namespace quarn::client {

class FrameDamage {
public:
    struct Result {
        bool changed = false;
        // Everything is drawn again: the window's size, a texture, the colour behind it or the
        // lists' order changed, or nothing was drawn before.
        bool whole = true;
        // In display coordinates (as the draw commands' clip rectangles), whole pixels.
        ImVec4 rect{0, 0, 0, 0};
    };

    // Compares `data` (with what else decides the pixels) with the frame last accepted.
    Result compare(const ImDrawData* data, uint64_t textures, const float background[4]);
    // The frame last compared becomes the one drawn.
    void accept();
    // The next frame is drawn whole.
    void forget() { drawn_.valid = false; }

private:
    struct Command {
        ImVec4 clip;
        ImTextureID texture;
        unsigned int vtx_offset, idx_offset, elem_count;
        ImDrawCallback callback;
        void* callback_data;
    };
    struct List {
        // The window's name it belongs to (Dear ImGui keeps it for the window's life), so that a
        // list that went or came is told from one that changed.
        const char* owner = nullptr;
        std::vector<Command> commands;
        std::vector<ImDrawVert> vertices;
        std::vector<ImDrawIdx> indices;
    };
    struct Frame {
        bool valid = false;
        uint64_t textures = 0;
        float background[4] = {};
        ImVec2 pos, size, scale;
        std::vector<List> lists;
        size_t count = 0;  // lists in use; the rest keep their storage for the next frame
    };
    Frame drawn_, built_;
};

}  // namespace quarn::client
