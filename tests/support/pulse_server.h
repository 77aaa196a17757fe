// A private PulseAudio for one test: one null sink "jevtest", anonymous access on a socket in the
// given folder, set as PULSE_SERVER (with its runtime and state folders) while it lives.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/subprocess.h"
#include "tests/support/test_support.h"

namespace jevtest {

// The pitch of interleaved stereo sound: how often a second its left channel rises through zero.
inline double pitch_hz(const std::vector<int16_t>& stereo, int rate) {
    if (stereo.size() < 4) return 0;
    int rising = 0;
    for (size_t i = 2; i < stereo.size(); i += 2)
        if (stereo[i - 2] < 0 && stereo[i] >= 0) ++rising;
    return rising * static_cast<double>(rate) / static_cast<double>(stereo.size() / 2);
}

// The power of a frequency in the left channel of interleaved stereo sound (Goertzel).
inline double power_at(const std::vector<int16_t>& stereo, int rate, double hz) {
    const double k = 2 * std::cos(2 * M_PI * hz / rate);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < stereo.size(); i += 2) {
        const double s0 = stereo[i] + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return (s1 * s1 + s2 * s2 - k * s1 * s2) / static_cast<double>(stereo.size() / 2 + 1);
}

// The strongest frequency between 50 and 2000 Hz, to 5 Hz: robust to gaps and cuts in the sound
// that throw a count of zero crossings off.
inline double dominant_hz(const std::vector<int16_t>& stereo, int rate) {
    double best = 0, best_power = -1;
    for (double hz = 50; hz <= 2000; hz += 5)
        if (const double p = power_at(stereo, rate, hz); p > best_power) best_power = p, best = hz;
    return best;
}

class PulseServer {
public:
    // Whether the sound server and sox (which plays the tests' tones) are installed.
    static bool installed() { return access("/usr/bin/pulseaudio", X_OK) == 0 && access("/usr/bin/sox", X_OK) == 0; }

    explicit PulseServer(const std::string& dir) {
        address_ = "unix:" + dir + "/native";
        setenv("PULSE_RUNTIME_PATH", dir.c_str(), 1);
        setenv("PULSE_STATE_PATH", dir.c_str(), 1);
        const TiedCommand c = tied("/usr/bin/pulseaudio",
                                   {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=false", "--disable-shm=yes",
                                    "--log-target=stderr", "--log-level=0", "-L",
                                    "module-native-protocol-unix socket=" + dir + "/native auth-anonymous=1", "-L",
                                    "module-null-sink sink_name=jevtest"});
        if (!server_.spawn(c.program, c.arguments)) return;
        setenv("PULSE_SERVER", address_.c_str(), 1);
        for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
             !ok_ && std::chrono::steady_clock::now() < end;) {
            int code = -1;
            run_capture("pactl info >/dev/null 2>&1", &code);
            ok_ = code == 0;
            if (!ok_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~PulseServer() {
        server_.reset();
        unsetenv("PULSE_SERVER");
        unsetenv("PULSE_RUNTIME_PATH");
        unsetenv("PULSE_STATE_PATH");
    }
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // Whether it answers.
    bool ok() const { return ok_; }
    const std::string& address() const { return address_; }

private:
    quarn::Subprocess server_;
    std::string address_;
    bool ok_ = false;
};

}  // namespace jevtest
