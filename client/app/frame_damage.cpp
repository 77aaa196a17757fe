#include "client/app/frame_damage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quarn::client {

namespace {

struct Box {
    float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f;
    bool empty() const { return x1 <= x0 || y1 <= y0; }
    void add(float x, float y) {
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
    }
    void add(const ImVec4& r) {
        if (r.z <= r.x || r.w <= r.y) return;
        add(r.x, r.y);
        add(r.z, r.w);
    }
    Box clipped(const ImVec4& r) const {
        Box b = *this;
        b.x0 = std::max(b.x0, r.x);
        b.y0 = std::max(b.y0, r.y);
        b.x1 = std::min(b.x1, r.z);
        b.y1 = std::min(b.y1, r.w);
        return b;
    }
};

}  // namespace

FrameDamage::Result FrameDamage::compare(const ImDrawData* data, uint64_t textures, const float background[4]) {
    Frame& f = built_;
    f.valid = true;
    f.textures = textures;
    std::memcpy(f.background, background, sizeof f.background);
    f.count = data ? static_cast<size_t>(data->CmdListsCount) : 0;
    f.pos = data ? data->DisplayPos : ImVec2();
    f.size = data ? data->DisplaySize : ImVec2();
    f.scale = data ? data->FramebufferScale : ImVec2();
    if (f.lists.size() < f.count) f.lists.resize(f.count);
    for (size_t i = 0; i < f.count; ++i) {
        const ImDrawList* l = data->CmdLists[static_cast<int>(i)];
        List& c = f.lists[i];
        c.owner = l->_OwnerName;
        c.commands.clear();
        for (const ImDrawCmd& d : l->CmdBuffer)
            c.commands.push_back({d.ClipRect, d.TextureId, d.VtxOffset, d.IdxOffset, d.ElemCount, d.UserCallback,
                                  d.UserCallbackData});
        c.vertices.assign(l->VtxBuffer.Data, l->VtxBuffer.Data + l->VtxBuffer.Size);
        c.indices.assign(l->IdxBuffer.Data, l->IdxBuffer.Data + l->IdxBuffer.Size);
    }

    Result r;
    const Frame& o = drawn_;
    if (!o.valid || o.textures != f.textures || std::memcmp(o.background, f.background, sizeof f.background) != 0 ||
        o.pos.x != f.pos.x || o.pos.y != f.pos.y || o.size.x != f.size.x || o.size.y != f.size.y ||
        o.scale.x != f.scale.x || o.scale.y != f.scale.y) {
        r.changed = true;
        return r;
    }
    // What a list draws stays inside its commands' clip rectangles: a list laid out anew is
    // damaged there (before and after); one that kept its commands only where its triangles moved.
    Box damage;
    const auto list_area = [](const List& l, Box& b) {
        for (const Command& c : l.commands) b.add(c.clip);
    };
    // A window's list is left out of the frame while it draws nothing (an empty field whose
    // caret is off): the lists of both frames are paired in order by their window, and one
    // without a pair is damaged where it draws. Lists that swapped places: everything.
    const auto holds = [](const Frame& frame, size_t from, const char* owner) {
        for (size_t k = from; k < frame.count; ++k)
            if (frame.lists[k].owner == owner) return true;
        return false;
    };
    size_t i = 0, j = 0;
    while (i < o.count || j < f.count) {
        if (i < o.count && j < f.count && o.lists[i].owner != f.lists[j].owner) {
            const bool old_stays = holds(f, j, o.lists[i].owner), new_was = holds(o, i, f.lists[j].owner);
            if (old_stays && new_was) {
                r.changed = true;
                return r;
            }
            if (!old_stays) list_area(o.lists[i++], damage);
            else list_area(f.lists[j++], damage);
            continue;
        }
        if (j >= f.count) {
            list_area(o.lists[i++], damage);
            continue;
        }
        if (i >= o.count) {
            list_area(f.lists[j++], damage);
            continue;
        }
        const List& a = o.lists[i++];
        const List& b = f.lists[j++];
        bool same_layout = a.commands.size() == b.commands.size() && a.vertices.size() == b.vertices.size() &&
                           a.indices.size() == b.indices.size();
        for (size_t k = 0; same_layout && k < a.commands.size(); ++k) {
            const Command& x = a.commands[k];
            const Command& y = b.commands[k];
            same_layout = std::memcmp(&x.clip, &y.clip, sizeof x.clip) == 0 && x.texture == y.texture &&
                          x.vtx_offset == y.vtx_offset && x.idx_offset == y.idx_offset &&
                          x.elem_count == y.elem_count && x.callback == y.callback &&
                          x.callback_data == y.callback_data;
        }
        if (same_layout && !a.indices.empty())
            same_layout = std::memcmp(a.indices.data(), b.indices.data(), a.indices.size() * sizeof(ImDrawIdx)) == 0;
        if (!same_layout) {
            list_area(a, damage);
            list_area(b, damage);
            continue;
        }
        if (a.vertices.empty() ||
            std::memcmp(a.vertices.data(), b.vertices.data(), a.vertices.size() * sizeof(ImDrawVert)) == 0)
            continue;
        // A callback draws what the triangles do not show: the whole list again.
        if (std::any_of(b.commands.begin(), b.commands.end(), [](const Command& c) { return c.callback != nullptr; })) {
            list_area(b, damage);
            continue;
        }
        for (const Command& c : b.commands) {
            Box moved;
            for (unsigned int t = 0; t + 2 < c.elem_count; t += 3) {
                const size_t v[3] = {c.vtx_offset + b.indices[c.idx_offset + t], c.vtx_offset + b.indices[c.idx_offset + t + 1],
                                     c.vtx_offset + b.indices[c.idx_offset + t + 2]};
                bool differs = false;
                for (const size_t n : v)
                    differs = differs || std::memcmp(&a.vertices[n], &b.vertices[n], sizeof(ImDrawVert)) != 0;
                if (!differs) continue;
                for (const size_t n : v) {
                    moved.add(a.vertices[n].pos.x, a.vertices[n].pos.y);
                    moved.add(b.vertices[n].pos.x, b.vertices[n].pos.y);
                }
            }
            if (moved.x1 < moved.x0) continue;
            // A thin triangle still covers the pixels it touches: a pixel of margin, kept inside
            // the command's clip rectangle.
            moved.x0 -= 1;
            moved.y0 -= 1;
            moved.x1 += 1;
            moved.y1 += 1;
            const Box in = moved.clipped(c.clip);
            if (!in.empty()) damage.add(ImVec4(in.x0, in.y0, in.x1, in.y1));
        }
    }
    if (damage.empty()) {
        r.changed = false;
        r.whole = false;
        // Nothing shown differs; the built frame is as good as the drawn one.
        return r;
    }
    r.changed = true;
    const Box screen = damage.clipped(ImVec4(f.pos.x, f.pos.y, f.pos.x + f.size.x, f.pos.y + f.size.y));
    if (screen.empty()) {
        r.changed = false;
        r.whole = false;
        return r;
    }
    r.rect = ImVec4(std::floor(screen.x0), std::floor(screen.y0), std::ceil(screen.x1), std::ceil(screen.y1));
    // Past half the window one pass over all of it costs about as much.
    const float area = (r.rect.z - r.rect.x) * (r.rect.w - r.rect.y);
    r.whole = area * 2 > f.size.x * f.size.y;
    return r;
}

void FrameDamage::accept() {
    if (built_.valid) std::swap(drawn_, built_);
}

}  // namespace quarn::client
