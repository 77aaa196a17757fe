// Profile pictures and flairs, moderation tools and the posting gate, administration answers,
// the server theme, settings, reports, webhooks and branding.
#include <gtest/gtest.h>

#include "client/state/app_state.h"
#include "core/crypto.h"
#include "core/crypto_aad.h"
#include "state_test_util.h"

using namespace quarn;
using quarn::client::AppState;
using quarn::client::Color4;
using quarn::client::Theme;
using statetest::FakeClock;
using statetest::feed;

namespace {

// Checks how AppState reacts to single server messages about profiles, moderation, administration,
// the server theme, settings, reports, webhooks and branding. Each test builds its own AppState,
// sets the fields an earlier request would have left behind, passes message structs through feed
// and then reads the public fields or calls a lookup. Outcomes shown to the user are compared as
// the full list of toast texts in order, so a missing or surplus toast fails as well. Several
// tests attach a FakeClock before the first message, which lets them step past the toast repeat
// filter or place a deadline to the millisecond.
std::vector<std::string> toast_texts(const AppState& s) {
    std::vector<std::string> out;
    for (const auto& t : s.toasts) out.push_back(t.text);
    return out;
}

// Sets just the user id and leaves the other fields at their defaults, so a test adds the one
// field it is about.
UserFlair flair(uint32_t user) {
    UserFlair f;
    f.user_id = user;
    return f;
}

}  // namespace

// ---------------------------------------------------------------------------
// Profile

TEST(Profile, FlairLookupsQueueUnknownUsersOnce) {
    AppState s;
    // User 0 gets no flair and no request either: the queue below holds 5 alone.
    EXPECT_EQ(s.flair_for(0), nullptr);
    EXPECT_EQ(s.flair_for(5), nullptr);
    EXPECT_EQ(s.flair_for(5), nullptr);
    EXPECT_EQ(s.flair_request_queue, (std::vector<uint32_t>{5}));

    UserFlairList list;
    list.flairs.push_back(flair(5));
    list.flairs.back().badge = "star";  // a badge alone is not a flair that draws
    list.flairs.push_back(flair(6));
    list.flairs.back().ring_style = 2;
    feed(s, MessageType::UserFlairList, list);
    // Emptied by hand so that the check further down proves the answer itself stops requests, even
    // for user 5, whose lookup still returns null.
    s.flair_request_queue.clear();
    EXPECT_EQ(s.flair_for(5), nullptr);
    ASSERT_NE(s.flair_for(6), nullptr);
    EXPECT_EQ(s.flair_for(6)->ring_style, 2);
    EXPECT_TRUE(s.flair_request_queue.empty());
    // User 6 was never asked for; arriving in a list is enough to be marked as requested.
    EXPECT_TRUE(s.flair_requested.count(6));
}

TEST(Profile, FlairWithoutBannerPrunesOnlyAStoredBanner) {
    AppState s;
    UserFlairList list;
    list.flairs.push_back(flair(5));
    feed(s, MessageType::UserFlairList, list);
    EXPECT_FALSE(s.banner_prune_due);
    // The same list is sent twice, and this stored banner is the one difference between the two
    // runs. Indexing creates the entry.
    s.banners[5].version = 2;
    feed(s, MessageType::UserFlairList, list);
    EXPECT_TRUE(s.banner_prune_due);
}

TEST(Profile, BannersAreAskedOncePerVersion) {
    AppState s;
    // Version 0 and user 0 both mean there is nothing to fetch, so neither lookup may queue a
    // request.
    EXPECT_EQ(s.banner_for(5, 0), nullptr);
    EXPECT_EQ(s.banner_for(0, 3), nullptr);
    EXPECT_TRUE(s.banner_request_queue.empty());

    EXPECT_EQ(s.banner_for(5, 3), nullptr);
    // The lookup does the queueing itself; banner_versions then holds the version in flight, which
    // keeps the next lookup from queueing it again.
    EXPECT_EQ(s.banner_request_queue, (std::vector<uint32_t>{5}));
    s.banner_request_queue.clear();
    s.banner_versions[5] = 3;  // what the pump records when it asks
    EXPECT_EQ(s.banner_for(5, 3), nullptr);
    EXPECT_TRUE(s.banner_request_queue.empty()) << "just requested";

    // No picture for that version: the stored version stops further requests.
    feed(s, MessageType::UserBannerResponse, UserAvatarResponse{5, false, {}});
    // The answer carries no version. The one in flight, 3, moves from banner_versions into the
    // stored entry, which is how a banner without a picture is remembered.
    EXPECT_FALSE(s.banner_versions.count(5));
    EXPECT_EQ(s.banners[5].version, 3u);
    EXPECT_EQ(s.banner_for(5, 3), nullptr);
    EXPECT_TRUE(s.banner_request_queue.empty());

    // A newer version asks again; the stale entry is returned only once it has a texture.
    EXPECT_EQ(s.banner_for(5, 4), nullptr);
    EXPECT_EQ(s.banner_request_queue, (std::vector<uint32_t>{5}));
    // With a texture present, the version 3 entry is returned for a request for version 4, so the
    // old picture can be shown until the new one arrives.
    s.banners[5].textures = {77};
    EXPECT_NE(s.banner_for(5, 4), nullptr);

    // Stands for a request already sent. The image queued below takes its version 2 from this
    // entry.
    s.banner_versions[6] = 2;
    feed(s, MessageType::UserBannerResponse, UserAvatarResponse{6, true, {1, 2}});
    ASSERT_EQ(s.pending_banner_images.size(), 1u);
    EXPECT_EQ(s.pending_banner_images[0].version, 2u);
    // An answer with a picture is queued for decoding first and creates no stored banner yet.
    EXPECT_FALSE(s.banners.count(6));
}

