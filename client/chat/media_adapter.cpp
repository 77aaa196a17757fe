#include "client/chat/media_adapter.h"

#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "client/app/network_client.h"
#include "client/state/app_state.h"
#include "core/message_type.h"

namespace quarn::client {

MediaEntry media_entry(const AppState& state, uint64_t id) {
    MediaEntry e;
    const MediaCache::Item* it = state.media_cache.item(id);
    if (!it) return e;
    e.exists = true;
    e.state = media_state(state, id);
    e.file_name = it->file_name;
    e.total = it->total_size;
    e.received = it->received;
    e.video = it->mime_type.rfind("video/", 0) == 0;
    e.audio = it->mime_type.rfind("audio/", 0) == 0;
    return e;
}

int media_state(const AppState& state, uint64_t id) {
    const MediaCache::Item* it = state.media_cache.item(id);
    if (!it) return state.media_cache.is_requested(id) ? 2 : 0;
    switch (it->state) {
    case MediaCache::State::None: return 0;
    case MediaCache::State::Requested:
    case MediaCache::State::Downloading: return 2;
    case MediaCache::State::Stored: return 3;
    case MediaCache::State::Ready: return 4;
    case MediaCache::State::Failed: return 5;
    }
    return 0;
}

void media_request_download(AppState& state, NetworkClient& net, uint64_t id) {
    if (id == 0 || state.media_cache.is_requested(id) || media_state(state, id) >= 2) return;
    state.media_cache.note_requested(id);
    BinaryWriter w;
    serialize(w, MediaDownloadRequest{id});
    net.send(MessageType::MediaDownloadRequest, w);
}

void media_want_download(AppState& state, NetworkClient& net, uint64_t id) {
    if (id != 0 && media_state(state, id) == 0) media_request_download(state, net, id);
}

std::vector<uint8_t> media_file_bytes(const AppState& state, uint64_t id) {
    const MediaCache::Item* it = state.media_cache.item(id);
    return it ? it->data : std::vector<uint8_t>{};
}

bool attachment_runs_code(const std::string& name) {
    // What a desktop's opener runs or installs on Linux, and the usual Windows ones.
    static const char* const kRuns[] = {".desktop", ".sh",   ".bash", ".zsh",  ".csh",  ".ksh",   ".run", ".bin",
                                        ".appimage", ".jar", ".py",   ".pyc",  ".pyw",  ".pl",    ".rb",  ".php",
                                        ".js",      ".deb",  ".rpm",  ".snap", ".flatpakref", ".flatpak", ".exe",
                                        ".msi",     ".bat",  ".cmd",  ".com",  ".scr",  ".ps1",   ".vbs", ".lnk",
                                        ".elf",     ".so",   ".ko",   ".out",  ".command", ".apk", ".pif", ".hta"};
    std::string lower;
    for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    while (!lower.empty() && (lower.back() == '.' || lower.back() == ' ')) lower.pop_back();
    for (const char* ext : kRuns) {
        const std::string e(ext);
        if (lower.size() >= e.size() && lower.compare(lower.size() - e.size(), e.size(), e) == 0) return true;
    }
    return false;
}

bool open_attachment_file(const std::string& name, const std::vector<uint8_t>& bytes, std::string& error) {
    if (attachment_runs_code(name)) {
        error = "This file type can run code, so it can't be opened directly. Use Save As.";
        return false;
    }
    std::string clean;
    for (char c : name) clean += (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_') ? c : '_';
    if (clean.empty() || clean[0] == '.') clean = "file" + clean;
    std::string dir = (std::filesystem::temp_directory_path() / "jev-open-XXXXXX").string();
    if (!mkdtemp(dir.data())) {
        error = "Could not make a folder for the file";
        return false;
    }
    const std::string path = dir + "/" + clean;
    // Never with the execute bit: 0600 whatever the umask.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = "Could not write the file";
        return false;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    if (done != bytes.size()) {
        error = "Could not write the file";
        return false;
    }
    if (SDL_OpenURL(("file://" + path).c_str()) != 0) {
        error = std::string("Could not open the file: ") + SDL_GetError();
        return false;
    }
    return true;
}

}  // namespace quarn::client
