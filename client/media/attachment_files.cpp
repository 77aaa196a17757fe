#include "client/media/attachment_files.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <unordered_set>

#include "core/paths.h"
#include "platform/file_manager.h"
#include "platform/process_posix.h"
#include "platform/user_files.h"

namespace quarn::client {

namespace fs = std::filesystem;

namespace {

const std::unordered_set<std::string>& reserved() {
    static const std::unordered_set<std::string> names = {"con",  "prn",  "aux",  "nul",  "com1", "com2", "com3", "com4",
                                                          "com5", "com6", "com7", "com8", "com9", "lpt1", "lpt2", "lpt3",
                                                          "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9"};
    return names;
}

const std::unordered_set<std::string>& dangerous() {
    static const std::unordered_set<std::string> exts = {
        "exe", "com", "scr", "pif", "bat", "cmd", "msi", "msp", "mst", "msix", "msixbundle", "appx", "appxbundle",
        "appinstaller", "application", "appref-ms", "cpl", "dll", "ocx", "sys", "drv", "inf", "reg", "hta", "js", "jse",
        "vbs", "vbe", "wsf", "wsh", "wsc", "ws", "ps1", "ps1xml", "ps2", "ps2xml", "psc1", "psc2", "psd1", "psm1", "msh",
        "msh1", "msh2", "mshxml", "msh1xml", "msh2xml", "scf", "lnk", "url", "website", "chm", "hlp", "gadget", "msc",
        "jar", "jnlp", "settingcontent-ms", "library-ms", "search-ms", "searchconnector-ms", "diagcab", "xll", "xlam",
        "ppam", "docm", "dotm", "xlsm", "xltm", "pptm", "potm", "iso", "img", "vhd", "vhdx", "udl", "rdp", "sct", "shb",
        "shs", "pyw", "pyz", "sh", "bash", "zsh", "csh", "ksh", "run", "bin", "out", "appimage", "desktop", "deb", "rpm",
        "command", "tool", "app", "pkg", "dmg", "py", "pl", "rb", "php", "pyc", "so", "ko", "elf", "apk", "snap",
        "flatpak", "flatpakref"};
    return exts;
}

constexpr size_t kMaxName = 180;

void trim_dots_and_spaces(std::string& s) {
    while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.pop_back();
    size_t i = 0;
    while (i < s.size() && (s[i] == '.' || s[i] == ' ')) ++i;
    s.erase(0, i);
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string extension_of(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    return lower(name.substr(dot + 1));
}

// Moves a cut back to the first byte of a UTF-8 character.
size_t cut_point(const std::string& s, size_t at) {
    while (at > 0 && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) --at;
    return at;
}

std::string random_hex(uint64_t n) {
    std::random_device rd;
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (uint64_t i = 0; i < n; ++i) {
        const unsigned v = rd() & 0xFF;
        out += hex[v >> 4];
        out += hex[v & 15];
    }
    return out;
}

// Truncating, for the user alone.
bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* f = platform::open_private_file(path, true);
    if (!f) return false;
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
        std::fclose(f);
        return false;
    }
    return std::fclose(f) == 0;
}

// A folder of our own: made 0700 when missing, and refused unless it is a real folder (not a
// link) owned by this user that only this user may enter.
bool own_private_folder(const std::string& dir) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
    if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) return false;
    return true;
}

// Starts a program from an argument vector; the exit code when it ends within the wait,
// 0 when it is still running (it then lives on and is reaped later), -1 when it cannot start.
int run_opener(const std::string& program, const std::vector<std::string>& args, int wait_ms) {
    static std::vector<int> unreaped;
    for (auto it = unreaped.begin(); it != unreaped.end();) {
        int status = 0;
        it = ::waitpid(*it, &status, WNOHANG) != 0 ? unreaped.erase(it) : it + 1;
    }
    platform::ChildIo io;
    io.in = io.out = io.err = platform::ChildStream::Null;
    platform::Child child;
    platform::SpawnError err;
    if (!platform::spawn_child(program, args, io, child, err)) return -1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        const int r = ::waitpid(child.pid, &status, WNOHANG);
        if (r == child.pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
        if (r < 0) return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    unreaped.push_back(child.pid);
    return 0;
}

}  // namespace

