// Throughput of the cipher engine over the file runs' 45056-byte buffer, on the path the engine
// chooses and on each path by name, and its key set-up.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "cipher/blowfish_crypt.h"
#include "cipher/round_path.h"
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
using qsh::cipher::BlowfishCrypt;
using qsh::cipher::Direction;
using qsh::cipher::RoundPath;

alignas(64) std::uint8_t buffer[kBufferBytes];

void FillBuffer() {
  std::uint32_t x = 12345;
  for (auto& byte : buffer) {
    x = x * 1103515245u + 12345u;
    byte = static_cast<std::uint8_t>(x >> 24);
  }
}

// One direction of the engine over the buffer, chained from one call to the next, on `path`
// or, without one, on the engine's own choice; deciphering on `threads` threads (0: the
// engine's own rule).
void EngineCbc(benchmark::State& state, Direction direction, const RoundPath* path,
               std::size_t threads, std::size_t blocks) {
  // Static like the object, which keeps referring to them from one call to the next.
  static NullConsole console;
  static FixedClock clock;
  BlowfishCrypt crypt(console, clock);
  crypt.Init(kKey);
  if (path != nullptr && !crypt.Passes().ForcePath(direction, *path)) {
    state.SkipWithError("path not available");
    return;
  }
  crypt.Passes().SetThreads(threads);
  FillBuffer();
  const auto transform =
      direction == Direction::kEncipher ? &BlowfishCrypt::EnCrypt : &BlowfishCrypt::DeCrypt;
  const auto words = static_cast<std::int16_t>(2 * blocks);
  for (auto _ : state) {
    (crypt.*transform)(buffer, words);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 8 *
                          static_cast<std::int64_t>(blocks));
  state.SetLabel(std::string(qsh::cipher::RoundPathName(crypt.Passes().PathOf(direction))));
}
constexpr std::size_t kBufferBlocks = kBufferBytes / 8;
void BM_EnCrypt(benchmark::State& state) {
  EngineCbc(state, Direction::kEncipher, nullptr, 0, kBufferBlocks);
}
void BM_DeCrypt(benchmark::State& state) {
  EngineCbc(state, Direction::kDecipher, nullptr, 0, kBufferBlocks);
}
BENCHMARK(BM_EnCrypt);
BENCHMARK(BM_DeCrypt);

// BM_EnCrypt/<path> and BM_DeCrypt/<path> for every path this processor runs, deciphering on
// the engine's threads; BM_DeCrypt1/<path> on the calling thread alone.
const bool kPathsRegistered = [] {
  for (Direction d : {Direction::kEncipher, Direction::kDecipher}) {
    for (const RoundPath& path : qsh::cipher::AvailablePaths(d)) {
      const std::string name =
          std::string(d == Direction::kEncipher ? "BM_EnCrypt/" : "BM_DeCrypt/") +
          std::string(qsh::cipher::RoundPathName(path));
      benchmark::RegisterBenchmark(name.c_str(), EngineCbc, d, &path, 0, kBufferBlocks);
      if (d == Direction::kDecipher) {
        benchmark::RegisterBenchmark(
            ("BM_DeCrypt1/" + std::string(qsh::cipher::RoundPathName(path))).c_str(), EngineCbc, d,
            &path, 1, kBufferBlocks);
      }
    }
  }
  return true;
}();

// Where deciphering on threads stops paying: passes of 160 to 5632 blocks on the engine's path
// in the engine's chunks (/engine) and on the calling thread alone (/one).
const bool kPassSizesRegistered = [] {
  for (std::size_t blocks : {160u, 240u, 320u, 480u, 640u, 1280u, 2560u, 5632u}) {
    for (std::size_t threads : {0u, 1u}) {
      const std::string name =
          "BM_DeCryptPass/" + std::to_string(blocks) + (threads == 0 ? "/engine" : "/one");
      benchmark::RegisterBenchmark(name.c_str(), EngineCbc, Direction::kDecipher, nullptr, threads,
                                   blocks);
    }
  }
  return true;
}();

// The whole construction of the cipher object: key schedule, IV, chain.
void BM_Init(benchmark::State& state) {
  NullConsole console;
  FixedClock clock;
  for (auto _ : state) {
    BlowfishCrypt crypt(console, clock);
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
