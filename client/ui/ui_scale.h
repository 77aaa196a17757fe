// The interface scale every panel multiplies pixel sizes by, kept apart from the program so that
// a panel that only sizes things pulls in nothing else.
#pragma once

namespace quarn::client {

// 1.0 before the program sets it from the settings.
float ui_scale();
void set_ui_scale(float scale);

}  // namespace quarn::client
