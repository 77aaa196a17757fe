// Two client processes (tests/tools/app_driver) in one voice channel of the fixture server,
// through its UDP relay: A's microphone is speech from espeak-ng, B's speakers are recorded
// (SDL's disk driver, so both ends are exact files). B hears A, a deafened B plays nothing,
// and the server learns mute changes.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/client/app/app_harness.h"
#include "tests/client/app/driver_process.h"
#include "tests/support/test_support.h"

using jevtest::Driver;

namespace {

std::vector<int16_t> raw(const std::string& path) {
    const std::string b = jevtest::read_file(path);
    std::vector<int16_t> s(b.size() / 2);
    std::memcpy(s.data(), b.data(), s.size() * 2);
    return s;
}

size_t onset(const std::vector<float>& s) {
    for (size_t i = 0; i < s.size(); ++i)
        if (std::fabs(s[i]) > 2000) return i;
    return s.size();
}

// Median normalised correlation of `ref` against the left channel of stereo `out` over the
// loud 100 ms windows of two seconds of speech, each at its best delay within three frames of the
// last one. Speech A captured before the channel key reached it was never sent (on a loaded
// machine the key can come seconds into the file), so the two seconds start where B's output
// does: its first loud window is looked for in the whole of `ref`. The disk driver's clock runs
// unevenly on a loaded machine, so A now and then pads a frame and B drops one it cannot queue;
// windows keep that from hiding how faithfully the speech arrives. A stall can move the delay
// further at once: a window that finds no match near the last delay looks for it within a
// second, so one jump does not spoil the windows after it. `windows` says how many were compared.
double median_correlation(const std::vector<int16_t>& ref16, const std::vector<int16_t>& out, size_t* windows) {
    std::vector<float> ref(ref16.begin(), ref16.end()), left(out.size() / 2);
    for (size_t i = 0; i < left.size(); ++i) left[i] = out[2 * i];
    const size_t o0 = onset(left), win = 4800;
    *windows = 0;
    if (o0 + win > left.size() || ref.size() < win) return 0;
    // Where in the speech B's output begins.
    const auto at_ref = [&](size_t from, size_t to, size_t step, size_t* where) {
        double eo = 0, best = -1;
        for (size_t i = 0; i < win; i += 2) eo += double(left[o0 + i]) * left[o0 + i];
        for (size_t p = from; p <= to && p + win <= ref.size(); p += step) {
            double dot = 0, er = 0;
            for (size_t i = 0; i < win; i += 2) {
                dot += double(ref[p + i]) * left[o0 + i];
                er += double(ref[p + i]) * ref[p + i];
            }
            const double c = er > 0 && eo > 0 ? dot / std::sqrt(er * eo) : 0;
            if (c > best) best = c, *where = p;
        }
    };
    size_t r0 = 0;
    at_ref(0, ref.size() - win, 4, &r0);
    const size_t coarse = r0;
    at_ref(coarse >= 4 ? coarse - 4 : 0, coarse + 4, 1, &r0);
    long lag = static_cast<long>(o0) - static_cast<long>(r0);
    std::vector<double> found;
    for (size_t w = r0; w + win <= ref.size() && w < r0 + 96000; w += win) {
        double er = 0;
        for (size_t i = 0; i < win; ++i) er += double(ref[w + i]) * ref[w + i];
        if (er / win < 1000.0 * 1000.0) continue;  // quiet: nothing to compare
        double best = 0;
        long best_lag = lag;
        const auto search = [&](long from, long to, long step) {
            for (long d = from; d <= to; d += step) {
                if (static_cast<long>(w) + d < 0 || w + d + win > left.size()) continue;
                double dot = 0, eo = 0;
                for (size_t i = 0; i < win; i += 2) {
                    const double y = left[w + d + i];
                    dot += ref[w + i] * y;
                    eo += y * y;
                }
                const double c = eo > 0 ? dot / std::sqrt(er / 2 * eo) : 0;
                if (c > best) best = c, best_lag = d;
            }
        };
        // Padded frames on A's side delay what follows, frames B could not queue advance it.
        search(lag - 2880, lag + 2880, 1);
        if (best < 0.5) {
            search(lag - 48000, lag + 48000, 4);
            const long coarse_lag = best_lag;
            search(coarse_lag - 4, coarse_lag + 4, 1);
        }
        lag = best_lag;
        found.push_back(best);
    }
    *windows = found.size();
    if (found.empty()) return 0;
    std::sort(found.begin(), found.end());
    return found[found.size() / 2];
}

}  // namespace

