#include "core/records_text.h"

#include <gtest/gtest.h>

#include "tests/core/records_test_util.h"

using namespace quarn;
using namespace recordtest;

namespace {

const std::map<std::string, Bytes>& samples() {
    static const auto s = jevtest::reference_samples("ref_records_text.py");
    return s;
}

std::string num(const char* prefix, int s) { return prefix + std::to_string(s); }

// ---------------------------------------------------------------------------
// The script's sample values

MessageSignature sig(int s) {
    return {ramp(s, 32), ramp(s * 3, 64), 1700000000000 + s, ramp(0xA0 + s, 64)};
}

EmbedField field(int k) { return {num("n", k), num("v", k), k % 2 == 1}; }

MessageEmbed embed(int s) {
    return {num("Title ", s), num("D\xC3\xBCscr ", s), 0x00112233u + s, num("aux", s), num("foot", s), {field(s), field(s + 1)}};
}

AttachmentInfo attachment(int s) {
    return {0x0102030405060700ull + s, "SPOILER_file" + std::to_string(s) + ".png", "image/png", s % 2 == 1, ramp(s, 5),
            0xFFFFFFFF00000000ull + s};
}

ReactionInfo reaction(int s) {
    return {num("custom:e", s), static_cast<uint16_t>(2 + s), {1000u + s, 2000u + s, 0xFFFFFFFFu}};
}

PostRef postref(int s) { return {0x8000000000000000ull + s, 70000u + s, num("author", s), num("excerpt ", s)}; }

TextMessageBroadcast broadcast(int s) {
    TextMessageBroadcast m;
    m.message_id = 0x1122334455667700ull + s;
    m.channel_id = 0x0A0B0C00u + s;
    m.sender_id = 0x77000000u + s;
    m.sender_name = num("sender", s);
    m.content = num("hello >>", s) + " \xE2\x9C\x93";
    m.timestamp = 1734567890123 + s;
    m.reply_to_id = 0x99u + s;
    m.reply_author = num("ra", s);
    m.reply_excerpt = num("rx", s);
    m.attachments = {attachment(s), attachment(s + 1)};
    m.encrypted_content = ramp(0x40 + s, 44);
    m.reactions = {reaction(s)};
    m.edited = true;
    m.pinned = true;
    m.embeds = {embed(s)};
    m.edited_at = 1734567999999 + s;
    m.forwarded_message_id = 0xF0F0F0F0F0F0F000ull + s;
    m.forwarded_channel_id = 0xC0C0C000u + s;
    m.forwarded_author = num("fwd", s);
    m.silent = true;
    m.from_webhook = true;
    m.signature = sig(s);
    m.post_refs = {postref(s), postref(s + 1)};
    return m;
}

TextMessageSend send_full() {
    TextMessageSend m;
    m.channel_id = 0xDEADBEEF;
    m.content = "hi there \xC3\xA9";
    m.reply_to_id = 0x0123456789ABCDEFull;
    m.attachment_ids = {1, 0xFFFFFFFFFFFFFFFFull, 0x0000000100000000ull};
    m.encrypted_content = ramp(0x10, 40);
    m.embeds = {embed(7)};
    m.silent = true;
    m.forwarded_message_id = 0x5555666677778888ull;
    m.forwarded_channel_id = 0x12345678;
    m.forwarded_author = "orig author";
    m.signature = sig(9);
    return m;
}

std::vector<MessageEditEvent> edit_events() {
    return {{0x9000, "edited 0", 1734000000000, sig(20)}, {0x9001, "edited 1", 1734000000001, sig(21)}};
}

// ---------------------------------------------------------------------------
// Golden bytes

TEST(TextRecords, MatchReferenceEncodingsFieldByField) {
    const std::string maxed(65535, 'x');
    TextMessageSend send_max = send_full();
    send_max.content = maxed;
    send_max.forwarded_author = std::string(65535, 'y');
    TextMessageBroadcast bc_max = broadcast(1);
    bc_max.content = std::string(65535, 'c');
    bc_max.forwarded_author = std::string(65535, 'f');

    std::vector<ChannelReadMarkerEntry> entries;
    for (uint32_t i = 0; i < 3; ++i) entries.push_back({85 + i, 0x5152535455565700ull + i, 900 + i});

    ChannelEventsSinceResponse events{90, 1738000000000, edit_events(),
                                      {{0xA000, 1735000000000}, {0xA001, 1735000000001}},
                                      {{0xB000, 300, "thumbs0", 1736000000000}, {0xB001, 301, "thumbs1", 1736000000001}},
                                      {{0xC000, 400, "custom:gone", 1737000000000}}};

    MessagePeekResponse peek{41, 0x4242424242424242ull, 0, broadcast(5)};

    std::vector<Golden> table = {
        golden("MessageSignature.full", sig(1)),
        golden("MessageSignature.empty", MessageSignature{}),
        golden("EmbedField.full", field(3)),
        golden("EmbedField.empty", EmbedField{}),
        golden("MessageEmbed.full", embed(2)),
        golden("MessageEmbed.empty", MessageEmbed{}),
        golden("AttachmentInfo.full", attachment(3)),
        golden("AttachmentInfo.empty", AttachmentInfo{}),
        golden("ReactionInfo.full", reaction(4)),
        golden("ReactionInfo.empty", ReactionInfo{}),
        golden("PostRef.full", postref(5)),
        golden("PostRef.empty", PostRef{}),
        golden("TextMessageSend.full", send_full()),
        golden("TextMessageSend.empty", TextMessageSend{}),
        golden("TextMessageSend.maxstr", send_max),
        golden("TextMessageBroadcast.full", broadcast(1)),
        golden("TextMessageBroadcast.empty", TextMessageBroadcast{}),
        golden("TextMessageBroadcast.maxstr", bc_max),
        golden("TextMessageHistoryRequest.full", TextMessageHistoryRequest{0x01020304, 1734567890123, 50}),
        golden("TextMessageHistoryRequest.empty", TextMessageHistoryRequest{}),
        golden("TextMessageHistoryResponse.full", TextMessageHistoryResponse{0x0A0B0C01, {broadcast(1), broadcast(2)}}),
        golden("TextMessageHistoryResponse.empty", TextMessageHistoryResponse{}),
        golden("TypingIndicator.full", TypingIndicator{77, 0x0102030405060708ull}),
        golden("TypingIndicator.empty", TypingIndicator{}),
        golden("TypingBroadcast.full", TypingBroadcast{78, 0x1112131415161718ull, 0xCAFEBABE, "typer"}),
        golden("TypingBroadcast.empty", TypingBroadcast{}),
        golden("MessagePinRequest.full", MessagePinRequest{79, 0x2122232425262728ull}),
        golden("MessagePinRequest.empty", MessagePinRequest{}),
        golden("MessagePinBroadcast.full", MessagePinBroadcast{80, 0x3132333435363738ull, true, "pinner"}),
        golden("MessagePinBroadcast.empty", MessagePinBroadcast{}),
        golden("PinnedMessagesRequest.full", PinnedMessagesRequest{0x81828384}),
        golden("PinnedMessagesRequest.empty", PinnedMessagesRequest{}),
        golden("PinnedMessagesResponse.full", PinnedMessagesResponse{82, {broadcast(3)}}),
        golden("PinnedMessagesResponse.empty", PinnedMessagesResponse{}),
        golden("MessageSearchRequest.full", MessageSearchRequest{83, "needle \xC3\xBC", 50}),
        golden("MessageSearchRequest.empty", MessageSearchRequest{}),
        golden("MessageSearchRequest.maxstr", MessageSearchRequest{83, std::string(65535, 'q'), 0xFFFF}),
        golden("MessageSearchResponse.full", MessageSearchResponse{"needle", {broadcast(4), broadcast(5)}}),
        golden("MessageSearchResponse.empty", MessageSearchResponse{}),
        golden("ChannelMarkRead.full", ChannelMarkRead{84, 0x4142434445464748ull, true}),
        golden("ChannelMarkRead.empty", ChannelMarkRead{}),
        golden("ChannelReadMarkerEntry.full", entries[0]),
        golden("ChannelReadMarkerEntry.empty", ChannelReadMarkerEntry{}),
        golden("ChannelReadMarkersSync.full", ChannelReadMarkersSync{entries}),
        golden("ChannelReadMarkersSync.empty", ChannelReadMarkersSync{}),
        golden("ChannelReadMarkerUpdated.full", ChannelReadMarkerUpdated{86, 0x6162636465666768ull}),
        golden("ChannelReadMarkerUpdated.empty", ChannelReadMarkerUpdated{}),
        golden("ChannelBacklogSinceRequest.full", ChannelBacklogSinceRequest{87, 0x7172737475767778ull, 100}),
        golden("ChannelBacklogSinceRequest.empty", ChannelBacklogSinceRequest{}),
        golden("ChannelBacklogSinceResponse.full",
               ChannelBacklogSinceResponse{88, {broadcast(6), broadcast(7)}, true, 0x8182838485868788ull}),
        golden("ChannelBacklogSinceResponse.empty", ChannelBacklogSinceResponse{}),
        golden("ChannelEventsSinceRequest.full", ChannelEventsSinceRequest{89, -5}),
        golden("ChannelEventsSinceRequest.empty", ChannelEventsSinceRequest{}),
        golden("MessageEditEvent.full", edit_events()[0]),
        golden("MessageEditEvent.empty", MessageEditEvent{}),
        golden("MessageDeleteEvent.full", MessageDeleteEvent{0xA000, 1735000000000}),
        golden("MessageDeleteEvent.empty", MessageDeleteEvent{}),
        golden("ReactionEvent.full", ReactionEvent{0xB000, 300, "thumbs0", 1736000000000}),
        golden("ReactionEvent.empty", ReactionEvent{}),
        golden("ChannelEventsSinceResponse.full", events),
        golden("ChannelEventsSinceResponse.empty", ChannelEventsSinceResponse{}),
        golden("MessageDeleteRequest.full", MessageDeleteRequest{91, 0x9192939495969798ull}),
        golden("MessageDeleteRequest.empty", MessageDeleteRequest{}),
        golden("MessageDeleteBroadcast.full", MessageDeleteBroadcast{92, 0xA1A2A3A4A5A6A7A8ull}),
        golden("MessageDeleteBroadcast.empty", MessageDeleteBroadcast{}),
        golden("MessageEditRequest.full", MessageEditRequest{93, 0xB1B2B3B4B5B6B7B8ull, "new text", sig(30)}),
        golden("MessageEditRequest.empty", MessageEditRequest{}),
        golden("MessageEditBroadcast.full",
               MessageEditBroadcast{94, 0xC1C2C3C4C5C6C7C8ull, "newer text", 1739000000000, sig(31)}),
        golden("MessageEditBroadcast.empty", MessageEditBroadcast{}),
        golden("ReactionAdd.full", ReactionAdd{0xD1D2D3D4D5D6D7D8ull, "thumbs_up"}),
        golden("ReactionAdd.empty", ReactionAdd{}),
        golden("ReactionRemove.full", ReactionRemove{0xE1E2E3E4E5E6E7E8ull, "custom:party"}),
        golden("ReactionRemove.empty", ReactionRemove{}),
        golden("ReactionBroadcast.full", ReactionBroadcast{0xF1F2F3F4F5F6F7F8ull, 95, "heart", 96, "reactor", true}),
        golden("ReactionBroadcast.empty", ReactionBroadcast{}),
        golden("MessagePeekRequest.full", MessagePeekRequest{97, 0x0102030405060708ull}),
        golden("MessagePeekRequest.empty", MessagePeekRequest{}),
        golden("MessagePeekResponse.full", peek),
        golden("MessagePeekResponse.empty", MessagePeekResponse{}),
        golden("MessagePeekResponse.status1", MessagePeekResponse{41, 7, 1, {}}),
        golden("MessagePeekResponse.status2", MessagePeekResponse{41, 7, 2, {}}),
        golden("MessagePeekResponse.status255", MessagePeekResponse{41, 7, 255, {}}),
    };
    check_golden(samples(), table);
}

// ---------------------------------------------------------------------------
// Payloads that end early

TEST(TextRecords, EveryCutOfAnOptionalTailDecodesAsTheReference) {
    check_truncations(samples(), {
                                     {"TextMessageSend", recoder<TextMessageSend>()},
                                     {"TextMessageBroadcast", recoder<TextMessageBroadcast>()},
                                     {"TextMessageHistoryResponse", recoder<TextMessageHistoryResponse>()},
                                     {"ChannelMarkRead", recoder<ChannelMarkRead>()},
                                     {"MessageEditRequest", recoder<MessageEditRequest>()},
                                     {"MessageEditBroadcast", recoder<MessageEditBroadcast>()},
                                     {"MessagePeekResponse", recoder<MessagePeekResponse>()},
                                 });
}

TEST(TextRecords, RecordsWithoutTailFailAtEveryCut) {
    check_prefixes_fail(samples(), {
                                       {"MessageSignature", recoder<MessageSignature>()},
                                       {"EmbedField", recoder<EmbedField>()},
                                       {"MessageEmbed", recoder<MessageEmbed>()},
                                       {"AttachmentInfo", recoder<AttachmentInfo>()},
                                       {"ReactionInfo", recoder<ReactionInfo>()},
                                       {"PostRef", recoder<PostRef>()},
                                       {"TextMessageHistoryRequest", recoder<TextMessageHistoryRequest>()},
                                       {"TypingIndicator", recoder<TypingIndicator>()},
                                       {"TypingBroadcast", recoder<TypingBroadcast>()},
                                       {"MessagePinRequest", recoder<MessagePinRequest>()},
                                       {"MessagePinBroadcast", recoder<MessagePinBroadcast>()},
                                       {"PinnedMessagesRequest", recoder<PinnedMessagesRequest>()},
                                       {"MessageSearchRequest", recoder<MessageSearchRequest>()},
                                       {"ChannelReadMarkerEntry", recoder<ChannelReadMarkerEntry>()},
                                       {"ChannelReadMarkersSync", recoder<ChannelReadMarkersSync>()},
                                       {"ChannelReadMarkerUpdated", recoder<ChannelReadMarkerUpdated>()},
                                       {"ChannelBacklogSinceRequest", recoder<ChannelBacklogSinceRequest>()},
                                       {"ChannelEventsSinceRequest", recoder<ChannelEventsSinceRequest>()},
                                       {"MessageEditEvent", recoder<MessageEditEvent>()},
                                       {"MessageDeleteEvent", recoder<MessageDeleteEvent>()},
                                       {"ReactionEvent", recoder<ReactionEvent>()},
                                       {"ChannelEventsSinceResponse", recoder<ChannelEventsSinceResponse>()},
                                       {"MessageDeleteRequest", recoder<MessageDeleteRequest>()},
                                       {"MessageDeleteBroadcast", recoder<MessageDeleteBroadcast>()},
                                       {"ReactionAdd", recoder<ReactionAdd>()},
                                       {"ReactionRemove", recoder<ReactionRemove>()},
                                       {"ReactionBroadcast", recoder<ReactionBroadcast>()},
                                       {"MessagePeekRequest", recoder<MessagePeekRequest>()},
                                   });
}

// The fields of a broadcast up to and including its reactions, all small.
Bytes broadcast_head(uint16_t reaction_count = 0) {
    BinaryWriter w;
    w.write_u64(7);
    w.write_u32(1);
    w.write_u32(2);
    w.write_string("s");
    w.write_string("c");
    w.write_i64(3);
    w.write_u64(0);
    w.write_string("");
    w.write_string("");
    w.write_u16(0);
    w.write_bytes(Bytes{});
    w.write_u16(reaction_count);
    return w.buffer;
}

Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes signature_bytes() { return enc(sig(2)); }

TEST(TextRecords, BroadcastTailEdgeCases) {
    // Everything up to from_webhook, small values.
    BinaryWriter t;
    t.write_u8(1);            // edited
    t.write_u8(0);            // pinned
    t.write_u16(0);           // embeds
    t.write_i64(55);          // edited_at
    t.write_u64(66);          // forwarded_message_id
    t.write_u32(77);          // forwarded_channel_id
    t.write_string("fa");     // forwarded_author
    t.write_u8(1);            // silent
    t.write_u8(1);            // from_webhook
    const Bytes upto_webhook = cat(broadcast_head(), t.buffer);

    {
        auto m = dec<TextMessageBroadcast>(broadcast_head());
        ASSERT_TRUE(m);
        EXPECT_FALSE(m->edited);
        EXPECT_FALSE(m->pinned);
        EXPECT_TRUE(m->embeds.empty());
        EXPECT_EQ(m->edited_at, 0);
        EXPECT_EQ(m->forwarded_message_id, 0u);
        EXPECT_EQ(m->forwarded_channel_id, 0u);
        EXPECT_TRUE(m->forwarded_author.empty());
        EXPECT_FALSE(m->silent);
        EXPECT_FALSE(m->from_webhook);
        EXPECT_TRUE(m->signature.signature.empty());
        EXPECT_TRUE(m->post_refs.empty());
    }
    // One byte after pinned: neither embeds nor a string fit, so the author read fails.
    EXPECT_FALSE(dec<TextMessageBroadcast>(cat(broadcast_head(), {1, 1, 0})));
    // One byte after the signature is ignored.
    {
        auto m = dec<TextMessageBroadcast>(cat(cat(upto_webhook, signature_bytes()), {9}));
        ASSERT_TRUE(m);
        EXPECT_EQ(m->edited_at, 55);
        EXPECT_EQ(m->forwarded_author, "fa");
        EXPECT_TRUE(m->from_webhook);
        EXPECT_EQ(m->signature.signed_at, sig(2).signed_at);
        EXPECT_TRUE(m->post_refs.empty());
    }
    // A user list that claims more ids than bytes left fails the whole message.
    {
        BinaryWriter rx;
        rx.write_string("e");
        rx.write_u16(1);
        rx.write_u16(50);
        rx.write_u32(1);
        EXPECT_FALSE(dec<TextMessageBroadcast>(cat(broadcast_head(1), rx.buffer)));
    }
}

Bytes send_head() {
    BinaryWriter w;
    w.write_u32(5);
    w.write_string("hi");
    w.write_u64(0);
    w.write_u16(0);
    w.write_bytes(Bytes{});
    return w.buffer;
}

TEST(TextRecords, SendTailEdgeCases) {
    // A lone byte after encrypted_content is silent, any non-zero value meaning true.
    {
        auto m = dec<TextMessageSend>(cat(send_head(), {2}));
        ASSERT_TRUE(m);
        EXPECT_TRUE(m->embeds.empty());
        EXPECT_TRUE(m->silent);
    }
    // An empty embed list at the very end.
    {
        auto m = dec<TextMessageSend>(cat(send_head(), {0, 0}));
        ASSERT_TRUE(m);
        EXPECT_TRUE(m->embeds.empty());
        EXPECT_FALSE(m->silent);
    }
    // Four bytes after silent are the forwarded channel; five leave one byte for the author string.
    const Bytes after_silent = cat(send_head(), {0, 0, 1});
    {
        auto m = dec<TextMessageSend>(cat(after_silent, {0x78, 0x56, 0x34, 0x12}));
        ASSERT_TRUE(m);
        EXPECT_EQ(m->forwarded_message_id, 0u);
        EXPECT_EQ(m->forwarded_channel_id, 0x12345678u);
    }
    EXPECT_FALSE(dec<TextMessageSend>(cat(after_silent, {0x78, 0x56, 0x34, 0x12, 0})));
}

TEST(TextRecords, EditAndMarkReadTails) {
    BinaryWriter w;
    w.write_u32(3);
    w.write_u64(4);
    w.write_string("t");
    {
        auto m = dec<MessageEditBroadcast>(w.buffer);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->edited_at, 0);
        EXPECT_TRUE(m->signature.signer_key.empty());
    }
    // Under eight bytes after content go to the signature, which cannot be read from them.
    EXPECT_FALSE(dec<MessageEditBroadcast>(cat(w.buffer, {0, 0, 0})));
    {
        auto m = dec<MessageEditRequest>(w.buffer);
        ASSERT_TRUE(m);
        EXPECT_TRUE(m->signature.signature.empty());
    }
    Bytes mark_bytes = enc(ChannelMarkRead{1, 2, true});
    mark_bytes.pop_back();
    auto mark = dec<ChannelMarkRead>(mark_bytes);
    ASSERT_TRUE(mark);
    EXPECT_FALSE(mark->mark_unread);
    EXPECT_EQ(mark->message_id, 2u);
}

