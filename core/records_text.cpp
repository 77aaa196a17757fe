#include "core/records_text.h"

namespace quarn {

// RawWriter's writes on a bare pointer, for the long run of fields in a message: a RawWriter's
// pointer lives in memory that every byte store may alias, so each field would load and store it
// again, where a local pointer stays in a register. Each returns the pointer past what it wrote.
namespace {
namespace raw {
template <class T>
inline uint8_t* put(uint8_t* p, T v) {
    static_assert(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>);
    std::memcpy(p, &v, sizeof(T));
    return p + sizeof(T);
}
inline uint8_t* put_bool(uint8_t* p, bool v) {
    *p = v ? 1 : 0;
    return p + 1;
}
inline uint8_t* put_string(uint8_t* p, const std::string& s) {
    const size_t k = text_length(s);
    p = put(p, static_cast<uint16_t>(k));
    if (k) std::memcpy(p, s.data(), k);
    return p + k;
}
inline uint8_t* put_bytes(uint8_t* p, const std::vector<uint8_t>& v) {
    p = put(p, static_cast<uint32_t>(v.size()));
    if (!v.empty()) std::memcpy(p, v.data(), v.size());
    return p + v.size();
}
}  // namespace raw
}  // namespace

// Messages are the bulk of what is sent and received, so their records are sized first and then
// written raw into one resize (write_sized); each wire_size here sits beside the writer it must match.

// ---------------------------------------------------------------------------
// Sending and broadcast

// A message's lists are mostly empty: sized here without a call, as put_list writes them. The
// field-list size of an element record is not inlined, and a call per list per message showed in
// every page's encode.
template <class T>
static size_t list_size(const std::vector<T>& v) {
    return v.empty() ? sizeof(uint16_t) : list_wire_size(v);
}
static size_t wire_size(const TextMessageBroadcast& v) {
    return 8 + 4 + 4 + wire_size(v.sender_name) + wire_size(v.content) + 8 + 8 + wire_size(v.reply_author) +
           wire_size(v.reply_excerpt) + list_size(v.attachments) + wire_size(v.encrypted_content) +
           list_size(v.reactions) + 1 + 1 + list_size(v.embeds) + 8 + 8 + 4 + wire_size(v.forwarded_author) + 1 +
           1 + wire_size(v.signature) + list_size(v.post_refs);
}
// The bulk of every page: its fields go through a local pointer (see raw::put), and the lists,
// mostly empty, through a RawWriter of their own.
template <class T>
static uint8_t* put_list(uint8_t* p, const std::vector<T>& v) {
    if (v.empty()) return raw::put(p, uint16_t{0});
    RawWriter w{p};
    write_list(w, v);
    return w.p;
}
static void serialize(RawWriter& w, const TextMessageBroadcast& v) {
    uint8_t* p = w.p;
    p = raw::put(p, v.message_id);
    p = raw::put(p, v.channel_id);
    p = raw::put(p, v.sender_id);
    p = raw::put_string(p, v.sender_name);
    p = raw::put_string(p, v.content);
    p = raw::put(p, v.timestamp);
    p = raw::put(p, v.reply_to_id);
    p = raw::put_string(p, v.reply_author);
    p = raw::put_string(p, v.reply_excerpt);
    p = put_list(p, v.attachments);
    p = raw::put_bytes(p, v.encrypted_content);
    p = put_list(p, v.reactions);
    p = raw::put_bool(p, v.edited);
    p = raw::put_bool(p, v.pinned);
    p = put_list(p, v.embeds);
    p = raw::put(p, v.edited_at);
    p = raw::put(p, v.forwarded_message_id);
    p = raw::put(p, v.forwarded_channel_id);
    p = raw::put_string(p, v.forwarded_author);
    p = raw::put_bool(p, v.silent);
    p = raw::put_bool(p, v.from_webhook);
    const MessageSignature& s = v.signature;
    p = raw::put_bytes(p, s.signer_key);
    p = raw::put_bytes(p, s.signature);
    p = raw::put(p, s.signed_at);
    p = raw::put_bytes(p, s.digests);
    w.p = put_list(p, v.post_refs);
}
void serialize(BinaryWriter& w, const TextMessageBroadcast& v) { write_sized(w, v); }

bool deserialize(BinaryReader& r, TextMessageBroadcast& v) {
    if (!read_elem(r, v.message_id)) return false;
    if (!read_elem(r, v.channel_id)) return false;
    if (!read_elem(r, v.sender_id)) return false;
    if (!read_elem(r, v.sender_name)) return false;
    if (!read_elem(r, v.content)) return false;
    if (!read_elem(r, v.timestamp)) return false;
    if (!read_elem(r, v.reply_to_id)) return false;
    if (!read_elem(r, v.reply_author)) return false;
    if (!read_elem(r, v.reply_excerpt)) return false;
    if (!read_list(r, v.attachments)) return false;
    if (!read_elem(r, v.encrypted_content)) return false;
    if (!read_list(r, v.reactions)) return false;

    if (r.at_end()) return true;
    if (!read_elem(r, v.edited)) return false;
    if (r.at_end()) return true;
    if (!read_elem(r, v.pinned)) return false;
    if (r.at_end()) return true;
    // A lone byte skips both the embeds and edited_at; the forward fields then see it.
    if (r.remaining() >= 2) {
        if (!read_list(r, v.embeds)) return false;
        if (r.at_end()) return true;
        if (r.remaining() >= 8) {
            if (!read_elem(r, v.edited_at)) return false;
            if (r.at_end()) return true;
        }
    }
    if (r.remaining() >= 8) {
        if (!read_elem(r, v.forwarded_message_id)) return false;
        if (r.at_end()) return true;
    }
    if (r.remaining() >= 4) {
        if (!read_elem(r, v.forwarded_channel_id)) return false;
        if (r.at_end()) return true;
    }
    if (!read_elem(r, v.forwarded_author)) return false;
    if (r.at_end()) return true;
    if (!read_elem(r, v.silent)) return false;
    if (r.at_end()) return true;
    if (!read_elem(r, v.from_webhook)) return false;
    if (r.at_end()) return true;
    if (!deserialize(r, v.signature)) return false;
    // A single trailing byte cannot hold a count and is ignored.
    if (r.remaining() < 2) return true;
    return read_list(r, v.post_refs);
}

// ---------------------------------------------------------------------------
// History, typing, pins and search

// Page responses are sized whole, so that encoding one allocates once.
static size_t wire_size(const TextMessageHistoryResponse& v) { return 4 + list_wire_size(v.messages); }
static void serialize(RawWriter& w, const TextMessageHistoryResponse& v) {
    w.write_u32(v.channel_id);
    write_list(w, v.messages);
}
void serialize(BinaryWriter& w, const TextMessageHistoryResponse& v) { write_sized(w, v); }

bool deserialize(BinaryReader& r, TextMessageHistoryResponse& v) {
    if (!read_elem(r, v.channel_id)) return false;
    return read_list(r, v.messages);
}

static size_t wire_size(const PinnedMessagesResponse& v) { return 4 + list_wire_size(v.messages); }
static void serialize(RawWriter& w, const PinnedMessagesResponse& v) {
    w.write_u32(v.channel_id);
    write_list(w, v.messages);
}
void serialize(BinaryWriter& w, const PinnedMessagesResponse& v) { write_sized(w, v); }

bool deserialize(BinaryReader& r, PinnedMessagesResponse& v) {
    if (!read_elem(r, v.channel_id)) return false;
    return read_list(r, v.messages);
}

static size_t wire_size(const MessageSearchResponse& v) { return wire_size(v.query) + list_wire_size(v.results); }
static void serialize(RawWriter& w, const MessageSearchResponse& v) {
    w.write_string(v.query);
    write_list(w, v.results);
}
void serialize(BinaryWriter& w, const MessageSearchResponse& v) { write_sized(w, v); }

bool deserialize(BinaryReader& r, MessageSearchResponse& v) {
    if (!read_elem(r, v.query)) return false;
    return read_list(r, v.results);
}

// ---------------------------------------------------------------------------
// Read markers and catch-up

static size_t wire_size(const ChannelBacklogSinceResponse& v) { return 4 + list_wire_size(v.messages) + 1 + 8; }
static void serialize(RawWriter& w, const ChannelBacklogSinceResponse& v) {
    w.write_u32(v.channel_id);
    write_list(w, v.messages);
    w.write_bool(v.has_more);
    w.write_u64(v.aux_value);
}
void serialize(BinaryWriter& w, const ChannelBacklogSinceResponse& v) { write_sized(w, v); }

bool deserialize(BinaryReader& r, ChannelBacklogSinceResponse& v) {
    if (!read_elem(r, v.channel_id)) return false;
    if (!read_list(r, v.messages)) return false;
    if (!read_elem(r, v.has_more)) return false;
    return read_elem(r, v.aux_value);
}

// ---------------------------------------------------------------------------
// Deletes and edits

// ---------------------------------------------------------------------------
// Peeks

void serialize(BinaryWriter& w, const MessagePeekResponse& v) {
    w.write_u32(v.channel_id);
    w.write_u64(v.message_id);
    w.write_u8(v.status);
    if (v.status == kPeekFound) serialize(w, v.message);
}

bool deserialize(BinaryReader& r, MessagePeekResponse& v) {
    if (!read_elem(r, v.channel_id)) return false;
    if (!read_elem(r, v.message_id)) return false;
    if (!read_elem(r, v.status)) return false;
    if (v.status != kPeekFound) return true;
    return deserialize(r, v.message);
}

}  // namespace quarn