TEST(Profile, AvatarAnswers) {
    AppState s;
    s.avatar_requested = {5, 6, 7};
    // A successful answer without bytes means the user has no avatar: texture 0 is stored at once
    // and nothing is queued for decoding.
    feed(s, MessageType::UserAvatarResponse, UserAvatarResponse{5, true, {}});
    feed(s, MessageType::UserAvatarResponse, UserAvatarResponse{6, true, {9}});
    feed(s, MessageType::UserAvatarBroadcast, UserAvatarBroadcast{7, {}});
    EXPECT_EQ(s.avatar_requested, (std::unordered_set<uint32_t>{5, 6}))
        << "an answered user is not asked again, nor while the picture decodes; a broadcast is a new picture";
    EXPECT_EQ(s.avatar_textures.at(5), 0u) << "known to have none";
    EXPECT_FALSE(s.avatar_textures.count(6));
    // User 5's empty answer is not queued, while user 7's empty broadcast is, because it has to
    // take away a picture that may already be shown.
    ASSERT_EQ(s.pending_avatar_images.size(), 2u);
    EXPECT_EQ(s.pending_avatar_images[0].user_id, 6u);
    EXPECT_EQ(s.pending_avatar_images[1].user_id, 7u);
    EXPECT_TRUE(s.pending_avatar_images[1].image.empty()) << "an empty broadcast removes the avatar";
}

TEST(Profile, OwnEditAnswers) {
    FakeClock clock;
    AppState s;
    clock.attach(s);
    s.avatar_upload_pending = true;
    // Upload and removal share one response type, so this flag decides the wording: "Avatar
    // removed" here, the upload text further down.
    s.avatar_upload_is_removal = true;
    feed(s, MessageType::UserAvatarUploadResponse, UserAvatarUploadResponse{true, ""});
    EXPECT_FALSE(s.avatar_upload_pending);
    EXPECT_TRUE(s.avatar_upload_is_removal);
    // The answer leaves the flag as it was, so it is reset before the failing upload.
    s.avatar_upload_is_removal = false;
    feed(s, MessageType::UserAvatarUploadResponse, UserAvatarUploadResponse{false, "Too big"});
    s.banner_upload_pending = s.flair_save_pending = true;
    feed(s, MessageType::UserBannerUploadResponse, UserAvatarUploadResponse{true, ""});
    // The error text is empty, so the toast ends without a colon; "Too big" above is appended
    // after one.
    feed(s, MessageType::UserFlairSetResponse, UserFlairSetResponse{false, ""});
    feed(s, MessageType::UserBioUpdateResponse, UserBioUpdateResponse{true, ""});
    EXPECT_FALSE(s.banner_upload_pending);
    EXPECT_FALSE(s.flair_save_pending);
    EXPECT_EQ(toast_texts(s), (std::vector<std::string>{"Avatar removed", "Could not upload the avatar: Too big",
                                                        "Profile banner saved", "Could not save the flair",
                                                        "Bio saved"}));
}

