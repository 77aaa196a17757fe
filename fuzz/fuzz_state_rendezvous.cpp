// The Direct-mode decoders on hostile bytes: rendezvous frames (parse, and re-encode the kinds
// we build), a relay hub fed the input as a stream of messages, contact codes and sealed-message
// plaintexts, the server-carried link fed frames, and the Direct core fed delivered blobs. None
// may crash or read past its input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "client/direct/contact_codes.h"
#include "client/direct/direct_mode.h"
#include "client/direct/rendezvous_frames.h"
#include "client/direct/rendezvous_hub.h"
#include "client/direct/sealed_message.h"
#include "client/direct/server_rendezvous_link.h"

using namespace quarn;

namespace {

// One core for the whole run (making an identity per input would swamp the fuzzer), with one
// contact, so delivered blobs reach the opening code.
client::DirectMode& core() {
    static client::DirectMode* mode = [] {
        static char tmpl[] = "/tmp/fuzz-direct-XXXXXX";
        const char* dir = mkdtemp(tmpl);
        if (dir) std::atexit([] { std::filesystem::remove_all(tmpl); });
        client::DirectMode::Config c;
        c.dir = std::string(dir ? dir : "/tmp") + "/direct";
        c.secret.assign(32, 7);
        auto* m = new client::DirectMode(std::move(c));
        client::DirectContact other;
        const auto id = client::DirectIdentity::generate();
        other.sign_pub = id.sign_pub;
        other.dh_pub = id.dh_pub;
        m->add_contact(other);
        m->pump(int64_t(20000) * 86400000);
        return m;
    }();
    return *mode;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0] % 6;
    ++data;
    --size;
    switch (mode) {
        case 0: {
            rendezvous::Frame f;
            if (!rendezvous::parse_frame(data, size, &f)) break;
            std::vector<uint8_t> again;
            if (f.type == rendezvous::kSub || f.type == rendezvous::kUnsub)
                again = rendezvous::sub_frame(f.ids, f.type == rendezvous::kUnsub);
            else if (f.type == rendezvous::kPost)
                again = rendezvous::post_frame(f.mailbox, f.payload.data(), f.payload.size());
            else
                break;
            if (again != std::vector<uint8_t>(data, data + size)) std::abort();
            break;
        }
        case 1: {
            // Messages of u8 connection (0-3), u8 length, then the bytes.
            rendezvous::Hub hub(rendezvous::Limits{4, 64, 2.0, 3.0, 3});
            for (uint64_t c = 0; c < 4; ++c) hub.open(c);
            int64_t now = 1;
            for (size_t at = 0; at + 2 <= size;) {
                const uint64_t conn = data[at] % 4;
                const size_t len = std::min<size_t>(data[at + 1], size - at - 2);
                const auto r = hub.message(conn, data + at + 2, len, now += 100);
                if (r.close) hub.close(conn);
                at += 2 + len;
            }
            for (const auto& [conn, c] : hub.conns)
                for (const auto& id : c.subs)
                    if (!hub.mailboxes.count(id) || !hub.mailboxes.at(id).count(conn)) std::abort();
            break;
        }
        case 2: {
            client::DirectContact c;
            client::parse_direct_contact_code(std::string(reinterpret_cast<const char*>(data), size), &c);
            break;
        }
        case 3: {
            client::DirectMessage m;
            client::parse_direct_message(std::vector<uint8_t>(data, data + size), &m);
            break;
        }
        case 4: {
            // Frames of u8 length then the bytes, from a server that may say anything.
            client::ServerRendezvousLink link("server:fuzz:1", [](const std::vector<uint8_t>&) { return true; });
            link.set_mailboxes({rendezvous::MailboxId{}});
            for (size_t at = 0; at < size;) {
                const size_t len = std::min<size_t>(data[at], size - at - 1);
                link.on_frame(std::vector<uint8_t>(data + at + 1, data + at + 1 + len));
                link.pump();
                link.take_events();
                at += 1 + len;
            }
            break;
        }
        case 5: {
            // A blob under one of the core's own mailboxes (picked by the first byte) or none.
            client::DirectMode& m = core();
            if (size == 0 || m.mailboxes.empty()) break;
            auto box = m.mailboxes.begin();
            std::advance(box, data[0] % m.mailboxes.size());
            m.on_blob(data[0] & 0x80 ? rendezvous::MailboxId{} : *box, std::vector<uint8_t>(data + 1, data + size));
            break;
        }
    }
    return 0;
}
