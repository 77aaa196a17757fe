#include "client/admin/format_time.h"

#include <ctime>

namespace quarn::client::ui {

std::string format_local_time(int64_t ms) {
    const time_t when = static_cast<time_t>(ms / 1000);
    struct tm local {};
    if (!localtime_r(&when, &local)) return {};
    char buf[32];
    if (std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &local) == 0) return {};
    return buf;
}

}  // namespace quarn::client::ui