TEST(Profile, UserSettings) {
    AppState s;
    // A failed answer must not store its value, even though it carries a key and a value.
    feed(s, MessageType::UserSettingResponse, UserSettingResponse{false, "k", "v"});
    EXPECT_TRUE(s.user_settings.empty());
    feed(s, MessageType::UserSettingResponse, UserSettingResponse{true, "k", "v"});
    EXPECT_EQ(s.user_settings["k"], "v");

    // One bulk answer and what it should yield. Just "1" switches totp on; "true" does not. A left
    // of -1 means the count is unknown, as with a missing or empty value. Otherwise the leading
    // digits count: "4 codes" gives 4, "abc" gives 0, and 99999999999 is held at INT32_MAX instead
    // of wrapping.
    struct Case {
        std::vector<UserSettingEntry> entries;
        bool totp;
        int32_t left;
    };
    const Case cases[] = {
        {{{"totp_enabled", "1"}, {"totp_recovery_left", "7"}}, true, 7},
        {{{"totp_enabled", "true"}}, false, -1},
        {{{"totp_enabled", "1"}, {"totp_recovery_left", ""}}, true, -1},
        {{{"totp_recovery_left", "abc"}}, false, 0},
        {{{"totp_recovery_left", "4 codes"}}, false, 4},
        {{{"totp_recovery_left", "99999999999"}}, false, INT32_MAX},
    };
    for (const Case& c : cases) {
        // A fresh state per case, so a flag or count set by one case cannot carry over into the
        // next.
        AppState t;
        // A bulk answer is merged into the settings already held: a key it does not mention keeps
        // its value.
        t.user_settings["kept"] = "yes";
        feed(t, MessageType::UserSettingsBulkResponse, UserSettingsBulkResponse{c.entries});
        EXPECT_EQ(t.totp_enabled, c.totp) << c.entries[0].value;
        EXPECT_EQ(t.recovery_codes_remaining, c.left) << c.entries.back().value;
        EXPECT_TRUE(t.user_settings_requested);
        EXPECT_EQ(t.user_settings["kept"], "yes");
    }
}

// ---------------------------------------------------------------------------
// Moderation tools and the posting gate

TEST(Moderation, PostingBlockedReasonAtItsBoundaries) {
    FakeClock clock;
    AppState s;
    clock.attach(s);
    struct Case {
        int64_t delay_ms;
        const char* reason;
    };
    // Waiting time is rounded up to whole minutes, and from 60 minutes on it is shown in hours and
    // minutes. 60001 ms is just over one minute and gives 2 min; 3540001 ms rounds up to 60
    // minutes and gives 1h 0m; 3600001 ms gives 61 minutes, so 1h 1m. Hours are not split into
    // days: 90000000 ms is 1500 minutes, shown as 25h 0m. A deadline equal to the present moment
    // no longer blocks.
    const Case cases[] = {
        {0, ""},
        {-5000, ""},
        {1, "New accounts cannot post yet. You can post in 1 min."},
        {60000, "New accounts cannot post yet. You can post in 1 min."},
        {60001, "New accounts cannot post yet. You can post in 2 min."},
        {3'540'000, "New accounts cannot post yet. You can post in 59 min."},
        {3'540'001, "New accounts cannot post yet. You can post in 1h 0m."},
        {3'600'001, "New accounts cannot post yet. You can post in 1h 1m."},
        {90'000'000, "New accounts cannot post yet. You can post in 25h 0m."},
    };
    for (const Case& c : cases) {
        // The gate holds an absolute time, so each delay is added to the fake clock's present
        // time.
        s.member_gate.can_post_at = clock.now() + c.delay_ms;
        EXPECT_EQ(s.posting_blocked_reason(), c.reason) << c.delay_ms;
    }
    // Rules come before the delay.
    s.member_gate.rules = "Be kind";
    s.member_gate.rules_accepted = false;
    EXPECT_EQ(s.posting_blocked_reason(), "Accept the server rules before you post.");
    // With the delay gone the rules still block on their own; accepting them below then clears the
    // last reason.
    s.member_gate.can_post_at = 0;
    EXPECT_EQ(s.posting_blocked_reason(), "Accept the server rules before you post.");
    s.member_gate.rules_accepted = true;
    EXPECT_EQ(s.posting_blocked_reason(), "");
    // Extreme times from the server neither overflow nor garble the text.
    s.member_gate.can_post_at = INT64_MIN;
    EXPECT_EQ(s.posting_blocked_reason(), "");
    s.member_gate.can_post_at = INT64_MAX;
    // rfind with start position 0 can match just at the beginning, so this tests the prefix and
    // leaves the huge hour count open.
    EXPECT_EQ(s.posting_blocked_reason().rfind("New accounts cannot post yet. You can post in ", 0), 0u);
}

