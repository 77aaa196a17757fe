// Uploads and their answers, link previews, image auto-load, voice keys sealed by a reference
// writer, DM calls, the soundboard and video streams.
#include <gtest/gtest.h>

#include "client/state/app_state.h"
#include "state_test_util.h"
#include "tests/support/test_support.h"
#include "client/state/friend_codes.h"

using namespace quarn;
using quarn::client::AppState;
using quarn::client::PendingUpload;
using statetest::FakeClock;
using statetest::feed;
namespace friendship = quarn::client::friendship;
namespace dm_call = quarn::client::dm_call;

namespace {

// Colours are compared as exact floats, so these must match the literals used for failure and
// success toasts digit for digit.
constexpr std::array<float, 3> kRed{1.0f, 0.4f, 0.4f};
constexpr std::array<float, 3> kGreen{0.4f, 0.9f, 0.4f};

// GoogleTest builds a new fixture for each test, so every test starts with an empty state and an
// upload key counter at its first value.
class Media : public ::testing::Test {
protected:
    // Toast times are read through the attached clock, which lets a test compare created_at with
    // clock.now() exactly.
    void SetUp() override { clock.attach(s); }

    // What an uploader does before it sends MediaUploadStart.
    uint64_t start_upload(const std::string& file, const char* sound = nullptr) {
        // Local keys count up from a very high start value, far above server ids such as 500.
        // Starts that still wait and uploads already filed under a server id can therefore share
        // one map without clashing.
        const uint64_t key = s.next_upload_key++;
        PendingUpload u;
        u.file_name = file;
        s.pending_uploads[key] = std::move(u);
        // The sound entry carries the same key as the upload. An acknowledgement has to rename
        // both, and a rejection has to drop both, or the sound would point at an upload that no
        // longer exists.
        if (sound) s.pending_soundboard_uploads.push_back({key, sound, ""});
        return key;
    }

    // Declared before the state, so it is built first and destroyed last, and is still there while
    // the state is torn down.
    FakeClock clock;
    AppState s;
};

}  // namespace

// ---------------------------------------------------------------------------
// Uploads

TEST_F(Media, AcknowledgementsGoToTheStartsInOrder) {
    const uint64_t first = start_upload("a.png", "horn");
    const uint64_t second = start_upload("b.ogg", "drum");
    EXPECT_EQ(first, 0xFFFFFFFFFFFF0000ull);

    // The answer brings the server's id but not the local key, so it can only be matched by order:
    // 500 goes to the lower key, which is a.png, and 501 to the next, b.ogg.
    feed(s, MessageType::MediaUploadAck, MediaUploadAck{true, 500, ""});
    feed(s, MessageType::MediaUploadAck, MediaUploadAck{true, 501, ""});
    // Still two entries, because an upload is moved from its local key to the server id rather
    // than copied. A leftover under the old key would make this four.
    ASSERT_EQ(s.pending_uploads.size(), 2u);
    EXPECT_FALSE(s.pending_uploads.count(first));
    EXPECT_FALSE(s.pending_uploads.count(second));
    EXPECT_EQ(s.pending_uploads.at(500).file_name, "a.png");
    EXPECT_EQ(s.pending_uploads.at(500).upload_id, 500u);
    EXPECT_TRUE(s.pending_uploads.at(500).acked);
    EXPECT_EQ(s.pending_uploads.at(501).file_name, "b.ogg");
    // The sounds follow their uploads to the new ids, so a later lookup by upload key still finds
    // the right pair.
    EXPECT_EQ(s.pending_soundboard_uploads[0].upload_key, 500u);
    EXPECT_EQ(s.pending_soundboard_uploads[1].upload_key, 501u);

    // A repeated acknowledgement only marks the filed upload again.
    s.pending_uploads.at(501).acked = false;
    // No start is waiting here, but 501 is already filed, so the answer falls to that entry.
    feed(s, MessageType::MediaUploadAck, MediaUploadAck{true, 501, ""});
    EXPECT_TRUE(s.pending_uploads.at(501).acked);
    EXPECT_EQ(s.pending_uploads.size(), 2u);

    // With nothing waiting, a further acknowledgement changes nothing.
    feed(s, MessageType::MediaUploadAck, MediaUploadAck{true, 502, ""});
    EXPECT_EQ(s.pending_uploads.size(), 2u);
    EXPECT_TRUE(s.toasts.empty());
}

