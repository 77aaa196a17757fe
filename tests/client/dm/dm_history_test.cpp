// The DM history database against SQLite on disk.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "client/dm/dm_history.h"
#include "tests/support/test_support.h"

using quarn::DmConversationDescriptor;
using quarn::client::AppState;
using quarn::client::DmHistory;
using Message = AppState::DmDisplayMessage;

namespace {

// An id of 0 stands for a message the server has not numbered yet. The sender name follows from
// the sender id, so 7 gives "user7".
Message msg(uint64_t id, uint64_t conversation, int64_t timestamp, std::string content = "text", uint32_t sender = 7,
            uint64_t reply_to = 0) {
    Message m;
    m.message_id = id;
    m.conversation_id = conversation;
    m.sender_id = sender;
    m.sender_name = "user" + std::to_string(sender);
    m.content = std::move(content);
    m.timestamp = timestamp;
    m.reply_to_id = reply_to;
    return m;
}

std::vector<int64_t> times(const std::vector<Message>& ms) {
    std::vector<int64_t> out;
    for (const auto& m : ms) out.push_back(m.timestamp);
    return out;
}

// Both ends are included: range(151, 250) has 100 values.
std::vector<int64_t> range(int64_t first, int64_t last) {
    std::vector<int64_t> out;
    for (int64_t t = first; t <= last; ++t) out.push_back(t);
    return out;
}

// Runs statements on a file directly, as an older client or another program would have.
void raw_exec(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    // A fatal assertion in a helper leaves only the helper; the calling test goes on.
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
    EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

// `path` is built from `dir`, so the order of these members matters. The history is opened in
// SetUp because a fatal failure there keeps the test body from running.
struct HistoryTest : ::testing::Test {
    std::string dir = jevtest::make_temp_dir("dm_history");
    std::string path = dir + "/dm_history.db";
    DmHistory h;
    void SetUp() override { ASSERT_TRUE(h.open(path)); }
};

}  // namespace

TEST_F(HistoryTest, StoredMessagesComeBackWithEveryStoredFieldAndHostileTextIntact) {
    // The length is given explicitly because construction from a plain literal would stop at the
    // NUL. The text must come back with the NUL, the quotes and the SQL in it.
    const std::string nul_text("a\0b'\"; DROP TABLE dm_messages; --", 33);
    const std::string big(64 * 1024, 'x');
    const std::string odd_bytes = "\xff\xfe\x80 not utf-8 \xc3";
    // SQLite integers are signed 64-bit, where this id reads as -16 and the reply id as -2. Both
    // must return as the same unsigned values.
    Message a = msg(0xFFFFFFFFFFFFFFF0ull, 5, 1000, nul_text, 0xFFFFFFFFu, 0xFFFFFFFFFFFFFFFEull);
    a.sender_name = std::string("Ro\0bert'); --", 13);
    a.reply_author = std::string("Ann\0'); --", 10);
    a.reply_excerpt = nul_text;
    a.reactions = {{"heart", 2, {7, 0xFFFFFFFFu}}, {"custom:12", 1, {9}}};
    // Attachments are not stored: two go in here, and the loop below expects none back.
    a.attachments.resize(2);
    Message b = msg(2, 5, 2000, big);
    b.sender_name = big;
    Message c = msg(3, 5, 3000, odd_bytes);
    c.sender_name = "";
    Message d = msg(4, 5, 4000, "");
    for (const auto* m : {&a, &b, &c, &d}) h.store_message(*m);

    const auto got = h.load_messages(5, 100);
    ASSERT_EQ(got.size(), 4u);
    // Loading sorts by timestamp, and these run from 1000 to 4000 in this order, so the indexes of
    // both lists match.
    const Message* want[] = {&a, &b, &c, &d};
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].message_id, want[i]->message_id);
        EXPECT_EQ(got[i].conversation_id, want[i]->conversation_id);
        EXPECT_EQ(got[i].sender_id, want[i]->sender_id);
        EXPECT_EQ(got[i].sender_name, want[i]->sender_name);
        EXPECT_EQ(got[i].content, want[i]->content);
        EXPECT_EQ(got[i].timestamp, want[i]->timestamp);
        EXPECT_EQ(got[i].reply_to_id, want[i]->reply_to_id);
        EXPECT_EQ(got[i].reply_author, want[i]->reply_author);
        EXPECT_EQ(got[i].reply_excerpt, want[i]->reply_excerpt);
        ASSERT_EQ(got[i].reactions.size(), want[i]->reactions.size());
        for (size_t k = 0; k < got[i].reactions.size(); ++k) {
            EXPECT_EQ(got[i].reactions[k].emoji, want[i]->reactions[k].emoji);
            EXPECT_EQ(got[i].reactions[k].count, want[i]->reactions[k].count);
            EXPECT_EQ(got[i].reactions[k].user_ids, want[i]->reactions[k].user_ids);
        }
        EXPECT_TRUE(got[i].attachments.empty());
    }
}

