// The line of a message list whose history page could not be loaded.
#pragma once

#include "client/ui/theme.h"

namespace quarn::client {

// Its words in the error colour, cut to leave Try again whole in a narrow pane; `mark` names the
// words for the tests, `button` is Try again's label with its id. True when Try again was pressed.
bool history_failed_line(const Theme& theme, bool any_loaded, const char* mark, const char* button);

}  // namespace quarn::client
