// Decoding and encoding a 500-message history page and a 200-entry user list, next to a memcpy
// of the same bytes: the codec sits on every received frame's path.
#include <benchmark/benchmark.h>

#include <cstring>

#include "core/records_text.h"
#include "core/records_users.h"

using namespace quarn;

namespace {

TextMessageHistoryResponse make_history() {
    TextMessageHistoryResponse h;
    h.channel_id = 7;
    for (int i = 0; i < 500; ++i) {
        TextMessageBroadcast m;
        m.message_id = 1000000 + i;
        m.channel_id = 7;
        m.sender_id = 10 + i % 12;
        m.sender_name = "user" + std::to_string(i % 12);
        m.content = "a message of ordinary length, some words and a link https://example.org/" + std::to_string(i);
        m.timestamp = 1766300000000 + i * 1000;
        if (i % 5 == 0) {
            m.reply_to_id = 1000000 + i - 1;
            m.reply_author = "user3";
            m.reply_excerpt = "the start of the replied-to text";
        }
        if (i % 7 == 0) m.reactions.push_back({"thumbs_up", 2, {11, 12}});
        if (i % 9 == 0) m.attachments.push_back({900 + static_cast<uint64_t>(i), "photo.jpg", "image/jpeg", false, {}, 0});
        h.messages.push_back(std::move(m));
    }
    return h;
}

UserListResponse make_users() {
    UserListResponse u;
    for (uint32_t i = 0; i < 200; ++i) {
        UserInfo x;
        x.user_id = i + 1;
        x.username = "member_" + std::to_string(i);
        x.online = i % 3 != 0;
        x.has_avatar = i % 2 == 0;
        x.bio = i % 4 == 0 ? "likes hiking, tea and obscure synthesizers" : "";
        x.status = static_cast<uint8_t>(i % 5);
        x.status_text = i % 6 == 0 ? "away for lunch" : "";
        u.users.push_back(std::move(x));
    }
    return u;
}

template <class T>
std::vector<uint8_t> encode(const T& v) {
    BinaryWriter w;
    serialize(w, v);
    return w.buffer;
}

template <class T>
void decode_bench(benchmark::State& state, const T& sample) {
    const auto bytes = encode(sample);
    for (auto _ : state) {
        BinaryReader r(bytes);
        T out;
        bool ok = deserialize(r, out);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
    state.counters["bytes"] = static_cast<double>(bytes.size());
}

template <class T>
void encode_bench(benchmark::State& state, const T& sample) {
    size_t n = 0;
    for (auto _ : state) {
        BinaryWriter w;
        serialize(w, sample);
        n = w.size();
        benchmark::DoNotOptimize(w.buffer.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

// memcpy into a fresh buffer, as a received frame's payload is copied once.
void memcpy_bench(benchmark::State& state, const std::vector<uint8_t>& bytes) {
    for (auto _ : state) {
        std::vector<uint8_t> copy(bytes.size());
        std::memcpy(copy.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

const TextMessageHistoryResponse kHistory = make_history();
const UserListResponse kUsers = make_users();

void BM_HistoryDecode(benchmark::State& s) { decode_bench(s, kHistory); }
void BM_HistoryEncode(benchmark::State& s) { encode_bench(s, kHistory); }
void BM_HistoryMemcpy(benchmark::State& s) { memcpy_bench(s, encode(kHistory)); }
void BM_UserListDecode(benchmark::State& s) { decode_bench(s, kUsers); }
void BM_UserListEncode(benchmark::State& s) { encode_bench(s, kUsers); }
void BM_UserListMemcpy(benchmark::State& s) { memcpy_bench(s, encode(kUsers)); }

}  // namespace

BENCHMARK(BM_HistoryDecode);
BENCHMARK(BM_HistoryEncode);
BENCHMARK(BM_HistoryMemcpy);
BENCHMARK(BM_UserListDecode);
BENCHMARK(BM_UserListEncode);
BENCHMARK(BM_UserListMemcpy);
