// One running client per data folder. The first start holds a lock and listens on a Unix socket
// in the user's runtime folder ($XDG_RUNTIME_DIR/jev, 0700, owned by the user, never through a
// link; the socket 0600); a later start in the same folder hands its one-line message to it
// instead of opening a second window over the same settings. Only the same user is heard, and a
// message is at most kInstanceMessageMax bytes.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace quarn::platform {

inline constexpr size_t kInstanceMessageMax = 4096;

enum class InstanceRole {
    First,       // this start listens: `listener` is set
    HandedOver,  // a running client took the message: this start ends
    NoAnswer,    // a client runs in this folder but did not take it (`error`): this start ends too
    Alone,       // no runtime folder or socket to use: runs without the check (`error` says why)
};

class InstanceListener;

struct InstanceClaim {
    InstanceRole role = InstanceRole::Alone;
    std::unique_ptr<InstanceListener> listener;
    std::string error;
};

// `folder` is the data folder the client runs in; `message` goes to a client already running
// there (empty: just raise its window).
InstanceClaim claim_instance(const std::string& folder, const std::string& message);

// Accepts messages on its own thread and passes each to `on_message` there; stopped and its
// socket removed when destroyed.
class InstanceListener {
public:
    InstanceListener(int lock_fd, int listen_fd, std::string socket_path);
    ~InstanceListener();
    InstanceListener(const InstanceListener&) = delete;
    InstanceListener& operator=(const InstanceListener&) = delete;

    // Once; `on_message` runs on the listener's thread.
    void start(std::function<void(const std::string&)> on_message);
    const std::string& socket_path() const { return socket_path_; }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string socket_path_;
};

}  // namespace quarn::platform