TEST_F(Media, RejectionDropsTheOldestStartAndItsSound) {
    start_upload("file.bin");
    const uint64_t sound = start_upload("horn.ogg", "horn");
    start_upload("later.ogg", "later");
    feed(s, MessageType::MediaUploadAck, MediaUploadAck{true, 700, ""});  // the file
    // The first start is already filed under 700, so the oldest one still waiting is the horn. The
    // rejection carries id 0, so again only the order tells which upload it means.
    feed(s, MessageType::MediaUploadAck, MediaUploadAck{false, 0, "Too large"});

    EXPECT_FALSE(s.pending_uploads.count(sound));
    // What remains is the file under 700 and later.ogg under its local key.
    EXPECT_EQ(s.pending_uploads.size(), 2u);
    // The reason is shown in two places: the soundboard status, because the dropped upload was a
    // sound, and a toast.
    EXPECT_EQ(s.soundboard_upload_status, "Upload failed: Too large");
    ASSERT_EQ(s.pending_soundboard_uploads.size(), 1u);
    EXPECT_EQ(s.pending_soundboard_uploads[0].name, "later");
    ASSERT_EQ(s.toasts.size(), 1u);
    EXPECT_EQ(s.toasts[0].text, "Upload failed: Too large");
    EXPECT_EQ(s.toasts[0].color, kRed);
    EXPECT_EQ(s.toasts[0].created_at, clock.now());

    // The next acknowledgement goes to the upload after the rejected one.
    feed(s, MessageType::MediaUploadAck, MediaUploadAck{true, 701, ""});
    // If the rejection had left the horn in place, 701 would have been given to horn.ogg, and each
    // later answer would be off by one.
    EXPECT_EQ(s.pending_uploads.at(701).file_name, "later.ogg");
    EXPECT_EQ(s.pending_soundboard_uploads[0].upload_key, 701u);
}

TEST_F(Media, RejectionWithNothingPendingOnlyToasts) {
    feed(s, MessageType::MediaUploadAck, MediaUploadAck{false, 0, "No"});
    feed(s, MessageType::MediaUploadAck, MediaUploadAck{false, 0, "No"});
    EXPECT_EQ(s.toasts.size(), 2u) << "upload toasts bypass the repeat filter";
    EXPECT_TRUE(s.pending_uploads.empty());
}

TEST_F(Media, ResultMarksTheUploadCompleted) {
    const uint64_t key = start_upload("cat.png");
    feed(s, MessageType::MediaUploadAck, MediaUploadAck{true, 900, ""});
    start_upload("dog.png");
    feed(s, MessageType::MediaUploadAck, MediaUploadAck{true, 901, ""});
    feed(s, MessageType::MediaUploadResult, MediaUploadResult{false, 901, "Disk full"});
    // The newer upload fails first, which shows that results are matched by id and not by order as
    // acknowledgements are.
    EXPECT_FALSE(s.pending_uploads.count(901)) << "a failed result ends its upload";
    feed(s, MessageType::MediaUploadResult, MediaUploadResult{true, 900, ""});
    EXPECT_TRUE(s.pending_uploads.at(900).done);
    // The upload id doubles as the media id once the upload has completed.
    EXPECT_EQ(s.pending_uploads.at(900).media_id, 900u);
    ASSERT_EQ(s.toasts.size(), 2u);
    EXPECT_EQ(s.toasts[0].text, "Upload failed: Disk full");
    EXPECT_EQ(s.toasts[1].text, "Uploaded cat.png");
    EXPECT_EQ(s.toasts[1].color, kGreen);

    // A result naming no pending upload changes nothing.
    feed(s, MessageType::MediaUploadResult, MediaUploadResult{true, key, ""});
    feed(s, MessageType::MediaUploadResult, MediaUploadResult{true, 12345, ""});
    EXPECT_EQ(s.toasts.size(), 2u);
}

TEST_F(Media, DeliveryReceiptsAndWhitelist) {
    feed(s, MessageType::MediaDeliveredNotify, MediaDeliveredNotify{77});
    feed(s, MessageType::MediaDeliveredNotify, MediaDeliveredNotify{77});
    // Receipts are kept as a set, so a repeated one has no further effect.
    EXPECT_EQ(s.delivered_media, (std::unordered_set<uint64_t>{77}));

    // An old entry is put in first to show that the answer replaces the list instead of adding to
    // it: the empty list received must leave nothing of .exe behind.
    s.file_whitelist = {".exe"};
    feed(s, MessageType::FileWhitelistGetResponse, FileWhitelistGetResponse{2, {}, 25, 512});
    EXPECT_EQ(s.file_whitelist_mode, 2);
    EXPECT_TRUE(s.file_whitelist.empty());
    EXPECT_EQ(s.max_upload_size, 25u);
    EXPECT_EQ(s.max_avatar_size, 512u);
    EXPECT_TRUE(s.file_whitelist_loaded);

    feed(s, MessageType::FileWhitelistSetResponse, FileWhitelistSetResponse{false, "Not allowed"});
    // A refused change leaves the loaded settings valid. Only an accepted one clears the flag,
    // since the copy held here may then differ from the server's.
    EXPECT_TRUE(s.file_whitelist_loaded);
    EXPECT_EQ(s.toasts.back().text, "Whitelist update failed: Not allowed");
    feed(s, MessageType::FileWhitelistSetResponse, FileWhitelistSetResponse{true, ""});
    EXPECT_FALSE(s.file_whitelist_loaded);
    EXPECT_EQ(s.toasts.back().text, "File whitelist updated.");
}

