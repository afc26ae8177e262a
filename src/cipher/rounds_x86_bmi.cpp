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
// thread storage this way; a shared build and any other object format (Windows) take the same
// step with the copy on the stack instead (qsh_bf_lanes_stack below).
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

// The same lanes with the copy of the boxes and the subkeys on the stack, for object formats
// without the thread storage above (Windows, shared builds): addressed off %rsp, they need no
// base register either. The compiler cannot be told to address a local array off %rsp with an
// index, so the whole pass over the groups of lanes is one routine of its own, which copies the
// boxes and subkeys into its frame, deciphers and chains every group, and wipes the copy before
// it returns. Registers: the halves of lanes 0 to 4 in eax/edi, ebx/ebp, ecx/r8d, edx/r9d,
// esi/r10d; r11 the index, r12d F, r13d..r15d shrx's count and bextr's two controls.
extern "C" void qsh_bf_lanes_stack(std::uint8_t* b, std::size_t groups, const std::uint32_t* p,
                                   const std::uint32_t* s, std::uint32_t* chain);

#define QSH_STR2(x) #x
#define QSH_STR(x) QSH_STR2(x)
// Frame: boxes at 0, subkeys at 4096, then the block pointer, the groups left, the chain's
// address and the chain itself. 4200 keeps %rsp 16-byte aligned after the eight pushes.
#define QSH_FRAME 4200
#if defined(_WIN32)
#define QSH_FN_BEGIN \
  ".def qsh_bf_lanes_stack; .scl 2; .type 32; .endef\n.seh_proc qsh_bf_lanes_stack\n"
#define QSH_FN_END ".seh_endproc\n"
// Unwind data, so that a stack walk (a debugger's, a crash report's) passes the frame; nothing
// is ever thrown through it, since it calls nothing.
#define QSH_SEH(x) x "\n"
// COFF's assembler has no section stack; the compiler's own code is in .text there too.
#define QSH_SECTION_BEGIN ".text\n"
#define QSH_SECTION_END ""
// Arguments in rcx, rdx, r8, r9 and the fifth above the shadow space.
#define QSH_ARGS      \
  "movq %rcx, %r12\n" \
  "movq %rdx, %r13\n" \
  "movq %r8, %r14\n"  \
  "movq %r9, %r15\n"  \
  "movq " QSH_STR(QSH_FRAME) "+64+40(%rsp), %rax\n"
#else
#define QSH_FN_BEGIN ".type qsh_bf_lanes_stack, @function\n"
#define QSH_FN_END ".size qsh_bf_lanes_stack, .-qsh_bf_lanes_stack\n"
#define QSH_SEH(x) ""
#define QSH_SECTION_BEGIN ".pushsection .text\n"
#define QSH_SECTION_END ".popsection\n"
#define QSH_ARGS      \
  "movq %rdi, %r12\n" \
  "movq %rsi, %r13\n" \
  "movq %rdx, %r14\n" \
  "movq %rcx, %r15\n" \
  "movq %r8, %rax\n"
#endif

