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

    // The frame loop calls this on every pass, drawn or not: a dialog's window takes the focus,
    // and a window without it draws nothing, so its views would never poll. Reaps the child of
    // every dialog that closed (its choice waits for the view's poll), runs the `done` of the
    // dialogs below, and adds what went wrong (no dialog program, a program that failed) to
    // `failures`. True when a dialog closed since the last call.
    static bool poll_all(std::vector<std::string>& failures);
    static bool any_open();
    // Ends every dialog still open, without running a `done`.
    static void cancel_all();

private:
    enum class Stage { Idle, Choosing, Confirming, Done };
    bool start(const FileDialogCall& call);
    // Moves the dialog on without handing out its choice: true when a dialog window closed.
    bool advance();
    Stage stage_ = Stage::Idle;
    FileDialogCall call_;
    std::string result_;
    std::string failure_;
    struct Process;
    Process* process_ = nullptr;
};

// The same dialogs where no view keeps a task: `done` gets the choice (empty when cancelled or
// when no dialog could be shown) on the main thread from FileDialogTask::poll_all.
void open_file_dialog_then(const std::string& filter_name, const std::string& filter_pattern, const std::string& title,
                           std::function<void(const std::string&)> done);
void save_file_dialog_then(const std::string& filter_name, const std::string& filter_pattern, const std::string& default_name,
                           const std::string& title, std::function<void(const std::string&)> done);

}  // namespace quarn
