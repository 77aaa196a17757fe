// Later starts in the same folder: their links arrive on the instance socket's thread and are
// taken here on the main thread, like a dropped connection file.
#include "client/app/app.h"
#include "client/app/connection_info.h"
#include "client/app/second_start.h"
#include "core/log.h"
#include "platform/instance_socket.h"

namespace quarn::client {

// Turns what a start was given into one text message, and acts on such messages in the instance
// already running. The listener's callback only queues the text under second_starts_mutex and
// wakes the loop; App::update() drains the queue at the start of each pass, in arrival order.
ConnectionInfo link_of(const ClientConfig& c) {
    ConnectionInfo info;
    info.server_name = c.link_server_name;
    info.host = c.server_host;
    info.port = c.server_port;
    info.fingerprint = c.link_fingerprint;
    return info;
}

// A pending link wins over a failed connection file. With neither, the result is empty, which
// process_second_starts() takes as a plain request to raise the window.
std::string second_start_message(const LoadedConfig& loaded) {
    if (loaded.config.link_connect_pending) return make_connection_string(link_of(loaded.config));
    return loaded.connect_file_failed ? kBadConnectionFileMessage : "";
}

void App::start_instance_listener() {
    // Without a listener the app runs on; the reason is logged if there is one.
    if (!instance_listener) {
        if (!instance_error.empty())
            log::write(log::Level::Warn, "App", "A second start in this folder is not detected: %s", instance_error.c_str());
        return;
    }
    log::write(log::Level::Info, "App", "Later starts in this folder hand their links to this window (%s)",
               instance_listener->socket_path().c_str());
    const std::function<void()> wake = wake_callback();
    instance_listener->start([this, wake](const std::string& message) {
        {
            std::lock_guard<std::mutex> lock(second_starts_mutex);
            second_starts.push_back(message);
        }
        // Runs after the lock is released, so the woken loop need not wait for it. Without it the
        // message would sit until the next event or timer.
        wake();
    });
}

void App::process_second_starts() {
    std::vector<std::string> messages;
    {
        std::lock_guard<std::mutex> lock(second_starts_mutex);
        // The swap empties the queue at once, so the socket's thread is not held up while the
        // messages are handled.
        messages.swap(second_starts);
    }
    for (const std::string& message : messages) {
        // Comes before the message is examined, so error toasts also appear in a raised window.
        bring_to_front();
        if (message.empty()) {
            log::write(log::Level::Info, "App", "A second start raised the window");
            continue;
        }
        if (message == kBadConnectionFileMessage) {
            state.toast_error("Failed to parse .jev file");
            continue;
        }
        const std::optional<ConnectionInfo> info = parse_connection_string(message);
        if (!info) {
            log::write(log::Level::Warn, "App", "A second start handed over a link that does not parse: %s",
                       log::printable(message).c_str());
            state.toast_error("Failed to parse quarn:// link");
            continue;
        }
        log::write(log::Level::Info, "App", "A second start handed over the link to %s:%u", log::printable(info->host).c_str(),
                   static_cast<unsigned>(info->port));
        offer_connection(*info, "Disconnect first to open the link to " + info->host);
    }
}

}  // namespace quarn::client
