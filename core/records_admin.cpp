#include "core/records_admin.h"

namespace quarn {

// ---------------------------------------------------------------------------
// Channel updates and overrides

// ---------------------------------------------------------------------------
// Member list of the administration panel

}  // namespace quarn
