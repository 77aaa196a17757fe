/*
 * Scans user-dirs.dirs for a quoted absolute download path, and falls back to the Downloads folder
 * under HOME.
 */
#include "client/media/download_dir.h"

#include <cstdlib>
#include <fstream>

namespace quarn::client {

std::string default_download_dir() {
    const char* home_env = std::getenv("HOME");
    const std::string home = home_env && *home_env ? home_env : "";
    const char* config_env = std::getenv("XDG_CONFIG_HOME");
    const std::string config = config_env && *config_env ? config_env : home + "/.config";
    std::ifstream in(config + "/user-dirs.dirs");
    for (std::string line; std::getline(in, line);) {
        const std::string key = "XDG_DOWNLOAD_DIR=\"";
        if (line.rfind(key, 0) != 0 || line.size() < key.size() + 1 || line.back() != '"') continue;
        std::string value = line.substr(key.size(), line.size() - key.size() - 1);
        // With HOME=/home/u, "$HOME/Files" becomes /home/u/Files. A value that is still not
        // absolute is passed over and the scan goes on.
        if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
        if (!value.empty() && value[0] == '/') return value;
    }
    return home + "/Downloads";
}

}  // namespace quarn::client
