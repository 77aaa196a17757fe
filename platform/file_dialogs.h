// Open and save dialogs through zenity, else kdialog, run from an argument vector.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace quarn::platform {

struct FileDialogRequest {
    bool save = false;
    std::string filter_name;     // e.g. "Theme files"
    std::string filter_pattern;  // e.g. "*.json" or "*.ttf;*.otf"
    std::string default_name;    // save only: suggested file name, may be empty
    std::string title;           // empty: "Save As" or "Open"
    // When not empty, these (name, pattern) filters in this order replace the one above and the
    // "All files" entry added after it.
    std::vector<std::pair<std::string, std::string>> filters;
};

// Shows the dialog and blocks until it closes. The chosen path, or empty when the user
// cancels, the dialog fails, or neither program is installed. A save dialog asks before
// replacing an existing file.
std::string run_file_dialog(const FileDialogRequest& request);

// Asks whether `path`, which exists, may be replaced. False when no dialog program runs.
bool confirm_replace(const std::string& path);

// The same dialogs as child processes that the caller polls, so that its window keeps drawing.
struct DialogProcess {
    int pid = 0;
    int out_fd = -1;
    std::string output;
};
// False when neither program could be started.
bool start_file_dialog(const FileDialogRequest& request, DialogProcess& process);
bool start_replace_question(const std::string& path, DialogProcess& process);
// Never blocks. True once the dialog has ended (and was reaped): `exit_code` 0 means a choice
// (or "yes"), `output` is what it printed.
bool poll_dialog(DialogProcess& process, int& exit_code, std::string& output);
// Ends a dialog still open; safe on one that is not.
void cancel_dialog(DialogProcess& process);

}  // namespace quarn::platform