TEST_F(Media, LinkPreviewsFiledByUrl) {
    // Plays one request and its answer. The url is marked as requested first, and the mark must be
    // gone afterwards whether the answer succeeded or failed, otherwise the link would look as if
    // it were still being fetched.
    auto answer = [&](const std::string& url, const std::string& title, std::vector<uint8_t> image, bool ok) {
        LinkPreviewResponse m;
        m.preview.url = url;
        m.preview.title = title;
        m.preview.image_data = std::move(image);
        m.success = ok;
        s.link_preview_requested.insert(url);
        feed(s, MessageType::LinkPreviewResponse, m);
        EXPECT_FALSE(s.link_preview_requested.count(url));
    };
    answer("https://a.example", "A page", {1, 2, 3}, true);
    ASSERT_TRUE(s.link_previews.count("https://a.example"));
    EXPECT_EQ(s.link_previews["https://a.example"].title, "A page");
    EXPECT_TRUE(s.link_previews["https://a.example"].image_data.empty()) << "the bytes are kept once";
    // The image is filed in a map of its own under the same url, and the copy inside the preview
    // is emptied.
    EXPECT_EQ(s.link_preview_images["https://a.example"], (std::vector<uint8_t>{1, 2, 3}));

    // Two ways to fail: the first answer reports success but has neither title nor image, so there
    // is nothing to show; the second has a title but reports failure. Both urls must be recorded
    // as failed and neither kept as a preview.
    answer("https://b.example", "", {}, true);
    answer("https://c.example", "Title", {}, false);
    EXPECT_TRUE(s.link_preview_failed.count("https://b.example"));
    EXPECT_TRUE(s.link_preview_failed.count("https://c.example"));
    EXPECT_FALSE(s.link_previews.count("https://b.example"));
    EXPECT_FALSE(s.link_preview_images.count("https://c.example"));
}

TEST_F(Media, ImageAutoloadPolicy) {
    constexpr uint32_t kOwnId = 1, kFriendId = 2, kStranger = 3;
    s.own_user_id = kOwnId;
    s.friends.resize(1);
    s.friends[0].user_id = kFriendId;
    s.friends[0].friend_state = friendship::kFriends;
    // The friend lookup uses an index derived from the list. The list was edited directly here, so
    // the index has to be marked for rebuilding or the friend would be judged a stranger.
    s.friend_index_dirty = true;
    s.autoload_allowed_media.insert(55);

    struct Case {
        int32_t setting;
        uint64_t media;
        uint32_t sender;
        bool in_dm;
        bool expected;
    };
    // Read as rules: 0 and below loads everything; 1 loads images from friends, in DMs and those
    // allowed one by one; 2 loads only the user's own and the allowed ones. For example, media 1
    // from a stranger loads in a DM under 1 but not under 2, while media 55 loads under both.
    // Setting 3 refuses even a friend in a DM, so an unknown higher value does not open things up.
    const Case cases[] = {
        {0, 1, kStranger, false, true},   {-1, 1, kStranger, false, true},
        {2, 1, kOwnId, false, true},      {2, 55, kStranger, false, true},
        {2, 1, kStranger, true, false},   {2, 1, kFriendId, false, false},
        {2, 0, kStranger, false, false},  {1, 1, kFriendId, false, true},
        {1, 1, kStranger, false, false},  {1, 1, kStranger, true, true},
        {1, 55, kStranger, false, true},  {3, 1, kFriendId, true, false},
    };
    for (const Case& c : cases) {
        s.image_autoload = c.setting;
        EXPECT_EQ(s.may_autoload_image(c.media, c.sender, c.in_dm), c.expected)
            << "setting " << c.setting << " media " << c.media << " sender " << c.sender << " dm " << c.in_dm;
    }
}

// ---------------------------------------------------------------------------
// Voice keys

class VoiceKeys : public ::testing::Test {
protected:
    void SetUp() override {
        // The sealed blobs and the keys they should open to come from a separate script, so the
        // tests check the format itself and not merely that the client agrees with its own
        // sealing.
        ref = jevtest::reference_samples("state_voice_keys.py");
        // The whole sample is copied into a fixed array, so the script's tokens must not be longer
        // than a SessionToken.
        std::copy(ref["token"].begin(), ref["token"].end(), token.begin());
        std::copy(ref["foreign_token"].begin(), ref["foreign_token"].end(), foreign.begin());
        // Opening a key depends on the own session token, so it has to be in place before the
        // first distribution arrives.
        s.voice_session_token = token;
        s.voice_channel_id = 7;
    }

    // The version, recipient and channel are what the message claims, while the sample name picks
    // what was really sealed. Keeping them apart lets a test send a claim that does not match the
    // blob.
    void distribute(uint32_t version, const std::string& sealed, const SessionToken& to, uint32_t channel = 7) {
        // The map returns an empty blob for a name it does not hold, so the names used in the
        // tests must match those the script writes.
        feed(s, MessageType::VoiceChannelKeyDistribute, VoiceChannelKeyDistribute{channel, version, to, ref[sealed]});
    }

    std::map<std::string, std::vector<uint8_t>> ref;
    SessionToken token{}, foreign{};
    AppState s;
};

