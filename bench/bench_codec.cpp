// Decoding and encoding a 500-message history page and a 200-entry user list, next to a memcpy
// of the same bytes and next to Google Protocol Buffers carrying the same records: the codec sits
// on every received frame's path. At the end the program prints our time over protobuf's for
// each pairing, at the build type it was compiled with.
#include <benchmark/benchmark.h>
#include <google/protobuf/arena.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/bench_codec.pb.h"
#include "bench/bench_codec_bytes.pb.h"
#include "core/records_text.h"
#include "core/records_users.h"

using namespace quarn;

// ---------------------------------------------------------------------------
// Allocation count: every operator new of this process, read around one decode at start-up.

namespace {
// Only differences between two readings matter. It is a plain integer, so a difference belongs to
// one body only while no other thread allocates.
size_t g_news = 0;
}

// GCC pairs the inlined new's malloc with these frees and takes them for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t n) {
    ++g_news;
    // malloc(0) may return null, which would be taken for exhausted memory here, so a request for
    // 0 bytes asks for 1.
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// Forwards to the single-object form, so an array allocation is counted too, and counted once.
void* operator new[](size_t n) { return operator new(n); }
// The memory comes from malloc, so every form of delete has to be replaced along with new and end
// in free. The sized forms ignore the size.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

// ---------------------------------------------------------------------------
// Content

TextMessageHistoryResponse make_history() {
    // The content depends on the index alone, so each run encodes the same bytes. Of the 500
    // messages 100 are replies, 72 have a reaction and 56 an attachment. Message 0 has all three,
    // and the next that does is 315, the least common multiple of 5, 7 and 9.
    TextMessageHistoryResponse h;
    h.channel_id = 7;
    for (int i = 0; i < 500; ++i) {
        TextMessageBroadcast m;
        m.message_id = 1000000 + i;
        m.channel_id = 7;
        // Twelve senders take turns, with id and name in step: message 13 is from id 11, "user1".
        m.sender_id = 10 + i % 12;
        m.sender_name = "user" + std::to_string(i % 12);
        m.content = "a message of ordinary length, some words and a link https://example.org/" + std::to_string(i);
        m.timestamp = 1766300000000 + i * 1000;
        if (i % 5 == 0) {
            // Points at the message just before: i = 5 replies to 1000004. For i = 0 that is
            // 999999, an id outside the page.
            m.reply_to_id = 1000000 + i - 1;
            m.reply_author = "user3";
            m.reply_excerpt = "the start of the replied-to text";
        }
        // The count, 2, agrees with the two user ids listed after it.
        if (i % 7 == 0) m.reactions.push_back({"thumbs_up", 2, {11, 12}});
        if (i % 9 == 0) m.attachments.push_back({900 + static_cast<uint64_t>(i), "photo.jpg", "image/jpeg", false, {}, 0});
        h.messages.push_back(std::move(m));
    }
    return h;
}

// Different divisors mix the optional fields. Entry 0 is offline but has an avatar, a bio and a
// status text, while entry 1 is online with none of them. Ids start at 1 and names at 0, so user 1
// is "member_0".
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

// Prepares the fixtures and serves the start-up check. The timed counterpart is ours_encode, which
// does not copy the buffer out as this return does.
template <class T>
std::vector<uint8_t> encode(const T& v) {
    BinaryWriter w;
    serialize(w, v);
    return w.buffer;
}

// ---------------------------------------------------------------------------
// The same records as protobuf messages, for either schema (text as `string` or as `bytes`).

