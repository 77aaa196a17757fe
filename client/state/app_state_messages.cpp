// The channel message store, its derived data and row heights, post previews and jumps, and the
// handlers of channel messages, pins, reactions and read markers.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <type_traits>
#include <unordered_set>

#include "client/chat/chat_effect.h"
#include "client/state/app_state.h"
#include "core/crypto.h"
#include "core/crypto_aad.h"
#include "core/post_refs.h"

namespace quarn::client {

namespace {

constexpr size_t kPostPeekCap = 500;
constexpr int64_t kPeekRetryMs = 3000;
constexpr size_t kPreviewBytes = 100;
constexpr size_t kMaxLinks = 3;
constexpr uint16_t kHistoryPage = 50;
constexpr const char* kNoKeyText = "[encrypted - no key]";
constexpr const char* kDecryptFailedText = "[decryption failed]";

bool contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

// Whether `text` holds "@" + `name` or "@everyone", in one pass and without building either.
bool mentions_name_or_everyone(const std::string& text, const std::string& name) {
    // An '@' at the very end is no special case: p + 1 then equals the size, which compare()
    // accepts as an empty rest.
    for (size_t p = text.find('@'); p != std::string::npos; p = text.find('@', p + 1))
        if (text.compare(p + 1, name.size(), name) == 0 || text.compare(p + 1, 8, "everyone") == 0) return true;
    return false;
}

std::string reply_preview_of(uint64_t reply_to_id, const std::string& excerpt) {
    if (reply_to_id == 0 || excerpt.empty()) return {};
    return ui::strip_word_effects(ui::parse_chat_effect(excerpt).text);
}

// Up to three http(s) links outside spoiler bars, without trailing punctuation.
std::vector<std::string> find_links(const std::string& text) {
    // Half-open byte ranges that include both pairs of bars. In "a ||b|| c" the bars open at 2 and
    // close at 5, giving [2, 7). An opening pair without a closing one hides nothing.
    std::vector<std::pair<size_t, size_t>> spoilers;
    for (size_t pos = 0;;) {
        const size_t open = text.find("||", pos);
        if (open == std::string::npos) break;
        const size_t close = text.find("||", open + 2);
        if (close == std::string::npos) break;
        spoilers.emplace_back(open, close + 2);
        pos = close + 2;
    }
    std::vector<std::string> links;
    size_t pos = 0;
    while (links.size() < kMaxLinks && pos + 7 <= text.size()) {
        const size_t a = text.find("http://", pos);
        const size_t b = text.find("https://", pos);
        // npos is the largest size_t, so the minimum is the nearer of the two hits and is npos
        // only when neither scheme occurs.
        const size_t start = std::min(a, b);
        if (start == std::string::npos) break;
        size_t end = text.find_first_of("\t\n\r ", start);
        if (end == std::string::npos) end = text.size();
        // The position moves on before the spoiler test, so the continue below cannot find the
        // same link again.
        pos = end;
        bool hidden = false;
        for (const auto& [s, e] : spoilers) hidden = hidden || (start >= s && start < e);
        if (hidden) continue;
        std::string link = text.substr(start, end - start);
        while (!link.empty() && std::string_view("),.>]").find(link.back()) != std::string_view::npos) link.pop_back();
        if (link.size() >= 10) links.push_back(std::move(link));
    }
    return links;
}

// Looks up a kept row height without creating an entry; 0 means there is none that fits. A height
// holds for the width and scale it was stored with: one kept at width 400 is still returned for
// 400.5 at the same scale, but not for 402.
template <class Derived>
float fitting_height(const std::unordered_map<uint64_t, Derived>& cache, uint64_t id, float width, float scale,
                     bool measured) {
    auto it = cache.find(id);
    if (it == cache.end()) return 0;
    const Derived& d = it->second;
    const float h = measured ? d.ui_height : d.est_height;
    const float w = measured ? d.ui_width : d.est_width;
    const float s = measured ? d.ui_height_scale : d.est_scale;
    if (h <= 0 || std::abs(w - width) > 1.0f || std::abs(s - scale) > 0.1f) return 0;
    return h;
}

// Width and scale are written together with the height, since fitting_height judges the height by
// them. Measured and estimated values have separate fields, so an estimate does not overwrite a
// measurement.
template <class Derived>
void store_height(Derived& d, float width, float scale, float height, bool measured) {
    if (measured) {
        d.ui_height = height;
        d.ui_width = width;
        d.ui_height_scale = scale;
    } else {
        d.est_height = height;
        d.est_width = width;
        d.est_scale = scale;
    }
}

// Adding is idempotent per user: a second add of the same emoji by the same user leaves both list
// and count as they were.
void apply_reaction(std::vector<ReactionInfo>& reactions, const std::string& emoji, uint32_t user_id, bool added) {
    auto it = std::find_if(reactions.begin(), reactions.end(), [&](const ReactionInfo& x) { return x.emoji == emoji; });
    if (added) {
        if (it == reactions.end()) {
            reactions.push_back(ReactionInfo{emoji, 1, {user_id}});
        } else if (std::find(it->user_ids.begin(), it->user_ids.end(), user_id) == it->user_ids.end()) {
            it->user_ids.push_back(user_id);
            it->count = uint16_t(it->count + 1);
        }
        return;
    }
    if (it == reactions.end()) return;
    std::erase(it->user_ids, user_id);
    // After a removal the count is taken from the list. With users 4 and 9, removing 9 leaves a
    // count of 1, and removing 4 as well drops the reaction itself.
    it->count = uint16_t(it->user_ids.size());
    if (it->count == 0) reactions.erase(it);
}

// A plain scan that works in any order. The pointer leads into the store, so it must not be kept
// across a change to the store.
TextMessageBroadcast* first_with_id(MessageStore& store, uint64_t id) {
    auto it = std::find_if(store.begin(), store.end(), [&](const TextMessageBroadcast& m) { return m.message_id == id; });
    return it == store.end() ? nullptr : &*it;
}

// A channel shows its messages by time, and by id among those of the same millisecond, however
// they arrived: a live message kept before the channel's history came sits after that history.
bool comes_before(const TextMessageBroadcast& a, const TextMessageBroadcast& b) {
    return a.timestamp != b.timestamp ? a.timestamp < b.timestamp : a.message_id < b.message_id;
}

// Puts an older page in front of a channel's store. A page the caller no longer needs (Page not
// const) is moved in rather than copied.
template <typename Page, typename Bound>
void prepend_page(AppState& s, Bound& bound, uint32_t channel_id, Page& page, uint16_t requested) {
    auto& store = s.channel_messages[channel_id];
    // A page shorter than asked for means nothing older is left: 49 messages for a request of 50
    // complete the channel, a full 50 leave it open.
    if (page.size() < requested) s.history_complete.insert(channel_id);
    // The ids already held, sorted for halving searches (the store is nearly always in id order).
    std::vector<uint64_t> held;
    held.reserve(store.size());
    for (const auto& m : store) held.push_back(m.message_id);
    if (!std::is_sorted(held.begin(), held.end())) std::sort(held.begin(), held.end());
    // A page in strictly rising order, as the server sends it, cannot repeat itself; any other
    // page's ids are remembered as they are taken.
    const bool rising = std::adjacent_find(page.begin(), page.end(),
                                           [](const TextMessageBroadcast& a, const TextMessageBroadcast& b) {
                                               return a.message_id >= b.message_id;
                                           }) == page.end();
    std::unordered_set<uint64_t> taken;
    // The derived entry goes with its message; erasing it has to come first, while back() still
    // names the id.
    const auto drop_newest = [&] {
        s.message_derived.erase(store.back().message_id);
        store.pop_back();
    };
    while (store.size() > kChannelMessageCap) drop_newest();
    // Walked from its end because each push_front lands before the last: a page 11, 12, 13 is
    // pushed as 13, 12, 11 and so stands in its own order. Messages already held are skipped.
    for (auto it = page.rbegin(); it != page.rend(); ++it) {
        if (std::binary_search(held.begin(), held.end(), it->message_id)) continue;
        if (!rising && !taken.insert(it->message_id).second) continue;
        // A webhook's display name belongs to no user, so it must not enter the name lookup. This
        // also has to run before the message is moved into the store below.
        if (!it->from_webhook && it->sender_id != 0) s.user_ids_by_name[it->sender_name] = it->sender_id;
        // Past the cap the newest go, so one is dropped before each older one is put in front
        // (the store never outgrows its slots).
        if (store.size() == kChannelMessageCap) drop_newest();
        if constexpr (std::is_const_v<Page>) store.push_front(*it);
        else store.push_front(std::move(*it));
    }
    // A page reaching past messages held (live ones that came before it) is sorted in.
    if (!std::is_sorted(store.begin(), store.end(), comes_before)) std::sort(store.begin(), store.end(), comes_before);
    if (!store.empty()) s.oldest_loaded_at[channel_id] = store.front().timestamp;
    // Taken afresh, since dropping the newest may have removed the largest id. The size recorded
    // with it is what store_message compares to decide whether the bound still holds.
    bound.max_id = 0;
    for (const auto& m : store) bound.max_id = std::max(bound.max_id, m.message_id);
    bound.size = store.size();
}

void drop_typing(std::unordered_map<uint32_t, std::vector<AppState::TypingUser>>& lists, uint32_t key, uint32_t user) {
    auto it = lists.find(key);
    if (it == lists.end()) return;
    std::erase_if(it->second, [&](const AppState::TypingUser& t) { return t.user_id == user; });
    if (it->second.empty()) lists.erase(it);
}

}  // namespace

// ---------------------------------------------------------------------------
// Store

void AppState::add_message(const TextMessageBroadcast& message, bool from_history) {
    // The copy lets callers with a const message share the moving path of store_message.
    store_message(TextMessageBroadcast(message), from_history);
}

// Takes one message into its channel: repeats are dropped, the message gets its place by time,
// then unread counts, inbox and desktop notice follow. A repeat returns before any of that, so it
// neither counts nor notifies twice.
void AppState::store_message(TextMessageBroadcast&& incoming, bool from_history) {
    auto& store = channel_messages[incoming.channel_id];
    IdBound& bound = channel_id_bounds[incoming.channel_id];
    // The delete handlers shrink a store without touching its bound; the differing size shows it
    // here.
    if (bound.size != store.size()) {  // changed elsewhere since: the bound is taken again
        bound.max_id = 0;
        for (const auto& m : store) bound.max_id = std::max(bound.max_id, m.message_id);
        bound.size = store.size();
    }
    // Only an id at or below the largest held can be a repeat.
    if (incoming.message_id <= bound.max_id)
        for (auto it = store.rbegin(); it != store.rend(); ++it)
            if (it->message_id == incoming.message_id) return;
    // New messages push out the oldest, whereas prepend_page gives up the newest to make room for
    // older ones.
    while (store.size() > kChannelMessageCap) {
        message_derived.erase(store.front().message_id);
        store.pop_front();
    }
    // A full store's oldest slot takes the new message, so a store at its cap never allocates.
    TextMessageBroadcast* slot;
    if (store.size() == kChannelMessageCap) {
        message_derived.erase(store.front().message_id);
        // The slot is the last element from here on, as in the other branch; the ordering step
        // below relies on that. The derived entry had to go first, while the front still held the
        // old id.
        slot = &store.recycle_front();
    } else {
        slot = &store.emplace_back();
    }
    *slot = std::move(incoming);
    // Nearly always the newest; an older one (a history page after live messages) moves to its place.
    if (store.size() > 1 && comes_before(*slot, store[store.size() - 2])) {
        // The search needs everything before the last element to be in order already. With times
        // 10, 20, 40 and a new 30 at the end, it stops at 40, and the rotation turns 10, 20, 40,
        // 30 into 10, 20, 30, 40.
        const auto at = std::upper_bound(store.begin(), store.end() - 1, *slot, comes_before);
        std::rotate(at, store.end() - 1, store.end());
        // The rotation moved the contents, not the pointer; left alone, slot would now name the
        // newest message instead of the one just stored.
        slot = &*at;
    }
    const TextMessageBroadcast& message = *slot;
    bound.max_id = std::max(bound.max_id, message.message_id);
    if (!message.from_webhook && message.sender_id != 0) user_ids_by_name[message.sender_name] = message.sender_id;
    bound.size = store.size();
    auto& oldest = oldest_loaded_at[message.channel_id];
    // A channel seen for the first time starts at 0 through operator[], so 0 is read as "not set"
    // and not as an early time.
    if (oldest == 0 || oldest > message.timestamp) oldest = message.timestamp;

    const bool own = message.sender_id == own_user_id;
    const bool current = message.channel_id == current_channel_id;
    // The current channel stays set while direct messages or the friends view cover it, so being
    // current does not by itself mean that its messages are on screen.
    const bool channel_view = !dm_area_open && !friends_view_open && current_dm_id == 0;
    bool count = false;
    // History raises no counts and no notices; at most it scrolls the open channel down.
    if (from_history) {
        if (current) scroll_to_bottom = true;
    } else if (current && channel_view) {
        live_messages.push_back({message.message_id, message.content});
        if (own || message_list_at_bottom) {
            scroll_to_bottom = true;
            // Seen where it lands, so the server's marker follows and no other device or later
            // sign-in counts it unread.
            uint64_t& marker = read_markers[message.channel_id];
            // The marker moves forward only and goes to the largest id held, as the new message
            // may have sorted in below others. With a marker at 40 and 45 as the largest id, both
            // read_markers and the queue for the server get 45.
            if (marker < bound.max_id) marker = read_marks_to_send[message.channel_id] = bound.max_id;
        } else {
            ++unseen_below;
        }
    } else if (current) {
        if (own) {
            scroll_to_bottom = true;
        } else {
            count = true;
        }
    } else {
        count = !own;
    }

    // The inbox can outlast the store's copy of a message, so one that was notified before is not
    // counted again when it comes back.
    if (count && has_notification_for(message.channel_id, message.message_id, 0)) count = false;
    if (count) {
        ++channel_unread[message.channel_id];
        const bool named = mentions_name_or_everyone(message.content, own_username);
        // The reply test is the costlier one and is skipped once the name matched. A silent
        // message does not count as a mention for being a reply, but still does for naming the
        // user.
        const bool reply = !named && !message.silent && replies_to_me(message);
        const bool mention = named || reply;
        if (mention) ++channel_mentions[message.channel_id];
        // Filled in place: the inbox entry is the one copy of the preview that is kept. A full
        // inbox hands its oldest entry over, its preview's storage reused.
        while (notifications.size() > kNotificationCap) notifications.pop_front();
        Notification& n =
            notifications.size() == kNotificationCap ? notifications.recycle_front() : notifications.emplace_back();
        // A recycled entry starts over as a new one; the two strings written below keep their storage.
        std::string name = std::move(n.sender_name), preview = std::move(n.preview);
        n = Notification{};
        n.sender_name = std::move(name);
        n.preview = std::move(preview);
        n.id = next_notification_id++;
        n.message_id = message.message_id;
        n.channel_id = message.channel_id;
        n.sender_id = message.sender_id;
        n.sender_name = message.sender_name;
        ui::chat_preview_into(message.content, kPreviewBytes, n.preview);
        n.timestamp = message.timestamp;
        n.mention = mention;
        n.reply = reply;
        // Muting holds back the desktop notice alone; the unread count and the inbox entry are
        // already made. A mention passes in a mention-only channel, but not in a muted one.
        const bool silenced = muted_channels.count(message.channel_id) ||
                              (mention_only_channels.count(message.channel_id) && !mention);
        if (!silenced) {
            // Messages that arrive before the notice is taken share it: the latest sender, text
            // and channel win, while mention stays set. A mention by one user followed by
            // another's plain message shows the latter's text with mention still true.
            DesktopNotice& notice = desktop_notify ? *desktop_notify : desktop_notify.emplace();
            if (mention) notice.mention = true;
            notice.sender = message.sender_name;
            notice.text = n.preview;
            const ChannelDescriptor* ch = find_channel(message.channel_id);
            notice.channel = ch ? ch->name : std::string();
        }
        if (current) {
            if (message_list_at_bottom) scroll_to_bottom = true;
            else ++unseen_below;
        }
    }
    // A message from someone ends their typing entry in that channel; this runs for history as
    // well.
    drop_typing(channel_typing, message.channel_id, message.sender_id);
}

void AppState::prepend_history(uint32_t channel_id, const std::vector<TextMessageBroadcast>& page, uint16_t requested) {
    // The page is const here, so prepend_page copies its messages; on_text_message_history_res
    // passes its own page and has them moved.
    prepend_page(*this, channel_id_bounds[channel_id], channel_id, page, requested);
}

void AppState::clear_channel_unread(uint32_t channel_id) {
    channel_unread.erase(channel_id);
    channel_mentions.erase(channel_id);
    // Inbox entries are marked read, not removed, so the inbox still lists them.
    for (auto& n : notifications)
        if (n.channel_id == channel_id) n.read = true;
    mark_channel_seen(channel_id);
}

void AppState::mark_channel_seen(uint32_t channel_id) {
    auto it = channel_messages.find(channel_id);
    if (it == channel_messages.end() || it->second.empty()) return;
    // The largest id is searched for, because the store is ordered by time and its last message
    // need not have it. A missing marker counts as 0, and a marker already that far causes no new
    // message to the server.
    uint64_t newest = 0;
    for (const auto& m : it->second) newest = std::max(newest, m.message_id);
    auto marker = read_markers.find(channel_id);
    if ((marker == read_markers.end() ? 0 : marker->second) < newest) {
        read_markers[channel_id] = newest;
        read_marks_to_send[channel_id] = newest;
    }
}

const TextMessageBroadcast* AppState::find_channel_message(uint32_t channel_id, uint64_t message_id) const {
    auto it = channel_messages.find(channel_id);
    if (it == channel_messages.end() || it->second.empty()) return nullptr;
    const MessageStore& store = it->second;
    // Stores are nearly always in id order: then a search halves, which the views need (a post
    // reference on screen asks every frame). Whether the order holds is checked again only when
    // the store's size or ends change.
    SortedNote& note = sorted_notes[channel_id];
    if (note.size != store.size() || note.front != store.front().message_id || note.back != store.back().message_id) {
        note = {store.size(), store.front().message_id, store.back().message_id,
                std::is_sorted(store.begin(), store.end(),
                               [](const TextMessageBroadcast& a, const TextMessageBroadcast& b) {
                                   return a.message_id < b.message_id;
                               })};
    }
    if (note.sorted) {
        auto f = std::lower_bound(store.begin(), store.end(), message_id,
                                  [](const TextMessageBroadcast& m, uint64_t v) { return m.message_id < v; });
        // The bound is the first id not below the one wanted, so it still has to be compared:
        // among 10, 20 and 30, a search for 25 stops at 30 and yields null. A pointer returned
        // here refers to the stored message itself and must not outlive changes to the store.
        return f != store.end() && f->message_id == message_id ? &*f : nullptr;
    }
    for (auto m = store.rbegin(); m != store.rend(); ++m)
        if (m->message_id == message_id) return &*m;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Derived data and row heights

void AppState::trim_derived_caches() {
    // Clearing destroys the entries that derived_for, its thread and direct message counterparts
    // and post_preview hand out by reference or pointer. Call this only where no such reference is
    // still in use.
    if (derived_trim_due) message_derived.clear();
    if (thread_derived_trim_due) thread_derived.clear();
    if (dm_derived_trim_due) dm_derived.clear();
    if (peek_trim_due) post_peeks.clear();
    derived_trim_due = thread_derived_trim_due = dm_derived_trim_due = peek_trim_due = false;
}

const AppState::MessageDerived& AppState::derived_for(const TextMessageBroadcast& message) const {
    // Results are computed once per message id and reused until an edit or deletion erases the
    // entry or the cache is trimmed. Whatever changes a message's text must therefore erase its
    // entry.
    if (auto it = message_derived.find(message.message_id); it != message_derived.end()) return it->second;
    // Emptied at the next safe point: a caller may still hold an entry handed out this frame.
    if (message_derived.size() > kDerivedCacheLimit) derived_trim_due = true;
    MessageDerived d;
    d.effect = ui::parse_chat_effect(message.content);
    // Without an own mention text, or with an empty message, the reply test alone decides;
    // searching for an empty string would match every message.
    if (!own_mention.empty() && !message.content.empty())
        d.mentions_me = contains(message.content, own_mention) || contains(message.content, "@everyone") ||
                        replies_to_me(message);
    else
        d.mentions_me = replies_to_me(message);
    d.reply_preview = reply_preview_of(message.reply_to_id, message.reply_excerpt);
    d.links = find_links(message.content);
    // The map is an unordered_map, whose elements keep their address when others are added.
    // References handed out earlier stay valid until their entry is erased, which is why trimming
    // waits.
    return message_derived.emplace(message.message_id, std::move(d)).first->second;
}

bool AppState::replies_to_me(const TextMessageBroadcast& message) const {
    // Before the own id is known nothing can be a reply to it, and answering one's own post does
    // not count.
    if (own_user_id == 0 || message.sender_id == own_user_id) return false;
    // References that carry their author decide without any lookup, so they come before the text
    // is parsed.
    for (const PostRef& ref : message.post_refs)
        if (ref.author_id == own_user_id) return true;
    if (message.content.find(">>") == std::string::npos) return false;
    // Ids found in the text count only if the post is held in the same channel. For ">>120", the
    // answer is true when 120 is in the store under the own id and no webhook sent it; if 120 is
    // not loaded, it is false.
    for (uint64_t id : parse_post_refs(message.content)) {
        const TextMessageBroadcast* m = find_channel_message(message.channel_id, id);
        if (m && m->sender_id == own_user_id && !m->from_webhook) return true;
    }
    return false;
}

float AppState::message_ui_height(uint64_t id, float width, float scale) const {
    return fitting_height(message_derived, id, width, scale, true);
}
float AppState::message_est_height(uint64_t id, float width, float scale) const {
    return fitting_height(message_derived, id, width, scale, false);
}
// The getters need just an id, but storing a height may first have to build the entry, hence the
// whole message. The cast is sound because the entry is an ordinary object in a mutable cache;
// only the reference is const.
void AppState::set_message_ui_height(const TextMessageBroadcast& m, float width, float scale, float height) const {
    store_height(const_cast<MessageDerived&>(derived_for(m)), width, scale, height, true);
}
void AppState::set_message_est_height(const TextMessageBroadcast& m, float width, float scale, float height) const {
    store_height(const_cast<MessageDerived&>(derived_for(m)), width, scale, height, false);
}

// Works like derived_for with its own cache and trim flag, but without mentions and links, which
// threads do not record here.
const AppState::ThreadDerived& AppState::thread_derived_for(const ThreadMessageBroadcast& message) const {
    if (auto it = thread_derived.find(message.message_id); it != thread_derived.end()) return it->second;
    if (thread_derived.size() > kDerivedCacheLimit) thread_derived_trim_due = true;
    ThreadDerived d;
    d.effect = ui::parse_chat_effect(message.content);
    d.reply_preview = reply_preview_of(message.reply_to_id, message.reply_excerpt);
    return thread_derived.emplace(message.message_id, std::move(d)).first->second;
}

float AppState::thread_ui_height(uint64_t id, float width, float scale) const {
    return fitting_height(thread_derived, id, width, scale, true);
}
float AppState::thread_est_height(uint64_t id, float width, float scale) const {
    return fitting_height(thread_derived, id, width, scale, false);
}
void AppState::set_thread_ui_height(const ThreadMessageBroadcast& m, float width, float scale, float height) const {
    store_height(const_cast<ThreadDerived&>(thread_derived_for(m)), width, scale, height, true);
}
void AppState::set_thread_est_height(const ThreadMessageBroadcast& m, float width, float scale, float height) const {
    store_height(const_cast<ThreadDerived&>(thread_derived_for(m)), width, scale, height, false);
}

// Same pattern again for direct messages, keyed by message id; an entry made for a text keeps that
// text's effect until it is erased or trimmed.
const AppState::DmDerived& AppState::dm_derived_for(const DmDisplayMessage& message) const {
    if (auto it = dm_derived.find(message.message_id); it != dm_derived.end()) return it->second;
    if (dm_derived.size() > kDerivedCacheLimit) dm_derived_trim_due = true;
    DmDerived d;
    d.effect = ui::parse_chat_effect(message.content);
    d.reply_preview = reply_preview_of(message.reply_to_id, message.reply_excerpt);
    return dm_derived.emplace(message.message_id, std::move(d)).first->second;
}

float AppState::dm_ui_height(uint64_t id, float width, float scale) const {
    return fitting_height(dm_derived, id, width, scale, true);
}
float AppState::dm_est_height(uint64_t id, float width, float scale) const {
    return fitting_height(dm_derived, id, width, scale, false);
}
void AppState::set_dm_ui_height(const DmDisplayMessage& m, float width, float scale, float height) const {
    // Messages still without an id would all share the entry under 0 and take over each other's
    // height, so none is kept for them and the getters answer 0.
    if (m.message_id == 0) return;
    store_height(const_cast<DmDerived&>(dm_derived_for(m)), width, scale, height, true);
}
void AppState::set_dm_est_height(const DmDisplayMessage& m, float width, float scale, float height) const {
    if (m.message_id == 0) return;
    store_height(const_cast<DmDerived&>(dm_derived_for(m)), width, scale, height, false);
}

// ---------------------------------------------------------------------------
// Post previews and jumps

const TextMessageBroadcast* AppState::post_preview(uint32_t channel_id, uint64_t message_id, bool& unavailable) const {
    // Two kinds of null leave this method: with unavailable set the post cannot be shown, without
    // it the answer is still awaited and the caller may ask again.
    unavailable = false;
    if (const TextMessageBroadcast* m = find_channel_message(channel_id, message_id)) return m;
    const int64_t t = now();
    if (auto it = post_peeks.find(message_id); it != post_peeks.end()) {
        const PostPeek& peek = it->second;
        if (peek.state == post_peek::kFound) {
            // The cache is keyed by message id alone, so a post found in one channel must not be
            // shown for a reference that names another.
            if (peek.message.channel_id == channel_id) return &peek.message;
            unavailable = true;
            return nullptr;
        }
        if (peek.state == post_peek::kUnavailable) {
            unavailable = true;
            return nullptr;
        }
        // Views ask every frame; this keeps them from queuing a request each time. Asked at 10000,
        // a post still pending at 12999 is left alone, and at 13000 it is queued again.
        if (t - peek.requested_at < kPeekRetryMs) return nullptr;
    }
    // Like the derived caches, emptied at the next safe point: a view may hold a preview.
    if (post_peeks.size() > kPostPeekCap) peek_trim_due = true;
    // Creates the entry or renews one whose wait ran out; the fresh time starts the next 3000 ms.
    PostPeek& peek = post_peeks[message_id];
    peek.state = post_peek::kPending;
    peek.requested_at = t;
    post_peek_queue.push_back({channel_id, message_id});
    return nullptr;
}

// A post already held becomes the scroll target at once, and the pull to the bottom is cancelled
// so that it does not override the jump. Otherwise the target is noted as pending and null tells
// the caller that the post is not loaded.
const TextMessageBroadcast* AppState::jump_to_post(uint32_t channel_id, uint64_t message_id) {
    if (const TextMessageBroadcast* m = find_channel_message(channel_id, message_id)) {
        scroll_target_message_id = message_id;
        scroll_to_bottom = false;
        return m;
    }
    pending_jump_channel_id = channel_id;
    pending_jump_message_id = message_id;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Handlers

void AppState::on_text_message_broadcast(BinaryReader& r) {
    TextMessageBroadcast m;
    // The text decodes into the storage of the last one a full store gave back.
    m.content.swap(spare_message_text);
    // The borrowed string may still hold an old message's text; only its storage is wanted.
    m.content.clear();
    if (!deserialize(r, m)) return;
    // The server's broadcast of one's own message doubles as the answer to the send request, which
    // is matched by channel.
    if (m.sender_id == own_user_id) settle_request(MessageType::TextMessageBroadcast, m.channel_id);
    if (!m.encrypted_content.empty()) {
        auto key = channel_keys.find(m.channel_id);
        if (key == channel_keys.end()) {
            // The placeholder is stored as the message's text, so it stays there even if a key for
            // the channel arrives later.
            m.content = kNoKeyText;
        } else {
            // Channel and sender go in as additional authenticated data: GCM decrypts only if they
            // equal what was used for encryption, so a text moved to another channel or sender
            // fails.
            const crypto::Bytes plain = crypto::aes256gcm_decrypt(key->second, m.encrypted_content,
                                                                  crypto::channel_message_aad(m.channel_id, m.sender_id));
            if (plain.empty()) m.content = kDecryptFailedText;
            else m.content.assign(plain.begin(), plain.end());
            // Encrypted attachments use the channel key too. They get it even when the text failed
            // to decrypt, and before the message is moved into the store.
            for (const AttachmentInfo& a : m.attachments)
                if (a.encrypted) media_cache.set_decryption_key(a.media_id, key->second);
        }
    }
    store_message(std::move(m), false);
    // What comes back is whatever the move left behind, or the full text if the message was a
    // repeat and never moved.
    spare_message_text.swap(m.content);
}

void AppState::on_text_message_history_res(BinaryReader& r) {
    TextMessageHistoryResponse m;
    if (!deserialize(r, m)) {
        // The channel comes first: where it was read and a page of it is awaited, that wait ends.
        if (history_requested.count(m.channel_id)) {
            settle_request(MessageType::TextMessageHistoryResponse, m.channel_id, false);
            history_page_failed(m.channel_id);
        }
        return;
    }
    settle_request(MessageType::TextMessageHistoryResponse, m.channel_id);
    history_failed.erase(m.channel_id);
    // insert() reports whether the channel was new. A first page goes message by message through
    // store_message, later ones are older pages for prepend_page, so a channel's first answer does
    // not mark its history complete.
    const bool was_loaded = !history_loaded.insert(m.channel_id).second;
    history_requested.erase(m.channel_id);
    if (was_loaded) {
        prepend_page(*this, channel_id_bounds[m.channel_id], m.channel_id, m.messages, kHistoryPage);
        return;
    }
    for (auto& msg : m.messages) store_message(std::move(msg), true);
    if (m.channel_id != current_channel_id) return;
    scroll_to_bottom = true;
    // Opened before its messages came: the channel is seen now that they are here.
    if (!dm_area_open) mark_channel_seen(m.channel_id);
}

void AppState::on_channel_backlog_since_res(BinaryReader& r) {
    ChannelBacklogSinceResponse m;
    if (!deserialize(r, m)) return;
    const bool any = !m.messages.empty();
    for (auto& msg : m.messages) store_message(std::move(msg), true);
    // Another round is queued only if this one brought messages; an empty answer that claims more
    // does not put the channel back in line.
    if (m.has_more && any) backlog_pending.insert(m.channel_id);
    history_loaded.insert(m.channel_id);
    // What came while the link was down, below the open channel's newest: seen as it lands.
    if (any && m.channel_id == current_channel_id && !dm_area_open && message_list_at_bottom) clear_channel_unread(m.channel_id);
}

void AppState::on_channel_read_markers_sync(BinaryReader& r) {
    ChannelReadMarkersSync m;
    if (!deserialize(r, m)) return;
    // The sync carries the full set of unread counts, so channels it leaves out or lists with 0
    // end up without one. Those with unread messages are queued to have their backlog fetched.
    channel_unread.clear();
    for (const auto& e : m.markers) {
        read_markers[e.channel_id] = e.message_id;
        if (e.unread_count == 0) continue;
        channel_unread[e.channel_id] = e.unread_count;
        backlog_pending.insert(e.channel_id);
    }
}

void AppState::on_channel_read_marker_updated(BinaryReader& r) {
    ChannelReadMarkerUpdated m;
    if (!deserialize(r, m)) return;
    read_markers[m.channel_id] = m.message_id;
    if (auto it = channel_messages.find(m.channel_id); it != channel_messages.end()) {
        // Counts what is held above the new marker: with 10, 11 and 12 held and a marker of 11,
        // one stays unread. All messages are checked, since id order is not guaranteed.
        const auto newer = std::count_if(it->second.begin(), it->second.end(),
                                         [&](const TextMessageBroadcast& x) { return x.message_id > m.message_id; });
        if (newer > 0) {
            channel_unread[m.channel_id] = uint32_t(newer);
            return;
        }
    }
    // Reached when nothing newer is held, which includes a channel whose messages were never
    // loaded.
    channel_unread.erase(m.channel_id);
    channel_mentions.erase(m.channel_id);
}

void AppState::on_message_edit_broadcast(BinaryReader& r) {
    MessageEditBroadcast m;
    if (!deserialize(r, m)) return;
    auto it = channel_messages.find(m.channel_id);
    if (it == channel_messages.end()) return;
    TextMessageBroadcast* stored = first_with_id(it->second, m.message_id);
    if (!stored) return;
    stored->content = std::move(m.content);
    stored->edited = true;
    // An edit without a time keeps the one already stored.
    if (m.edited_at != 0) stored->edited_at = m.edited_at;
    stored->signature = std::move(m.signature);
    // Effect, links, mention state and row heights all came from the old text; erasing the entry
    // has them computed anew at the next use.
    message_derived.erase(m.message_id);
}

void AppState::on_message_delete_broadcast(BinaryReader& r) {
    MessageDeleteBroadcast m;
    if (!deserialize(r, m)) return;
    settle_request(MessageType::MessageDeleteBroadcast, m.message_id);
    // The channel's id bound is not adjusted here; store_message notices the changed size and
    // rebuilds it.
    if (auto it = channel_messages.find(m.channel_id); it != channel_messages.end())
        erase_if(it->second, [&](const TextMessageBroadcast& x) { return x.message_id == m.message_id; });
    message_derived.erase(m.message_id);
}

void AppState::on_reaction_broadcast(BinaryReader& r) {
    ReactionBroadcast m;
    if (!deserialize(r, m)) return;
    // Reactions by others arrive through the same broadcast and must not settle a request of one's
    // own.
    if (m.user_id == own_user_id) settle_request(MessageType::ReactionBroadcast, m.message_id);
    auto it = channel_messages.find(m.channel_id);
    if (it == channel_messages.end()) return;
    if (TextMessageBroadcast* stored = first_with_id(it->second, m.message_id))
        apply_reaction(stored->reactions, m.emoji, m.user_id, m.added);
}

void AppState::on_channel_events_since_res(BinaryReader& r) {
    ChannelEventsSinceResponse m;
    if (!deserialize(r, m)) return;
    auto it = channel_messages.find(m.channel_id);
    if (it == channel_messages.end()) return;
    auto& store = it->second;
    // Catches up on changes missed for messages already held; events for other messages are
    // skipped. Additions are applied before removals, so a reaction listed in both ends up
    // removed.
    for (auto& e : m.edits) {
        TextMessageBroadcast* stored = first_with_id(store, e.message_id);
        if (!stored) continue;
        stored->content = std::move(e.content);
        stored->edited = true;
        if (e.edited_at != 0) stored->edited_at = e.edited_at;
        stored->signature = std::move(e.signature);
        message_derived.erase(e.message_id);
    }
    for (const auto& e : m.deletes)
        erase_if(store, [&](const TextMessageBroadcast& x) { return x.message_id == e.message_id; });
    for (const auto& e : m.reactions_added)
        if (TextMessageBroadcast* stored = first_with_id(store, e.message_id))
            apply_reaction(stored->reactions, e.emoji, e.user_id, true);
    for (const auto& e : m.reactions_removed) {
        TextMessageBroadcast* stored = first_with_id(store, e.message_id);
        if (!stored) continue;
        // Every entry of that emoji loses the user, not only the first.
        for (auto& reaction : stored->reactions) {
            if (reaction.emoji != e.emoji) continue;
            std::erase(reaction.user_ids, e.user_id);
            reaction.count = uint16_t(reaction.user_ids.size());
        }
        // Emptied reactions are removed after the loop, because erasing inside it would invalidate
        // the iteration.
        std::erase_if(stored->reactions, [&](const ReactionInfo& x) { return x.emoji == e.emoji && x.count == 0; });
    }
}

void AppState::on_typing_broadcast(BinaryReader& r) {
    TypingBroadcast m;
    if (!deserialize(r, m)) return;
    if (m.user_id == own_user_id) return;
    // A channel id takes precedence; the conversation is looked at only when the channel id is 0,
    // and with both 0 nothing is noted.
    if (m.channel_id != 0) note_typing(channel_typing[m.channel_id], m.user_id, m.username);
    else if (m.conversation_id != 0) note_typing(dm_typing[m.conversation_id], m.user_id, m.username);
}

void AppState::on_message_pin_broadcast(BinaryReader& r) {
    MessagePinBroadcast m;
    if (!deserialize(r, m)) return;
    settle_request(MessageType::MessagePinBroadcast, m.message_id);
    if (auto it = channel_messages.find(m.channel_id); it != channel_messages.end())
        if (TextMessageBroadcast* stored = first_with_id(it->second, m.message_id)) stored->pinned = m.pinned;
    // The cached pin list is dropped rather than patched; the next on_pinned_messages_response
    // stores a complete one.
    pinned_messages.erase(m.channel_id);
}

void AppState::on_pinned_messages_response(BinaryReader& r) {
    PinnedMessagesResponse m;
    if (!deserialize(r, m)) return;
    pinned_messages[m.channel_id] = std::move(m.messages);
    pins_updated = true;
}

void AppState::on_message_search_response(BinaryReader& r) {
    MessageSearchResponse m;
    if (!deserialize(r, m)) return;
    search_results = std::move(m.results);
    search_query = std::move(m.query);
    search_results_ready = true;
    std::printf("[State] Search returned %zu results\n", search_results.size());
}

void AppState::on_message_peek_response(BinaryReader& r) {
    MessagePeekResponse m;
    if (!deserialize(r, m)) return;
    // The entry is created if it is gone, as the cache may have been trimmed between request and
    // answer.
    PostPeek& peek = post_peeks[m.message_id];
    if (m.status == kPeekFound) {
        // The channel named by the answer must be the message's own, otherwise the post is treated
        // as unavailable.
        if (m.channel_id == m.message.channel_id) {
            peek.state = post_peek::kFound;
            peek.message = std::move(m.message);
        } else {
            peek.state = post_peek::kUnavailable;
        }
    } else if (m.status == kPeekRetryLater) {
        peek.state = post_peek::kPending;
        // Restarting the clock makes post_preview wait the full interval: an answer at 5000 allows
        // the next request from 8000 on.
        peek.requested_at = now();
    } else {
        peek.state = post_peek::kUnavailable;
    }
}

bool AppState::has_notification_for(uint32_t channel_id, uint64_t message_id, uint64_t thread_message_id) const {
    // Testing before the decrement lets the unsigned index run down to 0 without wrapping, and an
    // empty inbox skips the loop. The newest entries come first.
    for (size_t i = notifications.size(); i-- > 0;) {
        const Notification& n = notifications[i];
        if (n.channel_id != channel_id || n.conversation_id != 0) continue;
        // With a thread message id, that id alone decides. Without one, the message id must match
        // and the entry must not belong to a thread. Direct message entries were passed over
        // above.
        if (thread_message_id != 0 ? n.thread_message_id == thread_message_id : n.message_id == message_id && n.thread_id == 0)
            return true;
    }
    return false;
}

}  // namespace quarn::client
