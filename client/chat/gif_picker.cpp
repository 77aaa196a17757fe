/*
 * Runs the GIF library popup frame by frame: opening, delayed search, tile grid, and the tag
 * editor under it. A caller sets open_request and then calls render, which resets the search,
 * draws what the state's library list holds and returns the clicked GIF's id. Searches, tag
 * changes and removals go out as records; the list itself is not altered here, so their results
 * show once the state's list changes. The set of hovered tiles carries over from one frame to the
 * next and decides which tiles animate.
 */
#include "client/chat/gif_picker.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "client/app/test_hooks.h"
#include "client/ui/imgui_compat.h"
#include "client/ui/ui_scale.h"
#include "core/message_type.h"
#include "core/paths.h"

namespace quarn::client {

namespace {

// GetColorU32 also multiplies in the style's global alpha, so the tiles fade along with the popup.
ImU32 col_u32(const Color4& c, float alpha) { return ImGui::GetColorU32(ImVec4(c.r, c.g, c.b, c.a * alpha)); }

template <typename R>
void send_record(NetworkClient& net, MessageType t, const R& record) {
    BinaryWriter w;
    serialize(w, record);
    net.send(t, w);
}

// The texture range that shows the middle square of a w x h picture.
void centred_square(int w, int h, ImVec2& uv0, ImVec2& uv1) {
    // The whole picture is the answer for a square one, and for a size not known yet, which would
    // divide by zero below.
    uv0 = ImVec2(0, 0);
    uv1 = ImVec2(1, 1);
    if (w <= 0 || h <= 0) return;
    const float a = static_cast<float>(w) / static_cast<float>(h);
    if (a > 1) {
        // For 200 x 100, a is 2 and m is 0.25: u runs from 0.25 to 0.75, the middle 100 pixels.
        const float m = (1 - 1 / a) / 2;
        uv0.x = m;
        uv1.x = 1 - m;
    } else if (a < 1) {
        // For 100 x 200, a is 0.5 and m is 0.25, so a quarter is cut from the top and from the
        // bottom.
        const float m = (1 - a) / 2;
        uv0.y = m;
        uv1.y = 1 - m;
    }
}

}  // namespace

// An empty query is sent like any other; it is what goes out after each opening.
void GifPicker::send_search(NetworkClient& net) {
    GifLibrarySearchRequest r;
    r.query = query;
    r.limit = kLimit;
    send_record(net, MessageType::GifLibrarySearchRequest, r);
}

uint64_t GifPicker::render(AppState& state, NetworkClient& net) {
    const float s = ui_scale();
    const Theme& th = state.theme;
    // The request is taken here because OpenPopup has to run in the same window and id scope as
    // BeginPopup below.
    if (open_request) {
        open_request = false;
        ImGui::OpenPopup("##gif_picker");
        query[0] = 0;
        last_sent = "\x01";
        tag_edit_id = 0;
        last_edit = state.now();
    }
    ImGui::SetNextWindowSize(ImVec2(380 * s, 440 * s), ImGuiCond_Appearing);
    // EndPopup belongs to a BeginPopup that returned true, so a closed popup leaves here without
    // it.
    if (!ImGui::BeginPopup("##gif_picker")) {
        open = false;
        return 0;
    }
    open = true;
    ImGui::TextUnformatted("GIF Library");
    ImGui::SameLine();
    ImGui::TextDisabled("(%zu)", state.gif_library.size());
    ImGui::SetNextItemWidth(-1);
    if (ImGui::IsWindowAppearing()) ui::focus_next_item();
    if (ImGui::InputTextWithHint("##gif_search", "Search by name or tag...", query, sizeof query)) last_edit = state.now();
    ui::mark_for_tests("##gif_search");
    const bool changed = last_sent != query || state.gif_library_stale;
    // Each edit restarts the wait: with edits at 1000 and 1150 ms the search goes out in the first
    // frame from 1350 ms on. Setting last_edit to 0 then marks it as sent.
    if (changed && last_edit != 0 && state.now() - last_edit >= kDebounceMs) {
        last_sent = query;
        state.gif_library_stale = false;
        last_edit = 0;
        send_search(net);
    }
    if (last_edit != 0) state.animating = true;  // keep frames coming until the search goes out
    ImGui::Separator();

    uint64_t chosen = 0;
    ImGui::BeginChild("##gif_grid", ImVec2(0, 330 * s));
    if (state.gif_library.empty()) {
        ImGui::Spacing();
        if (!state.gif_library_loaded)
            ImGui::TextDisabled("Loading...");
        else if (query[0] != 0)
            ImGui::Text("No GIFs match \"%s\".", query);
        else
            ImGui::TextWrapped("No GIFs yet. Post a .gif in a channel and it lands here automatically.");
    }
    const float t = 96 * s;
    // At scale 1 a tile and its gap take 102 pixels, so a width of 360 gives three columns. The
    // minimum of one also keeps the modulo below from dividing by zero.
    const int columns = std::max(1, static_cast<int>(ImGui::GetContentRegionAvail().x / (t + 6 * s)));
    const float rounding = th.frame_rounding;
    int column = 0;
    for (const GifLibraryEntry& e : state.gif_library) {
        if (column > 0) ImGui::SameLine();
        column = (column + 1) % columns;
        // The button and context menu ids are the same text for every tile; the pushed id tells
        // them apart.
        ImGui::PushID(static_cast<int>(static_cast<uint32_t>(e.media_id)));
        uint64_t texture = 0;
        int w = 0, h = 0;
        if (CachedMedia* m = state.media_cache.get(e.media_id); m && m->state == MediaState::Ready) {
            // Whether the mouse is over the tile is known only after its button, so this reads
            // last frame's answer and the animation starts one frame late. The modulo keeps the
            // clock within 32 bits.
            if (m->animated)
                texture = hovered.count(e.media_id) ? m->anim.texture_at(static_cast<int32_t>(now_ms() % 100000))
                                                    : m->anim.first();
            else
                texture = m->texture;
            w = m->width;
            h = m->height;
        }
        // A tile still showing its placeholder cannot be chosen.
        if (ImGui::InvisibleButton("##g", ImVec2(t, t)) && texture != 0) chosen = e.media_id;
        ui::mark_for_tests(("##gif_" + std::to_string(e.media_id)).c_str());
        const bool hot = ImGui::IsItemHovered();
        const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
        if (ImGui::IsItemVisible()) {
            // Tiles scrolled out of view ask for no download, so opening a long library does not
            // fetch it whole.
            state.media_cache.want_download(e.media_id, net);
            ImDrawList* dl = ImGui::GetWindowDrawList();
            if (texture != 0) {
                ImVec2 uv0, uv1;
                centred_square(w, h, uv0, uv1);
                dl->AddImageRounded(ui::gl_texture_id(texture), a, b, uv0, uv1, IM_COL32_WHITE, rounding);
            } else {
                dl->AddRectFilled(a, b, col_u32(th.frame_bg, 0.6f), rounding);
                const ImVec2 sz = ImGui::CalcTextSize("...");
                dl->AddText(ImVec2((a.x + b.x - sz.x) / 2, (a.y + b.y - sz.y) / 2), col_u32(th.text, 1), "...");
            }
            if (hot)
                dl->AddRect(a, b, col_u32(th.button_hovered, 0.9f), rounding, 0, 2);
            else
                dl->AddRect(a, b, col_u32(th.separator, 0.35f), rounding, 0, 1);
        }
        if (hot) {
            hovered.insert(e.media_id);
            state.animating = true;
            if (e.tags.empty())
                ImGui::SetTooltip("%s", e.name.c_str());
            else
                ImGui::SetTooltip("%s\n#%s", e.name.c_str(), e.tags.c_str());
        } else {
            hovered.erase(e.media_id);
        }
        if (state.gif_library_can_manage && ImGui::BeginPopupContextItem("##gctx")) {
            const bool edit = ImGui::MenuItem("Edit tags");
            ui::mark_for_tests("Edit tags");
            if (edit) {
                tag_edit_id = e.media_id;
                // At most 255 bytes are taken, which leaves room for the terminator.
                const size_t n = std::min(e.tags.size(), sizeof tags - 1);
                std::memcpy(tags, e.tags.data(), n);
                tags[n] = 0;
            }
            const bool remove = ImGui::MenuItem("Remove from library...");
            ui::mark_for_tests("Remove from library...");
            if (remove) {
                // The answer comes after this loop has moved on, so the id is copied. The client
                // is held by reference and must outlive the question.
                const uint64_t id = e.media_id;
                state.ask_confirm("Remove this GIF from the server library?", "Messages that already use it keep it.",
                                  "Remove", [&net, id] {
                                      GifLibraryRemoveRequest r;
                                      r.media_id = id;
                                      send_record(net, MessageType::GifLibraryRemoveRequest, r);
                                  });
            }
            ImGui::EndPopup();
        }
        ImGui::PopID();
    }
    ImGui::EndChild();
    // Drawn outside the grid's child window, so the editor stays in place while the tiles scroll.
    if (tag_edit_id != 0) {
        ImGui::Separator();
        ImGui::Text("Tags for #%llu", static_cast<unsigned long long>(tag_edit_id));
        ImGui::SetNextItemWidth(240 * s);
        ImGui::InputTextWithHint("##gif_tags", "space separated", tags, sizeof tags);
        ImGui::SameLine();
        const bool save = ImGui::Button("Save##gif_tags");
        ui::mark_for_tests("Save##gif_tags");
        if (save) {
            GifLibraryTagRequest r;
            r.media_id = tag_edit_id;
            r.tags = tags;
            send_record(net, MessageType::GifLibraryTagRequest, r);
            tag_edit_id = 0;
        }
        ImGui::SameLine();
        if (ImGui::Button("Cancel##gif_tags")) tag_edit_id = 0;
    }
    // Must come before EndPopup, as it closes the popup being drawn.
    if (chosen != 0) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return chosen;
}

}  // namespace quarn::client