std::string as_string(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }
// Inverse of as_string. Protobuf's C++ API holds bytes fields in std::string, while our records
// use byte vectors, so both directions need a conversion.
std::vector<uint8_t> as_bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// A template because the two generated schemas are separate types that share accessor names. Keep
// it in step with from_proto: the start-up check can notice a field missing from either only if
// make_history gives that field a value other than its default.
template <class H>
void to_proto(const TextMessageHistoryResponse& v, H& h) {
    h.set_channel_id(v.channel_id);
    for (const auto& m : v.messages) {
        auto* p = h.add_messages();
        p->set_message_id(m.message_id);
        p->set_channel_id(m.channel_id);
        p->set_sender_id(m.sender_id);
        p->set_sender_name(m.sender_name);
        p->set_content(m.content);
        p->set_timestamp(m.timestamp);
        p->set_reply_to_id(m.reply_to_id);
        p->set_reply_author(m.reply_author);
        p->set_reply_excerpt(m.reply_excerpt);
        for (const auto& a : m.attachments) {
            auto* q = p->add_attachments();
            q->set_media_id(a.media_id);
            q->set_file_name(a.file_name);
            q->set_mime_type(a.mime_type);
            q->set_encrypted(a.encrypted);
            q->set_aux_data(as_string(a.aux_data));
            q->set_aux_value(a.aux_value);
        }
        p->set_encrypted_content(as_string(m.encrypted_content));
        for (const auto& r : m.reactions) {
            auto* q = p->add_reactions();
            q->set_emoji(r.emoji);
            q->set_count(r.count);
            for (uint32_t id : r.user_ids) q->add_user_ids(id);
        }
        p->set_edited(m.edited);
        p->set_pinned(m.pinned);
        // make_history adds no embeds, so this loop has nothing to do for the current page.
        for (const auto& e : m.embeds) {
            auto* q = p->add_embeds();
            q->set_title(e.title);
            q->set_description(e.description);
            q->set_color(e.color);
            q->set_aux_text(e.aux_text);
            q->set_footer(e.footer);
            for (const auto& f : e.fields) {
                auto* g = q->add_fields();
                g->set_name(f.name);
                g->set_value(f.value);
                g->set_is_inline(f.is_inline);
            }
        }
        p->set_edited_at(m.edited_at);
        p->set_forwarded_message_id(m.forwarded_message_id);
        p->set_forwarded_channel_id(m.forwarded_channel_id);
        p->set_forwarded_author(m.forwarded_author);
        p->set_silent(m.silent);
        p->set_from_webhook(m.from_webhook);
        // An unsigned message's signature is all empty: protobuf leaves such a submessage out.
        const auto& s = m.signature;
        // The test has to come first, because calling mutable_signature is enough to make the
        // submessage present, even if every field in it stays empty.
        if (!s.signer_key.empty() || !s.signature.empty() || s.signed_at != 0 || !s.digests.empty()) {
            auto* q = p->mutable_signature();
            q->set_signer_key(as_string(s.signer_key));
            q->set_signature(as_string(s.signature));
            q->set_signed_at(s.signed_at);
            q->set_digests(as_string(s.digests));
        }
        for (const auto& r : m.post_refs) {
            auto* q = p->add_post_refs();
            q->set_message_id(r.message_id);
            q->set_author_id(r.author_id);
            q->set_author_name(r.author_name);
            q->set_excerpt(r.excerpt);
        }
    }
}

// Rebuilds our records from a parsed message. Only the start-up check uses it, so its conversions
// and copies are in no timed row.
template <class H>
TextMessageHistoryResponse from_proto(const H& h) {
    TextMessageHistoryResponse v;
    v.channel_id = h.channel_id();
    for (const auto& p : h.messages()) {
        TextMessageBroadcast m;
        m.message_id = p.message_id();
        m.channel_id = p.channel_id();
        m.sender_id = p.sender_id();
        m.sender_name = p.sender_name();
        m.content = p.content();
        m.timestamp = p.timestamp();
        m.reply_to_id = p.reply_to_id();
        m.reply_author = p.reply_author();
        m.reply_excerpt = p.reply_excerpt();
        // The braces fill the record by position, so their order must follow the order of its
        // members. The same holds for the reactions, embeds, signature and post references below.
        for (const auto& q : p.attachments())
            m.attachments.push_back({q.media_id(), q.file_name(), q.mime_type(), q.encrypted(), as_bytes(q.aux_data()), q.aux_value()});
        m.encrypted_content = as_bytes(p.encrypted_content());
        // The count is narrowed to 16 bits on the way back. The fixture's value of 2 survives
        // that, but one above 65535 would not, and the check would then report a mismatch.
        for (const auto& q : p.reactions())
            m.reactions.push_back({q.emoji(), static_cast<uint16_t>(q.count()), {q.user_ids().begin(), q.user_ids().end()}});
        m.edited = p.edited();
        m.pinned = p.pinned();
        for (const auto& q : p.embeds()) {
            MessageEmbed e{q.title(), q.description(), q.color(), q.aux_text(), q.footer(), {}};
            for (const auto& g : q.fields()) e.fields.push_back({g.name(), g.value(), g.is_inline()});
            m.embeds.push_back(std::move(e));
        }
        m.edited_at = p.edited_at();
        m.forwarded_message_id = p.forwarded_message_id();
        m.forwarded_channel_id = p.forwarded_channel_id();
        m.forwarded_author = p.forwarded_author();
        m.silent = p.silent();
        m.from_webhook = p.from_webhook();
        // Reading an absent submessage yields protobuf's default instance, with empty strings and
        // zero, so a message without a signature gets its empty one back and no presence test is
        // needed.
        const auto& s = p.signature();
        m.signature = {as_bytes(s.signer_key()), as_bytes(s.signature()), s.signed_at(), as_bytes(s.digests())};
        for (const auto& q : p.post_refs()) m.post_refs.push_back({q.message_id(), q.author_id(), q.author_name(), q.excerpt()});
        v.messages.push_back(std::move(m));
    }
    return v;
}

