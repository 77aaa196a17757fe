/*
 * Tracks which of the users given to update can be reached directly over their peer links, and
 * sends each outgoing datagram to those. update and on_event work on wanted, flags and voice_on,
 * which have no lock, so they belong on one thread; what send and the packet sink need is
 * published into Shared under its mutex. update has to be called repeatedly, because each pass
 * takes a link just as far as it is ready: open the channel, announce, then count the peer as
 * direct.
 */
#include "client/p2p/p2p_voice_path.h"

#include <algorithm>
#include <cstdio>

namespace quarn::client {

namespace {
const std::string kVoice = "voice";
const std::string kCtl = "ctl";

bool contains(const std::vector<uint32_t>& v, uint32_t x) { return std::find(v.begin(), v.end(), x) != v.end(); }

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

P2pVoicePath::P2pVoicePath(P2pLinks& l, uint32_t self, std::function<void(const uint8_t*, size_t)> on_packet)
    : links(l), self_id(self), shared(std::make_shared<Shared>()) {
    shared->on_packet = std::move(on_packet);
    // The sink holds Shared weakly, so a packet that arrives after this object is gone finds
    // nothing to lock and is dropped.
    std::weak_ptr<Shared> weak = shared;
    links.set_packet_sink(kVoice, [weak](uint32_t user, const uint8_t* data, size_t size) {
        if (user == 0) return;
        auto s = weak.lock();
        if (!s) return;
        {
            // The lock covers just the membership test; on_packet runs after it is released, so
            // the callback may itself call send, which takes the same mutex.
            std::lock_guard lock(s->mutex);
            if (!contains(s->wanted, user)) return;
        }
        s->packets_received.fetch_add(1);
        if (s->on_packet) s->on_packet(data, size);
    });
}

P2pVoicePath::~P2pVoicePath() {
    links.set_packet_sink(kVoice, nullptr);
    for (uint32_t user : wanted) links.send_text(user, kCtl, "voice-off");
}

void P2pVoicePath::update(const std::vector<uint32_t>& users) {
    for (uint32_t user : wanted) {
        if (contains(users, user)) continue;
        links.send_text(user, kCtl, "voice-off");
        // The side with the lower id opens and closes the voice channel, so the two ends don't
        // both create one: between 5 and 9, 5 opens it and 9 waits.
        if (self_id < user) links.close_channel(user, kVoice);
        flags.erase(user);
    }
    wanted = users;
    std::vector<uint32_t> direct;
    for (uint32_t user : wanted) {
        Pair& p = flags[user];
        if (links.state(user) != P2pLinks::Connected) {
            // With the link down both flags start over, so the next connection opens the channel
            // and announces again.
            p = Pair{};
            continue;
        }
        if (links.channel_open(user, kVoice)) {
            // announced takes the result of send_text, so a failed announcement is tried again on
            // the next update.
            if (!p.announced && links.channel_open(user, kCtl)) p.announced = links.send_text(user, kCtl, "voice-on");
            if (voice_on.count(user)) direct.push_back(user);
        } else if (self_id < user && !p.opened) {
            p.opened = links.open_channel(user, kVoice, false);
        }
    }
    std::lock_guard lock(shared->mutex);
    shared->wanted = wanted;
    shared->direct = std::move(direct);
}

// Takes the user out of direct at once, so send stops trying them before the next update, and
// drops their voice-on, which they must then say again.
void P2pVoicePath::forget(uint32_t user) {
    {
        std::lock_guard lock(shared->mutex);
        auto& d = shared->direct;
        d.erase(std::remove(d.begin(), d.end(), user), d.end());
    }
    flags[user] = Pair{};
    voice_on.erase(user);
}

bool P2pVoicePath::on_event(const P2pLinks::Event& ev) {
    using E = P2pLinks::Event;
    if (ev.kind == E::Message && ev.label == kCtl && !ev.binary) {
        const std::string text(ev.data.begin(), ev.data.end());
        if (text == "voice-on") {
            voice_on.insert(ev.user);
            return true;
        }
        if (text == "voice-off") {
            voice_on.erase(ev.user);
            std::lock_guard lock(shared->mutex);
            auto& d = shared->direct;
            d.erase(std::remove(d.begin(), d.end(), ev.user), d.end());
            return true;
        }
        return false;
    }
    // forget writes flags[user]; testing known first keeps it from adding entries for users that
    // have none.
    const bool known = flags.count(ev.user) != 0;
    if ((ev.kind == E::ChannelOpen || ev.kind == E::ChannelClosed) && ev.label == kVoice) {
        if (ev.kind == E::ChannelClosed && known) forget(ev.user);
        return true;
    }
    if ((ev.kind == E::Failed || ev.kind == E::Closed) && known) forget(ev.user);
    return false;
}

// True when each wanted user took the packet: with three wanted and two direct, it sends two
// copies and returns false.
bool P2pVoicePath::send(const uint8_t* data, size_t size) {
    // A short copy under the lock; sending happens outside it. The small buffer keeps the
    // common one- or two-peer case free of allocation.
    uint32_t local[8];
    std::vector<uint32_t> more;
    size_t count = 0, wanted_count = 0;
    {
        std::lock_guard lock(shared->mutex);
        count = shared->direct.size();
        wanted_count = shared->wanted.size();
        if (count <= std::size(local))
            std::copy(shared->direct.begin(), shared->direct.end(), local);
        else
            more = shared->direct;
    }
    if (count == 0) return false;
    const uint32_t* users = more.empty() ? local : more.data();
    size_t ok = 0;
    for (size_t i = 0; i < count; ++i)
        if (links.send(users[i], kVoice, data, size)) ++ok;
    // Counts datagrams, not copies: one that reached three peers adds one.
    if (ok > 0) shared->packets_sent.fetch_add(1);
    return ok == wanted_count;
}

bool P2pVoicePath::direct() const {
    std::lock_guard lock(shared->mutex);
    return !shared->wanted.empty() && shared->direct.size() == shared->wanted.size();
}

size_t P2pVoicePath::direct_count() const {
    std::lock_guard lock(shared->mutex);
    return shared->direct.size();
}

void P2pVoicePath::reset(uint32_t user) { flags[user] = Pair{}; }

std::string P2pVoicePath::stream_on_text(const Stream& s) {
    std::string out = "stream-on:";
    static const char* digits = "0123456789abcdef";
    for (uint8_t b : s.token) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    out += ":" + std::to_string(s.width) + ":" + std::to_string(s.height) + ":" + std::to_string(s.codec) + ":" +
           (s.has_audio ? "1" : "0");
    return out;
}

bool P2pVoicePath::parse_stream_on(const std::string& text, Stream* out) {
    // 43 is the 10-character prefix, 32 hex digits and at least one character more, so the fixed
    // offsets below stay inside the text.
    if (text.size() < 43 || text.compare(0, 10, "stream-on:") != 0) return false;
    Stream s;
    for (size_t i = 0; i < 16; ++i) {
        int hi = hex_digit(text[10 + 2 * i]), lo = hex_digit(text[11 + 2 * i]);
        if (hi < 0 || lo < 0) return false;
        s.token[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    unsigned w = 0, h = 0, codec = 0, audio = 0;
    if (std::sscanf(text.c_str() + 42, ":%u:%u:%u:%u", &w, &h, &codec, &audio) != 4) return false;
    // The range check comes before the casts, which would wrap: 65537 would turn into a width of
    // 1.
    if (w < 1 || w > 7680 || h < 1 || h > 7680 || codec > 255) return false;
    s.width = static_cast<uint16_t>(w);
    s.height = static_cast<uint16_t>(h);
    s.codec = static_cast<uint8_t>(codec);
    s.has_audio = audio != 0;
    if (out) *out = s;
    return true;
}

}  // namespace quarn::client
