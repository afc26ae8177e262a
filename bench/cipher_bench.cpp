// Throughput of the cipher engine over the file runs' 45056-byte buffer, and its key set-up.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "cipher/blowfish_crypt.h"
#include "quiet_platform.h"

#ifdef QSH_BENCH_OPENSSL
#include <openssl/blowfish.h>
#endif

namespace {

constexpr std::size_t kBufferBytes = 45056;
constexpr std::int16_t kBufferWords = kBufferBytes / 4;
constexpr std::string_view kKey = "Quilt-Shroud benchmark key, 56 characters long.........";

using qsh::bench::FixedClock;
using qsh::bench::NullConsole;

alignas(64) std::uint8_t buffer[kBufferBytes];

void FillBuffer() {
  std::uint32_t x = 12345;
  for (auto& byte : buffer) {
    x = x * 1103515245u + 12345u;
    byte = static_cast<std::uint8_t>(x >> 24);
  }
}

// One direction of the engine over the buffer, chained from one call to the next.
void EngineCbc(benchmark::State& state,
               void (qsh::cipher::BlowfishCrypt::*transform)(void*, std::int16_t)) {
  // Static like the object, which keeps referring to them from one call to the next.
  static NullConsole console;
  static FixedClock clock;
  static qsh::cipher::BlowfishCrypt crypt(console, clock);
  crypt.Init(kKey);
  FillBuffer();
  for (auto _ : state) {
    (crypt.*transform)(buffer, kBufferWords);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBufferBytes);
}
void BM_EnCrypt(benchmark::State& state) {
  EngineCbc(state, &qsh::cipher::BlowfishCrypt::EnCrypt);
}
void BM_DeCrypt(benchmark::State& state) {
  EngineCbc(state, &qsh::cipher::BlowfishCrypt::DeCrypt);
}
BENCHMARK(BM_EnCrypt);
BENCHMARK(BM_DeCrypt);

// The whole construction of the cipher object: key schedule, IV, chain.
void BM_Init(benchmark::State& state) {
  NullConsole console;
  FixedClock clock;
  for (auto _ : state) {
    qsh::cipher::BlowfishCrypt crypt(console, clock);
    benchmark::DoNotOptimize(crypt.Init(kKey));
    benchmark::DoNotOptimize(crypt.P[0]);
  }
}
BENCHMARK(BM_Init)->Unit(benchmark::kMicrosecond);

#ifdef QSH_BENCH_OPENSSL
// OpenSSL's Blowfish-CBC, the routine behind its bf-cbc cipher, on the same buffer.
void OpenSslCbc(benchmark::State& state, int direction) {
  BF_KEY key;
  BF_set_key(&key, static_cast<int>(kKey.size()),
             reinterpret_cast<const unsigned char*>(kKey.data()));
  FillBuffer();
  unsigned char iv[8] = {};
  for (auto _ : state) {
    BF_cbc_encrypt(buffer, buffer, kBufferBytes, &key, iv, direction);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBufferBytes);
}
void BM_OpenSslEncrypt(benchmark::State& state) {
  OpenSslCbc(state, BF_ENCRYPT);
}
void BM_OpenSslDecrypt(benchmark::State& state) {
  OpenSslCbc(state, BF_DECRYPT);
}
BENCHMARK(BM_OpenSslEncrypt);
BENCHMARK(BM_OpenSslDecrypt);
#endif

}  // namespace
