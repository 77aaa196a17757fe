// Send to screen between two client processes (tests/tools/app_driver, under X) through the
// fixture's DM world, both windows unfocused and waiting for events as the client's loop does:
// from the moment one side seals a DM to the end of the first frame of the other side that holds
// it, on the one steady clock of the machine. The direction alternates; the receiver is left idle
// between messages, so that every message has to wake it.
//
// usage: bench_dm_latency [--messages N]   (under an X server, e.g. xvfb-run -a -s "-screen 0 1920x1080x24")
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/real_window.h"
#include "tests/client/app/driver_process.h"

int main(int argc, char** argv) {
    int messages = 200;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--messages") == 0) messages = std::max(10, std::atoi(argv[i + 1]));
    bench::Rig rig("bench_dm_latency", {"--user", "bob:bob-pass", "--dm-world"});
    if (!rig.ok) return 2;
    std::vector<double> ms;
    {
        std::filesystem::create_directories(rig.dir + "/a");
        std::filesystem::create_directories(rig.dir + "/b");
        jevtest::Driver a(rig.dir + "/a", {{"XDG_CONFIG_HOME", rig.dir + "/a/config"}});
        jevtest::Driver b(rig.dir + "/b", {{"XDG_CONFIG_HOME", rig.dir + "/b/config"}});
        const std::string port = std::to_string(rig.port);
        // The fixture numbers accounts in the order of --user: bench 7, bob 8.
        if (a.cmd("login " + port + " bench bench-pass") != "ok" || b.cmd("login " + port + " bob bob-pass") != "ok" ||
            a.cmd("dm_open 8").rfind("ok ", 0) != 0 || b.cmd("dm_open 7").rfind("ok ", 0) != 0 ||
            a.cmd("unfocus") != "ok" || b.cmd("unfocus") != "ok") {
            std::fprintf(stderr, "the clients did not sign in and open their DM\n");
            return 2;
        }
        for (int i = 0; i < messages + 10; ++i) {
            jevtest::Driver& from = i % 2 ? b : a;
            jevtest::Driver& to = i % 2 ? a : b;
            const std::string text = "latency probe " + std::to_string(i);
            usleep(40000);  // both sides back in their wait
            const std::string sent = from.cmd("dm_send_at " + text);
            const std::string seen = to.cmd("dm_seen_at " + text);
            if (sent.rfind("ok ", 0) != 0 || seen.rfind("ok ", 0) != 0) {
                std::fprintf(stderr, "message %d: %s / %s\n", i, sent.c_str(), seen.c_str());
                return 1;
            }
            const double took = static_cast<double>(std::stoll(seen.substr(3)) - std::stoll(sent.substr(3))) / 1000.0;
            if (took > 250) std::fprintf(stderr, "message %d (%s): %.1f ms\n", i, i % 2 ? "b to a" : "a to b", took);
            if (i >= 10) ms.push_back(took);
        }
    }
    size_t slow = 0;
    for (double v : ms) slow += v > 250;
    std::printf("DM send to screen, two unfocused clients, %zu messages: median %.2f ms, p90 %.2f ms, p99 %.2f ms, max %.2f ms; "
                "%zu over 250 ms\n",
                ms.size(), bench::pct(ms, 0.5), bench::pct(ms, 0.9), bench::pct(ms, 0.99), bench::pct(ms, 1.0), slow);
    return 0;
}
