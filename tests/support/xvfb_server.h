// A private Xvfb for one test: started on a free display of the given size, set as DISPLAY
// while it lives, and ended (socket and lock file removed) when the object goes. It never
// resets: a test that closes its window and opens another would otherwise connect while the
// server resets after its last client left, and fail.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "core/subprocess.h"
#include "tests/support/test_support.h"

namespace jevtest {

class XvfbServer {
public:
    // Empty display() when Xvfb is missing or did not come up.
    explicit XvfbServer(const std::string& size = "1920x1080x24") {
        if (access("/usr/bin/Xvfb", X_OK) != 0) return;
        const TiedCommand c = tied("/usr/bin/Xvfb", {"-displayfd", "1", "-screen", "0", size, "-nolisten", "tcp", "-noreset",
                                                    "+extension", "Composite"});
        if (!xvfb_.spawn_with_pipe(c.program, c.arguments)) return;
        std::string out;
        char buf[64];
        while (out.find('\n') == std::string::npos) {
            const int n = xvfb_.read_stdout(buf, sizeof buf);
            if (n <= 0) return;
            out.append(buf, static_cast<size_t>(n));
        }
        display_ = ":" + out.substr(0, out.find('\n'));
        if (const char* old = std::getenv("DISPLAY")) old_display_ = old;
        setenv("DISPLAY", display_.c_str(), 1);
    }
    ~XvfbServer() {
        if (xvfb_.get_pid() > 0) kill(xvfb_.get_pid(), SIGTERM);
        for (int i = 0; i < 300 && xvfb_.is_running(); ++i) usleep(10000);
        xvfb_.reset();
        if (!old_display_.empty())
            setenv("DISPLAY", old_display_.c_str(), 1);
        else
            unsetenv("DISPLAY");
    }
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    const std::string& display() const { return display_; }

private:
    quarn::Subprocess xvfb_;
    std::string display_;
    std::string old_display_;
};

}  // namespace jevtest
