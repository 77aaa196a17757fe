// Defaults, toasts, confirmations, navigation, recent emoji, look-ups, the pool and typing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "client/app/network_client.h"
#include "client/chat/text_tokens.h"
#include "client/media/upload.h"
#include "client/state/app_state.h"
#include "core/crypto.h"
#include "tests/support/test_support.h"
#include "state_test_util.h"
#include "client/state/connection_codes.h"
#include "client/state/friend_codes.h"
#include "client/state/interface_codes.h"

using quarn::client::AppState;
using quarn::client::format_typing_users;
using statetest::FakeClock;
namespace nav_kind = quarn::client::nav_kind;
namespace friendship = quarn::client::friendship;
namespace conn = quarn::client::conn;

// A default-constructed model is read before any call or message touches it, so each check pins an
// initialiser and nothing else. Code that runs before the first answer of a server sees exactly
// these values.
TEST(AppStateDefaults, FreshModelHasTheDocumentedStartValues) {
    AppState s;
    EXPECT_EQ(s.connection_state, conn::kLoggedOut);
    EXPECT_EQ(s.current_channel_id, 1u);
    // A real count cannot be negative, so -1 stays distinct from zero codes left.
    EXPECT_EQ(s.recovery_codes_remaining, -1);
    EXPECT_EQ(s.next_notification_id, 1u);
    // The indexes start out dirty, so the first look-up builds them even if nobody has marked the
    // lists as changed.
    EXPECT_TRUE(s.channel_index_dirty && s.user_index_dirty && s.friend_index_dirty);
    EXPECT_EQ(s.work_pool, nullptr);
    EXPECT_EQ(s.next_upload_key, 0xFFFFFFFFFFFF0000ull);
    EXPECT_EQ(s.max_upload_size, 100u);
    EXPECT_EQ(s.max_avatar_size, 256u);
    EXPECT_EQ(s.voice_bitrate_limit, 128u);
    EXPECT_EQ(s.flair_motion, 1u);
    EXPECT_TRUE(s.word_effects);
    EXPECT_TRUE(s.pending_users_stale && s.bans_stale && s.reports_stale && s.connection_log_stale &&
                s.ip_bans_stale && s.perm_overrides_stale && s.audit_log_wanted && s.soundboard_stale);
    EXPECT_FALSE(s.p2p_config_received);
    EXPECT_TRUE(s.friends_stale && s.dm_list_stale && s.channels_stale && s.dm_at_bottom && s.message_list_at_bottom);
    // No list of users reaches the largest 64-bit count, so the stored count differs from any real
    // list size, including the 0 of an empty list.
    EXPECT_EQ(s.lookalike_online_count, ~uint64_t(0));
}

// A failure without a detail shows the error alone, with no trailing colon; with a detail the two
// are joined by a colon and a space.
TEST(Toasts, ResultTextJoinsErrorAndDetail) {
    AppState s;
    s.toast_result(false, "", "Upload failed", "");
    s.toast_result(false, "", "Upload failed", "too large");
    ASSERT_EQ(s.toasts.size(), 2u);
    EXPECT_EQ(s.toasts[0].text, "Upload failed");
    EXPECT_EQ(s.toasts[1].text, "Upload failed: too large");
    EXPECT_FLOAT_EQ(s.toasts[0].color[0], 1.0f);
    EXPECT_FLOAT_EQ(s.toasts[0].color[1], 0.45f);
    // The success text is empty here, so the success adds no toast, and the error and detail are
    // ignored. A caller can therefore pass its failure text unconditionally and stay silent when
    // all went well.
    s.toast_result(true, "", "ignored", "detail");
    EXPECT_EQ(s.toasts.size(), 2u);
    s.toast_ok("Saved");
    EXPECT_FLOAT_EQ(s.toasts.back().color[1], 0.9f);
}

