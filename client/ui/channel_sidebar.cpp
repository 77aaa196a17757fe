#include "client/ui/channel_sidebar.h"

namespace quarn::client {

void ChannelSidebar::render(AppState&, NetworkClient&, ClientConfig&, VoiceClient&, bool&) {}

bool ChannelSidebar::can_see_admin(const AppState& state) { return (state.my_permissions & 0x80000F40ull) != 0; }

}  // namespace quarn::client
