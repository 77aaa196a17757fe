// The pages of the administration view: their titles and who may see them. Used by the
// sidebar's Admin tab and by the administration view.
#pragma once

#include <cstdint>

#include "client/state/admin_codes.h"

namespace quarn::client {

class AppState;

using AdminPage = uint32_t;  // an admin_page::Page
constexpr AdminPage kAdminPageCount = admin_page::kPageCount;

// Empty for any number above 7.
const char* admin_page_label(AdminPage page);
bool admin_page_visible(const AppState& state, AdminPage page);

}  // namespace quarn::client