// The clock is attached before the first toast, so the age of a toast is measured in fake time
// only. At 1999 ms the repeat is dropped and at 2000 ms it is shown.
TEST(Toasts, SameTextIsDroppedForUnder2000ms) {
    FakeClock clock;
    AppState s;
    clock.attach(s);
    s.toast_ok("Hello");
    clock.advance(1999);
    s.toast_ok("Hello");
    EXPECT_EQ(s.toasts.size(), 1u);
    // The age counts from the toast that was shown, not from the dropped repeat. Had the drop at
    // 1999 ms renewed the time, the text would be 1 ms old now and dropped again.
    clock.advance(1);
    s.toast_ok("Hello");
    EXPECT_EQ(s.toasts.size(), 2u);
    // Only the last toast is compared.
    s.toast_ok("A");
    s.toast_ok("B");
    s.toast_ok("A");
    // Two toasts from above plus A, B and A make five. The second A passes without any time going
    // by, because B stands between the two.
    EXPECT_EQ(s.toasts.size(), 5u);
}

// There is one slot for a confirmation, not a queue: asking again discards the earlier request
// together with its action, which then never runs.
TEST(Confirm, NewRequestReplacesPendingAndDisconnectSetsFlag) {
    AppState s;
    bool first_ran = false;
    s.ask_confirm("T", "M", "OK", [&] { first_ran = true; });
    // Set before asking, since the message is composed by ask_disconnect and is expected to
    // mention the call.
    s.voice_channel_id = 4;
    s.ask_disconnect();
    ASSERT_TRUE(s.confirm.has_value());
    EXPECT_EQ(s.confirm->title, "Disconnect from the server?");
    EXPECT_EQ(s.confirm->message, "You are in a voice call; it ends too. You go back to the login screen.");
    EXPECT_EQ(s.confirm->confirm_label, "Disconnect");
    // The action is moved out before the request is reset, because the reset destroys the request
    // and the function in it. Run this way, an action may also ask for a new confirmation without
    // replacing the function that is being executed.
    auto run = std::move(s.confirm->on_confirm);
    s.confirm.reset();
    run();
    // Confirming raises a flag and no more as far as this test goes; the model has no connection
    // here that could be closed.
    EXPECT_TRUE(s.disconnect_requested);
    EXPECT_FALSE(first_ran);
}

// Requests share one slot, and each navigate call must leave the fields it does not use at zero.
// Every step below follows a request that had filled such a field, so a leftover would show.
TEST(Navigation, LastRequestOfTheFrameWinsAndClearsOtherFields) {
    AppState s;
    s.navigate_thread(7, 3, 0);
    s.navigate_channel(3, 0);
    ASSERT_TRUE(s.nav_request);
    EXPECT_EQ(s.nav_request->kind, nav_kind::kChannel);
    // The thread request before it had set 7; a channel request that only changed the kind would
    // still carry that id.
    EXPECT_EQ(s.nav_request->thread_id, 0u);
    EXPECT_EQ(s.nav_request->channel_id, 3u);
    s.navigate_dm(9, 5);
    EXPECT_EQ(s.nav_request->kind, nav_kind::kDm);
    // Channel 3 of the request before must be gone, or a reader of the slot could take the
    // conversation for one inside that channel.
    EXPECT_EQ(s.nav_request->channel_id, 0u);
    s.navigate_admin();
    EXPECT_EQ(s.nav_request->kind, nav_kind::kAdmin);
    EXPECT_EQ(s.nav_request->conversation_id, 0u);
}

