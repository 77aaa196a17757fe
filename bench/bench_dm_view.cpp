// The DM conversation view in the real client under X, signed in to the fixture server: a
// one-to-one conversation of 500 messages, every fifth with a picture the server serves.
// 1. The wheel scrolls from the newest message to the oldest and back while the pictures download:
//    every download asked for is checked against the rows on screen in that frame.
// 2. With the pictures decoded, the wheel scrolls the whole conversation up and down again: frame
//    times from NewFrame to Render and to glFinish, p50 and p99.
// 3. The same conversation in the account's DM history on disk with only the newest 100 in memory:
//    the wheel scrolls to the top while the older pages of 50 come in; the whole step of each frame
//    in which a page arrived (reading it from disk, prepending it, drawing at the kept anchor).
//
// usage: bench_dm_view [--shot PATH]   (under an X server, e.g. xvfb-run -a -s "-screen 0 1920x1080x24")
#include <GL/gl.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <stb_image_write.h>

#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bench/real_window.h"
#include "client/app/test_hooks.h"

namespace {

using bench::Clock;
using bench::ms_since;
using bench::pct;
using Message = quarn::client::AppState::DmDisplayMessage;

constexpr uint64_t kConv = 4242;
constexpr uint32_t kPeer = 900;
constexpr int kMessages = 500;
constexpr uint64_t kFirstMedia = 70000;

// A 480 x 320 picture with a gradient, so that it compresses like a photo would not but decodes
// to a real texture.
std::vector<uint8_t> picture(int seed) {
    const int w = 480, h = 320;
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 3];
            p[0] = static_cast<uint8_t>(x + seed * 13);
            p[1] = static_cast<uint8_t>(y * 2 + seed * 7);
            p[2] = static_cast<uint8_t>((x ^ y) + seed);
        }
    std::vector<uint8_t> out;
    stbi_write_png_to_func(
        [](void* ctx, void* data, int size) {
            auto* o = static_cast<std::vector<uint8_t>*>(ctx);
            o->insert(o->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
        },
        &out, w, h, 3, px.data(), w * 3);
    return out;
}

Message make_message(int i, uint32_t own, const std::string& own_name) {
    static const char* kTexts[] = {
        "did you see the photos from the weekend?",
        "**yes**, the second one is `great`",
        "> quoted from earlier\nand my answer below it with *emphasis*",
        ("a longer message that wraps over more than one line when the view is narrow enough, with a link "
         "https://example.org/some/path in the middle and a few more words at the end of it"),
        "ok :smile:",
        "```\nlet x = compute();\n```",
    };
    Message m;
    m.message_id = 1000 + static_cast<uint64_t>(i);
    m.conversation_id = kConv;
    const bool mine = (i / 3) % 2 == 0;
    m.sender_id = mine ? own : kPeer;
    m.sender_name = mine ? own_name : "peer";
    m.content = kTexts[i % 6];
    // 30 s apart, and a new group (a gap of 400 s) at every seventh.
    m.timestamp = 1700000000000 + static_cast<int64_t>(i) * 30000 + static_cast<int64_t>(i / 7) * 370000;
    if (i % 5 == 0) {
        const uint64_t id = kFirstMedia + static_cast<uint64_t>(i);
        m.attachments.push_back({id, "photo" + std::to_string(i) + ".png", "image/png", false, {}, 0});
    }
    return m;
}

// The rows the view reported in the frame being built, by message id.
struct RowLog {
    JevTestHooks hooks{};
    JevTestRect last{};
    std::vector<std::pair<uint64_t, JevTestRect>> rows;
    void install() {
        hooks.on_item_add = [](void* u, uint32_t, const JevTestRect& r) { static_cast<RowLog*>(u)->last = r; };
        hooks.on_item_info = [](void* u, uint32_t, const char* label, int32_t, const char*) {
            auto* log = static_cast<RowLog*>(u);
            if (std::strncmp(label, "##dmrow_", 8) == 0)
                log->rows.emplace_back(std::strtoull(label + 8, nullptr, 10), log->last);
        };
        hooks.user_data = this;
        jev_set_test_hooks(&hooks);
    }
    void uninstall() {
        if (jev_test_hooks() == &hooks) jev_set_test_hooks(nullptr);
    }
};

// Bytes the C allocator has handed out and not had back (small blocks and mapped ones).
double heap_mib() {
    const struct mallinfo2 m = mallinfo2();
    return static_cast<double>(m.uordblks + m.hblkhd) / (1024.0 * 1024.0);
}

