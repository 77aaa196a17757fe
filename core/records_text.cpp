#include "core/records_text.h"

namespace quarn {

// ---------------------------------------------------------------------------
// Shared nested records

void serialize(BinaryWriter& w, const MessageSignature& v) {
    w.write_bytes(v.signer_key);
    w.write_bytes(v.signature);
    w.write_i64(v.signed_at);
    w.write_bytes(v.digests);
}

bool deserialize_signature(BinaryReader& r, MessageSignature& v) {
    r.read_bytes_into(v.signer_key);
    if (r.failed) return false;
    r.read_bytes_into(v.signature);
    if (r.failed) return false;
    v.signed_at = r.read_i64();
    if (r.failed) return false;
    r.read_bytes_into(v.digests);
    return !r.failed;
}

void serialize(BinaryWriter& w, const EmbedField& v) {
    w.write_string(v.name);
    w.write_string(v.value);
    w.write_u8(v.is_inline ? 1 : 0);
}

bool deserialize(BinaryReader& r, EmbedField& v) {
    r.read_string_into(v.name);
    if (r.failed) return false;
    r.read_string_into(v.value);
    if (r.failed) return false;
    v.is_inline = r.read_u8() != 0;
    return !r.failed;
}

void serialize_embed(BinaryWriter& w, const MessageEmbed& v) {
    w.write_string(v.title);
    w.write_string(v.description);
    w.write_u32(v.color);
    w.write_string(v.aux_text);
    w.write_string(v.footer);
    write_list(w, v.fields);
}

bool deserialize_embed(BinaryReader& r, MessageEmbed& v) {
    r.read_string_into(v.title);
    if (r.failed) return false;
    r.read_string_into(v.description);
    if (r.failed) return false;
    v.color = r.read_u32();
    if (r.failed) return false;
    r.read_string_into(v.aux_text);
    if (r.failed) return false;
    r.read_string_into(v.footer);
    if (r.failed) return false;
    return read_list(r, v.fields);
}

void serialize(BinaryWriter& w, const AttachmentInfo& v) {
    w.write_u64(v.media_id);
    w.write_string(v.file_name);
    w.write_string(v.mime_type);
    w.write_bool(v.encrypted);
    w.write_bytes(v.aux_data);
    w.write_u64(v.aux_value);
}

bool deserialize(BinaryReader& r, AttachmentInfo& v) {
    v.media_id = r.read_u64();
    if (r.failed) return false;
    r.read_string_into(v.file_name);
    if (r.failed) return false;
    r.read_string_into(v.mime_type);
    if (r.failed) return false;
    v.encrypted = r.read_bool();
    if (r.failed) return false;
    r.read_bytes_into(v.aux_data);
    if (r.failed) return false;
    v.aux_value = r.read_u64();
    return !r.failed;
}

void serialize(BinaryWriter& w, const ReactionInfo& v) {
    w.write_string(v.emoji);
    w.write_u16(v.count);
    write_list(w, v.user_ids);
}

bool deserialize(BinaryReader& r, ReactionInfo& v) {
    r.read_string_into(v.emoji);
    if (r.failed) return false;
    v.count = r.read_u16();
    if (r.failed) return false;
    return read_list(r, v.user_ids);
}

void serialize(BinaryWriter& w, const PostRef& v) {
    w.write_u64(v.message_id);
    w.write_u32(v.author_id);
    w.write_string(v.author_name);
    w.write_string(v.excerpt);
}

bool deserialize(BinaryReader& r, PostRef& v) {
    v.message_id = r.read_u64();
    if (r.failed) return false;
    v.author_id = r.read_u32();
    if (r.failed) return false;
    r.read_string_into(v.author_name);
    if (r.failed) return false;
    r.read_string_into(v.excerpt);
    return !r.failed;
}

}  // namespace quarn
