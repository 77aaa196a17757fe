// The first byte picks a authentication, two-factor, session or account record; the rest is its payload. A record
// that decodes must encode to bytes that decode again to the same encoding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/records_auth.h"
#include "fuzz/record_round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    using namespace quarn;
    fuzzrec::pick<ServerHello, HeartbeatPing, HeartbeatPong, VersionMismatch, ServerNotice, AuthLoginRequest,
         AuthLoginResponse, AuthRegisterRequest, AuthRegisterResponse, Auth2faRequired, Auth2faVerify,
         Auth2faResult, TotpSetupResponse, TotpConfirm, TotpConfirmResponse, TotpDisable, TotpDisableResponse,
         TotpAdminResetResponse, PasswordChangeResponse, TotpAdminReset, TotpRecoveryRegenerate, TotpRecoveryCodes,
         TrustedDeviceInfo, TrustedDevicesResponse, TrustedDeviceRevoke, PasswordChangeRequest, LoginRecord,
         AccountActivityResponse, LoginHistorySet, SessionReplaced, EncChannelMembersRequest, EncChannelMember,
         EncChannelMembersResponse, ServerCapabilities, PushDeviceRegister, PushDeviceRegisterAck,
         PushDeviceUnregister>(data[0], data + 1, size - 1);
    return 0;
}