// Overloads the history version on the first parameter, which lets pb_bytes call to_proto for
// either kind of record.
template <class L>
void to_proto(const UserListResponse& v, L& l) {
    for (const auto& u : v.users) {
        auto* p = l.add_users();
        p->set_user_id(u.user_id);
        p->set_username(u.username);
        p->set_online(u.online);
        p->set_has_avatar(u.has_avatar);
        p->set_bio(u.bio);
        p->set_status(u.status);
        p->set_status_text(u.status_text);
    }
}

// Has its own name because it differs from from_proto only in its return type, and a call could
// not choose between the two.
template <class L>
UserListResponse from_proto_users(const L& l) {
    UserListResponse v;
    for (const auto& p : l.users())
        v.users.push_back({p.user_id(), p.username(), p.online(), p.has_avatar(), p.bio(), static_cast<uint8_t>(p.status()),
                           p.status_text()});
    return v;
}

// The constants from here on are initialised from top to bottom, and later ones read earlier ones:
// records, then our bytes, then protobuf's bytes, then the parsed messages. Moving one above its
// source would make it read an object not yet constructed.
const TextMessageHistoryResponse kHistory = make_history();
const UserListResponse kUsers = make_users();
const std::vector<uint8_t> kHistoryBytes = encode(kHistory);
const std::vector<uint8_t> kUserBytes = encode(kUsers);

// Pb appears only in the body, so the caller must name it, while T is deduced from the record.
template <class Pb, class T>
std::string pb_bytes(const T& v) {
    Pb p;
    to_proto(v, p);
    return p.SerializeAsString();
}

const std::string kHistoryPb = pb_bytes<jevbench::History>(kHistory);
const std::string kHistoryPbBytes = pb_bytes<jevbench_bytes::History>(kHistory);
const std::string kUserPb = pb_bytes<jevbench::UserList>(kUsers);
const std::string kUserPbBytes = pb_bytes<jevbench_bytes::UserList>(kUsers);

// Holds one arena's worth of a decoded page, so that the reused-block setups never reach malloc.
std::vector<char> g_block(4u << 20);

// ---------------------------------------------------------------------------
// Timed bodies; each returns something derived from the result so that nothing is optimised away.

template <class T>
size_t ours_decode(const std::vector<uint8_t>& bytes) {
    // The reader and the result live inside the body, so a decode's time includes building the
    // records and destroying them again.
    BinaryReader r(bytes);
    T out;
    const bool ok = deserialize(r, out);
    benchmark::DoNotOptimize(out);
    return ok;
}

// Starts from an empty writer on each call, so growing the buffer is part of the time.
// pb_serialize likewise starts from an empty string.
template <class T>
size_t ours_encode(const T& v) {
    BinaryWriter w;
    serialize(w, v);
    benchmark::DoNotOptimize(w.buffer.data());
    return w.size();
}

template <class Pb>
size_t pb_heap_parse(const std::string& bytes) {
    // The top message is on the stack and what it owns is on the heap. Freeing that at return is
    // timed too, as it is in ours_decode.
    Pb p;
    const bool ok = p.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
    benchmark::DoNotOptimize(p);
    return ok;
}

template <class Pb>
size_t pb_arena_parse(const std::string& bytes) {
    // The arena owns the message and releases it on leaving the function, so p must not be
    // deleted. A new arena per call has to get its blocks from the allocator each time.
    google::protobuf::Arena arena;
    Pb* p = google::protobuf::Arena::CreateMessage<Pb>(&arena);
    const bool ok = p->ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
    benchmark::DoNotOptimize(p);
    return ok;
}

