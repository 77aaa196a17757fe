// The per-frame pump that makes direct messages readable: finds or derives each conversation's
// key, decrypts the waiting deliveries and DM-thread messages, hands attachment keys to the
// media cache, adds the messages to the model and the local history, raises notifications,
// acknowledges deliveries, keeps reactions and read positions in the history, sends the read
// receipt of the open conversation, asks for missing
// public keys, announces new encryption, unwraps channel group keys and stores the conversation
// list when it changed. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "client/dm/dm_history.h"
#include "client/state/app_state.h"
#include "core/binary_io.h"
#include "core/message_type.h"

namespace quarn::client {

// What the pump uses of the application around it; an empty function is skipped.
struct DmPumpHooks {
    std::function<void(MessageType, const BinaryWriter&)> send;
    std::function<void(const AppState::DmDisplayMessage&)> store_message;            // the DM history
    // Around one frame's stores, so that they share one transaction; the acks follow the end.
    std::function<void()> begin_store_batch;
    std::function<void()> end_store_batch;
    std::function<void(const DmConversationDescriptor&)> store_conversation;         // the DM history
    // What the DM view shows beside a message, kept in the DM history as it changes.
    std::function<void(const AppState::DmDisplayMessage&)> store_reactions;
    std::function<void(const AppState::DmReadPosition&)> store_read_position;
    // The seals the DM history keeps (DmHistory::find_seal and accept_seal). Without them a
    // ciphertext is never known as one already accepted or as one sealed here.
    std::function<DmSealRecord(uint64_t conversation_id, uint64_t message_id, const std::vector<uint8_t>& ciphertext)>
        find_seal;
    std::function<void(uint64_t conversation_id, uint64_t message_id, const std::vector<uint8_t>& ciphertext)>
        accept_seal;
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
    // Main-thread time one frame may spend on deliveries; the rest wait, in order, for the next
    // frame. At least one is handled per frame.
    int64_t delivery_budget_us = 8000;
};

class DmDecryptionPump {
public:
    // One frame's work.
    void run(AppState& state, const DmPumpSettings& settings, const DmPumpHooks& hooks);

    static constexpr size_t kMaxNotifications = 200;
    static constexpr int64_t kKeyRequestIntervalMs = 2000;
    // How often a channel's wrapping user is asked for a key that never comes.
    static constexpr uint32_t kMaxChannelKeyAsks = 5;

private:
    struct KeyAsk {
        int64_t at = 0;
        uint32_t count = 0;
    };

    uint64_t last_key_req_conv = 0;
    int64_t last_key_req_time = 0;
    // Per wrapping user of a pending channel key: the last ask and how many were sent.
    std::unordered_map<uint32_t, KeyAsk> channel_key_asks_;
    // Deliveries that did not open under the pinned key while the partner's new key waits for
    // acceptance, with the key tried: they are tried again only under another key.
    std::unordered_map<uint64_t, std::vector<uint8_t>> tried_under_pin_;
    // Deliveries that did not open, with the key tried and when the sender's key was asked for
    // again: they wait for that answer, at most kKeyRequestIntervalMs.
    struct AskedAgain {
        std::vector<uint8_t> key;
        int64_t at = 0;
    };
    std::unordered_map<uint64_t, AskedAgain> asked_again_;
    std::unordered_map<uint32_t, int64_t> sender_asked_at_;
};

}  // namespace quarn::client