TEST(VoiceCall, TwoClientsThroughTheRelay) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    const std::string dir = jevtest::make_temp_dir("voice_call");
    ASSERT_TRUE(jevtest::make_server_key(dir, "server"));
    int rc = 0;
    jevtest::run_capture("espeak-ng -w " + dir + "/speech.wav 'Hello from the first client. Can you hear me "
                         "clearly? This is a test of the voice channel.' && sox " + dir +
                         "/speech.wav -r 48000 -c 1 -b 16 -e signed-integer " + dir + "/a_mic.raw pad 1.5 2>&1", &rc);
    ASSERT_EQ(rc, 0);
    jevtest::write_file(dir + "/b_mic.raw", "");
    jevtest::ChatServer server;
    ASSERT_TRUE(server.start(dir, dir + "/server.crt", dir + "/server.key", 0,
                             {"--user", "ann:pass-a", "--user", "bob:pass-b", "--voice", "--events", dir + "/events.txt",
                              "--voice-record", dir + "/relay.txt"}));
    std::filesystem::create_directories(dir + "/a");
    std::filesystem::create_directories(dir + "/b");
    // B first, so that it is listening when A's speech starts.
    Driver b(dir + "/b", dir + "/b_mic.raw", dir + "/b_out.raw");
    ASSERT_EQ(b.cmd("login " + std::to_string(server.port) + " bob pass-b"), "ok");
    ASSERT_EQ(b.cmd("set voice_mode=0"), "ok");
    // The cues would open a second device writing to the same speaker file.
    ASSERT_EQ(b.cmd("set notification_sounds=0"), "ok");
    ASSERT_EQ(b.cmd("join 5"), "ok");
    ASSERT_EQ(b.cmd("mute"), "ok");
    std::ofstream(dir + "/a_silent.raw").close();
    Driver a(dir + "/a", dir + "/a_mic.raw", dir + "/a_out.raw");
    ASSERT_EQ(a.cmd("login " + std::to_string(server.port) + " ann pass-a"), "ok");
    ASSERT_EQ(a.cmd("set voice_mode=0"), "ok");
    ASSERT_EQ(a.cmd("set notification_sounds=0"), "ok");
    // A's join makes a new key, which B takes in only while its loop runs: on a loaded machine
    // that was seconds after A's speech had gone out unreadable to B. So A joins muted and waits,
    // its microphone closing, until B holds A's key; unmuted, A opens the microphone again and
    // its speech starts from the beginning of the file.
    ASSERT_EQ(a.cmd("mute"), "ok");
    ASSERT_EQ(a.cmd("join 5"), "ok");
    ASSERT_EQ(a.cmd("key"), "ok");
    std::map<std::string, long> sa;
    for (int i = 0; i < 400; ++i) {
        sa = a.state();
        if (sa["mic_closes"] > 0 && b.state()["key_version"] == sa["key_version"]) break;
        b.cmd("pump 50");
    }
    ASSERT_GT(sa["mic_closes"], 0) << "A's microphone stayed open while muted";
    ASSERT_EQ(b.state()["key_version"], sa["key_version"]) << "B never took in the key of A's join";
    ASSERT_EQ(a.cmd("unmute"), "ok");
    const auto speech = raw(dir + "/a_mic.raw");
    // Wait until A has numbered about as many frames as its speech lasts (the pauses between
    // words go out as rare DTX frames, the rest held back) and B has decoded what A sent.
    const long frames = static_cast<long>(speech.size() / 960);
    std::map<std::string, long> sb;
    for (int i = 0; i < 400; ++i) {
        sa = a.state();
        sb = b.state();
        if (sa["sent"] + sa["dtx_held"] >= frames - 10 && sb["decoded"] + sb["concealed"] >= sa["sent"] - 10) break;
        b.cmd("pump 50");
    }
    EXPECT_EQ(sb["members"], 2);
    EXPECT_GE(sa["sent"] + sa["dtx_held"], frames - 10);
    EXPECT_GE(sb["decoded"], sa["sent"] - 10);
    EXPECT_GE(sa["sent"], frames / 2) << "most of the speech is sound to Opus";
    sa = a.state();
    EXPECT_EQ(sa["received"], 0) << "B is muted";

    // Deafened, B plays nothing more.
    ASSERT_EQ(b.cmd("deafen"), "ok");
    const long before = b.state()["decoded"];
    a.cmd("pump 600");
    EXPECT_EQ(b.state()["decoded"], before);
    EXPECT_EQ(b.cmd("leave"), "ok");
    EXPECT_EQ(a.cmd("leave"), "ok");

    size_t windows = 0;
    const double corr = median_correlation(speech, raw(dir + "/b_out.raw"), &windows);
    const double padded = static_cast<double>(sa["padded"]) / static_cast<double>(std::max(1L, sa["sent"]));
    std::printf("correlation of B's output with A's speech: %.3f over %zu windows (%.0f %% of A's frames padded)\n",
                corr, windows, 100 * padded);
    EXPECT_GE(corr, 0.8);
    EXPECT_GE(windows, 8u) << "B played too little of A's speech to compare";
    const std::string events = jevtest::read_file(dir + "/events.txt");
    EXPECT_NE(events.find("\"voice_state\""), std::string::npos);
    EXPECT_NE(events.find("\"muted\": true"), std::string::npos);
    EXPECT_NE(events.find("\"deafened\": true"), std::string::npos);
    server.kill();
    if (!HasFailure()) std::filesystem::remove_all(dir);
}

