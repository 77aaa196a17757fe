// The Security window: the signing keys seen per user with their history, the DM keys, the
// server's key log, the account's login activity and who holds the keys of encrypted channels.
#include <imgui.h>

#include <algorithm>
#include <cinttypes>
#include <ctime>

#include "client/app/test_hooks.h"
#include "client/e2e/security_windows.h"
#include "client/ui/imgui_compat.h"
#include "client/ui/ui_scale.h"
#include "core/crypto.h"
#include "core/paths.h"
#include "core/records_auth.h"

namespace quarn::client::ui {

namespace {

// Orange marks what deserves a look, blue a verified key, green a trusted or current one, and red
// a connection without encryption.
const ImVec4 kOrange(1.0f, 0.6f, 0.2f, 1.0f);
const ImVec4 kBlue(0.45f, 0.65f, 1.0f, 1.0f);
const ImVec4 kGreen(0.3f, 0.85f, 0.4f, 1.0f);
const ImVec4 kRed(0.95f, 0.35f, 0.3f, 1.0f);

// The least wait between automatic requests from render_account, which is drawn again each frame.
// The Refresh button does not wait for it.
constexpr int64_t kActivityRequestIntervalMs = 5000;
// One for the whole program, so that reopening the tab does not ask again sooner.
int64_t s_activity_requested_at = INT64_MIN / 2;

// For the lists that can grow long. ScrollY makes the table its own scroll area, which the frozen
// header row needs.
constexpr ImGuiTableFlags kListTable =
    ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_ScrollY;

// Adds one for each key that is not trusted. Two bad signatures, one far-off time and three keys
// of which one is trusted give 2 + 0 + 1 + 2 = 5, so trusting a key lowers the number.
uint32_t problems_of(const SigningKeyBook::UserRecord& r) {
    uint32_t n = r.bad_signatures + r.bad_files + r.far_off_times;
    for (const SigningKeyBook::KeyRecord& k : r.keys) n += !k.trusted;
    return n;
}

// Picks the history lines drawn in orange. A kind added later falls to the default and looks
// harmless until it is listed here.
bool is_warning_kind(SigningKeyBook::EventKind kind) {
    using K = SigningKeyBook::EventKind;
    switch (kind) {
    case K::NewKey:
    case K::KeyUntrusted:
    case K::BadSignature:
    case K::BadFile:
    case K::FarOffTime:
    case K::UnsignedMessage:
    case K::StoppedSigning: return true;
    default: return false;
    }
}

// serialize is chosen by the type of the record, but nothing ties that to the message type, so the
// caller must pass the two that belong together.
template <typename T>
void send_record(NetworkClient& net, MessageType type, const T& record) {
    BinaryWriter w;
    serialize(w, record);
    net.send(type, w);
}

// Also notes the time for a request made with Refresh, so a manual request pushes back the next
// automatic one.
void request_activity(AppState& state, NetworkClient& net) {
    net.send(MessageType::AccountActivityRequest, BinaryWriter{});
    s_activity_requested_at = state.now();
}

void render_signing_tab(AppState& state) {
    if (state.own_signing_public_key.size() == 32) {
        const std::string fp = crypto::signing_key_fingerprint(state.own_signing_public_key);
        ImGui::Text("Your key on this device: %s", fp.c_str());
        ImGui::SameLine();
        // ImGui does not show the text after "##" but makes it part of the widget's ID, which
        // keeps this button apart from other Copy buttons.
        if (ImGui::SmallButton("Copy##own_fp")) ImGui::SetClipboardText(fp.c_str());
    } else {
        ImGui::TextDisabled("You do not sign messages on this device (Settings > Privacy & Safety).");
    }
    ImGui::TextWrapped(
        "To be sure that a key belongs to a person, compare its fingerprint with that person through a different "
        "channel, for example in person or by phone. Then trust it here.");
    ImGui::Separator();
    // The id also chooses the page: 0 shows the list, any other value that user's history. It is
    // tested first, so a history opened from elsewhere appears even while the book is empty.
    if (state.security_history_user != 0)
        render_user_history(state, state.security_history_user);
    else if (state.signing_key_book.users().empty())
        ImGui::TextDisabled("No signed messages seen yet.");
    else
        render_user_list(state);
}

void render_server_tab(AppState& state) {
    ImGui::Text("Server: %s:%u", state.server_host.c_str(), static_cast<unsigned>(state.server_port));
    // With no encryption there is no fingerprint to compare, so the tab ends here.
    if (state.connection_plaintext) {
        ImGui::TextColored(kRed, "This connection is not encrypted: there is no server key to check.");
        return;
    }
    const std::string& now_fp = state.tls_fingerprint;
    ImGui::Text("Server key now: %s", now_fp.c_str());
    ImGui::SameLine();
    if (ImGui::SmallButton("Copy##server_fp")) ImGui::SetClipboardText(now_fp.c_str());
    ImGui::TextWrapped(
        "The server admin can see this fingerprint in the server console. Compare it with the admin through a "
        "different channel to be sure that you connect to the real server.");
    ImGui::Separator();
    const std::vector<ServerKeyLog::Entry> entries = state.server_key_log.for_server(state.server_host, state.server_port);
    // The entries belong to this host and port, so a second one means that another key was seen at
    // the same place.
    if (entries.size() > 1) {
        // TextWrapped has no colour argument, so the colour is pushed around it. Each push needs
        // its pop, or the rest of the window turns orange.
        ImGui::PushStyleColor(ImGuiCol_Text, kOrange);
        ImGui::TextWrapped(
            "This server used %zu different keys. A change can be normal (a new server install), but ask the admin if "
            "you did not expect it.",
            entries.size());
        ImGui::PopStyleColor();
        mark_for_tests(("server_keys_warning:" + std::to_string(entries.size())).c_str());
    }
    // EndTable may be called only after BeginTable returned true, hence the early return.
    if (!ImGui::BeginTable("##server_keys", 4, ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_SizingFixedFit)) return;
    ImGui::TableSetupColumn("Key fingerprint", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("First seen");
    ImGui::TableSetupColumn("Last seen");
    ImGui::TableSetupColumn("Connections");
    ImGui::TableHeadersRow();
    for (const ServerKeyLog::Entry& e : entries) {
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        // While the current fingerprint is unknown, no row is marked as current, not even an entry
        // whose own fingerprint is empty.
        if (!now_fp.empty() && e.fingerprint == now_fp) {
            ImGui::TextColored(kGreen, "%s (now)", e.fingerprint.c_str());
            mark_for_tests(("server_key_now:" + e.fingerprint).c_str());
        } else {
            ImGui::TextUnformatted(e.fingerprint.c_str());
        }
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(format_when(e.first_seen).c_str());
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(format_when(e.last_seen).c_str());
        ImGui::TableNextColumn();
        ImGui::Text("%u", e.count);
    }
    ImGui::EndTable();
}

}  // namespace

// Takes milliseconds since the Unix epoch and gives local time to the minute. Zero and negative
// values count as unset and show a dash.
std::string format_when(int64_t ms) {
    if (ms < 1) return "-";
    const std::time_t t = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
    // Fails for a time whose year does not fit in std::tm; that shows as a dash too.
    if (!localtime_r(&t, &local)) return "-";
    // A four-digit year gives 16 characters, and even a ten-digit one gives 22, so the text and
    // its terminator fit.
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &local);
    return buf;
}

// Empty for channel 0, which tells callers to leave out the word "in". A channel that is not in
// the model is shown by its number.
std::string channel_label(const AppState& state, uint32_t channel_id) {
    if (channel_id == 0) return {};
    if (const ChannelDescriptor* c = state.find_channel(channel_id)) return "#" + c->name;
    return "channel " + std::to_string(channel_id);
}

// Looks among friends first, then users online, then in the signing key book, so a user who is
// offline and no friend can still have a name. The bare id is the last resort.
std::string user_label(const AppState& state, uint32_t user_id) {
    if (const FriendInfo* f = state.find_friend(user_id)) return f->username;
    if (const UserInfo* u = state.find_online_user(user_id)) return u->username;
    if (const SigningKeyBook::UserRecord* r = state.signing_key_book.user(user_id); r && !r->name.empty()) return r->name;
    return "user " + std::to_string(user_id);
}

// Uses the record alone, unlike user_label, so the user list and the history page show the same
// name.
std::string display_name(const SigningKeyBook::UserRecord& record, uint32_t user_id) {
    return record.name.empty() ? "user " + std::to_string(user_id) : record.name;
}

void render_user_list(AppState& state) {
    const auto& users = state.signing_key_book.users();
    // Holds just what sorting needs; the full record is looked up again for the rows in view.
    struct Row {
        std::string name;
        uint32_t id;
    };
    std::vector<Row> rows;
    rows.reserve(users.size());
    for (const auto& [id, rec] : users) rows.push_back({display_name(rec, id), id});
    // Compares bytes, so "Zoe" comes before "adam". The rows are built and sorted anew on each
    // frame.
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.name < b.name; });

    if (!ImGui::BeginTable("##sk_users", 5, kListTable)) return;
    ImGui::TableSetupScrollFreeze(0, 1);
    ImGui::TableSetupColumn("User", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("Keys");
    ImGui::TableSetupColumn("Signed messages");
    ImGui::TableSetupColumn("Problems");
    ImGui::TableSetupColumn("");
    ImGui::TableHeadersRow();
    // Steps through only the rows in view, so a long list costs little to draw. It takes each row
    // to be as high as the first, so keep the rows to one line.
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(rows.size()));
    while (clipper.Step()) {
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
            const Row& row = rows[static_cast<size_t>(i)];
            // at() finds the id because the rows were filled from this same map earlier in the
            // call.
            const SigningKeyBook::UserRecord& rec = users.at(row.id);
            // Each row has a button labelled "History"; the pushed id keeps them apart. The
            // matching PopID must be reached on each pass.
            ImGui::PushID(static_cast<int>(row.id));
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(row.name.c_str());
            // One verified key is enough for the mark, even when the user has others that are not.
            if (std::any_of(rec.keys.begin(), rec.keys.end(), [](const auto& k) { return k.verified; })) {
                ImGui::SameLine();
                ImGui::TextColored(kBlue, "(verified)");
            }
            ImGui::TableNextColumn();
            ImGui::Text("%zu", rec.keys.size());
            ImGui::TableNextColumn();
            uint32_t messages = 0;
            for (const SigningKeyBook::KeyRecord& k : rec.keys) messages += k.messages;
            ImGui::Text("%u", messages);
            ImGui::TableNextColumn();
            const uint32_t problems = problems_of(rec);
            if (problems > 0)
                ImGui::TextColored(kOrange, "%u", problems);
            else
                ImGui::TextDisabled("none");
            mark_for_tests(("sk_problems_" + std::to_string(row.id) + ":" + std::to_string(problems)).c_str());
            ImGui::TableNextColumn();
            // Shows from the next frame on, since render_signing_tab has already chosen the list
            // for this one.
            if (ImGui::SmallButton("History")) state.security_history_user = row.id;
            mark_for_tests(("sk_history_" + std::to_string(row.id)).c_str());
            ImGui::PopID();
        }
    }
    ImGui::EndTable();
}

