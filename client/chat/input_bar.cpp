#include "client/chat/input_bar.h"

namespace quarn::client {

void InputBar::render(AppState&, NetworkClient&) {}

}  // namespace quarn::client