// Versions only move forward. The sequence 3, 2, 3, 4 leaves version 4 current and key 3 as the
// previous one; the late 2 and the repeated 3 touch neither slot.
TEST_F(VoiceKeys, KeysOpenAndRotateForward) {
    distribute(3, "sealed3", token);
    ASSERT_TRUE(s.voice_keys.count(7));
    EXPECT_EQ(s.voice_keys[7].version, 3u);
    EXPECT_EQ(s.voice_keys[7].current_key, ref["key3"]);
    EXPECT_TRUE(s.voice_keys[7].previous_key.empty());

    distribute(2, "sealed2", token);
    EXPECT_EQ(s.voice_keys[7].version, 3u) << "an older key is ignored";
    EXPECT_EQ(s.voice_keys[7].current_key, ref["key3"]);
    distribute(3, "sealed3", token);
    // If a repeat were treated as a rotation, key 3 would be pushed into the previous slot as
    // well.
    EXPECT_TRUE(s.voice_keys[7].previous_key.empty()) << "a repeat changes nothing";

    distribute(4, "sealed4", token);
    EXPECT_EQ(s.voice_keys[7].version, 4u);
    EXPECT_EQ(s.voice_keys[7].current_key, ref["key4"]);
    EXPECT_EQ(s.voice_keys[7].previous_key, ref["key3"]);
}

TEST_F(VoiceKeys, KeysThatAreNotOursOrDoNotOpenAreIgnored) {
    // Checks for the entry before reading it, because indexing the map would create one. Version 0
    // stands for no key stored.
    auto stored_version = [&] { return s.voice_keys.count(7) ? s.voice_keys[7].version : 0u; };
    distribute(3, "sealed3_foreign", foreign);  // another member's key, sealed for that member
    EXPECT_EQ(stored_version(), 0u);
    distribute(3, "sealed3_foreign", token);  // claims to be ours but is sealed under another token
    EXPECT_EQ(stored_version(), 0u);
    distribute(5, "sealed5_as_6", token);  // the AAD names version 6
    EXPECT_EQ(stored_version(), 0u);
    distribute(3, "sealed3", token, 8);  // the AAD names channel 7
    // Accepts an entry for channel 8 as long as it holds no key.
    EXPECT_FALSE(s.voice_keys.count(8) && !s.voice_keys[8].current_key.empty());
    distribute(9, "short_key", token);  // opens, but is not 32 bytes
    EXPECT_EQ(stored_version(), 0u);
    // The blob refused as version 5 opens as version 6, so it was the bound version that failed
    // before and not the blob. It also shows that the refused version 9 left no trace: had it been
    // recorded, 6 would now be ignored as older.
    distribute(6, "sealed5_as_6", token);
    EXPECT_EQ(stored_version(), 6u);
    EXPECT_EQ(s.voice_keys[7].current_key, std::vector<uint8_t>(32, 5));
}

// ---------------------------------------------------------------------------
// Voice channels and the soundboard

TEST(Voice, JoinAnswers) {
    AppState s;
    s.voice_channel_id = 4;
    VoiceJoinResponse ok;
    ok.success = true;
    ok.udp_port = 9000;
    ok.session_token.fill(3);
    ok.max_bitrate_kbps = 96;
    feed(s, MessageType::VoiceJoinResponse, ok);
    EXPECT_EQ(s.voice_udp_port, 9000);
    EXPECT_EQ(s.voice_bitrate_limit, 96u);
    EXPECT_EQ(s.voice_session_token, ok.session_token);

    // A refusal resets the channel, port and token, so nothing of the earlier join lingers. Its
    // bitrate of 128 is not taken over, and the limit stays at 96.
    feed(s, MessageType::VoiceJoinResponse, VoiceJoinResponse{false, 0, {}, "", 128});
    EXPECT_EQ(s.voice_channel_id, 0u);
    EXPECT_EQ(s.voice_udp_port, 0);
    EXPECT_EQ(s.voice_session_token, SessionToken{});
    EXPECT_EQ(s.voice_bitrate_limit, 96u);
    ASSERT_EQ(s.toasts.size(), 1u);
    // The refusal had no reason text, so a general message takes its place. The next refusal
    // brings one, and that is shown as it came.
    EXPECT_EQ(s.toasts[0].text, "Could not join the voice channel");

    feed(s, MessageType::VoiceJoinResponse, VoiceJoinResponse{false, 0, {}, "Channel full", 128});
    EXPECT_EQ(s.toasts.back().text, "Channel full");
}

