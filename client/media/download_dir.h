// Where received files go by default. A least form until the media store owns it.
#pragma once

#include <string>

namespace quarn::client {

// The XDG download folder (XDG_DOWNLOAD_DIR in user-dirs.dirs), else ~/Downloads.
std::string default_download_dir();

}  // namespace quarn::client
