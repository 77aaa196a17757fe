// A block of UDP ports on 127.0.0.1 that no other test holds and nothing is bound to now, for a
// server that takes a range (coturn's relay ports). The block is claimed with a lock file held
// for the object's life, so parallel test processes never share one; each port was bound once
// to see that it is free.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace jevtest {

class UdpPortRange {
public:
    // Blocks start at 20000 and end below the kernel's ephemeral ports (32768 up), where
    // nothing takes a port unless asked for it.
    static constexpr uint16_t kFirst = 20000;
    static constexpr uint16_t kEnd = 32700;

    explicit UdpPortRange(uint16_t count = 100) {
        const unsigned blocks = (kEnd - kFirst) / count;
        const unsigned start = std::random_device{}() % blocks;
        for (unsigned i = 0; i < blocks && low_ == 0; ++i) {
            const auto base = static_cast<uint16_t>(kFirst + ((start + i) % blocks) * count);
            const std::string path = "/tmp/jev-udp-range-" + std::to_string(base) + ".lock";
            const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (fd < 0) continue;
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !all_free(base, count)) {
                ::close(fd);
                continue;
            }
            lock_fd_ = fd;
            low_ = base;
            high_ = static_cast<uint16_t>(base + count - 1);
        }
    }
    ~UdpPortRange() {
        if (lock_fd_ >= 0) ::close(lock_fd_);
    }
    UdpPortRange(const UdpPortRange&) = delete;
    UdpPortRange& operator=(const UdpPortRange&) = delete;

    // 0 when no block was free.
    uint16_t low() const { return low_; }
    uint16_t high() const { return high_; }

private:
    static bool all_free(uint16_t base, uint16_t count) {
        std::vector<int> held;
        bool ok = true;
        for (uint16_t p = base; ok && p < base + count; ++p) {
            const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(p);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            if (fd >= 0) held.push_back(fd);
        }
        for (int fd : held) ::close(fd);
        return ok;
    }

    int lock_fd_ = -1;
    uint16_t low_ = 0;
    uint16_t high_ = 0;
};

}  // namespace jevtest
