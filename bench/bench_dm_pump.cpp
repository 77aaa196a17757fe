// What the key-trust side costs the main thread:
// - DmPump: 2000 DMs waiting after a reconnect, over 200 one-to-one conversations, pumped frame by
//   frame into a real dm_history.db with their acks (total time, frames, the longest frame);
// - SecurityWindow: the Security window's user list and one user's history with 2000 users of 100
//   events each, drawn headless (p99 of the frame's CPU time);
// - UnlockBothKeys: the frame that unlocks a DM and a signing key file (four PBKDF2 derivations).
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "client/app/network_client.h"
#include "client/dm/dm_history.h"
#include "client/e2e/dm_decryption_pump.h"
#include "client/e2e/key_store.h"
#include "client/e2e/security_windows.h"
#include "client/state/app_state.h"
#include "core/crypto.h"
#include "core/crypto_aad.h"
#include "core/crypto_labels.h"
#include "core/records_dm.h"

using namespace quarn;
using namespace quarn::client;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kDeliveries = 2000;
constexpr uint32_t kConversations = 200;
constexpr uint32_t kOwn = 1;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Makes a new directory and returns its path, or an empty string on failure. mkdtemp writes the
// final name into path's own buffer.
std::string temp_dir(const char* tag) {
    std::string path = (std::filesystem::temp_directory_path() / (std::string("bench_") + tag + "_XXXXXX")).string();
    if (!mkdtemp(path.data())) return {};
    return path;
}

// Encrypted messages made once and copied into a fresh AppState for each iteration, so that
// sealing them is not measured. The constructor and fill must agree on the ids: conversation 9000
// + c belongs to user 100 + c.
struct Backlog {
    crypto::X25519KeyPair own = crypto::generate_x25519_keypair();
    std::vector<crypto::X25519KeyPair> partners;
    std::vector<DmDeliver> deliveries;
    uint32_t conversations;

    Backlog(int count, uint32_t conversation_count) : conversations(conversation_count) {
        for (uint32_t c = 0; c < conversations; ++c) partners.push_back(crypto::generate_x25519_keypair());
        for (int i = 0; i < count; ++i) {
            // Deals the messages out in turn, so neighbours in the inbox belong to different
            // conversations. With 200 conversations, messages 0 and 200 both go to 9000, and 2000
            // messages make 10 each.
            const uint32_t c = uint32_t(i) % conversations;
            const uint32_t sender = 100 + c;
            // Made from the partner's private and our public key. The receiving side gets the same
            // secret from the opposite halves, which fill puts into the state.
            const std::vector<uint8_t> key = crypto::derive_aes_key(
                crypto::x25519_shared_secret(partners[c].private_key, own.public_key), crypto::labels::kDmKeyInfo);
            const std::string text = "message " + std::to_string(i) + " of the backlog, of an ordinary length";
            DmDeliver d;
            d.conversation_id = 9000 + c;
            d.message_id = 500000 + uint64_t(i);
            d.sender_id = sender;
            d.sender_name = "user" + std::to_string(sender);
            d.timestamp = 1766300000000 + i;
            // The conversation and the sender are bound in as associated data: decryption fails
            // unless the reader builds it from the same two ids.
            d.ciphertext = crypto::aes256gcm_encrypt(key, std::vector<uint8_t>(text.begin(), text.end()),
                                                     crypto::dm_message_aad(d.conversation_id, sender));
            deliveries.push_back(std::move(d));
        }
    }
    void fill(AppState& s) const {
        s.own_user_id = kOwn;
        s.connection_state = 5;
        s.own_dm_public_key = own.public_key;
        s.own_dm_secret_key = own.private_key;
        for (uint32_t c = 0; c < conversations; ++c) {
            DmConversationDescriptor d;
            d.conversation_id = 9000 + c;
            d.participant_ids = {kOwn, 100 + c};
            d.participant_names = {"me", "user" + std::to_string(100 + c)};
            s.dm_conversations.push_back(std::move(d));
            s.user_public_keys[100 + c] = partners[c].public_key;
        }
        // A copy, because the pump empties the inbox and the backlog is needed again in the next
        // iteration.
        s.dm_inbox = deliveries;
    }
};

