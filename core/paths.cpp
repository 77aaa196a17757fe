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

std::string open_file_dialog(const std::string& filter_name, const std::string& filter_pattern) {
    std::string result;
    if (call_hook({false, filter_name, filter_pattern, {}}, result)) return result;
    return platform::run_file_dialog({false, filter_name, filter_pattern, {}});
}

std::string save_file_dialog(const std::string& filter_name, const std::string& filter_pattern,
                             const std::string& default_name) {
    const std::string name = default_name.substr(0, 259);
    std::string result;
    if (call_hook({true, filter_name, filter_pattern, name}, result)) return result;
    std::string path = platform::run_file_dialog({true, filter_name, filter_pattern, name});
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

}  // namespace quarn
