// Media threads seal and open datagrams with the buffer forms while the main thread uses the
// vector forms; nothing is shared between calls, so the sanitizer must stay silent.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "core/crypto.h"
#include "core/crypto_aad.h"

using namespace quarn::crypto;

TEST(CryptoThreads, EightThreadsSealAndOpenDatagrams) {
    uint8_t shared_key[32];
    random_bytes(shared_key, sizeof shared_key);
    std::atomic<int> failures{0};

    std::vector<std::thread> ts;
    for (int t = 0; t < 8; ++t)
        ts.emplace_back([&, t] {
            uint8_t own_key[32];
            random_bytes(own_key, sizeof own_key);  // half the traffic under a key of the thread's own
            const quarn::SessionToken token = generate_session_token();
            uint8_t payload[1200], aad[kVoicePacketAadSize], sealed[1300], opened[1300];
            for (uint32_t seq = 0; seq < 1500; ++seq) {
                const uint8_t* key = seq % 2 ? own_key : shared_key;
                std::memset(payload, static_cast<int>(seq + t), sizeof payload);
                voice_packet_aad_into(aad, token.data(), static_cast<uint32_t>(t), seq, 0);
                const size_t n = aes256gcm_encrypt_to(key, payload, sizeof payload, aad, sizeof aad, sealed, sizeof sealed);
                if (n != sizeof payload + 28 ||
                    aes256gcm_decrypt_to(key, sealed, n, aad, sizeof aad, opened, sizeof opened) != 1200 ||
                    std::memcmp(opened, payload, sizeof payload) != 0)
                    ++failures;
                aad[35] ^= 8;  // another packet's header
                if (aes256gcm_decrypt_to(key, sealed, n, aad, sizeof aad, opened, sizeof opened) != -1) ++failures;
            }
        });

    // Meanwhile the main thread seals and opens text under the same shared key.
    const std::vector<uint8_t> key(shared_key, shared_key + 32);
    for (int round = 0; round < 300; ++round) {
        const std::vector<uint8_t> text(100, static_cast<uint8_t>(round));
        if (aes256gcm_decrypt(key, aes256gcm_encrypt(key, text, channel_message_aad(1, 2)), channel_message_aad(1, 2)) !=
            text)
            ++failures;
    }
    for (auto& t : ts) t.join();
    EXPECT_EQ(failures.load(), 0);
}
