// The dispatcher: every handled type, unknown types, the version bits, the queue caps, and that
// a payload which does not decode changes nothing.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "client/state/app_state.h"
#include "state_test_util.h"
#include "client/state/connection_codes.h"

using namespace quarn;
using quarn::client::AppState;
using statetest::feed;
using statetest::fingerprint;
namespace conn = quarn::client::conn;

namespace {

// Feeds AppState raw message bytes and checks what changes in the model. A table pairs message
// types with a decoder for the record each one carries; two tests walk it, one to find payloads
// the decoder refuses, the other to compare what the model accepts in each connection state. Where
// nothing may change, a filled model is fingerprinted before and after the call; the other tests
// start from an empty model and read its fields. handle_message is driven directly for decoding
// and queue limits, while handle_received is used where the connection state decides, so
// connection_state has to be set before that call.
template <class T>
bool decodes(BinaryReader& r) {
    // The record is thrown away: the caller needs just the success flag, and a decoder that stops
    // halfway leaves its partial values here and not in a model.
    T record;
    return deserialize(r, record);
}

// A plain function pointer lets one array hold decoders for unrelated record types. The type and
// its record are paired by hand because they are not one to one: ChannelUserJoined and
// ChannelUserLeft share ChannelUserEvent, and the user banner answers reuse the avatar records.
struct Decoder {
    MessageType type;
    bool (*decode)(BinaryReader&);
};

// Every type the dispatcher handles, with the record its payload carries.
const Decoder kDecoders[] = {
    {MessageType::AuthLoginResponse, &decodes<AuthLoginResponse>},
    {MessageType::AuthRegisterResponse, &decodes<AuthRegisterResponse>},
    {MessageType::Auth2faRequired, &decodes<Auth2faRequired>},
    {MessageType::Auth2faResult, &decodes<Auth2faResult>},
    {MessageType::TotpSetupResponse, &decodes<TotpSetupResponse>},
    {MessageType::TotpConfirmResponse, &decodes<TotpConfirmResponse>},
    {MessageType::TotpDisableResponse, &decodes<TotpDisableResponse>},
    {MessageType::TotpAdminResetResponse, &decodes<TotpAdminResetResponse>},
    {MessageType::ServerHello, &decodes<ServerHello>},
    {MessageType::PasswordChangeResponse, &decodes<PasswordChangeResponse>},
    {MessageType::ChannelListResponse, &decodes<ChannelListResponse>},
    {MessageType::ChannelCreateResponse, &decodes<ChannelCreateResponse>},
    {MessageType::ChannelUserJoined, &decodes<ChannelUserEvent>},
    {MessageType::ChannelUserLeft, &decodes<ChannelUserEvent>},
    {MessageType::EncryptedChannelAddMemberResponse, &decodes<EncryptedChannelAddMemberResponse>},
    {MessageType::TextMessageBroadcast, &decodes<TextMessageBroadcast>},
    {MessageType::TextMessageHistoryResponse, &decodes<TextMessageHistoryResponse>},
    {MessageType::TypingBroadcast, &decodes<TypingBroadcast>},
    {MessageType::MessagePinBroadcast, &decodes<MessagePinBroadcast>},
    {MessageType::PinnedMessagesResponse, &decodes<PinnedMessagesResponse>},
    {MessageType::MessageSearchResponse, &decodes<MessageSearchResponse>},
    {MessageType::ChannelReadMarkersSync, &decodes<ChannelReadMarkersSync>},
    {MessageType::ChannelReadMarkerUpdated, &decodes<ChannelReadMarkerUpdated>},
    {MessageType::ChannelBacklogSinceResponse, &decodes<ChannelBacklogSinceResponse>},
    {MessageType::ChannelEventsSinceResponse, &decodes<ChannelEventsSinceResponse>},
    {MessageType::MediaUploadAck, &decodes<MediaUploadAck>},
    {MessageType::MediaUploadResult, &decodes<MediaUploadResult>},
    {MessageType::MediaDownloadStart, &decodes<MediaDownloadStart>},
    {MessageType::MediaDownloadChunk, &decodes<MediaDownloadChunk>},
    {MessageType::MediaDownloadComplete, &decodes<MediaDownloadComplete>},
    {MessageType::MediaDownloadError, &decodes<MediaDownloadError>},
    {MessageType::MediaDeliveredNotify, &decodes<MediaDeliveredNotify>},
    {MessageType::VoiceJoinResponse, &decodes<VoiceJoinResponse>},
    {MessageType::VoiceStateUpdate, &decodes<VoiceStateUpdate>},
    {MessageType::VoiceUserList, &decodes<VoiceUserList>},
    {MessageType::VoiceInviteReceived, &decodes<VoiceInviteReceived>},
    {MessageType::VoiceWhisperState, &decodes<VoiceWhisperState>},
    {MessageType::VoiceChannelKeyDistribute, &decodes<VoiceChannelKeyDistribute>},
    {MessageType::UserListResponse, &decodes<UserListResponse>},
    {MessageType::HeartbeatPong, &decodes<HeartbeatPong>},
    {MessageType::VersionMismatch, &decodes<VersionMismatch>},
    {MessageType::ServerNotice, &decodes<ServerNotice>},
    {MessageType::FriendRequestReceived, &decodes<FriendRequestReceived>},
    {MessageType::FriendListResponse, &decodes<FriendListResponse>},
    {MessageType::FriendStatusUpdate, &decodes<FriendStatusUpdate>},
    {MessageType::FriendRequestResult, &decodes<FriendRequestResult>},
    {MessageType::PublicKeyUploadAck, &decodes<PublicKeyUploadAck>},
    {MessageType::PublicKeyResponse, &decodes<PublicKeyResponse>},
    {MessageType::UserBlockList, &decodes<UserBlockList>},
    {MessageType::DmConversationCreated, &decodes<DmConversationCreated>},
    {MessageType::DmConversationListResponse, &decodes<DmConversationListResponse>},
    {MessageType::DmDeliver, &decodes<DmDeliver>},
    {MessageType::DmHistorySync, &decodes<DmHistorySync>},
    {MessageType::DmReadReceiptSync, &decodes<DmReadReceiptSync>},
    {MessageType::DmCallOffer, &decodes<DmCallOffer>},
    {MessageType::DmCallState, &decodes<DmCallState>},
    {MessageType::DmReactionBroadcast, &decodes<DmReactionBroadcast>},
    {MessageType::RoleListResponse, &decodes<RoleListResponse>},
    {MessageType::RoleAssignResponse, &decodes<RoleAssignResponse>},
    {MessageType::MessageDeleteBroadcast, &decodes<MessageDeleteBroadcast>},
    {MessageType::UserMoveResponse, &decodes<UserMoveResponse>},
    {MessageType::UserMuteBroadcast, &decodes<UserMuteBroadcast>},
    {MessageType::ChannelUpdateResponse, &decodes<ChannelUpdateResponse>},
    {MessageType::MyPermissions, &decodes<MyPermissions>},
    {MessageType::MessageEditBroadcast, &decodes<MessageEditBroadcast>},
    {MessageType::RoleCreateResponse, &decodes<RoleCreateResponse>},
    {MessageType::RoleUpdateResponse, &decodes<RoleUpdateResponse>},
    {MessageType::RoleDeleteResponse, &decodes<RoleDeleteResponse>},
    {MessageType::UserKickResponse, &decodes<UserKickResponse>},
    {MessageType::UserBanResponse, &decodes<UserBanResponse>},
    {MessageType::UserUnbanResponse, &decodes<UserUnbanResponse>},
    {MessageType::BanListResponse, &decodes<BanListResponse>},
    {MessageType::FileWhitelistGetResponse, &decodes<FileWhitelistGetResponse>},
    {MessageType::FileWhitelistSetResponse, &decodes<FileWhitelistSetResponse>},
    {MessageType::AuditLogResponse, &decodes<AuditLogResponse>},
    {MessageType::IpBanResponse, &decodes<IpBanResponse>},
    {MessageType::IpUnbanResponse, &decodes<IpUnbanResponse>},
    {MessageType::IpBanListResponse, &decodes<IpBanListResponse>},
    {MessageType::ChannelPermOverrideSetResponse, &decodes<ChannelPermOverrideSetResponse>},
    {MessageType::ChannelPermOverrideListResponse, &decodes<ChannelPermOverrideListResponse>},
    {MessageType::MotdGetResponse, &decodes<MotdGetResponse>},
    {MessageType::MotdSetResponse, &decodes<MotdSetResponse>},
    {MessageType::ConnectionLogResponse, &decodes<ConnectionLogResponse>},
    {MessageType::ChannelRemoveUserResponse, &decodes<ChannelRemoveUserResponse>},
    {MessageType::ChannelPurgeResponse, &decodes<ChannelPurgeResponse>},
    {MessageType::UserAccountDisableResponse, &decodes<UserAccountDisableResponse>},
    {MessageType::UserApproveResponse, &decodes<UserApproveResponse>},
    {MessageType::UserDenyResponse, &decodes<UserDenyResponse>},
    {MessageType::PendingUsersResponse, &decodes<PendingUsersResponse>},
    {MessageType::VideoStreamStartResponse, &decodes<VideoStreamStartResponse>},
    {MessageType::VideoStreamStarted, &decodes<VideoStreamStarted>},
    {MessageType::VideoStreamStopped, &decodes<VideoStreamStopped>},
    {MessageType::VideoWatchResponse, &decodes<VideoWatchResponse>},
    {MessageType::VideoKeyframeRequest, &decodes<VideoKeyframeRequest>},
    {MessageType::VideoQualityReport, &decodes<VideoQualityReport>},
    {MessageType::ReactionBroadcast, &decodes<ReactionBroadcast>},
    {MessageType::CustomEmojiListResponse, &decodes<CustomEmojiListResponse>},
    {MessageType::UserAvatarUploadResponse, &decodes<UserAvatarUploadResponse>},
    {MessageType::UserAvatarBroadcast, &decodes<UserAvatarBroadcast>},
    {MessageType::UserAvatarResponse, &decodes<UserAvatarResponse>},
    {MessageType::UserBioUpdateResponse, &decodes<UserBioUpdateResponse>},
    {MessageType::UserSettingResponse, &decodes<UserSettingResponse>},
    {MessageType::UserSettingsBulkResponse, &decodes<UserSettingsBulkResponse>},
    {MessageType::SoundboardUploadResponse, &decodes<SoundboardUploadResponse>},
    {MessageType::SoundboardListResponse, &decodes<SoundboardListResponse>},
    {MessageType::SoundboardPlay, &decodes<SoundboardPlay>},
    {MessageType::SoundboardDeleteResponse, &decodes<SoundboardDeleteResponse>},
    {MessageType::SoundboardUpdate, &decodes<SoundboardUpdate>},
    {MessageType::LinkPreviewResponse, &decodes<LinkPreviewResponse>},
    {MessageType::ServerThemeMessage, &decodes<ServerThemeMessage>},
    {MessageType::ServerIconUploadResponse, &decodes<ServerIconUploadResponse>},
    {MessageType::ServerIconBroadcast, &decodes<ServerIconBroadcast>},
    {MessageType::ServerBannerUploadResponse, &decodes<ServerBannerUploadResponse>},
    {MessageType::ServerBannerBroadcast, &decodes<ServerBannerBroadcast>},
    {MessageType::RoleIconUploadResponse, &decodes<RoleIconUploadResponse>},
    {MessageType::ServerSettingsResponse, &decodes<ServerSettingsResponse>},
    {MessageType::ServerSettingUpdateResponse, &decodes<ServerSettingUpdateResponse>},
    {MessageType::OwnershipTransferResponse, &decodes<OwnershipTransferResponse>},
    {MessageType::ThreadCreateResponse, &decodes<ThreadCreateResponse>},
    {MessageType::ThreadListResponse, &decodes<ThreadListResponse>},
    {MessageType::ThreadDeleteBroadcast, &decodes<ThreadDeleteBroadcast>},
    {MessageType::ThreadArchiveBroadcast, &decodes<ThreadArchiveBroadcast>},
    {MessageType::ThreadMessageBroadcast, &decodes<ThreadMessageBroadcast>},
    {MessageType::ThreadMessageHistoryResponse, &decodes<ThreadMessageHistoryResponse>},
    {MessageType::ThreadMessageEditBroadcast, &decodes<ThreadMessageEditBroadcast>},
    {MessageType::ThreadMessageDeleteBroadcast, &decodes<ThreadMessageDeleteBroadcast>},
    {MessageType::ThreadTypingBroadcast, &decodes<ThreadTypingBroadcast>},
    {MessageType::ScheduledMessageCreated, &decodes<ScheduledMessageCreated>},
    {MessageType::ScheduledMessageListResponse, &decodes<ScheduledMessageListResponse>},
    {MessageType::ScheduledMessageDeleted, &decodes<ScheduledMessageDeleted>},
    {MessageType::ScheduledMessageFired, &decodes<ScheduledMessageFired>},
    {MessageType::PollCreateResponse, &decodes<PollCreateResponse>},
    {MessageType::PollVoteBroadcast, &decodes<PollVoteBroadcast>},
    {MessageType::PollCloseBroadcast, &decodes<PollCloseBroadcast>},
    {MessageType::DmThreadCreateResponse, &decodes<DmThreadCreateResponse>},
    {MessageType::DmThreadListResponse, &decodes<DmThreadListResponse>},
    {MessageType::DmThreadDeleteBroadcast, &decodes<DmThreadDeleteBroadcast>},
    {MessageType::DmThreadMessageBroadcast, &decodes<DmThreadMessageBroadcast>},
    {MessageType::DmThreadMessageHistoryResponse, &decodes<DmThreadMessageHistoryResponse>},
    {MessageType::DmThreadTypingBroadcast, &decodes<DmThreadTypingBroadcast>},
    {MessageType::GifLibraryListResponse, &decodes<GifLibraryListResponse>},
    {MessageType::GifLibraryUpdatedBroadcast, &decodes<GifLibraryUpdatedBroadcast>},
    {MessageType::AutoModRulesResponse, &decodes<AutoModRulesResponse>},
    {MessageType::ReportMessageResponse, &decodes<ReportMessageResponse>},
    {MessageType::ReportListResponse, &decodes<ReportListResponse>},
    {MessageType::ReportCountNotify, &decodes<ReportCountNotify>},
    {MessageType::WebhookCreateResponse, &decodes<WebhookCreateResponse>},
    {MessageType::WebhookListResponse, &decodes<WebhookListResponse>},
    {MessageType::SlashCommandList, &decodes<SlashCommandList>},
    {MessageType::EphemeralMessage, &decodes<EphemeralMessage>},
    {MessageType::AccountActivityResponse, &decodes<AccountActivityResponse>},
    {MessageType::SessionReplaced, &decodes<SessionReplaced>},
    {MessageType::EncChannelMembersResponse, &decodes<EncChannelMembersResponse>},
    {MessageType::MemberGateState, &decodes<MemberGateState>},
    {MessageType::ModNotesResponse, &decodes<ModNotesResponse>},
    {MessageType::UserWarningNotify, &decodes<UserWarningNotify>},
    {MessageType::StorageStatsResponse, &decodes<StorageStatsResponse>},
    {MessageType::ServerHealthResponse, &decodes<ServerHealthResponse>},
    {MessageType::MessagePeekResponse, &decodes<MessagePeekResponse>},
    {MessageType::AdminMemberListResponse, &decodes<AdminMemberListResponse>},
    {MessageType::TotpRecoveryCodes, &decodes<TotpRecoveryCodes>},
    {MessageType::TrustedDevicesResponse, &decodes<TrustedDevicesResponse>},
    {MessageType::UserFlairSetResponse, &decodes<UserFlairSetResponse>},
    {MessageType::UserFlairList, &decodes<UserFlairList>},
    {MessageType::UserBannerUploadResponse, &decodes<UserAvatarUploadResponse>},
    {MessageType::UserBannerResponse, &decodes<UserAvatarResponse>},
    {MessageType::P2pConfig, &decodes<P2pConfig>},
    {MessageType::P2pSignal, &decodes<P2pSignal>},
    {MessageType::P2pTurnCredentials, &decodes<P2pTurnCredentials>},
    {MessageType::RendezvousFrame, &decodes<RendezvousFrame>},
};

// A model with something in most places, so that a handler that wrongly cleared or replaced a
// list would show in the fingerprint.
AppState populated() {
    // Gives each caller its own model, so a test can feed it without touching the next one. Ids
    // are set where a lookup may need them; elsewhere a default element is enough, since a lost or
    // replaced list already shows by its length.
    AppState s;
    s.own_user_id = 1;
    s.own_username = "me";
    // Messages 1 to 5 go into channel 2 from user 3, who is not the own user 1. Passing false adds
    // them as live messages, which is the way that also counts unread and fills the inbox.
    for (uint64_t i = 1; i <= 5; ++i) s.add_message(statetest::message(i, 2, 3, "hello " + std::to_string(i)), false);
    s.channels.resize(2);
    s.channels[0].channel_id = 2;
    s.channels[1].channel_id = 4;
    s.friends.resize(1);
    s.friends[0].user_id = 3;
    s.online_users.resize(3);
    s.threads[2].resize(1);
    s.thread_messages[9].resize(2);
    s.dm_conversations.resize(1);
    s.dm_messages[7].resize(3);
    s.scheduled_messages.resize(2);
    // The blocked ids 5 and 6 differ from the message author 3, so the messages above are not from
    // a blocked user.
    s.blocked_user_ids = {5, 6};
    s.roles.resize(2);
    s.bans.resize(1);
    s.pinned_messages[2].resize(1);
    s.toast_ok("start");
    return s;
}

}  // namespace

