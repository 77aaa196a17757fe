// The DM decryption pump over a real model and a DM history on disk: keys made from both ends,
// waiting deliveries, placeholders, notifications, acknowledgements, key requests, channel key
// unwrapping, and the refusal of forged senders and replayed ciphertexts.
#include <gtest/gtest.h>

#include <memory>

#include "client/dm/dm_history.h"
#include "client/e2e/dm_decryption_pump.h"
#include "core/crypto.h"
#include "core/crypto_aad.h"
#include "core/crypto_labels.h"
#include "core/records_dm.h"
#include "core/records_users.h"
#include "tests/support/test_support.h"
#include "client/state/connection_codes.h"
#include "client/state/presence_codes.h"

using namespace quarn;
using namespace quarn::client;
namespace pres = quarn::client::pres;
namespace conn = quarn::client::conn;

namespace {

// Bob is not in the fixture's conversation, which lists the user and Ann. Tests use him as a
// sender who is no member, or as a second person whose key is unknown.
constexpr uint32_t kOwn = 1, kAnn = 2, kBob = 3;
constexpr uint64_t kConv = 77;

// One message the pump gave to the send hook. The serialized body is copied, so a test can count
// messages by type or read one back later.
struct Sent {
    MessageType type;
    std::vector<uint8_t> payload;
};

// Joins a pump to a real history database through its hooks and records what passes through them.
// The lambdas capture this object, so it must not be copied or moved. They reach the database
// through the history pointer, which lets restart() replace the object behind it without setting
// the hooks again.
struct Fixture {
    AppState s;
    // The state's clock reads this value in milliseconds, so time stands still until a test adds
    // to it. Two runs without a change to it happen at the same instant.
    int64_t now = 1'700'000'000'000;
    DmDecryptionPump pump;
    DmPumpSettings settings;
    DmPumpHooks hooks;
    std::vector<Sent> sent;
    std::vector<AppState::DmDisplayMessage> stored;
    std::vector<uint64_t> stored_conversations;
    int sounds = 0, flashes = 0, balloons = 0;
    bool focused = true;
    // Both private keys are at hand, so a test can seal as either side and compare the result with
    // the key the pump derives.
    crypto::X25519KeyPair own = crypto::generate_x25519_keypair();
    crypto::X25519KeyPair ann = crypto::generate_x25519_keypair();
    // The path is kept apart from the history object so that restart() can open the same file
    // again.
    std::string history_path = jevtest::make_temp_dir("dm_pump") + "/dm_history.db";
    std::unique_ptr<DmHistory> history = std::make_unique<DmHistory>();

    Fixture() {
        EXPECT_TRUE(history->open(history_path));
        s.clock = [this] { return now; };
        s.own_user_id = kOwn;
        s.connection_state = conn::kLoggedIn;
        // The own pair is ready from the start, but Ann's public key is not put into
        // user_public_keys. A test that wants her messages opened at once must add it.
        s.own_dm_public_key = own.public_key;
        s.own_dm_secret_key = own.private_key;
        // No conversation is on screen, so arriving messages count as unread and make
        // notifications until a test opens one.
        s.current_dm_id = 0;
        settings.delivery_budget_us = 60'000'000;  // a loaded machine must not split a frame's work
        hooks.send = [this](MessageType t, const BinaryWriter& w) { sent.push_back({t, w.buffer}); };
        // stored counts what the pump asked to have stored, while the history shows what is on
        // disk. Messages a test writes straight into the history do not appear in stored.
        hooks.store_message = [this](const AppState::DmDisplayMessage& m) {
            stored.push_back(m);
            history->store_message(m);
        };
        hooks.begin_store_batch = [this] { history->begin_batch(); };
        hooks.end_store_batch = [this] { history->end_batch(); };
        // These two hooks go to the database and not to memory, which is how a ciphertext accepted
        // before restart() is still known after it.
        hooks.find_seal = [this](uint64_t c, uint64_t id, const std::vector<uint8_t>& ct) {
            return history->find_seal(c, id, ct);
        };
        hooks.accept_seal = [this](uint64_t c, uint64_t id, const std::vector<uint8_t>& ct) {
            history->accept_seal(c, id, ct);
        };
        hooks.store_reactions = [this](const AppState::DmDisplayMessage& m) { history->store_reactions(m); };
        hooks.store_read_position = [this](const AppState::DmReadPosition& p) {
            history->store_read_position(p.conversation_id, p.user_id, p.message_id);
        };
        // This one notes the id and writes nothing to the database.
        hooks.store_conversation = [this](const DmConversationDescriptor& c) {
            stored_conversations.push_back(c.conversation_id);
        };
        hooks.play_message_sound = [this](float) { ++sounds; };
        hooks.window_focused = [this] { return focused; };
        hooks.flash_taskbar = [this] { ++flashes; };
        hooks.show_balloon = [this](const std::string&, const std::string&) { ++balloons; };
        // A one-to-one conversation: the partner is the participant who is not the user, and the
        // key comes from that person's public key and the user's own pair.
        DmConversationDescriptor c;
        c.conversation_id = kConv;
        c.participant_ids = {kOwn, kAnn};
        c.participant_names = {"me", "Ann"};
        s.dm_conversations.push_back(c);
    }
    // One frame of the pump. It moves no time by itself.
    void run() { pump.run(s, settings, hooks); }
    // As after a restart: the same file, a new pump and no message in memory.
    void restart() {
        // The assignment destroys the old history object before the next line opens its file
        // again. The rest of the state stays, including public keys, unread counts, notifications
        // and the recorded sends, so counts after a restart include those from before it.
        history = std::make_unique<DmHistory>();
        ASSERT_TRUE(history->open(history_path));
        pump = DmDecryptionPump{};
        s.dm_messages.clear();
    }
    // What the DM composer does: the local copy and the seal noted before the send.
    std::vector<uint8_t> send_own(const std::string& text, int64_t time) {
        // The user's messages are sealed under the same key as Ann's, because both ends of the
        // exchange reach the same secret. Only the sender id in the associated data tells the two
        // directions apart.
        std::vector<uint8_t> sealed = crypto::aes256gcm_encrypt(
            ann_key(), std::vector<uint8_t>(text.begin(), text.end()), crypto::dm_message_aad(kConv, kOwn));
        // This note is what lets the pump accept the server's copy later. Without it, a message in
        // the user's name is refused.
        history->note_sent_seal(kConv, sealed);
        // The local copy has no message id yet. It takes one when the server's numbered copy is
        // processed.
        AppState::DmDisplayMessage local;
        local.conversation_id = kConv;
        local.sender_id = kOwn;
        local.sender_name = "me";
        local.content = text;
        local.timestamp = time;
        s.add_dm_message(local);
        history->store_message(local);
        return sealed;
    }
    // The server's copy of an own message. Id and time are chosen by the caller, so the same
    // sealed bytes can be offered under one id as the true copy and under another as a replay.
    DmDeliver own_copy(uint64_t id, const std::vector<uint8_t>& sealed, int64_t time) const {
        DmDeliver d;
        d.conversation_id = kConv;
        d.message_id = id;
        d.sender_id = kOwn;
        d.sender_name = "me";
        d.timestamp = time;
        d.ciphertext = sealed;
        return d;
    }
    // One frame with its standard error.
    std::string run_logged() {
        // gtest allows one stderr capture at a time, so it is started and ended within this call.
        testing::internal::CaptureStderr();
        run();
        return testing::internal::GetCapturedStderr();
    }
    // Looking up the conversation with [] creates an empty list when there is none, so the result
    // is then empty. That is also why this method cannot be const.
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (const auto& m : s.dm_messages[kConv]) out.push_back(m.content);
        return out;
    }

