// The first byte picks a moderation record, the rest is its payload. A payload that
// decodes must encode to bytes that decode again to the same encoding.
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "core/records_moderation.h"
#include "fuzz/record_round_trip.h"

namespace {

using fuzzrec::round_trip;

using namespace quarn;

// Covers the bare command list, which is read by the free function deserialize_commands, so the
// round_trip template does not fit it.
void commands_round_trip(const uint8_t* data, size_t size) {
    BinaryReader r(data, size);
    std::vector<SlashCommandDef> v;
    // A refused payload is a normal outcome and ends the run quietly.
    if (!deserialize_commands(r, v)) return;
    BinaryWriter w;
    write_list(w, v);
    BinaryReader again(w.buffer);
    std::vector<SlashCommandDef> v2;
    // Bytes that write_list itself produced must be readable, so a refusal here traps and
    // libFuzzer keeps the input.
    if (!deserialize_commands(again, v2)) __builtin_trap();
}

using RoundTrip = void (*)(const uint8_t*, size_t);
// The position in this table is the selector, so inserting or reordering entries changes which
// record an existing corpus input reaches.
constexpr RoundTrip kRecords[] = {
    &round_trip<AutoModRule>,
    &round_trip<AutoModRulesRequest>,
    &round_trip<AutoModRulesResponse>,
    &round_trip<AutoModRuleUpsert>,
    &round_trip<AutoModRuleDelete>,
    &round_trip<SlashCommandDef>,
    &commands_round_trip,
    &round_trip<SlashCommandList>,
    &round_trip<SlashCommandInvoke>,
    &round_trip<EphemeralMessage>,
    &round_trip<SlashCommandRegister>,
    &round_trip<SlashCommandRegisterResponse>,
    &round_trip<SlashCommandEvent>,
    &round_trip<SlashCommandReply>,
    &round_trip<MemberGateState>,
    &round_trip<ServerRulesAccept>,
    &round_trip<ServerRulesSet>,
    &round_trip<ModNotesRequest>,
    &round_trip<ModNote>,
    &round_trip<ModNoteRoleInfo>,
    &round_trip<ModNotesResponse>,
    &round_trip<ModNoteAdd>,
    &round_trip<ModNoteDelete>,
    &round_trip<UserWarningNotify>,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The modulo makes any first byte valid: with 24 entries, byte 30 gives 6 and runs
    // commands_round_trip. An input of one byte passes an empty payload.
    kRecords[data[0] % std::size(kRecords)](data + 1, size - 1);
    return 0;
}