TEST(Moderation, MemberGateAndRulesDialog) {
    AppState s;
    MemberGateState gate;
    gate.rules = "Be kind";
    gate.rules_version = 2;
    gate.rules_accepted = false;
    // Version 1 was dismissed earlier, while the gate that arrives carries version 2.
    s.rules_dismissed_version = 1;
    feed(s, MessageType::MemberGateState, gate);
    EXPECT_EQ(s.rules_dismissed_version, 0u) << "new rules are asked again";
    EXPECT_EQ(s.member_gate.rules_version, 2u);

    // The same version arriving again must not undo the dismissal, or the dialog would come back
    // with each gate update.
    s.rules_dismissed_version = 2;  // "Not Now"
    feed(s, MessageType::MemberGateState, gate);
    EXPECT_EQ(s.rules_dismissed_version, 2u);

    // An open dialog is closed by the server's word that the rules are accepted.
    s.rules_dialog_open = true;
    gate.rules_accepted = true;
    gate.lockdown = true;
    gate.lockdown_slow_mode_seconds = 30;
    feed(s, MessageType::MemberGateState, gate);
    EXPECT_FALSE(s.rules_dialog_open);
    EXPECT_TRUE(s.member_gate.lockdown);
    EXPECT_EQ(s.member_gate.lockdown_slow_mode_seconds, 30u);
}

TEST(Moderation, NoticesNotesAndWarnings) {
    FakeClock clock;
    AppState s;
    clock.attach(s);
    // The 300 characters are cut to 200, and the empty notice that follows adds no toast, which
    // leaves one in the list.
    feed(s, MessageType::ServerNotice, ServerNotice{std::string(300, 'n')});
    feed(s, MessageType::ServerNotice, ServerNotice{""});
    ASSERT_EQ(s.toasts.size(), 1u);
    EXPECT_EQ(s.toasts[0].text, std::string(200, 'n'));
    EXPECT_EQ(s.toasts[0].color, (std::array<float, 3>{1.0f, 0.65f, 0.3f}));

    // The list holds at most 20 notes. The 21st pushes out the oldest, numbered 0, so the front is
    // now note 1.
    for (uint64_t i = 0; i < 21; ++i) feed(s, MessageType::EphemeralMessage, EphemeralMessage{3, "bot", "n", i});
    ASSERT_EQ(s.ephemeral_notes.size(), 20u);
    EXPECT_EQ(s.ephemeral_notes.front().aux_u64, 1u);

    // The user whose notes are on display. An answer about anyone else, like user 9 below, is
    // dropped so that a late reply cannot replace them.
    s.mod_notes_user_id = 8;
    ModNotesResponse notes;
    notes.success = true;
    notes.user_id = 9;
    notes.username = "other";
    feed(s, MessageType::ModNotesResponse, notes);
    EXPECT_EQ(s.mod_notes.user_id, 0u) << "the window has moved on";
    notes.user_id = 8;
    notes.notes.resize(2);
    feed(s, MessageType::ModNotesResponse, notes);
    EXPECT_EQ(s.mod_notes.user_id, 8u);
    EXPECT_EQ(s.mod_notes.notes.size(), 2u);

    // Warnings are collected in order of arrival; the second does not overwrite the first.
    feed(s, MessageType::UserWarningNotify, UserWarningNotify{"Stop", 5});
    feed(s, MessageType::UserWarningNotify, UserWarningNotify{"Again", 6});
    ASSERT_EQ(s.warnings.size(), 2u);
    EXPECT_EQ(s.warnings[0].text, "Stop");

    AutoModRulesResponse rules;
    // A failed answer still counts as loaded and puts its error in the status line.
    rules.success = false;
    rules.error = "Forbidden";
    feed(s, MessageType::AutoModRulesResponse, rules);
    EXPECT_TRUE(s.automod_loaded);
    EXPECT_EQ(s.automod_status, "Forbidden");
    rules.success = true;
    rules.rules.resize(1);
    feed(s, MessageType::AutoModRulesResponse, rules);
    // The status line is cleared on success, so an old error does not stay beside the new rules.
    EXPECT_TRUE(s.automod_status.empty());
    EXPECT_EQ(s.automod_rules.size(), 1u);
}

// ---------------------------------------------------------------------------
// Administration

