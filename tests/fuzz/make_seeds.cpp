// Writes the seed corpus of the fuzz targets: valid cipher files made by the tool itself,
// damaged ones, short files, command lines for each path, and fault plans.
//   fuzz_make_seeds <corpus directory>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/profiles.h"
#include "container/format.h"
#include "container/model.h"
#include "fuzz_support.h"
#include "platform/dos_codes.h"

namespace {

using qsh::platform::IoOp;
using qsh::testing::FakeOs;
namespace fs = std::filesystem;

// The tests' pattern; seed 0 gives the bytes the committed seeds were made from.
std::string Pattern(std::size_t length) {
  return qsh::testing::Pattern(length, 0);
}

// Each call works in a fresh FakeOs, so one seed cannot influence another. The name does more than
// locate the input: its extension is what the trailer saves, hence inputs such as README and
// x.qsx.
std::string Encrypt(const std::string& name, const std::string& plain) {
  FakeOs os;
  os.PutFile(name, plain);
  const qsh::fuzz::Run run =
      qsh::fuzz::RunTool(os, qsh::app::kQsh386, {"E", qsh::fuzz::kKey, name, "seed.out"});
  // Must come before the dereference below: a failed run stops the generator here with its report
  // instead of reading an output that may not exist.
  QSH_FUZZ_CHECK(run.outcome.exit_code == 0, run);
  return *os.FileBytes("seed.out");
}

// The cipher file with its trailer byte at offset from the end replaced.
std::string Patched(std::string file, std::size_t from_end, std::string bytes) {
  // Overwrites in place, so the size stays the same as long as bytes is no longer than from_end. A
  // from_end beyond the file's size wraps the position around and replace throws. The file is a
  // by-value copy, which leaves the caller's string intact for the next seed. Counted from the
  // end, the format byte lies at 8, the extension starts at 7 and the stored length at 4.
  file.replace(file.size() - from_end, bytes.size(), bytes);
  return file;
}

// Replaces a seed of the same name but removes nothing, so renaming a seed leaves its old file in
// the corpus. Binary mode keeps newline bytes from being translated.
void Put(const fs::path& dir, const std::string& name, const std::string& bytes) {
  fs::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The zero byte goes between arguments, not after the last one. An empty key therefore shows as
// two zero bytes in a row, and an empty list gives an empty seed.
std::string Joined(const std::vector<std::string>& args) {
  std::string out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) out.push_back('\0');
    out += args[i];
  }
  return out;
}

// One fault plan for fuzz_faults, laid out as that target reads it.
struct Plan {
  bool qsh86 = false;
  bool decrypt = false;
  int output = 0;  // default, new name, the input itself, a link
  struct Fault {
    IoOp op;
    int nth;
    int code_index;  // into the target's table of results
  };
  std::vector<Fault> faults;
  std::uint8_t max_write = 0;
  std::uint16_t disk = 0x8000;  // no limit
  std::uint8_t break_check = 0;
  std::uint16_t extra = 0;
  std::string plain;

  // The layout has a fixed order: flags, fault count, three bytes per fault, six bytes of
  // settings, then the plain text. The text needs no length because it runs to the end. For
  // encrypt_clean that is 8 bytes plus 12 of text, 20 in all.
  std::string Bytes() const {
    std::string b;
    // The shift binds tighter than the bitwise or, so output starts at bit 2: decrypting onto the
    // input gives 2 | 2 << 2, which is 10.
    b.push_back(static_cast<char>((qsh86 ? 1 : 0) | (decrypt ? 2 : 0) | output << 2));
    b.push_back(static_cast<char>(faults.size()));
    for (const Fault& f : faults) {
      // The enumerator's number goes into the seed, so reordering IoOp changes the bytes a plan
      // produces.
      b.push_back(static_cast<char>(f.op));
      // Plans count calls from 1, the seed from 0: a fault on the second write is stored as 1.
      b.push_back(static_cast<char>(f.nth - 1));
      b.push_back(static_cast<char>(f.code_index));
    }
    b.push_back(static_cast<char>(max_write));
    // Low byte first: a disk of 114000 / 8 is 14250 or 0x37AA, stored as AA 37.
    b.push_back(static_cast<char>(disk & 0xFF));
    b.push_back(static_cast<char>(disk >> 8));
    b.push_back(static_cast<char>(break_check));
    b.push_back(static_cast<char>(extra & 0xFF));
    b.push_back(static_cast<char>(extra >> 8));
    return b + plain;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
    return 2;
  }
  const fs::path root = argv[1];

