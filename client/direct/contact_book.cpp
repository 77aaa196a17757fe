/*
 * Turns the in-memory contact list into one encrypted file and back. `load` has to come first,
 * because it stores the folder and the secret from which `save` builds its path and key. `add` and
 * `remove` change only the list in memory, so a change reaches the disk with the next `save`.
 * Entries are matched by a fingerprint computed from their two public keys, so contacts who share
 * a name stay apart.
 */
#include "client/direct/contact_book.h"

#include <cstring>

#include "client/direct/direct_files.h"
#include "client/direct/direct_identity.h"
#include "core/binary_io.h"
#include "core/crypto.h"
#include "core/crypto_labels.h"
#include "core/log.h"

namespace quarn::client {

namespace {

constexpr uint32_t kContactsMagic = 0x4A434231;  // "JCB1"
constexpr char kFileName[] = "contacts.dat";

std::string contacts_label() {
    return std::string(crypto::labels::kDirectFilePrefix) + std::string(crypto::labels::kDirectContactsWord);
}

}  // namespace

bool ContactBook::load(const std::string& folder, const std::vector<uint8_t>& secret_in) {
    dir = folder;
    secret = secret_in;
    // Emptied before the first check and filled again only at the very end, so each early return
    // leaves an empty list.
    contacts.clear();
    const std::string path = direct_files::join(folder, kFileName);
    switch (direct_files::file_presence(path)) {
        case direct_files::Presence::Missing:
            return true;
        case direct_files::Presence::Unknown:
            log::write(log::Level::Error, "Direct", "Cannot tell whether %s exists; leaving it alone", path.c_str());
            return false;
        case direct_files::Presence::Present:
            break;
    }
    const std::vector<uint8_t> file = direct_files::read_file(path);
    uint32_t magic = 0;
    // The size is tested before the copy, since taking four bytes from a shorter file would read
    // past its end.
    if (file.size() > 3) std::memcpy(&magic, file.data(), 4);
    if (file.size() <= 3 || magic != kContactsMagic) {
        log::write(log::Level::Warn, "Direct", "%s is not a contacts file", path.c_str());
        return false;
    }
    // `save` seals with the same key label and the same word; changing either on one side makes
    // existing files unreadable.
    const std::vector<uint8_t> plain =
        crypto::aes256gcm_decrypt(direct_files::file_key(secret, contacts_label()),
                                  std::vector<uint8_t>(file.begin() + 4, file.end()), crypto::labels::kDirectContactsWord);
    // Empty can only mean failure here: even a book without contacts holds a version and a count.
    if (plain.empty()) {
        log::write(log::Level::Warn, "Direct", "%s does not open with this Direct secret", path.c_str());
        return false;
    }
    BinaryReader r(plain);
    const uint32_t version = r.read_u32();
    const uint32_t count = r.read_u32();
    // The count is checked before the loop, so a damaged number cannot drive it beyond
    // kMaxContacts rounds.
    if (r.failed || version != 1 || count > kMaxContacts) {
        log::write(log::Level::Warn, "Direct", "%s: unknown version or bad count", path.c_str());
        return false;
    }
    // Contacts gather in a local list, so damage in the third one does not leave the first two
    // behind as a partial book.
    std::vector<DirectContact> list;
    for (uint32_t i = 0; i < count; ++i) {
        DirectContact c;
        // The fields have no tags, so their order is the format: it must match the writes in
        // `save` one for one.
        c.sign_pub = r.read_bytes();
        c.dh_pub = r.read_bytes();
        c.name = r.read_string();
        c.nickname = r.read_string();
        c.met = r.read_string();
        c.verified = r.read_bool();
        c.added_ms = r.read_u64();
        c.reserved_u32 = r.read_u32();
        c.reserved_text = r.read_string();
        c.reserved_bytes = r.read_bytes();
        if (r.failed || c.sign_pub.size() != 32 || c.dh_pub.size() != 32) {
            log::write(log::Level::Warn, "Direct", "%s: contact %u is damaged", path.c_str(), i + 1);
            return false;
        }
        list.push_back(std::move(c));
    }
    contacts = std::move(list);
    return true;
}

bool ContactBook::save() const {
    if (dir.empty()) return false;
    // A longer list would make a file that load refuses, losing every contact.
    if (contacts.size() > kMaxContacts) {
        log::write(log::Level::Error, "Direct", "Contact book holds more than %u contacts; not saved", kMaxContacts);
        return false;
    }
    BinaryWriter w;
    w.write_u32(1);
    w.write_u32(static_cast<uint32_t>(contacts.size()));
    static const std::vector<uint8_t> kEmpty;
    for (const DirectContact& c : contacts) {
        w.write_bytes(c.sign_pub);
        w.write_bytes(c.dh_pub);
        w.write_string(c.name);
        w.write_string(c.nickname);
        w.write_string(c.met);
        w.write_bool(c.verified);
        w.write_u64(c.added_ms);
        w.write_u32(c.reserved_u32);
        w.write_string(c.reserved_text);
        // An oversized blob is written as empty while the rest of the contact is kept: 262144
        // bytes still pass, 262145 do not.
        w.write_bytes(c.reserved_bytes.size() > kMaxReservedBytes ? kEmpty : c.reserved_bytes);
    }
    const std::vector<uint8_t> file = direct_files::seal_file(
        kContactsMagic, direct_files::file_key(secret, contacts_label()), w.buffer, crypto::labels::kDirectContactsWord);
    if (file.empty()) return false;
    return direct_files::write_file(direct_files::join(dir, kFileName), file);
}

// Recomputes the fingerprint of each contact until one matches. The pointer leads into the vector,
// so adding, removing or loading contacts can invalidate it.
DirectContact* ContactBook::find(const std::string& fingerprint) {
    for (DirectContact& c : contacts)
        if (DirectIdentity::fingerprint_of(c.sign_pub, c.dh_pub) == fingerprint) return &c;
    return nullptr;
}

const DirectContact* ContactBook::find(const std::string& fingerprint) const {
    return const_cast<ContactBook*>(this)->find(fingerprint);
}

DirectContact& ContactBook::add(const DirectContact& contact) {
    DirectContact* entry = find(DirectIdentity::fingerprint_of(contact.sign_pub, contact.dh_pub));
    if (!entry) {
        contacts.push_back(contact);
        return contacts.back();
    }
    DirectContact incoming = contact;  // the argument may be the entry itself
    const bool verified = entry->verified;
    if (incoming.nickname.empty()) incoming.nickname = entry->nickname;
    // Verified is sticky: a verified entry "Al" merged with an unverified copy without a nickname
    // stays verified and "Al", but takes the copy's name, `met` and `added_ms`.
    incoming.verified = incoming.verified || verified;
    *entry = std::move(incoming);
    return *entry;
}

bool ContactBook::remove(const std::string& fingerprint) {
    for (auto it = contacts.begin(); it != contacts.end(); ++it) {
        if (DirectIdentity::fingerprint_of(it->sign_pub, it->dh_pub) == fingerprint) {
            // Erasing invalidates the iterator, so the loop must be left at once.
            contacts.erase(it);
            return true;
        }
    }
    return false;
}

}  // namespace quarn::client