// Pins the number of rows, so adding or removing a row in the table means changing this number in
// the same edit.
TEST(Dispatch, TableCoversEveryHandledType) { EXPECT_EQ(std::size(kDecoders), 170u); }

// Draws payloads for each row, keeps those its decoder refuses, and hands exactly these to the
// dispatcher. The decoder acts as the judge, so no broken payload has to be written by hand for
// each record.
TEST(Dispatch, PayloadThatDoesNotDecodeChangesNothingForEveryType) {
    // The fixed seed makes a failure repeatable. One generator serves all rows in turn, so a row
    // added or removed in the middle gives the rows after it different payloads.
    std::mt19937 rng(12345);
    for (const Decoder& d : kDecoders) {
        int failing = 0;
        // Twelve refused payloads end the search for a type; a record that accepts nearly
        // everything gets at most 200 tries, which keeps the run bounded.
        for (int attempt = 0; attempt < 200 && failing < 12; ++attempt) {
            // Attempts 0 to 3 have exactly 0, 1, 2 and 3 bytes, so the empty and the very short
            // payloads are tried for each type; later ones have a random length from 0 to 47.
            std::vector<uint8_t> payload(attempt < 4 ? attempt : rng() % 48);
            // Each third attempt (0, 3, 6 and so on) is filled with 0xFF, which puts the largest
            // value into any unsigned length or count read from it. The others are random bytes.
            for (auto& b : payload) b = uint8_t(attempt % 3 == 0 ? 0xFF : rng());
            BinaryReader probe(payload);
            // A payload that decodes may rightly change the model, so it proves nothing here and
            // is skipped without counting as a failing one.
            if (d.decode(probe)) continue;
            ++failing;
            // A new model for each refused payload, so a change made by one cannot be hidden or
            // undone by another, and the fingerprint is taken right before the call.
            AppState s = populated();
            const std::string before = fingerprint(s);
            s.handle_message(d.type, payload.data(), payload.size());
            // The first difference ends the test and prints the type in hex and the size in
            // decimal; with the fixed seed that is enough to find the payload again.
            ASSERT_EQ(fingerprint(s), before) << "type 0x" << std::hex << uint16_t(d.type) << " payload size "
                                              << std::dec << payload.size();
        }
        // The DM-thread typing notice reads nothing, so no payload of it fails.
        if (d.type != MessageType::DmThreadTypingBroadcast && d.type != MessageType::HeartbeatPong) {
            // Guards against an empty pass: if no payload were refused, the dispatcher would not
            // have been called for that type at all. HeartbeatPong is exempt along with the typing
            // notice. EXPECT lets the loop go on and report the other types too.
            EXPECT_GT(failing, 0) << "no failing payload found for 0x" << std::hex << uint16_t(d.type);
        }
    }
    // The fingerprint does see a change that decodes.
    AppState s = populated();
    const std::string before = fingerprint(s);
    // Id 99 is not among the stored 1 to 5, so this is a new message and not a repeat that would
    // be dropped.
    feed(s, MessageType::TextMessageBroadcast, statetest::message(99, 2, 3, "new"));
    EXPECT_NE(fingerprint(s), before);
}

