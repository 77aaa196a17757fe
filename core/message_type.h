// Every message type of the client-server protocol: the high byte is the area, the low byte the operation.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quarn {

enum class MessageType : uint16_t {
    AuthLoginRequest = 0x0100,  // out
    AuthLoginResponse = 0x0101,  // in
    AuthRegisterRequest = 0x0102,  // out
    AuthRegisterResponse = 0x0103,  // in
    Auth2faRequired = 0x0105,  // in
    Auth2faVerify = 0x0106,  // out
    Auth2faResult = 0x0107,  // in
    TotpSetupRequest = 0x0108,  // out; empty payload
    TotpSetupResponse = 0x0109,  // in
    TotpConfirm = 0x010A,  // out
    TotpConfirmResponse = 0x010B,  // in
    TotpDisable = 0x010C,  // out
    TotpDisableResponse = 0x010D,  // in
    TotpAdminReset = 0x010E,  // out
    TotpAdminResetResponse = 0x010F,  // in
    ServerHello = 0x0111,  // in
    PasswordChangeRequest = 0x0116,  // out
    PasswordChangeResponse = 0x0117,  // in

    ChannelListRequest = 0x0200,  // out; empty payload
    ChannelListResponse = 0x0201,  // in
    ChannelCreateRequest = 0x0202,  // out
    ChannelCreateResponse = 0x0203,  // in
    ChannelDeleteRequest = 0x0204,  // out
    ChannelJoin = 0x0206,  // out
    ChannelLeave = 0x0207,  // out
    ChannelUserJoined = 0x0208,  // in; record `ChannelUserEvent`
    ChannelUserLeft = 0x0209,  // in; record `ChannelUserEvent`
    EncryptedChannelAddMember = 0x020A,  // out
    EncryptedChannelAddMemberResponse = 0x020B,  // in

    TextMessageSend = 0x0300,  // out
    TextMessageBroadcast = 0x0301,  // in
    TextMessageHistoryRequest = 0x0302,  // out
    TextMessageHistoryResponse = 0x0303,  // in
    TypingIndicator = 0x0304,  // out
    TypingBroadcast = 0x0305,  // in
    MessagePinRequest = 0x0308,  // out
    MessagePinBroadcast = 0x0309,  // in
    MessageUnpinRequest = 0x030A,  // out; record `MessagePinRequest`
    PinnedMessagesRequest = 0x030B,  // out
    PinnedMessagesResponse = 0x030C,  // in
    MessageSearchRequest = 0x030D,  // out
    MessageSearchResponse = 0x030E,  // in
    ChannelMarkRead = 0x0320,  // out
    ChannelReadMarkersSync = 0x0321,  // in
    ChannelReadMarkerUpdated = 0x0322,  // in
    ChannelBacklogSinceRequest = 0x0323,  // out
    ChannelBacklogSinceResponse = 0x0324,  // in
    ChannelEventsSinceResponse = 0x0326,  // in

    MediaUploadStart = 0x0400,  // out
    MediaUploadAck = 0x0401,  // in
    MediaUploadChunk = 0x0402,  // out
    MediaUploadComplete = 0x0403,  // out
    MediaUploadResult = 0x0404,  // in
    MediaDownloadRequest = 0x0405,  // out
    MediaDownloadStart = 0x0406,  // in
    MediaDownloadChunk = 0x0407,  // in
    MediaDownloadComplete = 0x0408,  // in
    MediaDownloadError = 0x0409,  // in
    MediaDownloadAck = 0x040A,  // out
    MediaDeliveredNotify = 0x040B,  // in
    MediaDownloadCancel = 0x040C,  // out

    VoiceJoinRequest = 0x0500,  // out
    VoiceJoinResponse = 0x0501,  // in
    VoiceLeave = 0x0502,  // out
    VoiceStateUpdate = 0x0503,  // both
    VoiceUserList = 0x0504,  // in
    VoiceInvite = 0x0505,  // out
    VoiceInviteReceived = 0x0506,  // in
    VoiceWhisperSet = 0x0507,  // out
    VoiceWhisperState = 0x0508,  // in
    VoiceChannelKeyDistribute = 0x0509,  // in

