// Records of the moderation tools: AutoMod rules, slash commands and ephemeral answers,
// the member gate and server rules, moderator notes and warnings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/record_fields.h"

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
auto fields(RecordOf<AutoModRule> auto& v) {
    return field_list(v.rule_id, v.name, below(v.rule_type, 3), v.pattern, v.max_mentions, v.enabled);
}

struct AutoModRulesRequest {};
auto fields(RecordOf<AutoModRulesRequest> auto&) { return field_list(); }

struct AutoModRulesResponse {
    std::vector<AutoModRule> rules;
    bool success = true;
    std::string error;
};
auto fields(RecordOf<AutoModRulesResponse> auto& v) { return field_list(v.rules, v.success, v.error); }

struct AutoModRuleUpsert {
    AutoModRule rule;
};
auto fields(RecordOf<AutoModRuleUpsert> auto& v) { return field_list(v.rule); }

struct AutoModRuleDelete {
    uint32_t rule_id = 0;
};
auto fields(RecordOf<AutoModRuleDelete> auto& v) { return field_list(v.rule_id); }

// ---------------------------------------------------------------------------
// Slash commands

struct SlashCommandDef {
    std::string name;  // without the leading "/"
    std::string description;
    std::string usage;
    uint32_t owner_id = 0;
    std::string owner_name;
};
auto fields(RecordOf<SlashCommandDef> auto& v) {
    return field_list(v.name, v.description, v.usage, v.owner_id, v.owner_name);
}

// The command list of SlashCommandList and SlashCommandRegister.
inline bool deserialize_commands(BinaryReader& r, std::vector<SlashCommandDef>& commands) {
    return read_list(r, commands);
}

struct SlashCommandList {
    std::vector<SlashCommandDef> commands;
};
auto fields(RecordOf<SlashCommandList> auto& v) { return field_list(v.commands); }

struct SlashCommandInvoke {
    uint32_t channel_id = 0;
    std::string name;
    std::string args;
};
auto fields(RecordOf<SlashCommandInvoke> auto& v) { return field_list(v.channel_id, v.name, v.args); }

struct EphemeralMessage {
    uint32_t channel_id = 0;
    std::string author;
    std::string content;
    uint64_t aux_u64 = 0;
};
auto fields(RecordOf<EphemeralMessage> auto& v) { return field_list(v.channel_id, v.author, v.content, v.aux_u64); }

// The bot side of the protocol: codecs only, no message type in this client.

struct SlashCommandRegister {
    std::vector<SlashCommandDef> commands;
};
auto fields(RecordOf<SlashCommandRegister> auto& v) { return field_list(v.commands); }

struct SlashCommandRegisterResponse {
    bool aux_bool = false;
    std::string aux_text;
    std::vector<std::string> aux_texts;
};
auto fields(RecordOf<SlashCommandRegisterResponse> auto& v) { return field_list(v.aux_bool, v.aux_text, v.aux_texts); }

struct SlashCommandEvent {
    uint64_t aux_u64 = 0;
    uint32_t aux_u32_1 = 0;
    uint32_t aux_u32_2 = 0;
    std::string aux_text_1;
    std::string aux_text_2;
    std::string aux_text_3;
};
auto fields(RecordOf<SlashCommandEvent> auto& v) {
    return field_list(v.aux_u64, v.aux_u32_1, v.aux_u32_2, v.aux_text_1, v.aux_text_2, v.aux_text_3);
}

struct SlashCommandReply {
    uint64_t aux_u64 = 0;
    std::string aux_text;
    bool aux_bool = false;
};
auto fields(RecordOf<SlashCommandReply> auto& v) { return field_list(v.aux_u64, v.aux_text, v.aux_bool); }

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
auto fields(RecordOf<MemberGateState> auto& v) {
    return field_list(v.lockdown, v.lockdown_slow_mode_seconds, v.can_post_at, v.rules, v.rules_version,
                      v.rules_accepted);
}

struct ServerRulesAccept {
    uint32_t rules_version = 0;
};
auto fields(RecordOf<ServerRulesAccept> auto& v) { return field_list(v.rules_version); }

struct ServerRulesSet {
    std::string rules;  // empty removes the rules screen
    bool require_reaccept = false;
};
auto fields(RecordOf<ServerRulesSet> auto& v) { return field_list(v.rules, v.require_reaccept); }

// ---------------------------------------------------------------------------
// Moderator notes and warnings

struct ModNotesRequest {
    uint32_t user_id = 0;
};
auto fields(RecordOf<ModNotesRequest> auto& v) { return field_list(v.user_id); }

struct ModNote {
    uint64_t note_id = 0;
    uint8_t kind = 0;  // 0 note, 1 warning; the reader rejects 2 and above
    uint32_t author_id = 0;
    std::string author_name;
    std::string text;
    int64_t created_at = 0;
};
auto fields(RecordOf<ModNote> auto& v) {
    return field_list(v.note_id, below(v.kind, 2), v.author_id, v.author_name, v.text, v.created_at);
}

// A role held by the user whose notes are shown. Not the role-list MemberRoleInfo of
// the administration records, which lists role ids per user.
struct ModNoteRoleInfo {
    uint32_t role_id = 0;
    int64_t expires_at = 0;  // 0: the role does not end
};
auto fields(RecordOf<ModNoteRoleInfo> auto& v) { return field_list(v.role_id, v.expires_at); }

struct ModNotesResponse {
    bool success = false;
    std::string error;
    uint32_t user_id = 0;
    std::string username;
    int64_t account_created_at = 0;
    std::vector<ModNote> notes;
    std::vector<ModNoteRoleInfo> roles;
};
auto fields(RecordOf<ModNotesResponse> auto& v) {
    return field_list(v.success, v.error, v.user_id, v.username, v.account_created_at, v.notes, v.roles);
}

struct ModNoteAdd {
    uint32_t user_id = 0;
    uint8_t kind = 0;  // 0 note, 1 warning; the reader rejects 2 and above
    std::string text;
};
auto fields(RecordOf<ModNoteAdd> auto& v) { return field_list(v.user_id, below(v.kind, 2), v.text); }

struct ModNoteDelete {
    uint32_t user_id = 0;
    uint64_t note_id = 0;
};
auto fields(RecordOf<ModNoteDelete> auto& v) { return field_list(v.user_id, v.note_id); }

struct UserWarningNotify {
    std::string text;
    int64_t issued_at = 0;
};
auto fields(RecordOf<UserWarningNotify> auto& v) { return field_list(v.text, v.issued_at); }

}  // namespace quarn