// The three calls share one model and one comparison at the end, so a difference here may come
// from any of them.
TEST(Dispatch, UnknownAndRequestTypesAreIgnored) {
    AppState s = populated();
    const std::string before = fingerprint(s);
    // Sixty-four zero bytes give a handler reached by mistake something to read, so that it would
    // not simply stop at an empty payload.
    const std::vector<uint8_t> junk(64, 0);
    s.handle_message(uint32_t(0x0102), junk.data(), junk.size());  // a client-to-server type
    s.handle_message(uint32_t(0x7777), junk.data(), junk.size());
    // A null pointer with length zero is a legal call: the dispatcher must not read through the
    // pointer.
    s.handle_message(uint32_t(0x0000), nullptr, 0);
    EXPECT_EQ(fingerprint(s), before);
}

TEST(Dispatch, VersionInTheHighBitsIsIgnored) {
    AppState s;
    const auto bytes = statetest::encode(statetest::message(10, 1, 2, "hi"));
    // The value is 0x00060301: 6 in the upper sixteen bits and the type 0x0301 in the lower ones.
    // Were the upper half not masked off before the lookup, the number would match no type and the
    // message would be lost.
    s.handle_message((uint32_t(6) << 16) | 0x0301u, bytes.data(), bytes.size());
    // The subscript creates an empty store when there is none, so a dropped message shows as size
    // 0 here and not as a missing key.
    ASSERT_EQ(s.channel_messages[1].size(), 1u);
}

