// Outputs that are no regular file: the null device by each of the system's names for it, and
// a FIFO where the system has them. The same body for each system's tools (system.h).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/system.h"
#include "e2e/tool_runner.h"
#include "support/bytes.h"

namespace qsh::e2e {
namespace {

using testing::FifoReader;

constexpr const char* kKey = "Long_Phrase_Here";

using Outputs = SystemToolTest;

// A name that is no regular file is written through: it gets exactly the plain bytes, stays
// what it was, and the run ends as every other does.
TEST_P(Outputs, WhatIsNoRegularFileGetsExactlyThePlainBytes) {
  TempDir dir;
  const std::string plain = Pattern(kChunkBytes - 6, 6);  // the last pass: trailer bytes only
  WriteFile(dir / "p.txt", plain);
  ASSERT_EQ(tool().Run({"E", kKey, "p.txt", "c.QSX"}, dir.path()).exit_code, 0);
  for (const std::string& device : system().null_devices) {
    SCOPED_TRACE(device);
    const Result r = tool().Run({"D", kKey, "c.QSX", device}, dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_TRUE(r.out.ends_with("\r\n" + device + " written!\r\n")) << r.out;
  }
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));

  // Into a FIFO: its reader sees the plain bytes and nothing after them.
  if (!system().fifos) return;
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  FifoReader reader(dir / "fifo");
  const Result r = tool().Run({"D", kKey, "c.QSX", "fifo"}, dir.path());
  const std::string& got = reader.Finish();
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(got == plain) << got.size();
}

QSH_E2E_INSTANTIATE(Outputs);

}  // namespace
}  // namespace qsh::e2e
