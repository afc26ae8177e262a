// Cipher files checked against the committed vectors in tests/vectors/files: every
// change to the engine or the runs must keep writing exactly these bytes.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it builds on.
#include <bcrypt.h>
#else
#include <openssl/sha.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/profiles.h"
#include "container/format.h"
#include "container/model.h"
#include "qsh_settings.h"
#include "support/fake_os.h"
#include "support/program.h"
#include "support/vectors.h"

namespace qsh {
namespace {

using testing::FakeOs;
using testing::Pattern;
using testing::RunTool;

// The committed files were written with the default start half; a build with another one
// writes other bytes, which must still read back.
constexpr std::uint32_t kVectorStartHalf = 0xB7E15163;

// A pattern file of length bytes from seed, enciphered with key: the SHA-256 of the cipher
// file, and for the small ones the whole file as the payload.
struct Vector {
  std::string name;
  std::size_t length;
  std::uint32_t seed;
  std::string key;
  std::string sha256;
  std::optional<std::string> file;
};

std::string Sha256(std::string_view bytes) {
  unsigned char digest[32] = {};
#ifdef _WIN32
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data()));
  if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0 ||
      BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) != 0 ||
      BCryptHashData(hash, data, static_cast<ULONG>(bytes.size()), 0) != 0 ||
      BCryptFinishHash(hash, digest, sizeof digest, 0) != 0) {
    ADD_FAILURE() << "no SHA-256 from CNG";
  }
  if (hash) BCryptDestroyHash(hash);
  if (algorithm) BCryptCloseAlgorithmProvider(algorithm, 0);
#else
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
#endif
  return testing::ToHex({reinterpret_cast<const char*>(digest), sizeof digest});
}

std::vector<Vector> LoadVectors() {
  std::vector<Vector> vectors;
  for (const testing::Vector& v : testing::LoadVectors(std::string(QSH_TEST_VECTORS) + "/files")) {
    vectors.push_back({std::filesystem::path(v.path).filename().string(),
                       std::stoul(v.Field("length")),
                       static_cast<std::uint32_t>(std::stoul(v.Field("seed"))),
                       v.Field("passphrase"), v.Field("sha256"), v.payload});
  }
  return vectors;
}

// The file written by mode E for NOTES.TXT at the fake's fixed clock, 23 December 2026,
// 04:39:16.25.
std::string Encipher(const platform::Profile& build, const Vector& v) {
  FakeOs os;
  os.PutFile("NOTES.TXT", Pattern(v.length, v.seed));
  EXPECT_EQ(RunTool(os, build, {"E", v.key, "NOTES.TXT"}).exit_code, 0);
  return os.FileBytes("NOTES.QSX").value_or("");
}

TEST(CipherFileVectors, BothBuildsWriteTheCommittedBytesAndReadThemBack) {
  const std::vector<Vector> vectors = LoadVectors();
  ASSERT_FALSE(vectors.empty()) << "tests/vectors/files not found";
  if (const char* out = std::getenv("QSH_WRITE_VECTORS")) {
    // Rewrites the vectors into the directory named; used once, when they were first made.
    for (const Vector& v : vectors) {
      const std::string file = Encipher(app::kQsh386, v);
      testing::Vector written;
      written.comments = {"cipher file of " + std::to_string(v.length) + " pattern bytes (seed " +
                          std::to_string(v.seed) + ")"};
      written.fields = {{"length", std::to_string(v.length)},
                        {"seed", std::to_string(v.seed)},
                        {"passphrase", v.key},
                        {"sha256", Sha256(file)}};
      if (file.size() <= 64) written.payload = file;
      ASSERT_TRUE(testing::WriteVector(std::string(out) + "/" + v.name, written));
    }
    GTEST_SKIP() << "vectors written to " << out;
  }
  for (const Vector& v : vectors) {
    for (const auto* build : {&app::kQsh386, &app::kQsh86}) {
      const std::string file = Encipher(*build, v);
      if (settings::kStartHalf == kVectorStartHalf) {
        EXPECT_EQ(Sha256(file), v.sha256) << v.length << " " << build->program_name;
        if (v.file) {
          EXPECT_EQ(testing::ToHex(file), testing::ToHex(*v.file)) << v.length;
        }
      } else {
        // Same layout, other bytes: only the trailer's own fields are known in advance.
        const std::size_t rest = v.length % container::kChunkBytes;
        EXPECT_EQ(file.size(), v.length + (rest == 0 ? 0 : 8 - rest % 8) + 16) << v.length;
        EXPECT_NE(Sha256(file), v.sha256) << v.length;
      }

      FakeOs os;
      os.PutFile("NOTES.QSX", file);
      ASSERT_EQ(RunTool(os, *build, {"D", v.key, "NOTES.QSX"}).exit_code, 0);
      EXPECT_EQ(os.FileBytes("NOTES.TXT"), Pattern(v.length, v.seed)) << v.length;
    }
  }
}

// The loader reads back what the generators write, and refuses a damaged vector file rather
// than testing against less than it holds.
TEST(VectorFormat, ReadsWhatItWritesAndRefusesAMalformedFile) {
  testing::Vector v;
  v.comments = {"refused: a case"};
  v.expect = {false, 254, "Invalid cipher file: \"quoted\". Aborting..."};
  v.fields = {{"name", "..notes"}, {"output", ""}};
  v.payload = std::string("\x00\xFF\n\r", 4) + std::string(70, 'x');
  const testing::Vector back = testing::ParseVector(testing::FormatVector(v), "v");
  EXPECT_EQ(back.comments, v.comments);
  EXPECT_FALSE(back.expect.success);
  EXPECT_EQ(back.expect.exit_code, 254);
  EXPECT_EQ(back.expect.message, v.expect.message);
  EXPECT_EQ(back.fields, v.fields);
  EXPECT_EQ(back.payload, v.payload);

  EXPECT_FALSE(testing::ParseVector("expect: success\nk: v\n", "v").payload);
  EXPECT_EQ(testing::ParseVector("expect: success\r\n\r\n", "v").payload, "");
  for (const char* bad : {
           "k: v\n",                         // no expect line
           "expect: maybe\n",                // neither success nor refused
           "expect: refused 254\n",          // no message
           "expect: refused 254 \"open\n",   // message not closed
           "expect: success\nno colon\n",    // not a field
           "expect: success\nk: 1\nk: 2\n",  // a field twice
           "expect: success\n\n0g\n",        // not hex
           "expect: success\n\nabc\n",       // half a byte
       }) {
    EXPECT_THROW(testing::ParseVector(bad, "v"), std::runtime_error) << bad;
  }
}

}  // namespace
}  // namespace qsh