// Feeds each queue more than it may hold, with nothing taking entries out in between: 600 signals
// against 512, 600 credentials against 64 and 1100 frames against 1024.
TEST(Dispatch, QueuesStopAtTheirCapsAndKeepWhatTheyHold) {
    AppState s;
    P2pSignal sig;
    sig.payload = {1, 2, 3};
    P2pTurnCredentials cred;
    RendezvousFrame frame;
    frame.frame = {9};
    for (uint32_t i = 0; i < 600; ++i) {
        // Link ids count up from 1, so the id of an entry tells which arrival it was.
        sig.link_id = i + 1;
        feed(s, MessageType::P2pSignal, sig);
        cred.link_id = i + 1;
        feed(s, MessageType::P2pTurnCredentials, cred);
    }
    for (uint32_t i = 0; i < 1100; ++i) feed(s, MessageType::RendezvousFrame, frame);
    ASSERT_EQ(s.p2p_signals.size(), 512u);
    // The last entry is arrival 512 and not 600: a full queue refuses the newcomer instead of
    // pushing out the oldest. Whoever drains the queue therefore still gets the earliest signals
    // in order.
    EXPECT_EQ(s.p2p_signals.back().link_id, 512u);
    ASSERT_EQ(s.turn_credentials.size(), 64u);
    // The same rule with the smaller cap: arrivals 65 to 600 were turned away.
    EXPECT_EQ(s.turn_credentials.back().link_id, 64u);
    // All frames are alike, so only the number kept can be checked here.
    EXPECT_EQ(s.rendezvous_frames.size(), 1024u);
}

