// A cipher file is the same on every processor: one made by this build deciphers with a build
// for another processor (big-endian s390x against little-endian x86-64, say), and the other
// way round.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "e2e/tool_runner.h"

namespace qsh::e2e {
namespace {

TEST(PeerBuild, CipherFilesCrossBetweenProcessors) {
  const std::string peer = QSH_PEER_BUILD_DIR;
  if (!Exists(peer + "/QSH-386") || !Exists(peer + "/QSH-86"))
    GTEST_SKIP() << "no tools built in " << peer;
  TempDir dir;
  const std::pair<std::string, std::string> ways[] = {
      {ToolPath("QSH-386"), peer + "/QSH-86"},
      {peer + "/QSH-386", ToolPath("QSH-86")},
      {ToolPath("QSH-86"), peer + "/QSH-386"},
  };
  for (std::size_t size : {0u, 5u, kChunkBytes, kChunkBytes + 5, 250000u}) {
    const std::string plain = Pattern(size, static_cast<unsigned>(size) + 3);
    WriteFile(dir / "plain.txt", plain);
    for (const auto& [writer, reader] : ways) {
      SCOPED_TRACE(writer + " -> " + reader + ", " + std::to_string(size) + " bytes");
      ASSERT_EQ(Exec(writer, {"E", "Peer_Key", "plain.txt", "c.qsx"}, dir.path()).exit_code, 0);
      ASSERT_EQ(Exec(reader, {"D", "Peer_Key", "c.qsx", "back.txt"}, dir.path()).exit_code, 0);
      EXPECT_TRUE(ReadFile(dir / "back.txt") == plain);
    }
  }
}

}  // namespace
}  // namespace qsh::e2e
