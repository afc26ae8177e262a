// The committed test vectors: one text format and one loader for all of them.
//
// A vector is a file of lines:
//   # a comment (any number, anywhere in the header)
//   expect: success                          or: expect: refused 254 "the line the refusal writes"
//   field: value                             (any number; byte values are written in hex)
//                                            (a blank line ends the header)
//   0123abcd...                              the payload in hex, 64 digits a line
// Without the blank line there is no payload; with it and no digits the payload is empty.
// Files are read as bytes, so a vector reads the same on every host and under every emulator.
#pragma once
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qsh::testing {

struct Expect {
  bool success = true;
  int exit_code = 0;    // when refused
  std::string message;  // when refused: the line the refusal writes
};

struct Vector {
  std::string path;  // where it was read from; empty for one being written
  std::vector<std::string> comments;
  Expect expect;
  std::vector<std::pair<std::string, std::string>> fields;  // in file order
  std::optional<std::string> payload;                       // the bytes

  bool Has(std::string_view name) const {
    return std::any_of(fields.begin(), fields.end(),
                       [&](const auto& f) { return f.first == name; });
  }
  const std::string& Field(std::string_view name) const {
    for (const auto& f : fields) {
      if (f.first == name) return f.second;
    }
    throw std::runtime_error(path + ": no field " + std::string(name));
  }
  std::string HexField(std::string_view name) const;
  const std::string& Payload() const {
    if (!payload) throw std::runtime_error(path + ": no payload");
    return *payload;
  }
};

inline std::string ToHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

// Empty on a malformed string (odd length or not a hex digit).
inline std::optional<std::string> FromHex(std::string_view hex) {
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = digit(hex[i]), low = digit(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
  }
  return out;
}

inline std::string Vector::HexField(std::string_view name) const {
  const std::optional<std::string> bytes = FromHex(Field(name));
  if (!bytes) throw std::runtime_error(path + ": field " + std::string(name) + " is not hex");
  return *bytes;
}

// Throws std::runtime_error naming the file and the line on anything malformed.
inline Vector ParseVector(const std::string& text, const std::string& path) {
  Vector v;
  v.path = path;
  bool have_expect = false;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  const auto fail = [&](const std::string& why) {
    throw std::runtime_error(path + ":" + std::to_string(number) + ": " + why);
  };
  bool in_payload = false;
  std::string hex;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (in_payload) {
      hex += line;
      continue;
    }
    if (line.empty()) {
      in_payload = true;
      continue;
    }
    if (line[0] == '#') {
      v.comments.push_back(line.size() > 1 && line[1] == ' ' ? line.substr(2) : line.substr(1));
      continue;
    }
    const std::size_t colon = line.find(": ");
    const std::size_t bare = line.find(':');
    if (bare == std::string::npos || (colon != bare && bare + 1 != line.size())) {
      fail("not a \"name: value\" line");
    }
    const std::string name = line.substr(0, bare);
    const std::string value = colon == bare ? line.substr(colon + 2) : "";
    if (name == "expect") {
      if (value == "success") {
        v.expect = {};
      } else if (value.starts_with("refused ")) {
        const std::size_t quote = value.find(" \"");
        if (quote == std::string::npos || value.back() != '"' || quote + 2 >= value.size()) {
          fail("expect: refused CODE \"MESSAGE\"");
        }
        v.expect.success = false;
        v.expect.exit_code = std::stoi(value.substr(8, quote - 8));
        v.expect.message = value.substr(quote + 2, value.size() - quote - 3);
      } else {
        fail("expect: success or refused");
      }
      have_expect = true;
    } else {
      if (v.Has(name)) fail("field " + name + " twice");
      v.fields.emplace_back(name, value);
    }
  }
  if (!have_expect) fail("no expect line");
  if (in_payload) {
    v.payload = FromHex(hex);
    if (!v.payload) fail("the payload is not hex");
  }
  return v;
}

inline Vector LoadVector(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(path + ": cannot read");
  std::ostringstream text;
  text << in.rdbuf();
  return ParseVector(text.str(), path);
}

// Every *.txt vector of a directory, in the order of their names.
inline std::vector<Vector> LoadVectors(const std::string& dir) {
  std::vector<std::string> paths;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() == ".txt") paths.push_back(entry.path().string());
  }
  std::sort(paths.begin(), paths.end());
  std::vector<Vector> all;
  for (const std::string& p : paths) all.push_back(LoadVector(p));
  return all;
}

inline std::string FormatVector(const Vector& v) {
  std::string out;
  for (const std::string& c : v.comments) out += "# " + c + "\n";
  out += "expect: ";
  out += v.expect.success
             ? std::string("success")
             : "refused " + std::to_string(v.expect.exit_code) + " \"" + v.expect.message + "\"";
  out += "\n";
  for (const auto& [name, value] : v.fields)
    out += name + (value.empty() ? ":" : ": ") + value + "\n";
  if (v.payload) {
    out += "\n";
    const std::string hex = ToHex(*v.payload);
    for (std::size_t i = 0; i < hex.size(); i += 64) out += hex.substr(i, 64) + "\n";
  }
  return out;
}

inline bool WriteVector(const std::string& path, const Vector& v) {
  std::ofstream out(path, std::ios::binary);
  out << FormatVector(v);
  return static_cast<bool>(out);
}

}  // namespace qsh::testing
