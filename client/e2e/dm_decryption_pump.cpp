#include "client/e2e/dm_decryption_pump.h"

#include <algorithm>
#include <chrono>

#include "client/state/connection_codes.h"
#include "client/state/presence_codes.h"
#include "core/crypto.h"
#include "core/crypto_aad.h"
#include "core/crypto_labels.h"
#include "core/log.h"
#include "core/records_dm.h"
#include "core/records_users.h"

namespace quarn::client {

namespace {

constexpr const char* kNoKeyText = "[no key available]";
constexpr const char* kFailedText = "[decryption failed]";
constexpr uint64_t kDmRowBit = 1ull << 62;

// Never inside a UTF-8 character: a cut one would show as a broken glyph.
std::string cut(const std::string& text, size_t bytes) {
    if (text.size() <= bytes) return text;
    while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) --bytes;
    return text.substr(0, bytes);
}

// The friends-list key when there is one, else the key the server answered with; empty when
// neither is known.
const std::vector<uint8_t>* peer_key(const AppState& s, uint32_t user_id) {
    if (const FriendInfo* f = s.find_friend(user_id); f && !f->public_key.empty()) return &f->public_key;
    auto it = s.user_public_keys.find(user_id);
    return it == s.user_public_keys.end() ? nullptr : &it->second;
}

// The key that wrapped a group or channel key. The own user wraps for itself with its own
// public key, which neither the friends list nor the server's answers ever hold.
const std::vector<uint8_t>* wrapper_key(const AppState& s, uint32_t user_id) {
    if (user_id != 0 && user_id == s.own_user_id)
        return s.own_dm_public_key.empty() ? nullptr : &s.own_dm_public_key;
    return peer_key(s, user_id);
}

std::vector<uint8_t> one_to_one_key(const AppState& s, const std::vector<uint8_t>& partner_key) {
    const std::vector<uint8_t> secret = crypto::x25519_shared_secret(s.own_dm_secret_key, partner_key);
    if (secret.empty()) return {};
    return crypto::derive_aes_key(secret, crypto::labels::kDmKeyInfo);
}

const DmConversationDescriptor* find_conversation(const AppState& s, uint64_t id) {
    for (const DmConversationDescriptor& c : s.dm_conversations)
        if (c.conversation_id == id) return &c;
    return nullptr;
}

// The user whose public key the conversation key rests on: the wrapping user of a group key,
// else the first other participant; 0 when unknown.
uint32_t key_user(const AppState& s, uint64_t conversation_id) {
    const DmConversationDescriptor* c = find_conversation(s, conversation_id);
    if (!c) return 0;
    if (c->is_group && !c->wrapped_key.empty()) return c->key_sender_id;
    for (uint32_t id : c->participant_ids)
        if (id != s.own_user_id) return id;
    return 0;
}

// The conversation's key from the cache, or made now and cached; empty when it cannot be made.
std::vector<uint8_t> conversation_key(AppState& s, uint64_t conversation_id) {
    if (auto it = s.dm_conversation_keys.find(conversation_id); it != s.dm_conversation_keys.end()) return it->second;
    const DmConversationDescriptor* c = find_conversation(s, conversation_id);
    if (!c || s.own_dm_secret_key.empty()) return {};
    std::vector<uint8_t> key;
    if (c->is_group && !c->wrapped_key.empty()) {
        if (const auto* pub = wrapper_key(s, c->key_sender_id))
            key = crypto::decrypt_group_key(c->wrapped_key, s.own_dm_secret_key, *pub);
    } else {
        for (uint32_t id : c->participant_ids) {
            if (id == s.own_user_id) continue;
            if (const auto* pub = peer_key(s, id)) key = one_to_one_key(s, *pub);
            break;
        }
    }
    if (!key.empty()) s.dm_conversation_keys[conversation_id] = key;
    return key;
}

// Opened only under the associated data that binds it to its conversation and sender.
std::vector<uint8_t> open_dm(const std::vector<uint8_t>& key, const std::vector<uint8_t>& sealed,
                             uint64_t conversation_id, uint32_t sender_id) {
    return crypto::aes256gcm_decrypt(key, sealed, crypto::dm_message_aad(conversation_id, sender_id));
}

// A seal without associated data binds neither sender nor conversation, and attachments are
// sealed that way under the same key: any of them could be passed off as any member's message.
bool opens_unbound(const std::vector<uint8_t>& key, const std::vector<uint8_t>& sealed) {
    return !crypto::aes256gcm_decrypt(key, sealed, {}).empty();
}

bool is_member(const DmConversationDescriptor& c, uint32_t user_id) {
    return std::find(c.participant_ids.begin(), c.participant_ids.end(), user_id) != c.participant_ids.end();
}

enum class Verdict { Take, Repeat, Refuse };

// Whether a delivery or a DM-thread message may be taken before it is opened, and why not. Both
// are sealed alike under the conversation key. Sender ids and message ids are the server's word;
// the seal book says what this conversation already accepted and what the user sealed here,
// which in a conversation whose key the partner shares too is the only proof that a message in
// the user's name is the user's. Only deliveries are kept in the history, so only they can be
// repeats of a message kept before its seal was.
template <typename Sealed>
Verdict check_sealed(const AppState& s, const DmConversationDescriptor& c, const Sealed& d, const DmPumpHooks& hooks,
                     bool kept_in_history, const char*& reason) {
    if (!is_member(c, d.sender_id)) {
        reason = "the sender is not a member of the conversation";
        return Verdict::Refuse;
    }
    const bool own = d.sender_id == s.own_user_id;
    constexpr const char* kNotSentHere = "a message in the user's name that was not sent from here";
    if (d.ciphertext.empty()) {
        if (!own) return Verdict::Take;
        reason = kNotSentHere;
        return Verdict::Refuse;
    }
    DmSealRecord seal;
    if (hooks.find_seal) seal = hooks.find_seal(d.conversation_id, d.message_id, d.ciphertext);
    const bool accepted = seal.state == DmSealRecord::State::Accepted;
    if (accepted && (seal.message_id != d.message_id || d.message_id == 0)) {
        reason = "its ciphertext was already accepted under another message id";
        return Verdict::Refuse;
    }
    if (!own || accepted || seal.state == DmSealRecord::State::SentHere) return Verdict::Take;
    // Kept before its seal was: already shown from the history.
    if (kept_in_history && seal.message_stored) return Verdict::Repeat;
    reason = kNotSentHere;
    return Verdict::Refuse;
}

// One line, ids only: never the text or the ciphertext.
void log_refusal(uint64_t message_id, uint64_t conversation_id, uint32_t sender_id, const char* reason) {
    log::write(log::Level::Warn, "DM", "Refused message %llu in conversation %llu from user %u: %s",
               static_cast<unsigned long long>(message_id), static_cast<unsigned long long>(conversation_id),
               sender_id, reason);
}

template <typename T>
void send_record(const DmPumpHooks& hooks, MessageType type, const T& record) {
    if (!hooks.send) return;
    BinaryWriter w;
    serialize(w, record);
    hooks.send(type, w);
}

}  // namespace