// Draws one user's keys and events. Changes to the book wait until the table is closed, and after
// one the rest of the page is left for the next frame.
void render_user_history(AppState& state, uint32_t user_id) {
    if (ImGui::SmallButton("< All users")) {
        state.security_history_user = 0;
        // The history is no longer wanted, so nothing more is drawn; the list follows on the next
        // frame.
        return;
    }
    mark_for_tests("sk_all_users");
    const SigningKeyBook::UserRecord* rec = state.signing_key_book.user(user_id);
    // The page can be opened for a user the book does not know, so this is an ordinary case.
    if (!rec) {
        ImGui::TextDisabled("No signed messages seen from this user yet.");
        return;
    }
    ImGui::SameLine();
    ImGui::Text("Signing keys of %s", display_name(*rec, user_id).c_str());
    // Keys that are not trusted are left out of this sum, unlike in problems_of; the table below
    // shows them.
    if (rec->bad_signatures + rec->bad_files + rec->far_off_times > 0)
        ImGui::TextColored(kOrange, "Bad signatures: %u   File mismatches: %u   Far-off signing times: %u",
                           rec->bad_signatures, rec->bad_files, rec->far_off_times);
    ImGui::Spacing();

    // -1 means that no button was pressed. A press is stored as the row's index and applied after
    // the loop, because changing the book inside it could alter the list being walked.
    int trust_pressed = -1, verify_pressed = -1;
    if (ImGui::BeginTable("##sk_keys", 6, ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_SizingFixedFit)) {
        ImGui::TableSetupColumn("Fingerprint", ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn("Trust");
        ImGui::TableSetupColumn("First seen");
        ImGui::TableSetupColumn("Last seen");
        ImGui::TableSetupColumn("Messages");
        ImGui::TableSetupColumn("");
        ImGui::TableHeadersRow();
        for (size_t i = 0; i < rec->keys.size(); ++i) {
            const SigningKeyBook::KeyRecord& k = rec->keys[i];
            const std::string fp = crypto::signing_key_fingerprint(k.key);
            // The buttons have the same labels in each row, so the row index goes into their IDs.
            ImGui::PushID(static_cast<int>(i));
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(fp.c_str());
            ImGui::TableNextColumn();
            // Verified is tested first, so a key that is both verified and trusted shows as
            // "Verified".
            if (k.verified)
                ImGui::TextColored(kBlue, "Verified");
            else if (k.trusted)
                ImGui::TextColored(kGreen, "Trusted");
            else
                ImGui::TextColored(kOrange, "Not trusted");
            ImGui::TableNextColumn();
            const std::string where = channel_label(state, k.first_channel);
            ImGui::Text("%s%s%s", format_when(k.first_seen).c_str(), where.empty() ? "" : " in ", where.c_str());
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(format_when(k.last_seen).c_str());
            ImGui::TableNextColumn();
            ImGui::Text("%u", k.messages);
            ImGui::TableNextColumn();
            const std::string n = std::to_string(i);
            if (ImGui::SmallButton(k.trusted ? "Stop trusting" : "Trust")) trust_pressed = static_cast<int>(i);
            mark_for_tests(("sk_trust_" + n).c_str());
            // Without the advanced setting the button is gone, but the Trust column still shows a
            // key that was verified before.
            if (state.advanced_security_on) {
                ImGui::SameLine();
                if (ImGui::SmallButton(k.verified ? "Unverify" : "Verify")) verify_pressed = static_cast<int>(i);
                mark_for_tests(("sk_verify_" + n).c_str());
                // Asks about the last widget drawn, the Verify button, so no other widget may come
                // in between.
                if (!k.verified && ImGui::IsItemHovered())
                    ImGui::SetTooltip(
                        "Mark as verified only after you compared this fingerprint\nwith the person in person or by phone.");
            }
            ImGui::SameLine();
            if (ImGui::SmallButton("Copy")) ImGui::SetClipboardText(fp.c_str());
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    if (trust_pressed >= 0) {
        // A copy, so that the key passed on stays valid whatever the call does to the book's list.
        const SigningKeyBook::KeyRecord k = rec->keys[static_cast<size_t>(trust_pressed)];
        state.signing_key_book.set_trusted(user_id, k.key, !k.trusted, now_ms(), 0, 0);
        // The book has just been changed, so rec is not used any further; the next frame looks it
        // up again.
        return;
    }
    if (verify_pressed >= 0) {
        // Copied for the same reason as in the trust case above.
        const SigningKeyBook::KeyRecord k = rec->keys[static_cast<size_t>(verify_pressed)];
        state.signing_key_book.set_verified(user_id, k.key, !k.verified, now_ms());
        return;
    }

    ImGui::Spacing();
    ImGui::Text("What this client saw (newest first, at most %zu):", SigningKeyBook::kMaxEvents);
    if (ImGui::BeginChild("##sk_events", ImVec2(0, 0), ImGuiChildFlags_Border)) {
        const auto& events = rec->events;
        ImGuiListClipper clipper;
        clipper.Begin(static_cast<int>(events.size()));
        while (clipper.Step()) {
            for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
                // New events are at the end of the list, so the index is turned round: with 5
                // events, row 0 shows number 4 and row 4 shows number 0.
                const SigningKeyBook::Event& e = events[events.size() - 1 - static_cast<size_t>(i)];
                std::string line = format_when(e.at) + "  " + signing_event_label(e.kind);
                // The first nine characters are enough to find the key in the table above. substr
                // also accepts a shorter string.
                if (!e.key.empty()) line += "  key " + crypto::signing_key_fingerprint(e.key).substr(0, 9) + "...";
                const std::string where = channel_label(state, e.channel_id);
                if (!where.empty()) line += "  in " + where;
                if (is_warning_kind(e.kind))
                    ImGui::TextColored(kOrange, "%s", line.c_str());
                else
                    ImGui::TextUnformatted(line.c_str());
            }
        }
    }
    // Stands outside the if: EndChild must follow BeginChild whatever that returned, unlike
    // EndTable.
    ImGui::EndChild();
}

void render_account(AppState& state, NetworkClient& net) {
    if (!state.account_activity_loaded) {
        // Asked at 10000, it asks again from 15000 on if no answer has come. The stored time
        // starts at INT64_MIN / 2, so the first difference is large enough to pass and the
        // subtraction does not overflow, as it would with INT64_MIN.
        if (state.now() - s_activity_requested_at >= kActivityRequestIntervalMs) request_activity(state, net);
        ImGui::TextDisabled("Loading...");
        mark_for_tests("account_loading");
        return;
    }
    const AccountActivityResponse& a = state.account_activity;
    ImGui::TextUnformatted("Before this login:");
    // This line and the next are left out when the response has no value for them.
    if (a.last_login_at > 0) ImGui::BulletText("Your account was last used at %s", format_when(a.last_login_at).c_str());
    if (!a.last_login_address.empty())
        ImGui::BulletText("The login before this one came from %s", a.last_login_address.c_str());
    if (a.failed_attempts > 0) {
        ImGui::Bullet();
        ImGui::TextColored(kOrange, "%u wrong password attempt(s) since then, the last at %s", a.failed_attempts,
                           format_when(a.last_failed_at).c_str());
    } else {
        ImGui::BulletText("No wrong password attempts since then");
    }
    ImGui::Spacing();
    ImGui::TextWrapped(
        "The server allows one session per account: a new login logs out the old one, and the old one is told the new "
        "login's address.");
    ImGui::Separator();

    // The checkbox changes this copy only. On the next frame the box shows the stored setting
    // again, until account_activity itself changes.
    bool keep = a.history_enabled;
    if (ImGui::Checkbox("Keep a history of logins to my account on the server", &keep)) {
        // Turning the history on is sent at once. Turning it off asks first, because the server
        // then deletes what it kept.
        if (keep) {
            send_record(net, MessageType::LoginHistorySet, LoginHistorySet{true});
        } else {
            // The lambda may run after this function has returned, once the user confirms, so the
            // NetworkClient must still exist then.
            NetworkClient* n = &net;
            state.ask_confirm("Turn off login history?", "The server deletes the login history it kept for your account.",
                              "Turn off and delete",
                              [n] { send_record(*n, MessageType::LoginHistorySet, LoginHistorySet{false}); }, "");
        }
    }
    mark_for_tests("account_keep_history");
    // Refers to the checkbox, so it must come before the Refresh button is drawn.
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip(
            "The server then keeps the time, address and result of each login\n(at most 50, for 90 days). Off deletes "
            "the kept history.");
    ImGui::SameLine();
    if (ImGui::SmallButton("Refresh")) request_activity(state, net);
    mark_for_tests("account_refresh");

    // The list below has a meaning only while the history is on.
    if (!a.history_enabled) return;
    // An enabled history with no entries gets its own text instead of an empty table.
    if (a.logins.empty()) {
        ImGui::TextDisabled("No logins kept yet.");
        return;
    }
    if (!ImGui::BeginTable("##logins", 3, kListTable)) return;
    ImGui::TableSetupScrollFreeze(0, 1);
    ImGui::TableSetupColumn("Time");
    ImGui::TableSetupColumn("Address", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("Result");
    ImGui::TableHeadersRow();
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(a.logins.size()));
    // Works as in the user list: one line per login, and only those in view are drawn.
    while (clipper.Step()) {
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
            const LoginRecord& l = a.logins[static_cast<size_t>(i)];
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(format_when(l.at).c_str());
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(l.address.c_str());
            ImGui::TableNextColumn();
            if (l.success)
                ImGui::TextUnformatted("Logged in");
            else
                ImGui::TextColored(kOrange, "Wrong password");
        }
    }
    ImGui::EndTable();
    mark_for_tests("account_logins");
}

// Joins two sources for each channel: the member list in enc_channel_members and this client's own
// log of whom it saw and when. The log can be missing, and then no member is marked as new.
void render_enc_channels(AppState& state, NetworkClient& net) {
    ImGui::TextWrapped(
        "Everyone in these lists holds the channel key and can read the channel. \"New\" marks members who got the key "
        "after you last looked.");
    ImGui::Separator();
    bool any = false;
    for (const ChannelDescriptor& c : state.channels) {
        // Encrypted channels whose key this client does not hold are left out.
        if (!c.is_encrypted || !state.channel_keys.count(c.channel_id)) continue;
        any = true;
        ImGui::PushID(static_cast<int>(c.channel_id));
        // Null when nothing is logged for the channel, so each use below tests it first.
        const ChannelMemberLog::Members* log = state.channel_member_log.channel(c.channel_id);
        size_t fresh = 0;
        if (log)
            for (const auto& [id, m] : *log) fresh += m.is_new;
        std::string header = "#" + c.name;
        if (fresh > 0) header += "  (" + std::to_string(fresh) + " new)";
        // ImGui takes the ID from "###" on, so the header stays open when the count before it
        // changes, say from "(2 new)" to nothing. The pushed channel id keeps the equal endings of
        // different channels apart.
        header += "###enc_channel";
        const bool open = ImGui::CollapsingHeader(header.c_str());
        mark_for_tests(("enc_channel_" + std::to_string(c.channel_id) + ":" + std::to_string(fresh)).c_str());
        if (open) {
            if (ImGui::SmallButton("Refresh"))
                send_record(net, MessageType::EncChannelMembersRequest, EncChannelMembersRequest{c.channel_id});
            mark_for_tests(("enc_refresh_" + std::to_string(c.channel_id)).c_str());
            if (fresh > 0) {
                ImGui::SameLine();
                // The count was taken above, so a change shows in the header from the next frame
                // on.
                if (ImGui::SmallButton("Mark all as seen")) state.channel_member_log.mark_seen(c.channel_id);
                mark_for_tests(("enc_mark_seen_" + std::to_string(c.channel_id)).c_str());
            }
            const auto list = state.enc_channel_members.find(c.channel_id);
            // No entry means that no list has arrived; an entry without members draws a table with
            // no current members.
            if (list == state.enc_channel_members.end()) {
                ImGui::TextDisabled("Not loaded yet.");
            } else if (ImGui::BeginTable("##members", 4, ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_SizingFixedFit)) {
                ImGui::TableSetupColumn("Member", ImGuiTableColumnFlags_WidthStretch);
                ImGui::TableSetupColumn("Key given by");
                ImGui::TableSetupColumn("Given at");
                ImGui::TableSetupColumn("You first saw");
                ImGui::TableHeadersRow();
                for (const EncChannelMember& m : list->second.members) {
                    // Stays null when there is no log or the member is not in it; the last column
                    // then shows a dash.
                    const ChannelMemberLog::Member* logged = nullptr;
                    if (log)
                        if (auto it = log->find(m.user_id); it != log->end()) logged = &it->second;
                    ImGui::TableNextRow();
                    ImGui::TableNextColumn();
                    ImGui::TextUnformatted(m.username.c_str());
                    if (logged && logged->is_new) {
                        ImGui::SameLine();
                        ImGui::TextColored(kOrange, "new");
                        mark_for_tests(("enc_new_" + std::to_string(m.user_id)).c_str());
                    }
                    ImGui::TableNextColumn();
                    ImGui::TextUnformatted(m.granted_by_name.empty() ? "-" : m.granted_by_name.c_str());
                    ImGui::TableNextColumn();
                    ImGui::TextUnformatted(format_when(m.granted_at).c_str());
                    ImGui::TableNextColumn();
                    ImGui::TextUnformatted(logged ? format_when(logged->seen_at).c_str() : "-");
                }
                // After the current members come those the log marks as gone, drawn dimmed.
                if (log)
                    for (const auto& [id, m] : *log) {
                        if (!m.gone) continue;
                        ImGui::TableNextRow();
                        ImGui::TableNextColumn();
                        ImGui::TextDisabled("%s (left; still had the key)", m.name.c_str());
                        mark_for_tests(("enc_gone_" + std::to_string(id)).c_str());
                        // Two columns stay empty because this row shows no data on the grant; the
                        // third step reaches "You first saw", where the logged time belongs.
                        ImGui::TableNextColumn();
                        ImGui::TableNextColumn();
                        ImGui::TableNextColumn();
                        ImGui::TextDisabled("%s", format_when(m.seen_at).c_str());
                    }
                ImGui::EndTable();
            }
        }
        ImGui::PopID();
    }
    // Also shown when encrypted channels exist but none of their keys is held here.
    if (!any) ImGui::TextDisabled("You are not in any encrypted channel.");
}

void render_signing_keys_window(AppState& state, NetworkClient& net) {
    // The user menu's request of an older form.
    if (state.signing_keys_user_id != 0) {
        state.security_window_open = true;
        state.security_history_user = state.signing_keys_user_id;
        // Cleared so that the request works once. Otherwise the window would open again on each
        // frame after the user closed it.
        state.signing_keys_user_id = 0;
    }
    // Comes before the test below, so the dialog is drawn even while the Security window is
    // closed.
    render_safety_number_dialog(state);
    if (!state.security_window_open) return;
    const float s = ui_scale();
    // Applies only when ImGui has no saved size for the window, so a size the user chose is kept.
    ImGui::SetNextWindowSize(ImVec2(760 * s, 480 * s), ImGuiCond_FirstUseEver);
    if (!ImGui::Begin("Security", &state.security_window_open)) {
        // End must follow Begin even when that returned false, as it does for a collapsed window.
        ImGui::End();
        return;
    }
    // Read and cleared before the tabs are drawn, so a tab is forced for one frame only; otherwise
    // the user could not switch away. The return above comes first, so a request made while the
    // window is collapsed waits.
    const int32_t request = state.security_tab_request;
    state.security_tab_request = -1;
    if (ImGui::BeginTabBar("##security_tabs")) {
        // Selects the tab when its index was requested: a request of 2 opens "Server". EndTabItem
        // may be called only when this returned true.
        auto tab = [&](const char* label, int32_t index) {
            const bool open =
                ImGui::BeginTabItem(label, nullptr, request == index ? ImGuiTabItemFlags_SetSelected : ImGuiTabItemFlags_None);
            mark_for_tests(label);
            return open;
        };
        if (tab("Signing keys", 0)) {
            render_signing_tab(state);
            ImGui::EndTabItem();
        }
        // With the setting off these tabs do not exist, and a request for 1 to 4 selects nothing.
        if (state.advanced_security_on) {
            if (tab("DM keys", 1)) {
                render_dm_keys(state);
                ImGui::EndTabItem();
            }
            if (tab("Server", 2)) {
                render_server_tab(state);
                ImGui::EndTabItem();
            }
            if (tab("Account", 3)) {
                render_account(state, net);
                ImGui::EndTabItem();
            }
            if (tab("Encrypted channels", 4)) {
                render_enc_channels(state, net);
                ImGui::EndTabItem();
            }
        }
        ImGui::EndTabBar();
    }
    ImGui::End();
}

}  // namespace quarn::client::ui
