// What the shared suites do alike on both systems' behalf.
#include "e2e/system.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>

namespace qsh::e2e {

SmallDisk::SmallDisk(const System& system, std::string mount_point)
    : system_(system), mount_point_(std::move(mount_point)) {
  mkdir(mount_point_.c_str(), 0755);
  if (geteuid() != 0 || mount("tmpfs", mount_point_.c_str(), "tmpfs", 0, "size=256k") != 0) {
    return;
  }
  // Recorded apart from ready_, so the destructor still unmounts the disk when the link below
  // can't be made.
  mounted_ = true;
  if (const auto& letter = system_.drive_letter) {
    // symlink fails with EEXIST on a name already taken, so a leftover link has to go first.
    unlink(letter->link.c_str());
    ready_ = symlink(mount_point_.c_str(), letter->link.c_str()) == 0;
  } else {
    ready_ = true;
  }
}

SmallDisk::~SmallDisk() {
  if (system_.drive_letter && ready_) unlink(system_.drive_letter->link.c_str());
  if (mounted_) umount(mount_point_.c_str());
}

// The slash is joined on before local runs, so it too turns into the system's separator: "c.qsx"
// becomes Q:\c.qsx.
std::string SmallDisk::Name(const std::string& file) const {
  if (system_.drive_letter) return system_.drive_letter->name + system_.local("/" + file);
  return mount_point_ + "/" + file;
}

}  // namespace qsh::e2e
