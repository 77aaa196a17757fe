/*
 * Keeps the chat histories in memory by fingerprint and moves lines between them, the sealed files
 * and the peer links. Sending only appends a line and marks its history dirty; the regular pump is
 * what offers undelivered lines, reconnects and writes dirty histories. Incoming messages either
 * add a received line or mark an own line delivered. Saving also releases the answers owed for
 * received lines, so the order is store, write, then answer. The pump's clock is shared state too:
 * it stamps new lines and bounds received times.
 */
#include "client/direct/direct_chats.h"


#include <algorithm>
#include <cstring>

#include "client/direct/direct_files.h"
#include "client/direct/direct_identity.h"
#include "client/direct/direct_mode.h"
#include "core/binary_io.h"
#include "core/crypto.h"
#include "core/crypto_labels.h"
#include "core/log.h"
#include "core/paths.h"

namespace quarn::client {

namespace {

constexpr uint32_t kChatMagic = 0x4A434831;  // "JCH1"
constexpr char kCtl[] = "ctl";
constexpr char kChatPrefix[] = "chat:";
constexpr char kAckPrefix[] = "chat-ok:";
constexpr int64_t kFlushMs = 2000;
constexpr int64_t kReconnectMs = 15000;
constexpr uint64_t kFutureSlackMs = 86400000;

// A fingerprint names a file, so only the 32 lower-case hex digits that fingerprints are
// may reach a path.
bool is_fingerprint(const std::string& s) {
    if (s.size() != 32) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

bool has_undelivered(const std::vector<DirectChats::Line>& list) {
    for (const auto& l : list)
        if (l.mine && !l.delivered) return true;
    return false;
}

// The lambdas hold the mode by reference, so it must outlive the chats, including their
// destructor, which can still send answers. They look at mode.links on each call, so a missing
// link layer reads as a closed channel, link 0 and state 0.
DirectChatLinks links_of(DirectMode& mode) {
    DirectChatLinks l;
    l.online = [&mode](const std::string& fp) { return mode.online(fp); };
    l.connect = [&mode](const std::string& fp) { mode.connect(fp); };
    l.channel_open = [&mode](uint32_t peer, const std::string& label) {
        return mode.links && mode.links->channel_open(peer, label);
    };
    l.link_id = [&mode](uint32_t peer) { return mode.links ? mode.links->link_id(peer) : 0u; };
    l.state = [&mode](uint32_t peer) { return mode.links ? mode.links->state(peer) : 0u; };
    l.send_text = [&mode](uint32_t peer, const std::string& label, const std::string& text) {
        return mode.links && mode.links->send_text(peer, label, text);
    };
    l.close = [&mode](uint32_t peer) {
        if (mode.links) mode.links->close(peer);
    };
    return l;
}

}  // namespace

DirectChats::DirectChats(DirectMode& mode, const std::string& folder, const std::vector<uint8_t>& secret)
    : DirectChats(mode.contacts, links_of(mode), folder, secret) {}

// The key is derived once, under a label of its own. With an empty secret the key is empty too, so
// sealing is refused and histories stay in memory only.
DirectChats::DirectChats(const ContactBook& book, DirectChatLinks links, const std::string& folder,
                         const std::vector<uint8_t>& secret)
    : book_(book), links_(std::move(links)), folder_(folder),
      key_(direct_files::file_key(secret, crypto::labels::kDirectChatFile)) {}

DirectChats::~DirectChats() {
    // Saving assigns to a key that is already in this map, so the loop's iterators stay valid.
    for (auto& [fp, d] : dirty_)
        if (d) save(fp);
}

std::string DirectChats::chat_path(const std::string& fingerprint) const {
    // An empty path tells load and write that there is no file to touch.
    if (!is_fingerprint(fingerprint)) return {};
    return direct_files::join(direct_files::join(folder_, "chats"), fingerprint + ".dat");
}

std::vector<DirectChats::Line>& DirectChats::loaded(const std::string& fingerprint) {
    auto it = histories_.find(fingerprint);
    if (it == histories_.end()) {
        // Loading creates the map entry even when there is no readable file, so the second lookup
        // finds one.
        load(fingerprint);
        it = histories_.find(fingerprint);
    }
    return it->second;
}

void DirectChats::append_capped(std::vector<Line>& list, Line line) {
    list.push_back(std::move(line));
    // The list grows by one line at a time, so dropping the single oldest one is enough to hold
    // the cap.
    if (list.size() > kMaxLines) list.erase(list.begin());
}

const std::vector<DirectChats::Line>& DirectChats::history(const std::string& fingerprint) { return loaded(fingerprint); }

// Being const, this does not load anything: a history not yet in memory counts as 0.
size_t DirectChats::waiting(const std::string& fingerprint) const {
    auto it = histories_.find(fingerprint);
    if (it == histories_.end()) return 0;
    size_t n = 0;
    for (const auto& l : it->second)
        if (l.mine && !l.delivered) ++n;
    return n;
}

std::vector<DirectChats::Incoming> DirectChats::take_incoming() {
    std::vector<Incoming> out;
    // The swap leaves the queue empty, so a received line is handed out for notification once.
    out.swap(incoming_);
    return out;
}

void DirectChats::load(const std::string& fingerprint) {
    // The entry is made before any check, so each early return below leaves an empty history
    // instead of no history.
    std::vector<Line>& list = histories_[fingerprint];
    list.clear();
    const std::string path = chat_path(fingerprint);
    if (path.empty()) return;
    const std::vector<uint8_t> file = direct_files::read_file(path);
    uint32_t magic = 0;
    if (file.size() >= 4) std::memcpy(&magic, file.data(), 4);
    if (file.size() < 4 || magic != kChatMagic) {
        // A missing file reads as empty and is the normal case for a new contact, so it is not
        // logged.
        if (!file.empty()) log::write(log::Level::Warn, "Direct", "%s is not a chat file", path.c_str());
        return;
    }
    const std::vector<uint8_t> plain =
        key_.empty() ? std::vector<uint8_t>{}
                     : crypto::aes256gcm_decrypt(key_, std::vector<uint8_t>(file.begin() + 4, file.end()), fingerprint);
    // Even a history without lines is sealed with its count, so an empty plaintext can only mean
    // failure.
    if (plain.empty()) {
        log::write(log::Level::Warn, "Direct", "%s does not open with this Direct secret", path.c_str());
        return;
    }
    BinaryReader r(plain);
    const uint32_t count = r.read_u32();
    for (uint32_t i = 0; i < count && !r.failed; ++i) {
        Line l;
        l.id = r.read_string();
        l.mine = r.read_bool();
        l.text = r.read_string();
        l.time_ms = static_cast<int64_t>(r.read_u64());
        l.delivered = r.read_bool();
        // The line being read is dropped, while the complete lines before it are kept.
        if (r.failed) {
            log::write(log::Level::Warn, "Direct", "%s is cut short after %u lines", path.c_str(), i);
            break;
        }
        append_capped(list, std::move(l));
    }
}

void DirectChats::save(const std::string& fingerprint) {
    // Cleared before the write so that the failure branch can set it again.
    dirty_[fingerprint] = false;
    if (!write(fingerprint)) {
        // The lines still owed an answer are not on disk: the write is tried again at the next flush.
        if (unanswered_.count(fingerprint)) dirty_[fingerprint] = true;
        return;
    }
    auto owed = unanswered_.find(fingerprint);
    if (owed == unanswered_.end()) return;
    for (const auto& [peer, id] : owed->second)
        if (links_.send_text) links_.send_text(peer, kCtl, kAckPrefix + id);
    // The answers are dropped whether or not they went out. If one is lost and the contact offers
    // the line again, on_event finds it stored and answers then.
    unanswered_.erase(owed);
}

bool DirectChats::write(const std::string& fingerprint) {
    auto it = histories_.find(fingerprint);
    if (it == histories_.end()) return false;
    const std::string path = chat_path(fingerprint);
    if (path.empty()) return false;
    BinaryWriter w;
    w.write_u32(static_cast<uint32_t>(it->second.size()));
    // The field order and types must match what load reads, as the format carries no field names.
    for (const Line& l : it->second) {
        w.write_string(l.id);
        w.write_bool(l.mine);
        w.write_string(l.text);
        w.write_u64(static_cast<uint64_t>(l.time_ms));
        w.write_bool(l.delivered);
    }
    const std::vector<uint8_t> file = direct_files::seal_file(kChatMagic, key_, w.buffer, fingerprint);
    if (file.empty() || !direct_files::write_file(path, file)) {
        log::write(log::Level::Warn, "Direct", "Could not write %s", path.c_str());
        return false;
    }
    return true;
}

void DirectChats::send(const std::string& fingerprint, const std::string& text) {
    if (text.empty() || !book_.find(fingerprint)) return;
    uint8_t raw[8];
    crypto::random_bytes(raw, sizeof raw);
    Line l;
    // Eight bytes give 16 hex digits, which fit kMaxReceivedId and cannot contain the colon that
    // separates the fields of a chat message.
    l.id = crypto::bytes_to_hex(raw, sizeof raw);
    l.mine = true;
    l.text = text.substr(0, kMaxText);
    // last_now_ is 0 until the first pump, so a line written earlier takes the clock directly.
    l.time_ms = last_now_ != 0 ? last_now_ : now_ms();
    append_capped(loaded(fingerprint), std::move(l));
    dirty_[fingerprint] = true;
}

void DirectChats::clear_history(const std::string& fingerprint) {
    histories_[fingerprint].clear();
    dirty_[fingerprint] = true;
    // Written at once instead of at the next flush; the file is replaced by one holding zero
    // lines, not deleted.
    save(fingerprint);
}

// Returns true once the message has a chat prefix, even if it is malformed or from an unknown
// peer, and false for messages that belong to other handlers.
bool DirectChats::on_event(const P2pLinks::Event& event) {
    if (event.kind != P2pLinks::Event::Message || event.label != kCtl || event.binary) return false;
    const std::string text(event.data.begin(), event.data.end());
    if (text.size() <= 4) return false;
    const bool is_line = text.compare(0, 5, kChatPrefix) == 0;
    const bool is_ack = !is_line && text.size() >= 8 && text.compare(0, 8, kAckPrefix) == 0;
    if (!is_line && !is_ack) return false;

    const DirectContact* contact = nullptr;
    // The event carries only a peer number, so the number is derived again from each contact's
    // keys until one matches.
    for (const DirectContact& c : book_.contacts) {
        if (direct_peer_id(DirectIdentity::fingerprint_of(c.sign_pub, c.dh_pub)) == event.user) {
            contact = &c;
            break;
        }
    }
    if (!contact) return true;
    const std::string fp = DirectIdentity::fingerprint_of(contact->sign_pub, contact->dh_pub);
    // Inserting into a std::map does not move its elements, so this reference stays valid below.
    std::vector<Line>& list = loaded(fp);

    if (is_line) {
        // The text is split at the first two colons after the prefix only, so the message itself
        // may contain colons. For "chat:ab12:1700:hi:you", second is 9 and third is 14, giving id
        // "ab12", time 1700 and text "hi:you".
        const size_t second = text.size() > 5 ? text.find(':', 5) : std::string::npos;
        if (second == std::string::npos || second + 1 >= text.size()) return true;
        const size_t third = text.find(':', second + 1);
        if (third == std::string::npos) return true;
        const std::string id = text.substr(5, std::min(second - 5, kMaxReceivedId));
        uint64_t time = 0;
        for (size_t i = second + 1; i < third && text[i] >= '0' && text[i] <= '9'; ++i)
            time = time * 10 + static_cast<uint64_t>(text[i] - '0');
        // The answer makes the contact stop offering the line, so it waits until the line is on
        // disk: a line answered and then lost to a crash would be gone on both sides.
        bool stored = false;
        for (const Line& l : list) stored = stored || (!l.mine && l.id == id);
        // A stored line in a clean history is already on disk, so a repeated offer is answered
        // right away and not added twice.
        if (stored && !dirty_[fp]) {
            links_.send_text(event.user, kCtl, kAckPrefix + id);
            return true;
        }
        auto& owed = unanswered_[fp];
        const std::pair<uint32_t, std::string> answer{event.user, id};
        if (stored) {
            // The line is stored but its history is not yet written; a repeat on the same peer
            // must not queue a second answer.
            if (std::find(owed.begin(), owed.end(), answer) == owed.end()) owed.push_back(answer);
            return true;
        }
        owed.push_back(answer);
        if (owed.size() > kMaxLines) owed.erase(owed.begin());
        // A time that is absent or over 24 hours ahead becomes the last pump time. With last_now_
        // at 1000000, values up to 87400000 are kept. Old times are kept too, so the list is in
        // arrival order, not time order.
        if (time == 0 || time > static_cast<uint64_t>(last_now_) + kFutureSlackMs) time = static_cast<uint64_t>(last_now_);
        Line l;
        l.id = id;
        l.text = text.substr(third + 1, kMaxText);
        l.time_ms = static_cast<int64_t>(time);
        // Must come before the append, which moves the line and its text away.
        incoming_.push_back({fp, l.text});
        append_capped(list, std::move(l));
        dirty_[fp] = true;
        return true;
    }

    const std::string id = text.substr(8);
    for (Line& l : list) {
        // Delivered lines are skipped, so a repeated answer changes nothing and causes no write.
        if (l.mine && !l.delivered && l.id == id) {
            l.delivered = true;
            dirty_[fp] = true;
            sent_on_.erase(id);
        }
    }
    return true;
}

void DirectChats::pump(int64_t now) {
    last_now_ = now;
    // Loading every contact's history up front lets lines left undelivered by an earlier run be
    // offered again.
    for (const DirectContact& c : book_.contacts) {
        const std::string fp = DirectIdentity::fingerprint_of(c.sign_pub, c.dh_pub);
        if (!histories_.count(fp)) load(fp);
    }
    for (auto& [fp, list] : histories_) {
        // With nothing to deliver, no connection is attempted for the contact.
        if (!has_undelivered(list)) continue;
        const uint32_t peer = direct_peer_id(fp);
        if (links_.channel_open(peer, kCtl)) {
            const uint32_t link = links_.link_id(peer);
            for (const Line& l : list) {
                if (!l.mine || l.delivered) continue;
                auto sent = sent_on_.find(l.id);
                // A line is offered once per link. Sent on link 3, it is skipped while the link is
                // 3 and offered again when the link becomes 4. A failed send is not recorded, so
                // the next pump retries it.
                if ((sent == sent_on_.end() ? 0u : sent->second) == link) continue;
                if (links_.send_text(peer, kCtl, kChatPrefix + l.id + ":" + std::to_string(l.time_ms) + ":" + l.text))
                    sent_on_[l.id] = link;
            }
        } else if (links_.online(fp)) {
            const uint32_t st = links_.state(peer);
            auto last = last_connect_.find(fp);
            // A contact not tried before counts as tried at time 0, so the first attempt passes
            // once now reaches 15000.
            const int64_t since = now - (last == last_connect_.end() ? 0 : last->second);
            if (st != P2pLinks::Connecting && st != P2pLinks::Connected && since >= kReconnectMs) {
                last_connect_[fp] = now;
                // What remains of the previous link is closed before a new attempt starts.
                links_.close(peer);
                links_.connect(fp);
            }
        }
    }
    // Changes are gathered into one write per history, so the answer to a received line usually
    // waits for this flush.
    if (now - last_save_ >= kFlushMs) {
        last_save_ = now;
        for (auto& [fp, d] : dirty_)
            if (d) save(fp);
    }
}

}  // namespace quarn::client
