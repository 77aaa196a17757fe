// Records of channel text messages: sending, broadcasts, history, typing, pins, search,
// read markers, catch-up events, reactions, edits, deletes and peeks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/binary_io.h"

namespace quarn {

// ---------------------------------------------------------------------------
// Shared nested records

// An unsigned message carries four empty or zero fields.
struct MessageSignature {
    std::vector<uint8_t> signer_key;
    std::vector<uint8_t> signature;
    int64_t signed_at = 0;
    std::vector<uint8_t> digests;  // one 32-byte digest per attachment, concatenated
};
void serialize(BinaryWriter& w, const MessageSignature& v);
bool deserialize_signature(BinaryReader& r, MessageSignature& v);
inline bool deserialize(BinaryReader& r, MessageSignature& v) { return deserialize_signature(r, v); }

struct EmbedField {
    std::string name;
    std::string value;
    bool is_inline = false;  // wire name "inline"
};
void serialize(BinaryWriter& w, const EmbedField& v);
bool deserialize(BinaryReader& r, EmbedField& v);

struct MessageEmbed {
    std::string title;
    std::string description;
    uint32_t color = 0;  // 0xRRGGBB, 0 = the view's default
    std::string aux_text;
    std::string footer;
    std::vector<EmbedField> fields;
};
void serialize_embed(BinaryWriter& w, const MessageEmbed& v);
bool deserialize_embed(BinaryReader& r, MessageEmbed& v);
inline void serialize(BinaryWriter& w, const MessageEmbed& v) { serialize_embed(w, v); }
inline bool deserialize(BinaryReader& r, MessageEmbed& v) { return deserialize_embed(r, v); }

struct AttachmentInfo {
    uint64_t media_id = 0;
    std::string file_name;
    std::string mime_type;
    bool encrypted = false;
    std::vector<uint8_t> aux_data;
    uint64_t aux_value = 0;
};
void serialize(BinaryWriter& w, const AttachmentInfo& v);
bool deserialize(BinaryReader& r, AttachmentInfo& v);

struct ReactionInfo {
    std::string emoji;
    uint16_t count = 0;
    std::vector<uint32_t> user_ids;
};
void serialize(BinaryWriter& w, const ReactionInfo& v);
bool deserialize(BinaryReader& r, ReactionInfo& v);

struct PostRef {
    uint64_t message_id = 0;
    uint32_t author_id = 0;
    std::string author_name;
    std::string excerpt;
};
void serialize(BinaryWriter& w, const PostRef& v);
bool deserialize(BinaryReader& r, PostRef& v);

}  // namespace quarn