TEST(TextRecords, PeekReadsTheMessageOnlyWhenFound) {
    auto m = dec<MessagePeekResponse>(enc(MessagePeekResponse{41, 7, 2, broadcast(1)}));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->status, 2);
    EXPECT_EQ(m->message.message_id, 0u);
    // Found but nothing follows: the message is required.
    EXPECT_FALSE(dec<MessagePeekResponse>(Bytes(13, 0)));
}

// ---------------------------------------------------------------------------
// List counts

TEST(TextRecords, CountAboveBytesLeftFailsBeforeAnyElement) {
    // Channel id, then a message count of 3 with two bytes behind it.
    BinaryWriter w;
    w.write_u32(9);
    w.write_u16(3);
    w.write_u16(0);
    BinaryReader r(w.buffer);
    TextMessageHistoryResponse h;
    EXPECT_FALSE(deserialize(r, h));
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.pos, 6u);
    EXPECT_TRUE(h.messages.empty());

    // A reaction list deep inside a message, claiming 65535 reactions.
    Bytes head = broadcast_head(0xFFFF);
    BinaryReader r2(head);
    TextMessageBroadcast b;
    EXPECT_FALSE(deserialize(r2, b));
    EXPECT_TRUE(b.reactions.empty());
    EXPECT_EQ(r2.pos, head.size());

    // Three markers fit in no fewer than three bytes: 2 left fails, 3 left passes the check
    // and fails on the first 16-byte entry.
    for (size_t left : {2u, 3u}) {
        Bytes p = cat({3, 0}, Bytes(left, 0));
        BinaryReader r3(p);
        ChannelReadMarkersSync s;
        EXPECT_FALSE(deserialize(r3, s));
        EXPECT_EQ(s.markers.size(), left == 2 ? 0u : 3u) << left;
    }
    auto none = dec<ChannelReadMarkersSync>(Bytes{0, 0});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->markers.empty());
}

TEST(TextRecords, ExtraBytesAfterTheLastFieldAreIgnored) {
    auto m = dec<ReactionBroadcast>(cat(enc(ReactionBroadcast{1, 2, "x", 3, "u", true}), {0xEE, 0xEE}));
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->added);
    auto p = dec<TextMessageBroadcast>(cat(enc(broadcast(1)), {0xEE, 0xEE, 0xEE}));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->post_refs.size(), 2u);
}

}  // namespace
