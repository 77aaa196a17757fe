// AutoMod rules, slash commands, ephemeral answers, the member gate, moderator notes, warnings
// and the server's free-text notices.
#include <cstdio>

#include "client/state/app_state.h"
#include "core/log.h"

namespace quarn::client {

namespace {

constexpr size_t kMaxEphemeralNotes = 20;
constexpr size_t kNoticeToastBytes = 200;
constexpr int64_t kHoursFormAboveMs = 3'540'000;  // 59 minutes

}  // namespace

void AppState::on_server_notice(BinaryReader& r) {
    ServerNotice m;
    if (!deserialize(r, m)) return;
    settle_request(MessageType::ServerNotice, 0, false, m.text);
    std::printf("[Server] %s\n", log::printable(m.text).c_str());
    if (m.text.empty()) return;
    toasts.push_back(Toast{m.text.substr(0, kNoticeToastBytes), now(), {1.0f, 0.65f, 0.3f}});
}

void AppState::on_automod_rules_response(BinaryReader& r) {
    AutoModRulesResponse m;
    if (!deserialize(r, m)) return;
    automod_rules = std::move(m.rules);  // also on failure: normally the empty list
    automod_loaded = true;
    automod_status = m.success ? std::string() : std::move(m.error);
}

void AppState::on_slash_command_list(BinaryReader& r) {
    SlashCommandList m;
    if (!deserialize(r, m)) return;
    slash_commands = std::move(m.commands);
}

void AppState::on_ephemeral_message(BinaryReader& r) {
    EphemeralMessage m;
    if (!deserialize(r, m)) return;
    ephemeral_notes.push_back(EphemeralNote{m.channel_id, std::move(m.author), std::move(m.content), m.aux_u64});
    while (ephemeral_notes.size() > kMaxEphemeralNotes) ephemeral_notes.erase(ephemeral_notes.begin());
}

void AppState::on_member_gate_state(BinaryReader& r) {
    MemberGateState m;
    if (!deserialize(r, m)) return;
    // New rules open the dialog again even for a user who chose "Not Now" before.
    if (!m.rules_accepted && m.rules_version != member_gate.rules_version) rules_dismissed_version = 0;
    member_gate = std::move(m);
    if (member_gate.rules_accepted) rules_dialog_open = false;
}

void AppState::on_mod_notes_response(BinaryReader& r) {
    ModNotesResponse m;
    if (!deserialize(r, m)) return;
    if (m.user_id != mod_notes_user_id) return;  // the window has moved on to another user
    mod_notes = std::move(m);
}

void AppState::on_user_warning(BinaryReader& r) {
    UserWarningNotify m;
    if (!deserialize(r, m)) return;
    warnings.push_back(std::move(m));
}

std::string AppState::posting_blocked_reason() const {
    // The rules come first: they also show while the new-account delay runs.
    if (!member_gate.rules.empty() && !member_gate.rules_accepted) return "Accept the server rules before you post.";
    const int64_t t = now();
    if (member_gate.can_post_at <= t) return {};
    const int64_t d = member_gate.can_post_at - t;
    const long long m = d / 60000 + (d % 60000 != 0);  // minutes left, rounded up
    char buf[128];
    if (d > kHoursFormAboveMs)
        std::snprintf(buf, sizeof buf, "New accounts cannot post yet. You can post in %lldh %lldm.", m / 60, m % 60);
    else
        std::snprintf(buf, sizeof buf, "New accounts cannot post yet. You can post in %lld min.", m);
    return buf;
}

}  // namespace quarn::client
