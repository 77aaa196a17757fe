// Session start, the per-frame request pump and the DM decryption pump.
#include "client/app/app.h"

namespace quarn::client {

void App::update_session_requests() {}

void App::handle_key_lock_requests() {}

void App::update_dm_crypto() {}

}  // namespace quarn::client
