/*
 * Asks the user for a file, or for leave to replace one, by running zenity or, when that cannot be
 * started, kdialog. Each request becomes an argument list for either program, and start_dialog
 * spawns it with its output on a pipe. The blocking calls go through run_dialog, which reads that
 * pipe to its end and reaps the child. The start functions instead hand a DialogProcess to the
 * caller, who must poll it until it ends or cancel it; both ways reap the child and set its pid to
 * 0, which marks the process as idle.
 */
#include "platform/file_dialogs.h"

#include <fcntl.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/process_posix.h"

namespace quarn::platform {

namespace {

// The defaults describe a program that never ran. `started` tells that apart from a dialog that
// ran and was cancelled, which must not open a second one.
struct RunResult {
    bool started = false;
    int exit_code = -1;
    std::string output;
};

// Starts a dialog program with its standard output on a pipe that never blocks; its input and
// chatter go nowhere.
bool start_dialog(const std::string& program, const std::vector<std::string>& args, DialogProcess& p) {
    ChildIo io;
    io.in = ChildStream::Null;
    io.out = ChildStream::Pipe;
    io.err = ChildStream::Null;
    Child child;
    SpawnError error;
    // On failure `p` is still untouched, so the caller can try the other program with the same
    // one.
    if (!spawn_child(program, args, io, child, error)) return false;
    ::fcntl(child.stdout_fd, F_SETFL, ::fcntl(child.stdout_fd, F_GETFL) | O_NONBLOCK);
    p.pid = child.pid;
    p.out_fd = child.stdout_fd;
    p.output.clear();
    return true;
}

// The same, waited for.
RunResult run_dialog(const std::string& program, const std::vector<std::string>& args) {
    RunResult r;
    DialogProcess p;
    if (!start_dialog(program, args, p)) return r;
    r.started = true;
    ::fcntl(p.out_fd, F_SETFL, ::fcntl(p.out_fd, F_GETFL) & ~O_NONBLOCK);
    char buf[4096];
    // Reads to the end before reaping: a child that fills the pipe would wait for a reader while
    // we waited for its exit.
    for (long n; (n = read_some(p.out_fd, buf, sizeof buf)) > 0;) r.output.append(buf, static_cast<size_t>(n));
    close_fd(p.out_fd);
    r.exit_code = reap_child(p.pid);
    return r;
}

std::string chosen_path(const RunResult& r) {
    if (r.exit_code != 0) return {};
    std::string path = r.output;
    // Takes off just the one line break printed after the path; a file name that itself ends in
    // one keeps its own.
    if (!path.empty() && path.back() == '\n') path.pop_back();
    return path;
}

std::string home_dir() {
    const char* home = std::getenv("HOME");
    return home && *home ? home : ".";
}

// "*.ttf;*.otf" -> {"*.ttf", "*.otf"}; "*.*" means every file here, not only names with a dot.
std::vector<std::string> patterns_of(const std::string& filter_pattern) {
    std::vector<std::string> out;
    size_t start = 0;
    // `start` ends up one past the size, which stops the loop. For "*.ttf;*.otf", 11 characters
    // long, it goes 0, 6, 12. Empty pieces, as after a trailing ';', are dropped.
    while (start <= filter_pattern.size()) {
        size_t end = filter_pattern.find(';', start);
        if (end == std::string::npos) end = filter_pattern.size();
        std::string p = filter_pattern.substr(start, end - start);
        if (p == "*.*") p = "*";
        if (!p.empty()) out.push_back(p);
        start = end + 1;
    }
    if (out.empty()) out.push_back("*");
    return out;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string s;
    for (const auto& p : parts) s += (s.empty() ? "" : " ") + p;
    return s;
}

// zenity splits a filter at '|' and the dialogs' lists at line breaks: keep both out of names.
std::string clean_label(std::string s) {
    for (char& c : s)
        if (c == '|' || c == '\n' || c == '\r') c = ' ';
    return s;
}

std::string dialog_title(const FileDialogRequest& rq) {
    if (!rq.title.empty()) return rq.title;
    return rq.save ? "Save As" : "Open";
}

std::vector<std::string> zenity_args(const FileDialogRequest& rq) {
    std::vector<std::string> a = {"--file-selection", "--title=" + clean_label(dialog_title(rq))};
    if (rq.filters.empty()) {
        // "Fonts" with "*.ttf;*.otf" becomes "--file-filter=Fonts | *.ttf *.otf".
        a.push_back("--file-filter=" + clean_label(rq.filter_name) + " | " + joined(patterns_of(rq.filter_pattern)));
        a.push_back("--file-filter=All files | *");
    }
    for (const auto& [name, pattern] : rq.filters)
        a.push_back("--file-filter=" + clean_label(name) + " | " + joined(patterns_of(pattern)));
    if (rq.save) {
        a.push_back("--save");
        a.push_back("--confirm-overwrite");
        if (!rq.default_name.empty()) a.push_back("--filename=" + home_dir() + "/" + rq.default_name);
    }
    return a;
}

// kdialog takes all filters in one argument, one per line and with the patterns before the label,
// the reverse of zenity: "*.json|Theme files", then "*|All files".
std::vector<std::string> kdialog_args(const FileDialogRequest& rq) {
    std::string filter = joined(patterns_of(rq.filter_pattern)) + "|" + clean_label(rq.filter_name) + "\n*|All files";
    if (!rq.filters.empty()) filter.clear();
    for (const auto& [name, pattern] : rq.filters)
        filter += (filter.empty() ? "" : "\n") + joined(patterns_of(pattern)) + "|" + clean_label(name);
    if (rq.save) return {"--title", clean_label(dialog_title(rq)), "--getsavefilename", home_dir() + "/" + rq.default_name, filter};
    return {"--title", clean_label(dialog_title(rq)), "--getopenfilename", home_dir(), filter};
}

std::vector<std::string> question_zenity(const std::string& text) {
    // Without --no-markup, a '&' or '<' in a file name would be parsed as markup in the question.
    return {"--question", "--title=Confirm Save As", "--no-markup", "--text=" + text};
}

std::string replace_text(const std::string& path) {
    // With no slash, find_last_of gives npos, and adding 1 wraps to 0, so the whole path is taken
    // as the name.
    return path.substr(path.find_last_of('/') + 1) + " already exists.\nDo you want to replace it?";
}

}  // namespace

bool start_file_dialog(const FileDialogRequest& request, DialogProcess& process) {
    return start_dialog("zenity", zenity_args(request), process) || start_dialog("kdialog", kdialog_args(request), process);
}

bool start_replace_question(const std::string& path, DialogProcess& process) {
    const std::string text = replace_text(path);
    return start_dialog("zenity", question_zenity(text), process) ||
           start_dialog("kdialog", {"--title", "Confirm Save As", "--warningyesno", text}, process);
}

bool poll_dialog(DialogProcess& p, int& exit_code, std::string& output) {
    if (p.pid == 0) return false;
    char buf[4096];
    // Emptied on every poll, even while the dialog runs, so that the child never stalls on a full
    // pipe.
    for (long n; p.out_fd >= 0 && (n = read_some(p.out_fd, buf, sizeof buf)) > 0;) p.output.append(buf, static_cast<size_t>(n));
    int code = -1;
    if (poll_child(p.pid, &code) == ChildState::Running) return false;
    // The child may have written between the read above and its exit; this second pass picks up
    // those last bytes before the pipe is closed.
    for (long n; p.out_fd >= 0 && (n = read_some(p.out_fd, buf, sizeof buf)) > 0;) p.output.append(buf, static_cast<size_t>(n));
    close_fd(p.out_fd);
    p.pid = 0;
    exit_code = code;
    output = std::move(p.output);
    p.output.clear();
    return true;
}

void cancel_dialog(DialogProcess& p) {
    if (p.pid == 0) return;
    kill_child(p.pid);
    // Reaped after the kill so that no zombie is left behind.
    reap_child(p.pid);
    close_fd(p.out_fd);
    p.pid = 0;
    p.output.clear();
}

std::string run_file_dialog(const FileDialogRequest& request) {
    RunResult r = run_dialog("zenity", zenity_args(request));
    // Tried only when zenity did not start. A cancelled zenity dialog has started, so its nonzero
    // exit code leads to an empty path instead.
    if (!r.started) r = run_dialog("kdialog", kdialog_args(request));
    if (!r.started) return {};
    return chosen_path(r);
}

bool confirm_replace(const std::string& path) {
    const std::string text = replace_text(path);
    RunResult r = run_dialog("zenity", question_zenity(text));
    if (!r.started) r = run_dialog("kdialog", {"--title", "Confirm Save As", "--warningyesno", text});
    return r.started && r.exit_code == 0;
}

}  // namespace quarn::platform
