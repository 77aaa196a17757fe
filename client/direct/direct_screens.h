// The Direct-mode screens: the login offer, the home page with its contact section, the chat
// with one contact and its call bar, the incoming-call dialog, the settings group and the
// contact card shared in a DM. They read AppState and act only through its request members.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/app/client_config.h"
#include "client/state/app_state.h"

namespace quarn::client::ui {

void render_direct_login_offer(AppState& state, ClientConfig& config);
void render_direct_home(AppState& state, ClientConfig& config);
void render_direct_section(AppState& state, ClientConfig& config);
void render_direct_chat(AppState& state, const ClientConfig& config);
void render_direct_call_dialog(AppState& state);
void render_direct_settings(AppState& state, ClientConfig& config);
bool render_direct_card(AppState& state, ClientConfig& config, const std::string& text, bool mine,
                        const std::string& sender);

// A byte count for people: "1023 bytes", "1 KB", "1.0 MB", "1.0 GB".
std::string direct_size_text(uint64_t bytes);
// Why the rendezvous address field refuses `url` (already trimmed), or empty when it takes it.
std::string rendezvous_address_error(const std::string& url);
// The code and the relay hints of a shared-contact message "{direct:CODE via=URL,URL}"; false
// when the text is not one. Hints the address field would refuse are dropped, four at most.
bool parse_direct_card(const std::string& text, std::string* code, std::vector<std::string>* hints);
// The tooltip that explains Direct mode wherever it is offered.
extern const char* const kDirectExplanation;

}  // namespace quarn::client::ui
