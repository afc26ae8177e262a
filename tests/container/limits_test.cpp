// The 2 GiB boundary of the format: the largest plain file, 2^31 - 1 bytes, enciphers and
// deciphers exactly, and anything longer is refused before an output exists. No byte of these
// files is ever stored: the plain file is a pattern of its offsets, made as it is read, the
// cipher file is enciphered from that pattern as it is read, and the outputs check or digest
// what reaches them. So the runs need no more memory than the tool's own buffer, and they run
// where size_t is 32 bits as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "app/profiles.h"
#include "cipher/blowfish_crypt.h"
#include "container/format.h"
#include "front/front.h"
#include "platform/dos_codes.h"
#include "platform/runtime/runtime.h"
#include "support/fake_os.h"
#include "support/forwarding_os.h"
#include "support/reports.h"

namespace qsh {
namespace {

using container::kChunkBytes;
using container::kMaxPlainLength;
using container::kTrailerBytes;
using platform::Handle;
using platform::IoCode;
using testing::FakeOs;
namespace dos = platform::dos;

constexpr const char* kKey = "Long_Phrase_Here";

// 32-bit arithmetic throughout: the pattern and digest cost little on a 32-bit processor too.
std::uint32_t Mix(std::uint32_t x) {
  x = (x ^ (x >> 16)) * 0x85EBCA6Bu;
  x = (x ^ (x >> 13)) * 0xC2B2AE35u;
  return x ^ (x >> 16);
}

std::uint32_t PatternWord(std::int64_t offset) {
  const auto index = static_cast<std::uint64_t>(offset) >> 2;
  return Mix(static_cast<std::uint32_t>(index) ^ Mix(static_cast<std::uint32_t>(index >> 32)));
}

// The plain file's bytes from offset on: byte o is byte o % 4 (little-endian) of PatternWord(o).
void FillPattern(std::int64_t offset, std::uint8_t* out, std::uint32_t n) {
  const auto byte_at = [](std::int64_t o) {
    return static_cast<std::uint8_t>(PatternWord(o) >> (8 * (o & 3)));
  };
  for (; n > 0 && (offset & 3) != 0; --n) *out++ = byte_at(offset++);
  for (; n >= 4; n -= 4, out += 4, offset += 4) {
    const std::uint32_t word = PatternWord(offset);
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(word >> (8 * i));
  }
  for (; n > 0; --n) *out++ = byte_at(offset++);
}

// A running digest of a byte stream, however it is split: two lanes of 32 bits. Each step is
// a bijection of a lane's state, so a single wrong word always changes the result.
class Digest {
 public:
  void Add(const std::uint8_t* p, std::uint32_t n) {
    count_ += n;
    for (; n > 0 && have_ > 0; --n) Take(*p++);
    for (; n >= 4; n -= 4, p += 4) {
      Step(static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16 |
                                      static_cast<std::uint32_t>(p[3]) << 24));
    }
    for (; n > 0; --n) Take(*p++);
  }
  std::uint64_t Value() const {
    const auto count =
        static_cast<std::uint32_t>(count_) ^ Mix(static_cast<std::uint32_t>(count_ >> 32));
    return static_cast<std::uint64_t>(Mix(a_ ^ Mix(pending_ ^ count))) << 32 | Mix(b_ ^ count);
  }
  std::int64_t count() const { return static_cast<std::int64_t>(count_); }

 private:
  void Take(std::uint8_t b) {
    pending_ |= static_cast<std::uint32_t>(b) << (8 * have_);
    if (++have_ == 4) {
      Step(pending_);
      pending_ = 0;
      have_ = 0;
    }
  }
  void Step(std::uint32_t w) {
    a_ = (a_ ^ w) * 0x9E3779B1u;
    a_ ^= a_ >> 15;
    b_ = (b_ + w) * 0x85EBCA77u;
    b_ ^= b_ >> 13;
  }
  std::uint32_t a_ = 0x243F6A88u, b_ = 0x85A308D3u;
  std::uint32_t pending_ = 0;
  std::uint64_t count_ = 0;
  int have_ = 0;
};

// What the runs do to a Source or a Sink as to an open file.
struct StandIn {
  bool opened = false, closed = false;
  std::int64_t position = 0;
};

// An output file that keeps no bytes. It takes writes in order only, as the runs make them,
// and follows Seek and Truncate in its size; what it does with the bytes is the subclass's.
class Sink : public StandIn {
 public:
  virtual ~Sink() = default;
  bool discarded = false;
  platform::NewFile access = platform::NewFile::kShared;
  std::vector<std::int64_t> reserved;
  std::int64_t size = 0;
  bool out_of_order = false;  // a write elsewhere than at the end
  std::int64_t grown_by_truncate = 0;

