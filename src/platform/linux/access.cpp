// Access rights: the owner, the permission bits, the access list and the extended attributes
// that a result takes over from the file it replaces, and the marks that forbid replacing it.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/linux/internal.h"

namespace qsh::platform::linux_detail {

namespace {

// The extended attribute that holds a file's access list.
constexpr char kAccessList[] = "system.posix_acl_access";

// The names of target's extended attributes, each ended by a zero byte; false with errno set
// where they cannot be listed.
bool AttributeNames(const std::string& target, std::string& names) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    const ssize_t size = ::listxattr(target.c_str(), nullptr, 0);
    if (size < 0) return false;
    names.assign(static_cast<std::size_t>(size), '\0');
    const ssize_t got = ::listxattr(target.c_str(), names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<std::size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;  // grew in between: ask again
  }
  return false;
}

bool Listed(const std::string& names, const char* name) {
  for (std::size_t at = 0; at < names.size(); at += std::strlen(names.c_str() + at) + 1) {
    if (std::strcmp(names.c_str() + at, name) == 0) return true;
  }
  return false;
}

enum class AccessList : std::uint8_t { kNone, kPresent, kUnknown };

AccessList AccessListOf(const std::string& target) {
  if (::getxattr(target.c_str(), kAccessList, nullptr, 0) >= 0) return AccessList::kPresent;
  if (errno == ENODATA || errno == ENOTSUP) {
    // None, or the file system keeps no extended attributes or no access lists among them;
    // the list of names must agree, or nothing is known.
    std::string names;
    if (AttributeNames(target, names) ? !Listed(names, kAccessList) : errno == ENOTSUP) {
      return AccessList::kNone;
    }
  }
  return AccessList::kUnknown;
}

// Copies the extended attributes of target onto fd: the access list only where with_acl is
// set, and never file capabilities, which grant privileges as a set-user-ID bit does (those
// bits are not carried over either). Returns false when the access list was to be copied and
// could not be.
bool CopyAttributes(int fd, const std::string& target, bool with_acl) {
  std::string names;
  if (!AttributeNames(target, names)) return !with_acl;
  bool acl_copied = !with_acl;
  std::string value;
  for (std::size_t at = 0; at < names.size();) {
    const char* name = names.c_str() + at;
    at += std::strlen(name) + 1;
    const bool is_acl = std::strcmp(name, kAccessList) == 0;
    if ((is_acl && !with_acl) || std::strcmp(name, "security.capability") == 0) continue;
    const ssize_t size = ::getxattr(target.c_str(), name, nullptr, 0);
    if (size < 0) continue;
    value.resize(static_cast<std::size_t>(size));
    const ssize_t read = ::getxattr(target.c_str(), name, value.data(), value.size());
    if (read >= 0 && ::fsetxattr(fd, name, value.data(), static_cast<std::size_t>(read), 0) == 0 &&
        is_acl) {
      acl_copied = true;
    }
  }
  return acl_copied;
}

}  // namespace

bool MarkedUnchangeable(const std::string& path) {
  struct statx sx {};
  if (::statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, 0, &sx) == -1) return false;
  constexpr std::uint64_t kMarks = STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE;
  return (sx.stx_attributes & sx.stx_attributes_mask & kMarks) != 0;
}

bool TakeOverAccess(int fd, const std::string& target) {
  struct stat old_file;
  struct stat made;
  if (::stat(target.c_str(), &old_file) == -1 || ::fstat(fd, &made) == -1) return true;
  mode_t mode = old_file.st_mode & 0777;
  constexpr auto kGroupBits = static_cast<mode_t>(070);
  bool group_kept = true;
  if (old_file.st_uid != made.st_uid || old_file.st_gid != made.st_gid) {
    if (::fchown(fd, old_file.st_uid, old_file.st_gid) == -1) {
      if (old_file.st_uid != made.st_uid) return false;
      if (::fchown(fd, static_cast<uid_t>(-1), old_file.st_gid) == -1) group_kept = false;
    }
  }
  const AccessList acl = AccessListOf(target);
  // Against another group, target's list would grant that group the list's group entry.
  const bool with_acl = acl == AccessList::kPresent && group_kept;
  if (!group_kept || acl == AccessList::kUnknown) mode &= ~kGroupBits;
  // A list the file got from its directory's default list is none of target's, and one
  // that stays would take the group bits below as its mask.
  if (::fremovexattr(fd, kAccessList) == -1 && errno != ENODATA && errno != ENOTSUP) {
    mode &= ~kGroupBits;
  }
  // A file system that keeps no modes refuses; the file then simply stays private.
  ::fchmod(fd, mode);
  // Copying the access list sets the group bits to its mask.
  if (!CopyAttributes(fd, target, with_acl)) {
    ::fremovexattr(fd, kAccessList);
    ::fchmod(fd, mode & ~kGroupBits);
  }
  return true;
}

bool OwnerCanBeKept(int fd, const std::string& target) {
  struct stat old_file;
  struct stat made;
  if (::stat(target.c_str(), &old_file) == -1 || ::fstat(fd, &made) == -1) return true;
  if (old_file.st_uid == made.st_uid) return true;
  if (::fchown(fd, old_file.st_uid, static_cast<gid_t>(-1)) == -1) return false;
  if (::fchown(fd, made.st_uid, static_cast<gid_t>(-1)) == -1) {
    // The empty file stays the target's owner's, who gets the result anyway.
  }
  return true;
}

}  // namespace qsh::platform::linux_detail
