// AutoMod rules, the reports queue, webhooks with their wizard, and the file-transfer policy.
#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "client/admin/admin_panel.h"
#include "client/app/test_hooks.h"
#include "client/state/channel_codes.h"
#include "client/state/permission_codes.h"
#include "client/ui/badges.h"
#include "client/ui/shared_dialogs.h"
#include "client/ui/ui_scale.h"

namespace quarn::client {

namespace {

// Draws four sections of the admin panel with ImGui, rebuilding them each frame from AppState.
// User actions become messages sent through NetworkClient; nothing here waits for a reply, and
// later frames show whatever AppState then holds. Flags such as automod_loaded and reports_stale
// keep a list request from going out again on each frame. Form drafts live in panel members
// between frames, while destructive actions pass through state.ask_confirm with a callback that
// sends the message. The webhook wizard is a small state machine driven by wh_step_, with the
// server's result read from the created_webhook fields of AppState.
const ImVec4 kRed(1.0f, 0.4f, 0.4f, 1.0f);
const ImVec4 kAmber(1.0f, 0.75f, 0.3f, 1.0f);
// Indexed by rule_type, so the order is part of the protocol: the form below tests for 0, 1 and 2
// by number. A new entry also needs the bound in the rule list and the item count passed to the
// Combo to be raised.
const char* const type_names[] = {"Keywords", "Mention limit", "Links"};

}  // namespace

// Takes milliseconds since the epoch and formats them in the local time zone to the minute; the
// part below a second is dropped, so 1999 ms counts as second 1. Zero stands for an event that has
// not happened. If localtime_r fails, out is still the empty string it was initialised to, and
// that is returned.
std::string format_time(int64_t ms) {
    if (ms == 0) return "never";
    const time_t t = static_cast<time_t>(ms / 1000);
    struct tm tmv {};
    char out[32] = "";
    if (localtime_r(&t, &tmv)) std::strftime(out, sizeof out, "%Y-%m-%d %H:%M", &tmv);
    return out;
}

// Falls back to the number when the channel is not in the local list, so a row about an unknown
// channel 42 still reads "#42" instead of failing on a null descriptor.
std::string channel_label(const AppState& state, uint32_t channel_id) {
    if (const ChannelDescriptor* c = state.find_channel(channel_id)) return "#" + c->name;
    return "#" + std::to_string(channel_id);
}

// ---------------------------------------------------------------------------
// AutoMod

void AdminPanel::render_automod(AppState& state, NetworkClient& net) {
    // A closed or filtered-out section returns before the request below, so the rules are first
    // fetched when the section is really shown.
    if (!filtered_header("AutoMod", 0, "automod filter keyword spam mention link rule")) return;
    const float s = ui_scale();
    if (!state.automod_loaded) {
        net.send(MessageType::AutoModRulesRequest, BinaryWriter{});
        // Set at the moment of sending, not on arrival of the answer; otherwise a new request
        // would go out on each frame until the reply came.
        state.automod_loaded = true;
    }
    ImGui::TextWrapped(
        "Rules check plaintext messages. Matches are recorded in the Audit Log (\"AutoMod Hit\"); messages are not blocked. "
        "Moderators are exempt.");
    if (!state.automod_status.empty()) {
        ImGui::TextColored(kRed, "%s", state.automod_status.c_str());
        ui::mark_for_tests("##automod_status");
    }
    for (const auto& rule : state.automod_rules) {
        // The rows reuse the labels "##on", "Edit" and "Delete". The pushed rule id keeps their
        // ImGui IDs apart, and the matching PopID must be reached on each pass of the loop.
        ImGui::PushID(static_cast<int>(rule.rule_id));
        bool on = rule.enabled;
        if (ImGui::Checkbox("##on", &on)) {
            // An upsert carries the whole rule, so the toggle sends a full copy with one field
            // changed. The listed rule is not edited here, and the checkbox takes its value from
            // that list again on the next frame.
            AutoModRule up = rule;
            up.enabled = on;
            send_change(state, net, MessageType::AutoModRuleUpsert, up);
        }
        ui::mark_for_tests(("##am_on_" + rule.name).c_str());
        ImGui::SameLine();
        // The bound check protects the array lookup: a rule type of 3 or more is shown as "?".
        ImGui::Text("%s  [%s]", rule.name.c_str(), rule.rule_type < 3 ? type_names[rule.rule_type] : "?");
        ImGui::SameLine();
        if (ImGui::SmallButton("Edit")) {
            // Loading a rule into the shared form is what switches it to edit mode: a non-zero
            // am_id_ changes the captions and makes the save replace that rule, while 0 means a
            // new one.
            am_id_ = rule.rule_id;
            copy_cut_utf8(am_name_, sizeof am_name_, rule.name);
            am_type_ = rule.rule_type;
            copy_cut_utf8(am_pattern_, sizeof am_pattern_, rule.pattern);
            // Capped before the conversion because a large uint32_t would not fit an int. A stored
            // 4000000000 becomes 100000 here, and the form then narrows it to 100 when the type is
            // the mention limit.
            am_max_ = static_cast<int>(std::min<uint32_t>(rule.max_mentions, 100000));
            am_enabled_ = rule.enabled;
        }
        ui::mark_for_tests(("##am_edit_" + rule.name).c_str());
        ImGui::SameLine();
        if (ImGui::SmallButton("Delete")) {
            // The callback may run in a later frame, when this list element could be gone, so it
            // takes the id by value and not a reference to rule. The two pointers must stay valid
            // for as long as the confirmation can be answered.
            const uint32_t id = rule.rule_id;
            NetworkClient* n = &net;
            AppState* st = &state;
            state.ask_confirm("Delete the AutoMod rule \"" + rule.name + "\"?", "Messages are no longer checked against it.",
                              "Delete rule", [st, n, id] {
                                  AutoModRuleDelete rq;
                                  rq.rule_id = id;
                                  send_change(*st, *n, MessageType::AutoModRuleDelete, rq);
                              });
        }
        ImGui::PopID();
    }
    ImGui::Spacing();
    ImGui::TextDisabled(am_id_ != 0 ? "Edit rule" : "New rule");
    ImGui::SetNextItemWidth(220 * s);
    ImGui::InputText("Name##am", am_name_, sizeof am_name_);
    ui::mark_for_tests("##am_name");
    ImGui::SetNextItemWidth(220 * s);
    ImGui::Combo("Type##am", &am_type_, type_names, 3);
    // Type 1 is the mention limit and needs a number; the other types share the pattern box. Both
    // drafts are kept while the type is switched, and a save sends both whichever one was visible.
    if (am_type_ == 1) {
        ImGui::SetNextItemWidth(120 * s);
        ImGui::InputInt("Max mentions##am", &am_max_, 1, 100);
        // InputInt accepts typed values outside its step range, so the limit is enforced here on
        // each frame: 0 becomes 1 and 250 becomes 100.
        am_max_ = std::clamp(am_max_, 1, 100);
        ui::mark_for_tests("##am_max");
    } else {
        ImGui::InputTextMultiline("##am_pattern", am_pattern_, sizeof am_pattern_, ImVec2(420 * s, 70 * s));
        ui::mark_for_tests("##am_pattern");
        if (am_type_ == 0)
            ImGui::TextDisabled("word, phrase, prefix*, *suffix, *anywhere*  (comma or newline separated)");
        else if (am_type_ == 2)
            ImGui::TextDisabled("Allowed domains, e.g. wikipedia.org, github.com. Leave empty to flag every link.");
    }
    ImGui::Checkbox("Enabled##am", &am_enabled_);
    if (ImGui::Button(am_id_ != 0 ? "Save rule##am" : "Add rule##am")) {
        AutoModRule up;
        up.rule_id = am_id_;
        up.name = am_name_;
        // Both clamps keep the narrowing casts in range. Without the one below, a negative am_max_
        // would wrap to a huge unsigned limit.
        up.rule_type = static_cast<uint8_t>(std::clamp(am_type_, 0, 255));
        up.pattern = am_pattern_;
        up.max_mentions = static_cast<uint32_t>(std::max(am_max_, 0));
        up.enabled = am_enabled_;
        send_change(state, net, MessageType::AutoModRuleUpsert, up);
        // The form goes back to "new rule" right after sending. Type, limit and the enabled flag
        // keep their values, so several similar rules can be entered in a row.
        am_pattern_[0] = 0;
        am_name_[0] = 0;
        am_id_ = 0;
    }
    ui::mark_for_tests("##am_save");
    if (am_id_ != 0) {
        ImGui::SameLine();
        if (ImGui::Button("Cancel##am")) {
            am_id_ = 0;
            am_name_[0] = 0;
            am_pattern_[0] = 0;
        }
    }
}

// ---------------------------------------------------------------------------
// Reports

void AdminPanel::render_reports(AppState& state, NetworkClient& net) {
    char header[64];
    // In an ImGui label, only the part from ### on feeds the ID. "Reports (3 open)###reports" and
    // "Reports###reports" are therefore the same header, and it does not lose its open state when
    // the count changes.
    if (state.open_report_count != 0)
        std::snprintf(header, sizeof header, "Reports (%u open)###reports", state.open_report_count);
    else
        std::snprintf(header, sizeof header, "Reports###reports");
    if (!filtered_header(header, 0, "report reports moderation queue flag")) return;
    const float s = ui_scale();
    // The flag is the one trigger for fetching. Refresh and the checkbox below just set it, so
    // their request leaves in the next frame, with the current value of show_closed_reports_. The
    // list itself is not filtered here.
    if (state.reports_stale) {
        ReportListRequest rq;
        rq.include_closed = show_closed_reports_;
        send_record(net, MessageType::ReportListRequest, rq);
        state.reports_stale = false;
    }
    if (ImGui::Button("Refresh##reports")) state.reports_stale = true;
    ImGui::SameLine();
    if (ImGui::Checkbox("Show closed##reports", &show_closed_reports_)) state.reports_stale = true;
    if (state.reports.empty()) ImGui::TextDisabled(show_closed_reports_ ? "No reports." : "No open reports.");
    // Holding one of these four permissions is enough; the mask test is non-zero as soon as a
    // single bit matches. It decides whether the "Moderate author..." button is drawn.
    const bool can_moderate = (state.my_permissions & (perm::kAdministrator | perm::kKickUsers | perm::kBanUsers | perm::kMuteUsers)) != 0;
    for (const auto& rep : state.reports) {
        // PushID takes an int while report ids have 64 bits, so the upper half is folded into the
        // lower. Id 0x100000002 gives 3, where plain truncation would give 2 and clash with report
        // 2.
        ImGui::PushID(static_cast<int>(rep.report_id ^ (rep.report_id >> 32)));
        const bool open = rep.status == 0;
        // A conversation id other than 0 marks a report from a direct message. Such a report has
        // no channel to jump to and no text to show, so the branches below leave out the message
        // buttons and the quoted content.
        const bool dm = rep.conversation_id != 0;
        ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 6 * s);
        ImGui::PushStyleColor(ImGuiCol_ChildBg, open ? ImVec4(0.16f, 0.12f, 0.10f, 1.0f) : ImVec4(0.12f, 0.12f, 0.12f, 0.6f));
        // 1.86 has no auto-sizing child: the card takes the height its content had last frame.
        auto& height = report_card_heights_[rep.report_id];
        // A report seen for the first time has a stored height of 0 and gets 120 scaled pixels for
        // one frame; the real height is measured at the end of the card. Width 0 means the
        // remaining width.
        ImGui::BeginChild("##report_card", ImVec2(0, height > 0 ? height : 120 * s), ImGuiChildFlags_Border);
        const float top = ImGui::GetCursorPosY();
        ImVec4 warn = ui::to_imvec4(state.theme.warning);
        warn.w = 1;
        ImGui::TextColored(warn, "%s", rep.author_name.c_str());
        ImGui::SameLine();
        // The std::string temporaries behind these c_str() calls live until the end of the full
        // expression, so the pointers hold for this call. They must not be stored in a variable
        // first.
        ImGui::TextDisabled("in %s - reported by %s, %s", dm ? "a DM" : channel_label(state, rep.channel_id).c_str(),
                            rep.reporter_name.c_str(), format_time(static_cast<int64_t>(rep.reported_at)).c_str());
        if (dm)
            ImGui::TextDisabled("DM: the text stays end-to-end encrypted and is not shared. The sender is confirmed by the server.");
        else {
            ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.85f, 0.85f, 0.9f, 1.0f));
            ImGui::TextWrapped("\"%s\"", rep.content.c_str());
            ImGui::PopStyleColor();
        }
        if (!rep.reason.empty()) ImGui::TextWrapped("Reason: %s", rep.reason.c_str());
        // The text of an encrypted message comes from the reporter. Ids in verified_report_ids had
        // it confirmed with the channel key; for the others the amber line tells the moderator not
        // to take it as proven.
        if (rep.encrypted) {
            if (state.verified_report_ids.count(rep.report_id))
                ImGui::TextDisabled("Encrypted channel: text confirmed with the channel key.");
            else
                ImGui::TextColored(kAmber, "Encrypted channel: text as given by the reporter. Only a channel member can confirm it.");
        }
        if (!open) {
            ImGui::TextDisabled("%s by %s, %s%s%s", rep.status == 1 ? "Resolved" : "Dismissed", rep.resolver_name.c_str(),
                                format_time(static_cast<int64_t>(rep.resolved_at)).c_str(),
                                rep.resolution_note.empty() ? "" : ": ", rep.resolution_note.c_str());
        } else {
            ImGui::Spacing();
            // Tells whether the last button left a row that the next widget should join. In a
            // channel report, "Moderate author..." joins the row and the note starts a new line;
            // without moderation rights the note itself follows "Delete message". In a DM nothing
            // precedes, so no SameLine is due.
            bool same_line = false;
            if (!dm) {
                if (ImGui::SmallButton("Jump to message")) state.navigate_channel(rep.channel_id, rep.message_id);
                ui::mark_for_tests(("##report_jump_" + std::to_string(rep.report_id)).c_str());
                ImGui::SameLine();
                if (ImGui::SmallButton("Delete message")) {
                    NetworkClient* n = &net;
                    // Copied because rep refers into state.reports, which can be replaced by a
                    // fresh list before the user confirms.
                    const uint32_t ch = rep.channel_id;
                    const uint64_t msg = rep.message_id;
                    state.ask_confirm("Delete the reported message by " + rep.author_name + "?",
                                      "It is deleted for everyone. The report stays in the queue.", "Delete message", [n, ch, msg] {
                                          MessageDeleteRequest rq;
                                          rq.channel_id = ch;
                                          rq.message_id = msg;
                                          send_record(*n, MessageType::MessageDeleteRequest, rq);
                                      });
                }
                same_line = true;
            }
            if (can_moderate) {
                if (same_line) ImGui::SameLine();
                if (ImGui::SmallButton("Moderate author...")) {
                    // Fills a request in the shared state and sends nothing itself. The action
                    // starts out as a timeout.
                    state.moderate_request.user_id = rep.author_id;
                    state.moderate_request.username = rep.author_name;
                    state.moderate_request.action = AppState::ModerateRequest::Timeout;
                }
                same_line = false;
            }
            if (same_line) ImGui::SameLine();
            auto& note = report_notes_[rep.report_id];
            // InputText edits this buffer in place and needs its full size up front, so the string
            // is padded with zero bytes to 256, which leaves room for 255 bytes of text and the
            // terminator. Each report has its own draft.
            if (note.size() < 256) note.resize(256, 0);
            ImGui::SetNextItemWidth(320 * s);
            ImGui::InputTextWithHint("##report_note", "Note for the log (optional)", note.data(), note.size());
            ui::mark_for_tests(("##report_note_" + std::to_string(rep.report_id)).c_str());
            ImGui::SameLine();
            // Captures by reference, which is fine because it runs within this same pass of the
            // loop. Unlike the confirmation callbacks, it must not be stored.
            auto resolve = [&](uint8_t action) {
                ReportResolveRequest rq;
                rq.report_id = rep.report_id;
                rq.action = action;
                // Going through c_str() stops at the first zero byte. A typed "spam" is sent as 4
                // characters, not as the 256-byte padded buffer.
                rq.note = note.c_str();
                send_change(state, net, MessageType::ReportResolveRequest, rq);
            };
            bool done = false;
            ImGui::PushStyleColor(ImGuiCol_Button, ui::to_imvec4(state.theme.accent_button));
            if (ImGui::SmallButton("Resolve")) {
                resolve(1);
                done = true;
            }
            ImGui::PopStyleColor();
            ui::mark_for_tests(("##report_resolve_" + std::to_string(rep.report_id)).c_str());
            // IsItemHovered asks about the last submitted item, so no other widget may come
            // between the button and its tooltip check.
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("Action was taken");
            ImGui::SameLine();
            if (ImGui::SmallButton("Dismiss")) {
                resolve(2);
                done = true;
            }
            ui::mark_for_tests(("##report_dismiss_" + std::to_string(rep.report_id)).c_str());
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("Nothing to do");
            // Erased last because note is a reference into this map and both buttons may still
            // read it. Erasing earlier would leave that reference dangling.
            if (done) report_notes_.erase(rep.report_id);
        }
        // Measured from the cursor, plus the padding above and below. Content running from 8 to
        // 108 with a padding of 8 gives 116, which the next frame uses. This has to happen before
        // EndChild, while the cursor still belongs to the card.
        height = ImGui::GetCursorPosY() - top + ImGui::GetStyle().WindowPadding.y * 2;
        // EndChild is owed whatever BeginChild returned, and the pops match the pushes at the top
        // of the loop. A continue or return added inside the card would leave the ImGui stacks
        // unbalanced.
        ImGui::EndChild();
        ImGui::PopStyleColor();
        ImGui::PopStyleVar();
        ImGui::Spacing();
        ImGui::PopID();
    }
}