TEST(Admin, ResultToastsAndStaleFlags) {
    FakeClock clock;
    AppState s;
    clock.attach(s);
    // All flags start lowered so that each check shows which answer raises which flag.
    s.bans_stale = s.ip_bans_stale = s.pending_users_stale = s.perm_overrides_stale = false;
    // Many of these answers share one record of success and error, so the message type alone
    // decides the toast text and the flag.
    auto result = [&](MessageType t, bool ok, std::string err = "") {
        feed(s, t, ResultRecord{ok, std::move(err)});
        clock.advance(3000);  // past the repeat filter
    };
    result(MessageType::UserKickResponse, false);
    result(MessageType::UserBanResponse, false, "No rights");
    EXPECT_TRUE(s.bans_stale) << "whatever the outcome";
    // Unlike the ban answer above, a failed IP ban leaves its list flag alone; the successful
    // unban is what raises it.
    result(MessageType::IpBanResponse, false);
    EXPECT_FALSE(s.ip_bans_stale);
    result(MessageType::IpUnbanResponse, true);
    EXPECT_TRUE(s.ip_bans_stale);
    // The list of waiting users follows the same rule: the failed approval leaves the flag down
    // and the successful denial raises it.
    result(MessageType::UserApproveResponse, false);
    EXPECT_FALSE(s.pending_users_stale);
    result(MessageType::UserDenyResponse, true);
    EXPECT_TRUE(s.pending_users_stale);
    result(MessageType::ChannelPermOverrideSetResponse, true);
    EXPECT_TRUE(s.perm_overrides_stale);
    result(MessageType::MotdSetResponse, true);
    // A failed move adds no toast here: ten answers are fed in this test, but nine texts are
    // expected.
    result(MessageType::UserMoveResponse, false, "x");
    feed(s, MessageType::RoleCreateResponse, RoleCreateResponse{true, 42, ""});
    EXPECT_EQ(toast_texts(s),
              (std::vector<std::string>{"Kick failed", "Ban failed: No rights", "IP ban failed", "IP unbanned",
                                        "Approve failed", "User denied and removed", "Permission override updated",
                                        "MOTD updated", "Role created (ID 42)."}));
    // The answer to setting the MOTD confirms it but carries no text, so the local copy stays
    // empty.
    EXPECT_TRUE(s.motd.empty());
}

TEST(Admin, AuditLogPages) {
    // Builds a page whose entries have nothing but an id, since ids decide how pages are joined.
    auto page = [](std::initializer_list<uint64_t> ids) {
        AuditLogResponse m;
        for (uint64_t id : ids) {
            m.entries.emplace_back();
            m.entries.back().entry_id = id;
        }
        return m;
    };
    auto ids = [](const AppState& s) {
        std::vector<uint64_t> out;
        for (const auto& e : s.audit_log) out.push_back(e.entry_id);
        return out;
    };
    AppState s;
    // As after a request has gone out; the first page must lower the flag again.
    s.audit_log_loading = true;
    feed(s, MessageType::AuditLogResponse, page({30, 29, 28}));
    EXPECT_FALSE(s.audit_log_wanted);
    EXPECT_FALSE(s.audit_log_loading);
    // Its first id, 27, is below 28, the last one held, so the page is appended as older entries.
    feed(s, MessageType::AuditLogResponse, page({27, 26}));
    EXPECT_EQ(ids(s), (std::vector<uint64_t>{30, 29, 28, 27, 26}));
    feed(s, MessageType::AuditLogResponse, page({26, 25}));
    EXPECT_EQ(ids(s), (std::vector<uint64_t>{26, 25})) << "not below the last held: a fresh list";
    // An empty page replaces the list as well, instead of being joined to the entries 26 and 25.
    feed(s, MessageType::AuditLogResponse, page({}));
    EXPECT_TRUE(s.audit_log.empty());
}

TEST(Admin, PermissionsMutesAndLists) {
    AppState s;
    MyPermissions p;
    p.permissions = 0xFF;
    p.role_ids = {1, 2, 3};
    p.muted = true;
    p.timeout_until = 5000;
    feed(s, MessageType::MyPermissions, p);
    EXPECT_EQ(s.my_permissions, 0xFFu);
    EXPECT_EQ(s.my_role_ids.size(), 3u);
    EXPECT_TRUE(s.server_muted);
    EXPECT_EQ(s.timeout_until, 5000);
    // All eight low permission bits are set, yet they do not make the user an owner.
    EXPECT_FALSE(s.is_owner);

    UserMuteBroadcast mute;
    mute.user_id = 4;
    // A time other than 0 is stored per user; sending 0 afterwards removes the entry instead of
    // storing a zero.
    mute.muted_until = 99;
    feed(s, MessageType::UserMuteBroadcast, mute);
    EXPECT_EQ(s.muted_users.at(4), 99);
    mute.muted_until = 0;
    feed(s, MessageType::UserMuteBroadcast, mute);
    EXPECT_FALSE(s.muted_users.count(4)) << "an untimed mute is lifted with Unmute";

    ChannelPermOverrideListResponse o;
    o.channel_id = 12;
    o.overrides.resize(2);
    feed(s, MessageType::ChannelPermOverrideListResponse, o);
    // Overrides are kept per channel, under the id the answer carries.
    EXPECT_EQ(s.channel_perm_overrides.at(12).size(), 2u);
    EXPECT_FALSE(s.perm_overrides_stale);

    feed(s, MessageType::PendingUsersResponse, PendingUsersResponse{{PendingUserInfo{3, "new", 1}}, true});
    EXPECT_TRUE(s.approval_required);
    EXPECT_FALSE(s.pending_users_stale);
    EXPECT_EQ(s.pending_users.size(), 1u);

    RoleListResponse roles;
    roles.roles.resize(2);
    roles.assignments.resize(1);
    feed(s, MessageType::RoleListResponse, roles);
    EXPECT_EQ(s.roles.size(), 2u);
    EXPECT_EQ(s.user_roles.size(), 1u);
    // A new role list marks the role icons as out of date too.
    EXPECT_TRUE(s.role_icons_stale);

    feed(s, MessageType::MotdGetResponse, MotdGetResponse{"Welcome"});
    EXPECT_EQ(s.motd, "Welcome");
    EXPECT_TRUE(s.motd_loaded);
}