// A clicked message link opens a channel of this server; any other is refused with a toast, as
// an overflowing id would open an empty channel stuck on "Loading...", and another server's
// channel id would open whatever channel here has that number.
TEST(Navigation, AMessageLinkNamingNoChannelOfThisServerIsRefused) {
    constexpr const char* kOpens = "";
    const char* const no_channel = "This link names no channel of this server.";
    const char* const other_server = "This link is to a message on another server.";
    // Each row gives the server the model is connected to, the link clicked and the expected
    // outcome. The server is judged before the channel: the row with both a foreign host and the
    // channel "abc" expects the text about another server.
    const struct {
        const char* server_host;
        uint16_t server_port;
        const char* link;
        const char* toast;  // kOpens: the link opens
    } cases[] = {
        {"h", 1, "quarn://h:1/c/12/m/345", kOpens},
        {"h", 1, "quarn://h:1/c/99999999999999999999/m/5", no_channel},  // overflows
        {"h", 1, "quarn://h:1/c/18446744073709551628/m/5", no_channel},  // 12 once wrapped at 64 bits
        {"h", 1, "quarn://h:1/c/4294967308/m/5", no_channel},            // 12 once cut to 32 bits
        {"h", 1, "quarn://h:1/c/0/m/5", no_channel},
        {"h", 1, "quarn://h:1/c/abc/m/5", no_channel},
        {"h", 1, "quarn://h:1/c/13/m/5", no_channel},  // a channel id, but not one of this server
        // The host's letter case does not matter; the port left out is the default one.
        {"Chat.Example", 7770, "quarn://chat.EXAMPLE/c/12/m/345", kOpens},
        {"chat.example", 7770, "quarn://chat.example:7770/c/12/m/345", kOpens},
        {"::1", 7001, "quarn://[::1]:7001/c/12/m/345", kOpens},
        {"::1", 7001, "quarn://::1:7001/c/12/m/345", kOpens},
        // Channel 12 of another server is not channel 12 here.
        {"h", 1, "quarn://other:1/c/12/m/345", other_server},
        {"h", 1, "quarn://h:2/c/12/m/345", other_server},
        {"h", 1, "quarn://h/c/12/m/345", other_server},
        {"chat.example", 7770, "quarn://chat.example.evil:7770/c/12/m/345", other_server},
        {"chat.example", 7770, "quarn://chat.example:x/c/12/m/345", other_server},
        {"h", 1, "quarn://other:1/c/abc/m/5", other_server},
        {"", 0, "quarn://h:1/c/12/m/345", other_server},  // no server at all
    };
    for (const auto& c : cases) {
        // A new model for each row keeps the toast count and post_link free of what earlier rows
        // left behind.
        AppState s;
        s.server_host = c.server_host;
        s.server_port = c.server_port;
        s.channels.emplace_back();
        s.channels[0].channel_id = 12;
        // The list was filled directly, so the index has to be marked by hand or a look-up could
        // miss channel 12.
        s.channel_index_dirty = true;
        const quarn::client::ui::LinkTarget t = quarn::client::ui::link_target(c.link);
        // A link whose channel part is unusable must still be recognised as a message link.
        // Without this check a refusal row could pass merely because the parser did not know the
        // link at all.
        ASSERT_TRUE(t.message != 0 || t.names_no_channel) << c.link << " is a message link";
        s.follow_message_link(t.host, t.port, t.channel, t.message);
        if (*c.toast == 0) {
            ASSERT_TRUE(s.post_link) << c.link;
            EXPECT_EQ(s.post_link->channel_id, 12u) << c.link;
            EXPECT_EQ(s.post_link->message_id, 345u) << c.link;
            EXPECT_TRUE(s.toasts.empty()) << c.link;
        } else {
            // A refused link leaves no pending target, so nothing is opened later, and the reason
            // is told in exactly one toast.
            EXPECT_FALSE(s.post_link) << c.link;
            ASSERT_EQ(s.toasts.size(), 1u) << c.link;
            EXPECT_EQ(s.toasts[0].text, c.toast) << c.link;
        }
    }
}

TEST(RecentEmoji, MovesToFrontAndKeepsTwelve) {
    AppState s;
    // The newest comes first, so the list now runs from e11 at the front to e0 at the back.
    for (int i = 0; i < 12; ++i) s.note_emoji_used("e" + std::to_string(i));
    // Reuse moves an entry instead of adding it: the order becomes e9, e11, e10, e8 and so on down
    // to e0, still twelve.
    s.note_emoji_used("e9");  // third from the front
    EXPECT_EQ(s.recent_emoji.front(), "e9");
    EXPECT_EQ(s.recent_emoji.size(), 12u);
    s.note_emoji_used("new");
    EXPECT_EQ(s.recent_emoji.size(), 12u);
    // The thirteenth distinct entry pushed out the one at the back, e0, which leaves e1 last.
    EXPECT_EQ(s.recent_emoji.back(), "e1");
}