    UserListResponse = 0x0601,  // in
    HeartbeatPing = 0x0610,  // out
    HeartbeatPong = 0x0611,  // in; payload not read
    UserStatusUpdate = 0x0612,  // out
    VersionMismatch = 0x0620,  // in
    ServerNotice = 0x06FF,  // in

    FriendRequestSend = 0x0700,  // out
    FriendRequestReceived = 0x0701,  // in
    FriendRequestAccept = 0x0702,  // out
    FriendRequestDecline = 0x0703,  // out
    FriendRemove = 0x0704,  // out
    FriendListRequest = 0x0705,  // out; empty payload
    FriendListResponse = 0x0706,  // in
    FriendStatusUpdate = 0x0707,  // in
    FriendRequestResult = 0x0708,  // in
    PublicKeyUpload = 0x070A,  // out
    PublicKeyUploadAck = 0x070B,  // in
    PublicKeyRequest = 0x070C,  // out
    PublicKeyResponse = 0x070D,  // in
    UserBlockAdd = 0x070E,  // out
    UserBlockRemove = 0x070F,  // out
    UserBlockList = 0x0710,  // in

    DmConversationCreate = 0x0800,  // out
    DmConversationCreated = 0x0801,  // in
    DmConversationListRequest = 0x0802,  // out; empty payload
    DmConversationListResponse = 0x0803,  // in
    DmSend = 0x0804,  // out
    DmDeliver = 0x0805,  // in
    DmAck = 0x0806,  // out
    DmHistorySync = 0x0807,  // in
    DmReadReceipt = 0x0808,  // out
    DmReadReceiptSync = 0x0809,  // in
    DmCallStart = 0x080A,  // out
    DmCallOffer = 0x080B,  // in
    DmCallAccept = 0x080C,  // out
    DmCallDecline = 0x080D,  // out
    DmCallEnd = 0x080E,  // out
    DmCallState = 0x080F,  // in
    DmConversationPin = 0x0810,  // out
    DmReactionAdd = 0x0811,  // out
    DmReactionRemove = 0x0812,  // out
    DmReactionBroadcast = 0x0813,  // in

