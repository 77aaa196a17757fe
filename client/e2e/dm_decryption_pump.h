// The per-frame pump that makes direct messages readable: finds or derives each conversation's
// key, decrypts the waiting deliveries and DM-thread messages, hands attachment keys to the
// media cache, adds the messages to the model and the local history, raises notifications,
// acknowledges deliveries, sends the read receipt of the open conversation, asks for missing
// public keys, announces new encryption, unwraps channel group keys and stores the conversation
// list when it changed. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "client/state/app_state.h"
#include "core/binary_io.h"
#include "core/message_type.h"

namespace quarn::client {

// What the pump uses of the application around it; an empty function is skipped.
struct DmPumpHooks {
    std::function<void(MessageType, const BinaryWriter&)> send;
    std::function<void(const AppState::DmDisplayMessage&)> store_message;            // the DM history
    std::function<void(const DmConversationDescriptor&)> store_conversation;         // the DM history
    std::function<void(float volume)> play_message_sound;
    std::function<bool()> window_focused;  // asked again after flashing
    std::function<void()> flash_taskbar;
    std::function<void(const std::string& title, const std::string& text)> show_balloon;  // empty without a tray icon
};

// The settings it reads, copied from the configuration by the caller.
struct DmPumpSettings {
    bool notify_dms = true;
    bool notification_sounds = true;
    float notification_volume = 0.5f;
    bool flash_taskbar = true;
    bool balloon_notifications = true;
    bool auto_dnd_allow_dms = false;
};

class DmDecryptionPump {
public:
    // One frame's work.
    void run(AppState& state, const DmPumpSettings& settings, const DmPumpHooks& hooks);

    static constexpr size_t kMaxNotifications = 200;
    static constexpr int64_t kKeyRequestIntervalMs = 2000;

private:
    uint64_t last_key_req_conv = 0;
    int64_t last_key_req_time = 0;
};

}  // namespace quarn::client