// What the allocator holds from the system, free blocks inside its arenas included.
double heap_held_mib() {
    const struct mallinfo2 m = mallinfo2();
    return static_cast<double>(m.arena + m.hblkhd) / (1024.0 * 1024.0);
}

double rss_mib() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

ImGuiWindow* list_window() {
    for (ImGuiWindow* w : GImGui->Windows)
        if (std::strstr(w->Name, "##dm_msg_scroll_") && w->Active) return w;
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    std::string shot;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--shot") == 0) shot = argv[i + 1];
    bench::Rig rig("bench_dm_view", {"--media-dir", "media"});
    if (!rig.ok) return 2;
    std::filesystem::create_directories(rig.dir + "/media/serve");
    for (int i = 0; i < kMessages; i += 5) {
        const uint64_t id = kFirstMedia + static_cast<uint64_t>(i);
        const std::string base = rig.dir + "/media/serve/" + std::to_string(id);
        const std::vector<uint8_t> png = picture(i);
        std::ofstream(base + ".bin", std::ios::binary).write(reinterpret_cast<const char*>(png.data()),
                                                             static_cast<std::streamsize>(png.size()));
        std::ofstream(base + ".json") << "{\"name\": \"photo" << i << ".png\", \"mime\": \"image/png\"}";
    }
    auto app = bench::signed_in_app(rig.port);
    if (!app) return 2;
    auto& s = app->state;
    auto& cache = s.media_cache;

    std::map<uint64_t, uint64_t> row_of_media;  // media id -> message id
    {
        quarn::DmConversationDescriptor c;
        c.conversation_id = kConv;
        c.participant_ids = {s.own_user_id, kPeer};
        c.participant_names = {s.own_username, "peer"};
        s.dm_conversations = {c};
        auto& rows = s.dm_messages[kConv];
        for (int i = 0; i < kMessages; ++i) {
            rows.push_back(make_message(i, s.own_user_id, s.own_username));
            for (const auto& a : rows.back().attachments) row_of_media[a.media_id] = rows.back().message_id;
        }
        s.dm_history_complete.insert(kConv);
        s.dm_area_open = true;
        s.friends_view_open = false;
        s.current_dm_id = kConv;
        s.scroll_to_bottom = true;
    }
    app->test_mode = true;
    bench::pump(*app, 1000, [] { return false; });
    const double heap_before = heap_mib(), held_before = heap_held_mib(), rss_before = rss_mib();

    float wheel = 0;
    Clock::time_point t0;
    std::vector<double> build, finish;
    RowLog log;
    app->test_input_hook = [&] {
        t0 = Clock::now();
        log.rows.clear();
        ImGuiIO& io = ImGui::GetIO();
        io.AddMousePosEvent(io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.4f);
        io.AddMouseWheelEvent(0, wheel);
    };
    app->test_frame_hook = [&] { build.push_back(ms_since(t0)); };

    // Steps with the wheel turning `dir` a notch per frame until the list stops moving at its end.
    auto scroll_to_end = [&](float dir, const std::function<void()>& after_frame) {
        wheel = dir;
        int still = 0, frames = 0;
        float last = -1;
        while (still < 20 && frames < 5000) {
            app->step();
            glFinish();
            finish.push_back(ms_since(t0));
            after_frame();
            const ImGuiWindow* w = list_window();
            const float y = w ? w->Scroll.y : -1;
            still = y == last ? still + 1 : 0;
            last = y;
            ++frames;
        }
        wheel = 0;
        return frames;
    };

    // 1. Downloads while scrolling.
    std::set<uint64_t> asked(cache.requested.begin(), cache.requested.end());
    size_t requests = 0, off_screen = 0;
    auto check_requests = [&] {
        const ImGuiWindow* w = list_window();
        const float top = w ? w->InnerClipRect.Min.y : 0, bottom = w ? w->InnerClipRect.Max.y : 0;
        for (uint64_t id : cache.requested) {
            if (asked.count(id)) continue;
            asked.insert(id);
            ++requests;
            // The row's band runs from its top to the next drawn row's top.
            float from = std::numeric_limits<float>::max(), to = std::numeric_limits<float>::max();
            const uint64_t row = row_of_media.count(id) ? row_of_media[id] : 0;
            for (const auto& [mid, r] : log.rows)
                if (mid == row) from = r.min_y;
            for (const auto& [mid, r] : log.rows)
                if (r.min_y > from && r.min_y < to) to = r.min_y;
            if (to == std::numeric_limits<float>::max()) to = from + 1000;
            if (row == 0 || from == std::numeric_limits<float>::max() || to < top || from > bottom) {
                ++off_screen;
                std::fprintf(stderr, "download of %llu asked for a row off screen\n", static_cast<unsigned long long>(id));
            }
        }
    };
    log.install();
    const int up_frames = scroll_to_end(1.0f, check_requests);
    const int down_frames = scroll_to_end(-1.0f, check_requests);
    log.uninstall();
    auto ready = [&] {
        size_t n = 0;
        for (const auto& [id, row] : row_of_media) n += cache.get_state(id) == 4;
        return n;
    };
    bench::pump(*app, 30000, [&] { return ready() == row_of_media.size() && !cache.busy(); });
    // The pictures' cost in the heap (with llvmpipe a texture's pixels are in it too), against
    // their RGBA size.
    const double heap_pictures = heap_mib() - heap_before, held_pictures = heap_held_mib() - held_before,
                 rss_pictures = rss_mib() - rss_before;
    const double rgba_mib = 480.0 * 320.0 * 4.0 * static_cast<double>(row_of_media.size()) / (1024.0 * 1024.0);
    std::printf("DM view, %d messages, %zu pictures\n", kMessages, row_of_media.size());
    std::printf("  heap: +%.1f MiB with the pictures decoded, %.2f MiB a picture, %.2fx their RGBA size (%.1f MiB)\n",
                heap_pictures, heap_pictures / static_cast<double>(row_of_media.size()), heap_pictures / rgba_mib, rgba_mib);
    std::printf("  held from the system (free blocks in the arenas too): +%.1f MiB, %.2fx; resident: +%.1f MiB, %.2fx\n",
                held_pictures, held_pictures / rgba_mib, rss_pictures, rss_pictures / rgba_mib);
    std::printf("  download pass: %d frames up, %d down; %zu downloads asked, %zu for rows off screen; %zu pictures ready\n",
                up_frames, down_frames, requests, off_screen, ready());

    // 2. Frame times over the decoded pictures.
    build.clear();
    finish.clear();
    const int up2 = scroll_to_end(1.0f, [] {});
    const int down2 = scroll_to_end(-1.0f, [] {});
    size_t again = 0;
    for (uint64_t id : cache.requested) again += !asked.count(id);
    std::printf("  scroll pass: %d frames up, %d down; build p50 / p99 %.3f / %.3f ms, to glFinish p50 / p99 %.3f / %.3f ms; "
                "%zu pictures ready, %zu new downloads\n",
                up2, down2, pct(build, 0.5), pct(build, 0.99), pct(finish, 0.5), pct(finish, 0.99), ready(), again);
    if (!shot.empty()) {
        wheel = 1;
        for (int i = 0; i < 20; ++i) app->step();
        wheel = 0;
        bench::pump(*app, 3000, [&] { return !cache.busy(); });
        app->test_frame_path = shot;
        app->step();
    }
    // 3. Older pages from the history on disk.
    std::vector<double> page_frames, other_frames;
    size_t paged_rows = 0;
    {
        auto& rows = s.dm_messages[kConv];
        app->dm_history.begin_batch();
        for (const Message& m : rows) app->dm_history.store_message(m);
        app->dm_history.end_batch();
        rows.erase(rows.begin(), rows.end() - 100);
        s.dm_history_complete.erase(kConv);
        s.dm_oldest_loaded.erase(kConv);
        s.scroll_to_bottom = true;
        for (int i = 0; i < 10; ++i) app->step();
        wheel = 1.0f;
        int still = 0;
        float last = -1;
        for (int frames = 0; frames < 5000 && (still < 20 || !s.dm_history_complete.count(kConv)); ++frames) {
            const size_t before = rows.size();
            const auto t = Clock::now();
            app->step();
            glFinish();
            (rows.size() > before ? page_frames : other_frames).push_back(ms_since(t));
            const ImGuiWindow* w = list_window();
            const float y = w ? w->Scroll.y : -1;
            still = y == last ? still + 1 : 0;
            last = y;
        }
        wheel = 0;
        paged_rows = rows.size();
        std::printf("  history pages: %zu messages in memory after %zu pages from disk; page frame median / max %.3f / %.3f ms, "
                    "other frames p50 / p99 %.3f / %.3f ms\n",
                    rows.size(), page_frames.size(), pct(page_frames, 0.5), pct(page_frames, 1.0), pct(other_frames, 0.5),
                    pct(other_frames, 0.99));
    }
    app->test_input_hook = nullptr;
    app->test_frame_hook = nullptr;
    app->shutdown();
    return off_screen == 0 && paged_rows == kMessages ? 0 : 1;
}