    RoleListRequest = 0x0901,  // out; empty payload
    RoleListResponse = 0x0902,  // in
    RoleAssignRequest = 0x0903,  // out
    RoleAssignResponse = 0x0904,  // in
    MessageDeleteRequest = 0x0905,  // out
    MessageDeleteBroadcast = 0x0906,  // in
    UserMoveRequest = 0x0907,  // out
    UserMoveResponse = 0x0908,  // in
    UserMuteRequest = 0x0909,  // out
    UserMuteBroadcast = 0x090A,  // in
    ChannelUpdateRequest = 0x090B,  // out
    ChannelUpdateResponse = 0x090C,  // in
    MyPermissions = 0x090D,  // in
    MessageEditRequest = 0x090E,  // out
    MessageEditBroadcast = 0x090F,  // in
    RoleCreateRequest = 0x0910,  // out
    RoleCreateResponse = 0x0911,  // in
    RoleUpdateRequest = 0x0912,  // out
    RoleUpdateResponse = 0x0913,  // in
    RoleDeleteRequest = 0x0914,  // out
    RoleDeleteResponse = 0x0915,  // in
    UserKickRequest = 0x0916,  // out
    UserKickResponse = 0x0917,  // in
    ServerBroadcastRequest = 0x0918,  // out
    UserBanRequest = 0x0919,  // out
    UserBanResponse = 0x091A,  // in
    UserUnbanRequest = 0x091B,  // out
    UserUnbanResponse = 0x091C,  // in
    BanListRequest = 0x091D,  // out; empty payload
    BanListResponse = 0x091E,  // in
    FileWhitelistGetRequest = 0x0920,  // out; empty payload
    FileWhitelistGetResponse = 0x0921,  // in
    FileWhitelistSetRequest = 0x0922,  // out
    FileWhitelistSetResponse = 0x0923,  // in
    AuditLogRequest = 0x0930,  // out
    AuditLogResponse = 0x0931,  // in
    IpBanRequest = 0x0940,  // out
    IpBanResponse = 0x0941,  // in
    IpUnbanRequest = 0x0942,  // out
    IpUnbanResponse = 0x0943,  // in
    IpBanListRequest = 0x0944,  // out; empty payload
    IpBanListResponse = 0x0945,  // in
    ChannelPermOverrideSetRequest = 0x0950,  // out
    ChannelPermOverrideSetResponse = 0x0951,  // in
    ChannelPermOverrideListRequest = 0x0952,  // out
    ChannelPermOverrideListResponse = 0x0953,  // in
    MotdGetResponse = 0x0961,  // in
    MotdSetRequest = 0x0962,  // out
    MotdSetResponse = 0x0963,  // in
    ConnectionLogRequest = 0x0970,  // out
    ConnectionLogResponse = 0x0971,  // in
    ChannelRemoveUserRequest = 0x0980,  // out
    ChannelRemoveUserResponse = 0x0981,  // in
    ChannelPurgeRequest = 0x0982,  // out
    ChannelPurgeResponse = 0x0983,  // in
    UserAccountDisableRequest = 0x0984,  // out
    UserAccountDisableResponse = 0x0985,  // in
    UserApproveRequest = 0x0986,  // out
    UserApproveResponse = 0x0987,  // in
    UserDenyRequest = 0x0988,  // out
    UserDenyResponse = 0x0989,  // in
    PendingUsersRequest = 0x098A,  // out; empty payload
    PendingUsersResponse = 0x098B,  // in

    VideoStreamStartRequest = 0x0A00,  // out
    VideoStreamStartResponse = 0x0A01,  // in
    VideoStreamStop = 0x0A02,  // out
    VideoStreamStarted = 0x0A03,  // in
    VideoStreamStopped = 0x0A04,  // in
    VideoWatchRequest = 0x0A05,  // out
    VideoWatchResponse = 0x0A06,  // in
    VideoUnwatch = 0x0A07,  // out
    VideoKeyframeRequest = 0x0A08,  // in
    VideoQualityReport = 0x0A09,  // both

    ReactionAdd = 0x0B00,  // out
    ReactionRemove = 0x0B01,  // out
    ReactionBroadcast = 0x0B02,  // in
    CustomEmojiUpload = 0x0B10,  // out
    CustomEmojiDelete = 0x0B12,  // out
    CustomEmojiListResponse = 0x0B13,  // in

    UserAvatarUpload = 0x0C00,  // out
    UserAvatarUploadResponse = 0x0C01,  // in
    UserAvatarBroadcast = 0x0C02,  // in
    UserAvatarRequest = 0x0C03,  // out
    UserAvatarResponse = 0x0C04,  // in
    UserBioUpdate = 0x0C10,  // out
    UserBioUpdateResponse = 0x0C11,  // in
    UserSettingUpdate = 0x0C20,  // out
    UserSettingResponse = 0x0C21,  // in
    UserSettingsBulkRequest = 0x0C22,  // out; empty payload
    UserSettingsBulkResponse = 0x0C23,  // in

    SoundboardUpload = 0x0D00,  // out
    SoundboardUploadResponse = 0x0D01,  // in
    SoundboardListRequest = 0x0D02,  // out; empty payload
    SoundboardListResponse = 0x0D03,  // in
    SoundboardPlay = 0x0D04,  // both
    SoundboardDelete = 0x0D05,  // out
    SoundboardDeleteResponse = 0x0D06,  // in
    SoundboardUpdate = 0x0D07,  // both; out: record `SoundboardUpdate`

