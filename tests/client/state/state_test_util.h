// Helpers shared by the state tests: a settable clock, frame builders and a model fingerprint.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/state/app_state.h"
#include "core/binary_io.h"

namespace statetest {

// A clock the test moves by hand.
struct FakeClock {
    std::shared_ptr<int64_t> ms = std::make_shared<int64_t>(1'700'000'000'000);
    void attach(quarn::client::AppState& s) const {
        auto p = ms;
        s.clock = [p] { return *p; };
    }
    void advance(int64_t d) const { *ms += d; }
    int64_t now() const { return *ms; }
};

template <class T>
std::vector<uint8_t> encode(const T& record) {
    quarn::BinaryWriter w;
    serialize(w, record);
    return w.buffer;
}

template <class T>
void feed(quarn::client::AppState& s, quarn::MessageType type, const T& record) {
    const auto bytes = encode(record);
    s.handle_message(type, bytes.data(), bytes.size());
}

inline quarn::TextMessageBroadcast message(uint64_t id, uint32_t channel, uint32_t sender, std::string content,
                                           int64_t timestamp = 0) {
    quarn::TextMessageBroadcast m;
    m.message_id = id;
    m.channel_id = channel;
    m.sender_id = sender;
    m.sender_name = "user" + std::to_string(sender);
    m.content = std::move(content);
    m.timestamp = timestamp ? timestamp : int64_t(1000 + id);
    return m;
}

// A cheap digest of most of the model: sizes of the containers and the scalar members.
std::string fingerprint(const quarn::client::AppState& s);

}  // namespace statetest
