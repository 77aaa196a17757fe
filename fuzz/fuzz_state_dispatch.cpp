// A sequence of (type, payload) frames fed through the state model's dispatcher. The input is
// cut into frames of u16 selector, u16 length and that many payload bytes; an even selector
// picks one of the types the server sends, an odd one is used as a raw type word. The model
// must survive any sequence and keep its caps.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <vector>

#include "client/state/app_state.h"
#include "core/message_type.h"

namespace {

const std::vector<uint16_t>& incoming_types() {
    static const std::vector<uint16_t> types = [] {
        std::vector<uint16_t> out;
        const quarn::MessageTypeInfo* table = quarn::message_type_table();
        for (size_t i = 0; i < quarn::kMessageTypeCount; ++i)
            if (table[i].direction != quarn::Direction::Out) out.push_back(uint16_t(table[i].type));
        return out;
    }();
    return types;
}

void set_up(quarn::client::AppState& s) {
    s.own_user_id = 1;
    s.own_username = "me";
    s.own_mention = "@me";
    s.current_channel_id = 1;
    s.pin_dm_keys = true;
    s.own_dm_secret_key.assign(32, 0x11);
    s.channel_keys[1].assign(32, 0x22);
    s.channel_keys[2].assign(32, 0x33);
    s.clock = [] { return int64_t(1'700'000'000'000); };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quarn::client::AppState s;
    set_up(s);
    size_t pos = 0;
    while (pos + 4 <= size) {
        uint16_t type = 0, length = 0;
        std::memcpy(&type, data + pos, 2);
        std::memcpy(&length, data + pos + 2, 2);
        pos += 4;
        const size_t n = length < size - pos ? length : size - pos;
        const auto& types = incoming_types();
        const uint32_t word = (type & 1) ? type : types[(type >> 1) % types.size()];
        s.handle_message(word, data + pos, n);
        pos += n;
        // Exercise the view-side look-ups the way a frame would.
        for (const auto& [channel, messages] : s.channel_messages)
            if (!messages.empty()) s.derived_for(messages.back());
        s.cleanup_typing_indicators();
    }
    for (const auto& [channel, messages] : s.channel_messages)
        if (messages.size() > 500) std::abort();
    if (s.notifications.size() > 200 || s.p2p_signals.size() > 512 || s.turn_credentials.size() > 64 ||
        s.rendezvous_frames.size() > 1024)
        std::abort();
    return 0;
}