std::string sanitize_attachment_filename(const std::string& name) {
    const size_t slash = name.find_last_of("/\\");
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    std::string out;
    for (size_t i = 0; i < base.size(); ++i) {
        const auto b = static_cast<unsigned char>(base[i]);
        if (b == 0xE2 && i + 2 < base.size()) {
            const auto b1 = static_cast<unsigned char>(base[i + 1]), b2 = static_cast<unsigned char>(base[i + 2]);
            if ((b1 == 0x80 && b2 >= 0xAA && b2 <= 0xAE) || (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9)) {
                i += 2;
                continue;
            }
        }
        if (b < 0x20 || b == 0x7F) continue;
        if (b == '"' || b == '*' || b == ':' || b == '<' || b == '>' || b == '?' || b == '|') continue;
        out += static_cast<char>(b);
    }
    trim_dots_and_spaces(out);
    const size_t dot = out.find('.');
    if (reserved().count(lower(out.substr(0, dot)))) out = "_" + out;
    if (out.size() > kMaxName) {
        const std::string ext = extension_of(out);
        if (!ext.empty() && ext.size() <= 15) {
            std::string stem = out.substr(0, out.rfind('.'));
            const size_t keep = kMaxName - 1 - ext.size();
            if (stem.size() > keep) stem.resize(cut_point(stem, keep));
            out = stem + "." + out.substr(out.size() - ext.size());
        } else {
            out.resize(cut_point(out, kMaxName));
        }
        trim_dots_and_spaces(out);
    }
    return out.empty() ? "attachment" : out;
}

bool is_dangerous_attachment(const std::string& name) {
    const std::string ext = extension_of(sanitize_attachment_filename(name));
    return !ext.empty() && dangerous().count(ext) != 0;
}

bool save_attachment_as(const std::string& name, const std::vector<uint8_t>& bytes) {
    save_file_dialog_then("All Files", "*", sanitize_attachment_filename(name), "Save File As",
                          [bytes](const std::string& path) {
                              if (!path.empty() && !write_file(path, bytes))
                                  std::fprintf(stderr, "[Attachment] Could not write %s\n", path.c_str());
                          });
    return true;
}

bool open_attachment(const std::string& name, const std::vector<uint8_t>& bytes, std::string& error) {
    const std::string clean = sanitize_attachment_filename(name);
    if (is_dangerous_attachment(clean)) {
        error = "This file type can run code, so it can't be opened directly. Use Save As.";
        return false;
    }
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    if (ec) {
        error = "No temp folder available.";
        return false;
    }
    const std::string root = (temp / "jev_attachments").string();
    const std::string folder = root + "/" + random_hex(8);
    if (!own_private_folder(root) || !own_private_folder(folder)) {
        error = "Could not create temp folder.";
        return false;
    }
    const std::string file = folder + "/" + clean;
    if (!write_file(file, bytes)) {
        error = "Could not write temp file.";
        return false;
    }
    if (run_opener("xdg-open", {file}, 3000) != 0) {
        error = "No application is registered to open this file.";
        return false;
    }
    return true;
}

std::string default_download_dir() {
    if (const char* d = std::getenv("XDG_DOWNLOAD_DIR"); d && *d) return d;
    const char* home = std::getenv("HOME");
    const std::string h = home ? home : "";
    std::string config = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : h + "/.config";
    std::ifstream dirs(config + "/user-dirs.dirs");
    for (std::string line; std::getline(dirs, line);) {
        const std::string key = "XDG_DOWNLOAD_DIR=\"";
        if (line.rfind(key, 0) != 0 || line.back() != '"') continue;
        std::string v = line.substr(key.size(), line.size() - key.size() - 1);
        if (v.rfind("$HOME", 0) == 0) v = h + v.substr(5);
        if (!v.empty() && v[0] == '/') return v;
    }
    std::error_code ec;
    if (!h.empty() && fs::is_directory(h + "/Downloads", ec)) return h + "/Downloads";
    return "downloads";
}

void reveal_in_folder(const std::string& path) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    // The file manager selects the file; without one, the folder opens with nothing selected.
    if (!ec && platform::show_items(absolute.string(), 3000)) return;
    const fs::path folder = (ec ? fs::path(path) : absolute).parent_path();
    run_opener("xdg-open", {folder.empty() ? std::string(".") : folder.string()}, 0);
}

}  // namespace quarn::client
