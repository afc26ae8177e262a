// The x86-64 path for processors with BMI1 and BMI2: every index of F is one instruction.
// Only for x86-64 with GCC or Clang (inline assembly); chosen at run time.
#include <span>

#include "cipher/blowfish_rounds.h"

#ifdef QSH_X86_BMI_PATH
namespace qsh::cipher::rounds {
namespace {

bool HasBmi() {
  // The check may run before the compiler's own start-up code has read the processor's
  // features (a static object's constructor asking for a path).
  __builtin_cpu_init();
  return __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
}

// Step for the encipherment chain of CBC, whose speed is the latency of its rounds. Every
// index of F is one bextr (or one movzbl for the low byte), so all four loads start a cycle
// after the half is ready on processors where bextr is one cycle; the compiler's code spends
// two instructions on the second byte. Written out whole so that the subkey XOR stays off the
// chain: the compiler otherwise reassociates it into the XOR that waits for F.
QSH_INLINE void StepBmi(std::uint32_t& into, std::uint32_t from, std::uint32_t k, const Boxes& s) {
  std::uint64_t t0;
  std::uint64_t t1;
  std::uint64_t t2;
  std::uint64_t t3;
  into ^= k;
  __asm__(
      "bextrl %k[c0], %k[x], %k[t0]\n\t"
      "bextrl %k[c1], %k[x], %k[t1]\n\t"
      "bextrl %k[c2], %k[x], %k[t2]\n\t"
      "movzbl %b[x], %k[t3]\n\t"
      "movl (%[s],%[t0],4), %k[t0]\n\t"
      "addl 1024(%[s],%[t1],4), %k[t0]\n\t"
      "xorl 2048(%[s],%[t2],4), %k[t0]\n\t"
      "addl 3072(%[s],%[t3],4), %k[t0]\n\t"
      "xorl %k[t0], %k[into]"
      : [into] "+r"(into), [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3)
      // bextr's control word: length 8 in bits 8..15, start bit in 0..7.
      : [x] "r"(from), [c0] "r"(0x0818u), [c1] "r"(0x0810u), [c2] "r"(0x0808u), [s] "r"(&s[0][0]),
        "m"(s)
      : "cc");
}

// Deciphering lanes without bextr, which is one uop on AMD's processors but two on Intel's (and
// two cycles long there), and without the thread pointer. rorx copies the half turned by 8 bits
// into a register whose second byte can be read: its low byte is the half's second, its second
// the half's third. So the indices take rorx, shrx and three movzbl, five single uops on both
// vendors, against four (AMD) or six (Intel) with bextr; and with one shift count in a register
// where bextr needs two control words more, the boxes' base fits in one too.
QSH_INLINE void StepRorx(std::uint32_t& into, std::uint32_t from, std::uint32_t k, const Boxes& s) {
  std::uint64_t t;
  std::uint64_t i;
  std::uint32_t f;
  into ^= k;
  __asm__(
      "rorxl $8, %k[x], %k[t]\n\t"
      "shrxl %k[c0], %k[x], %k[i]\n\t"
      "movl (%[s],%[i],4), %k[f]\n\t"
      "movzbl %h[t], %k[i]\n\t"
      "addl 1024(%[s],%[i],4), %k[f]\n\t"
      "movzbl %b[t], %k[t]\n\t"
      "xorl 2048(%[s],%[t],4), %k[f]\n\t"
      "movzbl %b[x], %k[i]\n\t"
      "addl 3072(%[s],%[i],4), %k[f]\n\t"
      "xorl %k[f], %k[into]"
      : [into] "+r"(into), [t] "=&Q"(t), [i] "=&R"(i), [f] "=&r"(f)
      : [x] "r"(from), [c0] "r"(24u), [s] "r"(&s[0][0]), "m"(s)
      : "cc");
}

// The deciphering lanes' speed is the number of uops per round rather than its latency, and
// five lanes' halves, two bextr controls, a temporary and F take up the registers. Read from a
// copy of the boxes in this thread's static storage, the loads are addressed off the thread
// pointer and need no base register; that leaves one for shrx's count, which takes the top
// byte in one uop where a move and a shift took two. Only an ELF executable may address its own
// thread storage this way, so a shared build (and any other object format) deciphers on the
// portable lanes.
#if defined(__ELF__) && (defined(__PIE__) || !defined(__PIC__))
#define QSH_BF_LANE_ASM 1
alignas(64) thread_local __attribute__((tls_model("local-exec"))) std::uint32_t
    g_lane_boxes[4][256] __asm__("qsh_bf_lane_boxes");

QSH_INLINE void StepLane(std::uint32_t& into, std::uint32_t from, std::uint32_t k, const Boxes&) {
  std::uint64_t t;
  std::uint32_t f;
  into ^= k;
  __asm__(
      "shrxl %k[c0], %k[x], %k[t]\n\t"
      "movl %%fs:qsh_bf_lane_boxes@tpoff(,%[t],4), %k[f]\n\t"
      "bextrl %k[c1], %k[x], %k[t]\n\t"
      "addl %%fs:qsh_bf_lane_boxes@tpoff+1024(,%[t],4), %k[f]\n\t"
      "bextrl %k[c2], %k[x], %k[t]\n\t"
      "xorl %%fs:qsh_bf_lane_boxes@tpoff+2048(,%[t],4), %k[f]\n\t"
      "movzbl %b[x], %k[t]\n\t"
      "addl %%fs:qsh_bf_lane_boxes@tpoff+3072(,%[t],4), %k[f]\n\t"
      "xorl %k[f], %k[into]"
      : [into] "+r"(into), [t] "=&r"(t), [f] "=&r"(f)
      : [x] "r"(from), [c0] "r"(24u), [c1] "r"(0x0810u), [c2] "r"(0x0808u), "m"(g_lane_boxes)
      : "cc");
}

// The lanes read the boxes from g_lane_boxes, which LoadLaneBoxes fills before each pass; the
// blocks left over after the lanes take the object's own boxes.
void LoadLaneBoxes(const Boxes& s) {
  std::memcpy(g_lane_boxes, s, sizeof g_lane_boxes);
}

std::span<std::uint32_t> LaneBoxes() {
  return {&g_lane_boxes[0][0], sizeof g_lane_boxes / sizeof g_lane_boxes[0][0]};
}
#endif

}  // namespace

const PathRounds kX86BmiRounds = {.path = RoundPath::kX86Bmi,
                                  .candidate = true,
                                  .supported = HasBmi,
                                  .encipher = EncipherPass<StepBmi>,
#ifdef QSH_BF_LANE_ASM
                                  .decipher = DecipherPass<StepLane>,
                                  .load_copy = LoadLaneBoxes,
                                  .copy = LaneBoxes};
#else
                                  .decipher = nullptr,
                                  .load_copy = nullptr,
                                  .copy = nullptr};
#endif

// Beside the bextr lanes they are not timed by the engine's choice: on Zen 3 they are 7 to 14 %
// slower than those over whole buffers, yet in the choice's short trials they measured faster in
// about a quarter of fresh processes. Until they prove fastest on some processor (cipher_bench
// runs them by name), they run there only when forced. Where the bextr lanes cannot be built
// (Windows, shared builds) these lanes, needing no thread storage, compete with the portable ones.
#ifdef QSH_BF_LANE_ASM
constexpr bool kRorxCandidate = false;
#else
constexpr bool kRorxCandidate = true;
#endif
const PathRounds kX86RorxRounds = {.path = RoundPath::kX86Rorx,
                                   .candidate = kRorxCandidate,
                                   .supported = HasBmi,
                                   .encipher = nullptr,
                                   .decipher = DecipherPass<StepRorx>,
                                   .load_copy = nullptr,
                                   .copy = nullptr};

}  // namespace qsh::cipher::rounds
#endif  // QSH_X86_BMI_PATH
