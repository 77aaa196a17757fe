#include "client/admin/admin_pages.h"

#include "client/state/app_state.h"

namespace quarn::client {

namespace {

struct PageDef {
    const char* label;
    uint64_t mask;  // 0: always visible
};

constexpr PageDef kPages[] = {
    {"Overview", 0},
    {"Members", 0x108D000600ull},
    {"Moderation", 0x81100000ull},
    {"Roles & permissions", 0x80000400ull},
    {"Channels", 0x80000120ull},
    {"Customize", 0x80002800ull},
    {"Integrations", 0x40080000000ull},
    {"Server settings", 0x80000000ull},  // or the owner
};
static_assert(sizeof kPages / sizeof kPages[0] == kAdminPageCount);

}  // namespace

const char* admin_page_label(AdminPage page) { return page < kAdminPageCount ? kPages[page].label : ""; }

bool admin_page_visible(const AppState& state, AdminPage page) {
    if (page >= kAdminPageCount) return false;
    if (page == 7) return (state.my_permissions & kPages[7].mask) != 0 || state.is_owner;
    return kPages[page].mask == 0 || (state.my_permissions & kPages[page].mask) != 0;
}

}  // namespace quarn::client