TEST_F(HistoryTest, FirstStoredVersionOfAKeyWinsAndUnnumberedMessagesAreKeyedByTimestamp) {
    // Without an id the timestamp becomes the row's key, so the second message at 5000 collides
    // with the first and is ignored. The repeated id 9 is ignored too, and the row keeps its first
    // text and its time of 6000.
    h.store_message(msg(0, 1, 5000, "sent, no id yet"));
    h.store_message(msg(0, 1, 5000, "same instant, ignored"));
    h.store_message(msg(9, 1, 6000, "first"));
    h.store_message(msg(9, 1, 7000, "delivered again"));
    const auto got = h.load_messages(1, 100);
    ASSERT_EQ(got.size(), 2u);
    // With a timestamp this small the key comes back as the message id. With the present-day
    // milliseconds used in the test of numbered own copies, such a row loads with id 0.
    EXPECT_EQ(got[0].message_id, 5000u);
    EXPECT_EQ(got[0].content, "sent, no id yet");
    EXPECT_EQ(got[1].message_id, 9u);
    EXPECT_EQ(got[1].content, "first");
    EXPECT_EQ(got[1].timestamp, 6000);
}

TEST_F(HistoryTest, LoadsTheNewestPageOldestFirstPerConversation) {
    for (int64_t t = 1; t <= 3; ++t) h.store_message(msg(uint64_t(t), 1, t));
    // Stored out of order: the page follows the timestamps, not the insertion order.
    for (int64_t t = 250; t >= 1; --t) h.store_message(msg(uint64_t(1000 + t), 2, t));
    EXPECT_EQ(times(h.load_messages(1, 100)), range(1, 3));
    // Of 250 rows the limit keeps the newest 100, with times 151 to 250, and returns them in
    // ascending order.
    EXPECT_EQ(times(h.load_messages(2, 100)), range(151, 250));
    EXPECT_TRUE(h.load_messages(3, 100).empty());
    EXPECT_TRUE(h.load_messages(2, 0).empty());
    // A limit beyond 32 bits is not cut down to its low bits.
    EXPECT_EQ(h.load_messages(1, (1ull << 32) + 1).size(), 3u);
    // Read as a signed 64-bit number this limit is -1, yet it must still mean all rows.
    EXPECT_EQ(h.load_messages(1, UINT64_MAX).size(), 3u);
}

TEST_F(HistoryTest, PagingOlderMessagesWalksBackToTheFirstAndNeverReturnsTheBoundary) {
    for (int64_t t = 1; t <= 120; ++t) h.store_message(msg(uint64_t(t), 1, t * 10));
    h.store_message(msg(500, 1, 300));  // shares the boundary time 300 below
    // Older than anything in conversation 1, so it would show up in the pages below if the query
    // ignored the conversation.
    h.store_message(msg(600, 2, 5));

    const auto before = h.load_messages_before(1, 300, 50);
    // Times 10 to 290 make 29 rows. The comparison is strict, so both rows at 300 stay out.
    ASSERT_EQ(before.size(), 29u);
    EXPECT_EQ(before.front().timestamp, 10);
    EXPECT_EQ(before.back().timestamp, 290);

    // The session code's walk: start from the newest 100, then 50 at a time before the oldest.
    std::vector<Message> all = h.load_messages(1, 100);
    std::vector<size_t> pages;
    while (true) {
        auto page = h.load_messages_before(1, all.front().timestamp, 50);
        pages.push_back(page.size());
        all.insert(all.begin(), page.begin(), page.end());
        // A page shorter than the limit means the start of the conversation was reached.
        if (page.size() < 50) break;
    }
    // The newest 100 of the 121 rows are the 90 from 310 to 1200, the two at 300 and the eight
    // from 220 to 290. Before 220 lie 10 to 210, which is 21 rows, so the walk ends after one
    // page.
    EXPECT_EQ(pages, (std::vector<size_t>{21}));
    EXPECT_EQ(all.size(), 121u);
    EXPECT_EQ(all.front().timestamp, 10);
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end(),
                               [](const Message& x, const Message& y) { return x.timestamp < y.timestamp; }));
    EXPECT_TRUE(h.load_messages_before(1, 10, 50).empty());
}

