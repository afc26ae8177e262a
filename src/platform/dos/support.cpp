// What a C++ program needs beneath it that no hosted library provides here: the start of the
// program (its memory, its static objects, its command line), the heap, the memory and string
// functions the compiler calls, 64-bit division for i486, and the handful of C library calls
// the programs make. Exceptions are not built: a failure that the library would throw ends the
// program with the heap overflow code, as running out of memory does.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>

#include "platform/dos/dos_call.h"

using qsh::platform::dos_call::qsh_dos_exit;
using qsh::platform::dos_call::qsh_dos_memory_top;
using qsh::platform::dos_call::Regs;

extern "C" {
extern char __bss_start[];
extern char __bss_end[];
extern char _end[];
using InitFn = void (*)();
extern InitFn __init_array_start[];
extern InitFn __init_array_end[];
}
// The program's main, called by its symbol (C++ has no call of main itself).
extern "C" int qsh_program_main(int argc, char** argv) __asm__("main");

namespace {

// The stack at the top of the program's memory; the real-mode program's lies below its data.
#if defined(QSH_DOS_REAL)
constexpr std::uint32_t kStackBytes = 0;
#else
constexpr std::uint32_t kStackBytes = 64 * 1024;
#endif
constexpr int kMaxArgs = 64;

// The heap: first fit over a list of freed blocks, then fresh memory above the static data.
struct Block {
  std::size_t size;  // bytes after the header
  Block* next;       // while free
};
char* g_heap_next = nullptr;
char* g_heap_end = nullptr;
Block* g_free = nullptr;

}  // namespace

// The run time's, where the program has one (runtime.cpp): a run-time error while it executes.
extern "C" void qsh_run_error(std::uint16_t code, std::uint32_t offset) __attribute__((weak));