    LinkPreviewRequest = 0x0E00,  // out
    LinkPreviewResponse = 0x0E01,  // in

    ServerThemeMessage = 0x0F00,  // in
    ServerStatusRequest = 0x0F10,  // out; empty payload
    ServerStatusResponse = 0x0F11,  // in
    ServerIconUpload = 0x0F20,  // out
    ServerIconUploadResponse = 0x0F21,  // in
    ServerIconBroadcast = 0x0F22,  // in
    ServerBannerUpload = 0x0F23,  // out
    ServerBannerUploadResponse = 0x0F24,  // in
    ServerBannerBroadcast = 0x0F25,  // in
    RoleIconUpload = 0x0F26,  // out
    RoleIconUploadResponse = 0x0F27,  // in
    ServerSettingsRequest = 0x0F30,  // out; empty payload
    ServerSettingsResponse = 0x0F31,  // in
    ServerSettingUpdateRequest = 0x0F32,  // out
    ServerSettingUpdateResponse = 0x0F33,  // in
    OwnershipTransferRequest = 0x0F34,  // out
    OwnershipTransferResponse = 0x0F35,  // in

    ThreadCreateRequest = 0x1000,  // out
    ThreadCreateResponse = 0x1001,  // in
    ThreadListRequest = 0x1002,  // out
    ThreadListResponse = 0x1003,  // in
    ThreadDeleteRequest = 0x1004,  // out
    ThreadDeleteBroadcast = 0x1005,  // in
    ThreadArchiveBroadcast = 0x1006,  // in
    ThreadSubscribeRequest = 0x1007,  // out
    ThreadMuteUpdate = 0x1008,  // out
    ThreadMessageSend = 0x1010,  // out
    ThreadMessageBroadcast = 0x1011,  // in
    ThreadMessageHistoryRequest = 0x1012,  // out
    ThreadMessageHistoryResponse = 0x1013,  // in
    ThreadMessageEditRequest = 0x1014,  // out
    ThreadMessageEditBroadcast = 0x1015,  // in
    ThreadMessageDeleteRequest = 0x1016,  // out
    ThreadMessageDeleteBroadcast = 0x1017,  // in
    ThreadReactionAdd = 0x1018,  // out; inline payload: u64, u64, string
    ThreadReactionRemove = 0x1019,  // out; inline payload: u64, u64, string
    ThreadTypingStart = 0x101B,  // out
    ThreadTypingBroadcast = 0x101C,  // in
    ThreadArchiveRequest = 0x101D,  // out

    ScheduledMessageCreate = 0x1100,  // out
    ScheduledMessageCreated = 0x1101,  // in
    ScheduledMessageListRequest = 0x1102,  // out; empty payload
    ScheduledMessageListResponse = 0x1103,  // in
    ScheduledMessageDelete = 0x1104,  // out
    ScheduledMessageDeleted = 0x1105,  // in
    ScheduledMessageFired = 0x1106,  // in

    PollCreate = 0x1200,  // out
    PollCreateResponse = 0x1201,  // in
    PollVote = 0x1202,  // out
    PollVoteBroadcast = 0x1203,  // in
    PollClose = 0x1206,  // out
    PollCloseBroadcast = 0x1207,  // in

    DmThreadCreateRequest = 0x1300,  // out
    DmThreadCreateResponse = 0x1301,  // in
    DmThreadListRequest = 0x1302,  // out
    DmThreadListResponse = 0x1303,  // in
    DmThreadDeleteBroadcast = 0x1305,  // in
    DmThreadMessageSend = 0x1310,  // out
    DmThreadMessageBroadcast = 0x1311,  // in
    DmThreadMessageHistoryRequest = 0x1312,  // out
    DmThreadMessageHistoryResponse = 0x1313,  // in
    DmThreadTypingBroadcast = 0x131C,  // in; payload not read

    GifLibrarySearchRequest = 0x1400,  // out
    GifLibraryListResponse = 0x1401,  // in
    GifLibraryTagRequest = 0x1402,  // out
    GifLibraryRemoveRequest = 0x1403,  // out
    GifLibraryUpdatedBroadcast = 0x1404,  // in

