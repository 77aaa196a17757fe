// A decoded page of messages costs one allocation per owned text or list that holds data (texts
// short enough for the string's own buffer cost none) and one for the record array; encoding a
// page allocates its buffer once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/records_text.h"
#include "core/records_users.h"
#include "tests/core_alloc/alloc_counter.h"

namespace {

using namespace quarn;

// An empty string's capacity is the size of its inline buffer. With 15, as in libstdc++, a text of
// 15 characters costs nothing and one of 16 costs a block.
const size_t kInlineText = std::string().capacity();

// Heap blocks the decoded value owns.
long owned(const std::string& s) { return s.size() > kInlineText ? 1 : 0; }
// Vectors have no inline buffer, so a single element already costs a block. These plain overloads
// win over the template below, which would look for an owned() of a number.
long owned(const std::vector<uint8_t>& v) { return v.empty() ? 0 : 1; }
long owned(const std::vector<uint32_t>& v) { return v.empty() ? 0 : 1; }
// Declared before the template because its call to owned(e) finds only what is visible at this
// point: lookup by argument searches the namespace of the type, not this unnamed one.
long owned(const EmbedField& f);
long owned(const MessageEmbed& e);
long owned(const AttachmentInfo& a);
long owned(const ReactionInfo& r);
long owned(const PostRef& p);
template <class T>
long owned(const std::vector<T>& v) {
    // One block for the array plus whatever its elements own: two reactions with short emoji and
    // one list of user ids each make 1 + 2 = 3.
    long n = v.empty() ? 0 : 1;
    for (const auto& e : v) n += owned(e);
    return n;
}
long owned(const EmbedField& f) { return owned(f.name) + owned(f.value); }
long owned(const MessageEmbed& e) {
    return owned(e.title) + owned(e.description) + owned(e.aux_text) + owned(e.footer) + owned(e.fields);
}
long owned(const AttachmentInfo& a) { return owned(a.file_name) + owned(a.mime_type) + owned(a.aux_data); }
long owned(const ReactionInfo& r) { return owned(r.emoji) + owned(r.user_ids); }
long owned(const PostRef& p) { return owned(p.author_name) + owned(p.excerpt); }
// A new text or list field in the message has to be added here too, or the expected count falls
// short of the real one.
long owned(const TextMessageBroadcast& m) {
    return owned(m.sender_name) + owned(m.content) + owned(m.reply_author) + owned(m.reply_excerpt) +
           owned(m.attachments) + owned(m.encrypted_content) + owned(m.reactions) + owned(m.embeds) +
           owned(m.forwarded_author) + owned(m.signature.signer_key) + owned(m.signature.signature) +
           owned(m.signature.digests) + owned(m.post_refs);
}
long owned(const UserInfo& u) { return owned(u.username) + owned(u.bio) + owned(u.status_text); }

// Every kind of owned field turns up somewhere in the page, next to plain short messages.
TextMessageHistoryResponse sample_page() {
    TextMessageHistoryResponse h;
    h.channel_id = 3;
    // The different divisors mix the optional parts: message 0 carries all of them, message 1
    // none, and the others various combinations.
    for (int i = 0; i < 60; ++i) {
        TextMessageBroadcast m;
        m.message_id = 500 + i;
        m.channel_id = 3;
        m.sender_id = 1 + i % 4;
        m.sender_name = i % 6 == 0 ? "a display name longer than the inline buffer" : "ann";
        // The + binds tighter than the ?:, so the number is appended to the long text only.
        m.content = i % 2 ? "short" : "a message long enough to need its own heap block " + std::to_string(i);
        m.timestamp = 1766300000000 + i;
        if (i % 5 == 0) {
            m.reply_to_id = 499 + i;
            m.reply_author = "bob";
            m.reply_excerpt = "the start of the replied-to text";
        }
        if (i % 7 == 0) m.attachments.push_back({90, "holiday-photo-0001.jpg", "image/jpeg", true, {1, 2, 3}, 5});
        if (i % 11 == 0) m.encrypted_content = std::vector<uint8_t>(48, 0xAB);
        if (i % 4 == 0) m.reactions.push_back({"thumbs_up", 2, {2, 3}});
        if (i % 13 == 0)
            m.embeds.push_back({"An embed title that is long", "and its description", 0xFF8800, "", "footer",
                                {{"a field name", "a field value that runs long", true}}});
        m.edited = i % 3 == 0;
        m.forwarded_author = i % 17 == 0 ? "someone who forwarded it" : "";
        if (i % 8 == 0) m.signature = {std::vector<uint8_t>(32, 1), std::vector<uint8_t>(64, 2), 77, {}};
        if (i % 9 == 0) m.post_refs.push_back({400, 2, "carol", "an excerpt of the referenced post"});
        h.messages.push_back(std::move(m));
    }
    return h;
}

// The return copies the writer's buffer, which is an allocation of its own, so this is called
// outside the measured bodies.
template <class T>
std::vector<uint8_t> encoded(const T& v) {
    BinaryWriter w;
    serialize(w, v);
    return w.buffer;
}

// The expected count comes from the source page, not from the decoded one, so a decoder that drops
// a field cannot lower both sides alike.
TEST(CodecAllocations, HistoryDecodeAllocatesOncePerOwnedBlockAndOnceForTheRecords) {
    if (!JEV_COUNT_ALLOCATIONS) GTEST_SKIP() << "the sanitizer owns the allocator in this build";
    const TextMessageHistoryResponse page = sample_page();
    const std::vector<uint8_t> bytes = encoded(page);
    long expected = 1;  // the record array
    for (const auto& m : page.messages) expected += owned(m);
    // Guards against a sample that has shrunk to short texts and would prove little.
    ASSERT_GT(expected, 100);

    TextMessageHistoryResponse out;
    bool ok = false;
    const long n = allocations_during([&] {
        // The reader is built inside the measured body, so it may not allocate or copy the input
        // either.
        BinaryReader r(bytes);
        // The result is carried out and asserted afterwards, since a failed ASSERT in the lambda
        // would leave only the lambda.
        ok = deserialize(r, out);
    });
    ASSERT_TRUE(ok);
    ASSERT_EQ(out.messages.size(), page.messages.size());
    EXPECT_EQ(n, expected);
    // Encoding the result again and comparing bytes shows that the low count was not reached by
    // skipping data.
    EXPECT_EQ(encoded(out), bytes);
}

TEST(CodecAllocations, UserListDecodeAllocatesOncePerLongTextAndOnceForTheRecords) {
    if (!JEV_COUNT_ALLOCATIONS) GTEST_SKIP() << "the sanitizer owns the allocator in this build";
    UserListResponse list;
    for (uint32_t i = 0; i < 100; ++i)
        list.users.push_back({i + 1, "member_" + std::to_string(i), i % 2 == 0, i % 3 == 0,
                              i % 4 == 0 ? "likes hiking, tea and obscure synthesizers" : "", static_cast<uint8_t>(i % 5),
                              i % 6 == 0 ? "away for lunch" : ""});
    const std::vector<uint8_t> bytes = encoded(list);
    // Starts at one for the record array. The names and "away for lunch" (14 characters) fit a
    // 15-character inline buffer, so only the 25 long texts of every fourth user add to it: 26 in
    // all.
    long expected = 1;
    for (const auto& u : list.users) expected += owned(u);

    UserListResponse out;
    const long n = allocations_during([&] {
        BinaryReader r(bytes);
        ASSERT_TRUE(deserialize(r, out));
    });
    EXPECT_EQ(n, expected);
}

TEST(CodecAllocations, PageEncodeAndFrameAllocateOnceEach) {
    if (!JEV_COUNT_ALLOCATIONS) GTEST_SKIP() << "the sanitizer owns the allocator in this build";
    const TextMessageHistoryResponse page = sample_page();
    BinaryWriter w;
    // Exactly one allocation means the buffer gets its full size up front; growing along the way
    // would need more.
    EXPECT_EQ(allocations_during([&] { serialize(w, page); }), 1);
    std::vector<uint8_t> frame;
    // `w` is passed as an lvalue and stays intact, so the frame needs a block of its own.
    EXPECT_EQ(allocations_during([&] { frame = build_packet(MessageType::TextMessageHistoryResponse, w); }), 1);
    ASSERT_EQ(frame.size(), kEnvelopeSize + w.size());

    // A writer with room for the envelope hands its buffer on as the frame.
    BinaryWriter room = BinaryWriter::for_packet(w.size());
    serialize(room, page);
    // Taken before the writer is given away, to be compared with the finished frame.
    const uint8_t* payload = room.data();
    std::vector<uint8_t> in_place;
    EXPECT_EQ(allocations_during([&] { in_place = build_packet(MessageType::TextMessageHistoryResponse, std::move(room)); }), 0);
    EXPECT_EQ(in_place, frame);
    // The payload has not moved: the envelope was put into the space kept in front of it.
    EXPECT_EQ(in_place.data() + kEnvelopeSize, payload);
    EXPECT_EQ(room.size(), 0u);  // what is left is an empty writer
}

}  // namespace