namespace {

// A failure beneath the program: run-time error code at address, reported by the run time
// where it executes a program; otherwise in its form here, and the program ends.
[[noreturn]] void Fatal(std::uint16_t code, std::uint32_t at) {
  if (qsh_run_error != nullptr) qsh_run_error(code, at);
  char text[48] = "\r\nRuntime error ";
  std::size_t n = 16;
  auto decimal = [&](std::uint32_t v) {
    char digits[12];
    std::size_t d = 0;
    do {
      digits[d++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    while (d > 0) text[n++] = digits[--d];
  };
  decimal(code);
  for (const char c : std::string_view(" at 0:")) text[n++] = c;
  decimal(at);
  for (const char c : std::string_view(".\r\n")) text[n++] = c;
  Regs r;
  r.eax = 0x4000;
  r.ebx = 1;
  r.ecx = static_cast<std::uint32_t>(n);
  qsh::platform::dos_call::PointAt(r, text);
  qsh::platform::dos_call::Dos(r);
  qsh_dos_exit(code);
}

std::uint32_t Caller(const void* return_address) {
  return reinterpret_cast<std::uint32_t>(return_address);
}

// The heap is used up (or the library was asked for more than any size): error 203.
#define QSH_OUT_OF_MEMORY() Fatal(203, Caller(__builtin_return_address(0)))

void* Allocate(std::size_t n) {
  n = (n + 15) & ~static_cast<std::size_t>(15);
  for (Block** link = &g_free; *link != nullptr; link = &(*link)->next) {
    Block* b = *link;
    if (b->size >= n) {
      *link = b->next;
      return reinterpret_cast<char*>(b) + 16;
    }
  }
  if (static_cast<std::size_t>(g_heap_end - g_heap_next) < n + 16) QSH_OUT_OF_MEMORY();
  auto* b = reinterpret_cast<Block*>(g_heap_next);
  b->size = n;
  g_heap_next += n + 16;
  return g_heap_next - n;
}

void Release(void* p) {
  if (p == nullptr) return;
  auto* b = reinterpret_cast<Block*>(static_cast<char*>(p) - 16);
  b->next = g_free;
  g_free = b;
}

// The command tail of the PSP, split at blanks and tabs as COMMAND.COM passes it.
char g_args[128];
char* g_argv[kMaxArgs + 1];

int SplitCommandTail() {
  static char kName[] = "PROGRAM";
  volatile auto* tail = qsh::platform::dos_call::Linear<char>(
      static_cast<std::uint32_t>(qsh::platform::dos_call::qsh_dos_psp_segment) * 16 + 0x80);
  const auto length = static_cast<std::size_t>(static_cast<std::uint8_t>(tail[0]));
  for (std::size_t i = 0; i < length && i < 127; ++i) g_args[i] = tail[1 + i];
  int argc = 0;
  g_argv[argc++] = kName;
  std::size_t i = 0;
  while (i < length && argc < kMaxArgs) {
    while (i < length && (g_args[i] == ' ' || g_args[i] == '\t')) g_args[i++] = 0;
    if (i >= length || g_args[i] == '\r') break;
    g_argv[argc++] = &g_args[i];
    while (i < length && g_args[i] != ' ' && g_args[i] != '\t' && g_args[i] != '\r') ++i;
    if (i < length) g_args[i++] = 0;
  }
  g_argv[argc] = nullptr;
  return argc;
}

}  // namespace

namespace qsh::platform::dos_call {
// Overwrites argument position (1 is the first) wherever the start-up's caller received or
// kept it: the PSP's command tail (with blanks, so that the tail splits as before), the split
// copy, and for the first two the FCB that the parent (COMMAND.COM) parsed from it, which is
// left as for no name.
void ForgetCommandArgument(int position) {
  if (position < 1 || position > kMaxArgs) return;
  for (int i = 1; i <= position; ++i) {
    if (g_argv[i] == nullptr) return;
  }
  const std::uint32_t psp = static_cast<std::uint32_t>(qsh_dos_psp_segment) * 16;
  volatile char* const copy = g_argv[position];
  volatile auto* tail =
      Linear<char>(psp + 0x81 + static_cast<std::uint32_t>(g_argv[position] - g_args));
  for (std::size_t i = 0; copy[i] != 0; ++i) {
    tail[i] = ' ';
    copy[i] = 0;
  }
  if (position <= 2) {
    volatile auto* fcb = Linear<char>(psp + 0x5C + 16 * static_cast<std::uint32_t>(position - 1));
    fcb[0] = 0;
    for (int i = 1; i < 12; ++i) fcb[i] = ' ';
  }
}
}  // namespace qsh::platform::dos_call

extern "C" [[noreturn]] void qsh_dos_main() {
  std::memset(__bss_start, 0, static_cast<std::size_t>(__bss_end - __bss_start));
  g_heap_next = _end;
  g_heap_end = reinterpret_cast<char*>(qsh_dos_memory_top - kStackBytes);
  for (InitFn* f = __init_array_start; f != __init_array_end; ++f) (*f)();
  const int argc = SplitCommandTail();
  qsh_dos_exit(qsh_program_main(argc, g_argv));
}

// A processor exception: run-time error 200 (division by zero) or 216 (any other) at the
// instruction's offset in the code (the flat address; in real mode, the code segment's
// offset, below 64 KiB).
extern "C" [[noreturn]] QSH_DOS_STACK_ARGS void qsh_dos_fault(std::uint32_t vector,
                                                              std::uint32_t at) {
  Fatal(vector == 0 ? 200 : 216, at);
}

// --- The C library's few calls. ---

// In 16-bit code the string instructions take 32-bit offsets only when told.
#if defined(QSH_DOS_REAL)
#define QSH_ADDR32 "addr32 "
#else
#define QSH_ADDR32 ""
#endif

extern "C" {

void* memcpy(void* dst, const void* src, std::size_t n) {
  auto* d = static_cast<char*>(dst);
  const auto* s = static_cast<const char*>(src);
  asm volatile("cld; " QSH_ADDR32 "rep movsb" : "+D"(d), "+S"(s), "+c"(n) : : "memory");
  return dst;
}

void* memmove(void* dst, const void* src, std::size_t n) {
  auto* d = static_cast<char*>(dst);
  const auto* s = static_cast<const char*>(src);
  if (d <= s || d >= s + n) return memcpy(dst, src, n);
  while (n-- > 0) d[n] = s[n];
  return dst;
}

void* memset(void* dst, int c, std::size_t n) {
  auto* d = static_cast<char*>(dst);
  asm volatile("cld; " QSH_ADDR32 "rep stosb" : "+D"(d), "+c"(n) : "a"(c) : "memory");
  return dst;
}

int memcmp(const void* a, const void* b, std::size_t n) {
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  for (std::size_t i = 0; i < n; ++i) {
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  }
  return 0;
}

// The C++ headers overload memchr by constness: the C function goes by its symbol.
void* qsh_memchr(const void* s, int c, std::size_t n) __asm__("memchr");
void* qsh_memchr(const void* s, int c, std::size_t n) {
  const auto* p = static_cast<const unsigned char*>(s);
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] == static_cast<unsigned char>(c)) return const_cast<unsigned char*>(p + i);
  }
  return nullptr;
}