TEST(DmHistory, ClosedHistoryStoresNothingAndReturnsNothing) {
    const std::string dir = jevtest::make_temp_dir("dm_history_closed");
    DmHistory never_opened;
    never_opened.store_message(msg(1, 1, 1));
    never_opened.store_conversation(DmConversationDescriptor{1, {1, 2}, {"a", "b"}, false, {}, 0, false});
    // 0 is never the id of a stored note, so it serves as the failure value.
    EXPECT_EQ(never_opened.store_note("n", 1), 0u);
    never_opened.delete_note(1);
    never_opened.init_schema();
    EXPECT_TRUE(never_opened.load_messages(1, 100).empty());
    EXPECT_TRUE(never_opened.load_messages_before(1, 100, 50).empty());
    EXPECT_TRUE(never_opened.load_conversations().empty());
    EXPECT_TRUE(never_opened.load_notes(200).empty());
    never_opened.close();
    // Closing twice, or without ever opening, is allowed.
    never_opened.close();

    DmHistory h;
    ASSERT_TRUE(h.open(dir + "/dm_history.db"));
    h.store_message(msg(1, 1, 1));
    const uint64_t note = h.store_note("kept", 1);
    h.close();
    // Calls between close and the next open are dropped, not kept for later: after reopening,
    // message 2 is absent and the note is still there despite delete_note.
    h.store_message(msg(2, 1, 2));
    EXPECT_EQ(h.store_note("after close", 2), 0u);
    h.delete_note(note);
    EXPECT_TRUE(h.load_messages(1, 100).empty());
    h.close();
    ASSERT_TRUE(h.open(dir + "/dm_history.db"));
    EXPECT_EQ(h.load_messages(1, 100).size(), 1u);
    EXPECT_EQ(h.load_notes(200).size(), 1u);
}

TEST(DmHistory, ReopeningKeepsEverythingAndOpenSwitchesFiles) {
    const std::string dir = jevtest::make_temp_dir("dm_history_reopen");
    const std::string first = dir + "/first.db", second = dir + "/second.db";
    {
        // The inner scope matters, because the destructor closes the file before the two objects
        // below open it again.
        DmHistory h;
        ASSERT_TRUE(h.open(first));
        h.store_message(msg(1, 4, 100, "one"));
        h.store_conversation(DmConversationDescriptor{4, {1, 2}, {"me", "you"}, false, {}, 0, false});
        h.store_note("note", 5);
        // A second open closes the first file: later writes go to the second one only.
        ASSERT_TRUE(h.open(second));
        h.store_message(msg(2, 4, 200, "two"));
    }
    DmHistory a, b;
    ASSERT_TRUE(a.open(first));
    ASSERT_TRUE(b.open(second));
    // Both files use conversation 4, so a write that went to the wrong file would show up in one
    // of these lists.
    EXPECT_EQ(times(a.load_messages(4, 100)), (std::vector<int64_t>{100}));
    EXPECT_EQ(times(b.load_messages(4, 100)), (std::vector<int64_t>{200}));
    EXPECT_EQ(a.load_conversations().size(), 1u);
    EXPECT_EQ(a.load_notes(200).size(), 1u);
    EXPECT_TRUE(b.load_notes(200).empty());

    // Two connections on one file, used one call at a time, see each other's writes.
    DmHistory other;
    ASSERT_TRUE(other.open(first));
    other.store_message(msg(3, 4, 300, "from the other"));
    EXPECT_EQ(times(a.load_messages(4, 100)), (std::vector<int64_t>{100, 300}));
}

TEST(DmHistory, OlderFileGainsTheReplyColumnAndReopeningIsSilent) {
    const std::string dir = jevtest::make_temp_dir("dm_history_legacy");
    const std::string path = dir + "/dm_history.db";
    // This table has no columns for replies or reactions, and the notes and read position tables
    // are missing. open has to add them while keeping the row.
    raw_exec(path,
             "CREATE TABLE dm_messages (message_id INTEGER PRIMARY KEY, conversation_id INTEGER NOT NULL, "
             "sender_id INTEGER NOT NULL, sender_username TEXT NOT NULL, content TEXT NOT NULL, "
             "timestamp INTEGER NOT NULL);"
             "INSERT INTO dm_messages VALUES (1, 3, 7, 'old', 'from before replies', 10);");
    {
        DmHistory h;
        ASSERT_TRUE(h.open(path));
        h.store_message(msg(2, 3, 20, "a reply", 7, 1));
        // Only the id, the conversation and the reactions of this object matter. Its content is
        // "text", but store_reactions leaves the row's own text alone, as the check on the first
        // loaded message shows.
        Message old = msg(1, 3, 10);
        old.reactions = {{"wave", 1, {8}}};
        h.store_reactions(old);
        h.store_read_position(3, 8, 2);
        const auto got = h.load_messages(3, 100);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].content, "from before replies");
        EXPECT_EQ(got[0].reply_to_id, 0u);
        EXPECT_TRUE(got[0].reply_author.empty());
        ASSERT_EQ(got[0].reactions.size(), 1u) << "an older row takes reactions";
        EXPECT_EQ(got[1].reply_to_id, 1u);
        EXPECT_NE(h.store_note("notes table made too", 1), 0u);
        // Positions are keyed by conversation, then by user. A missing entry would read as 0 here
        // and fail the comparison.
        EXPECT_EQ(h.load_read_positions()[3][8], 2u);
    }
    DmHistory again;
    // The second open finds the columns already added and must not log an error about them.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(again.open(path));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(again.load_messages(3, 100).size(), 2u);
}