    // Sealed as Ann's client seals it: her private key, our public key.
    std::vector<uint8_t> ann_key() const {
        // Computed anew from the current ann and own pairs at each call. A test that replaces ann
        // therefore changes the key of the messages sealed after that, not of those already made.
        return crypto::derive_aes_key(crypto::x25519_shared_secret(ann.private_key, own.public_key),
                                      crypto::labels::kDmKeyInfo);
    }
    // The associated data binds the ciphertext to this conversation and to Ann. A test that
    // changes conversation_id or sender_id afterwards must seal again if the message is meant to
    // open.
    DmDeliver from_ann(uint64_t id, const std::string& text, int64_t time = 5000) const {
        DmDeliver d;
        d.conversation_id = kConv;
        d.message_id = id;
        d.sender_id = kAnn;
        d.sender_name = "Ann";
        d.timestamp = time;
        d.ciphertext = crypto::aes256gcm_encrypt(ann_key(), std::vector<uint8_t>(text.begin(), text.end()),
                                                 crypto::dm_message_aad(kConv, kAnn));
        return d;
    }
    // Each comparison adds 0 or 1. The payload is not looked at, so requests for different users
    // count together.
    size_t count(MessageType t) const {
        size_t n = 0;
        for (const Sent& x : sent) n += x.type == t;
        return n;
    }
    // Needs at least one message in the conversation, since back() on an empty list is undefined.
    const std::string& last_text() { return s.dm_messages[kConv].back().content; }
};

}  // namespace

TEST(DmDecryptionPump, WaitsForThePartnerKeyThenDecryptsStoresAndAcks) {
    Fixture f;
    // The delivery arrives while Ann's public key is still unknown, so there is nothing to derive
    // the conversation key from.
    f.s.dm_inbox.push_back(f.from_ann(10, "hello"));
    f.run();
    EXPECT_EQ(f.s.dm_inbox.size(), 1u);
    EXPECT_TRUE(f.stored.empty());
    EXPECT_EQ(f.count(MessageType::DmAck), 0u);
    // The conversation is not open, so only the waiting delivery asks for her key: once an
    // interval, as long as it waits.
    ASSERT_EQ(f.count(MessageType::PublicKeyRequest), 1u);
    {
        // The only message sent so far is the request, so back() is the right one to read.
        BinaryReader r(f.sent.back().payload.data(), f.sent.back().payload.size());
        PublicKeyRequest asked;
        ASSERT_TRUE(deserialize(r, asked));
        EXPECT_EQ(asked.user_id, kAnn);
    }
    f.now += 1000;
    f.run();
    EXPECT_EQ(f.count(MessageType::PublicKeyRequest), 1u);
    // The second step brings the clock to 2001 ms after the first request. At 1000 ms nothing was
    // sent, and now the delivery may ask again.
    f.now += 1001;
    f.run();
    EXPECT_EQ(f.count(MessageType::PublicKeyRequest), 2u);

    // The key is put into the state directly. The next run finds it, derives the conversation key
    // and opens the waiting delivery in the same frame.
    f.s.user_public_keys[kAnn] = f.ann.public_key;
    f.run();
    EXPECT_TRUE(f.s.dm_inbox.empty());
    EXPECT_EQ(f.last_text(), "hello");
    ASSERT_EQ(f.stored.size(), 1u);
    EXPECT_EQ(f.count(MessageType::DmAck), 1u);
    EXPECT_EQ(f.s.dm_unread[kConv], 1u);
    ASSERT_EQ(f.s.notifications.size(), 1u);
    EXPECT_EQ(f.s.notifications.back().preview, "hello");
    // The pump derived this from the user's private key and Ann's public key, the test from the
    // opposite halves. Equal bytes show that both ends agree.
    EXPECT_EQ(f.s.dm_conversation_keys[kConv], f.ann_key());
}