// Setup and cleanup are kept out of the timing. The figures are reset in each iteration, so the
// counters report the last one, not a sum or a mean.
void DmPump(benchmark::State& st) {
    static const Backlog backlog(kDeliveries, kConversations);
    double total = 0, longest = 0;
    size_t frames = 0, acks = 0;
    for (auto _ : st) {
        st.PauseTiming();
        const std::string dir = temp_dir("dm_pump");
        DmHistory history;
        history.open(dir + "/dm_history.db");
        AppState s;
        backlog.fill(s);
        DmDecryptionPump pump;
        DmPumpSettings settings;
        DmPumpHooks hooks;
        acks = 0;
        // Nothing is sent: the hook only adds 1 for each DmAck and 0 for other types.
        hooks.send = [&](MessageType t, const BinaryWriter&) { acks += t == MessageType::DmAck; };
        hooks.store_message = [&](const AppState::DmDisplayMessage& m) { history.store_message(m); };
        hooks.begin_store_batch = [&] { history.begin_batch(); };
        hooks.end_store_batch = [&] { history.end_batch(); };
        st.ResumeTiming();
        total = longest = 0;
        frames = 0;
        // Each run call stands for one frame. The loop ends only when the inbox is empty, so
        // frames tells how many calls the backlog took.
        while (!s.dm_inbox.empty()) {
            const auto t = Clock::now();
            pump.run(s, settings, hooks);
            const double ms = ms_since(t);
            total += ms;
            longest = std::max(longest, ms);
            ++frames;
        }
        st.PauseTiming();
        history.close();
        std::filesystem::remove_all(dir);
        st.ResumeTiming();
    }
    st.counters["total_ms"] = total;
    st.counters["longest_frame_ms"] = longest;
    st.counters["frames"] = double(frames);
    st.counters["acks"] = double(acks);
}
BENCHMARK(DmPump)->Unit(benchmark::kMillisecond)->Iterations(3);

// mode 0: one frame, a commit per message; 1: one frame, one transaction; 2: the usual budget.
void HistorySync(benchmark::State& st) {
    static const Backlog sync(500, 10);
    const int mode = static_cast<int>(st.range(0));
    // The sync message is serialized once, before the loop; each iteration parses the same bytes.
    BinaryWriter wire;
    serialize(wire, DmHistorySync{sync.deliveries});
    double longest = 0;
    size_t frames = 0, stored = 0;
    for (auto _ : st) {
        st.PauseTiming();
        const std::string dir = temp_dir("dm_sync");
        DmHistory history;
        history.open(dir + "/dm_history.db");
        AppState s;
        sync.fill(s);
        // fill has also put the deliveries into the inbox. They are removed so that they come in
        // only through handle_message below, not twice.
        s.dm_inbox.clear();
        DmDecryptionPump pump;
        DmPumpSettings settings;
        // 2^40 microseconds are about 12.7 days, so the budget cannot run out and one run call can
        // take the whole inbox.
        if (mode != 2) settings.delivery_budget_us = int64_t(1) << 40;
        DmPumpHooks hooks;
        hooks.store_message = [&](const AppState::DmDisplayMessage& m) { history.store_message(m); };
        if (mode != 0) {
            hooks.begin_store_batch = [&] { history.begin_batch(); };
            hooks.end_store_batch = [&] { history.end_batch(); };
        }
        st.ResumeTiming();
        longest = 0;
        frames = 0;
        // Parsing the sync counts towards the iteration's time but not towards longest_frame_ms,
        // which covers the pump calls alone.
        s.handle_message(MessageType::DmHistorySync, wire.data(), wire.size());
        while (!s.dm_inbox.empty()) {
            const auto t = Clock::now();
            pump.run(s, settings, hooks);
            longest = std::max(longest, ms_since(t));
            ++frames;
        }
        st.PauseTiming();
        stored = 0;
        // Reads the messages back from the database. The limit of 1000 is well above the 50 per
        // conversation, so stored reaches 500 when every message was written.
        for (uint32_t c = 0; c < sync.conversations; ++c) stored += history.load_messages(9000 + c, 1000).size();
        history.close();
        std::filesystem::remove_all(dir);
        st.ResumeTiming();
    }
    st.counters["longest_frame_ms"] = longest;
    st.counters["frames"] = double(frames);
    st.counters["stored"] = double(stored);
}
BENCHMARK(HistorySync)->Arg(0)->Arg(1)->Arg(2)->ArgName("mode")->Unit(benchmark::kMillisecond)->Iterations(5);

