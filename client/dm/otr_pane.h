// Off-the-record chats: the header button that asks for one and the pane that shows it. Both
// only read AppState and queue requests for the peer-link update; lines are typed in the DM
// composer.
#pragma once

#include "client/state/app_state.h"

namespace quarn::client::ui {

// On the current line at `x`: "Off the Record" when the open conversation is one-to-one with a
// friend and has no such chat yet; nothing otherwise.
void render_otr_button(AppState& state, float x);
// The button's width when it is shown, else 0.
float otr_button_width(const AppState& state);
// The open conversation's off-the-record chat, in the current child window; nothing without one.
void render_otr_pane(AppState& state);

}  // namespace quarn::client::ui
