// jev_test_relay --port N: the tests' rendezvous relay (plain ws:// on 127.0.0.1) as a program of
// its own, so that clients started by hand can meet in Direct mode. Prints "PORT <n>" once it
// listens (port 0 takes a free one) and runs until SIGINT or SIGTERM.
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/client/direct/ws_relay_host.h"

namespace {

constexpr long kMaxPort = 65535;

int usage() {
    std::fprintf(stderr, "usage: jev_test_relay [--port N]   (N 0 to 65535; 0 takes a free port)\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    long port = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            char* end = nullptr;
            errno = 0;
            port = std::strtol(argv[++i], &end, 10);
            if (errno != 0 || *end != '\0' || end == argv[i] || port < 0 || port > kMaxPort) return usage();
        } else {
            return usage();
        }
    }
    // The signals are waited for, not handled: blocked before the relay's thread starts, so that
    // it inherits the mask and only sigwait below takes them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    try {
        jevtest::WsRelayHost relay("", "", static_cast<uint16_t>(port));
        // A long-running relay keeps nothing of what it forwards.
        relay.set_recording(false);
        std::printf("PORT %u\n", relay.port());
        std::fflush(stdout);
        int sig = 0;
        sigwait(&stop, &sig);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "jev_test_relay: cannot listen on port %ld: %s\n", port, e.what());
        return 1;
    }
    return 0;
}
