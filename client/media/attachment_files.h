// Files other people sent, put on the user's disk and handed to the desktop: safe local names,
// the types that must not be opened directly, Save As, opening through a private copy, the
// Downloads folder and showing a file's folder. Main thread; the save dialog blocks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quarn::client {

// A safe file name for any name a server or peer sent; never empty.
std::string sanitize_attachment_filename(const std::string& name);
// The (sanitised) name's last extension is one that can run code.
bool is_dangerous_attachment(const std::string& name);
// Opens the "Save File As" dialog beside the frame loop; the chosen path gets the bytes. True once
// the dialog is under way.
bool save_attachment_as(const std::string& name, const std::vector<uint8_t>& bytes);
// Writes a private temporary copy and opens it with the desktop's application for its type;
// false with the reason in `error`.
bool open_attachment(const std::string& name, const std::vector<uint8_t>& bytes, std::string& error);
// XDG_DOWNLOAD_DIR (environment or user-dirs.dirs), else ~/Downloads, else "downloads".
std::string default_download_dir();
// Opens the folder that holds the file in the file browser.
void reveal_in_folder(const std::string& path);

}  // namespace quarn::client
