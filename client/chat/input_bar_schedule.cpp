// The composer's schedule picker and the window of pending scheduled messages.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "client/app/test_hooks.h"
#include "client/chat/input_bar.h"
#include "client/ui/imgui_compat.h"
#include "client/ui/send_record.h"
#include "client/chat/text_tokens.h"
#include "client/ui/ui_scale.h"
#include "core/crypto.h"
#include "core/crypto_aad.h"
#include "core/message_type.h"
#include "core/paths.h"
#include "core/records_polls.h"

namespace quarn::client {

namespace {

ImVec4 col(const Color4& c) { return ImVec4(c.r, c.g, c.b, c.a); }

// Breaks epoch milliseconds into local calendar fields, dropping the fraction of a second.
// localtime_r fills the caller's struct, so two results can be held at once, as the label and
// field helpers do.
std::tm local(int64_t ms) {
    const std::time_t t = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

}  // namespace

// Epoch milliseconds of hour:minute, day_offset days after the local date of `now`. The day may
// run past the end of the month because mktime carries it over: 31 January plus 1 becomes day 32,
// which is read as 1 February.
int64_t schedule_send_time(int64_t now, int day_offset, int hour, int minute) {
    std::tm tm = local(now);
    tm.tm_sec = 0;
    tm.tm_mday += day_offset;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    // -1 lets mktime decide whether daylight saving applies on the target date. Keeping today's
    // flag would move the result by an hour when a clock change lies in between.
    tm.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&tm)) * 1000;
}

// Calendar dates decide the wording, not elapsed time: at 23:50 a message due in 20 minutes reads
// "Tomorrow 00:10". Later dates show weekday, day and month.
std::string schedule_when_label(int64_t now, int64_t at) {
    const std::tm n = local(now), a = local(at);
    std::tm next = n;
    // Tomorrow's date has to go through mktime and back, because day 32 would never compare equal
    // to a real date. Noon keeps the step clear of clock changes around midnight.
    next.tm_mday += 1;
    next.tm_hour = 12;
    next.tm_isdst = -1;
    const std::time_t nt = std::mktime(&next);
    std::tm tomorrow{};
    localtime_r(&nt, &tomorrow);
    char hm[16], day[32];
    std::strftime(hm, sizeof hm, "%H:%M", &a);
    const auto same = [](const std::tm& x, const std::tm& y) {
        return x.tm_year == y.tm_year && x.tm_mon == y.tm_mon && x.tm_mday == y.tm_mday;
    };
    if (same(a, n)) return std::string("Today ") + hm;
    if (same(a, tomorrow)) return std::string("Tomorrow ") + hm;
    std::strftime(day, sizeof day, "%a %d %b ", &a);
    return std::string(day) + hm;
}

// The reverse of schedule_send_time: splits a time into the day offset, hour and minute that the
// picker's fields show. From Monday 23:00 to Tuesday 02:00 is three hours but gives day 1. Seconds
// are lost.
ScheduleFields schedule_fields_for(int64_t now, int64_t at) {
    const std::tm n = local(now), a = local(at);
    // Whole calendar days between the two dates, counted at noon so a daylight-saving day counts once.
    std::tm dn = n, da = a;
    dn.tm_hour = da.tm_hour = 12;
    dn.tm_min = da.tm_min = dn.tm_sec = da.tm_sec = 0;
    dn.tm_isdst = da.tm_isdst = -1;
    const double days = std::difftime(std::mktime(&da), std::mktime(&dn)) / 86400.0;
    ScheduleFields f;
    // Noon to noon across a clock change is 23 or 25 hours, so 0.96 or 1.04 days; adding a half
    // before the cut gives 1 for both. The clamp keeps the result a valid index into the picker's
    // eight day names.
    f.day = std::clamp(static_cast<int>(days + (days < 0 ? -0.5 : 0.5)), 0, 7);
    f.hour = a.tm_hour;
    f.minute = a.tm_min;
    return f;
}

// Keeps the given hour and minute if that moment today is still beyond the lead time, otherwise
// takes the next full hour after the earliest allowed time.
int64_t schedule_opening_time(int64_t now, int hour, int minute) {
    const int64_t earliest = now + kScheduleLeadMs;
    const int64_t kept = schedule_send_time(now, 0, hour, minute);
    if (kept > earliest) return kept;
    std::tm tm = local(earliest);
    tm.tm_min = 0;
    tm.tm_sec = 0;
    // Always moves on, even from an exact hour: 14:20 and 14:00 both give 15:00. From 23:40 the
    // hour becomes 24, which mktime turns into 00:00 of the next day.
    tm.tm_hour += 1;
    tm.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&tm)) * 1000;
}

