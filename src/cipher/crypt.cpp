/*
 * Default bodies that print an error naming the method and return, leaving the data unchanged.
 */
#include "cipher/crypt.h"

namespace qsh::cipher {

// Not virtual: a descendant's Init hides this one, and a call through Crypt& lands here.
bool Crypt::Init(std::string_view /*key*/) {
  AbstractCalled("Crypt.Init");
  return true;
}

void Crypt::Build(std::string_view /*key*/) {
  AbstractCalled("Crypt.Build");
}

void Crypt::EnCrypt(void* /*data*/, std::int16_t /*count*/) {
  AbstractCalled("Crypt.EnCrypt");
}

void Crypt::DeCrypt(void* /*data*/, std::int16_t /*count*/) {
  AbstractCalled("Crypt.DeCrypt");
}

void Crypt::Done() {
  AbstractCalled("Crypt.Done");
}

void Crypt::AbstractCalled(std::string_view name) {
  console_.WriteLn("ERROR! Abstract Method Called: ", "\"", name, "\"");
}

}  // namespace qsh::cipher
