// Records of the moderation tools: AutoMod rules, slash commands and ephemeral answers,
// the member gate and server rules, moderator notes and warnings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/binary_io.h"

namespace quarn {

// ---------------------------------------------------------------------------
// AutoMod

struct AutoModRule {
    uint32_t rule_id = 0;  // 0 in an upsert creates a new rule
    std::string name;
    uint8_t rule_type = 0;  // 0 keywords, 1 mention limit, 2 links; the reader rejects 3 and above
    std::string pattern;
    uint32_t max_mentions = 0;
    bool enabled = false;
};
void serialize(BinaryWriter& w, const AutoModRule& v);
bool deserialize(BinaryReader& r, AutoModRule& v);

struct AutoModRulesRequest {};
void serialize(BinaryWriter& w, const AutoModRulesRequest& v);
bool deserialize(BinaryReader& r, AutoModRulesRequest& v);

struct AutoModRulesResponse {
    std::vector<AutoModRule> rules;
    bool success = true;
    std::string error;
};
void serialize(BinaryWriter& w, const AutoModRulesResponse& v);
bool deserialize(BinaryReader& r, AutoModRulesResponse& v);

struct AutoModRuleUpsert {
    AutoModRule rule;
};
void serialize(BinaryWriter& w, const AutoModRuleUpsert& v);
bool deserialize(BinaryReader& r, AutoModRuleUpsert& v);

struct AutoModRuleDelete {
    uint32_t rule_id = 0;
};
void serialize(BinaryWriter& w, const AutoModRuleDelete& v);
bool deserialize(BinaryReader& r, AutoModRuleDelete& v);

// ---------------------------------------------------------------------------
// Slash commands

struct SlashCommandDef {
    std::string name;  // without the leading "/"
    std::string description;
    std::string usage;
    uint32_t owner_id = 0;
    std::string owner_name;
};
void serialize(BinaryWriter& w, const SlashCommandDef& v);
bool deserialize(BinaryReader& r, SlashCommandDef& v);

// The command list of SlashCommandList and SlashCommandRegister.
bool deserialize_commands(BinaryReader& r, std::vector<SlashCommandDef>& commands);

struct SlashCommandList {
    std::vector<SlashCommandDef> commands;
};
void serialize(BinaryWriter& w, const SlashCommandList& v);
bool deserialize(BinaryReader& r, SlashCommandList& v);

struct SlashCommandInvoke {
    uint32_t channel_id = 0;
    std::string name;
    std::string args;
};
void serialize(BinaryWriter& w, const SlashCommandInvoke& v);
bool deserialize(BinaryReader& r, SlashCommandInvoke& v);

struct EphemeralMessage {
    uint32_t channel_id = 0;
    std::string author;
    std::string content;
    uint64_t aux_u64 = 0;
};
void serialize(BinaryWriter& w, const EphemeralMessage& v);
bool deserialize(BinaryReader& r, EphemeralMessage& v);

// The bot side of the protocol: codecs only, no message type in this client.

struct SlashCommandRegister {
    std::vector<SlashCommandDef> commands;
};
void serialize(BinaryWriter& w, const SlashCommandRegister& v);
bool deserialize(BinaryReader& r, SlashCommandRegister& v);

struct SlashCommandRegisterResponse {
    bool aux_bool = false;
    std::string aux_text;
    std::vector<std::string> aux_texts;
};
void serialize(BinaryWriter& w, const SlashCommandRegisterResponse& v);
bool deserialize(BinaryReader& r, SlashCommandRegisterResponse& v);

struct SlashCommandEvent {
    uint64_t aux_u64 = 0;
    uint32_t aux_u32_1 = 0;
    uint32_t aux_u32_2 = 0;
    std::string aux_text_1;
    std::string aux_text_2;
    std::string aux_text_3;
};
void serialize(BinaryWriter& w, const SlashCommandEvent& v);
bool deserialize(BinaryReader& r, SlashCommandEvent& v);

struct SlashCommandReply {
    uint64_t aux_u64 = 0;
    std::string aux_text;
    bool aux_bool = false;
};
void serialize(BinaryWriter& w, const SlashCommandReply& v);
bool deserialize(BinaryReader& r, SlashCommandReply& v);

// ---------------------------------------------------------------------------
// Member gate and server rules

struct MemberGateState {
    bool lockdown = false;
    uint32_t lockdown_slow_mode_seconds = 0;
    int64_t can_post_at = 0;  // in the past or 0: now
    std::string rules;        // empty: the server has no rules
    uint32_t rules_version = 0;
    bool rules_accepted = true;
};
void serialize(BinaryWriter& w, const MemberGateState& v);
bool deserialize(BinaryReader& r, MemberGateState& v);

struct ServerRulesAccept {
    uint32_t rules_version = 0;
};
void serialize(BinaryWriter& w, const ServerRulesAccept& v);
bool deserialize(BinaryReader& r, ServerRulesAccept& v);

struct ServerRulesSet {
    std::string rules;  // empty removes the rules screen
    bool require_reaccept = false;
};
void serialize(BinaryWriter& w, const ServerRulesSet& v);
bool deserialize(BinaryReader& r, ServerRulesSet& v);

// ---------------------------------------------------------------------------
// Moderator notes and warnings

struct ModNotesRequest {
    uint32_t user_id = 0;
};
void serialize(BinaryWriter& w, const ModNotesRequest& v);
bool deserialize(BinaryReader& r, ModNotesRequest& v);

struct ModNote {
    uint64_t note_id = 0;
    uint8_t kind = 0;  // 0 note, 1 warning; the reader rejects 2 and above
    uint32_t author_id = 0;
    std::string author_name;
    std::string text;
    int64_t created_at = 0;
};
void serialize(BinaryWriter& w, const ModNote& v);
bool deserialize(BinaryReader& r, ModNote& v);

// A role held by the user whose notes are shown. Not the role-list MemberRoleInfo of
// the administration records, which lists role ids per user.
struct ModNoteRoleInfo {
    uint32_t role_id = 0;
    int64_t expires_at = 0;  // 0: the role does not end
};
void serialize(BinaryWriter& w, const ModNoteRoleInfo& v);
bool deserialize(BinaryReader& r, ModNoteRoleInfo& v);

struct ModNotesResponse {
    bool success = false;
    std::string error;
    uint32_t user_id = 0;
    std::string username;
    int64_t account_created_at = 0;
    std::vector<ModNote> notes;
    std::vector<ModNoteRoleInfo> roles;
};
void serialize(BinaryWriter& w, const ModNotesResponse& v);
bool deserialize(BinaryReader& r, ModNotesResponse& v);

struct ModNoteAdd {
    uint32_t user_id = 0;
    uint8_t kind = 0;  // 0 note, 1 warning; the reader rejects 2 and above
    std::string text;
};
void serialize(BinaryWriter& w, const ModNoteAdd& v);
bool deserialize(BinaryReader& r, ModNoteAdd& v);

struct ModNoteDelete {
    uint32_t user_id = 0;
    uint64_t note_id = 0;
};
void serialize(BinaryWriter& w, const ModNoteDelete& v);
bool deserialize(BinaryReader& r, ModNoteDelete& v);

struct UserWarningNotify {
    std::string text;
    int64_t issued_at = 0;
};
void serialize(BinaryWriter& w, const UserWarningNotify& v);
bool deserialize(BinaryReader& r, UserWarningNotify& v);

}  // namespace quarn
