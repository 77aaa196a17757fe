// Where the running program's file is.
#pragma once

#include <string>

namespace quarn::platform {

// Full path of the running executable, or empty when the system cannot tell.
std::string program_path();

}  // namespace quarn::platform
