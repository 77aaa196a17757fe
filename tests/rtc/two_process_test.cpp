/*
 * Links a connection in the test process to one in a spawned helper, passing descriptions and
 * candidates between them as text lines. Opening the first channel sets off the offer, so the
 * signalling callbacks are installed before it. The reader callback stamps the helper's answer
 * under a mutex, and the set-up test reads it back. The tests then cover echoed messages, time
 * from answer to open channel, a bulk transfer checked by digest, and how long a killed helper
 * takes to show as failed.
 */
#include "rtc/tools/signal_lines.h"
#include "rtc_harness.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

using namespace rtctest;
using quarn::rtc::tools::PeerProcess;

namespace {

const std::string kHelper = std::string(JEV_BINARY_DIR) + "/rtc/rtc_peer";

// This process offers; the helper process answers and serves the channels.
struct RemoteLink {
    Peer local;
    std::unique_ptr<PeerProcess> child;
    // When the helper's answer arrived, and its text.
    std::mutex mutex;
    std::optional<std::chrono::steady_clock::time_point> answer_at;
    std::string answer_line;

    explicit RemoteLink(std::function<void(PeerConnection&)> before_offer = nullptr) {
        if (before_offer) before_offer(*local.pc);
        child = std::make_unique<PeerProcess>(kHelper, std::vector<std::string>{});
        // The callbacks keep this bare pointer, so they must be cleared before the child goes.
        auto* c = child.get();
        local.pc->onLocalDescription([c](Description d) { c->write_line(quarn::rtc::tools::description_line(d)); });
        local.pc->onLocalCandidate([c](Candidate cand) { c->write_line(quarn::rtc::tools::candidate_line(cand)); });
        // Held weakly, so the reader never prolongs the connection's life; a line that comes after
        // it is gone is not applied.
        std::weak_ptr<PeerConnection> pc = local.pc;
        child->read_lines([this, pc](const std::string& line) {
            if (line.rfind("D ", 0) == 0) {
                std::lock_guard lock(mutex);
                // Stamped before the line is applied, so the measured set-up time includes
                // applying the answer.
                answer_at = std::chrono::steady_clock::now();
                answer_line = line;
            }
            if (auto p = pc.lock()) quarn::rtc::tools::apply_line(*p, line);
        });
    }
    // The child is reset by hand because members die in reverse order: the mutex and answer fields
    // its reader uses are declared after it and would go first.
    ~RemoteLink() {
        local.pc->onLocalDescription(nullptr);
        local.pc->onLocalCandidate(nullptr);
        child.reset();
    }
    // Null when the channel is not open within the default wait, so callers assert on the result.
    std::shared_ptr<DataChannel> open(const std::string& label, DataChannelInit init = {}) {
        auto ch = local.pc->createDataChannel(label, init);
        return wait_until([&] { return ch->isOpen(); }) ? ch : nullptr;
    }
};

// Finalises the context, so call it once, after the last update. The buffer fits SHA-256's 32
// bytes, which become 64 hex digits.
std::string sha256_hex(EVP_MD_CTX* md) {
    unsigned char digest[32];
    unsigned int len = 0;
    EVP_DigestFinal_ex(md, digest, &len);
    return quarn::rtc::tools::to_hex(std::string(reinterpret_cast<char*>(digest), len));
}

}  // namespace

TEST(TwoProcesses, BothChannelKindsEchoEveryMessageKind) {
    RemoteLink link;
    ASSERT_TRUE(link.child->started());
    auto echo = link.open("echo");
    ASSERT_TRUE(echo);
    DataChannelInit unreliable;
    unreliable.reliability.unordered = true;
    unreliable.reliability.maxRetransmits = 0;
    auto echo_u = link.open("echo-u", unreliable);
    ASSERT_TRUE(echo_u);

    size_t max = link.local.pc->remoteMaxMessageSize();
    EXPECT_EQ(max, 256u * 1024);
    // The empty string and empty binary are different variant alternatives, so the comparison
    // below also catches a message that comes back as the wrong kind.
    std::vector<message_variant> sent = {std::string("text"), std::string(), binary(), pattern(1, 1), pattern(1163, 2),
                                         pattern(65536, 3), pattern(max, 4)};
    Inbox inbox, inbox_u;
    inbox.attach(echo);
    inbox_u.attach(echo_u);
    for (auto& m : sent) {
        if (auto* b = std::get_if<binary>(&m)) ASSERT_TRUE(echo->send(*b));
        else ASSERT_TRUE(echo->send(std::get<std::string>(m)));
    }
    // This channel promises no order, so only the number of echoes is checked.
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(echo_u->send(pattern(100 + i, static_cast<uint8_t>(i))));
    ASSERT_TRUE(wait_until([&] { return inbox.count() == sent.size() && inbox_u.count() == 50; }));
    EXPECT_TRUE(inbox.messages() == sent);
}