void DmDecryptionPump::run(AppState& s, const DmPumpSettings& settings, const DmPumpHooks& hooks) {
    const int64_t now = s.now();

    if (s.dm_inbox.empty()) {
        tried_under_pin_.clear();
        asked_again_.clear();
        sender_asked_at_.clear();
    }

    // 1. Deliveries. While the own DM key is locked they all wait unacknowledged: after an unlock
    // they open, and the server still holds them should the session end first.
    if (!s.dm_inbox.empty() && !s.dm_key_locked) {
        std::vector<DmDeliver> waiting = std::move(s.dm_inbox);
        s.dm_inbox.clear();
        std::vector<DmDeliver> kept;
        std::vector<uint64_t> acks;
        const auto started = std::chrono::steady_clock::now();
        const auto budget = std::chrono::microseconds(settings.delivery_budget_us);
        bool batch_open = false;
        auto open_batch = [&] {
            if (!batch_open && hooks.begin_store_batch) hooks.begin_store_batch();
            batch_open = true;
        };
        size_t handled = 0;
        for (DmDeliver& d : waiting) {
            if (handled > 0 && std::chrono::steady_clock::now() - started > budget) {
                kept.push_back(std::move(d));
                continue;
            }
            const std::vector<uint8_t> key = conversation_key(s, d.conversation_id);
            if (key.empty() && !s.own_dm_secret_key.empty()) {
                // Waiting for a key nobody asked for (a new session forgets the server's
                // answers) would hold the message until some view happened to ask.
                const uint32_t user = key_user(s, d.conversation_id);
                if (user != 0 && user != s.own_user_id && !peer_key(s, user)) {
                    auto [last, first] = sender_asked_at_.try_emplace(user, now);
                    if (first || now - last->second >= kKeyRequestIntervalMs) {
                        last->second = now;
                        send_record(hooks, MessageType::PublicKeyRequest, PublicKeyRequest{user});
                    }
                }
                kept.push_back(std::move(d));
                continue;
            }
            // Its members decide who may write in it: a conversation not listed yet waits.
            const DmConversationDescriptor* conversation = find_conversation(s, d.conversation_id);
            if (!conversation && !key.empty()) {
                kept.push_back(std::move(d));
                continue;
            }
            // The server sends again what it had no ack for (a reconnect, a restart): shown and
            // told when it first came, it must not count as unread or ring a second time.
            bool told_before = false;
            if (d.message_id != 0) {
                if (auto held = s.dm_messages.find(d.conversation_id); held != s.dm_messages.end())
                    told_before = std::any_of(held->second.begin(), held->second.end(),
                                              [&](const AppState::DmDisplayMessage& x) { return x.message_id == d.message_id; });
                if (!told_before && hooks.find_seal)
                    told_before = hooks.find_seal(d.conversation_id, d.message_id, d.ciphertext).message_stored;
            }
            auto settle = [&] {
                if (!tried_under_pin_.empty()) tried_under_pin_.erase(d.message_id);
                if (!asked_again_.empty()) asked_again_.erase(d.message_id);
                ++handled;
                if (d.message_id != 0) acks.push_back(d.message_id);
            };
            if (conversation) {
                const char* reason = "";
                const Verdict verdict = check_sealed(s, *conversation, d, hooks, true, reason);
                if (verdict != Verdict::Take) {
                    if (verdict == Verdict::Refuse) log_refusal(d.message_id, d.conversation_id, d.sender_id, reason);
                    settle();
                    continue;
                }
            }
            std::string text;
            if (key.empty()) {
                text = kNoKeyText;
            } else if (d.ciphertext.empty()) {
                text = kNoKeyText;
            } else {
                // A delivery sealed to the partner's new key waits while that key is only offered.
                const bool offer_pending = s.pin_dm_keys && [&] {
                    const uint32_t user = key_user(s, d.conversation_id);
                    const DmKeyPins::Pin* pin = user ? s.dm_key_pins.pin(user) : nullptr;
                    return pin && !pin->offered_key.empty();
                }();
                if (offer_pending && d.message_id != 0) {
                    auto tried = tried_under_pin_.find(d.message_id);
                    if (tried != tried_under_pin_.end() && tried->second == key) {
                        kept.push_back(std::move(d));
                        continue;
                    }
                }
                const std::vector<uint8_t> plain = open_dm(key, d.ciphertext, d.conversation_id, d.sender_id);
                if (plain.empty() && opens_unbound(key, d.ciphertext)) {
                    log_refusal(d.message_id, d.conversation_id, d.sender_id,
                                "sealed without its conversation and sender");
                    settle();
                    continue;
                }
                if (plain.empty() && offer_pending && d.message_id != 0) {
                    tried_under_pin_[d.message_id] = key;
                    kept.push_back(std::move(d));
                    continue;
                }
                // A partner who made new keys (a new install) seals under a key this side has not
                // seen: the server is asked for their current key (once an interval per sender),
                // and the delivery waits for the answer, at most an interval. A failure under the
                // answer's key, or after the wait, is final.
                if (plain.empty() && !offer_pending && d.message_id != 0 && d.sender_id != s.own_user_id &&
                    conversation && !conversation->is_group) {
                    auto asked = asked_again_.find(d.message_id);
                    if (asked == asked_again_.end()) {
                        auto [last, first] = sender_asked_at_.try_emplace(d.sender_id, now);
                        if (first || now - last->second >= kKeyRequestIntervalMs) {
                            last->second = now;
                            send_record(hooks, MessageType::PublicKeyRequest, PublicKeyRequest{d.sender_id});
                        }
                        asked_again_[d.message_id] = {key, now};
                        s.want_frame_at(now + kKeyRequestIntervalMs);  // the failure shows then, events or not
                        kept.push_back(std::move(d));
                        continue;
                    }
                    if (asked->second.key == key && now - asked->second.at < kKeyRequestIntervalMs) {
                        s.want_frame_at(asked->second.at + kKeyRequestIntervalMs);
                        kept.push_back(std::move(d));
                        continue;
                    }
                }
                text = plain.empty() ? std::string(kFailedText) : std::string(plain.begin(), plain.end());
                if (!plain.empty() && hooks.accept_seal) {
                    open_batch();
                    hooks.accept_seal(d.conversation_id, d.message_id, d.ciphertext);
                }
            }
            settle();
            if (!key.empty())
                for (const AttachmentInfo& a : d.attachments)
                    if (a.encrypted) s.media_cache.set_decryption_key(a.media_id, key);
            AppState::DmDisplayMessage m;
            m.message_id = d.message_id;
            m.conversation_id = d.conversation_id;
            m.sender_id = d.sender_id;
            m.sender_name = d.sender_name;
            m.content = text;
            m.timestamp = d.timestamp;
            m.reply_to_id = d.reply_to_id;
            m.attachments = d.attachments;
            m.reactions = d.reactions;
            if (d.reply_to_id != 0) {
                if (auto it = s.dm_messages.find(d.conversation_id); it != s.dm_messages.end()) {
                    // An own message the server had not numbered is found by its time.
                    for (const AppState::DmDisplayMessage& x : it->second) {
                        if (x.message_id != d.reply_to_id && static_cast<uint64_t>(x.timestamp) != d.reply_to_id)
                            continue;
                        m.reply_author = x.sender_name;
                        m.reply_excerpt = cut(x.content, 80);
                        break;
                    }
                }
            }
            s.add_dm_message(m);

            if (told_before) {
                // Nothing more to tell.
            } else if (d.conversation_id == s.current_dm_id && !s.friends_view_open) {
                s.live_messages.push_back({d.message_id | kDmRowBit, text});
            } else if (d.sender_id != s.own_user_id) {
                ++s.dm_unread[d.conversation_id];
                // Where the user's own read position is not known yet, it is just before this
                // message, so that a restart still counts it unread (the server does not send it again).
                auto& readers = s.dm_read_positions[d.conversation_id];
                if (!readers.count(s.own_user_id) && d.message_id != 0) {
                    readers[s.own_user_id] = d.message_id - 1;
                    s.dm_read_positions_to_store.push_back({d.conversation_id, s.own_user_id, d.message_id - 1});
                }
                AppState::Notification n;
                n.id = s.next_notification_id++;
                n.message_id = d.message_id;
                n.conversation_id = d.conversation_id;
                n.sender_id = d.sender_id;
                n.sender_name = d.sender_name;
                n.preview = cut(text, 100);
                n.timestamp = d.timestamp;
                s.notifications.push_back(std::move(n));
                while (s.notifications.size() > kMaxNotifications) s.notifications.pop_front();

                const bool alert = s.own_status != pres::kDoNotDisturb && (!s.auto_dnd_active || settings.auto_dnd_allow_dms) &&
                                   !s.muted_dm_conversations.count(d.conversation_id) && settings.notify_dms;
                if (alert) {
                    if (settings.notification_sounds && hooks.play_message_sound)
                        hooks.play_message_sound(settings.notification_volume);
                    auto focused = [&] { return hooks.window_focused ? hooks.window_focused() : true; };
                    if (!focused()) {
                        if (settings.flash_taskbar && hooks.flash_taskbar) hooks.flash_taskbar();
                        if (!focused() && settings.balloon_notifications && hooks.show_balloon)
                            hooks.show_balloon("DM from " + d.sender_name, cut(text, 100));
                    }
                }
            }
            if (hooks.store_message) {
                open_batch();
                hooks.store_message(m);
            }
        }
        // Acknowledged only once stored for good.
        if (batch_open && hooks.end_store_batch) hooks.end_store_batch();
        for (uint64_t id : acks) send_record(hooks, MessageType::DmAck, DmAck{id});
        // Deliveries that arrived while this ran (none on the main thread) stay behind the kept ones.
        for (DmDeliver& d : s.dm_inbox) kept.push_back(std::move(d));
        s.dm_inbox = std::move(kept);
    }

    // 2. DM-thread messages, checked and sealed as deliveries are.
    if (!s.dm_thread_inbox.empty()) {
        std::vector<DmThreadMessageBroadcast> waiting = std::move(s.dm_thread_inbox);
        s.dm_thread_inbox.clear();
        std::vector<DmThreadMessageBroadcast> kept;
        for (DmThreadMessageBroadcast& t : waiting) {
            auto key = s.dm_conversation_keys.find(t.conversation_id);
            const DmConversationDescriptor* conversation = find_conversation(s, t.conversation_id);
            if (key == s.dm_conversation_keys.end() || !conversation) {
                kept.push_back(std::move(t));
                continue;
            }
            const char* reason = "";
            if (check_sealed(s, *conversation, t, hooks, false, reason) != Verdict::Take) {
                log_refusal(t.message_id, t.conversation_id, t.sender_id, reason);
                continue;
            }
            // Under a known key a failure stays a failure: trying it again every frame opens nothing.
            const std::vector<uint8_t> plain = open_dm(key->second, t.ciphertext, t.conversation_id, t.sender_id);
            const bool failed = plain.empty() && !t.ciphertext.empty();
            if (failed && opens_unbound(key->second, t.ciphertext)) {
                log_refusal(t.message_id, t.conversation_id, t.sender_id, "sealed without its conversation and sender");
                continue;
            }
            if (!plain.empty() && hooks.accept_seal) hooks.accept_seal(t.conversation_id, t.message_id, t.ciphertext);
            if (t.thread_id != s.open_dm_thread_id) continue;
            AppState::DmThreadDisplayMessage m;
            m.message_id = t.message_id;
            m.thread_id = t.thread_id;
            m.sender_id = t.sender_id;
            m.sender_name = t.sender_name;
            if (failed)
                m.content = kFailedText;
            else
                m.content.assign(plain.begin(), plain.end());
            m.timestamp = t.timestamp;
            m.reply_to_id = t.reply_to_id;
            s.add_dm_thread_message(std::move(m));
        }
        for (DmThreadMessageBroadcast& t : s.dm_thread_inbox) kept.push_back(std::move(t));
        s.dm_thread_inbox = std::move(kept);
    }

    // 3. Read receipt of the conversation on screen.
    if (s.current_dm_id != 0 && !s.friends_view_open) {
        auto it = s.dm_messages.find(s.current_dm_id);
        if (it != s.dm_messages.end() && !it->second.empty()) {
            const uint64_t last = it->second.back().message_id;
            uint64_t& sent = s.dm_read_sent[s.current_dm_id];
            if (last > sent) {
                sent = last;
                send_record(hooks, MessageType::DmReadReceipt, DmReadReceipt{s.current_dm_id, last});
                // Kept with the others' read positions: after a restart what came later counts unread.
                uint64_t& own = s.dm_read_positions[s.current_dm_id][s.own_user_id];
                if (last > own) {
                    own = last;
                    s.dm_read_positions_to_store.push_back({s.current_dm_id, s.own_user_id, last});
                }
            }
        }
    }

    // 4. One-to-one keys ahead of time.
    if (!s.own_dm_secret_key.empty()) {
        for (const DmConversationDescriptor& c : s.dm_conversations) {
            if (c.is_group || s.dm_conversation_keys.count(c.conversation_id)) continue;
            uint32_t partner = 0;
            for (uint32_t id : c.participant_ids)
                if (id != s.own_user_id && id != 0) {
                    partner = id;
                    break;
                }
            const std::vector<uint8_t>* pub = partner ? peer_key(s, partner) : nullptr;
            if (!pub) continue;
            std::vector<uint8_t> key = one_to_one_key(s, *pub);
            if (key.empty()) continue;
            s.dm_conversation_keys[c.conversation_id] = std::move(key);
            s.dm_keys_established.push_back(c.conversation_id);
        }
    }

    // 5. Keys of friends that have none.
    for (uint32_t id : s.dm_key_queue)
        if (id != 0 && id != s.own_user_id && !s.user_public_keys.count(id))
            send_record(hooks, MessageType::PublicKeyRequest, PublicKeyRequest{id});
    s.dm_key_queue.clear();

    // 6. Announcements.
    for (uint64_t conversation_id : s.dm_keys_established) {
        if (!s.dm_keys_announced.insert(conversation_id).second) continue;
        std::string name;
        if (const DmConversationDescriptor* c = find_conversation(s, conversation_id)) {
            for (size_t i = 0; i < c->participant_ids.size(); ++i) {
                if (c->participant_ids[i] == s.own_user_id) continue;
                if (i < c->participant_names.size()) name = c->participant_names[i];
                break;
            }
        }
        Toast t;
        t.text = name.empty() ? "E2E encryption established" : "E2E encryption established with " + name;
        t.created_at = now;
        t.color = {0.4f, 1.0f, 0.4f};
        s.toasts.push_back(std::move(t));
    }
    s.dm_keys_established.clear();

    // 7. Missing keys of the open conversation, at most every two seconds.
    if (s.current_dm_id != 0 && !s.dm_conversation_keys.count(s.current_dm_id) &&
        (s.current_dm_id != last_key_req_conv || now - last_key_req_time > kKeyRequestIntervalMs)) {
        const DmConversationDescriptor* c = find_conversation(s, s.current_dm_id);
        if (c && !c->is_group) {
            for (uint32_t id : c->participant_ids) {
                if (id == s.own_user_id) continue;
                const FriendInfo* f = s.find_friend(id);
                if ((f && !f->public_key.empty()) || s.user_public_keys.count(id)) continue;
                send_record(hooks, MessageType::PublicKeyRequest, PublicKeyRequest{id});
                last_key_req_time = now;
                last_key_req_conv = s.current_dm_id;
            }
        }
    }

    // 8. Channel group keys.
    if (!s.channel_key_queue.empty()) {
        std::vector<uint32_t> kept;
        for (uint32_t channel_id : s.channel_key_queue) {
            if (s.channel_keys.count(channel_id)) continue;
            const ChannelDescriptor* c = s.find_channel(channel_id);
            if (!c || c->wrapped_key.empty()) continue;
            // A locked DM key cannot unwrap yet; the channel waits for the unlock.
            if (s.own_dm_secret_key.empty()) {
                kept.push_back(channel_id);
                continue;
            }
            if (const auto* pub = wrapper_key(s, c->owner_id)) {
                std::vector<uint8_t> key = crypto::decrypt_group_key(c->wrapped_key, s.own_dm_secret_key, *pub);
                if (!key.empty()) s.channel_keys[channel_id] = std::move(key);
                channel_key_asks_.erase(c->owner_id);
                continue;
            }
            if (c->owner_id == 0) continue;
            // Asked for again every two seconds, a few times, per wrapping user; an answer
            // arriving later still unwraps the channel.
            KeyAsk& ask = channel_key_asks_[c->owner_id];
            if (ask.count < kMaxChannelKeyAsks && (ask.count == 0 || now - ask.at >= kKeyRequestIntervalMs)) {
                send_record(hooks, MessageType::PublicKeyRequest, PublicKeyRequest{c->owner_id});
                ask.at = now;
                ++ask.count;
            }
            kept.push_back(channel_id);
        }
        s.channel_key_queue = std::move(kept);
    }

    // 9. Reactions and read positions that changed, for the history.
    for (const auto& [conversation_id, message_id] : s.dm_reactions_to_store) {
        auto it = s.dm_messages.find(conversation_id);
        if (it == s.dm_messages.end() || !hooks.store_reactions) continue;
        for (const AppState::DmDisplayMessage& m : it->second)
            if (m.message_id == message_id) hooks.store_reactions(m);
    }
    s.dm_reactions_to_store.clear();
    if (hooks.store_read_position)
        for (const AppState::DmReadPosition& p : s.dm_read_positions_to_store) hooks.store_read_position(p);
    s.dm_read_positions_to_store.clear();

    // 10. The conversation list, once it changed.
    if (s.connection_state == conn::kLoggedIn && s.dm_list_to_store) {
        s.dm_list_to_store = false;
        if (hooks.store_conversation)
            for (const DmConversationDescriptor& c : s.dm_conversations) hooks.store_conversation(c);
    }
}

}  // namespace quarn::client
