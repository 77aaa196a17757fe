// "Show in folder": asks the desktop's file manager, over the session bus, to open the folder of
// a file with the file selected (org.freedesktop.FileManager1.ShowItems).
#pragma once

#include <string>

namespace quarn::platform {

// "file://" and the absolute path, each byte outside the unreserved set and '/' as %XX.
std::string file_uri(const std::string& absolute_path);

// True when a file manager on the session bus answered the call without an error, within
// `timeout_ms`. False at once when this session has no bus or nobody owns the name and no
// service can be started for it.
bool show_items(const std::string& absolute_path, int timeout_ms);

}  // namespace quarn::platform
