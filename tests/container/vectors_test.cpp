// Cipher files checked against the committed vectors in tests/vectors/files.txt: every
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
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "container/model.h"
#include "qsh_settings.h"
#include "support/fake_os.h"
#include "support/program.h"

namespace qsh {
namespace {

using testing::FakeOs;
using testing::Pattern;
using testing::RunTool;

// The committed files were written with the default start half; a build with another one
// writes other bytes, which must still read back.
constexpr std::uint32_t kVectorStartHalf = 0xB7E15163;

struct Vector {
  std::size_t length;
  std::uint32_t seed;
  std::string key;
  std::string sha256;
  std::string hex;  // the whole cipher file, for the small ones
};

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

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
  return Hex({reinterpret_cast<const char*>(digest), sizeof digest});
}

std::vector<Vector> LoadVectors() {
  std::ifstream in(std::string(QSH_TEST_VECTORS) + "/files.txt");
  std::vector<Vector> vectors;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    Vector v;
    fields >> v.length >> v.seed >> v.key >> v.sha256 >> v.hex;
    if (v.hex == "-") v.hex.clear();
    vectors.push_back(v);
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
  ASSERT_FALSE(vectors.empty()) << "tests/vectors/files.txt not found";
  if (const char* out = std::getenv("QSH_WRITE_VECTORS")) {
    // Regenerates the manifest; used once, when the format's vectors were first made.
    std::ofstream manifest(out);
    manifest << "# length seed key sha256-of-cipher-file whole-cipher-file-in-hex-or-dash\n";
    for (const Vector& v : vectors) {
      const std::string file = Encipher(platform::kQsh386, v);
      manifest << v.length << ' ' << v.seed << ' ' << v.key << ' ' << Sha256(file) << ' '
               << (file.size() <= 64 ? Hex(file) : "-") << '\n';
    }
    GTEST_SKIP() << "vectors written to " << out;
  }
  for (const Vector& v : vectors) {
    for (const auto* build : {&platform::kQsh386, &platform::kQsh86}) {
      const std::string file = Encipher(*build, v);
      if (settings::kStartHalf == kVectorStartHalf) {
        EXPECT_EQ(Sha256(file), v.sha256) << v.length << " " << build->program_name;
        if (!v.hex.empty()) {
          EXPECT_EQ(Hex(file), v.hex) << v.length;
        }
      } else {
        // Same layout, other bytes: only the trailer's own fields are known in advance.
        const std::size_t rest = v.length % 45056;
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

}  // namespace
}  // namespace qsh