TEST(Voice, MemberListsAndWhisperTargets) {
    AppState s;
    s.voice_channel_id = 4;
    s.whisper_targets = {2, 3};
    VoiceUserList list;
    list.channel_id = 4;
    list.users.push_back(VoiceStateUpdate{2, 4, "bo", true, false, true, SessionToken{9}});
    // A list for the user's own channel also prunes the whisper targets: of 2 and 3 only user 2 is
    // in it, so 3 is dropped.
    feed(s, MessageType::VoiceUserList, list);
    ASSERT_EQ(s.voice_users[4].size(), 1u);
    EXPECT_EQ(s.voice_users[4][0].username, "bo");
    EXPECT_TRUE(s.voice_users[4][0].muted);
    EXPECT_TRUE(s.voice_users[4][0].speaking);
    EXPECT_EQ(s.voice_users[4][0].session_token[0], 9);
    EXPECT_EQ(s.whisper_targets, (std::unordered_set<uint32_t>{2}));

    // Another channel's list leaves the own whisper targets alone.
    VoiceUserList other;
    other.channel_id = 5;
    other.users.push_back(VoiceStateUpdate{8, 5, "x", false, false, false, {}});
    // User 2 is missing from this list too, so pruning without comparing the channel would wrongly
    // empty the targets.
    feed(s, MessageType::VoiceUserList, other);
    EXPECT_EQ(s.whisper_targets.size(), 1u);

    list.users.clear();
    feed(s, MessageType::VoiceUserList, list);
    // An empty list removes the channel's entry altogether instead of leaving an empty one.
    // Whisper states below follow the same rule.
    EXPECT_FALSE(s.voice_users.count(4));
    EXPECT_TRUE(s.whisper_targets.empty());

    feed(s, MessageType::VoiceWhisperState, VoiceWhisperState{8, {1, 2}});
    EXPECT_EQ(s.whisper_states[8], (std::vector<uint32_t>{1, 2}));
    feed(s, MessageType::VoiceWhisperState, VoiceWhisperState{8, {}});
    EXPECT_FALSE(s.whisper_states.count(8));

    feed(s, MessageType::VoiceInviteReceived, VoiceInviteReceived{4, "Lounge", 2, "bo"});
    feed(s, MessageType::VoiceInviteReceived, VoiceInviteReceived{4, "Lounge", 2, "bo"});
    EXPECT_EQ(s.voice_invites.size(), 1u) << "one open invitation per sender and channel";
}

// A flood of invitations keeps a few open modals of bounded text, the newest, and counts the rest.
TEST(Voice, InvitationFloodIsCappedAndCounted) {
    // The limits are read from AppState so the expectations follow a change to them. The last case
    // holds only while the cap is below its 80 distinct invitations.
    const size_t cap = AppState::kMaxVoiceInvites;
    const size_t name_cap = AppState::kMaxVoiceInviteNameBytes;
    // In the last case 40 senders times 2 channels make 80 distinct invitations, sent three times.
    // By the time one comes round again it has been pushed out, so it counts as new: 240 arrive,
    // the cap is kept and the rest are counted as dropped. In the first case the repeat is still
    // open, so 20000 arrivals leave one entry and no drops.
    const struct {
        const char* what;
        uint32_t senders, channels, repeats;
        size_t kept, dropped;
    } cases[] = {
        {"one sender, one channel, repeated", 1, 1, 20000, 1, 0},
        {"one sender, many channels", 1, 3000, 1, cap, 3000 - cap},
        {"many senders, one channel", 23000, 1, 1, cap, 23000 - cap},
        {"many senders and channels, repeated", 40, 2, 3, cap, 3 * 80 - cap},
    };
    const std::string big(4096, 'x');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AppState s;
        for (uint32_t rep = 0; rep < c.repeats; ++rep)
            for (uint32_t from = 1; from <= c.senders; ++from)
                for (uint32_t ch = 1; ch <= c.channels; ++ch)
                    feed(s, MessageType::VoiceInviteReceived,
                         VoiceInviteReceived{ch, big + std::to_string(ch), from, big + std::to_string(from)});
        ASSERT_EQ(s.voice_invites.size(), c.kept);
        EXPECT_EQ(s.voice_invites_dropped, c.dropped);
        size_t text = 0;
        for (const VoiceInviteReceived& v : s.voice_invites) {
            EXPECT_LE(v.channel_name.size(), name_cap);
            EXPECT_LE(v.from_username.size(), name_cap);
            text += v.channel_name.size() + v.from_username.size();
        }
        // Follows from the bounds above: at most cap invitations with two names each, however much
        // text was sent.
        EXPECT_LE(text, cap * 2 * name_cap);
        const VoiceInviteReceived& newest = s.voice_invites.back();
        // Senders and channels count upwards, so the last one fed has the highest number of both.
        EXPECT_EQ(newest.from_user_id, c.senders) << "the newest is kept";
        EXPECT_EQ(newest.channel_id, c.channels);
    }
    // A name is cut where a character starts, never inside one.
    AppState s;
    // Each of these characters takes two bytes, which makes the place of the cut visible.
    std::string accents;
    while (accents.size() < 2 * name_cap) accents += "\xC3\xA9";  // é
    feed(s, MessageType::VoiceInviteReceived, VoiceInviteReceived{1, "x" + accents, 2, accents});
    ASSERT_EQ(s.voice_invites.size(), 1u);
    EXPECT_EQ(s.voice_invites[0].from_username, accents.substr(0, name_cap));
    // The leading x shifts every character by one byte, so a cut at the limit would fall inside
    // one. The cut moves back by a byte: with a limit of 64, for example, x plus 62 bytes would
    // stay, 63 in all. The other name fits the limit exactly.
    EXPECT_EQ(s.voice_invites[0].channel_name, "x" + accents.substr(0, name_cap - 2));
}

