/*
 * Encodes and decodes the records for AutoMod, slash commands, the member gate, server rules and
 * moderator notes. Fields go through write_fields and read_fields in argument order, so both calls
 * of a pair must name the same members in the same order. The readers chain their steps with &&,
 * so the first failure skips the rest and returns false, leaving a partly filled record that must
 * not be used. Small code values go through read_enum, which adds an upper limit that the writers
 * do not check.
 */
#include "core/records_moderation.h"

namespace quarn {

// ---------------------------------------------------------------------------
// AutoMod

void serialize(BinaryWriter& w, const AutoModRule& v) {
    write_fields(w, v.rule_id, v.name, v.rule_type, v.pattern, v.max_mentions, v.enabled);
}

bool deserialize(BinaryReader& r, AutoModRule& v) {
    // The limit is exclusive: types 0 to 2 pass, while 3 ends the chain before the pattern is
    // read. A new rule type needs a higher limit here, or its rules will be refused.
    return read_fields(r, v.rule_id, v.name) && read_enum(r, v.rule_type, 3) &&
           read_fields(r, v.pattern, v.max_mentions, v.enabled);
}

void serialize(BinaryWriter&, const AutoModRulesRequest&) {}

// Succeeds without touching the reader, so any bytes present stay unread.
bool deserialize(BinaryReader&, AutoModRulesRequest&) { return true; }

void serialize(BinaryWriter& w, const AutoModRulesResponse& v) {
    // The list comes before the status, so even a failed answer carries a list, which may be
    // empty, and the reader must get through it to reach success and error.
    write_list(w, v.rules);
    write_fields(w, v.success, v.error);
}

bool deserialize(BinaryReader& r, AutoModRulesResponse& v) {
    return read_list(r, v.rules) && read_fields(r, v.success, v.error);
}

// Adds nothing around the rule: the bytes are those of AutoModRule, and a change to that codec
// changes this message too. The reader below therefore also refuses a rule_type of 3 or more.
void serialize(BinaryWriter& w, const AutoModRuleUpsert& v) { serialize(w, v.rule); }

bool deserialize(BinaryReader& r, AutoModRuleUpsert& v) { return deserialize(r, v.rule); }

void serialize(BinaryWriter& w, const AutoModRuleDelete& v) { write_fields(w, v.rule_id); }

bool deserialize(BinaryReader& r, AutoModRuleDelete& v) { return read_fields(r, v.rule_id); }

// ---------------------------------------------------------------------------
// Slash commands

void serialize(BinaryWriter& w, const SlashCommandDef& v) {
    write_fields(w, v.name, v.description, v.usage, v.owner_id, v.owner_name);
}

bool deserialize(BinaryReader& r, SlashCommandDef& v) {
    return read_fields(r, v.name, v.description, v.usage, v.owner_id, v.owner_name);
}

// Takes the bare vector, not a record, so that both command list records can share it. Their
// writers call write_list directly, so a new list format has to be put into both of them as well
// as here.
bool deserialize_commands(BinaryReader& r, std::vector<SlashCommandDef>& commands) {
    return read_list(r, commands);
}

void serialize(BinaryWriter& w, const SlashCommandList& v) { write_list(w, v.commands); }

bool deserialize(BinaryReader& r, SlashCommandList& v) { return deserialize_commands(r, v.commands); }

// The arguments travel as one string; nothing here splits them.
void serialize(BinaryWriter& w, const SlashCommandInvoke& v) { write_fields(w, v.channel_id, v.name, v.args); }

bool deserialize(BinaryReader& r, SlashCommandInvoke& v) { return read_fields(r, v.channel_id, v.name, v.args); }

void serialize(BinaryWriter& w, const EphemeralMessage& v) {
    write_fields(w, v.channel_id, v.author, v.content, v.aux_u64);
}

bool deserialize(BinaryReader& r, EphemeralMessage& v) {
    return read_fields(r, v.channel_id, v.author, v.content, v.aux_u64);
}

void serialize(BinaryWriter& w, const SlashCommandRegister& v) { write_list(w, v.commands); }

bool deserialize(BinaryReader& r, SlashCommandRegister& v) { return deserialize_commands(r, v.commands); }

void serialize(BinaryWriter& w, const SlashCommandRegisterResponse& v) {
    write_fields(w, v.aux_bool, v.aux_text);
    // Comes last to match the reader, which reaches the list only after both fields before it have
    // been read.
    write_list(w, v.aux_texts);
}

bool deserialize(BinaryReader& r, SlashCommandRegisterResponse& v) {
    return read_fields(r, v.aux_bool, v.aux_text) && read_list(r, v.aux_texts);
}

void serialize(BinaryWriter& w, const SlashCommandEvent& v) {
    // Two u32 values and then three strings stand side by side, so a swap within either group
    // would decode without an error.
    write_fields(w, v.aux_u64, v.aux_u32_1, v.aux_u32_2, v.aux_text_1, v.aux_text_2, v.aux_text_3);
}

bool deserialize(BinaryReader& r, SlashCommandEvent& v) {
    return read_fields(r, v.aux_u64, v.aux_u32_1, v.aux_u32_2, v.aux_text_1, v.aux_text_2, v.aux_text_3);
}

void serialize(BinaryWriter& w, const SlashCommandReply& v) { write_fields(w, v.aux_u64, v.aux_text, v.aux_bool); }

bool deserialize(BinaryReader& r, SlashCommandReply& v) { return read_fields(r, v.aux_u64, v.aux_text, v.aux_bool); }

// ---------------------------------------------------------------------------
// Member gate and server rules

void serialize(BinaryWriter& w, const MemberGateState& v) {
    write_fields(w, v.lockdown, v.lockdown_slow_mode_seconds, v.can_post_at, v.rules, v.rules_version,
                 v.rules_accepted);
}

// A fresh record has rules_accepted set to true. If the read fails before that last field, the
// default remains, so the result must be checked before the flag is believed.
bool deserialize(BinaryReader& r, MemberGateState& v) {
    return read_fields(r, v.lockdown, v.lockdown_slow_mode_seconds, v.can_post_at, v.rules, v.rules_version,
                       v.rules_accepted);
}

void serialize(BinaryWriter& w, const ServerRulesAccept& v) { write_fields(w, v.rules_version); }

bool deserialize(BinaryReader& r, ServerRulesAccept& v) { return read_fields(r, v.rules_version); }

// Carries no version number, unlike MemberGateState; the sender only says whether members must
// accept again.
void serialize(BinaryWriter& w, const ServerRulesSet& v) { write_fields(w, v.rules, v.require_reaccept); }

bool deserialize(BinaryReader& r, ServerRulesSet& v) { return read_fields(r, v.rules, v.require_reaccept); }

// ---------------------------------------------------------------------------
// Moderator notes and warnings

void serialize(BinaryWriter& w, const ModNotesRequest& v) { write_fields(w, v.user_id); }

bool deserialize(BinaryReader& r, ModNotesRequest& v) { return read_fields(r, v.user_id); }

void serialize(BinaryWriter& w, const ModNote& v) {
    write_fields(w, v.note_id, v.kind, v.author_id, v.author_name, v.text, v.created_at);
}

bool deserialize(BinaryReader& r, ModNote& v) {
    // Kinds 0 and 1 pass; 2 stops the read after note_id, leaving the author, text and time
    // unread. ModNoteAdd applies the same limit, so a new kind has to be allowed in both.
    return read_fields(r, v.note_id) && read_enum(r, v.kind, 2) &&
           read_fields(r, v.author_id, v.author_name, v.text, v.created_at);
}

void serialize(BinaryWriter& w, const ModNoteRoleInfo& v) { write_fields(w, v.role_id, v.expires_at); }

bool deserialize(BinaryReader& r, ModNoteRoleInfo& v) { return read_fields(r, v.role_id, v.expires_at); }

void serialize(BinaryWriter& w, const ModNotesResponse& v) {
    write_fields(w, v.success, v.error, v.user_id, v.username, v.account_created_at);
    // Two lists follow each other, so the notes must be consumed completely before the roles can
    // be found. A user with no notes still needs an empty notes list ahead of the roles.
    write_list(w, v.notes);
    write_list(w, v.roles);
}

bool deserialize(BinaryReader& r, ModNotesResponse& v) {
    return read_fields(r, v.success, v.error, v.user_id, v.username, v.account_created_at) &&
           read_list(r, v.notes) && read_list(r, v.roles);
}

void serialize(BinaryWriter& w, const ModNoteAdd& v) { write_fields(w, v.user_id, v.kind, v.text); }

bool deserialize(BinaryReader& r, ModNoteAdd& v) {
    return read_fields(r, v.user_id) && read_enum(r, v.kind, 2) && read_fields(r, v.text);
}

// The u32 user id goes first and the u64 note id second. Reading them the other way round would
// take the same 12 bytes and succeed with two wrong ids.
void serialize(BinaryWriter& w, const ModNoteDelete& v) { write_fields(w, v.user_id, v.note_id); }

bool deserialize(BinaryReader& r, ModNoteDelete& v) { return read_fields(r, v.user_id, v.note_id); }

// Holds only the text and the time; neither a note id nor the moderator is included.
void serialize(BinaryWriter& w, const UserWarningNotify& v) { write_fields(w, v.text, v.issued_at); }

bool deserialize(BinaryReader& r, UserWarningNotify& v) { return read_fields(r, v.text, v.issued_at); }

}  // namespace quarn