  void Write(const std::uint8_t* p, std::uint32_t n) {
    if (position != size) out_of_order = true;
    Take(position, p, n);
    position += n;
    size = std::max(size, position);
  }
  void Truncate() {
    if (position > size) grown_by_truncate += position - size;
    size = position;
  }

 protected:
  virtual void Take(std::int64_t at, const std::uint8_t* p, std::uint32_t n) = 0;
};

// Digests the stream and keeps its last 16 bytes: the cipher file's trailer.
class DigestSink final : public Sink {
 public:
  Digest digest;
  std::array<std::uint8_t, kTrailerBytes> tail{};

 private:
  void Take(std::int64_t, const std::uint8_t* p, std::uint32_t n) override {
    digest.Add(p, n);
    const std::uint32_t keep = std::min<std::uint32_t>(n, kTrailerBytes);
    std::memmove(tail.data(), tail.data() + keep, kTrailerBytes - keep);
    std::memcpy(tail.data() + kTrailerBytes - keep, p + n - keep, keep);
  }
};

// Compares every byte below length with the pattern; bytes past it are taken unchecked, as
// the deciphered padding and trailer that the run cuts away afterwards.
class PatternSink final : public Sink {
 public:
  explicit PatternSink(std::int64_t length) : length_(length) {}
  std::int64_t checked = 0;       // bytes below length compared
  std::int64_t first_wrong = -1;  // offset of the first byte unlike the pattern
  std::int64_t wrong_bytes = 0;

 private:
  void Take(std::int64_t at, const std::uint8_t* p, std::uint32_t n) override {
    std::uint8_t expected[4096];
    while (n > 0 && at < length_) {
      const auto part =
          static_cast<std::uint32_t>(std::min<std::int64_t>({n, sizeof expected, length_ - at}));
      FillPattern(at, expected, part);
      if (std::memcmp(expected, p, part) != 0) {
        for (std::uint32_t i = 0; i < part; ++i) {
          if (expected[i] == p[i]) continue;
          if (first_wrong < 0) first_wrong = at + i;
          ++wrong_bytes;
        }
      }
      checked += part;
      at += part;
      p += part;
      n -= part;
    }
  }
  std::int64_t length_;
};

// An input file that exists only as its size and a way to make its bytes.
class Source : public StandIn {
 public:
  explicit Source(std::int64_t size) : size_(size) {}
  virtual ~Source() = default;
  std::int64_t size() const { return size_; }
  std::int64_t bytes_read = 0;
  std::uint32_t Read(std::uint8_t* out, std::uint32_t n) {
    const auto got = static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(size_ - position, 0, static_cast<std::int64_t>(n)));
    Make(position, out, got);
    position += got;
    bytes_read += got;
    return got;
  }

 protected:
  virtual void Make(std::int64_t at, std::uint8_t* out, std::uint32_t n) = 0;

 private:
  std::int64_t size_;
};

class PatternSource final : public Source {
 public:
  using Source::Source;

 private:
  void Make(std::int64_t at, std::uint8_t* out, std::uint32_t n) override {
    FillPattern(at, out, n);
  }
};

// The cipher file of the pattern's first length bytes under key, with initialisation vector
// iv and saved extension "BIN", laid out as the format describes and enciphered chunk by chunk
// in order by an engine of its own as the reader gets to it. Its digest covers the file in
// order once the reader has had every chunk; a reader going back starts the chain again.
class CipherSource final : public Source {
 public:
  CipherSource(FakeOs& clock, std::int64_t length, const std::uint8_t (&iv)[8])
      : Source(container::BodyLength(length) + kTrailerBytes),
        length_(length),
        body_(container::BodyLength(length)),
        rt_(clock, app::kQsh386, {}),
        engine_(rt_, rt_),
        chunk_(kChunkBytes) {
    engine_.Init(kKey);
    std::copy(iv, iv + 8, iv_);
    engine_.SetIV(iv_);
    std::copy(iv, iv + 8, trailer_.begin());
    trailer_[8] = container::kFormatVersion;
    trailer_[9] = 'B';
    trailer_[10] = 'I';
    trailer_[11] = 'N';
    for (int i = 0; i < 4; ++i) {
      trailer_[12 + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(length) >> (8 * i));
    }
    Restart();
  }
  ~CipherSource() override { engine_.Wipe(); }
  Digest digest;
  int restarts = 0;

