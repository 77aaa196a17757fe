// The friends list model: rows, filters, sorting, grouping and its shared helpers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "client/dm/friends_list_model.h"

using namespace quarn;
using namespace quarn::client;

namespace {

// Builds a small in-memory AppState and checks the rows, previews and time labels derived from it.
// Short factory functions make friends, messages and conversations, and the fixture combines them
// so that each entry exercises a sorting, matching or lookup rule. Section tests flatten the
// result to one string or look up single rows by username, while the preview and label tests feed
// tables of inputs straight to the shared helpers.
FriendInfo friend_info(uint32_t id, std::string name, uint8_t state, bool online, int64_t requested_at = 0) {
    FriendInfo f;
    f.user_id = id;
    f.username = std::move(name);
    f.friend_state = state;
    f.online = online;
    f.requested_at = requested_at;
    return f;
}

AppState::DmDisplayMessage dm(uint64_t conversation, uint32_t sender, int64_t timestamp, std::string content) {
    AppState::DmDisplayMessage m;
    m.conversation_id = conversation;
    m.sender_id = sender;
    m.timestamp = timestamp;
    m.content = std::move(content);
    return m;
}

DmConversationDescriptor conversation(uint64_t id, std::vector<uint32_t> participants, bool group = false) {
    DmConversationDescriptor c;
    c.conversation_id = id;
    c.participant_ids = std::move(participants);
    c.is_group = group;
    return c;
}

// Sections as "Title: name,name | Title: name".
std::string layout(const std::vector<FriendSection>& sections) {
    std::string out;
    for (const auto& s : sections) {
        if (!out.empty()) out += " | ";
        out += s.title + ":";
        // The first name follows a space and later ones a comma, giving "Friends: Bob,zed".
        // Usernames are printed even where a nickname matched the query.
        for (size_t i = 0; i < s.rows.size(); ++i) out += (i ? "," : " ") + s.rows[i].info->username;
    }
    return out;
}

// Returns the first row with that username, or null. The pointer refers into the given sections,
// so they must outlive it.
const FriendRow* row_of(const std::vector<FriendSection>& sections, const std::string& name) {
    for (const auto& s : sections)
        for (const auto& r : s.rows)
            if (r.info->username == name) return &r;
    return nullptr;
}

// Nicknames are keyed by exact username. The empty one for dave must not hide his username, and
// the 'Zed' entry must not apply to 'zed'. The state is built anew for each test, so a test may
// change it freely.
struct FriendsModel : ::testing::Test {
    AppState state;
    std::unordered_map<std::string, std::string> nicknames{{"zed", "Bobby"}, {"Zed", "Quux"}, {"dave", ""}};

    void SetUp() override {
        state.own_user_id = 1;
        // State 2 puts a user among the friends; 0, 1 and 3 end up under Pending. Yan and amy
        // share the request time 700 to exercise a tie.
        state.friends = {
            friend_info(10, "alice", 2, false),
            friend_info(11, "Bob", 2, true),
            friend_info(12, "carol", 2, true),
            friend_info(13, "dave", 2, false),
            friend_info(14, "Erin", 2, false),
            friend_info(15, "zed", 2, false),
            friend_info(20, "Yan", 1, false, 700),
            friend_info(21, "amy", 0, true, 700),
            friend_info(22, "Bea", 3, false, 900),
        };
        // This list supplies only the presence status. Whether a friend counts as online comes
        // from the friend entry, so carol is online without being listed here.
        state.online_users.resize(3);
        state.online_users[0].user_id = 11;
        state.online_users[0].status = 1;
        state.online_users[1].user_id = 11;  // a later duplicate does not count
        state.online_users[1].status = 4;
        state.online_users[2].user_id = 13;  // dave is listed but offline
        state.online_users[2].status = 2;
        // The group comes first so that a lookup that fails to skip groups is caught.
        // Conversations 100 and 104 both pair users 1 and 10, and 101 names the own user last, so
        // participant order must not matter.
        state.dm_conversations = {
            conversation(103, {1, 12, 13}, true),
            conversation(100, {1, 10}),
            conversation(101, {11, 1}),
            conversation(102, {1, 14}),
            conversation(104, {1, 10}),
            conversation(105, {1, 21}),
        };
        // If group messages counted, this time would move carol to the top of the friends.
        state.dm_messages[103].push_back(dm(103, 12, 99999, "group chatter"));
        // Taking the largest time instead of the last message would give alice 9500 and sort her
        // ahead of Bob's 9000.
        state.dm_messages[100].push_back(dm(100, 10, 9500, "older"));
        state.dm_messages[100].push_back(dm(100, 10, 5000, "hi\talice"));  // the last added counts
        state.dm_messages[101].push_back(dm(101, 1, 9000, "from me"));
        state.dm_messages[102];  // a conversation without messages in memory
        state.dm_messages[105].push_back(dm(105, 21, 8000, "request rows ignore this"));
        state.dm_unread[100] = 2;
        state.dm_unread[102] = 3;
        state.dm_unread[105] = 9;
    }
};

}  // namespace

