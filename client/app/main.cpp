// The client's entry: rotate the log, send standard output and error into it, run the App.
#include <cstdio>

#include <unistd.h>

#include "client/app/app.h"
#include "client/app/client_config.h"
#include "client/app/log_file.h"
#include "client/app/second_start.h"
#include "platform/instance_socket.h"

int main(int argc, char** argv) {
    quarn::platform::InstanceClaim claim;
    {
        // --help is answered on the terminal, before anything is redirected into the log.
        quarn::client::LoadedConfig probe = quarn::client::load_client_config(argc, argv);
        if (probe.exit_requested) {
            std::fputs(probe.usage.c_str(), stdout);
            return 0;
        }
        // A client already running over these settings (this folder) takes the link and comes to
        // the front; this start ends before it touches the log or the settings.
        claim = quarn::platform::claim_instance(".", quarn::client::second_start_message(probe));
        if (claim.role == quarn::platform::InstanceRole::HandedOver) {
            std::puts("jev_client: handed over to the client already running in this folder");
            return 0;
        }
        if (claim.role == quarn::platform::InstanceRole::NoAnswer) {
            std::fprintf(stderr, "jev_client: a client is already running in this folder, but %s\n", claim.error.c_str());
            return 1;
        }
    }
    quarn::client::rotate_log_at_start();
    // The terminal, kept for a start-up failure: the user would not look in the log for it.
    const int terminal = ::dup(2);
    // The log writes its lines through standard error once it sees that standard error is its
    // own file, so each line lands once.
    quarn::client::redirect_output_to_log();
    quarn::client::App app;
    app.instance_listener = std::move(claim.listener);
    app.instance_error = claim.error;
    if (!app.init(argc, argv)) {
        if (terminal >= 0) ::dprintf(terminal, "jev_client: %s\n", app.start_failure.empty() ? "start-up failed" : app.start_failure.c_str());
        return 1;
    }
    if (terminal >= 0) ::close(terminal);
    app.run();
    app.shutdown();
    return 0;
}
