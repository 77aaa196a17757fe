#include "core/records_threads.h"

#include <gtest/gtest.h>

#include "tests/core/records_test_util.h"

using namespace quarn;
using namespace recordtest;

namespace {

const std::map<std::string, Bytes>& samples() {
    static const auto s = jevtest::reference_samples("ref_records_threads.py");
    return s;
}

std::string num(const char* prefix, int s) { return prefix + std::to_string(s); }

AttachmentInfo attachment(int s) {
    return {0x0102030405060700ull + s, "SPOILER_file" + std::to_string(s) + ".png", "image/png", s % 2 == 1, ramp(s, 5),
            0xFFFFFFFF00000000ull + s};
}

ReactionInfo reaction(int s) {
    return {num("custom:e", s), static_cast<uint16_t>(2 + s), {1000u + s, 2000u + s, 0xFFFFFFFFu}};
}

ThreadDescriptor desc(int s) {
    ThreadDescriptor t;
    t.thread_id = 0x7100000000000000ull + s;
    t.channel_id = 0x72000000u + s;
    t.parent_message_id = 0x7300000000000000ull + s;
    t.name = num("thread ", s);
    t.creator_id = 0x74000000u + s;
    t.creator_name = num("creator", s);
    t.created_at = 1734000000000 + s;
    t.last_message_at = 1735000000000 + s;
    t.no_reopen = s % 2 == 0;
    t.is_archived = s % 3 == 0;
    t.message_count = 40000u + s;
    t.is_subscribed = true;
    t.aux_flag = s % 2 == 1;
    return t;
}

ThreadMessageBroadcast msg(int s) {
    ThreadMessageBroadcast m;
    m.message_id = 0x7500000000000000ull + s;
    m.thread_id = 0x7600000000000000ull + s;
    m.channel_id = 0x77000000u + s;
    m.sender_id = 0x78000000u + s;
    m.sender_name = num("tsender", s);
    m.content = num("thread text **", s) + "**";
    m.timestamp = 1736000000000 + s;
    m.reply_to_id = 0x79u + s;
    m.reply_author = num("tra", s);
    m.reply_excerpt = num("trx", s);
    m.attachments = {attachment(s)};
    m.reactions = {reaction(s), reaction(s + 1)};
    m.edited = true;
    return m;
}

std::vector<ThreadDescriptor> numbered(size_t n) {
    std::vector<ThreadDescriptor> v(n);
    for (size_t i = 0; i < n; ++i) v[i].thread_id = i;
    return v;
}

TEST(ThreadRecords, MatchReferenceEncodingsFieldByField) {
    const ThreadCreateRequest create{0x81000001, 0, "Forum title", false, "opening post \xE2\x80\x94 body"};
    ThreadCreateRequest create_max = create;
    create_max.name = std::string(65535, 'n');
    create_max.first_post = std::string(65535, 'p');
    ThreadArchiveBroadcast archive_default;
    archive_default.archived = true;

    std::vector<Golden> table = {
        golden("ThreadDescriptor.full", desc(1)),
        golden("ThreadDescriptor.empty", ThreadDescriptor{}),
        golden("ThreadMessageBroadcast.full", msg(1)),
        golden("ThreadMessageBroadcast.empty", ThreadMessageBroadcast{}),
        golden("ThreadCreateRequest.full", create),
        golden("ThreadCreateRequest.empty", ThreadCreateRequest{}),
        golden("ThreadCreateRequest.temporary", ThreadCreateRequest{0x81000002, 0x8200000000000002ull, "side chat", true, ""}),
        golden("ThreadCreateRequest.maxstr", create_max),
        golden("ThreadCreateResponse.full", ThreadCreateResponse{true, "", desc(2)}),
        golden("ThreadCreateResponse.empty", ThreadCreateResponse{}),
        golden("ThreadCreateResponse.refused", ThreadCreateResponse{false, "too many threads", {}}),
        golden("ThreadListRequest.full", ThreadListRequest{0x83000003, true}),
        golden("ThreadListRequest.empty", ThreadListRequest{}),
        golden("ThreadListResponse.full", ThreadListResponse{0x84000004, {desc(3), desc(4)}}),
        golden("ThreadListResponse.empty", ThreadListResponse{}),
        golden("ThreadListResponse.at_cap", ThreadListResponse{0x84000005, numbered(200)}),
        golden("ThreadDeleteRequest.full", ThreadDeleteRequest{0x8500000000000005ull}),
        golden("ThreadDeleteRequest.empty", ThreadDeleteRequest{}),
        golden("ThreadDeleteBroadcast.full", ThreadDeleteBroadcast{0x8600000000000006ull, 0x86000006}),
        golden("ThreadDeleteBroadcast.empty", ThreadDeleteBroadcast{}),
        golden("ThreadArchiveBroadcast.full", ThreadArchiveBroadcast{0x8700000000000007ull, 0x87000007, false}),
        golden("ThreadArchiveBroadcast.empty", archive_default),
        golden("ThreadSubscribeRequest.full", ThreadSubscribeRequest{0x8800000000000008ull, false}),
        golden("ThreadSubscribeRequest.empty", ThreadSubscribeRequest{}),
        golden("ThreadSubscribeRequest.on", ThreadSubscribeRequest{0x8800000000000009ull, true}),
        golden("ThreadMuteUpdate.full", ThreadMuteUpdate{0x8900000000000009ull, true}),
        golden("ThreadMuteUpdate.empty", ThreadMuteUpdate{}),
        golden("ThreadMessageSend.full", ThreadMessageSend{0x8A0000000000000Aull, "reply in thread", 0x8A0000000000000Bull}),
        golden("ThreadMessageSend.empty", ThreadMessageSend{}),
        golden("ThreadMessageHistoryRequest.full", ThreadMessageHistoryRequest{0x8B0000000000000Bull, 1737000000000, 50}),
        golden("ThreadMessageHistoryRequest.empty", ThreadMessageHistoryRequest{}),
        golden("ThreadMessageHistoryResponse.full", ThreadMessageHistoryResponse{0x8C0000000000000Cull, {msg(2), msg(3)}}),
        golden("ThreadMessageHistoryResponse.empty", ThreadMessageHistoryResponse{}),
        golden("ThreadMessageEditRequest.full",
               ThreadMessageEditRequest{0x8D0000000000000Dull, 0x8D0000000000000Eull, "fixed typo"}),
        golden("ThreadMessageEditRequest.empty", ThreadMessageEditRequest{}),
        golden("ThreadMessageEditBroadcast.full",
               ThreadMessageEditBroadcast{0x8E0000000000000Eull, 0x8E0000000000000Full, "fixed", -1}),
        golden("ThreadMessageEditBroadcast.empty", ThreadMessageEditBroadcast{}),
        golden("ThreadMessageDeleteRequest.full", ThreadMessageDeleteRequest{0x8F0000000000000Full, 0x8F00000000000010ull}),
        golden("ThreadMessageDeleteRequest.empty", ThreadMessageDeleteRequest{}),
        golden("ThreadMessageDeleteBroadcast.full",
               ThreadMessageDeleteBroadcast{0x9000000000000010ull, 0x9000000000000011ull}),
        golden("ThreadMessageDeleteBroadcast.empty", ThreadMessageDeleteBroadcast{}),
        golden("ThreadTypingStart.full", ThreadTypingStart{0x9100000000000011ull}),
        golden("ThreadTypingStart.empty", ThreadTypingStart{}),
        golden("ThreadTypingBroadcast.full", ThreadTypingBroadcast{0x9200000000000012ull, 0x92000012, "typist"}),
        golden("ThreadTypingBroadcast.empty", ThreadTypingBroadcast{}),
        golden("ThreadArchiveRequest.full", ThreadArchiveRequest{0x9300000000000013ull, true}),
        golden("ThreadArchiveRequest.empty", ThreadArchiveRequest{}),
    };
    check_golden(samples(), table);
}

TEST(ThreadRecords, EveryCutOfAnOptionalTailDecodesAsTheReference) {
    check_truncations(samples(), {
                                     {"ThreadCreateRequest", recoder<ThreadCreateRequest>()},
                                     {"ThreadArchiveBroadcast", recoder<ThreadArchiveBroadcast>()},
                                 });
}

TEST(ThreadRecords, RecordsWithoutTailFailAtEveryCut) {
    check_prefixes_fail(samples(), {
                                       {"ThreadDescriptor", recoder<ThreadDescriptor>()},
                                       {"ThreadMessageBroadcast", recoder<ThreadMessageBroadcast>()},
                                       {"ThreadCreateResponse", recoder<ThreadCreateResponse>()},
                                       {"ThreadListRequest", recoder<ThreadListRequest>()},
                                       {"ThreadListResponse", recoder<ThreadListResponse>()},
                                       {"ThreadDeleteRequest", recoder<ThreadDeleteRequest>()},
                                       {"ThreadDeleteBroadcast", recoder<ThreadDeleteBroadcast>()},
                                       {"ThreadSubscribeRequest", recoder<ThreadSubscribeRequest>()},
                                       {"ThreadMuteUpdate", recoder<ThreadMuteUpdate>()},
                                       {"ThreadMessageSend", recoder<ThreadMessageSend>()},
                                       {"ThreadMessageHistoryRequest", recoder<ThreadMessageHistoryRequest>()},
                                       {"ThreadMessageHistoryResponse", recoder<ThreadMessageHistoryResponse>()},
                                       {"ThreadMessageEditRequest", recoder<ThreadMessageEditRequest>()},
                                       {"ThreadMessageEditBroadcast", recoder<ThreadMessageEditBroadcast>()},
                                       {"ThreadMessageDeleteRequest", recoder<ThreadMessageDeleteRequest>()},
                                       {"ThreadMessageDeleteBroadcast", recoder<ThreadMessageDeleteBroadcast>()},
                                       {"ThreadTypingStart", recoder<ThreadTypingStart>()},
                                       {"ThreadTypingBroadcast", recoder<ThreadTypingBroadcast>()},
                                       {"ThreadArchiveRequest", recoder<ThreadArchiveRequest>()},
                                   });
}

TEST(ThreadRecords, ArchiveBroadcastWithoutItsFlagArchives) {
    const Bytes head = enc(ThreadDeleteBroadcast{5, 6});  // same first two fields
    auto a = dec<ThreadArchiveBroadcast>(head);
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->archived);
    Bytes reopened = head;
    reopened.push_back(0);
    a = dec<ThreadArchiveBroadcast>(reopened);
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->archived);
    EXPECT_EQ(a->channel_id, 6u);
}