// What the DM view showed beside a message, as it changed after the message was stored: its
// reactions (down to none) and each member's read position, which only moves forward.
TEST(DmHistory, ReactionsAndReadPositionsOutliveReopening) {
    const std::string dir = jevtest::make_temp_dir("dm_history_seen");
    const std::string path = dir + "/dm_history.db";
    {
        DmHistory h;
        ASSERT_TRUE(h.open(path));
        Message a = msg(1, 3, 10), b = msg(2, 3, 20, "reply", 8, 1), other = msg(1000, 4, 10);
        b.reply_author = "user7";
        b.reply_excerpt = "text";
        for (const Message* m : {&a, &b, &other}) h.store_message(*m);
        a.reactions = {{"heart", 1, {8}}};
        h.store_reactions(a);
        // store_reactions replaces the whole list: the earlier heart by user 8 alone is gone, and
        // the order of users, 8 then 7, is kept.
        a.reactions = {{"heart", 2, {8, 7}}, {"wave", 1, {7}}};
        h.store_reactions(a);
        b.reactions = {{"heart", 1, {7}}};
        h.store_reactions(b);
        // An empty list must overwrite the stored one too, or the removed heart would return after
        // reopening.
        b.reactions.clear();
        h.store_reactions(b);
        Message elsewhere = msg(1, 4, 10);  // the same id in another conversation is not this row
        elsewhere.reactions = {{"x", 1, {1}}};
        h.store_reactions(elsewhere);
        h.store_read_position(3, 8, 2);
        // Position 1 lies behind the stored 2 and is ignored, so user 8 is still at 2 below.
        h.store_read_position(3, 8, 1);
        h.store_read_position(3, 7, 1);
        h.store_read_position(4, 8, 1000);
    }
    DmHistory h;
    ASSERT_TRUE(h.open(path));
    const auto got = h.load_messages(3, 100);
    ASSERT_EQ(got.size(), 2u);
    ASSERT_EQ(got[0].reactions.size(), 2u);
    EXPECT_EQ(got[0].reactions[0].emoji, "heart");
    EXPECT_EQ(got[0].reactions[0].user_ids, (std::vector<uint32_t>{8, 7}));
    EXPECT_EQ(got[0].reactions[1].emoji, "wave");
    EXPECT_TRUE(got[1].reactions.empty());
    EXPECT_EQ(got[1].reply_author, "user7");
    EXPECT_EQ(got[1].reply_excerpt, "text");
    // The only row in conversation 4 is message 1000, so the reactions sent for id 1 there must
    // have landed nowhere.
    EXPECT_TRUE(h.load_messages(4, 100)[0].reactions.empty());
    const DmHistory::ReadPositions seen = h.load_read_positions();
    // at throws on a missing key, so an absent position fails the test instead of reading as 0.
    EXPECT_EQ(seen.at(3).at(8), 2u);
    EXPECT_EQ(seen.at(3).at(7), 1u);
    EXPECT_EQ(seen.at(4).at(8), 1000u);
}

TEST_F(HistoryTest, ConversationsRoundTripAndRowsAreReplacedWhole) {
    // The wrapped key, its sender and the pinned flag are set here but not kept by the database;
    // they load back as empty, 0 and false.
    h.store_conversation(DmConversationDescriptor{1, {12, 7, 301}, {"ann", "o'brien", "\"zed\""}, false, {9}, 4, true});
    h.store_conversation(DmConversationDescriptor{2, {}, {}, true, {}, 0, false});
    h.store_conversation(DmConversationDescriptor{3, {1, 2}, {"a,b", "c"}, false, {}, 0, false});
    h.store_conversation(DmConversationDescriptor{4, {1, 2, 3}, {"x", "y", "z"}, true, {}, 0, false});
    // Storing conversation 4 again replaces the row as a whole: nothing of the group flag or the
    // third participant may remain.
    h.store_conversation(DmConversationDescriptor{4, {1, 0xFFFFFFFFu}, {"x", "w"}, false, {}, 0, false});

    auto got = h.load_conversations();
    // The load order is not part of what is tested, so the rows are sorted by id before they are
    // indexed.
    std::sort(got.begin(), got.end(), [](const auto& x, const auto& y) { return x.conversation_id < y.conversation_id; });
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].participant_ids, (std::vector<uint32_t>{12, 7, 301}));
    EXPECT_EQ(got[0].participant_names, (std::vector<std::string>{"ann", "o'brien", "\"zed\""}));
    EXPECT_FALSE(got[0].is_group);
    EXPECT_TRUE(got[0].wrapped_key.empty());
    EXPECT_EQ(got[0].key_sender_id, 0u);
    EXPECT_FALSE(got[0].pinned);
    EXPECT_TRUE(got[1].is_group);
    EXPECT_TRUE(got[1].participant_ids.empty());
    EXPECT_TRUE(got[1].participant_names.empty());
    // Names are joined without escaping, so a comma in a name splits it.
    EXPECT_EQ(got[2].participant_names, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_FALSE(got[3].is_group);
    EXPECT_EQ(got[3].participant_ids, (std::vector<uint32_t>{1, 0xFFFFFFFFu}));
    EXPECT_EQ(got[3].participant_names, (std::vector<std::string>{"x", "w"}));
}