std::size_t strlen(const char* s) {
  std::size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

void* malloc(std::size_t n) {
  return Allocate(n);
}
void free(void* p) {
  Release(p);
}

// errno holds DOS's own error code.
int g_errno = 0;
int* __errno_location() {
  return &g_errno;
}
char* strerror(int) {
  static char text[] = "DOS error";
  return text;
}

// Standard output and error are DOS handles 1 and 2.
int write(int fd, const void* data, std::size_t n) {
  Regs r;
  r.eax = 0x4000;
  r.ebx = static_cast<std::uint32_t>(fd);
  r.ecx = static_cast<std::uint32_t>(n);
  qsh::platform::dos_call::PointAt(r, data);
  if (const std::uint16_t code = qsh::platform::dos_call::Dos(r); code != 0) {
    g_errno = code;
    return -1;
  }
  return static_cast<int>(r.eax & 0xFFFF);
}

// DOS raises no signals.
using SignalHandler = void (*)(int);
SignalHandler signal(int, SignalHandler) {
  return reinterpret_cast<SignalHandler>(-1);
}

[[noreturn]] void exit(int code) {
  qsh_dos_exit(code);
}
[[noreturn]] void _Exit(int code) {
  qsh_dos_exit(code);
}
[[noreturn]] void abort() {
  Fatal(216, Caller(__builtin_return_address(0)));
}

// Static objects' destructors never run: the process ends without unwinding.
void* __dso_handle = nullptr;
int __cxa_atexit(void (*)(void*), void*, void*) {
  return 0;
}
void __cxa_pure_virtual() {
  Fatal(211, Caller(__builtin_return_address(0)));
}

// 64-bit division, which an i486 has no instruction for: shift and subtract.
std::uint64_t __udivmoddi4(std::uint64_t n, std::uint64_t d, std::uint64_t* rem) {
  if (d == 0) {
    asm volatile("divl %0" : : "r"(0u), "a"(0u), "d"(0u));  // the processor's divide error
  }
  std::uint64_t q = 0;
  if (n >= d) {
    int shift = __builtin_clzll(d) - __builtin_clzll(n);
    d <<= shift;
    for (; shift >= 0; --shift, d >>= 1) {
      q <<= 1;
      if (n >= d) {
        n -= d;
        q |= 1;
      }
    }
  }
  if (rem != nullptr) *rem = n;
  return q;
}
std::uint64_t __udivdi3(std::uint64_t n, std::uint64_t d) {
  return __udivmoddi4(n, d, nullptr);
}
std::uint64_t __umoddi3(std::uint64_t n, std::uint64_t d) {
  std::uint64_t r;
  __udivmoddi4(n, d, &r);
  return r;
}
std::int64_t __divmoddi4(std::int64_t n, std::int64_t d, std::int64_t* rem) {
  const bool negative = (n < 0) != (d < 0);
  std::uint64_t r = 0;
  const std::uint64_t q = __udivmoddi4(n < 0 ? -static_cast<std::uint64_t>(n) : n,
                                       d < 0 ? -static_cast<std::uint64_t>(d) : d, &r);
  // The quotient rounds toward zero; the remainder takes the dividend's sign.
  if (rem != nullptr) *rem = n < 0 ? -static_cast<std::int64_t>(r) : static_cast<std::int64_t>(r);
  return negative ? -static_cast<std::int64_t>(q) : static_cast<std::int64_t>(q);
}
std::int64_t __divdi3(std::int64_t n, std::int64_t d) {
  const bool negative = (n < 0) != (d < 0);
  const std::uint64_t q = __udivmoddi4(n < 0 ? -static_cast<std::uint64_t>(n) : n,
                                       d < 0 ? -static_cast<std::uint64_t>(d) : d, nullptr);
  return negative ? -static_cast<std::int64_t>(q) : static_cast<std::int64_t>(q);
}
std::int64_t __moddi3(std::int64_t n, std::int64_t d) {
  std::uint64_t r;
  __udivmoddi4(n < 0 ? -static_cast<std::uint64_t>(n) : n,
               d < 0 ? -static_cast<std::uint64_t>(d) : d, &r);
  return n < 0 ? -static_cast<std::int64_t>(r) : static_cast<std::int64_t>(r);
}

}  // extern "C"

