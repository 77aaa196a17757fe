/*
 * Opens stored sample blobs, parses what comes out, and checks the filter that drops repeated
 * blobs. The first test goes through the whole path, from sealed blob to plaintext to
 * DirectMessage. The second skips sealing and hands the parser plaintext built by hand: a kind
 * byte followed by a payload. The third gives blobs to the filter unopened. The first and third
 * share the sample mailbox from day_box.
 */
#include "client/direct/sealed_message.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "tests/client/direct/direct_test_util.h"

using namespace quarn::client;
using directtest::Bytes;
using directtest::sample;
using directtest::text;

namespace {

quarn::rendezvous::MailboxId day_box() {
    quarn::rendezvous::MailboxId mb;
    // begin and end come from two calls, so sample must return a reference to one stored buffer,
    // and that buffer must fit into a MailboxId.
    std::copy(sample("msg_mailbox").begin(), sample("msg_mailbox").end(), mb.begin());
    return mb;
}

}  // namespace

TEST(SealedMessage, ReferenceBlobsOpenOnlyAsComingFromTheirSender) {
    const Bytes& key = sample("pair_key");
    const auto mb = day_box();
    EXPECT_EQ(mb, quarn::rendezvous::mailbox_id(key, 19700));
    EXPECT_EQ(blob_aad(mb, text("b_fingerprint")).size(), 84u);

    auto plain = open_direct_message(key, mb, text("b_fingerprint"), sample("msg_here_from_b"));
    ASSERT_TRUE(plain);
    DirectMessage m;
    ASSERT_TRUE(parse_direct_message(*plain, &m));
    EXPECT_EQ(m.kind, 1);
    EXPECT_EQ(m.name, "Bob");

    plain = open_direct_message(key, mb, text("b_fingerprint"), sample("msg_signal_from_b"));
    ASSERT_TRUE(plain);
    ASSERT_TRUE(parse_direct_message(*plain, &m));
    EXPECT_EQ(m.kind, 3);
    EXPECT_EQ(m.link_id, 77u);
    EXPECT_EQ(m.signal, (Bytes{'s', 'i', 'g'}));

    // Under the other sender's name, another mailbox or another key it stays shut.
    EXPECT_FALSE(open_direct_message(key, mb, text("a_fingerprint"), sample("msg_here_from_b")));
    EXPECT_FALSE(open_direct_message(key, quarn::rendezvous::mailbox_id(key, 19701), text("b_fingerprint"),
                                     sample("msg_here_from_b")));
    EXPECT_FALSE(open_direct_message(Bytes(32, 0), mb, text("b_fingerprint"), sample("msg_here_from_b")));
    EXPECT_FALSE(open_direct_message(key, mb, text("b_fingerprint"), Bytes(20, 0)));
}

TEST(SealedMessage, PayloadsParse) {
    DirectMessage m;
    // A kind byte with no payload is still a valid message; the name just stays empty.
    ASSERT_TRUE(parse_direct_message({1}, &m));
    EXPECT_TRUE(m.name.empty());
    Bytes here = {1};
    const Bytes p = here_payload(std::string(80, 'x'));
    here.insert(here.end(), p.begin(), p.end());
    ASSERT_TRUE(parse_direct_message(here, &m));
    EXPECT_EQ(m.name, std::string(64, 'x'));
    Bytes sig = {3};
    Bytes sp = signal_payload(5, Bytes(10, 1));
    // One byte short of what signal_payload built: the parser must refuse it rather than return 9
    // of the 10 signal bytes.
    sp.pop_back();
    sig.insert(sig.end(), sp.begin(), sp.end());
    EXPECT_FALSE(parse_direct_message(sig, &m));
    EXPECT_FALSE(parse_direct_message({}, &m));
    ASSERT_TRUE(parse_direct_message({4}, &m));
    EXPECT_EQ(m.kind, 4);
}

TEST(SealedMessage, SeenFilterDropsCopiesAndForgetsTheOldest) {
    SeenBlobs seen;
    const auto mb = day_box();
    const Bytes& blob = sample("msg_here_from_b");
    EXPECT_TRUE(seen.first_sight(mb, blob));
    EXPECT_FALSE(seen.first_sight(mb, blob));
    auto other = mb;
    // The mailbox is part of what the filter remembers, so the same blob in another mailbox is
    // new.
    other[0] ^= 1;
    EXPECT_TRUE(seen.first_sight(other, blob));
    EXPECT_FALSE(seen.first_sight(mb, Bytes(11, 0)));
    EXPECT_TRUE(seen.first_sight(mb, Bytes(12, 0)));  // too short to open, but seen
    for (uint32_t i = 0; i < SeenBlobs::kMaxKeys; ++i) {
        Bytes b(12, 0);
        std::memcpy(b.data() + 4, &i, 4);
        // Keeps i = 0 from repeating the all-zero blob already seen above. The loop then adds
        // kMaxKeys new blobs, which pushes out the earlier entries, so the sample blob counts as
        // new again.
        b[0] = 1;
        seen.first_sight(mb, b);
    }
    EXPECT_EQ(seen.size(), SeenBlobs::kMaxKeys);
    EXPECT_TRUE(seen.first_sight(mb, blob));
}
