/*
 * Decides when do-not-disturb switches itself on and off. trigger returns the first cause that
 * applies, and update delays acting on it: a cause must last 3000 units of in.now to switch on and
 * be absent for 8000 to switch off. In pending_since and suppressed_until, 0 means unset.
 */
#include "client/app/auto_dnd.h"

namespace quarn::client {

std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool exe_in_list(const std::string& list, const std::string& program) {
    if (program.empty()) return false;
    const std::string name = lower(program);
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        size_t a = start, b = end;
        while (a < b && (list[a] == ' ' || list[a] == '\t')) ++a;
        while (b > a && (list[b - 1] == ' ' || list[b - 1] == '\t')) --b;
        // Blanks around a piece are trimmed and case is ignored: " Code" matches code or code.exe,
        // while "vlc.exe" matches only that full name.
        const std::string piece = lower(list.substr(a, b - a));
        start = end + 1;
        if (piece.empty()) continue;
        if (piece.find('.') == std::string::npos) {
            // Programs here have no ".exe": the bare name is the program itself.
            if (piece == name || piece + ".exe" == name) return true;
        } else if (piece == name) {
            return true;
        }
    }
    return false;
}

std::string AutoDnd::trigger(const AutoDndInputs& in, const ClientConfig& config) {
    if (config.auto_dnd_fullscreen && in.fullscreen) return "full-screen app";
    if (!config.auto_dnd_apps.empty() && exe_in_list(config.auto_dnd_apps, in.foreground_program)) return in.foreground_program;
    if (config.auto_dnd_screen_share && in.sharing_screen) return "sharing your screen";
    const int start = config.auto_dnd_quiet_start, end = config.auto_dnd_quiet_end, m = in.minute_of_day;
    if (config.auto_dnd_quiet_hours && start != end) {
        // The start counts, the end does not. A start after the end wraps past midnight: 1320 to
        // 420 holds at 1380 and at 60, not at 420.
        const bool inside = start < end ? (m >= start && m < end) : (m >= start || m < end);
        if (inside) return "quiet hours";
    }
    return {};
}

void AutoDnd::update(const AutoDndInputs& in, const ClientConfig& config) {
    std::string why = trigger(in, config);
    if (suppressed_until != 0) {
        // Suppression hides any cause until its time passes, and switches off below without the
        // wait.
        if (suppressed_until > in.now) why.clear();
        else suppressed_until = 0;
    }
    const bool wanted = !why.empty();
    // Falling back to the current state clears the wait, so a brief flicker changes nothing.
    if (wanted == active) {
        pending_since = 0;
        if (active) reason = why;
        return;
    }
    if (pending_since == 0) pending_since = in.now;
    if (wanted) {
        if (in.now - pending_since > 2999) {
            active = true;
            reason = why;
            pending_since = 0;
        }
    } else if (suppressed_until != 0 || in.now - pending_since > 7999) {
        active = false;
        reason.clear();
        pending_since = 0;
    }
}

}  // namespace quarn::client
