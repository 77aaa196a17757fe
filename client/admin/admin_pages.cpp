/*
 * Maps each administration page number to its title and to the rights that open it. Both functions
 * use the number as an index into one table after a range check, so an unknown number gets an
 * empty title and stays hidden. One matching bit of a row's mask is enough.
 */
#include "client/admin/admin_pages.h"

#include "client/state/app_state.h"
#include "client/state/permission_codes.h"

namespace quarn::client {

namespace {

struct PageDef {
    const char* label;
    uint64_t mask;  // 0: always visible
};

// The page code is the index, so rows must keep the order of the codes; the assertion below checks
// only their number.
constexpr PageDef kPages[] = {
    {"Overview", 0},
    {"Members", perm::kAdministrator | perm::kManageUserStatus | perm::kKickUsers | perm::kBanUsers | perm::kManageServer | perm::kManageRoles | perm::kMuteUsers},
    {"Moderation", perm::kAdministrator | perm::kManageServer | perm::kManageMessages},
    {"Roles & permissions", perm::kAdministrator | perm::kManageRoles},
    {"Channels", perm::kAdministrator | perm::kManageChannels | perm::kDeleteChannel},
    {"Customize", perm::kAdministrator | perm::kManageSoundboard | perm::kManageEmojis},
    {"Integrations", perm::kAdministrator | perm::kManageWebhooks},
    {"Server settings", perm::kAdministrator},  // or the owner
};
static_assert(sizeof kPages / sizeof kPages[0] == kAdminPageCount);

}  // namespace

const char* admin_page_label(AdminPage page) { return page < kAdminPageCount ? kPages[page].label : ""; }

bool admin_page_visible(const AppState& state, AdminPage page) {
    if (page >= kAdminPageCount) return false;
    if (page == admin_page::kServerSettings) return (state.my_permissions & kPages[admin_page::kServerSettings].mask) != 0 || state.is_owner;
    return kPages[page].mask == 0 || (state.my_permissions & kPages[page].mask) != 0;
}

}  // namespace quarn::client
