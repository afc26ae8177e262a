#include "platform/linux/errno_codes.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace qsh::platform {
namespace {

constexpr IoOp kAllOps[] = {IoOp::kOpen,   IoOp::kCreate, IoOp::kRead,     IoOp::kWrite,
                            IoOp::kSeek,   IoOp::kSize,   IoOp::kTruncate, IoOp::kClose,
                            IoOp::kRename, IoOp::kRemove, IoOp::kConsole};

struct FixedCase {
  int err;
  IoCode code;
};

// Errors whose meaning does not depend on the operation: every operation must agree.
constexpr FixedCase kFixed[] = {
    {ENOENT, 2},      {ENOTDIR, 3},  {ENAMETOOLONG, 3}, {ELOOP, 3},   {EMFILE, 4},
    {ENFILE, 4},      {EACCES, 5},   {EPERM, 5},        {EISDIR, 5},  {EEXIST, 5},
    {ENOTEMPTY, 5},   {ETXTBSY, 5},  {EBUSY, 5},        {EBADF, 6},   {EINVAL, 1},
    {EOPNOTSUPP, 1},  {ENOSYS, 1},   {EXDEV, 17},       {EROFS, 150}, {ENOSPC, 101},
    {EDQUOT, 101},    {EFBIG, 101},  {EPIPE, 101},      {ENXIO, 152}, {ENODEV, 152},
    {ENOMEDIUM, 152}, {ESPIPE, 156}, {ENOMEM, 203},
};

TEST(DosCodeFromErrno, SpecificErrorsMapAlikeForEveryOperation) {
  for (const FixedCase& c : kFixed) {
    for (IoOp op : kAllOps) {
      SCOPED_TRACE(testing::Message() << "errno " << c.err << ", op " << static_cast<int>(op));
      EXPECT_EQ(DosCodeFromErrno(c.err, op), c.code);
    }
  }
}

struct ByOpCase {
  IoOp op;
  IoCode code;
};

// EIO and any errno without a row say only that the operation failed.
constexpr ByOpCase kByOp[] = {
    {IoOp::kRead, 100},   {IoOp::kWrite, 101},  {IoOp::kConsole, 101}, {IoOp::kOpen, 162},
    {IoOp::kCreate, 162}, {IoOp::kSeek, 162},   {IoOp::kSize, 162},    {IoOp::kTruncate, 162},
    {IoOp::kClose, 162},  {IoOp::kRename, 162}, {IoOp::kRemove, 162},
};

TEST(DosCodeFromErrno, DeviceFailuresAndUnknownErrorsFollowTheOperation) {
  for (int err : {EIO, ECHRNG, EHWPOISON, 0, 100000}) {
    for (const ByOpCase& c : kByOp) {
      SCOPED_TRACE(testing::Message() << "errno " << err << ", op " << static_cast<int>(c.op));
      EXPECT_EQ(DosCodeFromErrno(err, c.op), c.code);
    }
  }
}

}  // namespace
}  // namespace qsh::platform
