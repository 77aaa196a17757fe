// The session request pump: one pass turns the panels' flags, queues and targets into requests.
#include "client/app/app_requests.h"

#include <algorithm>
#include <array>
#include <string>
#include <unordered_set>

#include "client/dm/dm_history.h"
#include "client/state/app_state.h"
#include "client/state/connection_codes.h"
#include "core/records_profile.h"
#include "core/records_text.h"
#include "core/records_threads.h"

namespace quarn::client {

namespace {

constexpr uint16_t kHistoryPage = 50;
constexpr uint16_t kBacklogLimit = 100;
// A jump may load older pages only until this many messages are held; older pages the user asks
// for are not limited by it.
constexpr size_t kJumpLoadLimit = 500;
constexpr uint32_t kThreadPage = 50;
constexpr uint16_t kDmPage = 50;
constexpr std::array<float, 3> kJumpToastColor{1.0f, 0.8f, 0.4f};

void send_empty(const SendFn& send, MessageType type) { send(type, BinaryWriter{}); }

template <class Record>
void send_record(const SendFn& send, MessageType type, const Record& record) {
    BinaryWriter w;
    serialize(w, record);
    send(type, w);
}

void toast(AppState& s, const char* text) { s.toasts.push_back(Toast{text, s.now(), kJumpToastColor}); }

// `before` is 0 for the first page and the oldest loaded time for an older one. The entry in
// history_requested is what stops the next pass from sending the same request again, and the
// failed mark goes because this request replaces the attempt that failed.
void request_channel_history(AppState& s, const SendFn& send, uint32_t channel, int64_t before) {
    TextMessageHistoryRequest req;
    req.channel_id = channel;
    req.before = before;
    req.limit = kHistoryPage;
    send_record(send, MessageType::TextMessageHistoryRequest, req);
    s.history_requested.insert(channel);
    s.history_failed.erase(channel);
    s.await_answer(MessageType::TextMessageHistoryRequest, channel);
}

// Works as request_channel_history does, with the thread's own sets. The in-flight entry also
// holds back the older-page request that the pump checks right after asking for the first page.
void request_thread_history(AppState& s, const SendFn& send, uint64_t thread, int64_t before) {
    ThreadMessageHistoryRequest req;
    req.thread_id = thread;
    req.before = before;
    req.limit = kThreadPage;
    send_record(send, MessageType::ThreadMessageHistoryRequest, req);
    s.thread_history_in_flight.insert(thread);
    s.thread_history_failed.erase(thread);
    s.await_answer(MessageType::ThreadMessageHistoryRequest, thread);
}

// Drops the banners of users whose flair is unknown or has banner version 0, which stands for no
// banner.
void prune_banners(AppState& s) {
    if (!s.banner_prune_due) return;
    s.banner_prune_due = false;
    for (auto it = s.banners.begin(); it != s.banners.end();) {
        auto flair = s.flairs.find(it->first);
        if (flair != s.flairs.end() && flair->second.banner_version != 0) {
            ++it;
            continue;
        }
        // The texture is released before the entry is erased, because its handle lives in the
        // entry. An animated banner is released through `anim`, a still one through `texture`.
        if (!it->second.anim.empty()) s.texture_manager.destroy(it->second.anim);
        else s.texture_manager.destroy(it->second.texture);
        it = s.banners.erase(it);
    }
}

// The target stays while its page may still come; it is dropped once it is found or cannot be.
void resolve_jump(AppState& s) {
    if (s.pending_jump_channel_id == 0 && s.pending_jump_message_id == 0) return;
    const uint32_t channel = s.pending_jump_channel_id;
    auto drop = [&] {
        s.pending_jump_channel_id = 0;
        s.pending_jump_message_id = 0;
    };
    if (channel != s.current_channel_id) return drop();
    auto list = s.channel_messages.find(channel);
    if (list == s.channel_messages.end() || !s.history_loaded.count(channel)) return;
    if (s.find_channel_message(channel, s.pending_jump_message_id)) {
        s.scroll_target_message_id = s.pending_jump_message_id;
        s.scroll_to_bottom = false;
        s.message_list_at_bottom = false;
        return drop();
    }
    // After a page that failed, the jump waits for the user to ask again.
    if (s.history_requested.count(channel) || s.history_failed.count(channel)) return;
    const MessageStore& loaded = list->second;
    // The smallest id is searched for over the whole store, so the order of the messages does not
    // matter; 0 means none seen yet.
    uint64_t oldest = 0;
    for (const TextMessageBroadcast& m : loaded)
        if (oldest == 0 || m.message_id < oldest) oldest = m.message_id;
    // Older pages hold smaller ids, so a target at or above the oldest loaded id that was not
    // found will not turn up by loading more. With ids 120 to 170 loaded, a missing 140 ends the
    // jump, while 90 goes on to the next page. An empty store proves nothing about ids, so then a
    // complete history has to decide.
    if ((!loaded.empty() && s.pending_jump_message_id >= oldest) || s.history_complete.count(channel)) {
        toast(s, "That post is not available.");
        return drop();
    }
    // With 450 messages loaded the sum is 500 and one more page is wanted; with 451 it is 501 and
    // the jump gives up. The target stays set, so the search resumes here once the page has
    // arrived.
    if (loaded.size() + kHistoryPage <= kJumpLoadLimit) {
        s.load_older_requested = true;
        return;
    }
    toast(s, "That post is too far back to jump to. Use search to find it.");
    drop();
}

void load_older_dms(AppState& s, DmHistory& history) {
    const uint64_t conversation = s.current_dm_id;
    if (!s.dm_history_wanted || conversation == 0 || s.dm_history_complete.count(conversation)) return;
    s.dm_history_wanted = false;
    // Messages preloaded at session start carry no recorded oldest time: their first one is it.
    int64_t oldest = 0;
    if (auto known = s.dm_oldest_loaded.find(conversation); known != s.dm_oldest_loaded.end()) oldest = known->second;
    else if (auto held = s.dm_messages.find(conversation); held != s.dm_messages.end() && !held->second.empty())
        oldest = held->second.front().timestamp;
    // Without a usable time there is nothing to page back from, so the conversation is marked
    // complete and later passes stop at the first test.
    if (oldest <= 0) {
        s.dm_history_complete.insert(conversation);
        return;
    }
    s.prepend_dm_history(conversation, history.load_messages_before(conversation, oldest, kDmPage), kDmPage);
}

// What an unanswered change does when its time is up; `text` is what the user is told.
using TimedOut = void (*)(AppState&, const std::string& text);
void report(AppState& s, const std::string& text) { s.toast_error(text); }
// The webhook wizard waits on its answer to leave its "Creating..." step.
void report_to_wizard(AppState& s, const std::string& text) {
    s.toast_error(text);
    // Once created_webhook_id is set the wizard has its answer, and the toast alone reports the
    // time-out.
    if (s.created_webhook_id == 0) s.webhook_error = text;
}

// What each administrative change is answered with, what the user is told when it is not and
// what its time-out does. A refusal that has no result record of its own comes as a server
// notice, which then ends the wait too.
struct AdminAnswer {
    MessageType sent;
    MessageType answer;
    bool or_notice;  // kOwn: only `answer` ends the wait; kOrNotice: a server notice as well
    // Stands in the middle of a sentence, so it needs its article: "the ban" gives "No answer from
    // the server about the ban."
    const char* what;
    TimedOut timed_out;
};
constexpr bool kOwn = false, kOrNotice = true;
// One row per request type: admin_answer returns the first match, so a second row with the same
// `sent` would have no effect. Requests may share an answer, as the emoji upload and deletion do.
// The broadcast is answered by the server notice itself, so it needs no or_notice.
constexpr AdminAnswer kAdminAnswers[] = {
    {MessageType::UserBanRequest, MessageType::UserBanResponse, kOwn, "the ban", report},
    {MessageType::UserUnbanRequest, MessageType::UserUnbanResponse, kOwn, "the unban", report},
    {MessageType::IpBanRequest, MessageType::IpBanResponse, kOwn, "the IP ban", report},
    {MessageType::IpUnbanRequest, MessageType::IpUnbanResponse, kOwn, "the IP unban", report},
    {MessageType::ServerBroadcastRequest, MessageType::ServerNotice, kOwn, "the broadcast", report},
    {MessageType::MotdSetRequest, MessageType::MotdSetResponse, kOwn, "the message of the day", report},
    {MessageType::OwnershipTransferRequest, MessageType::OwnershipTransferResponse, kOwn, "the ownership transfer",
     report},
    {MessageType::ChannelPermOverrideSetRequest, MessageType::ChannelPermOverrideSetResponse, kOwn,
     "the permission override", report},
    {MessageType::CustomEmojiUpload, MessageType::CustomEmojiListResponse, kOrNotice, "the emoji upload", report},
    {MessageType::CustomEmojiDelete, MessageType::CustomEmojiListResponse, kOrNotice, "the emoji deletion", report},
    {MessageType::FileWhitelistSetRequest, MessageType::FileWhitelistSetResponse, kOwn, "the file settings", report},
    {MessageType::AutoModRuleUpsert, MessageType::AutoModRulesResponse, kOrNotice, "the AutoMod rule", report},
    {MessageType::AutoModRuleDelete, MessageType::AutoModRulesResponse, kOrNotice, "the AutoMod rule", report},
    {MessageType::ReportResolveRequest, MessageType::ReportCountNotify, kOrNotice, "the report", report},
    {MessageType::WebhookCreateRequest, MessageType::WebhookCreateResponse, kOwn, "the new webhook",
     report_to_wizard},
    {MessageType::WebhookDeleteRequest, MessageType::WebhookListResponse, kOrNotice, "the webhook deletion", report},
    {MessageType::ServerSettingUpdateRequest, MessageType::ServerSettingUpdateResponse, kOwn, "the setting", report},
    {MessageType::ServerRulesSet, MessageType::MemberGateState, kOrNotice, "the server rules", report},
    {MessageType::RoleCreateRequest, MessageType::RoleCreateResponse, kOwn, "the new role", report},
    {MessageType::RoleUpdateRequest, MessageType::RoleUpdateResponse, kOwn, "the role", report},
    {MessageType::RoleDeleteRequest, MessageType::RoleDeleteResponse, kOwn, "the role deletion", report},
    {MessageType::RoleAssignRequest, MessageType::RoleAssignResponse, kOwn, "the role assignment", report},
    {MessageType::ChannelUpdateRequest, MessageType::ChannelUpdateResponse, kOwn, "the channel change", report},
    {MessageType::ChannelPurgeRequest, MessageType::ChannelPurgeResponse, kOwn, "the purge", report},
};

// Gives null for a type without a row, which is how expect_admin_answer ignores requests that are
// not tracked. It takes the raw number because AdminWait keeps the type as uint16_t.
const AdminAnswer* admin_answer(uint16_t sent) {
    for (const AdminAnswer& a : kAdminAnswers)
        if (static_cast<uint16_t>(a.sent) == sent) return &a;
    return nullptr;
}

bool answers(const AdminAnswer& a, uint16_t type) {
    return static_cast<uint16_t>(a.answer) == type ||
           (a.or_notice && static_cast<uint16_t>(MessageType::ServerNotice) == type);
}

}  // namespace

void expect_admin_answer(AppState& s, MessageType sent) {
    if (!admin_answer(static_cast<uint16_t>(sent))) return;
    const int64_t due = s.now() + kAdminAnswerMs;
    s.admin_waits.push_back(AppState::AdminWait{static_cast<uint16_t>(sent), due});
    // Expiry is noticed by a pump pass, so a frame is asked for at the due time in case nothing
    // else causes one. A change sent at 5000 is due at 15000.
    s.want_frame_at(due);
}

void settle_admin_answer(AppState& s, uint16_t type) {
    // Waits are appended as they are sent, so the first match is the oldest. One frame ends one
    // wait: after two emoji uploads, the first list leaves the second upload waiting. The return
    // after the erase is needed too, since `it` is no longer valid.
    for (auto it = s.admin_waits.begin(); it != s.admin_waits.end(); ++it) {
        const AdminAnswer* a = admin_answer(it->sent);
        if (a && answers(*a, type)) {
            s.admin_waits.erase(it);
            return;
        }
    }
}

void expire_admin_waits(AppState& s) {
    if (s.admin_waits.empty()) return;
    const int64_t now = s.now();
    for (auto it = s.admin_waits.begin(); it != s.admin_waits.end();) {
        // A wait expires at its due time, not after it; one still running asks for its frame
        // again.
        if (now < it->due) {
            s.want_frame_at(it->due);
            ++it;
            continue;
        }
        const AdminAnswer* a = admin_answer(it->sent);
        const std::string text = std::string("No answer from the server about ") + (a ? a->what : "the change") + ".";
        (a ? a->timed_out : report)(s, text);
        it = s.admin_waits.erase(it);
    }
}

void pump_session_requests(AppState& s, DmHistory& history, const SendFn& send) {
    const bool in = s.connection_state == conn::kLoggedIn;
    if (in) {
        if (s.friends_stale) {
            send_empty(send, MessageType::FriendListRequest);
            s.friends_stale = false;
        }
        if (s.dm_list_stale) {
            send_empty(send, MessageType::DmConversationListRequest);
            ++s.dm_list_requests_out;
            s.dm_list_stale = false;
        }
        if (s.channels_stale) {
            send_empty(send, MessageType::ChannelListRequest);
            s.channels_stale = false;
        }
        // This also raises scheduled_list_stale, so the test below sends the scheduled list in the
        // same pass.
        if (!s.user_settings_requested) {
            send_empty(send, MessageType::UserSettingsBulkRequest);
            s.user_settings_requested = true;
            s.scheduled_list_stale = true;
        }
        if (s.scheduled_list_stale) {
            send_empty(send, MessageType::ScheduledMessageListRequest);
            s.scheduled_list_stale = false;
        }

        const uint32_t channel = s.current_channel_id;
        // A failed channel is left out as well as a loaded or requested one; otherwise it would be
        // asked for again on the pass after each failure.
        if (channel != 0 && !s.history_loaded.count(channel) && !s.history_requested.count(channel) &&
            !s.history_failed.count(channel))
            request_channel_history(s, send, channel, 0);

        for (const auto& [id, message] : s.read_marks_to_send) {
            ChannelMarkRead mark;
            mark.channel_id = id;
            mark.message_id = message;
            send_record(send, MessageType::ChannelMarkRead, mark);
        }
        s.read_marks_to_send.clear();

        if (!s.backlog_pending.empty()) {
            std::unordered_set<uint32_t> backlog;
            // Swapped out first, so an id queued while the requests go out is kept for the next
            // pass.
            backlog.swap(s.backlog_pending);
            for (uint32_t id : backlog) {
                const ChannelDescriptor* c = s.find_channel(id);
                // An encrypted channel is skipped and its id is not queued again. A channel
                // missing from the list is still asked for.
                if (c && c->is_encrypted) continue;
                // With 301, 340 and 322 loaded, after_id becomes 340; with nothing loaded and a
                // read marker at 280, it becomes 280. It stays 0 when neither is known.
                uint64_t since = 0;
                if (auto list = s.channel_messages.find(id); list != s.channel_messages.end())
                    for (const TextMessageBroadcast& m : list->second) since = std::max(since, m.message_id);
                // Nothing loaded: the last message known for the channel is the one read last.
                // Asking from 0 would fetch the channel's oldest messages instead of the missed ones.
                if (since == 0)
                    if (auto marker = s.read_markers.find(id); marker != s.read_markers.end()) since = marker->second;
                ChannelBacklogSinceRequest req;
                req.channel_id = id;
                req.after_id = since;
                req.limit = kBacklogLimit;
                send_record(send, MessageType::ChannelBacklogSinceRequest, req);
            }
        }

        if (!s.flair_request_queue.empty()) {
            UserFlairRequest batch;
            // Full batches go out as they fill and the rest after the loop: 450 ids make 200, 200
            // and 50, while 400 make two batches and no empty third.
            for (uint32_t id : s.flair_request_queue) {
                batch.user_ids.push_back(id);
                if (batch.user_ids.size() == kFlairBatch) {
                    send_record(send, MessageType::UserFlairRequest, batch);
                    batch.user_ids.clear();
                }
            }
            if (!batch.user_ids.empty()) send_record(send, MessageType::UserFlairRequest, batch);
            s.flair_request_queue.clear();
        }
    }

    prune_banners(s);

    if (in) {
        for (uint32_t id : s.banner_request_queue) {
            // The version to fetch comes from the flair, so an id whose flair has not arrived is
            // dropped here and has to be queued again.
            auto flair = s.flairs.find(id);
            if (flair == s.flairs.end() || flair->second.banner_version == 0) continue;
            auto asked = s.banner_versions.find(id);
            // Compares with the version last asked for, not with a banner received. If 3 was asked
            // for and the flair now says 4, the banner is requested again. The version is noted
            // before sending, so an id that is queued twice sends one request.
            if (asked != s.banner_versions.end() && asked->second == flair->second.banner_version) continue;
            s.banner_versions[id] = flair->second.banner_version;
            UserAvatarRequest req;
            req.user_id = id;
            send_record(send, MessageType::UserBannerRequest, req);
        }
        s.banner_request_queue.clear();

        for (uint32_t id : s.avatar_request_queue) {
            if (s.avatars.count(id)) continue;
            // The insert both tests and marks: `.second` is false when the id was asked for
            // before.
            if (!s.avatar_requested.insert(id).second) continue;
            UserAvatarRequest req;
            req.user_id = id;
            send_record(send, MessageType::UserAvatarRequest, req);
        }
        s.avatar_request_queue.clear();

        for (const auto& peek : s.post_peek_queue) {
            MessagePeekRequest req;
            req.channel_id = peek.channel_id;
            req.message_id = peek.message_id;
            send_record(send, MessageType::MessagePeekRequest, req);
        }
        s.post_peek_queue.clear();
    }

    // Has to stand between the two logged-in blocks. The first may have put the channel's first
    // page in flight, which the jump then waits for, and the second acts on the
    // load_older_requested raised here.
    resolve_jump(s);
    expire_admin_waits(s);
    s.expire_requests();

    if (in) {
        const uint32_t channel = s.current_channel_id;
        // While a page is in flight the wish stays raised, and a later pass meets it.
        if (s.load_older_requested && channel != 0 && !s.history_complete.count(channel) &&
            !s.history_requested.count(channel)) {
            s.load_older_requested = false;
            // Without an oldest time of at least 1 nothing is sent, because a `before` of 0 is
            // what the first page is asked for with.
            auto oldest = s.oldest_loaded_at.find(channel);
            if (oldest != s.oldest_loaded_at.end() && oldest->second >= 1)
                request_channel_history(s, send, channel, oldest->second);
        }

        // Once per channel; a lost answer is asked for again after a while, not on every pass.
        if (channel != 0 && !s.threads.count(channel)) {
            const int64_t now = s.now();
            // Only the last channel asked for is remembered, so a change of channel asks at once.
            // For a channel asked for at 20000, a pass at 30000 still waits and one at 30001 asks
            // again.
            if (s.thread_list_asked_channel != channel || now - s.thread_list_asked_at > kThreadListRetryMs) {
                s.thread_list_asked_channel = channel;
                s.thread_list_asked_at = now;
                ThreadListRequest req;
                req.channel_id = channel;
                req.include_archived = true;
                send_record(send, MessageType::ThreadListRequest, req);
            }
        }

        const uint64_t thread = s.open_thread_id;
        if (thread != 0 && !s.thread_history_loaded.count(thread) && !s.thread_history_in_flight.count(thread)) {
            request_thread_history(s, send, thread, 0);
            // Marked when the request goes out, not when the answer comes, so this test asks for
            // the first page once.
            s.thread_history_loaded.insert(thread);
        }
        if (thread != 0 && s.thread_load_older_requested && !s.thread_history_complete.count(thread) &&
            !s.thread_history_in_flight.count(thread)) {
            s.thread_load_older_requested = false;
            auto oldest = s.thread_oldest_loaded_at.find(thread);
            if (oldest != s.thread_oldest_loaded_at.end() && oldest->second > 0)
                request_thread_history(s, send, thread, oldest->second);
        }
    }

    load_older_dms(s, history);
}

}  // namespace quarn::client
