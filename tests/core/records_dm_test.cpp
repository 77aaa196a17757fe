#include "core/records_dm.h"

#include <gtest/gtest.h>

#include "tests/core/golden_record_check.h"

using namespace quarn;
using jevtest::encode;

namespace {

constexpr size_t kMax = 65535;
constexpr uint64_t kConv = 0x1122334455667788ull;
constexpr uint64_t kThread = 0x0F0E0D0C0B0A0908ull;

std::vector<uint8_t> seq(int from, int count, uint8_t fill = 0, bool constant = false) {
    std::vector<uint8_t> v;
    for (int i = 0; i < count; ++i) v.push_back(constant ? fill : static_cast<uint8_t>(from + i));
    return v;
}

DmConversationDescriptor group() {
    DmConversationDescriptor c;
    c.conversation_id = kConv;
    c.participant_ids = {1, 2, 0xDEADBEEF};
    c.participant_names = {"me", "you", "\xC3\xA9mile"};
    c.is_group = true;
    c.wrapped_key = seq(0, 60);
    c.key_sender_id = 2;
    c.pinned = true;
    return c;
}

DmConversationDescriptor one_to_one() {
    DmConversationDescriptor c;
    c.conversation_id = 5;
    return c;
}

AttachmentInfo attachment() {
    AttachmentInfo a;
    a.media_id = 0x0102030405060708ull;
    a.file_name = "SPOILER_cat.png";
    a.mime_type = "image/png";
    a.encrypted = true;
    a.aux_data = {0x00, 0xFF, 0x10};
    a.aux_value = 0xFFFFFFFFFFFFFFFEull;
    return a;
}

ReactionInfo reaction() {
    ReactionInfo r;
    r.emoji = "custom:party";
    r.count = 2;
    r.user_ids = {7, 0x80000001};
    return r;
}

DmDeliver delivered() {
    DmDeliver d;
    d.conversation_id = kConv;
    d.message_id = 0xA1A2A3A4A5A6A7A8ull;
    d.sender_id = 0x0BADF00D;
    d.sender_name = "grace";
    d.ciphertext = seq(12, 45);
    d.timestamp = -2;
    d.reply_to_id = 77;
    d.attachments = {attachment()};
    ReactionInfo thumbs;
    thumbs.emoji = "thumbsup";
    d.reactions = {reaction(), thumbs};
    return d;
}

DmDeliver bare() {
    DmDeliver d;
    d.conversation_id = 1;
    d.message_id = 2;
    d.sender_id = 3;
    return d;
}

DmThreadDescriptor thread() {
    DmThreadDescriptor t;
    t.thread_id = kThread;
    t.conversation_id = kConv;
    t.parent_message_id = 0x7FFF;
    t.name = "plans for saturday";
    t.creator_id = 0xC0FFEE;
    t.creator_name = "heidi";
    t.created_at = 1700000000000;
    t.last_message_at = 1700000999999;
    t.message_count = 0xFFFFFFF0;
    return t;
}

DmThreadMessageBroadcast thread_message() {
    DmThreadMessageBroadcast m;
    m.thread_id = kThread;
    m.message_id = 0x99;
    m.conversation_id = kConv;
    m.sender_id = 0x10203040;
    m.sender_name = "ivan";
    m.ciphertext = seq(200, 56);
    m.timestamp = 1700000000042;
    m.reply_to_id = 0x98;
    return m;
}

TEST(DmRecords, MatchReferenceEncodings) {
    jevtest::GoldenSamples g("ref_records_dm.py");
    g.expect_round_trip("DmConversationDescriptor.full", group());
    g.expect_round_trip("DmConversationDescriptor.empty", one_to_one());
    g.expect_round_trip("DmDeliver.full", delivered());
    g.expect_round_trip("DmDeliver.empty", bare());
    DmDeliver big = bare();
    big.sender_name = std::string(kMax, 'n');
    big.attachments = {attachment()};
    big.attachments[0].file_name = std::string(kMax, 'f');
    big.attachments[0].mime_type = std::string(kMax, 'm');
    big.reactions = {reaction()};
    big.reactions[0].emoji = std::string(kMax, 'e');
    g.expect_round_trip("DmDeliver.maxstr", big);
    g.expect_round_trip("DmThreadDescriptor.full", thread());
    g.expect_round_trip("DmThreadMessageBroadcast.full", thread_message());

    g.expect_round_trip("DmConversationCreate.full", DmConversationCreate{{2, 3}, {seq(0, 40), seq(0, 40, 9, true)}});
    g.expect_round_trip("DmConversationCreate.empty", DmConversationCreate{});
    g.expect_round_trip("DmConversationCreated.full", DmConversationCreated{true, kConv, {1, 2, 0xDEADBEEF}, ""});
    g.expect_round_trip("DmConversationCreated.empty", DmConversationCreated{false, 0, {}, "not friends"});
    g.expect_round_trip("DmConversationListResponse.full", DmConversationListResponse{{group(), one_to_one()}});
    g.expect_round_trip("DmConversationListResponse.empty", DmConversationListResponse{});
    g.expect_round_trip("DmSend.full", DmSend{kConv, seq(0, 30), 1700000000555, 0x42, {10, 0xFFFFFFFFFFFFFFFFull}});
    g.expect_round_trip("DmSend.empty", DmSend{1, {}, 0, 0, {}});
    g.expect_round_trip("DmAck.full", DmAck{0xA1A2A3A4A5A6A7A8ull});
    g.expect_round_trip("DmHistorySync.full", DmHistorySync{{delivered(), bare()}});
    g.expect_round_trip("DmHistorySync.empty", DmHistorySync{});
    g.expect_round_trip("DmReadReceipt.full", DmReadReceipt{kConv, 0x0102030405060708ull});
    g.expect_round_trip("DmReadReceiptSync.full", DmReadReceiptSync{kConv, 0x0BADF00D, 0x0102030405060709ull});
    g.expect_round_trip("DmConversationPin.full", DmConversationPin{kConv, true});
    g.expect_round_trip("DmReactionAdd.full", DmReactionAdd{kConv, 0x31, "heart"});
    g.expect_round_trip("DmReactionRemove.full", DmReactionRemove{kConv + 1, 0x32, "custom:sad"});
    g.expect_round_trip("DmReactionBroadcast.full", DmReactionBroadcast{kConv, 0x33, "fire", 0x0BADF00D, "grace", true});
    g.expect_round_trip("DmReactionBroadcast.removed", DmReactionBroadcast{1, 2, "fire", 3, "x", false});
    g.expect_decodes("DmReactionBroadcast.added2", DmReactionBroadcast{1, 2, "fire", 3, "x", true});
    g.expect_round_trip("DmThreadCreateRequest.full", DmThreadCreateRequest{kConv, 0x7FFF, "plans for saturday"});
    g.expect_round_trip("DmThreadCreateResponse.full", DmThreadCreateResponse{true, "", thread()});
    DmThreadDescriptor unnamed = thread();
    unnamed.thread_id = 0;
    unnamed.name.clear();
    // The descriptor is read even when the answer is a failure.
    g.expect_round_trip("DmThreadCreateResponse.failed", DmThreadCreateResponse{false, "name taken", unnamed});
    g.expect_round_trip("DmThreadListRequest.full", DmThreadListRequest{kConv});
    DmThreadDescriptor second = thread();
    second.thread_id = 2;
    second.name.clear();
    g.expect_round_trip("DmThreadListResponse.full", DmThreadListResponse{kConv, {thread(), second}});
    g.expect_round_trip("DmThreadListResponse.empty", DmThreadListResponse{9, {}});
    g.expect_round_trip("DmThreadDeleteBroadcast.full", DmThreadDeleteBroadcast{kThread, kConv});
    g.expect_round_trip("DmThreadMessageSend.full", DmThreadMessageSend{kThread, seq(50, 40), 0x98});
    g.expect_round_trip("DmThreadMessageHistoryRequest.full", DmThreadMessageHistoryRequest{kThread, -1, 50});
    DmThreadMessageBroadcast next = thread_message();
    next.message_id = 0x9A;
    next.sender_name.clear();
    g.expect_round_trip("DmThreadMessageHistoryResponse.full", DmThreadMessageHistoryResponse{kThread, {thread_message(), next}});
    g.expect_round_trip("DmThreadMessageHistoryResponse.empty", DmThreadMessageHistoryResponse{kThread, {}});
    g.expect_round_trip("DmThreadTypingBroadcast.full", DmThreadTypingBroadcast{kThread, 0x10203040, "ivan"});
    g.expect_round_trip("DmThreadDeleteRequest.full", DmThreadDeleteRequest{kThread - 1});
    g.expect_round_trip("DmThreadTypingStart.full", DmThreadTypingStart{kThread - 2});
    g.expect_all_used();
}

TEST(DmRecords, EveryCutOfANestedMessageFailsTheBatch) {
    const auto full = encode(DmHistorySync{{delivered(), bare()}});
    jevtest::expect_cuts_fail<DmHistorySync>("DmHistorySync", full);
    jevtest::expect_cuts_fail<DmConversationListResponse>(
        "DmConversationListResponse", encode(DmConversationListResponse{{group(), one_to_one()}}));
    jevtest::expect_cuts_fail<DmThreadCreateResponse>("DmThreadCreateResponse",
                                                     encode(DmThreadCreateResponse{true, "", thread()}));
}

TEST(DmRecords, CountsLargerThanTheBytesLeftFailBeforeAnyElement) {
    // participant_names announces 5 names with 4 bytes left.
    BinaryWriter w;
    w.write_u64(kConv);
    w.write_u16(0);
    w.write_u16(5);
    w.write_u32(0);
    BinaryReader r(w.buffer);
    DmConversationDescriptor c;
    EXPECT_FALSE(deserialize(r, c));
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.pos, 12u);
    EXPECT_EQ(c.participant_names.capacity(), 0u);

    // A batch of 60000 messages in 3 bytes.
    BinaryWriter h;
    h.write_u16(60000);
    h.write_raw("abc", 3);
    BinaryReader rh(h.buffer);
    DmHistorySync sync;
    EXPECT_FALSE(deserialize(rh, sync));
    EXPECT_EQ(sync.messages.capacity(), 0u);
}

TEST(DmRecords, MessageWithoutAttachmentsOrReactionsEndsInTwoZeroCounts) {
    const auto bytes = encode(bare());
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 4, bytes.end()), (std::vector<uint8_t>{0, 0, 0, 0}));
}

}  // namespace