TEST(Voice, SoundboardPlayHonoursMutes) {
    AppState s;
    // A volume of zero mutes that user, so the sound is not queued at all. Users without an entry,
    // such as 0 and 9, are heard.
    s.soundboard_user_volumes[5] = 0.0f;
    s.soundboard_user_volumes[6] = 0.5f;
    feed(s, MessageType::SoundboardPlay, SoundboardPlay{1, 5});
    feed(s, MessageType::SoundboardPlay, SoundboardPlay{2, 6});
    feed(s, MessageType::SoundboardPlay, SoundboardPlay{3, 0});
    feed(s, MessageType::SoundboardPlay, SoundboardPlay{4, 9});
    EXPECT_EQ(s.soundboard_play_queue,
              (std::vector<std::pair<uint32_t, uint32_t>>{{2, 6}, {3, 0}, {4, 9}}));
    s.soundboard_muted = true;
    feed(s, MessageType::SoundboardPlay, SoundboardPlay{5, 0});
    // The general mute stops the sound before it is queued, so it cannot play later when the mute
    // is lifted.
    EXPECT_EQ(s.soundboard_play_queue.size(), 3u);
}

TEST(Voice, SoundboardListAndAnswers) {
    AppState s;
    SoundboardListResponse list;
    list.sounds.push_back(SoundboardEntry{1, "horn", 10, 1.5f, ""});
    feed(s, MessageType::SoundboardListResponse, list);
    EXPECT_FALSE(s.soundboard_stale);
    EXPECT_TRUE(s.soundboard_loaded);
    EXPECT_EQ(s.soundboard.size(), 1u);

    // This message has no body, so it is passed in directly with a null pointer and zero length.
    // It only marks the list as out of date.
    s.handle_message(MessageType::SoundboardUpdate, nullptr, 0);
    EXPECT_TRUE(s.soundboard_stale);

    s.soundboard_stale = false;
    feed(s, MessageType::SoundboardUploadResponse, SoundboardUploadResponse{false, 0, "Too long"});
    EXPECT_EQ(s.soundboard_upload_status, "Upload failed: Too long");
    // A failed upload or deletion changed nothing on the server, so the list stays current. Only
    // success marks it stale.
    EXPECT_FALSE(s.soundboard_stale);
    feed(s, MessageType::SoundboardUploadResponse, SoundboardUploadResponse{true, 3, ""});
    EXPECT_EQ(s.soundboard_upload_status, "Sound uploaded successfully!");
    EXPECT_TRUE(s.soundboard_stale);

    s.soundboard_stale = false;
    feed(s, MessageType::SoundboardDeleteResponse, SoundboardDeleteResponse{false, "No"});
    EXPECT_FALSE(s.soundboard_stale);
    feed(s, MessageType::SoundboardDeleteResponse, SoundboardDeleteResponse{true, ""});
    EXPECT_TRUE(s.soundboard_stale);
}

// ---------------------------------------------------------------------------
// DM calls

namespace {

constexpr uint32_t kMe = 1;

// One record serves all three kinds of step. The fields a kind does not use keep their defaults,
// which lets the case table stay short.
struct CallEvent {
    enum Kind { Dial, Offer, State } kind;
    uint32_t call_id = 0;
    uint32_t caller_or_state = 0;  // caller id for an offer, state for a state record
    const char* name = "";
    uint8_t token = 0;
    uint16_t port = 0;
};

CallEvent dial() { return {CallEvent::Dial}; }
CallEvent offer(uint32_t call, uint32_t caller, const char* name, uint8_t token = 0, uint16_t port = 0) {
    return {CallEvent::Offer, call, caller, name, token, port};
}
CallEvent state(uint32_t call, uint8_t st) { return {CallEvent::State, call, st}; }

// The steps of one scenario and the expected end of both call slots: the main one and the one for
// a second incoming call. Id 0 with state 0 means an empty slot.
struct CallCase {
    const char* what;
    std::vector<CallEvent> events;
    uint32_t call_id;
    uint8_t call_state;
    uint32_t incoming_id;
    uint8_t incoming_state;
    std::vector<std::string> toasts;
};

void run(AppState& s, const CallEvent& e) {
    switch (e.kind) {
    case CallEvent::Dial:
        // Dialling is a local action and not a message, so the state is set by hand. The call id
        // stays 0 until the server's offer supplies it.
        s.dm_call.state = dm_call::kRinging;  // the calling action rings the partner before the server confirms
        return;
    case CallEvent::Offer: {
        DmCallOffer m;
        m.conversation_id = 70;
        m.caller_id = e.caller_or_state;
        m.caller_name = e.name;
        m.session_token.fill(e.token);
        m.udp_port = e.port;
        m.call_id = e.call_id;
        feed(s, MessageType::DmCallOffer, m);
        return;
    }
    case CallEvent::State: {
        DmCallState m;
        m.call_id = e.call_id;
        m.conversation_id = 70;
        m.state = uint8_t(e.caller_or_state);
        m.participant_ids = {kMe, 2};
        feed(s, MessageType::DmCallState, m);
        return;
    }
    }
}

}  // namespace