TEST_F(HistoryTest, HandEditedParticipantListsAreReadPieceByPiece) {
    struct Case {
        const char* ids;
        const char* names;
        std::vector<uint32_t> want_ids;
        std::vector<std::string> want_names;
    };
    // Ids that are empty, signed, preceded by a space, followed by letters or above 4294967295 are
    // dropped, so the fourth row yields 5 and 8. Empty names are kept, but a final comma opens no
    // further name: "a,," gives "a" and "". An empty string gives no names. The two lists may
    // therefore differ in length, as with "solo" beside two ids.
    const Case cases[] = {
        {"12,,7,", ",bo,,al,", {12, 7}, {"", "bo", "", "al"}},
        {"", "", {}, {}},
        {",", ",", {}, {""}},
        {"5,x,-3,+4, 6,4294967296,12abc,8", "solo", {5, 8}, {"solo"}},
        {"4294967295", "a,,", {4294967295u}, {"a", ""}},
    };
    h.close();
    std::string sql;
    for (size_t i = 0; i < std::size(cases); ++i) {
        // %Q puts the text in quotes and escapes it. The statement names no columns, so it relies
        // on the table having exactly these four, in this order. Ids start at 1 so that sorting by
        // id restores the order of the cases.
        char* row = sqlite3_mprintf("INSERT INTO dm_conversations VALUES (%d, 0, %Q, %Q);", int(i + 1), cases[i].ids,
                                    cases[i].names);
        sql += row;
        // Memory from sqlite3_mprintf must go back through sqlite3_free.
        sqlite3_free(row);
    }
    raw_exec(path, sql.c_str());
    ASSERT_TRUE(h.open(path));
    auto got = h.load_conversations();
    std::sort(got.begin(), got.end(), [](const auto& x, const auto& y) { return x.conversation_id < y.conversation_id; });
    ASSERT_EQ(got.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].ids);
        EXPECT_EQ(got[i].participant_ids, cases[i].want_ids);
        EXPECT_EQ(got[i].participant_names, cases[i].want_names);
    }
}

TEST_F(HistoryTest, NotesKeepTheirTextLoadTheOldestAndIdsAreNeverReused) {
    const std::string nul_note("line\0two '\" --", 14);
    const std::string big(64 * 1024, 'n');
    const uint64_t a = h.store_note(nul_note, 300);
    const uint64_t b = h.store_note(big, 100);
    const uint64_t c = h.store_note("same", 200);
    const uint64_t d = h.store_note("same", 200);
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 2u);
    EXPECT_EQ(d, 4u);
    // The highest id is deleted on purpose: a plain SQLite rowid table would hand out 4 again,
    // while the next note must get 5. Deleting the unknown id 999 changes nothing.
    h.delete_note(d);
    h.delete_note(999);
    const uint64_t e = h.store_note("after delete", 400);
    EXPECT_EQ(e, 5u);

    const auto notes = h.load_notes(200);
    ASSERT_EQ(notes.size(), 4u);
    // Notes are ordered by timestamp, not by id: 100, 200, 300, 400 belong to ids 2, 3, 1, 5.
    EXPECT_EQ(notes[0].id, b);
    EXPECT_EQ(notes[0].content, big);
    EXPECT_EQ(notes[1].id, c);
    EXPECT_EQ(notes[1].content, "same");
    EXPECT_EQ(notes[2].id, a);
    EXPECT_EQ(notes[2].content, nul_note);
    EXPECT_EQ(notes[2].timestamp, 300);
    EXPECT_EQ(notes[3].id, e);

    for (int i = 0; i < 210; ++i) h.store_note("bulk", 1000 + i);
    const auto first200 = h.load_notes(200);
    ASSERT_EQ(first200.size(), 200u);
    EXPECT_EQ(first200.front().timestamp, 100);
    // There are 214 notes. The oldest 200 are the four from above and the first 196 bulk notes,
    // with times 1000 to 1195. Messages are limited the other way round, to the newest.
    EXPECT_EQ(first200.back().timestamp, 1000 + 195);
}