 private:
  void Restart() {
    engine_.ResetChain();
    next_ = 0;
    chunk_start_ = 0;
    chunk_length_ = 0;
    digest = Digest();
  }
  void NextChunk() {
    chunk_start_ = next_;
    chunk_length_ =
        static_cast<std::uint32_t>(std::min<std::int64_t>(kChunkBytes, body_ - chunk_start_));
    const std::int64_t plain_end = std::min(length_, chunk_start_ + chunk_length_);
    const auto plain =
        static_cast<std::uint32_t>(std::max<std::int64_t>(plain_end - chunk_start_, 0));
    FillPattern(chunk_start_, chunk_.data(), plain);
    for (std::uint32_t i = plain; i < chunk_length_; ++i) {
      chunk_[i] = iv_[chunk_start_ + i - length_];  // the padding: initialisation-vector bytes
    }
    engine_.EnCrypt(chunk_.data(), static_cast<std::int16_t>(chunk_length_ / 4));
    digest.Add(chunk_.data(), chunk_length_);
    next_ = chunk_start_ + chunk_length_;
    if (next_ == body_) digest.Add(trailer_.data(), kTrailerBytes);
  }
  void Make(std::int64_t at, std::uint8_t* out, std::uint32_t n) override {
    while (n > 0) {
      std::uint32_t part = 0;
      if (at >= body_) {
        part = n;
        std::memcpy(out, trailer_.data() + (at - body_), part);
      } else {
        if (at < chunk_start_) {
          ++restarts;
          Restart();
        }
        while (at >= chunk_start_ + chunk_length_) NextChunk();
        const auto offset = static_cast<std::uint32_t>(at - chunk_start_);
        part = std::min(n, chunk_length_ - offset);
        std::memcpy(out, chunk_.data() + offset, part);
      }
      out += part;
      at += part;
      n -= part;
    }
  }

  std::int64_t length_, body_;
  platform::Runtime rt_;
  cipher::BlowfishCrypt engine_;
  std::uint8_t iv_[8];
  std::array<std::uint8_t, kTrailerBytes> trailer_{};
  std::vector<std::uint8_t> chunk_;
  std::int64_t chunk_start_ = 0, next_ = 0;
  std::uint32_t chunk_length_ = 0;
};

// The FakeOs, but for two names: input reads from a Source, and output, made new, goes to a
// Sink. Every other call and name is the fake's.
class LargeFileOs final : public testing::ForwardingOs {
 public:
  LargeFileOs(FakeOs& fake, std::string input, Source& source, std::string output, Sink& sink)
      : ForwardingOs(fake),
        fake_(fake),
        input_(fake.FullPath(input)),
        output_(fake.FullPath(output)),
        source_(source),
        sink_(sink) {}

  int Run(const platform::Profile& build, std::vector<std::string> args) {
    fake_.console.clear();
    fake_.argument_memory = args;
    return front::Main(*this, build, std::move(args));
  }

