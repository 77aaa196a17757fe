#include "core/records_moderation.h"

#include <gtest/gtest.h>

#include "tests/core/golden_records.h"

using namespace quarn;

namespace {

AutoModRule rule_links() {
    return AutoModRule{0x01020304, "no spam", 2, "example.com, *.test", 0x0A0B0C0D, true};
}
AutoModRule rule_words() {
    return AutoModRule{7, "Wörter", 0, "word, phrase, prefix*, *suffix, *anywhere*", 5, false};
}
SlashCommandDef def_roll() { return SlashCommandDef{"roll", "Rolls dice", "<sides>", 0x55667788, "dicebot"}; }
SlashCommandDef def_flip() { return SlashCommandDef{"flip", "Flips a coin", "", 3, "coinbot"}; }
ModNote note_a() { return ModNote{0x0102030405060708, 0, 11, "mod-anna", "Talked to them", 1700000000123}; }
ModNote note_b() { return ModNote{0xFFFFFFFF00000001, 1, 12, "mod-ben", "Spam warning ⚠", -1}; }

std::string repeat(const std::string& s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

TEST(ModerationRecords, MatchReferenceEncodings) {
    using golden::sample;
    AutoModRule upsert_rule = rule_links();
    upsert_rule.rule_id = 0;
    std::vector<golden::Sample> good = {
        sample("automod_rule", rule_links()),
        sample("automod_rules_request", AutoModRulesRequest{}),
        sample("automod_rules_response", AutoModRulesResponse{{rule_links(), rule_words()}, false, "no right"}),
        sample("automod_rules_response_empty", AutoModRulesResponse{}),
        sample("automod_rule_upsert", AutoModRuleUpsert{upsert_rule}),
        sample("automod_rule_delete", AutoModRuleDelete{0xDEADBEEF}),
        sample("slash_command_def", def_roll()),
        sample("slash_command_list", SlashCommandList{{def_roll(), def_flip()}}),
        sample("slash_command_list_empty", SlashCommandList{}),
        sample("slash_command_invoke", SlashCommandInvoke{0x00C0FFEE, "roll", "2d6 +1"}),
        sample("ephemeral_message", EphemeralMessage{77, "dicebot", "You rolled 7", 0x0102030405060708}),
        sample("ephemeral_message_max",
               EphemeralMessage{1, std::string(65535, 'a'), repeat("\u00e9", 32767) + "x", 0}),
        sample("slash_command_register", SlashCommandRegister{{def_flip()}}),
        sample("slash_command_register_response", SlashCommandRegisterResponse{true, "ok", {"roll", "flip", ""}}),
        sample("slash_command_register_response_empty", SlashCommandRegisterResponse{}),
        sample("slash_command_event", SlashCommandEvent{0x1122334455667788, 3, 0xFFFFFFFF, "a", "bé", "c"}),
        sample("slash_command_reply", SlashCommandReply{0x8000000000000001, "reply", true}),
        sample("member_gate_state", MemberGateState{true, 30, 1700000000000, "Be kind.\nNo spam.", 4, false}),
        sample("server_rules_accept", ServerRulesAccept{4}),
        sample("server_rules_set", ServerRulesSet{"Be kind.", true}),
        sample("server_rules_set_max", ServerRulesSet{std::string(65535, 'r'), false}),
        sample("mod_notes_request", ModNotesRequest{0x0BADF00D}),
        sample("mod_note", note_b()),
        sample("mod_note_role_info", ModNoteRoleInfo{0x80000001, 1735689600000}),
        sample("mod_notes_response",
               ModNotesResponse{true, "", 0x0BADF00D, "troll", 1600000000000, {note_a(), note_b()},
                                {{5, 0}, {0x80000001, 1735689600000}}}),
        sample("mod_notes_response_empty", ModNotesResponse{false, "not allowed", 0, "", 0, {}, {}}),
        sample("mod_note_add", ModNoteAdd{42, 1, "Final warning"}),
        sample("mod_note_delete", ModNoteDelete{42, 0x00000001000000FF}),
        sample("user_warning_notify", UserWarningNotify{"Stop that.", 1734567890123}),
        sample("loose_bool_server_rules_set", ServerRulesSet{"x", true}, false),
    };
    std::vector<golden::Rejected> bad = {
        golden::rejected<AutoModRule>("bad_automod_rule_type3"),
        golden::rejected<AutoModRulesResponse>("bad_automod_rules_response_type3"),
        golden::rejected<AutoModRuleUpsert>("bad_automod_rule_upsert_type255"),
        golden::rejected<ModNote>("bad_mod_note_kind2"),
        golden::rejected<ModNotesResponse>("bad_mod_notes_response_kind2"),
        golden::rejected<ModNoteAdd>("bad_mod_note_add_kind2"),
        golden::rejected<ModNotesResponse>("bad_mod_notes_response_count"),
    };
    golden::check_all("ref_records_moderation.py", good, bad);
}

TEST(ModerationRecords, DefaultsAreTheTablesOwn) {
    EXPECT_TRUE(AutoModRulesResponse{}.success);
    EXPECT_TRUE(MemberGateState{}.rules_accepted);
}

TEST(ModerationRecords, EnumeratedBytesAcceptExactlyTheirRange) {
    struct Case {
        uint8_t value;
        bool rule_ok;
        bool note_ok;
    };
    for (const Case c : {Case{0, true, true}, Case{1, true, true}, Case{2, true, false}, Case{3, false, false},
                         Case{0xFF, false, false}}) {
        SCOPED_TRACE(static_cast<int>(c.value));
        AutoModRule rule = rule_links();
        rule.rule_type = c.value;
        auto bytes = golden::encode(rule);
        BinaryReader r(bytes);
        AutoModRule got;
        EXPECT_EQ(c.rule_ok, deserialize(r, got));
        EXPECT_EQ(!c.rule_ok, r.failed);
        // A rejected byte stops the decode there: nothing after it is read.
        if (!c.rule_ok) {
            EXPECT_TRUE(got.pattern.empty());
        }

        ModNoteAdd add{1, c.value, "t"};
        bytes = golden::encode(add);
        BinaryReader r2(bytes);
        ModNoteAdd got_add;
        EXPECT_EQ(c.note_ok, deserialize(r2, got_add));
        EXPECT_EQ(!c.note_ok, r2.failed);
    }
}

TEST(ModerationRecords, EmptyRequestDecodesFromAnyPayload) {
    const std::vector<uint8_t> junk = {0xFF, 0x00, 0x13};
    for (size_t n = 0; n <= junk.size(); ++n) {
        BinaryReader r(junk.data(), n);
        AutoModRulesRequest v;
        EXPECT_TRUE(deserialize(r, v));
        EXPECT_EQ(0u, r.pos);
    }
}

TEST(ModerationRecords, ListCountBeyondBytesLeftFailsBeforeAnyElement) {
    // u16 count 5 with 4 bytes left, in each list of the records.
    auto count_only = [](std::vector<uint8_t> prefix) {
        prefix.insert(prefix.end(), {5, 0, 1, 2, 3, 4});
        return prefix;
    };
    {
        auto bytes = count_only({});
        BinaryReader r(bytes);
        SlashCommandList v;
        EXPECT_FALSE(deserialize(r, v));
        EXPECT_TRUE(r.failed);
        EXPECT_EQ(2u, r.pos);
        EXPECT_EQ(0u, v.commands.capacity());
    }
    {
        std::vector<SlashCommandDef> cmds;
        auto bytes = count_only({});
        BinaryReader r(bytes);
        EXPECT_FALSE(deserialize_commands(r, cmds));
        EXPECT_TRUE(cmds.empty());
    }
    {
        ModNotesResponse head{true, "", 9, "u", 0, {}, {}};
        auto bytes = golden::encode(head);
        bytes.resize(bytes.size() - 2);  // drop the empty roles list
        bytes.resize(bytes.size() - 2);  // and the empty notes list
        const size_t at = bytes.size();
        bytes = count_only(bytes);
        BinaryReader r(bytes);
        ModNotesResponse v;
        EXPECT_FALSE(deserialize(r, v));
        EXPECT_TRUE(r.failed);
        EXPECT_EQ(at + 2, r.pos);
        EXPECT_EQ(0u, v.notes.capacity());
    }
    {
        // Notes pass, roles announce more than is left.
        ModNotesResponse head{true, "", 9, "u", 0, {note_a()}, {}};
        auto bytes = golden::encode(head);
        bytes.resize(bytes.size() - 2);
        bytes = count_only(bytes);
        BinaryReader r(bytes);
        ModNotesResponse v;
        EXPECT_FALSE(deserialize(r, v));
        EXPECT_TRUE(r.failed);
        EXPECT_EQ(1u, v.notes.size());
        EXPECT_EQ(0u, v.roles.capacity());
    }
}

TEST(ModerationRecords, EveryShortPayloadFails) {
    // No record here has an optional tail: any cut before the end fails.
    struct Full {
        const char* name;
        std::vector<uint8_t> bytes;
        bool (*decodes)(const uint8_t*, size_t);
    };
    const Full full[] = {
        {"AutoModRulesResponse", golden::encode(AutoModRulesResponse{{rule_links()}, false, "e"}),
         &golden::decodes<AutoModRulesResponse>},
        {"ModNotesResponse", golden::encode(ModNotesResponse{true, "e", 1, "u", 2, {note_a()}, {{5, 0}}}),
         &golden::decodes<ModNotesResponse>},
        {"MemberGateState", golden::encode(MemberGateState{true, 1, 2, "r", 3, true}),
         &golden::decodes<MemberGateState>},
        {"SlashCommandEvent", golden::encode(SlashCommandEvent{1, 2, 3, "a", "b", "c"}),
         &golden::decodes<SlashCommandEvent>},
    };
    for (const auto& f : full) {
        SCOPED_TRACE(f.name);
        EXPECT_TRUE(f.decodes(f.bytes.data(), f.bytes.size()));
        for (size_t n = 0; n < f.bytes.size(); ++n) EXPECT_FALSE(f.decodes(f.bytes.data(), n)) << "cut at " << n;
    }
}

}  // namespace
