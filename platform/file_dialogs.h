// Open and save dialogs through zenity, else kdialog, run from an argument vector.
#pragma once

#include <string>

namespace quarn::platform {

struct FileDialogRequest {
    bool save = false;
    std::string filter_name;     // e.g. "Theme files"
    std::string filter_pattern;  // e.g. "*.json" or "*.ttf;*.otf"
    std::string default_name;    // save only: suggested file name, may be empty
};

// Shows the dialog and blocks until it closes. The chosen path, or empty when the user
// cancels, the dialog fails, or neither program is installed. A save dialog asks before
// replacing an existing file.
std::string run_file_dialog(const FileDialogRequest& request);

// Asks whether `path`, which exists, may be replaced. False when no dialog program runs.
bool confirm_replace(const std::string& path);

}  // namespace quarn::platform
