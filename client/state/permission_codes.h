// The bits of a permission mask (AppState::my_permissions, a role's or a channel override's
// allow and deny); Administrator grants every right.
#pragma once

#include <cstdint>

namespace quarn::client::perm {

// Gives each permission its own bit of a 64-bit mask, so rights combine with | and are tested with
// &. The enum is unscoped, so its values turn into plain integers without a cast. Positions run
// from 0 to 43 without a gap, and kNamedBitCount stays one above the highest.
enum Bit : uint64_t {
    kSendText = 1ull << 0,
    kSendMedia = 1ull << 1,
    kVoiceConnect = 1ull << 2,
    kVoiceSpeak = 1ull << 3,
    kCreateChannel = 1ull << 4,
    kDeleteChannel = 1ull << 5,
    kDeleteMessages = 1ull << 6,
    kMoveUsers = 1ull << 7,
    kManageChannels = 1ull << 8,
    kMuteUsers = 1ull << 9,
    kManageRoles = 1ull << 10,
    kManageEmojis = 1ull << 11,
    kSendFiles = 1ull << 12,
    kManageSoundboard = 1ull << 13,
    kCreateThread = 1ull << 14,
    kManageThreads = 1ull << 15,
    kAddReactions = 1ull << 16,
    kMentionEveryone = 1ull << 17,
    kEmbedLinks = 1ull << 18,
    kReadHistory = 1ull << 19,
    kManageMessages = 1ull << 20,
    kVoiceVideo = 1ull << 21,
    kDeafenUsers = 1ull << 22,
    kPrioritySpeaker = 1ull << 23,
    kManageServer = 1ull << 24,
    kViewAuditLog = 1ull << 25,
    kBanUsers = 1ull << 26,
    kKickUsers = 1ull << 27,
    kEditMessages = 1ull << 28,
    kCreateDm = 1ull << 29,
    kChangeNickname = 1ull << 30,
    // The ull suffix keeps this a single bit; a signed 32-bit value would have it as its sign and
    // spread it upwards when widened.
    kAdministrator = 1ull << 31,
    // From here on a uint32_t mask loses the bit: 0x100000000 would become 0.
    kPreviewChannels = 1ull << 32,
    kManageInvites = 1ull << 33,
    kRemoveFromChannel = 1ull << 34,
    kPurgeHistory = 1ull << 35,
    kManageUserStatus = 1ull << 36,
    kViewChannels = 1ull << 37,
    kViewProfiles = 1ull << 38,
    kPinMessages = 1ull << 39,
    kBypassSlowMode = 1ull << 40,
    kManageGifLibrary = 1ull << 41,
    kManageWebhooks = 1ull << 42,
    kRegisterCommands = 1ull << 43,
};
// Bits 0 to 43 have names; the rest are unused.
inline constexpr int kNamedBitCount = 44;

}  // namespace quarn::client::perm