// A good config is stored first, so the refused one has something to damage: after it the whole
// record must still equal the first, field by field.
TEST(Dispatch, P2pConfigReplacesWholeOnlyWhenItDecodes) {
    AppState s;
    P2pConfig c;
    c.enabled = true;
    c.stun_host = "stun.example";
    c.ice_servers = {"stun:a:1"};
    feed(s, MessageType::P2pConfig, c);
    EXPECT_TRUE(s.p2p_config_received);
    EXPECT_EQ(s.p2p_config, c);

    // Nine servers announced: more than the record allows.
    P2pConfig nine = c;
    // The host is changed as well as the list. If the handler decoded straight into the model, the
    // new host could stay behind although the list was refused, and the comparison below would
    // show it.
    nine.stun_host = "other";
    nine.ice_servers.assign(9, "stun:b:2");
    feed(s, MessageType::P2pConfig, nine);
    EXPECT_EQ(s.p2p_config, c);
}

// What each connection state acts on: before a session only the greeting, the version notice and
// the answer to a login or registration that went out (the second factor's in state 4).
TEST(Dispatch, BeforeASessionOnlyTheLoginRoadIsActedOn) {
    using Kind = AppState::PendingAuth::Kind;
    // Accepted in each state below, whatever is pending. The heartbeat answer belongs here too.
    const std::set<MessageType> always = {MessageType::ServerHello, MessageType::VersionMismatch, MessageType::HeartbeatPong};
    const std::set<MessageType> answers = {MessageType::AuthLoginResponse, MessageType::AuthRegisterResponse,
                                           MessageType::Auth2faRequired};
    // One row for each situation: the state number, the login still waiting to be sent, the types
    // accepted besides the common ones, and a flag that accepts everything once logged in.
    const struct {
        const char* what;
        int32_t state;
        // Separates the two rows in state 2. While the login is still pending, no answer can
        // belong to it and login answers are ignored; once pending is None the request has gone
        // out and they are accepted.
        Kind pending;
        std::set<MessageType> extra;
        bool all;
    } cases[] = {
        {"logged out", 0, Kind::None, {}, false},
        {"login not sent yet", 2, Kind::Login, {}, false},
        {"login sent", 2, Kind::None, answers, false},
        {"registration sent", 3, Kind::None, answers, false},
        {"second factor", 4, Kind::None, {MessageType::Auth2faResult}, false},
        {"logged in", 5, Kind::None, {}, true},
    };
    // Zeros may well decode as some of the records, so an unchanged model has to come from the
    // check of the state and not just from a failed decode.
    const std::vector<uint8_t> zeros(64, 0);
    for (const auto& c : cases) {
        for (const Decoder& d : kDecoders) {
            // Each pair of situation and type gets its own model, which also starts the
            // ignored_messages counter afresh for the exact check below.
            AppState s = populated();
            s.connection_state = c.state;
            s.pending_auth.kind = c.pending;
            // The expected answer is built from the sets alone, apart from the model's own rule.
            // For example, Auth2faResult is expected in state 4 through extra and in state 5
            // through all, and nowhere else in this table.
            const bool expected = c.all || always.count(d.type) || c.extra.count(d.type);
            EXPECT_EQ(s.expects_message(d.type), expected) << c.what << ": 0x" << std::hex << uint16_t(d.type);
            // An expected type is checked through expects_message alone. Feeding it zeros could
            // change the model quite properly, so the comparison below would not apply.
            if (expected) continue;
            // Taken after the state and the pending kind are set, so that this preparation is not
            // mistaken for an effect of the message.
            const std::string before = fingerprint(s);
            s.handle_received(uint32_t(d.type), zeros.data(), zeros.size());
            EXPECT_EQ(fingerprint(s), before) << c.what << ": 0x" << std::hex << uint16_t(d.type) << " was acted on";
            // The message is counted once as ignored while the fingerprint stays equal, so the
            // fingerprint must leave this counter out; adding it there would break the check
            // above.
            EXPECT_EQ(s.ignored_messages, 1u);
        }
    }
}