template <class Pb>
size_t pb_reused_arena_parse(const std::string& bytes) {
    // The arena begins in g_block, 4 << 20 = 4194304 bytes, and asks for more only when that is
    // full. It does not free a block supplied by the caller, so the next call starts over in the
    // same memory. Two such arenas must not be alive at once.
    google::protobuf::ArenaOptions options;
    options.initial_block = g_block.data();
    options.initial_block_size = g_block.size();
    google::protobuf::Arena arena(options);
    Pb* p = google::protobuf::Arena::CreateMessage<Pb>(&arena);
    const bool ok = p->ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
    benchmark::DoNotOptimize(p);
    return ok;
}

template <class Pb>
size_t pb_serialize(const Pb& p) {
    std::string s;
    p.SerializeToString(&s);
    benchmark::DoNotOptimize(s.data());
    return s.size();
}

// A yardstick for handling the same bytes without decoding. The vector is allocated and
// zero-filled before the memcpy overwrites it, so the row includes those costs as well.
size_t copy_bytes(const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> copy(bytes.size());
    std::memcpy(copy.data(), bytes.data(), bytes.size());
    benchmark::DoNotOptimize(copy.data());
    return copy.size();
}

// Items are records, not calls: 10 iterations over the history page count as 5000 messages, which
// makes the items per second a rate of messages.
template <class F>
void run(benchmark::State& state, int64_t items, F&& body) {
    for (auto _ : state) benchmark::DoNotOptimize(body());
    state.SetItemsProcessed(state.iterations() * items);
}

// Counts calls to operator new during the body and leaves out direct calls to malloc. If the
// counter goes from 120 to 150, the result is 30.
template <class F>
size_t allocations_of(F&& body) {
    const size_t before = g_news;
    body();
    return g_news - before;
}

// Supplies a finished message, so that the serialise rows time the writing alone and not the
// filling of fields.
template <class Pb>
Pb parsed(const std::string& bytes) {
    Pb p;
    p.ParseFromString(bytes);
    return p;
}
const jevbench::History kHistoryMessage = parsed<jevbench::History>(kHistoryPb);
const jevbench::UserList kUserMessage = parsed<jevbench::UserList>(kUserPb);

// ---------------------------------------------------------------------------
// Rows. Names: <content>_<side>_<what>; the summary pairs each Ours row with the Pb rows below it.

constexpr int64_t kMessages = 500;
// This and kMessages must equal the loop counts in make_users and make_history. They affect only
// the reported item rate, so a mismatch would go unnoticed in the times.
constexpr int64_t kUserCount = 200;

// clang-format off
#define ROW(name, items, body) \
    void name(benchmark::State& s) { run(s, items, [] { return body; }); } \
    BENCHMARK(name)->Unit(benchmark::kMicrosecond)

// The function name becomes the benchmark's name, which print_ratios looks up as text, so a
// renamed row must be renamed in its table too. The body runs in a lambda that captures nothing
// and can therefore use only namespace-scope data. A comma outside parentheses in it would split
// the macro argument.
ROW(History_Ours_Decode, kMessages, ours_decode<TextMessageHistoryResponse>(kHistoryBytes));
ROW(History_Ours_Encode, kMessages, ours_encode(kHistory));
// The Memcpy rows show up in the results table but belong to no pair in the ratios.
ROW(History_Memcpy, kMessages, copy_bytes(kHistoryBytes));
ROW(History_Pb_HeapParse, kMessages, pb_heap_parse<jevbench::History>(kHistoryPb));
ROW(History_Pb_ArenaParse, kMessages, pb_arena_parse<jevbench::History>(kHistoryPb));
ROW(History_Pb_ReusedArenaParse, kMessages, pb_reused_arena_parse<jevbench::History>(kHistoryPb));
// In proto3, parsing checks string fields for valid UTF-8 and takes bytes fields as they are, so
// these rows show the parse without that check.
ROW(History_PbBytes_HeapParse, kMessages, pb_heap_parse<jevbench_bytes::History>(kHistoryPbBytes));
ROW(History_PbBytes_ReusedArenaParse, kMessages, pb_reused_arena_parse<jevbench_bytes::History>(kHistoryPbBytes));
ROW(History_Pb_Serialize, kMessages, pb_serialize(kHistoryMessage));
ROW(UserList_Ours_Decode, kUserCount, ours_decode<UserListResponse>(kUserBytes));
ROW(UserList_Ours_Encode, kUserCount, ours_encode(kUsers));
ROW(UserList_Memcpy, kUserCount, copy_bytes(kUserBytes));
ROW(UserList_Pb_HeapParse, kUserCount, pb_heap_parse<jevbench::UserList>(kUserPb));
ROW(UserList_Pb_ArenaParse, kUserCount, pb_arena_parse<jevbench::UserList>(kUserPb));
ROW(UserList_Pb_ReusedArenaParse, kUserCount, pb_reused_arena_parse<jevbench::UserList>(kUserPb));
ROW(UserList_PbBytes_HeapParse, kUserCount, pb_heap_parse<jevbench_bytes::UserList>(kUserPbBytes));
ROW(UserList_PbBytes_ReusedArenaParse, kUserCount, pb_reused_arena_parse<jevbench_bytes::UserList>(kUserPbBytes));
ROW(UserList_Pb_Serialize, kUserCount, pb_serialize(kUserMessage));
// clang-format on

