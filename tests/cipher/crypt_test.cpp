// The object model: abstract methods, the construction order and the state after construction.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "cipher/blowfish_crypt.h"
#include "fakes.h"

namespace qsh::cipher {
namespace {

using testing::CapturingConsole;
using testing::FixedClock;

// The line end is part of the expected text because the capturing console adds it to each finished
// line.
std::string AbstractLine(const std::string& name) {
  return "ERROR! Abstract Method Called: \"" + name + "\"\r\n";
}

struct AbstractCase {
  const char* name;
  std::function<void(Crypt&, std::uint8_t*)> call;
};

class AbstractMethodTest : public ::testing::TestWithParam<AbstractCase> {};

TEST_P(AbstractMethodTest, WritesOneLineAndLeavesTheBufferAlone) {
  CapturingConsole console;
  Crypt crypt(console);
  std::uint8_t data[16];
  // Sixteen different values, 0xA0 to 0xAF, so that overwritten or swapped bytes would show. The
  // calls pass a count of 4 words, which spans the whole buffer.
  for (int i = 0; i < 16; ++i) data[i] = static_cast<std::uint8_t>(0xA0 + i);
  std::uint8_t before[16];
  std::memcpy(before, data, sizeof data);

  GetParam().call(crypt, data);

  EXPECT_EQ(console.text, AbstractLine(GetParam().name));
  EXPECT_EQ(std::memcmp(data, before, sizeof data), 0);
}

// The dot may not appear in a test name, so the six characters of "Crypt." are cut off:
// "Crypt.Done" runs as Done.
INSTANTIATE_TEST_SUITE_P(
    Crypt, AbstractMethodTest,
    ::testing::Values(
        AbstractCase{"Crypt.Init", [](Crypt& c, std::uint8_t*) { EXPECT_TRUE(c.Init("key")); }},
        AbstractCase{"Crypt.Build", [](Crypt& c, std::uint8_t*) { c.Build("key"); }},
        AbstractCase{"Crypt.EnCrypt", [](Crypt& c, std::uint8_t* d) { c.EnCrypt(d, 4); }},
        AbstractCase{"Crypt.DeCrypt", [](Crypt& c, std::uint8_t* d) { c.DeCrypt(d, 4); }},
        AbstractCase{"Crypt.Done", [](Crypt& c, std::uint8_t*) { c.Done(); }}),
    [](const auto& info) { return std::string(info.param.name).substr(6); });

TEST(ChainedCryptTest, InitRunsTheInheritedAbstractsInConstructionOrder) {
  // ChainedCrypt adds no key schedule or transform: Build, then MakeIV's two encipherments.
  CapturingConsole console;
  FixedClock clock;
  ChainedCrypt crypt(console, clock);
  EXPECT_TRUE(crypt.Init("key"));
  // No line for Crypt.Init appears, so the chained Init replaces the root's and does not call it.
  EXPECT_EQ(console.text, AbstractLine("Crypt.Build") + AbstractLine("Crypt.EnCrypt") +
                              AbstractLine("Crypt.EnCrypt"));
  EXPECT_EQ(clock.reads, "DT");
  EXPECT_TRUE(crypt.CBCOn);
  EXPECT_TRUE(crypt.CBCActive);
  EXPECT_EQ(std::memcmp(crypt.ChainReg, crypt.IV, 8), 0);

  // Emptied so that the check after Done sees only what Done itself writes; the root's own Done
  // would write a line here.
  console.text.clear();
  crypt.Done();
  EXPECT_EQ(console.text, "");
}

TEST(BlowfishCryptTest, VirtualCallsThroughTheRootReachTheCipher) {
  CapturingConsole console;
  FixedClock clock;
  BlowfishCrypt crypt(console, clock);
  ASSERT_TRUE(crypt.Init("key"));
  Crypt& root = crypt;
  std::uint8_t data[8] = {};
  root.EnCrypt(data, 2);
  EXPECT_NE(std::memcmp(data, "\0\0\0\0\0\0\0\0", 8), 0);
  // Enciphering left the ciphertext block in the register. Deciphering must start from the IV
  // again, or the zeros would not come back.
  crypt.ResetChain();
  root.DeCrypt(data, 2);
  EXPECT_EQ(std::memcmp(data, "\0\0\0\0\0\0\0\0", 8), 0);
  root.Done();
  EXPECT_EQ(console.text, "");
}

TEST(BlowfishCryptTest, ConstructionLeavesChainingOnAndTheChainAtTheIV) {
  CapturingConsole console;
  FixedClock clock;
  BlowfishCrypt crypt(console, clock);
  ASSERT_TRUE(crypt.Init("Secret"));

  // Rounds is 16 only once Init is over; the schedule inside Init is built while it is still 0.
  EXPECT_EQ(crypt.Rounds, 16);
  EXPECT_TRUE(crypt.CBCOn);
  EXPECT_TRUE(crypt.CBCInEffect());
  std::uint8_t iv[8];
  crypt.GetIV(iv);
  EXPECT_EQ(std::memcmp(iv, crypt.IV, 8), 0);
  EXPECT_EQ(std::memcmp(crypt.ChainReg, crypt.IV, 8), 0);
  EXPECT_EQ(clock.reads, "DT");
  EXPECT_EQ(console.text, "");
}

// Chaining is in effect only when it is selected and not held. The pass with it off shows that a
// release does not switch on what was never selected. No key is needed, as nothing is enciphered.
TEST(ChainedCryptTest, HoldSuspendsChainingAndReleaseRestoresTheSelection) {
  CapturingConsole console;
  FixedClock clock;
  ChainedCrypt crypt(console, clock);
  for (bool on : {true, false}) {
    crypt.SetCBC(on);
    EXPECT_EQ(crypt.CBCInEffect(), on);
    crypt.HoldCBC(true);
    EXPECT_FALSE(crypt.CBCInEffect());
    EXPECT_EQ(crypt.CBCOn, on);
    crypt.HoldCBC(false);
    EXPECT_EQ(crypt.CBCInEffect(), on);
  }
}

}  // namespace
}  // namespace qsh::cipher
