// Media datagram sealing and opening with the buffer forms, and the login credential.
#include <benchmark/benchmark.h>

#include <cstring>

#include "core/crypto.h"
#include "core/crypto_aad.h"
#include "core/passwords.h"

using namespace quarn::crypto;

namespace {

constexpr size_t kDatagram = 1200;

// Key, token and payload are random. The other arrays stay uninitialised until a benchmark writes
// them, and sealed has kSealOverhead bytes more than the payload.
struct Datagram {
    uint8_t key[32];
    uint8_t token[16];
    uint8_t aad[kVoicePacketAadSize];
    uint8_t payload[kDatagram];
    uint8_t sealed[kDatagram + kSealOverhead];
    uint8_t opened[kDatagram];
    Datagram() {
        random_bytes(key, sizeof key);
        random_bytes(token, sizeof token);
        random_bytes(payload, sizeof payload);
    }
};

void BM_SealDatagram(benchmark::State& state) {
    Datagram d;
    uint32_t seq = 0;
    for (auto _ : state) {
        // The changing sequence number gives each seal new associated data, and building it is
        // part of the time.
        voice_packet_aad_into(d.aad, d.token, 1, ++seq, 0);
        benchmark::DoNotOptimize(
            aes256gcm_encrypt_to(d.key, d.payload, kDatagram, d.aad, sizeof d.aad, d.sealed, sizeof d.sealed));
        benchmark::ClobberMemory();
    }
    // Counts payload only, without the overhead: 1000 iterations are 1200000 bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kDatagram);
}
BENCHMARK(BM_SealDatagram);

void BM_OpenDatagram(benchmark::State& state) {
    Datagram d;
    // Sealed once, outside the timing. The loop rebuilds the associated data from the same values,
    // and any difference would make authentication fail.
    voice_packet_aad_into(d.aad, d.token, 1, 1, 0);
    const size_t n = aes256gcm_encrypt_to(d.key, d.payload, kDatagram, d.aad, sizeof d.aad, d.sealed, sizeof d.sealed);
    for (auto _ : state) {
        voice_packet_aad_into(d.aad, d.token, 1, 1, 0);
        if (aes256gcm_decrypt_to(d.key, d.sealed, n, d.aad, sizeof d.aad, d.opened, sizeof d.opened) != kDatagram)
            state.SkipWithError("open failed");
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kDatagram);
}
BENCHMARK(BM_OpenDatagram);

void BM_DeriveLoginCredential(benchmark::State& state) {
    // Hashed before the loop, so only the derivation is timed.
    const std::string password = sha256_hex("benchmark password");
    for (auto _ : state) benchmark::DoNotOptimize(derive_login_credential(password, "server-identity", "alice"));
}
BENCHMARK(BM_DeriveLoginCredential)->Unit(benchmark::kMillisecond);

}  // namespace
