#include "client/direct/rendezvous_list.h"

#include <imgui.h>

namespace quarn::client::ui {

void render_rendezvous_list(AppState&, ClientConfig& config) {
    if (config.direct_rendezvous.empty()) ImGui::TextDisabled("No rendezvous relays.");
    for (size_t i = 0; i < config.direct_rendezvous.size(); ++i) {
        ClientConfig::Rendezvous& r = config.direct_rendezvous[i];
        ImGui::PushID(static_cast<int>(i));
        if (ImGui::Checkbox(r.url.c_str(), &r.enabled)) config.save_to_file();
        ImGui::PopID();
    }
}

}  // namespace quarn::client::ui
