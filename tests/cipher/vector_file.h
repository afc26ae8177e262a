// Engine test vectors (tests/vectors/engine): key, iv and plain in the header, the cipher
// bytes as the payload.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/vectors.h"

namespace qsh::cipher::testing {

struct EngineVector {
  std::vector<std::uint8_t> key;
  std::vector<std::uint8_t> iv;
  std::vector<std::uint8_t> plain;
  std::vector<std::uint8_t> cipher;
};

inline std::string ToHex(const std::vector<std::uint8_t>& b) {
  return qsh::testing::ToHex({reinterpret_cast<const char*>(b.data()), b.size()});
}

// Throws on a vector that is no engine vector.
inline EngineVector ToEngineVector(const qsh::testing::Vector& file) {
  const auto bytes = [](const std::string& s) {
    return std::vector<std::uint8_t>(s.begin(), s.end());
  };
  const EngineVector v{bytes(file.HexField("key")), bytes(file.HexField("iv")),
                       bytes(file.HexField("plain")), bytes(file.Payload())};
  if (!file.expect.success || v.iv.size() != 8 || v.key.empty() ||
      v.plain.size() != v.cipher.size() || v.plain.size() % 8 != 0) {
    throw std::runtime_error(file.path + ": not an engine vector");
  }
  return v;
}

// Every engine vector, in the order of their names.
inline std::vector<EngineVector> LoadEngineVectors(const std::string& dir) {
  std::vector<EngineVector> all;
  for (const auto& file : qsh::testing::LoadVectors(dir)) {
    all.push_back(ToEngineVector(file));
  }
  return all;
}

inline bool WriteEngineVector(const std::string& path, const std::string& comment,
                              const EngineVector& v) {
  qsh::testing::Vector file;
  file.comments = {comment};
  file.fields = {{"key", ToHex(v.key)}, {"iv", ToHex(v.iv)}, {"plain", ToHex(v.plain)}};
  file.payload = std::string(v.cipher.begin(), v.cipher.end());
  return qsh::testing::WriteVector(path, file);
}

}  // namespace qsh::cipher::testing