TEST(Dispatch, OutsideTextInAToastIsPrintableAndCut) {
    AppState s;
    // A server notice is not among the types accepted before a session, so without this state no
    // toast would appear.
    s.connection_state = conn::kLoggedIn;
    // Each control character becomes one space, so CR LF gives two, and the two-byte control
    // \xc2\x9b gives one. A byte that is not valid UTF-8 becomes the replacement character, as do
    // both bytes of the overlong pair \xc0\xaf. A sequence cut off at the very end is dropped
    // without a mark, while whole characters of two, three or four bytes pass unchanged.
    const struct {
        std::string sent;
        std::string shown;
    } cases[] = {
        {"\x1b[2J\x07red\r\nline\x7f", " [2J red  line "},
        {"bad \xff\xfe bytes \xc3 and \xe2\x80", "bad \xEF\xBF\xBD\xEF\xBF\xBD bytes \xEF\xBF\xBD and "},
        {"caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x98\x80 \xc2\x9b", "caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x98\x80  "},
        {"\xc0\xaf overlong", "\xEF\xBF\xBD\xEF\xBF\xBD overlong"},
        // The notice keeps its first 200 bytes; a character they cut through is left out.
        {std::string(199, 'x') + "\xc3\xa9", std::string(199, 'x')},
    };
    for (const auto& c : cases) {
        ServerNotice notice;
        notice.text = c.sent;
        const auto bytes = statetest::encode(notice);
        // Leaves the next notice as the single toast, so index 0 below is the one from this case.
        s.toasts.clear();
        s.handle_received(uint32_t(MessageType::ServerNotice), bytes.data(), bytes.size());
        ASSERT_EQ(s.toasts.size(), 1u);
        EXPECT_EQ(s.toasts[0].text, c.shown);
        EXPECT_FALSE(s.toasts[0].before_session);
    }
    // The failure text of a result toast is outside text too; a long one ends in "...".
    FriendRequestResult refused;
    refused.action = "send";
    // The error is 303 bytes: "no", one control byte and 300 letters. The control byte turns into
    // a space, the text is cut to 177 bytes (3 and 174 letters) and "..." brings it to 180; the
    // fixed words in front are not part of that limit.
    refused.error = "no\x01" + std::string(300, 'w');
    const auto bytes = statetest::encode(refused);
    s.toasts.clear();
    s.handle_received(uint32_t(MessageType::FriendRequestResult), bytes.data(), bytes.size());
    ASSERT_EQ(s.toasts.size(), 1u);
    EXPECT_EQ(s.toasts[0].text, "Friend request failed: no " + std::string(174, 'w') + "...");
}