// ---------------------------------------------------------------------------
// Webhooks

void AdminPanel::render_webhooks(AppState& state, NetworkClient& net, ClientConfig& config) {
    if (filtered_header("Webhooks", 0, "webhook webhooks integration ci http")) {
        // Same one-shot pattern as the AutoMod rules: marked when the request is sent, so an open
        // section does not repeat it on each frame.
        if (!state.webhooks_requested) {
            net.send(MessageType::WebhookListRequest, BinaryWriter{});
            state.webhooks_requested = true;
        }
        ImGui::TextDisabled(
            "Incoming: a URL that posts into a channel. Outgoing: the server POSTs each new message of a channel to your URL.");
        if (!state.webhook_incoming_enabled)
            ImGui::TextColored(kAmber, "The incoming endpoint is off. Set webhook_port in the server config (or run with "
                                       "--webhook-port) to accept deliveries.");
        // From step 1 on the wizard shows the error itself, next to the form. Here it appears just
        // for failures outside a running creation, such as a deletion.
        if (!state.webhook_error.empty() && wh_step_ == 0) ImGui::TextColored(kRed, "%s", state.webhook_error.c_str());
        for (const auto& w : state.webhooks) {
            ImGui::PushID(static_cast<int>(w.webhook_id));
            // The URL tells the two kinds apart: an outgoing webhook has a target, an incoming one
            // has an empty url.
            if (!w.url.empty()) {
                ImGui::Text("Out: %s: %s -> %s", w.name.c_str(), channel_label(state, w.channel_id).c_str(), w.url.c_str());
                ImGui::SameLine();
                // The order of the tests matters. With 50 or more failures the row says paused
                // whatever the last status was. After that, 0 means never used, a negative value
                // means no HTTP answer, and the rest are HTTP codes: 204 is green, 404 amber.
                if (w.failure_count > 49)
                    ImGui::TextColored(kRed, "paused after %u failures (delete and create it again)", w.failure_count);
                else if (w.last_status == 0)
                    ImGui::TextDisabled("not used yet");
                else if (w.last_status < 0)
                    ImGui::TextColored(kAmber, "last delivery: no response");
                else
                    ImGui::TextColored(w.last_status >= 200 && w.last_status <= 299 ? ImVec4(0.5f, 0.9f, 0.5f, 1.0f) : kAmber,
                                       "last delivery: HTTP %d, %s", w.last_status,
                                       format_time(static_cast<int64_t>(w.last_used)).c_str());
            } else {
                ImGui::Text("In: %s -> %s", w.name.c_str(), channel_label(state, w.channel_id).c_str());
                ImGui::SameLine();
                ImGui::TextDisabled("by %s, last used %s", w.creator_name.c_str(),
                                    format_time(static_cast<int64_t>(w.last_used)).c_str());
            }
            ImGui::SameLine();
            if (ImGui::SmallButton("Delete")) {
                const uint32_t id = w.webhook_id;
                NetworkClient* n = &net;
                AppState* st = &state;
                state.ask_confirm("Delete the webhook \"" + w.name + "\"?", "Anything that uses its URL or token stops working.",
                                  "Delete webhook", [st, n, id] {
                                      WebhookDeleteRequest rq;
                                      rq.webhook_id = id;
                                      send_change(*st, *n, MessageType::WebhookDeleteRequest, rq);
                                  });
            }
            ImGui::PopID();
        }
        ImGui::Spacing();
        if (ImGui::Button("New webhook...")) {
            // Opening is left to the wizard function through this flag. The old name, URL and
            // error are dropped here, while the direction and channel chosen last time are kept.
            wh_open_request_ = true;
            wh_step_ = 0;
            wh_name_[0] = 0;
            wh_url_[0] = 0;
            state.webhook_error.clear();
        }
        ui::mark_for_tests("##new_webhook");
        if (!state.webhooks.empty()) ui::mark_for_tests("##webhooks_done");
    }
    // Called outside the header block on purpose: the modal has to be submitted on each frame to
    // stay open, even if the section is collapsed or filtered out meanwhile.
    render_webhook_wizard(state, net, config);
}

