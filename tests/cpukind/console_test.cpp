/*
 * Checks that a console write to /dev/full, where writing fails for lack of space, ends the
 * process with code 101 and the system's error text.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "cpukind/console.h"

namespace qsh::cpukind {
namespace {

TEST(CpuKindConsoleDeathTest, FailedWriteEndsWithCode101) {
  const int fd = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(fd, 0);
  FdConsole out(fd);
  EXPECT_EXIT(out.WriteLine("CPU type is: ", "486"), ::testing::ExitedWithCode(101),
              "CPUKIND: console write failed: No space left on device");
  ::close(fd);
}

}  // namespace
}  // namespace qsh::cpukind
