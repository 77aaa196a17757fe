// Media figures: image decoding against djpeg and pngtopnm on the same files, the frame that
// makes two 1080p textures (and one 4096 x 4096), and memory per cached 1080p image.
// Run under Xvfb: xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/bench_media
#include <SDL.h>
#include <SDL_opengl.h>
#include <benchmark/benchmark.h>
#include <stb_image_write.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "client/media/image_decoder.h"
#include "client/media/media_cache.h"
#include "client/media/texture_manager.h"

namespace fs = std::filesystem;
using namespace quarn::client;

namespace {

// The paths feed the command-line tools, while bytes holds the same files already in memory, so
// our decoder is timed without disk reads.
struct Files {
    std::string dir;
    std::vector<std::string> jpegs, pngs;
    std::string gif;
    std::vector<std::vector<uint8_t>> bytes;  // every file, for our decoder
    uint64_t decoded_pixels = 0;
};

std::vector<uint8_t> read_all(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// 12 MP photographs, 1080p screenshots and one 100-frame GIF, made once with ffmpeg.
const Files& files() {
    // The lambda runs once, on the first call, and that call pays for generating and reading
    // everything. Benchmarks therefore call files() before their timing loop starts.
    static Files f = [] {
        Files f;
        f.dir = (fs::temp_directory_path() / "jev_bench_media").string();
        fs::create_directories(f.dir);
        for (int i = 0; i < 40; ++i) {
            const std::string j = f.dir + "/p" + std::to_string(i) + ".jpg";
            // A file that already exists is reused whatever its contents, so after changing an
            // ffmpeg command the directory must be cleared for the change to take effect.
            if (!fs::exists(j))
                std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=4000x3000 -vf hue=h=" +
                             std::to_string(i * 9) + " -frames:v 1 -q:v 3 " + j).c_str());
            f.jpegs.push_back(j);
        }
        for (int i = 0; i < 59; ++i) {
            const std::string p = f.dir + "/s" + std::to_string(i) + ".png";
            if (!fs::exists(p))
                std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=1920x1080 -vf hue=h=" +
                             std::to_string(i * 6) + " -frames:v 1 " + p).c_str());
            f.pngs.push_back(p);
        }
        f.gif = f.dir + "/a.gif";
        if (!fs::exists(f.gif))
            std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25 -frames:v 100 " + f.gif).c_str());
        // The order matters: 40 JPEGs take indices 0 to 39, 59 PNGs take 40 to 98, and the GIF
        // comes last at 99. BM_DecodeOurs recognises the GIF by that last position.
        for (const auto& j : f.jpegs) f.bytes.push_back(read_all(j)), f.decoded_pixels += 4000ull * 3000;
        for (const auto& p : f.pngs) f.bytes.push_back(read_all(p)), f.decoded_pixels += 1920ull * 1080;
        f.bytes.push_back(read_all(f.gif));
        f.decoded_pixels += 320ull * 240 * 100;
        return f;
    }();
    return f;
}

// Returns the number after field in the process status, in kB, or 0 if no line starts with it.
// Pass the colon too, since the number is parsed from the character right after the field; atoll
// skips the padding and stops at the unit.
int64_t rss_kb(const char* field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field, 0) == 0) return std::atoll(line.c_str() + std::strlen(field));
    return 0;
}

void BM_DecodeOurs(benchmark::State& st) {
    const Files& f = files();
    // Read after files() has loaded the encoded data, so that data is already part of the
    // baseline. VmHWM never falls by itself, so the later difference shows only growth beyond the
    // highest point reached before the loop.
    const int64_t hwm_before = rss_kb("VmHWM:");
    for (auto _ : st) {
        for (size_t i = 0; i < f.bytes.size(); ++i) {
            // The third argument is true only for the GIF. The result goes out of scope on each
            // pass, so one decoded result is held at a time.
            auto r = AsyncImageDecoder::decode(i, f.bytes[i], i + 1 == f.bytes.size(), 4096);
            benchmark::DoNotOptimize(r.pixels.get());
        }
    }
    // kIsRate divides by elapsed time: 100 files over 2 iterations gives 200 divided by the
    // seconds taken.
    st.counters["images_per_s"] = benchmark::Counter(static_cast<double>(f.bytes.size()) * st.iterations(), benchmark::Counter::kIsRate);
    st.counters["peak_MiB_over_largest_image"] = static_cast<double>(rss_kb("VmHWM:") - hwm_before) / 1024.0;
}
BENCHMARK(BM_DecodeOurs)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_DecodeReferenceTools(benchmark::State& st) {
    const Files& f = files();
    for (auto _ : st) {
        // Each file costs a shell and a new process, and that start-up time is part of the
        // measured figure.
        for (const auto& j : f.jpegs) std::system(("djpeg " + j + " > /dev/null").c_str());
        for (const auto& p : f.pngs) std::system(("pngtopnm " + p + " > /dev/null").c_str());
    }
    // Counts 99 files per iteration, because the GIF is not given to either tool.
    st.counters["images_per_s"] = benchmark::Counter(static_cast<double>(f.jpegs.size() + f.pngs.size()) * st.iterations(),
                                                     benchmark::Counter::kIsRate);
}
// Wall time is needed here because the work happens in child processes, whose CPU time is not
// charged to this one.
BENCHMARK(BM_DecodeReferenceTools)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