// The lists are plain vectors that tests and handlers change directly. An index learns of a change
// through its dirty flag alone, so whoever edits a list must set the flag before the next look-up.
TEST(Lookups, IndexesFollowTheirListsAndCompareNamesExactly) {
    AppState s;
    EXPECT_EQ(s.find_channel(5), nullptr);
    // A look-up that finds nothing still rebuilds the index and clears the flag.
    EXPECT_FALSE(s.channel_index_dirty);
    s.online_users.resize(2);
    s.online_users[0].user_id = 3;
    s.online_users[0].username = "Ann";
    // The id appears twice on purpose of the check below: the first entry with an id wins, so 3
    // gives "Ann" and not "Second".
    s.online_users[1].user_id = 3;
    s.online_users[1].username = "Second";
    s.user_index_dirty = true;
    EXPECT_EQ(s.find_online_user(3)->username, "Ann");
    EXPECT_TRUE(s.has_username("Ann"));
    EXPECT_FALSE(s.has_username("ann"));
    s.friends.resize(1);
    s.friends[0].user_id = 8;
    // Being on the friends list is not enough: an entry whose request is still unanswered is no
    // friend yet.
    s.friends[0].friend_state = friendship::kRequestReceived;
    s.friend_index_dirty = true;
    EXPECT_FALSE(s.is_friend(8));
    // The list keeps its size of one while its content changes, so the size could not reveal the
    // change. After the flag is set, 8 must be gone and 9 found.
    s.friends.assign(1, {});
    s.friends[0].user_id = 9;
    s.friends[0].friend_state = friendship::kFriends;
    s.friend_index_dirty = true;
    EXPECT_EQ(s.find_friend(8), nullptr);
    EXPECT_TRUE(s.is_friend(9));
    EXPECT_EQ(s.total_unread_notifications(), 0);
}

TEST(BackgroundPool, CreatedOnFirstUseAndNewAfterReset) {
    AppState s;
    EXPECT_EQ(s.work_pool, nullptr);
    quarn::WorkPool* first = &s.background();
    EXPECT_EQ(&s.background(), first);
    // This destroys the pool, so the pointer kept above may no longer be followed, only compared.
    s.work_pool.reset();
    EXPECT_NE(s.work_pool.get(), first);
    s.background();
    // The new pool is checked for existence and not for a different address, as the allocator may
    // hand out the old address again.
    EXPECT_NE(s.work_pool, nullptr);
}

// A session's end replaces the model while its jobs still run: a sealed download being opened
// and stored, a file being prepared for upload. Their results go with the old model: the next
// one acknowledges no download of the old server and posts no upload of the old session.
TEST(BackgroundPool, JobsInFlightWhenTheModelIsReplacedLeaveNothingInTheNext) {
    namespace MediaState = quarn::client::MediaState;
    const std::string dir = jevtest::make_temp_dir("model-jobs");
    const std::vector<uint8_t> key(32, 0x42);
    // Large enough that opening and storing it is still running when the model goes.
    const std::vector<uint8_t> plain(32u << 20, 0x5A);
    // Sealing makes the data longer than the plain bytes, which is why the announced size and the
    // chunk loop below use the sealed size.
    const std::vector<uint8_t> sealed = quarn::crypto::aes256gcm_encrypt(key, plain, "");
    quarn::client::NetworkClient net;
    AppState s;
    // The cache gets its texture manager, directory, server scope and the key for this file before
    // the download is requested, so the finished data can go straight on to being opened and
    // stored.
    s.media_cache.set_texture_manager(&s.texture_manager);
    s.media_cache.set_cache_dir(dir);
    s.media_cache.set_server_scope("first:1");
    constexpr uint64_t kId = 21;
    s.media_cache.set_decryption_key(kId, key);
    s.media_cache.request_download(kId, net);
    s.media_cache.handle_download_start({kId, static_cast<uint32_t>(sealed.size()), "application/zip", "a.zip", true});
    // The 33554432 plain bytes alone fill 512 chunks of 65536; what sealing adds goes into a last,
    // shorter chunk, which the min keeps within the buffer.
    for (size_t off = 0; off < sealed.size(); off += 65536) {
        const size_t n = std::min<size_t>(65536, sealed.size() - off);
        s.media_cache.handle_download_chunk({kId, static_cast<uint32_t>(off), {sealed.begin() + off, sealed.begin() + off + n}});
    }
    s.media_cache.handle_download_complete({kId});
    // Both jobs must be under way before the model is replaced: the download in processing, the
    // upload counted as preparing. Otherwise the empty lists at the end would prove nothing.
    ASSERT_EQ(s.media_cache.get_state(kId), MediaState::Processing);
    ASSERT_EQ(quarn::client::start_channel_upload_memory("b.bin", "application/octet-stream", plain, s, net), "");
    ASSERT_EQ(s.uploads_preparing, 1);

    AppState fresh;
    // The move assignment stands for the end of a session: everything the old model held, its
    // cache and its counters included, gives way to a fresh state at the same address. A job that
    // kept pointing at the model would now reach the new one.
    s = std::move(fresh);
    // The new cache has not been given a texture manager or a directory yet, so both are set again
    // before it is asked to process anything.
    s.media_cache.set_texture_manager(&s.texture_manager);
    s.media_cache.set_cache_dir(dir);
    s.media_cache.process_pending();
    // Results are collected and the pool is emptied before the lists are looked at.
    s.background().drain();
    EXPECT_TRUE(s.media_cache.all_entries().empty());
    EXPECT_TRUE(s.media_cache.take_pending_acks().empty()) << "an acknowledgement of the old server's download";
    EXPECT_TRUE(s.prepared_uploads.empty()) << "an upload of the old session";
    // The counter is back at zero through the replacement itself. An old job that still counted
    // itself down here would leave another value.
    EXPECT_EQ(s.uploads_preparing, 0);
    std::filesystem::remove_all(dir);
}

