// The abstract cipher object: the operations every cipher offers.
#pragma once
#include <cstdint>
#include <string_view>

#include "platform/runtime/console.h"

namespace qsh::cipher {

// The C++ constructor only binds the console; the object's real construction is `Init`, which
// runs on the zero state the constructor leaves, as a constructor of the original object model
// ran on zero-filled static storage. Virtual methods keep their table order: Build, EnCrypt,
// DeCrypt, Done.
class Crypt {
 public:
  explicit Crypt(platform::Console& console) : console_(console) {}
  Crypt(const Crypt&) = delete;
  Crypt& operator=(const Crypt&) = delete;

  // Constructs the object from a key text; returns false when no object results.
  bool Init(std::string_view key);

  // Builds the key schedule from a key text of 1 to 255 raw bytes.
  virtual void Build(std::string_view key);
  // Enciphers or deciphers `data` in place; `count` is its length in 32-bit words.
  virtual void EnCrypt(void* data, std::int16_t count);
  virtual void DeCrypt(void* data, std::int16_t count);
  // Ends the object.
  virtual void Done();

  virtual ~Crypt() = default;

 protected:
  // Reports the call of a method that this type leaves to its descendants; the program goes on.
  void AbstractCalled(std::string_view name);

 private:
  platform::Console& console_;
};

}  // namespace qsh::cipher