TEST(DmCalls, StateMachine) {
    // States are 0 for ended, 1 for ringing and 2 for in progress. In the third-call case, 10 is
    // answered, 20 takes the second slot and 30 finds both taken. When 10 ends, 20 moves to the
    // main slot still ringing, hence 20 and 1 with an empty second slot. No toast appears, because
    // 10 had been answered.
    const CallCase cases[] = {
        {"a call to the user ends while ringing", {offer(10, 2, "bo"), state(10, 0)}, 0, 0, 0, 0,
         {"Missed call from bo"}},
        {"the user's own call ends unanswered", {dial(), offer(11, kMe, "me"), state(11, 0)}, 0, 0, 0, 0,
         {"Call not answered"}},
        {"an answered call ends quietly", {offer(10, 2, "bo"), state(10, 2), state(10, 0)}, 0, 0, 0, 0, {}},
        {"a third call is dropped; the ringing one moves up when the first ends",
         {offer(10, 2, "bo"), state(10, 2), offer(20, 3, "cy"), offer(30, 4, "di"), state(10, 0)}, 20, 1, 0, 0,
         {}},
        {"the second ringing call ends", {offer(10, 2, "bo"), state(10, 2), offer(20, 3, "cy"), state(20, 0)}, 10,
         2, 0, 0, {"Missed call from cy"}},
        {"a repeated offer of the ringing second call changes nothing",
         {offer(10, 2, "bo"), state(10, 2), offer(20, 3, "cy"), offer(20, 3, "cy")}, 10, 2, 20, 1, {}},
        {"states of unknown calls are ignored", {offer(10, 2, "bo"), state(99, 2), state(0, 2)}, 10, 1, 0, 0, {}},
        {"an idle slot is not brought to life by call id 0", {state(0, 2)}, 0, 0, 0, 0, {}},
        {"a ringing second call keeps ringing while the first rings too",
         {offer(10, 2, "bo"), offer(20, 3, "cy"), state(10, 0)}, 20, 1, 0, 0, {"Missed call from bo"}},
    };
    for (const CallCase& c : cases) {
        // Each case needs its own state, or calls and toasts left by one would leak into the next.
        AppState s;
        s.own_user_id = kMe;
        for (const CallEvent& e : c.events) run(s, e);
        EXPECT_EQ(s.dm_call.call_id, c.call_id) << c.what;
        EXPECT_EQ(s.dm_call.state, c.call_state) << c.what;
        EXPECT_EQ(s.incoming_dm_call.call_id, c.incoming_id) << c.what;
        EXPECT_EQ(s.incoming_dm_call.state, c.incoming_state) << c.what;
        std::vector<std::string> toasts;
        for (const auto& t : s.toasts) {
            toasts.push_back(t.text);
            EXPECT_EQ(t.color, (std::array<float, 3>{1.0f, 0.6f, 0.3f})) << c.what;
        }
        EXPECT_EQ(toasts, c.toasts) << c.what;
    }
}

TEST(DmCalls, OfferDetails) {
    AppState s;
    s.own_user_id = kMe;
    const auto t0 = std::chrono::steady_clock::time_point(std::chrono::seconds(100));
    s.steady_clock_fn = [t0] { return t0; };

    // The port is kept at once, but token 9 is held back until the call is under way.
    run(s, offer(10, 2, "bo", 9, 5000));
    EXPECT_EQ(s.dm_call.state, dm_call::kRinging);
    EXPECT_FALSE(s.dm_call.outgoing);
    EXPECT_EQ(s.dm_call.caller_name, "bo");
    EXPECT_EQ(s.dm_call.conversation_id, 70u);
    EXPECT_EQ(s.dm_call.udp_port, 5000);
    EXPECT_EQ(s.dm_call.session_token, SessionToken{}) << "a ringing call has no media yet";
    EXPECT_EQ(s.dm_call.offered_at, t0);

    run(s, state(10, 2));
    EXPECT_EQ(s.dm_call.participant_ids, (std::vector<uint32_t>{kMe, 2}));
    // A further offer with the same call id updates only the token and port. The name and the
    // state must survive, or a running call would start ringing again.
    run(s, offer(10, 2, "someone else", 4, 6000));
    EXPECT_EQ(s.dm_call.session_token[0], 4) << "the media details of the call under way";
    EXPECT_EQ(s.dm_call.udp_port, 6000);
    EXPECT_EQ(s.dm_call.caller_name, "bo");
    EXPECT_EQ(s.dm_call.state, dm_call::kInProgress);

    AppState own;
    own.own_user_id = kMe;
    run(own, dial());
    run(own, offer(11, kMe, "me", 7, 7000));
    EXPECT_TRUE(own.dm_call.outgoing);
    EXPECT_EQ(own.dm_call.state, dm_call::kRinging);
    // For the user's own call the token is stored while it still rings, unlike for an incoming
    // one.
    EXPECT_EQ(own.dm_call.session_token[0], 7);
    EXPECT_EQ(own.dm_call.udp_port, 7000);
}

// ---------------------------------------------------------------------------
// Video streams