TEST_F(FriendsModel, SortsFiltersAndGroupsRows) {
    struct Case {
        bool split;
        const char* query;
        const char* want;
    };
    // Friends sort by latest message, newest first, then by name ignoring case: Bob at 9000, alice
    // at 5000, then carol, dave, Erin and zed, all at 0. Pending rows sort by request time, so Bea
    // at 900 leads, and the tie at 700 keeps Yan before amy. Matching ignores case and finds the
    // query anywhere in the name.
    const Case cases[] = {
        {false, "", "Friends: Bob,alice,carol,dave,Erin,zed | Pending: Bea,Yan,amy"},
        {true, "", "Online: Bob,carol | Offline: alice,dave,Erin,zed | Pending: Bea,Yan,amy"},
        {false, "BO", "Friends: Bob,zed"},  // zed through the nickname Bobby
        {false, " bob", ""},                // not trimmed
        {false, "quux", ""},                // nickname keys match exactly: 'Zed' is not 'zed'
        {true, "zzz", ""},
        {false, "A", "Friends: alice,carol,dave | Pending: Bea,Yan,amy"},
        {true, "e", "Offline: alice,dave,Erin,zed | Pending: Bea"},  // an empty section is left out
        {true, "bob", "Online: Bob | Offline: zed"},
        {false, "y", "Friends: zed | Pending: Yan,amy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.query) + (c.split ? " split" : ""));
        EXPECT_EQ(layout(build_friend_sections(state, nicknames, c.split, c.query)), c.want);
    }
}

TEST_F(FriendsModel, NoFriendsGiveNoSectionsInEitherMode) {
    state.friends.clear();
    EXPECT_TRUE(build_friend_sections(state, nicknames, false, "").empty());
    EXPECT_TRUE(build_friend_sections(state, nicknames, true, "").empty());
}

TEST_F(FriendsModel, RowsCarryConversationPreviewUnreadAndPresence) {
    const auto sections = build_friend_sections(state, nicknames, false, "");
    struct Want {
        const char* name;
        int32_t kind;
        uint64_t conversation;
        int64_t time;
        const char* preview;
        bool from_me;
        uint32_t unread;
        bool online;
        uint8_t presence;
    };
    // The kind is 0 for friends, 1 for state 1, and 2 for states 0 and 3. Pending rows carry the
    // request time as their sort time, so amy shows 700 rather than the 8000 of her message.
    const Want wants[] = {
        {"alice", 0, 100, 5000, "hi alice", false, 2, false, 0},
        {"Bob", 0, 101, 9000, "from me", true, 0, true, 1},
        {"carol", 0, 0, 0, "", false, 0, true, 0},  // only in a group; online but not listed
        {"dave", 0, 0, 0, "", false, 0, false, 0},  // listed with a status but offline
        {"Erin", 0, 102, 0, "", false, 3, false, 0},
        {"Yan", 1, 0, 700, "", false, 0, false, 0},
        {"amy", 2, 0, 700, "", false, 0, true, 0},  // has a conversation, but requests carry none
        {"Bea", 2, 0, 900, "", false, 0, false, 0},
    };
    for (const auto& w : wants) {
        SCOPED_TRACE(w.name);
        const FriendRow* r = row_of(sections, w.name);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->kind, w.kind);
        EXPECT_EQ(r->conversation_id, w.conversation);
        EXPECT_EQ(r->sort_time_ms, w.time);
        EXPECT_EQ(r->preview, w.preview);
        EXPECT_FALSE(r->preview_unavailable);
        EXPECT_EQ(r->last_from_me, w.from_me);
        EXPECT_EQ(r->unread, w.unread);
        EXPECT_EQ(r->online, w.online);
        EXPECT_EQ(r->presence, w.presence);
    }
    // Rows point at the entries in state.friends instead of copying them, so that vector must not
    // be changed or destroyed while the sections are in use.
    EXPECT_EQ(row_of(sections, "alice")->info, &state.friends[0]);
}

TEST_F(FriendsModel, FindsTheFirstOneToOneConversationSkippingGroups) {
    // Conversation 104 has the same two participants, but 100 is listed earlier.
    EXPECT_EQ(find_direct_conversation(state, 10), 100u);
    EXPECT_EQ(find_direct_conversation(state, 11), 101u);
    // Zero means none was found; carol shares only the group with the own user.
    EXPECT_EQ(find_direct_conversation(state, 12), 0u);
    EXPECT_EQ(find_direct_conversation(state, 999), 0u);
}

