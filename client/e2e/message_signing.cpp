/*
 * Signs what the user sends and judges what arrives. sign_message and sign_edit ask may_sign first
 * and then share make_signature, which fills the record only on success. signature_view goes the
 * other way: it verifies a message, reports the outcome to the signing key book and turns the
 * book's answer into the badge's fields. The AppState members at the end pass on to the free
 * functions, without a lookup for file digests.
 */
#include "client/e2e/message_signing.h"

#include <algorithm>

#include "client/state/app_state.h"
#include "core/crypto.h"
#include "core/message_signature.h"

namespace quarn::client {

namespace {

using Kind = SigningKeyBook::EventKind;

// An absent or cut-off key turns signing off without an error, just as the setting does.
bool may_sign(const AppState& state) {
    return state.sign_messages && state.own_signing_secret_key.size() == crypto::kEd25519KeySize &&
           state.own_signing_public_key.size() == crypto::kEd25519KeySize;
}

// Only a full signature is attached; anything else leaves the fields as they were (empty).
bool make_signature(const AppState& state, uint32_t channel_id, uint64_t reply_to_id, uint64_t message_id,
                    const std::string& text, const std::vector<uint8_t>& digests, MessageSignature& out) {
    // Read once: the same time must stand in the payload and in the record, or the signature would
    // not match when checked.
    const int64_t signed_at = state.now();
    const std::vector<uint8_t> payload =
        message_signature_payload(channel_id, state.own_user_id, reply_to_id, message_id, signed_at, text, digests);
    std::vector<uint8_t> signature = crypto::ed25519_sign(state.own_signing_secret_key, payload);
    if (signature.size() != crypto::kEd25519SignatureSize) return false;
    out.signer_key = state.own_signing_public_key;
    out.signature = std::move(signature);
    out.signed_at = signed_at;
    out.digests = digests;
    return true;
}

}  // namespace

void sign_message(const AppState& state, TextMessageSend& send, const std::string& text,
                  const std::vector<uint8_t>& digests) {
    // Three attachments need exactly 3 x 32 = 96 digest bytes; a message without any needs none.
    if (!may_sign(state) || digests.size() != crypto::kSha256Size * send.attachment_ids.size()) return;
    // The message id is signed as 0 here, while sign_edit signs the real id.
    make_signature(state, send.channel_id, send.reply_to_id, 0, text, digests, send.signature);
}

void sign_edit(const AppState& state, MessageEditRequest& request) {
    if (!may_sign(state)) return;
    // The reply target and the attachments come from the loaded message, so an edit of one that is
    // not loaded stays unsigned.
    const TextMessageBroadcast* edited = state.find_channel_message(request.channel_id, request.message_id);
    if (!edited) return;
    std::vector<uint8_t> digests;
    if (!edited->attachments.empty()) {
        // The files cannot be re-hashed here; their digests are reused only from an own signature.
        if (edited->signature.signer_key != state.own_signing_public_key ||
            edited->signature.digests.size() != crypto::kSha256Size * edited->attachments.size())
            return;
        digests = edited->signature.digests;
    }
    make_signature(state, request.channel_id, edited->reply_to_id, request.message_id, request.content, digests,
                   request.signature);
}

SignatureView signature_view(AppState& state, const TextMessageBroadcast& m, const FileDigestLookup& file_sha256) {
    SignatureView view;
    if (m.signature.signature.empty()) return view;
    // These texts stand in for content that was not decrypted. The signature covers the real text,
    // so checking it here would record a bad signature against the sender.
    if (!m.encrypted_content.empty() && (m.content == "[decryption failed]" || m.content == "[encrypted - no key]"))
        return view;
    const int64_t now = state.now();
    auto& derived = const_cast<AppState::MessageDerived&>(state.derived_for(m));
    // Below 0 means not verified yet, 1 good, 0 bad. Only this result is cached; the notes to the
    // book below are made on each call.
    if (derived.signature_state < 0) derived.signature_state = verify_message_signature(m) ? 1 : 0;
    SigningKeyBook& book = state.signing_key_book;
    const std::vector<uint8_t>& key = m.signature.signer_key;
    if (derived.signature_state == 0) {
        view.state = SignatureState::Mismatch;
        // A bad signature does not prove who holds the key, so it must not reach note_good, and
        // the key fields of the view stay at zero.
        book.note_problem(m.sender_id, m.sender_name, Kind::BadSignature, key, m.message_id, m.channel_id, now);
        return view;
    }
    // An edit is signed anew, so its signing time is measured against the time of the edit.
    const int64_t t = m.edited && m.edited_at != 0 ? m.edited_at : m.timestamp;
    const SigningKeyBook::KeyRecord& rec =
        book.note_good(m.sender_id, m.sender_name, key, m.message_id, m.channel_id, now, t);
    view.key_first_seen = rec.first_seen;
    view.key_messages = rec.messages;
    view.key_verified = rec.verified;
    if (rec.trusted) {
        view.state = SignatureState::TrustedKey;
        view.first_with_key = m.message_id == rec.first_message;
    } else {
        view.state = SignatureState::UntrustedKey;
        view.other_key_verified = book.has_verified(m.sender_id);
    }
    // 600000 ms is ten minutes. Signed 11 minutes before the message's time, the skew is 660000
    // and is flagged; exactly 600000 is not.
    const int64_t skew = t - m.signature.signed_at;
    view.far_off_time = skew > kFarOffTimeMs || skew < -kFarOffTimeMs;
    if (view.far_off_time)
        book.note_problem(m.sender_id, m.sender_name, Kind::FarOffTime, key, m.message_id, m.channel_id, now);
    view.files = static_cast<uint32_t>(m.attachments.size());
    for (size_t i = 0; i < m.attachments.size() && file_sha256; ++i) {
        const std::vector<uint8_t> actual = file_sha256(m.attachments[i].media_id);
        // A file whose digest is not known yet counts as neither, so matched and mismatched
        // together can be less than files.
        if (actual.empty()) continue;
        // Digests lie end to end in attachment order: index 2 uses bytes 64 to 95 and needs a list
        // of at least 96. A shorter list counts as a mismatch.
        const size_t at = i * crypto::kSha256Size;
        const bool same = actual.size() == crypto::kSha256Size && m.signature.digests.size() >= at + crypto::kSha256Size &&
                          std::equal(actual.begin(), actual.end(), m.signature.digests.begin() + long(at));
        if (same) ++view.files_matched;
        else ++view.files_mismatched;
    }
    if (view.files_mismatched > 0)
        book.note_problem(m.sender_id, m.sender_name, Kind::BadFile, key, m.message_id, m.channel_id, now);
    return view;
}

// Signed, webhook, forwarded and own messages are left out before the book is asked, so they are
// not noted there as unsigned.
bool unsigned_warning(AppState& state, const TextMessageBroadcast& m) {
    if (!state.warn_unsigned || !m.signature.signature.empty() || m.from_webhook || m.forwarded_message_id != 0 ||
        m.sender_id == state.own_user_id)
        return false;
    return state.signing_key_book.note_unsigned(m.sender_id, m.sender_name, m.message_id, m.channel_id, m.timestamp,
                                                state.now());
}

}  // namespace quarn::client

// ---------------------------------------------------------------------------
// The same operations as members of the model, as the views and the upload pump call them.

namespace quarn::client {

void AppState::sign_message(TextMessageSend& send, const std::string& text, const std::vector<uint8_t>& digests) const {
    // The client:: prefix is needed: inside the member, the bare name would find the member
    // itself.
    client::sign_message(*this, send, text, digests);
}

void AppState::sign_edit(MessageEditRequest& request) const { client::sign_edit(*this, request); }

// File digests join once the media cache reports them.
SignatureView AppState::signature_view(const TextMessageBroadcast& message) {
    return client::signature_view(*this, message);
}

bool AppState::unsigned_warning(const TextMessageBroadcast& message) { return client::unsigned_warning(*this, message); }

}  // namespace quarn::client