TEST(Video, QualitySamplesKeepFiveSecondsAndSixteenAtMost) {
    AppState s;
    // The time is shared between the test and the clock function, so moving it here is seen by the
    // state.
    auto t = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::seconds(1000));
    s.steady_clock_fn = [t] { return *t; };
    for (int i = 0; i < 17; ++i) {
        VideoQualityReport r;
        // The loss value serves as a serial number that shows which samples survive.
        r.loss_percent = uint8_t(i);
        feed(s, MessageType::VideoQualityReport, r);
        *t += std::chrono::milliseconds(100);
    }
    // The 17 reports span only 1.6 seconds, so none is too old and it is the cap that drops number
    // 0.
    ASSERT_EQ(s.quality_samples.size(), 16u);
    EXPECT_EQ(s.quality_samples.front().report.loss_percent, 1);
    EXPECT_EQ(s.last_quality_report.loss_percent, 16);
    EXPECT_TRUE(s.quality_report_new);

    // Exactly five seconds old stays; older goes.
    *t = s.quality_samples.front().received_at + std::chrono::seconds(5);
    s.add_quality_report(VideoQualityReport{});
    EXPECT_EQ(s.quality_samples.front().report.loss_percent, 2) << "the cap dropped one more";
    *t += std::chrono::seconds(6);
    s.add_quality_report(VideoQualityReport{});
    // The newest earlier sample is now six seconds old, so all of them expire and only the one
    // just added remains.
    EXPECT_EQ(s.quality_samples.size(), 1u);
}

TEST(Video, StreamsStartStopAndRewatch) {
    AppState s;
    s.own_user_id = 1;
    VideoStreamStarted started{4, 2, "bo", SessionToken{5}, 1280, 720, true, 1};
    feed(s, MessageType::VideoStreamStarted, started);
    EXPECT_EQ(s.rewatch_user_id, 0u);
    // A changed volume makes it visible that a second start replaces the whole entry and puts the
    // volume back to 1.
    s.video_streams[2].volume = 0.3f;
    s.watched_streams.insert(2);
    feed(s, MessageType::VideoStreamStarted, started);
    // The stream restarted while it was being watched, so its user is noted for watching again.
    // After the first start nobody was watching, and the value stayed 0.
    EXPECT_EQ(s.rewatch_user_id, 2u);
    EXPECT_EQ(s.video_streams[2].volume, 1.0f);
    EXPECT_EQ(s.video_streams[2].width, 1280);

    VideoStreamStartResponse own;
    own.success = true;
    own.session_token.fill(8);
    own.max_bitrate_kbps = 2500;
    feed(s, MessageType::VideoStreamStartResponse, own);
    EXPECT_TRUE(s.video_streaming);
    EXPECT_TRUE(s.video_start_confirmed);
    EXPECT_EQ(s.video_bitrate_cap_kbps, 2500u);

    // User 1 is the own user, so this ends the local stream and clears its token even though no
    // entry for it exists in the list.
    feed(s, MessageType::VideoStreamStopped, VideoStreamStopped{4, 1});
    EXPECT_FALSE(s.video_streaming) << "also when the own stream was never listed";
    EXPECT_EQ(s.video_session_token, SessionToken{});
    EXPECT_TRUE(s.toasts.empty()) << "the own stream's end is no news";
    feed(s, MessageType::VideoStreamStopped, VideoStreamStopped{4, 2});
    EXPECT_TRUE(s.video_streams.empty());
    EXPECT_TRUE(s.watched_streams.count(2)) << "the viewer is stopped by the video pump";
    ASSERT_EQ(s.toasts.size(), 1u) << "the watcher is told why the viewer closes";
    EXPECT_EQ(s.toasts[0].text, "bo stopped sharing their screen");
    // A stream nobody here watched ends without a word.
    feed(s, MessageType::VideoStreamStarted, VideoStreamStarted{4, 3, "cy", SessionToken{6}, 640, 480, false, 0});
    feed(s, MessageType::VideoStreamStopped, VideoStreamStopped{4, 3});
    EXPECT_EQ(s.toasts.size(), 1u);
}

TEST(Video, WatchAnswersAndKeyframes) {
    AppState s;
    VideoWatchResponse ok{true, 2, SessionToken{6}, 640, 480, "", true, 0};
    feed(s, MessageType::VideoWatchResponse, ok);
    EXPECT_TRUE(s.watch_answer.valid);
    EXPECT_EQ(s.watch_answer.width, 640);
    EXPECT_EQ(s.watch_open_user_id, 2u);

    // Cleared by hand so that a failed answer which wrongly opened a viewer would show up.
    s.watch_open_user_id = 0;
    feed(s, MessageType::VideoWatchResponse, VideoWatchResponse{false, 3, {}, 0, 0, "Not streaming", false, 0});
    EXPECT_EQ(s.watch_open_user_id, 0u);
    ASSERT_EQ(s.toasts.size(), 1u);
    EXPECT_EQ(s.toasts[0].text, "Watch failed: Not streaming");
    EXPECT_EQ(s.toasts[0].color, kRed);

    feed(s, MessageType::VideoKeyframeRequest, VideoKeyframeRequest{9});
    EXPECT_TRUE(s.keyframe_requested);

    feed(s, MessageType::VideoStreamStartResponse, VideoStreamStartResponse{false, {}, 0, "Busy", 0});
    // The toast count stays at the one from the failed watch, so the refusal added none.
    EXPECT_FALSE(s.video_streaming);
    EXPECT_EQ(s.toasts.size(), 1u) << "a refused own stream is only logged";
}

