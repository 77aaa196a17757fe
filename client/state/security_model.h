// Own keys, the keys of others and the key-lock and trust dialogs.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/records_auth.h"

namespace quarn::client {

struct SecurityModel {
    struct KeyLockFlags {
        bool unlock_wanted = false;
        bool busy = false;
        bool failed = false;
    };

    std::vector<uint8_t> own_dm_public_key;
    std::vector<uint8_t> own_dm_secret_key;
    std::vector<uint8_t> own_signing_public_key;
    std::vector<uint8_t> own_signing_secret_key;
    std::unordered_map<uint32_t, EncChannelMembersResponse> enc_channel_members;
    uint8_t public_key_uploaded = 0;
    KeyLockFlags key_lock_flags;
    std::string key_lock_text_a;
    bool key_lock_busy = false;
    std::string key_lock_text_b;
    std::unordered_map<uint64_t, std::vector<uint8_t>> dm_conversation_keys;
    std::unordered_map<uint32_t, std::vector<uint8_t>> channel_keys;
    std::vector<uint32_t> channel_key_queue;
    std::vector<uint8_t> pending_channel_key;
    std::vector<uint8_t> pending_dm_key;
    std::unordered_map<uint32_t, std::vector<uint8_t>> user_public_keys;
    // Key-lock requests (the dialog fills them): the DM and signing key files the password did not
    // open, the older password typed to unlock them, the wish for new keys, and the dialog's texts.
    bool dm_key_locked = false;
    bool signing_key_locked = false;
    std::string key_lock_password;
    bool key_lock_replace_requested = false;
    std::string key_lock_error;
    bool key_lock_dismissed = false;
    uint32_t signing_keys_user_id = 0;  // the user menu's "Signing keys..." request for this user; 0 none
    // The Security window: shown, the user whose signing-key history it shows (0 the user list), and
    // the tab to select on its next drawn frame (-1 none); the safety-number dialog's user and its
    // open request.
    bool security_window_open = false;
    uint32_t security_history_user = 0;
    int32_t security_tab_request = -1;
    uint32_t safety_number_user = 0;
    bool safety_number_open = false;
};

}  // namespace quarn::client