    AutoModRulesRequest = 0x1500,  // out
    AutoModRulesResponse = 0x1501,  // in
    AutoModRuleUpsert = 0x1502,  // out
    AutoModRuleDelete = 0x1503,  // out
    ReportMessageRequest = 0x1510,  // out
    ReportMessageResponse = 0x1511,  // in
    ReportListRequest = 0x1512,  // out
    ReportListResponse = 0x1513,  // in
    ReportResolveRequest = 0x1514,  // out
    ReportCountNotify = 0x1515,  // in
    WebhookCreateRequest = 0x1520,  // out
    WebhookCreateResponse = 0x1521,  // in
    WebhookListRequest = 0x1522,  // out
    WebhookListResponse = 0x1523,  // in
    WebhookDeleteRequest = 0x1524,  // out
    SlashCommandList = 0x1532,  // in
    SlashCommandInvoke = 0x1533,  // out
    EphemeralMessage = 0x1536,  // in
    AccountActivityRequest = 0x1540,  // out; empty payload
    AccountActivityResponse = 0x1541,  // in
    LoginHistorySet = 0x1542,  // out
    SessionReplaced = 0x1543,  // in
    EncChannelMembersRequest = 0x1544,  // out
    EncChannelMembersResponse = 0x1545,  // in
    MemberGateState = 0x1550,  // in
    ServerRulesAccept = 0x1551,  // out
    ServerRulesSet = 0x1552,  // out
    ModNotesRequest = 0x1560,  // out
    ModNotesResponse = 0x1561,  // in
    ModNoteAdd = 0x1562,  // out
    ModNoteDelete = 0x1563,  // out
    UserWarningNotify = 0x1564,  // in
    StorageStatsRequest = 0x1570,  // out; record without fields, sent empty
    StorageStatsResponse = 0x1571,  // in
    StorageMediaDelete = 0x1572,  // out
    ServerHealthRequest = 0x1580,  // out; record without fields, sent empty
    ServerHealthResponse = 0x1581,  // in
    MessagePeekRequest = 0x1590,  // out
    MessagePeekResponse = 0x1591,  // in
    AdminMemberListRequest = 0x15A0,  // out
    AdminMemberListResponse = 0x15A1,  // in
    TotpRecoveryRegenerate = 0x15B0,  // out
    TotpRecoveryCodes = 0x15B1,  // in
    TrustedDevicesRequest = 0x15B2,  // out; empty payload
    TrustedDevicesResponse = 0x15B3,  // in
    TrustedDeviceRevoke = 0x15B4,  // out
    UserFlairSet = 0x15C0,  // out; record `UserFlair`
    UserFlairSetResponse = 0x15C1,  // in
    UserFlairRequest = 0x15C2,  // out
    UserFlairList = 0x15C3,  // in
    UserBannerUpload = 0x15C4,  // out; record `UserAvatarUpload`
    UserBannerUploadResponse = 0x15C5,  // in; record `UserAvatarUploadResponse`
    UserBannerRequest = 0x15C6,  // out; record `UserAvatarRequest`
    UserBannerResponse = 0x15C7,  // in; record `UserAvatarResponse`
    P2pConfig = 0x15D0,  // in
    P2pSignal = 0x15D1,  // both
    P2pTurnRequest = 0x15D2,  // out
    P2pTurnCredentials = 0x15D3,  // in
    RendezvousFrame = 0x15E0,  // both
};

enum class Direction : uint8_t { Out, In, Both };

struct MessageTypeInfo {
    MessageType type;
    const char* name;
    Direction direction;
};

constexpr size_t kMessageTypeCount = 339;
// The whole table, in value order.
const MessageTypeInfo* message_type_table();
// The enumerator name, or nullptr for a value outside the table.
const char* message_type_name(uint16_t value);

}  // namespace quarn
