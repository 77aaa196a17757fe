#include "client/dm/dm_input_bar.h"

namespace quarn::client {

void DmInputBar::render(AppState&, NetworkClient&, DmHistory&) {}

}  // namespace quarn::client
