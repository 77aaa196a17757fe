// The settings window in the real client under X: the time from setting the open flag to the
// first presented frame (the device lists filled in that frame, as on every first opening),
// and the cost of a frame while a search draws the groups of every page, next to the same
// window showing one page and to the window closed.
//
// usage: bench_settings [--opens N] [--frames N]   (under an X server, e.g. xvfb-run -a)
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "client/app/app.h"
#include "client/ui/ui_manager.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

struct Stats {
    double median = 0, p95 = 0, max = 0;
};

Stats stats(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    Stats s;
    if (v.empty()) return s;
    s.median = v[v.size() / 2];
    s.p95 = v[std::min(v.size() - 1, v.size() * 95 / 100)];
    s.max = v.back();
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    int opens = 30, frames = 300;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--opens") == 0) opens = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--frames") == 0) frames = std::max(10, std::atoi(argv[i + 1]));
    }
    char tmpl[] = "/tmp/bench_settings_XXXXXX";
    if (!mkdtemp(tmpl)) return 2;
    const std::string dir = tmpl;
    const std::string old = std::filesystem::current_path().string();
    if (chdir(dir.c_str()) != 0) return 2;
    int result = 0;
    {
        quarn::client::App app;
        app.test_mode = true;
        char name[] = "jev_client";
        char* args[] = {name, nullptr};
        if (!app.init(1, args)) {
            std::fprintf(stderr, "no window on this display\n");
            result = 1;
        } else {
            auto& ui = *app.ui;
            for (int i = 0; i < 10; ++i) app.step();
            std::vector<double> open_ms;
            for (int i = 0; i < opens; ++i) {
                ui.settings_window.input_devices.clear();
                ui.settings_window.output_devices.clear();
                ui.settings_open = true;
                // The first opening also connects to the sound server for the device lists.
                const auto t0 = Clock::now();
                app.step();
                open_ms.push_back(ms_since(t0));
                ui.settings_open = false;
                app.step();
                app.step();
            }
            // Frame build: from the input hook (before NewFrame) to the frame hook (after Render).
            Clock::time_point b0;
            double built = 0;
            app.test_input_hook = [&] { b0 = Clock::now(); };
            app.test_frame_hook = [&] { built = ms_since(b0); };
            const auto run = [&](bool open, const char* filter) {
                ui.settings_open = open;
                std::snprintf(ui.settings_window.filter, sizeof ui.settings_window.filter, "%s", filter);
                for (int i = 0; i < 5; ++i) app.step();
                std::vector<double> v;
                for (int i = 0; i < frames; ++i) {
                    app.step();
                    v.push_back(built);
                }
                return stats(v);
            };
            const Stats closed = run(false, "");
            const Stats one_page = run(true, "");
            const Stats search = run(true, "e");  // a letter nearly every group title or keyword holds
            int pages = 0;
            for (bool m : ui.settings_window.page_matched) pages += m;
            const Stats o = stats(open_ms);
            std::printf("open flag to first presented frame (device lists included), %d openings: median %.2f ms, p95 %.2f ms, max %.2f ms\n",
                        opens, o.median, o.p95, o.max);
            std::printf("frame build, window closed:          median %.2f ms, p95 %.2f ms\n", closed.median, closed.p95);
            std::printf("frame build, one page:               median %.2f ms, p95 %.2f ms\n", one_page.median, one_page.p95);
            std::printf("frame build, search over %d pages:    median %.2f ms, p95 %.2f ms\n", pages, search.median, search.p95);
            std::printf("search cost over the closed window:  %.2f ms (median)\n", search.median - closed.median);
            app.shutdown();
        }
    }
    if (chdir(old.c_str()) != 0) std::perror("chdir");
    std::filesystem::remove_all(dir);
    return result;
}