// The helper answers as DTLS client and its hello comes before this side's ICE reports a
// selected pair; the link must still form at once.
TEST(TwoProcesses, OfferAnsweredAsDtlsClientConnectsWithin200msOfTheAnswer) {
    std::vector<double> times;
    for (int attempt = 0; attempt < 3; ++attempt) {  // a loaded machine may stall one attempt
        RemoteLink link([](PeerConnection& pc) { set_test_late_ice(pc, 40); });
        ASSERT_TRUE(link.child->started());
        auto echo = link.open("echo");
        ASSERT_TRUE(echo);
        // Declared after the link, so it is released before the link's destructor runs.
        std::lock_guard lock(link.mutex);
        ASSERT_TRUE(link.answer_at);
        // The description is the line's last field, in hex: a line ending in " 613d" gives "a=".
        auto sdp = quarn::rtc::tools::from_hex(link.answer_line.substr(link.answer_line.rfind(' ') + 1));
        ASSERT_TRUE(sdp);
        EXPECT_NE(sdp->find("a=setup:active\r\n"), std::string::npos);
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - *link.answer_at).count());
        if (times.back() < 200) break;
    }
    EXPECT_LT(*std::min_element(times.begin(), times.end()), 200.0) << "set-up took " << ::testing::PrintToString(times) << " ms";
}

TEST(TwoProcesses, Bulk256MiBArrivesWithMatchingSha256) {
    RemoteLink link;
    ASSERT_TRUE(link.child->started());
    auto sink = link.open("sink");
    ASSERT_TRUE(sink);
    Inbox inbox;
    inbox.attach(sink);
    constexpr size_t kTotal = 256u << 20, kChunk = 64 * 1024;
    // Freed however the test ends: a failed ASSERT returns early.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    ASSERT_TRUE(md);
    EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr);
    binary chunk(kChunk);
    auto start = std::chrono::steady_clock::now();
    // 268435456 / 65536 is exactly 4096 chunks. Waiting while over 4 MiB is buffered keeps the
    // queue to about that plus one chunk.
    for (size_t sent = 0, n = 0; sent < kTotal; sent += kChunk, ++n) {
        // Every eighth byte varies with the chunk number, so swapping neighbouring chunks would
        // change the digest.
        for (size_t i = 0; i < kChunk; i += 8) chunk[i] = std::byte(static_cast<uint8_t>(n + i));
        EVP_DigestUpdate(md.get(), chunk.data(), chunk.size());
        while (sink->bufferedAmount() > (4u << 20)) std::this_thread::sleep_for(200us);
        ASSERT_TRUE(sink->send(chunk));
    }
    ASSERT_TRUE(sink->send(std::string("end")));
    ASSERT_TRUE(wait_until([&] { return inbox.count() == 1; }, 60s));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::string reply = std::get<std::string>(inbox.messages()[0]);
    std::string want = std::to_string(kTotal) + " " + sha256_hex(md.get());
    // Only the front is compared; the reply may carry more after the digest.
    EXPECT_EQ(reply.substr(0, want.size()), want);
    std::printf("256 MiB in %.2f s (%.0f MB/s)\n", seconds, kTotal / seconds / 1e6);
}

TEST(TwoProcesses, KilledPeerIsReportedFailedWithin15Seconds) {
    RemoteLink link;
    ASSERT_TRUE(link.child->started());
    ASSERT_TRUE(link.open("echo"));
    auto killed = std::chrono::steady_clock::now();
    // SIGKILL gives the helper no chance to close the link, so this side has to notice for itself.
    link.child->kill(SIGKILL);
    ASSERT_TRUE(wait_until([&] { return link.local.pc->state() == PeerConnection::State::Failed; }, 16s));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
    EXPECT_LT(seconds, 15.0);
    EXPECT_GT(seconds, 5.0);  // not from a spurious error
}