// ---------------------------------------------------------------------------
// Server theme, settings, reports and webhooks

namespace {

ServerThemeMessage theme(std::string name, std::vector<ThemeColorEntry> colors) {
    return ServerThemeMessage{std::move(name), std::move(colors)};
}

}  // namespace

TEST(ServerTheme, StartsFromTheDarkPresetEachTime) {
    AppState s;
    // The reference for each colour that a server theme does not set.
    const Theme dark = Theme::dark_default();
    feed(s, MessageType::ServerThemeMessage,
         theme("Red", {{"error", 1, 0, 0, 1}, {"link_text", 0, 1, 0, 1}, {"no_such_key", 0, 0, 1, 1}}));
    // Set once a theme has been built; the unknown key in the list is skipped and does not spoil
    // the other two.
    EXPECT_TRUE(s.server_theme_pending);
    EXPECT_EQ(s.server_theme_name, "Red");
    EXPECT_EQ(s.server_theme.name, "Red");
    EXPECT_EQ(s.server_theme.error, (Color4{1, 0, 0, 1}));
    EXPECT_EQ(s.server_theme.badge_mention, (Color4{1, 0, 0, 1})) << "mention badges follow the error colour";
    EXPECT_EQ(s.server_theme.link_text, (Color4{0, 1, 0, 1}));
    EXPECT_EQ(s.server_theme.window_bg, dark.window_bg);

    // The badge entry comes before the error entry on purpose: an error colour read later must not
    // overwrite a badge colour the theme sets itself.
    feed(s, MessageType::ServerThemeMessage, theme("Blue", {{"badge_mention", 0, 0, 1, 1}, {"error", 1, 0, 0, 1}}));
    EXPECT_EQ(s.server_theme.name, "Blue");
    EXPECT_EQ(s.server_theme.link_text, dark.link_text) << "colours of the first theme are gone";
    EXPECT_EQ(s.server_theme.badge_mention, (Color4{0, 0, 1, 1})) << "its own badge colour stays";

    // A theme without entries gives the preset's error colour, and the mention badge takes that
    // same colour even though no error entry was sent.
    feed(s, MessageType::ServerThemeMessage, theme("Plain", {}));
    EXPECT_EQ(s.server_theme.error, dark.error);
    EXPECT_EQ(s.server_theme.badge_mention, dark.error);

    // The later of two entries for one key wins.
    feed(s, MessageType::ServerThemeMessage, theme("Twice", {{"text", 1, 1, 1, 1}, {"text", 0.5f, 0.5f, 0.5f, 1}}));
    EXPECT_EQ(s.server_theme.text, (Color4{0.5f, 0.5f, 0.5f, 1}));
}

TEST(ServerSettings, ListUpdatesAndOwnership) {
    FakeClock clock;
    AppState s;
    clock.attach(s);
    ServerSettingsResponse list;
    list.settings.push_back(ServerSettingEntry{"motd_enabled", "true", false, false});
    list.settings.push_back(ServerSettingEntry{"port", "9000", true, true});
    feed(s, MessageType::ServerSettingsResponse, list);
    ASSERT_EQ(s.server_settings.size(), 2u);
    EXPECT_TRUE(s.server_settings[1].owner_only);
    EXPECT_TRUE(s.server_settings_loaded);

    // This key is not in the list. The toast still reports success, but no new row is added.
    feed(s, MessageType::ServerSettingUpdateResponse, ServerSettingUpdateResponse{true, "max_users", "50", ""});
    EXPECT_EQ(s.server_settings.size(), 2u);
    // Both saves give the same text, and without this step the repeat filter would swallow the
    // second toast expected below.
    clock.advance(3000);
    feed(s, MessageType::ServerSettingUpdateResponse, ServerSettingUpdateResponse{true, "motd_enabled", "false", ""});
    EXPECT_EQ(s.server_settings[0].value, "false");
    // The refused answer carries the value "1", which must not replace the 9000 still in force.
    feed(s, MessageType::ServerSettingUpdateResponse, ServerSettingUpdateResponse{false, "port", "1", "read only"});
    EXPECT_EQ(s.server_settings[1].value, "9000");

    // A failed transfer leaves the settings loaded; the successful one below lowers the mark, so
    // the list held no longer counts as current.
    feed(s, MessageType::OwnershipTransferResponse, ResultRecord{false, ""});
    EXPECT_TRUE(s.server_settings_loaded);
    feed(s, MessageType::OwnershipTransferResponse, ResultRecord{true, ""});
    EXPECT_FALSE(s.server_settings_loaded);
    EXPECT_EQ(toast_texts(s), (std::vector<std::string>{"Settings saved", "Settings saved",
                                                        "Could not save port: read only", "Transfer failed",
                                                        "Ownership transferred successfully"}));
}