// ---------------------------------------------------------------------------
// Start-up check: protobuf's parse of its bytes, turned back into our records, encodes to our bytes.

template <class Pb, class T, class Back>
bool same_records(const char* what, const std::string& pb, const std::vector<uint8_t>& ours, Back back) {
    Pb p;
    // The conversion runs only if the parse succeeded. Comparing encoded bytes covers whatever
    // serialize writes, and the records need no equality operator.
    if (!p.ParseFromString(pb) || encode(back(p)) != ours) {
        std::fprintf(stderr, "bench_codec: the protobuf %s does not carry the same records\n", what);
        return false;
    }
    return true;
}

// Generic lambdas wrap the templates, since a bare template name cannot be passed as an argument
// for Back to be deduced from. One lambda then serves both schemas. The chain stops at the first
// mismatch, so at most one is reported.
bool check_content() {
    auto history = [](const auto& p) { return from_proto(p); };
    auto users = [](const auto& p) { return from_proto_users(p); };
    return same_records<jevbench::History, TextMessageHistoryResponse>("history", kHistoryPb, kHistoryBytes, history) &&
           same_records<jevbench_bytes::History, TextMessageHistoryResponse>("history (bytes)", kHistoryPbBytes, kHistoryBytes, history) &&
           same_records<jevbench::UserList, UserListResponse>("user list", kUserPb, kUserBytes, users) &&
           same_records<jevbench_bytes::UserList, UserListResponse>("user list (bytes)", kUserPbBytes, kUserBytes, users);
}

void print_allocations() {
    // The order in which the arguments are evaluated is unspecified, which does no harm because
    // each call takes its own difference. Their positions must match the seven numbers in the
    // format.
    std::printf("allocations per decode: history ours %zu, protobuf heap %zu, arena %zu, reused arena %zu; "
                "user list ours %zu, protobuf heap %zu, reused arena %zu\n",
                allocations_of([] { ours_decode<TextMessageHistoryResponse>(kHistoryBytes); }),
                allocations_of([] { pb_heap_parse<jevbench::History>(kHistoryPb); }),
                allocations_of([] { pb_arena_parse<jevbench::History>(kHistoryPb); }),
                allocations_of([] { pb_reused_arena_parse<jevbench::History>(kHistoryPb); }),
                allocations_of([] { ours_decode<UserListResponse>(kUserBytes); }),
                allocations_of([] { pb_heap_parse<jevbench::UserList>(kUserPb); }),
                allocations_of([] { pb_reused_arena_parse<jevbench::UserList>(kUserPb); }));
    std::printf("payload bytes: history ours %zu, protobuf %zu; user list ours %zu, protobuf %zu\n", kHistoryBytes.size(),
                kHistoryPb.size(), kUserBytes.size(), kUserPb.size());
}

// ---------------------------------------------------------------------------
// Summary: the median time of each row (over repetitions, or of its single run), then the ratios.

