// The per-datagram path of the media threads must not touch the heap; alloc_counter.cpp
// replaces the C allocator's entry points (which operator new and the crypto library both end
// in) with counting forwarders, so every allocation on a measuring thread is seen.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "core/crypto.h"
#include "core/crypto_aad.h"
#include "tests/core_alloc/alloc_counter.h"

namespace {

using namespace quarn::crypto;

// One datagram the way the media threads handle it: build the AAD, seal, open, and reject a
// tampered copy, all into fixed buffers, with a key that changes now and then.
void media_round(const uint8_t* key, uint32_t seq, uint8_t* aad, uint8_t* sealed, uint8_t* opened) {
    static const uint8_t token[16] = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
    static uint8_t payload[1200] = {1};
    voice_packet_aad_into(aad, token, 12, seq, 0);
    const size_t n = aes256gcm_encrypt_to(key, payload, sizeof payload, aad, kVoicePacketAadSize, sealed, 1300);
    ASSERT_EQ(n, sizeof payload + 28);
    ASSERT_EQ(aes256gcm_decrypt_to(key, sealed, n, aad, kVoicePacketAadSize, opened, 1300), 1200);
    sealed[40] ^= 1;
    ASSERT_EQ(aes256gcm_decrypt_to(key, sealed, n, aad, kVoicePacketAadSize, opened, 1300), -1);
}

void check_media_path_allocates_nothing() {
    uint8_t keys[2][32];
    random_bytes(keys, sizeof keys);
    uint8_t aad[kVoicePacketAadSize], sealed[1300], opened[1300];
    media_round(keys[0], 0, aad, sealed, opened);  // the thread's first call sets up its contexts
    // 1000 rounds cross several refills of the thread's nonce batch.
    const long n = allocations_during([&] {
        for (uint32_t i = 1; i <= 1000; ++i) media_round(keys[(i / 100) % 2], i, aad, sealed, opened);
    });
    EXPECT_EQ(n, 0);
}

}  // namespace

TEST(MediaPathAllocations, CounterSeesLibraryAndOperatorNewAllocations) {
    if (!JEV_COUNT_ALLOCATIONS) GTEST_SKIP() << "the sanitizer owns the allocator in this build";
    static int* volatile sink = nullptr;  // keeps the compiler from eliding the pair
    EXPECT_GE(allocations_during([] {
                  sink = new int(1);
                  delete sink;
              }),
              1);
    EXPECT_GE(allocations_during([] {
                  const std::vector<uint8_t> key(32, 1);
                  EXPECT_EQ(aes256gcm_encrypt(key, key, "").size(), 60u);
              }),
              2);
    // A digest context comes from inside the crypto library.
    EXPECT_GE(allocations_during([] { Sha256Stream s; }), 1);
}

TEST(MediaPathAllocations, SealOpenAndMediaAadAllocateNothing) {
    if (!JEV_COUNT_ALLOCATIONS) GTEST_SKIP() << "the sanitizer owns the allocator in this build";
    check_media_path_allocates_nothing();
    std::thread other(check_media_path_allocates_nothing);  // and so on every media thread
    other.join();
}
