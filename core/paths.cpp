#include "core/paths.h"

#include <chrono>
#include <filesystem>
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
    if (call_hook(call, result_)) {
        stage_ = Stage::Done;
        return true;
    }
    if (!process_) process_ = new Process;
    const platform::FileDialogRequest request{call.save,  call.filter_name, call.filter_pattern,
                                              call.default_name, call.title, call.filters};
    // Neither program there: the same empty choice the modal form gives.
    stage_ = platform::start_file_dialog(request, process_->child) ? Stage::Choosing : Stage::Done;
    return true;
}

bool FileDialogTask::poll(std::string& path) {
    if (stage_ == Stage::Done) {
        stage_ = Stage::Idle;
        path = std::move(result_);
        result_.clear();
        return true;
    }
    if (stage_ == Stage::Idle || !process_) return false;
    int code = -1;
    std::string output;
    if (!platform::poll_dialog(process_->child, code, output)) return false;
    if (stage_ == Stage::Confirming) {
        if (code != 0) result_.clear();
        stage_ = Stage::Done;
        return poll(path);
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
                    return false;
                }
                result_.clear();
            }
        }
    }
    return poll(path);
}

void FileDialogTask::cancel() {
    if (process_) platform::cancel_dialog(process_->child);
    stage_ = Stage::Idle;
    result_.clear();
}

}  // namespace quarn
