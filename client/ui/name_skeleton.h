// The look-alike form of a user name: names that read the same fold to one skeleton.
#pragma once

#include <string>

namespace quarn::client::ui {

std::string name_skeleton(const std::string& name);

}  // namespace quarn::client::ui
