// The fixed ASCII labels mixed into key derivation, associated data, login credentials and
// signatures. Every peer that must derive, open or check the same values (both ends of a DM,
// every member of a channel, the chat server, two Direct peers) uses exactly these bytes, so
// they live here once; nothing else spells them out.
#pragma once

#include <string_view>

namespace quarn::crypto::labels {

using namespace std::string_view_literals;

// HKDF-SHA256 salt of every derivation.
inline constexpr std::string_view kKdfSalt = "quarn-kdf-salt-v1"sv;

// HKDF info labels.
inline constexpr std::string_view kDmKeyInfo = "quarn-dm-v1"sv;
inline constexpr std::string_view kGroupWrapInfo = "quarn-group-wrap-1"sv;
inline constexpr std::string_view kVoiceTransportInfo = "quarn-voice-transport-v1"sv;

// Start of the login credential's salt text; the server derives the same credential.
inline constexpr std::string_view kLoginSalt = "quarn-login1|"sv;

// Text AAD labels; each ends with the separator so the first number follows directly.
inline constexpr std::string_view kChannelMessageAad = "quarn-ch1|"sv;
inline constexpr std::string_view kDmMessageAad = "quarn-dm1|"sv;
inline constexpr std::string_view kP2pSignalAad = "quarn-p2p1|"sv;
inline constexpr std::string_view kVoiceKeyWrapAad = "quarn-vkey1|"sv;

// First 11 bytes of the binary AAD of a media datagram.
inline constexpr std::string_view kMediaPacketAad = "quarn-media"sv;

// Domain label at the start of a signed message payload.
inline constexpr std::string_view kMessageSignatureDomain = "quarn-msgsig-1"sv;

inline constexpr std::string_view kSafetyNumber = "quarn-safety1"sv;

// Direct mode.
inline constexpr std::string_view kDirectBlobAad = "quarn-direct-blob-1"sv;
inline constexpr std::string_view kDirectCall = "quarn-direct-call1"sv;
inline constexpr std::string_view kDirectMailbox = "quarn-mailbox-day1"sv;
inline constexpr std::string_view kDirectPair = "quarn-direct-pair1"sv;
inline constexpr std::string_view kDirectCheck = "quarn-direct-check-1"sv;
inline constexpr std::string_view kDirectFilePrefix = "quarn-directfile"sv;
inline constexpr std::string_view kDirectIdentityWord = "identity"sv;
inline constexpr std::string_view kDirectContactsWord = "contacts"sv;
inline constexpr std::string_view kDirectChatFile = "quarn-directfilechats"sv;

static_assert(kKdfSalt.size() == 17);
static_assert(kDmKeyInfo.size() == 11);
static_assert(kGroupWrapInfo.size() == 18);
static_assert(kVoiceTransportInfo.size() == 24);
static_assert(kLoginSalt.size() == 13 && kLoginSalt.back() == '|');
static_assert(kChannelMessageAad.size() == 10 && kChannelMessageAad.back() == '|');
static_assert(kDmMessageAad.size() == 10 && kDmMessageAad.back() == '|');
static_assert(kP2pSignalAad.size() == 11 && kP2pSignalAad.back() == '|');
static_assert(kVoiceKeyWrapAad.size() == 12 && kVoiceKeyWrapAad.back() == '|');
static_assert(kMediaPacketAad.size() == 11);
static_assert(kMessageSignatureDomain.size() == 14);
static_assert(kSafetyNumber.size() == 13);
static_assert(kDirectBlobAad.size() == 19);
static_assert(kDirectCall.size() == 18);
static_assert(kDirectMailbox.size() == 18);
static_assert(kDirectPair.size() == 18);
static_assert(kDirectCheck.size() == 20);
static_assert(kDirectFilePrefix.size() == 16);
static_assert(kDirectIdentityWord.size() == 8);
static_assert(kDirectContactsWord.size() == 8);
static_assert(kDirectChatFile.size() == 21);

}  // namespace quarn::crypto::labels
