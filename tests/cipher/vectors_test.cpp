// The committed engine vectors, checked in both directions.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cipher/blowfish_crypt.h"
#include "fakes.h"
#include "qsh_settings.h"
#include "vector_file.h"

namespace qsh::cipher {
namespace {

using testing::CapturingConsole;
using testing::EngineVector;
using testing::FixedClock;

// The vectors were written with the default start half; another setting makes other files.
constexpr std::uint32_t kVectorStartHalf = 0xB7E15163;

TEST(EngineVectorsTest, EveryVectorEnciphersAndDeciphers) {
  if (settings::kStartHalf != kVectorStartHalf) GTEST_SKIP() << "built with another start half";
  const std::vector<EngineVector> vectors = testing::LoadEngineVectors(QSH_TEST_VECTORS "/engine");
  // Without this, a directory with no vectors would pass, as the loop would check nothing.
  ASSERT_GE(vectors.size(), 5u);
  for (const EngineVector& v : vectors) {
    SCOPED_TRACE(testing::ToHex(v.key));
    const std::string key(v.key.begin(), v.key.end());
    std::uint8_t iv[8];
    // Eight bytes are there to copy: ToEngineVector throws for an iv of any other length.
    std::memcpy(iv, v.iv.data(), 8);
    // The engine counts in 32-bit words, not bytes, so a 16-byte vector gives 4. The count must
    // fit 16 signed bits, which limits a vector to 32767 words.
    const auto words = static_cast<std::int16_t>(v.plain.size() / 4);

    CapturingConsole console;
    FixedClock clock;
    BlowfishCrypt writer(console, clock);
    ASSERT_TRUE(writer.Init(key));
    writer.SetIV(iv);
    writer.ResetChain();
    std::vector<std::uint8_t> data = v.plain;
    writer.EnCrypt(data.data(), words);
    EXPECT_EQ(data, v.cipher);

    // A second object with its own key setup, so deciphering cannot lean on state that the writer
    // left behind.
    BlowfishCrypt reader(console, clock);
    ASSERT_TRUE(reader.Init(key));
    reader.SetIV(iv);
    reader.ResetChain();
    data = v.cipher;
    reader.DeCrypt(data.data(), words);
    EXPECT_EQ(data, v.plain);
    // Chaining must end on the last cipher block, not the last plain one: for 16 bytes of cipher,
    // ChainReg equals bytes 8 to 15.
    EXPECT_EQ(std::memcmp(reader.ChainReg, v.cipher.data() + v.cipher.size() - 8, 8), 0);
  }
}

}  // namespace
}  // namespace qsh::cipher
