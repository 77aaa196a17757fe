// The wall clock, where the program lives, and the open and save dialogs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace quarn {

// Milliseconds since the Unix epoch on the wall clock (follows clock changes).
int64_t now_ms();

// Directory of the running program without a trailing separator; "." when unknown.
std::string get_executable_dir();
// Assets live beside the program.
std::string get_resources_dir();
// Everything before the last '/', or "." without one.
std::string directory_of(const std::string& program_path);

// Modal; the chosen path, or empty when the user cancels or no dialog can be shown. The
// caller's filter comes first, "All files" second. Patterns look like "*.json" or "*.ttf;*.otf".
// An empty title shows "Open" or "Save As".
std::string open_file_dialog(const std::string& filter_name, const std::string& filter_pattern, const std::string& title = {});
// A typed name without an extension gets the pattern's first one ("*.json" -> ".json").
std::string save_file_dialog(const std::string& filter_name, const std::string& filter_pattern,
                             const std::string& default_name = {}, const std::string& title = {});

// The extension a save dialog adds: leading '*' and '.' skipped, up to the first ';', at most
// 15 characters ("*.ttf;*.otf" -> "ttf", "*.*" -> "").
std::string default_extension(const std::string& filter_pattern);

// Tests answer dialogs through this hook instead of showing one; an empty hook restores them.
struct FileDialogCall {
    bool save = false;
    std::string filter_name;
    std::string filter_pattern;
    std::string default_name;
    std::string title;
    std::vector<std::pair<std::string, std::string>> filters;  // (name, pattern) in order; see start_open
};
void set_file_dialog_override(std::function<std::string(const FileDialogCall&)> hook);

// An open or save dialog that runs beside the frame loop: started once, then polled each frame
// until it ends. The same choices, extension and replace question as the functions above.
class FileDialogTask {
public:
    FileDialogTask() = default;
    ~FileDialogTask();
    FileDialogTask(const FileDialogTask&) = delete;
    FileDialogTask& operator=(const FileDialogTask&) = delete;

    // False when a dialog is already running.
    bool start_open(const std::string& filter_name, const std::string& filter_pattern, const std::string& title = {});
    // With (name, pattern) filters shown in this order, the first selected, and no "All files" added.
    bool start_open(const std::vector<std::pair<std::string, std::string>>& filters, const std::string& title);
    bool start_save(const std::string& filter_name, const std::string& filter_pattern, const std::string& default_name = {},
                    const std::string& title = {});
    bool running() const { return stage_ != Stage::Idle; }
    // True once, when the dialog has ended: `path` is the choice, empty when cancelled.
    bool poll(std::string& path);
    // Closes a dialog still open; the next poll reports nothing.
    void cancel();

private:
    enum class Stage { Idle, Choosing, Confirming, Done };
    bool start(const FileDialogCall& call);
    Stage stage_ = Stage::Idle;
    FileDialogCall call_;
    std::string result_;
    struct Process;
    Process* process_ = nullptr;
};

}  // namespace quarn