TEST(DmDecryptionPump, PlaceholdersAreStoredAndAcknowledged) {
    // Each row starts from one good delivery and spoils it by its flags. Whatever the cause, the
    // result must be one stored placeholder and one acknowledgement.
    struct Case {
        const char* name;
        bool locked;
        bool unknown_conversation;
        bool empty_ciphertext;
        bool wrong_key;
        const char* text;
    };
    const Case cases[] = {
        {"locked own key", true, false, false, false, "[no key available]"},
        {"locked, conversation not listed", true, true, false, false, "[no key available]"},
        {"empty ciphertext", false, false, true, false, "[no key available]"},
        {"sealed under another key", false, false, false, true, "[decryption failed]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // Ann's key is known in every row, so the placeholder comes from the flagged condition and
        // not from a missing partner key.
        f.s.user_public_keys[kAnn] = f.ann.public_key;
        DmDeliver d = f.from_ann(10, "hi");
        // Only the secret key is removed and dm_key_locked is not set. With that flag set,
        // deliveries wait instead of becoming placeholders, as a later test shows.
        if (c.locked) f.s.own_dm_secret_key.clear();
        // No listed conversation has this id. Together with the missing own key it gives a
        // placeholder, while with an own key the delivery would wait.
        if (c.unknown_conversation) d.conversation_id = 999;
        if (c.empty_ciphertext) d.ciphertext.clear();
        // This opens under the conversation key neither with nor without associated data, so it
        // counts as a failed decryption and not as a refused message.
        if (c.wrong_key) d.ciphertext = crypto::aes256gcm_encrypt(std::vector<uint8_t>(32, 9), {'h', 'i'}, "");
        f.s.dm_inbox.push_back(d);
        f.run();
        if (c.wrong_key) {
            // It waits for the sender's key asked for again, which brings no other.
            EXPECT_TRUE(f.stored.empty());
            EXPECT_EQ(f.count(MessageType::PublicKeyRequest), 1u);
            // Exactly one interval is enough. The second run finds the same partner key as before
            // and gives up on the message.
            f.now += DmDecryptionPump::kKeyRequestIntervalMs;
            f.run();
        }
        EXPECT_TRUE(f.s.dm_inbox.empty());
        ASSERT_EQ(f.stored.size(), 1u);
        EXPECT_EQ(f.stored[0].content, c.text);
        EXPECT_EQ(f.count(MessageType::DmAck), 1u);
    }
}

// The counterpart of the locked row above: the user can decrypt, so a delivery for an unlisted
// conversation stays in the inbox and is not replaced by a placeholder.
TEST(DmDecryptionPump, UnlistedConversationWaitsWhileOwnKeyExists) {
    Fixture f;
    DmDeliver d = f.from_ann(10, "hi");
    d.conversation_id = 999;
    f.s.dm_inbox.push_back(d);
    f.run();
    EXPECT_EQ(f.s.dm_inbox.size(), 1u);
}

TEST(DmDecryptionPump, AttachmentKeysReachTheMediaCache) {
    Fixture f;
    f.s.user_public_keys[kAnn] = f.ann.public_key;
    DmDeliver d = f.from_ann(10, "a.png");
    // The two attachments differ in the boolean: the one with true gets the conversation key under
    // its id, 555, and the other gets no entry.
    d.attachments.push_back(AttachmentInfo{555, "a.png", "image/png", true, {}, 0});
    d.attachments.push_back(AttachmentInfo{556, "b.txt", "text/plain", false, {}, 0});
    f.s.dm_inbox.push_back(d);
    f.run();
    EXPECT_EQ(f.last_text(), "a.png");
    EXPECT_EQ(f.s.media_cache.keys[555], f.ann_key());
    EXPECT_FALSE(f.s.media_cache.keys.count(556));
}

// What a server (or the partner, who holds the same key) could pass off as a message. Each is
// refused with one log line that names no text, is neither shown, stored nor announced, and is
// acknowledged so that it is not delivered again; the good message behind it still arrives.
TEST(DmDecryptionPump, ForgedSendersAndUnboundSealsAreRefused) {
    constexpr uint64_t kGroup = 90;
    // Declared outside the table because the last row captures it by reference, both to install it
    // as the group's key and to seal with it.
    const std::vector<uint8_t> group_key(32, 0x5A);
    struct Case {
        const char* name;
        // Takes the fixture by reference, since a row needs its keys and may also change its
        // state, as the group row does.
        std::function<DmDeliver(Fixture&)> make;
    };
    const Case cases[] = {
        {"a user who is not a member, sealed under the conversation key",
         [](Fixture& f) {
             DmDeliver d = f.from_ann(10, "secret words");
             d.sender_id = kBob;
             d.sender_name = "Bob";
             // Sealed again with Bob in the associated data, so it would open correctly. Only the
             // check of the member list can turn it away.
             d.ciphertext = crypto::aes256gcm_encrypt(f.ann_key(), {'s', 'e', 'c', 'r', 'e', 't'},
                                                      crypto::dm_message_aad(kConv, kBob));
             return d;
         }},
        {"the user's own name, sealed by the partner",
         [](Fixture& f) {
             DmDeliver d = f.from_ann(10, "");
             d.sender_id = kOwn;
             // Key and associated data are both right for a message by the user. What is missing
             // is a seal noted on this side, and that alone must lead to the refusal.
             d.ciphertext = crypto::aes256gcm_encrypt(f.ann_key(), {'s', 'e', 'c', 'r', 'e', 't'},
                                                      crypto::dm_message_aad(kConv, kOwn));
             return d;
         }},
        {"the user's own name without a ciphertext",
         [](Fixture& f) {
             DmDeliver d = f.from_ann(10, "");
             d.sender_id = kOwn;
             // An empty ciphertext from Ann becomes a placeholder, but in the user's own name it
             // is refused, because nothing shows that it was sent here.
             d.ciphertext.clear();
             return d;
         }},
        {"sealed without associated data, as attachments are",
         [](Fixture& f) {
             DmDeliver d = f.from_ann(10, "");
             // The key is right but the ciphertext is bound to no conversation or sender. It must
             // be refused and not shown as a failed decryption.
             d.ciphertext = crypto::aes256gcm_encrypt(f.ann_key(), {'s', 'e', 'c', 'r', 'e', 't'}, "");
             return d;
         }},
        {"a group member the group does not list",
         [&](Fixture& f) {
             DmConversationDescriptor g;
             g.conversation_id = kGroup;
             g.participant_ids = {kOwn, kAnn};
             g.participant_names = {"me", "Ann"};
             g.is_group = true;
             f.s.dm_conversations.push_back(g);
             // The group key is already in place, so the message could be opened at once and
             // membership is the one thing left to stop it.
             f.s.dm_conversation_keys[kGroup] = group_key;
             DmDeliver d = f.from_ann(10, "");
             d.conversation_id = kGroup;
             d.sender_id = kBob;
             d.ciphertext = crypto::aes256gcm_encrypt(group_key, {'s', 'e', 'c', 'r', 'e', 't'},
                                                      crypto::dm_message_aad(kGroup, kBob));
             return d;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.s.user_public_keys[kAnn] = f.ann.public_key;
        // Built before the inbox is filled, because making it can also add a conversation and a
        // key to the state.
        const DmDeliver forged = c.make(f);
        // The forged message goes first, so the test also shows that a refusal does not hold up
        // the queue.
        f.s.dm_inbox = {forged, f.from_ann(11, "the real one")};
        const std::string log = f.run_logged();
        EXPECT_NE(log.find("Refused message 10 in conversation " + std::to_string(forged.conversation_id)),
                  std::string::npos)
            << log;
        // The forged texts that could leak all contain this word, so finding it would mean that
        // plaintext had reached the log.
        EXPECT_EQ(log.find("secret"), std::string::npos) << "no text in the log";
        EXPECT_TRUE(f.s.dm_inbox.empty());
        // The conversation with Ann holds the good message behind the forged one, while the group
        // must stay empty.
        EXPECT_TRUE(f.s.dm_messages[forged.conversation_id].size() == (forged.conversation_id == kConv ? 1u : 0u));
        EXPECT_EQ(f.texts(), std::vector<std::string>{"the real one"});
        ASSERT_EQ(f.stored.size(), 1u);
        EXPECT_EQ(f.stored[0].message_id, 11u);
        EXPECT_EQ(f.s.notifications.size(), 1u);
        // One acknowledgement is for the refused message and one for the message that was taken.
        EXPECT_EQ(f.count(MessageType::DmAck), 2u);
    }
}

// The server keeps every ciphertext and numbers each delivery itself: one it sends again under a
// new id must not show as a new message, in this session or after a restart.
TEST(DmDecryptionPump, ReplayUnderANewIdIsRefusedAlsoAfterARestart) {
    Fixture f;
    f.s.user_public_keys[kAnn] = f.ann.public_key;
    const DmDeliver first = f.from_ann(10, "pay the invoice");
    // A full copy: the ciphertext is the same byte for byte and only the id differs, which is what
    // makes it a replay.
    DmDeliver replay = first;
    replay.message_id = 11;
    f.s.dm_inbox = {first, replay};
    std::string log = f.run_logged();
    EXPECT_NE(log.find("Refused message 11 in conversation 77 from user 2: its ciphertext was already accepted"),
              std::string::npos)
        << log;
    EXPECT_EQ(f.texts(), std::vector<std::string>{"pay the invoice"});

    // From here on nothing in memory knows the first message, so a refusal has to come from the
    // seals in the database.
    f.restart();
    replay.message_id = 12;
    // Id 0 stands for no number at all. Such a copy cannot pass as the message accepted under id
    // 10, so it is refused too.
    DmDeliver unnumbered = first;
    unnumbered.message_id = 0;
    // The same delivery again (as a history sync brings it) is no replay, nor is a new message.
    f.s.dm_inbox = {replay, unnumbered, first, f.from_ann(13, "and the next one")};
    log = f.run_logged();
    EXPECT_NE(log.find("Refused message 12 "), std::string::npos) << log;
    EXPECT_NE(log.find("Refused message 0 "), std::string::npos) << log;
    EXPECT_EQ(log.find("Refused message 10 "), std::string::npos) << log;
    EXPECT_EQ(f.texts(), (std::vector<std::string>{"pay the invoice", "and the next one"}));
    // Message 10 came twice and was kept once, and the replays left no row: 10 and 13 remain.
    EXPECT_EQ(f.history->load_messages(kConv, 100).size(), 2u);
    EXPECT_EQ(f.s.dm_unread[kConv], 2u) << "the first and the next: the first delivered again was told already";
}

// In a one-to-one conversation the partner holds the same key, so a message in the user's name
// is the user's only when it was sealed here; the server's numbered copy of it is taken once.
TEST(DmDecryptionPump, OwnMessagesAreTakenOnlyAsSealedHere) {
    Fixture f;
    f.s.user_public_keys[kAnn] = f.ann.public_key;
    constexpr int64_t t = 1'700'000'000'000;
    // Shows and stores the message without an id and notes its seal, as before a real send.
    const std::vector<uint8_t> sealed = f.send_own("see you at 5", t);
    f.s.dm_inbox = {f.own_copy(20, sealed, t + 5), f.from_ann(21, "ok", t + 6)};
    EXPECT_EQ(f.run_logged().find("Refused"), std::string::npos);
    // Two texts and not three: the server's copy was merged with the one already shown, and did
    // not become a second line.
    EXPECT_EQ(f.texts(), (std::vector<std::string>{"see you at 5", "ok"}));
    EXPECT_EQ(f.s.dm_messages[kConv].front().message_id, 20u) << "the local copy took the server's id";
    EXPECT_TRUE(f.s.notifications.size() == 1u && f.s.notifications[0].sender_id == kAnn);

    // An own message stored before its seal was kept comes back with a history sync.
    AppState::DmDisplayMessage older;
    older.message_id = 5;
    older.conversation_id = kConv;
    older.sender_id = kOwn;
    older.content = "from an older version";
    older.timestamp = t - 1000;
    // Written straight to the database with neither a noted nor an accepted seal, so its id is all
    // that identifies it.
    f.history->store_message(older);

    f.restart();
    // Three copies after the restart. Id 20 comes with its own seal and is taken again. Id 22
    // brings that same seal under a new number and is refused. Id 5 has a ciphertext no one noted,
    // but a row with this id is already stored, so it is not refused.
    f.s.dm_inbox = {f.own_copy(20, sealed, t + 5), f.own_copy(22, sealed, t + 9),
                    f.own_copy(5, f.from_ann(5, "x").ciphertext, t - 1000)};
    const std::string log = f.run_logged();
    EXPECT_NE(log.find("Refused message 22 "), std::string::npos) << log;
    EXPECT_EQ(log.find("Refused message 20 "), std::string::npos) << log;
    EXPECT_EQ(log.find("Refused message 5 "), std::string::npos) << log;
    const auto rows = f.history->load_messages(kConv, 100);
    ASSERT_EQ(rows.size(), 3u);
    // The stored text stays as it was, though the ciphertext that came with id 5 was sealed from
    // another text.
    EXPECT_EQ(rows[0].content, "from an older version");
    EXPECT_EQ(rows[1].message_id, 20u);
    EXPECT_EQ(rows[1].content, "see you at 5");
    // Two from the first session and three after the restart. The refused copy is among them.
    EXPECT_EQ(f.count(MessageType::DmAck), 5u);
}

TEST(DmDecryptionPump, ReplyPreviewByIdOrTimeCutAt80Bytes) {
    Fixture f;
    f.s.user_public_keys[kAnn] = f.ann.public_key;
    AppState::DmDisplayMessage mine;
    mine.conversation_id = kConv;
    // Without an id, this message can be found only by its timestamp, the number the reply gives
    // as reply_to_id.
    mine.message_id = 0;
    mine.timestamp = 4242;
    mine.sender_name = "me";
    // The two-byte character takes bytes 80 and 81. A plain cut after 80 bytes would keep its
    // first half, so the excerpt must end after the 79 x's.
    mine.content = std::string(79, 'x') + "\xc3\xa9 tail";
    f.s.add_dm_message(mine);
    DmDeliver d = f.from_ann(10, "reply");
    d.reply_to_id = 4242;
    f.s.dm_inbox.push_back(d);
    f.run();
    const auto& got = f.s.dm_messages[kConv].back();
    EXPECT_EQ(got.reply_author, "me");
    EXPECT_EQ(got.reply_excerpt, std::string(79, 'x')) << "the cut never keeps half a character";
}

// What the DM view shows beside the messages reaches the history as it comes: the reply quote,
// reactions added and taken back, and the partner's read position.
TEST(DmDecryptionPump, ReplyQuotesReactionsAndReadPositionsAreKept) {
    Fixture f;
    f.s.user_public_keys[kAnn] = f.ann.public_key;
    constexpr int64_t t = 1'700'000'000'000;
    const std::vector<uint8_t> sealed = f.send_own("lunch?", t);
    DmDeliver reply = f.from_ann(21, "yes", t + 10);
    // The quoted message has id 20 only once the server's copy ahead of this reply has been
    // processed. The order in the inbox therefore matters: the reply is looked up after the local
    // copy took its number.
    reply.reply_to_id = 20;
    f.s.dm_inbox = {f.own_copy(20, sealed, t + 5), reply};
    f.run();
    // Sends a record through handle_message in serialized form, as if it came from the server.
    // That only queues what is to be stored, and the run afterwards passes it to the history.
    auto feed = [&](MessageType type, const auto& record) {
        BinaryWriter w;
        serialize(w, record);
        f.s.handle_message(type, w.data(), w.size());
    };
    feed(MessageType::DmReactionBroadcast, DmReactionBroadcast{kConv, 20, "heart", kAnn, "Ann", true});
    feed(MessageType::DmReactionBroadcast, DmReactionBroadcast{kConv, 20, "wave", kAnn, "Ann", true});
    // Takes the second reaction back, so of two added only the heart may remain on disk.
    feed(MessageType::DmReactionBroadcast, DmReactionBroadcast{kConv, 20, "wave", kAnn, "Ann", false});
    feed(MessageType::DmReadReceiptSync, DmReadReceiptSync{kConv, kAnn, 20});
    f.run();
    // The run must empty both queues, or the same changes would be written again in each later
    // frame.
    EXPECT_TRUE(f.s.dm_reactions_to_store.empty());
    EXPECT_TRUE(f.s.dm_read_positions_to_store.empty());

    f.restart();
    // Read from the file by a new history object, so what follows comes from disk and not from the
    // state.
    const auto rows = f.history->load_messages(kConv, 100);
    ASSERT_EQ(rows.size(), 2u);
    ASSERT_EQ(rows[0].reactions.size(), 1u);
    EXPECT_EQ(rows[0].reactions[0].emoji, "heart");
    EXPECT_EQ(rows[1].reply_author, "me");
    EXPECT_EQ(rows[1].reply_excerpt, "lunch?");
    EXPECT_EQ(f.history->load_read_positions()[kConv][kAnn], 20u);
}

TEST(DmDecryptionPump, NotificationsAlertsAndOwnMessages) {
    Fixture f;
    f.s.user_public_keys[kAnn] = f.ann.public_key;
    // The window is in the background, so besides the sound the taskbar flash and the balloon are
    // expected.
    f.focused = false;
    f.s.dm_inbox.push_back(f.from_ann(10, "a"));
    f.run();
    EXPECT_EQ(f.sounds, 1);
    EXPECT_EQ(f.flashes, 1);
    EXPECT_EQ(f.balloons, 1);

    // Do not disturb, a muted conversation, or the setting off: noted, not announced.
    f.s.own_status = pres::kDoNotDisturb;
    f.s.dm_inbox.push_back(f.from_ann(11, "b"));
    f.run();
    f.s.own_status = pres::kOnline;
    // The status was set back first, so this message is kept quiet by the muted conversation
    // alone.
    f.s.muted_dm_conversations.insert(kConv);
    f.s.dm_inbox.push_back(f.from_ann(12, "c"));
    f.run();
    EXPECT_EQ(f.sounds, 1);
    // All three messages are noted, though only the first made a sound.
    EXPECT_EQ(f.s.notifications.size(), 3u);

    // An own message elsewhere: stored and acknowledged, no notification.
    f.s.dm_inbox.push_back(f.own_copy(13, f.send_own("m", 6000), 6000));
    f.run();
    EXPECT_EQ(f.s.notifications.size(), 3u);
    EXPECT_EQ(f.stored.size(), 4u);
    EXPECT_EQ(f.count(MessageType::DmAck), 4u);

    // On screen: no notification, no unread count, and a read receipt once.
    f.s.current_dm_id = kConv;
    f.s.dm_inbox.push_back(f.from_ann(14, "d"));
    f.run();
    // The second run has nothing new to show, and must not send the read receipt again.
    f.run();
    EXPECT_EQ(f.s.notifications.size(), 3u);
    EXPECT_EQ(f.count(MessageType::DmReadReceipt), 1u);

    // Id 0 is never acknowledged; the 201st notification drops the oldest.
    f.s.current_dm_id = 0;
    f.sent.clear();
    // Ids run 0, 101, 102 and so on up to 299. The texts are equal but each is sealed separately,
    // and none of them is taken for a replay.
    for (uint64_t i = 0; i < 200; ++i) f.s.dm_inbox.push_back(f.from_ann(i == 0 ? 0 : 100 + i, "n"));
    f.run();
    // 200 deliveries less the one with id 0.
    EXPECT_EQ(f.count(MessageType::DmAck), 199u);
    // The three from before and these 200 make 203, and the list is held to 200.
    EXPECT_EQ(f.s.notifications.size(), 200u);
    EXPECT_EQ(f.s.notifications.front().message_id, 0u);  // the three older ones were dropped
}

// The server sends a delivery again when its ack did not reach it (a reconnect, a restart of
// either side): it was told when it first came.
TEST(DmDecryptionPump, ADeliveryTheServerSendsAgainIsNotToldAgain) {
    Fixture f;
    f.s.user_public_keys[kAnn] = f.ann.public_key;
    f.focused = false;
    const DmDeliver first = f.from_ann(10, "hello");
    f.s.dm_inbox.push_back(first);
    f.run();
    ASSERT_EQ(f.s.dm_unread[kConv], 1u);
    ASSERT_EQ(f.sounds, 1);
    // Both rounds use the same fixture and the order matters: first the message is still in
    // memory, then only the database can tell that it came before.
    for (const bool restarted : {false, true}) {
        SCOPED_TRACE(restarted ? "after a restart" : "in the same session");
        if (restarted) f.restart();
        f.s.dm_inbox.push_back(first);
        f.run();
        // restart() leaves the unread counts in the state alone, so 1 is still the count from the
        // first arrival.
        EXPECT_EQ(f.s.dm_unread[kConv], 1u);
        EXPECT_EQ(f.s.notifications.size(), 1u);
        EXPECT_EQ(f.sounds, 1);
        EXPECT_EQ(f.balloons, 1);
        EXPECT_EQ(f.history->load_messages(kConv, 10).size(), 1u) << "kept once";
    }
    EXPECT_EQ(f.texts(), std::vector<std::string>{"hello"}) << "shown again after the restart";
    // One for the first arrival and one for each of the two rounds.
    EXPECT_EQ(f.count(MessageType::DmAck), 3u) << "each copy is acknowledged, so the server stops sending it";
    // A new message still rings.
    f.s.dm_inbox.push_back(f.from_ann(11, "again"));
    f.run();
    EXPECT_EQ(f.s.dm_unread[kConv], 2u);
    EXPECT_EQ(f.sounds, 2);
}

TEST(DmDecryptionPump, KeyRequestsForTheOpenConversationAreSpaced) {
    // There are no deliveries in this test, so every request comes from having a conversation open
    // whose partner key is unknown.
    Fixture f;
    DmConversationDescriptor other;
    other.conversation_id = 88;
    other.participant_ids = {kOwn, kBob};
    f.s.dm_conversations.push_back(other);
    f.s.current_dm_id = kConv;
    f.run();
    EXPECT_EQ(f.count(MessageType::PublicKeyRequest), 1u);
    f.now += 1000;
    // 1000 ms after the first request the same open conversation does not ask again.
    f.run();
    EXPECT_EQ(f.count(MessageType::PublicKeyRequest), 1u);
    // Opening another conversation asks at once for its partner, although the clock has not moved.
    f.s.current_dm_id = 88;
    f.run();
    EXPECT_EQ(f.count(MessageType::PublicKeyRequest), 2u);
    f.s.current_dm_id = kConv;
    // Going back asks for Ann again although only 1000 ms have passed since her first request: a
    // change of conversation does not wait for the interval.
    f.run();
    EXPECT_EQ(f.count(MessageType::PublicKeyRequest), 3u);
    // Counted from the last request, made at 1000 ms, this is 2001 ms, so the conversation that
    // stays open may ask again.
    f.now += 2001;
    f.run();
    EXPECT_EQ(f.count(MessageType::PublicKeyRequest), 4u);
}

TEST(DmDecryptionPump, KeysAheadOfTimeAnnouncedAndWantedKeysAskedOnce) {
    Fixture f;
    f.s.user_public_keys[kAnn] = f.ann.public_key;
    // One of each kind: 0 and the own id lead to no request, Ann's key is known and gives a
    // conversation key, and Bob's has to be asked for.
    f.s.dm_key_queue = {0, kOwn, kAnn, kBob};
    f.run();
    EXPECT_EQ(f.s.dm_conversation_keys[kConv], f.ann_key());
    // The toast names the partner from the participant list. A key made ahead of any message is
    // still announced.
    ASSERT_EQ(f.s.toasts.size(), 1u);
    EXPECT_EQ(f.s.toasts[0].text, "E2E encryption established with Ann");
    EXPECT_EQ(f.count(MessageType::PublicKeyRequest), 1u);  // Bob only
    EXPECT_TRUE(f.s.dm_key_queue.empty());
    EXPECT_EQ(f.stored_conversations, std::vector<uint64_t>{});
    // The conversation list goes to the store hook when this flag is set, not merely because the
    // pump ran.
    f.s.dm_list_to_store = true;
    f.run();
    EXPECT_EQ(f.stored_conversations, std::vector<uint64_t>{kConv});
    // The conversation key exists by now, so later runs do not announce it again.
    EXPECT_EQ(f.s.toasts.size(), 1u);
}

TEST(DmDecryptionPump, GroupKeysUnwrapIncludingOwnWrapping) {
    Fixture f;
    // One key serves the group and both channels, so every successful unwrap can be compared with
    // the same bytes.
    const std::vector<uint8_t> group(32, 0x5A);
    DmConversationDescriptor g;
    g.conversation_id = 90;
    g.participant_ids = {kOwn, kAnn, kBob};
    g.is_group = true;
    g.key_sender_id = kAnn;
    // Wrapped with Ann's private key for the user's public key. Unwrapping needs Ann's public key,
    // which is found through key_sender_id.
    g.wrapped_key = crypto::encrypt_group_key_for_recipient(group, f.ann.private_key, f.own.public_key);
    f.s.dm_conversations.push_back(g);
    f.s.user_public_keys[kAnn] = f.ann.public_key;
    DmDeliver d = f.from_ann(20, "");
    d.conversation_id = 90;
    // Sealed under the group key and for conversation 90. The ciphertext from from_ann() is bound
    // to the other conversation and would not open here.
    d.ciphertext = crypto::aes256gcm_encrypt(group, {'g'}, crypto::dm_message_aad(90, kAnn));
    f.s.dm_inbox.push_back(d);

    // A channel wrapped by the own user for itself, and one by Ann.
    ChannelDescriptor own_channel, ann_channel;
    own_channel.channel_id = 5;
    own_channel.owner_id = kOwn;
    // Wrapper and recipient are the same person, so this one opens with the own pair and needs no
    // key from anybody else.
    own_channel.wrapped_key = crypto::encrypt_group_key_for_recipient(group, f.own.private_key, f.own.public_key);
    ann_channel.channel_id = 6;
    // Bob owns and wraps this channel. His public key is not known yet, so the channel has to stay
    // in the queue.
    ann_channel.owner_id = kBob;
    const auto bob = crypto::generate_x25519_keypair();
    ann_channel.wrapped_key = crypto::encrypt_group_key_for_recipient(group, bob.private_key, f.own.public_key);
    f.s.channels = {own_channel, ann_channel};
    f.s.channel_index_dirty = true;
    // Channel 7 is not in the list of channels. It leaves the queue without a key, while 6 stays.
    f.s.channel_key_queue = {5, 6, 7};
    f.run();
    EXPECT_EQ(f.s.dm_messages[90].back().content, "g");
    EXPECT_EQ(f.s.channel_keys[5], group);
    EXPECT_EQ(f.s.channel_key_queue, std::vector<uint32_t>{6});  // waits for Bob's key
    // Just Bob's: Ann's key is known, and the own wrapping needs no request.
    EXPECT_EQ(f.count(MessageType::PublicKeyRequest), 1u);
    f.s.user_public_keys[kBob] = bob.public_key;
    f.run();
    EXPECT_EQ(f.s.channel_keys[6], group);
    EXPECT_TRUE(f.s.channel_key_queue.empty());
}

TEST(DmDecryptionPump, LockedKeyKeepsChannelKeysWaiting) {
    Fixture f;
    f.s.own_dm_secret_key.clear();
    ChannelDescriptor c;
    c.channel_id = 5;
    c.owner_id = kAnn;
    // Three bytes cannot be a wrapped key. While the own key is locked this does not show, because
    // no unwrap is tried.
    c.wrapped_key = {1, 2, 3};
    f.s.channels = {c};
    f.s.channel_index_dirty = true;
    f.s.user_public_keys[kAnn] = f.ann.public_key;
    f.s.channel_key_queue = {5};
    f.run();
    // Without the own secret key the entry must stay, since a good channel key would otherwise be
    // lost before the unlock.
    EXPECT_EQ(f.s.channel_key_queue, std::vector<uint32_t>{5});
    f.s.own_dm_secret_key = f.own.private_key;
    f.run();
    EXPECT_TRUE(f.s.channel_key_queue.empty());  // the unwrap failed: dropped
    EXPECT_FALSE(f.s.channel_keys.count(5));
}

TEST(DmDecryptionPump, ThreadMessagesJoinTheOpenThreadOnce) {
    Fixture f;
    // The conversation key is given directly, so opening thread messages does not depend on Ann's
    // public key here.
    f.s.dm_conversation_keys[kConv] = f.ann_key();
    f.s.open_dm_thread_id = 40;
    // Seals like a DM from Ann, bound to the conversation and not to the thread id. The same
    // ciphertext therefore opens in whichever thread it is claimed to belong to.
    auto thread_msg = [&](uint64_t thread, uint64_t id, const std::string& text) {
        DmThreadMessageBroadcast t;
        t.thread_id = thread;
        t.conversation_id = kConv;
        t.message_id = id;
        t.sender_id = kAnn;
        t.ciphertext = crypto::aes256gcm_encrypt(f.ann_key(), std::vector<uint8_t>(text.begin(), text.end()),
                                                 crypto::dm_message_aad(kConv, kAnn));
        return t;
    };
    DmThreadMessageBroadcast bad = thread_msg(40, 3, "x");
    // One changed bit makes the authentication of AES-GCM fail, although the key is the right one.
    bad.ciphertext.back() ^= 1;
    DmThreadMessageBroadcast no_key = thread_msg(40, 4, "y");
    // This conversation has no key and is not listed, so the message must wait and not count as
    // failed.
    no_key.conversation_id = 1234;
    DmThreadMessageBroadcast unbound = thread_msg(40, 5, "");
    unbound.ciphertext = crypto::aes256gcm_encrypt(f.ann_key(), {'u'}, "");
    // Of these six, the repeated id 1 is shown once, thread 41 is not the open one and is left
    // out, the damaged message is shown as failed, 4 waits, and 5 is refused.
    f.s.dm_thread_inbox = {thread_msg(40, 1, "t1"), thread_msg(40, 1, "t1"), thread_msg(41, 2, "other"), bad, no_key,
                           unbound};
    const std::string log = f.run_logged();
    EXPECT_NE(log.find("Refused message 5 in conversation 77 from user 2: sealed without"), std::string::npos) << log;
    // One that fails under the known key is shown as failed at once, not tried every frame.
    ASSERT_EQ(f.s.dm_thread_messages.size(), 2u);
    EXPECT_EQ(f.s.dm_thread_messages[0].content, "t1");
    EXPECT_EQ(f.s.dm_thread_messages[1].content, "[decryption failed]");
    ASSERT_EQ(f.s.dm_thread_inbox.size(), 1u);
    EXPECT_EQ(f.s.dm_thread_inbox[0].message_id, 4u);
    // Thread messages go neither through the store hook for DMs nor through the DM
    // acknowledgement.
    EXPECT_TRUE(f.stored.empty());
    EXPECT_EQ(f.count(MessageType::DmAck), 0u);
}

// A DM-thread message is sealed like a DM and gets the same checks: a member's, the user's own
// only when sealed here, and no ciphertext taken under a second id (a DM's included), in this
// session or after a restart. The server's copy of an own post takes the place of the one shown
// at sending.
TEST(DmDecryptionPump, ThreadMessagesAreCheckedAsDeliveriesAre) {
    constexpr uint64_t kThread = 40;
    Fixture f;
    f.s.user_public_keys[kAnn] = f.ann.public_key;
    f.s.dm_conversation_keys[kConv] = f.ann_key();
    f.s.open_dm_thread_id = kThread;
    // The sender can be chosen freely because everyone in the conversation seals with the same
    // key. This makes posts that open correctly and are wrong only in who sent them.
    auto sealed_by = [&](uint32_t sender, const std::string& text) {
        return crypto::aes256gcm_encrypt(f.ann_key(), std::vector<uint8_t>(text.begin(), text.end()),
                                         crypto::dm_message_aad(kConv, sender));
    };
    auto post = [&](uint64_t id, uint32_t sender, std::vector<uint8_t> ciphertext, uint64_t conversation = kConv) {
        DmThreadMessageBroadcast t;
        t.thread_id = kThread;
        t.conversation_id = conversation;
        t.message_id = id;
        t.sender_id = sender;
        t.sender_name = sender == kOwn ? "me" : "Ann";
        t.ciphertext = std::move(ciphertext);
        return t;
    };
    // Taken as a DM first, so that its seal is already accepted when post 32 brings the same
    // ciphertext into the thread.
    const DmDeliver dm = f.from_ann(10, "a direct message");
    f.s.dm_inbox = {dm};
    f.run();

    // What the thread panel does on sending: the seal noted, the local copy shown.
    const std::vector<uint8_t> own_post = sealed_by(kOwn, "my post");
    // Sets this post apart from number 31, which is also in the user's name but has no noted seal
    // and is refused.
    f.history->note_sent_seal(kConv, own_post);
    AppState::DmThreadDisplayMessage local;
    local.thread_id = kThread;
    local.sender_id = kOwn;
    local.sender_name = "me";
    local.content = "my post";
    // Shown without an id, as right after sending. Number 35 has to fill in this entry and not add
    // a second one.
    f.s.dm_thread_messages.push_back(local);

    const std::vector<uint8_t> ann_post = sealed_by(kAnn, "ann's post");
    f.s.dm_thread_inbox = {
        post(30, kBob, sealed_by(kBob, "secret from bob")),       // not a member
        post(31, kOwn, sealed_by(kOwn, "secret in my name")),     // in the user's name, not sealed here
        post(32, kAnn, dm.ciphertext),                            // a DM's ciphertext under a thread id
        post(33, kAnn, ann_post),
        post(34, kAnn, ann_post),                                 // the same again under another id
        post(35, kOwn, own_post),
        post(36, kAnn, sealed_by(kAnn, "not listed yet"), 999),  // waits for its conversation
    };
    std::string log = f.run_logged();
    for (const char* want : {"Refused message 30 in conversation 77 from user 3: the sender is not a member",
                             "Refused message 31 in conversation 77 from user 1: a message in the user's name",
                             "Refused message 32 in conversation 77 from user 2: its ciphertext was already accepted",
                             "Refused message 34 in conversation 77 from user 2: its ciphertext was already accepted"})
        EXPECT_NE(log.find(want), std::string::npos) << want << "\n" << log;
    EXPECT_EQ(log.find("secret"), std::string::npos) << "no text in the log";
    // The user's post, shown before, and Ann's. Four of the seven were refused, one waits, and one
    // was merged.
    ASSERT_EQ(f.s.dm_thread_messages.size(), 2u);
    EXPECT_EQ(f.s.dm_thread_messages[0].message_id, 35u) << "the shown copy took the server's id";
    EXPECT_EQ(f.s.dm_thread_messages[0].content, "my post");
    EXPECT_EQ(f.s.dm_thread_messages[1].content, "ann's post");
    ASSERT_EQ(f.s.dm_thread_inbox.size(), 1u);
    EXPECT_EQ(f.s.dm_thread_inbox[0].message_id, 36u);
    // Takes out the waiting post 36, which plays no part in the rest.
    f.s.dm_thread_inbox.clear();

    // The thread opened again after a restart: its history is taken as before, a replay is not.
    f.restart();
    // restart() clears the DM messages and not this list, so the thread has to be emptied here to
    // count what comes back.
    f.s.dm_thread_messages.clear();
    // 33 and 35 carry the ids under which their seals were accepted. 37 and 38 bring the same two
    // ciphertexts under new ids.
    f.s.dm_thread_inbox = {post(33, kAnn, ann_post), post(35, kOwn, own_post), post(37, kAnn, ann_post),
                           post(38, kOwn, own_post)};
    log = f.run_logged();
    EXPECT_NE(log.find("Refused message 37 "), std::string::npos) << log;
    EXPECT_NE(log.find("Refused message 38 "), std::string::npos) << log;
    EXPECT_EQ(log.find("Refused message 33 "), std::string::npos) << log;
    EXPECT_EQ(log.find("Refused message 35 "), std::string::npos) << log;
    ASSERT_EQ(f.s.dm_thread_messages.size(), 2u);
    EXPECT_EQ(f.s.dm_thread_messages[0].message_id, 33u);
    EXPECT_EQ(f.s.dm_thread_messages[1].message_id, 35u);
}

TEST(DmDecryptionPump, LockedKeyHoldsDeliveriesUnacknowledgedUntilUnlockOrNewKeys) {
    // Both rounds hold the messages back in the same way. They differ in the pair that ends the
    // lock: the one the messages were sealed for, or a fresh one that cannot open them.
    for (const bool new_keys : {false, true}) {
        SCOPED_TRACE(new_keys ? "new keys made" : "unlocked");
        Fixture f;
        f.s.user_public_keys[kAnn] = f.ann.public_key;
        f.s.own_dm_public_key.clear();
        f.s.own_dm_secret_key.clear();
        // This flag marks the key as locked for now. Messages must neither become placeholders nor
        // be acknowledged, because they can still be opened later.
        f.s.dm_key_locked = true;
        f.s.dm_inbox = {f.from_ann(10, "one"), f.from_ann(11, "two")};
        for (int i = 0; i < 3; ++i) f.run();
        EXPECT_EQ(f.s.dm_inbox.size(), 2u);
        EXPECT_TRUE(f.stored.empty());
        EXPECT_EQ(f.count(MessageType::DmAck), 0u);

        const crypto::X25519KeyPair fresh = crypto::generate_x25519_keypair();
        // Both pairs live until the end of the round, so the reference stays valid whichever is
        // chosen.
        const crypto::X25519KeyPair& pair = new_keys ? fresh : f.own;
        f.s.own_dm_public_key = pair.public_key;
        f.s.own_dm_secret_key = pair.private_key;
        f.s.dm_key_locked = false;
        f.run();
        // A fresh own pair gives another conversation key, so both messages fail at first. Ann's
        // key could be the one that changed, so they wait one interval for the answer.
        if (new_keys) {  // the partner's key is asked for again before they count as failed
            f.now += DmDecryptionPump::kKeyRequestIntervalMs;
            f.run();
        }
        EXPECT_TRUE(f.s.dm_inbox.empty());
        ASSERT_EQ(f.stored.size(), 2u);
        EXPECT_EQ(f.stored[0].content, new_keys ? "[decryption failed]" : "one");
        EXPECT_EQ(f.stored[1].content, new_keys ? "[decryption failed]" : "two");
        EXPECT_EQ(f.count(MessageType::DmAck), 2u);
    }
}

TEST(DmDecryptionPump, WaitingDeliveriesAreBounded) {
    AppState s;
    // Empty deliveries will do, since only their number counts. Three more than the limit are
    // offered and the inbox must stop at the limit.
    for (size_t i = 0; i < AppState::kMaxWaitingDmDeliveries + 3; ++i) s.queue_dm_delivery(DmDeliver{});
    EXPECT_EQ(s.dm_inbox.size(), AppState::kMaxWaitingDmDeliveries);
}

TEST(DmDecryptionPump, DeliveriesForAnOfferedKeyWaitForItsAcceptance) {
    Fixture f;
    // With pinning on, a new key for a known user is kept as an offer and does not replace the one
    // in use.
    f.s.pin_dm_keys = true;
    crypto::X25519KeyPair old_ann = f.ann;
    f.s.dm_key_pins.check(kAnn, old_ann.public_key, f.now);
    f.ann = crypto::generate_x25519_keypair();  // Ann reinstalled
    // check() returns the key to use. Ann is already pinned, so that is still the old one, while
    // the new one becomes the offer.
    f.s.user_public_keys[kAnn] = f.s.dm_key_pins.check(kAnn, f.ann.public_key, f.now);
    ASSERT_EQ(f.s.user_public_keys[kAnn], old_ann.public_key);

    f.s.dm_inbox = {f.from_ann(10, "under the new key")};
    // Several frames show that the message keeps waiting: as long as an offer stands, a failed
    // decryption is not final.
    for (int i = 0; i < 3; ++i) f.run();
    EXPECT_EQ(f.s.dm_inbox.size(), 1u);
    EXPECT_EQ(f.count(MessageType::DmAck), 0u);

    // Sealed to the pinned key, a message still opens while the offer waits.
    std::swap(f.ann, old_ann);
    f.s.dm_inbox.push_back(f.from_ann(11, "under the old key"));
    std::swap(f.ann, old_ann);
    f.run();
    ASSERT_EQ(f.stored.size(), 1u);
    EXPECT_EQ(f.stored[0].content, "under the old key");
    // Message 10 is ahead in the inbox and still waiting, yet 11 was opened: one that waits does
    // not block those behind it.
    EXPECT_EQ(f.s.dm_inbox.size(), 1u);

    // Makes the offered key the one in use. The next run can then open the message that was sealed
    // with it.
    f.s.accept_dm_key_change(kAnn);
    f.run();
    EXPECT_TRUE(f.s.dm_inbox.empty());
    ASSERT_EQ(f.stored.size(), 2u);
    EXPECT_EQ(f.stored[1].content, "under the new key");
    EXPECT_EQ(f.count(MessageType::DmAck), 2u);
}

// Without pinning, a partner who made new keys is asked for again (once for all their messages)
// when a message does not open: the answer with the new key makes the conversation key again and
// the messages open; one that opens under neither key then fails.
TEST(DmDecryptionPump, AMessageUnderThePartnersNewKeyOpensOnceTheServerGivesThatKey) {
    Fixture f;
    f.s.user_public_keys[kAnn] = f.ann.public_key;
    // With an empty inbox this run does nothing but derive the conversation key from Ann's old
    // key, which is about to become outdated.
    f.run();
    ASSERT_EQ(f.s.dm_conversation_keys[kConv], f.ann_key());
    f.ann = crypto::generate_x25519_keypair();  // Ann reinstalled

    DmDeliver forged = f.from_ann(12, "sealed under no key of hers");
    std::vector<uint8_t> stranger(32);
    crypto::random_bytes(stranger.data(), stranger.size());
    // The associated data is correct and only the key is a stranger's. The message therefore ends
    // as a failed decryption, not as a refused one.
    forged.ciphertext =
        crypto::aes256gcm_encrypt(stranger, std::vector<uint8_t>{'x'}, crypto::dm_message_aad(kConv, kAnn));
    f.s.dm_inbox = {f.from_ann(10, "under the new key"), f.from_ann(11, "and another"), forged};
    f.run();
    EXPECT_EQ(f.s.dm_inbox.size(), 3u) << "they wait for the answer";
    EXPECT_EQ(f.count(MessageType::PublicKeyRequest), 1u) << "one ask for the sender";
    EXPECT_EQ(f.count(MessageType::DmAck), 0u);
    // The clock has not moved, so a further frame must not ask again for the same sender.
    f.run();
    EXPECT_EQ(f.count(MessageType::PublicKeyRequest), 1u);

    BinaryWriter w;
    serialize(w, PublicKeyResponse{kAnn, f.ann.public_key});
    // The conversation key is replaced while this response is handled, before the pump runs again.
    f.s.handle_message(MessageType::PublicKeyResponse, w.buffer.data(), w.buffer.size());
    EXPECT_EQ(f.s.dm_conversation_keys[kConv], f.ann_key()) << "made again with her new key";
    f.run();
    // The order of arrival is kept. The third message still does not open under the key from the
    // answer, so its wait ends as well.
    EXPECT_EQ(f.texts(), (std::vector<std::string>{"under the new key", "and another", "[decryption failed]"}));
    EXPECT_TRUE(f.s.dm_inbox.empty());
    EXPECT_EQ(f.count(MessageType::DmAck), 3u);
}

TEST(DmDecryptionPump, OverTheFrameBudgetDeliveriesWaitInOrderAndAcksFollowTheCommit) {
    Fixture f;
    f.s.user_public_keys[kAnn] = f.ann.public_key;
    // Even with no time left a frame handles one delivery, so the inbox still empties, if slowly.
    f.settings.delivery_budget_us = 0;  // one per frame
    std::vector<std::string> events;
    // These hooks replace the ones that reach the database and only note the order of events,
    // since the order is what is tested.
    f.hooks.begin_store_batch = [&] { events.push_back("begin"); };
    f.hooks.end_store_batch = [&] { events.push_back("commit"); };
    f.hooks.store_message = [&](const AppState::DmDisplayMessage& m) { events.push_back("store " + m.content); };
    f.hooks.send = [&](MessageType t, const BinaryWriter& w) {
        // Other messages, such as key requests, are left out so that they do not disturb the
        // expected list.
        if (t != MessageType::DmAck) return;
        BinaryReader r(w.buffer.data(), w.buffer.size());
        DmAck a;
        ASSERT_TRUE(deserialize(r, a));
        events.push_back("ack " + std::to_string(a.message_id));
    };
    f.s.dm_inbox = {f.from_ann(10, "a"), f.from_ann(11, "b"), f.from_ann(12, "c")};
    f.run();
    EXPECT_EQ(f.s.dm_inbox.size(), 2u);
    // The front of the inbox was taken and the rest moved up in order.
    EXPECT_EQ(f.s.dm_inbox[0].message_id, 11u);
    f.run();
    f.run();
    // Each acknowledgement comes after the commit of its batch. Sent earlier, it could tell the
    // server to stop delivering a message that a crash then kept from reaching the disk.
    const std::vector<std::string> want = {"begin", "store a", "commit", "ack 10", "begin", "store b",
                                           "commit", "ack 11", "begin", "store c", "commit", "ack 12"};
    EXPECT_EQ(events, want);
}

TEST(DmDecryptionPump, MissingChannelWrapperKeyIsAskedForEveryTwoSecondsAFewTimes) {
    Fixture f;
    ChannelDescriptor c;
    c.channel_id = 6;
    c.owner_id = kBob;
    const crypto::X25519KeyPair bob = crypto::generate_x25519_keypair();
    const std::vector<uint8_t> group(32, 4);
    c.wrapped_key = crypto::encrypt_group_key_for_recipient(group, bob.private_key, f.own.public_key);
    ChannelDescriptor c2 = c;
    c2.channel_id = 7;  // a second channel from the same user shares the asks
    f.s.channels = {c, c2};
    f.s.channel_index_dirty = true;
    f.s.channel_key_queue = {6, 7};
    // Runs fall at 0, 100, 200 ms and so on. At i == 5 the clock was at 500 ms, with the one
    // request from time 0. At i == 25 it was at 2500 ms, after a second one at about 2000 ms.
    for (int i = 0; i < 200; ++i) {  // 20 s of frames at 100 ms
        f.run();
        f.now += 100;
        if (i == 5) {
            EXPECT_EQ(f.count(MessageType::PublicKeyRequest), 1u);
        }
        if (i == 25) {
            EXPECT_EQ(f.count(MessageType::PublicKeyRequest), 2u);
        }
    }
    // An ask every two seconds would come to about ten in this time, so the limit is what ends
    // them. Both channels share the count because they wait for the same user.
    EXPECT_EQ(f.count(MessageType::PublicKeyRequest), DmDecryptionPump::kMaxChannelKeyAsks);
    // The end of the asking does not drop the channels, so an answer that comes later is still of
    // use.
    EXPECT_EQ(f.s.channel_key_queue.size(), 2u);
    f.s.user_public_keys[kBob] = bob.public_key;  // the answer comes late
    // One run opens both channels, since each was waiting for this one public key.
    f.run();
    EXPECT_EQ(f.s.channel_keys[6], group);
    EXPECT_EQ(f.s.channel_keys[7], group);
}
