// 100000 live channel messages through AppState::handle_message into ten channels, next to
// decoding the same frames alone: the model's own share of every received message. The
// resident-memory figure is ten channels filled to their 500-message cap.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <malloc.h>
#include <string>
#include <vector>

#include "client/state/app_state.h"
#include "core/records_text.h"

using namespace quarn;
using quarn::client::AppState;

namespace {

constexpr int kFrames = 100000;
constexpr uint32_t kChannels = 10;

// The frames are built and serialised on the first call, and later calls return the same const
// vector. Callers fetch it before their timing loop, which keeps the building out of the figures.
const std::vector<std::vector<uint8_t>>& frames() {
    static const std::vector<std::vector<uint8_t>> all = [] {
        std::vector<std::vector<uint8_t>> out;
        out.reserve(kFrames);
        for (int i = 0; i < kFrames; ++i) {
            TextMessageBroadcast m;
            m.message_id = 5000000 + uint64_t(i);
            // Round robin: i = 0 goes to channel 1, i = 9 to channel 10, i = 10 to channel 1
            // again. Any run of frames from the start whose length is a multiple of ten fills the
            // channels evenly, which the memory run relies on.
            m.channel_id = 1 + uint32_t(i) % kChannels;
            m.sender_id = 10 + uint32_t(i) % 40;
            m.sender_name = "user" + std::to_string(m.sender_id);
            m.content = "a message of ordinary length, some words and a link https://example.org/" + std::to_string(i);
            // The text matches own_mention in set_up. Multiples of 50 are multiples of ten as
            // well, so all 2000 mentions fall in channel 1, the one set_up makes current.
            if (i % 50 == 0) m.content += " @me";
            m.timestamp = 1766300000000 + int64_t(i) * 100;
            if (i % 5 == 0) {
                m.reply_to_id = m.message_id - 1;
                m.reply_author = "user3";
                m.reply_excerpt = "the start of the replied-to text";
            }
            // Seven shares no factor with the ten channels, so reactions reach every channel,
            // unlike the replies above, which fall in channels 1 and 6 only.
            if (i % 7 == 0) m.reactions.push_back({"thumbs_up", 2, {11, 12}});
            BinaryWriter w;
            serialize(w, m);
            out.push_back(std::move(w.buffer));
        }
        return out;
    }();
    return all;
}

// Expects a fresh AppState: the channels are appended, so a second call on the same state would
// add each one again. Ids 1 to kChannels have to cover the channel ids that frames() and
// history_pages() write.
void set_up(AppState& s) {
    s.own_user_id = 1;
    s.own_username = "me";
    s.own_mention = "@me";
    s.current_channel_id = 1;
    for (uint32_t c = 1; c <= kChannels; ++c) {
        ChannelDescriptor d;
        d.channel_id = c;
        d.name = "channel-" + std::to_string(c);
        s.channels.push_back(d);
    }
}

void BM_DecodeOnly(benchmark::State& state) {
    const auto& all = frames();
    for (auto _ : state) {
        for (const auto& f : all) {
            BinaryReader r(f);
            TextMessageBroadcast m;
            benchmark::DoNotOptimize(deserialize(r, m));
        }
    }
    state.SetItemsProcessed(int64_t(kFrames) * state.iterations());
}
BENCHMARK(BM_DecodeOnly)->Unit(benchmark::kMillisecond);

void BM_HandleMessage(benchmark::State& state) {
    const auto& all = frames();
    for (auto _ : state) {
        state.PauseTiming();
        // A new state for each pass, since the same ids are replayed and must not meet what the
        // last pass stored.
        auto s = std::make_unique<AppState>();
        set_up(*s);
        state.ResumeTiming();
        for (const auto& f : all) s->handle_message(MessageType::TextMessageBroadcast, f.data(), f.size());
        state.PauseTiming();
        // Destroyed by hand while the clock is stopped. Left to the end of the scope, freeing the
        // filled state would run after ResumeTiming and count as message handling.
        s.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(kFrames) * state.iterations());
}
BENCHMARK(BM_HandleMessage)->Unit(benchmark::kMillisecond);

// Ten channels opened one after another, each scrolled back through ten 50-message history pages
// (newest page first, each page oldest first) to the 500-message cap: the first page goes through
// the store's append, the others are prepended.
constexpr int kPages = 10;
constexpr int kPageSize = 50;

const std::vector<std::vector<uint8_t>>& history_pages() {
    static const std::vector<std::vector<uint8_t>> all = [] {
        std::vector<std::vector<uint8_t>> out;
        for (uint32_t c = 1; c <= kChannels; ++c) {
            for (int p = 0; p < kPages; ++p) {
                TextMessageHistoryResponse page;
                page.channel_id = c;
                for (int k = 0; k < kPageSize; ++k) {
                    // With p = 0, i runs from 450 to 499; with p = 9, from 0 to 49.
                    // BM_HandleHistoryPages feeds the pages in this order, so turning it round
                    // would change which path the store takes.
                    const int i = (kPages - 1 - p) * kPageSize + k;  // position in the channel, oldest 0
                    TextMessageBroadcast m;
                    m.message_id = 1000000 * uint64_t(c) + uint64_t(i);
                    m.channel_id = c;
                    m.sender_id = 10 + uint32_t(i) % 40;
                    m.sender_name = "user" + std::to_string(m.sender_id);
                    m.content = "an older message of ordinary length, with a link https://example.org/" + std::to_string(i);
                    m.timestamp = 1766000000000 + int64_t(i) * 60000;
                    if (i % 5 == 0) {
                        // A reply can point outside its page: i = 450 names 449, which comes with
                        // the next page. For i = 0 the id is one below the channel's first, a
                        // message no page holds.
                        m.reply_to_id = m.message_id - 1;
                        m.reply_author = "user3";
                        m.reply_excerpt = "the start of the replied-to text";
                    }
                    if (i % 7 == 0) m.reactions.push_back({"thumbs_up", 2, {11, 12}});
                    page.messages.push_back(std::move(m));
                }
                BinaryWriter w;
                serialize(w, page);
                out.push_back(std::move(w.buffer));
            }
        }
        return out;
    }();
    return all;
}

void BM_DecodeHistoryPages(benchmark::State& state) {
    const auto& all = history_pages();
    for (auto _ : state) {
        for (const auto& f : all) {
            BinaryReader r(f);
            TextMessageHistoryResponse m;
            benchmark::DoNotOptimize(deserialize(r, m));
        }
    }
    // The vector holds pages, so its size is multiplied up to messages: 100 pages of 50 make 5000
    // a pass.
    state.SetItemsProcessed(int64_t(all.size()) * kPageSize * state.iterations());
}
BENCHMARK(BM_DecodeHistoryPages)->Unit(benchmark::kMillisecond);

void BM_HandleHistoryPages(benchmark::State& state) {
    const auto& all = history_pages();
    for (auto _ : state) {
        state.PauseTiming();
        auto s = std::make_unique<AppState>();
        set_up(*s);
        state.ResumeTiming();
        for (const auto& f : all) s->handle_message(MessageType::TextMessageHistoryResponse, f.data(), f.size());
        state.PauseTiming();
        s.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(all.size()) * kPageSize * state.iterations());
}
BENCHMARK(BM_HandleHistoryPages)->Unit(benchmark::kMillisecond);

// The number after VmRSS, in the kernel's kB. The prefix is six characters long; stol skips the
// blanks after it and stops at the unit. The result is 0 when the file cannot be read or has no
// such line.
long resident_kib() {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

// Heap bytes in use: unlike the resident size it does not depend on what earlier runs freed.
double heap_kib() { return double(mallinfo2().uordblks) / 1024.0; }

// Ten full channels plus their derived entries, as after a long session with every row drawn.
void BM_ResidentTenFullChannels(benchmark::State& state) {
    const auto& all = frames();
    long grown = 0;
    double heap = 0;
    for (auto _ : state) {
        const long before = resident_kib();
        const double heap_before = heap_kib();
        auto s = std::make_unique<AppState>();
        set_up(*s);
        // 5000 frames in turn over ten channels put 500 into each, up to the cap and not past it.
        // The frames were built before the first reading, so they are not part of the growth.
        for (int i = 0; i < 5000; ++i) s->handle_message(MessageType::TextMessageBroadcast, all[i].data(), all[i].size());
        for (const auto& [c, d] : s->channel_messages)
            for (const auto& m : d) s->derived_for(m);
        // Both differences have to be taken while s is alive; it is freed at the end of the pass.
        grown = resident_kib() - before;
        heap = heap_kib() - heap_before;
        benchmark::DoNotOptimize(s.get());
    }
    // The resident growth is meaningful on the first run of the process only.
    state.counters["rss_kib"] = double(grown);
    state.counters["heap_kib"] = heap;
}
BENCHMARK(BM_ResidentTenFullChannels)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