__asm__(
    QSH_SECTION_BEGIN
    ".p2align 6\n"
    ".globl qsh_bf_lanes_stack\n" QSH_FN_BEGIN
    "qsh_bf_lanes_stack:\n"
    "pushq %rbx\n" QSH_SEH(".seh_pushreg %rbx")
    "pushq %rbp\n" QSH_SEH(".seh_pushreg %rbp")
    "pushq %rdi\n" QSH_SEH(".seh_pushreg %rdi")
    "pushq %rsi\n" QSH_SEH(".seh_pushreg %rsi")
    "pushq %r12\n" QSH_SEH(".seh_pushreg %r12")
    "pushq %r13\n" QSH_SEH(".seh_pushreg %r13")
    "pushq %r14\n" QSH_SEH(".seh_pushreg %r14")
    "pushq %r15\n" QSH_SEH(".seh_pushreg %r15")
    "subq $" QSH_STR(QSH_FRAME) ", %rsp\n"
    QSH_SEH(".seh_stackalloc " QSH_STR(QSH_FRAME))
    QSH_SEH(".seh_endprologue")
    // Touch the frame's pages from the top down: Windows grows a stack one guard page at a time.
    "orb $0, " QSH_STR(QSH_FRAME) "-4096(%rsp)\n"
    "orb $0, (%rsp)\n"
    QSH_ARGS
    "movq %r12, 4168(%rsp)\n"
    "movq %r13, 4176(%rsp)\n"
    "movq %rax, 4184(%rsp)\n"
    "movl (%rax), %ecx\n movl %ecx, 4192(%rsp)\n"
    "movl 4(%rax), %ecx\n movl %ecx, 4196(%rsp)\n"
    "movq %r15, %rsi\n movq %rsp, %rdi\n movl $512, %ecx\n rep movsq\n"
    "movq %r14, %rsi\n leaq 4096(%rsp), %rdi\n movl $9, %ecx\n rep movsq\n"
    "movl $24, %r13d\n movl $0x0810, %r14d\n movl $0x0808, %r15d\n"
    "cmpq $0, 4176(%rsp)\n"
    "je 2f\n"
    ".macro QSH_STEP into, from, fromb, key\n"
    "  xorl \\key(%rsp), \\into\n"
    "  shrxl %r13d, \\from, %r11d\n"
    "  movl (%rsp,%r11,4), %r12d\n"
    "  bextrl %r14d, \\from, %r11d\n"
    "  addl 1024(%rsp,%r11,4), %r12d\n"
    "  bextrl %r15d, \\from, %r11d\n"
    "  xorl 2048(%rsp,%r11,4), %r12d\n"
    "  movzbl \\fromb, %r11d\n"
    "  addl 3072(%rsp,%r11,4), %r12d\n"
    "  xorl %r12d, \\into\n"
    ".endm\n"
    ".macro QSH_ROUNDS ka, kb\n"
    "  QSH_STEP %eax, %edi, %dil, \\ka\n"
    "  QSH_STEP %ebx, %ebp, %bpl, \\ka\n"
    "  QSH_STEP %ecx, %r8d, %r8b, \\ka\n"
    "  QSH_STEP %edx, %r9d, %r9b, \\ka\n"
    "  QSH_STEP %esi, %r10d, %r10b, \\ka\n"
    "  QSH_STEP %edi, %eax, %al, \\kb\n"
    "  QSH_STEP %ebp, %ebx, %bl, \\kb\n"
    "  QSH_STEP %r8d, %ecx, %cl, \\kb\n"
    "  QSH_STEP %r9d, %edx, %dl, \\kb\n"
    "  QSH_STEP %r10d, %esi, %sil, \\kb\n"
    ".endm\n"
    "1:\n"
    "movq 4168(%rsp), %r11\n"
    "movl 0(%r11), %eax\n movl 4(%r11), %edi\n"
    "movl 8(%r11), %ebx\n movl 12(%r11), %ebp\n"
    "movl 16(%r11), %ecx\n movl 20(%r11), %r8d\n"
    "movl 24(%r11), %edx\n movl 28(%r11), %r9d\n"
    "movl 32(%r11), %esi\n movl 36(%r11), %r10d\n"
    "movl 4164(%rsp), %r12d\n"
    "xorl %r12d, %edi\n xorl %r12d, %ebp\n xorl %r12d, %r8d\n xorl %r12d, %r9d\n"
    "xorl %r12d, %r10d\n"
    "QSH_ROUNDS 4160, 4156\n QSH_ROUNDS 4152, 4148\n QSH_ROUNDS 4144, 4140\n QSH_ROUNDS 4136, 4132\n"
    "QSH_ROUNDS 4128, 4124\n QSH_ROUNDS 4120, 4116\n QSH_ROUNDS 4112, 4108\n QSH_ROUNDS 4104, 4100\n"
    "movl 4096(%rsp), %r12d\n"
    "xorl %r12d, %eax\n xorl %r12d, %ebx\n xorl %r12d, %ecx\n xorl %r12d, %edx\n"
    "xorl %r12d, %esi\n"
    // Each block chained to the cipher block before it, from the last back, so that every cipher
    // block is read before it is overwritten; the last one goes on as the chain.
    "movq 4168(%rsp), %r11\n"
    "movl 32(%r11), %r12d\n movl 36(%r11), %r13d\n"
    "xorl 24(%r11), %esi\n xorl 28(%r11), %r10d\n movl %esi, 32(%r11)\n movl %r10d, 36(%r11)\n"
    "xorl 16(%r11), %edx\n xorl 20(%r11), %r9d\n movl %edx, 24(%r11)\n movl %r9d, 28(%r11)\n"
    "xorl 8(%r11), %ecx\n xorl 12(%r11), %r8d\n movl %ecx, 16(%r11)\n movl %r8d, 20(%r11)\n"
    "xorl 0(%r11), %ebx\n xorl 4(%r11), %ebp\n movl %ebx, 8(%r11)\n movl %ebp, 12(%r11)\n"
    "xorl 4192(%rsp), %eax\n xorl 4196(%rsp), %edi\n movl %eax, 0(%r11)\n movl %edi, 4(%r11)\n"
    "movl %r12d, 4192(%rsp)\n movl %r13d, 4196(%rsp)\n"
    "movl $24, %r13d\n"
    "addq $40, %r11\n movq %r11, 4168(%rsp)\n"
    "decq 4176(%rsp)\n"
    "jnz 1b\n"
    "2:\n"
    "movq 4184(%rsp), %rax\n"
    "movl 4192(%rsp), %ecx\n movl %ecx, (%rax)\n"
    "movl 4196(%rsp), %ecx\n movl %ecx, 4(%rax)\n"
    // The copy of the boxes and subkeys must not outlive the call.
    "xorl %eax, %eax\n movq %rsp, %rdi\n movl $521, %ecx\n rep stosq\n"
    "addq $" QSH_STR(QSH_FRAME) ", %rsp\n"
    "popq %r15\n popq %r14\n popq %r13\n popq %r12\n"
    "popq %rsi\n popq %rdi\n popq %rbp\n popq %rbx\n"
    "ret\n" QSH_FN_END
    ".purgem QSH_STEP\n"
    ".purgem QSH_ROUNDS\n" QSH_SECTION_END);

