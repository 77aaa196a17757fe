#include "client/media/attachment_files.h"

#include <poll.h>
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

#include "core/log.h"
#include "core/paths.h"
#include "core/utf8.h"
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
        "flatpak", "flatpakref", "html", "htm", "svg", "xhtml", "mht", "doc", "xls", "fish"};
    return exts;
}

// What the desktop's type detection may call a file that runs code or scripts when opened.
const std::unordered_set<std::string>& dangerous_mime_types() {
    static const std::unordered_set<std::string> types = {
        "application/x-shellscript", "text/x-shellscript", "application/x-sh", "application/x-csh", "text/x-csh",
        "application/x-desktop", "application/x-executable", "application/x-pie-executable", "application/x-sharedlib",
        "application/x-object", "application/x-core", "application/x-mach-binary", "application/x-java-archive",
        "application/java-archive", "application/x-java-jnlp-file", "application/x-msdownload",
        "application/x-ms-dos-executable", "application/x-dosexec", "application/vnd.microsoft.portable-executable",
        "application/x-msi", "application/x-ms-shortcut", "application/x-bat", "application/x-perl", "text/x-perl",
        "text/x-python", "text/x-python3", "text/x-script.python", "application/x-python-code", "application/x-ruby",
        "text/x-ruby", "application/x-php", "text/x-php", "application/javascript", "text/javascript",
        "application/x-javascript", "application/x-hta", "text/html", "application/xhtml+xml", "image/svg+xml",
        "image/svg+xml-compressed", "application/x-deb", "application/vnd.debian.binary-package", "application/x-rpm",
        "application/x-redhat-package-manager", "application/vnd.appimage", "application/x-iso9660-image",
        "application/x-cd-image", "application/vnd.flatpak", "application/vnd.flatpak.ref", "application/vnd.snap",
        "application/vnd.android.package-archive", "application/x-tcl", "text/x-tcl"};
    return types;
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

// The code point of the UTF-8 character at s[i] and its length; length 0 for a malformed one.
char32_t decode_utf8(const std::string& s, size_t i, size_t& length) {
    return utf8_code_point(reinterpret_cast<const unsigned char*>(s.data()) + i, s.size() - i, length);
}

// Format characters (Unicode Cf) and the other characters that draw nothing (default
// ignorable): a name that shows as "run.sh" must end in ".sh" for the danger test too. The line
// breaks beyond ASCII's (NEL, the line and paragraph separators) go with them.
bool invisible(char32_t c) {
    static const std::pair<char32_t, char32_t> kRanges[] = {
        {0x0085, 0x0085},   {0x2028, 0x2029},
        {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
        {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x115F, 0x1160},   {0x17B4, 0x17B5},
        {0x180B, 0x180F},   {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x206F},   {0x3164, 0x3164},
        {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFFB},   {0x110BD, 0x110BD},
        {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
    };
    for (const auto& [lo, hi] : kRanges)
        if (c >= lo && c <= hi) return true;
    return false;
}

// Space separators (Unicode Zs) other than the ASCII space.
bool other_space(char32_t c) {
    return c == 0x00A0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F || c == 0x3000;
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

// The folder this process keeps the copies it opens in: made with mkdtemp under the temp folder
// ($TMPDIR/jev_attachments-XXXXXX, 0700), so that no other user can make it first or guess it,
// and kept for the process; made afresh when the temp folder changes or the folder is gone or no
// longer a folder of our own. Empty when it cannot be made.
std::string attachments_root(const fs::path& temp) {
    static std::string root, made_under;
    const auto ours = [](const std::string& dir) {
        struct stat st {};
        return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
               (st.st_mode & 0777) == 0700;
    };
    if (!root.empty() && made_under == temp.string() && ours(root)) return root;
    root.clear();
    std::string name = (temp / "jev_attachments-XXXXXX").string();
    if (!::mkdtemp(name.data()) || ::chmod(name.c_str(), 0700) != 0 || !ours(name)) return {};
    made_under = temp.string();
    return root = name;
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

// What a program prints when it ends within the wait with status 0; empty otherwise (a
// program still running then is killed).
std::string program_output(const std::string& program, const std::vector<std::string>& args, int wait_ms) {
    platform::ChildIo io;
    io.in = io.err = platform::ChildStream::Null;
    io.out = platform::ChildStream::Pipe;
    platform::Child child;
    platform::SpawnError err;
    if (!platform::spawn_child(program, args, io, child, err)) return {};
    std::string out;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    bool ended = false;
    while (!ended) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{child.stdout_fd, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        char buf[512];
        const long n = platform::read_some(child.stdout_fd, buf, sizeof buf);
        if (n <= 0) ended = true;
        else if (out.size() < 4096) out.append(buf, static_cast<size_t>(n));
    }
    platform::close_fd(child.stdout_fd);
    if (!ended) platform::kill_child(child.pid);
    const int code = platform::reap_child(child.pid);
    return ended && code == 0 ? out : std::string();
}

// The MIME types the desktop's openers give the file (from its content and its name): what
// xdg-mime reports, and what gio reports.
std::vector<std::string> desktop_types(const std::string& file) {
    std::vector<std::string> types;
    const std::string mime = program_output("xdg-mime", {"query", "filetype", file}, 5000);
    if (!mime.empty()) types.push_back(lower(mime.substr(0, mime.find('\n'))));
    const std::string gio = program_output("gio", {"info", "-a", "standard::content-type", file}, 5000);
    const std::string key = "standard::content-type: ";
    if (const size_t at = gio.find(key); at != std::string::npos) {
        const size_t from = at + key.size();
        types.push_back(lower(gio.substr(from, gio.find('\n', from) - from)));
    }
    return types;
}

}  // namespace

std::string sanitize_attachment_filename(const std::string& name) {
    const size_t slash = name.find_last_of("/\\");
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    std::string out;
    for (size_t i = 0; i < base.size(); ++i) {
        const auto b = static_cast<unsigned char>(base[i]);
        if (b >= 0x80) {
            size_t length = 0;
            const char32_t c = decode_utf8(base, i, length);
            if (length > 1 && invisible(c)) {
                i += length - 1;
                continue;
            }
            if (length > 1 && other_space(c)) {
                out += ' ';
                i += length - 1;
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
    const std::string root = attachments_root(temp);
    const std::string folder = root + "/" + random_hex(8);
    if (root.empty() || !own_private_folder(folder)) {
        error = "Could not create temp folder.";
        return false;
    }
    const std::string file = folder + "/" + clean;
    if (!write_file(file, bytes)) {
        error = "Could not write temp file.";
        return false;
    }
    // The opener picks the application by the type it detects, which may not be the one the
    // name says (a script named ".txt").
    for (const std::string& type : desktop_types(file))
        if (dangerous_mime_types().count(type)) {
            std::fprintf(stderr, "[Attachment] Not opening %s: the desktop sees it as %s\n", log::printable(clean).c_str(),
                         log::printable(type).c_str());
            std::error_code rm;
            fs::remove_all(folder, rm);
            error = "This file type can run code, so it can't be opened directly. Use Save As.";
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