TEST(Reports, EncryptedTextIsConfirmedWithTheChannelKey) {
    AppState s;
    // AES-256 needs a key of 32 bytes.
    const std::vector<uint8_t> key(32, 0x21);
    s.channel_keys[4] = key;
    const std::string long_text(600, 'x');
    // The associated data binds the ciphertext to channel 4 and author 7. GCM refuses to open it
    // under any other pair, even with the right key, so text that opens was sealed for that
    // channel and author.
    const std::vector<uint8_t> sealed = crypto::aes256gcm_encrypt(
        key, std::vector<uint8_t>(long_text.begin(), long_text.end()), crypto::channel_message_aad(4, 7));

    // All three reports carry the same ciphertext and the same reported text, so just the channel
    // and author they name can change the outcome.
    auto report = [&](uint64_t id, uint32_t channel, uint32_t author, std::vector<uint8_t> blob) {
        ReportEntry e;
        e.report_id = id;
        e.channel_id = channel;
        e.author_id = author;
        e.content = "as reported";
        e.encrypted = true;
        e.encrypted_content = std::move(blob);
        return e;
    };
    ReportListResponse m;
    m.reports.push_back(report(1, 4, 7, sealed));
    m.reports.push_back(report(2, 4, 8, sealed));  // another author: the AAD does not match
    m.reports.push_back(report(3, 5, 7, sealed));  // no key for that channel
    m.open_count = 3;
    // Left over from an earlier list. It must be gone afterwards, because the set is rebuilt from
    // the reports that arrive.
    s.verified_report_ids.insert(99);
    feed(s, MessageType::ReportListResponse, m);
    // The text that was opened replaces the reported one and is cut from 600 to 500 characters.
    EXPECT_EQ(s.reports[0].content, std::string(500, 'x'));
    EXPECT_EQ(s.reports[1].content, "as reported");
    EXPECT_EQ(s.reports[2].content, "as reported");
    // A report that cannot be opened keeps its reported text and stays out of this set, which is
    // how the two kinds are told apart.
    EXPECT_EQ(s.verified_report_ids, (std::unordered_set<uint64_t>{1}));
    EXPECT_FALSE(s.reports_stale);
    EXPECT_EQ(s.open_report_count, 3u);

    // A notice makes the list stale when the number goes up: 3 after 3 and 2 after 3 do not, 4
    // after 2 does.
    feed(s, MessageType::ReportCountNotify, ReportCountNotify{3});
    EXPECT_FALSE(s.reports_stale);
    feed(s, MessageType::ReportCountNotify, ReportCountNotify{2});
    EXPECT_FALSE(s.reports_stale);
    feed(s, MessageType::ReportCountNotify, ReportCountNotify{4});
    EXPECT_TRUE(s.reports_stale);
    EXPECT_EQ(s.open_report_count, 4u);
}

TEST(Reports, SendAnswersAlwaysSaySomething) {
    AppState s;
    feed(s, MessageType::ReportMessageResponse, ResultRecord{true, ""});
    feed(s, MessageType::ReportMessageResponse, ResultRecord{false, "Already reported"});
    feed(s, MessageType::ReportMessageResponse, ResultRecord{false, ""});
    // The server's reason is shown alone, without a prefix; the general failure text stands in
    // when the reason is empty.
    EXPECT_EQ(toast_texts(s), (std::vector<std::string>{"Report sent to the moderators", "Already reported",
                                                        "Could not send the report"}));
    // Success is drawn in green and failure in red.
    EXPECT_EQ(s.toasts[0].color, (std::array<float, 3>{0.4f, 1.0f, 0.4f}));
    EXPECT_EQ(s.toasts[2].color, (std::array<float, 3>{1.0f, 0.4f, 0.4f}));
}

