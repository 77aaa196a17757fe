// The far end for two-process tests and the benchmark: answers an offer read from
// standard input, or with "--offer" offers the channels "sink" (reliable) and "echo-ping"
// (unordered, no retransmissions) itself, and serves the channels by label:
//   "echo..." sends every message back as it came;
//   "sink..." hashes binary messages and, on the text "end", answers
//             "<bytes> <sha-256 hex> <cpu seconds of this process>".
#include "rtc/rtc.h"
#include "rtc/tools/signal_lines.h"

#include <openssl/evp.h>
#include <sys/resource.h>

#include <iostream>
#include <memory>
#include <mutex>
#include <vector>

using namespace quarn::rtc;

namespace {

std::mutex g_out_mutex;

void write_out(const std::string& line) {
    std::lock_guard lock(g_out_mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

double cpu_seconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

struct Sink {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    uint64_t bytes = 0;
    Sink() { EVP_DigestInit_ex(md, EVP_sha256(), nullptr); }
    ~Sink() { EVP_MD_CTX_free(md); }
};

}  // namespace

int main(int argc, char** argv) {
    bool offer = argc > 1 && std::string(argv[1]) == "--offer";
    InitLogger(log_level_from_text(std::getenv("JEV_P2P_LOG")));
    auto pc = std::make_shared<PeerConnection>();
    std::mutex channels_mutex;
    std::vector<std::shared_ptr<DataChannel>> channels;
    pc->onLocalDescription([](Description d) { write_out(tools::description_line(d)); });
    pc->onLocalCandidate([](Candidate c) { write_out(tools::candidate_line(c)); });
    auto serve = [&](std::shared_ptr<DataChannel> ch) {
        std::weak_ptr<DataChannel> weak = ch;
        std::string label = ch->label();
        if (label.rfind("echo", 0) == 0) {
            ch->onMessage([weak](message_variant m) {
                auto c = weak.lock();
                if (!c) return;
                if (auto* b = std::get_if<binary>(&m)) c->send(*b);
                else c->send(std::get<std::string>(m));
            });
        } else if (label.rfind("sink", 0) == 0) {
            auto sink = std::make_shared<Sink>();
            ch->onMessage([weak, sink](message_variant m) {
                if (auto* b = std::get_if<binary>(&m)) {
                    EVP_DigestUpdate(sink->md, b->data(), b->size());
                    sink->bytes += b->size();
                    return;
                }
                unsigned char digest[32];
                unsigned int len = 0;
                EVP_DigestFinal_ex(sink->md, digest, &len);
                std::string hex = tools::to_hex(std::string(reinterpret_cast<char*>(digest), len));
                if (auto c = weak.lock())
                    c->send(std::to_string(sink->bytes) + " " + hex + " " + std::to_string(cpu_seconds()));
                EVP_DigestInit_ex(sink->md, EVP_sha256(), nullptr);
                sink->bytes = 0;
            });
        }
        std::lock_guard lock(channels_mutex);
        channels.push_back(ch);
    };
    pc->onDataChannel(serve);
    if (offer) {
        serve(pc->createDataChannel("sink"));
        DataChannelInit unreliable;
        unreliable.reliability.unordered = true;
        unreliable.reliability.maxRetransmits = 0;
        serve(pc->createDataChannel("echo-ping", unreliable));
    }
    std::string line;
    while (std::getline(std::cin, line)) tools::apply_line(*pc, line);
    pc->close();
    return 0;
}