// Builds the URL from the host given by the caller and the result of the last creation, so it must
// run before the created_webhook fields are cleared. With TLS off, port 8080 and id 7, the host is
// followed by ":8080/webhooks/7/" and the secret. A port of 0 yields a placeholder that the user
// has to replace. The URL contains the secret, so treat the whole string as one.
std::string incoming_webhook_url(const AppState& state, const std::string& host) {
    std::string url = state.webhook_incoming_tls ? "https://" : "http://";
    url += host;
    url += ":";
    url += state.webhook_port ? std::to_string(state.webhook_port) : "<port>";
    url += "/webhooks/" + std::to_string(state.created_webhook_id) + "/" + state.created_webhook_secret;
    return url;
}

// Runs one frame of the modal. Step 0 picks the direction, 1 edits the form, 2 waits for the
// server and 3 shows the secret once. Buttons move between 0 and 1, Create leads to 2, and from
// there AppState decides: a created id leads to 3, an error back to 1.
void AdminPanel::render_webhook_wizard(AppState& state, NetworkClient& net, ClientConfig& config) {
    const float s = ui_scale();
    // OpenPopup and BeginPopupModal derive the popup's ID from the current ID stack, so both are
    // called here at the same level. The position must be set before the window begins; doing it
    // in the opening frame alone lets the user drag the modal afterwards.
    if (wh_open_request_) {
        ImGui::OpenPopup("New webhook###webhook_wizard");
        wh_open_request_ = false;
        ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    }
    if (!ImGui::BeginPopupModal("New webhook###webhook_wizard", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    // Steps 0 and 1 treat Escape as Cancel. Step 3 ignores it, so a stray key press cannot throw
    // away a secret that is shown a single time.
    const bool escape = ImGui::IsKeyPressed(ImGuiKey_Escape);
    const ImVec2 button(110 * s, 0);
    // Holds pointers into state.channels, so it is rebuilt on each frame and must not outlive this
    // call. Voice, encrypted and higher-numbered channel types are left out.
    std::vector<const ChannelDescriptor*> eligible;
    for (const auto& c : state.channels)
        if (c.channel_type != chan::kVoice && c.channel_type <= chan::kSpoiler && !c.is_encrypted) eligible.push_back(&c);
    // wh_channel_ is an index into the filtered list, not a channel id. If the list shrinks to 3
    // entries while 4 is selected, the choice falls back to 0. For an empty list 0 is not valid
    // either, hence the empty() checks below.
    if (wh_channel_ < 0 || wh_channel_ >= static_cast<int>(eligible.size())) wh_channel_ = 0;
    if (wh_step_ == 0) {
        ImGui::TextUnformatted("Which way do messages go?");
        // RadioButton works on an int, so the bool is converted on the way in and back after both
        // buttons were drawn.
        int dir = wh_outgoing_ ? 1 : 0;
        ImGui::RadioButton("Incoming: your service posts into a channel##wh_in", &dir, 0);
        ui::mark_for_tests("##wh_in");
        ImGui::TextDisabled("    You get a secret URL. A POST with {\"content\": \"...\"} appears as a message.");
        if (!state.webhook_incoming_enabled)
            ImGui::TextColored(kAmber, "    The server does not accept them yet: set webhook_port in its config.");
        ImGui::RadioButton("Outgoing: the server posts each new message to your URL##wh_out", &dir, 1);
        ui::mark_for_tests("##wh_out");
        ImGui::TextDisabled("    You get a signing secret to check that a request came from this server.");
        wh_outgoing_ = dir == 1;
        if (ImGui::Button("Next##wh_next", button)) wh_step_ = 1;
        ui::mark_for_tests("##wh_next");
        ImGui::SameLine();
        if (ImGui::Button("Cancel##wh_cancel", button) || escape) ImGui::CloseCurrentPopup();
    } else if (wh_step_ == 1 || wh_step_ == 2) {
        ImGui::TextUnformatted("Name");
        ImGui::SetNextItemWidth(260 * s);
        ImGui::InputTextWithHint("##wh_name", "e.g. CI", wh_name_, sizeof wh_name_);
        ui::mark_for_tests("##wh_name");
        ImGui::TextUnformatted("Channel");
        ImGui::SetNextItemWidth(260 * s);
        if (eligible.empty()) {
            ImGui::BeginDisabled();
            if (ImGui::BeginCombo("##wh_channel", "No unencrypted text channel")) ImGui::EndCombo();
            ImGui::EndDisabled();
        } else if (ImGui::BeginCombo("##wh_channel", ("#" + eligible[wh_channel_]->name).c_str())) {
            for (int i = 0; i < static_cast<int>(eligible.size()); ++i) {
                ImGui::PushID(i);
                if (ImGui::Selectable(("#" + eligible[i]->name).c_str(), i == wh_channel_)) wh_channel_ = i;
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
        // Stays true for an incoming webhook, which has no URL to check, so it does not block
        // Create there.
        bool url_ok = true;
        if (wh_outgoing_) {
            ImGui::TextUnformatted("Your URL");
            ImGui::SetNextItemWidth(420 * s);
            ImGui::InputTextWithHint("##wh_url", "https://ci.example.com/hooks/chat", wh_url_, sizeof wh_url_);
            ui::mark_for_tests("##wh_url");
            const std::string url = wh_url_;
            // rfind with position 0 can match at the very start and nowhere else, which makes it a
            // prefix test. An empty field also fails it and blocks Create, but without showing the
            // error text yet.
            url_ok = url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0;
            if (!url_ok && !url.empty())
                ImGui::TextColored(ui::to_imvec4(state.theme.error), "Starts with https:// or http://");
        }
        if (!state.webhook_error.empty()) {
            ImGui::TextColored(ui::to_imvec4(state.theme.error), "%s", state.webhook_error.c_str());
            ui::mark_for_tests("##wh_error");
        }
        // Also guards the lookup of eligible[wh_channel_] in the Create branch: a disabled button
        // never reports a click, so that line is not reached with an empty list.
        const bool can_create = wh_name_[0] != 0 && !eligible.empty() && url_ok;
        if (wh_step_ == 2) {
            ImGui::TextDisabled("Creating...");
            // Both values are filled in from outside this function once the server has answered.
            // The id is checked first, so a successful creation wins over an error text.
            if (state.created_webhook_id != 0) {
                wh_step_ = 3;
                wh_copied_ = false;
            } else if (!state.webhook_error.empty()) {
                wh_step_ = 1;
            }
        } else {
            if (ImGui::Button("< Back##wh_back", button)) wh_step_ = 0;
            ImGui::SameLine();
            if (!can_create) ImGui::BeginDisabled();
            if (ImGui::Button("Create##wh_create", button)) {
                // Both results must be reset before sending. A leftover id from an earlier webhook
                // would take step 2 straight to the result page with the old data, and a leftover
                // error would send it back to the form.
                state.webhook_error.clear();
                state.created_webhook_id = 0;
                WebhookCreateRequest rq;
                rq.channel_id = eligible[wh_channel_]->channel_id;
                rq.name = wh_name_;
                // A URL typed before switching back to incoming is still in the buffer. It is
                // dropped here because an empty url is what makes the webhook an incoming one.
                rq.url = wh_outgoing_ ? wh_url_ : "";
                send_change(state, net, MessageType::WebhookCreateRequest, rq);
                wh_step_ = 2;
            }
            if (!can_create) ImGui::EndDisabled();
            ui::mark_for_tests("##wh_create");
            ImGui::SameLine();
            if (ImGui::Button("Cancel##wh_cancel2", button) || escape) ImGui::CloseCurrentPopup();
        }
    } else {
        if (state.created_webhook_id == 0) {
            // The result was let go through the confirmation.
            wh_step_ = 0;
            // The confirmation's callback clears the state but cannot close the wizard.
            // CloseCurrentPopup acts on the popup being built, so it is called here, one pass
            // later.
            ImGui::CloseCurrentPopup();
        } else {
            // Read from the creation result and not from the form. An outgoing webhook shows its
            // bare signing secret; for an incoming one the secret is part of the URL, so the full
            // URL is shown.
            const bool outgoing = !state.created_webhook_url.empty();
            const std::string value = outgoing ? state.created_webhook_secret : incoming_webhook_url(state, config.server_host);
            ImGui::TextColored(ImVec4(0.4f, 1.0f, 0.4f, 1.0f),
                               outgoing ? "Webhook created. This is its signing secret." : "Webhook created. This is its URL.");
            ImGui::TextColored(ui::to_imvec4(state.theme.warning), "Copy it now: it is not shown again.");
            // Without TLS the token travels in the clear with every delivery.
            if (!outgoing && value.rfind("http://", 0) == 0)
                ImGui::TextColored(ui::to_imvec4(state.theme.warning),
                                   "This address is not encrypted: anyone on the way can read its token and post with it.");
            if (!outgoing && state.webhook_port == 0)
                ImGui::TextColored(ui::to_imvec4(state.theme.warning),
                                   "The incoming endpoint is off: set webhook_port on the server, then use that port in place "
                                   "of <port>.");
            ImGui::SetNextItemWidth(460 * s);
            // InputText wants a writable buffer even when read-only, so it gets a copy and value
            // stays intact for the clipboard. The size includes the terminating zero that
            // std::string keeps after its text.
            std::string shown = value;
            ImGui::InputText("##wh_secret", shown.data(), shown.size() + 1, ImGuiInputTextFlags_ReadOnly);
            ui::mark_for_tests("##wh_secret");
            ImGui::SameLine();
            if (ImGui::Button("Copy##wh_copy")) {
                SDL_SetClipboardText(value.c_str());
                // Set by this button alone; selecting the text and copying it with the keyboard
                // does not count, and closing then still asks for confirmation.
                wh_copied_ = true;
            }
            ui::mark_for_tests("##wh_copy");
            if (outgoing)
                ImGui::TextDisabled(
                    "Check X-Jev-Signature = \"sha256=\" + HMAC-SHA256(secret, X-Jev-Timestamp + \".\" + body)");
            else
                ImGui::TextDisabled("curl -X POST -H \"Content-Type: application/json\" -d '{\"content\":\"hello\"}' %s",
                                    value.c_str());
            if (ImGui::Button(wh_copied_ ? "Done##wh_done" : "Close##wh_done", button)) {
                if (wh_copied_) {
                    // Drops the secret from AppState as soon as it is no longer needed and takes
                    // the wizard back to its first step.
                    state.created_webhook_id = 0;
                    state.created_webhook_secret.clear();
                    state.created_webhook_url.clear();
                    wh_step_ = 0;
                    ImGui::CloseCurrentPopup();
                } else {
                    AppState* st = &state;
                    // The callback touches AppState and not the panel. Clearing the id is its
                    // signal: the next pass through step 3 finds 0, resets wh_step_ and closes the
                    // modal.
                    state.ask_confirm("Close without copying?",
                                      "You will not see it again. To get a new one, delete this webhook and create another.",
                                      "Close", [st] {
                                          st->created_webhook_id = 0;
                                          st->created_webhook_secret.clear();
                                          st->created_webhook_url.clear();
                                      });
                }
            }
            ui::mark_for_tests("##wh_done");
        }
    }
    // A confirmation asked from inside the wizard shows above it.
    ui::render_confirm_dialog(state, state.theme);
    ImGui::EndPopup();
}

// ---------------------------------------------------------------------------
// File transfer policy

void AdminPanel::render_file_transfers(AppState& state, NetworkClient& net) {
    if (!filtered_header("File Transfers", 0, "file whitelist extension upload size allowed")) return;
    if (!state.file_whitelist_loaded) {
        net.send(MessageType::FileWhitelistGetRequest, BinaryWriter{});
        // Marks the request as sent, so it goes out once and later frames go on to the form.
        state.file_whitelist_loaded = true;
        ImGui::TextUnformatted("Loading...");
        return;
    }
    ImGui::TextUnformatted("Whitelist Mode:");
    // Modes are 0 for all files, 1 for the built-in safe set and 2 for the custom list. Edits in
    // this section go straight into AppState, but the server learns of them when Apply is pressed.
    int mode = state.file_whitelist_mode;
    ImGui::RadioButton("Allow All", &mode, 0);
    ImGui::SameLine();
    ImGui::RadioButton("Safe Mode", &mode, 1);
    ImGui::SameLine();
    ImGui::RadioButton("Custom", &mode, 2);
    ui::mark_for_tests("##wl_custom");
    state.file_whitelist_mode = static_cast<uint8_t>(mode);
    if (mode == 1) ImGui::TextColored(ImVec4(0.5f, 0.5f, 0.5f, 1), "Allows: images, videos, documents, archives, text files");
    if (mode == 2) {
        ImGui::TextUnformatted("Allowed Extensions:");
        ImGui::Indent();
        // Removal waits until the loop is over, since erasing inside it would shift the entries
        // that are still to be drawn. -1 means nothing was clicked.
        int remove = -1;
        for (int i = 0; i < static_cast<int>(state.file_whitelist.size()); ++i) {
            ImGui::PushID(i);
            ImGui::TextUnformatted(state.file_whitelist[i].c_str());
            ImGui::SameLine();
            if (ImGui::SmallButton("X")) remove = i;
            ImGui::PopID();
        }
        ImGui::Unindent();
        if (remove >= 0) state.file_whitelist.erase(state.file_whitelist.begin() + remove);
        ImGui::SetNextItemWidth(100);
        ImGui::InputText("##new_ext", new_ext_, sizeof new_ext_);
        ui::mark_for_tests("##new_ext");
        ImGui::SameLine();
        // The button is the left operand so that it is drawn on each frame; with the text test
        // first it would vanish while the field is empty.
        if (ImGui::Button("Add Extension") && new_ext_[0] != 0) {
            // Entries are stored with a leading dot: "zip" becomes ".zip", and ".zip" stays as it
            // is.
            state.file_whitelist.push_back(new_ext_[0] == '.' ? std::string(new_ext_) : "." + std::string(new_ext_));
            new_ext_[0] = 0;
        }
        ui::mark_for_tests("##add_ext");
    }
    // Limited before the cast so the uint32_t fits an int. The state is written just when the
    // field is edited, and then within 1 to 10240: an entry of 0 is stored as 1.
    int max_mb = static_cast<int>(std::min<uint32_t>(state.max_upload_size, 10240));
    ImGui::SetNextItemWidth(150);
    if (ImGui::InputInt("Max File Size (MB)", &max_mb, 1, 10))
        state.max_upload_size = static_cast<uint32_t>(std::clamp(max_mb, 1, 10240));
    ui::mark_for_tests("##wl_max_mb");
    // Works like the file size above, but in kilobytes and with a ceiling of 2048, so the unit of
    // max_avatar_size differs from that of max_upload_size.
    int max_kb = static_cast<int>(std::min<uint32_t>(state.max_avatar_size, 2048));
    ImGui::SetNextItemWidth(150);
    if (ImGui::InputInt("Max Avatar Size (KB)", &max_kb, 16, 64))
        state.max_avatar_size = static_cast<uint32_t>(std::clamp(max_kb, 1, 2048));
    ui::mark_for_tests("##wl_max_kb");
    ImGui::Spacing();
    if (ImGui::Button("Apply File Settings")) {
        // Sends the whole policy at once, not just what changed. The extension list goes along in
        // modes 0 and 1 too, although it is then not visible in the form.
        FileWhitelistSetRequest rq;
        rq.mode = state.file_whitelist_mode;
        rq.extensions = state.file_whitelist;
        rq.max_file_size_mb = state.max_upload_size;
        rq.max_avatar_size_kb = state.max_avatar_size;
        send_change(state, net, MessageType::FileWhitelistSetRequest, rq);
    }
    ui::mark_for_tests("##wl_apply");
}

}  // namespace quarn::client