TEST(DmHistory, AFailedNoteInsertReturnsZeroNotTheEarlierId) {
    const std::string dir = jevtest::make_temp_dir("dm_history_note_fail");
    const std::string path = dir + "/dm_history.db";
    // A table that refuses long texts makes the insert fail after a successful one.
    raw_exec(path,
             "CREATE TABLE saved_notes (id INTEGER PRIMARY KEY AUTOINCREMENT, "
             "content TEXT NOT NULL CHECK (length(content) < 5), timestamp INTEGER NOT NULL);");
    DmHistory h;
    ASSERT_TRUE(h.open(path));
    EXPECT_EQ(h.store_note("ok", 1), 1u);
    // The text breaks the table's length check. SQLite's last insert id would still be 1 from the
    // note before, so store_note has to go by the outcome of the insert itself.
    EXPECT_EQ(h.store_note("far too long", 2), 0u);
    EXPECT_EQ(h.load_notes(200).size(), 1u);
}

TEST(DmHistory, NewFileIsPrivateToTheUser) {
    const std::string dir = jevtest::make_temp_dir("dm_history_mode");
    const std::string path = dir + "/dm_history.db";
    DmHistory h;
    ASSERT_TRUE(h.open(path));
    h.store_message(msg(1, 1, 1));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask removes the file type bits. SQLite's own default is 0644 before the umask, so 0600
    // has to be arranged by open.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(DmHistory, FileThatIsNotADatabaseFailsToOpenAndIsLeftAlone) {
    const std::string dir = jevtest::make_temp_dir("dm_history_foreign");
    const std::string path = dir + "/dm_history.db";
    // The file must have content, since SQLite takes an empty file for a new database.
    const std::string bytes = "these are someone's notes, not a database\n" + std::string(8192, 'q');
    jevtest::write_file(path, bytes);
    DmHistory h;
    testing::internal::CaptureStderr();
    // sqlite3_open does not read the file, so a foreign one is noticed only when the first
    // statement needs its header. open must get that far before it reports success.
    EXPECT_FALSE(h.open(path));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[DmHistory] Failed to open " + path + ": file is not a database"), std::string::npos) << err;
    h.store_message(msg(1, 1, 1));
    EXPECT_EQ(h.store_note("n", 1), 0u);
    EXPECT_TRUE(h.load_messages(1, 100).empty());
    // Compared after the store calls, so those must not have touched the file either.
    EXPECT_EQ(jevtest::read_file(path), bytes);
}

TEST(DmHistory, DamagedPagesAreReportedWithoutCrashingOrRemovingTheFile) {
    const std::string dir = jevtest::make_temp_dir("dm_history_corrupt");
    const std::string path = dir + "/dm_history.db";
    {
        DmHistory h;
        ASSERT_TRUE(h.open(path));
        // 400 texts of 200 bytes spread the table over many pages, which leaves plenty to damage
        // behind the first one.
        for (int i = 1; i <= 400; ++i) h.store_message(msg(uint64_t(i), 1, i, std::string(200, 'm')));
    }
    std::string bytes = jevtest::read_file(path);
    ASSERT_GT(bytes.size(), 4u * 4096);
    // The first 4096 bytes stay intact, so the file still looks like a database and the damage
    // shows up later, while pages are read.
    for (size_t i = 4096; i < bytes.size(); ++i) bytes[i] = char(0xA5 ^ (i * 31));
    jevtest::write_file(path, bytes);

    DmHistory h;
    testing::internal::CaptureStderr();
    // Either result is accepted, because the damage may be found in open or only afterwards; the
    // value is printed if the next check fails.
    const bool opened = h.open(path);
    const auto loaded = h.load_messages(1, 100);
    h.store_message(msg(9999, 1, 9999));
    h.load_conversations();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[DmHistory] "), std::string::npos) << err;
    EXPECT_TRUE(loaded.empty()) << opened;
    h.close();
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // A smaller file would mean that it had been cut or created anew.
    EXPECT_GE(uint64_t(st.st_size), bytes.size());
}

TEST(DmHistory, ForeignTablesOfTheSameNameMakeOperationsNoOpsAndAreKept) {
    const std::string dir = jevtest::make_temp_dir("dm_history_other_app");
    const std::string path = dir + "/dm_history.db";
    raw_exec(path,
             "CREATE TABLE dm_messages (who TEXT, said TEXT);"
             "INSERT INTO dm_messages VALUES ('x', 'y');"
             "CREATE TABLE saved_notes (title TEXT);");
    DmHistory h;
    testing::internal::CaptureStderr();
    // open succeeds although the schema could not be set up, so the calls that follow must cope
    // with tables that lack their columns.
    EXPECT_TRUE(h.open(path));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[DmHistory] Schema error: "), std::string::npos) << err;
    h.store_message(msg(1, 1, 1));
    EXPECT_TRUE(h.load_messages(1, 100).empty());
    EXPECT_EQ(h.store_note("n", 1), 0u);
    EXPECT_TRUE(h.load_notes(200).empty());
    h.close();

    // Looks at the file through a plain connection after the history is closed. The first step
    // must give the old row and the second must find no more, so nothing was added or removed.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT who, said FROM dm_messages", -1, &s, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), "x");
    EXPECT_EQ(sqlite3_step(s), SQLITE_DONE);
    sqlite3_finalize(s);
    sqlite3_close(db);
}

