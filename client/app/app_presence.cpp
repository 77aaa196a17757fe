// Presence, idle status, notifications and automatic do-not-disturb.
#include "client/app/app.h"

namespace quarn::client {

void App::update_presence_and_notifications() {}

}  // namespace quarn::client
