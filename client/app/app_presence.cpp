// Presence, idle status, notifications and automatic do-not-disturb.
#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "client/app/app.h"
#include "client/state/connection_codes.h"
#include "client/state/presence_codes.h"
#include "core/binary_io.h"
#include "core/crypto.h"
#include "core/records_auth.h"
#include "core/records_users.h"
#include "platform/focus_signals.h"

namespace quarn::client {

namespace {

// Five minutes without input. The tests on these three constants are strict, so each one fires a
// millisecond after its value: at 300001, 15001 and 1000 ms.
constexpr int64_t kAutoAwayMs = 300000;
constexpr int64_t kHeartbeatMs = 15000;
constexpr int64_t kFocusSampleMs = 999;

// Changes ASCII letters only, whatever the locale. It is used to compare key fingerprints without
// regard to hex case.
std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// Takes epoch milliseconds and returns 0 to 1439 in local time, so 13:30 gives 13 * 60 + 30 = 810.
// A failed conversion gives 0, the same as midnight.
int local_minute_of_day(int64_t now) {
    const time_t t = static_cast<time_t>(now / 1000);
    struct tm local {};
    if (!localtime_r(&t, &local)) return 0;
    return local.tm_hour * 60 + local.tm_min;
}

}  // namespace

// Sets own_status at once, without waiting for an answer. The automatic callers set or clear their
// own flag (auto_away_applied, dnd_status_applied) alongside, because own_status alone does not
// tell an automatic status from a chosen one.
void App::send_presence(uint8_t presence) {
    state.own_status = presence;
    UserStatusUpdate m;
    m.status = presence;
    m.status_text = state.own_custom_status;
    BinaryWriter w;
    serialize(w, m);
    net->send(MessageType::UserStatusUpdate, w);
}

// ---------------------------------------------------------------------------
// Automatic do-not-disturb

void App::update_auto_dnd(int64_t now) {
    // The request is consumed once: 0 means none, a negative value lifts the pause, and a positive
    // value is the time the pause ends.
    if (state.auto_dnd_pause_request != 0) {
        const int64_t request = state.auto_dnd_pause_request;
        state.auto_dnd_pause_request = 0;
        auto_dnd.suppressed_until = request < 0 ? 0 : request;
    }
    // Focus is sampled about once a second. Passes in between reuse the stored fullscreen flag and
    // program, while the other inputs are read afresh each time.
    if (now - last_focus_sample_ms > kFocusSampleMs) {
        last_focus_sample_ms = now;
        const platform::FocusSignals f = platform::read_focus_signals(reinterpret_cast<uintptr_t>(hwnd));
        focus_fullscreen = f.fullscreen;
        focus_program = f.program;
    }
    AutoDndInputs in;
    in.fullscreen = focus_fullscreen;
    in.foreground_program = focus_program;
    in.sharing_screen = state.video_streaming;
    in.minute_of_day = local_minute_of_day(now);
    in.now = now;
    // Read before update() so that the start and end of a period can be told apart from its
    // middle.
    const bool was_active = auto_dnd.active;
    auto_dnd.update(in, config);
    state.auto_dnd_active = auto_dnd.active;
    state.auto_dnd_reason = auto_dnd.reason;
    state.auto_dnd_paused_until = auto_dnd.suppressed_until;

    // While the automatic status is applied, own_status should be do-not-disturb. Any other value
    // means the status was changed elsewhere: that choice is kept, and dnd_user_overrode stops the
    // block below from covering it again during this period. This has to run before that block.
    if (dnd_status_applied && state.own_status != pres::kDoNotDisturb) {
        presence_to_restore = state.own_status;
        dnd_status_applied = false;
        dnd_user_overrode = true;
    }
    if (auto_dnd.active && !was_active) {
        std::printf("[AutoDND] On: %s\n", auto_dnd.reason.c_str());
        std::fflush(stdout);
    }

    // The flag has to be cleared along with the status, or the next pass would take the restored
    // status for a user's choice.
    const auto restore = [&] {
        dnd_status_applied = false;
        send_presence(presence_to_restore);
    };
    if (auto_dnd.active && config.auto_dnd_show_status) {
        // Only Online, or an Idle that auto-away itself set, is replaced. An Idle the user chose
        // stays as it is.
        if (!dnd_status_applied && !dnd_user_overrode &&
            (state.own_status == pres::kOnline || (state.own_status == pres::kIdle && auto_away_applied))) {
            if (auto_away_applied) {
                // The remembered status becomes Online, not Idle, since Idle was automatic. When
                // the period ends Online is restored, and if there has still been no input for
                // five minutes the idle step later in the same pass sends Idle again.
                auto_away_applied = false;
                presence_to_restore = pres::kOnline;
            } else {
                presence_to_restore = state.own_status;
            }
            dnd_status_applied = true;
            send_presence(pres::kDoNotDisturb);
        }
    } else if (dnd_status_applied) {
        // Reached when the period ends, and also when auto_dnd_show_status is turned off while it
        // is still running.
        restore();
    }
    if (!auto_dnd.active) {
        if (was_active) {
            std::printf("[AutoDND] Off\n");
            std::fflush(stdout);
        }
        // An override lasts for one period only; the next one may apply the status again.
        dnd_user_overrode = false;
    }
}

// ---------------------------------------------------------------------------
// Deadlines, for the main loop's wait

int64_t App::next_timer_wait_ms(int64_t cap) const {
    const int64_t t = now();
    int64_t wait = cap;
    // Keeps the earliest deadline. One already past makes the wait negative, which the return
    // clamps to 0.
    const auto due_at = [&](int64_t at) { wait = std::min(wait, at - t); };
    if (state.connection_state == conn::kLoggedIn) {
        // The extra millisecond matches the strict test in the pump: with a last ping at 10000, a
        // wake at 25000 would find 15000 > 15000 false and do nothing, while 25001 sends.
        due_at(last_heartbeat_ms + kHeartbeatMs + 1);
        if (config.auto_dnd_fullscreen || !config.auto_dnd_apps.empty()) due_at(last_focus_sample_ms + kFocusSampleMs + 1);
        if (auto_dnd.pending_since != 0) due_at(auto_dnd.pending_since + (auto_dnd.active ? 8000 : 3000));
        if (auto_dnd.suppressed_until != 0) due_at(auto_dnd.suppressed_until);
        // Repeats the conditions under which the pump can set Idle. Without them, a deadline that
        // had passed but could not fire would hold the wait at 0 and keep the loop spinning.
        if (last_input_ms != 0 && !auto_away_applied && state.own_status == pres::kOnline) due_at(last_input_ms + kAutoAwayMs + 1);
    }
    if (!config.server_history.empty()) {
        const int s = state.connection_state;
        // No extra millisecond here, as the pump tests this interval with >=. The 60 and 30 second
        // values are repeated there and must be changed together.
        due_at(last_server_probe_ms + ((s == conn::kLoggedIn || s == conn::kReconnectWait) ? 60000 : 30000));
    }
    return std::max<int64_t>(wait, 0);
}

// ---------------------------------------------------------------------------
// The pump

void App::update_presence_and_notifications() {
    // This local hides the method now(), so a fresh reading further down has to go through
    // this->now().
    const int64_t now = this->now();
    const int s = state.connection_state;

    // A new session starts with its idle time and heartbeat unknown.
    if (s == conn::kLoggedOut && presence_seen_state != conn::kLoggedOut) {
        // Zero means no input seen yet and switches the idle step off. A zero heartbeat time makes
        // the first signed-in pass send a ping straight away.
        last_input_ms = 0;
        auto_away_applied = false;
        presence_to_restore = pres::kOnline;
        last_heartbeat_ms = 0;
    }
    if (s == conn::kLoggedIn && presence_seen_state != conn::kLoggedIn) {
        // This also runs after a reconnect that never passed through logged out. last_input_ms is
        // kept in that case, so a user who is still away can go Idle again in this same pass.
        auto_away_applied = false;
        presence_to_restore = pres::kOnline;
    }
    presence_seen_state = s;

    // 1. Presence
    if (s == conn::kLoggedIn) {
        // Runs before the idle step, which depends on an up-to-date dnd_status_applied.
        update_auto_dnd(now);
        // s was read at the start of the pass, so the live state is checked again here in case it
        // changed during the call above.
        if (state.connection_state == conn::kLoggedIn && last_input_ms != 0) {
            const int64_t idle = now - last_input_ms;
            if (auto_away_applied) {
                if (idle <= kAutoAwayMs) {
                    auto_away_applied = false;
                    send_presence(presence_to_restore);
                }
            } else if (!dnd_status_applied) {
                // Follows the current status while nothing automatic is applied. It is skipped
                // under automatic do-not-disturb, which would otherwise overwrite the status to go
                // back to.
                presence_to_restore = state.own_status;
                if (idle > kAutoAwayMs && state.own_status == pres::kOnline) {
                    auto_away_applied = true;
                    send_presence(pres::kIdle);
                }
            }
            if (config.screensaver_timeout > 0 && !screensaver_active && window_focused &&
                idle > static_cast<int64_t>(config.screensaver_timeout) * 60000) {
                screensaver_active = true;
                screensaver_started_ticks = SDL_GetTicks64();
            }
        }
    }

    // 2. Call and voice sounds
    if (config.notification_sounds) {
        const float volume = config.notification_volume;
        const int call = state.dm_call.state;
        // Sounds play on a change of state only. A ring held back by auto-DND is not played later
        // when the period ends, because the new state is recorded either way.
        if (call != prev_dm_call_state) {
            if (call == dm_call::kRinging) {
                if (!state.dm_call.outgoing && !(state.auto_dnd_active && !config.auto_dnd_allow_calls))
                    notification_player.play(NotificationPlayer::CallRing, volume);
            } else if (call == dm_call::kInProgress && prev_dm_call_state == dm_call::kRinging) {
                // The ring is stopped first; the other way round, stop_all() would cut off the
                // connect sound as well.
                notification_player.stop_all();
                notification_player.play(NotificationPlayer::Connect, volume);
            } else if (call == dm_call::kIdle && prev_dm_call_state != dm_call::kIdle) {
                notification_player.stop_all();
                notification_player.play(NotificationPlayer::Disconnect, volume);
            }
            prev_dm_call_state = call;
        }
        const bool voice_on = voice.is_running();
        if (voice_on != prev_voice_running) {
            notification_player.play(voice_on ? NotificationPlayer::Connect : NotificationPlayer::Disconnect, volume);
            prev_voice_running = voice_on;
        }
    }

    // 3.
    notification_player.update();
    if (notification_player.playing()) state.animating = true;
    // Clips are topped up here too: the voice panel that starts them is not drawn while the
    // window is unfocused or another view is open.
    soundboard.update();
    if (soundboard.playing()) state.animating = true;

    // 4. Heartbeat
    if (s == conn::kLoggedIn && now - last_heartbeat_ms > kHeartbeatMs) {
        HeartbeatPing ping;
        ping.client_time = now;
        BinaryWriter w;
        serialize(w, ping);
        net->send(MessageType::HeartbeatPing, w);
        last_heartbeat_ms = now;
    }

    // 5. Server-list status
    std::vector<ServerHistoryEntry>& history = config.server_history;
    if (!history.empty()) {
        const int64_t interval = (s == conn::kLoggedIn || s == conn::kReconnectWait) ? 60000 : 30000;
        const auto is_current = [&](const ServerHistoryEntry& e) {
            return e.host == config.server_host && e.port == config.server_port;
        };
        // The server being connected to or signed in to is not probed beside the session.
        const bool skip_current = s >= conn::kConnecting && s <= conn::kLoggedIn;
        if (s == conn::kLoggedIn) {
            for (ServerHistoryEntry& e : history) {
                if (!is_current(e)) continue;
                // Status 1 is online, 2 is a failed probe and 3 is a probe still awaiting its
                // result. The current server's values come from the session itself.
                e.status = 1;
                e.users_online = static_cast<uint32_t>(state.online_users.size());
            }
        }
        if (state.server_probe_requested || last_server_probe_ms == 0 || now - last_server_probe_ms >= interval) {
            std::vector<ProbeTarget> list;
            for (const ServerHistoryEntry& e : history)
                if (!(skip_current && is_current(e))) list.push_back({e.host, e.port, e.fingerprint});
            // A round that finds the last batch still running is skipped; nothing here waits.
            if (prober.probe(list)) {
                // Cleared only once the batch is accepted, so a refused request is tried again on
                // the next pass. A refused timed round waits a full interval, since the time below
                // is stored either way.
                state.server_probe_requested = false;
                for (ServerHistoryEntry& e : history)
                    if (!(skip_current && is_current(e))) e.status = 3;
            }
            last_server_probe_ms = now;
        }
        for (const ProbeResult& r : prober.poll_results()) {
            // Results arrive on a later pass, when the list may have changed, so they are matched
            // by host and port and dropped if the entry is gone.
            auto it = std::find_if(history.begin(), history.end(), [&](const ServerHistoryEntry& e) { return e.host == r.host && e.port == r.port; });
            if (it == history.end()) continue;
            if (!r.online) {
                // An offline result changes the status only; the last known name, limit and detail
                // stay.
                it->status = 2;
                continue;
            }
            it->status = 1;
            it->users_online = r.users_online;
            it->user_limit = r.max_users;
            it->detail = r.detail;
            if (!r.server_name.empty()) it->name = r.server_name;
            // Only the key the probe itself saw over TLS may become a pin, and never over one
            // already trusted; the payload's own claim and the plain fallback give none.
            if (!r.seen_key_fingerprint.empty() && it->fingerprint.empty()) it->fingerprint = r.seen_key_fingerprint;
        }
    }

    // 6. Welcome and server key
    if (s == conn::kLoggedIn) {
        if (!config.seen_welcome_toast) {
            config.seen_welcome_toast = true;
            config.save_to_file();
            state.toasts.push_back({"Welcome to Jev! Press Ctrl+K to quick-switch channels.", now_ms(), {0.4f, 0.85f, 1.0f}});
        }
        auto entry = std::find_if(history.begin(), history.end(), [&](const ServerHistoryEntry& e) {
            return e.host == config.server_host && e.port == config.server_port;
        });
        if (!state.server_name.empty() && entry != history.end()) {
            const std::string stored = entry->fingerprint;
            // Empty when the connection is not using TLS, and an empty key never counts as the
            // same.
            const std::string current = net->tls_active ? net->observed_key_fingerprint() : std::string();
            const bool same = !current.empty() && upper(current) == upper(stored);
            const auto take = [&] {
                if (entry->name == state.server_name && same) return;
                entry->name = state.server_name;
                entry->status = 1;
                if (!current.empty()) entry->fingerprint = current;
            };
            // Accepted without an alert: no stored key, an equal key, or a stored value that is
            // not a TLS key fingerprint when the observed one is.
            if (stored.empty() || same || (!crypto::is_tls_key_fingerprint(stored) && crypto::is_tls_key_fingerprint(current))) {
                take();
            } else if (current.empty()) {
                // With no key to compare, the name and status are refreshed and the stored key
                // stays.
                entry->name = state.server_name;
                entry->status = 1;
            } else if (state.fingerprint_change_pinned.empty()) {
                // Only the first mismatch is recorded and logged; while it is pending, later
                // passes skip this branch.
                state.fingerprint_change_pinned = stored;
                state.fingerprint_change_offered = current;
                std::fprintf(stderr, "[Security] Server fingerprint changed for %s:%u (was %s, now %s)\n", config.server_host.c_str(),
                             static_cast<unsigned>(config.server_port), stored.c_str(), current.c_str());
            }
            // While the alert is pending the entry keeps the key the user trusted: only the
            // user's "Trust new fingerprint" replaces it.
        }
    }

    // 7. Tray count
    if (tray.initialised) tray.set_unread_count(static_cast<uint32_t>(std::max(0, state.total_unread_notifications())));

    // 8. Message notifications
    const bool silenced = (state.notifications_snoozed_until != 0 && state.notifications_snoozed_until > this->now()) ||
                          state.own_status == pres::kDoNotDisturb;
    const bool dnd = state.auto_dnd_active;
    // Returns early when there is no notice, so a step that must run on each pass has to go above
    // this line.
    if (!state.desktop_notify) return;
    const AppState::DesktopNotice notice = std::move(*state.desktop_notify);
    // Moving from the optional leaves it engaged, so without the reset the notice would be handled
    // again on the next pass. A silenced notice is dropped, not kept for later.
    state.desktop_notify.reset();
    if (notice.mention) {
        // auto_dnd_allow_mentions lifts the auto-DND test only; a snooze or a do-not-disturb
        // status still silences mentions.
        if (config.notify_mentions && !silenced && (!dnd || config.auto_dnd_allow_mentions)) {
            if (config.notification_sounds) notification_player.play(NotificationPlayer::Message, config.notification_volume);
            if (!window_focused) {
                if (config.flash_taskbar) flash_taskbar();
                if (!window_focused && config.balloon_notifications && tray.initialised)
                    tray.show_balloon("@" + notice.sender + " in #" + notice.channel, notice.text);
            }
        }
    } else {
        // Ordinary channel messages get a sound at most, never a taskbar flash or balloon, and no
        // setting lets them through auto-DND.
        if (config.notify_channel_messages && !dnd && !silenced && config.notification_sounds)
            notification_player.play(NotificationPlayer::Message, config.notification_volume);
    }
}

}  // namespace quarn::client