TEST(DmPreviewText, PlaceholdersEffectsAttachmentsLineBreaksAndCuts) {
    const std::string x119(119, 'x');
    struct Case {
        std::string text;
        size_t attachments;
        std::string want;
        bool unavailable;
    };
    // Failure markers win over attachments, and the attachment text appears only when no text
    // remains after the effect prefix is removed. A colour prefix is dropped only if text follows
    // it. Each control character becomes one space, so CR LF gives two. The cut is at 120 bytes
    // but never inside a UTF-8 character: 119 bytes plus a two-byte character backs up to 119, and
    // a run of continuation bytes backs up to nothing.
    const Case cases[] = {
        {"[decryption failed] key mismatch", 0, "Message unavailable", true},
        {"[decryption failed]", 2, "Message unavailable", true},
        {"[encrypted]", 0, "Message unavailable", true},
        {"[encrypte", 0, "[encrypte", false},
        {"[decryption", 0, "[decryption", false},
        {"{fx:confetti}", 1, "Sent an attachment", false},
        {"{fx:confetti}", 0, "", false},
        {"", 3, "Sent 3 attachments", false},
        {"red:", 0, "red:", false},
        {"red:hello there", 0, "hello there", false},
        {"{fx:snow} ff8800:warm", 0, "warm", false},
        {"a\tb\r\nc", 0, "a b  c", false},
        {std::string(120, 'x'), 0, std::string(120, 'x'), false},
        {std::string(121, 'x'), 0, std::string(120, 'x') + "...", false},
        {x119 + "\xc3\xa9" + "yy", 0, x119 + "...", false},
        {std::string(118, 'x') + "\xe2\x82\xac" + "y", 0, std::string(118, 'x') + "...", false},
        {std::string(200, '\x80'), 0, "...", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        AppState::DmDisplayMessage m;
        m.content = c.text;
        m.attachments.resize(c.attachments);
        // Starts as the opposite of the expected value, so the check fails unless the function
        // writes the flag in both outcomes.
        bool unavailable = !c.unavailable;
        EXPECT_EQ(dm_preview_text(m, unavailable), c.want);
        EXPECT_EQ(unavailable, c.unavailable);
    }
}

namespace {

// Milliseconds of a local wall-clock time.
long long local_ms(int year, int month, int day, int hour, int minute) {
    std::tm t{};
    // The tm fields count years from 1900 and months from 0, so March 2026 becomes 126 and 2.
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    // A negative value lets mktime work out from the time zone whether summer time applies.
    t.tm_isdst = -1;
    return static_cast<long long>(std::mktime(&t)) * 1000;
}

// Switches the time zone of the whole process and restores it on scope exit. It must exist before
// local_ms is called, since mktime reads the zone in force at that moment.
struct ScopedTimeZone {
    std::string old;
    bool had;
    explicit ScopedTimeZone(const char* tz) : had(std::getenv("TZ") != nullptr) {
        // The text is copied before setenv, which may invalidate the pointer getenv returned. The
        // flag separates an unset variable from an empty one.
        if (had) old = std::getenv("TZ");
        setenv("TZ", tz, 1);
        tzset();
    }
    ~ScopedTimeZone() {
        if (had) setenv("TZ", old.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
};

}  // namespace

TEST(FriendTimeLabel, CountsCalendarDaysInLocalTime) {
    // Central European rules: summer time starts on 29 March 2026.
    ScopedTimeZone tz("CET-1CEST,M3.5.0,M10.5.0/3");
    // One minute past midnight, so 23:59 the evening before is only two minutes back and must
    // still read "Yesterday".
    const long long now = local_ms(2026, 3, 10, 0, 1);
    struct Case {
        long long time;
        long long now;
        const char* want;
    };
    // Times of zero or below give no label. One day back reads "Yesterday", two to six days give
    // the weekday, and seven or more give the date. Elapsed hours would mislead around clock
    // changes: 27 March 23:30 is 25 hours before 29 March 00:30 yet two days back, while 24
    // October 00:30 is over 48 hours before 25 October 23:59 yet only one day back.
    const Case cases[] = {
        {0, now, ""},
        {-5000, now, ""},
        {local_ms(2026, 3, 10, 0, 0), now, "00:00"},
        {local_ms(2026, 3, 9, 23, 59), now, "Yesterday"},
        {local_ms(2026, 3, 10, 15, 30), now, "15:30"},  // later today
        {local_ms(2026, 3, 14, 8, 5), now, "08:05"},    // days ahead
        {local_ms(2026, 3, 8, 0, 0), now, "Sun"},
        {local_ms(2026, 3, 4, 23, 59), now, "Wed"},
        {local_ms(2026, 3, 3, 0, 2), now, "03 Mar"},    // exactly 7 calendar days back
        {local_ms(2025, 12, 25, 12, 0), now, "25 Dec"},
        // Across the change to summer time the day is 23 hours long.
        {local_ms(2026, 3, 28, 23, 30), local_ms(2026, 3, 29, 23, 0), "Yesterday"},
        {local_ms(2026, 3, 28, 0, 30), local_ms(2026, 3, 29, 23, 59), "Yesterday"},
        {local_ms(2026, 3, 27, 23, 30), local_ms(2026, 3, 29, 0, 30), "Fri"},
        {local_ms(2026, 10, 24, 0, 30), local_ms(2026, 10, 25, 23, 59), "Yesterday"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time);
        EXPECT_EQ(friend_time_label(c.time, c.now), c.want);
    }
}