  IoCode OpenRead(std::string_view name, Handle& handle) override {
    if (fake_.FullPath(name) != input_) return fake_.OpenRead(name, handle);
    source_.opened = true;
    source_.position = 0;
    handle = kSourceHandle;
    return 0;
  }
  IoCode Create(std::string_view name, platform::NewFile access, Handle& handle) override {
    if (fake_.FullPath(name) != output_) return fake_.Create(name, access, handle);
    if (sink_.opened) return dos::kFileExists;
    sink_.opened = true;
    sink_.access = access;
    handle = kSinkHandle;
    return 0;
  }
  IoCode Replace(Handle h, std::string_view temp_name, std::string_view target) override {
    if (Ours(h) != nullptr) return dos::kInvalidHandle;
    return fake_.Replace(h, temp_name, target);
  }
  IoCode Size(Handle h, std::int64_t& size) override {
    if (h == kSourceHandle) {
      size = source_.size();
      return 0;
    }
    if (h == kSinkHandle) {
      size = sink_.size;
      return 0;
    }
    return fake_.Size(h, size);
  }
  IoCode Seek(Handle h, std::int64_t position) override {
    StandIn* file = Ours(h);
    if (file == nullptr) return fake_.Seek(h, position);
    if (position < 0) return dos::kSeekError;
    file->position = position;
    return 0;
  }
  IoCode Read(Handle h, void* buffer, std::uint32_t n, std::uint32_t& got) override {
    if (h == kSinkHandle) return dos::kReadError;
    if (h != kSourceHandle) return fake_.Read(h, buffer, n, got);
    got = source_.Read(static_cast<std::uint8_t*>(buffer), n);
    return 0;
  }
  IoCode Write(Handle h, const void* buffer, std::uint32_t n, std::uint32_t& put) override {
    if (h == kSourceHandle) return dos::kWriteError;
    if (h != kSinkHandle) return fake_.Write(h, buffer, n, put);
    sink_.Write(static_cast<const std::uint8_t*>(buffer), n);
    put = n;
    return 0;
  }
  IoCode Truncate(Handle h) override {
    if (h == kSourceHandle) return dos::kWriteError;
    if (h != kSinkHandle) return fake_.Truncate(h);
    sink_.Truncate();
    return 0;
  }
  void Reserve(Handle h, std::int64_t bytes) override {
    if (h == kSinkHandle) {
      sink_.reserved.push_back(bytes);
    } else if (h != kSourceHandle) {
      fake_.Reserve(h, bytes);
    }
  }
  IoCode Close(Handle h) override {
    StandIn* file = Ours(h);
    if (file == nullptr) return fake_.Close(h);
    file->closed = true;
    return 0;
  }
  bool SameFile(Handle h, std::string_view name) override {
    if (h == kSourceHandle) return fake_.FullPath(name) == input_;
    if (h == kSinkHandle) return fake_.FullPath(name) == output_;
    return fake_.SameFile(h, name);
  }
  void Discard(Handle h, std::string_view name) override {
    if (h == kSinkHandle) {
      sink_.discarded = sink_.closed = true;
    } else if (h != kSourceHandle) {
      fake_.Discard(h, name);
    }
  }

 private:
  // Far above the fake's own, which count up from 5.
  static constexpr Handle kSourceHandle = 0x40000001;
  static constexpr Handle kSinkHandle = 0x40000002;
  // The stand-in a handle of ours stands for; null for the fake's own.
  StandIn* Ours(Handle h) {
    if (h == kSourceHandle) return &source_;
    if (h == kSinkHandle) return &sink_;
    return nullptr;
  }

  FakeOs& fake_;
  const std::string input_, output_;
  Source& source_;
  Sink& sink_;
};

// What a run writes last: its final progress line of passes passes, the time line and the
// closing line.
std::string RunEnd(std::int64_t passes, const std::string& output) {
  const std::string n = std::to_string(passes);
  return "Pass " + n + " of " + n + "\r\r\n4:39:16:25\r\n" + output + " written!\r\n";
}

