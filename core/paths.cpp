#include "core/paths.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>

#include "platform/file_dialogs.h"
#include "platform/program_path.h"

namespace quarn {

int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string directory_of(const std::string& program_path) {
    size_t slash = program_path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return program_path.substr(0, slash);
}

std::string get_executable_dir() {
    std::string path = platform::program_path();
    if (path.empty()) return ".";
    return directory_of(path);
}

std::string get_resources_dir() { return get_executable_dir(); }

std::string default_extension(const std::string& filter_pattern) {
    size_t i = filter_pattern.find_first_not_of("*.");
    if (i == std::string::npos) return {};
    std::string ext = filter_pattern.substr(i, filter_pattern.find(';', i) - i);
    return ext.substr(0, 15);
}

// ---------------------------------------------------------------- dialogs

namespace {

std::mutex g_hook_mutex;
std::function<std::string(const FileDialogCall&)> g_hook;

bool call_hook(const FileDialogCall& call, std::string& result) {
    std::function<std::string(const FileDialogCall&)> hook;
    {
        std::lock_guard<std::mutex> lock(g_hook_mutex);
        hook = g_hook;
    }
    if (!hook) return false;
    result = hook(call);
    return true;
}

}  // namespace

void set_file_dialog_override(std::function<std::string(const FileDialogCall&)> hook) {
    std::lock_guard<std::mutex> lock(g_hook_mutex);
    g_hook = std::move(hook);
}

std::string open_file_dialog(const std::string& filter_name, const std::string& filter_pattern, const std::string& title) {
    std::string result;
    if (call_hook({false, filter_name, filter_pattern, {}, title, {}}, result)) return result;
    return platform::run_file_dialog({false, filter_name, filter_pattern, {}, title, {}});
}

std::string save_file_dialog(const std::string& filter_name, const std::string& filter_pattern,
                             const std::string& default_name, const std::string& title) {
    const std::string name = default_name.substr(0, 259);
    std::string result;
    if (call_hook({true, filter_name, filter_pattern, name, title, {}}, result)) return result;
    std::string path = platform::run_file_dialog({true, filter_name, filter_pattern, name, title, {}});
    if (path.empty()) return path;
    const std::string ext = default_extension(filter_pattern);
    const std::string file = path.substr(path.find_last_of('/') + 1);
    if (ext.empty() || file.empty() || file.find('.') != std::string::npos) return path;
    path += "." + ext;
    // The dialog only confirmed the name without the extension.
    std::error_code ec;
    if (std::filesystem::exists(path, ec) && !platform::confirm_replace(path)) return {};
    return path;
}

// ---------------------------------------------------------------- dialogs beside the loop

namespace {

// Main thread only, as the tasks themselves.
std::vector<FileDialogTask*>& open_tasks() {
    static std::vector<FileDialogTask*> tasks;
    return tasks;
}

struct DialogThen {
    std::unique_ptr<FileDialogTask> task;
    std::function<void(const std::string&)> done;
};

std::vector<std::unique_ptr<DialogThen>>& dialogs_then() {
    static std::vector<std::unique_ptr<DialogThen>> list;
    return list;
}

void forget(FileDialogTask* task) {
    auto& tasks = open_tasks();
    tasks.erase(std::remove(tasks.begin(), tasks.end(), task), tasks.end());
}

constexpr const char* kNoDialogProgram = "No file dialog could be shown: install zenity or kdialog";

// Dialog windows closed, wherever they were polled, and what failed, told at the next poll_all.
int g_closed = 0;
std::vector<std::string>& failed() {
    static std::vector<std::string> list;
    return list;
}
// Dialogs that could not even start, told at the next poll_all.
std::vector<std::string>& unstarted() {
    static std::vector<std::string> list;
    return list;
}

}  // namespace

struct FileDialogTask::Process {
    platform::DialogProcess child;
};

FileDialogTask::~FileDialogTask() {
    cancel();
    delete process_;
}

bool FileDialogTask::start_open(const std::string& filter_name, const std::string& filter_pattern, const std::string& title) {
    return start({false, filter_name, filter_pattern, {}, title, {}});
}

bool FileDialogTask::start_open(const std::vector<std::pair<std::string, std::string>>& filters, const std::string& title) {
    FileDialogCall call{false, {}, {}, {}, title, filters};
    return start(call);
}

bool FileDialogTask::start_save(const std::string& filter_name, const std::string& filter_pattern,
                                const std::string& default_name, const std::string& title) {
    return start({true, filter_name, filter_pattern, default_name.substr(0, 259), title, {}});
}

bool FileDialogTask::start(const FileDialogCall& call) {
    if (running()) return false;
    call_ = call;
    result_.clear();
    failure_.clear();
    if (call_hook(call, result_)) {
        stage_ = Stage::Done;
        return true;
    }
    if (!process_) process_ = new Process;
    const platform::FileDialogRequest request{call.save,  call.filter_name, call.filter_pattern,
                                              call.default_name, call.title, call.filters};
    // Neither program there: the same empty choice the modal form gives, and the reason.
    if (platform::start_file_dialog(request, process_->child)) {
        stage_ = Stage::Choosing;
        open_tasks().push_back(this);
    } else {
        failure_ = kNoDialogProgram;
        unstarted().push_back(failure_);
        stage_ = Stage::Done;
    }
    return true;
}

bool FileDialogTask::advance() {
    if ((stage_ != Stage::Choosing && stage_ != Stage::Confirming) || !process_) return false;
    int code = -1;
    std::string output;
    if (!platform::poll_dialog(process_->child, code, output)) return false;
    ++g_closed;
    // Both programs end with 0 for a choice and 1 for a cancel; anything else is their failure.
    if (code != 0 && code != 1) {
        failure_ = "The file dialog failed (exit code " + std::to_string(code) + ")";
        failed().push_back(failure_);
    }
    if (stage_ == Stage::Confirming) {
        if (code != 0) result_.clear();
        stage_ = Stage::Done;
        forget(this);
        return true;
    }
    result_.clear();
    if (code == 0) {
        result_ = output;
        if (!result_.empty() && result_.back() == '\n') result_.pop_back();
    }
    stage_ = Stage::Done;
    if (call_.save && !result_.empty()) {
        const std::string ext = default_extension(call_.filter_pattern);
        const std::string file = result_.substr(result_.find_last_of('/') + 1);
        if (!ext.empty() && !file.empty() && file.find('.') == std::string::npos) {
            result_ += "." + ext;
            std::error_code ec;
            // The dialog only confirmed the name without the extension.
            if (std::filesystem::exists(result_, ec)) {
                if (platform::start_replace_question(result_, process_->child)) {
                    stage_ = Stage::Confirming;
                    return true;
                }
                result_.clear();
            }
        }
    }
    forget(this);
    return true;
}

bool FileDialogTask::poll(std::string& path) {
    advance();
    if (stage_ != Stage::Done) return false;
    stage_ = Stage::Idle;
    forget(this);
    path = std::move(result_);
    result_.clear();
    return true;
}

void FileDialogTask::cancel() {
    if (process_) platform::cancel_dialog(process_->child);
    forget(this);
    stage_ = Stage::Idle;
    result_.clear();
}

bool FileDialogTask::poll_all(std::vector<std::string>& failures) {
    static int seen_closed = 0;
    // A task leaves the list as it ends, so walk a copy.
    const std::vector<FileDialogTask*> tasks = open_tasks();
    for (FileDialogTask* t : tasks) t->advance();
    const bool ended = g_closed != seen_closed;
    seen_closed = g_closed;
    failures.insert(failures.end(), unstarted().begin(), unstarted().end());
    unstarted().clear();
    failures.insert(failures.end(), failed().begin(), failed().end());
    failed().clear();
    auto& list = dialogs_then();
    for (size_t i = 0; i < list.size();) {
        std::string path;
        if (!list[i]->task->poll(path)) {
            ++i;
            continue;
        }
        // Taken out first: `done` may open the next dialog.
        std::unique_ptr<DialogThen> finished = std::move(list[i]);
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
        if (finished->done) finished->done(path);
    }
    return ended;
}

bool FileDialogTask::any_open() { return !open_tasks().empty() || !dialogs_then().empty(); }

void FileDialogTask::cancel_all() {
    dialogs_then().clear();
    const std::vector<FileDialogTask*> tasks = open_tasks();
    for (FileDialogTask* t : tasks) t->cancel();
}

namespace {

void then(const FileDialogCall& call, std::function<void(const std::string&)> done) {
    auto d = std::make_unique<DialogThen>();
    d->task = std::make_unique<FileDialogTask>();
    d->done = std::move(done);
    if (call.save) d->task->start_save(call.filter_name, call.filter_pattern, call.default_name, call.title);
    else d->task->start_open(call.filter_name, call.filter_pattern, call.title);
    dialogs_then().push_back(std::move(d));
}

}  // namespace

void open_file_dialog_then(const std::string& filter_name, const std::string& filter_pattern, const std::string& title,
                           std::function<void(const std::string&)> done) {
    then({false, filter_name, filter_pattern, {}, title, {}}, std::move(done));
}

void save_file_dialog_then(const std::string& filter_name, const std::string& filter_pattern, const std::string& default_name,
                           const std::string& title, std::function<void(const std::string&)> done) {
    then({true, filter_name, filter_pattern, default_name, title, {}}, std::move(done));
}

}  // namespace quarn
