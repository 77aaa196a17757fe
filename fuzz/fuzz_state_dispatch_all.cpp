// The state model as a server session feeds it, with every effect and advanced-security setting
// on (look-alike names, word effects and triggers, message effects, signatures, DM key pins),
// and the DM decryption pump run after each frame as the main loop runs it. The input is a raw
// server byte stream, cut into frames by FrameReader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "client/e2e/dm_decryption_pump.h"
#include "client/state/app_state.h"
#include "core/crypto.h"
#include "core/frame_reader.h"
#include "fuzz/fuzz_seeds.h"

using namespace quarn;
using namespace quarn::client;

namespace {

std::vector<uint8_t> own_private, own_public;

void set_up(AppState& s) {
    s.own_user_id = 1;
    s.own_username = "me";
    s.own_mention = "@me";
    s.current_channel_id = 10;
    s.connection_state = 5;
    s.own_dm_secret_key = own_private;
    s.own_dm_public_key = own_public;
    s.channel_keys[10].assign(32, 0x40);
    s.channel_keys[1].assign(32, 0x22);
    s.clock = [] { return int64_t(1'700'000'000'000); };
    s.sign_messages = true;
    s.show_signature_badges = true;
    s.word_effects = true;
    s.word_triggers = true;
    s.message_effects = true;
    s.show_name_styles = true;
    s.show_profile_accents = true;
    s.advanced_security_on = true;
    s.pin_dm_keys = true;
    s.warn_unsigned = true;
    s.lookalike_names = true;
    s.login_alerts_on = true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The DM keys of the fixture's own end, so that its conversations can open.
    for (const auto& [name, bytes] : fuzzseed::script_samples("state_dm_keys.py")) {
        if (name == "own_private") own_private = bytes;
        if (name == "own_public") own_public = bytes;
    }
    if (own_private.size() != 32 || own_public.size() != 32) {
        const crypto::X25519KeyPair pair = crypto::generate_x25519_keypair();
        own_private = pair.private_key;
        own_public = pair.public_key;
    }
    int i = 0;
    for (const auto& stream : fuzzseed::session_streams()) fuzzseed::write("session" + std::to_string(i++), stream);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    AppState s;
    set_up(s);
    DmDecryptionPump pump;
    DmPumpSettings settings;
    DmPumpHooks hooks;
    size_t sent = 0;
    hooks.send = [&](MessageType, const BinaryWriter&) { ++sent; };
    hooks.window_focused = [] { return false; };
    hooks.show_balloon = [](const std::string&, const std::string&) {};
    hooks.flash_taskbar = [] {};
    hooks.play_message_sound = [](float) {};

    FrameReader reader;
    reader.feed(data, size);
    Frame f;
    while (reader.next(f) == FrameReader::Result::Frame) {
        s.handle_message(f.type_word, f.payload.data(), f.payload.size());
        pump.run(s, settings, hooks);
        // The view-side look-ups a frame makes.
        for (const auto& [channel, messages] : s.channel_messages)
            if (!messages.empty()) s.derived_for(messages.back());
        for (const auto& u : s.online_users) s.lookalike_of(u.user_id, u.username);
        for (const auto& [conv, messages] : s.dm_messages)
            if (!messages.empty()) s.dm_derived_for(messages.back());
        s.cleanup_typing_indicators();
    }
    for (const auto& [channel, messages] : s.channel_messages)
        if (messages.size() > 500) std::abort();
    if (s.notifications.size() > DmDecryptionPump::kMaxNotifications + 200 || s.p2p_signals.size() > 512)
        std::abort();
    (void)sent;
    return 0;
}
