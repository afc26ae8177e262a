// An Os that hands every call to another one: a test that changes a few calls (or a few
// files) derives from it and overrides only those.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/os.h"

namespace qsh::testing {

// No override holds logic of its own: arguments go to the wrapped Os unchanged, and its results
// and reference outputs come straight back. A derived override can still reach the wrapped one by
// calling the version here, such as ForwardingOs::Write. Calls that the wrapped Os makes on itself
// stay inside it and do not come back through a derived class's overrides.
class ForwardingOs : public platform::Os {
 public:
  // The wrapped Os is held by reference, so it must outlive this object.
  explicit ForwardingOs(platform::Os& inner) : inner_(inner) {}

  platform::ConsoleText ConsoleForm() override { return inner_.ConsoleForm(); }
  platform::IoCode ConsoleWrite(const std::uint8_t* data, std::size_t n) override {
    return inner_.ConsoleWrite(data, n);
  }
  bool ConsoleAsideFor(std::string_view output_name) override {
    return inner_.ConsoleAsideFor(output_name);
  }

  platform::Date Today() override { return inner_.Today(); }
  platform::TimeOfDay Now() override { return inner_.Now(); }

  // The handle is the one the wrapped Os filled in, and later calls pass it back as it is. A
  // derived class that opens some files itself must also override the calls that take a handle,
  // and tell its own handles from the wrapped ones.
  platform::IoCode OpenRead(std::string_view name, platform::Handle& handle) override {
    return inner_.OpenRead(name, handle);
  }
  platform::IoCode FindOutput(std::string_view name, platform::OutputPlace& place) override {
    return inner_.FindOutput(name, place);
  }
  platform::IoCode Create(std::string_view name, platform::NewFile access,
                          platform::Handle& handle) override {
    return inner_.Create(name, access, handle);
  }
  platform::IoCode OpenDevice(std::string_view name, platform::Handle& handle) override {
    return inner_.OpenDevice(name, handle);
  }
  platform::IoCode CreateTemp(std::string_view near_name, std::string& temp_name,
                              platform::Handle& handle) override {
    return inner_.CreateTemp(near_name, temp_name, handle);
  }
  // Both names go on as given, so a derived class that renames files in CreateTemp has to
  // translate them here too.
  platform::IoCode Replace(platform::Handle h, std::string_view temp_name,
                           std::string_view target) override {
    return inner_.Replace(h, temp_name, target);
  }
  platform::IoCode Size(platform::Handle h, std::int64_t& size) override {
    return inner_.Size(h, size);
  }
  platform::IoCode Seek(platform::Handle h, std::int64_t position) override {
    return inner_.Seek(h, position);
  }
  platform::IoCode Read(platform::Handle h, void* buffer, std::uint32_t n,
                        std::uint32_t& got) override {
    return inner_.Read(h, buffer, n, got);
  }
  platform::IoCode Write(platform::Handle h, const void* buffer, std::uint32_t n,
                         std::uint32_t& put) override {
    return inner_.Write(h, buffer, n, put);
  }
  platform::IoCode Truncate(platform::Handle h) override { return inner_.Truncate(h); }
  // This call returns nothing, so the wrapper has no outcome to pass on.
  void Reserve(platform::Handle h, std::int64_t bytes) override { inner_.Reserve(h, bytes); }
  platform::IoCode Close(platform::Handle h) override { return inner_.Close(h); }
  bool SameFile(platform::Handle h, std::string_view name) override {
    return inner_.SameFile(h, name);
  }
  platform::IoCode Remove(std::string_view name) override { return inner_.Remove(name); }
  void Discard(platform::Handle h, std::string_view name) override { inner_.Discard(h, name); }
  std::string FullPath(std::string_view name) override { return inner_.FullPath(name); }

  bool TakeBreak(std::uint32_t& interrupted_at) override {
    return inner_.TakeBreak(interrupted_at);
  }
  int TakeEndSignal() override { return inner_.TakeEndSignal(); }
  void EndBySignal(int signal) override { inner_.EndBySignal(signal); }

  // The pointer is forwarded without a copy, so the wrapped Os is given the caller's own memory.
  void LockMemory(const void* data, std::size_t n) override { inner_.LockMemory(data, n); }
  void UnlockMemory(const void* data, std::size_t n) override { inner_.UnlockMemory(data, n); }
  void ForgetArgument(int position) override { inner_.ForgetArgument(position); }

 private:
  platform::Os& inner_;
};

}  // namespace qsh::testing
