// The channel list, the keys of encrypted channels and the answers to channel operations.
#include "client/state/app_state.h"
#include "client/state/channel_codes.h"
#include "client/state/interface_codes.h"

namespace quarn::client {

void AppState::on_channel_list_response(BinaryReader& r) {
    ChannelListResponse m;
    if (!deserialize(r, m)) return;
    channels = std::move(m.channels);
    channel_index_dirty = true;
    channels_stale = false;
    channel_list_received = true;
    for (const ChannelDescriptor& c : channels) {
        if (!c.is_encrypted) continue;
        if (!c.wrapped_key.empty() && !channel_keys.count(c.channel_id)) channel_key_queue.push_back(c.channel_id);
        // Encrypted history is never fetched as a page.
        history_loaded.insert(c.channel_id);
    }
}

void AppState::on_channel_create_response(BinaryReader& r) {
    ChannelCreateResponse m;
    if (!deserialize(r, m)) return;
    channel_create_sent_at = 0;
    toast_result(m.success, "", "Could not create the channel", m.error);
    if (!m.success) {
        pending_channel_key.clear();
        return;
    }
    channels_stale = true;
    if (!pending_channel_key.empty() && m.channel.is_encrypted) {
        channel_keys[m.channel.channel_id] = pending_channel_key;
        pending_channel_key.clear();
    }
    // The creator goes on in the new channel; a voice room is joined only by the user's own click.
    if (m.channel.channel_id != 0 && m.channel.channel_type != chan::kVoice) {
        NavigationRequest open;
        open.kind = nav_kind::kChannel;
        open.channel_id = m.channel.channel_id;
        nav_request = open;
    }
}

void AppState::on_channel_update_response(BinaryReader& r) {
    ChannelUpdateResponse m;
    if (!deserialize(r, m)) return;
    if (m.success) channels_stale = true;
    // The new list shows a change; a refusal would otherwise pass unseen.
    if (!m.success) toast_result(false, "", "The channel was not changed", m.error);
}

void AppState::on_channel_user_joined(BinaryReader& r) {
    ChannelUserEvent m;
    if (!deserialize(r, m)) return;
}

void AppState::on_channel_user_left(BinaryReader& r) {
    ChannelUserEvent m;
    if (!deserialize(r, m)) return;
}

void AppState::on_encrypted_channel_add_member_res(BinaryReader& r) {
    EncryptedChannelAddMemberResponse m;
    if (!deserialize(r, m)) return;
    toast_result(m.success, "Member added to the encrypted channel", "Could not add the member", m.error);
}

void AppState::on_channel_remove_user_response(BinaryReader& r) {
    ChannelRemoveUserResponse m;
    if (!deserialize(r, m)) return;
    toast_result(m.success, "User removed from channel", "Remove from channel failed", m.error);
}

void AppState::on_channel_purge_response(BinaryReader& r) {
    ChannelPurgeResponse m;
    if (!deserialize(r, m)) return;
    toast_result(m.success, "Purged " + std::to_string(m.deleted_count) + " messages", "Purge failed", m.error);
}

}  // namespace quarn::client