// Takes the milliseconds left and rounds down to the unit shown. Negative values, for messages
// already due, fall into the first case.
std::string schedule_remaining(int64_t r) {
    if (r < 1000) return "Sending now...";
    if (r < 60000) return "In " + std::to_string(r / 1000) + "s";
    if (r < 3600000) return "In " + std::to_string(r / 60000) + "m";
    if (r < 86400000) {
        // 5400000 ms gives s = 5400, h = 1 and m = (5400 - 3600) / 60 = 30, so "In 1h 30m".
        const int64_t s = r / 1000, h = s / 3600, m = (s - 3600 * h) / 60;
        return "In " + std::to_string(h) + "h " + std::to_string(m) + "m";
    }
    return "In " + std::to_string(r / 86400000) + "d";
}

// schedule_at carries the choice between frames: 0 means none yet, -1 means work it out from the
// day, hour and minute fields, and other values are the send time in epoch milliseconds.
void InputBar::render_schedule_picker(AppState& state, NetworkClient& net) {
    struct Quick {
        const char* label;
        // A positive value counts from the moment of the click; -1 marks the entry that sets the
        // fields instead.
        int minutes;
    };
    static constexpr Quick kQuick[] = {{"In 30 min", 30}, {"In 1 hour", 60}, {"In 3 hours", 180}, {"Tomorrow 09:00", -1}};
    // The index is the day offset handed to schedule_send_time, so order and count must agree with
    // the 0 to 7 range of schedule_fields_for.
    static const char* const kDays[] = {"Today",     "Tomorrow",  "In 2 days", "In 3 days",
                                        "In 4 days", "In 5 days", "In 6 days", "In 7 days"};
    const float s = ui_scale();
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Appearing,
                            ImVec2(0.5f, 0.5f));
    // EndPopup may only follow a BeginPopupModal that returned true, hence the early return.
    if (!ImGui::BeginPopupModal("Schedule message###schedule_picker", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    const ChannelDescriptor* ch = state.find_channel(state.current_channel_id);
    ImGui::TextDisabled("In %s", ch ? ("#" + ch->name).c_str() : "this channel");
    ImGui::InputTextMultiline("##sched_text", schedule_text, sizeof schedule_text, ImVec2(420 * s, 90 * s));
    ImGui::TextUnformatted("Send");
    for (const Quick& q : kQuick) {
        ImGui::SameLine();
        if (ImGui::Button(q.label)) {
            if (q.minutes > 0) {
                // The fields follow the quick choice, so that they never name another time than "Sends".
                schedule_at = now_ms() + int64_t{q.minutes} * 60000;
                // schedule_at keeps its seconds while the fields show whole minutes: "In 30 min"
                // clicked at 14:20:45 sends at 14:50:45 and shows 14:50, as long as no field is
                // edited.
                const ScheduleFields f = schedule_fields_for(now_ms(), schedule_at);
                schedule_day = f.day;
                schedule_hour = f.hour;
                schedule_minute = f.minute;
            } else {
                schedule_day = 1;
                schedule_hour = 9;
                schedule_minute = 0;
                schedule_at = -1;
            }
        }
        ui::mark_for_tests(q.label);
    }
    bool changed = false;
    ImGui::SetNextItemWidth(120 * s);
    // `|=` evaluates its right side every time, so each field is drawn even after an earlier one
    // changed; `||` would skip the later ones for that frame.
    changed |= ImGui::Combo("##sched_day", &schedule_day, kDays, 8);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(70 * s);
    changed |= ImGui::InputScalar("##sched_h", ImGuiDataType_S32, &schedule_hour, nullptr, nullptr, "%02d");
    ui::mark_for_tests("##sched_h");
    ImGui::SameLine(0, 2 * s);
    ImGui::TextUnformatted(":");
    ImGui::SameLine(0, 2 * s);
    ImGui::SetNextItemWidth(70 * s);
    changed |= ImGui::InputScalar("##sched_m", ImGuiDataType_S32, &schedule_minute, nullptr, nullptr, "%02d");
    ui::mark_for_tests("##sched_m");
    // The inputs accept any typed integer, so the limits are applied before the time is computed:
    // hour 99 becomes 23, minute 75 becomes 59.
    schedule_hour = std::clamp(schedule_hour, 0, 23);
    schedule_minute = std::clamp(schedule_minute, 0, 59);
    if (changed) schedule_at = -1;
    const int64_t now = now_ms();
    // Resolves -1 in the same frame, so the checks below see a real time.
    if (schedule_at == -1) schedule_at = schedule_send_time(now, schedule_day, schedule_hour, schedule_minute);
    const int64_t earliest = now + kScheduleLeadMs;
    if (schedule_at != 0) {
        if (schedule_at <= earliest)
            ImGui::TextColored(col(state.theme.error), "That time has passed");
        else
        {
            ImGui::TextColored(col(state.theme.success), "Sends %s", schedule_when_label(now, schedule_at).c_str());
            ui::mark_for_tests("##sched_sends");
        }
    }
    ImGui::Spacing();
    // Checked anew each frame, so a picker left open disables its button once the chosen time
    // comes within the lead.
    const bool ready = schedule_text[0] != 0 && schedule_at != 0 && schedule_at > earliest;
    ImGui::BeginDisabled(!ready);
    const bool go = ImGui::Button("Schedule##sched_go", ImVec2(110 * s, 0));
    ui::mark_for_tests("##sched_go");
    ImGui::EndDisabled();
    ImGui::SameLine();
    const bool cancel = ImGui::Button("Cancel##sched_cancel", ImVec2(110 * s, 0));
    if (go) {
        ScheduledMessageCreate c;
        c.channel_id = state.current_channel_id;
        c.send_at = static_cast<uint64_t>(schedule_at);
        const std::string text(schedule_text);
        bool ok = true;
        if (ch && ch->is_encrypted) {
            const auto key = state.channel_keys.find(ch->channel_id);
            // AES-256 needs a 32-byte key. With a missing or wrongly sized key encrypted_content
            // stays empty, which stops the send below; the plain text is not put into the request
            // for an encrypted channel.
            if (key != state.channel_keys.end() && key->second.size() == 32)
                c.encrypted_content = crypto::aes256gcm_encrypt(
                    key->second, reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                    crypto::channel_message_aad(ch->channel_id, state.own_user_id));
            ok = !c.encrypted_content.empty();
            if (!ok) set_status(state, "Not scheduled: this channel's key has not arrived yet.");
        } else {
            c.content = text;
        }
        if (ok) {
            // The composer keeps the text until the server has taken it (take_ended_requests).
            ui::send_awaited(state, net, MessageType::ScheduledMessageCreate, c, c.channel_id, text);
            field.focus_request = true;
        }
    }
    // Also closes after a refused send, whose reason then stands in the status text.
    if (go || cancel || ImGui::IsKeyPressed(ImGuiKey_Escape)) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

void InputBar::render_scheduled_messages_popup(AppState& state, NetworkClient& net) {
    const float s = ui_scale();
    ImGui::SetNextWindowSize(ImVec2(400 * s, 300 * s), ImGuiCond_FirstUseEver);
    // Unlike the popup above, Begin needs its End even when it returns false.
    if (ImGui::Begin("Scheduled Messages", &state.scheduled_popup_open, ImGuiWindowFlags_NoSavedSettings)) {
        if (state.scheduled_messages.empty()) ImGui::TextColored(ImVec4(0.5f, 0.5f, 0.5f, 1), "No scheduled messages");
        const int64_t now = now_ms();
        for (size_t i = 0; i < state.scheduled_messages.size(); ++i) {
            const ScheduledMessageDescriptor& e = state.scheduled_messages[i];
            // The Cancel buttons share one label, so the row index is what gives each its own
            // ImGui id.
            ImGui::PushID(static_cast<int>(i));
            ImGui::TextColored(ImVec4(0.5f, 0.7f, 1.0f, 1), "#%s", e.channel_name.c_str());
            ImGui::SameLine();
            // send_at is made signed before the subtraction, so an overdue message gives a
            // negative remainder instead of a huge unsigned one.
            ImGui::TextColored(ImVec4(0.6f, 0.6f, 0.6f, 1), "(%s)",
                               schedule_remaining(static_cast<int64_t>(e.send_at) - now).c_str());
            std::string text = e.content.empty() && !e.encrypted_content.empty() ? "[Encrypted message]" : e.content;
            text = ui::cut_bytes(text, 80, 77);
            // The text is passed as an argument, so percent signs in a message are not read as
            // format codes.
            ImGui::TextWrapped("%s", text.c_str());
            ImGui::SameLine(ImGui::GetWindowWidth() - 65);
            if (ImGui::SmallButton("Cancel")) {
                ScheduledMessageDelete d;
                d.scheduled_id = e.scheduled_id;
                // Only sends the request; the row is not removed here.
                ui::send_awaited(state, net, MessageType::ScheduledMessageDelete, d, d.scheduled_id);
            }
            ImGui::Separator();
            ImGui::PopID();
        }
        if (ImGui::Button("Refresh")) {
            net.send(MessageType::ScheduledMessageListRequest, BinaryWriter());
            state.await_answer(MessageType::ScheduledMessageListRequest, 0);
        }
    }
    ImGui::End();
}

}  // namespace quarn::client
