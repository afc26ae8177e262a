// Engine test vectors: small text files of "name = hex" lines (key, iv, plain, cipher).
#pragma once
#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace qsh::cipher::testing {

struct EngineVector {
  std::vector<std::uint8_t> key;
  std::vector<std::uint8_t> iv;
  std::vector<std::uint8_t> plain;
  std::vector<std::uint8_t> cipher;
};

inline std::string ToHex(const std::vector<std::uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (std::uint8_t b : bytes) {
    s += kDigits[b >> 4];
    s += kDigits[b & 15];
  }
  return s;
}

// Returns false on a malformed file.
inline bool FromHex(const std::string& s, std::vector<std::uint8_t>& out) {
  if (s.size() % 2 != 0) return false;
  out.clear();
  for (std::size_t i = 0; i < s.size(); i += 2) {
    const std::string two = s.substr(i, 2);
    if (two.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
    out.push_back(static_cast<std::uint8_t>(std::stoul(two, nullptr, 16)));
  }
  return true;
}

inline bool ReadEngineVector(const std::string& path, EngineVector& v) {
  std::ifstream in(path);
  if (!in) return false;
  std::map<std::string, std::vector<std::uint8_t>> fields;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const auto eq = line.find(" = ");
    if (eq == std::string::npos || !FromHex(line.substr(eq + 3), fields[line.substr(0, eq)])) {
      return false;
    }
  }
  for (const char* name : {"key", "iv", "plain", "cipher"}) {
    if (fields.count(name) == 0) return false;
  }
  v = {fields["key"], fields["iv"], fields["plain"], fields["cipher"]};
  return v.iv.size() == 8 && !v.key.empty() && v.plain.size() == v.cipher.size() &&
         v.plain.size() % 8 == 0;
}

inline bool WriteEngineVector(const std::string& path, const std::string& comment,
                              const EngineVector& v) {
  std::ofstream out(path);
  out << "# " << comment << "\n"
      << "key = " << ToHex(v.key) << "\n"
      << "iv = " << ToHex(v.iv) << "\n"
      << "plain = " << ToHex(v.plain) << "\n"
      << "cipher = " << ToHex(v.cipher) << "\n";
  return static_cast<bool>(out);
}

}  // namespace qsh::cipher::testing