TEST(DmHistory, MissingOrUnusableFolderFailsToOpenWithALogLine) {
    const std::string dir = jevtest::make_temp_dir("dm_history_nofolder");
    jevtest::write_file(dir + "/plain_file", "x");
    // Three ways to fail: the folder is missing, the parent is a plain file, and the path itself
    // is a folder. open creates no folders.
    for (const std::string& path : {dir + "/missing/dm_history.db", dir + "/plain_file/dm_history.db", dir}) {
        SCOPED_TRACE(path);
        DmHistory h;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(h.open(path));
        EXPECT_NE(testing::internal::GetCapturedStderr().find("[DmHistory] Failed to open " + path + ": "),
                  std::string::npos);
        EXPECT_TRUE(h.load_messages(1, 100).empty());
        EXPECT_EQ(h.store_note("n", 1), 0u);
    }
}

TEST(DmHistory, ReadOnlyFolderKeepsReadingAndStoresNothing) {
    if (::geteuid() == 0) GTEST_SKIP() << "running as root: folder permissions do not stop writes";
    const std::string dir = jevtest::make_temp_dir("dm_history_readonly");
    const std::string path = dir + "/dm_history.db";
    {
        DmHistory h;
        ASSERT_TRUE(h.open(path));
        h.store_message(msg(1, 1, 1, "before"));
        EXPECT_EQ(h.store_note("first", 1), 1u);
    }
    // The history above is closed by now, so the permissions apply to a finished file.
    ASSERT_EQ(::chmod(path.c_str(), 0400), 0);
    // Without write permission on the folder, SQLite cannot create a journal beside the database
    // either.
    ASSERT_EQ(::chmod(dir.c_str(), 0500), 0);
    DmHistory h;
    // SQLite falls back to read-only access when the file cannot be opened for writing, so open
    // still succeeds and old rows stay readable.
    EXPECT_TRUE(h.open(path));
    h.store_message(msg(2, 1, 2, "after"));
    EXPECT_EQ(h.store_note("second", 2), 0u);
    EXPECT_EQ(times(h.load_messages(1, 100)), (std::vector<int64_t>{1}));
    EXPECT_EQ(h.load_notes(200).size(), 1u);
    h.close();
    ::chmod(dir.c_str(), 0700);
}

// An own message is stored at once without an id and again when the server's numbered copy
// comes back: the file must hold it once, under the server's id, and a copy never numbered
// loads back as local (id 0) so that no action names an id the server never issued.
TEST_F(HistoryTest, NumberedOwnCopyReplacesTheOldestLocalRowOfTheSameText) {
    constexpr int64_t t = 1700000000000;
    h.store_message(msg(0, 1, t, "hi"));
    h.store_message(msg(0, 1, t + 1, "hi"));
    h.store_message(msg(0, 1, t + 2, "other"));
    h.store_message(msg(0, 2, t + 3, "hi"));
    h.store_message(msg(40, 1, t + 100, "hi", 8));  // a peer's same text replaces nothing
    // Takes the place of the row at t, the oldest local one with this conversation, sender and
    // text. It brings its own time, so it sorts last, at t + 200, while the local row at t + 1
    // stays.
    h.store_message(msg(41, 1, t + 200, "hi"));
    h.store_message(msg(41, 1, t + 200, "hi"));  // delivered again: the second local copy stays
    const auto got = h.load_messages(1, 100);
    std::vector<std::pair<uint64_t, int64_t>> rows;
    for (const auto& m : got) rows.emplace_back(m.message_id, m.timestamp);
    const std::vector<std::pair<uint64_t, int64_t>> want = {{0, t + 1}, {0, t + 2}, {40, t + 100}, {41, t + 200}};
    EXPECT_EQ(rows, want) << "the oldest local copy of the text is the one replaced";
    const auto other = h.load_messages(2, 100);
    ASSERT_EQ(other.size(), 1u) << "another conversation's copy is untouched";
    EXPECT_EQ(other[0].message_id, 0u);
}

namespace {

// The number fills the first four bytes, lowest byte first, and the rest is constant, so different
// numbers give different blobs: 300 starts with 2C 01 00 00.
std::vector<uint8_t> blob(uint32_t n) {
    std::vector<uint8_t> out(40, 0xA5);
    for (int i = 0; i < 4; ++i) out[static_cast<size_t>(i)] = static_cast<uint8_t>(n >> (8 * i));
    return out;
}

// Reads through a connection of its own, which sees committed rows only. If the query cannot run
// the result is -1, which no count can equal.
int64_t count_rows(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    int64_t n = -1;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
        n = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    sqlite3_close(db);
    return n;
}

}  // namespace