// An ImGui context without window or renderer, for as long as the object lives. The display size
// and a positive time step are set by hand, as no backend supplies them.
struct Headless {
    Headless() {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(1280, 800);
        io.DeltaTime = 1.0f / 60;
        // Keeps ImGui from reading or writing its settings file, so that earlier runs do not
        // affect the layout.
        io.IniFilename = nullptr;
        unsigned char* pixels;
        int w, h;
        // Called for its side effect: it builds the font atlas, which NewFrame needs here without
        // a renderer. The pixels are not used.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    }
    ~Headless() { ImGui::DestroyContext(); }
};

void SecurityWindow(benchmark::State& st) {
    const bool history = st.range(0) != 0;
    Headless imgui;
    AppState s;
    s.security_window_open = true;
    s.advanced_security_on = true;
    const std::vector<uint8_t> key(32, 7);
    for (uint32_t u = 1; u <= 2000; ++u) {
        // 7919 shares no factor with 2000, so the 2000 names are all different but out of id
        // order: user 1 is user1919 and user 2 is user1838. Sorting by name therefore has real
        // work to do.
        const std::string name = "user" + std::to_string((u * 7919) % 2000);
        s.signing_key_book.note_good(u, name, key, 1, 1, 1766300000000, 1766300000000);
        for (int e = 0; e < 100; ++e)
            s.signing_key_book.note_problem(u, name, SigningKeyBook::EventKind::BadSignature, key, 10 + e, 1,
                                            1766300000000 + e);
    }
    // Ids start at 1, so 0 selects nobody and only the list is drawn; 1000 opens the history of a
    // user in the middle.
    s.security_history_user = history ? 1000 : 0;
    NetworkClient net;
    std::vector<double> frames;
    for (auto _ : st) {
        const auto t = Clock::now();
        // The time runs from NewFrame through Render, which only builds the draw lists; nothing is
        // passed to a GPU.
        ImGui::NewFrame();
        ui::render_signing_keys_window(s, net);
        ImGui::Render();
        frames.push_back(ms_since(t));
    }
    std::sort(frames.begin(), frames.end());
    // With the 300 iterations set below, this is index 297 of the sorted frames, and the median is
    // index 150.
    st.counters["p99_ms"] = frames[frames.size() * 99 / 100];
    st.counters["median_ms"] = frames[frames.size() / 2];
}
BENCHMARK(SecurityWindow)->Arg(0)->Arg(1)->ArgName("history")->Unit(benchmark::kMillisecond)->Iterations(300);

// Both files are saved again under the old password before each iteration, outside the timing, so
// that every unlock starts from the same state whatever the last one left on disk.
void UnlockBothKeys(benchmark::State& st) {
    const std::string dir = temp_dir("unlock");
    // The signing pair is an Ed25519 pair held in the X25519KeyPair type, so both go through the
    // same KeyStore calls.
    const crypto::X25519KeyPair dm = crypto::generate_x25519_keypair(), sig = crypto::generate_ed25519_keypair();
    for (auto _ : st) {
        st.PauseTiming();
        KeyStore::save(dir + "/dm", dm, "old");
        KeyStore::save(dir + "/signing", sig, "old");
        st.ResumeTiming();
        crypto::X25519KeyPair out;
        benchmark::DoNotOptimize(KeyStore::unlock(dir + "/dm", "old", "new", out));
        benchmark::DoNotOptimize(KeyStore::unlock(dir + "/signing", "old", "new", out));
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(UnlockBothKeys)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