  const fs::path decrypt = root / "fuzz_decrypt";
  const std::string notes = Encrypt("notes.txt", "0123456789");
  // A seed is one selector byte followed by the cipher file, so a seed without file bytes is still
  // one byte long.
  auto with = [](char selector, const std::string& file) {
    return std::string(1, selector) + file;
  };
  Put(decrypt, "notes_default_name", with(0, notes));
  Put(decrypt, "notes_new_name", with(1, notes));
  Put(decrypt, "notes_onto_itself", with(2, notes));
  Put(decrypt, "notes_onto_link", with(4, notes));
  Put(decrypt, "notes_into_directory", with(5, notes));
  Put(decrypt, "empty_plain", with(0, Encrypt("empty.txt", "")));
  Put(decrypt, "eight_bytes_no_extension", with(0, Encrypt("README", "8 bytes!")));
  Put(decrypt, "two_chunks",
      with(1, Encrypt("big.bin", Pattern(qsh::container::kChunkBytes + 10))));
  Put(decrypt, "buffer_filled",
      with(1, Encrypt("full.bin", Pattern(qsh::container::kChunkBytes - 8))));
  Put(decrypt, "saved_extension_names_input", with(0, Encrypt("x.qsx", "saved qsx")));
  Put(decrypt, "version_1_3", with(0, Patched(notes, 8, "\x01")));
  // The explicit count keeps the zero byte and the x after it; a bare literal would end at the t.
  // The restored extension stops at the zero byte and is .t.
  Put(decrypt, "zero_in_extension", with(0, Patched(notes, 7, std::string("t\0x", 3))));
  Put(decrypt, "slash_in_extension", with(0, Patched(notes, 7, "/..")));
  // The length is stored low byte first, so this is 0x7FFFFFFF, the largest signed 32-bit value;
  // four FF bytes in the next seed make -1.
  Put(decrypt, "length_too_large", with(0, Patched(notes, 4, "\xFF\xFF\xFF\x7F")));
  Put(decrypt, "length_negative", with(0, Patched(notes, 4, "\xFF\xFF\xFF\xFF")));
  // Claims 17 plain bytes for a body that was enciphered from 10.
  Put(decrypt, "length_one_block_short", with(0, Patched(notes, 4, std::string("\x11\0\0\0", 4))));
  Put(decrypt, "no_file_bytes", with(0, ""));
  // One byte under the 16 that a trailer needs to count as present; the next seed has exactly 16,
  // with no body in front.
  Put(decrypt, "fifteen_bytes", with(0, notes.substr(notes.size() - 15)));
  Put(decrypt, "trailer_only", with(0, notes.substr(notes.size() - 16)));

  const fs::path command = root / "fuzz_command_line";
  const std::vector<std::vector<std::string>> lines = {
      {},
      {"?"},
      {"E", "key", "plain.txt"},
      {"e", "key", "plain.txt", "out.qsx"},
      {"D", "key", "cipher.qsx"},
      {"d", "key", "cipher.qsx", "dir"},
      {"D", "key", "self.qsx"},
      {"D", "key", "cipher.qsx", "cipher.qsx"},
      {"E", "key", "plain.txt", "plain.txt"},
      {"D", "key", "plain.txt"},
      {"D", "key", "empty.txt"},
      {"E", "key", "missing.txt"},
      {"E", "key", "dir"},
      {"E", "key", "ro/kept.txt", "ro/new.qsx"},
      {"D", "key", "dir/../cipher.qsx", "nodir/x"},
      {"Enc", "key", "plain.txt"},
      {"E", "", "plain.txt"},
      {"E", std::string(60, 'k'), "plain.txt", "long_key.qsx", "fifth", "sixth"},
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Seeds are named by position, so a new command line belongs at the end of the list; inserted
    // earlier, it would renumber those after it.
    Put(command, "line_" + std::to_string(i), Joined(lines[i]));
  }

  const fs::path faults = root / "fuzz_faults";
  std::vector<std::pair<std::string, Plan>> plans;
  // Sets the text alone, so this plan shows what the defaults of Plan do.
  plans.push_back({"encrypt_clean", Plan{.plain = "hello, world"}});
  plans.push_back({"encrypt_write_error",
                   Plan{.qsh86 = true, .faults = {{IoOp::kWrite, 2, 8}}, .plain = "abc"}});
  plans.push_back({"encrypt_short_writes", Plan{.max_write = 128 + 6, .extra = 400, .plain = "x"}});
  plans.push_back(
      {"encrypt_console_fails", Plan{.faults = {{IoOp::kConsole, 8, 4}}, .plain = "text"}});
  plans.push_back({"encrypt_link_create_fails",
                   Plan{.output = 3, .faults = {{IoOp::kCreate, 1, 3}}, .plain = "linked"}});
  plans.push_back({"encrypt_onto_itself_disk_full",
                   Plan{.output = 2, .disk = 200, .extra = 1000, .plain = "self"}});
  plans.push_back({"encrypt_break", Plan{.qsh86 = true, .break_check = 12, .plain = "break"}});
  // The extra value is 63440, close to the 65535 that its 16 bits can hold.
  plans.push_back({"encrypt_disk_full_in_second_chunk",
                   Plan{.disk = 114000 / 8, .extra = 0xF000 + 2000, .plain = "two chunks"}});
  plans.push_back({"decrypt_clean_two_chunks",
                   Plan{.qsh86 = true, .decrypt = true, .extra = 0xF000 + 2000, .plain = "ab"}});
  plans.push_back(
      {"decrypt_disk_full", Plan{.decrypt = true, .disk = 190, .extra = 1000, .plain = "d"}});
  plans.push_back(
      {"decrypt_onto_itself_rename_fails",
       Plan{.decrypt = true, .output = 2, .faults = {{IoOp::kRename, 1, 3}}, .plain = "mend"}});
  plans.push_back({"decrypt_close_fails",
                   Plan{.decrypt = true, .faults = {{IoOp::kClose, 2, 12}}, .plain = "c"}});
  plans.push_back({"decrypt_seek_and_truncate_fail",
                   Plan{.decrypt = true,
                        .faults = {{IoOp::kSeek, 3, 11}, {IoOp::kTruncate, 1, 9}},
                        .plain = "st"}});
  plans.push_back(
      {"decrypt_break_386", Plan{.decrypt = true, .break_check = 16, .plain = "break"}});
  for (const auto& [name, plan] : plans) Put(faults, name, plan.Bytes());
  return 0;
}