// A login answer that asks for the password hash leaves a toast (unpinned) or a question
// (pinned); both go with the connection, a toast of the user's own stays.
TEST(Dispatch, WhatTheServerRaisedBeforeTheSessionGoesWithTheConnection) {
    // Both ways the answer can surface are run through the same steps: unpinned leaves two toasts
    // and no question, pinned leaves one toast and a question.
    for (const bool pinned : {false, true}) {
        AppState s;
        s.connection_state = conn::kLoginSent;
        s.connection_tls_pinned = pinned;
        s.last_sent_auth.kind = AppState::PendingAuth::Login;
        // Raised before any session, just like the server's toast, and yet it must survive. The
        // cleanup therefore has to tell who raised a toast and cannot go by the connection state
        // alone.
        s.toast_error("The clipboard is empty");
        AuthLoginResponse asks;
        asks.error = "Please log in again";
        asks.send_password_hash = true;
        const auto bytes = statetest::encode(asks);
        s.handle_received(uint32_t(MessageType::AuthLoginResponse), bytes.data(), bytes.size());
        // The answer itself ends the attempt. The cleanup below runs in the logged-out state,
        // which is the one in which leftovers may be dropped.
        ASSERT_EQ(s.connection_state, conn::kLoggedOut);
        ASSERT_EQ(s.confirm.has_value(), pinned);
        ASSERT_EQ(s.toasts.size(), pinned ? 1u : 2u);
        s.drop_attempt_leftovers();
        EXPECT_FALSE(s.confirm.has_value());
        ASSERT_EQ(s.toasts.size(), 1u);
        EXPECT_EQ(s.toasts[0].text, "The clipboard is empty");
        // The reason for the refusal is kept apart from the toast and the question, so it is still
        // there after the cleanup.
        EXPECT_EQ(s.auth_error, "Please log in again");
    }
    // In a session nothing is taken for a leftover.
    AppState s;
    s.connection_state = conn::kLoggedIn;
    ServerNotice notice;
    notice.text = "maintenance at noon";
    const auto bytes = statetest::encode(notice);
    s.handle_received(uint32_t(MessageType::ServerNotice), bytes.data(), bytes.size());
    // The toast came from the server and the question from the client; both must outlive the
    // cleanup, because what differs from the loop above is the logged-in state.
    s.ask_confirm("Leave?", "", "Leave", [] {});
    s.drop_attempt_leftovers();
    EXPECT_EQ(s.toasts.size(), 1u);
    EXPECT_TRUE(s.confirm.has_value());
}