// --- The C++ run time's. ---

void* operator new(std::size_t n) {
  return Allocate(n);
}
void* operator new[](std::size_t n) {
  return Allocate(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return Allocate(n);
}
void operator delete(void* p) noexcept {
  Release(p);
}
void operator delete[](void* p) noexcept {
  Release(p);
}
void operator delete(void* p, std::size_t) noexcept {
  Release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  Release(p);
}

// Over-aligned objects: the block that holds one is kept in the word before it.
void* operator new(std::size_t n, std::align_val_t align) {
  const auto a = static_cast<std::size_t>(align);
  char* raw = static_cast<char*>(Allocate(n + a + sizeof(void*)));
  const auto at = (reinterpret_cast<std::uintptr_t>(raw) + sizeof(void*) + a - 1) & ~(a - 1);
  reinterpret_cast<void**>(at)[-1] = raw;
  return reinterpret_cast<void*>(at);
}
void operator delete(void* p, std::align_val_t) noexcept {
  if (p != nullptr) Release(static_cast<void**>(p)[-1]);
}
void operator delete(void* p, std::size_t, std::align_val_t align) noexcept {
  operator delete(p, align);
}

namespace std {
[[noreturn]] void terminate() noexcept {
  abort();
}
// What the library would throw: a length beyond any this program makes, or memory.
[[noreturn]] void __throw_length_error(const char*) {
  QSH_OUT_OF_MEMORY();
}
[[noreturn]] void __throw_bad_alloc() {
  QSH_OUT_OF_MEMORY();
}
[[noreturn]] void __throw_bad_array_new_length() {
  QSH_OUT_OF_MEMORY();
}
[[noreturn]] void __throw_logic_error(const char*) {
  QSH_OUT_OF_MEMORY();
}
[[noreturn]] void __throw_out_of_range_fmt(const char*, ...) {
  QSH_OUT_OF_MEMORY();
}
[[noreturn]] void __throw_bad_optional_access() {
  QSH_OUT_OF_MEMORY();
}
}  // namespace std

// --- One thread, one clock. ---

#include <chrono>
#include <condition_variable>
#include <thread>

namespace std {
// Nothing ever waits on one: the program has no other thread to wake it.
condition_variable::condition_variable() noexcept {}
condition_variable::~condition_variable() noexcept {}
unsigned thread::hardware_concurrency() noexcept {
  return 1;
}
namespace chrono {
inline namespace _V2 {
// The BIOS tick count since midnight, 1573040 ticks a day (18.2 a second).
steady_clock::time_point steady_clock::now() noexcept {
  const std::uint32_t ticks = *qsh::platform::dos_call::Linear<std::uint32_t>(0x46C);
  return time_point(duration(static_cast<std::int64_t>(ticks) * 54925401));
}
}  // namespace _V2
}  // namespace chrono
}  // namespace std