TEST(VoiceCall, LossReorderingAndDuplicatesAtTheRelay) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    const std::string dir = jevtest::make_temp_dir("voice_loss");
    ASSERT_TRUE(jevtest::make_server_key(dir, "server"));
    int rc = 0;
    // A tone that swells four times a second: a steady one Opus takes for background after a
    // second and sends as DTX silence.
    jevtest::run_capture("sox -n -r 48000 -c 1 -b 16 -e signed-integer " + dir + "/a_mic.raw synth 8 sine 300 vol 0.3 tremolo 4 50 2>&1",
                         &rc);
    ASSERT_EQ(rc, 0);
    jevtest::write_file(dir + "/b_mic.raw", "");
    jevtest::ChatServer server;
    ASSERT_TRUE(server.start(dir, dir + "/server.crt", dir + "/server.key", 0,
                             {"--user", "ann:pass-a", "--user", "bob:pass-b", "--voice", "--voice-loss", "5",
                              "--voice-reorder", "2", "--voice-dup", "2", "--voice-record", dir + "/relay.txt"}));
    std::filesystem::create_directories(dir + "/a");
    std::filesystem::create_directories(dir + "/b");
    Driver b(dir + "/b", dir + "/b_mic.raw", dir + "/b_out.raw");
    ASSERT_EQ(b.cmd("login " + std::to_string(server.port) + " bob pass-b"), "ok");
    ASSERT_EQ(b.cmd("set notification_sounds=0"), "ok");
    ASSERT_EQ(b.cmd("join 5"), "ok");
    Driver a(dir + "/a", dir + "/a_mic.raw", dir + "/a_out.raw");
    ASSERT_EQ(a.cmd("login " + std::to_string(server.port) + " ann pass-a"), "ok");
    ASSERT_EQ(a.cmd("set voice_mode=0"), "ok");
    ASSERT_EQ(a.cmd("set notification_sounds=0"), "ok");
    ASSERT_EQ(a.cmd("join 5"), "ok");
    std::map<std::string, long> sb;
    for (int i = 0; i < 400; ++i) {
        sb = b.state();
        if (sb["decoded"] >= 250) break;
        b.cmd("pump 50");
    }
    EXPECT_GE(sb["decoded"], 250);
    EXPECT_GT(sb["concealed"], 0) << "lost frames are concealed";
    EXPECT_GT(sb["late"], 0) << "duplicates and frames overtaken are dropped";
    EXPECT_LE(sb["max_queue"], 96000 + 3840);
    // The relay saw every one of A's frames without a gap. The first numbers may be missing: a
    // frame captured before the channel key arrives uses its number and is not sent.
    std::ifstream rec(dir + "/relay.txt");
    std::map<std::string, std::vector<long>> seqs;
    std::string token;
    long seq = 0, flags = 0, forwarded = 0;
    while (rec >> token >> seq >> flags >> forwarded) seqs[token].push_back(seq);
    size_t longest = 0;
    for (auto& [t, s] : seqs)
        if (s.size() > longest) {
            longest = s.size();
            for (size_t i = 0; i < s.size(); ++i) ASSERT_EQ(s[i], s[0] + static_cast<long>(i));
        }
    EXPECT_GE(longest, 250u);
    server.kill();
    if (!HasFailure()) std::filesystem::remove_all(dir);
}
