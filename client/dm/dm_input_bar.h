// The composer under the open DM conversation: drafts, the reply bar, the encryption status, the
// sealed send, typing notices, the Direct contact card, and the file side (server uploads, the
// send-choice dialog and the peer-to-peer transfer rows).
#pragma once

#include <cstdint>
#include <string>

#include "client/app/network_client.h"
#include "client/dm/dm_history.h"
#include "client/state/app_state.h"
#include "client/ui/composer_field.h"
#include "core/paths.h"

namespace quarn::client {

class DmInputBar {
public:
    static constexpr size_t kTextSize = ui::kComposerBufferSize;

    void render(AppState& state, NetworkClient& net, DmHistory& history);
    // Seals and sends what the composer holds, with the finished uploads of the conversation.
    void send_dm(AppState& state, NetworkClient& net, DmHistory& history);
    void send_file(const std::string& path, AppState& state, NetworkClient& net);
    // Starts the picker beside the frame loop; its choice reaches send_file on a later frame.
    void open_file_dialog(AppState& state, NetworkClient& net);
    void render_send_choice(AppState& state, NetworkClient& net);
    void render_transfers(AppState& state, NetworkClient& net);
    // Puts the open conversation's text into the drafts (before they are written to disk or the
    // session is replaced); the next frame loads the draft back.
    void flush_draft(AppState& state);

    float content_height = 0;  // from the top of its child region on its last drawing; 0 while no conversation is open
    char text[kTextSize] = {};
    ui::ComposerField composer;
    uint64_t draft_conversation = 0;
    int64_t last_typing_ms = 0;
    uint64_t last_text_length = 0;
    float input_height = 0;  // chosen with the resize handle; 0 automatic
    std::string status;
    int64_t status_ms = 0;
    bool spoiler_next = false;
    std::string choice_path;
    uint64_t choice_size = 0;
    bool choice_open = false;

private:
    void set_status(AppState& state, std::string s);
    void upload(const std::string& path, AppState& state, NetworkClient& net, bool spoiler);
    void submit(AppState& state, NetworkClient& net, DmHistory& history);
    FileDialogTask picker_;
};

// The open DM conversation's descriptor, null when it is not in the list.
const DmConversationDescriptor* open_dm_conversation(const AppState& state);
// "1023 bytes", "1 KB", "1.0 MB", "1.0 GB".
std::string size_text(uint64_t bytes);
// The friend's name, else the online user's, else "them".
std::string name_of(const AppState& state, uint32_t user);

}  // namespace quarn::client