TEST(Webhooks, CreationAndList) {
    AppState s;
    // Success is left at its default, so this record stands for a refusal.
    WebhookCreateResponse fail;
    fail.error = "Bad URL";
    feed(s, MessageType::WebhookCreateResponse, fail);
    EXPECT_EQ(s.webhook_error, "Bad URL");
    EXPECT_TRUE(s.webhooks.empty());
    EXPECT_EQ(s.created_webhook_id, 0u);

    WebhookCreateResponse ok;
    ok.success = true;
    ok.webhook.webhook_id = 6;
    ok.webhook.url = "https://hook.example";
    ok.secret = "s3cret";
    feed(s, MessageType::WebhookCreateResponse, ok);
    // The id, secret and URL of the new webhook are kept in fields of their own, apart from the
    // list.
    EXPECT_EQ(s.created_webhook_id, 6u);
    EXPECT_EQ(s.created_webhook_secret, "s3cret");
    EXPECT_EQ(s.created_webhook_url, "https://hook.example");
    // The error from the failed attempt above is cleared, so it does not stay beside the new
    // webhook.
    EXPECT_TRUE(s.webhook_error.empty());
    EXPECT_EQ(s.webhooks.size(), 1u);
    // Neither outcome raises a toast; the error and the created fields carry the result.
    EXPECT_TRUE(s.toasts.empty());

    WebhookListResponse list;
    list.webhooks.resize(3);
    list.incoming_enabled = true;
    list.incoming_port = 8443;
    list.incoming_tls = true;
    // The list replaces what is held: the webhook added above is not kept as a fourth entry.
    feed(s, MessageType::WebhookListResponse, list);
    EXPECT_EQ(s.webhooks.size(), 3u);
    EXPECT_TRUE(s.webhooks_requested);
    EXPECT_EQ(s.webhook_port, 8443);
    EXPECT_TRUE(s.webhook_incoming_tls);
}

// ---------------------------------------------------------------------------
// Custom emoji, GIF library and branding

TEST(Branding, EmojiGifsIconsAndStatusLines) {
    AppState s;
    // Two entries beforehand make it visible that an empty list from the server empties the local
    // one.
    s.custom_emoji.resize(2);
    feed(s, MessageType::CustomEmojiListResponse, CustomEmojiListResponse{});
    EXPECT_TRUE(s.custom_emoji.empty());
    EXPECT_TRUE(s.custom_emoji_stale);

    GifLibraryListResponse gifs;
    gifs.entries.resize(2);
    gifs.can_manage = true;
    feed(s, MessageType::GifLibraryListResponse, gifs);
    EXPECT_EQ(s.gif_library.size(), 2u);
    EXPECT_TRUE(s.gif_library_can_manage);
    EXPECT_TRUE(s.gif_library_loaded);
    // The broadcast brings no entries, so it can just mark the library as out of date.
    feed(s, MessageType::GifLibraryUpdatedBroadcast, GifLibraryUpdatedBroadcast{});
    EXPECT_TRUE(s.gif_library_stale);

    feed(s, MessageType::ServerIconBroadcast, ServerIconBroadcast{{1}});
    // The second icon replaces the first; its bytes are not appended.
    feed(s, MessageType::ServerIconBroadcast, ServerIconBroadcast{{2, 3}});
    EXPECT_EQ(s.server_icon_bytes, (std::vector<uint8_t>{2, 3}));
    feed(s, MessageType::ServerBannerBroadcast, ServerBannerBroadcast{{4}});
    EXPECT_EQ(s.server_banner_bytes, (std::vector<uint8_t>{4}));

    struct Case {
        MessageType type;
        bool ok;
        const char* status;
    };
    const Case cases[] = {
        {MessageType::ServerIconUploadResponse, true, "Server icon updated."},
        {MessageType::ServerIconUploadResponse, false, "Icon upload failed: "},
        {MessageType::ServerBannerUploadResponse, true, "Server banner updated."},
        {MessageType::ServerBannerUploadResponse, false, "Banner upload failed: "},
        {MessageType::RoleIconUploadResponse, true, "Role icon updated."},
        {MessageType::RoleIconUploadResponse, false, "Role icon failed: "},
    };
    for (const Case& c : cases) {
        // The upload answers share one record, so the message type picks the wording.
        feed(s, c.type, ServerIconUploadResponse{c.ok, ""});
        // The reason is appended after the colon even when it is empty, so these failure texts end
        // in a colon and a space.
        EXPECT_EQ(s.branding_upload_status, c.status);
    }
    // Upload results go to the status line alone and raise no toast.
    EXPECT_TRUE(s.toasts.empty());
}