TEST(Typing, EntriesExpireAfter5000msAndSkipOwnAndBlocked) {
    FakeClock clock;
    AppState s;
    clock.attach(s);
    // Own id and blocked ids are in place before the first note, as entries are filtered when they
    // are noted.
    s.own_user_id = 1;
    s.blocked_user_ids.insert(66);
    // Indexing creates the list for channel 5. The reference is valid only until the clean-up
    // erases that map entry, so the checks after it ask the map instead.
    auto& list = s.channel_typing[5];
    s.note_typing(list, 1, "me");
    s.note_typing(list, 66, "blocked");
    EXPECT_TRUE(list.empty());
    s.note_typing(list, 2, "Bob");
    // The refresh at 4000 ms restarts the entry's age. It is therefore exactly 5000 ms old at 9000
    // ms and goes at 9001 ms, whereas without the refresh it would have expired after 5000 ms.
    clock.advance(4000);
    s.note_typing(list, 2, "Bobby");  // refresh keeps the first name
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].username, "Bob");
    clock.advance(5000);
    s.cleanup_typing_indicators();
    EXPECT_EQ(s.channel_typing.count(5), 1u);  // exactly 5000 ms old stays
    clock.advance(1);
    s.cleanup_typing_indicators();
    EXPECT_EQ(s.channel_typing.count(5), 0u);  // no empty lists are left behind
}

TEST(Typing, FormatsZeroToFiveNames) {
    const std::vector<std::string> n{"A", "B", "C", "D", "E"};
    const char* expected[] = {"", "A is typing...", "A and B are typing...", "A, B and C are typing...",
                              "A, B and 2 others are typing...", "A, B and 3 others are typing..."};
    // Up to three names are written out. From four on, two are named and the rest counted, so four
    // names give "2 others", five give "3 others", and "1 others" cannot occur.
    for (size_t i = 0; i <= 5; ++i)
        EXPECT_EQ(format_typing_users({n.begin(), n.begin() + i}), expected[i]) << i;
}

TEST(Lookalike, NamesFoldTogetherAndTheIndexRebuildsAfter5s) {
    FakeClock clock;
    AppState s;
    clock.attach(s);
    s.online_users.resize(1);
    s.online_users[0].user_id = 2;
    s.online_users[0].username = "alice";
    EXPECT_EQ(s.lookalike_of(3, "ALICE"), "");  // off unless the setting is on
    s.lookalike_names = true;
    // The names differ in letter case only and fold to the same form. The result is the name as
    // the other user writes it, not as it was asked for.
    EXPECT_EQ(s.lookalike_of(3, "ALICE"), "alice");
    EXPECT_EQ(s.lookalike_of(2, "alice"), "");  // the user itself is no look-alike
    // A rename that keeps the list sizes shows only once the index is older than 5000 ms.
    s.online_users[0].username = "bob";
    clock.advance(5000);
    // At exactly 5000 ms the old index still answers, so "alice" is reported although the only
    // user is now called "bob".
    EXPECT_EQ(s.lookalike_of(3, "alice"), "alice");
    clock.advance(1);
    // One millisecond later the index is rebuilt from the current list: the old name is gone and
    // the new one is found by its folded form.
    EXPECT_EQ(s.lookalike_of(3, "alice"), "");
    EXPECT_EQ(s.lookalike_of(3, "BOB"), "bob");
}