class SummaryReporter : public benchmark::ConsoleReporter {
public:
    // Colour codes are used only on a terminal, which keeps them out of redirected output.
    SummaryReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        // Drops the other aggregates, such as mean and standard deviation, from the printed table.
        // Single runs stay, for when no aggregates are asked for.
        std::vector<Run> shown;
        for (const auto& run : runs)
            if (run.run_type != Run::RT_Aggregate || run.aggregate_name == "median") shown.push_back(run);
        ConsoleReporter::ReportRuns(shown);
        for (const auto& run : runs) {
            if (run.error_occurred) continue;
            // The bare function name, without suffixes such as the repetition count, so it matches
            // the names in the pairs table.
            const std::string& name = run.run_name.function_name;
            if (run.run_type == Run::RT_Aggregate) {
                // The time is per iteration in the row's own unit. ROW sets microseconds, which
                // the "us" in print_ratios relies on.
                if (run.aggregate_name == "median") medians_[name] = run.GetAdjustedCPUTime();
            } else {
                samples_[name].push_back(run.GetAdjustedCPUTime());
            }
        }
    }

    void print_ratios() {
        std::printf("\nours / protobuf, median CPU time, %s build (%s)\n", JEV_BENCH_BUILD_TYPE, JEV_BENCH_FLAGS);
        const char* pairs[][2] = {
            {"History_Ours_Decode", "History_Pb_HeapParse"},
            {"History_Ours_Decode", "History_Pb_ArenaParse"},
            {"History_Ours_Decode", "History_Pb_ReusedArenaParse"},
            {"History_Ours_Decode", "History_PbBytes_HeapParse"},
            {"History_Ours_Decode", "History_PbBytes_ReusedArenaParse"},
            {"History_Ours_Encode", "History_Pb_Serialize"},
            {"UserList_Ours_Decode", "UserList_Pb_HeapParse"},
            {"UserList_Ours_Decode", "UserList_Pb_ArenaParse"},
            {"UserList_Ours_Decode", "UserList_Pb_ReusedArenaParse"},
            {"UserList_Ours_Decode", "UserList_PbBytes_HeapParse"},
            {"UserList_Ours_Decode", "UserList_PbBytes_ReusedArenaParse"},
            {"UserList_Ours_Encode", "UserList_Pb_Serialize"},
        };
        for (const auto& p : pairs) {
            const double a = median(p[0]), b = median(p[1]);
            // A row left out by a filter, or one that failed, has a median of 0. Its pairs are
            // skipped, which also avoids dividing by zero. A ratio below 1 means ours is faster:
            // 80 us against 100 us prints 0.80.
            if (a <= 0 || b <= 0) continue;
            std::printf("  %-22s / %-34s %6.2f   (%.1f us / %.1f us)\n", p[0], p[1], a / b, a, b);
        }
    }

private:
    // Prefers the library's own median and otherwise takes one from the single runs, sorting a
    // copy. With 15 samples that is v[7], the middle one; with 4 it is v[2], the upper of the two
    // middle values.
    double median(const std::string& name) {
        if (auto it = medians_.find(name); it != medians_.end()) return it->second;
        auto it = samples_.find(name);
        if (it == samples_.end() || it->second.empty()) return 0;
        auto v = it->second;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }
    std::map<std::string, double> medians_;
    std::map<std::string, std::vector<double>> samples_;
};

}  // namespace

// Unless told otherwise: repetitions in random order, so ours and protobuf's rows share the same
// moments of a loaded machine, and only their medians printed.
int main(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    // Compares prefixes, so "--benchmark_repetitions=3" counts as given. A default is appended
    // only when its flag is absent, because it would come later and override the user's value.
    auto given = [&](const char* flag) {
        for (int i = 1; i < argc; ++i)
            if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0) return true;
        return false;
    };
    // args keeps pointers into these strings, so they must stay alive and unchanged while the
    // flags are parsed.
    std::string reps = "--benchmark_repetitions=15", order = "--benchmark_enable_random_interleaving=true",
                only = "--benchmark_report_aggregates_only=true", time = "--benchmark_min_time=0.05";
    if (!given("--benchmark_repetitions")) args.push_back(reps.data());
    if (!given("--benchmark_enable_random_interleaving")) args.push_back(order.data());
    if (!given("--benchmark_report_aggregates_only")) args.push_back(only.data());
    if (!given("--benchmark_min_time")) args.push_back(time.data());
    int n = static_cast<int>(args.size());
    // Removes the flags it recognises and lowers n, so whatever is left for the next line is
    // unknown and ends the program.
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
    // Runs before any timing, because the ratios mean something only if both sides carry the same
    // records.
    if (!check_content()) return 1;
    print_allocations();
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Has to follow the run, which fills the reporter's maps through ReportRuns.
    reporter.print_ratios();
    benchmark::Shutdown();
    return 0;
}