// A file from before seals were kept opens with its messages and gains their table; what is
// kept is per conversation and still there after reopening.
TEST(DmHistory, SealsOutliveReopeningPerConversationAndOlderFilesGainTheirTable) {
    using State = quarn::client::DmSealRecord::State;
    const std::string dir = jevtest::make_temp_dir("dm_history_seals");
    const std::string path = dir + "/dm_history.db";
    raw_exec(path,
             "CREATE TABLE dm_messages (message_id INTEGER PRIMARY KEY, conversation_id INTEGER NOT NULL, "
             "sender_id INTEGER NOT NULL, sender_username TEXT NOT NULL, content TEXT NOT NULL, "
             "timestamp INTEGER NOT NULL);"
             "INSERT INTO dm_messages VALUES (1, 3, 7, 'old', 'kept before seals', 10);");
    // Runs before and after reopening, so both must give the same answers. It only looks seals up
    // and stores nothing.
    auto check = [&](DmHistory& h, bool reopened) {
        SCOPED_TRACE(reopened ? "reopened" : "first open");
        ASSERT_EQ(h.load_messages(3, 100).size(), 1u);
        const auto sent = h.find_seal(3, 0, blob(1));
        EXPECT_EQ(sent.state, State::SentHere);
        const auto accepted = h.find_seal(3, 50, blob(2));
        EXPECT_EQ(accepted.state, State::Accepted);
        // The lookup asks about id 50, but the answer carries 40, the id under which the blob was
        // accepted. Accepting a seal stores no message, so message_stored is false.
        EXPECT_EQ(accepted.message_id, 40u);
        EXPECT_FALSE(accepted.message_stored);
        EXPECT_EQ(h.find_seal(3, 41, blob(3)).message_id, 41u) << "sent here, then accepted under its id";
        EXPECT_EQ(h.find_seal(4, 40, blob(2)).state, State::Unknown) << "another conversation's";
        EXPECT_EQ(h.find_seal(3, 40, blob(9)).state, State::Unknown);
        // message_stored does not depend on the seal: this blob is unknown, yet message 1 exists
        // in conversation 3. The same id in conversation 4 does not count.
        EXPECT_TRUE(h.find_seal(3, 1, blob(9)).message_stored);
        EXPECT_FALSE(h.find_seal(4, 1, blob(9)).message_stored);
    };
    {
        DmHistory h;
        ASSERT_TRUE(h.open(path));
        EXPECT_EQ(h.find_seal(3, 0, blob(1)).state, State::Unknown);
        h.note_sent_seal(3, blob(1));
        h.accept_seal(3, 40, blob(2));
        h.note_sent_seal(3, blob(3));
        h.accept_seal(3, 41, blob(3));
        h.note_sent_seal(3, blob(3));  // noted again after its acceptance: stays accepted
        check(h, false);
    }
    DmHistory again;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(again.open(path));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    check(again, true);
}

TEST_F(HistoryTest, SealsAreBoundedPerConversationKeepingTheNewest) {
    using State = quarn::client::DmSealRecord::State;
    constexpr int64_t kMax = DmHistory::kMaxSealsPerConversation;
    const uint32_t total = static_cast<uint32_t>(kMax) + 300;
    h.begin_batch();
    // Stored before all the others, so a limit over the whole table instead of per conversation
    // would remove these three first.
    for (uint32_t i = 0; i < 3; ++i) h.accept_seal(2, 1 + i, blob(i));
    for (uint32_t i = 0; i < total; ++i) h.accept_seal(1, 1 + i, blob(i));
    // Ended before counting, since count_rows uses another connection.
    h.end_batch();
    const std::string per = "SELECT count(*) FROM dm_seals WHERE conversation_id = ";
    const int64_t kept = count_rows(path, per + "1");
    EXPECT_GE(kept, kMax);
    // Some surplus over the limit is allowed between prunings. Staying below kMax + 300, the
    // number stored, proves that at least one pruning has run.
    EXPECT_LT(kept, kMax + 300) << "pruned while it grows, not only at the next open";
    EXPECT_EQ(h.find_seal(1, 0, blob(0)).state, State::Unknown) << "the oldest went first";
    EXPECT_EQ(h.find_seal(1, 0, blob(total - 1)).state, State::Accepted);
    EXPECT_EQ(count_rows(path, per + "2"), 3);
    h.close();
    ASSERT_TRUE(h.open(path));
    // Opening trims to exactly kMax. Of the numbers 0 to kMax + 299 the newest kMax remain, so 300
    // is the oldest still found and 299 is gone.
    EXPECT_EQ(count_rows(path, per + "1"), kMax);
    EXPECT_EQ(h.find_seal(1, 0, blob(total - static_cast<uint32_t>(kMax))).state, State::Accepted);
    EXPECT_EQ(h.find_seal(1, 0, blob(total - static_cast<uint32_t>(kMax) - 1)).state, State::Unknown);
    EXPECT_EQ(count_rows(path, per + "2"), 3);
}