void DecipherStackPass(std::uint8_t* b, std::size_t blocks, const std::uint32_t* p, const Boxes& s,
                       std::uint32_t& l, std::uint32_t& r) {
  std::uint32_t chain[2] = {l, r};
  const std::size_t groups = blocks / kLanes;
  if (groups > 0) qsh_bf_lanes_stack(b, groups, p, &s[0][0], chain);
  // The blocks left over, one by one, as the other lanes do them.
  l = chain[0];
  r = chain[1];
  DecipherEach(b + 8 * kLanes * groups, blocks - kLanes * groups, p, s, l, r);
}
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
                                  .decipher = DecipherStackPass,
                                  .load_copy = nullptr,
                                  .copy = nullptr};
#endif

// Where the thread storage lanes exist, the stack lanes are a path of their own, which the run
// times like the others: on Intel, where a load off a non-zero segment base may take longer,
// they measured faster than the %fs lanes. Elsewhere they are the x86-bmi path's own.
const PathRounds kX86BmiStackRounds = {.path = RoundPath::kX86BmiStack,
                                       .candidate = true,
                                       .supported = HasBmi,
                                       .encipher = nullptr,
#ifdef QSH_BF_LANE_ASM
                                       .decipher = DecipherStackPass,
#else
                                       .decipher = nullptr,
#endif
                                       .load_copy = nullptr,
                                       .copy = nullptr};

// Which of these and the bextr lanes is faster depends on the vendor (one uop per bextr on AMD,
// two on Intel), so both are candidates: the engine times them on the run's own passes.
const PathRounds kX86RorxRounds = {.path = RoundPath::kX86Rorx,
                                   .candidate = true,
                                   .supported = HasBmi,
                                   .encipher = nullptr,
                                   .decipher = DecipherPass<StepRorx>,
                                   .load_copy = nullptr,
                                   .copy = nullptr};

}  // namespace qsh::cipher::rounds
#endif  // QSH_X86_BMI_PATH