TEST(TwoGibBoundary, TheLargestPlainFileEnciphersAndDeciphersExactly) {
  // Where size_t has 32 bits it runs whatever it costs: that is where the boundary can break.
  if constexpr (sizeof(std::size_t) >= 8) {
#ifdef QSH_EMULATOR
    GTEST_SKIP() << "Three 2 GiB Blowfish passes take minutes under " QSH_EMULATOR
                    "; the native and the 32-bit builds run it";
#endif
#ifdef QSH_SANITIZED
    GTEST_SKIP() << "Three 2 GiB Blowfish passes take minutes in the sanitized build; the other "
                    "builds run it";
#endif
#ifdef QSH_SKIP_LONG_ROUND_TRIP
    GTEST_SKIP() << QSH_SKIP_LONG_ROUND_TRIP;
#endif
  }
  constexpr std::int64_t kLength = 2147483647;  // 2^31 - 1
  static_assert(kLength == kMaxPlainLength);
  // The body: the plain file and one padding byte, 2^31 bytes; the cipher file 16 more.
  constexpr std::int64_t kCipherSize = (std::int64_t{1} << 31) + 16;
  // 2^31 - 1 = 47662 whole chunks and 24575 bytes more: both runs make 47663 passes.
  constexpr std::int64_t kPasses = 47663;

  FakeOs fake;
  PatternSource plain(kLength);
  DigestSink cipher_out;
  LargeFileOs encrypt_os(fake, "BIG.BIN", plain, "BIG.QSX", cipher_out);
  const int e = encrypt_os.Run(app::kQsh386, {"E", kKey, "BIG.BIN"});
  ASSERT_EQ(e, 0) << fake.console.substr(fake.console.size() -
                                         std::min<std::size_t>(400, fake.console.size()));
  EXPECT_TRUE(fake.console.ends_with(RunEnd(kPasses, "BIG.QSX")));
  EXPECT_EQ(plain.bytes_read, kLength);
  EXPECT_TRUE(plain.closed);
  EXPECT_TRUE(cipher_out.closed);
  EXPECT_FALSE(cipher_out.discarded);
  EXPECT_FALSE(cipher_out.out_of_order);
  EXPECT_EQ(cipher_out.size, kCipherSize);
  EXPECT_EQ(cipher_out.digest.count(), kCipherSize);
  EXPECT_EQ(cipher_out.reserved, std::vector<std::int64_t>{kCipherSize});

  // The trailer: the clock's initialisation vector, format and extension, and 2^31 - 1.
  std::uint8_t iv[8];
  {
    platform::Runtime rt(fake, app::kQsh386, {});
    cipher::BlowfishCrypt engine(rt, rt);
    engine.Init(kKey);
    engine.GetIV(iv);
    engine.Wipe();
  }
  const auto& t = cipher_out.tail;
  EXPECT_TRUE(std::equal(iv, iv + 8, t.begin()));
  EXPECT_EQ((std::vector<std::uint8_t>(t.begin() + 8, t.end())),
            (std::vector<std::uint8_t>{15, 'B', 'I', 'N', 0xFF, 0xFF, 0xFF, 0x7F}));

  // Deciphered from the cipher file as made here; that it is the file the run wrote shows in
  // the two digests.
  CipherSource cipher_in(fake, kLength, iv);
  PatternSink plain_out(kLength);
  LargeFileOs decrypt_os(fake, "BIG.QSX", cipher_in, "BIG.BIN", plain_out);
  const int d = decrypt_os.Run(app::kQsh386, {"D", kKey, "BIG.QSX"});
  ASSERT_EQ(d, 0) << fake.console.substr(fake.console.size() -
                                         std::min<std::size_t>(400, fake.console.size()));
  EXPECT_TRUE(fake.console.ends_with(RunEnd(kPasses, "BIG.BIN")));
  EXPECT_EQ(cipher_in.bytes_read, kCipherSize + kTrailerBytes) << "the trailer, then the file";
  EXPECT_EQ(cipher_in.restarts, 0);
  EXPECT_EQ(cipher_in.digest.count(), kCipherSize);
  EXPECT_EQ(cipher_in.digest.Value(), cipher_out.digest.Value())
      << "the cipher file written is not the one the pattern makes";
  EXPECT_TRUE(cipher_in.closed);

  EXPECT_TRUE(plain_out.closed);
  EXPECT_FALSE(plain_out.discarded);
  EXPECT_FALSE(plain_out.out_of_order);
  EXPECT_EQ(plain_out.access, platform::NewFile::kPrivate);
  EXPECT_EQ(plain_out.reserved, std::vector<std::int64_t>{kLength});
  EXPECT_EQ(plain_out.checked, kLength);
  EXPECT_EQ(plain_out.first_wrong, -1) << plain_out.wrong_bytes << " bytes differ";
  EXPECT_EQ(plain_out.size, kLength) << "cut at the plain length";
  EXPECT_EQ(plain_out.grown_by_truncate, 0);
  EXPECT_TRUE(fake.FileNames().empty());
  EXPECT_EQ(fake.OpenHandles(), 0);
}

// Sizes past the format's length field, among them some whose low 32 bits look small or
// allowed: a size cut to 32 bits anywhere would let them through.
TEST(TwoGibBoundary, AnyLongerFileIsRefusedBeforeAnOutputExists) {
  for (const std::int64_t size :
       {std::int64_t{1} << 31, (std::int64_t{1} << 32) - 1, (std::int64_t{1} << 32) + 5,
        (std::int64_t{1} << 32) + 0x7FFFFFFF, INT64_MAX}) {
    for (const auto* build : {&app::kQsh386, &app::kQsh86}) {
      SCOPED_TRACE(std::to_string(size) + " " + std::string(build->program_name));
      FakeOs fake;
      PatternSource plain(size);
      DigestSink out;
      LargeFileOs os(fake, "BIG.BIN", plain, "BIG.QSX", out);
      EXPECT_EQ(os.Run(*build, {"E", kKey, "BIG.BIN"}), dos::kInvalidFile);
      EXPECT_TRUE(fake.console.ends_with(
          "\r\nFile too large: a cipher file holds at most 2147483647 bytes. Aborting...\r\n" +
          testing::HaltReport(254, "Invalid File ")))
          << fake.console;
      EXPECT_FALSE(out.opened) << "an output was made";
      EXPECT_EQ(plain.bytes_read, 0);
      EXPECT_TRUE(plain.closed);
      EXPECT_TRUE(fake.FileNames().empty());
    }
  }
}

}  // namespace
}  // namespace qsh
