// coturn on 127.0.0.1 for a test, with time-limited credentials from a shared secret; ended
// with the object.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <utility>

#include "tests/support/die_with_parent.h"
#include "tests/support/port_range.h"

namespace jevtest {

// coturn on 127.0.0.1 with time-limited credentials from a shared secret.
struct Coturn {
    pid_t pid = -1;
    // The listening port is the first of the block, the relay ports the rest: a port probed
    // free and let go could be taken by another test before coturn binds it.
    UdpPortRange ports{101};
    uint16_t port = ports.low();
    std::string secret = "relay-secret";
    Coturn() {
        const std::string p = std::to_string(port), lo = std::to_string(ports.low() + 1),
                          hi = std::to_string(ports.high());
        const pid_t parent = getpid();
        pid = fork();
        if (pid == 0) {
            die_with_parent(parent);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execl("/usr/bin/turnserver", "turnserver", "-n", "--listening-ip=127.0.0.1", "--relay-ip=127.0.0.1",
                  ("--listening-port=" + p).c_str(), ("--min-port=" + lo).c_str(), ("--max-port=" + hi).c_str(),
                  "--use-auth-secret", ("--static-auth-secret=" + secret).c_str(), "--realm=jev.test", "--no-tls",
                  "--no-dtls", "--no-cli", "--allow-loopback-peers", "--fingerprint", "--no-tcp-relay",
                  ("--pidfile=/tmp/jev-turn-" + p + ".pid").c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Coturn() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        std::filesystem::remove("/tmp/jev-turn-" + std::to_string(port) + ".pid");
    }
    // The REST form coturn checks: "expiry:name" and base64(HMAC-SHA1(secret, user name)).
    std::pair<std::string, std::string> credentials(const std::string& name) const {
        const std::string user = std::to_string(time(nullptr) + 3600) + ":" + name;
        unsigned char mac[20];
        unsigned int len = 0;
        HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()),
             reinterpret_cast<const unsigned char*>(user.data()), user.size(), mac, &len);
        unsigned char b64[64];
        const int n = EVP_EncodeBlock(b64, mac, static_cast<int>(len));
        return {user, std::string(reinterpret_cast<char*>(b64), static_cast<size_t>(n))};
    }
};

}  // namespace jevtest
