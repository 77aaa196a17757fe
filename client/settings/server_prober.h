// Background status probes of the saved servers. A least form until the prober lands: it
// starts no thread and finishes no probe by itself; results placed in `finished` are handed
// out by the next poll.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quarn::client {

class ServerProber {
public:
    struct Result {
        std::string host;
        uint16_t port = 0;
        bool answered = false;
        std::string server_name;
        std::string fingerprint;
        uint32_t counter_1 = 0;
        uint32_t counter_2 = 0;
        std::string text;
    };

    void probe(const std::vector<std::pair<std::string, uint16_t>>& /*servers*/) { ++probes; }
    std::vector<Result> poll_results() { return std::exchange(finished, {}); }
    void shutdown() {}

    uint32_t probes = 0;
    std::vector<Result> finished;
};

}  // namespace quarn::client
