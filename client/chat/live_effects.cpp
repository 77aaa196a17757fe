#include "client/chat/live_effects.h"

#include "client/chat/chat_effect.h"
#include "client/state/app_state.h"

namespace quarn::client::ui {

void on_live_message(AppState& state, uint64_t message_id, const std::string& content) {
    if (!state.message_effects) return;
    const ParsedChatText parsed = parse_chat_effect(content);
    if (parsed.effect == MessageEffectNone) return;
    const int64_t now = state.now();
    if (parsed.effect == MessageEffectSnow) state.snow_effect_started_at = now;
    state.live_effects[message_id] = now;
    state.live_effect_kinds[message_id] = static_cast<uint8_t>(parsed.effect);
}

}  // namespace quarn::client::ui