TEST(ThreadRecords, CreateRequestWithoutFirstPost) {
    Bytes p = enc(ThreadCreateRequest{1, 2, "t", true, "gone"});
    p.resize(p.size() - 6);
    auto c = dec<ThreadCreateRequest>(p);
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->is_temporary);
    EXPECT_TRUE(c->first_post.empty());
}

// The cap applies before the count check and leaves the reader's failed flag alone.
template <class T, class L>
bool decode_count(BinaryReader& r, size_t& elements, std::vector<L> T::*list) {
    T v;
    const bool ok = deserialize(r, v);
    elements = (v.*list).size();
    return ok;
}

TEST(ThreadRecords, LongListsAreCappedAt200) {
    struct Case {
        const char* what;
        Bytes payload;
        size_t count_end;
        bool (*decode)(BinaryReader&, size_t&);
    };
    auto threads = [](BinaryReader& r, size_t& n) { return decode_count(r, n, &ThreadListResponse::threads); };
    auto messages = [](BinaryReader& r, size_t& n) { return decode_count(r, n, &ThreadMessageHistoryResponse::messages); };
    BinaryWriter hist;
    hist.write_u64(1);
    hist.write_u32(201);
    for (int i = 0; i < 201; ++i) serialize(hist, ThreadMessageBroadcast{});
    Bytes huge = {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    const Case cases[] = {
        {"thread list of 201", enc(ThreadListResponse{1, numbered(201)}), 8, threads},
        {"thread list claiming 4294967295", huge, 8, threads},
        {"history page of 201", hist.buffer, 12, messages},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BinaryReader r(c.payload);
        size_t elements = 99;
        EXPECT_FALSE(c.decode(r, elements));
        EXPECT_FALSE(r.failed);
        EXPECT_EQ(r.pos, c.count_end);
        EXPECT_EQ(elements, 0u);
    }
    auto at_cap = dec<ThreadListResponse>(enc(ThreadListResponse{1, numbered(200)}));
    ASSERT_TRUE(at_cap);
    EXPECT_EQ(at_cap->threads.size(), 200u);
    EXPECT_EQ(at_cap->threads[199].thread_id, 199u);

    // Under the cap, a count above the bytes left fails the count check.
    Bytes few = {1, 0, 0, 0, 150, 0, 0, 0, 0, 0};
    BinaryReader r(few);
    ThreadListResponse l;
    EXPECT_FALSE(deserialize(r, l));
    EXPECT_TRUE(r.failed);
    EXPECT_TRUE(l.threads.empty());
}

TEST(ThreadRecords, HistoryPageFailsWholeWhenAMessageLacksItsEditedByte) {
    Bytes p = enc(ThreadMessageHistoryResponse{9, {msg(1), msg(2)}});
    p.pop_back();
    EXPECT_FALSE(dec<ThreadMessageHistoryResponse>(p));
}

}  // namespace