struct Gl {
    SDL_Window* w = nullptr;
    SDL_GLContext c = nullptr;
    Gl() {
        SDL_Init(SDL_INIT_VIDEO);
        // The attributes must be set before the window is created, as SDL picks the window's pixel
        // format from them.
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        w = SDL_CreateWindow("bench", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        // If either step fails c stays null, which is what the benchmarks test before touching GL.
        // On success the new context is also made current on this thread.
        if (w) c = SDL_GL_CreateContext(w);
    }
};
Gl& gl() {
    static Gl g;
    return g;
}

void BM_TexturesFrame(benchmark::State& st) {
    if (!gl().c) {
        st.SkipWithError("no GL context (run under Xvfb)");
        return;
    }
    // The arguments are width, height and number of textures per frame.
    const int side_w = static_cast<int>(st.range(0)), side_h = static_cast<int>(st.range(1)), count = static_cast<int>(st.range(2));
    std::vector<uint8_t> px(static_cast<size_t>(side_w) * side_h * 4, 128);
    TextureManager tm;
    for (auto _ : st) {
        std::vector<uint64_t> made;
        for (int i = 0; i < count; ++i) made.push_back(tm.create(px.data(), side_w, side_h));
        // Waits until the driver has finished the uploads, so their cost falls inside the timed
        // part rather than being deferred.
        glFinish();
        // Destruction is kept out of the timing, and it stops textures piling up across the 20
        // iterations.
        st.PauseTiming();
        for (uint64_t t : made) tm.destroy(t);
        st.ResumeTiming();
    }
}
BENCHMARK(BM_TexturesFrame)->Args({1920, 1080, 2})->Args({4096, 4096, 1})->Unit(benchmark::kMillisecond)->Iterations(20);

// 300 distinct 1080p images decoded into the cache one after another, as a long scroll would.
void BM_CachedImageMemory(benchmark::State& st) {
    if (!gl().c) {
        st.SkipWithError("no GL context (run under Xvfb)");
        return;
    }
    for (auto _ : st) {
        // Declared before the cache so that it is destroyed after it, since the cache is given a
        // pointer to it.
        TextureManager tm;
        MediaCache cache;
        const std::string base = (fs::temp_directory_path() / "jev_bench_cache").string();
        // Starts from an empty directory, so files left by an interrupted run cannot affect the
        // result.
        fs::remove_all(base);
        cache.set_texture_manager(&tm);
        cache.set_cache_dir(base);
        cache.set_server_scope("bench");
        const int64_t before = rss_kb("RssAnon:");
        const int n = 300;
        std::vector<uint8_t> px(1920u * 1080 * 4);
        for (int i = 0; i < n; ++i) {
            for (size_t k = 0; k < px.size(); ++k) px[k] = static_cast<uint8_t>(k * (i + 1));
            std::vector<uint8_t> png;
            // The encoder may deliver its output in several chunks, so the callback appends each
            // one to png.
            stbi_write_png_to_func([](void* c, void* d, int sz) {
                auto* v = static_cast<std::vector<uint8_t>*>(c);
                v->insert(v->end(), static_cast<uint8_t*>(d), static_cast<uint8_t*>(d) + sz);
            }, &png, 1920, 1080, 4, px.data(), 1920 * 4);
            cache.inject_upload(1000 + i, "image/png", "i.png", std::move(png));
        }
        uint64_t texture_bytes = 0;
        int ready = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        while (std::chrono::steady_clock::now() < end && ready < n) {
            cache.process_pending();
            // Recounted from zero on each pass because the loop visits all entries again. If five
            // minutes pass first, the loop ends and the images counter shows fewer than 300.
            ready = 0;
            for (const auto& [id, e] : cache.all_entries()) ready += e.state == MediaState::Ready || e.state == MediaState::OnDisk;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Sampled before the settling wait, so it reflects the end of the scroll.
        const int64_t peak = rss_kb("RssAnon:");
        for (const auto& [id, e] : cache.all_entries()) texture_bytes += e.texture_bytes;
        // Five seconds with nothing drawn: the texture pass brings the total under its budget.
        const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(6500);
        while (std::chrono::steady_clock::now() < settle) {
            cache.process_pending();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        uint64_t after_bytes = 0;
        for (const auto& [id, e] : cache.all_entries()) after_bytes += e.texture_bytes;
        st.counters["images"] = ready;
        st.counters["rss_KiB_per_image"] = static_cast<double>(peak - before) / n;
        // Worked out from the dimensions, not measured: 1920 x 1080 x 4 bytes is 8100 KiB. All 300
        // at that size would take about 2373 MiB, a yardstick for the two held totals below.
        st.counters["texture_KiB_per_image"] = static_cast<double>(1920 * 1080 * 4) / 1024.0;
        st.counters["texture_MiB_held_at_end_of_scroll"] = static_cast<double>(texture_bytes) / (1 << 20);
        st.counters["texture_MiB_5s_later"] = static_cast<double>(after_bytes) / (1 << 20);
        fs::remove_all(base);
    }
}
// One iteration is the whole scroll, including PNG encoding and the fixed 6.5 second wait, so the
// counters are the result to read, not the time.
BENCHMARK(BM_CachedImageMemory)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
