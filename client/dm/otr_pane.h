// The off-the-record button of the DM header and its pane. Least form: the DM composer's side
// replaces both files with the real ones.
#pragma once

namespace quarn::client {
class AppState;
}

namespace quarn::client::ui {

void render_otr_button(AppState& state);
// The off-the-record chat of the open conversation, in the current child window.
void render_otr_pane(AppState& state);

}  // namespace quarn::client::ui
