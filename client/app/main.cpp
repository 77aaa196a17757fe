// The client's entry: rotate the log, send standard output and error into it, run the App.
#include <cstdio>
#include <filesystem>

#include <unistd.h>

#include "client/app/app.h"
#include "client/app/client_config.h"

namespace {

constexpr const char* kLogFile = "jev_client.log";

void rotate_log_at_start() {
    std::error_code ec;
    const auto size = std::filesystem::file_size(kLogFile, ec);
    if (ec || size <= 5242879) return;
    const std::string one = std::string(kLogFile) + ".1", two = std::string(kLogFile) + ".2";
    std::filesystem::remove(two, ec);
    if (std::filesystem::exists(one, ec)) std::filesystem::rename(one, two, ec);
    std::filesystem::rename(kLogFile, one, ec);
}

}  // namespace

int main(int argc, char** argv) {
    {
        // --help is answered on the terminal, before anything is redirected into the log.
        quarn::client::LoadedConfig probe = quarn::client::load_client_config(argc, argv);
        if (probe.exit_requested) {
            std::fputs(probe.usage.c_str(), stdout);
            return 0;
        }
    }
    rotate_log_at_start();
    // The terminal, kept for a start-up failure: the user would not look in the log for it.
    const int terminal = ::dup(2);
    // The log writes its lines through standard error once it sees that standard error is its
    // own file, so each line lands once.
    if (!std::freopen(kLogFile, "a", stdout)) std::clearerr(stdout);
    if (!std::freopen(kLogFile, "a", stderr)) std::clearerr(stderr);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    quarn::client::App app;
    if (!app.init(argc, argv)) {
        if (terminal >= 0) ::dprintf(terminal, "jev_client: %s\n", app.start_failure.empty() ? "start-up failed" : app.start_failure.c_str());
        return 1;
    }
    if (terminal >= 0) ::close(terminal);
    app.run();
    app.shutdown();
    return 0;
}
